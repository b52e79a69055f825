#pragma once

#include <QPair>
#include <QString>
#include <QUrl>

namespace HKV {

class AccountState;

// Icon sources of the unified search rows: URLs on the account's server or paths into the
// program's resources (white glyphs for dark themes, black ones for light themes).
namespace UnifiedSearchIcons {

QString placeholderIcon(const QString &providerId, bool dark);
QString fallbackIconForName(const QString &iconName, bool dark);
QString iconForName(const QString &iconName, bool dark);
QString serverUrlForPath(const QString &text, const QUrl &serverUrl);
QString iconSource(const QString &text, const QUrl &serverUrl, bool dark);
// The sources joined by ";" in the order the views try them, and whether a thumbnail leads.
QPair<QString, bool> iconList(const QString &thumbnailUrl, const QString &icon, const QUrl &serverUrl, bool dark);
QString settingsAppIcon(const AccountState *accountState, const QString &providerId, const QString &title, bool dark);

} // namespace UnifiedSearchIcons
} // namespace HKV

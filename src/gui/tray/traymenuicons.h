#pragma once

#include "accountstate.h"

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QRectF>
#include <QSize>
#include <QUrl>
#include <QVariantMap>

class QAction;

// The icons of the native tray menu, drawn in the menu's own palette so that they read in every
// state of an entry, whatever the desktop's theme. GUI thread only.
namespace HKV::NativeTrayMenu {

// Theme SVGs (":/client/theme/" or its "black/" folder) rendered at size in the palette's colours.
QIcon themeIcon(const QString &fileName, const QSize &size, const QPalette &palette);
QIcon blackThemeIcon(const QString &fileName, const QSize &size, const QPalette &palette);
// The same files as icons that follow the application palette's light or dark base.
QIcon colorAwareThemeIcon(const QString &fileName);
QIcon colorAwareBlackThemeIcon(const QString &fileName);

// The image's shape in the palette's text colours: normal, active, selected and disabled.
QIcon paletteIcon(const QImage &image, const QPalette &palette);
QIcon repaintIcon(const QIcon &icon, const QSize &size, const QPalette &palette);

// An icon that can be had at once: a resource, named by "qrc:" or by a resource path. Anything
// else, local files included, gives a null icon; server icons come through loadRemoteIcon.
QIcon iconFromUrl(const QUrl &url);
QIcon iconFromImage(const QImage &image);

// The icon of a notification or activity entry by its "systemIconName".
QIcon activityIcon(const QVariantMap &entry);

// Sets the action's icon from the cache, or fetches it from the account's server. URLs of other
// servers are not fetched, so the account's credentials and cookies stay with its own server.
void loadRemoteIcon(QAction *action, const AccountStatePtr &accountState, const QUrl &url, const QSize &size,
                    const QPalette &palette);

QImage renderSvgFile(const QString &path, const QSize &size);
QImage tintedImage(const QImage &image, const QColor &color);
QRectF aspectFitRect(const QSize &source, const QSize &target);
QImage decodeIconData(const QByteArray &data, const QSize &size);
bool isHttpUrl(const QUrl &url);
QString paletteKey(const QPalette &palette);
QString remoteIconKey(const Account *account, const QSize &size, const QPalette &palette, const QUrl &url);

// Remote icons by remoteIconKey, kept for the whole process.
QHash<QString, QIcon> &remoteIconCache();

} // namespace HKV::NativeTrayMenu

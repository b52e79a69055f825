/*
 * Chooses icon sources for search rows, either as URLs on the account's server or as paths of SVG
 * files in the program's resources. iconList is the widest entry point: it resolves the thumbnail
 * with serverUrlForPath and the icon with iconSource, which sorts its text into resource path,
 * server path or icon name. Names go on to iconForName, which falls back to keyword tables when no
 * matching resource exists. The functions keep no state, so the result depends on the arguments
 * and the compiled-in resources.
 */
#include "unifiedsearchicons.h"

#include "accountstate.h"

#include <QFile>

namespace HKV::UnifiedSearchIcons {

namespace {
struct Keyword
{
    const char *word;
    const char *file;
};

// Kinds of server apps, most specific first.
constexpr Keyword placeholderKeywords[] = {
        {"talk", "talk.svg"},      {"spreed", "talk.svg"}, {"chat", "talk.svg"},       {"message", "talk.svg"},
        {"file", "folder.svg"},    {"deck", "deck.svg"},   {"board", "deck.svg"},      {"calendar", "calendar.svg"},
        {"event", "calendar.svg"}, {"mail", "email.svg"},  {"comment", "comment.svg"},
};

// Order decides here as well, since keywordIcon stops at the first word it finds: a name holding
// both "folder" and "user" gets folder.svg.
constexpr Keyword iconNameKeywords[] = {
        {"talk", "talk.svg"},        {"spreed", "talk.svg"},   {"chat", "talk.svg"},         {"message", "talk.svg"},
        {"folder", "folder.svg"},    {"file", "folder.svg"},   {"deck", "deck.svg"},         {"board", "deck.svg"},
        {"contact", "contacts.svg"}, {"user", "contacts.svg"}, {"calendar", "calendar.svg"}, {"mail", "email.svg"},
};

QString themeFolder(bool dark)
{
    return dark ? QStringLiteral(":/client/theme/white/") : QStringLiteral(":/client/theme/black/");
}

// Takes the table by reference to an array, so its length N is deduced and the two tables may
// differ in size. Words match anywhere in the text and in either case: "Files" contains "file" and
// gives folder.svg. Text without a known word gets change.svg, so the result is never empty.
template<size_t N>
QString keywordIcon(const Keyword (&keywords)[N], const QString &text, bool dark)
{
    for (const Keyword &keyword : keywords) {
        if (text.contains(QLatin1String(keyword.word), Qt::CaseInsensitive))
            return themeFolder(dark) + QLatin1String(keyword.file);
    }
    return themeFolder(dark) + QStringLiteral("change.svg");
}

bool isPathOnServer(const QString &text)
{
    return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'));
}
} // namespace

QString placeholderIcon(const QString &providerId, bool dark)
{
    return keywordIcon(placeholderKeywords, providerId, dark);
}

QString fallbackIconForName(const QString &iconName, bool dark)
{
    return keywordIcon(iconNameKeywords, iconName, dark);
}

// A name with a URL scheme is returned as it is. For "icon-" names just the part after the first
// dash counts: "icon-calendar-dark" looks for calendar.svg, first in the folder of the theme's
// colour, then in the colourless parent folder, and last by keyword. Other names get change.svg.
QString iconForName(const QString &iconName, bool dark)
{
    const QUrl url(iconName);
    if (url.isValid() && !url.scheme().isEmpty())
        return iconName;
    if (iconName.startsWith(QLatin1String("icon-"))) {
        const QStringList parts = iconName.split(QLatin1Char('-'));
        if (parts.size() < 2)
            return fallbackIconForName(iconName, dark);
        const QString file = parts.at(1) + QStringLiteral(".svg");
        if (QFile::exists(themeFolder(dark) + file))
            return themeFolder(dark) + file;
        if (QFile::exists(QStringLiteral(":/client/theme/") + file))
            return QStringLiteral(":/client/theme/") + file;
        return fallbackIconForName(iconName, dark);
    }
    return themeFolder(dark) + QStringLiteral("change.svg");
}

QString serverUrlForPath(const QString &text, const QUrl &serverUrl)
{
    if (text.isEmpty())
        return {};
    const QUrl parsed(text, QUrl::TolerantMode);
    if (parsed.isValid() && !parsed.scheme().isEmpty())
        return text;
    QUrl result;
    if (isPathOnServer(text)) {
        result = serverUrl;
        const qsizetype question = text.indexOf(QLatin1Char('?'));
        // With no question mark the index is -1, and left(-1) returns the whole text.
        // "/preview?id=7" is split into the path "/preview" and the query "id=7"; the path
        // replaces the one in serverUrl.
        result.setPath(text.left(question), QUrl::DecodedMode);
        // The null string removes a query that serverUrl itself may carry.
        result.setQuery(question < 0 ? QString() : text.mid(question + 1));
    } else {
        // Standard relative resolution: "img/a.png" against a base path "/x/y" gives
        // "/x/img/a.png", because the last segment of the base is replaced.
        result = serverUrl.resolved(QUrl(text, QUrl::TolerantMode));
    }
    return result.toString(QUrl::FullyEncoded);
}

QString iconSource(const QString &text, const QUrl &serverUrl, bool dark)
{
    if (text.isEmpty())
        return {};
    // Must come before the test for server paths and names, so that a resource path is passed
    // through untouched.
    if (text.startsWith(QLatin1String(":/")))
        return text;
    if (isPathOnServer(text))
        return serverUrlForPath(text, serverUrl);
    return iconForName(text, dark);
}

QPair<QString, bool> iconList(const QString &thumbnailUrl, const QString &icon, const QUrl &serverUrl, bool dark)
{
    const QString thumb = serverUrlForPath(thumbnailUrl, serverUrl);
    const QString source = iconSource(icon, serverUrl, dark);
    QStringList sources;
    // Empty sources are left out, so a row without a thumbnail yields the icon alone, with no
    // leading ";".
    for (const QString &s : {thumb, source}) {
        if (!s.isEmpty())
            sources.append(s);
    }
    return {sources.join(QLatin1Char(';')), !thumb.isEmpty()};
}

// Applies to the "settings_apps" provider alone, where a result's title is matched against the
// names of the account's apps, ignoring case. The first match decides, even if its icon URL is
// empty. An empty return means that no app icon was found.
QString settingsAppIcon(const AccountState *accountState, const QString &providerId, const QString &title, bool dark)
{
    if (!accountState || providerId != QLatin1String("settings_apps"))
        return {};
    const QList<AccountApp *> apps = accountState->appList();
    for (const AccountApp *app : apps) {
        if (app && app->name().compare(title, Qt::CaseInsensitive) == 0) {
            if (app->iconUrl().isEmpty())
                return {};
            // The colour is added as a last path segment, so the server is asked for the white or
            // the black variant.
            return app->iconUrl().toString() + (dark ? QStringLiteral("/white") : QStringLiteral("/black"));
        }
    }
    return {};
}

} // namespace HKV::UnifiedSearchIcons

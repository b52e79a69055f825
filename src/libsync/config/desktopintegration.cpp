/*
 * Edits per-user files that the Linux desktop reads: an autostart entry and the GTK bookmarks,
 * and, through xdg-mime, the default handler of a URI scheme. Nothing is remembered between calls;
 * whether autostart is on is told by the presence of the entry that setLaunchOnStartup writes. The
 * path of a running AppImage decides both what that entry starts and whether the handler is
 * registered at all. The remaining functions return constants or do nothing.
 */
#include "desktopintegration.h"

#include "theme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

namespace HKV::Utility {

namespace {

QString autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/autostart/");
}

// An AppImage runs from a temporary mount, so the program's own path is gone after exit, while
// APPIMAGE names the image file that stays. Empty means that the variable is unset or names no
// existing file.
QString appImagePath()
{
    const auto path = qEnvironmentVariable("APPIMAGE");
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

// A path as one quoted argument of a desktop entry's Exec key: the quoting rules escape the
// double quote, backtick, dollar and backslash inside the quotes, then the string-value rules escape backslashes and
// control characters again, and a literal % must be doubled so it is not read as a field code.
QString quotedExecArgument(const QString &path)
{
    // The order of the two passes matters: the dollar in a$b becomes \$ in the first and \\$ in
    // the second, and one backslash ends as four. Swapped, the backslash of the \n written for a
    // line break would be escaped again.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    QString value;
    for (const QChar c : std::as_const(quoted)) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else if (c == QLatin1Char('%'))
            value += QStringLiteral("%%");
        else
            value += c;
    }
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// A bookmark line is the URL, optionally followed by a blank and a label.
bool hasBookmark(const QByteArray &content, const QByteArray &bookmark)
{
    for (const auto &line : content.split('\n')) {
        if (line == bookmark || line.startsWith(QByteArray(bookmark + ' ')))
            return true;
    }
    return false;
}

} // namespace

void setLaunchOnStartup(const QString &appName, const QString &guiName, bool launch)
{
    const auto folder = autostartFolder();
    const QString desktopFileLocation = folder + appName + QStringLiteral(".desktop");
    if (!launch) {
        // Removing also fails when there is no entry, so switching off twice logs this warning.
        if (!QFile::remove(desktopFileLocation))
            qCWarning(lcUtility) << "Could not remove autostart desktop file";
        return;
    }

    if (!QDir().exists(folder) && !QDir().mkpath(folder)) {
        qCWarning(lcUtility) << "Could not create autostart folder" << folder;
        return;
    }
    QFile iniFile(desktopFileLocation);
    // Truncating lets a repeated call replace the entry, so a program that has moved gets its new
    // path.
    if (!iniFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcUtility) << "Could not write auto start entry" << desktopFileLocation;
        return;
    }

    auto executable = appImagePath();
    if (executable.isEmpty())
        executable = QCoreApplication::applicationFilePath();

    QTextStream ts(&iniFile);
    ts << QLatin1String("[Desktop Entry]\n") << QLatin1String("Name=") << guiName << QLatin1Char('\n')
       << QLatin1String("GenericName=") << QLatin1String("File Synchronizer\n") << QLatin1String("Exec=")
       << quotedExecArgument(executable) << QLatin1String(" --background\n") << QLatin1String("Terminal=")
       << QLatin1String("false\n") << QLatin1String("Icon=") << Theme::instance()->appIdentifier() << QLatin1Char('\n')
       << QLatin1String("Categories=") << QLatin1String("Network\n") << QLatin1String("Type=")
       << QLatin1String("Application\n") << QLatin1String("StartupNotify=") << QLatin1String("false\n")
       << QLatin1String("X-GNOME-Autostart-enabled=") << QLatin1String("true\n")
       << QLatin1String("X-GNOME-Autostart-Delay=10\n");
    ts.flush();
}

bool hasLaunchOnStartup(const QString &appName)
{
    return QFile::exists(autostartFolder() + appName + QStringLiteral(".desktop"));
}

bool hasSystemLaunchOnStartup(const QString &)
{
    return false;
}

bool launchOnStartupRequiresApproval()
{
    return false;
}

void setupFavLink(const QString &folder)
{
    // Encoding turns a blank in the path into %20, so the first blank in a bookmark line can only
    // start the label.
    const auto folderUrl = QUrl::fromLocalFile(folder).toEncoded();
    QFile gtkBookmarks(QDir::homePath() + QStringLiteral("/.config/gtk-3.0/bookmarks"));
    // ReadWrite keeps existing content and creates a missing file, but not a missing gtk-3.0
    // folder; then opening fails and no bookmark is set.
    if (!gtkBookmarks.open(QFile::ReadWrite)) {
        qCWarning(lcUtility).nospace() << "failed to set up fav link"
                                       << " folder=" << folder << " error=" << gtkBookmarks.error()
                                       << " errorString=" << gtkBookmarks.errorString();
        return;
    }
    auto places = gtkBookmarks.readAll();
    if (hasBookmark(places, folderUrl)) {
        qCDebug(lcUtility).nospace() << "fav link already exists"
                                     << " folder=" << folder << " folderUrl=" << folderUrl;
        return;
    }
    // Without this the bookmark would be glued onto an unterminated last line.
    if (!places.isEmpty() && !places.endsWith('\n'))
        places += '\n';
    places += folderUrl + '\n';
    // Reading left the position at the end. The new content begins with the old and is longer, so
    // writing from 0 leaves no stale tail.
    gtkBookmarks.seek(0);
    gtkBookmarks.write(places);
}

void removeFavLink(const QString &) { }

void migrateFavLink(const QString &) { }

void setupDesktopIni(const QString &, QString) { }

QString syncFolderDisplayName(const QString &, const QString &)
{
    return {};
}

void registerUriHandlerForLocalEditing()
{
    if (appImagePath().isEmpty())
        return;
    QProcess process;
    process.start(QStringLiteral("xdg-mime"),
                  {QStringLiteral("default"), Theme::instance()->appIdentifier() + QStringLiteral(".desktop"),
                   QStringLiteral("x-scheme-handler/%1").arg(QStringLiteral("parvell"))});
    // Blocks the caller for up to 30 seconds; a process still running then is killed when the
    // QProcess is destroyed.
    process.waitForFinished(30000);
}

bool hasDarkSystray()
{
    return true;
}

QString getCurrentUserName()
{
    return {};
}

QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &)
{
    return {};
}

} // namespace HKV::Utility

/*
 * Finds the desktop's default file manager through xdg-mime and its desktop entry, then turns the
 * entry's Exec line into a command that selects the wanted item. The lookup feeds
 * showInFileManager, which adds a select flag where one is needed, fills in the field codes and
 * starts the program detached. If no program is found or it is not known to select, the containing
 * folder goes to QDesktopServices instead. Lookup results live in function-local statics, so a
 * changed default takes effect only after a restart.
 */
#include "showinfilemanager.h"

#include "desktopentry.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QUrl>

#include <optional>

namespace HKV {

Q_LOGGING_CATEGORY(lcShowInFileManager, "brackwind.gui.showinfilemanager", QtInfoMsg)

namespace {
constexpr int toolTimeoutMs = 30000;

// Blocks the caller until the tool ends or the timeout passes. A tool that cannot be started
// yields an empty string, which the callers read as "no answer"; the exit code is not looked at.
QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments, QIODevice::ReadOnly);
    process.waitForFinished(toolTimeoutMs);
    return QString::fromUtf8(process.readAll()).trimmed();
}
} // namespace

static QStringList xdgDataDirs()
{
    QStringList dirs;
    const QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    else
        dirs = dataDirs.split(u':');
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    // The user's own directory goes first because the search stops at the first hit, so a personal
    // desktop entry wins over a system one of the same name.
    dirs.prepend(dataHome);
    return dirs;
}

static QString findDefaultFileManager()
{
    // The answer is the file name of a desktop entry, not a path, so it still has to be searched
    // for in the data directories.
    const QString entry
            = runTool(QStringLiteral("xdg-mime"),
                      {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory")});
    if (entry.isEmpty())
        return {};
    for (const QString &dir : xdgDataDirs()) {
        for (const auto *subdir : {"/applications/", "/applications/kde4/"}) {
            const QFileInfo candidate(dir + QLatin1String(subdir) + entry);
            if (candidate.exists())
                return candidate.absoluteFilePath();
        }
    }
    return {};
}

static bool checkDolphinCanSelect()
{
    return runTool(QStringLiteral("dolphin"), {QStringLiteral("--help")}).contains(QLatin1String("--select"));
}

void showInFileManager(const QString &localPath)
{
    static const QString entryPath = findDefaultFileManager();
    // Stays unset until Dolphin turns out to be the file manager, so "dolphin --help" runs at most
    // once and not at all for other programs.
    static std::optional<bool> dolphinCanSelect;
    static QString name;

    const DesktopEntry entry(entryPath);
    qCDebug(lcShowInFileManager) << "Default file manager" << entryPath << entry.value(QStringLiteral("Exec"));
    const QFileInfo info(localPath);
    const QString fileToOpen = info.absoluteFilePath();
    const QString folderToOpen = info.absolutePath();

    // Quoted by the desktop-entry rules: a program or argument may hold blanks.
    QStringList arguments = DesktopEntry::splitExec(entry.value(QStringLiteral("Exec")));
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    bool canSelect = false;
    const QString select = QStringLiteral("--select");
    // The flag goes in front of the file argument: "konqueror %u" ends up as konqueror, --select,
    // path.
    if (program.contains(QLatin1String("konqueror")) && !arguments.contains(select)) {
        arguments.prepend(select);
        canSelect = true;
    }
    if (program.contains(QLatin1String("dolphin"))) {
        if (!dolphinCanSelect)
            dolphinCanSelect = checkDolphinCanSelect();
        if (*dolphinCanSelect && !arguments.contains(select)) {
            arguments.prepend(select);
            canSelect = true;
        }
    }
    // These get no flag; the path of the item itself is passed as the argument.
    if (program.contains(QLatin1String("nautilus")) || program.contains(QLatin1String("nemo")))
        canSelect = true;

    if (name.isEmpty()) {
        const QString language = qApp ? qApp->property("ui_lang").toString() : QString();
        name = entry.value(QStringLiteral("Name[%1]").arg(language));
        if (name.isEmpty())
            name = entry.value(QStringLiteral("Name"));
    }

    // Field codes are compared as whole arguments, and each of the four file codes gets the same
    // absolute path.
    for (QString &argument : arguments) {
        if (argument == QLatin1String("%c"))
            argument = name;
        else if (argument == QLatin1String("%u") || argument == QLatin1String("%U") || argument == QLatin1String("%f")
                 || argument == QLatin1String("%F"))
            argument = fileToOpen;
        else
            // "%%" stands for one percent sign; not in what was put in for a field code.
            argument.replace(QLatin1String("%%"), QLatin1String("%"));
    }
    // "%i" expands to two arguments, hence a step after the loop, where inserting cannot disturb
    // the iteration: ["%i", path] becomes ["--icon", icon name, path].
    if (const qsizetype icon = arguments.indexOf(QLatin1String("%i")); icon != -1) {
        arguments[icon] = entry.value(QStringLiteral("Icon"));
        arguments.insert(icon, QStringLiteral("--icon"));
    }
    // Covers an Exec line that holds just the program name.
    if (arguments.isEmpty())
        arguments.append(fileToOpen);

    if (program.isEmpty() || !canSelect) {
        qCInfo(lcShowInFileManager) << "No file manager that selects" << program << "; opening the folder of"
                                    << fileToOpen;
        QDesktopServices::openUrl(QUrl::fromLocalFile(folderToOpen));
        return;
    }
    qCInfo(lcShowInFileManager) << "Showing" << fileToOpen << "with" << program;
    QProcess::startDetached(program, arguments);
}

} // namespace HKV

// Showing a file in the desktop's default file manager: the entry named by the real xdg-mime in
// a desktop of the test's own, whose file managers are scripts that record how they were
// started. Each row runs in a process of its own, as the program looks the file manager up
// once per process.

#include "desktopentry.h"
#include "ownprocess.h"
#include "scratchdir.h"
#include "showinfilemanager.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

using namespace HKV;
using namespace ParvellTest;

namespace {

// Used both as the file name of the entry and as the value in mimeapps.list; xdg-mime finds the
// entry only if the two agree.
const auto entryNameC = QStringLiteral("parvell-test-files.desktop");
// The blank and the doubled percent sign are part of the name. If field codes were expanded after
// the path was put in, "%%" would shrink to "%" and the recorded argument would no longer match.
const auto fileC = QStringLiteral("tree/Docs/notes 100%%.txt");

// The desktop's answer when no file manager can select: the folder, opened by URL.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    // Stays empty when a file manager is started, and holds just the folder when none can be.
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices finds this slot by the name "open" given as a string, so a rename here
    // would not be caught when compiling.
    void open(const QUrl &url) { urls.append(url); }
};

// The help text goes between single quotes in the shell script, so it must not contain one. A call
// with --help prints it and exits before the recording part, so asking for the options leaves no
// record.
QString recorderScript(const QString &help)
{
    // Writes the program's path and then each argument on a line of its own. The record is written
    // under another name and then renamed, so a reader that waits for the file to exist never sees
    // half of it.
    return QStringLiteral("#!/bin/sh\n"
                          "if [ \"$1\" = --help ]; then printf '%s\\n' '%1'; exit 0; fi\n"
                          "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }"
                          " > \"$PARVELL_TEST_RECORD.part\"\n"
                          "mv \"$PARVELL_TEST_RECORD.part\" \"$PARVELL_TEST_RECORD\"\n")
            .arg(help);
}

} // namespace

// The first two tests call DesktopEntry directly. shows() goes the whole way, from xdg-mime
// through the entry to a started script, and runs twice per row: once to build the desktop and
// once, in a new process, to use it.
class TestShowInFileManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The quoting rules of an Exec value, as the value reads after its string escapes.
    void splitExec_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("blanks separate") << "nautilus  --new-window\t%U"
                                         << QStringList{"nautilus", "--new-window", "%U"};
        QTest::newRow("program with blanks") << "\"/opt/my apps/files\" %u" << QStringList{"/opt/my apps/files", "%u"};
        // Inside quotes a backslash is dropped only before a quote, a backtick, a dollar sign or
        // another backslash. So \\e turns into \e, while \x keeps its backslash.
        QTest::newRow("escapes in quotes")
                << "fm \"a \\\"b\\\" \\`c\\` \\$d \\\\e \\x\"" << QStringList{"fm", "a \"b\" `c` $d \\e \\x"};
        // Quotes with nothing between them still make an argument; dropping it would shift the
        // ones that follow.
        QTest::newRow("empty quoted argument") << "fm \"\" %u" << QStringList{"fm", "", "%u"};
        QTest::newRow("quotes inside a word") << "fm --title=\"My Files\"" << QStringList{"fm", "--title=My Files"};
        QTest::newRow("backslash outside quotes") << "fm a\\b" << QStringList{"fm", "a\\b"};
        // The whole value is refused, not just its last word, so a caller sees an empty list and
        // has no program to start.
        QTest::newRow("unterminated quote") << "fm \"--title %u" << QStringList{};
        QTest::newRow("blank only") << "   " << QStringList{};
    }
    void splitExec()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, arguments);
        QCOMPARE(DesktopEntry::splitExec(exec), arguments);
    }

    // Values are read by the desktop-entry rules, not as INI values: commas, semicolons and
    // quotes stay, escapes are resolved, and only the main group counts.
    void readsMainGroup()
    {
        ScratchDir dir;
        const QString path = dir.writeFile(QStringLiteral("files.desktop"),
                                           "# comment\n"
                                           "[Desktop Action new]\nExec=other\n"
                                           "[Desktop Entry]\n"
                                           "Name = Files, Folders; \"more\"\n"
                                           "Name[de]=Dateien\n"
                                           "Exec=fm \"a\\\\sb\"\\s%u\n"
                                           "Exec=second\n"
                                           "[Other Group]\nIcon=elsewhere\n");
        const DesktopEntry entry(path);
        QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Files, Folders; \"more\""));
        QCOMPARE(entry.value(QStringLiteral("Name[de]")), QStringLiteral("Dateien"));
        QCOMPARE(entry.value(QStringLiteral("Exec")), QStringLiteral("fm \"a\\sb\" %u"));
        QCOMPARE(DesktopEntry::splitExec(entry.value(QStringLiteral("Exec"))), (QStringList{"fm", "a\\sb", "%u"}));
        QVERIFY(entry.value(QStringLiteral("Icon")).isEmpty());
        // A file that cannot be read behaves like an entry without keys.
        QVERIFY(DesktopEntry(dir.filePath(QStringLiteral("missing.desktop"))).value(QStringLiteral("Exec")).isEmpty());
    }

    void shows_data()
    {
        // script names the fake file manager, help is its answer to --help, exec and moreLines go
        // into the entry, and location says where the entry is put and whether it is made the
        // default.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("help");
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QString>("moreLines");
        QTest::addColumn<QString>("location");
        // Empty: the folder is opened instead; "FILE" stands for the file's absolute path.
        QTest::addColumn<QStringList>("started");

        const QString file = QStringLiteral("FILE");
        const QString plain;
        // Fixes the order in which the values are streamed, which has to be that of the columns
        // above.
        const auto row = [](const char *name, const QString &script, const QString &help, const QString &exec,
                            const QString &moreLines, const QString &location, const QStringList &started) {
            QTest::newRow(name) << script << help << exec << moreLines << location << started;
        };
        const QString select = QStringLiteral("  --select   Select the items given as arguments");
        // Dolphin is given --select only if its help text lists that option. The next row offers
        // just --new-window and falls back to opening the folder.
        row("dolphin that selects", "dolphin", select, "dolphin %u", plain, "data", {"dolphin", "--select", file});
        row("dolphin that cannot select", "dolphin", "  --new-window", "dolphin %u", plain, "data", {});
        // Konqueror gets --select although its help text is empty here.
        row("konqueror", "konqueror", plain, "konqueror %u", plain, "data", {"konqueror", "--select", file});
        row("nautilus with an option", "nautilus", plain, "nautilus --new-window %U", plain, "data",
            {"nautilus", "--new-window", file});
        // With no field code in Exec to replace, the file is added at the end.
        row("program name alone", "nemo", plain, "nemo", plain, "data", {"nemo", file});
        // %i grows into two arguments, --icon and the value of the Icon key.
        row("icon", "nautilus", plain, "nautilus %i %f", "Icon=folder-blue", "data",
            {"nautilus", "--icon", "folder-blue", file});
        // shows() sets the program's language to "eo", so %c takes Name[eo] and not Name. The next
        // row has no such key and falls back to the plain Name.
        row("name in the program's language", "nautilus", plain, "nautilus --title %c %u",
            "Name=Files\nName[eo]=Dosieroj", "data", {"nautilus", "--title", "Dosieroj", file});
        row("name without translation", "nautilus", plain, "nautilus --title %c %u", "Name=Files", "data",
            {"nautilus", "--title", "Files", file});
        row("other field codes stay", "nemo", plain, "nemo %k %u", plain, "data", {"nemo", "%k", file});
        // The script is in place and could be run, but the program is not one that is known to
        // take a file to show, so the folder is opened.
        row("unknown file manager", "thunar", plain, "thunar %u", plain, "data", {});
        // The desktop-entry quoting: an argument with quotes, blanks (one escaped in the value)
        // and a percent sign. (xdg-mime itself only names entries whose first word is a program.)
        row("quoted argument", "nautilus", plain, "nautilus \"--title=My \\\\\"Files\\\\\"\\sat 100%%\"  %u", plain,
            "data", {"nautilus", "--title=My \"Files\" at 100%", file});
        row("unterminated quote", "nautilus", plain, "nautilus \"--title %u", plain, "data", {});
        row("entry under the home's data folder", "nautilus", plain, "nautilus %u", plain, "home", {"nautilus", file});
        row("entry in a kde4 folder", "nautilus", plain, "nautilus %u", plain, "kde4", {"nautilus", file});
        // The entry is written all the same, but no mimeapps.list names it as the default for
        // folders.
        row("no default file manager", "nautilus", plain, "nautilus %u", plain, "none", {});
    }
    void shows()
    {
        QFETCH(QString, script);
        QFETCH(QString, help);
        QFETCH(QString, exec);
        QFETCH(QString, moreLines);
        QFETCH(QString, location);
        QFETCH(QStringList, started);

        // The first pass builds the desktop and hands it on through environment variables. The
        // row's own process skips this block and finds everything by those variables.
        if (!inOwnProcess()) {
            if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
                QSKIP("xdg-utils is not installed");
            ScratchDir desktop;
            const QString bin = desktop.mkpath(QStringLiteral("bin"));
            const QString scriptPath
                    = desktop.writeFile(QStringLiteral("bin/") + script, recorderScript(help).toUtf8());
            // Without the execute permission the lookup through PATH would pass the script over.
            QVERIFY(QFile::setPermissions(scriptPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            const QString folder = location == QLatin1String("home") ? QStringLiteral("home/.local/share/applications")
                    : location == QLatin1String("kde4")              ? QStringLiteral("system/applications/kde4")
                                                                     : QStringLiteral("data/applications");
            // Both values are filled in by a single arg call, so percent signs inside exec are not
            // taken for place markers of the second value.
            desktop.writeFile(folder + u'/' + entryNameC,
                              QStringLiteral("[Desktop Entry]\nType=Application\nName=Files\nExec=%1\n%2\n")
                                      .arg(exec, moreLines)
                                      .toUtf8());
            desktop.mkpath(QStringLiteral("system/applications"));
            if (location != QLatin1String("none"))
                desktop.writeFile(QStringLiteral("config/mimeapps.list"),
                                  "[Default Applications]\ninode/directory=" + entryNameC.toUtf8() + '\n');
            desktop.writeFile(fileC, "notes");
            // The scripts' folder comes first in PATH, so they hide a real dolphin or nautilus,
            // while sh, mv and xdg-mime are still found behind it. The empty desktop variables
            // keep xdg-mime from following the rules of the session in which the test is run.
            QMap<QByteArray, QByteArray> env{
                    {"HOME", QFile::encodeName(desktop.filePath(QStringLiteral("home")))},
                    {"XDG_CONFIG_HOME", QFile::encodeName(desktop.filePath(QStringLiteral("config")))},
                    {"XDG_DATA_HOME", QFile::encodeName(desktop.filePath(QStringLiteral("data")))},
                    {"XDG_DATA_DIRS", QFile::encodeName(desktop.filePath(QStringLiteral("system")))},
                    {"XDG_CONFIG_DIRS", QFile::encodeName(desktop.filePath(QStringLiteral("system")))},
                    {"PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH")},
                    {"PARVELL_TEST_DESKTOP", QFile::encodeName(desktop.path())},
                    {"XDG_CURRENT_DESKTOP", QByteArray()},
                    {"DESKTOP_SESSION", QByteArray()},
                    {"KDE_FULL_SESSION", QByteArray()},
                    {"GNOME_DESKTOP_SESSION_ID", QByteArray()},
                    {"PARVELL_TEST_RECORD", QFile::encodeName(desktop.filePath(QStringLiteral("record")))}};
            // An empty XDG_DATA_HOME counts as unset, so the default .local/share below HOME
            // applies, which is where this row puts its entry.
            if (location == QLatin1String("home"))
                env.insert("XDG_DATA_HOME", QByteArray());
            PARVELL_IN_OWN_PROCESS(env);
        }

        const QString desktop = qEnvironmentVariable("PARVELL_TEST_DESKTOP");
        const QString file = desktop + u'/' + fileC;
        qApp->setProperty("ui_lang", QStringLiteral("eo"));
        OpenedUrls opened;
        // Catches the fallback, so no real program opens the folder while the test runs.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        showInFileManager(file);

        // The handler is a local object, so it is taken out before any check below can return and
        // destroy it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        if (started.isEmpty()) {
            // The fallback opens the folder that holds the file, not the file itself.
            QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(desktop + QStringLiteral("/tree/Docs"))});
            return;
        }
        QVERIFY(opened.urls.isEmpty());
        const QString record = qEnvironmentVariable("PARVELL_TEST_RECORD");
        // The file manager runs as a separate process and may write its record after
        // showInFileManager has returned.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 30000);
        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(recorded.readAll()).split(u'\n');
        // Each recorded line ends in a newline, so splitting "a\nb\n" gives "a", "b" and an empty
        // last item. Anything else there means a record cut short.
        QCOMPARE(lines.takeLast(), QString());
        QStringList expected = started;
        // The match respects case, so an expected argument such as "Files" is left alone.
        expected.replaceInStrings(QStringLiteral("FILE"), file);
        // The program as it was started, by name through PATH.
        expected.first() = desktop + QStringLiteral("/bin/") + expected.constFirst();
        QCOMPARE(lines, expected);
    }
};

QTEST_MAIN(TestShowInFileManager)
#include "testshowinfilemanager.moc"

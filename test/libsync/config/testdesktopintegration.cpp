/*
 * Exercises the Linux desktop helpers in Utility: the autostart entry, the GTK bookmarks file and
 * the registration of the URI handler. Tests that touch user files first build a Home, which
 * redirects HOME and XDG_CONFIG_HOME to a scratch folder, then call the helper and compare the
 * resulting file byte for byte or count the warnings logged. The URI handler test instead puts its
 * own xdg-mime script first in PATH and reads back the arguments it was given. Environment changes
 * must come before the Utility call that depends on them.
 */
#include "desktopintegration.h"
#include "envguard.h"
#include "logcapture.h"
#include "scratchdir.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

using namespace HKV;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The result is compared with the whole file, so the order of the keys and the final newline
// matter. The caller passes execValue already quoted and escaped; only the --background argument
// is added here.
QByteArray expectedEntry(const QByteArray &execValue)
{
    return "[Desktop Entry]\n"
           "Name=Parvell Client\n"
           "GenericName=File Synchronizer\n"
           "Exec="
            + execValue
            + " --background\n"
              "Terminal=false\n"
              "Icon=example.parvell.Parvell\n"
              "Categories=Network\n"
              "Type=Application\n"
              "StartupNotify=false\n"
              "X-GNOME-Autostart-enabled=true\n"
              "X-GNOME-Autostart-Delay=10\n";
}

} // namespace

class TestDesktopIntegration : public QObject
{
    Q_OBJECT

private:
    // Points HOME and the configuration home at a scratch folder for one test.
    struct Home
    {
        // Declared before env and therefore destroyed after it, so the folder still exists while
        // the environment guard is torn down.
        ParvellTest::ScratchDir dir;
        ParvellTest::EnvGuard env;
        Home()
        {
            env.set("HOME", dir.path().toUtf8());
            env.set("XDG_CONFIG_HOME", dir.filePath(QStringLiteral(".config")).toUtf8());
        }
        QString bookmarks() const { return dir.filePath(QStringLiteral(".config/gtk-3.0/bookmarks")); }
    };

private Q_SLOTS:
    void autostartEntry_data()
    {
        QTest::addColumn<QString>("appImage"); // relative to the scratch folder; empty: unset
        QTest::addColumn<bool>("createAppImage");
        QTest::addColumn<QByteArray>("exec"); // empty: the running executable
        QTest::newRow("no AppImage") << QString() << false << QByteArray();
        QTest::newRow("AppImage") << QStringLiteral("Parvell.AppImage") << true << QByteArray();
        QTest::newRow("AppImage missing") << QStringLiteral("Gone.AppImage") << false << QByteArray();
        QTest::newRow("AppImage with blanks") << QStringLiteral("my apps/Parvell.AppImage") << true << QByteArray();
        // Two layers of escaping add up. Quoting the argument puts a backslash before the double
        // quote, backtick, dollar and backslash, and the desktop file's string escaping then
        // doubles each backslash. A dollar thus ends up behind two backslashes, and a single
        // backslash becomes four. The percent sign is doubled instead, because a lone one would
        // start a field code in Exec.
        QTest::newRow("reserved characters") << QStringLiteral("we\"ird`$\\%.AppImage") << true
                                             << QByteArray("we\\\\\"ird\\\\`\\\\$\\\\\\\\%%.AppImage");
    }

    void autostartEntry()
    {
        QFETCH(QString, appImage);
        QFETCH(bool, createAppImage);
        QFETCH(QByteArray, exec);
        Home home;
        ParvellTest::EnvGuard env;
        QString executable = QCoreApplication::applicationFilePath();
        if (appImage.isEmpty()) {
            env.unset("APPIMAGE");
        } else {
            const auto path = home.dir.filePath(appImage);
            env.set("APPIMAGE", path.toUtf8());
            // In the "AppImage missing" row no file is written and executable keeps the path of
            // the running program: APPIMAGE counts only when it names an existing file.
            if (createAppImage) {
                home.dir.writeFile(appImage, "#!");
                executable = path;
            }
        }
        // A filled exec column holds just the escaped file name. The scratch path is put in front
        // of it unescaped, so the row relies on that path having no reserved characters itself.
        const QByteArray execValue = exec.isEmpty() ? QByteArray('"' + executable.toUtf8() + '"')
                                                    : '"' + home.dir.path().toUtf8() + '/' + exec + '"';

        const QString entry = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)
                + QStringLiteral("/autostart/Parvell.desktop");
        // A failed QVERIFY returns from the test, so nothing is written unless the entry lies
        // inside the scratch folder. This keeps the autostart folder of the user running the tests
        // untouched.
        QVERIFY(entry.startsWith(home.dir.path()));
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("Parvell")));
        Utility::setLaunchOnStartup(QStringLiteral("Parvell"), QStringLiteral("Parvell Client"), true);
        QCOMPARE(readFile(entry), expectedEntry(execValue));
        QVERIFY(Utility::hasLaunchOnStartup(QStringLiteral("Parvell")));

        // Enabling again leaves one entry with the same content.
        Utility::setLaunchOnStartup(QStringLiteral("Parvell"), QStringLiteral("Parvell Client"), true);
        QCOMPARE(readFile(entry), expectedEntry(execValue));
    }

    void autostartRemoval()
    {
        Home home;
        Utility::setLaunchOnStartup(QStringLiteral("Parvell"), QStringLiteral("Parvell"), true);
        QVERIFY(Utility::hasLaunchOnStartup(QStringLiteral("Parvell")));
        ParvellTest::LogCapture log;
        Utility::setLaunchOnStartup(QStringLiteral("Parvell"), QStringLiteral("Parvell"), false);
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("Parvell")));
        QCOMPARE(log.count(QtWarningMsg, QString()), 0);
        // The entry is already gone by now, so this second removal has nothing to delete and must
        // log exactly one warning.
        Utility::setLaunchOnStartup(QStringLiteral("Parvell"), QStringLiteral("Parvell"), false);
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Could not remove autostart desktop file")), 1);
    }

    void autostartFolderNotCreatable()
    {
        Home home;
        home.dir.writeFile(QStringLiteral("plainfile"));
        // Replaces the value set by Home. With a regular file as the configuration home, no
        // autostart folder can be created below it, whatever the permissions of the user running
        // the test.
        home.env.set("XDG_CONFIG_HOME", home.dir.filePath(QStringLiteral("plainfile")).toUtf8());
        ParvellTest::LogCapture log;
        Utility::setLaunchOnStartup(QStringLiteral("Parvell"), QStringLiteral("Parvell"), true);
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Could not create autostart folder")), 1);
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("Parvell")));
    }

    void bookmarks_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("folder"); // relative to the scratch folder
        QTest::addColumn<QByteArray>("added"); // the bookmark expected after the old content; empty: none
        QTest::newRow("new file") << QByteArray() << QStringLiteral("Sync") << QByteArray("Sync\n");
        QTest::newRow("blanks and umlaut")
                << QByteArray() << QStringLiteral("My Sync ü") << QByteArray("My%20Sync%20%C3%BC\n");
        QTest::newRow("already there") << QByteArray("@/Sync\n") << QStringLiteral("Sync") << QByteArray();
        // A bookmark line may carry a label after the URL, separated by a blank. Only the part
        // before the blank is the address, so this line already covers Sync.
        QTest::newRow("already there with label")
                << QByteArray("@/Sync Files\n") << QStringLiteral("Sync") << QByteArray();
        // Guards against matching by prefix: the line for Sync2 begins with the URL of Sync but is
        // a different folder, so a new line is still expected.
        QTest::newRow("prefix of another") << QByteArray("@/Sync2\n") << QStringLiteral("Sync") << QByteArray("Sync\n");
        QTest::newRow("unterminated last line")
                << QByteArray("file:///elsewhere") << QStringLiteral("Sync") << QByteArray("\n@/Sync\n");
    }

    void bookmarks()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, folder);
        QFETCH(QByteArray, added);
        Home home;
        // The scratch path differs between runs, so the rows write "@" for its encoded file URL.
        const auto rootUrl = QUrl::fromLocalFile(home.dir.path()).toEncoded();
        before.replace("@", rootUrl);
        added.replace("@", rootUrl);
        // Rows that name only the folder get the root URL here: "Sync\n" becomes the root, a slash
        // and "Sync\n". The row starting with a newline already had its "@" replaced and must stay
        // as it is, and an empty value means that no line is expected.
        if (!added.isEmpty() && !added.startsWith('\n') && !added.startsWith(rootUrl))
            added = rootUrl + '/' + added;
        home.dir.writeFile(QStringLiteral(".config/gtk-3.0/bookmarks"), before);

        Utility::setupFavLink(home.dir.filePath(folder));
        QCOMPARE(readFile(home.bookmarks()), before + added);
        // Adding the same folder again changes nothing.
        Utility::setupFavLink(home.dir.filePath(folder));
        QCOMPARE(readFile(home.bookmarks()), before + added);
    }

    void bookmarksWithoutGtkFolder()
    {
        Home home;
        ParvellTest::LogCapture log;
        // Unlike in bookmarks(), nothing has been written below .config, so the gtk-3.0 folder is
        // absent. The helper must report this and not create the bookmarks file.
        Utility::setupFavLink(home.dir.filePath(QStringLiteral("Sync")));
        QVERIFY(!QFile::exists(home.bookmarks()));
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("failed to set up fav link")), 1);
    }

    void uriHandler_data()
    {
        QTest::addColumn<int>("appImage"); // 0 unset, 1 missing file, 2 existing file
        QTest::newRow("not an AppImage") << 0;
        QTest::newRow("AppImage missing") << 1;
        QTest::newRow("AppImage") << 2;
    }

    void uriHandler()
    {
        QFETCH(int, appImage);
        ParvellTest::ScratchDir dir;
        const auto record = dir.filePath(QStringLiteral("xdg-mime.args"));
        const auto tool = dir.writeFile(QStringLiteral("bin/xdg-mime"),
                                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RECORD\"\n");
        // The script needs the execute bit to be started through PATH.
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        ParvellTest::EnvGuard env;
        // The scratch folder comes first so that its xdg-mime wins over an installed one; the rest
        // of PATH stays reachable.
        env.set("PATH", dir.filePath(QStringLiteral("bin")).toUtf8() + ':' + qgetenv("PATH"));
        env.set("RECORD", record.toUtf8());
        if (appImage == 0)
            env.unset("APPIMAGE");
        else
            env.set("APPIMAGE", dir.filePath(QStringLiteral("Parvell.AppImage")).toUtf8());
        if (appImage == 2)
            dir.writeFile(QStringLiteral("Parvell.AppImage"), "#!");

        Utility::registerUriHandlerForLocalEditing();
        // Registration is expected only when APPIMAGE names an existing file. In the other two
        // rows the missing record shows that the tool was not run.
        if (appImage == 2)
            QCOMPARE(readFile(record),
                     QByteArray("default\nexample.parvell.Parvell.desktop\nx-scheme-handler/parvell\n"));
        else
            QVERIFY(!QFile::exists(record));
    }

    // These calls get no Home or environment guard, so the expected answers must hold on whatever
    // machine runs the test.
    void fixedAnswers()
    {
        QVERIFY(Utility::hasDarkSystray());
        QVERIFY(!Utility::hasSystemLaunchOnStartup(QStringLiteral("Parvell")));
        QVERIFY(!Utility::launchOnStartupRequiresApproval());
        QVERIFY(Utility::getCurrentUserName().isEmpty());
        QVERIFY(Utility::queryProcessInfosKeepingFileOpen(QStringLiteral("/etc/hostname")).isEmpty());
    }
};

// Supplies the QCoreApplication that applicationFilePath() needs, without requiring a display.
QTEST_GUILESS_MAIN(TestDesktopIntegration)
#include "testdesktopintegration.moc"

#include "keyringsession.h"
#include "parvellprocess.h"
#include "scratchdir.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace ParvellTest;

namespace {

QByteArray usageError(const QByteArray &message)
{
    return message + "\nTry 'parvell --help' for more information\n";
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

    std::unique_ptr<KeyringSession> _session;

private Q_SLOTS:
    void initTestCase()
    {
        // The program registers itself on the session bus: a private one.
        _session = std::make_unique<KeyringSession>();
        QVERIFY2(_session->isReady(), qPrintable(_session->errorString()));
    }

    // Runs that end before anything is set up: help, version, option errors and a quit
    // request with nothing running.
    void optionTable_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("standardError");

        const auto row = [](const char *name, const QStringList &arguments, int exitCode,
                            const QByteArray &error = {}) { QTest::newRow(name) << arguments << exitCode << error; };
        row("help stops at once", {"--help", "--bogus"}, 0);
        row("short help", {"-h"}, 0);
        row("unrecognised before help", {"--bogus", "--help"}, 1, usageError("Unrecognized option '--bogus'"));
        row("options are case-sensitive", {"--HELP"}, 1, usageError("Unrecognized option '--HELP'"));
        row("version", {"--version"}, 0);
        row("short version", {"-v"}, 0);
        row("log file value missing", {"--logfile", "--logdebug"}, 1, usageError("Log file not specified"));
        row("log dir value missing", {"--logdir"}, 1, usageError("Log dir not specified"));
        row("log expire value missing", {"--logexpire"}, 1, usageError("Log expiration not specified"));
        row("confdir value missing", {"--confdir"}, 1, usageError("Path for confdir not specified"));
        row("confdir not a directory", {"--confdir", "/dev/null"}, 1, usageError("Invalid path passed to --confdir"));
        row("override url missing", {"--overrideserverurl"}, 1,
            usageError("Invalid URL passed to --overrideserverurl"));
        row("override url of another scheme", {"--overrideserverurl", "ftp://cloud.example"}, 1,
            usageError("Invalid URL passed to --overrideserverurl"));
        row("override dir missing", {"--overridelocaldir"}, 1, usageError("Invalid path passed to --overridelocaldir"));
        row("override dir relative", {"--overridelocaldir", "sync"}, 1,
            usageError("Invalid path passed to --overridelocaldir, the path must be absolute"));
        row("invalid uri", {"parvell://cloud.example:port/"}, 1,
            usageError("The supplied url 'parvell://cloud.example:port/' is invalid!"));
        row("invalid uri with a token", {"parvell://cloud.example:port/open?token=s3cret"}, 1,
            usageError("The supplied url 'parvell://cloud.example:port/<redacted>' is invalid!"));
        row("invalid uri of an upper-case scheme", {"PARVELL://cloud.example:port/open?token=s3cret"}, 1,
            usageError("The supplied url 'PARVELL://cloud.example:port/<redacted>' is invalid!"));
        row("link of another scheme", {"https://cloud.example/s/abc?token=s3cret"}, 1,
            usageError("Unrecognized option 'https://cloud.example/<redacted>'"));
        row("percent-encoded link", {"parvell://open%2Falice%40cloud.example%2Fa.txt%3Ftoken%3Ds3cret"}, 1,
            usageError("The supplied url 'parvell://<redacted>' is invalid!"));
        row("percent-encoded link of another scheme", {"https%3A%2F%2Fcloud.example%2Fs%3Ftoken%3Ds3cret"}, 1,
            usageError("Unrecognized option 'https%3A%2F%2F<redacted>'"));
        row("app password with one dash", {"-apppassword=s3cret"}, 1,
            usageError("Unrecognized option '-apppassword=<redacted>'"));
        row("app password after a colon", {"-apppassword:s3cret"}, 1,
            usageError("Unrecognized option '-apppassword:<redacted>'"));
        row("half-encoded link", {"parvell%3A//open/alice@cloud.example/a.txt?token=s3cret"}, 1,
            usageError("Unrecognized option 'parvell%3A//open/<redacted>'"));
        row("user id missing", {"--userid", "--quit"}, 1, usageError("userid not specified"));
        row("app password missing", {"--apppassword"}, 1, usageError("apppassword not specified"));
        row("app password file unreadable", {"--apppasswordfile", "/nonexistent/secret"}, 1,
            usageError("Could not read the app password from /nonexistent/secret"));
        row("quit with nothing running", {"--quit"}, 0);
        row("option=value expanded, dash is a value", {"--logfile=-", "--quit"}, 0);
        row("language without value ignored", {"--quit", "--set-language"}, 0);
        row("log expire not a number accepted", {"--logexpire", "soon", "--quit"}, 0);
        row("reverse twice", {"--reverse", "--reverse", "--quit"}, 0);
    }
    void optionTable()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, standardError);

        ParvellProcess parvell;
        const auto result = parvell.run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        // Log lines written before the logger is set up may come first.
        if (exitCode != 0)
            QVERIFY2(result.standardError.endsWith(standardError), result.standardError.constData());
        QVERIFY(!result.standardError.contains("s3cret"));
        QVERIFY2(!QFile::exists(parvell.configHome() + QStringLiteral("/Parvell/Parvell.cfg")),
                 "no settings are written");
    }

    void help()
    {
        ParvellProcess parvell;
        const auto result = parvell.run({QStringLiteral("--help")});
        QCOMPARE(result.exitCode, 0);
        const QByteArray golden
                = readFile(qEnvironmentVariable("PARVELL_TEST_SOURCE_DIR") + QStringLiteral("/app/data/help.txt"));
        QVERIFY(!golden.isEmpty());
        QCOMPARE(result.standardOutput, golden);
    }

    void version()
    {
        ParvellProcess parvell;
        const auto result = parvell.run({QStringLiteral("--version")});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.standardOutput.startsWith("Parvell version 35.0.5\n"));
    }

    // Help and version are printed by the process that was started: without a display, beside
    // a running instance, and without the session bus; the instance's socket is left alone.
    void helpAndVersionPrintHere()
    {
        const QByteArray help
                = readFile(qEnvironmentVariable("PARVELL_TEST_SOURCE_DIR") + QStringLiteral("/app/data/help.txt"));
        QVERIFY(!help.isEmpty());
        ParvellProcess parvell;
        QVERIFY(parvell.startInstance());
        const QString socket = parvell.home() + QStringLiteral("/runtime/Parvell/socket");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);
        struct stat before = {};
        QCOMPARE(::stat(QFile::encodeName(socket).constData(), &before), 0);

        for (const auto *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            parvell.removeEnvironmentValue(QString::fromLatin1(name));
        for (const bool bus : {true, false}) {
            if (!bus)
                parvell.removeEnvironmentValue(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            const auto helpRun = parvell.run({QStringLiteral("--help")});
            QCOMPARE(helpRun.exitCode, 0);
            QCOMPARE(helpRun.standardOutput, help);
            const auto versionRun = parvell.run({QStringLiteral("-v")});
            QCOMPARE(versionRun.exitCode, 0);
            QVERIFY2(versionRun.standardOutput.startsWith("Parvell version 35.0.5\n"),
                     versionRun.standardOutput.constData());
        }

        struct stat after = {};
        QCOMPARE(::stat(QFile::encodeName(socket).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(parvell.instance().state(), QProcess::Running);
        parvell.setEnvironmentValue(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        parvell.setEnvironmentValue(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _session->busAddress());
        QVERIFY(parvell.quitInstance());
    }

    // Override and language options are saved and end the run with 0.
    void savedOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("server url") << QStringList{"--overrideserverurl", "https://cloud.example/sub"}
                                    << "overrideServerUrl"
                                    << "https://cloud.example/sub";
        QTest::newRow("local dir") << QStringList{"--overridelocaldir", "/srv/sync"} << "overrideLocalDir"
                                   << "/srv/sync";
        QTest::newRow("language") << QStringList{"--set-language", "eo"} << "language"
                                  << "eo";
    }
    void savedOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, key);
        QFETCH(QString, value);
        ParvellProcess parvell;
        ScratchDir confdir;
        const auto result
                = parvell.run(QStringList{QStringLiteral("--confdir"), confdir.path(), QStringLiteral("--logfile"),
                                          confdir.filePath(QStringLiteral("log"))}
                              + arguments);
        QCOMPARE(result.exitCode, 0);
        QSettings settings(confdir.filePath(QStringLiteral("Parvell.cfg")), QSettings::IniFormat);
        QCOMPARE(settings.value(key).toString(), value);
    }

    // A second start hands its options to the running instance. A bad option is reported by
    // the second process alone; the running instance keeps its configuration directory.
    void secondStart()
    {
        ParvellProcess parvell;
        ScratchDir confdir;
        QVERIFY(parvell.startInstance({QStringLiteral("--confdir"), confdir.path()}));

        const auto bad = parvell.run({QStringLiteral("--bogus")});
        QCOMPARE(bad.exitCode, 1);
        QVERIFY(bad.standardError.endsWith(usageError("Unrecognized option '--bogus'")));
        QCOMPARE(parvell.instance().state(), QProcess::Running);
        QVERIFY(parvell.waitForLog(parvell.logFile(), "Refused the options of a second start"));

        // A refused "--quit" is forgotten with the rest of its command line: the next harmless
        // second start leaves the instance running, and so it answers a third one.
        const auto refusedQuit = parvell.run({QStringLiteral("--quit"), QStringLiteral("--bogus")});
        QCOMPARE(refusedQuit.exitCode, 1);
        QCOMPARE(parvell.run({QStringLiteral("--logflush")}).exitCode, 0);
        QCOMPARE(parvell.run({QStringLiteral("--bogus")}).exitCode, 1);
        QTRY_COMPARE_WITH_TIMEOUT(
                ParvellProcess::readLog(parvell.logFile()).count("Refused the options of a second start"), 3, 30000);
        QCOMPARE(parvell.instance().state(), QProcess::Running);

        // A failed account set-up of a second start is that start's failure alone: a local
        // folder that is not empty is refused.
        ScratchDir busy;
        busy.writeFile(QStringLiteral("kept.txt"), "mine");
        const auto setup = parvell.run({QStringLiteral("--serverurl"), QStringLiteral("https://cloud.example"),
                                        QStringLiteral("--userid"), QStringLiteral("alice"),
                                        QStringLiteral("--localdirpath"), busy.path()});
        QCOMPARE(setup.exitCode, 1);
        QVERIFY(setup.standardError.contains("already exists and is non-empty"));
        QCOMPARE(parvell.instance().state(), QProcess::Running);

        // Options that keep the log file set the log up again: the file is continued, not emptied.
        QCOMPARE(parvell.run({QStringLiteral("--logdebug")}).exitCode, 0);
        QVERIFY(parvell.waitForLog(parvell.logFile(), "No pending custom URI scheme request"));
        QVERIFY(ParvellProcess::readLog(parvell.logFile()).contains("Refused the options of a second start"));

        // Log options take effect there; a relative log file is the second start's.
        ScratchDir elsewhere;
        const auto logs = parvell.run({QStringLiteral("--confdir"), elsewhere.filePath(QStringLiteral("other")),
                                       QStringLiteral("--logfile"), QStringLiteral("second.log")},
                                      {}, elsewhere.path());
        QCOMPARE(logs.exitCode, 0);
        QVERIFY(parvell.waitForLog(elsewhere.filePath(QStringLiteral("second.log")), "Arguments:"));
        QVERIFY(!QFile::exists(elsewhere.filePath(QStringLiteral("other"))));

        QVERIFY(parvell.quitInstance());
    }

    // A bare second start within the grace after the instance's start (session restore and
    // autostart) is ignored rather than popping a window up; after it, it opens the main window,
    // here the account wizard. The grace is set, so that a slow start cannot outlast it.
    void bareSecondStart_data()
    {
        QTest::addColumn<QString>("grace");
        QTest::addColumn<bool>("ignored");
        QTest::newRow("within the grace") << QStringLiteral("86400000") << true;
        QTest::newRow("after the grace") << QStringLiteral("0") << false;
    }
    void bareSecondStart()
    {
        QFETCH(QString, grace);
        QFETCH(bool, ignored);
        ParvellProcess parvell;
        ScratchDir confdir;
        parvell.setEnvironmentValue(QStringLiteral("QUENMARK_SHOW_MAIN_DIALOG_GRACE"), grace);
        QVERIFY(parvell.startInstance({QStringLiteral("--confdir"), confdir.path()}));
        QCOMPARE(parvell.run({}).exitCode, 0);
        QVERIFY(parvell.waitForLog(parvell.logFile(), "Running for"));
        // The whole log once the instance ended: the warning would follow at once.
        QVERIFY(parvell.quitInstance());
        const QByteArray written = ParvellProcess::readLog(parvell.logFile());
        QVERIFY2(written.contains("Ignoring MSG_SHOWMAINDIALOG") == ignored, written.constData());
    }

    // A second start with "--quit" ends an instance that asks whether to follow the login link
    // of its first command line, and the question with it.
    void quitEndsLoginQuestion()
    {
        ParvellProcess parvell;
        ScratchDir confdir;
        QVERIFY(parvell.startInstance({QStringLiteral("--confdir"), confdir.path(),
                                       QStringLiteral("parvell://login/server:https://cloud.example")}));
        QVERIFY(parvell.waitForLog(parvell.logFile(), "Asking whether to follow the login link to"));
        QVERIFY(parvell.quitInstance());
        QVERIFY(ParvellProcess::readLog(parvell.logFile()).contains("The user declined the login link to"));
    }

    // A link that starts the program reaches the log as its scheme and host: an edit link's
    // token and path, and a login link's user and password, stay out.
    void linksAreRedacted_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QByteArray>("logged");
        QTest::addColumn<QByteArray>("handled"); // logged once the link is handled
        QTest::newRow("edit link") << QStringLiteral("parvell://open/alice@cloud.example/Docs/a.txt?token=")
                        + QString(128, QLatin1Char('S'))
                                   << QByteArray("parvell://open/<redacted>")
                                   << QByteArray("No account found to edit file");
        // A link, not a virtual file, though it ends in the suffix.
        QTest::newRow("edit link ending in the virtual-file suffix")
                << QStringLiteral("parvell://open/alice@cloud.example/Docs/a.txt?token=")
                        + QString(128, QLatin1Char('S')) + QStringLiteral("&name=a.txt.parvell")
                << QByteArray("parvell://open/<redacted>") << QByteArray("No account found to edit file");
        // Taken as a virtual file: no sync folder holds it, and the warning says so without the token.
        QTest::newRow("link of another scheme ending in the virtual-file suffix")
                << QStringLiteral("https://cloud.example/s/") + QString(128, QLatin1Char('S'))
                        + QStringLiteral("/a.txt.parvell")
                << QByteArray("https://cloud.example/<redacted>") << QByteArray("Can't find sync folder for");
        QTest::newRow("edit link, upper-case scheme")
                << QStringLiteral("PARVELL://open/alice@cloud.example/Docs/a.txt?token=")
                        + QString(128, QLatin1Char('S'))
                << QByteArray("PARVELL://open/<redacted>") << QByteArray("No account found to edit file");
        QTest::newRow("login link") << QStringLiteral("parvell://login/server:https://alice:s3cret@cloud.example")
                                    << QByteArray("parvell://login/<redacted>")
                                    << QByteArray("Asking whether to follow the login link to");
    }
    void linksAreRedacted()
    {
        QFETCH(QString, link);
        QFETCH(QByteArray, logged);
        QFETCH(QByteArray, handled);
        ParvellProcess parvell;
        ScratchDir confdir;
        QVERIFY(parvell.startInstance({QStringLiteral("--confdir"), confdir.path(), link}));
        QVERIFY(parvell.waitForLog(parvell.logFile(), handled));
        QVERIFY(parvell.quitInstance());
        const QByteArray written = ParvellProcess::readLog(parvell.logFile());
        QVERIFY2(written.contains(logged), written.constData());
        for (const char *secret : {"s3cret", "SSSSSSSS"})
            QVERIFY2(!written.contains(secret), written.constData());
    }

    // A second start's link is handled or refused by the running instance, and so is a
    // mistyped app password option: the token or password reaches neither that instance's log
    // nor the second start's error output.
    void secondStartSecretsAreRedacted_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("logged");
        const QString secret(128, QLatin1Char('S'));
        const QString token = QStringLiteral("?token=") + secret;
        QTest::newRow("upper-case scheme") << QStringLiteral("PARVELL://open/alice@cloud.example/a.txt") + token << 0
                                           << QByteArray("No account found to edit file");
        QTest::newRow("another scheme") << QStringLiteral("https://cloud.example/s/abc") + token << 1
                                        << QByteArray("Unrecognized option 'https://cloud.example/<redacted>'");
        QTest::newRow("after a space") << QStringLiteral(" parvell://open/alice@cloud.example/a.txt") + token << 1
                                       << QByteArray("Unrecognized option ' parvell://open/<redacted>'");
        QTest::newRow("ending in the virtual-file suffix")
                << QStringLiteral("parvell://open/alice@cloud.example/a.txt") + token + QStringLiteral("&f=a.parvell")
                << 0 << QByteArray("No account found to edit file");
        QTest::newRow("percent-encoded") << QStringLiteral("parvell://open%2Falice%40cloud.example%2Fa.txt%3Ftoken%3D")
                        + secret << 1 << QByteArray("The supplied url 'parvell://<redacted>' is invalid!");
        QTest::newRow("app password with one dash") << QStringLiteral("-apppassword=") + secret << 1
                                                    << QByteArray("Unrecognized option '-apppassword=<redacted>'");
        QTest::newRow("app password with an em dash") << QStringLiteral("\u2014apppassword=") + secret << 1
                                                      << QByteArray("Unrecognized option '\xe2\x80\x94"
                                                                    "apppassword=<redacted>'");
        QTest::newRow("app password after a space") << QStringLiteral(" --apppassword=") + secret << 1
                                                    << QByteArray("Unrecognized option ' --apppassword=<redacted>'");
        QTest::newRow("app password after a tab") << QStringLiteral("\t--apppassword=") + secret << 1
                                                  << QByteArray("Unrecognized option '\t--apppassword=<redacted>'");
        // Another separator than "=", as copying a command out of formatted text gives.
        QTest::newRow("app password after a colon") << QStringLiteral("--apppassword:") + secret << 1
                                                    << QByteArray("Unrecognized option '--apppassword:<redacted>'");
        QTest::newRow("app password and value in one argument") << QStringLiteral("--apppassword ")
                        + secret << 1 << QByteArray("Unrecognized option '--apppassword <redacted>'");
        QTest::newRow("app password after a no-break space") << QStringLiteral("--apppassword\u00a0")
                        + secret << 1 << QByteArray("Unrecognized option '--apppassword\xc2\xa0<redacted>'");
        QTest::newRow("app password after a tab in one argument") << QStringLiteral("--apppassword\t")
                        + secret << 1 << QByteArray("Unrecognized option '--apppassword\t<redacted>'");
        QTest::newRow("half-encoded link, colon") << QStringLiteral("parvell%3A//open/alice@cloud.example/a.txt")
                        + token << 1 << QByteArray("Unrecognized option 'parvell%3A//open/<redacted>'");
        QTest::newRow("half-encoded link, slashes") << QStringLiteral("parvell:%2F%2Fopen%2Fa.txt%3Ftoken%3D")
                        + secret << 1 << QByteArray("Unrecognized option 'parvell:%2F%2F<redacted>'");
        QTest::newRow("double-encoded link") << QStringLiteral("parvell%253A%252F%252Fopen%252Fa.txt%253Ftoken%253D")
                        + secret << 1 << QByteArray("Unrecognized option 'parvell%253A%252F%252F<redacted>'");
    }
    void secondStartSecretsAreRedacted()
    {
        QFETCH(QString, argument);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, logged);
        ParvellProcess parvell;
        ScratchDir confdir;
        QVERIFY(parvell.startInstance({QStringLiteral("--confdir"), confdir.path()}));
        const auto second = parvell.run({argument});
        QCOMPARE(second.exitCode, exitCode);
        QVERIFY(parvell.waitForLog(parvell.logFile(), logged));
        QVERIFY(parvell.quitInstance());
        const QByteArray written = ParvellProcess::readLog(parvell.logFile());
        QVERIFY2(!written.contains("SSSSSSSS"), written.constData());
        QVERIFY2(!second.standardError.contains("SSSSSSSS"), second.standardError.constData());
    }

    // The app password never reaches the log; from a file or standard input it stays off the
    // command line as well.
    void appPasswordIsRedacted_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("standardInput");
        QTest::newRow("argument") << QStringList{"--apppassword", "s3cret-pass"} << QByteArray();
        QTest::newRow("expanded argument") << QStringList{"--apppassword=s3cret-pass"} << QByteArray();
        // "=" and then a space, as a user types it: the parser takes the next argument.
        QTest::newRow("after = and a space") << QStringList{"--apppassword=", "s3cret-pass"} << QByteArray();
        QTest::newRow("standard input") << QStringList{"--apppasswordfile", "-"} << QByteArray("s3cret-pass\n");
    }
    void appPasswordIsRedacted()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, standardInput);
        ParvellProcess parvell;
        ScratchDir dir;
        const QString log = dir.filePath(QStringLiteral("log"));
        const auto result = parvell.run(
                QStringList{QStringLiteral("--confdir"), dir.path(), QStringLiteral("--logfile"), log,
                            QStringLiteral("--logdebug"), QStringLiteral("--userid"), QStringLiteral("alice"),
                            QStringLiteral("--serverurl"), QStringLiteral("https://cloud.example")}
                        + arguments,
                standardInput);
        QVERIFY(result.exitCode >= 0);
        const QByteArray written = readFile(log);
        QVERIFY(written.contains("Arguments:"));
        QVERIFY(!written.contains("s3cret-pass"));
        QVERIFY(!result.standardError.contains("s3cret-pass"));
        QVERIFY(!result.standardOutput.contains("s3cret-pass"));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "testcommandline.moc"

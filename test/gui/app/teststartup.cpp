#include "keyringsession.h"
#include "parvellprocess.h"
#include "scratchdir.h"
#include "sessionbus.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>

#include <memory>

using namespace ParvellTest;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

// The start-up steps before the accounts, through the real program: the configuration
// directory move, the log options and the translation look-up.
class TestStartup : public QObject
{
    Q_OBJECT

    std::unique_ptr<KeyringSession> _session;

private Q_SLOTS:
    void initTestCase()
    {
        _session = std::make_unique<KeyringSession>();
        QVERIFY2(_session->isReady(), qPrintable(_session->errorString()));
    }

    // First run without --confdir: the old place is the configuration directory itself. The
    // move fails and nothing is lost.
    void configMoveOntoItself()
    {
        ParvellProcess parvell;
        const QString dir = parvell.configHome() + QStringLiteral("/Parvell");
        writeFile(dir + QStringLiteral("/keep.txt"), "kept");
        QVERIFY(parvell.startInstance());
        QVERIFY(parvell.quitInstance());
        QCOMPARE(readFile(dir + QStringLiteral("/keep.txt")), QByteArray("kept"));
        QVERIFY(QFileInfo(dir).isDir() && !QFileInfo(dir).isSymLink());
    }

    // First run with another configuration directory: the files of the old one move there.
    void configMoveFirstRun()
    {
        ParvellProcess parvell;
        ScratchDir confdir;
        const QString old = parvell.configHome() + QStringLiteral("/Parvell");
        writeFile(old + QStringLiteral("/Parvell.cfg"), "[General]\nmonoIcons=true\n");
        writeFile(old + QStringLiteral("/exclude.lst"), "*.tmp\n");
        QVERIFY(parvell.startInstance({QStringLiteral("--confdir"), confdir.path()}));
        QVERIFY(parvell.quitInstance());
        QVERIFY(readFile(confdir.filePath(QStringLiteral("Parvell.cfg"))).contains("monoIcons=true"));
        QCOMPARE(readFile(confdir.filePath(QStringLiteral("exclude.lst"))), QByteArray("*.tmp\n"));
        QVERIFY(!QFile::exists(old + QStringLiteral("/exclude.lst")));
        QVERIFY(readFile(parvell.logFile()).contains("No accounts were migrated"));
    }

    // With a settings file, the old directory under the data location moves file by file;
    // files that exist in the configuration directory are never overwritten.
    void configMoveKeepsExistingFiles()
    {
        ParvellProcess parvell;
        ScratchDir confdir;
        writeFile(confdir.filePath(QStringLiteral("Parvell.cfg")), "[General]\nlanguage=en\n");
        const QString old = parvell.dataHome() + QStringLiteral("/Parvell");
        writeFile(old + QStringLiteral("/Parvell.cfg"), "[General]\nlanguage=de\n");
        writeFile(old + QStringLiteral("/sync-exclude.lst"), "*.bak\n");
        QVERIFY(parvell.startInstance({QStringLiteral("--confdir"), confdir.path()}));
        QVERIFY(parvell.quitInstance());
        QVERIFY(readFile(confdir.filePath(QStringLiteral("Parvell.cfg"))).contains("language=en"));
        QCOMPARE(readFile(old + QStringLiteral("/Parvell.cfg")), QByteArray("[General]\nlanguage=de\n"));
        QCOMPARE(readFile(confdir.filePath(QStringLiteral("sync-exclude.lst"))), QByteArray("*.bak\n"));
    }

    // The move is part of the migration to this version and, as the rest of it, runs once: a sync
    // run log written in the data location since stays there on later starts.
    void configMoveOnce()
    {
        ParvellProcess parvell;
        ScratchDir confdir;
        writeFile(confdir.filePath(QStringLiteral("Parvell.cfg")), "[General]\nclientVersion=35.0.4\n");
        const QString old = parvell.dataHome() + QStringLiteral("/Parvell");
        writeFile(old + QStringLiteral("/sync-exclude.lst"), "*.bak\n");
        QVERIFY(parvell.startInstance({QStringLiteral("--confdir"), confdir.path()}));
        QVERIFY(parvell.quitInstance());
        QCOMPARE(readFile(confdir.filePath(QStringLiteral("sync-exclude.lst"))), QByteArray("*.bak\n"));

        writeFile(old + QStringLiteral("/Documents_sync.log"), "run\n");
        // A log of its own: the first one's header would not tell that this start was done.
        const QString log = parvell.home() + QStringLiteral("/second.log");
        QVERIFY(parvell.startInstanceLoggingTo(
                log, {QStringLiteral("--logfile"), log, QStringLiteral("--confdir"), confdir.path()}));
        QVERIFY(parvell.quitInstance());
        QCOMPARE(readFile(old + QStringLiteral("/Documents_sync.log")), QByteArray("run\n"));
        QVERIFY(!QFile::exists(confdir.filePath(QStringLiteral("Documents_sync.log"))));
    }

    // Sync run logs and their rotated copies that an earlier version left open to others are
    // the owner's alone once the program started: those in the log folder and those the move
    // brought into the configuration folder, which are not written again. Other files keep
    // their mode.
    void oldSyncLogsAreOwnerOnly()
    {
        ParvellProcess parvell;
        ScratchDir confdir;
        const QString data = parvell.dataHome() + QStringLiteral("/Parvell");
        const auto writeReadable = [](const QString &path) {
            writeFile(path, "run\n");
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        };
        const auto modeOf = [](const QString &path) {
            struct stat st = {};
            return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
        };
        writeFile(confdir.filePath(QStringLiteral("Parvell.cfg")), "[General]\n");
        QStringList logs{confdir.filePath(QStringLiteral("Photos_sync.log.1")),
                         // Not moved: the configuration folder has one of that name.
                         data + QStringLiteral("/Photos_sync.log.1")};
        for (const QString &name : {QStringLiteral("Docs_sync.log"), QStringLiteral("Docs_sync.log.1"),
                                    QStringLiteral("_home_ann_Docs_sync.log")}) {
            writeReadable(data + QLatin1Char('/') + name);
            logs.append(confdir.filePath(name));
        }
        writeReadable(logs.at(0));
        writeReadable(logs.at(1));
        writeReadable(data + QStringLiteral("/notes.txt"));

        QVERIFY(parvell.startInstance({QStringLiteral("--confdir"), confdir.path()}));
        QVERIFY(parvell.quitInstance());
        for (const QString &path : std::as_const(logs))
            QVERIFY2(modeOf(path) == 0600, qPrintable(path));
        QCOMPARE(modeOf(confdir.filePath(QStringLiteral("notes.txt"))), mode_t(0644));
    }

    // A second start with another configuration directory moves nothing of the running
    // instance's (settings, exclude list, sync logs): on the instance's bus it hands its options
    // over, on another bus it ends without changing anything.
    void secondStartMovesNothing_data()
    {
        QTest::addColumn<bool>("otherBus");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("same bus") << false << 0;
        QTest::newRow("another bus") << true << 1;
    }
    void secondStartMovesNothing()
    {
        QFETCH(bool, otherBus);
        QFETCH(int, exitCode);
        ParvellProcess parvell;
        const QString config = parvell.configHome() + QStringLiteral("/Parvell");
        const QString data = parvell.dataHome() + QStringLiteral("/Parvell");
        writeFile(config + QStringLiteral("/Parvell.cfg"), "[General]\nmonoIcons=true\n");
        writeFile(config + QStringLiteral("/sync-exclude.lst"), "*.tmp\n");
        writeFile(data + QStringLiteral("/Documents_sync.log"), "run\n");
        QVERIFY(parvell.startInstance());
        const auto snapshot = [&] {
            QStringList files;
            for (const auto &dir : {config, data}) {
                for (const auto &name : QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name))
                    files.append(dir + QLatin1Char('/') + name + QLatin1Char('=')
                                 + QString::fromUtf8(readFile(dir + QLatin1Char('/') + name).toHex()));
            }
            return files;
        };
        // The instance's own start (its moves and its migration) is done once its folders are set up.
        QVERIFY(parvell.waitForLog(parvell.logFile(), "No accounts were migrated"));
        const QStringList before = snapshot();
        QVERIFY(before.join(QLatin1Char('\n')).contains(QStringLiteral("sync-exclude.lst")));

        std::unique_ptr<SessionBus> bus;
        if (otherBus) {
            bus = std::make_unique<SessionBus>();
            QVERIFY2(bus->isReady(), qPrintable(bus->errorString()));
            parvell.setEnvironmentValue(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->busAddress());
        }
        ScratchDir elsewhere;
        const QString newDir = elsewhere.filePath(QStringLiteral("new"));
        QVERIFY(QDir().mkpath(newDir));
        const auto second = parvell.run({QStringLiteral("--confdir"), newDir});
        QCOMPARE(second.exitCode, exitCode);
        if (otherBus)
            QVERIFY2(second.standardError.contains("nothing was changed"), second.standardError.constData());

        QCOMPARE(snapshot(), before);
        QVERIFY(QDir(newDir).isEmpty());
        QVERIFY(!QFileInfo(config).isSymLink());
        QCOMPARE(parvell.instance().state(), QProcess::Running);
        if (otherBus) {
            bus.reset();
            parvell.setEnvironmentValue(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _session->busAddress());
        }
        QVERIFY(parvell.quitInstance());
    }

    // The proxy of the settings is the program's from its start.
    void proxyFromSettings()
    {
        ParvellProcess parvell;
        ScratchDir confdir;
        writeFile(confdir.filePath(QStringLiteral("Parvell.cfg")), "[Proxy]\ntype=3\nhost=proxy.example\nport=8080\n");
        QVERIFY(parvell.startInstance({QStringLiteral("--confdir"), confdir.path()}));
        QVERIFY(parvell.waitForLog(parvell.logFile(),
                                   "Set proxy configuration to HTTP \"HttpProxy://proxy.example:8080\""));
        QVERIFY(parvell.quitInstance());
    }

    // --logfile wins over --logdir; --logdir alone gets the rotating file; --logdebug adds
    // debug lines.
    void logOptions()
    {
        ParvellProcess parvell;
        ScratchDir dir;
        const QString logDir = dir.filePath(QStringLiteral("logs"));
        QDir().mkpath(logDir);
        const QString logFile = dir.filePath(QStringLiteral("fixed.log"));

        QVERIFY(parvell.startInstanceLoggingTo(logFile,
                                               {QStringLiteral("--confdir"), dir.path(), QStringLiteral("--logfile"),
                                                logFile, QStringLiteral("--logdir"), logDir}));
        QVERIFY(parvell.quitInstance());
        QVERIFY(QDir(logDir).isEmpty());
        QVERIFY(!readFile(logFile).contains("No pending custom URI scheme request"));

        QVERIFY(parvell.startInstanceLoggingTo(logDir,
                                               {QStringLiteral("--confdir"), dir.path(), QStringLiteral("--logdir"),
                                                logDir, QStringLiteral("--logdebug")}));
        QVERIFY(parvell.quitInstance());
        QVERIFY(ParvellProcess::readLog(logDir).contains("No pending custom URI scheme request"));
    }

    // The logs name paths, files and servers: the log folder the program makes in the
    // configuration folder and every log in it, the one written and the compressed ones of
    // earlier runs, are the user's alone, whatever the umask.
    void logsAreOwnerOnly()
    {
        const mode_t umask = ::umask(022);
        const auto restoreUmask = qScopeGuard([umask] { ::umask(umask); });
        ParvellProcess parvell;
        ScratchDir dir;
        const QString logDir = dir.filePath(QStringLiteral("logs"));
        QVERIFY(parvell.startInstanceLoggingTo(logDir, {QStringLiteral("--confdir"), dir.path()}));
        QVERIFY(parvell.quitInstance());
        // A run that ends by itself once its logging is set up: it compresses the logs of the first.
        QCOMPARE(parvell.run({QStringLiteral("--confdir"), dir.path(), QStringLiteral("--set-language"),
                              QStringLiteral("eo")})
                         .exitCode,
                 0);
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(logDir).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        const QStringList files = QDir(logDir).entryList(QDir::Files);
        QVERIFY2(files.filter(QStringLiteral(".gz")).size() >= 2, qPrintable(files.join(QLatin1Char(' '))));
        for (const QString &name : files) {
            QCOMPARE(::stat(QFile::encodeName(QDir(logDir).filePath(name)).constData(), &st), 0);
            QVERIFY2((st.st_mode & 07777) == 0600, qPrintable(name));
        }
    }

    // The catalogue built for the test is "client_eo" in the program's build-tree translation
    // folder.
    void translations_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("selected");
        QTest::addColumn<QByteArray>("uiLang");
        QTest::newRow("catalogue") << "eo" << QByteArray("Using \"eo\" translation") << QByteArray("ui_lang: eo ");
        QTest::newRow("region falls back to the language")
                << "eo_XX" << QByteArray("Using \"eo_XX\" translation") << QByteArray("ui_lang: eo_XX ");
        QTest::newRow("english needs none")
                << "en_GB" << QByteArray("Using \"en_GB\" translation") << QByteArray("ui_lang: en_GB ");
        QTest::newRow("missing catalogue")
                << "xx" << QByteArray("translation catalog failed to load") << QByteArray("ui_lang: C ");
    }
    void translations()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, selected);
        QFETCH(QByteArray, uiLang);
        ParvellProcess parvell;
        ScratchDir confdir;
        {
            QSettings settings(confdir.filePath(QStringLiteral("Parvell.cfg")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("language"), language);
        }
        QVERIFY(parvell.startInstance({QStringLiteral("--confdir"), confdir.path()}));
        QVERIFY(parvell.waitForLog(parvell.logFile(), selected));
        // A second start's log options write the header again, now with the language.
        const QString second = confdir.filePath(QStringLiteral("second.log"));
        QCOMPARE(parvell.run({QStringLiteral("--logfile"), second}).exitCode, 0);
        QVERIFY(parvell.waitForLog(second, "Arguments:"));
        QVERIFY2(readFile(second).contains(uiLang), readFile(second).constData());
        QVERIFY(parvell.quitInstance());
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "teststartup.moc"

/*
 * Checks the debug archive end to end: which files are gathered from settings, logs and sync
 * journals, what the finished zip holds, and how success, failure and cancelling reach the user.
 * The logger and the folder manager are shared by the whole process, so the cases that depend on
 * exact logger state run again in a child process. A child can carry extra arguments for the
 * program it plays, and main() cuts them off at a marker before QTest reads the command line.
 * JournalFolder supplies a registered sync folder with its journal, and the results are read back
 * through the unzip helpers and the recorded message boxes.
 */
#include "accountstate.h"
#include "configfile.h"
#include "debugarchive.h"
#include "filesizelimit.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "logger.h"
#include "messageboxrecorder.h"
#include "networktestutil.h"
#include "ownprocess.h"
#include "requestetagjob.h"
#include "scratchdir.h"
#include "server.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "unzip.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using namespace HKV;
using namespace ParvellTest;

namespace {

// The one text failures() expects the recorder to hold. It is compared whole, so changed wording
// or a second box fails both rows.
const QString failureBox
        = QStringLiteral("Failed to create debug archive: Could not create debug archive in selected location!");

// Keeps the order of the list, so fileList() can check the sequence of the entries as well as
// their names.
QStringList entryNamesOf(const QList<DebugArchiveEntry> &list)
{
    QStringList names;
    for (const DebugArchiveEntry &entry : list)
        names.append(entry.entryName);
    return names;
}

// A sync folder of the manager whose journal is closed, so that its side files are the test's.
const QString programArgumentsC = QStringLiteral("--as-program");
// Two different strings, so that a failing search can tell which secret was found: the final loop
// passes the secret as the failure message.
const QString appPasswordC = QStringLiteral("AppPassw0rdOnTheCommandLine");
const QString linkTokenC = QStringLiteral("LinkT0kenOnTheCommandLine");

// Used on both sides: the parent puts this list on the child's command line and the child compares
// its own arguments with it. The last link begins with a space, which a plain test of the first
// characters would miss; the space survives redaction, hence the two spaces before the second link
// in the expected parameters.
QStringList secretArguments()
{
    return {QStringLiteral("--apppassword"), appPasswordC,
            QStringLiteral("parvell://open/alice@cloud.example/Docs/a.txt?token=") + linkTokenC,
            QStringLiteral(" parvell://open/alice@cloud.example/Docs/b.txt?token=") + linkTokenC};
}

// Member order matters: state is built from server, so server is declared before it and destroyed
// after it. The destructor body runs before any member goes, so the folder is removed while its
// directory, server and account state still exist.
struct JournalFolder
{
    ScratchDir dir;
    HKV::TestServer::Server server;
    AccountStatePtr state{new AccountState(NetworkTest::inProcessAccount(server))};
    Folder *folder = nullptr;
    QString journal;

    explicit JournalFolder(const QString &alias)
    {
        FolderMan::instance()->setSyncEnabled(false);
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = dir.mkpath(QStringLiteral("sync")) + QLatin1Char('/');
        definition.journalPath = QStringLiteral(".sync_%1.db").arg(alias);
        definition.targetPath = QStringLiteral("/");
        folder = FolderMan::instance()->addFolder(state.data(), definition);
        // Closed so that the row without side files finds none on disk, and the other row can
        // place its own without an open database using them.
        folder->journalDb()->close();
        journal = folder->journalDb()->databaseFilePath();
    }
    ~JournalFolder()
    {
        // The folder goes first, then the objects it left to deleteLater(), all while the members
        // they may refer to are still alive.
        FolderMan::instance()->removeFolder(folder);
        NetworkTest::flushDeferredDeletes();
    }
};

} // namespace

// failures() sets the log folder in this very process and therefore resets it itself; the other
// cases that touch the logger do so in a child.
class TestDebugArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt's test mode redirects the standard locations, so paths taken from QStandardPaths do not
    // point at the real user's files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Logs and journals as the program has them; each case in a process of its own, as the
    // logger is one per process.
    void fileList_data()
    {
        QTest::addColumn<QString>("logs");
        QTest::addColumn<bool>("sideFiles");
        // The sideFiles value has no effect in this row, as its branch returns before a journal is
        // made.
        QTest::newRow("log folder, no sync folder") << QStringLiteral("folder") << false;
        QTest::newRow("single log file, journal with both side files") << QStringLiteral("file") << true;
        QTest::newRow("no log, journal alone") << QStringLiteral("none") << false;
    }

    void fileList()
    {
        QFETCH(QString, logs);
        QFETCH(bool, sideFiles);
        PARVELL_IN_OWN_PROCESS({});
        ScratchDir scratch;
        Logger *logger = Logger::instance();
        // The settings file leads in every row. Later steps append in the order the list must
        // have: the log file, the journal, then -wal and -shm.
        QStringList expected{QFileInfo(ConfigFile().configFile()).fileName()};
        if (logs == QLatin1String("folder")) {
            const QString logDir = scratch.mkpath(QStringLiteral("logs"));
            scratch.writeFile(QStringLiteral("logs/a.log"), "a");
            scratch.writeFile(QStringLiteral("logs/b.log.gz"), "b");
            // Neither the dot file nor the file in the sub-folder may be listed. Of the four files
            // written two remain, and with the settings file that makes the 3 checked below.
            scratch.writeFile(QStringLiteral("logs/.hidden"), "h");
            scratch.writeFile(QStringLiteral("logs/sub/c.log"), "c");
            logger->setLogDir(logDir);
            const QList<DebugArchiveEntry> list = createDebugArchiveFileList();
            QStringList names = entryNamesOf(list);
            QCOMPARE(names.size(), 3);
            QCOMPARE(names.first(), expected.first());
            // The order of the log files among themselves is left open: the settings file, whose
            // place is fixed, is taken off and the rest sorted.
            names.removeFirst();
            names.sort();
            QCOMPARE(names, QStringList({QStringLiteral("logs/a.log"), QStringLiteral("logs/b.log.gz")}));
            // mid(5) drops the "logs/" prefix, so "logs/a.log" gives "a.log". Entry 1 is whichever
            // log came first, and the check holds for either.
            QCOMPARE(list.at(1).localPath, QDir(logDir).filePath(list.at(1).entryName.mid(5)));
            return;
        }
        if (logs == QLatin1String("file")) {
            // The test does not write this file itself; naming it to the logger must be enough for
            // it to be listed, under its bare name and not below "logs/".
            const QString logFile = scratch.filePath(QStringLiteral("main.log"));
            logger->setLogFile(logFile);
            expected.append(QStringLiteral("main.log"));
        }
        JournalFolder folder(QStringLiteral("f1"));
        expected.append(QFileInfo(folder.journal).fileName());
        if (sideFiles) {
            // Empty files are enough, as this case checks names and paths and packs nothing.
            for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
                QFile side(folder.journal + suffix);
                QVERIFY(side.open(QIODevice::WriteOnly));
                expected.append(QFileInfo(folder.journal).fileName() + suffix);
            }
        } else {
            // Guards the premise of the row: with a side file left over, a correct list would be
            // longer than the expected one.
            QVERIFY(!QFileInfo::exists(folder.journal + QStringLiteral("-wal")));
            QVERIFY(!QFileInfo::exists(folder.journal + QStringLiteral("-shm")));
        }
        const QList<DebugArchiveEntry> list = createDebugArchiveFileList();
        QCOMPARE(entryNamesOf(list), expected);
        // The last entry is the journal itself or its -shm file, so one prefix check serves both
        // rows.
        QCOMPARE(list.last().localPath.startsWith(folder.journal), true);
    }

    // The archive of a client that logged a login and was started with an app password and a
    // link carrying a token: what it should hold, and none of the secrets.
    void archiveHoldsNoSecret()
    {
        // The parent's half: it starts this executable again for this one function and judges the
        // run by how it ends. Everything after the block runs in the child.
        if (!ParvellTest::inOwnProcess()) {
            // A process of its own, with the secrets on its command line.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Marks the child, so that inOwnProcess() holds there. Otherwise the child would enter
            // this block too and start a child of its own.
            env.insert(QStringLiteral("PARVELL_TEST_IN_OWN_PROCESS"), QStringLiteral("1"));
            QProcess child;
            child.setProcessEnvironment(env);
            // With both channels merged, the child's output, failure texts included, ends up in
            // the message of the check below.
            child.setProcessChannelMode(QProcess::MergedChannels);
            // The function name comes first, for QTest to run this case alone. The marker follows,
            // and main() hides it and the secrets from QTest while QCoreApplication::arguments()
            // still returns them.
            child.start(QCoreApplication::applicationFilePath(),
                        QStringList{QString::fromUtf8(QTest::currentTestFunction()), programArgumentsC}
                                + secretArguments());
            // A minute leaves room for the wait of up to 30 seconds for the server inside the
            // child.
            QVERIFY(child.waitForFinished(60000));
            const QByteArray output = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
            return;
        }
        // Proves that the secrets reached this process. Without that, the search at the end would
        // pass on an archive that had no chance of holding them.
        QCOMPARE(QCoreApplication::arguments().mid(QCoreApplication::arguments().indexOf(programArgumentsC) + 1),
                 secretArguments());
        ScratchDir scratch;
        Logger *logger = Logger::instance();
        // The log is set up, debug lines included, before the first request is made, so that the
        // login's traffic is in the log searched later.
        logger->setLogDir(scratch.mkpath(QStringLiteral("logs")));
        logger->setLogDebug(true);
        logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        ConfigFile().setAutomaticLogDir(false); // the settings file exists

        HKV::TestServer::Server server;
        // One that no path of the machine holds, unlike the server's usual "secret".
        server.model.defaultUser().password = QStringLiteral("Pa55-in-no-path-7319");
        const QString password = server.model.defaultUser().password;
        {
            // The scope releases this account before the journal folder and the archive are made.
            // The flush at its end disposes of deferred objects while the account and etag, which
            // the lambda holds by reference, still exist.
            const AccountPtr account = NetworkTest::clientInProcessAccount(server);
            QByteArray etag;
            auto *probe = new RequestEtagJob(account, QStringLiteral("/"), nullptr);
            connect(probe, &RequestEtagJob::etagRetrieved, probe, [&etag](const QByteArray &value) { etag = value; });
            probe->start();
            QTRY_VERIFY_WITH_TIMEOUT(!etag.isEmpty(), 30000);
            NetworkTest::flushDeferredDeletes();
        }
        // Confirms that the password really was sent with basic authentication, so the encoded
        // form looked for at the end had a chance to be logged.
        const auto sent = server.log.find("PROPFIND", QString());
        QVERIFY(!sent.isEmpty());
        QVERIFY(sent.first().header("Authorization").startsWith("Basic "));
        JournalFolder folder(QStringLiteral("f1"));
        SyncJournalFileRecord record;
        // Opens it: a journal in use has its side files.
        QVERIFY(folder.folder->journalDb()->getFileRecord(QByteArrayLiteral("none"), &record));
        QVERIFY(QFileInfo::exists(folder.journal));

        const QString archive = scratch.filePath(QStringLiteral("out/debug.zip"));
        // A missing target folder makes the archive fail, as the first row of failures() shows, so
        // it is created beforehand.
        QDir().mkpath(QFileInfo(archive).absolutePath());
        ParvellTest::MessageBoxRecorder boxes;
        ::umask(022);
        // Under the umask just set, a plainly created file would be readable by group and others,
        // so the permission check below can tell whether the archive restricts itself.
        QVERIFY(createDebugArchive(archive));
        // createDebugArchive() is silent on success; the box announcing the archive comes with
        // createDebugArchiveFromPage().
        QVERIFY(boxes.texts.isEmpty());

        QVERIFY(testedByUnzip(archive));
        // Readable by this user alone, whatever the umask.
        QVERIFY(!(QFileInfo(archive).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
        const QStringList names = entryNames(archive);
        const QString journalName = QFileInfo(folder.journal).fileName();
        QCOMPARE(names.first(), QStringLiteral("Parvell.cfg"));
        QVERIFY(names.contains(QStringLiteral("logs/") + QFileInfo(logger->logFile()).fileName()));
        QVERIFY(names.contains(journalName));
        // The two generated texts come last, after the files collected from disk.
        QCOMPARE(names.mid(names.size() - 2),
                 QStringList({QStringLiteral("_client_parameters.txt"), QStringLiteral("_client_buildinfo.txt")}));
        const QByteArray parameters = entryContent(archive, QStringLiteral("_client_parameters.txt"));
        // The tail alone is compared, as the program path, the function name and the marker
        // precede these arguments on the child's command line. An option keeps its name and loses
        // its value; a link loses everything after "open/", account and path included.
        QVERIFY2(parameters.endsWith(" --apppassword <redacted> parvell://open/<redacted>  parvell://open/<redacted>"),
                 parameters.constData());
        QCOMPARE(
                entryContent(archive, QStringLiteral("_client_buildinfo.txt")),
                (Theme::instance()->aboutInfo() + QStringLiteral("\n\n") + Theme::instance()->aboutDetails()).toUtf8());
        // This text has no file on disk to take a mode from, so the mode stored in the zip is
        // checked as well.
        QCOMPARE(zipinfoLine(archive, QStringLiteral("_client_buildinfo.txt")).value(0), QStringLiteral("-rw-r--r--"));
        // The log saw the login's requests.
        const QByteArray log = entryContent(archive, QStringLiteral("logs/") + QFileInfo(logger->logFile()).fileName());
        QVERIFY(log.contains(server.model.defaultUserId.toUtf8()));

        const QByteArray everything = allEntriesContent(archive);
        // Guards the searches below: more than the log was unpacked, so their success does not
        // rest on an empty read.
        QVERIFY(everything.size() > log.size());
        // Basic authentication sends the base64 form of "user:password", which a search for the
        // plain password would miss; "a:b", for example, becomes "YTpi".
        const QByteArray basic = (server.model.defaultUserId + QLatin1Char(':') + password).toUtf8().toBase64();
        QVERIFY(!everything.contains(password.toUtf8()));
        QVERIFY(!everything.contains(basic));
        for (const QString &secret : {appPasswordC, linkTokenC})
            QVERIFY2(!everything.contains(secret.toUtf8()), qPrintable(secret));
    }

    // Written over an earlier archive inside the log folder, under a name without ".zip".
    void archiveNotInsideItself()
    {
        PARVELL_IN_OWN_PROCESS({});
        ScratchDir scratch;
        const QString logDir = scratch.mkpath(QStringLiteral("logs"));
        scratch.writeFile(QStringLiteral("logs/a.log"), "log line\n");
        // Exists before the files are gathered, so it is an ordinary file of the log folder and
        // would be packed if the target were not left out.
        const QString archive = scratch.writeFile(QStringLiteral("logs/debug-archive"), "an earlier archive");
        Logger::instance()->setLogDir(logDir);

        QVERIFY(createDebugArchive(archive));
        QVERIFY(QFileInfo::exists(archive));
        // The chosen name is used as it stands, with no suffix added.
        QVERIFY(!QFileInfo::exists(archive + QStringLiteral(".zip")));
        QVERIFY(testedByUnzip(archive));
        const QStringList names = entryNames(archive);
        // The neighbouring log is still there: the exclusion takes out one file and not the
        // folder.
        QVERIFY(names.contains(QStringLiteral("logs/a.log")));
        QVERIFY(!names.contains(QStringLiteral("logs/debug-archive")));
    }

    // The rows fail at different moments: one when the target cannot be opened, the other when
    // part of it may already be written.
    void failures_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("folder missing") << false;
        QTest::newRow("disk full") << true;
    }

    void failures()
    {
        QFETCH(bool, fullDisk);
        ScratchDir scratch;
        // A run of one character packs to very little, so this file alone might stay below the 64
        // KiB limit. The noise is four times that limit.
        scratch.writeFile(QStringLiteral("big.log"), QByteArray(256 * 1024, 'x'));
        // Incompressible, so that the archive must outgrow the limit.
        QByteArray noise(256 * 1024, Qt::Uninitialized);
        // A fixed seed gives the same bytes in every run.
        QRandomGenerator generator(42);
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char(generator.bounded(256));
        scratch.writeFile(QStringLiteral("noise.log"), noise);
        Logger::instance()->setLogDir(scratch.path());
        const QString archive = fullDisk ? scratch.filePath(QStringLiteral("debug.zip"))
                                         : scratch.filePath(QStringLiteral("missing/debug.zip"));
        ParvellTest::MessageBoxRecorder boxes;
        bool created = true;
        {
            // RLIM_INFINITY leaves the other row unlimited. The scope confines the limit to this
            // one call, so that later writes of the test process do not meet it.
            FileSizeLimit limit(fullDisk ? 64 * 1024 : RLIM_INFINITY);
            created = createDebugArchive(archive);
        }
        // Reset before the checks, because a failing check returns at once and would leave the
        // shared logger pointing at this case's scratch folder.
        Logger::instance()->setLogDir(QString());
        QVERIFY(!created);
        QCOMPARE(boxes.texts, QStringList{failureBox});
        // Matters most for the full disk, where a partly written archive must not stay behind.
        QVERIFY(!QFileInfo::exists(archive));
    }

    void fromPage_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("archive made") << QStringLiteral("path");
        QTest::newRow("dialog cancelled") << QStringLiteral("cancel");
        QTest::newRow("page gone before the answer") << QStringLiteral("gone");
    }

    void fromPage()
    {
        QFETCH(QString, answer);
        ScratchDir scratch;
        const QString archive = scratch.filePath(QStringLiteral("debug.zip"));
        auto page = std::make_unique<QWidget>();
        ParvellTest::MessageBoxRecorder boxes;
        int asked = 0;
        // The lambda plays the file dialog: it is handed a continuation and calls it at once, with
        // a path or, for a cancelled dialog, with an empty string.
        createDebugArchiveFromPage(page.get(), [&](const std::function<void(const QString &)> &continuation) {
            ++asked;
            // The page is deleted before the answer is given. A usable path still follows, so the
            // code under test has to notice that the page is gone and drop the answer.
            if (answer == QLatin1String("gone"))
                page.reset();
            continuation(answer == QLatin1String("cancel") ? QString() : archive);
        });
        QCOMPARE(asked, 1);
        if (answer != QLatin1String("path")) {
            QVERIFY(boxes.texts.isEmpty());
            QVERIFY(!QFileInfo::exists(archive));
            return;
        }
        QVERIFY(testedByUnzip(archive));
        QCOMPARE(boxes.texts,
                 QStringList{QStringLiteral("Debug Archive Created: Redact information deemed sensitive before "
                                            "sharing! Debug archive created at %1")
                                     .arg(archive)});
    }
};

// The test's own arguments come before programArgumentsC, the command line of the program the
// test plays after it.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    QStringList arguments = app.arguments();
    // In a plain run there is no marker, indexOf() gives -1 and all arguments stay. For program,
    // function, marker and secrets, end is 2 and QTest gets the first two.
    if (const qsizetype end = arguments.indexOf(programArgumentsC); end >= 0)
        arguments = arguments.mid(0, end);
    TestDebugArchive test;
    return QTest::qExec(&test, arguments);
}
#include "testdebugarchive.moc"

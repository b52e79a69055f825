/*
 * Tests the set-up of an account from the command line, from the answer of the server to the
 * folder that is made for it. Most tests run the set-up job inside this process against a loopback
 * server, with a recording folder manager in place of the real one; others start the real program
 * and look at its exit code, streams, log, configuration and keychain entries. Server, scratch
 * folder and recorder are new for each test, while the keyring session is shared by the whole run,
 * so a test that locks it must unlock it. The order in cleanup() matters, because accounts and
 * journals must be gone before what they use.
 */
#include "abstractcredentials.h"
#include "account.h"
#include "accountmanager.h"
#include "accountrelease.h"
#include "accountsetupfromcommandlinejob.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "foldermaninterface.h"
#include "keyringsession.h"
#include "loopbackserver.h"
#include "networktestutil.h"
#include "parvellprocess.h"
#include "plugin.h"
#include "scratchdir.h"
#include "server.h"
#include "syncjournaldb.h"
#include "theme.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <qt6keychain/keychain.h>

#include <map>
#include <memory>

using namespace HKV;

namespace {

// Registered with the server's default user in init(). testProgram() searches the program's log
// for the password it used, so this text must not be one that ordinary log lines contain.
constexpr char appPassword[] = "app-pass-72";

// The folder manager as the set-up sees it: records what it is asked to make.
class RecordingFolderMan : public FolderManInterface
{
    Q_OBJECT
public:
    explicit RecordingFolderMan(const QString &journalDir)
        : _journalDir(journalDir)
    { }

    // Hands the wanted path back unchanged, so a test can compare the recorded local path with the
    // one it passed in.
    QString findFreeLocalFolderPath(const QString &basePath, const QUrl &, bool) const override { return basePath; }
    bool ignoreHiddenFiles() const override { return true; }
    // Grows with each recorded folder, so it is 0 before the first one; testWithoutAppPassword()
    // expects that first folder to get the alias "0".
    int folderCount() const override { return int(definitions.size()); }
    void setSyncEnabled(bool enabled) override { syncEnabled = enabled; }
    // Returns the alias as the sign of success. With refuse set it returns an empty string and
    // records neither a definition nor a journal.
    QString createFolder(AccountState *, const FolderDefinition &definition) override
    {
        if (refuse)
            return {};
        definitions.push_back(definition);
        // Gives the folder a real journal, so the selective sync list written by the set-up can be
        // read back. The alias "0" leads to the file journal0.db in the scratch folder.
        journals[definition.alias] = std::make_unique<SyncJournalDb>(_journalDir + QStringLiteral("/journal")
                                                                     + definition.alias + QStringLiteral(".db"));
        return definition.alias;
    }
    void setRootPinState(const QString &alias, PinState state) override { pinStates[alias] = state; }
    // The journal stays owned by the map; an alias that was never created gives a null pointer.
    SyncJournalDb *journalDb(const QString &alias) override
    {
        const auto it = journals.find(alias);
        return it == journals.end() ? nullptr : it->second.get();
    }
    void slotWipeFolderForAccount(AccountState *) override { }

    bool refuse = false;
    // Starts as true so that a test can tell that the set-up switched syncing off.
    bool syncEnabled = true;
    std::vector<FolderDefinition> definitions;
    std::map<QString, PinState> pinStates;
    // Holds open database files inside the test's scratch folder, so the recorder has to be
    // destroyed before that folder.
    std::map<QString, std::unique_ptr<SyncJournalDb>> journals;

private:
    QString _journalDir;
};

} // namespace

class TestAccountSetup : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::KeyringSession> _keyring;
    std::unique_ptr<TestServer::Server> _server;
    // Servers of finished tests are kept until cleanupTestCase() has flushed the deferred deletes
    // a last time, so that objects deleted late do not find their server gone.
    std::vector<std::unique_ptr<TestServer::Server>> _retiredServers;
    std::unique_ptr<ParvellTest::ScratchDir> _dir;
    std::unique_ptr<RecordingFolderMan> _folderMan;
    std::unique_ptr<ParvellTest::AccountRelease> _release;

    // The defaults describe a set-up that never answered: a failure, not reported, with exit code
    // -1. A test that reads the outcome after a timeout therefore does not take it for a success.
    struct Outcome
    {
        QString status;
        bool isFailure = true;
        bool reported = false;
        int exitCode = -1;
    };

    // Runs one set-up in this process; the status comes back instead of ending the program.
    Outcome runJob(const QString &password, const QString &localDir, const QString &remoteDir = {}, bool vfs = false,
                   const QUrl &url = {})
    {
        // An empty url means this test's own server; testConnectionFailures() passes another one.
        Outcome outcome;
        auto *job = new AccountSetupFromCommandLineJob(password, QStringLiteral("alice"),
                                                       url.isEmpty() ? _server->loopbackUrl() : url, localDir, vfs,
                                                       remoteDir);
        // The receiver writes into a local variable of this function, which is why the wait below
        // covers the end of the job and not just its report.
        job->setStatusReceiver([&outcome](const QString &status, int exitCode) {
            outcome = {status, exitCode != 0, true, exitCode};
        });
        // Nothing here deletes the job. The guarded pointer turns null when the job has deleted
        // itself, and that is checked below.
        QPointer<AccountSetupFromCommandLineJob> guard(job);
        job->handleAccountSetupFromCommandLine();
        // The QTRY macros leave the enclosing function with a plain return, which a function
        // returning an Outcome cannot contain. Inside this lambda they end only the lambda, and
        // the recorded test failure remains.
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(outcome.reported, 20000);
            QTRY_VERIFY(!guard);
        }();
        return outcome;
    }

    // Runs a set-up through the real program, the app password on standard input, logging into
    // "log" of the configuration folder; exitCode -1 when it did not end normally.
    ParvellTest::ParvellProcess::Result runProgram(const QString &confdir, const QString &user,
                                                   const QByteArray &password, const QString &localDir)
    {
        // Used for its environment and its home folder, not to run anything. It must live until
        // the program has ended, because that folder goes with it.
        ParvellTest::ParvellProcess parvell;
        // Points the program at the bus of the test's keyring, so that it stores passwords there
        // and feels the locking done by a test.
        parvell.setEnvironmentValue(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _keyring->busAddress());
        // The server answers from this process's event loop: the program runs beside it.
        QProcess program;
        program.setProcessEnvironment(parvell.environment());
        program.start(QStringLiteral(PARVELL_PATH),
                      {QStringLiteral("--confdir"), confdir, QStringLiteral("--logfile"),
                       QDir(confdir).filePath(QStringLiteral("log")), QStringLiteral("--logdebug"),
                       QStringLiteral("--serverurl"), _server->loopbackUrl().toString(), QStringLiteral("--userid"),
                       user, QStringLiteral("--apppasswordfile"), QStringLiteral("-"), QStringLiteral("--localdirpath"),
                       _dir->filePath(localDir)});
        program.waitForStarted();
        // The dash given to --apppasswordfile makes the program read the password from standard
        // input, so it is written as one line and the channel is closed behind it.
        program.write(password + '\n');
        program.closeWriteChannel();
        QSignalSpy finished(&program, &QProcess::finished);
        // Waiting through the spy keeps the event loop turning, which the loopback server needs to
        // answer; waitForFinished() would block it and the program would get no reply. A timeout
        // or a crash gives the default result with exitCode -1.
        if (!finished.wait(60000) || program.exitStatus() != QProcess::NormalExit)
            return {};
        return {program.exitCode(), program.readAllStandardOutput(), program.readAllStandardError()};
    }

    // The port is part of the name and is known only once the server listens, so the name is put
    // together on each call.
    QString accountName() const { return QStringLiteral("alice@127.0.0.1:%1").arg(_server->loopbackUrl().port()); }

private Q_SLOTS:
    void initTestCase()
    {
        // One keyring session serves all tests; its state carries over from one test to the next.
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        // The program's folder manager comes with the first window that asks for it, such as the
        // sign-in window a new account's own connection check may open while a set-up runs; made
        // now, it cannot take the recorder's place in the middle of a test.
        QVERIFY(FolderMan::instance());
    }

    // The recorder keeps its journals in the scratch folder, so that folder is made first. The
    // recorder is then installed as the folder manager before a test can start a job.
    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        _server->model.defaultUser().appPasswords.append(QString::fromLatin1(appPassword));
        QVERIFY(_server->startLoopback());
        _dir = std::make_unique<ParvellTest::ScratchDir>();
        _folderMan = std::make_unique<RecordingFolderMan>(_dir->path());
        FolderManInterface::setInstance(_folderMan.get());
        // Made before the test adds an account, so that cleanup() can wait for the accounts of
        // this test to be freed.
        _release = std::make_unique<ParvellTest::AccountRelease>();
    }

    void cleanup()
    {
        // Taken out first: the instance is a plain pointer, which would dangle once the recorder
        // is destroyed below.
        FolderManInterface::setInstance(nullptr);
        for (const auto &state : AccountManager::instance()->accounts())
            AccountManager::instance()->removeAccountState(state.data());
        NetworkTest::flushDeferredDeletes();
        // A removed account is freed once its last requests have ended.
        QTRY_VERIFY_WITH_TIMEOUT(_release->allFreed(), 20000);
        _release.reset();
        // The journals close their files here, before the next line lets go of the folder that
        // holds them.
        _folderMan.reset();
        _dir.reset();
        // The server is moved away rather than destroyed, and init() puts a new one in its place.
        _retiredServers.push_back(std::move(_server));
    }

    void cleanupTestCase()
    {
        // The flush has to come before the clear, so that what is still waiting for deletion goes
        // while the servers exist.
        NetworkTest::flushDeferredDeletes();
        _retiredServers.clear();
    }

    // Without an app password nothing is asked of the server: the account comes with the user
    // id as its WebDAV user, and the folder syncs everything of the remote path.
    void testWithoutAppPassword()
    {
        const QString local = _dir->filePath(QStringLiteral("sync/alice"));
        // The remote path is given without a leading slash and with a trailing one. It comes out
        // as "/docs/work" in the definition checked below.
        const auto outcome = runJob(QString(), local, QStringLiteral("docs/work/"), false);
        QVERIFY2(!outcome.isFailure, qPrintable(outcome.status));
        QCOMPARE(outcome.status, QStringLiteral("Account %1 setup from command line success.").arg(accountName()));
        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const auto account = accounts.first()->account();
        QCOMPARE(account->davUser(), QStringLiteral("alice"));
        QCOMPARE(account->credentials()->authType(), QStringLiteral("webflow"));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));

        QVERIFY(QDir(local).exists());
        QCOMPARE(_folderMan->definitions.size(), size_t(1));
        const auto &definition = _folderMan->definitions.front();
        QCOMPARE(definition.alias, QStringLiteral("0"));
        QCOMPARE(definition.localPath, local);
        QCOMPARE(definition.targetPath, QStringLiteral("/docs/work"));
        QCOMPARE(definition.virtualFilesMode, Vfs::Off);
        QVERIFY(definition.ignoreHiddenFiles);
        // The recorder starts with syncing on, so this holds only if the set-up switched it off.
        QVERIFY(!_folderMan->syncEnabled);
        // Virtual files were not asked for, so no pin state may be set.
        QVERIFY(_folderMan->pinStates.empty());
        bool ok = false;
        QCOMPARE(_folderMan->journalDb(QStringLiteral("0"))
                         ->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
                 QStringList{QStringLiteral("/")});
        // Tells a list that was read from the journal from one that could not be read.
        QVERIFY(ok);

        // The same user on the same host again.
        const auto again = runJob(QString(), _dir->filePath(QStringLiteral("other")));
        // The second attempt uses another local folder, so the refusal can come only from the
        // account. The count below shows that the first account stays.
        QVERIFY(again.isFailure);
        QCOMPARE(again.status, QStringLiteral("Account alice already exists!"));
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
    }

    // With an app password: the user name from the server, then the authenticated PROPFIND.
    void testWithAppPassword()
    {
        ParvellTest::ScratchDir local;
        // The set-up has to succeed although the folder exists and holds this file: a hidden file
        // does not make it count as non-empty.
        local.writeFile(QStringLiteral(".hidden"));
        const auto outcome = runJob(QString::fromLatin1(appPassword), local.path(), {}, true);
        QVERIFY2(!outcome.isFailure, qPrintable(outcome.status));
        // The set-up's two requests come first; the new account's own connection check may follow.
        const auto requests = _server->log.entries();
        // Guards the two at() calls below, which need both entries to exist.
        QVERIFY(requests.size() >= 2);
        QCOMPARE(requests.at(0).verb, QByteArray("GET"));
        QCOMPARE(requests.at(0).path, QStringLiteral("/ocs/v1.php/cloud/user"));
        QCOMPARE(requests.at(1).verb, QByteArray("PROPFIND"));
        QCOMPARE(requests.at(1).path, QStringLiteral("/remote.php/dav/files/alice/"));
        QCOMPARE(requests.at(1).status, 207);
        const auto account = AccountManager::instance()->accounts().first()->account();
        QCOMPARE(account->davDisplayName(), QStringLiteral("Alice Example"));
        const auto &definition = _folderMan->definitions.front();
        // No remote path was passed, which means the root of the user's files.
        QCOMPARE(definition.targetPath, QStringLiteral("/"));
        // Virtual files only when a plug-in is there, and the pin state with them.
        QCOMPARE(definition.virtualFilesMode, bestAvailableVfsMode());
        // The comparison gives 0 or 1: with a plug-in one pin state must be recorded for the
        // alias, and without one there must be none.
        QCOMPARE(_folderMan->pinStates.count(definition.alias), size_t(definition.virtualFilesMode != Vfs::Off));
    }

    // Each row names one fault and the complete status text it must lead to, punctuation included.
    // The rows with an empty password fail at the folder step, since without a password nothing is
    // asked of the server.
    void testFailures_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("fault"); // what the server does wrong
        QTest::addColumn<QString>("status"); // %1: the account name, %2: the server URL

        // The fault is empty because the server works as it should; the password alone causes this
        // failure.
        QTest::newRow("wrong app password")
                << QStringLiteral("wrong") << QString()
                << QStringLiteral(
                           "Could not fetch username: %2 did not accept the user ID alice with this app password.");
        QTest::newRow("refused WebDAV request")
                << QString::fromLatin1(appPassword) << QStringLiteral("dav 401")
                << QStringLiteral(
                           "Account %1 setup from command line failed with error: Access forbidden by server. To "
                           "verify that you have proper access, <a href=\"%2\">click here</a> to access the "
                           "service with your browser..");
        QTest::newRow("user request refused") << QString::fromLatin1(appPassword) << QStringLiteral("ocs")
                                              << QStringLiteral("Could not fetch username.");
        // Names under .invalid are reserved and never resolve, so the redirect cannot lead to a
        // real host even if it were followed.
        QTest::newRow("redirect to another host")
                << QString::fromLatin1(appPassword) << QStringLiteral("foreign redirect")
                << QStringLiteral("Account %1 setup from command line failed with error: The authenticated request to "
                                  "the server was redirected to \"http://elsewhere.invalid/remote.php/dav/files/"
                                  "alice/\". The URL is bad, the server is misconfigured..");
        // The server answers with the bare path "/login"; the expected text has the full address,
        // so the path must have been resolved against the server's URL.
        QTest::newRow("redirect elsewhere on the host")
                << QString::fromLatin1(appPassword) << QStringLiteral("login redirect")
                << QStringLiteral("Account %1 setup from command line failed with error: The authenticated request to "
                                  "the server was redirected to \"%2/login\". The URL is bad, the server is "
                                  "misconfigured..");
        QTest::newRow("no folder manager") << QString() << QStringLiteral("no folders")
                                           << QStringLiteral("Account %1 setup from command line failed, due to "
                                                             "folder creation failure.");
        QTest::newRow("folder refused") << QString() << QStringLiteral("refuse")
                                        << QStringLiteral("Account %1 setup from command line failed, due to folder "
                                                          "creation failure.");
    }

    void testFailures()
    {
        QFETCH(QString, password);
        QFETCH(QString, fault);
        QFETCH(QString, status);
        // The path of the authenticated check. The faults below are tied to it, so the request for
        // the user name before it still succeeds.
        const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");
        if (fault == QLatin1String("ocs")) {
            _server->model.setOcsData("GET", QStringLiteral("cloud/user"), QJsonObject(), 997);
        } else if (fault == QLatin1String("dav 401")) {
            _server->faults.addStatus("PROPFIND", davRoot, 401);
        } else if (fault == QLatin1String("foreign redirect")) {
            _server->faults.addRedirect("PROPFIND", davRoot, "http://elsewhere.invalid" + davRoot.toLatin1(), 301);
        } else if (fault == QLatin1String("login redirect")) {
            _server->faults.addRedirect("PROPFIND", davRoot, "/login", 302);
        } else if (fault == QLatin1String("no folders")) {
            // Needs no undoing here: cleanup() clears the instance anyway and init() installs a
            // new recorder.
            FolderManInterface::setInstance(nullptr);
        } else if (fault == QLatin1String("refuse")) {
            // The recorder now answers createFolder() with an empty alias, which the set-up must
            // treat as a failure.
            _folderMan->refuse = true;
        }
        const auto outcome = runJob(password, _dir->filePath(QStringLiteral("sync")));
        QVERIFY(outcome.isFailure);
        const QString base = _server->loopbackUrl().toString();
        // Replaces the markers by name instead of using arg(), which fills the lowest marker
        // present. The text for the wrong password has only %2, so arg() with the account name
        // first would put that name where the URL belongs.
        QCOMPARE(outcome.status,
                 QString(status).replace(QStringLiteral("%1"), accountName()).replace(QStringLiteral("%2"), base));
        // A failure leaves no account behind.
        QCOMPARE(AccountManager::instance()->accounts().size(), 0);
    }

    // Faults before the server is reached are told apart from a wrong password; none leaves an
    // account behind.
    void testConnectionFailures_data()
    {
        // These faults strike while the connection is made, so the status must speak of the
        // connection or the certificate and not of the password.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("status"); // the start of it; %1: the server URL
        QTest::newRow("connection refused")
                << QStringLiteral("refused")
                << QStringLiteral("Could not fetch username: the connection to %1 was refused.");
        // The expected text stops at the bracket because the reason that follows it is not fixed
        // by the test.
        QTest::newRow("untrusted certificate")
                << QStringLiteral("untrusted")
                << QStringLiteral("Could not fetch username: the certificate of %1 is not trusted (");
    }
    void testConnectionFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, status);
        QUrl url;
        // Used in the certificate case only. In the other case it is never started and its log
        // stays empty, so the last check holds for both rows.
        TestServer::Server tls;
        if (fault == QLatin1String("refused")) {
            // Port 1 of loopback: nothing of a test user listens there.
            url = QUrl(QStringLiteral("http://127.0.0.1:1"));
        } else {
            // The password is valid on this server, so the failure cannot be put down to a wrong
            // one.
            tls.model.defaultUser().appPasswords.append(QString::fromLatin1(appPassword));
            QVERIFY(tls.startLoopback(true, _dir->filePath(QStringLiteral("ca"))));
            url = tls.loopbackUrl();
        }
        const auto outcome
                = runJob(QString::fromLatin1(appPassword), _dir->filePath(QStringLiteral("sync")), {}, false, url);
        // Ordinary failures end with 1, unlike the keychain failure, which has a code of its own.
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.status.startsWith(status.arg(url.toString())), qPrintable(outcome.status));
        QCOMPARE(AccountManager::instance()->accounts().size(), 0);
        // No request may arrive at the server: the set-up has to stop at the certificate, before
        // the password could be sent.
        QCOMPARE(tls.log.entries().size(), 0);
    }

    // A keychain that cannot store the app password fails the set-up with its own exit code:
    // an account without its password would run signed out. Nothing is left behind.
    void testKeychainRefuses()
    {
        QVERIFY2(_keyring->setDefaultKeyringLocked(true), qPrintable(_keyring->errorString()));
        // The keyring is shared by all tests, so it must be unlocked even when a check below ends
        // this test early.
        auto unlock = qScopeGuard([this] { _keyring->setDefaultKeyringLocked(false); });
        const QString local = _dir->filePath(QStringLiteral("sync"));
        const auto outcome = runJob(QString::fromLatin1(appPassword), local);
        // Compared with the job's own constant, while testProgram() expects the number 2 from the
        // real program for the same fault.
        QCOMPARE(outcome.exitCode, AccountSetupFromCommandLineJob::keychainFailureExitCode);
        QVERIFY2(outcome.status.startsWith(QStringLiteral("Account %1 setup from command line failed: the app "
                                                          "password could not be stored in the keychain (")
                                                   .arg(accountName())),
                 qPrintable(outcome.status));
        QCOMPARE(AccountManager::instance()->accounts().size(), 0);
        // With the next check this fixes the order of the set-up: the password must be stored
        // before a folder is asked for or a directory is made.
        QVERIFY(_folderMan->definitions.empty());
        QVERIFY(!QFileInfo::exists(local));

        // Once a keyring is unlocked the same set-up works.
        unlock.dismiss();
        // Unlocks by hand after the guard was dismissed, because here the result can be checked
        // and the keyring is needed open for the second attempt.
        QVERIFY2(_keyring->setDefaultKeyringLocked(false), qPrintable(_keyring->errorString()));
        // The same local path can be used again because the failed attempt left no directory
        // there.
        const auto again = runJob(QString::fromLatin1(appPassword), local);
        QCOMPARE(again.exitCode, 0);
    }

    // A redirect to the WebDAV path below another path of the same host moves the account
    // there; the check is repeated at the new address. 404 counts as a root that exists.
    void testRedirectToDavPath()
    {
        const QByteArray davRoot = "/remote.php/dav/files/alice/";
        // The target keeps the whole WebDAV path and puts "/cloud" in front of it, which lets the
        // set-up work out the new base address of the account.
        _server->faults.addRedirect("PROPFIND", QString::fromLatin1(davRoot), "/cloud" + davRoot, 301, 1);
        _server->faults.addStatus("PROPFIND", QStringLiteral("/cloud") + QString::fromLatin1(davRoot), 404);
        const auto outcome = runJob(QString::fromLatin1(appPassword), _dir->filePath(QStringLiteral("sync")));
        QVERIFY2(!outcome.isFailure, qPrintable(outcome.status));
        // Entry 0 is the request that was redirected; entry 1 is the repeated check, which must go
        // to the new path.
        QCOMPARE(_server->log.find("PROPFIND").at(1).path, QStringLiteral("/cloud") + QString::fromLatin1(davRoot));
        const auto account = AccountManager::instance()->accounts().first()->account();
        // The account gets the redirect target without the WebDAV path:
        // "/cloud/remote.php/dav/files/alice/" leaves "/cloud" behind the server's address.
        QCOMPARE(account->url().toString(), _server->loopbackUrl().toString() + QStringLiteral("/cloud"));
    }

    // With the real folder manager, whose folder "1" makes the count name a taken alias: the
    // set-up configures the folder it made, and the existing one keeps its own settings.
    void testAliasTaken()
    {
        auto *folderMan = FolderMan::instance();
        TestServer::Server otherServer;
        // Declared before the scope guard below and so destroyed after it has run: the guard
        // unloads the folders while the account state they belong to still exists.
        AccountStatePtr other(new AccountState(NetworkTest::inProcessAccount(otherServer)));
        FolderDefinition existing;
        existing.alias = QStringLiteral("1");
        existing.localPath = _dir->mkpath(QStringLiteral("existing")) + QLatin1Char('/');
        existing.targetPath = QStringLiteral("/");
        Folder *taken = folderMan->addFolder(other.data(), existing);
        QVERIFY(taken);
        // Takes the recorder's place for this test, so the job works with real folders and real
        // aliases.
        FolderManInterface::setInstance(folderMan);
        // The real folder manager lives for the whole process. Its folders are unloaded and
        // syncing, which a set-up switches off, is turned on again, so that later tests find it as
        // it was.
        const auto restore = qScopeGuard([&] {
            folderMan->unloadAndDeleteAllFolders();
            folderMan->setSyncEnabled(true);
            FolderManInterface::setInstance(_folderMan.get());
        });

        const QString local = _dir->filePath(QStringLiteral("sync"));
        const auto outcome = runJob(QString(), local);
        QVERIFY2(!outcome.isFailure, qPrintable(outcome.status));
        // One folder is loaded, so the count suggests the alias "1", which is taken; the new
        // folder must get "2" and the old one must keep its own.
        QCOMPARE(folderMan->map().keys(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
        Folder *added = folderMan->folder(QStringLiteral("2"));
        // The path is compared in its clean form, without the trailing slash that a folder path
        // may carry.
        QCOMPARE(added->cleanPath(), local);
        bool ok = false;
        QCOMPARE(added->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
                 QStringList{QStringLiteral("/")});
        QVERIFY(ok);
        // If the set-up had gone by the count instead of the alias it got back, the "/" entry
        // would have ended up in this folder's journal.
        QCOMPARE(taken->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList());
        QVERIFY(ok);
    }

    void testLocalFolderNotEmpty()
    {
        // A visible file, in contrast to the hidden one in testWithAppPassword(), makes the folder
        // count as non-empty.
        _dir->writeFile(QStringLiteral("sync/file.txt"), "x");
        const auto outcome = runJob(QString(), _dir->filePath(QStringLiteral("sync")));
        QVERIFY(outcome.isFailure);
        // The message shows the path with the separators of the platform, so the expected text is
        // converted in the same way.
        QCOMPARE(outcome.status,
                 QStringLiteral("Local folder %1 already exists and is non-empty!")
                         .arg(QDir::toNativeSeparators(_dir->filePath(QStringLiteral("sync")))));
        QCOMPARE(_server->log.entries().size(), 0);
    }

    // The real program: the status line on the right stream and the exit code; the app password
    // comes on standard input and is in no log.
    void testProgram_data()
    {
        // The error column holds a part of the expected text, not all of it, since the program may
        // write more to the stream than the status line.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("standardError");

        QTest::newRow("wrong password") << QStringLiteral("wrong") << 1
                                        << QByteArray("did not accept the user ID alice with this app password.");
        // The exit code 2 lets a caller of the program tell a keychain that refuses from the other
        // failures, which end with 1.
        QTest::newRow("keychain refuses") << QStringLiteral("keychain") << 2
                                          << QByteArray("the app password could not be stored in the keychain (");
        QTest::newRow("foreign redirect")
                << QStringLiteral("foreign redirect") << 1 << QByteArray("redirected to \"http://elsewhere.invalid/");
        QTest::newRow("non-empty folder")
                << QStringLiteral("non-empty") << 1 << QByteArray("already exists and is non-empty!");
        // The folder manager makes the folder at the redirected account's URL.
        QTest::newRow("redirect within the host") << QStringLiteral("dav redirect") << 0 << QByteArray();
    }

    void testProgram()
    {
        QFETCH(QString, fault);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, standardError);
        const QByteArray davRoot = "/remote.php/dav/files/alice/";
        // Stays the valid password except in the "wrong" case, so each other row fails, or
        // succeeds, for its own reason.
        QByteArray password = appPassword;
        if (fault == QLatin1String("wrong"))
            password = "wrong-password";
        else if (fault == QLatin1String("foreign redirect"))
            _server->faults.addRedirect("PROPFIND", QString::fromLatin1(davRoot), "http://elsewhere.invalid" + davRoot);
        else if (fault == QLatin1String("non-empty"))
            _dir->writeFile(QStringLiteral("sync/file.txt"), "x");
        else if (fault == QLatin1String("dav redirect"))
            _server->faults.addRedirect("PROPFIND", QString::fromLatin1(davRoot), "/cloud" + davRoot, 301, 1);
        if (fault == QLatin1String("keychain"))
            QVERIFY2(_keyring->setDefaultKeyringLocked(true), qPrintable(_keyring->errorString()));
        // Armed for every row so that an early return cannot leave the shared keyring locked, and
        // dismissed straight away for the rows that did not lock it.
        auto unlock = qScopeGuard([this] { _keyring->setDefaultKeyringLocked(false); });
        if (fault != QLatin1String("keychain"))
            unlock.dismiss();

        // A folder of the test itself: the home inside runProgram() is gone when that call
        // returns, but the log and the configuration are read afterwards.
        ParvellTest::ScratchDir confdir;
        const QString log = confdir.filePath(QStringLiteral("log"));
        const auto result = runProgram(confdir.path(), QStringLiteral("alice"), password, QStringLiteral("sync"));
        // What the program wrote tells why it ended otherwise.
        QVERIFY2(result.exitCode == exitCode,
                 qPrintable(QStringLiteral("exit code %1, expected %2: %3")
                                    .arg(result.exitCode)
                                    .arg(exitCode)
                                    .arg(QString::fromLocal8Bit(result.standardError))));
        QVERIFY2(result.standardError.contains(standardError), result.standardError.constData());
        // The status line goes to one stream only: to standard output on success, while a failure
        // must leave that stream empty.
        if (exitCode == 0)
            QVERIFY(result.standardOutput.contains("setup from command line success."));
        else
            QVERIFY(result.standardOutput.isEmpty());
        const QByteArray written = ParvellTest::ParvellProcess::readLog(log);
        // Shows that the log was written and reaches the set-up. Without this, the next check
        // would also pass on an empty or missing log.
        QVERIFY(written.contains("Attempting setup a new account alice"));
        // Looks for the password this row used, so a rejected password must stay out of the log as
        // well.
        QVERIFY(!written.contains(password));
        if (fault == QLatin1String("dav redirect"))
            QVERIFY(written.contains("Setting account url to"));
        // A failed set-up keeps no account.
        QSettings settings(confdir.filePath(QStringLiteral("Parvell.cfg")), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        // An account group must exist exactly when the program ended with 0: for exit code 1 or 2
        // the list has to be empty, for 0 it must not be.
        QCOMPARE(settings.childGroups().isEmpty(), exitCode != 0);
        // As in testKeychainRefuses(), a password that cannot be stored must stop the set-up
        // before the local folder is made.
        if (fault == QLatin1String("keychain"))
            QVERIFY(!QFileInfo::exists(_dir->filePath(QStringLiteral("sync"))));
    }

    // A second set-up in the same configuration leaves the first account's app password in the
    // keychain as it was: each account signs in with its own.
    void testSecondSetUpKeepsFirstPassword()
    {
        // Bob gets an app password different from Alice's, so a mix-up of the two entries shows in
        // the values read back.
        _server->model.addUser(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("Bob Example"))
                .appPasswords.append(QStringLiteral("bob-app-pass"));
        ParvellTest::ScratchDir confdir;
        const auto first = runProgram(confdir.path(), QStringLiteral("alice"), appPassword, QStringLiteral("alice"));
        QVERIFY2(first.exitCode == 0, first.standardError.constData());
        // Uses the same configuration folder as the first run but another local folder, because
        // the set-up refuses one that already has files in it.
        const auto second = runProgram(confdir.path(), QStringLiteral("bob"), "bob-app-pass", QStringLiteral("bob"));
        QVERIFY2(second.exitCode == 0, second.standardError.constData());

        // Read as the program reads them: under the key of each account of the configuration.
        QSettings settings(confdir.filePath(QStringLiteral("Parvell.cfg")), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        QMap<QString, QString> passwords;
        // The group names are the account ids, and each id is part of the keychain key built
        // below.
        for (const QString &id : settings.childGroups()) {
            const QString user = settings.value(id + QStringLiteral("/webflow_user")).toString();
            QKeychain::ReadPasswordJob job(Theme::instance()->appName());
            // The job is a local variable, and keychain jobs delete themselves when finished
            // unless told not to.
            job.setAutoDelete(false);
            job.setKey(
                    AbstractCredentials::keychainKey(settings.value(id + QStringLiteral("/url")).toString(), user, id));
            // Connected before start(), so the signal cannot be missed.
            QSignalSpy finished(&job, &QKeychain::Job::finished);
            job.start();
            QVERIFY(finished.wait(30000));
            QCOMPARE(job.error(), QKeychain::NoError);
            // Keyed by user so that the result does not depend on the order of the groups. Had the
            // second set-up overwritten the first entry, "alice" would come back with
            // "bob-app-pass" and the comparison would fail.
            passwords.insert(user, job.textData());
        }
        const QMap<QString, QString> expected{{QStringLiteral("alice"), QString::fromLatin1(appPassword)},
                                              {QStringLiteral("bob"), QStringLiteral("bob-app-pass")}};
        QCOMPARE(passwords, expected);
    }
};

QTEST_MAIN(TestAccountSetup)
#include "testaccountsetup.moc"

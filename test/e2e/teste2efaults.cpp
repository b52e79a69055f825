#include "abstractnetworkjob.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "e2eefolders.h"
#include "e2etestutil.h"
#include "encryptfolderjob.h"
#include "networktestutil.h"
#include "ownprocess.h"
#include "propagateremotedeleteencrypted.h"
#include "propagateremotemkdir.h"
#include "propagateuploadencrypted.h"
#include "syncoracle.h"
#include "vfsoff.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace EngineTest;
using namespace E2ETest;
using Front = DiscoveryTest::DiscoveryHarness::Front;
using HKV::TestServer::Fault;
using HKV::TestServer::FaultActions;

namespace {

// The rows the fault and crash runs replay, each request of their run in turn: small trees.
QList<std::pair<const char *, Scenario>> replayedScenarios()
{
    Scenario folders = withStaleEtags({both(dirs({"a", "b", "c"}), files({"c/f.txt"})),
                                       [](EngineHarness &h) {
                                           h.mkdirLocal("a/new");
                                           h.remote().insertDirectory("b/remote");
                                           h.remote().remove("c");
                                           renameLocal(h, "b", "b2");
                                       }},
                                      madeOnServer);
    // Long enough that a connection dropped inside the body leaves part of it behind.
    static const QByteArray newThere = QByteArray("new there ").repeated(50);
    Scenario content{both(dirs({"d"}), files({"d/changed.txt", "d/gone.txt", "both.txt"})), [](EngineHarness &h) {
                         h.writeLocal("d/new.txt", "new here", 1700001000);
                         h.remote().insertFile("d/new-remote.txt", newThere, 1700001000);
                         h.remote().modifyFile("d/changed.txt", "changed there", 1700001100);
                         h.removeLocal("d/gone.txt");
                         h.writeLocal("both.txt", "mine", 1700001200);
                         h.remote().modifyFile("both.txt", "theirs", 1700001300);
                     }};
    content.contents = {"new here", newThere, "changed there", "mine", "theirs"};
    // An encrypted folder another device changed: listings, metadata reads and downloads.
    Scenario encrypted{encryptedFolder({}, {"changed-file.txt"}), [](EngineHarness &h) {
                           OtherClient &other = OtherClient::of(h);
                           QVERIFY2(other.sync(), qPrintable(describe(other.syncErrors)));
                           other.writeLocal("enc/changed-file.txt", "changed elsewhere", 1700001100);
                           other.writeLocal("enc/new-file.txt", newThere, 1700001000);
                           QVERIFY2(other.sync(), qPrintable(describe(other.syncErrors)));
                       }};
    encrypted.contents = {newThere, "changed elsewhere"};
    // Changes made here to an encrypted folder: each one a metadata change under the lock, the
    // new and changed files one batch under one lock.
    Scenario encryptedUpload{
            encryptedFolder({"old-folder"}, {"changed-file.txt", "other-changed-file.txt", "gone-file.txt"}),
            [](EngineHarness &h) {
                h.writeLocal("enc/new-file.txt", newThere, 1700001000);
                h.writeLocal("enc/other-new-file.txt", "also new here", 1700001010);
                h.writeLocal("enc/changed-file.txt", "changed here", 1700001100);
                h.writeLocal("enc/other-changed-file.txt", "also changed here", 1700001110);
                h.removeLocal("enc/gone-file.txt");
                h.mkdirLocal("enc/new-folder");
                h.removeLocal("enc/old-folder");
            }};
    encryptedUpload.contents = {newThere, "also new here", "changed here", "also changed here"};
#ifdef PARVELL_E2E_ENCRYPTED_ROWS
    return {{"encrypted download", encrypted}, {"encrypted upload", encryptedUpload}};
#else
    return {{"folders", folders}, {"files", content}};
#endif
}

} // namespace

// Server faults and crashes at each request of a run in turn, over the loopback front end.
class TestE2EFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { ConfigFile().setPromptDeleteFiles(false); }
    void cleanup() { AbstractNetworkJob::httpTimeout = 0; }

    // A server fault at each request of a run in turn: the run may fail, the next one converges.
    void faultAtEveryRequest_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("drop");
        QTest::addColumn<bool>("stall");
        const struct
        {
            const char *name;
            int status;
            FaultActions::Drop drop;
            bool stall;
        } faults[] = {
                {"503", 503, FaultActions::Drop::None, false},
                {"423 locked", 423, FaultActions::Drop::None, false},
                {"507 insufficient storage", 507, FaultActions::Drop::None, false},
                {"drop after headers", 0, FaultActions::Drop::AfterHeaders, false},
                {"drop inside the body", 0, FaultActions::Drop::InBody, false},
                {"stall past the time-out", 0, FaultActions::Drop::None, true},
        };
        for (const auto &[scenarioName, scenario] : replayedScenarios()) {
            for (const auto &fault : faults) {
                QTest::addRow("%s, %s", scenarioName, fault.name)
                        << scenario << fault.status << int(fault.drop) << fault.stall;
            }
        }
    }
    void faultAtEveryRequest()
    {
        QFETCH(Scenario, scenario);
        QFETCH(int, status);
        QFETCH(int, drop);
        QFETCH(bool, stall);
        if (stall)
            AbstractNetworkJob::httpTimeout = 500;

        for (int k = 1;; ++k) {
            QVERIFY2(k < 100, "the run never ends");
            EngineHarness h(Front::Loopback);
            setUpRow(h, scenario);

            bool hit = false;
            bool lockHit = false;
            Fault fault;
            fault.status = status;
            fault.actions.drop = FaultActions::Drop(drop);
            fault.actions.dropAfterBodyBytes = 20;
            fault.actions.stall = stall;
            fault.skip = k - 1;
            fault.times = 1;
            fault.onHit = [&hit, &lockHit](const TestServer::ServerRequest &request) {
                hit = true;
                lockHit = isFolderLockRequest(request);
            };
            h.server().faults.add(fault);

            h.sync();
            if (!hit) {
                QVERIFY2(k > 1, "the fault never hit");
                break;
            }
            verifyRecovery(h, QStringLiteral("fault at request %1").arg(k), scenario.contents, lockHit);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The run in a process of its own, killed at each of its requests in turn: a fresh process
    // then syncs, and nothing is lost, the journal opens and the trees agree.
    void crashAtEveryRequest_data()
    {
        QTest::addColumn<Scenario>("scenario");
        for (const auto &[name, scenario] : replayedScenarios())
            QTest::newRow(name) << scenario;
    }
    void crashAtEveryRequest()
    {
        if (ParvellTest::inOwnProcess()) {
            runChildSync();
            return;
        }
        QFETCH(Scenario, scenario);

        for (int k = 1;; ++k) {
            QVERIFY2(k < 100, "the run never ends");
            EngineHarness h(Front::Loopback);
            setUpRow(h, scenario);
            h.journal().close();
            // Every complete content a file may hold after the crash: its own or the server's.
            QSet<QByteArray> complete;
            for (const LocalEntry &entry : SyncOracle::localTree(h.localRoot()))
                complete.insert(entry.content);
            QStringList undecrypted;
            const auto remote = SyncOracle::clearTree(h.account(), h.remote(), &undecrypted);
            QVERIFY2(undecrypted.isEmpty(), qPrintable(describe(undecrypted)));
            for (const QString &path : remote.allPaths())
                complete.insert(remote.find(path)->content);

            qint64 pid = 0;
            bool hit = false;
            bool lockHit = false;
            Fault crash = NetworkTest::killAtRequest(k, &pid, &hit);
            crash.onHit = [kill = crash.onHit, &lockHit](const TestServer::ServerRequest &request) {
                lockHit = isFolderLockRequest(request);
                kill(request);
            };
            h.server().faults.add(crash);

            const std::unique_ptr<QProcess> child(startChildSync(h, QStringLiteral("crashAtEveryRequest")));
            QVERIFY(child->waitForStarted());
            pid = child->processId();
            QVERIFY(ParvellTest::waitForOwnProcess(*child));
            if (!hit) {
                QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0,
                         child->readAll().constData());
                QVERIFY2(k > 1, "no request was ever killed");
                break;
            }
            QCOMPARE(child->exitStatus(), QProcess::CrashExit);
            const auto local = SyncOracle::localTree(h.localRoot());
            for (auto it = local.cbegin(); it != local.cend(); ++it) {
                QVERIFY2(it->isDirectory || complete.contains(it->content),
                         qPrintable(QStringLiteral("half-written after a crash at request %1: ").arg(k) + it.key()));
            }

            noteUploadsOfAnotherProcess(h);
            verifyRecovery(h, QStringLiteral("crash at request %1").arg(k), scenario.contents, lockHit);
            if (QTest::currentTestFailed())
                return;
        }
    }

#ifdef PARVELL_E2E_ENCRYPTED_ROWS
    // The unlock after an edit's upload commits on the server, but the client does not hear of
    // it: the answer is lost, or the program is killed right then. The next run finds the upload
    // on the server and takes its encrypted name into the journal, so that the file's next
    // edits, synced one after the other, each reach the server and the other device.
    void encryptedEditsAfterAnUnheardCommit_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("the unlock's answer lost") << false;
        QTest::newRow("killed at the unlock") << true;
    }
    void encryptedEditsAfterAnUnheardCommit()
    {
        if (ParvellTest::inOwnProcess()) {
            runChildSync();
            return;
        }
        QFETCH(bool, killed);
        EngineHarness h(Front::Loopback);
        setUpRow(h, {encryptedFolder({}, {"edited-file.txt"}), [](EngineHarness &h) {
                         h.writeLocal("enc/edited-file.txt", "first edit", 1700001100);
                     }});
        OtherClient &other = OtherClient::of(h);
        QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
        // What the server's metadata names the file with; the blob it replaced may still lie
        // there until the next change of the folder.
        const auto onServer = [&h] {
            QStringList unnamed;
            const TestServer::RemoteTree clear = SyncOracle::clearTree(h.account(), h.remote(), &unnamed);
            const auto *file = clear.find("enc/edited-file.txt");
            return file ? file->content : QByteArray("<missing>");
        };

        const QString unlockPath = TestServer::E2eeFolders(h.server().model).faultPath("lock", "enc");
        bool hit = false;
        if (killed) {
            qint64 pid = 0;
            Fault kill = NetworkTest::killAtRequest(1, &pid, &hit);
            kill.verb = "DELETE";
            kill.path = unlockPath;
            h.server().faults.add(kill);
            h.journal().close();
            const std::unique_ptr<QProcess> child(startChildSync(h, ParvellTest::currentTestCase()));
            QVERIFY(child->waitForStarted());
            pid = child->processId();
            QVERIFY(ParvellTest::waitForOwnProcess(*child));
            QCOMPARE(child->exitStatus(), QProcess::CrashExit);
            noteUploadsOfAnotherProcess(h);
        } else {
            Fault lost;
            lost.verb = "DELETE";
            lost.path = unlockPath;
            lost.actions.drop = FaultActions::Drop::AfterHeaders;
            // A request whose connection closes is sent once more.
            lost.times = 2;
            lost.onHit = [&hit](const TestServer::ServerRequest &) { hit = true; };
            h.server().faults.add(lost);
            QVERIFY(!h.sync());
            // The edit is on the server: the item says so, and why the run failed.
            const QStringList failures = runFailures(h);
            QVERIFY2(failures
                             == QStringList{QStringLiteral("enc/edited-file.txt: ")
                                            + PropagateUploadEncrypted::unlockFailedAfterCommitMessage()},
                     qPrintable(describe(failures)));
        }
        QVERIFY(hit);
        h.server().faults.clear();
        QVERIFY(!TestServer::E2eeFolders(h.server().model).state("enc")->isLocked());
        QCOMPARE(onServer(), QByteArray("first edit"));
        QVERIFY2(syncPastBackOff(h), qPrintable(describe(runFailures(h))));

        for (const QByteArray &edit : {QByteArray("second edit"), QByteArray("third edit")}) {
            h.writeLocal("enc/edited-file.txt", edit, 1700001200 + edit.size());
            QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
            QCOMPARE(onServer(), edit);
            QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
            QCOMPARE(other.readLocal("enc/edited-file.txt"), edit);
        }
        verifyConverged(h, {"third edit"}, nullptr, StaleEtags::Unchecked);
    }

    // The same for a folder made in the encrypted folder and a file deleted from it: the unlock
    // after the commit is not heard of. The item says what happened to it and that the folder
    // may stay locked, and the next run converges; the other device sees the change.
    void encryptedChangeBeforeAnUnheardUnlock_data()
    {
        QTest::addColumn<bool>("made");
        // The unlock of the folder it is in, or the new folder's own after its first metadata.
        QTest::addColumn<int>("unlock");
        QTest::newRow("a folder made in it") << true << 1;
        QTest::newRow("a folder made in it, its own unlock") << true << 2;
        QTest::newRow("a file deleted from it") << false << 1;
    }
    void encryptedChangeBeforeAnUnheardUnlock()
    {
        QFETCH(bool, made);
        QFETCH(int, unlock);
        EngineHarness h(Front::Loopback);
        setUpRow(h, {encryptedFolder({}, {"kept-file.txt", "gone-file.txt"}), [made](EngineHarness &h) {
                         if (made)
                             h.mkdirLocal("enc/made-here");
                         else
                             h.removeLocal("enc/gone-file.txt");
                     }});
        OtherClient &other = OtherClient::of(h);
        QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));

        bool hit = false;
        Fault lost;
        lost.verb = "DELETE";
        lost.path = TestServer::E2eeFolders(h.server().model).faultPath("lock", QString());
        lost.skip = unlock - 1;
        lost.actions.drop = FaultActions::Drop::AfterHeaders;
        // A request whose connection closes is sent once more.
        lost.times = 2;
        lost.onHit = [&hit](const TestServer::ServerRequest &) { hit = true; };
        h.server().faults.add(lost);
        QVERIFY(!h.sync());
        QVERIFY(hit);
        const QStringList failures = runFailures(h);
        QString expected = QStringLiteral("enc/gone-file.txt: ")
                + PropagateRemoteDeleteEncrypted::unlockFailedAfterCommitMessage();
        if (made) {
            expected = QStringLiteral("enc/made-here: ")
                    + (unlock == 1 ? PropagateRemoteMkdir::unlockFailedAfterCommitMessage()
                                   : EncryptFolderJob::unlockFailedAfterCommitMessage());
        }
        QVERIFY2(failures == QStringList{expected}, qPrintable(describe(failures)));
        h.server().faults.clear();
        QVERIFY(!TestServer::E2eeFolders(h.server().model).state("enc")->isLocked());

        QVERIFY2(syncPastBackOff(h), qPrintable(describe(runFailures(h))));
        verifyConverged(h, {"content of enc/kept-file.txt"}, nullptr, StaleEtags::Unchecked);
        QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
        if (made) {
            // Encrypted itself, as a folder made in an encrypted folder is.
            SyncJournalFileRecord record;
            QVERIFY(h.journal().getFileRecord(QStringLiteral("enc/made-here"), &record) && record.isValid());
            const TestServer::RemoteItem *onServer = h.remote().find(record.e2eMangledName());
            QVERIFY(onServer && onServer->encrypted);
        }
        QCOMPARE(QFileInfo(other.localRoot() + "enc/made-here").isDir(), made);
        QCOMPARE(QFileInfo::exists(other.localRoot() + "enc/gone-file.txt"), made);
    }
#endif

private:
    // One sync of the harness's folder in a process of its own, running the test case given,
    // whose child part is runChildSync().
    static QProcess *startChildSync(EngineHarness &h, const QString &testCase)
    {
        const auto *e2e = h.account()->e2e();
        auto environment = NetworkTest::loopbackAccountEnvironment(h.server());
        environment.insert("PARVELL_E2E_LOCAL_ROOT", h.localRoot().toUtf8());
        environment.insert("PARVELL_E2E_JOURNAL", h.journal().databaseFilePath().toUtf8());
        environment.insert("PARVELL_E2E_PRIVATE_KEY", e2e->getPrivateKey().toBase64());
        environment.insert("PARVELL_E2E_CERTIFICATE", e2e->getCertificate().toPem().toBase64());
        return ParvellTest::startInOwnProcess(testCase, environment);
    }

    // The child's part of a crash row: one sync of the folder the parent prepared.
    static void runChildSync()
    {
        SyncJournalDb journal(qEnvironmentVariable("PARVELL_E2E_JOURNAL"));
        const auto account = NetworkTest::loopbackAccountFromEnvironment();
        const QByteArray privateKey = QByteArray::fromBase64(qgetenv("PARVELL_E2E_PRIVATE_KEY"));
        if (!privateKey.isEmpty()) {
            account->e2e()->setPrivateKey(privateKey);
            account->e2e()->setCertificate(QSslCertificate(QByteArray::fromBase64(qgetenv("PARVELL_E2E_CERTIFICATE"))));
            account->e2e()->setMnemonic(QStringLiteral("the words the set-up showed"));
        }
        SyncOptions options;
        options._vfs = QSharedPointer<VfsOff>::create();
        SyncEngine engine(account, qEnvironmentVariable("PARVELL_E2E_LOCAL_ROOT"), options, QStringLiteral("/"),
                          &journal);
        excludeAsAFolderDoes(engine);
        QSignalSpy finished(&engine, &SyncEngine::finished);
        engine.startSync();
        QVERIFY(finished.wait(60000));
        QVERIFY(finished.first().first().toBool());
    }
};

QTEST_GUILESS_MAIN(TestE2EFaults)
#include "teste2efaults.moc"

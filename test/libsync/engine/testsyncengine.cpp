#include "casefoldingmount.h"
#include "clientsideencryption.h"
#include "discoveryphase.h"
#include "e2eetestutil.h"
#include "encryptionhelper.h"
#include "enginetestutil.h"
#include "excludedfiles.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "ownprocess.h"
#include "propagationtestutil.h"
#include "quenmarkpropagator.h"
#include "sqldatabase.h"
#include "sqlquery.h"
#include "syncjournaldb.h"
#include "unlockencryptfolderapijob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>

#include <algorithm>

using namespace EngineTest;
using PropagationTest::makeItem;

namespace HKV {

namespace {

// A poll record of an earlier run, with its local file and the server's answer to the poll.
void addPendingPoll(EngineHarness &h, const QString &file, const QString &url, int status = 200,
                    const QString &pollState = QStringLiteral("finished"))
{
    SyncJournalDb::PollInfo info;
    info._file = file;
    info._url = url;
    info._modtime = DiscoveryTest::DiscoveryHarness::baseMtime;
    info._fileSize = 3;
    h.journal().setPollInfo(info);
    h.writeLocal(file, "abc");
    TestServer::Fault fault;
    fault.verb = "GET";
    fault.path = url;
    fault.status = status;
    fault.body = QJsonDocument(QJsonObject{{QStringLiteral("status"), pollState},
                                           {QStringLiteral("fileId"), QStringLiteral("77")},
                                           {QStringLiteral("ETag"), QStringLiteral("\"etag-77\"")}})
                         .toJson();
    fault.contentType = "application/json";
    h.server().faults.add(fault);
}

} // namespace

class TestSyncEngine : public QObject
{
    Q_OBJECT

    // Lets the event loop deliver whatever is still queued (replies, queued finished signals).
    static void settle(EngineHarness &h) { QTRY_COMPARE(h.server().log.inFlight(), 0); }

    // The server locks one discovery found, and the files it found no longer locked.
    static void schedule(SyncEngine &engine, const QString &path, qint64 delaySeconds)
    {
        engine._discovery = std::make_unique<DiscoveryPhase>();
        engine._discovery->_delayedSyncPaths.insert(path, delaySeconds);
        engine.slotScheduleFilesDelayedSync();
        engine._discovery.reset();
    }
    static void unschedule(SyncEngine &engine, const QString &path)
    {
        engine._discovery = std::make_unique<DiscoveryPhase>();
        engine._discovery->_cancelDelayedSyncPaths = {path};
        engine.slotUnscheduleFilesDelayedSync();
        engine._discovery.reset();
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void cleanup()
    {
        SyncEngine::s_anySyncRunning = false;
        NetworkTest::flushDeferredDeletes();
    }

    // --- start, abort and finished ---

    void runSignals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("started");
        QTest::newRow("unchanged tree") << QString() << 0;
        QTest::newRow("new server folder") << QStringLiteral("server") << 1;
        QTest::newRow("new local folder") << QStringLiteral("local") << 1;
    }
    void runSignals()
    {
        QFETCH(QString, change);
        QFETCH(int, started);
        EngineHarness h;
        h.addSynced(QStringLiteral("a.txt"), "a");
        if (change == QLatin1String("server"))
            h.remote().insertDirectory(QStringLiteral("S"));
        else if (change == QLatin1String("local"))
            h.mkdirLocal(QStringLiteral("L"));

        QSignalSpy startedSpy(&h.engine(), &SyncEngine::started);
        int progressUpdates = 0;
        QObject::connect(&h.engine(), &SyncEngine::transmissionProgress, [&progressUpdates] { ++progressUpdates; });
        QVERIFY(h.sync());
        settle(h);
        QCOMPARE(h.finishedCount, 1);
        QCOMPARE(startedSpy.size(), started);
        QVERIFY(!h.engine().isRunActive());
        QVERIFY(!SyncEngine::s_anySyncRunning);
        QCOMPARE(h.engine().progressInfo()->status(), ProgressInfo::Done);
        QVERIFY(progressUpdates > 0);
        if (change == QLatin1String("server"))
            QVERIFY(QFileInfo(h.localRoot() + QStringLiteral("S")).isDir());
        if (change == QLatin1String("local"))
            QVERIFY(h.remote().isDirectory(QStringLiteral("L")));
        // Every finished() records the time of the last sync.
        QVERIFY(h.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0) > 0);
    }

    void abortEndsTheRunOnce_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("idle") << QStringLiteral("idle");
        QTest::newRow("during discovery") << QStringLiteral("discovery");
        QTest::newRow("during propagation") << QStringLiteral("propagation");
    }
    void abortEndsTheRunOnce()
    {
        QFETCH(QString, when);
        EngineHarness h;
        h.mkdirLocal(QStringLiteral("L"));

        if (when == QLatin1String("idle")) {
            h.engine().abort();
            QCOMPARE(h.finishedCount, 0);
            return;
        }
        if (when == QLatin1String("discovery")) {
            h.engine().startSync();
            QVERIFY(h.engine().isRunActive());
            h.engine().abort();
            // At once, without waiting for the listings in flight.
            QCOMPARE(h.finishedCount, 1);
            QVERIFY(!h.lastSuccess);
            QVERIFY(!h.engine().isRunActive());
            settle(h);
            QCOMPARE(h.finishedCount, 1);
            QVERIFY(!h.remote().contains(QStringLiteral("L")));
            return;
        }

        int finishedAtAbort = -1;
        TestServer::Fault fault;
        fault.verb = "MKCOL";
        fault.status = 201;
        fault.onHit = [&](const TestServer::ServerRequest &) {
            finishedAtAbort = h.finishedCount;
            h.engine().abort();
        };
        h.server().faults.add(fault);
        QVERIFY(!h.sync());
        settle(h);
        // The propagator's finished() ends the run, not the abort call itself.
        QCOMPARE(finishedAtAbort, 0);
        QCOMPARE(h.finishedCount, 1);
        QVERIFY(!h.engine().isRunActive());
    }

    // The local listings of an aborted run go on in the thread pool after the engine, its
    // discovery and the folder's virtual-file object are gone from the sync folder.
    void abortedDiscoveryOutlivedByItsListings()
    {
        auto h = std::make_unique<EngineHarness>();
        for (int i = 0; i < 2000; ++i)
            h->writeLocal(QStringLiteral("f%1.txt").arg(i), "x");
        h->engine().startSync();
        h->engine().abort();
        h.reset();
        QThreadPool::globalInstance()->waitForDone();
        NetworkTest::flushDeferredDeletes();
    }

    // Listings that fail side by side each stop the discovery: the run ends once, and the
    // next run hears nothing of the failed one.
    void fatalDiscoveryErrorsEndTheRunOnce()
    {
        EngineHarness h;
        for (const QString &folder : {QStringLiteral("A"), QStringLiteral("B")}) {
            h.addSyncedDir(folder);
            h.remote().insertDirectory(folder + QStringLiteral("/new"));
            h.server().faults.addStatus(
                    "PROPFIND", QStringLiteral("/remote.php/dav/files/%1/%2").arg(h.account()->davUser(), folder), 402);
        }
        QVERIFY(!h.sync());
        settle(h);
        QCOMPARE(h.finishedCount, 1);
        QCOMPARE(h.syncErrors.size(), 1);
        NetworkTest::flushDeferredDeletes();

        h.server().faults.clear();
        QVERIFY(h.sync());
        settle(h);
        QCOMPARE(h.finishedCount, 2);
        QVERIFY(QFileInfo(h.localRoot() + QStringLiteral("A/new")).isDir());
    }

    // A start while a run is going on changes nothing, emits nothing, and does not look at the
    // polls or locks that the running folder may be holding.
    void startWhileRunningDoesNothing_data()
    {
        QTest::addColumn<bool>("otherEngine");
        QTest::newRow("this engine runs") << false;
        QTest::newRow("another engine runs") << true;
    }
    void startWhileRunningDoesNothing()
    {
        QFETCH(bool, otherEngine);
        EngineHarness h;
        h.mkdirLocal(QStringLiteral("L"));

        if (otherEngine) {
            SyncEngine::s_anySyncRunning = true;
        } else {
            h.engine().startSync();
            QVERIFY(h.engine().isRunActive());
        }
        addPendingPoll(h, QStringLiteral("p.txt"), QStringLiteral("/poll/p"));
        h.journal().setE2EeLockedFolder("folder-1", "token-1");
        int progressUpdates = 0;
        QObject::connect(&h.engine(), &SyncEngine::transmissionProgress, [&progressUpdates] { ++progressUpdates; });
        QSignalSpy errorSpy(&h.engine(), &SyncEngine::syncError);
        ParvellTest::LogCapture log;
        h.engine().startSync();
        QCOMPARE(progressUpdates, 0);
        QCOMPARE(errorSpy.size(), 0);
        QVERIFY(!log.contains(QStringLiteral("Finish Poll jobs")));
        QVERIFY(!log.contains(QStringLiteral("start unlock job")));

        if (otherEngine) {
            QCOMPARE(h.finishedCount, 0);
            QVERIFY(!h.engine().isRunActive());
            SyncEngine::s_anySyncRunning = false;
        } else {
            QVERIFY(h.waitForFinished());
            settle(h);
            QCOMPARE(h.finishedCount, 1);
        }
        QCOMPARE(h.server().log.count("GET", QStringLiteral("/poll/p")), 0);
        QCOMPARE(h.journal().getPollInfos().size(), 1);
        QCOMPARE(h.journal().e2EeLockedFolders().size(), 1);
    }

    // Left-over locks at the start of a run: a token that the loaded keys decrypt is sent to
    // the server in an unlock with rollback, and its row goes once the server released the
    // lock; one they cannot decrypt is dropped; without loaded keys every token stays for a
    // later run. The run goes on to its finished() in every case.
    void leftOverFolderLocks_data()
    {
        QTest::addColumn<bool>("keysLoaded");
        QTest::addColumn<bool>("mnemonicOnly"); // as while the set-up is still running
        QTest::addColumn<int>("unlockStatus");
        QTest::addColumn<bool>("released");
        QTest::newRow("keys loaded") << true << false << 200 << true;
        QTest::newRow("keys loaded, lock already gone") << true << false << 404 << true;
        QTest::newRow("keys loaded, server failing") << true << false << 503 << false;
        QTest::newRow("keys not loaded") << false << false << 200 << false;
        QTest::newRow("mnemonic without key") << false << true << 200 << false;
    }
    void leftOverFolderLocks()
    {
        QFETCH(bool, keysLoaded);
        QFETCH(bool, mnemonicOnly);
        QFETCH(int, unlockStatus);
        QFETCH(bool, released);
        EngineHarness h;
        const auto keys = ParvellTest::makeCertificate({});
        const auto loadKeys = [&keys](ClientSideEncryption &e2e) {
            e2e.setPrivateKey(keys.privateKeyPem);
            e2e.setCertificate(keys.certificate());
            e2e.setMnemonic(QStringLiteral("twelve words of the account"));
        };
        ClientSideEncryption sameKeys;
        loadKeys(sameKeys);
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(
                sameKeys.getCertificateInformation(), sameKeys.paddingMode(), sameKeys, "lock-token-2");
        QVERIFY(encrypted);
        h.journal().setE2EeLockedFolder("folder-1", QByteArray("garbage").toBase64());
        h.journal().setE2EeLockedFolder("folder-2", *encrypted);
        if (keysLoaded)
            loadKeys(*h.account()->e2e());
        else if (mnemonicOnly)
            h.account()->e2e()->setMnemonic(QStringLiteral("twelve words of the account"));
        h.server().faults.addStatus("DELETE", QStringLiteral("*/apps/end_to_end_encryption/api/*/lock/*"),
                                    unlockStatus);

        ParvellTest::LogCapture log;
        const auto engineDecryptFailures = [&log] {
            const auto entries = log.entries();
            return std::count_if(entries.cbegin(), entries.cend(), [](const auto &entry) {
                return entry.category == QLatin1String("brackwind.sync.engine") && entry.type == QtWarningMsg
                        && entry.message.contains(QLatin1String("decrypt failed"));
            });
        };
        // The unlocks end before discovery; the jobs go from the event loop.
        const auto unlocksDone = [&h] { return h.engine().findChildren<UnlockEncryptFolderApiJob *>().isEmpty(); };
        QVERIFY(h.sync());
        QCOMPARE(h.finishedCount, 1);
        QTRY_VERIFY(unlocksDone());
        QCOMPARE(engineDecryptFailures(), keysLoaded ? 1 : 0);
        const auto unlocks = h.server().log.find("DELETE", QStringLiteral("/apps/end_to_end_encryption/"));
        QCOMPARE(unlocks.size(), keysLoaded ? 1 : 0);
        if (keysLoaded) {
            QVERIFY(unlocks.first().path.endsWith(QLatin1String("/lock/folder-2")));
            QCOMPARE(unlocks.first().url.query(), QStringLiteral("abort=true"));
            QCOMPARE(unlocks.first().header("e2e-token"), QByteArray("lock-token-2"));
        }
        QList<QByteArray> left;
        for (const auto &pair : h.journal().e2EeLockedFolders())
            left.append(pair.first);
        std::sort(left.begin(), left.end());
        QList<QByteArray> expectedLeft;
        if (!keysLoaded)
            expectedLeft.append("folder-1");
        if (!released)
            expectedLeft.append("folder-2");
        QCOMPARE(left, expectedLeft);
        if (!released)
            QCOMPARE(h.journal().e2EeLockedFolder("folder-2"), *encrypted);

        // The next start no longer meets the dropped token, and tries a kept one again.
        h.server().log.clear();
        QVERIFY(h.sync());
        QTRY_VERIFY(unlocksDone());
        QCOMPARE(engineDecryptFailures(), keysLoaded ? 1 : 0);
        QCOMPARE(h.server().log.count("DELETE", QStringLiteral("/lock/")), keysLoaded && !released ? 1 : 0);
    }

    // A run that stopped in the middle of a metadata change left the folder locked on the
    // server: the next run lifts that lock with rollback, so the half-made change is undone.
    void leftOverLockRolledBackOnServer()
    {
        EngineHarness h;
        const auto keys = ParvellTest::makeCertificate({});
        auto *e2e = h.account()->e2e();
        e2e->setPrivateKey(keys.privateKeyPem);
        e2e->setCertificate(keys.certificate());
        e2e->setMnemonic(QStringLiteral("twelve words of the account"));
        h.server().model.setEndToEndEncryption(QStringLiteral("2.0"));
        QByteArray folderId;
        {
            QMutexLocker lock(&h.server().model.mutex());
            TestServer::RemoteItem &folder = h.remote().insertDirectory(QStringLiteral("Secret"));
            folder.encrypted = true;
            folder.e2ee.lockToken = "tok-of-the-stopped-run";
            folder.e2ee.metadata = "half-made";
            folder.e2ee.metadataBeforeLock = "before";
            folderId = QByteArray::number(folder.fileId);
        }
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(
                e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, "tok-of-the-stopped-run");
        QVERIFY(encrypted);
        h.journal().setE2EeLockedFolder(folderId, *encrypted);

        h.engine().startSync();
        QVERIFY(h.waitForFinished());
        QTRY_VERIFY(h.engine().findChildren<UnlockEncryptFolderApiJob *>().isEmpty());
        {
            QMutexLocker lock(&h.server().model.mutex());
            const TestServer::RemoteItem *folder = h.remote().find(QStringLiteral("Secret"));
            QVERIFY(!folder->e2ee.isLocked());
            QCOMPARE(folder->e2ee.metadata, QByteArray("before"));
        }
        QCOMPARE(h.journal().e2EeLockedFolders().size(), 0);
    }

    void pollCleanupBeforeTheRun_data()
    {
        QTest::addColumn<bool>("abortMeanwhile");
        QTest::addColumn<bool>("pollFails");
        QTest::addColumn<bool>("otherEngineMeanwhile");
        QTest::newRow("polls finished, run starts") << false << false << false;
        QTest::newRow("abort during the clean-up") << true << false << false;
        QTest::newRow("poll unanswered") << false << true << false;
        QTest::newRow("another engine began meanwhile") << false << false << true;
        QTest::newRow("abort while another engine began") << true << false << true;
    }
    void pollCleanupBeforeTheRun()
    {
        QFETCH(bool, abortMeanwhile);
        QFETCH(bool, pollFails);
        QFETCH(bool, otherEngineMeanwhile);
        EngineHarness h;
        h.mkdirLocal(QStringLiteral("L"));
        // The server of this fixture lacks the polled file: the run deletes it, which must not be
        // every file of the folder.
        h.addSynced(QStringLiteral("keep.txt"), "k");
        addPendingPoll(h, QStringLiteral("p.txt"), QStringLiteral("/poll/p"), pollFails ? 503 : 200);

        h.server().log.clear();
        h.engine().startSync();
        QVERIFY(h.engine().isRunActive());
        if (abortMeanwhile)
            h.engine().abort();
        SyncEngine::s_anySyncRunning = otherEngineMeanwhile;
        QCOMPARE(h.finishedCount, 0);
        QVERIFY(h.waitForFinished());
        settle(h);
        QCOMPARE(SyncEngine::s_anySyncRunning, otherEngineMeanwhile);
        SyncEngine::s_anySyncRunning = false;

        QCOMPARE(h.finishedCount, 1);
        QCOMPARE(h.server().log.count("GET", QStringLiteral("/poll/p")), 1);
        const bool ran = !abortMeanwhile && !pollFails && !otherEngineMeanwhile;
        if (otherEngineMeanwhile && !abortMeanwhile)
            QCOMPARE(h.engine().anotherSyncNeeded(), FollowUpLater);
        QCOMPARE(h.lastSuccess, ran);
        QCOMPARE(h.server().log.count("PROPFIND") > 0, ran);
        QCOMPARE(h.remote().contains(QStringLiteral("L")), ran);
        QCOMPARE(h.syncErrors.size(), pollFails ? 1 : 0);
        QVERIFY(!SyncEngine::s_anySyncRunning);

        // The abort was for that start only.
        h.server().faults.clear();
        h.journal().setPollInfo({QStringLiteral("p.txt"), QString(), 0, 0});
        h.sync(); // the unanswered upload of p.txt is tried again, which needs transfers
        QCOMPARE(h.finishedCount, 2);
        QVERIFY(h.remote().contains(QStringLiteral("L")));
    }

    // An engine that goes while it runs (its folder or account was removed) frees the process
    // for the runs of every other folder.
    void deletedWhileRunning_data()
    {
        QTest::addColumn<QByteArray>("stalledVerb");
        QTest::newRow("in discovery") << QByteArray("PROPFIND");
        QTest::newRow("in propagation") << QByteArray("GET");
    }

    void deletedWhileRunning()
    {
        QFETCH(QByteArray, stalledVerb);
        auto h = std::make_unique<EngineHarness>();
        h->remote().insertFile(QStringLiteral("new.txt"), "n");
        TestServer::FaultActions stall;
        stall.stall = true;
        h->server().faults.addActions(stalledVerb, {}, stall);
        h->engine().startSync();
        QTRY_VERIFY(h->server().log.count(stalledVerb) > 0);
        QVERIFY(h->engine().isRunActive());
        QVERIFY(SyncEngine::s_anySyncRunning);
        h.reset();
        NetworkTest::flushDeferredDeletes();
        QVERIFY(!SyncEngine::s_anySyncRunning);

        EngineHarness next;
        next.remote().insertFile(QStringLiteral("other.txt"), "o");
        QVERIFY(next.sync());
        QVERIFY(QFileInfo::exists(next.localRoot() + QStringLiteral("other.txt")));
    }

    void failedStart()
    {
        EngineHarness h;
        QVERIFY(QDir(h.localRoot()).removeRecursively());
        QVERIFY(!h.sync());
        QCOMPARE(h.finishedCount, 1);
        QCOMPARE(h.syncErrors, QStringList{QStringLiteral("Unable to find local sync folder.")});
        QCOMPARE(h.engine().anotherSyncNeeded(), FollowUpLater);
        QVERIFY(!h.engine().isRunActive());
        QVERIFY(!SyncEngine::s_anySyncRunning);
        QVERIFY(h.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0) > 0);
    }

    // What a start hands to discovery from the server's name rules and the one-item options.
    void startConfiguresDiscovery_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("pattern"); // the server's; null when it sends none
        QTest::addColumn<bool>("allForbiddenLists");
        QTest::addColumn<QString>("expectedPattern");
        QTest::addColumn<bool>("windowsNames");
        const QString builtIn = QStringLiteral("[\\\\:?*\"<>|]");
        QTest::newRow("8.0 without a pattern") << "8.0.5" << QString() << false << builtIn << false;
        QTest::newRow("8.1 without a pattern") << "8.1.0" << QString() << false << QString() << false;
        QTest::newRow("the server's pattern") << "8.0.5"
                                              << "ab+" << false << "ab+" << false;
        QTest::newRow("all four forbidden lists") << "30.0.0" << QString() << true << QString() << true;
        QTest::newRow("a forbidden list empty") << "30.0.0" << QString() << false << QString() << false;
    }
    void startConfiguresDiscovery()
    {
        QFETCH(QString, version);
        QFETCH(QString, pattern);
        QFETCH(bool, allForbiddenLists);
        QFETCH(QString, expectedPattern);
        QFETCH(bool, windowsNames);
        EngineHarness h;
        h.account()->setServerVersion(version);
        QVariantMap files{{QStringLiteral("forbidden_filenames"), QStringList{QStringLiteral("CON")}},
                          {QStringLiteral("forbidden_filename_basenames"), QStringList{QStringLiteral("NUL")}},
                          {QStringLiteral("forbidden_filename_characters"), QStringList{QStringLiteral("?")}},
                          {QStringLiteral("forbidden_filename_extensions"),
                           allForbiddenLists ? QStringList{QStringLiteral(".part")} : QStringList()}};
        QVariantMap dav;
        if (!pattern.isNull())
            dav.insert(QStringLiteral("invalidFilenameRegex"), pattern);
        h.account()->setCapabilities({{QStringLiteral("files"), files}, {QStringLiteral("dav"), dav}});
        // The folder's own wish does not count without the server's lists.
        h.engine().setLocalDiscoveryEnforceWindowsFileNameCompatibility(true);
        h.engine().setSingleItemDiscoveryOptions({QStringLiteral("/"), QStringLiteral("one.txt"), {}});

        h.engine().startSync();
        QVERIFY(h.engine()._discovery);
        const DiscoveryPhase &discovery = *h.engine()._discovery;
        QCOMPARE(discovery._invalidNameRegex.pattern(), expectedPattern);
        QCOMPARE(discovery._enforceWindowsNames, windowsNames);
        QCOMPARE(discovery._listExclusiveFiles, QStringList{QStringLiteral("one.txt")});
        QCOMPARE(discovery._localRootPath, h.localRoot());
        QCOMPARE(discovery._remoteRootPath, QStringLiteral("/"));
        h.engine().abort();
        QCOMPARE(h.finishedCount, 1);
        // The one-item restriction was for that run only.
        QVERIFY(!h.engine().singleItemDiscoveryOptions().isValid());
    }

    void summaryErrorsOncePerRun()
    {
        EngineHarness h;
        QSignalSpy errors(&h.engine(), &SyncEngine::syncError);
        for (int i = 0; i < 3; ++i)
            h.engine().slotInsufficientLocalStorage();
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().first().toString().startsWith(QStringLiteral("Disk space is low")));
        h.engine().finalize(false);
        h.engine().slotInsufficientLocalStorage();
        QCOMPARE(errors.size(), 2);
    }

    // --- from discovery to propagation ---

    // The server's data fingerprint tells of a restore from a backup: downloads and local
    // deletions are then turned into keeping the local files. Only a known, different one does.
    void dataFingerprint_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("fromServer");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QByteArray>("storedAfter");
        QTest::newRow("unchanged") << QByteArray("fp1") << QByteArray("fp1") << false << QByteArray("fp1");
        // The re-upload succeeds, so the new fingerprint becomes the reference.
        QTest::newRow("changed") << QByteArray("fp1") << QByteArray("fp2") << true << QByteArray("fp2");
        QTest::newRow("none stored yet") << QByteArray() << QByteArray("fp2") << false << QByteArray("fp2");
        QTest::newRow("server sends none") << QByteArray("fp1") << QByteArray() << false << QByteArray("fp1");
    }
    void dataFingerprint()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, fromServer);
        QFETCH(bool, restored);
        QFETCH(QByteArray, storedAfter);
        EngineHarness h;
        h.addSynced(QStringLiteral("a.txt"), "a");
        // Not every file goes: no mass-deletion question.
        h.addSynced(QStringLiteral("kept.txt"), "k");
        h.journal().setDataFingerprint(stored);
        h.remote().dataFingerprint = fromServer.isEmpty() ? QByteArray() : fromServer;
        QVERIFY(h.remote().remove(QStringLiteral("a.txt")));

        h.sync();
        QCOMPARE(h.finishedCount, 1);
        // Restored: the local file stays, to be uploaded again; else the server's deletion holds.
        QCOMPARE(QFileInfo::exists(h.localRoot() + QStringLiteral("a.txt")), restored);
        QCOMPARE(h.journal().dataFingerprint(), storedAfter);
    }

    // The end of propagation: the fingerprint becomes the next run's reference unless items
    // failed other than by the blacklist, and only full success is a successful run.
    void propagationFinished_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fingerprintStored");
        QTest::newRow("success") << int(SyncFileItem::Success) << true;
        QTest::newRow("blacklisted items") << int(SyncFileItem::BlacklistedError) << true;
        QTest::newRow("failed items") << int(SyncFileItem::NormalError) << false;
    }
    void propagationFinished()
    {
        QFETCH(int, status);
        QFETCH(bool, fingerprintStored);
        EngineHarness h;
        QVERIFY(h.journal().open());
        h.journal().setDataFingerprint("old");
        auto &engine = h.engine();
        engine._discovery = std::make_unique<DiscoveryPhase>();
        engine._discovery->_dataFingerprint = "new";
        engine._propagator = QSharedPointer<QuenmarkPropagator>::create(h.account(), h.localRoot(), QStringLiteral("/"),
                                                                        &h.journal(), engine._bulkUploadBlackList);
        engine._propagator->_anotherSyncNeeded = true;

        engine.slotPropagationFinished(SyncFileItem::Status(status));
        QCOMPARE(h.finishedCount, 1);
        QCOMPARE(h.lastSuccess, status == SyncFileItem::Success);
        QCOMPARE(h.journal().dataFingerprint(), QByteArray(fingerprintStored ? "new" : "old"));
        QCOMPARE(engine.anotherSyncNeeded(), FollowUpNow);
        QVERIFY(!engine._propagator);
        QVERIFY(!engine._discovery);
        QCOMPARE(engine.progressInfo()->status(), ProgressInfo::Done);
    }

    void restoreOldFilesRules()
    {
        EngineHarness h;
        SyncFileItemVector items{
                makeItem(QStringLiteral("down"), VAzerEnums::VAZER_INSTRUCTION_SYNC, SyncFileItem::Down),
                makeItem(QStringLiteral("removed"), VAzerEnums::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Down),
                makeItem(QStringLiteral("virtual"), VAzerEnums::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Down,
                         VAzerEnums::ItemTypeVirtualFile),
                makeItem(QStringLiteral("new"), VAzerEnums::VAZER_INSTRUCTION_NEW, SyncFileItem::Down),
                makeItem(QStringLiteral("up"), VAzerEnums::VAZER_INSTRUCTION_SYNC, SyncFileItem::Up),
                makeItem(QStringLiteral("selective"), VAzerEnums::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Down),
        };
        items.last()->_isSelectiveSync = true;
        h.engine().restoreOldFiles(items);
        const auto is = [&](int i, VAzerEnums::SyncInstructions instruction, SyncFileItem::Direction direction) {
            return items.at(i)->_instruction == instruction && items.at(i)->_direction == direction;
        };
        QVERIFY(is(0, VAzerEnums::VAZER_INSTRUCTION_CONFLICT, SyncFileItem::Down));
        QVERIFY(is(1, VAzerEnums::VAZER_INSTRUCTION_NEW, SyncFileItem::Up));
        QVERIFY(is(2, VAzerEnums::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Down));
        QVERIFY(is(3, VAzerEnums::VAZER_INSTRUCTION_NEW, SyncFileItem::Down));
        QVERIFY(is(4, VAzerEnums::VAZER_INSTRUCTION_SYNC, SyncFileItem::Up));
        QVERIFY(is(5, VAzerEnums::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Down));
    }

    void rootEtagAndFileIdOncePerEngine()
    {
        EngineHarness h;
        QSignalSpy etagSpy(&h.engine(), &SyncEngine::rootEtag);
        QSignalSpy idSpy(&h.engine(), &SyncEngine::rootFileIdReceived);
        h.engine().slotRootFileIdReceived(0, "i");
        h.engine().slotRootEtagReceived("e1", QDateTime::currentDateTimeUtc());
        h.engine().slotRootEtagReceived("e2", QDateTime::currentDateTimeUtc());
        h.engine().slotRootFileIdReceived(5, "i");
        h.engine().slotRootFileIdReceived(6, "i");
        QCOMPARE(etagSpy.size(), 1);
        QCOMPARE(etagSpy.first().first().toByteArray(), QByteArray("e1"));
        QCOMPARE(idSpy.size(), 1);
        QCOMPARE(idSpy.first().first().toLongLong(), 5);
    }

    // Items arrive in discovery's order and leave in propagation order: by path with "/" first,
    // equal paths newest first (what an insertion at the lower bound of each gave). The size is
    // one that made the insertions quadratic.
    void itemOrderOfManyItems()
    {
        constexpr int count = 100000;
        QRandomGenerator random(15);
        const QStringList parts{QStringLiteral("a"),  QStringLiteral("a-b"), QStringLiteral("a.b"),
                                QStringLiteral("ab"), QStringLiteral("B"),   QStringLiteral("z")};
        SyncFileItemVector items;
        items.reserve(count);
        QHash<const SyncFileItem *, int> arrival;
        for (int i = 0; i < count; ++i) {
            QStringList path;
            const int depth = 1 + random.bounded(4);
            for (int d = 0; d < depth; ++d)
                path.append(parts.at(random.bounded(parts.size())) + QString::number(random.bounded(8)));
            auto item = makeItem(path.join(QLatin1Char('/')), VAzerEnums::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
            arrival.insert(item.data(), i);
            items.append(item);
        }
        SyncFileItemVector sorted = items;
        SyncEngine::sortItems(sorted);

        QCOMPARE(sorted.size(), items.size());
        for (int i = 1; i < sorted.size(); ++i) {
            const auto &previous = sorted.at(i - 1);
            const auto &current = sorted.at(i);
            QVERIFY2(!(*current < *previous), qPrintable(previous->_file + QStringLiteral(" > ") + current->_file));
            if (!(*previous < *current))
                QVERIFY(arrival.value(previous.data()) > arrival.value(current.data()));
        }
        // A folder comes before its content, and before a sibling whose name continues it.
        for (int i = 0; i < sorted.size(); ++i) {
            const QString prefix = sorted.at(i)->_file + QLatin1Char('/');
            for (int j = i + 1; j < sorted.size() && sorted.at(j)->_file.startsWith(sorted.at(i)->_file); ++j) {
                if (sorted.at(j)->_file == sorted.at(i)->_file)
                    continue;
                if (!sorted.at(j)->_file.startsWith(prefix)) {
                    for (int k = j + 1; k < sorted.size() && sorted.at(k)->_file.startsWith(sorted.at(i)->_file); ++k)
                        QVERIFY(!sorted.at(k)->_file.startsWith(prefix));
                    break;
                }
            }
        }
        auto byPointer = [](const SyncFileItemVector &v) {
            QList<const SyncFileItem *> pointers;
            for (const auto &item : v)
                pointers.append(item.data());
            std::sort(pointers.begin(), pointers.end());
            return pointers;
        };
        QCOMPARE(byPointer(sorted), byPointer(items));
    }

    // --- discovered items ---

    void discoveredItemsFiling()
    {
        EngineHarness h;
        h.journal().open();
        QSignalSpy discovered(&h.engine(), &SyncEngine::itemDiscovered);
        QSignalSpy completed(&h.engine(), &SyncEngine::itemCompleted);
        auto &engine = h.engine();
        // Discovery's trace of each item, as it leaves it when the client logs.
        const auto traced = [](SyncFileItemPtr item) {
            item->_discoveryLogLine = QStringLiteral("trace of ") + item->_file;
            return item;
        };
        const SyncFileItemPtr upload
                = traced(makeItem(QStringLiteral("z"), VAzerEnums::VAZER_INSTRUCTION_NEW, SyncFileItem::Up));
        const SyncFileItemPtr removal
                = traced(makeItem(QStringLiteral("a"), VAzerEnums::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Down));
        engine.slotItemDiscovered(upload);
        engine.slotItemDiscovered(
                makeItem(QStringLiteral("same"), VAzerEnums::VAZER_INSTRUCTION_NONE, SyncFileItem::None));
        engine.slotItemDiscovered(makeItem(QStringLiteral("dir"), VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA,
                                           SyncFileItem::Down, VAzerEnums::ItemTypeDirectory));
        engine.slotItemDiscovered(removal);
        // A kept item holds no trace through the run; a removal keeps it for its deletion line.
        QVERIFY(upload->_discoveryLogLine.isEmpty());
        QCOMPARE(removal->_discoveryLogLine, QStringLiteral("trace of a"));
        QCOMPARE(discovered.size(), 4);
        QCOMPARE(completed.size(), 0);
        QVERIFY(engine._hasKeptItems);
        QVERIFY(engine._hasRemovals);
        QVERIFY(engine._hasItemsToPropagate);
        QStringList files;
        SyncEngine::sortItems(engine._runItems);
        for (const auto &item : std::as_const(engine._runItems))
            files.append(item->_file);
        QCOMPARE(files, (QStringList{QStringLiteral("a"), QStringLiteral("dir"), QStringLiteral("z")}));
        engine._runItems.clear();
    }

    // A metadata-only update from the server is settled at once: journal row written (with the
    // old checksum when the item has none) and itemCompleted; a failure to write the row or to
    // set the modification time is reported as the item's error.
    void metadataUpdateDown_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("category");
        QTest::newRow("success") << QString() << int(ErrorCategory::NoError);
        QTest::newRow("journal write refused") << QStringLiteral("journal") << int(ErrorCategory::GenericError);
        QTest::newRow("mtime through a symlink") << QStringLiteral("symlink") << int(ErrorCategory::GenericError);
    }
    void metadataUpdateDown()
    {
        QFETCH(QString, fault);
        QFETCH(int, category);
        EngineHarness h;
        const QString path = QStringLiteral("meta.txt");
        if (fault == QLatin1String("symlink")) {
            h.writeLocal(QStringLiteral("target.txt"), "abc");
            QVERIFY(QFile::link(h.localRoot() + QStringLiteral("target.txt"), h.localRoot() + path));
        } else {
            h.writeLocal(path, "abc");
        }
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = VAzerEnums::ItemTypeFile;
        record._modtime = DiscoveryTest::DiscoveryHarness::baseMtime;
        record._fileSize = 3;
        record._etag = "old";
        record._fileId = "id1";
        record._checksumHeader = "SHA1:abc";
        QVERIFY(h.journal().setFileRecord(record));
        h.journal().commit(QStringLiteral("test"));

        if (fault == QLatin1String("journal")) {
            const QString dbPath = h.journal().databaseFilePath();
            h.journal().close();
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(dbPath));
            SqlQuery trigger("CREATE TRIGGER refuse BEFORE INSERT ON metadata WHEN NEW.path = 'meta.txt' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                             db);
            QVERIFY(trigger.exec());
            db.close();
        }
        QVERIFY(h.journal().open());

        auto item = makeItem(path, VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down);
        item->_modtime = DiscoveryTest::DiscoveryHarness::baseMtime + 100;
        item->_size = 3;
        item->_etag = "new";
        item->_fileId = "id1";
        QSignalSpy completed(&h.engine(), &SyncEngine::itemCompleted);
        h.engine().slotItemDiscovered(item);

        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().at(1).value<ErrorCategory>(), ErrorCategory(category));
        QVERIFY(h.engine()._runItems.isEmpty());
        SyncJournalFileRecord after;
        QVERIFY(h.journal().getFileRecord(path, &after));
        if (fault.isEmpty()) {
            QCOMPARE(item->_instruction, VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA);
            QCOMPARE(after._etag, QByteArray("new"));
            QCOMPARE(after._checksumHeader, QByteArray("SHA1:abc"));
            QCOMPARE(QFileInfo(h.localRoot() + path).lastModified().toSecsSinceEpoch(), item->_modtime);
        } else {
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            QCOMPARE(item->_instruction, VAzerEnums::VAZER_INSTRUCTION_ERROR);
            QVERIFY(!item->_errorString.isEmpty());
            QCOMPARE(after._etag, QByteArray("old"));
        }
    }

    void errorBlacklist_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<qint64>("ageSeconds"); // since the last try; the entry ignores 100 s
        QTest::addColumn<qint64>("itemMtime");
        QTest::addColumn<qint64>("entryMtime");
        QTest::addColumn<QByteArray>("itemEtag");
        QTest::addColumn<QByteArray>("entryEtag");
        QTest::addColumn<bool>("blacklisted");
        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        QTest::newRow("upload unchanged")
                << up << qint64(10) << qint64(5) << qint64(5) << QByteArray() << QByteArray() << true;
        QTest::newRow("upload mtime changed")
                << up << qint64(10) << qint64(6) << qint64(5) << QByteArray() << QByteArray() << false;
        QTest::newRow("upload entry mtime 0")
                << up << qint64(10) << qint64(5) << qint64(0) << QByteArray() << QByteArray() << false;
        QTest::newRow("expired exactly now")
                << up << qint64(100) << qint64(5) << qint64(5) << QByteArray() << QByteArray() << false;
        QTest::newRow("download unchanged")
                << down << qint64(10) << qint64(0) << qint64(0) << QByteArray("e") << QByteArray("e") << true;
        QTest::newRow("download etag changed")
                << down << qint64(10) << qint64(0) << qint64(0) << QByteArray("f") << QByteArray("e") << false;
        QTest::newRow("download empty etag")
                << down << qint64(10) << qint64(0) << qint64(0) << QByteArray() << QByteArray() << false;
    }
    void errorBlacklist()
    {
        QFETCH(int, direction);
        QFETCH(qint64, ageSeconds);
        QFETCH(qint64, itemMtime);
        QFETCH(qint64, entryMtime);
        QFETCH(QByteArray, itemEtag);
        QFETCH(QByteArray, entryEtag);
        QFETCH(bool, blacklisted);
        EngineHarness h;
        QVERIFY(h.journal().open());
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("f.txt");
        entry._errorString = QStringLiteral("Boom");
        entry._retryCount = 1;
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch() - ageSeconds;
        entry._ignoreDuration = 100;
        entry._lastTryModtime = entryMtime;
        entry._lastTryEtag = entryEtag;
        h.journal().setErrorBlacklistEntry(entry);

        auto item = makeItem(entry._file, VAzerEnums::VAZER_INSTRUCTION_SYNC, SyncFileItem::Direction(direction));
        item->_modtime = itemMtime;
        item->_etag = itemEtag;
        QCOMPARE(h.engine().checkErrorBlacklisting(*item), blacklisted);
        // Entries without a modification time and an etag are no entries.
        QCOMPARE(item->_hasBlacklistEntry, entryMtime != 0 || !entryEtag.isEmpty());
        QCOMPARE(item->_instruction,
                 blacklisted ? VAzerEnums::VAZER_INSTRUCTION_IGNORE : VAzerEnums::VAZER_INSTRUCTION_SYNC);
        QCOMPARE(item->_status, blacklisted ? SyncFileItem::BlacklistedError : SyncFileItem::NoStatus);
        if (blacklisted)
            QVERIFY(item->_errorString.startsWith(
                    QStringLiteral("Boom (skipped due to earlier error, trying again in ")));
    }

    // A skipped item whose earlier failure was a full server reports that once per run.
    void blacklistedForServerQuota()
    {
        EngineHarness h;
        QVERIFY(h.journal().open());
        QSignalSpy errors(&h.engine(), &SyncEngine::syncError);
        for (const QString &file : {QStringLiteral("a"), QStringLiteral("b")}) {
            SyncJournalErrorBlacklistRecord entry;
            entry._file = file;
            entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
            entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
            entry._ignoreDuration = 100;
            entry._lastTryModtime = 5;
            h.journal().setErrorBlacklistEntry(entry);
            auto item = makeItem(file, VAzerEnums::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
            item->_modtime = 5;
            QVERIFY(h.engine().checkErrorBlacklisting(*item));
        }
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().at(1).value<ErrorCategory>(), ErrorCategory::InsufficientRemoteStorage);
    }

    // --- journal maintenance ---

    void staleResumeDataAndBlacklist_data()
    {
        QTest::addColumn<bool>("chunkingNg");
        QTest::newRow("chunked uploads v2") << true;
        QTest::newRow("no chunked uploads v2") << false;
    }
    void staleResumeDataAndBlacklist()
    {
        QFETCH(bool, chunkingNg);
        EngineHarness h;
        if (chunkingNg)
            h.account()->setCapabilities({{QStringLiteral("dav"), QVariantMap{{QStringLiteral("chunking"), "1.0"}}}});
        h.addSynced(QStringLiteral("a.txt"), "a");
        QVERIFY(h.journal().open());
        h.writeLocal(QStringLiteral(".gone.txt.~1234"), "partial");
        SyncJournalDb::DownloadInfo download;
        download._tmpfile = QStringLiteral(".gone.txt.~1234");
        download._etag = "e";
        download._valid = true;
        h.journal().setDownloadInfo(QStringLiteral("gone.txt"), download);
        for (const auto &[file, transferId] :
             {std::pair{QStringLiteral("up42.txt"), 42u}, std::pair{QStringLiteral("up0.txt"), 0u}}) {
            SyncJournalDb::UploadInfo upload;
            upload._valid = true;
            upload._transferid = transferId;
            upload._modtime = 1;
            h.journal().setUploadInfo(file, upload);
        }
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("old.txt");
        entry._errorString = QStringLiteral("x");
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
        entry._ignoreDuration = 1000;
        h.journal().setErrorBlacklistEntry(entry);
        h.journal().commit(QStringLiteral("test"));

        h.sync();
        settle(h);
        QCOMPARE(h.finishedCount, 1);
        QCOMPARE(h.journal().downloadInfoCount(), 0);
        QVERIFY(!QFileInfo::exists(h.localRoot() + QStringLiteral(".gone.txt.~1234")));
        QVERIFY(!h.journal().getUploadInfo(QStringLiteral("up42.txt"))._valid);
        QCOMPARE(h.journal().errorBlackListEntryCount(), 0);
        const QString uploads = QStringLiteral("/remote.php/dav/uploads/%1/").arg(h.account()->davUser());
        QCOMPARE(h.server().log.count("DELETE", uploads + QStringLiteral("42")), chunkingNg ? 1 : 0);
        QCOMPARE(h.server().log.count("DELETE", uploads), chunkingNg ? 1 : 0);
    }

    // The journal takes a run's downloads a folder at a time: the first download of a folder
    // names the temporary files of up to 64 more of its files in the commit it makes before its
    // own file exists; a folder made locally and the record of a completed file wait for the next
    // commit. After the run every file has its record and no resume data is left.
    void downloadsShareTheirFoldersCommit()
    {
        EngineHarness h;
        const QList<std::pair<QString, int>> folders{
                {QStringLiteral("big"), 70}, {QStringLiteral("small"), 5}, {QStringLiteral("one"), 1}};
        QStringList paths;
        for (const auto &[folder, files] : folders) {
            for (int i = 0; i < files; ++i) {
                paths.append(QStringLiteral("%1/f%2").arg(folder).arg(i));
                h.remote().insertFile(paths.last(), paths.last().toUtf8(), h.baseMtime);
            }
        }
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.sync.database.debug=true"));
        ParvellTest::LogCapture log;
        const bool synced = h.sync();
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(synced);
        QCOMPARE(h.server().log.count("GET"), paths.size());
        // At most one commit a folder, two for the 70 files (the first 65, the last 5); fewer when
        // folders begin in one scheduling pass, which share its commit.
        const int commits = log.count(QStringLiteral("\"download file start\" and starting"));
        QVERIFY2(commits >= 1 && commits <= 4, qPrintable(QString::number(commits)));
        QCOMPARE(log.count(QStringLiteral("\"localMkdir\" and starting")), 0);
        for (const QString &path : std::as_const(paths)) {
            SyncJournalFileRecord record;
            QVERIFY(h.journal().getFileRecord(path, &record));
            QVERIFY2(record.isValid(), qPrintable(path));
            QCOMPARE(record._etag, h.remote().find(path)->etag);
        }
        QCOMPARE(h.journal().downloadInfoCount(), 0);
        QCOMPARE(QDir(h.localRoot() + QStringLiteral("big")).entryList(QDir::Files | QDir::Hidden).size(), 70);
    }

    // A run killed at any of its downloads, one download at a time, leaves what the next run
    // finds again: the files already in place are taken as they are (neither downloaded again
    // nor kept as conflicts, with or without a server checksum), the others are downloaded, and
    // no temporary file or resume data is left.
    void killedAtEveryDownload_data()
    {
        QTest::addColumn<bool>("checksums");
        QTest::newRow("server checksums") << true;
        QTest::newRow("no server checksums") << false;
    }
    void killedAtEveryDownload()
    {
        if (ParvellTest::inOwnProcess()) {
            runChildSync();
            return;
        }
        QFETCH(bool, checksums);
        for (int k = 1;; ++k) {
            QVERIFY2(k < 20, "the run never ends");
            EngineHarness h(DiscoveryTest::DiscoveryHarness::Front::Loopback);
            h.engine().excludedFiles().addManualExclude(QStringLiteral("*.~*"));
            QMap<QString, QByteArray> contents;
            for (const QString &folder : {QStringLiteral("a"), QStringLiteral("b")}) {
                for (int i = 0; i < 3; ++i) {
                    const QString path = QStringLiteral("%1/f%2").arg(folder).arg(i);
                    contents.insert(path, path.toUtf8().repeated(100));
                    auto &item = h.remote().insertFile(path, contents.value(path), h.baseMtime);
                    if (checksums)
                        item.checksum = "SHA1:" + TestServer::RemoteTree::checksumOf(item.content, "SHA1");
                }
            }
            h.journal().close();

            qint64 pid = 0;
            bool hit = false;
            TestServer::Fault crash = NetworkTest::killAtRequest(k, &pid, &hit);
            crash.verb = "GET";
            crash.path = QStringLiteral("*/dav/files/*");
            h.server().faults.add(crash);
            auto environment = NetworkTest::loopbackAccountEnvironment(h.server());
            environment.insert("PARVELL_TEST_LOCAL_ROOT", h.localRoot().toUtf8());
            environment.insert("PARVELL_TEST_JOURNAL", h.journal().databaseFilePath().toUtf8());
            const std::unique_ptr<QProcess> child(
                    ParvellTest::startInOwnProcess(ParvellTest::currentTestCase(), environment));
            QVERIFY(child->waitForStarted());
            pid = child->processId();
            QVERIFY(ParvellTest::waitForOwnProcess(*child));
            if (!hit) {
                QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0,
                         child->readAll().constData());
                QCOMPARE(k, int(contents.size()) + 1);
                break;
            }
            QCOMPARE(child->exitStatus(), QProcess::CrashExit);
            h.server().faults.clear();

            // One download at a time: the k - 1 files before the killed one are in place.
            QStringList inPlace;
            for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
                QFile file(h.localRoot() + it.key());
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                QCOMPARE(file.readAll(), it.value());
                inPlace.append(it.key());
            }
            QCOMPARE(inPlace.size(), k - 1);

            QVERIFY2(h.sync(), qPrintable(h.syncErrors.join(QLatin1Char('\n'))));
            settle(h);
            QCOMPARE(h.server().log.count("GET", QStringLiteral("/dav/files/")), int(contents.size()) - (k - 1));
            for (const QString &path : inPlace)
                QCOMPARE(h.server().log.count("GET", path), 0);
            for (const QString &folder : {QStringLiteral("a"), QStringLiteral("b")}) {
                QCOMPARE(QDir(h.localRoot() + folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                         (QStringList{QStringLiteral("f0"), QStringLiteral("f1"), QStringLiteral("f2")}));
            }
            for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
                QFile file(h.localRoot() + it.key());
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll(), it.value());
                SyncJournalFileRecord record;
                QVERIFY(h.journal().getFileRecord(it.key(), &record));
                QVERIFY2(record.isValid(), qPrintable(it.key()));
                QCOMPARE(record._etag, h.remote().find(it.key())->etag);
            }
            QCOMPARE(h.journal().downloadInfoCount(), 0);
        }
    }

    void conflictRecords()
    {
        EngineHarness h;
        h.addSynced(QStringLiteral("a.txt"), "a");
        const QString seen = QStringLiteral("a (conflicted copy 2026-01-02 030405).txt");
        const QString gone = QStringLiteral("b (conflicted copy 2026-01-02 030405).txt");
        const QString orphan = QStringLiteral("c (conflicted copy 2026-01-02 030405).txt");
        h.writeLocal(seen, "mine");
        h.writeLocal(orphan, "mine");
        QVERIFY(h.journal().open());
        ConflictRecord old;
        old.path = gone.toUtf8();
        old.initialBasePath = "b.txt";
        h.journal().setConflictRecord(old);
        h.journal().commit(QStringLiteral("test"));

        h.sync();
        QCOMPARE(h.finishedCount, 1);
        QVERIFY(!h.journal().conflictRecord(gone.toUtf8()).isValid());
        const ConflictRecord made = h.journal().conflictRecord(seen.toUtf8());
        QVERIFY(made.isValid());
        QCOMPARE(made.initialBasePath, QByteArray("a.txt"));
        QCOMPARE(made.baseModtime, -1);
        SyncJournalFileRecord base;
        QVERIFY(h.journal().getFileRecord(QStringLiteral("a.txt"), &base));
        QCOMPARE(made.baseFileId, base._fileId);
        const ConflictRecord withoutBase = h.journal().conflictRecord(orphan.toUtf8());
        QVERIFY(withoutBase.isValid());
        QVERIFY(withoutBase.baseFileId.isEmpty());
    }

    // A file the server deleted that the user saved after discovery holds content discovery never
    // saw: it stays, its item fails soft, and the next run uploads it. An untouched one goes.
    void serverDeletionSparesAFileSavedSinceDiscovery()
    {
        EngineHarness h;
        for (const char *name : {"saved.txt", "untouched.txt", "k1.txt", "k2.txt", "k3.txt"})
            h.addSynced(QString::fromUtf8(name), "old");
        QVERIFY(h.remote().remove(QStringLiteral("saved.txt")));
        QVERIFY(h.remote().remove(QStringLiteral("untouched.txt")));
        const auto saving = connect(&h.engine(), &SyncEngine::aboutToPropagate, &h.engine(), [&h] {
            h.writeLocal(QStringLiteral("saved.txt"), "saved since discovery",
                         DiscoveryTest::DiscoveryHarness::baseMtime + 60);
        });
        const auto content = [&h](const QString &name) {
            QFile file(h.localRoot() + name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
        };

        QVERIFY(!h.sync());
        disconnect(saving);
        QCOMPARE(content(QStringLiteral("saved.txt")), QByteArray("saved since discovery"));
        QVERIFY(!QFileInfo::exists(h.localRoot() + QStringLiteral("untouched.txt")));
        QVERIFY(!h.remote().contains(QStringLiteral("saved.txt")));

        QVERIFY(h.sync());
        QCOMPARE(content(QStringLiteral("saved.txt")), QByteArray("saved since discovery"));
        QVERIFY(h.remote().contains(QStringLiteral("saved.txt")));
        QCOMPARE(h.remote().find(QStringLiteral("saved.txt"))->content, QByteArray("saved since discovery"));
        QVERIFY(!h.remote().contains(QStringLiteral("untouched.txt")));
    }

    // Files the user's exclude list matches, written into a folder after the sync that finds it
    // deleted on the server began, stay here and never go up: they make the folder again on the
    // server neither in that run nor in a later one. A file written beside them that goes up does.
    void excludedFilesInAFolderDeletedOnTheServer_data()
    {
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<bool>("ignoreHidden");
        QTest::addColumn<bool>("madeAgain");
        QTest::newRow("excluded file") << QStringList{"D/~$report.docx"} << false << false;
        QTest::newRow("file in an excluded folder, deeper") << QStringList{"D/sub/cache/x.bin"} << false << false;
        QTest::newRow("excluded file beside a conflict copy")
                << QStringList{"D/~$report.docx", "D/a (conflicted copy 2024-03-05 140709).txt"} << false << false;
        QTest::newRow("excluded file beside a new one") << QStringList{"D/~$report.docx", "D/new.txt"} << false << true;
        QTest::newRow("hidden file, hidden files not synced") << QStringList{"D/.notes"} << true << false;
        QTest::newRow("file in a hidden folder, hidden files not synced")
                << QStringList{"D/sub/.cache/x.bin"} << true << false;
        QTest::newRow("hidden file, hidden files synced") << QStringList{"D/.notes"} << false << true;
    }
    void excludedFilesInAFolderDeletedOnTheServer()
    {
        QFETCH(QStringList, written);
        QFETCH(bool, ignoreHidden);
        QFETCH(bool, madeAgain);
        EngineHarness h;
        h.engine().setIgnoreHiddenFiles(ignoreHidden);
        h.engine().excludedFiles().addManualExclude(QStringLiteral("~$*"));
        h.engine().excludedFiles().addManualExclude(QStringLiteral("cache/"));
        // Enough files that the server's removal of the folder is no mass deletion.
        for (const char *name : {"k1.txt", "k2.txt", "k3.txt", "k4.txt"})
            h.addSynced(QString::fromUtf8(name), "kept");
        h.addSyncedDir(QStringLiteral("D"));
        h.addSyncedDir(QStringLiteral("D/sub"));
        h.addSynced(QStringLiteral("D/a.txt"), "a");
        h.addSynced(QStringLiteral("D/sub/b.txt"), "b");
        QVERIFY(h.remote().remove(QStringLiteral("D")));
        const auto writing = connect(&h.engine(), &SyncEngine::aboutToPropagate, &h.engine(), [&h, written] {
            for (const QString &path : written)
                h.writeLocal(path, "written since discovery", QDateTime::currentSecsSinceEpoch() - 10);
        });
        h.sync();
        disconnect(writing);
        for (int run = 0; run < 2; ++run) {
            QCOMPARE(h.remote().contains(QStringLiteral("D")), madeAgain && run > 0);
            for (const QString &path : written)
                QVERIFY2(QFileInfo::exists(h.localRoot() + path), qPrintable(path));
            for (const char *gone : {"D/a.txt", "D/sub/b.txt"})
                QVERIFY(!QFileInfo::exists(h.localRoot() + QString::fromUtf8(gone)));
            h.sync();
        }
        QCOMPARE(h.remote().contains(QStringLiteral("D")), madeAgain);
        QVERIFY(!h.remote().contains(QStringLiteral("D/~$report.docx")));
        if (written.contains(QStringLiteral("D/.notes")))
            QCOMPARE(h.remote().contains(QStringLiteral("D/.notes")), !ignoreHidden);
    }

    // On a disk that ignores case, the server's two names of one file leave one download under a
    // case-clash name. Once the server ends the clash, the next run removes that copy, unless the
    // user wrote into it meanwhile: then it stays with the user's bytes, its item soft.
    void caseClashCopyOnceTheClashIsGone_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("baseRemoved"); // else the other name is renamed away
        QTest::newRow("edited, its name gone on the server") << true << true;
        QTest::newRow("edited, the other name renamed") << true << false;
        QTest::newRow("untouched, its name gone on the server") << false << true;
        QTest::newRow("untouched, the other name renamed") << false << false;
    }
    void caseClashCopyOnceTheClashIsGone()
    {
        if (const QString reason = ParvellTest::fuseUnusableReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_TEST_CASE_PRESERVING", "1"}});
        QFETCH(bool, edited);
        QFETCH(bool, baseRemoved);
        EngineHarness h;
        ParvellTest::ScratchDir source;
        // Gone before the harness removes the folder it is mounted on.
        const ParvellTest::CaseFoldingMount disk(QDir::cleanPath(h.localRoot()), source.path());
        QVERIFY(disk.isMounted());
        h.remote().insertFile(QStringLiteral("a.txt"), "lower", DiscoveryTest::DiscoveryHarness::baseMtime);
        h.remote().insertFile(QStringLiteral("A.txt"), "upper", DiscoveryTest::DiscoveryHarness::baseMtime);
        h.sync();
        const QByteArrayList copies = h.journal().caseClashConflictRecordPaths();
        QCOMPARE(copies.size(), 1);
        const QString copy = QString::fromUtf8(copies.first());
        const QString copyPath = h.localRoot() + copy;
        QVERIFY(QFileInfo::exists(copyPath));
        const QString base = QString::fromUtf8(h.journal().caseConflictRecordByPath(copy).initialBasePath);
        const QString other = base == QLatin1String("a.txt") ? QStringLiteral("A.txt") : QStringLiteral("a.txt");
        QVERIFY(base == QLatin1String("a.txt") || base == QLatin1String("A.txt"));

        if (edited)
            h.writeLocal(copy, "the user's words", QDateTime::currentSecsSinceEpoch() - 10);
        if (baseRemoved)
            QVERIFY(h.remote().remove(base));
        else
            QVERIFY(h.remote().rename(other, QStringLiteral("other.txt")));
        SyncFileItemPtr copyItem;
        const auto watching
                = connect(&h.engine(), &SyncEngine::itemCompleted, &h.engine(), [&](const SyncFileItemPtr &item) {
                      if (item->_file == copy)
                          copyItem = item;
                  });
        h.sync();
        disconnect(watching);

        QVERIFY(copyItem);
        if (!edited) {
            QCOMPARE(copyItem->_status, SyncFileItem::Success);
            QVERIFY(!QFileInfo::exists(copyPath));
            // The base, still on the server, comes under its own name in the run that follows.
            QCOMPARE(h.engine().anotherSyncNeeded(), baseRemoved ? NoFollowUp : FollowUpNow);
            return;
        }
        QFile kept(copyPath);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("the user's words"));
        QCOMPARE(copyItem->_status, SyncFileItem::SoftError);
        QVERIFY2(copyItem->_errorString.contains(QStringLiteral("was not removed")),
                 qPrintable(copyItem->_errorString));
        // Never uploaded under its clash name.
        QVERIFY(!h.remote().contains(copy));
        // Kept, it is no reason for another run: neither this one nor the next asks for one.
        QCOMPARE(h.engine().anotherSyncNeeded(), NoFollowUp);
        h.sync();
        QVERIFY(QFileInfo::exists(copyPath));
        QCOMPARE(h.engine().anotherSyncNeeded(), NoFollowUp);
    }

    // A server rename onto a name that clashes by case here leaves the local file under a
    // case-clash name. What the user wrote into it between discovery and that rename exists
    // nowhere else: once the clash is gone the copy stays with it. An untouched one goes.
    void caseClashCopyOfARenameWrittenSinceDiscovery_data()
    {
        QTest::addColumn<bool>("written");
        QTest::newRow("written since discovery") << true;
        QTest::newRow("untouched") << false;
    }
    void caseClashCopyOfARenameWrittenSinceDiscovery()
    {
        if (const QString reason = ParvellTest::fuseUnusableReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_TEST_CASE_PRESERVING", "1"}});
        QFETCH(bool, written);
        EngineHarness h;
        ParvellTest::ScratchDir source;
        // Gone before the harness removes the folder it is mounted on.
        const ParvellTest::CaseFoldingMount disk(QDir::cleanPath(h.localRoot()), source.path());
        QVERIFY(disk.isMounted());
        h.addSynced(QStringLiteral("x.txt"), "as synced");
        h.addSynced(QStringLiteral("A.txt"), "upper");
        // Enough files that the server's removal of one is no mass deletion.
        for (const char *name : {"k1.txt", "k2.txt", "k3.txt"})
            h.addSynced(QString::fromUtf8(name), "kept");
        QVERIFY(h.remote().rename(QStringLiteral("x.txt"), QStringLiteral("a.txt")));
        const auto writing = connect(&h.engine(), &SyncEngine::aboutToPropagate, &h.engine(), [&h, written] {
            if (written)
                h.writeLocal(QStringLiteral("x.txt"), "the user's words", QDateTime::currentSecsSinceEpoch() - 10);
        });
        h.sync();
        disconnect(writing);
        const QByteArrayList copies = h.journal().caseClashConflictRecordPaths();
        QCOMPARE(copies.size(), 1);
        const QString copyPath = h.localRoot() + QString::fromUtf8(copies.first());
        QVERIFY(QFileInfo::exists(copyPath));
        QVERIFY(!QFileInfo::exists(h.localRoot() + QStringLiteral("x.txt")));

        QVERIFY(h.remote().remove(QStringLiteral("A.txt")));
        h.sync();
        if (!written) {
            QVERIFY(!QFileInfo::exists(copyPath));
            return;
        }
        QFile kept(copyPath);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("the user's words"));
    }

    // A folder another device deleted takes its case clash with it. Its untouched copy goes with
    // the folder; one the user wrote into goes up under its base name once that name is free
    // here, like any file written since. A copy that never goes up (its base name taken, or no
    // record of it) stays here, and never makes the folder again on the server by itself.
    void caseClashCopyOfAFolderDeletedOnTheServer_data()
    {
        QTest::addColumn<bool>("copyWritten");
        QTest::addColumn<bool>("otherWritten"); // the other name's file, which takes the base name
        QTest::addColumn<bool>("recorded"); // the copy has its case-clash record
        QTest::newRow("untouched copy") << false << false << true;
        QTest::newRow("copy written into") << true << false << true;
        QTest::newRow("copy written into, its base name taken") << true << true << true;
        QTest::newRow("copy without a record") << false << false << false;
    }
    void caseClashCopyOfAFolderDeletedOnTheServer()
    {
        if (const QString reason = ParvellTest::fuseUnusableReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_TEST_CASE_PRESERVING", "1"}});
        QFETCH(bool, copyWritten);
        QFETCH(bool, otherWritten);
        QFETCH(bool, recorded);
        EngineHarness h;
        ParvellTest::ScratchDir source;
        // Gone before the harness removes the folder it is mounted on.
        const ParvellTest::CaseFoldingMount disk(QDir::cleanPath(h.localRoot()), source.path());
        QVERIFY(disk.isMounted());
        // Enough files that the server's removal of the folder is no mass deletion.
        for (const char *name : {"k1.txt", "k2.txt", "k3.txt", "k4.txt"})
            h.addSynced(QString::fromUtf8(name), "kept");
        // One after the other, so that the second download is the one that meets the clash.
        h.remote().insertFile(QStringLiteral("D/A.txt"), "upper", DiscoveryTest::DiscoveryHarness::baseMtime);
        h.sync();
        h.remote().insertFile(QStringLiteral("D/a.txt"), "lower", DiscoveryTest::DiscoveryHarness::baseMtime);
        h.sync();
        const QByteArrayList copies = h.journal().caseClashConflictRecordPaths();
        QCOMPARE(copies.size(), 1);
        const QString copy = QString::fromUtf8(copies.first());
        QVERIFY(QFileInfo::exists(h.localRoot() + copy));
        const QString base = QString::fromUtf8(h.journal().caseConflictRecordByPath(copy).initialBasePath);
        const QString other = base == QLatin1String("D/a.txt") ? QStringLiteral("D/A.txt") : QStringLiteral("D/a.txt");
        QVERIFY(QFileInfo::exists(h.localRoot() + other));

        const auto localContent = [&h](const QString &path) {
            QFile file(h.localRoot() + path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
        };
        const QByteArray downloaded = localContent(copy);
        const qint64 written = QDateTime::currentSecsSinceEpoch() - 10;
        if (copyWritten)
            h.writeLocal(copy, "the user's words", written);
        if (otherWritten)
            h.writeLocal(other, "the user's other words", written);
        if (!recorded)
            h.journal().deleteCaseClashConflictByPathRecord(copy);
        QVERIFY(h.remote().remove(QStringLiteral("D")));
        h.sync();
        // The run that follows the removal uploads what it kept; one more shows nothing else comes.
        h.sync();
        h.sync();

        const auto remoteContent = [&h](const QString &path) {
            const auto *item = h.remote().find(path);
            return item ? item->content : QByteArray("<missing>");
        };
        if (!copyWritten && recorded) {
            QVERIFY(!QFileInfo::exists(h.localRoot() + QStringLiteral("D")));
            QVERIFY(!h.remote().contains(QStringLiteral("D")));
            return;
        }
        if (!recorded) {
            // Not known as the client wrote it, and its name keeps it out of the uploads.
            QCOMPARE(localContent(copy), downloaded);
            QVERIFY(!h.remote().contains(QStringLiteral("D")));
            QCOMPARE(h.engine().anotherSyncNeeded(), NoFollowUp);
            return;
        }
        if (otherWritten) {
            QCOMPARE(localContent(copy), QByteArray("the user's words"));
            QCOMPARE(remoteContent(other), QByteArray("the user's other words"));
            QCOMPARE(h.remote().children(QStringLiteral("D")), QStringList{TestServer::RemoteTree::nameOf(other)});
            return;
        }
        QVERIFY(!QFileInfo::exists(h.localRoot() + copy));
        QCOMPARE(localContent(base), QByteArray("the user's words"));
        QCOMPARE(remoteContent(base), QByteArray("the user's words"));
        QCOMPARE(h.remote().children(QStringLiteral("D")), QStringList{TestServer::RemoteTree::nameOf(base)});
        QVERIFY(h.journal().caseClashConflictRecordPaths().isEmpty());
        QCOMPARE(h.engine().anotherSyncNeeded(), NoFollowUp);
    }

    // A conflict copy is not uploaded while the server takes none. In a folder another device
    // deleted it stays here, whether it stood there at discovery or came while the run removed
    // the folder, and never makes the folder there again, empty; the user is told of the folder.
    void conflictCopyOfAFolderDeletedOnTheServer_data()
    {
        QTest::addColumn<bool>("sinceDiscovery");
        QTest::newRow("there at discovery") << false;
        QTest::newRow("made since discovery") << true;
    }
    void conflictCopyOfAFolderDeletedOnTheServer()
    {
        QFETCH(bool, sinceDiscovery);
        EngineHarness h;
        // Enough files that the server's removal of the folder is no mass deletion.
        for (const char *name : {"k1.txt", "k2.txt", "k3.txt", "k4.txt"})
            h.addSynced(QString::fromUtf8(name), "kept");
        h.remote().insertFile(QStringLiteral("D/a.txt"), "alpha", DiscoveryTest::DiscoveryHarness::baseMtime);
        QVERIFY(h.sync());
        const QString copy = QStringLiteral("D/a (conflicted copy 2026-01-02 030405).txt");
        const qint64 written = QDateTime::currentSecsSinceEpoch() - 10;
        if (!sinceDiscovery)
            h.writeLocal(copy, "the user's words", written);
        const auto writing = connect(&h.engine(), &SyncEngine::aboutToPropagate, &h.engine(), [&] {
            if (sinceDiscovery)
                h.writeLocal(copy, "the user's words", written);
        });
        SyncFileItem::Status folderStatus = SyncFileItem::NoStatus;
        QString folderError;
        connect(&h.engine(), &SyncEngine::itemCompleted, &h.engine(), [&](const SyncFileItemPtr &item) {
            if (item->_file == QLatin1String("D")) {
                folderStatus = item->_status;
                folderError = item->_errorString;
            }
        });
        QVERIFY(h.remote().remove(QStringLiteral("D")));
        h.sync();
        disconnect(writing);
        if (sinceDiscovery) {
            QCOMPARE(folderStatus, SyncFileItem::SoftError);
            QVERIFY2(folderError.contains(QDir::toNativeSeparators(h.localRoot() + QStringLiteral("D"))),
                     qPrintable(folderError));
        }
        h.sync();
        h.sync();

        QFile kept(h.localRoot() + copy);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("the user's words"));
        QVERIFY(!QFileInfo::exists(h.localRoot() + QStringLiteral("D/a.txt")));
        QVERIFY(!h.remote().contains(QStringLiteral("D")));
    }

    // --- delayed follow-up syncs ---

    void delayedSyncGrouping_data()
    {
        QTest::addColumn<QList<qint64>>("delays"); // for files f0, f1, ... in one discovery
        QTest::addColumn<int>("timers");
        QTest::addColumn<qint64>("longestMs");
        QTest::newRow("one slot") << QList<qint64>{10, 50} << 1 << qint64(50000);
        QTest::newRow("neighbouring slots share a timer") << QList<qint64>{50, 70} << 1 << qint64(70000);
        QTest::newRow("far apart") << QList<qint64>{10, 200} << 2 << qint64(200000);
    }
    void delayedSyncGrouping()
    {
        QFETCH(QList<qint64>, delays);
        QFETCH(int, timers);
        QFETCH(qint64, longestMs);
        EngineHarness h;
        auto &engine = h.engine();
        engine._discovery = std::make_unique<DiscoveryPhase>();
        for (int i = 0; i < delays.size(); ++i)
            engine._discovery->_delayedSyncPaths.insert(QStringLiteral("f%1").arg(i), delays.at(i));
        engine.slotScheduleFilesDelayedSync();
        engine._discovery.reset();

        QCOMPARE(engine._scheduledSyncTimers.size(), timers);
        qint64 longest = 0;
        QSet<QString> covered;
        for (const auto &timer : std::as_const(engine._scheduledSyncTimers)) {
            QVERIFY(timer->isActive());
            QVERIFY(timer->isSingleShot());
            longest = std::max<qint64>(longest, timer->interval());
            covered.unite(timer->coveredFiles);
        }
        QCOMPARE(longest, longestMs);
        QCOMPARE(covered.size(), delays.size());
        QCOMPARE(engine._delayedSyncTimerByFile.size(), delays.size());
    }

    void delayedSyncReuseAndUnschedule()
    {
        EngineHarness h;
        auto &engine = h.engine();
        schedule(engine, QStringLiteral("a"), 100);
        QCOMPARE(engine._scheduledSyncTimers.size(), 1);
        const auto first = engine._scheduledSyncTimers.first();

        // 25 s earlier than the timer: reused as it is, firing later than asked.
        schedule(engine, QStringLiteral("b"), 75);
        QCOMPARE(engine._scheduledSyncTimers.size(), 1);
        QCOMPARE(first->interval(), 100000);
        QCOMPARE(first->coveredFiles, (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
        // More than half a slot away: a timer of its own.
        schedule(engine, QStringLiteral("c"), 65);
        QCOMPARE(engine._scheduledSyncTimers.size(), 2);
        // Covered by a timer at least as long: nothing new; a longer delay is grouped again.
        schedule(engine, QStringLiteral("a"), 90);
        QCOMPARE(engine._scheduledSyncTimers.size(), 2);
        schedule(engine, QStringLiteral("a"), 300);
        QCOMPARE(engine._scheduledSyncTimers.size(), 3);

        // Unscheduling the only file of a timer drops it.
        unschedule(engine, QStringLiteral("c"));
        QCOMPARE(engine._scheduledSyncTimers.size(), 2);
        for (const auto &timer : std::as_const(engine._scheduledSyncTimers))
            QVERIFY(!timer->coveredFiles.contains(QStringLiteral("c")));
    }

    // A lock beyond what a timer's int of milliseconds holds, and a file taken off its timer and
    // locked again.
    void delayedSyncLongAndRenewedLocks()
    {
        EngineHarness h;
        auto &engine = h.engine();
        constexpr qint64 thirtyDays = 30LL * 24 * 3600;
        schedule(engine, QStringLiteral("long"), thirtyDays);
        QCOMPARE(engine._scheduledSyncTimers.size(), 1);
        const auto longTimer = engine._scheduledSyncTimers.first();
        QVERIFY(longTimer->isActive());
        QVERIFY(longTimer->interval() > 24 * 24 * 3600 * 1000);
        // The next run meets the same lock: the running timer covers it.
        schedule(engine, QStringLiteral("long"), thirtyDays);
        QCOMPARE(engine._scheduledSyncTimers.size(), 1);

        schedule(engine, QStringLiteral("a"), 100);
        QCOMPARE(engine._scheduledSyncTimers.size(), 2);
        unschedule(engine, QStringLiteral("a"));
        QCOMPARE(engine._scheduledSyncTimers.size(), 1);
        QVERIFY(!engine._delayedSyncTimerByFile.contains(QStringLiteral("a")));
        // Locked again for as long, or shorter: followed up again.
        for (const qint64 delay : {qint64(100), qint64(40)}) {
            schedule(engine, QStringLiteral("a"), delay);
            QCOMPARE(engine._scheduledSyncTimers.size(), 2);
            const auto timer = engine._delayedSyncTimerByFile.value(QStringLiteral("a"));
            QVERIFY(timer && timer->isActive());
            QCOMPARE(timer->interval(), int(delay * 1000));
            unschedule(engine, QStringLiteral("a"));
        }
        QCOMPARE(engine._scheduledSyncTimers, QList<QSharedPointer<SyncEngine::ScheduledSyncTimer>>{longTimer});
    }

    void delayedSyncTimeoutStartsARun_data()
    {
        QTest::addColumn<bool>("otherEngineRuns");
        QTest::newRow("idle") << false;
        QTest::newRow("another engine runs") << true;
    }
    void delayedSyncTimeoutStartsARun()
    {
        QFETCH(bool, otherEngineRuns);
        EngineHarness h;
        auto &engine = h.engine();
        engine._discovery = std::make_unique<DiscoveryPhase>();
        engine._discovery->_delayedSyncPaths.insert(QStringLiteral("locked.txt"), 0);
        engine.slotScheduleFilesDelayedSync();
        engine._discovery.reset();
        SyncEngine::s_anySyncRunning = otherEngineRuns;

        QTRY_VERIFY(engine._scheduledSyncTimers.isEmpty());
        QVERIFY(engine._delayedSyncTimerByFile.isEmpty());
        if (otherEngineRuns) {
            QVERIFY(!engine.isRunActive());
            QCOMPARE(h.finishedCount, 0);
        } else {
            QVERIFY(engine.isRunActive() || h.finishedCount == 1);
            QVERIFY(h.finishedCount == 1 || h.waitForFinished());
        }
        SyncEngine::s_anySyncRunning = false;
    }

private:
    // The child's part of a killed run: one sync, one transfer at a time, of the folder the
    // parent prepared.
    static void runChildSync()
    {
        SyncJournalDb journal(qEnvironmentVariable("PARVELL_TEST_JOURNAL"));
        const auto account = NetworkTest::loopbackAccountFromEnvironment();
        SyncOptions options;
        options._vfs = QSharedPointer<VfsOff>::create();
        options._parallelNetworkJobs = 1;
        SyncEngine engine(account, qEnvironmentVariable("PARVELL_TEST_LOCAL_ROOT"), options, QStringLiteral("/"),
                          &journal);
        engine.excludedFiles().addManualExclude(QStringLiteral("*.~*"));
        QSignalSpy finished(&engine, &SyncEngine::finished);
        engine.startSync();
        QVERIFY(finished.wait(60000));
        QVERIFY(finished.first().first().toBool());
    }
};

} // namespace HKV

QTEST_GUILESS_MAIN(HKV::TestSyncEngine)
#include "testsyncengine.moc"

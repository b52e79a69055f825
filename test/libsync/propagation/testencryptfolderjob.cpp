/*
 * Runs EncryptFolderJob against a test server and checks the three places where its result shows:
 * the finished signal, the server's model and the sync journal. The fixture is shared by the
 * tests, and init() puts its API version and folder back before each run. A test starts a job,
 * lets the event loop run until finished arrives, then reads the server and journal through the
 * small helpers. Refusals are staged by adding faults to the server before the job starts. Most
 * tests give the job only the fixture's journal, while inSyncRun() also gives it a propagator and
 * a sync item.
 */
#include "encryptfolderjob.h"

#include "account.h"
#include "e2eefolderfixture.h"
#include "e2eefolders.h"
#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "propagationtestutil.h"
#include "remotetree.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace HKV;
using JournalStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;
using ItemStatus = EncryptionStatusEnums::ItemEncryptionStatus;

class TestEncryptFolderJob : public QObject
{
    Q_OBJECT

    ParvellTest::E2eeFolderFixture f;

    // Builds a new view over the server's model at each call, so a check reads the model as it is
    // at that moment.
    TestServer::E2eeFolders e2ee() { return TestServer::E2eeFolders(f.server().model); }

    // The job gets no propagator and no sync item here, so it works on the fixture's own journal,
    // which journalStatus() reads.
    std::unique_ptr<EncryptFolderJob> makeJob()
    {
        return std::make_unique<EncryptFolderJob>(f.account(), f.journal(), f.folder(), f.folder(), QStringLiteral("/"),
                                                  QByteArray::number(f.folderId()));
    }

    JournalStatus journalStatus()
    {
        SyncJournalFileRecord record;
        // A failed lookup or a missing record gives a value that no test expects, so a lost record
        // fails the comparison instead of passing as NotEncrypted.
        if (!f.journal()->getFileRecord(f.folder(), &record) || !record.isValid())
            return JournalStatus::EncryptedMigratedV1_2Invalid;
        return record._e2eEncryptionStatus;
    }

    bool serverFlag()
    {
        // find() yields a pointer into the model, so the lock has to be held until the flag behind
        // it has been read.
        QMutexLocker lock(&f.server().model.mutex());
        const auto *item = std::as_const(f.server().model.files()).find(f.folder());
        // A folder the server does not know counts as not encrypted.
        return item && item->encrypted;
    }

    bool serverLocked()
    {
        QMutexLocker lock(&f.server().model.mutex());
        const auto *state = e2ee().state(f.folder());
        return state && state->isLocked();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(f.setUp(), qPrintable(f.errorString())); }

    // Qt Test calls this before each test function and each data row. The version must be set
    // every time because the "1.2" row of journalMarkFollowsTheServer() changes it, while other
    // tests expect the V2_0 status.
    void init()
    {
        f.setApiVersion(QStringLiteral("2.0"));
        f.resetFolder(false);
    }

    void encrypts()
    {
        auto job = makeJob();
        QSignalSpy finished(job.get(), &EncryptFolderJob::finished);
        job->start();
        // wait() counts only emissions that come after it is called, so finished has to arrive
        // from the event loop and not from within start(). It returns false after 30 seconds
        // without a signal.
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toInt(), int(EncryptFolderJob::Success));
        QCOMPARE(finished.first().at(1).value<ItemStatus>(), ItemStatus::EncryptedMigratedV2_0);
        QVERIFY(job->errorString().isEmpty());
        QVERIFY(serverFlag());
        QVERIFY(!e2ee().metadata(f.folder()).isEmpty());
        QVERIFY(!e2ee().signature(f.folder()).isEmpty());
        // Success includes the release of the folder lock: neither the server nor the journal's
        // list of locked folders may still hold one.
        QVERIFY(!serverLocked());
        QCOMPARE(journalStatus(), JournalStatus::EncryptedMigratedV2_0);
        QVERIFY(f.journal()->e2EeLockedFolders().isEmpty());
    }

    // A folder encrypted again under its id (the server kept it when it was deleted) has a
    // document counting from the start under a new key: what was recorded of the documents
    // before does not refuse it, and the earlier key stays known as retired, with its counter.
    void documentsRecordedBeforeAreRetired()
    {
        const QByteArray folderId = QByteArray::number(f.folderId());
        // Records counter 41 with one known key checksum, as if an earlier document had been seen.
        // The job's new document has another key, so this checksum must later turn up as retired
        // with the value 41.
        f.journal()->setE2EeFolderState(folderId, {41, {"checksumOfAnEarlierKey"}});
        auto job = makeJob();
        QSignalSpy finished(job.get(), &EncryptFolderJob::finished);
        job->start();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().at(0).toInt(), int(EncryptFolderJob::Success));

        // The reader shares the job's journal, so the fetch runs against the recorded state. With
        // an empty journal the test would prove nothing about documents seen before.
        EncryptedFolderMetadataHandler reader(f.account(), f.folder(), QStringLiteral("/"), f.journal(), f.folder());
        QSignalSpy fetched(&reader, &EncryptedFolderMetadataHandler::fetchFinished);
        reader.fetchMetadata(EncryptedFolderMetadataHandler::NonEmptyMetadata);
        QVERIFY(fetched.wait(30000));
        QVERIFY2(fetched.first().at(0).toInt() == 200, qPrintable(fetched.first().at(1).toString()));
        QVERIFY(reader.folderMetadata() && reader.folderMetadata()->files().isEmpty());
        const SyncJournalDb::E2EeFolderState state = f.journal()->e2EeFolderState(folderId);
        QCOMPARE(state.retiredKeyChecksums.value("checksumOfAnEarlierKey"), quint64(41));
        // The checksum must have moved, not been copied: a retired key may not also remain among
        // the current ones.
        QVERIFY(!state.keyChecksums.contains("checksumOfAnEarlierKey"));
    }

    // The journal says which format the folder has: the one the server's interface version
    // writes, seen by the first request after the flag, whatever the job's outcome.
    void journalMarkFollowsTheServer_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<JournalStatus>("expected");
        QTest::newRow("2.0") << "2.0" << JournalStatus::EncryptedMigratedV2_0;
        QTest::newRow("1.2") << "1.2" << JournalStatus::EncryptedMigratedV1_2;
    }

    void journalMarkFollowsTheServer()
    {
        QFETCH(QString, apiVersion);
        QFETCH(JournalStatus, expected);
        f.setApiVersion(apiVersion);

        std::optional<JournalStatus> seen;
        const auto look = [this, &seen](const TestServer::ServerRequest &) {
            // Only the first hit counts, since a later request could find the mark already
            // changed.
            if (!seen)
                seen = journalStatus();
        };
        // Covers both ways on from the flag: locking the folder, or taking the flag back.
        // Whichever request comes first records the journal status.
        for (const auto &[verb, endpoint] : {std::pair<QByteArray, QString>{"POST", QStringLiteral("lock")},
                                             std::pair<QByteArray, QString>{"DELETE", QStringLiteral("encrypted")}}) {
            TestServer::Fault fault;
            fault.verb = verb;
            fault.path = e2ee().faultPath(endpoint, f.folder());
            fault.onHit = look;
            f.server().faults.add(fault);
        }

        auto job = makeJob();
        QSignalSpy finished(job.get(), &EncryptFolderJob::finished);
        job->start();
        QVERIFY(finished.wait(30000));
        QVERIFY(seen.has_value());
        QCOMPARE(*seen, expected);
    }

    // A failed encryption leaves a folder that is not encrypted on either side, unless its
    // metadata reached the server: then it is encrypted, only its lock outlived the job.
    void failure_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("encrypted");

        QTest::newRow("flag refused") << QByteArray("PUT") << "encrypted" << 403 << QString() << false;
        QTest::newRow("lock refused") << QByteArray("POST") << "lock" << 423 << "Error locking folder." << false;
        QTest::newRow("store refused") << QByteArray("POST") << "meta-data" << 500 << "Failed to upload metadata"
                                       << false;
        // The one row with encrypted set to true: the metadata is stored before the unlock is
        // refused, so flag, metadata and journal mark all stay.
        QTest::newRow("unlock refused") << QByteArray("DELETE") << "lock" << 500
                                        << EncryptFolderJob::unlockFailedAfterCommitMessage() << true;
    }

    void failure()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, endpoint);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, encrypted);
        f.server().faults.addStatus(verb, e2ee().faultPath(endpoint, f.folder()), status);

        auto job = makeJob();
        QSignalSpy finished(job.get(), &EncryptFolderJob::finished);
        job->start();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().at(0).toInt(), int(EncryptFolderJob::Error));
        // The signal reports NotEncrypted with every error, even when the unlock was refused and
        // the folder is encrypted. isMetadataStored() is what tells that case apart.
        QCOMPARE(finished.first().at(1).value<ItemStatus>(), ItemStatus::NotEncrypted);
        // An empty message in the row means the wording is not fixed, but some error text must
        // still be present.
        if (message.isEmpty())
            QVERIFY(!job->errorString().isEmpty());
        else
            QCOMPARE(job->errorString(), message);
        QCOMPARE(job->isMetadataStored(), encrypted);
        QCOMPARE(serverFlag(), encrypted);
        QCOMPARE(!e2ee().metadata(f.folder()).isEmpty(), encrypted);
        QCOMPARE(journalStatus(), encrypted ? JournalStatus::EncryptedMigratedV2_0 : JournalStatus::NotEncrypted);
        QCOMPARE(finished.size(), 1);
    }

    // Inside a sync run the new folder has no record yet: the job writes it, marked as the
    // server's interface version writes, and unmarks it with the item when it fails.
    void inSyncRun_data()
    {
        QTest::addColumn<int>("lockStatus");
        QTest::newRow("encrypted") << 0;
        QTest::newRow("lock refused") << 423;
    }

    void inSyncRun()
    {
        QFETCH(int, lockStatus);
        // Zero stands for no fault, so the "encrypted" row runs undisturbed.
        if (lockStatus)
            f.server().faults.addStatus("POST", e2ee().faultPath(QStringLiteral("lock"), f.folder()), lockStatus);
        PropagationTest::Fixture sync(f.account());
        QVERIFY(QDir().mkpath(sync.localPath + f.folder()));
        auto item = PropagationTest::makeDir(f.folder(), VAzerEnums::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
        // The item's id carries a suffix after the number, while the job is given the bare number:
        // for folder 12, "12ocinstance" and "12".
        item->_fileId = QByteArray::number(f.folderId()) + "ocinstance";
        item->_etag = "etag";
        item->_modtime = 1700000000;

        // This job writes to the journal of the sync fixture, so the record is read from there
        // below and not through journalStatus().
        EncryptFolderJob job(f.account(), sync.journal.get(), f.folder(), f.folder(), QStringLiteral("/"),
                             QByteArray::number(f.folderId()), sync.propagator.get(), item);
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        QVERIFY(finished.wait(30000));
        SyncJournalFileRecord record;
        QVERIFY(sync.journal->getFileRecord(f.folder(), &record));
        QVERIFY(record.isValid());
        if (lockStatus) {
            QCOMPARE(finished.first().at(0).toInt(), int(EncryptFolderJob::Error));
            // The job changes the shared item itself, so item and journal record must agree after
            // a failure as well as after success.
            QCOMPARE(item->_e2eEncryptionStatus, ItemStatus::NotEncrypted);
            QCOMPARE(record._e2eEncryptionStatus, JournalStatus::NotEncrypted);
            QVERIFY(!serverFlag());
            return;
        }
        QCOMPARE(finished.first().at(0).toInt(), int(EncryptFolderJob::Success));
        QCOMPARE(item->_e2eEncryptionStatus, ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(record._e2eEncryptionStatus, JournalStatus::EncryptedMigratedV2_0);
        QVERIFY(serverFlag());
        QVERIFY(!e2ee().metadata(f.folder()).isEmpty());
    }
};

// Supplies a QCoreApplication without a GUI, whose event loop the signal spies need. The moc
// include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestEncryptFolderJob)
#include "testencryptfolderjob.moc"

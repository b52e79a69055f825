/*
 * Runs the KeychainChunk write, read and delete jobs against a real keyring session and checks
 * results, signals, log output and object lifetime. Entries are written through the jobs and then
 * looked up a second time through plain QtKeychain, so a fault shared by the write and read jobs
 * cannot hide itself. The session is started once before the tests and stays up until the last
 * one. Tests share that keyring, so each uses its own key names and most remove what they stored.
 * Jobs delete themselves through the event loop unless auto-delete is switched off.
 */
#include "abstractcredentials.h"
#include "account.h"
#include "keychainchunk.h"
#include "keyringsession.h"
#include "logcapture.h"
#include "ownprocess.h"
#include "theme.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;

class TestKeychainChunk : public QObject
{
    Q_OBJECT

private:
    // Stays null in the child process that must run without a keyring; otherwise it lives from
    // initTestCase() to cleanupTestCase().
    std::unique_ptr<ParvellTest::KeyringSession> _keyring;

    // Reads the entry straight through QtKeychain, bypassing the jobs under test.
    static QByteArray readRaw(const QString &key, QKeychain::Error *error)
    {
        QKeychain::ReadPasswordJob job(Theme::instance()->appName());
        // The job lives on the stack, so it must not schedule its own deletion.
        job.setAutoDelete(false);
        job.setKey(key);
        QSignalSpy finished(&job, &QKeychain::Job::finished);
        job.start();
        // On a timeout *error keeps the caller's value. Callers therefore preset it, or carry over
        // a value, that differs from the one they expect next.
        if (!finished.wait(10000))
            return {};
        *error = job.error();
        return job.binaryData();
    }

    // Deferred deletes wait for control to return to the event loop, which does not happen inside
    // a test function. Sending them explicitly, for all receivers, makes self-deletion observable
    // at a known point.
    static void deferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

private Q_SLOTS:
    void initTestCase()
    {
        // A child that must find no Secret Service runs without the keyring.
        if (ParvellTest::inOwnProcess() && qEnvironmentVariableIsSet("PARVELL_TEST_NO_KEYRING"))
            return;
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
    }

    void cleanupTestCase() { _keyring.reset(); }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("text") << QByteArrayLiteral("s3cret pässword");
        // The explicit length is needed because the first byte is zero; without it the array would
        // end up empty.
        QByteArray binary("\x00\x01\xff\xfe\n\r", 6);
        QTest::newRow("binary") << binary;
        // Far longer than the chunk size older clients split values at.
        QByteArray longValue;
        // Appends "0,", "1,", "2," and so on. The loop stops after 51851, at 300002 bytes, and the
        // varying digits would reveal lost or reordered pieces.
        for (int i = 0; longValue.size() < 300000; ++i)
            longValue += QByteArray::number(i) + ',';
        QTest::newRow("long") << longValue;
    }

    void roundTrip()
    {
        QFETCH(QByteArray, value);
        const QString key = QStringLiteral("roundtrip-") + QString::fromLatin1(QTest::currentDataTag());

        // Installed before the first job so that the final count covers the write, the read and
        // the delete.
        ParvellTest::LogCapture log;
        QVERIFY((new KeychainChunk::WriteJob(key, value))->exec());

        // Stored whole under the bare key.
        auto rawError = QKeychain::OtherError;
        QCOMPARE(readRaw(key, &rawError), value);
        QCOMPARE(rawError, QKeychain::NoError);

        // With auto-delete left on, the results stay readable after exec() until deferredDeletes()
        // runs; the QPointer then proves that the job is gone.
        QPointer<KeychainChunk::ReadJob> read = new KeychainChunk::ReadJob(key);
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), value);
        // The binary row is not valid UTF-8, so its text form is lossy; both sides go through the
        // same conversion and still compare equal.
        QCOMPARE(read->textData(), QString::fromUtf8(value));
        QCOMPARE(read->error(), QKeychain::NoError);
        deferredDeletes();
        QVERIFY(read.isNull());

        QVERIFY((new KeychainChunk::DeleteJob(key))->exec());
        readRaw(key, &rawError);
        // rawError was NoError before this lookup, so a timeout would fail here rather than pass
        // as a missing entry.
        QCOMPARE(rawError, QKeychain::EntryNotFound);
        QCOMPARE(log.count(QtWarningMsg, QString()), 0);
    }

    void asynchronousWriteAndRead()
    {
        const auto key = QStringLiteral("async");
        auto write = new KeychainChunk::WriteJob(key, "async value", this);
        QPointer<KeychainChunk::WriteJob> writeGuard = write;
        QSignalSpy written(write, &KeychainChunk::WriteJob::finished);
        write->start();
        QVERIFY(written.wait(10000));
        QCOMPARE(written.count(), 1);
        // The signal carries the job itself, which is how a receiver gets at the error and data.
        QCOMPARE(written.at(0).at(0).value<KeychainChunk::WriteJob *>(), write);
        QCOMPARE(write->error(), QKeychain::NoError);
        deferredDeletes();
        QVERIFY(writeGuard.isNull());

        auto read = new KeychainChunk::ReadJob(key, this);
        // Keeps the job alive through deferredDeletes() below, so the test has to delete it by
        // hand.
        read->setAutoDelete(false);
        QSignalSpy readDone(read, &KeychainChunk::ReadJob::finished);
        read->start();
        QVERIFY(readDone.wait(10000));
        QCOMPARE(read->textData(), QStringLiteral("async value"));
        deferredDeletes();
        QCOMPARE(readDone.count(), 1);
        delete read;

        QVERIFY((new KeychainChunk::DeleteJob(key))->exec());
    }

    void emptyWriteFinishesAtOnce()
    {
        auto write = new KeychainChunk::WriteJob(QStringLiteral("empty"), {});
        QSignalSpy finished(write, &KeychainChunk::WriteJob::finished);
        QVERIFY(write->exec());
        // Only the spy is used after exec(), since the job may delete itself.
        QCOMPARE(finished.count(), 1);
    }

    void readMissing_data()
    {
        QTest::addColumn<bool>("expected");
        QTest::newRow("unexpected") << false;
        QTest::newRow("expected") << true;
    }

    void readMissing()
    {
        QFETCH(bool, expected);
        const auto key = QStringLiteral("does-not-exist");
        ParvellTest::LogCapture log;

        auto read = new KeychainChunk::ReadJob(key);
        read->setEntryNotFoundExpected(expected);
        read->setAutoDelete(false);
        QSignalSpy finished(read, &KeychainChunk::ReadJob::finished);
        read->start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(read->error(), QKeychain::EntryNotFound);
        QVERIFY(read->binaryData().isEmpty());
        // The flag affects the warning alone: the error is EntryNotFound in both rows.
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Unable to read")), expected ? 0 : 1);
        delete read;

        // Drops the warning from the "unexpected" row, which would otherwise count against the
        // synchronous read.
        log.clear();
        auto syncRead = new KeychainChunk::ReadJob(key);
        syncRead->setEntryNotFoundExpected(true);
        QVERIFY(!syncRead->exec());
        QCOMPARE(log.count(QtWarningMsg, QString()), 0);
    }

    void accountKeys()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/sub")));
        account->setId(QStringLiteral("3"));
        const auto url = account->url().toString();
        // The two keys differ only in the account id, "3" against none, so both entries can exist
        // side by side.
        const auto current = AbstractCredentials::keychainKey(url, QStringLiteral("secret"), QStringLiteral("3"));
        const auto legacy = AbstractCredentials::keychainKey(url, QStringLiteral("secret"), QString());

        QVERIFY((new KeychainChunk::WriteJob(account.data(), QStringLiteral("secret"), "current"))->exec());
        QVERIFY((new KeychainChunk::WriteJob(legacy, "legacy"))->exec());
        auto rawError = QKeychain::OtherError;
        // Shows that the job given an account and a short name stores under the same key that
        // keychainKey() builds.
        QCOMPARE(readRaw(current, &rawError), QByteArray("current"));

        // The last argument selects the entry: false reads the key with the account id, true the
        // one without it.
        auto read = new KeychainChunk::ReadJob(account.data(), QStringLiteral("secret"), false);
        read->setAutoDelete(false);
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), QByteArray("current"));
        delete read;
        read = new KeychainChunk::ReadJob(account.data(), QStringLiteral("secret"), true);
        read->setAutoDelete(false);
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), QByteArray("legacy"));
        delete read;

        // Migration deletes the old entry only.
        QVERIFY((new KeychainChunk::DeleteJob(account.data(), QStringLiteral("secret"), true))->exec());
        readRaw(legacy, &rawError);
        QCOMPARE(rawError, QKeychain::EntryNotFound);
        QCOMPARE(readRaw(current, &rawError), QByteArray("current"));
        QVERIFY((new KeychainChunk::DeleteJob(account.data(), QStringLiteral("secret"), false))->exec());
        readRaw(current, &rawError);
        QCOMPARE(rawError, QKeychain::EntryNotFound);
    }

    void readRetriesWhenNoBackend()
    {
        // The variable makes initTestCase() return before starting a keyring, and the bus address
        // leads nowhere, so no backend can be reached.
        PARVELL_IN_OWN_PROCESS(
                {{"PARVELL_TEST_NO_KEYRING", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/parvell-bus"}});
        ParvellTest::LogCapture log;
        auto read = new KeychainChunk::ReadJob(QStringLiteral("any"));
        QSignalSpy finished(read, &KeychainChunk::ReadJob::finished);
        read->start();
        QTRY_VERIFY(log.contains(QStringLiteral("Backend unavailable (yet?) Retrying in a few seconds.")));
        // The second attempt comes after ten seconds; the first failure is not reported.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 0);
        QCOMPARE(log.count(QtWarningMsg, QString()), 0);
        delete read;
    }

    // An account removed while its credentials are in the keychain's hands deletes their jobs;
    // the keychain's answer comes later and must find nothing deleted that it calls back.
    void jobDeletedWhileTheKeychainWorks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("write") << "write";
        QTest::newRow("read") << "read";
        QTest::newRow("delete") << "delete";
    }
    void jobDeletedWhileTheKeychainWorks()
    {
        QFETCH(QString, kind);
        const auto key = QStringLiteral("deleted-early");
        auto owner = std::make_unique<QObject>();
        if (kind == QLatin1String("write"))
            (new KeychainChunk::WriteJob(key, "value", owner.get()))->start();
        else if (kind == QLatin1String("read"))
            (new KeychainChunk::ReadJob(key, owner.get()))->start();
        else
            (new KeychainChunk::DeleteJob(key, owner.get()))->start();
        // The keychain takes up a job on the next pass of the loop; then it is at work.
        QCoreApplication::processEvents();
        // Destroys the job as a child of owner while its request is still pending.
        owner.reset();

        // The keychain answers in order: once a later request is answered, so was the first,
        // and a job deleted with its owner would have been called back (a crash, or a report of
        // the sanitized build).
        QKeychain::Error error = QKeychain::NoError;
        // The result does not matter here; the call serves to wait for a later answer.
        readRaw(key, &error);
        deferredDeletes();
        (new KeychainChunk::DeleteJob(key))->exec();
    }

    void deleteMissing()
    {
        // The Secret Service treats removing an absent entry as done; the job passes that on
        // without warnings of its own.
        ParvellTest::LogCapture log;
        auto job = new KeychainChunk::DeleteJob(QStringLiteral("does-not-exist"));
        job->setAutoDelete(false);
        // Backends may differ, so both outcomes are accepted, provided that return value, error
        // and warnings agree.
        const bool deleted = job->exec();
        if (deleted) {
            QCOMPARE(job->error(), QKeychain::NoError);
            QCOMPARE(log.count(QtWarningMsg, QString()), 0);
        } else {
            QCOMPARE(job->error(), QKeychain::EntryNotFound);
            QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Unable to delete")), 1);
        }
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("DeletePasswordJob failed with")), 0);
        delete job;
    }
};

QTEST_GUILESS_MAIN(TestKeychainChunk)
#include "testkeychainchunk.moc"

/*
 * Runs CleanupPollsJob against polls planted in a real journal and checks what it leaves there.
 * Each test adds polls with addPoll(), scripts the server's replies with answerPoll(), then lets
 * runCleanup() drive the job until it is destroyed. The journal's poll, upload and file rows tell
 * afterwards which uploads were settled. The replies must be scripted before the run, which starts
 * polling at once.
 */
#include "cleanuppollsjob.h"
#include "propagationtestutil.h"
#include "server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace PropagationTest;

class TestCleanupPolls : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture> _setup;
    TestServer::Server *_server = nullptr;
    Fixture *_fixture = nullptr;

    // Leaves what an upload that is still being polled would: a poll row, the local file and
    // resume data. The body "abc" has the 3 bytes that both rows give as the size.
    void addPoll(const QString &file, const QString &url)
    {
        SyncJournalDb::PollInfo info;
        info._file = file;
        info._url = url;
        info._modtime = 1700000000;
        info._fileSize = 3;
        _fixture->journal->setPollInfo(info);
        _fixture->dir.writeFile(QStringLiteral("sync/") + file, "abc");
        SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._chunk = 1;
        upload._transferid = 7;
        upload._size = 3;
        upload._modtime = 1700000000;
        _fixture->journal->setUploadInfo(file, upload);
    }

    // Scripts the reply to a GET of the url. With a networkError the request fails in the network
    // layer, and the caller then passes 0 as the status.
    void answerPoll(const QString &url, int status, const QByteArray &body, int networkError = 0)
    {
        TestServer::Fault fault;
        fault.verb = "GET";
        fault.path = url;
        fault.status = status;
        fault.body = body;
        fault.contentType = "application/json";
        fault.actions.networkError = networkError;
        _server->faults.add(fault);
    }

    static QByteArray finishedBody(const QByteArray &fileId)
    {
        const QString id = QString::fromUtf8(fileId);
        // The ETag is sent in quotes, as HTTP has it: for "id-a" the header value is "etag-id-a"
        // inside quotes, while the journal is expected to hold it without them.
        return QJsonDocument(QJsonObject{{QStringLiteral("status"), QStringLiteral("finished")},
                                         {QStringLiteral("fileId"), id},
                                         {QStringLiteral("ETag"), QStringLiteral("\"etag-%1\"").arg(id)}})
                .toJson();
    }

    QStringList pollFiles()
    {
        QStringList files;
        for (const auto &info : _fixture->journal->getPollInfos())
            files.append(info._file);
        // Sorted, so that comparisons don't depend on the order in which the journal returns its
        // rows.
        files.sort();
        return files;
    }

    SyncJournalFileRecord record(const QString &path)
    {
        SyncJournalFileRecord rec;
        _fixture->journal->getFileRecord(path, &rec);
        return rec;
    }

    // Runs the clean-up to its end; the error when it was aborted, else empty.
    QString runCleanup()
    {
        // The job has no parent and isn't deleted here: it is expected to delete itself at its
        // end.
        auto *job = new CleanupPollsJob(_setup->account, _fixture->journal.get(), _fixture->localPath, _fixture->vfs,
                                        nullptr);
        QSignalSpy finished(job, &CleanupPollsJob::finished);
        QSignalSpy aborted(job, &CleanupPollsJob::aborted);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        // Waiting for the destruction instead of the first end signal lets the next check also
        // catch a job that reports its end twice.
        if (!destroyed.wait(10000))
            return QStringLiteral("no end");
        if (finished.count() + aborted.count() != 1)
            return QStringLiteral("ended %1 times").arg(finished.count() + aborted.count());
        if (aborted.isEmpty())
            return {};
        // The second argument of aborted() is the category, the first is the text returned below.
        if (aborted.first().at(1).value<ErrorCategory>() != ErrorCategory::GenericError)
            return QStringLiteral("wrong category");
        return aborted.first().first().toString();
    }

private Q_SLOTS:
    void init()
    {
        _setup = std::make_unique<ServerFixture>();
        _server = _setup->server.get();
        _fixture = _setup->fixture.get();
    }

    void cleanup() { _setup.reset(); }

    void nothingToDo() { QCOMPARE(runCleanup(), QString()); }

    void finishedUploadsAreRecorded()
    {
        addPoll(QStringLiteral("a.txt"), QStringLiteral("/poll/a"));
        addPoll(QStringLiteral("b.txt"), QStringLiteral("/poll/b"));
        // This url lacks the leading slash, yet its reply is scripted for "/poll/c": a relative
        // url must resolve against the account's server.
        addPoll(QStringLiteral("c.txt"), QStringLiteral("poll/c"));
        answerPoll(QStringLiteral("/poll/a"), 200, finishedBody("id-a"));
        // The server reports that b failed: the record is settled, only a warning is left.
        answerPoll(
                QStringLiteral("/poll/b"), 200,
                QJsonDocument(QJsonObject{{"status", "error"}, {"errorCode", 500}, {"errorMessage", "no"}}).toJson());
        answerPoll(QStringLiteral("/poll/c"), 200, finishedBody("id-c"));

        QCOMPARE(runCleanup(), QString());
        QVERIFY(pollFiles().isEmpty());
        QCOMPARE(record(QStringLiteral("a.txt"))._fileId, QByteArray("id-a"));
        QCOMPARE(record(QStringLiteral("a.txt"))._etag, QByteArray("etag-id-a"));
        QCOMPARE(record(QStringLiteral("c.txt"))._fileId, QByteArray("id-c"));
        QVERIFY(!record(QStringLiteral("b.txt")).isValid());
        // The resume data of a finished upload is gone; that of the failed one stays.
        QVERIFY(!_fixture->journal->getUploadInfo(QStringLiteral("a.txt"))._valid);
        QVERIFY(_fixture->journal->getUploadInfo(QStringLiteral("b.txt"))._valid);
        // Only a and c were converted; the failed b never reached the Vfs.
        QCOMPARE(_fixture->vfs->converted.size(), 2);
    }

    void fatalPollAbortsAndKeepsTheRest()
    {
        addPoll(QStringLiteral("a.txt"), QStringLiteral("/poll/a"));
        addPoll(QStringLiteral("b.txt"), QStringLiteral("/poll/b"));
        // A refused connection is fatal to the whole run, so b must not even be requested although
        // its reply is ready.
        answerPoll(QStringLiteral("/poll/a"), 0, {}, QNetworkReply::ConnectionRefusedError);
        answerPoll(QStringLiteral("/poll/b"), 200, finishedBody("id-b"));

        QVERIFY(!runCleanup().isEmpty());
        QCOMPARE(pollFiles(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        QCOMPARE(_server->log.count("GET", QStringLiteral("/poll/b")), 0);
    }

    // A poll that ends softly but keeps its record would be found again by the next start of the
    // run and polled again at once, for ever: the clean-up ends as aborted instead.
    void keptRecordAborts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // An empty error column means that only the abort itself is checked, not its text, as in
        // the second row.
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "Invalid JSON reply from the poll URL";
        QTest::newRow("unavailable") << 503 << QByteArray() << "";
    }

    void keptRecordAborts()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        addPoll(QStringLiteral("a.txt"), QStringLiteral("/poll/a"));
        addPoll(QStringLiteral("b.txt"), QStringLiteral("/poll/b"));
        answerPoll(QStringLiteral("/poll/a"), status, body);
        answerPoll(QStringLiteral("/poll/b"), 200, finishedBody("id-b"));

        const QString aborted = runCleanup();
        QVERIFY(!aborted.isEmpty());
        if (!error.isEmpty())
            QCOMPARE(aborted, error);
        // Only a's record is certain to remain; whether b was settled before the abort is left
        // open.
        QVERIFY(pollFiles().contains(QStringLiteral("a.txt")));
    }

    void metadataFailureAborts()
    {
        addPoll(QStringLiteral("a.txt"), QStringLiteral("/poll/a"));
        answerPoll(QStringLiteral("/poll/a"), 200, finishedBody("id-a"));
        // The poll itself succeeds, but recording the file fails in the Vfs. The resume data must
        // then survive, since it may be dropped only once the file's record is written.
        _fixture->vfs->error = QStringLiteral("placeholder broken");
        QCOMPARE(runCleanup(), QStringLiteral("Error writing metadata to the database"));
        QVERIFY(_fixture->journal->getUploadInfo(QStringLiteral("a.txt"))._valid);
    }
};

QTEST_GUILESS_MAIN(TestCleanupPolls)
#include "testcleanuppolls.moc"

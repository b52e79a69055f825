/*
 * Checks bulk upload from the way files are grouped into requests to the state a failed file
 * leaves behind. Tests write files with localFile(), pass them through runJob() and compare the
 * items, the parts the test server recorded, and the journal or bulkUploadBlackList. The server
 * answers by itself unless answerBulkWith() or a Fault sets the reply. One test enters through the
 * propagator's delayed uploads instead, and two drive PutMultiFileJob directly. init() builds a
 * new fixture each time, so what one test recorded does not reach the next.
 */
#include "account.h"
#include "bulkpropagatorjob.h"
#include "filesystem.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "ocsresponse.h"
#include "propagationtestutil.h"
#include "putmultifilejob.h"
#include "syncjournalfilerecord.h"
#include "transferjobs.h"
#include "uploadchecksum.h"
#include "utility.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace PropagationTest;
using HKV::TestServer::HeaderList;

namespace {

// Old enough that a file does not count as still being written. localFile() puts it both on disk
// and into the item, so the two agree until a test changes one of them.
constexpr time_t pastMtime = 1700000000;

// Lower-case hex, the form expected in the X-File-MD5 header.
QByteArray md5Of(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Says every file is online only and records the pin states it is given.
class OnlineOnlyVfs : public RecordingVfs
{
    Q_OBJECT
public:
    Optional<PinState> pinState(const QString &) override { return PinState::OnlineOnly; }
    // Recording is all this does: pinState() goes on answering OnlineOnly afterwards. A second
    // call for the same path overwrites the first entry.
    bool setPinState(const QString &folderPath, PinState state) override
    {
        pinStates.insert(folderPath, state);
        return true;
    }
    QMap<QString, PinState> pinStates;
};

} // namespace

// Bulk upload and the multi-file request: batches, their part headers, the server's JSON answer
// per file, and what a failed file leaves for the next run.
class TestBulkUpload : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture> _setup;
    TransferJobs _factory;
    QMap<QString, SyncFileItemPtr> _completed;
    // Counts signals rather than files, so an item reported twice makes the count too high.
    int _completions = 0;

    QuenmarkPropagator *propagator() { return _setup->fixture->propagator.get(); }
    // The live model of the running server: a route added or a switch changed here applies to the
    // requests that follow.
    TestServer::ServerModel &model() { return _setup->server->model; }
    QString local(const QString &relative) { return _setup->fixture->localPath + relative; }

    // A local file written long enough ago to be uploaded, and its item as discovery sees it.
    SyncFileItemPtr localFile(const QString &file, const QByteArray &content,
                              VAzerEnums::SyncInstructions instruction = VAzerEnums::VAZER_INSTRUCTION_NEW)
    {
        _setup->fixture->dir.writeFile(QStringLiteral("sync/") + file, content);
        // Has to come after the write, which sets the time to now. Size and time in the item then
        // match the file; a difference would count as a change since discovery and drop the file
        // from the batch.
        FileSystem::setModTime(local(file), pastMtime);
        auto item = makeItem(file, instruction, SyncFileItem::Up);
        item->_size = content.size();
        item->_modtime = pastMtime;
        return item;
    }

    // Runs a bulk upload job of the factory over the items until it finishes; its status.
    SyncFileItem::Status runJob(const std::deque<SyncFileItemPtr> &items, qint64 byteLimit = 0, int countLimit = 0)
    {
        std::unique_ptr<PropagatorJob> job(_factory.createBulkUploadJob(propagator(), items));
        auto *bulk = qobject_cast<BulkPropagatorJob *>(job.get());
        // The check macros return without a value, so in a function with a result they need a
        // lambda around them.
        [&] { QVERIFY(bulk); }();
        // 0 keeps a limit as it is: byteLimit 10 with countLimit 0 sets the bytes to 10 and hands
        // the job its own count limit back. The limits must be in place before the job is
        // scheduled.
        if (byteLimit || countLimit)
            bulk->setBatchLimits(byteLimit ? byteLimit : bulk->batchByteLimit(),
                                 countLimit ? countLimit : bulk->batchCountLimit());
        QSignalSpy finished(job.get(), &PropagatorJob::finished);
        job->scheduleSelfOrChild();
        // wait() notices only signals that come after it is called, so the job has to finish from
        // the event loop and not inside scheduleSelfOrChild().
        [&] { QVERIFY(finished.wait(10000)); }();
        // Gives the event loop one more turn, so that a second finished signal still in the queue
        // is seen by the count below.
        QTest::qWait(0);
        [&] { QCOMPARE(finished.count(), 1); }();
        return finished.isEmpty() ? SyncFileItem::NoStatus : finished.first().first().value<SyncFileItem::Status>();
    }

    // The X-File-Path values of each bulk request, in order.
    QList<QStringList> batches() const
    {
        QList<QStringList> result;
        for (const auto &part : std::as_const(_setup->server->model.bulkParts)) {
            // Requests are numbered from 1, so the parts of request 2 go to index 1. A request
            // without parts that comes before a later one with parts shows up as an empty list.
            while (result.size() < part.request)
                result.append(QStringList());
            result[part.request - 1].append(QString::fromUtf8(TestServer::headerValue(part.headers, "X-File-Path")));
        }
        return result;
    }

    // Answers every bulk request with this JSON; run() goes first when given.
    void answerBulkWith(const QJsonObject &answer, std::function<void()> run = {})
    {
        // The handler runs after this function has returned, so it captures the answer and the
        // callback by value. It stores nothing in the model: a file reported as stored through it
        // does not appear among the server's files.
        model().addRoute("POST", QStringLiteral("/remote.php/dav/bulk"),
                         [answer, run](const TestServer::ServerRequest &, TestServer::ServerModel &) {
                             // Runs while the job waits for its reply, so a change made here falls
                             // between the sending of the files and the handling of their results.
                             if (run)
                                 run();
                             return TestServer::jsonResponse(QJsonDocument(answer));
                         });
    }

private Q_SLOTS:
    void init()
    {
        _setup = std::make_unique<ServerFixture>();
        propagator()->setTransferJobFactory(&_factory);
        _completed.clear();
        _completions = 0;
        connect(propagator(), &QuenmarkPropagator::itemCompleted, this,
                [this](const SyncFileItemPtr &item, ErrorCategory) {
                    _completed.insert(item->_file, item);
                    ++_completions;
                });
    }
    void cleanup() { _setup.reset(); }

    void runUploadsHeldBackFilesWithPartHeaders_data()
    {
        QTest::addColumn<bool>("legacyChecksum");
        QTest::newRow("current server") << false;
        QTest::newRow("server needing the MD5 header") << true;
    }
    void runUploadsHeldBackFilesWithPartHeaders()
    {
        QFETCH(bool, legacyChecksum);
        _setup->account->setCapabilities(model().capabilities.toVariantMap());
        // The version decides about the MD5 header: 31.0.0 expects X-File-MD5 in each part beside
        // QM-Checksum, 32.0.0 expects QM-Checksum alone.
        _setup->account->setServerVersion(legacyChecksum ? QStringLiteral("31.0.0") : QStringLiteral("32.0.0"));
        auto &remoteOld = _setup->server->files().insertFile(QStringLiteral("old.txt"), "before");
        // A copy, because the upload gives the remote file a new etag, while If-Match has to carry
        // the one from before.
        const QByteArray oldEtag = remoteOld.etag;

        auto fresh = localFile(QStringLiteral("fresh.txt"), "fresh content");
        // A file without content still needs a part of its own, with a Content-Length of 0.
        auto empty = localFile(QStringLiteral("empty.txt"), "");
        auto old = localFile(QStringLiteral("old.txt"), "after", VAzerEnums::VAZER_INSTRUCTION_SYNC);
        old->_etag = oldEtag;
        // The record sets no base file id, so the header for it must be left out of the part
        // rather than sent empty.
        ConflictRecord conflict;
        conflict.path = "fresh.txt";
        conflict.baseEtag = "base-etag";
        conflict.baseModtime = 1600000000;
        _setup->fixture->journal->setConflictRecord(conflict);

        // The propagator holds no upload back by itself; pushed ones go out together at the end.
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        // The run is not over when start() returns, so the tasks pushed right after it still
        // belong to it.
        propagator()->start(SyncFileItemVector());
        for (const auto &item : {fresh, empty, old})
            propagator()->pushDelayedUploadTask(item);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);

        // Files join the request in the order their checksums are ready.
        QCOMPARE(batches().size(), 1);
        QStringList sent = batches().first();
        sent.sort();
        QCOMPARE(sent, (QStringList{"/empty.txt", "/fresh.txt", "/old.txt"}));
        QMap<QString, TestServer::ServerModel::BulkPart> parts;
        for (const auto &part : model().bulkParts) {
            parts.insert(QString::fromUtf8(TestServer::headerValue(part.headers, "X-File-Path")), part);
            QByteArrayList names;
            for (const auto &header : part.headers)
                names.append(header.first);
            QByteArrayList sorted = names;
            // The comparison is by bytes, so Content-Length comes before If-Match, QM-Checksum and
            // X-File-MD5. It is the order that walking through a QMap of header names gives.
            std::sort(sorted.begin(), sorted.end());
            QCOMPARE(names, sorted);
            QCOMPARE(TestServer::headerValue(part.headers, "Content-Type"), QByteArray("application/octet-stream"));
            QCOMPARE(TestServer::headerValue(part.headers, "X-File-Mtime"), QByteArray::number(qint64(pastMtime)));
            // The length announced in the part has to equal the number of bytes the server counted
            // for it.
            QCOMPARE(TestServer::headerValue(part.headers, "Content-Length"), QByteArray::number(part.size));
            QCOMPARE(TestServer::hasHeader(part.headers, "X-File-MD5"), legacyChecksum);
            QVERIFY(TestServer::headerValue(part.headers, "QM-Checksum").startsWith("SHA1:"));
        }
        const HeaderList freshHeaders = parts.value(QStringLiteral("/fresh.txt")).headers;
        const HeaderList oldHeaders = parts.value(QStringLiteral("/old.txt")).headers;
        if (legacyChecksum)
            QCOMPARE(TestServer::headerValue(freshHeaders, "X-File-MD5"), md5Of("fresh content"));
        QCOMPARE(parts.value(QStringLiteral("/empty.txt")).size, 0);
        QVERIFY(!TestServer::hasHeader(freshHeaders, "If-Match"));
        // The item holds the etag bare; the header carries it in double quotes. fresh.txt is new
        // and has no version to match, so its part goes without the header.
        QCOMPARE(TestServer::headerValue(oldHeaders, "If-Match"), '"' + oldEtag + '"');
        QCOMPARE(TestServer::headerValue(freshHeaders, "QM-Conflict"), QByteArray("1"));
        QCOMPARE(TestServer::headerValue(freshHeaders, "QM-ConflictBaseEtag"), QByteArray("base-etag"));
        QCOMPARE(TestServer::headerValue(freshHeaders, "QM-ConflictBaseMtime"), QByteArray("1600000000"));
        QVERIFY(!TestServer::hasHeader(freshHeaders, "QM-ConflictBaseFileId"));
        // The conflict record belongs to fresh.txt, and its headers must not spill over to another
        // part of the same request.
        QVERIFY(!TestServer::hasHeader(oldHeaders, "QM-Conflict"));

        QCOMPARE(_completions, 3);
        // Etag and file id come from the server's answer. Server, item and journal have to agree
        // on the etag afterwards, or the next run would take the file for changed on the server.
        for (const auto &item : {fresh, empty, old}) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            const TestServer::RemoteItem *remote = _setup->server->files().find(item->_file);
            QVERIFY(remote);
            QCOMPARE(item->_etag, remote->etag);
            QCOMPARE(item->_fileId, remote->ocId());
            SyncJournalFileRecord record;
            QVERIFY(_setup->fixture->journal->getFileRecord(item->_file, &record) && record.isValid());
            QCOMPARE(record._etag, remote->etag);
            // No upload entry may be left in the journal once the file is stored.
            QVERIFY(!_setup->fixture->journal->getUploadInfo(item->_file)._valid);
        }
        QCOMPARE(_setup->server->files().find(QStringLiteral("old.txt"))->content, QByteArray("after"));
        QVERIFY(_setup->fixture->bulkUploadBlackList.isEmpty());
        QVERIFY(!propagator()->_anotherSyncNeeded);
    }

    void batchForming_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<qint64>("byteLimit");
        QTest::addColumn<int>("countLimit");
        QTest::addColumn<QList<int>>("batchLengths");
        // 50 is above the bound of 10 and fills a request by itself; 5 + 5 = 10 then fit into the
        // second.
        QTest::newRow("one file above the bound goes alone")
                << QList<int>{50, 5, 5} << qint64(10) << 0 << QList<int>{1, 2};
        // 4 + 4 = 8 is still below 10, so a third file is taken and brings the request to 12. The
        // last two make a request of 8. A request may thus exceed the bound by part of its last
        // file.
        QTest::newRow("the file crossing the bound is the last taken")
                << QList<int>{4, 4, 4, 4, 4} << qint64(10) << 0 << QList<int>{3, 2};
        // The byte limit of 0 leaves the job's own in force, which five files of one byte do not
        // reach, so the count alone splits them: 2 + 2 + 1.
        QTest::newRow("count cap") << QList<int>{1, 1, 1, 1, 1} << qint64(0) << 2 << QList<int>{2, 2, 1};
    }
    void batchForming()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(qint64, byteLimit);
        QFETCH(int, countLimit);
        std::deque<SyncFileItemPtr> items;
        // The size in the row is the number of bytes written, since localFile() takes the item's
        // size from the content.
        for (int i = 0; i < sizes.size(); ++i)
            items.push_back(localFile(QStringLiteral("f%1").arg(i), QByteArray(sizes.at(i), 'x')));
        QCOMPARE(runJob(items, byteLimit, countLimit), SyncFileItem::Success);
        QList<int> lengths;
        for (const QStringList &batch : batches())
            lengths.append(int(batch.size()));
        QTEST(lengths, "batchLengths");
        QCOMPARE(_completions, sizes.size());
    }

    void batchHoldsAtMostAHundredFiles()
    {
        // The maximum chunk size alone (5 GB by default) would put every file into one request,
        // all held in memory at once.
        std::deque<SyncFileItemPtr> items;
        // One more than the cap, with one byte each, so that the count and not the bytes causes
        // the second request.
        for (int i = 0; i < 101; ++i)
            items.push_back(localFile(QStringLiteral("f%1").arg(i), "x"));
        QCOMPARE(runJob(items), SyncFileItem::Success);
        QCOMPARE(batches().size(), 2);
        QCOMPARE(batches().first().size(), 100);
        QCOMPARE(_completions, 101);
        // This job is not started; it is created just to read the byte limit a fresh job has.
        std::unique_ptr<PropagatorJob> job(_factory.createBulkUploadJob(propagator(), {}));
        QVERIFY(qobject_cast<BulkPropagatorJob *>(job.get())->batchByteLimit()
                < propagator()->syncOptions().maxChunkSize());
    }

    // Each row is the JSON object the server returns for one file, followed by what the item must
    // hold afterwards. httpCode is the code stored in the item: a refused entry ends with 412.
    void resultTable_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("removeLocal");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<bool>("shared");
        using O = QJsonObject;
        const auto ok = SyncFileItem::Success;
        QTest::newRow("stored, nothing else")
                << O{{"error", false}} << false << ok << QString() << 200 << QByteArray() << QByteArray() << false;
        // The file was stored, but without an etag and with the local file gone the item cannot
        // count as done. In the next row the etag makes the same situation a Success.
        QTest::newRow("stored, local file gone, no etag") << O{{"error", false}} << true << SyncFileItem::SoftError
                                                          << QStringLiteral("The local file was removed during sync.")
                                                          << 200 << QByteArray() << QByteArray() << false;
        QTest::newRow("stored, local file gone, etag") << O{{"error", false}, {"etag", "\"e1\""}} << true << ok
                                                       << QString() << 200 << QByteArray("e1") << QByteArray() << false;
        QTest::newRow("refused with message")
                << O{{"error", true}, {"message", "Quota exceeded"}} << false << SyncFileItem::NormalError
                << QStringLiteral("Quota exceeded") << 412 << QByteArray() << QByteArray() << false;
        // A file counts as stored only if "error" is the boolean false. Without the member the
        // file is treated as refused, and the etag sent along is not taken over.
        QTest::newRow("no error member") << O{{"etag", "e1"}} << false << SyncFileItem::NormalError << QString() << 412
                                         << QByteArray() << QByteArray() << false;
        // The text "false" is not the boolean, so this entry is refused too, with no message to
        // show.
        QTest::newRow("error as a string") << O{{"error", "false"}} << false << SyncFileItem::NormalError << QString()
                                           << 412 << QByteArray() << QByteArray() << false;
        // Three different values tell which member was read: QM-ETag wins, and the quotes around
        // the value are removed.
        QTest::newRow("etag precedence") << O{{"error", false},
                                              {"QM-ETag", "\"q\""},
                                              {"ETag", "\"u\""},
                                              {"etag", "\"l\""}}
                                         << false << ok << QString() << 200 << QByteArray("q") << QByteArray() << false;
        QTest::newRow("only etag") << O{{"error", false}, {"etag", "\"l\""}} << false << ok << QString() << 200
                                   << QByteArray("l") << QByteArray() << false;
        // The two ids differ, so the result shows which member was taken.
        QTest::newRow("fileid wins over QM-FileID")
                << O{{"error", false}, {"QM-FileID", "111"}, {"fileid", "222"}} << false << ok << QString() << 200
                << QByteArray() << QByteArray("222") << false;
        QTest::newRow("QM-FileID alone ends empty") << O{{"error", false}, {"QM-FileID", "111"}} << false << ok
                                                    << QString() << 200 << QByteArray() << QByteArray() << false;
        // The permission string is what sets the shared flag here; the rows without one expect
        // false.
        QTest::newRow("shared permission") << O{{"error", false}, {"permissions", "SRDNVW"}} << false << ok << QString()
                                           << 200 << QByteArray() << QByteArray() << true;
        // A number or a boolean in place of a text is read as empty and does not make the stored
        // file fail.
        QTest::newRow("non-string values read as empty")
                << O{{"error", false}, {"etag", 5}, {"fileid", true}} << false << ok << QString() << 200 << QByteArray()
                << QByteArray() << false;
    }
    void resultTable()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(bool, removeLocal);
        auto item = localFile(QStringLiteral("a.txt"), "content");
        const QString path = local(QStringLiteral("a.txt"));
        // The local file disappears inside the request handler, when its content has already been
        // sent but the result has not yet been handled.
        answerBulkWith(QJsonObject{{"/a.txt", answer}}, [removeLocal, path] {
            if (removeLocal)
                QFile::remove(path);
        });
        const SyncFileItem::Status jobStatus = runJob({item});
        QCOMPARE(_completions, 1);
        QTEST(item->_status, "status");
        QTEST(item->_errorString, "error");
        QTEST(int(item->_httpErrorCode), "httpCode");
        QTEST(item->_etag, "etag");
        QTEST(item->_fileId, "fileId");
        QTEST(item->_isShared, "shared");
        const bool failed = item->_status != SyncFileItem::Success;
        // The job reports NormalError for a failed file even where the item itself has just a
        // SoftError, as in the row without an etag.
        QCOMPARE(jobStatus, failed ? SyncFileItem::NormalError : SyncFileItem::Success);
        // A failed file takes the ordinary upload in the next run.
        QCOMPARE(_setup->fixture->bulkUploadBlackList.contains(QStringLiteral("a.txt")), failed);
        // A removed local file asks for another sync even if the item succeeded, because the
        // removal itself still has to be synchronised.
        QCOMPARE(propagator()->_anotherSyncNeeded, failed || removeLocal);
        // A refusal is counted in the journal, so the file's error count survives this run.
        if (item->_httpErrorCode == 412)
            QCOMPARE(_setup->fixture->journal->getUploadInfo(QStringLiteral("a.txt"))._errorCount, 1);
    }

    void filesWithoutResult_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // The number in the text is Qt's own error code and not the HTTP status: a reply of 500
        // gives "Network error: 401", the value of InternalServerError.
        QTest::newRow("failed request, body no JSON")
                << 500 << QByteArray("<html>oops</html>")
                << QStringLiteral("Network error: %1").arg(int(QNetworkReply::InternalServerError));
        // The body is valid JSON but has no entry for either file. A successful request alone must
        // not count as success for its files.
        QTest::newRow("request fine, file missing from the answer")
                << 200 << QByteArray("{}") << QStringLiteral("The server sent no result for this file");
    }
    void filesWithoutResult()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // Takes the place of the server's own answer to this verb and path, so neither file gets a
        // result of its own.
        TestServer::Fault fault;
        fault.verb = "POST";
        fault.path = QStringLiteral("/remote.php/dav/bulk");
        fault.status = status;
        fault.body = body;
        fault.contentType = status == 200 ? "application/json" : "text/html";
        _setup->server->faults.add(fault);
        auto a = localFile(QStringLiteral("a.txt"), "a");
        auto b = localFile(QStringLiteral("b.txt"), "b");
        QCOMPARE(runJob({a, b}), SyncFileItem::NormalError);
        QCOMPARE(_completions, 2);
        // Without a result per file the failure applies to the whole batch: both items get the
        // same error and are kept from bulk upload next time.
        for (const auto &item : {a, b}) {
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            QCOMPARE(item->_errorString, error);
            QVERIFY(_setup->fixture->bulkUploadBlackList.contains(item->_file));
        }
    }

    // In each row one of two files drops out before the request is built. The error column may
    // hold a %1, which the test fills with the path of the local file.
    void preparationDropsOut_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("anotherSync");
        QTest::newRow("changed since discovery") << "changed" << SyncFileItem::SoftError
                                                 << "Local file changed during syncing. It will be resumed." << true;
        QTest::newRow("still being written")
                << "recent" << SyncFileItem::SoftError << "Local file changed during sync." << true;
        // A time of 0 is invalid and is first replaced on disk. The new time is so fresh that the
        // file then counts as still being written and waits for the next run.
        QTest::newRow("invalid time repaired, then too recent")
                << "zero" << SyncFileItem::SoftError << "Local file changed during sync." << true;
        QTest::newRow("removed") << "removed" << SyncFileItem::SoftError << "File Removed (start upload) %1" << true;
    }
    void preparationDropsOut()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QFETCH(bool, anotherSync);
        auto good = localFile(QStringLiteral("good.txt"), "good");
        auto bad = localFile(QStringLiteral("bad.txt"), "bad");
        const QString badPath = local(QStringLiteral("bad.txt"));
        if (kind == QLatin1String("changed")) {
            // Just the time on disk moves, by a minute; the item keeps the old one. That
            // difference is enough to count as a change, although the content is the same.
            FileSystem::setModTime(badPath, pastMtime + 60);
        } else if (kind == QLatin1String("recent")) {
            // Item and disk agree on the current time, so the age of the file is the one thing
            // that can stop it.
            bad->_modtime = QDateTime::currentSecsSinceEpoch();
            FileSystem::setModTime(badPath, bad->_modtime);
        } else if (kind == QLatin1String("zero")) {
            bad->_modtime = 0;
            FileSystem::setModTime(badPath, 0);
        } else if (kind == QLatin1String("removed")) {
            QFile::remove(badPath);
            // QFETCH gives the test its own copy of the value, so filling in the path does not
            // alter the row.
            error = error.arg(badPath);
        }
        // A failed file of the batch makes the job finish with an error; the others go out.
        QCOMPARE(runJob({good, bad}), SyncFileItem::NormalError);
        QCOMPARE(_completions, 2);
        QCOMPARE(good->_status, SyncFileItem::Success);
        QTEST(bad->_status, "status");
        QCOMPARE(bad->_errorString, error);
        QCOMPARE(batches(), (QList<QStringList>{{"/good.txt"}}));
        QVERIFY(!_setup->server->files().contains(QStringLiteral("bad.txt")));
        // Even a SoftError during preparation sends the file to the ordinary upload in the next
        // run.
        QVERIFY(_setup->fixture->bulkUploadBlackList.contains(QStringLiteral("bad.txt")));
        QCOMPARE(propagator()->_anotherSyncNeeded, anotherSync);
        // The repaired time must have been written to the file itself and not just to the item.
        if (kind == QLatin1String("zero"))
            QVERIFY(FileSystem::getModTime(badPath) > pastMtime);
    }

    // A file of an encrypted folder never goes into a batch: the ordinary upload takes it, which
    // here refuses it, as the server offers no end-to-end encryption.
    void encryptedFileTakesTheOrdinaryUpload()
    {
        auto good = localFile(QStringLiteral("good.txt"), "good");
        auto secret = localFile(QStringLiteral("secret.txt"), "secret");
        // This status in the item is what marks the file as encrypted; no encrypted folder is set
        // up on either side.
        secret->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        // The encrypted file comes first on purpose of order: its failure must not keep good.txt
        // behind it from being sent.
        QCOMPARE(runJob({secret, good}), SyncFileItem::NormalError);
        QCOMPARE(_completions, 2);
        QCOMPARE(good->_status, SyncFileItem::Success);
        QCOMPARE(secret->_status, SyncFileItem::NormalError);
        QCOMPARE(secret->_errorString,
                 QStringLiteral("File secret.txt lies in an end-to-end encrypted folder, but the "
                                "server does not offer end-to-end encryption"));
        QCOMPARE(batches(), (QList<QStringList>{{"/good.txt"}}));
        QVERIFY(!_setup->server->files().contains(QStringLiteral("secret.txt")));
        // The file did not fail as a bulk upload, so there is nothing to hold it back from next
        // time.
        QVERIFY(!_setup->fixture->bulkUploadBlackList.contains(QStringLiteral("secret.txt")));
    }

    void renameTargetIsUploadedUnderTheNewName()
    {
        auto item = localFile(QStringLiteral(" spaced.txt "), "spaces");
        // The item is found on disk under the name with blanks around it. The job has to rename
        // the local file before it is read, and local file, part header and server must then agree
        // on the trimmed name.
        item->_renameTarget = QStringLiteral("spaced.txt");
        QCOMPARE(runJob({item}), SyncFileItem::Success);
        QCOMPARE(batches(), (QList<QStringList>{{"/spaced.txt"}}));
        QVERIFY(QFile::exists(local(QStringLiteral("spaced.txt"))));
        QVERIFY(!QFile::exists(local(QStringLiteral(" spaced.txt "))));
        QCOMPARE(_setup->server->files().find(QStringLiteral("spaced.txt"))->content, QByteArray("spaces"));
    }

    void repeatedFailuresStopTheJob()
    {
        // One file per batch, each refused: the first check after a failure halves the batch
        // size, the next one with the same half stops; the rest waits for the next run.
        QJsonObject answer;
        std::deque<SyncFileItemPtr> items;
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("f%1").arg(i);
            items.push_back(localFile(name, "x"));
            // The server looks files up by path, so the keys start with a slash. All four entries
            // are in the one answer because the same JSON goes out for each request.
            answer.insert(QLatin1Char('/') + name, QJsonObject{{"error", true}, {"message", "no"}});
        }
        answerBulkWith(answer);
        // With a count limit of 1, f0 and f1 take one request each and are reported as failed. f2
        // and f3 keep NoStatus, which shows that the job stopped before their turn.
        QCOMPARE(runJob(items, 0, 1), SyncFileItem::NormalError);
        QCOMPARE(_completions, 2);
        QCOMPARE(items.at(2)->_status, SyncFileItem::NoStatus);
        QCOMPARE(items.at(3)->_status, SyncFileItem::NoStatus);
    }

    void deviceThatCannotOpenEndsTheJob()
    {
        // A folder passes the checks of a file but cannot be read as one: nothing goes out, and
        // the job ends at once without reporting the rest of the batch.
        auto good = localFile(QStringLiteral("a.txt"), "a");
        _setup->fixture->dir.mkpath(QStringLiteral("sync/d"));
        FileSystem::setModTime(local(QStringLiteral("d")), pastMtime);
        auto folder = makeItem(QStringLiteral("d"), VAzerEnums::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
        folder->_modtime = pastMtime;
        // Time and size are taken to match the folder on disk, so the check for changes passes and
        // opening it is the step that fails. The size of a folder depends on the file system and
        // is therefore read, not written as a number.
        folder->_size = FileSystem::getSize(local(QStringLiteral("d")));
        QCOMPARE(runJob({good, folder}), SyncFileItem::NormalError);
        QCOMPARE(_completions, 1);
        QCOMPARE(folder->_status, SyncFileItem::NormalError);
        // The file is first in the list and has nothing wrong with it, yet it keeps NoStatus and
        // can be taken up by the next run.
        QCOMPARE(good->_status, SyncFileItem::NoStatus);
        QCOMPARE(model().bulkRequests, 0);
    }

    void onlineOnlyPinStateIsClearedAfterTheUpload()
    {
        auto vfs = QSharedPointer<OnlineOnlyVfs>::create();
        // Starts from the options in force, so that the Vfs is the one thing that changes.
        SyncOptions options = propagator()->syncOptions();
        options._vfs = vfs;
        propagator()->setSyncOptions(options);
        auto fresh = localFile(QStringLiteral("new.txt"), "n");
        // One new and one changed file, both online only according to the Vfs.
        auto changed = localFile(QStringLiteral("changed.txt"), "c", VAzerEnums::VAZER_INSTRUCTION_SYNC);
        QCOMPARE(runJob({fresh, changed}), SyncFileItem::Success);
        // Only the new file has its pin state reset; the changed one keeps what it has, so the map
        // holds a single entry.
        QCOMPARE(vfs->pinStates, (QMap<QString, PinState>{{QStringLiteral("new.txt"), PinState::Unspecified}}));
    }

    // A file name is no header: a line break in it, or in the base path of its conflict copy,
    // never starts a part header of its own.
    void namesStayInTheirPartHeaders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("line feed") << QStringLiteral("a\nX-Injected: 1.txt");
        QTest::newRow("carriage return and line feed") << QStringLiteral("b\r\nX-Injected: 1.txt");
        // The percent sign is the escape sign of the encoding, so it has to be encoded itself.
        // Otherwise decoding would not give the name back.
        QTest::newRow("percent sign, blank and umlaut") << QStringLiteral("100% \u00fc.txt");
    }
    void namesStayInTheirPartHeaders()
    {
        QFETCH(QString, name);
        auto item = localFile(name, "content");
        ConflictRecord conflict;
        // The path has to equal the item's name for the record to be found. The base path repeats
        // the name so that the line break reaches a second header as well.
        conflict.path = name.toUtf8();
        conflict.initialBasePath = name.toUtf8();
        _setup->fixture->journal->setConflictRecord(conflict);
        QCOMPARE(runJob({item}), SyncFileItem::Success);
        const TestServer::RemoteItem *remote = _setup->server->files().find(name);
        QVERIFY(remote);
        // The content must arrive whole: a line break let through in the headers could also shift
        // where the body starts.
        QCOMPARE(remote->content, QByteArray("content"));
        QCOMPARE(model().bulkParts.size(), 1);
        const HeaderList &headers = model().bulkParts.first().headers;
        QVERIFY(!TestServer::hasHeader(headers, "X-Injected"));
        // The header is compared after decoding, and the result must be the exact name with its
        // line breaks.
        QCOMPARE(QUrl::fromPercentEncoding(TestServer::headerValue(headers, "X-File-Path")), QLatin1Char('/') + name);
    }

    void multiFileJobFinishesOnceAfterAnImmediateError()
    {
        // Without credentials the request fails as it is sent; the job still reports its end
        // once, from the event loop.
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://nowhere.test")));
        const QString path = _setup->fixture->dir.writeFile(QStringLiteral("a.txt"), "a");
        std::vector<SingleUploadFileData> files;
        // The range starts at 0 and is one byte long, which is the whole content of the file. The
        // device is opened before it is handed to the job.
        auto device = std::make_unique<UploadDevice>(path, 0, 1, nullptr);
        QVERIFY(device->open(QIODevice::ReadOnly));
        files.emplace_back(std::move(device), QMap<QByteArray, QByteArray>{{"X-File-Path", "/a.txt"}});
        ParvellTest::LogCapture log(true);
        // The test does not delete the job. The guarded pointer turns null when the job has
        // deleted itself, which is checked below.
        QPointer<PutMultiFileJob> job = new PutMultiFileJob(
                account, QUrl(QStringLiteral("https://nowhere.test/remote.php/dav/bulk")), std::move(files));
        QSignalSpy finished(job.data(), &PutMultiFileJob::finishedSignal);
        job->start();
        // The warning is already there when start() returns, so the request failed while it was
        // being sent. The signal still has to come later, or wait() would miss it.
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Network error: ")), 1);
        QVERIFY(finished.wait(5000));
        // Runs the event loop until the job is gone. Counting after that makes sure no further
        // signal can follow.
        QTRY_VERIFY(job.isNull());
        QCOMPARE(finished.count(), 1);
    }

    // A part whose file was rewritten after its checksum, keeping its size, is left out of the
    // request: a server that does not check checksums would keep it under the old one. The other
    // parts go out.
    void partRewrittenAfterItsChecksumIsNotSent()
    {
        // With the check on, the server could refuse the part by itself, and the result would not
        // show that the client had left it out.
        model().verifyChecksums = false;
        const QByteArray checksummed = "as checksummed";
        const QByteArray rewritten = "rewritten now!";
        // Both texts have 14 bytes, so a comparison of sizes cannot notice the difference; the
        // checksum has to.
        QCOMPARE(rewritten.size(), checksummed.size());
        const auto sha1 = [](const QByteArray &data) -> QByteArray {
            return "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
        };
        std::vector<SingleUploadFileData> parts;
        // Held here as well as by the devices, because the devices move into the job and the
        // results are read after it has finished.
        std::vector<std::shared_ptr<UploadChecksum>> checks;
        const auto addPart = [&](const QString &name, const QByteArray &content, const QByteArray &checksum) {
            const QString path = _setup->fixture->dir.writeFile(QStringLiteral("sync/") + name, content);
            auto device = std::make_unique<UploadDevice>(path, 0, content.size(), nullptr);
            checks.push_back(std::make_shared<UploadChecksum>(checksum, path, content.size()));
            device->setChecksum(checks.back());
            QVERIFY(device->open(QIODevice::ReadOnly));
            parts.emplace_back(
                    std::move(device),
                    QMap<QByteArray, QByteArray>{{"X-File-Path", "/" + name.toUtf8()}, {"QM-Checksum", checksum}});
        };
        // The file is written once, with the new content, and paired with the checksum of the old
        // one. For the job this looks like a file rewritten after its checksum was taken.
        addPart(QStringLiteral("rewritten.txt"), rewritten, sha1(checksummed));
        // Its checksum fits, so this part has to go out although the one before it is dropped.
        addPart(QStringLiteral("kept.txt"), "kept", sha1("kept"));

        const QUrl url = Utility::concatUrlPath(_setup->account->url(), QStringLiteral("/remote.php/dav/bulk"));
        auto *job = new PutMultiFileJob(_setup->account, url, std::move(parts));
        QSignalSpy finished(job, &PutMultiFileJob::finishedSignal);
        job->start();
        QVERIFY(finished.wait(5000));
        QCOMPARE(batches(), QList<QStringList>({{QStringLiteral("/kept.txt")}}));
        // The mismatch is found while the content is read for sending, so it is known on the
        // client and does not depend on the answer.
        QVERIFY(checks.front()->hasFailed());
        QVERIFY(checks.back()->isVerified());
        QVERIFY(!_setup->server->files().contains(QStringLiteral("rewritten.txt")));
        QVERIFY(_setup->server->files().contains(QStringLiteral("kept.txt")));
    }

    void abortTurnsErrorsSoft()
    {
        auto item = localFile(QStringLiteral("a.txt"), "a");
        // The abort is requested while the server is answering, so the upload is under way and its
        // refusal arrives in a run that is already stopping. The same kind of answer without an
        // abort gives NormalError, as in the result table.
        answerBulkWith(QJsonObject{{"/a.txt", QJsonObject{{"error", true}, {"message", "no"}}}},
                       [this] { propagator()->_abortRequested = true; });
        runJob({item});
        QCOMPARE(item->_status, SyncFileItem::SoftError);
    }
};

// Runs the test slots under a QCoreApplication, whose event loop the server and the waiting calls
// depend on.
QTEST_GUILESS_MAIN(TestBulkUpload)
#include "testbulkupload.moc"

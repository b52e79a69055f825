/*
 * Tests the download job by running it against a test server that can misbehave on request, and
 * comparing what the caller sees with what ends up on the device. A typical test puts a file on
 * the server, adds faults, opens a part file holding the bytes of an earlier attempt, and lets one
 * helper run the job and collect the result. Tests that must act while the job is under way start
 * it themselves and watch the file's size. The server, account and directory are new for each test
 * row; the loopback tests and the direct URL rows then replace the account with one of another
 * kind.
 */
#include "account.h"
#include "computechecksum.h"
#include "encryptionhelper.h"
#include "filesizelimit.h"
#include "foldermetadata.h"
#include "getfilejob.h"
#include "networktestutil.h"
#include "remotetree.h"
#include "scratchdir.h"
#include "servermodel.h"
#include "utility.h"

#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

// Lowercase text in which a byte depends only on its index, so content(n) is a prefix of any
// longer content. Index 0 gives 'a', 1 gives 'h', 4 gives 'c' (28 % 26 = 2). The i / 251 term
// breaks the period of 26: index 251 gives 'q' (1758 % 26 = 16), where i * 7 alone would give 'p'.
// Bytes written at a wrong offset can thus show up in a comparison.
QByteArray content(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7 + i / 251) % 26);
    return data;
}

// What the caller of a GET job sees once finishedSignal() has come.
struct Outcome
{
    // The defaults of the numbers below are chosen to differ from what a job reports, so a test
    // whose handler did not run fails instead of passing by accident.
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int httpStatus = 0;
    SyncFileItem::Status errorStatus = SyncFileItem::NoStatus;
    QString errorString;
    QByteArray etag;
    qint64 resumeStart = -1;
    // Not -1, because -1 is what the job itself reports when it has not accepted a length, and
    // tests compare against that.
    qint64 contentLength = -2;
    qint64 receivedBodyBytes = -1;
    QByteArray replyBody; // what is left unread in the reply
    QByteArray written; // the device's content afterwards
    // Counted apart from the flag so that a signal sent twice is noticed.
    int finishedSignals = 0;
};

} // namespace

// Each private slot is a test, and a slot with the suffix _data supplies the rows for the slot of
// the same name; QTest calls init() and cleanup() around each row. A test that swaps _account must
// do so before it builds a job or a URL from it.
class TestGetFileJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<Server> _server;
    AccountPtr _account;
    std::unique_ptr<ParvellTest::ScratchDir> _dir;

    // The path component alone, without scheme and host, in the form in which a Fault names the
    // request it applies to.
    QString davPath(const QString &relative) { return Utility::concatUrlPath(_account->davUrl(), relative).path(); }

    // Runs one GET into a file that already holds prefix; configure may adjust the job.
    Outcome run(GETFileJob *job, QFile &file, const std::function<void(GETFileJob *)> &configure = {})
    {
        // Lives on this stack frame and is filled by reference from the signal handler, so the
        // wait below has to outlast the job.
        Outcome outcome;
        // Becomes null when the job is destroyed. Nothing here deletes the job: it is expected to
        // delete itself after finishing, and the wait checks that it does.
        QPointer<GETFileJob> guard(job);
        // Everything is read inside the handler because the job and its reply are gone once the
        // wait is over. The job is also the context object, so the connection ends with it.
        QObject::connect(job, &GETFileJob::finishedSignal, job, [&outcome, job] {
            ++outcome.finishedSignals;
            outcome.finished = true;
            if (QNetworkReply *reply = job->reply()) {
                outcome.error = reply->error();
                outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                // Reading empties the reply, so this holds just what the job left there, such as
                // the body of an error answer.
                outcome.replyBody = reply->readAll();
            }
            outcome.errorStatus = job->errorStatus();
            outcome.errorString = job->errorString();
            outcome.etag = job->etag();
            outcome.resumeStart = job->resumeStart();
            outcome.contentLength = job->contentLength();
            outcome.receivedBodyBytes = job->receivedBodyBytes();
        });
        // Runs before start(), so that time-outs and checksum types are in force from the first
        // byte.
        if (configure)
            configure(job);
        job->start();
        // Waits for both the signal and the job's destruction, for at most 10 seconds. Waiting for
        // the signal alone would let the test go on to reuse the file while the job still has a
        // pointer to it.
        if (!QTest::qWaitFor([&] { return outcome.finished && !guard; }, 10000))
            qWarning() << "GET job did not end";
        // The device was opened for writing only, so it is closed and opened again to read it
        // back. The file is left closed; tests that need it later go by its name.
        file.close();
        file.open(QIODevice::ReadOnly);
        outcome.written = file.readAll();
        file.close();
        return outcome;
    }

    // The target of a download as the download job opens it: appending, unbuffered.
    std::unique_ptr<QFile> target(const QByteArray &prefix = {})
    {
        // The prefix is on disk before the device is opened. Append keeps it, where WriteOnly
        // alone would truncate the file, and sends each write to the end: with 500 bytes there,
        // the first new byte lands at offset 500.
        auto file = std::make_unique<QFile>(_dir->writeFile(QStringLiteral("download.part"), prefix));
        // Without Unbuffered, QFile could hold back data, and both the file sizes checked during a
        // download and the moment a full disk is reported would be off.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            qWarning() << "cannot open" << file->fileName();
        return file;
    }

    // The content encrypted with a new key and IV, which *info receives; empty on failure.
    static QByteArray encrypted(const QByteArray &plain, FolderMetadata::EncryptedFile *info)
    {
        // Key and IV are written to *info first and then used from there, so the caller can hand
        // the same object to the decrypting job.
        info->encryptionKey = EncryptionHelper::generateRandom(16);
        info->initializationVector = EncryptionHelper::generateRandom(16);
        QByteArray cipher;
        QByteArray tag;
        // Only cipher is returned, because it already ends with the 16 byte tag: 100 bytes of
        // plaintext give 116. The separate tag is not needed by the tests.
        if (!EncryptionHelper::dataEncryption(info->encryptionKey, info->initializationVector, plain, cipher, tag))
            return {};
        return cipher;
    }

    // The server ignores a range asked for a.bin and sends the whole file.
    void serveWholeFileForRanges(const QByteArray &data, const QByteArray &etag)
    {
        // Needs the etag of a file already inserted, since the prepared answer bypasses the
        // server's own file handling. Status 200 instead of 206 is what tells the client that its
        // range was not honoured.
        Fault f;
        f.verb = "GET";
        f.path = davPath(QStringLiteral("a.bin"));
        f.status = 200;
        f.body = data;
        // Quoted as HTTP requires; the tests expect the job to report it without the quotes.
        f.headers = {{"ETag", '"' + etag + '"'}};
        _server->faults.add(f);
    }

    // The caller gets a raw pointer and must not delete it, as the job removes itself after it has
    // finished. The file has to stay alive until then. An empty expectedEtag accepts any version
    // of the file.
    GETFileJob *davJob(QFile *file, qint64 resumeStart = 0, const QByteArray &expectedEtag = {},
                       const QString &path = QStringLiteral("a.bin"))
    {
        return new GETFileJob(_account, path, file, {}, expectedEtag, resumeStart);
    }

private Q_SLOTS:
    void init()
    {
        // The server comes first because the account is built on it.
        _server = std::make_unique<Server>();
        _account = NetworkTest::inProcessAccount(*_server);
        _dir = std::make_unique<ParvellTest::ScratchDir>();
    }

    void cleanup()
    {
        // The order matters: the account goes first, then the objects waiting for deferred
        // deletion are destroyed while the server still exists, and only then the server and the
        // directory with the part file.
        _account.reset();
        NetworkTest::flushDeferredDeletes();
        _server.reset();
        _dir.reset();
    }

    void temporaryName_data()
    {
        QTest::addColumn<QString>("path");
        // The name up to the suffix, which differs from call to call and is matched by a pattern
        // instead.
        QTest::addColumn<QString>("expectedStart");
        QTest::newRow("in a folder") << "docs/report.pdf"
                                     << "docs/.report.pdf.~";
        QTest::newRow("no folder") << "file"
                                   << ".file.~";
        // The longest result is 1 (dot) + 242 + 2 (".~") + 8 hex digits = 253 characters, within
        // the 254 checked in the test.
        QTest::newRow("long name cut to 242")
                << QString(300, QLatin1Char('n'))
                << QLatin1Char('.') + QString(242, QLatin1Char('n')) + QStringLiteral(".~");
        // The cut applies to the last path component only: 250 characters become 242 and the
        // folders stay as they are.
        QTest::newRow("long name in folder")
                << QStringLiteral("a/b/") + QString(250, QLatin1Char('x'))
                << QStringLiteral("a/b/.") + QString(242, QLatin1Char('x')) + QStringLiteral(".~");
    }

    void temporaryName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expectedStart);
        const QString name = createDownloadTmpFileName(path);
        QVERIFY2(name.startsWith(expectedStart), qPrintable(name));
        static const QRegularExpression suffix(QStringLiteral("^[0-9a-f]{1,8}$"));
        // Whatever follows the expected start must be the hex suffix and nothing else, which also
        // shows that the name was cut at exactly the expected place.
        QVERIFY2(suffix.match(name.mid(expectedStart.size())).hasMatch(), qPrintable(name));
        // Without a slash lastIndexOf() gives -1, so mid(0) measures the whole name.
        QVERIFY(name.mid(name.lastIndexOf(QLatin1Char('/')) + 1).size() <= 254);
    }

    // The ranged request and how the reply's Content-Range is judged.
    void ranges_data()
    {
        QTest::addColumn<qint64>("resumeStart");
        QTest::addColumn<QString>("fault"); // "", "wrong range", "whole file"
        QTest::addColumn<QByteArray>("rangeSent");
        QTest::addColumn<bool>("ok");
        // The offset the job ends up with, which need not be the one asked for: it falls back to 0
        // when the server sends the whole file.
        QTest::addColumn<qint64>("reportedResumeStart");
        QTest::newRow("no resume, no range") << qint64(0) << "" << QByteArray() << true << qint64(0);
        QTest::newRow("resume at 500") << qint64(500) << "" << QByteArray("bytes=500-") << true << qint64(500);
        // The job has to refuse here, because appending bytes from another offset would corrupt
        // the file. The 500 bytes already there must survive for the next attempt.
        QTest::newRow("range starting elsewhere")
                << qint64(500) << "wrong range" << QByteArray("bytes=500-") << false << qint64(500);
        // Not an error, but the old 500 bytes have to go before the body is written; otherwise the
        // file would end up with 1500 bytes instead of 1000.
        QTest::newRow("whole file instead of the range")
                << qint64(500) << "whole file" << QByteArray("bytes=500-") << true << qint64(0);
    }

    void ranges()
    {
        QFETCH(qint64, resumeStart);
        QFETCH(QString, fault);
        QFETCH(QByteArray, rangeSent);
        QFETCH(bool, ok);
        QFETCH(qint64, reportedResumeStart);
        const QByteArray data = content(1000);
        auto &item = _server->files().insertFile(QStringLiteral("a.bin"), data);
        if (fault == QLatin1String("wrong range")) {
            Fault f;
            f.verb = "GET";
            f.path = davPath(QStringLiteral("a.bin"));
            f.wrongContentRange = true;
            _server->faults.add(f);
        } else if (fault == QLatin1String("whole file")) {
            serveWholeFileForRanges(data, item.etag);
        }
        // With resumeStart 0 this is empty, so the same code serves the rows that do not resume.
        const QByteArray prefix = data.left(resumeStart);
        auto file = target(prefix);
        const Outcome outcome = run(davJob(file.get(), resumeStart), *file);

        const auto gets = _server->log.find("GET", QStringLiteral("a.bin"));
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("Range"), rangeSent);
        // Both headers go out together or not at all; a download from the start sends neither.
        QCOMPARE(gets.first().header("Accept-Ranges").isEmpty(), rangeSent.isEmpty());
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.resumeStart, reportedResumeStart);
        if (ok) {
            QCOMPARE(outcome.error, QNetworkReply::NoError);
            QCOMPARE(outcome.written, data);
            QCOMPARE(outcome.etag, item.etag);
        } else {
            QCOMPARE(outcome.errorStatus, SyncFileItem::NormalError);
            QCOMPARE(outcome.errorString, QStringLiteral("Server returned wrong content-range"));
            QCOMPARE(outcome.written, prefix);
        }
    }

    // A device that cannot take the whole body (the disk fills up) fails the job, also when the
    // file was emptied for a whole file sent instead of the range: a write the device only
    // buffered would fail unnoticed when the file is closed, and the job would pass the bytes
    // for written.
    void deviceFull_data()
    {
        // Both rows write from offset 0 and so meet the 4000 byte limit within the 5000 byte body.
        // In the second row the 500 old bytes are dropped first.
        QTest::addColumn<qint64>("resumeStart");
        QTest::addColumn<bool>("wholeFile");
        QTest::newRow("from the first byte") << qint64(0) << false;
        QTest::newRow("whole file instead of the range") << qint64(500) << true;
    }

    void deviceFull()
    {
        QFETCH(qint64, resumeStart);
        QFETCH(bool, wholeFile);
        const QByteArray data = content(5000);
        auto &item = _server->files().insertFile(QStringLiteral("a.bin"), data);
        if (wholeFile)
            serveWholeFileForRanges(data, item.etag);
        auto file = target(data.left(resumeStart));
        // The file may not grow beyond 4000 bytes: writes past that fail as on a full disk.
        constexpr qint64 fileLimit = 4000;
        Outcome outcome;
        {
            // Limits the file size only inside this block, so the part file is prepared before and
            // the results are compared after it.
            ParvellTest::FileSizeLimit limit(fileLimit);
            QVERIFY(limit.isActive());
            outcome = run(davJob(file.get(), resumeStart), *file);
        }

        QCOMPARE(outcome.resumeStart, qint64(0));
        QCOMPARE(outcome.errorStatus, SyncFileItem::NormalError);
        // The reply has to carry an error as well, so a caller that looks only at the network
        // error does not take the download for complete.
        QVERIFY(outcome.error != QNetworkReply::NoError);
        // The system's reason, though the write that reached the limit took part of the piece
        // without one.
        QCOMPARE(outcome.errorString, ParvellTest::FileSizeLimit::failureText());
        // Part of the body may have been written before the limit was hit, so the exact size is
        // left open; what is there must be the start of the file.
        QVERIFY(outcome.written.size() <= fileLimit);
        QVERIFY(data.startsWith(outcome.written));
    }

    void etagAndLength_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<bool>("removeEtag");
        // The real etag exists only once the file has been inserted, so rows use the word "item"
        // as a placeholder that the test replaces.
        QTest::addColumn<QByteArray>("expectedEtag"); // "item": the file's own
        // -1 means that no particular length is expected, so the length is not checked.
        QTest::addColumn<qint64>("expectedLength");
        QTest::addColumn<QString>("error");
        QTest::newRow("plain") << false << false << QByteArray() << qint64(-1) << QString();
        QTest::newRow("resume etag matches") << false << false << QByteArray("item") << qint64(-1) << QString();
        QTest::newRow("no etag") << false << true << QByteArray() << qint64(-1)
                                 << "No E-Tag received from server, check Proxy/Gateway";
        QTest::newRow("other etag") << false << false << QByteArray("stale") << qint64(-1)
                                    << "We received a different E-Tag for resuming. Retrying next time.";
        // A direct URL may lead to a server whose etags mean nothing to the account, so the job
        // neither requires one nor reports it; the test expects an empty etag.
        QTest::newRow("direct url ignores etag") << true << false << QByteArray() << qint64(-1) << QString();
        QTest::newRow("direct url without etag") << true << true << QByteArray() << qint64(-1) << QString();
        QTest::newRow("length as expected") << false << false << QByteArray() << qint64(11) << QString();
        // The body has 11 bytes. The job must refuse on the strength of the header alone, before
        // anything is written.
        QTest::newRow("length not as expected")
                << false << false << QByteArray() << qint64(10) << "We received an unexpected download Content-Length.";
    }

    void etagAndLength()
    {
        QFETCH(bool, direct);
        QFETCH(bool, removeEtag);
        QFETCH(QByteArray, expectedEtag);
        QFETCH(qint64, expectedLength);
        QFETCH(QString, error);
        auto &item = _server->files().insertFile(QStringLiteral("a.bin"), "eleven byte");
        if (expectedEtag == "item")
            expectedEtag = item.etag;
        if (removeEtag) {
            Fault f;
            f.verb = "GET";
            f.removeEtag = true;
            _server->faults.add(f);
        }
        auto file = target();
        // A direct URL is fetched without the account's credentials: the client's own
        // credentials layer honours the request's mark.
        _server->model.requireAuthentication = !direct;
        // Replaced before directUrl is built, because the URL is derived from the account in use.
        if (direct)
            _account = NetworkTest::clientInProcessAccount(*_server);
        const QUrl directUrl = Utility::concatUrlPath(_account->davUrl(), QStringLiteral("a.bin"));
        GETFileJob *job = direct ? new GETFileJob(_account, directUrl, file.get(), {}, expectedEtag, 0)
                                 : davJob(file.get(), 0, expectedEtag);
        job->setExpectedContentLength(expectedLength);
        const Outcome outcome = run(job, *file);
        // The etag is judged before the length.
        QCOMPARE(outcome.contentLength, error.contains(QLatin1String("E-Tag")) ? qint64(-1) : qint64(11));
        // The credentials must not leave for a direct URL, so the request the server logged has to
        // be without the header.
        if (direct)
            QCOMPARE(_server->log.find("GET").first().header("Authorization"), QByteArray());
        if (error.isEmpty()) {
            QCOMPARE(outcome.error, QNetworkReply::NoError);
            QCOMPARE(outcome.written, QByteArray("eleven byte"));
            QCOMPARE(outcome.etag, direct ? QByteArray() : item.etag);
            QCOMPARE(outcome.receivedBodyBytes, qint64(11));
        } else {
            QCOMPARE(outcome.errorString, error);
            QCOMPARE(outcome.errorStatus, SyncFileItem::NormalError);
            // The headers are judged before the body is read, so a refused answer leaves the
            // device untouched.
            QCOMPARE(outcome.written, QByteArray());
        }
    }

    // Error bodies, redirects and authentication challenges never reach the device.
    void bodiesNotSaved_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("404") << "404";
        QTest::newRow("redirect") << "redirect";
        QTest::newRow("401") << "401";
    }

    void bodiesNotSaved()
    {
        QFETCH(QString, kind);
        _server->files().insertFile(QStringLiteral("a.bin"), "the real content");
        _server->files().insertFile(QStringLiteral("moved.bin"), "moved content");
        if (kind == QLatin1String("redirect")) {
            Fault f;
            f.verb = "GET";
            f.path = davPath(QStringLiteral("a.bin"));
            f.status = 302;
            // The target exists on the server, so the redirect can be followed to a real file. The
            // body sent with the 302 is text that must not turn up in the device.
            f.location = Utility::concatUrlPath(_account->davUrl(), QStringLiteral("moved.bin")).toEncoded();
            f.body = "redirect body";
            _server->faults.add(f);
        } else if (kind == QLatin1String("401")) {
            Fault f;
            f.verb = "GET";
            // No path is set, so the fault is not tied to one file. The body gives the job
            // something it could save by mistake.
            f.status = 401;
            f.challenge = "Basic realm=\"test\"";
            f.body = "challenge body";
            _server->faults.add(f);
        }
        auto file = target();
        // gone.bin is never inserted, so the server's own 404 answer is tested without a fault.
        const Outcome outcome
                = run(davJob(file.get(), 0, {},
                             kind == QLatin1String("404") ? QStringLiteral("gone.bin") : QStringLiteral("a.bin")),
                      *file);
        QCOMPARE(outcome.finishedSignals, 1);
        if (kind == QLatin1String("redirect")) {
            QCOMPARE(outcome.error, QNetworkReply::NoError);
            QCOMPARE(outcome.written, QByteArray("moved content"));
            return;
        }
        QVERIFY(outcome.error != QNetworkReply::NoError);
        // The job leaves its own status unset for HTTP errors; the caller has to judge by the
        // reply's error and status code.
        QCOMPARE(outcome.errorStatus, SyncFileItem::NoStatus);
        QCOMPARE(outcome.written, QByteArray());
        QCOMPARE(outcome.contentLength, qint64(-1));
        if (kind == QLatin1String("404")) {
            QCOMPARE(outcome.httpStatus, 404);
            // The error body must stay unread in the reply, so that the caller can still get the
            // server's message out of it.
            QVERIFY2(outcome.replyBody.contains("NotFound"), outcome.replyBody.constData());
        }
    }

    // Drives the job by hand instead of through run(), because the file has to be examined between
    // the arrival of the data and the end of the job.
    void choke()
    {
        const QByteArray data = content(50000);
        _server->files().insertFile(QStringLiteral("a.bin"), data);
        auto file = target();
        QPointer<GETFileJob> job = davJob(file.get());
        bool done = false;
        connect(job, &GETFileJob::finishedSignal, this, [&] { done = true; });
        // Set before start(), or some of the body could be read before the choke takes effect.
        job->setChoked(true);
        job->start();
        // The reply is finished while the job is not: the end of the network transfer must not
        // finish the job as long as unread bytes are left.
        QTRY_VERIFY(job->reply() && job->reply()->isFinished());
        // Gives a queued read the chance to run, so that the empty file below means something.
        QCoreApplication::processEvents();
        // Everything has arrived; nothing was read while choked, and the job waits.
        QCOMPARE(file->size(), qint64(0));
        QVERIFY(!done);
        // No more network signals will come, so lifting the choke has to start the reading by
        // itself.
        job->setChoked(false);
        QTRY_VERIFY(done);
        QCOMPARE(file->size(), qint64(data.size()));
    }

    void quota()
    {
        const QByteArray data = content(20000);
        _server->files().insertFile(QStringLiteral("a.bin"), data);
        auto file = target();
        QPointer<GETFileJob> job = davJob(file.get());
        bool done = false;
        connect(job, &GETFileJob::finishedSignal, this, [&] { done = true; });
        job->setBandwidthLimited(true);
        // A limited job with no quota must hold still just like a choked one.
        job->giveBandwidthQuota(0);
        job->start();
        QTRY_VERIFY(job->reply() && job->reply()->isFinished());
        QCoreApplication::processEvents();
        QCOMPARE(file->size(), qint64(0));
        job->giveBandwidthQuota(3000);
        // Of the 20000 bytes that have arrived, exactly the 3000 granted are written. The second
        // comparison, after another round of events, shows that the quota was used up and not
        // applied again.
        QTRY_COMPARE(file->size(), qint64(3000));
        QCoreApplication::processEvents();
        QCOMPARE(file->size(), qint64(3000));
        QVERIFY(!done);
        // Only 17000 bytes are left, so this grants more than needed; the surplus must do no harm.
        job->giveBandwidthQuota(data.size());
        QTRY_VERIFY(done);
        QCOMPARE(file->size(), qint64(data.size()));
    }

    void timeout()
    {
        _server->files().insertFile(QStringLiteral("a.bin"), "never sent");
        FaultActions stall;
        stall.stall = true;
        // The server takes the request but does not answer, so only the job's own time-out can end
        // it.
        _server->faults.addActions("GET", {}, stall);
        auto file = target();
        const Outcome outcome = run(davJob(file.get()), *file, [](GETFileJob *job) { job->setTimeout(50); });
        QCOMPARE(outcome.errorString, QStringLiteral("Connection Timeout"));
        // A time-out is fatal, unlike the refusals of a single answer, which give NormalError.
        QCOMPARE(outcome.errorStatus, SyncFileItem::FatalError);
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(outcome.written, QByteArray());
    }

    // A connection broken in the body is retried once by the network layer with the same range;
    // the bytes the first reply delivered are not written a second time, and are kept only when
    // the second reply is of the same version of the file.
    void resentAfterBrokenBody_data()
    {
        QTest::addColumn<qint64>("resumeStart");
        QTest::addColumn<bool>("changedInBetween");
        QTest::addColumn<QString>("error");
        // The first reply is cut after 30000 bytes and the second starts again at 0, so the job
        // has to skip 30000 bytes and write the other 70000.
        QTest::newRow("same version") << qint64(0) << false << QString();
        QTest::newRow("same version, resumed") << qint64(100) << false << QString();
        QTest::newRow("changed in between: the new version from its first byte") << qint64(0) << true << QString();
        // The first 100 bytes belong to the old version and the job cannot fetch them again
        // through this range, so it must give up. Without a resume it can simply start over.
        QTest::newRow("changed in between, resumed: refused")
                << qint64(100) << true
                << QStringLiteral("We received a different E-Tag for resuming. Retrying next time.");
    }

    void resentAfterBrokenBody()
    {
        QFETCH(qint64, resumeStart);
        QFETCH(bool, changedInBetween);
        QFETCH(QString, error);
        const QByteArray data = content(100000);
        // Uppercase against lowercase: the two versions differ in every byte but not in length, so
        // a mixture shows in the content though not in the size.
        const QByteArray newer = content(100000).toUpper();
        _server->files().insertFile(QStringLiteral("a.bin"), data);
        // A copy taken before the request, since modifying the file on the server gives it another
        // etag.
        const QByteArray firstEtag = _server->files().find(QStringLiteral("a.bin"))->etag;
        if (changedInBetween) {
            // Made before the resent request is answered.
            Fault change;
            change.verb = "GET";
            // Passes over the first GET, so the file changes only when the second one arrives.
            change.skip = 1;
            change.times = 1;
            change.onHit = [this, &newer](const ServerRequest &) {
                _server->files().modifyFile(QStringLiteral("a.bin"), newer);
            };
            _server->faults.add(change);
        }
        FaultActions drop;
        drop.drop = FaultActions::Drop::InBody;
        drop.dropAfterBodyBytes = 30000;
        // The final 1 limits the cut to one request; the resent one is answered in full.
        _server->faults.addActions("GET", {}, drop, 1);
        auto file = target(data.left(resumeStart));
        QByteArray checksum;
        // Only a resumed download is tied to a version. From offset 0 any version will do, as long
        // as the file holds just one.
        auto *job = davJob(file.get(), resumeStart, resumeStart > 0 ? firstEtag : QByteArray());
        // The checksum must be taken while the job still exists, thus in a handler and not after
        // run().
        connect(job, &GETFileJob::finishedSignal, this,
                [&checksum, job] { checksum = job->takeContentChecksum("SHA1"); });
        const Outcome outcome = run(job, *file, [](GETFileJob *job) { job->setContentChecksumTypes({"SHA1"}); });
        QCOMPARE(_server->log.count("GET"), 2);
        if (!error.isEmpty()) {
            QCOMPARE(outcome.errorString, error);
            // What is there is the first version's, for a later resume that checks it again.
            QVERIFY(data.startsWith(outcome.written));
            return;
        }
        const QByteArray expected = changedInBetween ? newer : data;
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.written.size(), expected.size());
        QVERIFY(outcome.written == expected);
        QCOMPARE(outcome.etag, _server->files().find(QStringLiteral("a.bin"))->etag);
        // Bytes sent twice count once. In the resumed row both values are 99900, and with
        // resumeStart 100 that gives the full 100000.
        QCOMPARE(outcome.receivedBodyBytes, outcome.contentLength);
        QCOMPARE(outcome.resumeStart + outcome.receivedBodyBytes, qint64(expected.size()));
        // A resumed job has not seen the first 100 bytes, so there is no checksum of the whole
        // file to compare.
        if (resumeStart == 0)
            QCOMPARE(checksum, ComputeChecksum::computeNow(file->fileName(), "SHA1"));
    }

    // The checksums taken while writing cover exactly the bytes the device holds, or are none:
    // of the type asked for and of the one the server sends with the file.
    void contentChecksum_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("resumeStart");
        QTest::addColumn<qint64>("brokenAfter"); // 0: the body is not cut
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("servedType"); // empty: the server sends no checksum
        // False also means that no checksum of the served type may be offered.
        QTest::addColumn<bool>("computed");
        // Beyond what the checksum takes in the job's thread before it gets a thread of its own.
        const qint64 large = 6 * 1024 * 1024 + 7;
        const QByteArray none;
        QTest::newRow("whole file") << qint64(100000) << qint64(0) << qint64(0) << QByteArray("SHA1") << none << true;
        QTest::newRow("adler") << qint64(100000) << qint64(0) << qint64(0) << QByteArray("Adler32") << none << true;
        QTest::newRow("resent after a broken body")
                << qint64(100000) << qint64(0) << qint64(30000) << QByteArray("MD5") << none << true;
        // A checksum over the last 99900 bytes alone would not match the file, so the job has to
        // report none instead of a wrong one.
        QTest::newRow("resumed: the head was written before")
                << qint64(100000) << qint64(100) << qint64(0) << QByteArray("SHA1") << none << false;
        QTest::newRow("unknown type") << qint64(100000) << qint64(0) << qint64(0) << QByteArray("CRC99") << none
                                      << false;
        QTest::newRow("large file") << large << qint64(0) << qint64(0) << QByteArray("SHA1") << none << true;
        // The cut comes after 5 MiB + 3 bytes, so the checksum must neither count the repeated
        // bytes twice nor lose track when the second reply starts over.
        QTest::newRow("large file resent after a broken body")
                << large << qint64(0) << qint64(5 * 1024 * 1024 + 3) << QByteArray("SHA256") << none << true;
        QTest::newRow("served type beside")
                << qint64(100000) << qint64(0) << qint64(0) << QByteArray("SHA1") << QByteArray("MD5") << true;
        QTest::newRow("served type beside, large file")
                << large << qint64(0) << qint64(0) << QByteArray("SHA1") << QByteArray("MD5") << true;
        QTest::newRow("served type beside, resumed")
                << qint64(100000) << qint64(100) << qint64(0) << QByteArray("SHA1") << QByteArray("MD5") << false;
    }

    void contentChecksum()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, resumeStart);
        QFETCH(qint64, brokenAfter);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, servedType);
        QFETCH(bool, computed);
        const QByteArray data = content(size);
        auto &remote = _server->files().insertFile(QStringLiteral("a.bin"), data);
        // Type and value joined by a colon, as in "MD5:" followed by the sum. The server sends it
        // with the file, and the job has to learn from the answer that this type is wanted too.
        if (!servedType.isEmpty())
            remote.checksum = servedType + ':' + RemoteTree::checksumOf(data, servedType);
        if (brokenAfter > 0) {
            FaultActions drop;
            drop.drop = FaultActions::Drop::InBody;
            drop.dropAfterBodyBytes = brokenAfter;
            _server->faults.addActions("GET", {}, drop, 1);
        }
        auto file = target(data.left(resumeStart));
        QByteArray checksum;
        QByteArray servedChecksum;
        auto *job = davJob(file.get(), resumeStart);
        // Where no type is served, the empty servedType is asked for as well, and the answer must
        // be null.
        connect(job, &GETFileJob::finishedSignal, this, [&, job] {
            checksum = job->takeContentChecksum(type);
            servedChecksum = job->takeContentChecksum(servedType);
        });
        // Only the first type is asked for; the served one is left out on purpose, so that it can
        // come only from the server's answer.
        const Outcome outcome = run(job, *file, [&type](GETFileJob *job) { job->setContentChecksumTypes({type}); });
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.written, data);
        QCOMPARE(_server->log.count("GET"), brokenAfter > 0 ? 2 : 1);
        if (computed) {
            // Computed afresh from the file on disk, so the comparison covers what was stored and
            // not just what was received.
            QCOMPARE(checksum, ComputeChecksum::computeNow(file->fileName(), type));
            if (!servedType.isEmpty())
                QCOMPARE(servedChecksum, ComputeChecksum::computeNow(file->fileName(), servedType));
        } else {
            // Null is the sign for "no checksum", so the caller knows it has to compute one
            // itself.
            QVERIFY(checksum.isNull());
        }
        if (servedType.isEmpty() || !computed)
            QVERIFY(servedChecksum.isNull());
    }

    // On loopback: a body cut short is never taken for the whole file, whatever Qt reports.
    void truncatedOnLoopback()
    {
        QVERIFY(_server->startLoopback());
        // Made after startLoopback(), as this account connects to the listening server through a
        // real socket.
        _account = NetworkTest::loopbackAccount(*_server);
        const QByteArray data = content(200000);
        _server->files().insertFile(QStringLiteral("a.bin"), data);
        FaultActions drop;
        drop.drop = FaultActions::Drop::InBody;
        drop.dropAfterBodyBytes = 70000;
        _server->faults.addActions("GET", {}, drop);
        auto file = target();
        const Outcome outcome = run(davJob(file.get()), *file);
        // No network error is required here. What the caller can rely on is that fewer bytes were
        // received than Content-Length announced.
        QCOMPARE(outcome.contentLength, qint64(data.size()));
        QVERIFY(outcome.receivedBodyBytes < outcome.contentLength);
        // Holds because the download began at 0; each byte counted as received must really be in
        // the file.
        QCOMPARE(qint64(outcome.written.size()), outcome.receivedBodyBytes);
        QVERIFY(data.startsWith(outcome.written));
    }

    // On loopback: a range answered from the wrong offset, and a server that goes silent.
    void byteLevelOnLoopback_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("errorStatus");
        QTest::newRow("wrong content range") << "range"
                                             << "Server returned wrong content-range" << int(SyncFileItem::NormalError);
        QTest::newRow("stall before the headers") << "stall"
                                                  << "Connection Timeout" << int(SyncFileItem::FatalError);
        QTest::newRow("stall in the body") << "slow body"
                                           << "Connection Timeout" << int(SyncFileItem::FatalError);
    }

    void byteLevelOnLoopback()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QFETCH(int, errorStatus);
        QVERIFY(_server->startLoopback());
        _account = NetworkTest::loopbackAccount(*_server);
        // The server writes a MiB at a time: the pause in the body comes after the first one.
        const QByteArray data = content(3 * 1024 * 1024);
        _server->files().insertFile(QStringLiteral("a.bin"), data);
        Fault f;
        f.verb = "GET";
        if (fault == QLatin1String("range")) {
            // Only the Content-Range header is wrong, and the job must notice it before it appends
            // to the 1000 bytes already there.
            f.wrongContentRange = true;
        } else if (fault == QLatin1String("stall")) {
            f.actions.stall = true;
        } else {
            // One piece, then a pause far beyond the job's time-out.
            f.actions.bodyDelayMs = 60000;
        }
        _server->faults.add(f);
        auto file = target(data.left(1000));
        const bool silent = fault != QLatin1String("range");
        const Outcome outcome = run(davJob(file.get(), 1000), *file, [silent](GETFileJob *job) {
            // 300 ms is far below the 60000 ms pause, so the job's time-out ends the two silent
            // rows. The range row keeps the default, as it should fail at once on the headers.
            if (silent)
                job->setTimeout(300);
        });
        QCOMPARE(outcome.errorString, error);
        QCOMPARE(int(outcome.errorStatus), errorStatus);
        // Whatever arrived is the file's own bytes, in place, ready for a later resume.
        QVERIFY(data.startsWith(outcome.written));
        // None of the faults may leave a file that looks complete.
        QVERIFY(outcome.written.size() < data.size());
    }

    // On loopback: without Content-Length (chunked answer) the length is not checked and reads 0.
    void noContentLengthOnLoopback()
    {
        QVERIFY(_server->startLoopback());
        _account = NetworkTest::loopbackAccount(*_server);
        _server->model.chunkedResponses = true;
        _server->files().insertFile(QStringLiteral("a.bin"), "eleven byte");
        auto file = target();
        auto *job = davJob(file.get());
        // Deliberately wrong for the 11 byte body: with a Content-Length this would be refused, so
        // success shows that the check was skipped.
        job->setExpectedContentLength(10);
        const Outcome outcome = run(job, *file);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.contentLength, qint64(0));
        QCOMPARE(outcome.written, QByteArray("eleven byte"));
    }

    // The decrypting variant: the device gets the plaintext only when the tag checks, whatever
    // the pieces the body arrives in; otherwise it is left empty.
    void encryptedVariant_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("decrypted");
        QTest::newRow("small") << qint64(100) << QString() << true;
        // The body is read 64 KiB at a time: the last piece holds the tag and nothing else.
        QTest::newRow("tag alone in the last piece") << qint64(64 * 1024) << QString() << true;
        // 65528 + 16 = 65544: the first piece ends with 8 bytes of the tag and the second holds
        // the other 8. The job must not decrypt those first 8 bytes as content.
        QTest::newRow("tag split between two pieces") << qint64(64 * 1024 - 8) << QString() << true;
        QTest::newRow("several pieces") << qint64(200000) << QString() << true;
        QTest::newRow("a byte changed on the server") << qint64(200000) << "tampered" << false;
        QTest::newRow("a byte of the tag changed") << qint64(100) << "tag" << false;
        QTest::newRow("another key") << qint64(200000) << "key" << false;
    }

    void encryptedVariant()
    {
        QFETCH(qint64, size);
        QFETCH(QString, fault);
        QFETCH(bool, decrypted);
        const QByteArray plain = content(size);
        FolderMetadata::EncryptedFile info;
        QByteArray cipher = encrypted(plain, &info);
        QCOMPARE(cipher.size(), plain.size() + 16);
        // Flipping one bit with ^ 1 is certain to change the byte, whatever its value. The middle
        // lies in the encrypted content, the last byte in the tag.
        if (fault == QLatin1String("tampered"))
            cipher[cipher.size() / 2] = char(cipher.at(cipher.size() / 2) ^ 1);
        else if (fault == QLatin1String("tag"))
            cipher[cipher.size() - 1] = char(cipher.at(cipher.size() - 1) ^ 1);
        else if (fault == QLatin1String("key"))
            info.encryptionKey = EncryptionHelper::generateRandom(16);
        _server->files().insertFile(QStringLiteral("a.bin"), cipher);

        auto file = target();
        // Started at offset 0 with an empty device. info carries the key and IV that encrypted()
        // filled in.
        const Outcome outcome
                = run(new GETEncryptedFileJob(_account, QStringLiteral("a.bin"), file.get(), {}, {}, 0, info), *file);
        QCOMPARE(outcome.finishedSignals, 1);
        if (decrypted) {
            QCOMPARE(outcome.error, QNetworkReply::NoError);
            QCOMPARE(outcome.written.size(), plain.size());
            QVERIFY(outcome.written == plain);
        } else {
            QCOMPARE(outcome.errorStatus, SyncFileItem::NormalError);
            // Decrypted bytes are unproven until the tag at the very end has been checked, so a
            // failure must leave nothing of them behind.
            QCOMPARE(outcome.written, QByteArray());
        }
    }

    // On loopback: a body cut short never leaves the unauthenticated part in the device.
    void encryptedVariantCutShortOnLoopback()
    {
        QVERIFY(_server->startLoopback());
        _account = NetworkTest::loopbackAccount(*_server);
        FolderMetadata::EncryptedFile info;
        _server->files().insertFile(QStringLiteral("a.bin"), encrypted(content(200000), &info));
        FaultActions drop;
        drop.drop = FaultActions::Drop::InBody;
        drop.dropAfterBodyBytes = 70000;
        _server->faults.addActions("GET", {}, drop);
        auto file = target();
        const Outcome outcome
                = run(new GETEncryptedFileJob(_account, QStringLiteral("a.bin"), file.get(), {}, {}, 0, info), *file);
        QVERIFY(outcome.receivedBodyBytes < outcome.contentLength);
        // Here the plain job would keep the part it received for a later resume. The decrypting
        // one must not, because the tag that vouches for those bytes did not arrive.
        QCOMPARE(outcome.written, QByteArray());
    }
};

// Runs the tests with a QCoreApplication, which provides the event loop without needing a display.
// The moc file is included below because a class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_GUILESS_MAIN(TestGetFileJob)
#include "testgetfilejob.moc"

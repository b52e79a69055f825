/*
 * Drives network jobs against a scriptable test server and checks what they send, follow, retry
 * and report. Most tests script a fault on the shared server, hand a new job to run(), which spins
 * the event loop until the job has destroyed itself, and then compare the returned Outcome with
 * the server's request log. Faults and log are cleared before each test function and data row,
 * while files put on the server stay. Tests that need TLS, a second port, the in-process front end
 * or an account they can alter build their own server or account.
 */
#include "abstractnetworkjob.h"
#include "account.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "ownprocess.h"
#include "scratchdir.h"
#include "simpleapijob.h"
#include "simplenetworkjob.h"
#include "utility.h"

#include <QBuffer>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

// Paths and the Location each one answers with.
using Chain = QList<QPair<QString, QByteArray>>;

// Runs a job to its end and keeps what the tests look at; the reply dies with the job.
struct Outcome
{
    // Stays false when the finished signal never came. The defaults of the other fields look like
    // a job that ended without an error, so this flag is what tells the two apart.
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QString errorString;
    QByteArray body;
    int networkErrors = 0;
};

// The job has to be on the heap and delete itself when done: nothing here deletes it, and its
// destruction is what ends the wait. Callers must not touch the job after the call, so whatever
// they need from it beyond the Outcome has to be copied in a slot of their own.
Outcome run(SimpleNetworkJob *job, const QByteArray &verb, const QUrl &url, QIODevice *body = nullptr,
            const QNetworkRequest &req = {})
{
    Outcome outcome;
    QSignalSpy networkErrors(job, &AbstractNetworkJob::networkError);
    // Everything is copied out inside the slot, while job and reply are still alive. The job is
    // also the context object, so the connection goes away together with it.
    QObject::connect(job, &SimpleNetworkJob::finishedSignal, job, [&outcome, job](QNetworkReply *reply) {
        outcome.finished = true;
        outcome.error = reply->error();
        outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome.errorString = job->errorString();
        outcome.body = reply->readAll();
    });
    // Set up before the request starts, as are the other connections, so that no signal is missed.
    // The result of wait() is not used: after 10 seconds without destruction the outcome is
    // returned as far as it was filled.
    QSignalSpy destroyed(job, &QObject::destroyed);
    job->startRequest(verb, url, req, body);
    destroyed.wait(10000);
    // The spy is an object of its own and keeps its records after the job is gone, so counting
    // here includes errors reported up to the very end.
    outcome.networkErrors = int(networkErrors.size());
    return outcome;
}

// A body that cannot be rewound, as one read from a pipe.
class SequentialBody : public QIODevice
{
public:
    // The data is kept as a member, so the device does not depend on the caller's array. It opens
    // itself because QIODevice refuses to read from a closed device.
    explicit SequentialBody(const QByteArray &data)
        : _data(data)
    {
        open(QIODevice::ReadOnly);
    }
    // For a sequential device QIODevice::seek() and reset() fail, and this is the property the
    // resend test needs: once read, the body cannot be produced a second time.
    bool isSequential() const override { return true; }
    // The base class counts what it has already pulled into its own read buffer, the first part
    // what readData() has not handed out yet. With 300000 bytes, 1000 of them buffered and none
    // consumed, that is 299000 + 1000.
    qint64 bytesAvailable() const override { return _data.size() - _offset + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Limited to what is left, so a read never runs past the array; after the last byte n is 0
        // and the offset stays put.
        const qint64 n = qMin(maxSize, _data.size() - _offset);
        memcpy(data, _data.constData() + _offset, size_t(n));
        _offset += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _data;
    qint64 _offset = 0;
};

} // namespace

// The server, the account and the base URL are set up once and shared by the tests. A test that
// changes one of them lastingly, such as the cookies of the account, has to undo that itself,
// since init() resets only the faults and the log.
class TestNetworkJobBase : public QObject
{
    Q_OBJECT

    Server _server;
    // Declared after the server, so this reference to the account is dropped before the server is
    // destroyed.
    AccountPtr _account;
    QUrl _base;

    // Keeps scheme, host and port of the base and replaces its whole path, so the argument must be
    // absolute.
    QUrl url(const QString &path) const
    {
        QUrl u = _base;
        u.setPath(path);
        return u;
    }
    // The same server under another host name: another origin.
    QUrl otherOriginUrl(const QString &path) const
    {
        QUrl u = url(path);
        // Scheme and port stay the same, so the request still reaches this server and shows up in
        // its log.
        u.setHost(QStringLiteral("localhost"));
        return u;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // When this fails, Qt Test skips the test functions, so they can rely on the server and
        // the account being there. The URL is read only after the server has started.
        QVERIFY(_server.startLoopback());
        _base = _server.loopbackUrl();
        _account = NetworkTest::loopbackAccount(_server);
        // Inserted once for the whole run; the redirect rows that succeed end at this file and
        // compare its content.
        _server.files().insertFile(QStringLiteral("target.txt"), "target content");
    }

    void init()
    {
        // Runs before every data row too. Without it, a fault that an earlier row did not use up
        // would hit the next one, and the request counts would add up across rows.
        _server.faults.clear();
        _server.log.clear();
    }

    void redirects_data()
    {
        QTest::addColumn<Chain>("chain"); // path and its Location
        QTest::addColumn<int>("expectedStatus");
        // Counts all GETs, the first one included, so a chain followed to its end needs one more
        // request than it has redirects.
        QTest::addColumn<int>("expectedRequests");

        const QByteArray target = "/remote.php/dav/files/alice/target.txt";
        // The relative Location is resolved against the directory of the requested path: "../c"
        // seen from /a/b gives /c. The three requests are /a/b, /c and the file.
        QTest::newRow("relative location") << Chain{{"/a/b", "../c"}, {"/c", target}} << 200 << 3;
        // A redirect to the URL just requested is not followed at all: the job ends with the 302
        // after a single request.
        QTest::newRow("loop to itself") << Chain{{"/self", "/self"}} << 302 << 1;

        Chain nine;
        Chain ten;
        // Fills both chains in one go. In the shorter one /r8 already points to the target: nine
        // redirects, ten requests, 200. In the longer one /r8 leads to /r9 and only that to the
        // target: the tenth redirect is left alone, so there are again ten requests but the result
        // is 302.
        for (int i = 0; i < 10; ++i) {
            const QByteArray next = i == 9 ? target : "/r" + QByteArray::number(i + 1);
            ten.append({QStringLiteral("/r%1").arg(i), next});
            if (i < 9)
                nine.append({QStringLiteral("/r%1").arg(i), i == 8 ? target : next});
        }
        QTest::newRow("nine redirects are followed") << nine << 200 << 10;
        QTest::newRow("the tenth is not") << ten << 302 << 10;
    }

    void redirects()
    {
        QFETCH(Chain, chain);
        QFETCH(int, expectedStatus);
        QFETCH(int, expectedRequests);
        for (const auto &[path, location] : chain)
            _server.faults.addRedirect("GET", path, location);

        const Outcome outcome = run(new SimpleNetworkJob(_account), "GET", url(chain.first().first));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.status, expectedStatus);
        QCOMPARE(_server.log.count("GET"), expectedRequests);
        if (expectedStatus == 200)
            QCOMPARE(outcome.body, QByteArray("target content"));
    }

    void crossOriginRedirectDropsCredentials_data()
    {
        QTest::addColumn<QString>("target"); // what differs from the origin
        QTest::newRow("same origin keeps them") << QStringLiteral("nothing");
        QTest::newRow("other host drops them") << QStringLiteral("host");
        QTest::newRow("other port drops them") << QStringLiteral("port");
    }

    void crossOriginRedirectDropsCredentials()
    {
        QFETCH(QString, target);
        // Exists in every row but is started only for the port row. In the others its log stays
        // empty and adds nothing to the requests gathered below.
        Server otherPort;
        QUrl targetUrl = url(QStringLiteral("/status.php"));
        if (target == QLatin1String("host")) {
            targetUrl = otherOriginUrl(QStringLiteral("/status.php"));
        } else if (target == QLatin1String("port")) {
            QVERIFY(otherPort.startLoopback());
            // The host stays the same and only the port differs, which must be enough to count as
            // another origin.
            targetUrl.setPort(otherPort.loopbackUrl().port());
        }
        const bool otherOrigin = target != QLatin1String("nothing");
        _server.faults.addRedirect("GET", QStringLiteral("/moved"), targetUrl.toEncoded());
        // A session cookie is a credential as well. Scoped to the first path, it reaches the
        // target only in a copied header: a jar gives a host's cookies to any of its ports.
        QNetworkCookieJar *jar = _account->networkAccessManager()->cookieJar();
        QNetworkCookie session("session", "s3cret");
        session.setPath(QStringLiteral("/moved"));
        QVERIFY(jar->setCookiesFromUrl({session}, url(QStringLiteral("/moved"))));

        const Outcome outcome = run(new SimpleNetworkJob(_account), "GET", url(QStringLiteral("/moved")));
        // The account and its cookie jar are shared between rows, so the cookie is taken out
        // again. This comes before the checks because a failing one returns from the function at
        // once.
        jar->deleteCookie(jar->cookiesForUrl(url(QStringLiteral("/moved"))).value(0));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.status, 200);
        auto requests = _server.log.find("GET");
        // Keeps the order in which the requests were made: the redirecting server always sees the
        // first one, and in the port row the second is found only in the other log.
        requests += otherPort.log.find("GET");
        QCOMPARE(requests.size(), 2);
        QVERIFY(!requests[0].header("Authorization").isEmpty());
        QVERIFY(requests[0].header("Cookie").contains("s3cret"));
        // Both checks flip with the origin: on another origin the authorization must be missing
        // and the cookie gone, on the same origin both must still be there. The second half
        // matters as much, since dropping them everywhere would break ordinary redirects.
        QCOMPARE(requests[1].header("Authorization").isEmpty(), otherOrigin);
        QCOMPARE(requests[1].header("Cookie").contains("s3cret"), !otherOrigin);
    }

    void redirectWithBody_data()
    {
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<bool>("followed");
        QTest::newRow("same origin") << false << true;
        QTest::newRow("other origin") << true << false;
    }

    void redirectWithBody()
    {
        QFETCH(bool, otherOrigin);
        QFETCH(bool, followed);

        // Has no parent and is not deleted here; it is handed to the job together with the
        // request.
        auto *body = new QBuffer;
        body->setData("the body");
        body->open(QIODevice::ReadOnly);

        const QUrl target = otherOrigin ? otherOriginUrl(QStringLiteral("/sink")) : url(QStringLiteral("/sink"));
        // Status 307 asks the client to repeat the same method with the same body, whereas after a
        // 302 clients commonly switch to GET. The sink answers 201, so the final status shows
        // which of the two URLs had the last word.
        _server.faults.addRedirect("POST", QStringLiteral("/post"), target.toEncoded(), 307);
        _server.faults.addStatus("POST", QStringLiteral("/sink"), 201);

        QNetworkRequest req;
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
        const Outcome outcome = run(new SimpleNetworkJob(_account), "POST", url(QStringLiteral("/post")), body, req);
        // To another origin the body must not be sent: the job ends with the 307 itself and there
        // is one POST. On the same origin the second POST has to carry all 8 bytes of "the body",
        // which needs the buffer to be rewound first.
        QCOMPARE(outcome.status, followed ? 201 : 307);
        const auto posts = _server.log.find("POST");
        QCOMPARE(posts.size(), followed ? 2 : 1);
        if (followed)
            QCOMPARE(posts[1].bodySize, qint64(8));
    }

    void downgradeToHttpIsRefused()
    {
        Server tlsServer;
        ParvellTest::ScratchDir certificates;
        QVERIFY(tlsServer.startLoopback(true, certificates.path()));
        auto account = NetworkTest::loopbackAccount(tlsServer);
        QUrl httpTarget = tlsServer.loopbackUrl();
        // Host and port stay those of the TLS server. A GET is followed to another origin, as the
        // credentials test shows, so what stops this redirect is the step from https to http.
        httpTarget.setScheme(QStringLiteral("http"));
        httpTarget.setPath(QStringLiteral("/status.php"));
        tlsServer.faults.addRedirect("GET", QStringLiteral("/down"), httpTarget.toEncoded(), 301);

        ParvellTest::LogCapture log;
        QUrl start = tlsServer.loopbackUrl();
        start.setPath(QStringLiteral("/down"));
        const Outcome outcome = run(new SimpleNetworkJob(account), "GET", start);
        // If the TLS connection itself failed there would be no HTTP status and the value would be
        // 0, so the failure message carries the error text and code.
        QVERIFY2(outcome.status == 301, qPrintable(outcome.errorString + QString::number(outcome.error)));
        QCOMPARE(tlsServer.log.count("GET"), 1);
        QVERIFY(log.contains(QStringLiteral("HTTPS->HTTP downgrade detected!")));
    }

    void slotCanStopRedirect()
    {
        _server.faults.addRedirect("GET", QStringLiteral("/stop"), "/status.php");
        auto *job = new SimpleNetworkJob(_account);
        // Relies on the job emitting the signal before it follows the redirect and looking at the
        // flag again afterwards. The slot runs directly within the emission, so the job ends with
        // the 302 and the target is never requested.
        QObject::connect(job, &AbstractNetworkJob::redirected, job, [job] { job->setFollowRedirects(false); });
        const Outcome outcome = run(job, "GET", url(QStringLiteral("/stop")));
        QCOMPARE(outcome.status, 302);
        QCOMPARE(_server.log.count("GET"), 1);
    }

    void closedConnectionIsRetriedOnce_data()
    {
        QTest::addColumn<int>("drops");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        // With one drop the second attempt succeeds. With two, the repeated request is dropped as
        // well and the error gets out; there is no third attempt, so both rows see two GETs.
        QTest::newRow("one drop") << 1 << QNetworkReply::NoError;
        QTest::newRow("two drops") << 2 << QNetworkReply::RemoteHostClosedError;
    }

    void closedConnectionIsRetriedOnce()
    {
        QFETCH(int, drops);
        QFETCH(QNetworkReply::NetworkError, error);
        FaultActions drop;
        drop.drop = FaultActions::Drop::AfterHeaders;
        // The last argument limits how many requests the fault applies to; once used up, the path
        // answers normally again.
        _server.faults.addActions("GET", QStringLiteral("/status.php"), drop, drops);

        const Outcome outcome = run(new SimpleNetworkJob(_account), "GET", url(QStringLiteral("/status.php")));
        QCOMPARE(outcome.error, error);
        // The first closed connection must stay invisible to users of the job: an error is
        // reported only when the retry has failed too.
        QCOMPARE(outcome.networkErrors, error == QNetworkReply::NoError ? 0 : 1);
        QCOMPARE(_server.log.count("GET"), 2);
    }

    // A line break in a header value would start headers of its own.
    void headersWithLineBreaksAreNotSent()
    {
        QNetworkRequest req;
        // One value breaks the line with CR LF and the other with LF alone, because either may be
        // taken as the end of a header line.
        req.setRawHeader("QM-ConflictInitialBasePath", "a\r\nInjected: 1");
        req.setRawHeader("X-Other", "b\nInjected: 2");
        req.setRawHeader("X-Kept", "plain");
        const Outcome outcome
                = run(new SimpleNetworkJob(_account), "GET", url(QStringLiteral("/status.php")), nullptr, req);
        QCOMPARE(outcome.status, 200);
        const auto gets = _server.log.find("GET");
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("X-Kept"), QByteArray("plain"));
        // Not only the injected header must be missing but also the two that carried it: such a
        // header is left out whole, not cut at the break. The request itself still goes out with
        // its other headers.
        for (const QByteArray name : {"Injected", "QM-ConflictInitialBasePath", "X-Other"})
            QVERIFY2(!hasHeader(gets.first().headers, name), name.constData());
    }

    void inMemoryBodyIsSentAgain_data()
    {
        QTest::addColumn<bool>("redirect");
        QTest::newRow("retry after a closed connection") << false;
        QTest::newRow("same-origin 307") << true;
    }

    void inMemoryBodyIsSentAgain()
    {
        QFETCH(bool, redirect);
        const QString path = QStringLiteral("/ocs/v2.php/apps/test");
        if (redirect) {
            _server.faults.addRedirect("POST", path, "/ocs/v2.php/apps/sink", 307);
        } else {
            FaultActions drop;
            drop.drop = FaultActions::Drop::AfterHeaders;
            _server.faults.addActions("POST", path, drop, 1);
        }
        // Used only by the redirect row; in the other one nothing is sent to this path.
        _server.faults.addStatus("POST", QStringLiteral("/ocs/v2.php/apps/sink"), 201);

        auto *job = new SimpleApiJob(_account, path);
        job->setVerb(SimpleApiJob::Post);
        // Ten bytes, the size checked for each POST below. The body is given as a byte array, so
        // there is no device of the test's own to rewind.
        job->setBody("name=value");
        // run() takes another job type, so the wait for the job's destruction is repeated here.
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(destroyed.wait(10000));
        // Whether the dropped exchange reaches the log depends on when the server notices the
        // closed connection; the one sent again always does, and every one carried the body.
        const auto posts = _server.log.find("POST");
        // The redirect row is exact: one POST to the first path and one to the sink.
        if (redirect)
            QCOMPARE(posts.size(), 2);
        else
            QVERIFY(posts.size() == 1 || posts.size() == 2);
        for (const auto &post : posts)
            QCOMPARE(post.bodySize, qint64(10));
    }

    void http2ResendSendsTheWholeBodyAgain_data()
    {
        QTest::addColumn<QByteArray>("bodyKind"); // "device", "memory" or "sequential"
        QTest::addColumn<bool>("http2");
        QTest::addColumn<int>("failures"); // answered with the error the resend reacts to
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("logged");

        const QString spent = QStringLiteral("Not resending HTTP2 request, number of resends exhausted");
        const QString unsuitable = QStringLiteral("Can't resend HTTP2 request, verb or body not suitable");
        // At most three resends follow the first request. Three failures therefore still succeed
        // with the fourth request, while four failures use up all four requests and the error is
        // reported.
        QTest::newRow("device, one failure") << QByteArray("device") << true << 1 << 2 << true << QString();
        QTest::newRow("device, three failures") << QByteArray("device") << true << 3 << 4 << true << QString();
        QTest::newRow("device, four failures") << QByteArray("device") << true << 4 << 4 << false << spent;
        QTest::newRow("in memory, three failures") << QByteArray("memory") << true << 3 << 4 << true << QString();
        QTest::newRow("in memory, four failures") << QByteArray("memory") << true << 4 << 4 << false << spent;
        // The same error without HTTP/2 is not resent: one request, and the error goes straight to
        // the caller.
        QTest::newRow("not over HTTP/2") << QByteArray("device") << false << 1 << 1 << false << QString();
        QTest::newRow("body that cannot be rewound")
                << QByteArray("sequential") << true << 1 << 1 << false << unsuitable;
    }

    void http2ResendSendsTheWholeBodyAgain()
    {
        QFETCH(QByteArray, bodyKind);
        QFETCH(bool, http2);
        QFETCH(int, failures);
        QFETCH(int, requests);
        QFETCH(bool, succeeds);
        QFETCH(QString, logged);

        const QString file = QStringLiteral("resent.bin");
        // Files survive init(), so the copy stored by an earlier row is removed. Otherwise the
        // content check at the end could pass on old data.
        _server.files().remove(file);
        FaultActions resendError;
        resendError.networkError = QNetworkReply::ContentReSendError;
        resendError.http2 = http2;
        _server.faults.addActions("PUT", QStringLiteral("/remote.php/dav/files/alice/") + file, resendError, failures);
        QByteArray content(300000, Qt::Uninitialized);
        // The pattern repeats every 253 bytes, which does not divide the usual block sizes. A
        // piece taken from the wrong offset is therefore noticed: shifted by 65536, each position
        // is 9 steps further in the pattern.
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i % 253);

        // The in-process front end is the one that can say a reply came over HTTP/2.
        const AccountPtr account = NetworkTest::inProcessAccount(_server);
        const QUrl target = _server.davUrl(_server.inProcessUrl()).resolved(QUrl(file));
        ParvellTest::LogCapture log;
        // Neither of the two expected results, so a job that never reports back fails the
        // comparison; the -1 below serves the same purpose.
        QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
        int networkErrors = -1;
        if (bodyKind == "memory") {
            auto *job = new SimpleApiJob(account, target.path());
            job->setVerb(SimpleApiJob::Put);
            job->setBody(content);
            QSignalSpy errors(job, &AbstractNetworkJob::networkError);
            // The reply is still reachable from the job while this signal is handled, so the error
            // is copied here and not after the wait.
            QObject::connect(job, &SimpleApiJob::resultReceived, job, [&error, job] { error = job->reply()->error(); });
            QSignalSpy destroyed(job, &QObject::destroyed);
            job->start();
            QVERIFY(destroyed.wait(10000));
            networkErrors = int(errors.size());
        } else {
            QIODevice *body = nullptr;
            if (bodyKind == "sequential") {
                body = new SequentialBody(content);
            } else {
                auto *buffer = new QBuffer;
                buffer->setData(content);
                buffer->open(QIODevice::ReadOnly);
                body = buffer;
            }
            const Outcome outcome = run(new SimpleNetworkJob(account), "PUT", target, body);
            QVERIFY(outcome.finished);
            error = outcome.error;
            networkErrors = outcome.networkErrors;
        }
        NetworkTest::flushDeferredDeletes();

        QCOMPARE(error, succeeds ? QNetworkReply::NoError : QNetworkReply::ContentReSendError);
        QCOMPARE(networkErrors, succeeds ? 0 : 1);
        const auto puts = _server.log.find("PUT");
        QCOMPARE(puts.size(), requests);
        // Failed attempts count too: each request must have carried all 300000 bytes. A resend
        // that did not rewind the body would show up as a shorter one.
        for (const auto &put : puts)
            QCOMPARE(put.bodySize, content.size());
        // One message is logged per resend, so four requests mean three messages. Where no resend
        // is allowed the count must be 0.
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("HTTP2 resending")),
                 http2 && bodyKind != "sequential" ? requests - 1 : 0);
        if (!logged.isEmpty())
            QCOMPARE(log.count(QtWarningMsg, logged), 1);
        if (succeeds)
            QCOMPARE(_server.files().find(file)->content, content);
    }

    void stalledTransferTimesOut()
    {
        FaultActions stall;
        stall.stall = true;
        _server.faults.addActions("GET", QStringLiteral("/status.php"), stall);
        // The server's own message must not hide the time-out.
        auto *job = new SimpleNetworkJob(_account);
        // Far below the 10 seconds run() waits, so it is the job's own limit that ends the
        // transfer.
        job->setTimeout(300);
        ParvellTest::LogCapture log;
        const Outcome outcome = run(job, "GET", url(QStringLiteral("/status.php")));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error != QNetworkReply::NoError);
        QCOMPARE(outcome.networkErrors, 1);
        // Compares only the beginning, as further text may follow the time-out message.
        QVERIFY(outcome.errorString.startsWith(QStringLiteral("The server took too long to respond.")));
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("TimeoutError")), 1);
    }

    void transferThatKeepsMovingOutlastsTheTimeout()
    {
        // Pauses of a quarter of the limit between the pieces, the whole body longer than it:
        // the limit is on silence, not on the transfer.
        const QByteArray content(7 * 1024 * 1024, 'y');
        _server.files().insertFile(QStringLiteral("slow.bin"), content);
        FaultActions slow;
        // Five such pauses already take 750 ms, more than the 600 ms set below, yet each one alone
        // stays well under the limit.
        slow.bodyDelayMs = 150;
        _server.faults.addActions("GET", QStringLiteral("/remote.php/dav/files/alice/slow.bin"), slow);
        auto *job = new SimpleNetworkJob(_account);
        job->setTimeout(600);
        const Outcome outcome = run(job, "GET", _server.davUrl(_base).resolved(QUrl(QStringLiteral("slow.bin"))));
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.body, content);
    }

    void timeoutFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("expected");
        // The variable is in seconds and the job counts in milliseconds: 20 becomes 20000. Without
        // a usable number the limit is 300000 ms, five minutes.
        QTest::newRow("20 seconds") << QByteArray("20") << qint64(20000);
        QTest::newRow("unset") << QByteArray() << qint64(300000);
        QTest::newRow("not a number") << QByteArray("soon") << qint64(300000);
    }

    void timeoutFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, expected);
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_TIMEOUT", value}});
        auto *job = new SimpleNetworkJob(_account);
        QCOMPARE(job->timeoutMsec(), expected);
        // The id belongs to a request and none has been started yet. For the same reason the job
        // does not end by itself and has to be deleted here.
        QVERIFY(job->requestId().isEmpty());
        delete job;
    }

    void oversizedReplyIsCutOff()
    {
        _server.files().insertFile(QStringLiteral("big.bin"), QByteArray(256 * 1024, 'x'));
        auto *job = new SimpleNetworkJob(_account);
        job->setMaxReplySize(64 * 1024);
        bool tooLarge = false;
        // Runs in addition to the slot run() connects. The flag is copied here because the job no
        // longer exists when run() returns.
        QObject::connect(job, &SimpleNetworkJob::finishedSignal, job,
                         [&tooLarge, job] { tooLarge = job->replyTooLarge(); });
        const Outcome outcome = run(job, "GET", _server.davUrl(_base).resolved(QUrl(QStringLiteral("big.bin"))));
        QVERIFY(tooLarge);
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        // Checks only that the body is incomplete, not that it stops at exactly 65536 bytes.
        QVERIFY(outcome.body.size() < 256 * 1024);
    }

    void errorStringPrecedence_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("errorHeader");
        QTest::addColumn<QString>("expectedStart");
        // The header value is not plain ASCII, so this row also checks that its UTF-8 bytes are
        // decoded properly.
        QTest::newRow("header beats the table")
                << 404 << QByteArray("Gone fishing ✓") << QStringLiteral("Gone fishing ✓");
        QTest::newRow("404") << 404 << QByteArray() << QStringLiteral("We couldn’t find what you were looking for.");
        QTest::newRow("507") << 507 << QByteArray() << QStringLiteral("The server does not have enough space");
        QTest::newRow("unknown status") << 418 << QByteArray() << QStringLiteral("An unexpected error occurred.");
    }

    void errorStringPrecedence()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, errorHeader);
        QFETCH(QString, expectedStart);
        Fault fault;
        fault.verb = "GET";
        fault.path = QStringLiteral("/fails");
        fault.status = status;
        // Without this header the text is chosen by the status alone, and an unlisted one such as
        // 418 gets the general message.
        if (!errorHeader.isEmpty())
            fault.headers.append({"QM-ErrorString", errorHeader});
        _server.faults.add(fault);

        const Outcome outcome = run(new SimpleNetworkJob(_account), "GET", url(QStringLiteral("/fails")));
        QCOMPARE(outcome.status, status);
        QVERIFY2(outcome.errorString.startsWith(expectedStart), qPrintable(outcome.errorString));
    }

    void xmlErrorBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("exception");

        // Elements are recognised whatever their namespace prefix: this row uses prefixes, the
        // next one has none.
        QTest::newRow("message and exception")
                << QByteArray("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"urn:s\">"
                              "<s:exception>X</s:exception><s:message>Y</s:message></d:error>")
                << QStringLiteral("Y") << QStringLiteral("X");
        // An empty message counts as missing, and the exception name takes its place.
        QTest::newRow("empty message") << QByteArray("<error><exception>X</exception><message></message></error>")
                                       << QStringLiteral("X") << QStringLiteral("X");
        // A message element is not enough; the root must be an error element, or nothing is
        // extracted.
        QTest::newRow("other root") << QByteArray("<multistatus><message>Y</message></multistatus>") << QString()
                                    << QString();
        QTest::newRow("json") << QByteArray("{\"message\":\"Y\"}") << QString() << QString();
        QTest::newRow("html") << QByteArray("<html><body>Y</body></html>") << QString() << QString();
        // A document that declares entities yields nothing at all, neither the expanded text nor a
        // part of it, so declarations that grow when expanded have no effect.
        QTest::newRow("entity declaration refused")
                << QByteArray("<!DOCTYPE error [<!ENTITY a \"aaaa\">]><error><message>&a;</message></error>")
                << QString() << QString();
    }

    void xmlErrorBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, exception);
        QCOMPARE(extractErrorMessage(body), message);
        QCOMPARE(extractException(body), exception);
        // The extracted text is added in brackets, as in "Base (Y)"; without one the base text
        // stays as it is, with no empty brackets.
        QCOMPARE(errorMessage(QStringLiteral("Base"), body),
                 message.isEmpty() ? QStringLiteral("Base") : QStringLiteral("Base (%1)").arg(message));
    }

    void clientStackRunsInProcess()
    {
        Server server;
        server.files().insertFile(QStringLiteral("inprocess.txt"), "served in process");
        auto account = NetworkTest::clientInProcessAccount(server);
        QUrl target = server.davUrl(server.inProcessUrl());
        // Appends to the path the server gives, since replacing it would lose the folder the file
        // is served from.
        target.setPath(target.path() + QStringLiteral("inprocess.txt"));

        auto *job = new SimpleNetworkJob(account);
        QByteArray requestId;
        // Copied while the job is alive, to be compared below with the id the server received:
        // both must be the same so that client and server logs can be matched.
        QObject::connect(job, &SimpleNetworkJob::finishedSignal, job,
                         [&requestId, job] { requestId = job->requestId(); });
        const Outcome outcome = run(job, "GET", target);
        NetworkTest::flushDeferredDeletes();
        QCOMPARE(outcome.status, 200);
        QCOMPARE(outcome.body, QByteArray("served in process"));

        QCOMPARE(server.log.count("GET"), 1);
        const auto seen = server.log.entries().constLast();
        QCOMPARE(seen.header("User-Agent"), Utility::userAgentString());
        QCOMPARE(seen.header("Accept"), QByteArray("*/*"));
        QCOMPARE(seen.header("X-Request-ID").size(), 36);
        QCOMPARE(seen.header("X-Request-ID"), requestId);
        QVERIFY(seen.header("Authorization").startsWith("Basic "));
    }

    // Replacing the access manager takes its replies with it; their jobs must still end.
    void replacedAccessManagerEndsRunningJobs_data()
    {
        QTest::addColumn<bool>("newCredentials");
        QTest::newRow("new credentials") << true;
        QTest::newRow("reset access manager") << false;
    }

    void replacedAccessManagerEndsRunningJobs()
    {
        QFETCH(bool, newCredentials);
        FaultActions stall;
        stall.stall = true;
        _server.faults.addActions("GET", QStringLiteral("/status.php"), stall);
        // An account of its own, because the test replaces its access manager and the other tests
        // go on using the shared one.
        auto account = NetworkTest::loopbackAccount(_server);

        auto *job = new SimpleNetworkJob(account);
        job->setTimeout(60000); // far beyond the wait below: only the replacement can end it
        // run() is of no use here: it returns only when the job is gone, but the manager has to be
        // replaced while the request is under way.
        Outcome outcome;
        QSignalSpy networkErrors(job, &AbstractNetworkJob::networkError);
        QObject::connect(job, &SimpleNetworkJob::finishedSignal, job, [&outcome](QNetworkReply *reply) {
            outcome.finished = true;
            outcome.error = reply->error();
        });
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->startRequest("GET", url(QStringLiteral("/status.php")));
        // Waits until the server has seen the request, so that the replacement hits a running
        // transfer and not one still to be sent.
        QTRY_COMPARE(_server.log.count("GET"), 1);

        if (newCredentials) {
            account->setCredentials(new DummyCredentials);
        } else {
            account->resetNetworkAccessManager();
        }
        // The limit of 5 seconds is far below the job's 60, so passing means the replacement ended
        // the job. It must then finish in the normal way, with its signal, a cancelled reply and
        // exactly one reported error.
        QVERIFY(destroyed.wait(5000));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(networkErrors.size(), 1);

        // What is sent next goes through the new manager.
        _server.faults.clear();
        // The same account is used again, which shows that it still works after the change and
        // that only the running job was ended.
        const Outcome next = run(new SimpleNetworkJob(account), "GET", url(QStringLiteral("/status.php")));
        QCOMPARE(next.status, 200);
    }

    void jobWithoutCredentialsEndsWithError_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("withBody");
        QTest::newRow("GET") << QByteArray("GET") << false;
        QTest::newRow("PROPFIND with a body") << QByteArray("PROPFIND") << true;
    }

    void jobWithoutCredentialsEndsWithError()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, withBody);
        // Has a URL but no credentials, so a request cannot be sent properly; the job must still
        // go through its usual end and not hang.
        auto account = Account::create();
        account->setUrl(_base);
        auto *body = withBody ? new QBuffer : nullptr;
        if (body) {
            body->setData("<propfind/>");
            body->open(QIODevice::ReadOnly);
        }
        ParvellTest::LogCapture log;
        const Outcome outcome = run(new SimpleNetworkJob(account), verb, url(QStringLiteral("/status.php")), body);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(outcome.networkErrors, 1);
        // Nothing may have reached the server; the log was cleared by init(), so any entry would
        // come from this job.
        QCOMPARE(_server.log.entries().size(), 0);
        QVERIFY(log.contains(QStringLiteral("the account has no credentials yet")));
        // Missing credentials have to be handled as an ordinary error with a log line of its own,
        // not by running into an assertion.
        QVERIFY(!log.contains(QStringLiteral("ASSERT")));
    }

    void parentedToAccountIsReported()
    {
        ParvellTest::LogCapture log;
        // Passing the account as the parent too is a mistake of the caller. The check only logs it
        // and the constructor carries on, so there is a job to delete; it was never started and
        // would not go away by itself.
        auto *job = new SimpleNetworkJob(_account, _account.data());
        QVERIFY(log.contains(QStringLiteral("ASSERT: \"account != parent\"")));
        delete job;
    }
};

// Provides a core application with the event loop that the waits depend on, without needing a
// display.
QTEST_GUILESS_MAIN(TestNetworkJobBase)
#include "testnetworkjobbase.moc"

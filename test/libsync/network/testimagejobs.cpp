/*
 * Runs avatar and icon jobs against a test server and checks what they request, what they report
 * for good and bad replies, and which secrets leave the account's origin. Most tests share one
 * in-process server and one account; init() clears the planted faults and the request log and
 * restores the server version before each run. Tests that depend on real schemes or ports start a
 * server of their own. The two fetch helpers turn an asynchronous job into a blocking call, by
 * running the event loop until a signal arrives or ten seconds have passed.
 */
#include "account.h"
#include "avatarjob.h"
#include "iconjob.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "secondorigin.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

// Encodes an image of one colour in memory. PNG is lossless, so a test can compare a decoded pixel
// for exact equality with the colour it sent.
QByteArray pngBytes(const QColor &color, int width = 8, int height = 8)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // save() needs a device that is open for writing. The buffer writes into bytes, which is
    // declared first and so outlives it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Blocks until the job delivers an image. A timeout gives a null image, just as a refused reply
// does, so callers can't tell the two apart. wait() counts signals that arrive while it runs, so
// this relies on the job delivering from the event loop and not from inside start().
QImage fetchAvatar(const AccountPtr &account, const QString &userId, int size = 128)
{
    auto *job = new AvatarJob(account, userId, size);
    QSignalSpy delivered(job, &AvatarJob::avatarPixmap);
    job->start();
    if (!delivered.wait(10000))
        return {};
    return delivered.first().first().value<QImage>();
}

// What an icon job reported: its data, or the error it ended with.
struct IconOutcome
{
    // Set by either signal. It stays false if the job reported nothing in time, which keeps a
    // timeout apart from a success with empty data.
    bool finished = false;
    QByteArray data;
    // NoError is also the initial value, so it means success only together with finished.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Collects what the job reports and waits for its destruction, not for a particular signal. The
// job is neither started nor deleted here: it has to begin by itself, report after the connections
// below are made, and destroy itself when done.
IconOutcome fetchIcon(const AccountPtr &account, const QUrl &url)
{
    IconOutcome outcome;
    auto *job = new IconJob(account, url);
    QObject::connect(job, &IconJob::jobFinished, job, [&outcome](const QByteArray &data) {
        outcome.finished = true;
        outcome.data = data;
    });
    QObject::connect(job, &IconJob::error, job, [&outcome](QNetworkReply::NetworkError error) {
        outcome.finished = true;
        outcome.error = error;
    });
    // One wait covers both outcomes, since destroyed follows whichever signal the job sent before.
    QSignalSpy destroyed(job, &QObject::destroyed);
    destroyed.wait(10000);
    return outcome;
}

// Compared byte for byte with what the job hands over, so the data must arrive unchanged.
const QByteArray iconSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"/>";

} // namespace

// Qt Test calls a slot ending in _data first and then runs the slot of the same name once for each
// row, with init() before each of these runs.
class TestImageJobs : public QObject
{
    Q_OBJECT

    // In process, for URLs and replies.
    Server _server;
    AccountPtr _account;

    // Appends to the path that the server's URL already has. Resolving "/icons/action.svg" against
    // that URL instead would drop its base path, because the argument starts with a slash.
    QUrl inProcessUrl(const QString &path) const
    {
        QUrl url = _server.inProcessUrl();
        url.setPath(url.path() + path);
        return url;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _account = NetworkTest::inProcessAccount(_server);
        _server.model.icons.insert(QStringLiteral("action.svg"), iconSvg);
        // An icon that exists but has no content, so that iconReplies() can tell an empty success
        // from a missing icon.
        _server.model.icons.insert(QStringLiteral("empty.svg"), QByteArray());
    }

    // Counts and positions in the log start from zero in each run, and a fault planted for one row
    // can't answer the next. Version 30.0.0 selects the DAV avatar path, which avatarReplies()
    // relies on when it plants its fault. The server's model is not reset.
    void init()
    {
        _server.faults.clear();
        _server.log.clear();
        _account->setServerVersion(QStringLiteral("30.0.0"));
    }

    // Covers the change of path between versions 9 and 10 and the encoding of the user id, which
    // has to remain a single path segment whatever characters it holds.
    void avatarUrl_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("expectedPath"); // percent-encoded

        QTest::newRow("before 10") << "9.1.0"
                                   << ""
                                   << "alice"
                                   << "/index.php/avatar/alice/128";
        QTest::newRow("from 10 on") << "10.0.0"
                                    << ""
                                    << "alice"
                                    << "/remote.php/dav/avatars/alice/128.png";
        QTest::newRow("below a base path") << "30.0.0"
                                           << "/cloud"
                                           << "alice"
                                           << "/cloud/remote.php/dav/avatars/alice/128.png";
        // With plain slashes, "a/../b" would be three segments, and normalizing the path would
        // reduce them to "b", another user's avatar.
        QTest::newRow("slash stays in its segment") << "30.0.0"
                                                    << ""
                                                    << "a/../b"
                                                    << "/remote.php/dav/avatars/a%2F..%2Fb/128.png";
        // Left as they are, "?" would start a query and "#" a fragment, and the path would end
        // after "x".
        QTest::newRow("query and fragment characters") << "30.0.0"
                                                       << ""
                                                       << "x?y#z w"
                                                       << "/remote.php/dav/avatars/x%3Fy%23z%20w/128.png";
        // "%2" is also a placeholder of QString::arg(). If the raw id were put in first and the
        // size by a second arg() call, the id would be replaced too, giving avatar/128/128. The
        // expected "%252" is the encoded percent sign followed by the 2.
        QTest::newRow("placeholder text is not expanded") << "9.0.0"
                                                          << ""
                                                          << "%2"
                                                          << "/index.php/avatar/%252/128";
    }

    // The job is built but not started, since its URL is all that matters here; the host is never
    // contacted.
    void avatarUrl()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QString, basePath);
        QFETCH(QString, userId);
        QFETCH(QString, expectedPath);

        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example") + basePath));
        account->setServerVersion(serverVersion);
        AvatarJob job(account, userId, 128);
        QCOMPARE(job.avatarUrl().host(), QStringLiteral("cloud.example"));
        // Compared in encoded form, because the decoded path shows an escaped slash and a real one
        // alike.
        QCOMPARE(job.avatarUrl().path(QUrl::FullyEncoded), expectedPath);
        QVERIFY(!job.avatarUrl().hasQuery());
    }

    // An image is expected only for status 200 with a body that decodes. The 404 and 201 rows
    // carry a valid picture, so the status alone must make the job refuse them.
    void avatarReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("expectImage");

        QTest::newRow("picture") << 200 << pngBytes(Qt::red) << true;
        // Sent with the content type image/png like the other rows, so the refusal has to come
        // from decoding the body, not from the header.
        QTest::newRow("html page") << 200 << QByteArray("<html><body>no avatar</body></html>") << false;
        QTest::newRow("empty") << 200 << QByteArray() << false;
        QTest::newRow("not found") << 404 << pngBytes(Qt::red) << false;
        QTest::newRow("other success status") << 201 << pngBytes(Qt::red) << false;
    }

    void avatarReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, expectImage);

        Fault fault;
        fault.verb = "GET";
        // The 64 in this path must agree with the size passed to fetchAvatar() below, or the
        // planted reply would not be the one served.
        fault.path = QStringLiteral("/remote.php/dav/avatars/alice/64.png");
        fault.status = status;
        fault.body = body;
        fault.contentType = "image/png";
        _server.faults.add(fault);

        const QImage image = fetchAvatar(_account, QStringLiteral("alice"), 64);
        QCOMPARE(!image.isNull(), expectImage);
        // A null image has no pixels to compare. The point (4, 4) lies inside the 8 by 8 picture
        // that pngBytes() makes by default.
        if (expectImage)
            QCOMPARE(image.pixelColor(4, 4), QColor(Qt::red));
    }

    // Unlike avatarUrl(), this goes all the way: the server has to find the user from the request.
    // The added user stays in the shared model for later tests.
    void avatarOfUserWithReservedCharacters()
    {
        // The server decodes each segment on its own: an unencoded "/" would split the user id.
        _server.model.addUser(QStringLiteral("team/blue"), QStringLiteral("pw")).avatar = pngBytes(Qt::blue);
        const QImage image = fetchAvatar(_account, QStringLiteral("team/blue"));
        QVERIFY(!image.isNull());
        QCOMPARE(image.pixelColor(1, 1), QColor(Qt::blue));
        // value(0) gives a default entry if the log is empty, so a request that was never made
        // fails the comparison instead of reading past the end.
        QCOMPARE(_server.log.entries().value(0).url.path(QUrl::FullyEncoded),
                 QStringLiteral("/remote.php/dav/avatars/team%2Fblue/128.png"));
    }

    // Each row names one point that must keep the picture's colour and some that must be fully
    // transparent. In the flat row a 100 by 50 input gives a 100 by 100 result: (50, 25) lies in
    // both circle and picture, while (50, 75) lies in the circle but below the picture's 50 rows.
    void circularAvatar_data()
    {
        QTest::addColumn<QSize>("inputSize");
        QTest::addColumn<QPoint>("opaque");
        QTest::addColumn<QList<QPoint>>("transparent");

        // The corners are about 45 pixels from the centre, well outside the radius of 32.
        QTest::newRow("square") << QSize(64, 64) << QPoint(32, 32) << QList<QPoint>{{0, 0}, {63, 0}, {0, 63}, {63, 63}};
        // Only the width counts: a flat input leaves the lower part of the circle empty.
        QTest::newRow("flat") << QSize(100, 50) << QPoint(50, 25) << QList<QPoint>{{50, 75}, {50, 99}, {0, 0}};
        // A tall input is cut at the bottom.
        QTest::newRow("tall") << QSize(40, 90) << QPoint(20, 20) << QList<QPoint>{{0, 0}, {39, 39}};
    }

    void circularAvatar()
    {
        QFETCH(QSize, inputSize);
        QFETCH(QPoint, opaque);
        QFETCH(QList<QPoint>, transparent);

        // This format has no alpha channel, so transparency in the result can only come from the
        // conversion.
        QImage input(inputSize, QImage::Format_RGB32);
        input.fill(Qt::green);
        const QImage circle = AvatarJob::makeCircularAvatar(input);
        QCOMPARE(circle.size(), QSize(inputSize.width(), inputSize.width()));
        QCOMPARE(circle.format(), QImage::Format_ARGB32);
        QCOMPARE(circle.pixelColor(opaque), QColor(Qt::green));
        for (const QPoint &point : transparent)
            QVERIFY2(circle.pixelColor(point).alpha() == 0,
                     qPrintable(QStringLiteral("%1,%2").arg(point.x()).arg(point.y())));

        // Independent of the row: a null image has no width to build a square from, and null must
        // come back.
        QVERIFY(AvatarJob::makeCircularAvatar(QImage()).isNull());
    }

    void iconReplies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("expectedData");
        QTest::addColumn<QNetworkReply::NetworkError>("expectedError");

        QTest::newRow("icon") << "/icons/action.svg" << iconSvg << QNetworkReply::NoError;
        QTest::newRow("empty body") << "/icons/empty.svg" << QByteArray() << QNetworkReply::NoError;
        // The body of the error reply must not show up as icon data, hence the empty expectation.
        QTest::newRow("missing") << "/icons/missing.svg" << QByteArray() << QNetworkReply::ContentNotFoundError;
    }

    void iconReplies()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, expectedData);
        QFETCH(QNetworkReply::NetworkError, expectedError);

        const IconOutcome outcome = fetchIcon(_account, inProcessUrl(path));
        // Checked first because a job that timed out leaves NoError and empty data, which would
        // pass the "empty body" row.
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.error, expectedError);
        QCOMPARE(outcome.data, expectedData);
    }

    // Qt's network access manager can serve file, qrc and data URLs itself, so a job that passed
    // them on could load local content as an icon.
    void iconRefusesOtherSchemes_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("local file") << QUrl(QStringLiteral("file:///etc/hostname"));
        QTest::newRow("resource") << QUrl(QStringLiteral("qrc:/theme/icon.svg"));
        QTest::newRow("data") << QUrl(QStringLiteral("data:image/svg+xml,%3Csvg/%3E"));
        QTest::newRow("no scheme") << QUrl(QStringLiteral("no-icon"));
    }

    void iconRefusesOtherSchemes()
    {
        QFETCH(QUrl, url);
        const IconOutcome outcome = fetchIcon(_account, url);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.error, QNetworkReply::ProtocolUnknownError);
        QVERIFY(outcome.data.isEmpty());
        // Relies on init() having emptied the log: a refused URL must not cause a request to the
        // server either.
        QCOMPARE(_server.log.entries().size(), 0);
    }

    // Uses a TLS server of its own, since the shared in-process one can't show a change from https
    // to http.
    void iconDowngradeRedirectIsAnError()
    {
        Server tlsServer;
        ParvellTest::ScratchDir certificates;
        QVERIFY(tlsServer.startLoopback(true, certificates.path()));
        const auto account = NetworkTest::loopbackAccount(tlsServer);
        QUrl httpTarget = tlsServer.loopbackUrl();
        // Host and port stay the same, so the lost encryption is the one reason left for refusing
        // the target.
        httpTarget.setScheme(QStringLiteral("http"));
        httpTarget.setPath(QStringLiteral("/icons/action.svg"));
        tlsServer.faults.addRedirect("GET", QStringLiteral("/icons/moved.svg"), httpTarget.toEncoded(), 301);

        QUrl start = tlsServer.loopbackUrl();
        start.setPath(QStringLiteral("/icons/moved.svg"));
        const IconOutcome outcome = fetchIcon(account, start);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.error, QNetworkReply::InsecureRedirectError);
        // This one is the request for moved.svg; the redirect's target was not fetched.
        QCOMPARE(tlsServer.log.count("GET"), 1);
    }

    // Icon URLs are named by the server and may point anywhere; only the account's own origin
    // (scheme, host and port) may see its password or cookies, also after a redirect.
    void secondOriginGetsNoSecrets_data()
    {
        QTest::addColumn<bool>("throughRedirect");
        QTest::newRow("icon on the second origin") << false;
        QTest::newRow("redirect from the account's origin") << true;
    }

    // Needs real loopback servers, because the two origins differ in nothing but their port.
    void secondOriginGetsNoSecrets()
    {
        QFETCH(bool, throughRedirect);

        Server server;
        QVERIFY(server.startLoopback());
        SecondOrigin *second = server.startSecondOrigin();
        QVERIFY(second);
        // The shared host is the hard case. Cookies are matched by domain and path but not by
        // port, so the jar alone would offer the session cookie to the second origin, and a check
        // of the host name alone would let the password through.
        QCOMPARE(second->url().host(), server.loopbackUrl().host());
        QVERIFY(second->url().port() != server.loopbackUrl().port());
        server.model.icons.insert(QStringLiteral("action.svg"), iconSvg);

        const auto account = NetworkTest::loopbackAccount(server);
        QNetworkCookieJar *jar = account->networkAccessManager()->cookieJar();
        QVERIFY(jar->setCookiesFromUrl({QNetworkCookie("session", "s3cret")}, server.loopbackUrl()));

        QUrl foreign = second->url();
        foreign.setPath(QStringLiteral("/icons/action.svg"));
        // Sets a header but no status or body; the icon is still expected below, so the cookie
        // rides on the normal reply. Its path "/" would make it valid for the account's URLs too,
        // if it were stored.
        Fault plant;
        plant.verb = "GET";
        plant.path = foreign.path();
        plant.headers = {{"Set-Cookie", "planted=1; Path=/"}};
        second->faults.add(plant);
        QUrl start = foreign;
        if (throughRedirect) {
            server.faults.addRedirect("GET", QStringLiteral("/icons/moved.svg"), foreign.toEncoded());
            start = server.loopbackUrl();
            start.setPath(QStringLiteral("/icons/moved.svg"));
        }

        const IconOutcome outcome = fetchIcon(account, start);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.data, iconSvg);
        // Shows that the second origin was really asked; otherwise the two empty lists below would
        // prove nothing.
        QCOMPARE(second->log.count("GET", QStringLiteral("/icons/action.svg")), 1);
        QCOMPARE(second->receivedAuthorizations(), QList<QByteArray>());
        QCOMPARE(second->receivedCookies(), QList<QByteArray>());
        if (throughRedirect) {
            // The account's origin itself did get both.
            const auto first = server.log.find("GET", QStringLiteral("/icons/moved.svg"));
            QCOMPARE(first.size(), 1);
            QVERIFY(first[0].header("Authorization").startsWith("Basic "));
            QVERIFY(first[0].header("Cookie").contains("s3cret"));
        }

        // Nor does a cookie the second origin sets reach the account's jar.
        const auto cookies = jar->cookiesForUrl(server.loopbackUrl());
        // Both origins have the same host, so a stored "planted" cookie would be returned here as
        // a second entry.
        QCOMPARE(cookies.size(), 1);
        QCOMPARE(cookies.first().name(), QByteArray("session"));
    }

    // Sends both headers by hand through a plain access manager, without a job or account that
    // could drop them, and expects them to be recorded unchanged.
    void secondOriginRecordsWhatItIsSent()
    {
        // Without this the test above could pass against a deaf recorder.
        Server server;
        SecondOrigin *second = server.startSecondOrigin();
        QVERIFY(second);
        QNetworkAccessManager manager;
        // Resolving an absolute path keeps the scheme, host and port of the second origin and
        // replaces the rest.
        QNetworkRequest request(second->url().resolved(QUrl(QStringLiteral("/status.php"))));
        request.setRawHeader("Authorization", "Basic YWxpY2U6c2VjcmV0");
        request.setRawHeader("Cookie", "session=s3cret");
        QNetworkReply *reply = manager.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        reply->deleteLater();
        QCOMPARE(second->receivedAuthorizations(), QList<QByteArray>{"Basic YWxpY2U6c2VjcmV0"});
        QCOMPARE(second->receivedCookies(), QList<QByteArray>{"session=s3cret"});
    }
};

QTEST_MAIN(TestImageJobs)
#include "testimagejobs.moc"

/*
 * Tests the access manager, the HTTP logger, ETag parsing and the cookie jar. Requests go to one
 * loopback server that is started before the first test and shared by all; tests that need special
 * answers add a route under a path of their own. Stamping is checked on the request a reply
 * carries and against the server's log, and redaction by capturing log messages while the logger's
 * category is switched on. The cookie tests need no server: they save, damage and restore files in
 * scratch directories.
 */
#include "accessmanager.h"
#include "cookiejar.h"
#include "filesizelimit.h"
#include "httplogger.h"
#include "logcapture.h"
#include "ownprocess.h"
#include "scratchdir.h"
#include "server.h"
#include "utility.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

// A cookie without an expiry date is a session cookie, so leaving out the second argument decides
// how the jar treats it when saving.
QNetworkCookie cookie(const QByteArray &name, const QDateTime &expiry = {})
{
    QNetworkCookie c(name, "value-" + name);
    c.setDomain(QStringLiteral(".parvell.test"));
    c.setPath(QStringLiteral("/"));
    if (expiry.isValid())
        c.setExpirationDate(expiry);
    return c;
}

// Writes the jar's file layout by hand: version, number of cookies, then each cookie in raw form
// with its length in front. The count is taken as given and not from the list, so a file can
// promise more records than it holds.
QByteArray cookieFile(quint32 version, quint32 count, const QList<QNetworkCookie> &records)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << version << count;
    for (const auto &c : records)
        stream << c.toRawForm(QNetworkCookie::Full);
    return data;
}

// Waits for a reply to end and deletes it.
void finish(QNetworkReply *reply)
{
    // A reply that has already finished will not emit the signal again, and waiting for it would
    // use up the full ten seconds. The reply is deleted even if the wait times out, so callers
    // must copy what they need from it first.
    if (!reply->isFinished())
        QSignalSpy(reply, &QNetworkReply::finished).wait(10000);
    delete reply;
}

} // namespace

class TestAccessManager : public QObject
{
    Q_OBJECT

    Server _server;

    // Replaces just the path; scheme, host and the port picked at start come from the running
    // server.
    QUrl url(const QString &path) const
    {
        QUrl u = _server.loopbackUrl();
        u.setPath(path);
        return u;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The requests come from a bare AccessManager without credentials, so the server must
        // answer them without a login.
        _server.model.requireAuthentication = false;
        QVERIFY(_server.startLoopback());
    }

    // An empty userAgent means that the caller sets none and the client's default is expected. The
    // two verbs also differ in content type: PROPFIND gets an XML type by default, while MKCOL
    // gets none.
    void stampsEveryRequest_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("userAgent");
        QTest::addColumn<QByteArray>("expectedContentType");
        QTest::newRow("propfind") << QByteArray("PROPFIND") << QByteArray() << QByteArray("text/xml; charset=utf-8");
        QTest::newRow("mkcol keeps its own agent") << QByteArray("MKCOL") << QByteArray("Agent/1") << QByteArray();
    }

    void stampsEveryRequest()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, userAgent);
        QFETCH(QByteArray, expectedContentType);

        AccessManager manager;
        QNetworkRequest req(url(QStringLiteral("/status.php")));
        // Accept and X-Request-ID are set here to show that the manager overrides them, in
        // contrast to a User-Agent, which it keeps.
        req.setRawHeader("Accept", "application/json");
        req.setRawHeader("X-Request-ID", "mine");
        if (!userAgent.isEmpty())
            req.setHeader(QNetworkRequest::UserAgentHeader, userAgent);

        QNetworkReply *first = manager.sendCustomRequest(req, verb);
        QNetworkReply *second = manager.sendCustomRequest(req, verb);
        // The reply carries the request as it was sent, stamps included, while req itself stays
        // unchanged. The copy is taken now because finish() deletes the reply.
        const QNetworkRequest sent = first->request();
        QCOMPARE(sent.rawHeader("Accept"), QByteArray("*/*"));
        QCOMPARE(sent.rawHeader("User-Agent"), userAgent.isEmpty() ? Utility::userAgentString() : userAgent);
        QCOMPARE(second->request().rawHeader("User-Agent"), sent.rawHeader("User-Agent"));
        QCOMPARE(sent.rawHeader("Content-Type"), expectedContentType);
        QCOMPARE(sent.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
                 int(QNetworkRequest::ManualRedirectPolicy));

        const QByteArray id = sent.rawHeader("X-Request-ID");
        // A UUID without braces has 32 hexadecimal digits and 4 hyphens.
        QCOMPARE(id.size(), 36);
        QVERIFY(QUuid::fromString(QString::fromLatin1(id)).isNull() == false);
        const QByteArray secondId = second->request().rawHeader("X-Request-ID");
        // The same request object sent twice must get two ids, or the two could not be told apart
        // in the logs.
        QVERIFY(id != secondId);
        finish(first);
        finish(second);
        // What the manager stamped is what the server saw.
        QCOMPARE(_server.log.entries().constLast().header("X-Request-ID"), secondId);
    }

    // Manual redirects are a default and not forced: the policy is filled in just where the caller
    // has not set the attribute.
    void callerRedirectPolicyIsKept()
    {
        AccessManager manager;
        QNetworkRequest req(url(QStringLiteral("/status.php")));
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        QNetworkReply *reply = manager.get(req);
        QCOMPARE(reply->request().attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
                 int(QNetworkRequest::SameOriginRedirectPolicy));
        finish(reply);
    }

    void http2Switch_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("1") << QByteArray("1") << true;
    }

    void http2Switch()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, allowed);
        // The variable is read once per process, so a row can take effect only in a process that
        // starts with its value.
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_HTTP2_ENABLED", value}});

        AccessManager manager;
        const auto allowedFor = [&manager](const QString &scheme) {
            // Nothing listens on port 1: only the stamped request matters.
            QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(scheme + QStringLiteral("://127.0.0.1:1/"))));
            const QVariant attribute = reply->request().attribute(QNetworkRequest::Http2AllowedAttribute);
            // The attribute has been read by now and the connection can be dropped, so the result
            // does not depend on how it would have failed.
            reply->abort();
            delete reply;
            return attribute;
        };
        QCOMPARE(allowedFor(QStringLiteral("https")).toBool(), allowed);
        // Read once per process.
        qputenv("QUENMARK_HTTP2_ENABLED", allowed ? "0" : "1");
        // The environment now says the opposite, yet the answer must be the same as before.
        // Otherwise requests of one run could differ in protocol.
        QCOMPARE(allowedFor(QStringLiteral("https")).toBool(), allowed);
    }

    // Sends secrets in headers and in three body formats, and gets more back in a cookie and a
    // JSON answer. None may reach the log, while harmless neighbours must stay readable, since a
    // logger that dropped everything would be useless for finding errors.
    void loggerRedactsSecrets()
    {
        // The answer carries a secret in a header and another in its body, so the response side of
        // the logger is covered by each of the posts below.
        _server.model.addRoute(
                "POST", QStringLiteral("/ocs/v2.php/apps/test"), [](const ServerRequest &, ServerModel &) {
                    ServerResponse r;
                    setHeader(r.headers, "Set-Cookie", "oc_session=setcookiesecret; path=/");
                    r.setBody(R"({"ocs":{"data":{"token":"ResponseToken","name":"shown"}}})", "application/json");
                    return r;
                });
        // The category is enabled before the first request, because the checks for readable parts
        // need messages to look at.
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        ParvellTest::LogCapture log;
        AccessManager manager;

        const auto post = [&](const QByteArray &contentType, const QByteArray &body,
                              const QList<QPair<QByteArray, QByteArray>> &headers) {
            QNetworkRequest req(url(QStringLiteral("/ocs/v2.php/apps/test")));
            req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
            for (const auto &[name, value] : headers)
                req.setRawHeader(name, value);
            finish(manager.post(req, body));
        };
        // Header names are written in mixed and in lower case across the posts: HTTP ignores their
        // case, so redaction must do so too.
        post("application/json", R"({"shareWith":"bob","password":"hunter2","appPassword":"AppSecret1"})",
             {{"Authorization", "Bearer tokentoken"}, {"proxy-authorization", "Basic cHJveHk6cHc="}});
        post("application/x-www-form-urlencoded", "user=bob&password=formsecret&note=visible",
             {{"authorization", "Basic YWxcN1T6w3LerkR7"}, {"Cookie", "session=cookiesecret"}});
        post("text/xml", "<ocs><data><apppassword>XmlSecret</apppassword><id>7</id></data></ocs>", {});
        QLoggingCategory::setFilterRules(QString());

        QString all;
        for (const auto &entry : log.entries()) {
            // Messages of other categories are left out, so the result speaks for the HTTP logger
            // alone.
            if (entry.category == QLatin1String("sync.httplogger"))
                all += entry.message + QLatin1Char('\n');
        }
        for (const char *secret : {"hunter2", "AppSecret1", "tokentoken", "cHJveHk6cHc=", "YWxcN1T6w3LerkR7",
                                   "formsecret", "cookiesecret", "XmlSecret", "setcookiesecret", "ResponseToken"}) {
            // The secret is passed as the failure message, which tells at once which of the ten
            // got through.
            QVERIFY2(!all.contains(QLatin1String(secret)), secret);
        }
        // The scheme stays visible because it helps to understand a failed login; what follows it
        // is replaced. The header's name keeps the spelling that the caller used.
        QVERIFY(all.contains(QStringLiteral("Authorization: Bearer [redacted]")));
        QVERIFY(all.contains(QStringLiteral("authorization: Basic [redacted]")));
        QVERIFY(all.contains(QStringLiteral("proxy-authorization: Basic [redacted]")));
        QVERIFY(all.contains(QStringLiteral("Cookie: [redacted]")));
        // From here on the checks alternate between formats to show that redaction works on single
        // fields and does not swallow the rest of a body.
        QVERIFY(all.contains(QStringLiteral("\"shareWith\":\"bob\"")));
        QVERIFY(all.contains(QStringLiteral("note=visible")));
        QVERIFY(all.contains(QStringLiteral("<id>7</id>")));
        QVERIFY(all.contains(QStringLiteral("Set-Cookie: [redacted]")));
        QVERIFY(all.contains(QStringLiteral("\"name\":\"shown\"")));
    }

    // Requests marked as carrying secrets in their bodies are logged with the bodies' sizes only,
    // whatever the fields are called.
    void loggerRedactsMarkedBodies()
    {
        // "value" says nothing about being secret, so redaction by field name would let it pass.
        // That is what the attribute on the request is for.
        const QByteArray replyBody = R"({"ocs":{"data":{"value":"ReplySecret","private-key":"KeySecret"}}})";
        _server.model.addRoute("POST", QStringLiteral("/ocs/v2.php/apps/sensitive"),
                               [replyBody](const ServerRequest &, ServerModel &) {
                                   ServerResponse r;
                                   r.setBody(replyBody, "application/json");
                                   return r;
                               });
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        ParvellTest::LogCapture log;
        AccessManager manager;
        const QByteArray requestBody = R"({"class":"password","value":"RequestSecret"})";
        QNetworkRequest req(url(QStringLiteral("/ocs/v2.php/apps/sensitive")));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // Set on the request alone, yet it must cover the answer as well, which the second log
        // line proves.
        req.setAttribute(HttpLogger::RedactBodyAttribute, true);
        finish(manager.post(req, requestBody));
        QLoggingCategory::setFilterRules(QString());

        QStringList lines;
        for (const auto &entry : log.entries()) {
            if (entry.category == QLatin1String("sync.httplogger"))
                lines.append(entry.message);
        }
        // One line for the request and one for its answer, in this order; the checks by index
        // below rely on it.
        QCOMPARE(lines.size(), 2);
        // The size still helps when looking into a failure: the 44 bytes of this request body end
        // the line as "Data: [44 bytes redacted]".
        QVERIFY2(lines.at(0).endsWith(QStringLiteral("Data: [%1 bytes redacted]").arg(requestBody.size())),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).endsWith(QStringLiteral("Data: [%1 bytes redacted]").arg(replyBody.size())),
                 qPrintable(lines.at(1)));
        for (const char *secret : {"RequestSecret", "ReplySecret", "KeySecret"})
            QVERIFY2(!lines.join(QLatin1Char('\n')).contains(QLatin1String(secret)), secret);
    }

    // The wrapped private key travels as "privateKey" in forms and comes back as "private-key".
    void loggerRedactsPrivateKeys_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("form field") << QByteArray("application/x-www-form-urlencoded")
                                    << QByteArray("privateKey=WrappedKeySecret&note=visible");
        QTest::newRow("JSON, hyphen") << QByteArray("application/json")
                                      << QByteArray(R"({"private-key":"WrappedKeySecret","note":"visible"})");
        QTest::newRow("JSON, underscore") << QByteArray("application/json")
                                          << QByteArray(R"({"private_key":"WrappedKeySecret","note":"visible"})");
    }

    void loggerRedactsPrivateKeys()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        // The answer repeats the request.
        _server.model.addRoute("POST", QStringLiteral("/ocs/v2.php/apps/keys"),
                               [](const ServerRequest &request, ServerModel &) {
                                   ServerResponse r;
                                   // Echoing the content type along with the body makes the logger
                                   // parse the answer in the same format as the request, so each
                                   // row tests both directions.
                                   r.setBody(request.body, request.header("Content-Type"));
                                   return r;
                               });
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        ParvellTest::LogCapture log;
        AccessManager manager;
        QNetworkRequest req(url(QStringLiteral("/ocs/v2.php/apps/keys")));
        req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        finish(manager.post(req, body));
        QLoggingCategory::setFilterRules(QString());

        int logged = 0;
        for (const auto &entry : log.entries()) {
            if (entry.category != QLatin1String("sync.httplogger"))
                continue;
            ++logged;
            QVERIFY2(!entry.message.contains(QLatin1String("WrappedKeySecret")), qPrintable(entry.message));
            // The harmless field must survive in each message, so hiding the whole body would not
            // pass.
            QVERIFY(entry.message.contains(QLatin1String("visible")));
        }
        // The request and its answer.
        QCOMPARE(logged, 2);
    }

    void loggerElidesLargeBodies_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // The body has 2097152 bytes and 1048576 of them are left out, so text is shown up to 1
        // MiB and the message ends with the size of the rest.
        QTest::newRow("2 MiB of JSON") << QByteArray("application/json") << QByteArray(2 * 1024 * 1024, ' ')
                                       << QStringLiteral("...(1048576bytes elided)]");
        // Binary data would be unreadable in a log, so size and type stand in for the body even
        // when it is small.
        QTest::newRow("binary") << QByteArray("application/octet-stream") << QByteArray(5000, 'b')
                                << QStringLiteral("[5000 bytes of application/octet-stream data]");
    }

    void loggerElidesLargeBodies()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        ParvellTest::LogCapture log;
        AccessManager manager;
        QNetworkRequest req(url(QStringLiteral("/upload")));
        req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        // The body comes from a device here, not from a byte array as in the posts above. The
        // manager is its parent, so it outlives the request and is deleted along with the manager.
        auto *device = new QBuffer(&manager);
        device->setData(body);
        finish(manager.put(req, device));
        QLoggingCategory::setFilterRules(QString());

        bool found = false;
        // Both conditions have to hold for one and the same message; other entries, such as the
        // answer's, do not count.
        for (const auto &entry : log.entries())
            found |= entry.message.contains(QStringLiteral("Request: PUT")) && entry.message.endsWith(expected);
        QVERIFY(found);
    }

    // The weak marker, the surrounding quotes and a "-gzip" suffix are not part of the tag:
    // W/"abc" and "abc-gzip" both give abc. A lone quote is first and last character at once and
    // has no partner, so it is kept.
    void parseEtag_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("weak") << QByteArray("W/\"abc\"") << QByteArray("abc");
        QTest::newRow("gzip") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("empty quotes") << QByteArray("\"\"") << QByteArray("");
        QTest::newRow("single quote") << QByteArray("\"") << QByteArray("\"");
    }

    void parseEtag()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, expected);
        QCOMPARE(HKV::parseEtag(header.constData()), expected);
        // A missing header may arrive as a null pointer, and the result is then null, not just
        // empty.
        QVERIFY(HKV::parseEtag(nullptr).isNull());
    }

    void cookieJarRoundTrip()
    {
        ParvellTest::ScratchDir dir;
        // The folder "sub" has not been created, so saving has to make it.
        const QString file = dir.filePath(QStringLiteral("sub/cookies.db"));
        const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
        {
            CookieJar jar;
            // Just one of the three belongs in the file: a session cookie ends with the program,
            // and an expired one is of no use.
            jar.setAllCookies({cookie("session"), cookie("persistent", tomorrow),
                               cookie("expired", QDateTime::currentDateTimeUtc().addDays(-1))});
            QVERIFY(jar.save(file));
        }
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Reads the start of the file without the jar, since a round trip alone would not notice a
        // changed layout that older files no longer fit.
        QDataStream stream(&saved);
        quint32 version = 0;
        quint32 count = 0;
        stream >> version >> count;
        QCOMPARE(version, 23u);
        QCOMPARE(count, 1u);
        // The cookies authenticate the account: the owner's alone.
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);

        CookieJar restored;
        // Restoring replaces what the jar holds and does not merge: this cookie is still valid,
        // yet it must be gone afterwards.
        restored.setAllCookies({cookie("old", tomorrow)});
        QVERIFY(restored.restore(file));
        QCOMPARE(restored.allCookies().size(), 1);
        QCOMPARE(restored.allCookies().first().name(), QByteArray("persistent"));
        // A file that cannot be opened gives false, in contrast to a damaged one, which
        // cookieFileContents expects to be accepted.
        QVERIFY(!restored.restore(dir.filePath(QStringLiteral("missing.db"))));
    }

    void cookieFileIsReplacedAtomically_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("folder read-only") << false;
        QTest::newRow("disk full midway") << true;
    }

    // A save can fail before it begins or in the middle, and the table covers both. In either case
    // save must say so, and the earlier file must still restore completely.
    void cookieFileIsReplacedAtomically()
    {
        QFETCH(bool, fullDisk);
        if (!fullDisk && geteuid() == 0)
            QSKIP("root writes into read-only folders");
        ParvellTest::ScratchDir dir;
        const QString file = dir.filePath(QStringLiteral("cookies.db"));
        const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
        CookieJar jar;
        jar.setAllCookies({cookie("first", tomorrow)});
        QVERIFY(jar.save(file));
        // A write that cannot complete leaves the previous file whole.
        QList<QNetworkCookie> many;
        // Fifty cookies make the new content far longer than the old file plus 64 bytes, so the
        // limit below is sure to be hit.
        for (int i = 0; i < 50; ++i)
            many.append(cookie("second" + QByteArray::number(i), tomorrow));
        jar.setAllCookies(many);
        if (fullDisk) {
            // The limit leaves room to begin writing but not to finish. It applies for the life of
            // the object, so reading the file back happens after it has ended.
            ParvellTest::FileSizeLimit limit(QFileInfo(file).size() + 64);
            QVERIFY(limit.isActive());
            QVERIFY(!jar.save(file));
        } else {
            // The old file itself stays writable, so overwriting it in place would still work. A
            // failing save shows that new content goes to another file in the folder first.
            QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            QVERIFY(!jar.save(file));
            // Gives the folder its write permission back before the scratch directory is
            // destroyed.
            QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        CookieJar restored;
        QVERIFY(restored.restore(file));
        QCOMPARE(restored.allCookies().size(), 1);
        QCOMPARE(restored.allCookies().first().name(), QByteArray("first"));
    }

    // A file that breaks off yields the cookies that are whole. Five promised and two present give
    // two; a file of three with its last 10 bytes cut off also gives two, since the third record
    // is incomplete. Another version is not read at all, even with a valid record in it.
    void cookieFileContents_data()
    {
        const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("expectedCookies");
        QTest::newRow("other version") << cookieFile(22, 1, {cookie("a", tomorrow)}) << 0;
        QTest::newRow("truncated after two of five")
                << cookieFile(23, 5, {cookie("a", tomorrow), cookie("b", tomorrow)}) << 2;
        QByteArray partial = cookieFile(23, 3, {cookie("a", tomorrow), cookie("b", tomorrow), cookie("c", tomorrow)});
        partial.chop(10);
        QTest::newRow("cut inside a record") << partial << 2;
        QTest::newRow("expired by now") << cookieFile(23, 1, {cookie("a", QDateTime::currentDateTimeUtc().addSecs(-5))})
                                        << 0;
    }

    void cookieFileContents()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, expectedCookies);
        ParvellTest::ScratchDir dir;
        const QString file = dir.writeFile(QStringLiteral("cookies.db"), data);
        CookieJar jar;
        jar.setAllCookies({cookie("present", QDateTime::currentDateTimeUtc().addDays(1))});
        // Damage is no error here: restore returns true for each row. The cookie set just before
        // must be gone even where nothing could be read, which the expected count of 0 proves.
        QVERIFY(jar.restore(file));
        QCOMPARE(jar.allCookies().size(), expectedCookies);
    }

    void clearSessionCookies()
    {
        CookieJar jar;
        const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
        jar.setAllCookies({cookie("session"), cookie("expired", QDateTime::currentDateTimeUtc().addDays(-1)),
                           cookie("persistent", tomorrow)});
        // Expired cookies go along with those that have no expiry date, so one out of three
        // remains.
        jar.clearSessionCookies();
        QCOMPARE(jar.allCookies().size(), 1);
        QCOMPARE(jar.allCookies().first().name(), QByteArray("persistent"));
    }

    void rejectedCookiesAreNotAnnounced()
    {
        CookieJar jar;
        QSignalSpy announced(&jar, &CookieJar::newCookiesForUrl);
        QNetworkCookie foreign("a", "b");
        // The domain does not cover the host parvell.test, so the jar refuses the cookie. The
        // signal must stay silent as well, or listeners would act on a cookie that was never
        // stored.
        foreign.setDomain(QStringLiteral(".elsewhere.example"));
        QVERIFY(!jar.setCookiesFromUrl({foreign}, QUrl(QStringLiteral("https://parvell.test/"))));
        QCOMPARE(announced.size(), 0);
        // Without a domain of its own the cookie is taken to belong to the host of the URL, so it
        // is accepted and announced once.
        QVERIFY(jar.setCookiesFromUrl({QNetworkCookie("a", "b")}, QUrl(QStringLiteral("https://parvell.test/"))));
        QCOMPARE(announced.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAccessManager)
#include "testaccessmanager.moc"

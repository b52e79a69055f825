/*
 * Drives the WebDAV and JSON API jobs against an HTTP server living in the test process, and
 * checks both the requests they send and the signals they emit. A test either seeds the server's
 * file model or installs a canned reply, then creates a job on the heap, attaches its spies,
 * starts it and blocks until the job has deleted itself. Results are read from the spies, from
 * variables filled in by signal handlers and from the server's request log, because the job
 * pointer is dangling by then. Server, account and captured request body are shared members which
 * are renewed before each test function and data row.
 */
#include "account.h"
#include "deletejob.h"
#include "entityexistsjob.h"
#include "jsonapijob.h"
#include "logcapture.h"
#include "mkcoljob.h"
#include "networktestutil.h"
#include "propfindjob.h"
#include "proppatchjob.h"
#include "requestetagjob.h"
#include "serverxml.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

// Namespace part of a qualified property name, written as namespace, colon, local name. The
// namespace holds a colon itself ("http:"), so such a name has to be split at its last colon to
// give "fileid" or "note".
constexpr char serverNs[] = "http://parvell.invalid/ns/server";

ServerResponse answer(int status, const QByteArray &body, const QByteArray &contentType, const HeaderList &headers = {})
{
    ServerResponse r;
    r.status = status;
    r.headers = headers;
    r.setBody(body, contentType);
    return r;
}

// Waits until the self-deleting job is gone.
bool waitForEnd(QObject *job)
{
    // The spy is attached after the job was started, so this relies on the job being deleted from
    // the event loop and not inside start(). After ten seconds wait() gives up and returns false,
    // which the callers turn into a test failure with QVERIFY.
    QSignalSpy destroyed(job, &QObject::destroyed);
    return destroyed.wait(10000);
}

} // namespace

// Declares its tests as private slots, which Qt Test finds and runs by name; a slot ending in
// _data fills the table for the slot of the same name without that ending.
class TestDavJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<Server> _serverPtr;
    // Valid only once init() has created the server, as it dereferences the pointer unchecked.
    Server &_server() { return *_serverPtr; }
    AccountPtr _account;
    // Body of the latest request that reached a route set by answerWith(); requests handled by the
    // server's own file model do not touch it.
    QByteArray _capturedBody;

    // The next request below the path is answered with the given reply; its body is kept.
    void answerWith(const QByteArray &verb, const QString &path, const ServerResponse &response)
    {
        // The reply is captured by value because the handler runs later, from the event loop, when
        // the caller's temporary is long gone.
        _server().model.addRoute(verb, path, [this, response](const ServerRequest &request, ServerModel &) {
            _capturedBody = request.body;
            return response;
        });
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        // The account goes first and pending deletions are run next, while the server they may
        // still refer to exists; the server itself is destroyed with the test object.
        _account.reset();
        NetworkTest::flushDeferredDeletes();
    }

    // Qt Test calls this before each data row too, so routes, files and logged requests of one row
    // cannot leak into the next.
    void init()
    {
        // Same order as in the final cleanup: assigning the new server below destroys the old one,
        // so the old account and its queued deletions must be finished by then.
        _account.reset();
        NetworkTest::flushDeferredDeletes();
        _serverPtr = std::make_unique<Server>();
        _account = NetworkTest::inProcessAccount(_server());
        // Without this, a test whose request never arrived could pass on the body left by the
        // previous one.
        _capturedBody.clear();
    }

    // Compares the generated XML byte for byte, without account or network. In a PROPFIND a bare
    // name such as getlastmodified lands in the DAV: namespace with the d prefix, while a
    // qualified one declares its namespace on its own element.
    void requestBodies()
    {
        QCOMPARE(PropfindJob::requestBody({"getlastmodified", QByteArray(serverNs) + ":fileid"}),
                 QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n"
                            "    <d:getlastmodified />\n"
                            "    <fileid xmlns=\"http://parvell.invalid/ns/server\" />\n"
                            "  </d:prop>\n</d:propfind>\n"));
        // QMap iterates in key order, not insertion order: the key starting with "http" sorts
        // before "plain", so note is expected first although it is inserted second.
        QMap<QByteArray, QByteArray> props;
        props.insert("plain", "v");
        // Markup characters in a value must be escaped, here to a&lt;b&gt;&amp;c, or they would
        // change the structure of the request.
        props.insert(QByteArray(serverNs) + ":note", "a<b>&c");
        QCOMPARE(ProppatchJob::requestBody(props),
                 QByteArray("<?xml version=\"1.0\" ?>\n<d:propertyupdate xmlns:d=\"DAV:\">\n  <d:set><d:prop>\n"
                            "    <note xmlns=\"http://parvell.invalid/ns/server\" >a&lt;b&gt;&amp;c</note>\n"
                            "    <plain>v</plain>\n"
                            "  </d:prop></d:set>\n</d:propertyupdate>\n"));
    }

    // Stores a property with one job and reads it back with another, so escaping when writing and
    // unescaping when reading are tested together.
    void proppatchValueSurvivesRoundTrip()
    {
        _server().files().insertFile(QStringLiteral("f.txt"), "x");
        const QByteArray name = QByteArray(serverNs) + ":note";
        // Unescaped, this would close the note element early and add a second one. The literal
        // &amp; also catches unescaping twice, which would bring back a bare ampersand.
        const QByteArray value = "</note><evil/>&amp; \"quoted\"";

        auto *patch = new ProppatchJob(_account, QStringLiteral("f.txt"));
        patch->setProperties({{name, value}});
        // Spies have to be attached before the job ends; they keep their recorded arguments after
        // the job is deleted, so they can be read after the wait.
        QSignalSpy success(patch, &ProppatchJob::success);
        patch->start();
        QVERIFY(waitForEnd(patch));
        QCOMPARE(success.size(), 1);

        auto *find = new PropfindJob(_account, QStringLiteral("f.txt"));
        find->setProperties({name, "getetag"});
        QSignalSpy result(find, &PropfindJob::result);
        find->start();
        QVERIFY(waitForEnd(find));
        QCOMPARE(result.size(), 1);
        const QVariantMap map = result.first().first().toMap();
        // The result is keyed by the local name alone: the property was requested with its
        // namespace but is found under "note".
        QCOMPARE(map.value(QStringLiteral("note")).toString(), QString::fromUtf8(value));
        QVERIFY(!map.value(QStringLiteral("getetag")).toString().isEmpty());
    }

    // Rows for requestEtag(). Values are streamed in the order in which the columns are declared,
    // so a new column must be added at the same place in each row.
    void requestEtag_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QByteArray>("etag");
        // The item is there but has no ETag, as some servers keep folders.
        QTest::addColumn<bool>("withoutEtag");

        // head and tail wrap a property in a complete reply whose propstat has status 200, so that
        // most rows differ only in the part between them.
        const QByteArray head = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/x</d:href>"
                                "<d:propstat><d:prop>";
        const QByteArray tail
                = "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        QTest::newRow("quoted") << 207 << head + "<d:getetag>\"abc\"</d:getetag>" + tail << true << QByteArray("abc")
                                << false;
        // An empty ETag would equal any empty stored one and hide every change below the folder.
        QTest::newRow("empty after normalising")
                << 207 << head + "<d:getetag>\"\"</d:getetag>" + tail << false << QByteArray() << true;
        // Both the weak marker and the quotes are removed: W/"abc" gives abc, the same value as
        // the strong form.
        QTest::newRow("weak") << 207 << head + "<d:getetag>W/\"abc\"</d:getetag>" + tail << true << QByteArray("abc")
                              << false;
        // Neither the prefix is declared nor is there a response element, yet the ETag is still
        // expected to be read.
        QTest::newRow("undeclared d prefix")
                << 207 << QByteArray("<multistatus><d:getetag>e1</d:getetag></multistatus>") << true << QByteArray("e1")
                << false;
        // The text abc is complete before the XML breaks off, but a truncated document must not
        // yield an ETag. It also does not prove that the item lacks one, hence false in the last
        // column.
        QTest::newRow("broken xml") << 207 << head + "<d:getetag>abc</d:get" << false << QByteArray() << false;
        QTest::newRow("no etag") << 207 << head + tail << false << QByteArray() << true;
        QTest::newRow("empty etag") << 207 << head + "<d:getetag/>" + tail << false << QByteArray() << true;
        // The server lists getetag under a 404 propstat after an empty 200 one, which means that
        // the item exists and has no ETag. The copy of tail is needed because replace() modifies
        // its object and tail is const.
        QTest::newRow("etag not found") << 207
                                        << head
                        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop><d:getetag/>"
                        + QByteArray(tail).replace("200 OK", "404 Not Found")
                                        << false << QByteArray() << true;
        // Well-formed, but it says nothing about the item, so unlike "no etag" this must not be
        // reported as an item without an ETag.
        QTest::newRow("no response") << 207 << QByteArray("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"/>")
                                     << false << QByteArray() << false;
        // If the entity were expanded, the ETag would read "v"; a document with such a declaration
        // has to fail instead.
        QTest::newRow("entity declaration")
                << 207 << "<!DOCTYPE x [<!ENTITY e \"v\">]>" + head + "<d:getetag>&e;</d:getetag>" + tail << false
                << QByteArray() << false;
        QTest::newRow("not found") << 404 << QByteArray() << false << QByteArray() << false;
    }

    void requestEtag()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(QByteArray, etag);
        QFETCH(bool, withoutEtag);
        // The job is given "dir" only and is expected to add the DAV files path of the user. The
        // Date header feeds the time checked further down.
        answerWith("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/dir"),
                   answer(status, body, "application/xml; charset=utf-8", {{"Date", "Thu, 01 Jan 2026 10:00:00 GMT"}}));

        auto *job = new RequestEtagJob(_account, QStringLiteral("dir"));
        QSignalSpy retrieved(job, &RequestEtagJob::etagRetrieved);
        // Starts as an error, so a success row fails if the signal does not arrive.
        HttpResult<QByteArray> result = HttpError{};
        // Starts as the opposite of the expected value for the same reason: only the handler can
        // make the later comparison pass.
        bool reportedWithoutEtag = !withoutEtag;
        connect(job, &RequestEtagJob::finishedWithResult, this,
                [&result, &reportedWithoutEtag, job](const HttpResult<QByteArray> &r) {
                    result = r;
                    // Has to be read here, while the job is still alive; after waitForEnd() the
                    // pointer must not be used.
                    reportedWithoutEtag = job->isWithoutEtag();
                });
        job->start();
        QVERIFY(waitForEnd(job));

        QCOMPARE(bool(result), success);
        QCOMPARE(retrieved.size(), success ? 1 : 0);
        QCOMPARE(reportedWithoutEtag, withoutEtag);
        if (success) {
            QCOMPARE(*result, etag);
            // The second signal argument is the Date header of the reply, as a UTC time.
            QCOMPARE(retrieved.first().at(1).toDateTime(), QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC));
        } else {
            // The code is the HTTP status even if only the body was unusable: the "broken xml" row
            // yields an error with code 207. Success must therefore be judged by the result itself
            // and not by its code.
            QCOMPARE(result.error().code, status);
            QVERIFY(!result.error().message.isEmpty());
        }
        QVERIFY(_capturedBody.contains("<d:getetag/>"));
    }

    void propfindReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QVariantMap>("expected");

        // Two propstats for one item: the found properties and a size that was not found. The
        // latter still appears in the expected map, with an empty value, and the repeated tag
        // children become a string list.
        const QByteArray multistatus
                = "<d:multistatus xmlns:d=\"DAV:\" xmlns:s=\"urn:s\"><d:response><d:href>/f</d:href>"
                  "<d:propstat><d:prop><d:getlastmodified>Mon</d:getlastmodified>"
                  "<s:tags><s:tag>red</s:tag><s:tag>blue</s:tag></s:tags></d:prop>"
                  "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                  "<d:propstat><d:prop><s:size/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
                  "</d:response></d:multistatus>";
        QTest::newRow("207") << 207 << multistatus << true
                             << QVariantMap{{QStringLiteral("getlastmodified"), QStringLiteral("Mon")},
                                            {QStringLiteral("tags"),
                                             QStringList{QStringLiteral("red"), QStringLiteral("blue")}},
                                            {QStringLiteral("size"), QString()}};
        // Same body as the row above; only the status differs, so this pins down that a PROPFIND
        // needs 207 and not just any 2xx.
        QTest::newRow("200 is a failure") << 200 << multistatus << false << QVariantMap();
        QTest::newRow("broken") << 207 << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:resp") << false
                                << QVariantMap();
        // Tags with attributes become a list of maps: the text goes under "tag" and the attributes
        // under their local names, with values kept as strings ("4", not 4). The propstat has no
        // status here and is still accepted.
        QTest::newRow("system tags")
                << 207
                << QByteArray("<d:multistatus xmlns:d=\"DAV:\" xmlns:s=\"urn:s\"><d:response><d:propstat><d:prop>"
                              "<s:system-tags><s:system-tag s:can-assign=\"true\" s:id=\"4\">Work</s:system-tag>"
                              "</s:system-tags></d:prop></d:propstat></d:response></d:multistatus>")
                << true
                << QVariantMap{{QStringLiteral("system-tags"),
                                QVariantList{QVariantMap{{QStringLiteral("tag"), QStringLiteral("Work")},
                                                         {QStringLiteral("can-assign"), QStringLiteral("true")},
                                                         {QStringLiteral("id"), QStringLiteral("4")}}}}};
    }

    void propfindReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(QVariantMap, expected);
        answerWith("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/f"),
                   answer(status, body, "application/xml; charset=utf-8"));
        auto *job = new PropfindJob(_account, QStringLiteral("f"));
        // The canned replies hold more than is asked for here, and the expected maps show that the
        // extra properties are passed on as well.
        job->setProperties({"getlastmodified"});
        QSignalSpy result(job, &PropfindJob::result);
        QSignalSpy failed(job, &PropfindJob::finishedWithError);
        job->start();
        QVERIFY(waitForEnd(job));
        // Exactly one of the two signals may fire, once: with success 1 and 0, otherwise 0 and 1.
        QCOMPARE(result.size(), success ? 1 : 0);
        QCOMPARE(failed.size(), success ? 0 : 1);
        // first() on an empty spy asserts, so the map is looked at only where a result is
        // expected.
        if (success)
            QCOMPARE(result.first().first().toMap(), expected);
    }

    void mkcol()
    {
        auto *job = new MkColJob(_account, QStringLiteral("newdir"));
        QSignalSpy ok(job, &MkColJob::finishedWithoutError);
        job->start();
        QVERIFY(waitForEnd(job));
        QCOMPARE(ok.size(), 1);
        QVERIFY(_server().files().isDirectory(QStringLiteral("newdir")));

        // The first job has deleted itself, so the repeat needs a new one. It works on the folder
        // just created, which the server must refuse, and so covers the error signal.
        auto *again = new MkColJob(_account, QStringLiteral("newdir"));
        QSignalSpy failed(again, &MkColJob::finishedWithError);
        again->start();
        QVERIFY(waitForEnd(again));
        QCOMPARE(failed.size(), 1);
    }

    void deleteHeaders_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<bool>("skipTrashbin");
        QTest::newRow("plain") << QByteArray() << false;
        QTest::newRow("token and skip") << QByteArray("tok") << true;
    }

    void deleteHeaders()
    {
        QFETCH(QByteArray, token);
        QFETCH(bool, skipTrashbin);
        // The file has to exist, or the server would not answer 204. This row's server is fresh,
        // so the deletion in the previous row does not matter.
        _server().files().insertFile(QStringLiteral("gone.txt"), "x");
        auto *job = new DeleteJob(_account, QStringLiteral("gone.txt"), {{"X-Extra", "1"}});
        job->setFolderToken(token);
        job->setSkipTrashbin(skipTrashbin);
        int status = 0;
        // The status is copied out during the signal, as the reply need not outlive the job. If
        // the signal does not come, status stays 0 and the comparison fails.
        connect(job, &DeleteJob::finishedSignal, this, [&status](QNetworkReply *reply) {
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        job->start();
        QVERIFY(waitForEnd(job));
        QCOMPARE(status, 204);
        // Copied by value, since the list returned by find() is a temporary. constLast() needs a
        // non-empty list; the 204 checked above shows that a DELETE got through.
        const auto request = _server().log.find("DELETE").constLast();
        // In the "plain" row both sides are empty, so an unset token must not put a value into
        // this header.
        QCOMPARE(request.header("e2e-token"), token);
        QCOMPARE(request.header("X-BW-Skip-Trashbin"), skipTrashbin ? QByteArray("true") : QByteArray());
        QCOMPARE(request.header("X-Extra"), QByteArray("1"));
        QVERIFY(!_server().files().contains(QStringLiteral("gone.txt")));
    }

    void entityExistsReportsEveryOutcome()
    {
        // This path starts at the server root, while the DAV jobs above take one relative to the
        // user's files.
        auto *job = new EntityExistsJob(_account, QStringLiteral("remote.php/dav/files/alice/none"));
        int status = 0;
        // The exists signal also fires for a missing item, so a receiver has to look at the
        // status: here it gets 404.
        connect(job, &EntityExistsJob::exists, this, [&status](QNetworkReply *reply) {
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        job->start();
        QVERIFY(waitForEnd(job));
        QCOMPARE(status, 404);
        QCOMPARE(_server().log.find("HEAD").constLast().path, QStringLiteral("/remote.php/dav/files/alice/none"));
    }

    void jsonStatusCodes_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("expectedCode");
        QTest::addColumn<bool>("validJson");

        // Typed on purpose: newRow() stores a bare string literal as a QString, which does not fit
        // a QByteArray column and aborts the test.
        const QByteArray json = "application/json";
        QTest::newRow("compact") << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":[]}})") << json << 200
                                 << true;
        // Guards against finding the code by matching the exact text without the space, which
        // would miss this equally valid form.
        QTest::newRow("space after colon")
                << 200 << QByteArray(R"({"ocs": {"meta": {"statuscode": 100}, "data": []}})") << json << 100 << true;
        // The first statuscode in the text is 999 and belongs to data; the expected 100 is the one
        // in meta.
        QTest::newRow("data member first")
                << 200 << QByteArray(R"({"ocs":{"data":{"statuscode":999},"meta":{"statuscode":100}}})") << json << 100
                << true;
        // Valid JSON without a status code is delivered as such, with code 0.
        QTest::newRow("no code") << 200 << QByteArray(R"({"other":1})") << json << 0 << true;
        // Server text may hold anything, an XML declaration and status elements too.
        QTest::newRow("json text holding xml")
                << 200
                << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":200},\"data\":{\"subline\":"
                              "\"<?xml version=\\\"1.0\\\"?><ocs><meta><statuscode>997</statuscode></meta></ocs>\"}}}")
                << json << 200 << true;
        // An XML reply still yields its code, 100, while the JSON document handed over is null.
        QTest::newRow("xml")
                << 200
                << QByteArray("<?xml version=\"1.0\"?>\n<ocs><meta><status>ok</status><statuscode>100</statuscode>"
                              "</meta><data><statuscode>5</statuscode></data></ocs>")
                << QByteArray("text/xml") << 100 << false;
        // The parser must look for meta's code, not for the first statuscode element.
        QTest::newRow("xml, data before meta")
                << 200
                << QByteArray("<?xml version=\"1.0\"?>\n<ocs><data><statuscode>5</statuscode></data>"
                              "<meta><status>ok</status><statuscode>100</statuscode></meta></ocs>")
                << QByteArray("text/xml") << 100 << false;
        // Without the declaration the body is not taken for XML, whatever its content type says,
        // and the code stays 0.
        QTest::newRow("xml without a declaration")
                << 200 << QByteArray("<ocs><meta><statuscode>100</statuscode></meta></ocs>") << QByteArray("text/xml")
                << 0 << false;
        // The three bytes of the UTF-8 mark come before the declaration and must not hide it.
        QTest::newRow("xml after a byte order mark")
                << 200
                << QByteArray(
                           "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>100</statuscode></meta></ocs>")
                << QByteArray("text/xml") << 100 << false;
        // A document type is enough to have the reply refused: the code is 0 although meta says
        // 100.
        QTest::newRow("xml with dtd") << 200
                                      << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE "
                                                    "ocs><ocs><meta><statuscode>100</statuscode></meta></ocs>")
                                      << QByteArray("text/xml") << 0 << false;
        // With no body to read a code from, the HTTP status is reported instead.
        QTest::newRow("empty 304") << 304 << QByteArray() << json << 304 << false;
        // The body is valid JSON, but the request failed, so the receiver gets a null document and
        // 404.
        QTest::newRow("404") << 404 << QByteArray(R"({"ocs":{"meta":{"statuscode":404}}})") << json << 404 << false;
    }

    void jsonStatusCodes()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, expectedCode);
        QFETCH(bool, validJson);
        answerWith("GET", QStringLiteral("/ocs/v2.php/apps/test"),
                   answer(httpStatus, body, contentType, {{"ETag", "\"e1\""}}));

        // Must exist before the job starts, as the log lines are checked at the end.
        ParvellTest::LogCapture log;
        auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/test"));
        QSignalSpy received(job, &JsonApiJob::jsonReceived);
        QSignalSpy etag(job, &JsonApiJob::etagResponseHeaderReceived);
        job->start();
        QVERIFY(waitForEnd(job));
        // The signal has to come once on failures too, so that a receiver is not left waiting.
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().at(1).toInt(), expectedCode);
        QCOMPARE(received.first().at(0).value<QJsonDocument>().isNull(), !validJson);
        // A failed request has no ETag to remember; a 304 does.
        QCOMPARE(etag.size(), httpStatus == 404 ? 0 : 1);
        if (!etag.isEmpty())
            QCOMPARE(etag.first().at(1).toInt(), expectedCode);
        // Only a 200 whose body is not JSON is logged as invalid, and that includes XML replies
        // whose code could be read. An empty 304 and a 404 are ordinary outcomes.
        QCOMPARE(log.contains(QStringLiteral("invalid JSON!")), !validJson && httpStatus == 200);
        // Of a reply that is no JSON, only its size: it may be any page, and the log goes into the
        // debug archive.
        if (!validJson && httpStatus == 200) {
            // For the row without a declaration this is "52 bytes, status 200".
            QVERIFY(log.contains(QStringLiteral("%1 bytes, status 200").arg(body.size())));
            QVERIFY(!log.contains(QString::fromUtf8(body)));
        }
    }

    // The filler alone is as long as the limit, so with the JSON around it the body exceeds the
    // limit whatever its value. The code 100 stands at the very start, where a partial read would
    // already have it.
    void oversizedJsonReplyIsCutOff()
    {
        // Well-formed and carrying a success code: read whole, it would pass as a success.
        const QByteArray body
                = "{\"ocs\":{\"meta\":{\"statuscode\":100},\"data\":\"" + QByteArray(ServerXml::maxSize, 'x') + "\"}}";
        answerWith("GET", QStringLiteral("/ocs/v2.php/apps/test"), answer(200, body, "application/json"));

        ParvellTest::LogCapture log;
        auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/test"));
        QSignalSpy received(job, &JsonApiJob::jsonReceived);
        job->start();
        QVERIFY(waitForEnd(job));
        QCOMPARE(received.size(), 1);
        QVERIFY(received.first().at(0).value<QJsonDocument>().isNull());
        QCOMPARE(received.first().at(1).toInt(), 0); // a reply cut off after its 200 is no success
        QVERIFY(log.contains(QStringLiteral("bytes, aborting")));
    }

    void ocsRequest()
    {
        answerWith("POST", QStringLiteral("/ocs/v2.php/apps/test"),
                   answer(200, R"({"ocs":{"meta":{"statuscode":100}}})", "application/json"));
        auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/test"));
        job->setVerb(SimpleApiJob::Post);
        job->addQueryParams(QUrlQuery(QStringLiteral("first=1")));
        // A second call replaces the earlier parameters instead of adding to them: first=1 is gone
        // from the query checked below, and the job itself appends format=json.
        job->addQueryParams(QUrlQuery(QStringLiteral("second=2")));
        job->setBody(QJsonDocument(QJsonObject{{QStringLiteral("k"), QStringLiteral("v")}}));
        QSignalSpy received(job, &JsonApiJob::jsonReceived);
        job->start();
        QVERIFY(waitForEnd(job));
        QCOMPARE(received.first().at(1).toInt(), 100);

        const auto request = _server().log.find("POST").constLast();
        QCOMPARE(QUrlQuery(request.url).toString(), QStringLiteral("second=2&format=json"));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Parsed rather than compared as bytes, so the layout of the JSON text does not matter.
        QCOMPARE(QJsonDocument::fromJson(_capturedBody).object().value(QStringLiteral("k")).toString(),
                 QStringLiteral("v"));
    }

    // A null document counts as no body: the PUT goes out without a content type and with zero
    // bytes, not with an empty JSON text.
    void emptyJsonBodySendsNothing()
    {
        answerWith("PUT", QStringLiteral("/ocs/v2.php/apps/test"),
                   answer(200, R"({"ocs":{"meta":{"statuscode":100}}})", "application/json"));
        auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/test"));
        job->setVerb(SimpleApiJob::stringToVerb(QStringLiteral("PUT")));
        job->setBody(QJsonDocument());
        job->start();
        QVERIFY(waitForEnd(job));
        const auto request = _server().log.find("PUT").constLast();
        QVERIFY(request.header("Content-Type").isEmpty());
        QCOMPARE(request.bodySize, 0);
    }

    void verbs()
    {
        // Matching is case-sensitive, and an unknown verb falls back to Get, so lower-case "post"
        // does not become a POST.
        QCOMPARE(SimpleApiJob::stringToVerb(QStringLiteral("post")), SimpleApiJob::Get);
        QCOMPARE(SimpleApiJob::stringToVerb(QStringLiteral("DELETE")), SimpleApiJob::Delete);
        // May live on the stack because it is not started; the jobs that run delete themselves and
        // have to come from the heap.
        SimpleApiJob job(_account, QStringLiteral("ocs"));
        job.setVerb(SimpleApiJob::Put);
        QCOMPARE(job.verbToString(), QByteArray("PUT"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDavJobs)
#include "testdavjobs.moc"

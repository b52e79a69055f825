/*
 * Runs the OCS request base, the share manager, single shares and the sharee search against a test
 * server held by the fixture, and checks both the signals a caller gets and what reached the
 * server. The request base is tried through a small job on a private route, whose answer a test
 * sets beforehand and whose last request is recorded for comparison. The sharing tests use the
 * server's own model instead: they seed or read its shares, put faults in its way, or count its
 * logged requests. Account and server are built anew for each test row, so nothing carries over.
 * Signal spies are set up before the call they watch, because the results arrive through the event
 * loop.
 */
#include "connectedaccount.h"
#include "linkshare.h"
#include "ocsshareejob.h"
#include "ocssharejob.h"
#include "shareendpoints.h"
#include "sharemanager.h"
#include "usergroupshare.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace HKV;

namespace {

// A bare request on a path of the test's own route, to see what the base sends.
class ProbeJob : public OcsJob
{
    Q_OBJECT
public:
    // Publishes start() through the using line below, so a test can first choose verb, parameters
    // and pass codes and then send the job itself.
    explicit ProbeJob(AccountPtr account)
        : OcsJob(std::move(account))
    {
        // Lies under the /ocs/v2.php/apps/probe route that init() registers; the two must change
        // together, or the probe's handler no longer sees these requests.
        setPath(QStringLiteral("ocs/v2.php/apps/probe/api"));
    }
    using OcsJob::start;
};

// The last request that reached the probe route. It is emptied in init(), so a comparison can't
// succeed on what an earlier row left behind.
struct Seen
{
    QByteArray verb;
    QUrl url;
    QByteArray contentType;
    QByteArray body;
};

// Collects the messages written while it lives.
struct LogCapture
{
    // Static because a QtMessageHandler is a plain function pointer: the lambda below can capture
    // nothing and has to find its list here. For the same reason just one LogCapture may live at a
    // time.
    static inline QStringList *lines = nullptr;
    QStringList captured;
    QtMessageHandler previous;
    LogCapture()
    {
        // Set before the handler is installed, as the handler uses the pointer without a check and
        // may be called at once.
        lines = &captured;
        previous = qInstallMessageHandler(
                [](QtMsgType, const QMessageLogContext &, const QString &message) { lines->append(message); });
    }
    ~LogCapture()
    {
        // The old handler comes back before the pointer is cleared; the other way round, a message
        // in between would be appended through null.
        qInstallMessageHandler(previous);
        lines = nullptr;
    }
};

} // namespace

class TestShareRequests : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::ConnectedAccount> _connected;
    // Borrowed from _connected, which owns the server. It is set in init() and dangles once
    // cleanup() has reset the owner.
    TestServer::Server *_server = nullptr;
    Seen _seen;
    // Answer of the probe route, read when the request arrives, so a test may change these three
    // fields at any time before it starts its job. An empty answer means a response with no body
    // and no JSON content type.
    QByteArray _probeAnswer;
    int _probeStatus = 200;
    TestServer::HeaderList _probeHeaders;

    AccountPtr account() const { return _connected->account; }

private Q_SLOTS:
    // Qt Test calls this before every test function and again for every data row, with cleanup()
    // after each. Changes a test makes to the server model, the faults or the capabilities
    // therefore end with its row.
    void init()
    {
        _connected = std::make_unique<ParvellTest::ConnectedAccount>();
        _server = _connected->server.get();
        // The display name matters: the sharee search finds this user by "bo" and expects the
        // label "Bob Builder".
        _server->model.addUser(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("Bob Builder"));
        // Target of the group share, whose recipient is later expected to read "Staff (group)".
        _server->model.sharing.groups.append({QStringLiteral("staff"), QStringLiteral("Staff"), {}});
        _server->files().insertDirectory(QStringLiteral("Docs"));
        _server->files().insertFile(QStringLiteral("Docs/a.txt"), "a");
        _seen = {};
        // A plain success whose OCS status is 200. Tests that don't set an answer of their own
        // rely on it, among them the one that replaces the pass codes.
        _probeAnswer = R"({"ocs":{"meta":{"status":"ok","statuscode":200,"message":"OK"},"data":{"x":1}}})";
        _probeStatus = 200;
        _probeHeaders.clear();
        // The empty verb lets this one route serve the GET, DELETE, PUT and POST rows. The handler
        // holds the fixture by pointer and reads its fields for each request, not once at
        // registration.
        _server->model.addRoute({}, QStringLiteral("/ocs/v2.php/apps/probe"),
                                [this](const TestServer::ServerRequest &request, TestServer::ServerModel &) {
                                    _seen = {request.verb, request.url, request.header("Content-Type"), request.body};
                                    TestServer::ServerResponse response;
                                    response.status = _probeStatus;
                                    response.headers = _probeHeaders;
                                    // Needed for the "304 empty" and "empty 200" rows, which must
                                    // arrive with no body at all.
                                    if (!_probeAnswer.isEmpty())
                                        response.setBody(_probeAnswer, "application/json");
                                    return response;
                                });
    }

    void cleanup()
    {
        // Objects waiting for their deferred deletion go first, while the account and server they
        // may still use exist.
        NetworkTest::flushDeferredDeletes();
        _connected.reset();
    }

    // How parameters travel: every byte but the unreserved ones encoded, in the query of a GET
    // or DELETE and in the form of a POST or PUT; a JSON body replaces the parameters.
    void requestsCarryTheirParameters_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");

        // Of the value "a&b=c" the & becomes %26 and the = becomes %3D, so it can't split into a
        // second parameter, and the space in "x y" becomes %20, not a plus sign. The test never
        // adds format=json; it is expected from the base, after the parameters.
        QTest::newRow("GET") << QByteArray("GET") << false << "path=a%26b%3Dc&reshares=x%20y&format=json"
                             << QByteArray() << QByteArray();
        QTest::newRow("DELETE") << QByteArray("DELETE") << false << "path=a%26b%3Dc&reshares=x%20y&format=json"
                                << QByteArray() << QByteArray();
        // Here the parameters move to the body while format=json stays in the query.
        QTest::newRow("PUT form") << QByteArray("PUT") << false << "format=json"
                                  << QByteArray("application/x-www-form-urlencoded")
                                  << QByteArray("path=a%26b%3Dc&reshares=x%20y");
        // path and reshares are added in this row too, yet must turn up neither in the query nor
        // in the body.
        QTest::newRow("POST JSON") << QByteArray("POST") << true << "format=json" << QByteArray("application/json")
                                   << QByteArray(R"({"note":"x y"})");
    }

    void requestsCarryTheirParameters()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, json);
        QFETCH(QString, query);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);

        auto *job = new ProbeJob(account());
        job->setVerb(verb);
        job->addParam(QStringLiteral("path"), QStringLiteral("a&b=c"));
        job->addParam(QStringLiteral("reshares"), QStringLiteral("x y"));
        if (json)
            job->setBody(QJsonObject{{QStringLiteral("note"), QStringLiteral("x y")}});
        QSignalSpy finished(job, &OcsJob::jobFinished);
        job->start();
        QVERIFY(finished.wait());
        QCOMPARE(_seen.verb, verb);
        // The fully encoded form is compared because the default one shows %20 as a space and
        // would hide how the value was really sent.
        QCOMPARE(_seen.url.query(QUrl::FullyEncoded), query);
        QCOMPARE(_seen.contentType, contentType);
        QCOMPARE(_seen.body, body);
    }

    // What passes: the OCS status inside a JSON answer, or a bodiless 304; never an HTML page,
    // whatever its HTTP status and whatever codes the request accepts.
    void answersAreJudgedByTheirOcsStatus_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<int>>("extraCodes");
        QTest::addColumn<bool>("passes");
        // The code the signal has to report. It is the OCS status where the body has one, and 0
        // for JSON without the envelope. For a page or an empty body it is the HTTP status, so a
        // refused portal page reports 200.
        QTest::addColumn<int>("status");

        const QByteArray html = TestServer::htmlPortalPage();
        const QByteArray notFound = R"({"ocs":{"meta":{"statuscode":404,"message":"Nothing"},"data":[]}})";
        QTest::newRow("OCS 200") << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":{}}})")
                                 << QList<int>() << true << 200;
        QTest::newRow("OCS 404 refused") << 404 << notFound << QList<int>() << false << 404;
        // Same answer as the row above; the added code 404 alone turns the failure into a pass.
        QTest::newRow("OCS 404 accepted") << 404 << notFound << QList<int>{404} << true << 404;
        QTest::newRow("no envelope") << 200 << QByteArray(R"({"data":[]})") << QList<int>() << false << 0;
        QTest::newRow("304 empty") << 304 << QByteArray() << QList<int>() << true << 304;
        QTest::newRow("portal page 200") << 200 << html << QList<int>() << false << 200;
        // The code is accepted here and in the next row, so it must be the HTML body that makes
        // the answer fail.
        QTest::newRow("HTML 403, 403 accepted") << 403 << html << QList<int>{403} << false << 403;
        QTest::newRow("HTML 404, 404 accepted") << 404 << html << QList<int>{404} << false << 404;
        QTest::newRow("empty 200") << 200 << QByteArray() << QList<int>() << false << 200;
    }

    void answersAreJudgedByTheirOcsStatus()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QList<int>, extraCodes);
        QFETCH(bool, passes);
        QFETCH(int, status);

        _probeStatus = httpStatus;
        _probeAnswer = body;
        // Sent in every row, so that a missing etag signal comes from the refusal and not from a
        // missing header.
        _probeHeaders = {{"ETag", "\"v1\""}};
        auto *job = new ProbeJob(account());
        job->setVerb("GET");
        for (int code : extraCodes)
            job->addPassStatusCode(code);
        QSignalSpy finished(job, &OcsJob::jobFinished);
        QSignalSpy failed(job, &OcsJob::ocsError);
        QSignalSpy etag(job, &OcsJob::etagResponseHeaderReceived);
        job->start();
        // Either signal may come, depending on the row, so both are polled together; waiting on
        // one spy would run into its timeout in the rows that emit the other. A sum of 1 also
        // rules out that both have fired by then.
        QTRY_COMPARE(finished.size() + failed.size(), 1);
        QCOMPARE(finished.size(), passes ? 1 : 0);
        // The ETag is passed on for accepted answers alone, or a caller could remember the tag of
        // an answer it never got to use.
        QCOMPARE(etag.size(), passes ? 1 : 0);
        // The status is the second argument of jobFinished but the first of ocsError, hence the
        // index 1 or 0.
        QCOMPARE((passes ? finished : failed).first().at(passes ? 1 : 0).toInt(), status);
    }

    void passCodesCanBeReplaced()
    {
        auto *job = new ProbeJob(account());
        job->setVerb("GET");
        // Replaces the accepted codes where addPassStatusCode adds to them: the default answer
        // with its OCS status 200 is now refused, and 200 is the code reported.
        job->setPassStatusCodes({201});
        QSignalSpy failed(job, &OcsJob::ocsError);
        job->start();
        QVERIFY(failed.wait());
        QCOMPARE(failed.first().first().toInt(), 200);
    }

    // Failures are logged with the request but without the password or the answer's body, which
    // for shares holds link URLs and tokens.
    void failureLogsHoldNoSecrets()
    {
        _probeStatus = 403;
        _probeAnswer = R"({"ocs":{"meta":{"statuscode":403,"message":"no"},"data":{"url":"https://x/s/Tok3n"}}})";
        // Created before the job, so everything logged from its construction to the end of the
        // test is searched.
        LogCapture log;
        auto *job = new ProbeJob(account());
        job->setVerb("PUT");
        job->addParam(QStringLiteral("password"), QStringLiteral("Hunter2-secret"));
        QSignalSpy failed(job, &OcsJob::ocsError);
        job->start();
        QVERIFY(failed.wait());
        const QString all = log.captured.join(QLatin1Char('\n'));
        // Proves that the failure was logged and captured at all; without it the two checks below
        // would pass on an empty log.
        QVERIFY(all.contains(QStringLiteral("unexpected status code")));
        QVERIFY(!all.contains(QStringLiteral("Hunter2-secret")));
        QVERIFY(!all.contains(QStringLiteral("Tok3n")));
    }

    // Share with a user, a group and by link; each created share comes back as the server has it.
    void sharesAreCreatedWithTheComputedPermissions()
    {
        ShareManager manager(account());
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        QSignalSpy linkCreated(&manager, &ShareManager::linkShareCreated);
        QSignalSpy errors(&manager, &ShareManager::serverError);

        manager.createShare(QStringLiteral("/Docs"), Share::TypeUser, QStringLiteral("bob"),
                            SharePermissionRead | SharePermissionShare);
        // Each creation is awaited before the next starts. That fixes the order of the server's
        // shares as user, group, link, which the indexes below rely on.
        QVERIFY(created.wait());
        manager.createShare(QStringLiteral("/Docs"), Share::TypeGroup, QStringLiteral("staff"), SharePermissionRead);
        QVERIFY(created.wait());
        manager.createLinkShare(QStringLiteral("/Docs"), QStringLiteral("For the team"), QString());
        QVERIFY(linkCreated.wait());
        QVERIFY(errors.isEmpty());

        // The server's default would be 31: the recipient gets no more than was asked for.
        QCOMPARE(created.at(0).first().value<SharePtr>()->getPermissions().toInt(), 17);
        // 17 is read (1) plus share (16). The line above checks the share handed back to the
        // caller, this one what the server stored.
        QCOMPARE(_server->model.sharing.shares.at(0).permissions, 17);
        QCOMPARE(_server->model.sharing.shares.at(1).permissions, 1);
        const auto link = linkCreated.first().first().value<QSharedPointer<LinkShare>>();
        QCOMPARE(link->getLabel(), QStringLiteral("For the team"));
        // Only the end of the path is compared, as the server's base path may come before it.
        QVERIFY(link->getLink().path().endsWith(QStringLiteral("/index.php/s/") + link->getToken()));

        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(QStringLiteral("/Docs"));
        QVERIFY(fetched.wait());
        const auto shares = fetched.first().first().value<QList<SharePtr>>();
        QCOMPARE(shares.size(), 3);
        // dynamicCast gives null for another type, so this checks that the listing builds the
        // class that fits each kind of share, not just the right number.
        QVERIFY(shares.at(0).dynamicCast<UserGroupShare>());
        QCOMPARE(shares.at(1)->getShareWith()->format(), QStringLiteral("Staff (group)"));
        QVERIFY(shares.at(2).dynamicCast<LinkShare>());
    }

    // What an item was shared with the user under limits what the user may pass on.
    void reshareIsLimitedByTheIncomingShare_data()
    {
        QTest::addColumn<int>("incoming");
        QTest::addColumn<int>("wished");
        QTest::addColumn<int>("sent");

        // The sent value is what wish and incoming share have in common: 31 & 17 = 17.
        QTest::newRow("all wished") << 17 << 31 << 17;
        // 19 is 16 + 2 + 1; the 2 is not in 17 and is dropped, which leaves 17.
        QTest::newRow("more than had") << 17 << 19 << 17;
        // A negative value means that no incoming share is set up, so nothing limits the wish and
        // 19 goes out unchanged.
        QTest::newRow("not shared with me") << -1 << 19 << 19;
    }

    void reshareIsLimitedByTheIncomingShare()
    {
        QFETCH(int, incoming);
        QFETCH(int, wished);
        QFETCH(int, sent);

        // carol shared her "Docs" with alice, who shares it on with bob.
        _server->model.addUser(QStringLiteral("carol"), QStringLiteral("pw"));
        if (incoming >= 0) {
            _server->files(QStringLiteral("carol")).insertDirectory(QStringLiteral("Docs"));
            // Seeded before the manager is asked to share, since this is the share that has to
            // limit the new one.
            _server->model.sharing.addShare(QStringLiteral("carol"), QStringLiteral("/Docs"), 0,
                                            QStringLiteral("alice"), incoming);
        }
        ShareManager manager(account());
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        manager.createShare(QStringLiteral("/Docs"), Share::TypeUser, QStringLiteral("bob"),
                            Share::Permissions(wished));
        QVERIFY(created.wait());
        // The new share is the last one in the list: carol's, where there is one, was added before
        // it.
        QCOMPARE(_server->model.sharing.shares.last().permissions, sent);
    }

    // The search's action rows are no recipients: nothing is posted for them.
    void pseudoRecipientsAreNeverShared_data()
    {
        QTest::addColumn<int>("type");
        // The values come from two different enums, so they travel as int and are cast to
        // Share::ShareType for the call.
        QTest::newRow("search globally") << int(Sharee::LookupServerSearch);
        QTest::newRow("global results") << int(Sharee::LookupServerSearchResults);
        QTest::newRow("placeholder link") << int(Share::TypePlaceholderLink);
    }

    void pseudoRecipientsAreNeverShared()
    {
        QFETCH(int, type);
        ShareManager manager(account());
        QSignalSpy errors(&manager, &ShareManager::serverError);
        // Drops what setting up the account may have logged, so the count covers this call alone.
        _server->log.clear();
        manager.createShare(QStringLiteral("/Docs"), Share::ShareType(type), QString(), SharePermissionRead);
        // Checked without waiting: the refusal must be signalled before createShare() returns.
        QCOMPARE(errors.size(), 1);
        // Gives the event loop a turn, so that a request merely queued by the call could still
        // show up in the log.
        QTest::qWait(0);
        QCOMPARE(_server->log.count({}, QStringLiteral("files_sharing")), 0);
    }

    void linkWithoutPasswordIsAskedForOne()
    {
        _server->model.setCapability(QStringLiteral("files_sharing/public/password/enforced"), true);
        ShareManager manager(account());
        QSignalSpy needsPassword(&manager, &ShareManager::linkShareRequiresPassword);
        QSignalSpy linkCreated(&manager, &ShareManager::linkShareCreated);
        QSignalSpy errors(&manager, &ShareManager::serverError);
        manager.createLinkShare(QStringLiteral("/Docs"), QString(), QString());
        // The demand for a password has a signal of its own, carrying the text for the user. The
        // checks below make sure it is not reported as an error as well.
        QVERIFY(needsPassword.wait());
        QCOMPARE(needsPassword.first().first().toString(),
                 QStringLiteral("Passwords are enforced for link and mail shares"));
        QVERIFY(linkCreated.isEmpty());
        QVERIFY(errors.isEmpty());
    }

    // A proxy's or portal's page is a failure, never a link made of nothing or an empty list.
    void htmlPagesAreFailures_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("status");
        // With status 200 the page looks like a success to HTTP, so only its content can give it
        // away.
        QTest::newRow("listing, 200") << QByteArray("GET") << 200;
        QTest::newRow("listing, 404") << QByteArray("GET") << 404;
        // The same page must not be mistaken for a demand for a password either, which is why that
        // spy is checked too.
        QTest::newRow("link, 403") << QByteArray("POST") << 403;
        QTest::newRow("link, 200") << QByteArray("POST") << 200;
    }

    void htmlPagesAreFailures()
    {
        QFETCH(QByteArray, verb);
        QFETCH(int, status);
        TestServer::Fault fault;
        fault.verb = verb;
        // The leading wildcard covers whatever the request has in front of the sharing path.
        fault.path = QStringLiteral("*/files_sharing/api/v1/shares");
        fault.status = status;
        fault.body = TestServer::htmlPortalPage();
        fault.contentType = "text/html";
        _server->faults.add(fault);

        ShareManager manager(account());
        QSignalSpy errors(&manager, &ShareManager::serverError);
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        QSignalSpy linkCreated(&manager, &ShareManager::linkShareCreated);
        QSignalSpy needsPassword(&manager, &ShareManager::linkShareRequiresPassword);
        // The call has to match the verb of the fault: fetchShares() sends the GET and
        // createLinkShare() the POST. Otherwise the fault would not apply and the real answer
        // would come through.
        if (verb == "GET")
            manager.fetchShares(QStringLiteral("/Docs"));
        else
            manager.createLinkShare(QStringLiteral("/Docs"), QString(), QString());
        QVERIFY(errors.wait());
        // The page has no OCS status, so the error carries the HTTP one, even when that is 200.
        QCOMPARE(errors.first().first().toInt(), status);
        QVERIFY(fetched.isEmpty());
        QVERIFY(linkCreated.isEmpty());
        QVERIFY(needsPassword.isEmpty());
    }

    // Edits reach the server and the share only once accepted; a refused one changes nothing.
    void editsAreConfirmedByTheServer()
    {
        // This is a reference, last read for the password check and not used after the share is
        // deleted.
        auto &seeded = _server->model.sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 3, {}, 1);
        const QString id = QString::number(seeded.id);
        // Built by hand to mirror the seeded share, with the same id, token and read permission.
        // It starts without note or expiry date, so the values checked below can only come from
        // the edits.
        LinkShare link(account(), id, QStringLiteral("alice"), QStringLiteral("alice"), QString(),
                       QStringLiteral("/Docs"), seeded.token, SharePermissionRead, false, QUrl(), QDate(), QString(),
                       QString(), false);

        QSignalSpy noteSet(&link, &LinkShare::noteSet);
        link.setNote(QStringLiteral("x y"));
        QVERIFY(noteSet.wait());
        // After the signal both sides are compared, the local share here and the server's record
        // below.
        QCOMPARE(link.getNote(), QStringLiteral("x y"));
        QCOMPARE(_server->model.sharing.share(seeded.id)->note, QStringLiteral("x y"));

        QSignalSpy expireSet(&link, &LinkShare::expireDateSet);
        link.setExpireDate(QDate(2099, 1, 31));
        QVERIFY(expireSet.wait());
        QCOMPARE(link.getExpireDate(), QDate(2099, 1, 31));

        QSignalSpy passwordSet(&link, &Share::passwordSet);
        // The & checks the encoding once more: sent raw in a form it would end the value after
        // "s".
        link.setPassword(QStringLiteral("s&cret pw"));
        QVERIFY(passwordSet.wait());
        QVERIFY(link.isPasswordSet());
        QCOMPARE(_server->model.sharing.share(seeded.id)->password, QStringLiteral("s&cret pw"));

        QSignalSpy permissionsSet(&link, &Share::permissionsSet);
        link.setPermissions(SharePermissionRead | SharePermissionCreate);
        QVERIFY(permissionsSet.wait());
        // Public upload follows from the create permission, which the share did not have at first.
        QVERIFY(link.getPublicUpload());

        QSignalSpy errors(&link, &Share::serverError);
        // A date in the past is refused. The local share must then still hold 2099-01-31 from the
        // earlier accepted edit.
        link.setExpireDate(QDate(2000, 1, 1));
        QVERIFY(errors.wait());
        QCOMPARE(link.getExpireDate(), QDate(2099, 1, 31));

        QSignalSpy deleted(&link, &Share::shareDeleted);
        link.deleteShare();
        QVERIFY(deleted.wait());
        QVERIFY(_server->model.sharing.shares.isEmpty());
    }

    // A share id that would change the request's path is refused before anything is sent.
    void shareIdsStayInTheirSegment_data()
    {
        QTest::addColumn<QString>("id");
        // Dots and slashes would climb out of the shares path to another endpoint.
        QTest::newRow("slash") << QStringLiteral("1/../../../cloud/user");
        // The question mark would end the path and start a query.
        QTest::newRow("query") << QStringLiteral("1?format=xml");
        // An encoded slash counts as a slash, since it may be decoded on the way.
        QTest::newRow("encoded") << QStringLiteral("1%2F2");
        // Without an id the path would name the whole collection and no single share.
        QTest::newRow("empty") << QString();
    }

    void shareIdsStayInTheirSegment()
    {
        QFETCH(QString, id);
        UserGroupShare share(account(), id, QStringLiteral("alice"), QStringLiteral("alice"), QString(),
                             QStringLiteral("/Docs"), Share::TypeUser, false, SharePermissionRead, {}, QDate(),
                             QString());
        _server->log.clear();
        QSignalSpy errors(&share, &Share::serverError);
        share.deleteShare();
        // The wait succeeds only for a signal emitted after deleteShare() has returned, so this
        // refusal must come through the event loop, unlike the immediate one for pseudo
        // recipients.
        QVERIFY(errors.wait());
        QCOMPARE(_server->log.entries().size(), 0);
    }

    void shareeSearchAsksTheServer()
    {
        auto *job = new OcsShareeJob(account());
        QSignalSpy finished(job, &OcsShareeJob::shareeJobFinished);
        job->getSharees(QStringLiteral("bo"), QStringLiteral("file"), 1, 50, false);
        QVERIFY(finished.wait());
        // The signal hands over the whole answer, so the envelope's ocs and data levels are
        // unwrapped here.
        const QJsonObject data = finished.first()
                                         .first()
                                         .toJsonDocument()
                                         .object()[QStringLiteral("ocs")]
                                         .toObject()[QStringLiteral("data")]
                                         .toObject();
        QCOMPARE(data[QStringLiteral("users")].toArray().first()[QStringLiteral("label")].toString(),
                 QStringLiteral("Bob Builder"));
        // The logged request shows what was really asked: the arguments 50 and false must arrive
        // as perPage=50 and as the word "false" for lookup.
        const auto entry = _server->log.find("GET", QStringLiteral("sharees")).last();
        QCOMPARE(QUrlQuery(entry.url).queryItemValue(QStringLiteral("lookup")), QStringLiteral("false"));
        QCOMPARE(QUrlQuery(entry.url).queryItemValue(QStringLiteral("perPage")), QStringLiteral("50"));
    }
};

// Runs on a QCoreApplication, which gives the event loop that the spies and requests need without
// a display. The moc include below is required because classes with Q_OBJECT are defined in this
// source file.
QTEST_GUILESS_MAIN(TestShareRequests)
#include "testsharerequests.moc"

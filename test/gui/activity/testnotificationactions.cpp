/*
 * Exercises the client's answers to notifications against test servers it sets up itself:
 * confirming or dismissing through NotificationConfirmJob, and chat replies through VarloReply.
 * These objects delete themselves when done, so the tests hold them in a QPointer and take its
 * turning null as the end, waiting ten seconds at most. What the signals reported is then compared
 * with what the server's model or request log holds. Apart from the dismissal test, every test
 * slot gets its rows from the _data slot of the same name.
 */
#include "connectedaccount.h"
#include "networktestutil.h"
#include "notificationconfirmjob.h"
#include "notificationendpoints.h"
#include "secondorigin.h"
#include "varloreply.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using HKV::TestServer::Fault;
using HKV::TestServer::notificationEntry;
using HKV::TestServer::SecondOrigin;
using HKV::TestServer::ServerModel;

namespace {

// Registered action, canned reply, link and log lookup all use this one string, so they match. It
// needs its leading slash, being appended to a server URL and also given to setPath().
const QString actionPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/remote_shares/pending/3");

// Outcome of one confirm() call. The defaults stand if no signal arrives.
struct Confirmed
{
    // Tells that the job was deleted in time, not that jobFinished was emitted.
    bool finished = false;
    QString reply;
    // Starts at -1 because 0 is a real result: the job reports it when it found no status code.
    int code = -1;
    int networkErrors = 0;
};

// Runs one job to its end and blocks meanwhile, with the event loop turning. The caller gets plain
// values and has no job to release.
Confirmed confirm(const AccountPtr &account, const QUrl &link, const QByteArray &verb)
{
    Confirmed result;
    QPointer<NotificationConfirmJob> job = new NotificationConfirmJob(account);
    QObject::connect(job, &NotificationConfirmJob::jobFinished, [&](const QString &reply, int code) {
        result.reply = reply;
        result.code = code;
    });
    QObject::connect(job, &AbstractNetworkJob::networkError, [&] { ++result.networkErrors; });
    job->setLinkAndVerb(link, verb);
    job->start();
    // Waits for the deletion rather than for jobFinished, so an error signal emitted after it, but
    // before the job goes, is still counted.
    result.finished = QTest::qWaitFor([&] { return job.isNull(); }, 10000);
    return result;
}

} // namespace

class TestNotificationActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected code and the fate of the notification are separate columns because they don't
    // imply each other: a refused action still removes the entry, and an accepted JSON one reports
    // 0.
    void actionRepliesGiveTheirOcsCode_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("json");
        // Status the modelled action answers with. The code column is what the job makes of the
        // reply.
        QTest::addColumn<int>("ocsStatus");
        QTest::addColumn<QByteArray>("fakeBody"); // answered instead, with status 200
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("settled");

        QTest::newRow("accepted, XML") << QByteArray("POST") << false << 100 << QByteArray() << 100 << true;
        // The server carries the action out, yet the job reports 0 for a JSON reply. A code of 0
        // therefore doesn't prove that nothing happened.
        QTest::newRow("accepted, JSON") << QByteArray("POST") << true << 100 << QByteArray() << 0 << true;
        QTest::newRow("refused") << QByteArray("POST") << false << 403 << QByteArray() << 403 << true;
        // The action is registered for POST, so a PUT gets 405 whatever ocsStatus says, and the
        // notification stays.
        QTest::newRow("wrong verb") << QByteArray("PUT") << false << 100 << QByteArray() << 405 << false;
        // Carries the same 100 as the accepted row but lacks the XML declaration, and so yields 0.
        // The canned body replaces the modelled action, which is why the entry stays in these last
        // three rows.
        QTest::newRow("XML without declaration")
                << QByteArray("POST") << false << 100
                << QByteArray("<ocs><meta><statuscode>100</statuscode></meta><data/></ocs>") << 0 << false;
        QTest::newRow("declaration without status code")
                << QByteArray("POST") << false << 100 << QByteArray("<?xml version=\"1.0\"?>\n<ocs><data/></ocs>") << 0
                << false;
        // The status is an entity that would expand to 100. Expecting 0 pins down that it isn't
        // taken from a reply that declares its own entities.
        QTest::newRow("declaration with a document type")
                << QByteArray("POST") << false << 100
                << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE ocs [<!ENTITY c \"100\">]><ocs><meta>"
                              "<statuscode>&c;</statuscode></meta></ocs>")
                << 0 << false;
    }

    void actionRepliesGiveTheirOcsCode()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, json);
        QFETCH(int, ocsStatus);
        QFETCH(QByteArray, fakeBody);
        QFETCH(int, code);
        QFETCH(bool, settled);

        TestServer::Server server;
        const AccountPtr account = NetworkTest::clientInProcessAccount(server);
        server.model.defaultUser().notifications.append(
                notificationEntry(9, QStringLiteral("remote_share"), QStringLiteral("3"), QStringLiteral("A share")));
        // The closing 9 is the id of the notification added above. It ties the two together, so
        // that carrying out the action removes that entry.
        server.model.notificationActions.append(
                ServerModel::NotificationAction{"POST", actionPath, json, ocsStatus, 9});
        // An empty fakeBody means "use the modelled action", so a row can't ask for an empty reply
        // this way.
        if (!fakeBody.isEmpty())
            server.faults.addStatus("POST", actionPath, 200, fakeBody);

        const Confirmed result = confirm(account, QUrl(server.inProcessUrl().toString() + actionPath), verb);
        QVERIFY(result.finished);
        QCOMPARE(result.code, code);
        // Even the rows with code 0 hand over the reply text. Only the code tells the caller that
        // no status was found.
        QCOMPARE(result.reply.isEmpty(), false);
        // The list held just this one entry, so an empty list means it was settled.
        QCOMPARE(server.model.defaultUser().notifications.isEmpty(), settled);
        const auto sent = server.log.find(verb, actionPath);
        // One request exactly: neither a 403 nor an unreadable reply makes the job try again.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].header("Ocs-APIREQUEST"), QByteArray("true"));
        // The form type is sent although the body is empty, as the next check shows.
        QCOMPARE(sent[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(sent[0].bodySize, 0);
        QVERIFY(sent[0].header("Authorization").startsWith("Basic "));
        // Done while server and account still exist, since both are destroyed when the slot
        // returns.
        NetworkTest::flushDeferredDeletes();
    }

    // Dismissal needs no registered action: DELETE goes to the notification's own URL, whose last
    // segment is the id 9 given to the entry.
    void dismissalAnswersAsTheServerDoes()
    {
        TestServer::Server server;
        const AccountPtr account = NetworkTest::clientInProcessAccount(server);
        server.model.defaultUser().notifications.append(
                notificationEntry(9, QStringLiteral("files"), QStringLiteral("3"), QStringLiteral("A file")));
        const QUrl url(server.inProcessUrl().toString()
                       + QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/9"));
        // Success is 200 here but 100 for the share action above, so code that judges results has
        // to accept both.
        QCOMPARE(confirm(account, url, "DELETE").code, 200);
        QVERIFY(server.model.defaultUser().notifications.isEmpty());
        // Gone already: the failure shows in the code and as a network error.
        const Confirmed again = confirm(account, url, "DELETE");
        QCOMPARE(again.code, 404);
        // The failure comes through both signals, jobFinished with 404 and networkError once. A
        // listener to both hears of it twice.
        QCOMPARE(again.networkErrors, 1);
        NetworkTest::flushDeferredDeletes();
    }

    // The test takes the target strings apart: the prefix "account" selects the in-process server,
    // and the endings "443", "other scheme" and "user info" alter the link or the account. A new
    // row has to keep to that pattern.
    void credentialsOnlyForTheAccountsOrigin_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("credentials");

        QTest::newRow("the account's origin") << "account" << true;
        QTest::newRow("the account's origin, default port spelled out") << "account, port 443" << true;
        QTest::newRow("the account's host under another scheme") << "account, other scheme" << false;
        QTest::newRow("another origin") << "second" << false;
        QTest::newRow("another origin, user and password in the link") << "second, user info" << false;
    }

    void credentialsOnlyForTheAccountsOrigin()
    {
        QFETCH(QString, target);
        QFETCH(bool, credentials);

        TestServer::Server server;
        // The id is 0 because this test adds no notification. It looks at the request and the code
        // alone.
        server.model.notificationActions.append(ServerModel::NotificationAction{"POST", actionPath, false, 100, 0});
        AccountPtr account;
        QUrl link;
        SecondOrigin *second = nullptr;
        if (target.startsWith(QLatin1String("account"))) {
            // In process: any scheme and port reach the same server, so its log shows what a
            // second server there would have received.
            account = NetworkTest::clientInProcessAccount(server);
            link = server.inProcessUrl();
            if (target.endsWith(QLatin1String("443")))
                link.setPort(443);
            if (target.endsWith(QLatin1String("other scheme"))) {
                // An account on plain http: its password must not go out over https either.
                QUrl plain = link;
                plain.setScheme(QStringLiteral("http"));
                // The account's URL is changed and the link left as it was, so the two differ in
                // scheme and nothing else.
                account->setUrl(plain);
            }
        } else {
            // In process, any port reaches the same server, so a truly separate origin needs
            // servers that listen on the loopback interface.
            QVERIFY(server.startLoopback());
            second = server.startSecondOrigin();
            QVERIFY(second);
            account = NetworkTest::loopbackAccount(server);
            // Puts a session cookie next to the password as a second thing that must not travel.
            // setCookiesFromUrl() returns false if the jar took no cookie, in which case the test
            // would prove less than it seems to.
            QVERIFY(account->networkAccessManager()->cookieJar()->setCookiesFromUrl(
                    {QNetworkCookie("session", "s3cret")}, server.loopbackUrl()));
            link = second->url();
            if (target.endsWith(QLatin1String("user info")))
                link.setUserInfo(QStringLiteral("alice:secret"));
        }
        // Set last and for both branches, so the URLs above contribute just scheme, host, port and
        // user info.
        link.setPath(actionPath);

        const Confirmed result = confirm(account, link, "POST");
        QVERIFY(result.finished);
        if (second) {
            // Its challenge may be answered once, with a made-up user and no password.
            QVERIFY(second->log.count("POST", actionPath) >= 1);
            // Comparing with an empty list, not a flag, makes a failure print what was received.
            QCOMPARE(second->receivedCredentials(), QStringList());
        } else {
            const auto sent = server.log.find("POST", actionPath);
            // Withholding the credentials doesn't hold back the request: it still goes out once,
            // without an Authorization header, and the code is then 0.
            QCOMPARE(sent.size(), 1);
            QCOMPARE(!sent[0].header("Authorization").isEmpty(), credentials);
            QCOMPARE(result.code, credentials ? 100 : 0);
        }
        NetworkTest::flushDeferredDeletes();
    }

    // None of these links is an http or https URL with a host, and each must be turned down before
    // anything is sent.
    void invalidLinkEndsOnTheNextPass_data()
    {
        QTest::addColumn<QUrl>("link");
        QTest::newRow("empty") << QUrl();
        QTest::newRow("not a URL") << QUrl(QStringLiteral("http://exa mple.com/x"), QUrl::StrictMode);
        QTest::newRow("no host") << QUrl(QStringLiteral("/ocs/v2.php/apps/x"));
        QTest::newRow("a local file") << QUrl(QStringLiteral("file:///etc/passwd"));
        QTest::newRow("another scheme") << QUrl(QStringLiteral("ftp://parvell.test/x"));
    }

    // An unusable link still ends like any job: jobFinished once, then deletion. It must come from
    // the event loop, because a caller that counts running jobs after start() would otherwise miss
    // the end.
    void invalidLinkEndsOnTheNextPass()
    {
        QFETCH(QUrl, link);

        TestServer::Server server;
        const AccountPtr account = NetworkTest::clientInProcessAccount(server);
        QPointer<NotificationConfirmJob> job = new NotificationConfirmJob(account);
        QSignalSpy finished(job.data(), &NotificationConfirmJob::jobFinished);
        job->setLinkAndVerb(link, "POST");
        job->start();
        // Not while the caller is still counting it in.
        QCOMPARE(finished.size(), 0);
        // wait() reacts to a new emission only, so it relies on the check above that none has
        // happened yet.
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.size(), 1);
        // Empty text with code 0 sets this case apart from an unreadable reply, which has code 0
        // but some text.
        QCOMPARE(finished[0][0].toString(), QString());
        QCOMPARE(finished[0][1].toInt(), 0);
        QVERIFY(QTest::qWaitFor([&] { return job.isNull(); }, 10000));
        // Counts requests of any kind, not just those to one path.
        QCOMPARE(server.log.entries().size(), 0);
    }

    // The failing rows come in two kinds. With requests at 1 the server turned the reply down;
    // with 0 the token was rejected beforehand, since "." or ".." as a path segment would lead to
    // another URL.
    void chatReplies_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("replyTo");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<int>("requests");

        // The space, &, +, = and é are characters that a wrong encoding of the body would change
        // or cut at.
        QTest::newRow("reply to a message") << "abc"
                                            << "words & more+1=2 é"
                                            << "1" << true << 1;
        QTest::newRow("empty replyTo") << "abc"
                                       << "plain"
                                       << "" << true << 1;
        // The slash belongs to the token and must not split the path in two.
        QTest::newRow("token with a slash") << "a/b"
                                            << "plain"
                                            << "" << true << 1;
        QTest::newRow("unknown conversation") << "nope"
                                              << "plain"
                                              << "" << false << 1;
        QTest::newRow("reply to no message") << "abc"
                                             << "plain"
                                             << "99" << false << 1;
        QTest::newRow("token climbing up") << ".."
                                           << "plain"
                                           << "" << false << 0;
        QTest::newRow("token of one dot") << "."
                                          << "plain"
                                          << "" << false << 0;
    }

    void chatReplies()
    {
        QFETCH(QString, token);
        QFETCH(QString, message);
        QFETCH(QString, replyTo);
        QFETCH(bool, sent);
        QFETCH(int, requests);

        ParvellTest::ConnectedAccount connected;
        auto &model = connected.server->model;
        // This conversation starts with message 1, so a replyTo of "1" has a target and "99" has
        // none.
        model.conversations[QStringLiteral("abc")] = {{QStringLiteral("alice")}, {}, {QJsonObject{{"id", 1}}}};
        model.conversations[QStringLiteral("a/b")] = {{QStringLiteral("alice")}, {}, {}};
        // Drops the requests made while connecting, so the checks below see the reply's own
        // traffic.
        connected.server->log.clear();

        QPointer<VarloReply> reply = new VarloReply(connected.state.data());
        QSignalSpy sentSpy(reply.data(), &VarloReply::replyMessageSent);
        QSignalSpy failedSpy(reply.data(), &VarloReply::replyMessageFailed);
        reply->sendReplyMessage(token, message, replyTo);
        QVERIFY(QTest::qWaitFor([&] { return reply.isNull(); }, 10000));

        // Exactly one of the two signals is emitted, and once, also when no request was sent.
        QCOMPARE(sentSpy.size(), sent ? 1 : 0);
        QCOMPARE(failedSpy.size(), sent ? 0 : 1);
        if (sent)
            QCOMPARE(sentSpy[0][0].toString(), message);
        else
            QVERIFY(!failedSpy[0][0].toString().isEmpty());
        // The path stops before the token, so requests count whatever token they carry.
        QCOMPARE(connected.server->log.count("POST", QStringLiteral("/apps/tovalk/api/v1/chat/")), requests);
        if (sent) {
            // Looked up by the raw token: "a/b" is found with the message only if the server
            // decoded it back to the same name.
            const QJsonArray kept = model.conversations.value(token).messages;
            QCOMPARE(kept.last()[QStringLiteral("message")].toString(), message);
        }
        // The text went in the body: no URL or header of any request holds it.
        QCOMPARE(connected.server->log.findText({message.toUtf8()}), QStringList());
    }
};

// Supplies main(). The moc output is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_MAIN(TestNotificationActions)
#include "testnotificationactions.moc"

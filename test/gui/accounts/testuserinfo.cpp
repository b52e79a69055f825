/*
 * Checks user information, quota, avatar and navigation apps of an account against an in-process
 * test server. init() connects an account state to a fresh server, waits until the first requests
 * have settled and then clears the log, so that request counts in a test cover only what the test
 * caused. Tests shape the replies through the server's model and faults, start a fetch, and read
 * the outcome from signal spies, the account and the log. cleanup() drops the state first and
 * keeps the server until cleanupTestCase().
 */
#include "account.h"
#include "accountstate.h"
#include "networktestutil.h"
#include "ocsnavigationappsjob.h"
#include "server.h"
#include "userinfo.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <vector>

using namespace HKV;

namespace {
// Counts the prompts a wrong user leads to.
class PromptCountingCredentials : public NetworkTest::InProcessCredentials
{
    Q_OBJECT
public:
    using NetworkTest::InProcessCredentials::InProcessCredentials;
    // Counts instead of asking, so that a test can demand one prompt for a wrong user and none for
    // an id that differs only in case.
    void askFromUser() override { ++prompts; }
    int prompts = 0;
};

// Encodes a real picture in memory for the server to hand out, since the avatar check needs data
// that decodes to a non-null image.
QByteArray pngBytes()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    // A QImage made from a size alone has uninitialised pixels.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format has to be named: a buffer has no file suffix to derive it from.
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

class TestUserInfo : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    // Accounts may still have requests in flight after a test: their server stays until the end.
    std::vector<std::unique_ptr<TestServer::Server>> _retiredServers;
    // Rebuilt by init() for each test. The UserInfo objects get its raw pointer; they live on a
    // test's stack and so are gone before cleanup() resets it.
    AccountStatePtr _state;
    // The object handed to the account in init(), kept as a plain pointer to read the prompt
    // count. It is not deleted here, and each init() points it at a new object.
    PromptCountingCredentials *_credentials = nullptr;

    // Counts from the end of init() on, because the log is cleared there; the fetch made while
    // connecting is not included.
    int userRequests() const { return _server->log.count("GET", QStringLiteral("/ocs/v1.php/cloud/user")); }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        // The links are server-relative, which lets testAccountStateApps() see that the client
        // makes them absolute.
        _server->model.navigationApps = QJsonArray{
                QJsonObject{{"id", "files"}, {"name", "Files"}, {"href", "/apps/files/"}, {"icon", "/icons/files.svg"}},
                QJsonObject{{"id", "talk"}, {"name", "Talk"}, {"href", "/apps/talk/"}, {"icon", "/icons/talk.svg"}}};
        auto account = NetworkTest::inProcessAccount(*_server);
        _credentials = new PromptCountingCredentials(*_server);
        // Set before the account state exists, so that its first requests already use these
        // credentials.
        account->setCredentials(_credentials);
        _state = AccountStatePtr(new AccountState(account));
        // Each wait rules out one source of late requests: the connection, the validator, the app
        // list and whatever is still in flight. Without them a straggler could reach the log after
        // clear() and upset the counts of the test.
        QTRY_COMPARE(_state->state(), AccountState::Connected);
        QTRY_VERIFY(!_state->isValidatorRunning());
        QTRY_COMPARE(_state->appList().size(), 2);
        QTRY_COMPARE(_server->log.inFlight(), 0);
        _server->log.clear();
    }

    void cleanup()
    {
        // The state goes while its server still exists, and the flush then runs the deletions this
        // has queued.
        _state.reset();
        NetworkTest::flushDeferredDeletes();
        _retiredServers.push_back(std::move(_server));
    }

    void cleanupTestCase()
    {
        // What is still queued for deletion is destroyed before the servers go.
        NetworkTest::flushDeferredDeletes();
        _retiredServers.clear();
    }

    // The connection check ends with one fetch of the user information and the avatar.
    void testValidatorFetchesUserAndAvatar()
    {
        _server->model.defaultUser().avatar = pngBytes();
        // Emptied so that the checks at the end can pass only with values from the new fetch.
        _state->account()->setDavDisplayName(QString());
        _state->account()->setAvatar(QImage());
        // Leaves the Connected state that init() reached; otherwise the wait below would succeed
        // at once, before the new check has run.
        _state->setState(AccountState::Disconnected);
        _state->checkConnectivity();
        QTRY_COMPARE(_state->state(), AccountState::Connected);
        // Compared without waiting: by the time the state is Connected, the user and avatar
        // replies must have been handled.
        QCOMPARE(userRequests(), 1);
        QCOMPARE(_state->account()->davDisplayName(), QStringLiteral("Alice Example"));
        QVERIFY(!_state->account()->avatar().isNull());
    }

    void testFirstReplyReportsQuotaThenOnlyChanges()
    {
        // The first flag allows asking while not connected, the second asks for the avatar as
        // well.
        UserInfo info(_state.data(), false, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QVERIFY(fetched.wait());
        QCOMPARE(userRequests(), 1);
        // An empty home reports zero use too, once.
        QCOMPARE(quota.count(), 1);
        // Argument 0 of the signal is the total, argument 1 the used bytes.
        QCOMPARE(quota.first().at(1).toLongLong(), 0);

        // Same numbers as before: the fetch is reported again, the quota is not.
        info.slotFetchInfo();
        QTRY_COMPARE(fetched.count(), 2);
        QCOMPARE(quota.count(), 1);

        // Use goes from 0 to 1000 bytes, which makes the next reply a change.
        _server->files().insertFile(QStringLiteral("/a.bin"), QByteArray(1000, 'x'));
        info.slotFetchInfo();
        QTRY_COMPARE(fetched.count(), 3);
        QCOMPARE(quota.count(), 2);
        QCOMPARE(quota.last().at(1).toLongLong(), 1000);

        // Active again within the refresh interval: no request before the interval is over.
        info.setActive(false);
        info.setActive(true);
        // Lets a request that was scheduled without delay start, so that the count below would see
        // it.
        QCoreApplication::processEvents();
        QTRY_COMPARE(_server->log.inFlight(), 0);
        // The first activation and the two explicit fetches; the second activation added none.
        QCOMPARE(userRequests(), 3);
    }

    // The ids are compared without case, and the account then takes over the server's spelling.
    void testUserIdMatchesWithoutCase()
    {
        _state->account()->setDavUser(QStringLiteral("ALICE"));
        UserInfo info(_state.data(), false, false);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QVERIFY(fetched.wait());
        QCOMPARE(_state->account()->davUser(), QStringLiteral("alice"));
        QCOMPARE(_credentials->prompts, 0);
    }

    // A reply for another user is dropped as a whole: no quota, no fetched signal, and the account
    // keeps its user and display name.
    void testWrongUserAsksForCredentials()
    {
        _server->model.setOcsData("GET", QStringLiteral("cloud/user"),
                                  QJsonObject{{"id", "mallory"}, {"display-name", "Mallory"}});
        _state->account()->setDavDisplayName(QStringLiteral("Alice Example"));
        UserInfo info(_state.data(), false, false);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        info.setActive(true);
        QTRY_COMPARE(_credentials->prompts, 1);
        // Waits out the reply and queued signals first, since a count of zero read too early would
        // prove nothing.
        QTRY_COMPARE(_server->log.inFlight(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(fetched.count(), 0);
        QCOMPARE(quota.count(), 0);
        QCOMPARE(_state->account()->davUser(), QStringLiteral("alice"));
        QCOMPARE(_state->account()->davDisplayName(), QStringLiteral("Alice Example"));
    }

    // Quota numbers no 64-bit count holds are unknown (-1), not cast; what fits passes.
    void testQuotaOutOfRangeIsUnknown_data()
    {
        QTest::addColumn<double>("used");
        QTest::addColumn<double>("total");
        QTest::addColumn<qint64>("usedBytes");
        QTest::addColumn<qint64>("totalBytes");
        // The fraction of 1000.5 is cut off, and a negative total such as -3 is passed on
        // unchanged.
        QTest::newRow("in range") << 1000.5 << -3.0 << qint64(1000) << qint64(-3);
        QTest::newRow("beyond 64 bits") << 1e19 << -1e300 << qint64(-1) << qint64(-1);
        // One more than the largest qint64, 9223372036854775807, and exact as a double. The total
        // of 5 still passes, so each number is judged on its own.
        QTest::newRow("2^63") << 9223372036854775808.0 << 5.0 << qint64(-1) << qint64(5);
    }
    void testQuotaOutOfRangeIsUnknown()
    {
        QFETCH(double, used);
        QFETCH(double, total);
        // The id has to match the account's user, or the reply would be dropped as in
        // testWrongUserAsksForCredentials().
        _server->model.setOcsData(
                "GET", QStringLiteral("cloud/user"),
                QJsonObject{{"id", "alice"}, {"quota", QJsonObject{{"used", used}, {"quota", total}}}});
        UserInfo info(_state.data(), false, false);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        info.setActive(true);
        QVERIFY(fetched.wait());
        QCOMPARE(quota.count(), 1);
        QTEST(quota.first().at(0).toLongLong(), "totalBytes");
        QTEST(quota.first().at(1).toLongLong(), "usedBytes");
    }

    // A failed request counts as an empty reply: zero quota, and the caller still hears back,
    // with a null avatar when that fails too.
    void testFailedRequestStillReports()
    {
        _server->faults.addStatus("GET", QStringLiteral("/ocs/v1.php/cloud/user"), 500);
        // Starts with a non-null avatar, so that a null one at the end shows it was replaced.
        _state->account()->setAvatar(QImage(4, 4, QImage::Format_ARGB32));
        UserInfo info(_state.data(), false, true);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        info.setActive(true);
        QVERIFY(fetched.wait());
        QCOMPARE(quota.count(), 1);
        QCOMPARE(quota.first().at(0).toLongLong(), 0);
        QVERIFY(_state->account()->avatar().isNull());
    }

    void testWhenNotToAsk()
    {
        // Not connected, and not allowed to ask then.
        _state->setState(AccountState::Disconnected);
        UserInfo strict(_state.data(), false, false);
        strict.setActive(true);
        // May ask while disconnected but was never activated, so an explicit fetch does nothing
        // either.
        UserInfo inactive(_state.data(), true, false);
        inactive.slotFetchInfo();
        QCOMPARE(userRequests(), 0);

        // A public share link never has user information.
        auto shareLink = Account::create();
        // The /s/ path with a token is what makes this account a public share link.
        shareLink->setUrl(QUrl(_server->inProcessUrl().toString() + QStringLiteral("/s/abcdefgh")));
        shareLink->setCredentials(new NetworkTest::InProcessCredentials(*_server));
        QVERIFY(shareLink->isPublicShareLink());
        AccountStatePtr shareState(new AccountState(shareLink));
        // Both flags are on and the object is activated, which leaves the share link as the reason
        // for the silence.
        UserInfo shareInfo(shareState.data(), true, true);
        shareInfo.setActive(true);
        shareInfo.slotFetchInfo();
        QCOMPARE(userRequests(), 0);
        shareState->setState(AccountState::SignedOut);
    }

    void testNavigationAppsRequest()
    {
        auto *job = new OcsNavigationAppsJob(_state->account());
        QSignalSpy finished(job, &OcsNavigationAppsJob::appsJobFinished);
        job->requestNavigationApps();
        QVERIFY(finished.wait());
        // Argument 1 of the signal is the status code.
        QCOMPARE(finished.first().at(1).toInt(), 200);

        const auto requests = _server->log.find("GET", QStringLiteral("core/navigation/apps"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().path, QStringLiteral("/ocs/v2.php/core/navigation/apps"));
        const QUrlQuery query(requests.first().url);
        QCOMPARE(query.queryItemValue(QStringLiteral("absolute")), QStringLiteral("true"));
        QCOMPARE(query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
        QCOMPARE(requests.first().header("OCS-APIREQUEST"), QByteArray("true"));
    }

    // The account state lists the apps with absolute links, asks again with the ETag it was
    // given, and keeps its list on 304 and on errors.
    void testAccountStateApps()
    {
        const auto apps = _state->appList();
        QCOMPARE(apps.at(0)->id(), QStringLiteral("files"));
        QCOMPARE(apps.at(1)->name(), QStringLiteral("Talk"));
        QCOMPARE(apps.at(1)->url(), QUrl(_server->inProcessUrl().toString() + QStringLiteral("/apps/talk/")));
        QCOMPARE(apps.at(1)->iconUrl(), QUrl(_server->inProcessUrl().toString() + QStringLiteral("/icons/talk.svg")));
        QVERIFY(!_state->navigationAppsEtagResponseHeader().isEmpty());
        QCOMPARE(_state->findApp(QStringLiteral("talk")), apps.at(1));

        QSignalSpy fetched(_state.data(), &AccountState::hasFetchedNavigationApps);
        _state->fetchNavigationApps();
        QTRY_COMPARE(_server->log.count("GET", QStringLiteral("core/navigation/apps")), 1);
        QTRY_COMPARE(_server->log.inFlight(), 0);
        QCOMPARE(_server->log.entries().last().status, 304);
        QCOMPARE(_server->log.entries().last().header("If-None-Match"), _state->navigationAppsEtagResponseHeader());
        QCoreApplication::processEvents();
        QCOMPARE(fetched.count(), 0);
        // The entries are reached through pointers, so equality means that the same objects were
        // kept, not rebuilt.
        QCOMPARE(_state->appList(), apps);

        _server->faults.addStatus("GET", QStringLiteral("/ocs/v2.php/core/navigation/apps"), 500);
        _state->fetchNavigationApps();
        QTRY_COMPARE(_server->log.count("GET", QStringLiteral("core/navigation/apps")), 2);
        QTRY_COMPARE(_server->log.inFlight(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(fetched.count(), 0);
        QCOMPARE(_state->appList(), apps);

        // The fault would otherwise also answer the next request. With one app removed the reply
        // differs from the stored one, so it is a full answer and not another 304.
        _server->faults.clear();
        _server->model.navigationApps.removeLast();
        _state->fetchNavigationApps();
        QVERIFY(fetched.wait());
        QCOMPARE(_state->appList().size(), 1);
    }
};

// The moc include that follows is needed because classes with Q_OBJECT are defined in this source
// file.
QTEST_MAIN(TestUserInfo)
#include "testuserinfo.moc"

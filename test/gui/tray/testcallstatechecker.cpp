/*
 * Drives a CallStateChecker against an in-process test server while its timers run on virtual
 * time. advance() fires due timers synchronously, so a new request shows in asking() at once, but
 * it reaches the server and ends only while the event loop runs, as in replied() and the QTRY
 * macros. Waiting for the network does not move the virtual time, and moving the time does not
 * serve the network. The tests alternate the two and then compare the server's request log with
 * the checker's signals and state.
 */
#include "account.h"
#include "accountstate.h"
#include "callstatechecker.h"
#include "connectedaccount.h"
#include "jsonapijob.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "server.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace HKV;
using namespace ParvellTest;

namespace {

// Time as the checker's timers see it: armed timers fire, in order, when advance() passes their
// due time.
class VirtualClock : public CallStateChecker::Clock
{
public:
    // A timer is listed at most once: starting it again drops its old entry and counts the
    // interval from the current virtual time.
    void start(QTimer &timer) override
    {
        stop(timer);
        _armed.append({&timer, _now + timer.interval(), _sequence++});
    }
    void stop(QTimer &timer) override
    {
        _armed.removeIf([&timer](const Armed &armed) { return armed.timer == &timer; });
    }
    void advance(qint64 ms)
    {
        // The end is fixed first, so a timer that a handler arms during the loop also fires if it
        // falls due by then.
        const qint64 end = _now + ms;
        for (;;) {
            // Searched afresh each round, because a handler may start or stop timers and so
            // invalidate the iterators.
            auto next = _armed.end();
            for (auto it = _armed.begin(); it != _armed.end(); ++it) {
                if (it->due <= end
                    && (next == _armed.end() || std::tie(it->due, it->sequence) < std::tie(next->due, next->sequence)))
                    next = it;
            }
            if (next == _armed.end())
                break;
            QTimer *timer = next->timer;
            // Time stands at the due time while the handler runs, not at the end of the advance. A
            // repeating 5000 ms timer armed at 0 thus fires at 5000, 10000 and 15000 within one
            // advance(15000).
            _now = next->due;
            // The list is updated before the handler runs, since the handler may change it and
            // leave next dangling.
            if (timer->isSingleShot())
                _armed.erase(next);
            else
                *next = {timer, _now + timer->interval(), _sequence++};
            // QTimer::timeout is a private signal that other classes cannot emit directly, so it
            // is invoked by name.
            QMetaObject::invokeMethod(timer, "timeout");
        }
        _now = end;
    }

private:
    struct Armed
    {
        // Not owned; a timer must outlive its entry.
        QTimer *timer;
        qint64 due;
        // Orders timers due at the same time by when they were armed. A 60000 ms timer armed at 0
        // fires before a 5000 ms one re-armed at 55000, though both are due at 60000.
        int sequence;
    };
    QList<Armed> _armed;
    qint64 _now = 0;
    int _sequence = 0;
};

} // namespace

class TestCallStateChecker : public QObject
{
    Q_OBJECT

    std::unique_ptr<ConnectedAccount> alice;
    std::unique_ptr<CallStateChecker> checker;
    // Owned by the checker once init() has handed it over, so it is valid only as long as the
    // checker.
    VirtualClock *clock = nullptr;

    TestServer::ServerModel &model() { return alice->server->model; }
    // Counts what has arrived at the server, whereas asking() counts jobs on the client's side. A
    // request just made is in the second count but not yet in the first.
    int callRequests() { return alice->server->log.count("GET", QStringLiteral("/apps/tovalk/api/")); }

    // The conversation "abc" of alice and bob, with those in its call.
    void setCall(const QString &token, const QStringList &inCall)
    {
        model().addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        model().conversations[token] = {{QStringLiteral("alice"), QStringLiteral("bob")}, inCall, {}};
    }
    void setServerVersion(const QString &version)
    {
        // Set on both sides, so that the version the server reports and the one the account holds
        // agree.
        model().status.insert(QStringLiteral("version"), version);
        alice->account->setServerVersion(version);
    }
    void startChecking(const QString &token)
    {
        checker->setAccountState(alice->state.data());
        checker->setToken(token);
    }
    // Requests of the checker that have not ended yet.
    qsizetype asking() const { return checker->findChildren<JsonApiJob *>().size(); }
    // Lets the request in flight end and its job go.
    bool replied()
    {
        // Succeeds at once when nothing is in flight, so it does not prove that a request was
        // made; tests check asking() or callRequests() for that.
        return QTest::qWaitFor([this] { return checker->findChildren<JsonApiJob *>().isEmpty(); });
    }

private Q_SLOTS:
    void init()
    {
        alice = std::make_unique<ConnectedAccount>();
        setServerVersion(QStringLiteral("30.0.0.0"));
        checker = std::make_unique<CallStateChecker>();
        auto virtualClock = std::make_unique<VirtualClock>();
        // Taken before the move, which leaves virtualClock empty.
        clock = virtualClock.get();
        checker->setClock(std::move(virtualClock));
    }
    void cleanup()
    {
        // The checker goes first, and deferred deletions are flushed while the account and server
        // its jobs may refer to still exist.
        checker.reset();
        NetworkTest::flushDeferredDeletes();
        alice.reset();
    }

    // The first question goes out 5 s after checking starts, and one every 5 s after it while
    // only others are in the call.
    void pollsEveryFiveSeconds()
    {
        setCall(QStringLiteral("abc"), {QStringLiteral("bob")});
        QSignalSpy stop(checker.get(), &CallStateChecker::stopNotifying);
        startChecking(QStringLiteral("abc"));
        QVERIFY(checker->checking());

        clock->advance(4999);
        QCOMPARE(asking(), 0);
        clock->advance(1);
        QCOMPARE(asking(), 1);
        QVERIFY(replied());
        QCOMPARE(callRequests(), 1);
        QVERIFY(checker->checking());

        // The wait for the reply took no virtual time: the clock still stands at 5000, and the
        // second question is due at 10000.
        clock->advance(4999);
        QCOMPARE(asking(), 0);
        clock->advance(1);
        QVERIFY(replied());
        QCOMPARE(callRequests(), 2);
        QCOMPARE(stop.count(), 0);
    }

    // A minute after the last (re)start the notification ends, whatever the server says.
    void endsAfterAMinute()
    {
        setCall(QStringLiteral("abc"), {QStringLiteral("bob")});
        QSignalSpy stop(checker.get(), &CallStateChecker::stopNotifying);
        LogCapture log;
        startChecking(QStringLiteral("abc"));

        // Several ticks pass here without the event loop running; replied() then ends what they
        // asked before the restart.
        clock->advance(30000);
        QVERIFY(replied());
        // The same token again restarts both timers.
        checker->setToken(QStringLiteral("abc"));
        // One for each setter called since the capture began: the two in startChecking() and the
        // repeated setToken().
        QCOMPARE(log.count(QStringLiteral("Resetting call check")), 3);
        // The restart came at 30000, so the end moves from 60000 to 90000. This advance stops at
        // 89999, well past the first deadline.
        clock->advance(59999);
        QVERIFY(replied());
        QCOMPARE(stop.count(), 0);
        QVERIFY(checker->checking());

        clock->advance(1);
        QCOMPARE(stop.count(), 1);
        QVERIFY(!checker->checking());
        QVERIFY(replied());
        // Another full minute shows that neither timer is still armed: no question goes out and
        // the signal is not repeated.
        clock->advance(60000);
        QCOMPARE(asking(), 0);
        QCOMPARE(stop.count(), 1);
    }

    void answers_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QStringList>("inCall");
        QTest::addColumn<QByteArray>("answer"); // a 200 with this body instead of the server's
        QTest::addColumn<int>("status"); // of the faulty answer
        QTest::addColumn<QString>("path"); // asked; empty: nothing asked
        QTest::addColumn<bool>("stops");

        // The rows expect v4 from server 22 on and v1 for 21.
        const QString v4 = QStringLiteral("/ocs/v2.php/apps/tovalk/api/v4/call/");
        const QString v1 = QStringLiteral("/ocs/v2.php/apps/tovalk/api/v1/call/");
        const QStringList both{QStringLiteral("bob"), QStringLiteral("alice")};
        QTest::newRow("joined from elsewhere") << "30.0.0.0"
                                               << "abc" << both << QByteArray() << 0 << v4 + "abc" << true;
        QTest::newRow("joined, server 22") << "22.0.0.0"
                                           << "abc" << both << QByteArray() << 0 << v4 + "abc" << true;
        QTest::newRow("joined, server 21 by user id") << "21.0.3.1"
                                                      << "abc" << both << QByteArray() << 0 << v1 + "abc" << true;
        QTest::newRow("only others") << "30.0.0.0"
                                     << "abc" << QStringList{"bob"} << QByteArray() << 0 << v4 + "abc" << false;
        QTest::newRow("only others, server 21")
                << "21.0.3.1"
                << "abc" << QStringList{"bob"} << QByteArray() << 0 << v1 + "abc" << false;
        QTest::newRow("abandoned") << "30.0.0.0"
                                   << "abc" << QStringList() << QByteArray() << 0 << v4 + "abc" << true;
        QTest::newRow("unknown call") << "30.0.0.0"
                                      << "xyz" << QStringList{"bob"} << QByteArray() << 0 << v4 + "xyz" << false;
        // The token stays one segment: the server finds the call "a/b", nobody in it.
        QTest::newRow("token with a slash") << "30.0.0.0"
                                            << "a/b" << QStringList() << QByteArray() << 0 << v4 + "a/b" << true;
        QTest::newRow("token with a query") << "30.0.0.0"
                                            << "a?b#c" << QStringList() << QByteArray() << 0 << v4 + "a?b#c" << true;
        // A dot segment is resolved away in a URL: "call/.." would name the parent of "call" and
        // not a conversation. Such a token is expected to send nothing and leave the checking on.
        QTest::newRow("token ..") << "30.0.0.0"
                                  << ".." << QStringList() << QByteArray() << 0 << QString() << false;
        QTest::newRow("token .") << "30.0.0.0"
                                 << "." << QStringList() << QByteArray() << 0 << QString() << false;
        // An answer without participants counts like an abandoned call and ends the notification,
        // although bob is in the call on the server.
        QTest::newRow("answer without data")
                << "30.0.0.0"
                << "abc" << QStringList{"bob"} << QByteArray(R"({"ocs":{"meta":{"statuscode":200}}})") << 200
                << v4 + "abc" << true;
        // An entry without an id still counts as somebody in the call, but not as alice, so
        // checking goes on.
        QTest::newRow("participant without an id")
                << "30.0.0.0"
                << "abc" << QStringList{"bob"}
                << QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":[{"displayName":"x"}]}})") << 200
                << v4 + "abc" << false;
        // Nobody is in this call, yet a failed request must not be taken for an empty one.
        QTest::newRow("server error") << "30.0.0.0"
                                      << "abc" << QStringList() << QByteArray("{}") << 500 << v4 + "abc" << false;
    }
    void answers()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QString, token);
        QFETCH(QStringList, inCall);
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QString, path);
        QFETCH(bool, stops);

        setServerVersion(serverVersion);
        setCall(token, inCall);
        // Status 0 leaves the server to answer from its model.
        if (status)
            alice->server->faults.addStatus("GET", QStringLiteral("*/call/*"), status, answer);
        QSignalSpy stop(checker.get(), &CallStateChecker::stopNotifying);
        startChecking(token);

        clock->advance(5000);
        QCOMPARE(asking(), path.isEmpty() ? 0 : 1);
        QVERIFY(replied());
        const auto asked = alice->server->log.find("GET", QStringLiteral("/apps/tovalk/"));
        if (path.isEmpty()) {
            QVERIFY(asked.isEmpty());
        } else {
            QCOMPARE(asked.size(), 1);
            QCOMPARE(asked.first().path, path);
        }
        QCOMPARE(stop.count(), stops ? 1 : 0);
        QCOMPARE(checker->checking(), !stops);
    }

    // An account that cannot ask sends nothing that tick and asks at the next one.
    void accountNotReady()
    {
        setCall(QStringLiteral("abc"), {QStringLiteral("bob")});
        LogCapture log;
        // The token alone starts the checking; without an account each tick only logs.
        checker->setToken(QStringLiteral("abc"));
        clock->advance(5000);
        QCOMPARE(log.count(QStringLiteral("Could not connect, can't check call state.")), 1);

        checker->setAccountState(alice->state.data());
        alice->state->setState(AccountState::Disconnected);
        clock->advance(5000);
        QCOMPARE(log.count(QStringLiteral("Could not connect, can't check call state.")), 2);
        QCOMPARE(asking(), 0);

        // Nothing is restarted here: the failed ticks left the timer running, so the next one
        // asks.
        alice->state->setState(AccountState::Connected);
        clock->advance(5000);
        QCOMPARE(asking(), 1);
        QVERIFY(replied());
        QCOMPARE(callRequests(), 1);

        // Clearing the token does not silence the ticks either; they log the missing token and
        // send nothing.
        checker->setToken(QString());
        clock->advance(5000);
        QCOMPARE(log.count(QStringLiteral("No call token set, can't check without it.")), 1);
        QCOMPARE(asking(), 0);
    }

    // The answer to a question asked before checking stopped ends nothing.
    void answerAfterStop()
    {
        // An empty call would end the notification, as the "abandoned" row shows, so a count of 0
        // below means the late answer was ignored.
        setCall(QStringLiteral("abc"), {});
        QSignalSpy stop(checker.get(), &CallStateChecker::stopNotifying);
        startChecking(QStringLiteral("abc"));
        clock->advance(5000);
        QCOMPARE(asking(), 1);
        checker->setChecking(false);
        QVERIFY(replied());
        QCOMPARE(callRequests(), 1);
        QCOMPARE(stop.count(), 0);
        QVERIFY(!checker->checking());
    }

    // At most one question at a time; stopping forgets the one on its way.
    void oneRequestInFlight()
    {
        setCall(QStringLiteral("abc"), {QStringLiteral("bob")});
        // The stalled request reaches the server but gets no answer, so it stays in flight over
        // the following ticks.
        TestServer::FaultActions stall;
        stall.stall = true;
        alice->server->faults.addActions("GET", QStringLiteral("*/call/*"), stall);
        startChecking(QStringLiteral("abc"));

        clock->advance(5000);
        QTRY_COMPARE(callRequests(), 1);
        // Ticks at 10000, 15000 and 20000 pass without a second job.
        clock->advance(15000);
        QCOMPARE(asking(), 1);
        QTest::qWait(0);
        QCOMPARE(callRequests(), 1);

        // Ended from outside: no stopNotifying, and the next start asks again at once it ticks.
        QSignalSpy stop(checker.get(), &CallStateChecker::stopNotifying);
        QSignalSpy checkingChanged(checker.get(), &CallStateChecker::checkingChanged);
        checker->setChecking(false);
        checker->setChecking(false);
        // The signal comes with each call, even the second one, which changes nothing.
        QCOMPARE(checkingChanged.count(), 2);
        checker->setChecking(true);
        clock->advance(5000);
        // The stalled job was forgotten but not aborted, so it is still counted next to the new
        // one.
        QCOMPARE(asking(), 2);
        QTRY_COMPARE(callRequests(), 2);
        QCOMPARE(stop.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCallStateChecker)
#include "testcallstatechecker.moc"

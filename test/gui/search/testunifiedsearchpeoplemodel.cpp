/*
 * Runs the people search model against a TestServer behind a connected account and checks the
 * lookups it sends and the rows it ends with. init() gives every test run a new account whose
 * server knows bob, bobby and carol. makeModel() sets the typing pause, which decides what a test
 * can see: a short one lets lookups go out by themselves, while ten minutes leaves only what the
 * model does at once. Replies come from the server's own users or from a fault on the sharees
 * path, and lookups() counts the requests there. The rows are read through the model's roles,
 * mostly with people().
 */
#include "connectedaccount.h"
#include "unifiedsearchpeoplemodel.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace HKV;
using namespace ParvellTest;
using Model = UnifiedSearchPeopleModel;

namespace {

constexpr int waitMs = 20000;
// Ten minutes is far beyond waitMs, so a lookup seen under this pause cannot have come from the
// pause running out.
constexpr int neverMs = 10 * 60 * 1000;
const auto shareesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees");

// The id under "shareWith" is what the model gives as UserIdRole, and the label is its
// DisplayNameRole.
QJsonObject sharee(const QString &id, const QString &label)
{
    return QJsonObject{{"label", label}, {"value", QJsonObject{{"shareType", 0}, {"shareWith", id}}}};
}

// A sharee answer of the server's shape: "exact" users, further users and other kinds.
QByteArray shareeAnswer(const QJsonArray &exact, const QJsonArray &users)
{
    // The groups, both the exact one and the others, must not become rows: with two users a group
    // taken along would make the size three instead of two.
    const QJsonObject data{{"exact", QJsonObject{{"users", exact}, {"groups", QJsonArray{sharee("g", "Group")}}}},
                           {"users", users},
                           {"groups", QJsonArray{sharee("admins", "Admins")}}};
    return QJsonDocument(QJsonObject{{"ocs", QJsonObject{{"meta", QJsonObject{{"statuscode", 200}}}, {"data", data}}}})
            .toJson();
}

QStringList people(const Model &model)
{
    // Each row becomes "id=label", so one comparison covers the ids, the labels and the order.
    QStringList list;
    for (int i = 0; i < model.rowCount(); ++i) {
        list.append(model.index(i).data(Model::UserIdRole).toString() + QLatin1Char('=')
                    + model.index(i).data(Model::DisplayNameRole).toString());
    }
    return list;
}

} // namespace

class TestUnifiedSearchPeopleModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<ConnectedAccount> _account;

    TestServer::Server &server() { return *_account->server; }

    std::unique_ptr<Model> makeModel(int debounceMs = 50)
    {
        auto model = std::make_unique<Model>(nullptr, debounceMs);
        // The tester is a child of the model and goes with it. In QtTest mode a row signal that
        // does not fit the model's state fails the running test.
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.get());
        return model;
    }

    int lookups() { return server().log.count("GET", shareesPath); }

    void answerWith(const QByteArray &body, int status = 200)
    {
        // The fault carries its own body, so a test can hand the model users that the server does
        // not hold.
        TestServer::Fault fault;
        fault.verb = "GET";
        fault.path = shareesPath;
        fault.status = status;
        fault.body = body;
        fault.contentType = "application/json";
        server().faults.add(fault);
    }

private Q_SLOTS:
    void init()
    {
        // Runs before each test function and each data row, so the exact counts from lookups()
        // hold only the requests of that run.
        _account = std::make_unique<ConnectedAccount>();
        // The term "bob" finds two of these users, and "car" finds only carol.
        server().model.addUser(QStringLiteral("bob"), QStringLiteral("x"), QStringLiteral("Bob Builder"));
        server().model.addUser(QStringLiteral("bobby"), QStringLiteral("x"), QStringLiteral("Bobby Tables"));
        server().model.addUser(QStringLiteral("carol"), QStringLiteral("x"), QStringLiteral("Carol"));
    }
    // The models are locals of the test functions and are already gone when the account is
    // released here.
    void cleanup() { _account.reset(); }

    // Typing sends one lookup for the whole term once the typing pauses; the list is empty
    // meanwhile, and the exact match leads.
    void typingSendsOneLookup()
    {
        // The pause cannot end within the test, so the own user's row has to come from binding the
        // account alone.
        auto model = makeModel(neverMs);
        model->setAccountState(_account->state.data());
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() == 1, waitMs); // the own user, for no term
        QCOMPARE(lookups(), 0);

        auto typed = makeModel(200);
        typed->setAccountState(_account->state.data());
        QTRY_COMPARE_WITH_TIMEOUT(typed->rowCount(), 1, waitMs);
        // The spy starts after the own user's row is there, so it counts only what the typed term
        // causes.
        QSignalSpy busy(typed.get(), &Model::busyChanged);
        typed->setSearchTerm(QStringLiteral("b"));
        typed->setSearchTerm(QStringLiteral("bo"));
        typed->setSearchTerm(QStringLiteral("bob"));
        // No event loop runs between the typing and these two checks, so the 200 ms pause cannot
        // have ended yet.
        QCOMPARE(typed->rowCount(), 0);
        QVERIFY(!typed->busy());
        // One change marks the lookup going out and one its end. Waiting for !busy() would pass at
        // once, as it also holds during the pause.
        QTRY_COMPARE_WITH_TIMEOUT(busy.size(), 2, waitMs);
        QCOMPARE(lookups(), 1);
        const QUrlQuery query(server().log.find("GET", shareesPath).first().url);
        QCOMPARE(query.toString(QUrl::FullyDecoded),
                 QStringLiteral("search=bob&itemType=file&shareType=0&lookup=false&page=1&perPage=50&format=json"));
        QCOMPARE(people(*typed), QStringList({"bob=Bob Builder", "bobby=Bobby Tables"}));
        QCOMPARE(typed->index(0).data(Model::AvatarUrlRole).toString(),
                 _account->account->url().toString() + QStringLiteral("/index.php/avatar/bob/64"));
        QVERIFY(typed->errorString().isEmpty());

        // Setting the term it already has is no change: no signal, and the two rows stay instead
        // of being emptied for a new lookup.
        QSignalSpy termChanged(typed.get(), &Model::searchTermChanged);
        typed->setSearchTerm(QStringLiteral("bob"));
        QCOMPARE(termChanged.size(), 0);
        QCOMPARE(typed->rowCount(), 2);
    }

    void blankTermOffersTheOwnUserOnly()
    {
        auto model = makeModel();
        model->setAccountState(_account->state.data());
        // Blanks count as no term, so the own user stays on offer. The display name falls back to
        // the user id when the account has no pretty name.
        model->setSearchTerm(QStringLiteral("   "));
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, waitMs);
        const AccountPtr account = _account->account;
        QCOMPARE(model->index(0).data(Model::UserIdRole).toString(), account->davUser());
        QCOMPARE(model->index(0).data(Model::DisplayNameRole).toString(),
                 account->prettyName().isEmpty() ? account->davUser() : account->prettyName());
        QCOMPARE(lookups(), 0);
    }

    // At most fifty people: the exact ones first, each user once with the label of its exact
    // entry, and the own user in front when its name matches, dropping the last.
    void answerIsCappedAndMerged_data()
    {
        QTest::addColumn<int>("exactCount");
        QTest::addColumn<int>("moreCount");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QString>("last");
        // Of 80 users 50 stay: the 40 exact ones and m0 to m9. In the next row the own user takes
        // one place and the 30 exact ones follow, which leaves 19 for the others, so m18 is the
        // last.
        QTest::newRow("40 and 40") << 40 << 40 << "user" << QStringList({"e0=Exact 0", "e1=Exact 1"}) << "m9=More 9";
        // "x" stands for a part of the own user's name in other letters.
        QTest::newRow("own user by its name") << 30 << 30 << "x" << QStringList({"own", "e0=Exact 0"}) << "m18=More 18";
        // The test adds a second e0 and an entry without an id to every answer. Here both are
        // dropped, and two rows remain with e1 last.
        QTest::newRow("repeated and empty ids")
                << 2 << 0 << "user" << QStringList({"e0=Exact 0", "e1=Exact 1"}) << "e1=Exact 1";
    }
    void answerIsCappedAndMerged()
    {
        QFETCH(int, exactCount);
        QFETCH(int, moreCount);
        QFETCH(QString, term);
        QFETCH(QStringList, first);
        QFETCH(QString, last);
        QJsonArray exact;
        QJsonArray more;
        for (int i = 0; i < exactCount; ++i)
            exact.append(sharee(QStringLiteral("e%1").arg(i), QStringLiteral("Exact %1").arg(i)));
        for (int i = 0; i < moreCount; ++i)
            more.append(sharee(QStringLiteral("m%1").arg(i), QStringLiteral("More %1").arg(i)));
        // In the two large rows these entries lie past the fiftieth place, so the row with 2 and 0
        // users is the one that shows them being dropped.
        more.append(sharee(QStringLiteral("e0"), QStringLiteral("Again"))); // listed twice
        more.append(sharee(QString(), QStringLiteral("No id")));
        answerWith(shareeAnswer(exact, more));

        const AccountPtr account = _account->account;
        const QString own = account->prettyName().isEmpty() ? account->davUser() : account->prettyName();
        // The own user matches a term inside its name, in another letter case.
        const QString search = term == QLatin1String("x") ? own.mid(1, 3).toUpper() : term;
        auto model = makeModel();
        model->setAccountState(_account->state.data());
        model->setSearchTerm(search);
        // During the typing pause the model is not busy either, so the wait also asks for the sent
        // lookup and for rows.
        QTRY_VERIFY_WITH_TIMEOUT(lookups() == 1 && !model->busy() && model->rowCount() > 0, waitMs);
        QStringList expectedFirst = first;
        if (term == QLatin1String("x"))
            expectedFirst[0] = account->davUser() + QLatin1Char('=') + own;
        const QStringList shown = people(*model);
        QCOMPARE(shown.mid(0, 2), expectedFirst);
        QCOMPARE(shown.last(), last);
        QCOMPARE(shown.size(), std::min(50, exactCount + moreCount + (term == QLatin1String("x") ? 1 : 0)));
        QCOMPARE(shown.count(QStringLiteral("e0=Exact 0")), 1);
    }

    void failureAndRetry()
    {
        TestServer::Fault missing;
        missing.path = shareesPath;
        missing.status = 404;
        // The fault is used up by the first lookup, and the retry then reaches the server's own
        // users.
        missing.times = 1;
        server().faults.add(missing);
        // With this pause only retry() can send the lookups that the test counts.
        auto model = makeModel(neverMs);
        model->setAccountState(_account->state.data());
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, waitMs);
        model->setSearchTerm(QStringLiteral("bob"));
        model->retry(); // at once, without the typing pause
        QVERIFY(model->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), waitMs);
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->errorString(), QStringLiteral("Could not load people. Try again."));
        // The term is kept through the failure, so this asks for "bob" again and finds bob and
        // bobby. That makes two lookups in all.
        model->retry();
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 2, waitMs);
        QVERIFY(model->errorString().isEmpty());
        QCOMPARE(lookups(), 2);
    }

    // A reply to a term that has changed since is dropped: the newer lookup alone counts.
    void staleReplyIsDropped()
    {
        TestServer::Fault slow;
        slow.path = shareesPath;
        // Only the lookup for "bo" is held back; the one for "car" is answered without delay.
        slow.queryItem = QStringLiteral("search=bo");
        slow.actions.delayMs = 300;
        server().faults.add(slow);
        auto model = makeModel();
        model->setAccountState(_account->state.data());
        model->setSearchTerm(QStringLiteral("bo"));
        // The lookup for "bo" must be under way before the term changes, or the change would only
        // restart the pause and no stale reply would exist.
        QTRY_VERIFY_WITH_TIMEOUT(model->busy(), waitMs);
        model->setSearchTerm(QStringLiteral("car"));
        QVERIFY(!model->busy());
        QTRY_COMPARE_WITH_TIMEOUT(people(*model), QStringList({"carol=Carol"}), waitMs);
        // Once the server has no request open, a late answer for "bo" has had its chance. It would
        // have brought bob and bobby into the rows.
        QTRY_COMPARE_WITH_TIMEOUT(server().log.inFlight(), 0, waitMs);
        QCOMPARE(people(*model), QStringList({"carol=Carol"}));
    }

    // Unavailable without a connected account; a connection runs the lookup at once; losing
    // the account state ends a running lookup.
    void accountStateLifecycle()
    {
        // The pause cannot end here, so the two rows after the connection prove that the lookup
        // did not wait for it.
        auto model = makeModel(neverMs);
        _account->state->setState(AccountState::Disconnected);
        model->setSearchTerm(QStringLiteral("bob"));
        model->setAccountState(_account->state.data());
        QCOMPARE(model->errorString(), QStringLiteral("People search is unavailable."));
        _account->state->setState(AccountState::Connected);
        QVERIFY(model->errorString().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 2, waitMs);

        // The stall keeps the retried lookup open, so the model is surely busy when the account
        // state goes.
        server().faults.addActions("GET", shareesPath, TestServer::FaultActions{.stall = true});
        model->retry();
        QVERIFY(model->busy());
        QSignalSpy changed(model.get(), &Model::accountStateChanged);
        // The model must not keep the state alive: accountState() is null right after this, with a
        // single signal.
        _account->state.reset();
        QCOMPARE(changed.size(), 1);
        QVERIFY(!model->accountState());
        QVERIFY(!model->busy());
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->errorString(), QStringLiteral("People search is unavailable."));
        // The stalled request is no longer open on the server, so the lookup was ended and not
        // merely ignored.
        QCOMPARE(server().log.inFlight(), 0);
    }

    void avatarUrl_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "alice"
                               << "https://h/base/index.php/avatar/alice/64";
        QTest::newRow("at sign") << "a@b.example"
                                 << "https://h/base/index.php/avatar/a%40b.example/64";
        QTest::newRow("blank") << "Ann Lee"
                               << "https://h/base/index.php/avatar/Ann%20Lee/64";
        // The id stays one path segment: its slashes become %2F, so the dots between them cannot
        // climb out of the avatar path.
        QTest::newRow("slash") << "../../status.php"
                               << "https://h/base/index.php/avatar/..%2F..%2Fstatus.php/64";
        // Percent encoding leaves dots as they are, and a segment of two dots means the parent
        // directory, so such an id gets no URL at all.
        QTest::newRow("dots") << ".."
                              << "";
    }
    void avatarUrl()
    {
        QFETCH(QString, userId);
        QFETCH(QString, expected);
        // The base URL has a path of its own, "/base", which has to stay in front of "index.php".
        QCOMPARE(Model::avatarUrlForUser(QUrl(QStringLiteral("https://h/base")), userId), expected);
    }
};

QTEST_MAIN(TestUnifiedSearchPeopleModel)
#include "testunifiedsearchpeoplemodel.moc"

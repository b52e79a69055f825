/*
 * Drives ActivityListModel through real requests to a test server and through hand-made replies,
 * and checks the rows, signals and paging state that follow. The free helpers build ids, JSON
 * replies, records and links; PagedModel takes replies straight into its reply slot, while other
 * cases let the model ask the server itself. One account, one server and one fake clock last for
 * the whole class. A case that opens the tray or changes the capabilities therefore has to undo
 * it, while init() restores the connection before each run.
 */
#include "account.h"
#include "accountstate.h"
#include "activityendpoints.h"
#include "activitylistmodel.h"
#include "connectedaccount.h"
#include "networktestutil.h"
#include "server.h"
#include "systray.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

using namespace HKV;

namespace {

// The model with the reply slot in reach, so that pages of any shape can be handed in.
class PagedModel : public ActivityListModel
{
public:
    using ActivityListModel::activitiesReceived;
    using ActivityListModel::ActivityListModel;
    using ActivityListModel::setHideOldActivities;
};

// Gives one file_changed entry per id, in the order of the ids and all at the same time. An empty
// list gives an empty array, which testPages uses as the page that ends paging. The default time
// is taken anew at each call, so entries made without a time count as fresh.
QJsonArray entries(const QList<qint64> &ids, const QDateTime &time = QDateTime::currentDateTimeUtc())
{
    QJsonArray data;
    for (qint64 id : ids) {
        data.append(QJsonObject{{QStringLiteral("activity_id"), id},
                                {QStringLiteral("type"), QStringLiteral("file_changed")},
                                {QStringLiteral("object_type"), QStringLiteral("files")},
                                {QStringLiteral("object_name"), QStringLiteral("/f%1.txt").arg(id)},
                                {QStringLiteral("subject"), QStringLiteral("changed %1").arg(id)},
                                {QStringLiteral("datetime"), time.toString(Qt::ISODate)}});
    }
    return data;
}

QJsonDocument reply(const QJsonArray &data)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("data"), data}}}});
}

QJsonDocument page(const QList<qint64> &ids)
{
    return reply(entries(ids));
}

// Counts up with both ends included: range(51, 120) has 70 ids. With first above last the loop
// does not run and the list is empty.
QList<qint64> range(qint64 first, qint64 last)
{
    QList<qint64> ids;
    for (qint64 id = first; id <= last; ++id)
        ids.append(id);
    return ids;
}

// Counts down with both ends included, the order in which the server hands out its activities.
// reversed(71, 120) is 120 down to 71, which is exactly one page of 50.
QList<qint64> reversed(qint64 first, qint64 last)
{
    QList<qint64> ids;
    for (qint64 id = last; id >= first; --id)
        ids.append(id);
    return ids;
}

// Placeholder rows are part of the list, so they turn up here too: -1 is the closing row that
// points to the activity app, -2 the fetching row. An expected list has to name them where they
// are due.
QList<qint64> rowIds(const ActivityListModel &model)
{
    QList<qint64> ids;
    for (const Activity &activity : model.activityList())
        ids.append(activity.id);
    return ids;
}

// Fills in what the model compares when it removes a row, namely type, id and account name, plus a
// subject and the present time. The account id stays unset. Two records made one after the other
// may differ in time and still match on removal, which testRemoval relies on.
Activity record(Activity::Type type, qint64 id, const QString &accName, const QString &folder = {})
{
    Activity activity;
    activity.type = type;
    activity.id = id;
    activity.accName = accName;
    activity.folder = folder;
    activity.subject = QStringLiteral("subject %1").arg(id);
    activity.dateTime = QDateTime::currentDateTime();
    return activity;
}

// A clock the test moves on.
class MovableClock : public DateTimeProvider
{
public:
    explicit MovableClock(const QDateTime &start)
        : now(start)
    { }
    QDateTime currentDateTime() const override { return now; }
    QDate currentDate() const override { return now.date(); }
    // Public, so that a test can move the time after the model has taken over the clock object.
    QDateTime now;
};

ActivityLink link(const char *verb)
{
    ActivityLink link;
    link.verb = verb;
    link.label = QString::fromLatin1(verb);
    return link;
}

} // namespace

// The cases share the account and its server, and Qt Test runs them in the order they are
// declared. initTestCase() and cleanupTestCase() frame the whole run, init() comes before each
// function and each of its data rows. Leftovers on the server, such as the activities of an
// earlier case, stay until a case replaces them.
class TestActivityListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::ConnectedAccount> _connected;
    // Milliseconds as the model's clock reports them. The value only grows, since testNetworkError
    // adds its waits and does not take them back; a case must therefore measure from the present
    // value and not from the starting one.
    qint64 _now = 1000000;

    AccountState *state() const { return _connected->state.data(); }
    QString accName() const { return _connected->account->displayName(); }

private Q_SLOTS:
    // The clock is static and so serves all the models made here; it is set before the first of
    // them exists. The lambda reads _now at the time of the call, which is why moving _now on is
    // enough to let time pass.
    void initTestCase()
    {
        ActivityListModel::setClock([this] { return _now; });
        _connected = std::make_unique<ParvellTest::ConnectedAccount>();
        _connected->account->setCapabilities({{QStringLiteral("activity"), QVariantMap{}}});
    }

    void cleanupTestCase()
    {
        // The lambda holds this, so it is taken out before the test object goes.
        ActivityListModel::setClock({});
        _connected.reset();
        NetworkTest::flushDeferredDeletes();
    }

    // A failing check returns from its function at once and may leave the shared account
    // disconnected; setting the state here keeps that from spreading to the next case.
    void init() { state()->setState(AccountState::Connected); }

    void testFetchingRowAndFailedReply_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("statusCode");
        QTest::newRow("server error") << 500 << 500;
        QTest::newRow("not modified") << 304 << 304;
    }

    // Follows one model through a failed request and a second, successful one. The reply can
    // arrive only once the event loop runs, in status.wait(), so the checks right after
    // slotRefreshActivity() see the state with the request still under way.
    void testFetchingRowAndFailedReply()
    {
        QFETCH(int, httpStatus);
        _connected->server->model.defaultUser().activities
                = QJsonArray{TestServer::activityEntry(1, QStringLiteral("file_changed"), QStringLiteral("changed"))};
        const int fault = _connected->server->faults.addStatus("GET", QStringLiteral("*/apps/activity/api/v2/activity"),
                                                               httpStatus);
        Systray::instance()->setIsOpen(true);
        ActivityListModel model(state());
        QSignalSpy status(&model, &ActivityListModel::activityJobStatusCode);
        QVERIFY(model.canFetchMore({}));
        model.slotRefreshActivity();
        // While the request runs the list holds exactly the fetching row.
        QVERIFY(model.currentlyFetching());
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.activityList().first().id, qint64(-2));
        QCOMPARE(model.activityList().first().type, Activity::DummyFetchingActivityType);
        QVERIFY(!model.canFetchMore({}));

        // No array: paging ends, the fetching row goes, the code is passed on.
        QVERIFY(status.wait());
        QTEST(status.first().first().toInt(), "statusCode");
        QVERIFY(!model.currentlyFetching());
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.canFetchMore({}));

        // A refresh asks again, and this time the activity comes.
        _connected->server->faults.remove(fault);
        model.slotRefreshActivity();
        QVERIFY(model.currentlyFetching());
        QVERIFY(status.wait());
        QCOMPARE(rowIds(model), QList<qint64>{1});
        Systray::instance()->setIsOpen(false);
    }

    // Pages from the server's stream: newest first, each asked for below the last id taken in,
    // until the hundredth activity.
    void testPagingAgainstServer()
    {
        auto &activities = _connected->server->model.defaultUser().activities;
        activities = QJsonArray();
        // 120 entries are more than the 100 the list takes. Pages of 50 give 120 to 71 and 70 to
        // 21, and 20 to 1 are not asked for.
        for (qint64 id = 1; id <= 120; ++id)
            activities.append(TestServer::activityEntry(id, QStringLiteral("file_changed"), QStringLiteral("changed")));
        // The more-activities row links the server's activity app.
        _connected->server->model.navigationApps = QJsonArray{QJsonObject{{"id", "activity"},
                                                                          {"name", "Activity"},
                                                                          {"href", "/apps/activity/"},
                                                                          {"icon", "/icons/activity.svg"}}};
        // The spy is set up before the fetch, so the signal cannot be missed. The app has to be
        // known before the hundredth activity comes, as the closing row takes its link from it.
        QSignalSpy apps(state(), &AccountState::hasFetchedNavigationApps);
        state()->fetchNavigationApps();
        QVERIFY(apps.wait());
        QVERIFY(state()->findApp(QStringLiteral("activity")));
        // Earlier cases left activity requests in the log; the count of two further down needs it
        // empty.
        _connected->server->log.clear();
        Systray::instance()->setIsOpen(true);

        ActivityListModel model(state());
        QSignalSpy status(&model, &ActivityListModel::activityJobStatusCode);
        model.slotRefreshActivityInitial();
        QVERIFY(status.wait());
        QCOMPARE(rowIds(model), reversed(71, 120));
        QVERIFY(model.canFetchMore({}));
        // Only once: the list has its activities now.
        model.slotRefreshActivityInitial();
        QVERIFY(!model.currentlyFetching());

        model.fetchMore({});
        QVERIFY(status.wait());
        QCOMPARE(rowIds(model), reversed(21, 120) << -1);
        QCOMPARE(model.activityList().last().link, state()->findApp(QStringLiteral("activity"))->url());
        QVERIFY(!model.canFetchMore({}));

        const auto requests = _connected->server->log.find("GET", QStringLiteral("apps/activity/api/v2/activity"));
        QCOMPARE(requests.size(), 2);
        const QUrlQuery first(requests.at(0).url);
        QCOMPARE(first.queryItemValue(QStringLiteral("since")), QStringLiteral("0"));
        QCOMPARE(first.queryItemValue(QStringLiteral("limit")), QStringLiteral("50"));
        QCOMPARE(first.queryItemValue(QStringLiteral("previews")), QStringLiteral("true"));
        QCOMPARE(QUrlQuery(requests.at(1).url).queryItemValue(QStringLiteral("since")), QStringLiteral("71"));

        // A refresh asks from the start again and takes in only what is new.
        activities.append(TestServer::activityEntry(121, QStringLiteral("file_changed"), QStringLiteral("new")));
        model.slotRefreshActivity();
        QVERIFY(status.wait());
        // The newest page now holds 121 to 72, of which 120 to 72 are listed already. Rows 0 to 99
        // are the first hundred activities and row 100 is the closing row, so 121 lands at row
        // 101. A new closing row follows it, which makes 103 rows.
        QCOMPARE(model.activityList().at(101).id, qint64(121));
        QCOMPARE(model.rowCount(), 103);
        Systray::instance()->setIsOpen(false);
    }

    // The stream's end answers 304 without a body.
    void testLastPageAgainstServer()
    {
        auto &activities = _connected->server->model.defaultUser().activities;
        activities = QJsonArray();
        for (qint64 id = 1; id <= 3; ++id)
            activities.append(TestServer::activityEntry(id, QStringLiteral("file_changed"), QStringLiteral("changed")));
        Systray::instance()->setIsOpen(true);
        ActivityListModel model(state());
        QSignalSpy status(&model, &ActivityListModel::activityJobStatusCode);
        model.slotRefreshActivity();
        QVERIFY(status.wait());
        QCOMPARE(rowIds(model), (QList<qint64>{3, 2, 1}));
        // Three entries do not fill a page of 50, yet paging stays open: a short page is no sign
        // of the end, the empty answer is.
        QVERIFY(model.canFetchMore({}));
        model.fetchMore({});
        QVERIFY(status.wait());
        QCOMPARE(status.last().first().toInt(), 304);
        QCOMPARE(rowIds(model), (QList<qint64>{3, 2, 1}));
        QVERIFY(!model.canFetchMore({}));
        Systray::instance()->setIsOpen(false);
    }

    void testCanFetchMore()
    {
        ActivityListModel model(state());
        Systray::instance()->setIsOpen(false);
        QVERIFY(!model.canFetchMore({}));
        Systray::instance()->setIsOpen(true);
        QVERIFY(model.canFetchMore({}));
        state()->setState(AccountState::Disconnected);
        QVERIFY(!model.canFetchMore({}));
        Systray::instance()->setIsOpen(false);
        QVERIFY(!ActivityListModel().canFetchMore({}));

        // Without the capability a refresh does not ask and ends paging.
        state()->setState(AccountState::Connected);
        Systray::instance()->setIsOpen(true);
        _connected->account->setCapabilities({});
        model.slotRefreshActivity();
        QVERIFY(!model.currentlyFetching());
        QVERIFY(!model.canFetchMore({}));
        _connected->account->setCapabilities({{QStringLiteral("activity"), QVariantMap{}}});
        Systray::instance()->setIsOpen(false);
    }

    void testPages_data()
    {
        QTest::addColumn<QList<QList<qint64>>>("pages");
        QTest::addColumn<bool>("hideOld");
        QTest::addColumn<QList<qint64>>("rows");
        QTest::addColumn<bool>("done");
        QTest::newRow("one page") << QList<QList<qint64>>{{3, 2, 1}} << true << QList<qint64>{3, 2, 1} << false;
        QTest::newRow("empty page ends paging") << QList<QList<qint64>>{{1}, {}} << true << QList<qint64>{1} << true;
        // 4 comes again within the second page and 5 alone in the third. The third page adds no
        // row but is not empty, so paging stays open.
        QTest::newRow("ids already presented are skipped")
                << QList<QList<qint64>>{{5, 4}, {4, 3}, {5}} << true << QList<qint64>{5, 4, 3} << false;
        QList<qint64> hundred = range(1, 100);
        QTest::newRow("the 100th activity ends paging")
                << QList<QList<qint64>>{range(1, 50), range(51, 120)} << true << (hundred << -1) << true;
        // After 1 to 100 and the closing row, page {100} brings nothing new and the closing row
        // stays single. Page {101} puts an activity behind it, so it is no longer last and a
        // second one follows: 100 activities, -1, 101, -1.
        QList<qint64> hundredOne = range(1, 100);
        QTest::newRow("one more row only while it is last")
                << QList<QList<qint64>>{range(1, 100), {100}, {101}} << true << (hundredOne << -1 << 101 << -1) << true;
    }

    void testPages()
    {
        QFETCH(QList<QList<qint64>>, pages);
        QFETCH(bool, hideOld);
        PagedModel model(state());
        model.setHideOldActivities(hideOld);
        QSignalSpy status(&model, &ActivityListModel::activityJobStatusCode);
        Systray::instance()->setIsOpen(true);
        for (const QList<qint64> &ids : pages)
            model.activitiesReceived(page(ids), 200);
        QTEST(rowIds(model), "rows");
        QCOMPARE(status.size(), pages.size());
        QFETCH(bool, done);
        QCOMPARE(model.canFetchMore({}), !done);
        Systray::instance()->setIsOpen(false);
        const Activity last = model.activityList().last();
        if (last.id == -1) {
            QCOMPARE(last.type, Activity::DummyMoreActivitiesAvailableType);
            QCOMPARE(last.objectType, QStringLiteral("activity_fetch_more_activities"));
            QCOMPARE(last.subject, QStringLiteral("For more activities please open the Activity app."));
        }
    }

    // With hiding on, the 31-day-old entry is still listed, then the closing row ends the list and
    // the 40-day-old entry is left out. With hiding off all three are listed and no closing row is
    // added.
    void testOldActivities_data()
    {
        QTest::addColumn<bool>("hideOld");
        QTest::addColumn<QList<qint64>>("rows");
        QTest::newRow("hidden") << true << QList<qint64>{1, 2, -1};
        QTest::newRow("shown") << false << QList<qint64>{1, 2, 3};
    }

    void testOldActivities()
    {
        QFETCH(bool, hideOld);
        PagedModel model(state());
        model.setHideOldActivities(hideOld);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QJsonArray data = entries({1}, now);
        data.append(entries({2}, now.addDays(-31)).first());
        data.append(entries({3}, now.addDays(-40)).first());
        model.activitiesReceived(reply(data), 200);
        QTEST(rowIds(model), "rows");
    }

    void testReplyWithoutAccount()
    {
        PagedModel model;
        model.activitiesReceived(page({1}), 200);
        QCOMPARE(model.rowCount(), 0);
    }

    void testNotifications()
    {
        ActivityListModel model(state());
        QSignalSpy interactive(&model, &ActivityListModel::interactiveActivityReceived);
        QSignalSpy changed(&model, &ActivityListModel::activityListChanged);
        Activity notification = record(Activity::NotificationType, 7, accName());
        // Five verbs bring three interactive signals, so the signal is sent per link that counts
        // as interactive and not per notification. The list itself changes once.
        notification.links = {link("POST"), link("GET"), link("REPLY"), link("WEB"), link("DELETE")};
        model.addNotificationToActivityList(notification);
        QCOMPARE(interactive.size(), 3);
        QCOMPARE(changed.size(), 1);

        // The same id is listed once while present, and can come again after it went.
        model.addNotificationToActivityList(notification);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(changed.size(), 1);
        model.removeActivityFromActivityList(notification);
        QCOMPARE(model.rowCount(), 0);
        model.addNotificationToActivityList(notification);
        QCOMPARE(model.rowCount(), 1);

        // Other kinds of row are not de-duplicated by id.
        model.addSyncFileItemToActivityList(record(Activity::SyncFileItemType, 7, accName()));
        model.addSyncFileItemToActivityList(record(Activity::SyncFileItemType, 7, accName()));
        QCOMPARE(model.rowCount(), 3);
    }

    // Shows two different comparisons: a new error is checked against the known ones with its
    // folder, a removal goes by type, id and account name.
    void testErrors()
    {
        ActivityListModel model(state());
        const Activity error = record(Activity::SyncResultType, 3, accName(), QStringLiteral("one"));
        model.addErrorToActivityList(error, ActivityListModel::SyncError);
        model.addErrorToActivityList(error, ActivityListModel::SyncError);
        QCOMPARE(model.rowCount(), 1);
        // Equal records of another folder are other errors.
        model.addErrorToActivityList(record(Activity::SyncResultType, 3, accName(), QStringLiteral("two")),
                                     ActivityListModel::SyncError);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.errorList().size(), 2);
        // The records of the folders one and two share type, id and account, so removing the one
        // takes both rows, and both leave errorList() too.
        model.removeActivityFromActivityList(error);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.errorList().size(), 0);
        model.addErrorToActivityList(error, ActivityListModel::SyncError);
        QCOMPARE(model.rowCount(), 1);
    }

    // The wait must be longer than 180000 ms: at exactly three minutes the error is still held
    // back, one millisecond later it is shown. The rows run for both ways of giving the model its
    // account, since each has to make it follow the connection state.
    void testNetworkError_data()
    {
        QTest::addColumn<bool>("accountInConstructor");
        QTest::addColumn<bool>("disconnect");
        QTest::addColumn<qint64>("waitMs");
        QTest::addColumn<bool>("shown");
        for (bool inConstructor : {true, false}) {
            const char *path = inConstructor ? "constructor" : "setAccountState";
            QTest::addRow("%s: disconnected long enough", path) << inConstructor << true << qint64(180001) << true;
            QTest::addRow("%s: disconnected just 3 minutes", path) << inConstructor << true << qint64(180000) << false;
            QTest::addRow("%s: connected", path) << inConstructor << false << qint64(200000) << false;
        }
    }

    void testNetworkError()
    {
        QFETCH(bool, accountInConstructor);
        QFETCH(bool, disconnect);
        QFETCH(qint64, waitMs);
        QFETCH(bool, shown);
        std::unique_ptr<ActivityListModel> model;
        if (accountInConstructor) {
            model = std::make_unique<ActivityListModel>(state());
        } else {
            model = std::make_unique<ActivityListModel>();
            model->setAccountState(state());
        }
        if (disconnect)
            state()->setState(AccountState::Disconnected);
        _now += waitMs;
        model->addErrorToActivityList(record(Activity::SyncResultType, 9, accName()), ActivityListModel::NetworkError);
        QCOMPARE(model->rowCount(), shown ? 1 : 0);
        if (shown) {
            QCOMPARE(model->activityList().first().subject,
                     QStringLiteral("Network error occurred: client will retry syncing."));
        }

        // A reconnection starts the wait again.
        state()->setState(AccountState::Connected);
        _now += waitMs;
        model->addErrorToActivityList(record(Activity::SyncResultType, 10, accName()), ActivityListModel::NetworkError);
        // The second error has id 10 and so is no repetition of the first. The clock has moved by
        // the same wait again, but the account is connected, and the row count stays as it was.
        QCOMPARE(model->rowCount(), shown ? 1 : 0);
    }

    void testRemoval()
    {
        ActivityListModel model(state());
        for (qint64 id = 1; id <= 6; ++id)
            model.addNotificationToActivityList(record(Activity::NotificationType, id, accName()));
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

        // Adjacent rows go in one removal, others in their own.
        model.removeActivitiesFromActivityList({record(Activity::NotificationType, 2, accName()),
                                                record(Activity::NotificationType, 3, accName()),
                                                record(Activity::NotificationType, 5, accName())});
        QCOMPARE(rowIds(model), (QList<qint64>{1, 4, 6}));
        // Ids 2, 3 and 5 stand at rows 1, 2 and 4. The first signal covers rows 1 to 2, the
        // arguments being parent, first and last row; id 5 goes in the second.
        QCOMPARE(removed.size(), 2);
        QCOMPARE(removed.at(0).at(1).toInt(), 1);
        QCOMPARE(removed.at(0).at(2).toInt(), 2);

        // By record: the type, the id and the account must all match.
        model.removeActivityFromActivityList(record(Activity::NotificationType, 4, QStringLiteral("other@host")));
        model.removeActivityFromActivityList(record(Activity::ActivityType, 4, accName()));
        QCOMPARE(rowIds(model), (QList<qint64>{1, 4, 6}));

        // Rows outside the list are refused.
        for (int row : {-1, 3, 100})
            model.removeActivityFromActivityList(row);
        QCOMPARE(rowIds(model), (QList<qint64>{1, 4, 6}));
        model.removeActivityFromActivityList(2);
        QCOMPARE(rowIds(model), (QList<qint64>{1, 4}));
        QCOMPARE(removed.size(), 3);
    }

    // The signal tells that the answer of hasSyncConflicts() has flipped, not that a conflict was
    // added or removed: two conflicts going in send one signal, the first going out none and the
    // second going out one.
    void testConflicts()
    {
        ActivityListModel model(state());
        QSignalSpy conflicts(&model, &ActivityListModel::hasSyncConflictsChanged);
        Activity conflict = record(Activity::SyncFileItemType, 1, accName());
        conflict.syncFileItemStatus = SyncFileItem::Conflict;
        Activity second = conflict;
        second.id = 2;
        model.addSyncFileItemToActivityList(conflict);
        model.addSyncFileItemToActivityList(second);
        model.addSyncFileItemToActivityList(record(Activity::SyncFileItemType, 3, accName()));
        QVERIFY(model.hasSyncConflicts());
        QCOMPARE(conflicts.size(), 1);
        QCOMPARE(model.allConflicts(), (ActivityList{conflict, second}));
        model.removeActivityFromActivityList(conflict);
        QCOMPARE(model.allConflicts(), ActivityList{second});
        QCOMPARE(conflicts.size(), 1);
        model.removeActivityFromActivityList(second);
        QVERIFY(!model.hasSyncConflicts());
        QCOMPARE(conflicts.size(), 2);
    }

    // The argument is the list of notifications that still stand. Notifications missing from it
    // are removed, so {} clears them all, while the sync item with id 4 is left alone both times.
    void testOutdatedNotifications()
    {
        ActivityListModel model(state());
        for (qint64 id = 1; id <= 3; ++id)
            model.addNotificationToActivityList(record(Activity::NotificationType, id, accName()));
        model.addSyncFileItemToActivityList(record(Activity::SyncFileItemType, 4, accName()));
        model.removeOutdatedNotifications({record(Activity::NotificationType, 2, accName())});
        QCOMPARE(rowIds(model), (QList<qint64>{2, 4}));
        model.removeOutdatedNotifications({});
        QCOMPARE(rowIds(model), QList<qint64>{4});
    }

    // An open list is told when its relative times move on, about once a minute, in one
    // change over all rows and for that role alone.
    void testRelativeTimesMoveOn()
    {
        PagedModel model(state());
        model.activitiesReceived(page({1, 2, 3}), 200);
        QVERIFY(model.rowCount() >= 3);
        auto *refresh = model.findChild<QTimer *>(QStringLiteral("relativeTimeRefresh"));
        QVERIFY(refresh);
        QVERIFY(refresh->isActive());
        QCOMPARE(refresh->intervalAsDuration(), std::chrono::minutes(1));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // A running QTimer starts over when its interval is set, so the next timeout comes after a
        // millisecond in place of a minute.
        refresh->setInterval(1); // a minute passed
        QVERIFY(changed.wait());
        // At this interval further timeouts may already have been recorded; the timer is stopped
        // and the first change alone is looked at.
        refresh->stop();
        const QList<QVariant> first = changed.first();
        QCOMPARE(first.at(0).toModelIndex().row(), 0);
        QCOMPARE(first.at(1).toModelIndex().row(), model.rowCount() - 1);
        QCOMPARE(first.at(2).value<QList<int>>(), QList<int>{ActivityListModel::PointInTimeRole});
    }

    // The tray menu's previews keep their texts between changes of the list: the minute that
    // moves the list's relative times on moves theirs too.
    void testPreviewTimesMoveOn()
    {
        ActivityListModel model(state());
        const QDateTime start = QDateTime::currentDateTime();
        auto clock = std::make_unique<MovableClock>(start);
        // The model takes over the clock, so a plain pointer is kept to move it; it is good for as
        // long as the model keeps the clock.
        MovableClock *time = clock.get();
        model.setDateTimeProvider(std::move(clock));
        QSignalSpy recent(&model, &ActivityListModel::recentActivityPreviewDataChanged);
        QSignalSpy notifications(&model, &ActivityListModel::notificationPreviewDataChanged);
        Activity synced = record(Activity::SyncFileItemType, 1, accName());
        synced.syncFileItemStatus = SyncFileItem::Success;
        synced.file = QStringLiteral("a.txt");
        synced.dateTime = start.addSecs(-120);
        model.addSyncFileItemToActivityList(synced);
        Activity notification = record(Activity::NotificationType, 2, accName());
        notification.dateTime = start.addSecs(-120);
        model.addNotificationToActivityList(notification);
        // value(0) of an empty list is an invalid QVariant, so a missing entry shows as an empty
        // text in the comparison instead of a crash.
        const auto times = [&model] {
            return QStringList{model.recentActivityPreviewData(5).value(0).toMap().value("dateTime").toString(),
                               model.notificationPreviewData().value(0).toMap().value("dateTime").toString()};
        };
        QCOMPARE(times(), (QStringList{"2min", "2min"}));
        // The rows' arrival is told first.
        QTRY_VERIFY(recent.size() == 1 && notifications.size() == 1);
        recent.clear();
        notifications.clear();

        // 18 minutes on top of the 2 the rows had are 20. No row has changed; the texts move only
        // if the kept previews are built again.
        time->now = start.addSecs(18 * 60);
        auto *refresh = model.findChild<QTimer *>(QStringLiteral("relativeTimeRefresh"));
        QVERIFY(refresh);
        refresh->setInterval(1); // the minute passed
        QTRY_VERIFY(recent.size() == 1 && notifications.size() == 1);
        refresh->stop();
        QCOMPARE(times(), (QStringList{"20min", "20min"}));
    }

    void testRemoveAccount()
    {
        PagedModel model(state());
        model.activitiesReceived(page({1, 2}), 200);
        model.addErrorToActivityList(record(Activity::SyncResultType, 3, accName()), ActivityListModel::SyncError);
        Activity conflict = record(Activity::SyncFileItemType, 4, accName());
        conflict.syncFileItemStatus = SyncFileItem::Conflict;
        model.addSyncFileItemToActivityList(conflict);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.slotRemoveAccount();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(reset.size(), 1);
        QVERIFY(!model.hasSyncConflicts());
        QVERIFY(model.recentActivityPreviewData(5).isEmpty());
        // The presented ids are forgotten: the same activities can come again.
        model.activitiesReceived(page({1, 2}), 200);
        QCOMPARE(rowIds(model), (QList<qint64>{1, 2}));
    }

    // Each row of a sync comes with its own copies of the account's, the folder's and the file
    // type's texts; the list keeps an equal text once, and every row still shows its own values.
    void testRowsShareEqualTexts()
    {
        ActivityListModel model(state());
        // Each call of the account's display name makes a new text, as for the rows of a sync.
        const auto syncRow = [this](qint64 id, const char *folder, const char *mimeType) {
            // QString::fromLatin1 makes a buffer of its own at each call. With QStringLiteral the
            // rows would share static data from the start, and the pointer checks below would pass
            // without the model doing anything.
            Activity activity = record(Activity::SyncFileItemType, id, accName(), QString::fromLatin1(folder));
            activity.accountId = QString::fromLatin1(state()->account()->id().toUtf8());
            activity.fileAction = QString::fromLatin1("file_created");
            PreviewData preview;
            preview.mimeType = QString::fromLatin1(mimeType);
            preview.source = QString::fromLatin1("https://host/filetypes/%1.svg").arg(QString::fromLatin1(mimeType));
            preview.filename = QStringLiteral("file-%1").arg(id);
            preview.isMimeTypeIcon = true;
            activity.previews.append(preview);
            return activity;
        };
        for (const Activity &row :
             {syncRow(1, "docs", "text"), syncRow(2, "docs", "text"), syncRow(3, "photos", "image")})
            model.addSyncFileItemToActivityList(row);

        const ActivityList &rows = model.activityList();
        QCOMPARE(rows.size(), 3);
        // Comparing constData() compares addresses: equal ones mean one shared buffer, not just
        // the same letters.
        QCOMPARE(rows.at(1).accName.constData(), rows.at(0).accName.constData());
        QCOMPARE(rows.at(1).accountId.constData(), rows.at(0).accountId.constData());
        QCOMPARE(rows.at(1).folder.constData(), rows.at(0).folder.constData());
        QCOMPARE(rows.at(1).fileAction.constData(), rows.at(0).fileAction.constData());
        QCOMPARE(rows.at(1).previews.first().mimeType.constData(), rows.at(0).previews.first().mimeType.constData());
        QCOMPARE(rows.at(1).previews.first().source.constData(), rows.at(0).previews.first().source.constData());
        QCOMPARE(rows.at(2).accName.constData(), rows.at(1).accName.constData());
        for (int row = 0; row < 3; ++row) {
            // A fresh copy made outside the model. The fields are compared one by one, as the time
            // of a new record differs from the stored one.
            const Activity expected = syncRow(row + 1, row < 2 ? "docs" : "photos", row < 2 ? "text" : "image");
            const Activity &shown = rows.at(row);
            QCOMPARE(shown.accName, expected.accName);
            QCOMPARE(shown.accountId, expected.accountId);
            QCOMPARE(shown.folder, expected.folder);
            QCOMPARE(shown.fileAction, expected.fileAction);
            QCOMPARE(shown.previews, expected.previews);
            QCOMPARE(model.data(model.index(row), ActivityListModel::ThumbnailRole)
                             .toMap()
                             .value(QStringLiteral("filename")),
                     QVariant(expected.previews.first().filename));
        }
    }
};

QTEST_MAIN(TestActivityListModel)
#include "testactivitylistmodel.moc"

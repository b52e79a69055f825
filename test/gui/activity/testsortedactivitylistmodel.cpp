/*
 * Checks how the sorting proxy orders activity rows, first as a bare comparison of two rows and
 * then as the row order a view would see. Short Spec values are turned into activities by make()
 * and put into a real ActivityListModel, so the proxy reads them through the model as it would
 * elsewhere. The table test asks for the comparison in both directions, which shows ties as well
 * as wins. The view test adds and removes rows after the proxy is attached and reads the ids back
 * in proxy order.
 */
#include "activitylistmodel.h"
#include "sortedactivitylistmodel.h"

#include <QTest>

using namespace HKV;

namespace {

// The proxy's comparison in reach, over rows of a real list model.
class Sorted : public SortedActivityListModel
{
public:
    using SortedActivityListModel::lessThan;
    using SortedActivityListModel::SortedActivityListModel;
};

// A row described by a few letters: its type, then what it carries.
struct Spec
{
    Activity::Type type = Activity::ActivityType;
    QByteArray verb;
    QString fileAction;
    SyncResult::Status result = SyncResult::Undefined;
    SyncFileItem::Status item = SyncFileItem::NoStatus;
    // Counts backwards from the fixed time in make(), so a larger number is an older row.
    int minutesAgo = 0;
};

// The id is not part of Spec: two rows made from the same Spec still have different ids, and the
// view test tells rows apart by them.
Activity make(const Spec &spec, qint64 id)
{
    Activity activity;
    activity.type = spec.type;
    activity.id = id;
    activity.fileAction = spec.fileAction;
    activity.syncResultStatus = spec.result;
    activity.syncFileItemStatus = spec.item;
    // A fixed base time keeps the ages exact between calls, so equal minutesAgo give equal times.
    // With minutesAgo 5 the row is dated 300 seconds before noon, at 11:55.
    activity.dateTime = QDateTime(QDate(2026, 5, 1), QTime(12, 0)).addSecs(-60 * spec.minutesAgo);
    // A row without a verb has no links at all, which is what makes it a row without an action
    // here.
    if (!spec.verb.isEmpty()) {
        ActivityLink link;
        link.verb = spec.verb;
        link.label = QStringLiteral("x");
        activity.links = {link};
    }
    return activity;
}

} // namespace

// Lets QTest keep a Spec in a data column and QFETCH read it back. The macro specializes a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Spec)

class TestSortedActivityListModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // leftFirst is the answer to "left before right" and rightFirst to the same question with the
    // rows swapped. Two false values mean a tie.
    void testLessThan_data()
    {
        QTest::addColumn<Spec>("left");
        QTest::addColumn<Spec>("right");
        QTest::addColumn<bool>("leftFirst");
        QTest::addColumn<bool>("rightFirst");
        const Spec activity;
        const Spec older{Activity::ActivityType, {}, {}, SyncResult::Undefined, SyncFileItem::NoStatus, 5};
        const Spec fetching{Activity::DummyFetchingActivityType};
        const Spec more{Activity::DummyMoreActivitiesAvailableType};
        // Half an hour older than the other notifications, so by time alone it would come after
        // them; the row against web shows that the verb counts first.
        const Spec post{Activity::NotificationType, "POST", {}, SyncResult::Undefined, SyncFileItem::NoStatus, 30};
        const Spec web{Activity::NotificationType, "WEB"};
        const Spec reply{Activity::NotificationType, "REPLY"};
        // An hour old and of the plain activity type, so that neither its time nor its type can
        // bring it to the front, only its file action.
        const Spec security{Activity::ActivityType, {}, QStringLiteral("security"), SyncResult::Undefined,
                            SyncFileItem::NoStatus, 60};
        const Spec runError{Activity::SyncResultType, {}, {}, SyncResult::Error};
        const Spec runSuccess{Activity::SyncResultType, {}, {}, SyncResult::Success};
        const Spec itemError{Activity::SyncFileItemType, {}, {}, SyncResult::Undefined, SyncFileItem::NormalError};
        const Spec itemConflict{Activity::SyncFileItemType, {}, {}, SyncResult::Undefined, SyncFileItem::Conflict};
        const Spec item{Activity::SyncFileItemType, {}, {}, SyncResult::Undefined, SyncFileItem::Success};
        const Spec notification{Activity::NotificationType};

        QTest::newRow("fetching row before the more row") << fetching << more << true << false;
        QTest::newRow("fetching row loses to an action only") << post << fetching << true << true;
        QTest::newRow("fetching row before a plain activity") << activity << fetching << false << true;
        QTest::newRow("more row never first") << more << activity << false << true;
        QTest::newRow("more row after a lower type") << notification << more << true << false;
        QTest::newRow("post before web, whatever the time") << post << web << true << false;
        QTest::newRow("reply before web") << reply << web << true << false;
        QTest::newRow("security before plain activities") << security << activity << true << false;
        QTest::newRow("failed run before a good one") << runError << runSuccess << true << false;
        QTest::newRow("failed item before a synced one") << itemError << item << true << false;
        QTest::newRow("failed run before a failed item") << runError << itemError << true << false;
        QTest::newRow("item statuses in their order") << itemConflict << itemError << false << true;
        QTest::newRow("types in their order") << notification << activity << true << false;
        QTest::newRow("newest first") << activity << older << true << false;
        // The two rows get the ids 1 and 2 but are otherwise the same, so neither being first
        // shows that the id does not break a tie.
        QTest::newRow("equal times") << activity << activity << false << false;
    }

    void testLessThan()
    {
        QFETCH(Spec, left);
        QFETCH(Spec, right);
        ActivityListModel source;
        // The order of these two calls matters: left must be source row 0 and right source row 1
        // for the comparisons below.
        source.addSyncFileItemToActivityList(make(left, 1));
        source.addSyncFileItemToActivityList(make(right, 2));
        Sorted sorted;
        sorted.setSourceModel(&source);
        QTEST(sorted.lessThan(source.index(0), source.index(1)), "leftFirst");
        QTEST(sorted.lessThan(source.index(1), source.index(0)), "rightFirst");
        // An invalid index on the right must give false, whatever the left row is.
        QVERIFY(!sorted.lessThan(source.index(0), QModelIndex()));
    }

    // The views' order, kept as rows come and go.
    void testOrderOfAView()
    {
        ActivityListModel source;
        SortedActivityListModel sorted;
        sorted.setSourceModel(&source);
        // Empty braces for the two statuses give the enumerator with value 0, not the defaults
        // written in Spec.
        source.addSyncFileItemToActivityList(make({Activity::ActivityType, {}, {}, {}, {}, 10}, 1));
        source.addSyncFileItemToActivityList(make({Activity::ActivityType, {}, {}, {}, {}, 0}, 2));
        source.addSyncFileItemToActivityList(
                make({Activity::SyncFileItemType, {}, {}, {}, SyncFileItem::NormalError}, 3));
        source.addNotificationToActivityList(make({Activity::NotificationType, "POST"}, 4));
        source.addSyncFileItemToActivityList(make({Activity::DummyMoreActivitiesAvailableType}, -1));
        const auto ids = [&sorted] {
            QList<qint64> ids;
            for (int row = 0; row < sorted.rowCount(); ++row)
                ids.append(sorted.index(row, 0).data(ActivityListModel::ActivityRole).value<Activity>().id);
            return ids;
        };
        // The POST notification leads, then the failed item, then the activities from 0 and 10
        // minutes ago, with the "more" row at the end.
        QCOMPARE(ids(), (QList<qint64>{4, 3, 2, 1, -1}));
        // This activity has the id of the notification but not its link, so removal must work
        // without comparing links.
        source.removeActivityFromActivityList(make({Activity::NotificationType}, 4));
        // Five minutes old, so it has to land between id 2 at 0 minutes and id 1 at 10, not at the
        // end where it was added.
        source.addSyncFileItemToActivityList(make({Activity::ActivityType, {}, {}, {}, {}, 5}, 5));
        QCOMPARE(ids(), (QList<qint64>{3, 2, 5, 1, -1}));
    }
};

QTEST_MAIN(TestSortedActivityListModel)
#include "testsortedactivitylistmodel.moc"

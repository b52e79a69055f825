/*
 * Orders the rows of an ActivityListModel by comparing the Activity behind each pair. lessThan()
 * runs through a chain of criteria, and the first one on which the two rows differ decides; the
 * time counts only when all the others are equal. Moving a criterion therefore changes its weight
 * against all those after it.
 */
#include "sortedactivitylistmodel.h"

#include "activitylistmodel.h"

namespace HKV {

SortedActivityListModel::SortedActivityListModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // The proxy keeps the source order until sort() is called once. Ascending means that a row for
    // which lessThan() returns true stands higher.
    sort(0, Qt::AscendingOrder);
}

bool SortedActivityListModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid())
        return false;
    const auto left = sourceLeft.data(ActivityListModel::ActivityRole).value<Activity>();
    const auto right = sourceRight.data(ActivityListModel::ActivityRole).value<Activity>();

    if (left.type == Activity::DummyFetchingActivityType)
        return true;
    if (left.type == Activity::DummyMoreActivitiesAvailableType)
        return false;

    // The kinds of link rank POST, REPLY, WEB, DELETE. A row with only a POST link stands above
    // one with both REPLY and WEB, since POST is compared first.
    const ActivityLinkVerbs leftVerbs = linkVerbs(left.links);
    const ActivityLinkVerbs rightVerbs = linkVerbs(right.links);
    if (leftVerbs.hasPost != rightVerbs.hasPost)
        return leftVerbs.hasPost;
    if (leftVerbs.hasReply != rightVerbs.hasReply)
        return leftVerbs.hasReply;
    if (leftVerbs.hasWeb != rightVerbs.hasWeb)
        return leftVerbs.hasWeb;
    if (leftVerbs.hasDelete != rightVerbs.hasDelete)
        return leftVerbs.hasDelete;

    const auto security = [](const Activity &a) { return a.fileAction == QLatin1String("security"); };
    if (security(left) != security(right))
        return security(left);

    const auto runTrouble = [](const Activity &a) {
        return a.syncResultStatus == SyncResult::Problem || a.syncResultStatus == SyncResult::Error
                || a.syncResultStatus == SyncResult::SetupError;
    };
    if (runTrouble(left) != runTrouble(right))
        return runTrouble(left);

    const auto itemTrouble = [](const Activity &a) {
        return a.syncFileItemStatus != SyncFileItem::NoStatus && a.syncFileItemStatus != SyncFileItem::Success;
    };
    if (itemTrouble(left) != itemTrouble(right))
        return itemTrouble(left);

    // These compare enum values, so the order in which the enumerators are declared is the order
    // on screen.
    if (left.type != right.type)
        return left.type < right.type;
    if (left.syncResultStatus != right.syncResultStatus)
        return left.syncResultStatus < right.syncResultStatus;
    if (left.syncFileItemStatus != right.syncFileItemStatus)
        return left.syncFileItemStatus < right.syncFileItemStatus;
    // The comparison is reversed to put newer first: 12:00 stands above 11:00.
    return left.dateTime > right.dateTime;
}

} // namespace HKV

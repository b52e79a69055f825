#include "activitylistmodel.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "capabilities.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "jsonapijob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

#include <algorithm>

namespace HKV {

Q_LOGGING_CATEGORY(lcActivity, "brackwind.gui.activity", QtInfoMsg)

namespace {

constexpr int maxPresentedActivities = 100;
constexpr qint64 networkErrorAfterMs = 180000;
const auto svgImageTemplate = QStringLiteral("image://svgimage-custom-color/%1");

void registerMetaTypes()
{
    qRegisterMetaType<Activity>();
    qRegisterMetaType<ActivityList>();
    qRegisterMetaType<ActivityLink>();
    qRegisterMetaType<PreviewData>();
    qRegisterMetaType<VarloNotificationData>();
    qRegisterMetaType<RichSubjectParameter>();
    qRegisterMetaType<RichSubjectParameter>("HKV::Activity::RichSubjectParameter");
    qRegisterMetaType<ActivityListModel::ErrorType>();
}

} // namespace

ActivityListModel::ActivityListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    registerMetaTypes();
}

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
    registerMetaTypes();
    if (accountState) {
        connect(accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateChanged);
        // Network errors are shown only after a disconnection was seen, so a model made with its
        // account must watch the state as one given the account later does.
        connect(accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
        _accountWasConnected = false;
    }
}

ActivityListModel::~ActivityListModel() = default;

AccountState *ActivityListModel::accountState() const
{
    return _accountState.data();
}

void ActivityListModel::setAccountState(AccountState *state)
{
    if (_accountState.data() == state)
        return;
    if (_accountState)
        disconnect(_accountState.data(), nullptr, this, nullptr);
    _accountState = state;
    Q_EMIT accountStateChanged();
    if (state) {
        connect(state, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
        _accountWasConnected = false;
    }
}

void ActivityListModel::accountStateHasChanged()
{
    if (!_accountState)
        return;
    const bool connected = _accountState->isConnected();
    if (connected == _accountWasConnected)
        return;
    if (connected)
        _disconnectedTimer.invalidate();
    else
        _disconnectedTimer.start();
    _accountWasConnected = connected;
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_finalList.size());
}

bool ActivityListModel::canFetchActivities() const
{
    return _accountState && _accountState->isConnected() && _accountState->account()->capabilities().hasActivities();
}

bool ActivityListModel::canFetchMore(const QModelIndex &) const
{
    return _accountState && _accountState->isConnected() && !_doneFetching && !_currentlyFetching;
}

void ActivityListModel::fetchMore(const QModelIndex &)
{
    if (canFetchActivities())
        startFetchJob();
}

void ActivityListModel::setCurrentItem(int currentItem)
{
    _currentItem = currentItem;
}

void ActivityListModel::setAndRefreshCurrentlyFetching(bool value)
{
    if (_currentlyFetching == value)
        return;
    _currentlyFetching = value;
    insertOrRemoveDummyFetchingActivity();
}

void ActivityListModel::startFetchJob()
{
    if (!_accountState || !_accountState->isConnected() || _currentlyFetching)
        return;
    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity"),
                               this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("previews"), QStringLiteral("true"));
    params.addQueryItem(QStringLiteral("since"), QString::number(_currentItem));
    params.addQueryItem(QStringLiteral("limit"), QStringLiteral("50"));
    job->addQueryParams(params);
    setAndRefreshCurrentlyFetching(true);
    qCInfo(lcActivity) << "Start fetching activities for " << _accountState->account()->displayName();
    job->start();
}

void ActivityListModel::activitiesReceived(const QJsonDocument &json, int statusCode)
{
    const QJsonArray activities
            = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    if (!_accountState)
        return;
    if (activities.isEmpty())
        _doneFetching = true;
    setAndRefreshCurrentlyFetching(false);
    ingestActivities(activities);
    Q_EMIT activityJobStatusCode(statusCode);
}

void ActivityListModel::ingestActivities(const QJsonArray &activities)
{
    const QDateTime ageLimit = QDateTime::currentDateTime().addDays(-30);
    const AccountPtr account = _accountState->account();
    ActivityList list;
    for (const QJsonValue &value : activities) {
        const Activity activity = Activity::fromActivityJson(value.toObject(), account);
        if (_presentedActivityIds.contains(activity.id))
            continue;
        list.append(activity);
        _presentedActivityIds.insert(activity.id);
        _currentItem = activity.id;
        if (_presentedActivityIds.size() >= maxPresentedActivities
            || (_hideOldActivities && activity.dateTime < ageLimit)) {
            _showMoreActivitiesAvailableEntry = true;
            _doneFetching = true;
            break;
        }
    }
    if (list.isEmpty())
        return;
    addEntriesToActivityList(list);
    appendMoreActivitiesAvailableEntry();
    _activityLists.append(list);
}

void ActivityListModel::appendMoreActivitiesAvailableEntry()
{
    if (!_showMoreActivitiesAvailableEntry || _finalList.isEmpty()
        || _finalList.last().objectType == QLatin1String("activity_fetch_more_activities"))
        return;
    if (!_accountState)
        return;
    Activity more;
    more.type = Activity::DummyMoreActivitiesAvailableType;
    more.accName = _accountState->account()->displayName();
    more.accountId = _accountState->account()->id();
    more.id = -1;
    more.objectType = QStringLiteral("activity_fetch_more_activities");
    more.subject = tr("For more activities please open the Activity app.");
    more.dateTime = QDateTime::currentDateTime();
    if (const AccountApp *app = _accountState->findApp(QStringLiteral("activity")))
        more.link = app->url();
    addEntriesToActivityList({more});
}

void ActivityListModel::insertOrRemoveDummyFetchingActivity()
{
    if (_currentlyFetching && _finalList.isEmpty()) {
        if (!_accountState)
            return;
        _dummyFetchingActivity = Activity();
        _dummyFetchingActivity.type = Activity::DummyFetchingActivityType;
        _dummyFetchingActivity.accName = _accountState->account()->displayName();
        _dummyFetchingActivity.accountId = _accountState->account()->id();
        _dummyFetchingActivity.id = -2;
        _dummyFetchingActivity.objectType = QStringLiteral("dummy_fetching_activity");
        _dummyFetchingActivity.subject = tr("Fetching activities …");
        _dummyFetchingActivity.dateTime = QDateTime::currentDateTime();
        _dummyFetchingActivity.icon = QStringLiteral("image://svgimage-custom-color/change-bordered.svg/");
        addEntriesToActivityList({_dummyFetchingActivity});
    } else if (!_finalList.isEmpty() && _finalList.first().objectType == QLatin1String("dummy_fetching_activity")) {
        removeActivityFromActivityList(_dummyFetchingActivity);
    }
}

void ActivityListModel::addEntriesToActivityList(const ActivityList &activities)
{
    ActivityList kept;
    for (const Activity &activity : activities) {
        if (activity.type == Activity::NotificationType && _activeNotificationIds.contains(activity.id))
            continue;
        kept.append(activity);
    }
    if (kept.isEmpty())
        return;

    const int first = int(_finalList.size());
    beginInsertRows({}, first, first + int(kept.size()) - 1);
    for (const Activity &activity : std::as_const(kept)) {
        _finalList.append(activity);
        if (activity.syncFileItemStatus == SyncFileItem::Conflict)
            _conflictsList.append(activity);
        if (activity.type == Activity::NotificationType)
            _activeNotificationIds.insert(activity.id);
    }
    endInsertRows();

    setHasSyncConflicts(!_conflictsList.isEmpty());
    if (std::any_of(kept.cbegin(), kept.cend(),
                    [](const Activity &a) { return a.isRecentActivity() || a.isNotification(); }))
        updatePreviewData();
    Q_EMIT activityListChanged();
}

void ActivityListModel::setHasSyncConflicts(bool value)
{
    if (_hasSyncConflicts == value)
        return;
    _hasSyncConflicts = value;
    Q_EMIT hasSyncConflictsChanged();
}

void ActivityListModel::addNotificationToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Notification successfully added to the notification list: " << activity.subject;
    addEntriesToActivityList({activity});
    for (const ActivityLink &link : activity.links) {
        if (link.verb == "POST" || link.verb == "REPLY" || link.verb == "WEB")
            Q_EMIT interactiveActivityReceived();
    }
}

void ActivityListModel::addSyncFileItemToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Successfully added to the activity list: " << activity.subject;
    addEntriesToActivityList({activity});
}

void ActivityListModel::addErrorToActivityList(const Activity &activity, ErrorType type)
{
    if (type == NetworkError && !(_disconnectedTimer.isValid() && _disconnectedTimer.elapsed() > networkErrorAfterMs))
        return;
    const bool shown = std::any_of(_errorsList.cbegin(), _errorsList.cend(), [&activity](const Activity &error) {
        return error == activity && error.folder == activity.folder;
    });
    if (shown)
        return;

    qCWarning(lcActivity) << "Error successfully added to the notification list: " << type << activity.message
                          << activity.subject << activity.syncResultStatus << activity.syncFileItemStatus;
    Activity error = activity;
    if (type == NetworkError)
        error.subject = tr("Network error occurred: client will retry syncing.");
    addEntriesToActivityList({error});
    _errorsList.append(error);
}

void ActivityListModel::removeActivityFromActivityList(int row)
{
    if (row < 0 || row >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't remove activity at row" << row << "/ final list size:" << _finalList.size();
        return;
    }
    removeActivitiesFromActivityList({_finalList.at(row)});
}

void ActivityListModel::removeActivityFromActivityList(const Activity &activity)
{
    removeActivitiesFromActivityList({activity});
}

void ActivityListModel::removeActivitiesFromActivityList(const ActivityList &activities)
{
    if (activities.isEmpty())
        return;

    bool removed = false;
    int row = 0;
    while (row < _finalList.size()) {
        if (!activities.contains(_finalList.at(row))) {
            ++row;
            continue;
        }
        int last = row;
        while (last + 1 < _finalList.size() && activities.contains(_finalList.at(last + 1)))
            ++last;
        beginRemoveRows({}, row, last);
        _finalList.remove(row, last - row + 1);
        endRemoveRows();
        removed = true;
    }

    const auto listed = [&activities](const Activity &a) { return activities.contains(a); };
    _errorsList.removeIf(listed);
    _conflictsList.removeIf(listed);
    for (const Activity &activity : activities) {
        if (activity.type == Activity::NotificationType)
            _activeNotificationIds.remove(activity.id);
    }

    if (!removed)
        return;
    setHasSyncConflicts(!_conflictsList.isEmpty());
    updatePreviewData();
    Q_EMIT activityListChanged();
}

void ActivityListModel::removeOutdatedNotifications(const ActivityList &receivedNotifications)
{
    ActivityList outdated;
    for (const Activity &activity : std::as_const(_finalList)) {
        if (activity.type != Activity::NotificationType || receivedNotifications.contains(activity))
            continue;
        qCDebug(lcActivity) << "marking notification activity for removal"
                            << " activity.type=" << activity.type << " activity.id=" << activity.id
                            << " activity.objectType=" << activity.objectType
                            << " activity.accName=" << activity.accName;
        outdated.append(activity);
    }
    for (const Activity &activity : std::as_const(outdated))
        removeActivityFromActivityList(activity);
}

void ActivityListModel::slotRefreshActivity()
{
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    if (canFetchActivities())
        startFetchJob();
    else
        _doneFetching = true;
}

void ActivityListModel::slotRefreshActivityInitial()
{
    if (_activityLists.isEmpty() && !_currentlyFetching)
        slotRefreshActivity();
}

void ActivityListModel::slotRemoveAccount()
{
    beginResetModel();
    _finalList.clear();
    _conflictsList.clear();
    _activityLists.clear();
    _presentedActivityIds.clear();
    _activeNotificationIds.clear();
    endResetModel();
    setAndRefreshCurrentlyFetching(false);
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    setHasSyncConflicts(false);
    updatePreviewData();
    Q_EMIT activityListChanged();
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles[IconRole] = "icon";
    roles[ObjectTypeRole] = "objectType";
    roles[ObjectIdRole] = "objectId";
    roles[ObjectNameRole] = "objectName";
    roles[ActionsLinksRole] = "links";
    roles[ActionsLinksContextMenuRole] = "linksContextMenu";
    roles[ActionsLinksForActionButtonsRole] = "linksForActionButtons";
    roles[ActionTextRole] = "subject";
    roles[ActionTextColorRole] = "activityTextTitleColor";
    roles[ActionRole] = "type";
    roles[MessageRole] = "message";
    roles[DisplayPathRole] = "displayPath";
    roles[PathRole] = "path";
    roles[OpenablePathRole] = "openablePath";
    roles[DisplayLocationRole] = "displayLocation";
    roles[LinkRole] = "link";
    roles[PointInTimeRole] = "dateTime";
    roles[DisplayActions] = "displayActions";
    roles[ShowFileDetailsRole] = "showFileDetails";
    roles[ShareableRole] = "isShareable";
    roles[DismissableRole] = "isDismissable";
    roles[IsCurrentUserFileActivityRole] = "isCurrentUserFileActivity";
    roles[ThumbnailRole] = "thumbnail";
    roles[VarloNotificationConversationTokenRole] = "conversationToken";
    roles[VarloNotificationMessageIdRole] = "messageId";
    roles[VarloNotificationMessageSentRole] = "messageSent";
    roles[VarloNotificationUserAvatarRole] = "userAvatar";
    roles[ActivityIndexRole] = "activityIndex";
    roles[ActivityRole] = "activity";
    roles[ActivityIntegrationRole] = "serverHasIntegration";
    return roles;
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    Q_UNUSED(index)
    Q_UNUSED(role)
    return {};
}

QString ActivityListModel::localPath(const Activity &, const AccountPtr &) const
{
    return {};
}

QString ActivityListModel::displayPath(const Activity &, const AccountPtr &) const
{
    return {};
}

QString ActivityListModel::iconSource(const Activity &) const
{
    return {};
}

void ActivityListModel::updatePreviewData()
{
    const QVariantList recent = buildRecentActivityPreview(5);
    if (recent != _recentActivityPreviewCache) {
        _recentActivityPreviewCache = recent;
        Q_EMIT recentActivityPreviewDataChanged();
    }
    const QVariantList notifications = buildNotificationPreview();
    if (notifications != _notificationPreviewCache) {
        _notificationPreviewCache = notifications;
        Q_EMIT notificationPreviewDataChanged();
    }
}

QVariantList ActivityListModel::recentActivityPreviewData(int maxEntries) const
{
    if (maxEntries == 5)
        return _recentActivityPreviewCache;
    return buildRecentActivityPreview(maxEntries);
}

QVariantList ActivityListModel::buildRecentActivityPreview(int) const
{
    return {};
}

QVariantList ActivityListModel::buildNotificationPreview() const
{
    return {};
}

void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    Q_UNUSED(activityIndex)
}

void ActivityListModel::triggerCaseClashAction(const Activity &activity)
{
    Q_UNUSED(activity)
}

void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    Q_UNUSED(activityIndex)
    Q_UNUSED(actionIndex)
}

void ActivityListModel::slotTriggerDismiss(int activityIndex)
{
    Q_UNUSED(activityIndex)
}

void ActivityListModel::sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
                                         const QString &replyTo)
{
    Q_UNUSED(activityIndex)
    Q_UNUSED(conversationToken)
    Q_UNUSED(message)
    Q_UNUSED(replyTo)
}

void ActivityListModel::setReplyMessageSent(int activityIndex, const QString &message)
{
    Q_UNUSED(activityIndex)
    Q_UNUSED(message)
}

} // namespace HKV

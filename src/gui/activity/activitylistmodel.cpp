/*
 * Keeps the rows of an activity list and answers for them role by role: server activities fetched
 * in pages, notifications, sync results and file problems share one list in the order they arrive.
 * Additions go through addEntriesToActivityList and removals through
 * removeActivitiesFromActivityList, which keep the status counts, the conflict list and the known
 * notification ids in step with the rows. Both mark the tray previews stale; these are rebuilt
 * when read, or in one queued pass that also signals changes. A path named by a row is turned into
 * a local file only after checkedLocalFile has tied it to a folder of the row's account. Clicks
 * end in a local file, a browser page, a dialog from the installed opener or a request signal.
 */
#include "activitylistmodel.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "capabilities.h"
#include "conflictrecord.h"
#include "filesystembase.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "jsonapijob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "systrayinterface.h"
#include "utility.h"
#include "varloreply.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>

namespace HKV {

// Info is the lowest level shown by default, so the debug lines about single rows appear only when
// the category is turned up.
Q_LOGGING_CATEGORY(lcActivity, "brackwind.gui.activity", QtInfoMsg)

namespace {

// Counted in distinct activity ids, not in pages. With pages of 50, the second page of new ids
// reaches the 100, and ingestActivities then stops fetching and asks for the closing row.
constexpr int maxPresentedActivities = 100;

// Holds a replacement for the time source, shared by all models in the process. An empty function
// means that now() reads the steady clock. This is separate from the model's own _clock, which
// serves the relative time texts.
ActivityListModel::Clock &clock()
{
    static ActivityListModel::Clock clock;
    return clock;
}

// Milliseconds on a clock that does not jump when the system time is changed, so the length of a
// disconnection stays right. The number has no calendar meaning: use it only for differences
// between two calls.
qint64 now()
{
    if (const auto &replaced = clock())
        return replaced();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

const auto svgImageTemplate = QStringLiteral("image://svgimage-custom-color/%1");

// Both constructors call this. Registering a type again gives back the id it already has, so a
// second model does no harm.
void registerMetaTypes()
{
    qRegisterMetaType<Activity>();
    qRegisterMetaType<ActivityList>();
    qRegisterMetaType<ActivityLink>();
    qRegisterMetaType<PreviewData>();
    qRegisterMetaType<VarloNotificationData>();
    qRegisterMetaType<RichSubjectParameter>();
    // The same type under the spelling of the alias inside Activity: a lookup by that name would
    // not find the registration made under the plain type name.
    qRegisterMetaType<RichSubjectParameter>("HKV::Activity::RichSubjectParameter");
    qRegisterMetaType<ActivityListModel::ErrorType>();
}

// Process-wide like clock(). It stays empty until setFileProblemDialogOpener fills it, and until
// then openFileProblemDialog just writes a warning.
ActivityListModel::FileProblemDialogOpener &fileProblemDialogOpener()
{
    static ActivityListModel::FileProblemDialogOpener opener;
    return opener;
}

// Words for the log only. The two invalid-name kinds share one text, given after the switch so
// that the function returns a string for a value outside the enum too.
const char *dialogName(ActivityListModel::FileProblemDialogRequest::Kind kind)
{
    switch (kind) {
    case ActivityListModel::FileProblemDialogRequest::Conflict:
        return "conflict";
    case ActivityListModel::FileProblemDialogRequest::CaseClash:
        return "case clash";
    case ActivityListModel::FileProblemDialogRequest::InvalidName:
    case ActivityListModel::FileProblemDialogRequest::InvalidNameOnServer:
        break;
    }
    return "invalid file name";
}

// The folder whose file a dialog is to resolve. A row without a file would make the dialog act
// on the sync folder itself, up to offering to delete it.
Folder *problemFolder(const Activity &activity, const char *dialog)
{
    if (activity.file.isEmpty()) {
        qCWarning(lcActivity) << "Refusing to open the" << dialog << "dialog of an entry without a file";
        return nullptr;
    }
    // The row holds the folder's alias, not a pointer. When no folder answers to that alias the
    // caller gets null and gives up without a dialog.
    Folder *folder = FolderMan::instance()->folder(activity.folder);
    if (!folder)
        qCWarning(lcActivity) << "No folder" << activity.folder << "for the" << dialog << "dialog of" << activity.file;
    return folder;
}

// Hands the request over together with its callback, which is what reschedules the folder once the
// user has decided. Without an opener the callback is dropped with the request, so nothing is
// accepted or rescheduled.
void openFileProblemDialog(const ActivityListModel::FileProblemDialogRequest &request)
{
    if (const auto &opener = fileProblemDialogOpener()) {
        opener(request);
        return;
    }
    qCWarning(lcActivity) << "Could not open the" << dialogName(request.kind) << "dialog for" << request.paths
                          << "as no such dialog is available";
}

} // namespace

// An empty function brings the steady clock back. Replace the clock before an account disconnects:
// _disconnectedSince holds a value of the clock in use at that time, and a difference between two
// clocks means nothing.
void ActivityListModel::setClock(Clock replacement)
{
    clock() = std::move(replacement);
}

void ActivityListModel::setFileProblemDialogOpener(FileProblemDialogOpener opener)
{
    fileProblemDialogOpener() = std::move(opener);
}

// A model without an account cannot fetch. It still shows the rows it is given, because data()
// rejects a row with an unknown account only when the model has an account of its own.
ActivityListModel::ActivityListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    registerMetaTypes();
    startRelativeTimeRefresh();
}

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
    registerMetaTypes();
    startRelativeTimeRefresh();
    if (accountState) {
        connect(accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateChanged);
        watchAccountState();
    }
}

ActivityListModel::~ActivityListModel() = default;

void ActivityListModel::startRelativeTimeRefresh()
{
    // The timer is a member of the model. As a child it follows the model to another thread, and
    // since members are destroyed before the QObject base, it has left the list of children before
    // that list is deleted.
    _relativeTimeRefresh.setParent(this);
    _relativeTimeRefresh.setObjectName(QStringLiteral("relativeTimeRefresh"));
    // Whole seconds are exact enough for texts that change by the minute, and the coarse type lets
    // the system bundle wake-ups.
    _relativeTimeRefresh.setTimerType(Qt::VeryCoarseTimer);
    _relativeTimeRefresh.setInterval(std::chrono::minutes(1));
    // A text such as the age of a row changes though the row does not, so nothing else would tell
    // the views. An empty list is passed over, since its last row would be -1 and the index
    // invalid.
    connect(&_relativeTimeRefresh, &QTimer::timeout, this, [this] {
        if (const int rows = rowCount(); rows > 0)
            Q_EMIT dataChanged(index(0), index(rows - 1), {PointInTimeRole});
        // The previews keep the texts they were built with: the tray menu shows them.
        updatePreviewData(RecentPreview | NotificationPreview);
    });
    _relativeTimeRefresh.start();
}

// The model takes ownership. The provider gives the present moment against which data() words a
// row's age; without one, an invalid QDateTime is passed on instead. It has no part in measuring
// disconnections.
void ActivityListModel::setDateTimeProvider(std::unique_ptr<DateTimeProvider> provider)
{
    _clock = std::move(provider);
}

AccountState *ActivityListModel::accountState() const
{
    return _accountState.data();
}

void ActivityListModel::setAccountState(AccountState *state)
{
    // Setting the same state again must change nothing: watchAccountState would otherwise forget
    // since when the account has been disconnected and hold network errors back anew.
    if (_accountState.data() == state)
        return;
    // The old account must be silent before the new one is watched, else its changes would be read
    // as changes of the new account, as accountStateHasChanged looks only at _accountState.
    if (_accountState)
        disconnect(_accountState.data(), nullptr, this, nullptr);
    _accountState = state;
    Q_EMIT accountStateChanged();
    if (state)
        watchAccountState();
}

void ActivityListModel::watchAccountState()
{
    // Network errors show only once the account has been disconnected for a while, so every
    // way of getting an account must watch its state. Starting from the state it is in lets
    // the first disconnection of an account that is connected already count.
    connect(_accountState.data(), &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged,
            Qt::UniqueConnection);
    // The starting point for comparison. For an account that is offline already no time is noted,
    // so its network errors stay hidden until it has connected and been lost again.
    _accountWasConnected = _accountState->isConnected();
    _disconnectedSince.reset();
}

// Notes the moment a connection is lost, and forgets it when the connection is back.
// addErrorToActivityList reads it to decide whether a network error has lasted long enough to be
// shown.
void ActivityListModel::accountStateHasChanged()
{
    if (!_accountState)
        return;
    const bool connected = _accountState->isConnected();
    // A state change need not be a change between connected and not connected. Going from one
    // offline state to another returns here, so the time of the first loss stands and the delay is
    // not restarted.
    if (connected == _accountWasConnected)
        return;
    if (connected)
        _disconnectedSince.reset();
    else
        _disconnectedSince = now();
    _accountWasConnected = connected;
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(_finalList.size());
}

bool ActivityListModel::canFetchActivities() const
{
    return _accountState && _accountState->isConnected() && _accountState->account()->capabilities().hasActivities();
}

// Asked by views as they scroll. It holds pages back while the tray is not showing the activities,
// after the last page and during a running request. Whether the server offers activities at all is
// checked in fetchMore.
bool ActivityListModel::canFetchMore(const QModelIndex &) const
{
    const SystrayInterface *tray = SystrayInterface::instance();
    return _accountState && _accountState->isConnected() && tray && tray->activitiesVisible() && !_doneFetching
            && !_currentlyFetching;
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

// The flag and the placeholder row change together. Go through here rather than writing the flag,
// or the row that says activities are being fetched would stay behind or never show.
void ActivityListModel::setAndRefreshCurrentlyFetching(bool value)
{
    if (_currentlyFetching == value)
        return;
    _currentlyFetching = value;
    insertOrRemoveDummyFetchingActivity();
}

// At most one request runs at a time: a second call returns while the flag is set. The job is a
// child of the model, so a model that is destroyed takes its running job with it.
void ActivityListModel::startFetchJob()
{
    if (!_accountState || !_accountState->isConnected() || _currentlyFetching)
        return;
    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity"),
                               this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("previews"), QStringLiteral("true"));
    // The id of the last activity taken in, so that the next page carries on from there. A refresh
    // sets it to 0 to start at the beginning.
    params.addQueryItem(QStringLiteral("since"), QString::number(_currentItem));
    params.addQueryItem(QStringLiteral("limit"), QStringLiteral("50"));
    job->addQueryParams(params);
    // Set before the job starts, so that a call made in the meantime finds the flag and the
    // placeholder is up while the request runs.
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
    // An empty page means there is nothing further to ask for. A reply without the expected array
    // reads as empty too, so a failed request also stops the scrolling fetches until the next
    // refresh.
    if (activities.isEmpty())
        _doneFetching = true;
    // The placeholder goes before the new rows come, so the two are not shown together. The status
    // code is signalled last, when the list already holds what this reply brought.
    setAndRefreshCurrentlyFetching(false);
    ingestActivities(activities);
    Q_EMIT activityJobStatusCode(statusCode);
}

// Turns one page of JSON into rows, passing over those already shown, and ends the fetching once
// enough or old enough activities have been seen.
void ActivityListModel::ingestActivities(const QJsonArray &activities)
{
    const QDateTime ageLimit = QDateTime::currentDateTime().addDays(-30);
    const AccountPtr account = _accountState->account();
    ActivityList list;
    for (const QJsonValue &value : activities) {
        const Activity activity = Activity::fromActivityJson(value.toObject(), account);
        // A refresh starts again at the first page but leaves the existing rows in place. The ids
        // remembered here keep that page from adding the same activities twice.
        if (_presentedActivityIds.contains(activity.id))
            continue;
        list.append(activity);
        _presentedActivityIds.insert(activity.id);
        _currentItem = activity.id;
        // Checked after the activity has been added, so the one that meets a limit is still shown.
        // With 99 ids known, the next new one becomes the 100th, gets its row and ends the loop.
        // Likewise the first activity older than 30 days is the last one taken when old ones are
        // hidden.
        if (_presentedActivityIds.size() >= maxPresentedActivities
            || (_hideOldActivities && activity.dateTime < ageLimit)) {
            _showMoreActivitiesAvailableEntry = true;
            _doneFetching = true;
            break;
        }
    }
    if (list.isEmpty())
        return;
    // The activities must be in before the closing row is appended, since rows are added at the
    // end and it belongs below them.
    addEntriesToActivityList(list);
    appendMoreActivitiesAvailableEntry();
    // A non-empty record also tells slotRefreshActivityInitial that the first load has been done.
    _activityLists.append(list);
}

void ActivityListModel::appendMoreActivitiesAvailableEntry()
{
    // Looks at the last row so that two closing rows never follow each other, and leaves an empty
    // list empty: a hint about further activities makes no sense below nothing.
    if (!_showMoreActivitiesAvailableEntry || _finalList.isEmpty()
        || _finalList.at(_finalList.size() - 1).objectType == QLatin1String("activity_fetch_more_activities"))
        return;
    if (!_accountState)
        return;
    Activity more;
    more.type = Activity::DummyMoreActivitiesAvailableType;
    more.accName = _accountState->account()->displayName();
    more.accountId = _accountState->account()->id();
    // data() knows the closing row by this id: it gets the grey text colour and no time. The
    // placeholder uses -2 and is drawn like an ordinary row.
    more.id = -1;
    more.objectType = QStringLiteral("activity_fetch_more_activities");
    more.subject = tr("For more activities please open the Activity app.");
    more.dateTime = QDateTime::currentDateTime();
    // Without the app entry the link stays empty and the row is just a hint.
    if (const AccountApp *app = _accountState->findApp(QStringLiteral("activity")))
        more.link = app->url();
    addEntriesToActivityList({more});
}

// Shows the placeholder only in an empty list, where a view would otherwise be blank. In all other
// cases it takes the placeholder away if it is the first row, the one place it can be, as it goes
// into an empty list and later rows come behind it.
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
    } else if (!_finalList.isEmpty() && _finalList.at(0).objectType == QLatin1String("dummy_fetching_activity")) {
        // The record kept in the member is what finds the row again, through its type, id and
        // account name.
        removeActivityFromActivityList(_dummyFetchingActivity);
    }
}

// The one way rows get in. Each record is appended and entered in the side records, then the
// signals go out, so that listeners find the model complete.
void ActivityListModel::addEntriesToActivityList(const ActivityList &activities)
{
    ActivityList kept;
    for (const Activity &activity : activities) {
        // A notification may be handed in again while its row is still there. The id set catches
        // this without a walk through the rows; removing the row clears the id, after which it can
        // be added again.
        if (activity.type == Activity::NotificationType && _activeNotificationIds.contains(activity.id))
            continue;
        kept.append(activity);
    }
    // Nothing may be announced for an empty batch: the last row would come before the first, which
    // beginInsertRows does not accept.
    if (kept.isEmpty())
        return;

    const int first = int(_finalList.size());
    // The last row is inclusive: three records behind ten rows are announced as 10 to 12.
    beginInsertRows({}, first, first + int(kept.size()) - 1);
    for (const Activity &activity : std::as_const(kept)) {
        _finalList.append(activity);
        countStatusOf(activity, 1);
        if (activity.syncFileItemStatus == SyncFileItem::Conflict)
            _conflictsList.append(activity);
        if (activity.type == Activity::NotificationType)
            _activeNotificationIds.insert(activity.id);
    }
    endInsertRows();

    // After endInsertRows, as a listener may read the rows at once.
    setHasSyncConflicts(!_conflictsList.isEmpty());
    // Rows only come at the end: the recent preview weighs the new ones against its own rows.
    if (std::any_of(kept.cbegin(), kept.cend(), [](const Activity &a) { return a.isRecentActivity(); }))
        updatePreviewData();
    if (std::any_of(kept.cbegin(), kept.cend(), [](const Activity &a) { return a.isNotification(); }))
        updatePreviewData(NotificationPreview);
    Q_EMIT activityListChanged();
}

// Keeps the number of rows for each status, so that the status lists can be given without a walk
// through all rows. Call it with 1 for a row added and -1 for a row removed; rows that are neither
// sync results nor sync files are not counted.
void ActivityListModel::countStatusOf(const Activity &activity, int change)
{
    QHash<int, int> *counts = nullptr;
    int status = 0;
    if (activity.type == Activity::SyncResultType) {
        counts = &_syncResultStatusRows;
        status = activity.syncResultStatus;
    } else if (activity.type == Activity::SyncFileItemType) {
        counts = &_syncFileItemStatusRows;
        status = activity.syncFileItemStatus;
    } else {
        return;
    }
    // A status not yet known counts from 0. Two rows with a status go to 1 when one is removed;
    // when the second goes, the count reaches 0 and the entry is erased, since the getters take
    // each key as a status that is present.
    const auto it = counts->insert(status, counts->value(status) + change);
    if (it.value() <= 0)
        counts->erase(it);
}

// Each status once, however many rows have it, and in no particular order, as the keys come from a
// hash.
QList<SyncResult::Status> ActivityListModel::syncResultStatuses() const
{
    QList<SyncResult::Status> statuses;
    for (auto it = _syncResultStatusRows.cbegin(); it != _syncResultStatusRows.cend(); ++it)
        statuses.append(SyncResult::Status(it.key()));
    return statuses;
}

QList<SyncFileItem::Status> ActivityListModel::syncFileItemStatuses() const
{
    QList<SyncFileItem::Status> statuses;
    for (auto it = _syncFileItemStatusRows.cbegin(); it != _syncFileItemStatusRows.cend(); ++it)
        statuses.append(SyncFileItem::Status(it.key()));
    return statuses;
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
    // Tells listeners that the user can answer this notification. The signal is sent for each link
    // with one of these verbs, so two such links give two signals; a link that merely dismisses
    // gives none.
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

// Adds an error unless it is shown already, or is a network error too fresh to trouble the user
// with.
void ActivityListModel::addErrorToActivityList(const Activity &activity, ErrorType type)
{
    // Short losses of the network stay unseen. A network error passes only when a loss was noted
    // and lies more than networkErrorDelayMs back; exactly that long is not enough.
    if (type == NetworkError && !(_disconnectedSince && now() - *_disconnectedSince > networkErrorDelayMs))
        return;
    // Activity's comparison covers type, id and account name. The folder is compared as well,
    // since otherwise an error of one folder would hide the same error of another.
    const bool shown = std::any_of(_errorsList.cbegin(), _errorsList.cend(), [&activity](const Activity &error) {
        return error == activity && error.folder == activity.folder;
    });
    if (shown)
        return;

    qCWarning(lcActivity) << "Error successfully added to the notification list: " << type << activity.message
                          << activity.subject << activity.syncResultStatus << activity.syncFileItemStatus;
    // The copy may get a new subject. This does not disturb the check for errors already shown,
    // which does not look at the subject.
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
    // The row number is used just to pick the record; what goes is whatever matches that record,
    // which can be more than this one row.
    removeActivitiesFromActivityList({_finalList.at(row)});
}

void ActivityListModel::removeActivityFromActivityList(const Activity &activity)
{
    removeActivitiesFromActivityList({activity});
}

// The one way single rows get out. It removes the matching rows in runs, then cleans the side
// records, and rebuilds nothing if no row was found.
void ActivityListModel::removeActivitiesFromActivityList(const ActivityList &activities)
{
    if (activities.isEmpty())
        return;

    const auto listedRow = [this, &activities](int row) {
        return std::any_of(activities.cbegin(), activities.cend(),
                           [this, row](const Activity &a) { return _finalList.equals(row, a); });
    };
    bool removed = false;
    int row = 0;
    // Neighbouring matches are removed with one announcement. If rows 2 to 4 of six match, 2 to 4
    // are announced and three rows removed; the former row 5 is now row 2, which is why the row
    // number does not move on after a removal.
    while (row < _finalList.size()) {
        if (!listedRow(row)) {
            ++row;
            continue;
        }
        int last = row;
        while (last + 1 < _finalList.size() && listedRow(last + 1))
            ++last;
        beginRemoveRows({}, row, last);
        // Counted down while the rows are still there, since their status is read from them.
        for (int gone = row; gone <= last; ++gone)
            countStatusOf(_finalList.at(gone), -1);
        _finalList.remove(row, last - row + 1);
        endRemoveRows();
        removed = true;
    }

    const auto listed = [&activities](const Activity &a) { return activities.contains(a); };
    // Done even when no row matched, so that an error or conflict recorded without a row does not
    // linger and block its return.
    _errorsList.removeIf(listed);
    _conflictsList.removeIf(listed);
    for (const Activity &activity : activities) {
        if (activity.type == Activity::NotificationType)
            _activeNotificationIds.remove(activity.id);
    }

    if (!removed)
        return;
    setHasSyncConflicts(!_conflictsList.isEmpty());
    // The rows behind the removed ones moved: both previews are built anew.
    _recentPreviewWeighed = -1;
    updatePreviewData(RecentPreview | NotificationPreview);
    Q_EMIT activityListChanged();
}

// Brings the list in line with a fresh set from the server: notification rows missing from it are
// taken out. New ones are not added here.
void ActivityListModel::removeOutdatedNotifications(const ActivityList &receivedNotifications)
{
    ActivityList outdated;
    for (qsizetype row = 0; row < _finalList.size(); ++row) {
        if (_finalList.type(row) != Activity::NotificationType)
            continue;
        const Activity activity = _finalList.at(row);
        if (receivedNotifications.contains(activity))
            continue;
        qCDebug(lcActivity) << "marking notification activity for removal"
                            << " activity.type=" << activity.type << " activity.id=" << activity.id
                            << " activity.objectType=" << activity.objectType
                            << " activity.accName=" << activity.accName;
        // Collected first and removed afterwards, because a removal moves the rows behind it and
        // the loop would skip some.
        outdated.append(activity);
    }
    for (const Activity &activity : std::as_const(outdated))
        removeActivityFromActivityList(activity);
}

// Starts over at the first page without clearing any row. The known ids stay as well, so the pages
// read again add just what is new.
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
    // Loads once: rows taken in earlier or a running request make this do nothing, so it may be
    // called each time the list is opened.
    if (_activityLists.isEmpty() && !_currentlyFetching)
        slotRefreshActivity();
}

void ActivityListModel::slotRemoveAccount()
{
    // The records below describe the rows and must be emptied with them. Ids left behind would
    // keep the same activities and notifications out when they are given again.
    beginResetModel();
    _finalList.clear();
    _conflictsList.clear();
    _activityLists.clear();
    _presentedActivityIds.clear();
    _activeNotificationIds.clear();
    _syncResultStatusRows.clear();
    _syncFileItemStatusRows.clear();
    _recentPreviewWeighed = -1;
    endResetModel();
    // Outside the reset, because it may add or remove the placeholder row, and such changes must
    // not be announced inside a reset.
    setAndRefreshCurrentlyFetching(false);
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    setHasSyncConflicts(false);
    updatePreviewData(RecentPreview | NotificationPreview);
    Q_EMIT activityListChanged();
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    // The strings are the names that QML delegates bind to, so changing one breaks them without a
    // compile error. Some differ from their role: ActionTextRole is read as subject and ActionRole
    // as type.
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

// Finds the account of the row first, since paths, connection and server features depend on it,
// then answers the role.
QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _finalList.size())
        return {};
    // A copy, as reading the thumbnail can replace the row's record while this call still uses it.
    const Activity activity = _finalList.at(index.row());

    // By id: two accounts of the same user on the same server share their display name. Rows
    // made without an id belong to this model's own account when they carry its name.
    const AccountState *found = nullptr;
    // Keeps the account state alive until the end of the call: found is a plain pointer and may
    // point into it.
    AccountStatePtr listed;
    if (_accountState
        && (activity.accountId.isEmpty() ? activity.accName == _accountState->account()->displayName()
                                         : activity.accountId == _accountState->account()->id())) {
        found = _accountState.data();
    } else if (!activity.accountId.isEmpty()) {
        listed = AccountManager::instance()->accountFromId(activity.accountId);
        found = listed.data();
    }
    // In an account's own list a row whose account cannot be found gives nothing for any role. A
    // model without an account goes on, and roles that need one are then empty or false.
    if (!found && _accountState)
        return {};
    const AccountPtr account = found ? found->account() : AccountPtr();

    switch (role) {
    case IconRole:
        return iconSource(activity);
    case AccountRole:
        return activity.accName;
    case ObjectTypeRole:
        return activity.objectType;
    case ObjectIdRole:
        return activity.objectId;
    case ObjectNameRole:
        return activity.objectName;
    case ActionsLinksRole: {
        QVariantList links;
        for (const ActivityLink &link : activity.links)
            links.append(QVariant::fromValue(link));
        return links;
    }
    case ActionsLinksContextMenuRole: {
        QVariantList menu;
        if (activity.links.size() <= maxActionButtons())
            return menu;
        // The links that have no button. Were the limit 3, a row with five links would list those
        // at 3 and 4; the index stays the position in the full list, which is what
        // slotTriggerAction expects.
        for (int i = maxActionButtons(); i < activity.links.size(); ++i) {
            menu.append(QVariantMap{{QStringLiteral("actionIndex"), i},
                                    {QStringLiteral("label"), activity.links.at(i).label}});
        }
        return menu;
    }
    case ActionsLinksForActionButtonsRole: {
        QVariantList buttons;
        // The position travels with the link because visibleLinks may leave links out: a button's
        // place in this list need not be the link's place in the record.
        for (const Activity::IndexedLink &indexed : activity.visibleLinks(maxActionButtons())) {
            const ActivityLink &link = indexed.link;
            const bool reply = link.verb == "REPLY";
            const QString replyIcon = QStringLiteral("image://svgimage-custom-color/reply.svg/");
            buttons.append(QVariantMap{
                    {QStringLiteral("actionIndex"), indexed.index},
                    {QStringLiteral("imageSource"), reply ? replyIcon : link.imageSource},
                    {QStringLiteral("imageSourceHovered"), reply ? replyIcon : link.imageSourceHovered},
                    {QStringLiteral("label"), link.label},
                    {QStringLiteral("link"), link.link},
                    {QStringLiteral("primary"), link.primary},
                    {QStringLiteral("verb"), QString::fromUtf8(link.verb)},
            });
        }
        return buttons;
    }
    case ActionTextRole:
        return activity.displaySubject();
    case ActionTextColorRole:
        return activity.id == -1 ? QStringLiteral("#808080") : QStringLiteral("#222");
    case ActionRole:
        switch (activity.type) {
        case Activity::OpenSettingsNotificationType:
        case Activity::NotificationType:
            return QStringLiteral("Notification");
        case Activity::SyncResultType:
            return QStringLiteral("Sync");
        case Activity::SyncFileItemType:
            return QStringLiteral("File");
        case Activity::DummyFetchingActivityType:
        case Activity::ActivityType:
        case Activity::DummyMoreActivitiesAvailableType:
            return QStringLiteral("Activity");
        }
        return {};
    case MessageRole:
        return activity.message;
    case DisplayPathRole:
        return account ? displayPath(activity, account) : QString();
    case PathRole:
    case OpenablePathRole:
        return account ? localPath(activity, account) : QString();
    case DisplayLocationRole: {
        if (!account)
            return QString();
        // The folder part of the shown path: Docs/a.txt gives Docs. A file at the top gives a dot,
        // which would mean nothing to the user and is dropped.
        const QString location = QFileInfo(displayPath(activity, account)).path();
        if (location == QLatin1String(".") || location == QLatin1String("/"))
            return QString();
        // The tool tip draws plain text: the folder as it is named.
        return location;
    }
    case LinkRole:
        return activity.link.isEmpty() ? QString() : activity.link.toString();
    case PointInTimeRole:
        if (activity.id == -1)
            return QString();
        return Utility::timeAgoInWords(activity.dateTime.toLocalTime(),
                                       _clock ? _clock->currentDateTime() : QDateTime());
    case AccountConnectedRole:
        return found && found->isConnected();
    case DisplayActions:
        return _displayActions;
    case ShowFileDetailsRole:
        // The local path is asked for last because it looks at the disk and the journal; the cheap
        // tests spare most of that work for rows that fail them.
        return account && _displayActions && activity.objectType == QLatin1String("files")
                && activity.fileAction != QLatin1String("file_deleted")
                && activity.syncFileItemStatus != SyncFileItem::FileIgnored && !localPath(activity, account).isEmpty();
    case ShareableRole:
        return {};
    case DismissableRole:
        return activity.canBeDismissed();
    case IsCurrentUserFileActivityRole:
        return activity.isCurrentUserFileActivity;
    case ThumbnailRole: {
        // For a chat message the sender's picture is worth more than a file preview. Its address
        // goes out as it is, without the image provider's prefix that previews get.
        if (activity.isNotification() && !activity.varloNotificationData.userAvatar.isEmpty()) {
            return QVariantMap{{QStringLiteral("source"), activity.varloNotificationData.userAvatar},
                               {QStringLiteral("isMimeTypeIcon"), false},
                               {QStringLiteral("isUserAvatar"), true}};
        }
        if (activity.previews.isEmpty())
            return {};
        // The type of such a file is found out when the row is first drawn, so that a sync with
        // many files does not read them all.
        const PreviewData preview = activity.previews.first().mimeTypeFromContent
                ? previewTypedByContent(index.row(), activity, account)
                : activity.previews.first();
        return QVariantMap{
                {QStringLiteral("source"), QString(QStringLiteral("image://tray-image-provider/") + preview.source)},
                {QStringLiteral("link"), preview.link},
                {QStringLiteral("mimeType"), preview.mimeType},
                {QStringLiteral("fileId"), preview.fileId},
                {QStringLiteral("view"), preview.view},
                {QStringLiteral("isMimeTypeIcon"), preview.isMimeTypeIcon},
                {QStringLiteral("filename"), preview.filename},
                {QStringLiteral("isUserAvatar"), false},
        };
    }
    case VarloNotificationConversationTokenRole:
        return activity.varloNotificationData.conversationToken;
    case VarloNotificationMessageIdRole:
        return activity.varloNotificationData.messageId;
    case VarloNotificationMessageSentRole:
        return activity.varloNotificationData.messageSent;
    case VarloNotificationUserAvatarRole:
        return activity.varloNotificationData.userAvatar;
    case ActivityIndexRole:
        return index.row();
    case ActivityRole:
        return QVariant::fromValue(activity);
    case ActivityIntegrationRole:
        return account && account->serverHasIntegration();
    default:
        return {};
    }
}

// With a folder, the path is relative to it: a.jpg in a folder synced from /Photos becomes
// /Photos/a.jpg. Without one, the path counts as a server path already.
QString ActivityListModel::serverRelativePath(const Activity &activity, const QString &path) const
{
    if (const Folder *folder = FolderMan::instance()->folder(activity.folder))
        return folder->remotePathTrailingSlash() + path;
    return path;
}

QString ActivityListModel::checkedLocalFile(const QString &serverPath, const AccountPtr &account) const
{
    // The server names the path: what it names must be a file of one of this account's folders,
    // however it spells it ("..", a symbolic link out of the folder).
    const QStringList candidates = FolderMan::instance()->localFilesForServerPath(serverPath, account);
    for (const QString &candidate : candidates) {
        // Resolves links and parent steps, and is empty for a file that does not exist, so a
        // missing file is refused like a foreign one.
        const QString canonical = QFileInfo(candidate).canonicalFilePath();
        if (canonical.isEmpty())
            continue;
        // The owner is looked up for the resolved path, not for the candidate: a link inside the
        // folder that leads elsewhere would pass otherwise. The resolved path is also what is
        // returned, so callers open exactly what was checked.
        const Folder *folder = FolderMan::instance()->folderForPath(canonical);
        if (folder && folder->accountState() && folder->accountState()->account() == account)
            return canonical;
    }
    return {};
}

QString ActivityListModel::localPath(const Activity &activity, const AccountPtr &account) const
{
    // After a rename the file is found under its new name.
    const QString path = activity.fileAction == QLatin1String("file_renamed") ? activity.renamedFile : activity.file;
    if (path.isEmpty())
        return {};
    const QString serverPath = serverRelativePath(activity, path);
    const QString localFile = checkedLocalFile(serverPath, account);
    if (localFile.isEmpty())
        return {};
    if (Folder *folder = FolderMan::instance()->folder(activity.folder)) {
        SyncJournalFileRecord record;
        const QString journalPath = serverPath.mid(1);
        if (!folder->journalDb()->getFileRecord(journalPath, &record)) {
            qCWarning(lcActivity) << "could not get file from local DB" << journalPath;
        } else if (record.isValid() && (record.isE2eEncrypted() || !record.e2eMangledName().isEmpty())) {
            return {};
        }
    }
    return localFile;
}

// Empty unless the file exists locally in one of the account's folders. The text shown is still
// the server path, without its leading slash: /Docs/a.txt is given as Docs/a.txt.
QString ActivityListModel::displayPath(const Activity &activity, const AccountPtr &account) const
{
    if (activity.file.isEmpty())
        return {};
    const QString serverPath = serverRelativePath(activity, activity.file);
    if (checkedLocalFile(serverPath, account).isEmpty())
        return {};
    if (serverPath.startsWith(QLatin1Char('/')) || serverPath.startsWith(QLatin1Char('\\')))
        return serverPath.mid(1);
    return serverPath;
}

// Settles the type left open when the row was made, fills in the matching icon and stores the
// result. The record is taken by value, as it is changed here before it replaces the row's own.
PreviewData ActivityListModel::previewTypedByContent(int row, Activity activity, const AccountPtr &account) const
{
    PreviewData &preview = activity.previews.first();
    // The type stays open, so a later read with an account can still settle it.
    if (!account)
        return preview;
    const QMimeDatabase database;
    QMimeType type;
    const QString localFile = checkedLocalFile(serverRelativePath(activity, activity.file), account);
    Folder *folder = FolderMan::instance()->folder(activity.folder);
    SyncJournalFileRecord record;
    // A file that became a placeholder since its run is not read: under some plug-ins reading
    // it would download it.
    if (localFile.isEmpty() || !folder || !folder->journalDb()->getFileRecord(activity.file, &record)
        || record._type == VAzerEnums::ItemTypeVirtualFile || record._type == VAzerEnums::ItemTypeVirtualFileDownload) {
        // Judges by the name alone and does not touch the file. This is also the way out when the
        // file, its folder or its journal entry cannot be had.
        type = database.mimeTypeForFile(activity.file, QMimeDatabase::MatchExtension);
    } else {
        type = database.mimeTypeForFile(localFile);
    }
    preview.mimeType = type.name();
    preview.source = account->url().toString() + Activity::fileTypeIconPath(type);
    // Cleared before the record is stored, else each drawing of the row would read the file again.
    // No change is signalled, since the caller hands out the settled preview in this very call.
    preview.mimeTypeFromContent = false;
    // The row keeps the type it showed, and its file is read once.
    _finalList.replace(row, activity);
    return preview;
}

// The first match wins: chat notification, sync result, sync file by its status, then the
// activity's own icon or the general one.
QString ActivityListModel::iconSource(const Activity &activity) const
{
    if (activity.type == Activity::NotificationType && !activity.varloNotificationData.userAvatar.isEmpty())
        return QStringLiteral("image://svgimage-custom-color/varlo-bordered.svg");
    // Whatever its status, a sync result gets the error icon.
    if (activity.type == Activity::SyncResultType)
        return svgImageTemplate.arg(QStringLiteral("error.svg"));
    if (activity.type == Activity::SyncFileItemType) {
        switch (activity.syncFileItemStatus) {
        case SyncFileItem::FatalError:
        case SyncFileItem::NormalError:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            return svgImageTemplate.arg(QStringLiteral("error.svg"));
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileLocked:
        case SyncFileItem::Restoration:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
            return svgImageTemplate.arg(QStringLiteral("warning.svg"));
        case SyncFileItem::FileIgnored:
            return svgImageTemplate.arg(QStringLiteral("info.svg"));
        case SyncFileItem::NoStatus:
        case SyncFileItem::Success:
            break;
        }
        // Reached by files without a problem. The name is put together from what happened and
        // whether there is a preview to lay the icon on: a created file with a preview gives
        // add-bordered.svg.
        QString name = QStringLiteral("change");
        if (activity.fileAction == QLatin1String("file_created"))
            name = QStringLiteral("add");
        else if (activity.fileAction == QLatin1String("file_deleted"))
            name = QStringLiteral("delete");
        if (!activity.previews.isEmpty())
            name += QStringLiteral("-bordered");
        return svgImageTemplate.arg(name + QStringLiteral(".svg"));
    }
    if (activity.icon.isEmpty())
        return svgImageTemplate.arg(QStringLiteral("activity.svg"));
    return QStringLiteral("image://tray-image-provider/") + activity.icon;
}

void ActivityListModel::updatePreviewData(int previews)
{
    // Rebuilding a preview is done when it is read, and signalled once per pass of the event
    // loop, however many rows a sync added in it.
    _stalePreviews |= previews;
    if (_previewSignalScheduled)
        return;
    _previewSignalScheduled = true;
    QMetaObject::invokeMethod(this, &ActivityListModel::signalPreviewChanges, Qt::QueuedConnection);
}

// May run from a getter before the queued signal comes. That loses no signal, because
// signalPreviewChanges compares with what was last signalled and not with what was stale.
void ActivityListModel::rebuildPreviewsIfStale() const
{
    if (_stalePreviews & RecentPreview) {
        // Must come before _recentPreviewWeighed is updated: newestTitledRecentRows needs the old
        // count to tell which rows are new.
        _recentPreviewRows = newestTitledRecentRows();
        _recentPreviewWeighed = _finalList.size();
        _recentActivityPreviewCache = recentPreviewEntries(_recentPreviewRows, recentPreviewSize);
    }
    if (_stalePreviews & NotificationPreview)
        _notificationPreviewCache = buildNotificationPreview();
    _stalePreviews = 0;
}

void ActivityListModel::signalPreviewChanges()
{
    // Cleared first, so that a listener who changes the list while being told gets a new pass
    // queued.
    _previewSignalScheduled = false;
    rebuildPreviewsIfStale();
    if (_recentActivityPreviewCache != _signalledRecentActivityPreview) {
        // Stored before the signal, so that a listener reading or changing the preview meets a
        // consistent state. A rebuild that gives the same entries is not signalled at all.
        _signalledRecentActivityPreview = _recentActivityPreviewCache;
        Q_EMIT recentActivityPreviewDataChanged();
    }
    if (_notificationPreviewCache != _signalledNotificationPreview) {
        _signalledNotificationPreview = _notificationPreviewCache;
        Q_EMIT notificationPreviewDataChanged();
    }
}

QVariantList ActivityListModel::recentActivityPreviewData(int maxEntries) const
{
    // The cache holds one size only. Other sizes are put together on every call and cost a look at
    // all rows.
    if (maxEntries != recentPreviewSize)
        return buildRecentActivityPreview(maxEntries);
    rebuildPreviewsIfStale();
    return _recentActivityPreviewCache;
}

QVariantList ActivityListModel::notificationPreviewData() const
{
    rebuildPreviewsIfStale();
    return _notificationPreviewCache;
}

// Gives row numbers, not records, of the rows the test accepts. A negative limit orders all of
// them.
QList<int> ActivityListModel::rowsNewestFirst(bool (ActivityRows::*take)(qsizetype) const, qsizetype limit) const
{
    QList<int> rows;
    for (int row = 0; row < _finalList.size(); ++row) {
        if ((_finalList.*take)(row))
            rows.append(row);
    }
    sortNewestFirst(rows, limit);
    return rows;
}

void ActivityListModel::sortNewestFirst(QList<int> &rows, qsizetype limit) const
{
    const auto newer = [this](int left, int right) {
        const QDateTime &l = _finalList.dateTime(left);
        const QDateTime &r = _finalList.dateTime(right);
        // Rows of the same moment keep the order they came in. Without this tie-break their order
        // could differ between two rebuilds, and the preview would be signalled as changed for
        // nothing.
        return l != r ? l > r : left < right;
    };
    if (limit >= 0 && limit < rows.size()) {
        // A preview of a few rows out of a sync's many: no need to order them all.
        std::partial_sort(rows.begin(), rows.begin() + limit, rows.end(), newer);
        rows.resize(limit);
    } else {
        std::sort(rows.begin(), rows.end(), newer);
    }
}

bool ActivityListModel::isTitledRecentRow(int row) const
{
    // The cheap test comes first; the title has to be worked out from the whole record.
    return _finalList.isRecentActivity(row) && !_finalList.at(row).previewTitleAndSubtitle().first.isEmpty();
}

QList<int> ActivityListModel::titledRecentRows(int maxEntries) const
{
    // A negative count would mean no limit to rowsNewestFirst and could not be used to shorten the
    // result below.
    if (maxEntries <= 0)
        return {};
    // Rows without a title are passed over: when too many were, the next newest are taken.
    QList<int> rows;
    // For five entries it takes the newest five; if two have no title, it takes ten, then twenty.
    // It ends when five titled rows are found or when fewer rows came back than asked for, as
    // there are no more then.
    for (qsizetype limit = maxEntries;; limit *= 2) {
        rows = rowsNewestFirst(&ActivityRows::isRecentActivity, limit);
        const auto titled = std::count_if(rows.cbegin(), rows.cend(), [this](int row) {
            return !_finalList.at(row).previewTitleAndSubtitle().first.isEmpty();
        });
        if (titled >= maxEntries || rows.size() < limit)
            break;
    }
    rows.removeIf([this](int row) { return !isTitledRecentRow(row); });
    if (rows.size() > maxEntries)
        rows.resize(maxEntries);
    return rows;
}

QList<int> ActivityListModel::newestTitledRecentRows() const
{
    // A negative count is the sign that rows were removed or cleared. The remembered row numbers
    // may then point at other rows, so all are weighed again.
    if (_recentPreviewWeighed < 0 || _recentPreviewWeighed > _finalList.size())
        return titledRecentRows(recentPreviewSize);
    // Rows were only added since the last preview: the newest of all are among its rows and
    // the new ones, so a sync's thousands of rows are not weighed again for every file.
    QList<int> rows = _recentPreviewRows;
    for (qsizetype row = _recentPreviewWeighed; row < _finalList.size(); ++row) {
        if (isTitledRecentRow(int(row)))
            rows.append(int(row));
    }
    // Example with three places: the old three and two new rows make five candidates, of which the
    // newest three stay. This holds as long as the date and title of a row do not change after it
    // was added.
    sortNewestFirst(rows, recentPreviewSize);
    return rows;
}

QVariantList ActivityListModel::buildRecentActivityPreview(int maxEntries) const
{
    return recentPreviewEntries(titledRecentRows(maxEntries), maxEntries);
}

QVariantList ActivityListModel::recentPreviewEntries(const QList<int> &rows, int maxEntries) const
{
    QVariantList list;
    for (int row : rows) {
        const Activity &activity = _finalList.at(row);
        const auto [title, subtitle] = activity.previewTitleAndSubtitle();
        const QModelIndex rowIndex = index(row);
        // Icon and time come through data(), so the tray shows the same as the list. The row
        // number is good for triggering the entry until rows are removed, which rebuilds the
        // preview.
        list.append(QVariantMap{
                {QStringLiteral("title"), title},
                {QStringLiteral("subtitle"), subtitle},
                {QStringLiteral("icon"), data(rowIndex, IconRole)},
                {QStringLiteral("systemIconName"), activity.systemIconName()},
                {QStringLiteral("dateTime"), data(rowIndex, PointInTimeRole)},
                {QStringLiteral("activityIndex"), row},
        });
        if (list.size() >= maxEntries)
            break;
    }
    return list;
}

QVariantList ActivityListModel::buildNotificationPreview() const
{
    QVariantList list;
    // All notifications are listed, without a limit.
    const QList<int> rows = rowsNewestFirst(&ActivityRows::isNotification);
    for (int row : rows) {
        const Activity &activity = _finalList.at(row);
        QString title = activity.notificationPreviewText();
        QString subtitle;
        QString systemIconName = activity.systemIconName();
        const bool chat = activity.objectType == QLatin1String("chat");
        // A chat message reads best as sender and text. If the user parameter is missing or of
        // another type, the conversion gives an empty name and the general preview text stays.
        if (chat && !activity.message.isEmpty()) {
            const auto user
                    = activity.subjectRichParameters.value(QStringLiteral("user")).value<RichSubjectParameter>();
            if (!user.name.isEmpty()) {
                title = user.name;
                subtitle = activity.message;
            }
        }
        if (chat || activity.objectType == QLatin1String("room"))
            systemIconName = QStringLiteral("message");
        // Tested after the chat case, which may have supplied a title where there was none.
        if (title.isEmpty())
            continue;
        const QModelIndex rowIndex = index(row);
        list.append(QVariantMap{
                {QStringLiteral("title"), title},
                {QStringLiteral("subtitle"), subtitle},
                {QStringLiteral("icon"), data(rowIndex, IconRole)},
                {QStringLiteral("systemIconName"), systemIconName},
                {QStringLiteral("dateTime"), data(rowIndex, PointInTimeRole)},
                {QStringLiteral("activityIndex"), row},
                {QStringLiteral("opensSettings"), activity.type == Activity::OpenSettingsNotificationType},
                {QStringLiteral("canDismiss"), activity.canBeDismissed()},
                {QStringLiteral("actions"), activity.previewActions()},
        });
    }
    return list;
}

// What a click on a row does: a file problem opens its dialog, any other row its local file or
// else its link.
void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger default action at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    const QString path = data(index(activityIndex), PathRole).toString();
    // A copy, as the dialogs and signals started below may change the list.
    const Activity activity = _finalList.at(activityIndex);

    switch (activity.syncFileItemStatus) {
    case SyncFileItem::Conflict:
        // One conflict is resolved directly. With two or more, the dialog for all conflicts opens,
        // whichever of their rows was clicked.
        if (_conflictsList.size() < 2)
            openConflictDialog(activity);
        else if (auto *tray = SystrayInterface::instance())
            tray->createResolveConflictsDialog(allConflicts());
        return;
    case SyncFileItem::FileNameClash:
        triggerCaseClashAction(activity);
        return;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        openInvalidFilenameDialog(activity);
        return;
    default:
        break;
    }

    if (activity.type == Activity::OpenSettingsNotificationType)
        Q_EMIT showSettingsDialog();
    // The local file goes first. The path is empty for a file that is missing or lies outside the
    // account's folders, and then the link is opened in the browser.
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    else
        Utility::openBrowser(QUrl(data(index(activityIndex), LinkRole).toString()));
}

void ActivityListModel::openConflictDialog(const Activity &activity)
{
    Folder *folder = problemFolder(activity, "conflict");
    if (!folder)
        return;
    // The row names the conflict copy; the journal tells which file it was split from. The copy
    // holds the local version and the file under the plain name the server's, hence the two names
    // below.
    const QString base = QString::fromUtf8(folder->journalDb()->conflictFileBaseName(activity.file.toUtf8()));
    const QString localVersion = FileSystem::pathInside(folder->path(), activity.file);
    const QString remoteVersion = FileSystem::pathInside(folder->path(), base);
    // An empty result means that no path inside the folder could be made from the name. Both are
    // needed, as the dialog acts on both files.
    if (localVersion.isEmpty() || remoteVersion.isEmpty()) {
        qCWarning(lcActivity) << "Refusing to open the conflict dialog of" << activity.file << "with the base" << base;
        return;
    }
    // The folder may be removed while the dialog is open. The callback then finds a null pointer
    // and does nothing.
    const QPointer<Folder> guarded(folder);
    openFileProblemDialog({FileProblemDialogRequest::Conflict,
                           folder->alias(),
                           {localVersion, remoteVersion},
                           [guarded](const QString &) {
                               if (guarded)
                                   guarded->scheduleThisFolderSoon();
                           }});
}

void ActivityListModel::openInvalidFilenameDialog(const Activity &activity)
{
    Folder *folder = problemFolder(activity, "invalid file name");
    if (!folder)
        return;
    const QString path = FileSystem::pathInside(folder->path(), activity.file);
    if (path.isEmpty()) {
        qCWarning(lcActivity) << "Refusing to open the invalid file name dialog of" << activity.file;
        return;
    }
    // Tells the dialog on which side the name is refused. Both kinds share the check of the path
    // and the callback.
    const auto kind = activity.syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer
            ? FileProblemDialogRequest::InvalidNameOnServer
            : FileProblemDialogRequest::InvalidName;
    const QPointer<Folder> guarded(folder);
    // An empty path: the file was renamed; else the user keeps the name the dialog names.
    openFileProblemDialog({kind, folder->alias(), {path}, [guarded](const QString &acceptedPath) {
                               if (!guarded)
                                   return;
                               // Accepted before the run is scheduled, so that the next sync
                               // already knows the name is wanted.
                               if (!acceptedPath.isEmpty())
                                   guarded->acceptInvalidFileName(acceptedPath);
                               guarded->scheduleThisFolderSoon();
                           }});
}

void ActivityListModel::triggerCaseClashAction(const Activity &activity)
{
    qCInfo(lcActivity) << "case clash conflict" << activity.file << activity.syncFileItemStatus;
    Folder *folder = problemFolder(activity, "case clash");
    if (!folder)
        return;
    // The journal knows the clash by the path of the file in the row and gives the path under
    // which the tagged copy was stored. Without a valid record there is nothing to compare, and no
    // dialog opens.
    const ConflictRecord record = folder->journalDb()->caseConflictRecordByBasePath(activity.file);
    const QString tagged = QString::fromUtf8(record.path);
    const QString conflicting = FileSystem::pathInside(folder->path(), activity.file);
    const QString taggedPath = FileSystem::pathInside(folder->path(), tagged);
    if (!record.isValid() || conflicting.isEmpty() || taggedPath.isEmpty()) {
        qCWarning(lcActivity) << "Refusing to open the case clash dialog of" << activity.file << "with the record"
                              << tagged;
        return;
    }
    // The callback outlives this call, so it holds copies of the texts and a guarded pointer
    // instead of references to the row.
    const QPointer<Folder> guarded(folder);
    const QString message = activity.message;
    openFileProblemDialog({FileProblemDialogRequest::CaseClash,
                           folder->alias(),
                           {conflicting, taggedPath},
                           [guarded, tagged, message](const QString &newPath) {
                               qCInfo(lcActivity) << "successfulRename" << newPath << message;
                               if (!guarded)
                                   return;
                               // The folder forgets the clash by the conflict-tagged copy's path and
                               // removes that copy; the renamed file comes back under its new name.
                               guarded->acceptCaseClashConflictFileName(tagged);
                               guarded->scheduleThisFolderSoon();
                           }});
}

// Runs one link of a row. Some verbs are handled on this computer; whatever is left goes out as a
// request signal.
void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    // A copy, since the row may be removed below while its record is still in use.
    const Activity activity = _finalList.at(activityIndex);
    if (actionIndex < 0 || actionIndex >= activity.links.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action at index" << actionIndex
                              << "/ actions list size:" << activity.links.size();
        return;
    }
    const ActivityLink action = activity.links.at(actionIndex);

    if (action.verb == "WEB") {
        Utility::openBrowser(QUrl(action.link));
        return;
    }
    // The verb alone is not enough, as links can come from the server with any word in them. The
    // dialog opens only for a sync file row with one of these four problems; on other rows the
    // same verb is passed on as a request.
    const bool resolvable = activity.type == Activity::SyncFileItemType
            && (activity.syncFileItemStatus == SyncFileItem::Conflict
                || activity.syncFileItemStatus == SyncFileItem::FileNameClash
                || activity.syncFileItemStatus == SyncFileItem::FileNameInvalid
                || activity.syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer);
    if ((action.verb == "FIX_CONFLICT_LOCALLY" || action.verb == "RENAME_LOCAL_FILE") && resolvable) {
        slotTriggerDefaultAction(activityIndex);
        return;
    }
    // The user has decided about the folder, so the question is taken off the list. Without a path
    // there is nothing to decide on, and the verb falls through to the request below.
    if (action.verb == "WHITELIST_FOLDER" && !activity.file.isEmpty()) {
        FolderMan::instance()->whitelistFolderPath(activity.file);
        removeActivityFromActivityList(activity);
        return;
    }
    if (action.verb == "BLACKLIST_FOLDER" && !activity.file.isEmpty()) {
        FolderMan::instance()->blacklistFolderPath(activity.file);
        removeActivityFromActivityList(activity);
        return;
    }
    Q_EMIT sendNotificationRequest(activity.accountId, action.link, action.verb, activityIndex);
}

// Asks for the notification to be deleted on the server: id 42 gives an address ending in
// notifications/42. The row itself is not removed here.
void ActivityListModel::slotTriggerDismiss(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size() || !_accountState) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    const Activity &activity = _finalList.at(activityIndex);
    const QUrl url = Utility::concatUrlPath(_accountState->account()->url(),
                                            QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications/")
                                                    + QString::number(activity.id));
    Q_EMIT sendNotificationRequest(activity.accountId, url.toString(), "DELETE", activityIndex);
}

void ActivityListModel::sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
                                         const QString &replyTo)
{
    // A reply needs an account, a conversation and a text; if one is missing, nothing is sent and
    // nothing is signalled.
    if (!_accountState || conversationToken.isEmpty() || message.isEmpty())
        return;
    auto *reply = new VarloReply(_accountState.data(), this);
    // Rows may come and go while the chat answers: the reply belongs to the record, not the row.
    const std::optional<Activity> target = activityIndex >= 0 && activityIndex < _finalList.size()
            ? std::optional<Activity>(_finalList.at(activityIndex))
            : std::nullopt;
    connect(reply, &VarloReply::replyMessageSent, this, [this, target, activityIndex](const QString &sent) {
        // The row is looked up when the answer comes. A record sent from row 4 is found at row 2
        // if two rows above it have gone; if it is gone itself, indexOf gives -1 and
        // setReplyMessageSent just logs it.
        setReplyMessageSent(target ? int(_finalList.indexOf(*target)) : activityIndex, sent);
    });
    // A reply the chat did not keep must not look sent: the row keeps its field, the user is told.
    connect(reply, &VarloReply::replyMessageFailed, this, [](const QString &error) {
        if (auto *tray = SystrayInterface::instance())
            tray->showErrorMessage(error);
    });
    reply->sendReplyMessage(conversationToken, message, replyTo);
}

// Keeps the sent text in the row, so a view that builds the row again still shows the reply. Type,
// id and account name are untouched, so the record still compares equal to earlier copies.
void ActivityListModel::setReplyMessageSent(int activityIndex, const QString &message)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    Activity activity = _finalList.at(activityIndex);
    activity.varloNotificationData.messageSent = message;
    _finalList.replace(activityIndex, activity);
    const QModelIndex changed = index(activityIndex);
    // Only the one role changed; naming it spares the views a fresh read of paths and thumbnails.
    Q_EMIT dataChanged(changed, changed, {VarloNotificationMessageSentRole});
}

} // namespace HKV

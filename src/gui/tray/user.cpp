/*
 * Backs one account's entry in the tray: its properties for the interface, its sync state and
 * alert, its activity list and its desktop notifications. Signals from the account, the folders
 * and the sync progress arrive in slots that change the activity model, and the model's own
 * signals lead back to the alert and to requests sent to the server. Server data comes by push
 * when the account has it ready and by a timer otherwise. Sets of announced ids keep a pop-up from
 * repeating, and both clocks share one shift, so throttles and expiry times move together.
 */
#include "user.h"

#include "accountmanager.h"
#include "avatarjob.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "filesystembase.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "logger.h"
#include "notificationconfirmjob.h"
#include "notificationhandler.h"
#include "pathsegment.h"
#include "progressdispatcher.h"
#include "pushnotifications.h"
#include "simplenetworkjob.h"
#include "syncengine.h"
#include "systray.h"
#include "theme.h"
#include "userstatusconnector.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

namespace HKV {

Q_LOGGING_CATEGORY(lcTrayUser, "brackwind.gui.activity", QtInfoMsg)

namespace {

// The throttle bounds both the regular refresh and the activity preview, each with its own stamp.
// An error entry lives for ten minutes but is looked at once a minute, so it may stay for about a
// minute longer.
constexpr qint64 refreshThrottleMs = 15000;
constexpr qint64 notifiedIdsLifetimeMs = 3600000;
constexpr qint64 errorEntryLifetimeMs = 600000;
constexpr int expiryCheckIntervalMs = 60000;

std::chrono::milliseconds timeShift{0};
// Shared by all users of the process: once showDebugCallNotification returns true for one account,
// no other account tries it again.
bool debugCallNotificationShown = false;

// The id of a notice the client makes itself: the text's hash, negated, in 32 bits.
qint64 negatedHash32(const QString &text)
{
    // The same text gives the same id during a run, which lets the record of announced ids
    // recognise a repeated notice. A hash of 5 gives -5, but 4294967295 is read as -1 and gives 1,
    // so the sign alone does not mark a client notice.
    return qint64(-qint32(quint32(qHash(text))));
}

const QString &certificateMigrationKey()
{
    static const QString key = QStringLiteral("migrate-certificate");
    return key;
}

// A sync result as the tray judges it: preparing counts as running, and a success that left
// conflicts behind as a problem.
SyncResult::Status trayStatus(const SyncResult &result)
{
    // A folder without a result yet is shown as running, not as a warning, and a Problem without
    // open conflicts counts as Success. So of a folder's statuses only open conflicts, Error and
    // SetupError can raise the alert.
    const auto status = result.status();
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        return SyncResult::SyncRunning;
    case SyncResult::Success:
    case SyncResult::Problem:
        return result.hasUnresolvedConflicts() ? SyncResult::Problem : SyncResult::Success;
    default:
        return status;
    }
}

// Severity for the account alert: 0 none, 1 warning, 2 error.
int resultLevel(SyncResult::Status status)
{
    // Undefined counts as a warning here. Folder results cannot bring it, since trayStatus has
    // turned it into SyncRunning; it can come only from the statuses the activity model reports.
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        return 1;
    case SyncResult::Error:
    case SyncResult::SetupError:
        return 2;
    default:
        return 0;
    }
}

int fileItemLevel(SyncFileItem::Status status)
{
    // Same scale as resultLevel, so that computeAccountAlert can take the larger of the two.
    // Statuses not named, success and ignored files among them, add nothing.
    switch (status) {
    case SyncFileItem::SoftError:
    case SyncFileItem::Conflict:
    case SyncFileItem::FileLocked:
    case SyncFileItem::Restoration:
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
    case SyncFileItem::FileNameClash:
        return 1;
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        return 2;
    default:
        return 0;
    }
}

// A path the dialogs of an error entry may act on: relative to its folder and inside it.
bool isFileInsideFolder(const QString &file)
{
    // The test is on the path's text after it is normalised: "a/../b" becomes "b" and passes,
    // while "a/.." becomes "." and "a/../../b" becomes "../b", and both fail. A name such as "..b"
    // passes, because only a leading "../" is turned away.
    if (file.isEmpty() || QDir::isAbsolutePath(file))
        return false;
    const QString clean = QDir::cleanPath(file);
    return clean != QLatin1String(".") && clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../"));
}

bool isVirtualFile(const SyncJournalFileRecord &record)
{
    return record._type == VAzerEnums::ItemTypeVirtualFile || record._type == VAzerEnums::ItemTypeVirtualFileDownload;
}

ActivityListModel::ErrorType errorTypeOf(ErrorCategory category)
{
    return category == ErrorCategory::NetworkError ? ActivityListModel::NetworkError : ActivityListModel::SyncError;
}

ActivityLink primaryLink(const QString &label, const QString &link, const QByteArray &verb)
{
    ActivityLink action;
    action.label = label;
    action.link = link;
    action.verb = verb;
    action.primary = true;
    return action;
}

bool showDebugCallNotification(const AccountStatePtr &accountState)
{
    // The result says whether the matter is settled. Without the variable it is false and the next
    // refresh asks again; with the variable it is true even when there is no account to show a
    // call for, so nothing is retried.
    if (!qEnvironmentVariableIsSet("BRACKWIND_DEBUG_CALL_NOTIFICATION"))
        return false;
    if (!accountState || !accountState->account())
        return true;
    const auto account = accountState->account();
    Activity call;
    call.type = Activity::NotificationType;
    call.id = -QDateTime::currentMSecsSinceEpoch();
    call.objectType = QStringLiteral("call");
    call.subject = QStringLiteral("Lyra Vantrell would like to talk with you");
    call.shouldNotify = true;
    call.dateTime = QDateTime::currentDateTime();
    call.accName = account->displayName();
    call.accountId = account->id();
    call.varloNotificationData.conversationToken = QStringLiteral("debug-call");
    const QString avatarUrl = qEnvironmentVariable("BRACKWIND_DEBUG_CALL_NOTIFICATION_AVATAR_URL");
    if (!avatarUrl.isEmpty())
        call.varloNotificationData.userAvatar = avatarUrl;
    else if (const QString user = encodedPathSegment(account->davUser()); !account->url().isEmpty() && !user.isEmpty())
        call.varloNotificationData.userAvatar
                = account->url().toString() + QStringLiteral("/index.php/avatar/") + user + QStringLiteral("/128");
    call.links.append(primaryLink(User::tr("Answer"), account->url().toString(), QByteArrayLiteral("WEB")));
    Systray::instance()->createCallDialog(call, accountState);
    return true;
}

} // namespace

void User::setTimeShift(std::chrono::milliseconds shift)
{
    timeShift = shift;
}

qint64 User::steadyMs()
{
    // The timer starts with the first call, so a value alone means nothing; only the difference of
    // two is used. Unlike epochMs it does not follow changes of the system clock, so throttles are
    // measured with it, while expiry dates need epochMs.
    static QElapsedTimer sinceStart;
    if (!sinceStart.isValid())
        sinceStart.start();
    return sinceStart.elapsed() + timeShift.count();
}

qint64 User::epochMs()
{
    return QDateTime::currentMSecsSinceEpoch() + timeShift.count();
}

User::User(AccountStatePtr accountState, const bool &isCurrent, QObject *parent)
    : QObject(parent)
    , _accountState(std::move(accountState))
    , _isCurrentUser(isCurrent)
    , _activityModel(new ActivityListModel(this))
{
    // Through the setter, which also starts the model's watch on how long the account has been
    // disconnected: without it no network error would ever reach the list.
    _activityModel->setAccountState(_accountState.data());

    // The dispatcher speaks for the folders of all accounts. Three of these slots drop what
    // isOwnFolder does not claim; slotProgressInfo instead compares the folder with that of each
    // list entry.
    auto *dispatcher = ProgressDispatcher::instance();
    connect(dispatcher, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    connect(dispatcher, &ProgressDispatcher::itemCompleted, this, &User::slotItemCompleted);
    connect(dispatcher, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(dispatcher, &ProgressDispatcher::addErrorToGui, this, &User::slotAddErrorToGui);

    // Neither timer runs yet: setNotificationRefreshInterval starts the first unless push is
    // ready, and slotAddErrorToGui starts the second when it adds an entry with a deadline.
    connect(&_notificationCheckTimer, &QTimer::timeout, this, &User::slotRefresh);
    connect(&_expiredActivitiesCheckTimer, &QTimer::timeout, this, &User::slotCheckExpiredActivities);

    auto *state = _accountState.data();
    connect(state, &AccountState::stateChanged, this, [this] {
        if (isConnected())
            slotRefreshImmediately();
    });
    connect(state, &AccountState::stateChanged, this, &User::accountStateChanged);
    connect(state, &AccountState::stateChanged, this, &User::refreshAccountAlert);

    auto *acc = account().data();
    auto *folderMan = FolderMan::instance();
    connect(acc, &Account::accountChangedDisplayName, this, &User::nameChanged);
    connect(acc, &Account::rootFolderQuotaChanged, this, &User::slotQuotaChanged);
    connect(folderMan, &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
    connect(acc, &Account::accountChangedAvatar, this, &User::avatarChanged);
    connect(acc, &Account::userStatusChanged, this, &User::statusChanged);
    connect(state, &AccountState::desktopNotificationsAllowedChanged, this, &User::desktopNotificationsAllowedChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::headerColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::accentColorChanged);
    connect(Theme::instance(), &Theme::darkModeChanged, this, &User::accentColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::serverHasUserStatusChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::assistantStateChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::slotAccountCapabilitiesChangedRefreshGroupFolders);

    connect(_activityModel, &ActivityListModel::sendNotificationRequest, this, &User::slotSendNotificationRequest);
    // The tray is looked up when the signal comes, not here: the tray makes the users' model
    // while it is being made itself.
    connect(_activityModel, &ActivityListModel::showSettingsDialog, this,
            [] { Q_EMIT Systray::instance()->openSettings(); });
    connect(_activityModel, &ActivityListModel::hasSyncConflictsChanged, this, &User::refreshAccountAlert);
    connect(_activityModel, &ActivityListModel::recentActivityPreviewDataChanged, this, &User::recentActivitiesChanged);
    connect(_activityModel, &ActivityListModel::notificationPreviewDataChanged, this, &User::trayNotificationsChanged);
    // The list can change many times in a row, so this signal goes through the scheduler, which
    // folds the changes into one computation; a change of the conflict state updates the alert
    // directly.
    connect(_activityModel, &ActivityListModel::activityListChanged, this, &User::scheduleAccountAlertRefresh);
    connect(acc, &Account::userCertificateNeedsMigrationChanged, this, &User::showCertificateMigrationNotice);

    // A signal without a folder is let through and recomputes as well; only a folder that belongs
    // to another account is ignored.
    connect(folderMan, &FolderMan::folderSyncStateChange, this, [this](Folder *folder) {
        if (folder && folder->accountState() != _accountState.data())
            return;
        refreshSyncStatus();
        refreshAccountAlert();
    });
    connect(folderMan, &FolderMan::folderListChanged, this, [this] {
        refreshSyncStatus();
        refreshAccountAlert();
    });
    connect(state, &AccountState::isConnectedChanged, this, &User::refreshSyncStatus);
    connect(state, &AccountState::isConnectedChanged, this, &User::refreshAccountAlert);

    // The signals above report changes only, so the starting values are computed here, after the
    // model has its account state.
    refreshSyncStatus();
    refreshAccountAlert();
}

User::~User() = default;

AccountPtr User::account() const
{
    return _accountState ? _accountState->account() : AccountPtr();
}

Folder *User::getFolder() const
{
    // The first folder of the account in the map's order. openLocalFolder,
    // openFolderLocallyOrInBrowser, forceSyncNow and prependRootFolder all work on this one, so
    // with two sync folders the second is not reached through them.
    const auto &map = FolderMan::instance()->map();
    for (Folder *folder : map) {
        if (folder->accountState() == _accountState.data())
            return folder;
    }
    return nullptr;
}

bool User::isOwnFolder(const Folder *folder) const
{
    // False for null, so the slots can hand over the result of a folder lookup without testing it
    // first.
    return folder && _accountState && folder->accountState() == _accountState.data();
}

bool User::isActivitiesVisible() const
{
    return Systray::instance()->activitiesVisible();
}

// --- properties ---

QString User::name() const
{
    if (account()->isPublicShareLink())
        return tr("Public Share Link");
    return account()->prettyName();
}

QString User::server(bool shortened) const
{
    QUrl url = account()->url();
    // On a public share link the user part is dropped from the address. openServer asks for the
    // unshortened form, because it needs the scheme.
    if (account()->isPublicShareLink())
        url.setUserName({});
    QString text = url.toString();
    if (shortened) {
        text.remove(QStringLiteral("https://"));
        text.remove(QStringLiteral("http://"));
    }
    return text;
}

QColor User::headerColor() const
{
    return account()->headerColor();
}

QColor User::headerTextColor() const
{
    return account()->headerTextColor();
}

QColor User::accentColor() const
{
    return account()->accentColor();
}

bool User::serverHasUserStatus() const
{
    return account()->capabilities().userStatus();
}

namespace {
UserStatus currentUserStatus(const AccountPtr &account)
{
    // An account without a status connector reads as a default UserStatus, so the four getters
    // that use this need no check of their own.
    const auto connector = account ? account->userStatusConnector() : nullptr;
    return connector ? connector->userStatus() : UserStatus();
}
} // namespace

UserStatus::OnlineStatus User::status() const
{
    return currentUserStatus(account()).state();
}

QUrl User::statusIcon() const
{
    return currentUserStatus(account()).stateIcon();
}

QString User::statusEmoji() const
{
    return currentUserStatus(account()).icon();
}

QString User::statusMessage() const
{
    return currentUserStatus(account()).message();
}

bool User::isDesktopNotificationsAllowed() const
{
    return _accountState && _accountState->isDesktopNotificationsAllowed();
}

QString User::avatarUrl() const
{
    // The image scheme sends QML to the image provider registered as avatars, with the account id
    // as the image's key; while there is no avatar the string is empty.
    if (account()->avatar().isNull())
        return {};
    return QStringLiteral("image://avatars/") + account()->id();
}

QImage User::avatarImage() const
{
    return AvatarJob::makeCircularAvatar(account()->avatar());
}

QVariantList User::recentActivities() const
{
    return _activityModel->recentActivityPreviewData(5);
}

QVariantList User::trayNotifications() const
{
    return _activityModel->notificationPreviewData();
}

bool User::isConnected() const
{
    return _accountState && _accountState->connectionStatus() == ConnectionValidator::Connected;
}

bool User::needsToSignTermsOfService() const
{
    return _accountState && _accountState->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
}

bool User::canLogout() const
{
    return !account()->isPublicShareLink();
}

bool User::isAssistantEnabled() const
{
    return account()->capabilities().bwAssistantEnabled();
}

// --- alert and sync status ---

void User::scheduleAccountAlertRefresh()
{
    // exchange sets the flag and returns its old value: the first change queues a refresh, and
    // further ones before the event loop gets to it find the flag set and return. Ten changes
    // within one slot thus cost one computation.
    if (std::exchange(_accountAlertRefreshScheduled, true))
        return;
    QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the refresh, so that a list change raised while it runs queues
                // another instead of being lost.
                _accountAlertRefreshScheduled = false;
                refreshAccountAlert();
            },
            Qt::QueuedConnection);
}

void User::refreshAccountAlert()
{
    const QVariantMap alert = computeAccountAlert();
    if (alert == _accountAlert)
        return;
    _accountAlert = alert;
    Q_EMIT accountAlertChanged();
}

QVariantMap User::computeAccountAlert() const
{
    QVariantMap alert;
    const auto setAlert = [&alert](const QString &title, const QUrl &icon) {
        alert.insert(QStringLiteral("title"), title);
        alert.insert(QStringLiteral("icon"), icon);
        alert.insert(QStringLiteral("systemIconName"), QStringLiteral("exclamationmark.triangle"));
    };
    // Three causes in order of precedence: conflicts in the list, unsigned terms of service, then
    // the worst level found. An empty map means there is no alert.
    if (_activityModel->hasSyncConflicts()) {
        setAlert(tr("Sync conflicts"), Theme::instance()->warning());
    } else if (needsToSignTermsOfService()) {
        // The text is looked up in the translation context of another class, so it has to stay
        // letter for letter the string registered there, or the translation is not found.
        setAlert(QCoreApplication::translate("HKV::SyncStatusSummary", "You need to accept the terms of service"),
                 Theme::instance()->warning());
    } else {
        int level = 0;
        // Folder results count only while connected, but the list's own entries count offline too.
        // With a folder at Success (0), a FileLocked entry (1) and a NormalError entry (2), the
        // level ends at 2 and the error icon is chosen.
        if (_accountState && _accountState->isConnected()) {
            for (const Folder *folder : FolderMan::instance()->map()) {
                if (level == 2)
                    break;
                if (folder->accountState() != _accountState.data())
                    continue;
                level = std::max(level, resultLevel(trayStatus(folder->syncResult())));
            }
        }
        for (const SyncResult::Status status : _activityModel->syncResultStatuses())
            level = std::max(level, resultLevel(status));
        for (const SyncFileItem::Status status : _activityModel->syncFileItemStatuses())
            level = std::max(level, fileItemLevel(status));
        if (level == 2)
            setAlert(QCoreApplication::translate("HKV::SyncStatusSummary", "Some files couldn't be synced!"),
                     Theme::instance()->error());
        else if (level == 1)
            setAlert(QCoreApplication::translate("HKV::SyncStatusSummary", "Some files could not be synced!"),
                     Theme::instance()->warning());
    }
    return alert;
}

void User::refreshSyncStatus()
{
    QUrl icon;
    bool ok = false;
    if (!_accountState || !_accountState->isConnected()) {
        icon = Theme::instance()->offline();
    } else {
        // The flags are gathered over the account's folders first, and then the gravest wins:
        // error, warning, paused, running, fine. One paused and one running folder thus show the
        // pause icon.
        bool hasFolder = false, warning = false, syncing = false, paused = false, error = false;
        for (const Folder *folder : FolderMan::instance()->map()) {
            if (folder->accountState() != _accountState.data())
                continue;
            hasFolder = true;
            switch (trayStatus(folder->syncResult())) {
            case SyncResult::Problem:
                warning = true;
                break;
            case SyncResult::NotYetStarted:
            case SyncResult::SyncRunning:
                syncing = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                paused = true;
                break;
            case SyncResult::Error:
            case SyncResult::SetupError:
                error = true;
                break;
            default:
                break;
            }
        }
        if (error) {
            icon = Theme::instance()->error();
        } else if (warning) {
            icon = Theme::instance()->warning();
        } else if (paused) {
            icon = Theme::instance()->pause();
        } else if (syncing) {
            icon = Theme::instance()->sync();
        } else if (hasFolder) {
            // ok needs a connection, at least one folder and none of the four conditions above; a
            // connected account without folders gets the pause icon and stays not ok.
            icon = Theme::instance()->ok();
            ok = true;
        } else {
            icon = Theme::instance()->pause();
        }
    }
    if (icon == _syncStatusIcon && ok == _syncStatusOk)
        return;
    _syncStatusIcon = icon;
    _syncStatusOk = ok;
    Q_EMIT syncStatusChanged();
}

// --- actions ---

void User::openServer() const
{
    QString text = server(false);
    // A URL without http or https in front gets https, since the desktop needs a scheme to pick
    // the browser.
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        text.prepend(QStringLiteral("https://"));
    QDesktopServices::openUrl(QUrl(text, QUrl::TolerantMode));
}

void User::openLocalFolder() const
{
    if (const Folder *folder = getFolder())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
}

void User::openFolderLocallyOrInBrowser(const QString &fullRemotePath) const
{
    Folder *folder = getFolder();
    if (!folder)
        return;
    QString relativePath = fullRemotePath;
    // The folder's remote path is cut off by length: with "/Docs" the form with a trailing slash
    // has 6 characters, and "/Docs/Work/a" becomes "Work/a". For a folder synced from the root
    // only the leading slash goes, so "/Work" becomes "Work".
    if (folder->remotePath() != QLatin1String("/"))
        relativePath = fullRemotePath.mid(folder->remotePathTrailingSlash().size());
    if (relativePath.startsWith(QLatin1Char('/')))
        relativePath.remove(0, 1);

    SyncJournalFileRecord record;
    // The journal decides: only a path it has a valid record for is opened on disk, anything else
    // in the server's files page. The local path is joined without a separator, so path() has to
    // end in a slash.
    if (folder->journalDb()->getFileRecord(relativePath, &record) && record.isValid()) {
        qCInfo(lcTrayUser) << "Opening locally a folder" << fullRemotePath;
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path() + record.path()));
        return;
    }
    QUrl url = Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/apps/files/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("dir"), fullRemotePath);
    url.setQuery(query);
    if (!url.scheme().startsWith(QLatin1String("http")))
        url.setScheme(QStringLiteral("https"));
    qCInfo(lcTrayUser) << "Opening in browser a folder" << fullRemotePath;
    Utility::openBrowser(url);
}

void User::login() const
{
    if (_accountState->isConnected() || account()->isPublicShareLink())
        return;
    // Earlier rejections are dropped before either way of connecting, so the new attempt is not
    // bound by them. A signed-out account signs in; one that is signed in but offline only has its
    // connection checked again.
    account()->resetRejectedCertificates();
    if (_accountState->isSignedOut())
        _accountState->signIn();
    else
        _accountState->restartConnectionCheck();
}

void User::logout() const
{
    _accountState->signOutByUser();
}

void User::removeAccount() const
{
    auto *manager = AccountManager::instance();
    // The account goes first and the save follows, since a save before it would still write the
    // account.
    manager->deleteAccount(_accountState.data());
    manager->save(true);
}

void User::forceSyncNow() const
{
    if (Folder *folder = getFolder()) {
        FolderMan::instance()->forceSyncForFolder(folder);
        return;
    }
    qCWarning(lcTrayUser) << "forceSyncNow: no folder and no file provider domain to sync for"
                          << (_accountState ? account()->displayName() : QStringLiteral("<no account>"));
}

// --- team folders ---

void User::slotAccountCapabilitiesChangedRefreshGroupFolders()
{
    // Runs at each change of the capabilities. While the server offers team folders the list is
    // fetched anew; once it no longer does, the list is emptied, with a signal only if it held
    // something.
    if (account()->capabilities().groupFoldersAvailable()) {
        slotFetchGroupFolders();
        return;
    }
    if (_groupFolders.isEmpty())
        return;
    _groupFolders.clear();
    Q_EMIT groupFoldersChanged();
}

void User::slotFetchGroupFolders()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("applicable"), QStringLiteral("1"));
    const QUrl url
            = Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/apps/groupfolders/folders"), query);
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    auto *job = account()->sendRequest(QByteArrayLiteral("GET"), url, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &User::slotGroupFoldersFetched);
}

void User::slotGroupFoldersFetched(QNetworkReply *reply)
{
    // Without a reply the old list stays. A failure found later leaves the list empty, because it
    // is cleared below before the answer is judged.
    if (!reply) {
        qCWarning(lcTrayUser) << "Team folders fetch error";
        return;
    }
    const QVariantList before = _groupFolders;
    _groupFolders.clear();
    const QByteArray body = reply->readAll();
    // Compares kind and full path, position by position, with the list as it was on entry. This
    // relies on the sort further down: without a fixed order, the same folders in another sequence
    // would count as a change.
    const auto changed = [this, &before] {
        if (before.size() != _groupFolders.size())
            return true;
        for (qsizetype i = 0; i < before.size(); ++i) {
            const auto a = before.at(i).value<TrayFolderInfo>();
            const auto b = _groupFolders.at(i).value<TrayFolderInfo>();
            if (a.folderType != b.folderType || a.fullPath != b.fullPath)
                return true;
        }
        return false;
    };
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcTrayUser) << "Team folders fetch error"
                              << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << body;
        if (changed())
            Q_EMIT groupFoldersChanged();
        return;
    }
    QJsonParseError parseError;
    const auto json = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcTrayUser) << "Team folders JSON parse error" << parseError.error << parseError.errorString();
        if (changed())
            Q_EMIT groupFoldersChanged();
        return;
    }
    // A missing or differently shaped level of the JSON turns into an empty object, so an answer
    // whose data is an empty array simply yields no folders. Each value of data is one folder,
    // known by its mount_point.
    const QVariantMap data = json.object()
                                     .value(QStringLiteral("ocs"))
                                     .toObject()
                                     .value(QStringLiteral("data"))
                                     .toObject()
                                     .toVariantMap();
    for (const QVariant &value : data)
        appendGroupFolder(value.toMap().value(QStringLiteral("mount_point")).toString());
    // Sorted before the root entry is added, because that one must stay in front whatever its
    // path; prependRootFolder recognises it by its place.
    std::sort(_groupFolders.begin(), _groupFolders.end(), [](const QVariant &a, const QVariant &b) {
        return a.value<TrayFolderInfo>().fullPath < b.value<TrayFolderInfo>().fullPath;
    });
    if (!_groupFolders.isEmpty() && hasLocalFolder())
        prependRootFolder();
    if (changed())
        Q_EMIT groupFoldersChanged();
}

void User::appendGroupFolder(const QString &mountPoint)
{
    if (mountPoint.isEmpty())
        return;
    // "/Projects//Alpha" becomes "/Projects/Alpha" with the name "Alpha" and the parent
    // "Projects"; "Alpha" alone has an empty parent, and "/" has no parts and is skipped.
    QString path = mountPoint;
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;
    const QString name = parts.takeLast();
    _groupFolders.append(
            QVariant::fromValue(TrayFolderInfo(name, parts.join(QLatin1Char('/')), path, TrayFolderInfo::GroupFolder)));
}

void User::prependRootFolder()
{
    if (!_groupFolders.isEmpty() && !_groupFolders.first().value<TrayFolderInfo>().isGroupFolder())
        return;
    const Folder *folder = getFolder();
    if (!folder)
        return;
    QStringList parts = folder->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        parts.removeLast();
    const QString parentPath = parts.isEmpty() ? QStringLiteral("/") : parts.join(QLatin1Char('/'));
    _groupFolders.prepend(QVariant::fromValue(
            TrayFolderInfo(folder->displayLocalPath(), parentPath, folder->path(), TrayFolderInfo::SyncFolder)));
}

// --- quota ---

void User::slotQuotaChanged(const qint64 &usedBytes, const qint64 &availableBytes)
{
    // Without a usable figure for the free space the old warning is withdrawn, and the remembered
    // percentage returns to 0, so that a later report warns again for the highest threshold it has
    // passed.
    if (availableBytes < 0) {
        _lastQuotaPercentage = 0;
        _activityModel->removeActivityFromActivityList(_quotaWarningNotification);
        return;
    }
    const qint64 total = usedBytes + availableBytes;
    // Returning here leaves the remembered percentage as it was: when the warnings are switched on
    // again, the next report is compared with the last one judged.
    if (total <= 0 || !ConfigFile().showQuotaWarningNotifications())
        return;
    const int percent = std::min(qRound(double(usedBytes) / double(total) * 100.0), 100);
    qCDebug(lcTrayUser) << tr("Quota is updated; %1 percent of the total space is used.").arg(percent);
    int threshold = 0;
    // A threshold fires when it is crossed upwards, and the later tests overwrite the earlier.
    // From 70 to 92 percent gives 90 only; 92 to 93 gives nothing; after a fall to 85, a rise to
    // 91 gives 90 again. Rounding takes part: 159 of 200 bytes is 79.5, which becomes 80 and
    // passes the first.
    if (_lastQuotaPercentage <= 79 && percent > 79)
        threshold = 80;
    if (_lastQuotaPercentage <= 89 && percent > 89)
        threshold = 90;
    if (_lastQuotaPercentage <= 94 && percent > 94)
        threshold = 95;
    if (threshold > 0) {
        // The former warning is taken out while the member still describes it; once the fields are
        // overwritten, nothing here could name it to the model.
        _activityModel->removeActivityFromActivityList(_quotaWarningNotification);
        _quotaWarningNotification.type = Activity::OpenSettingsNotificationType;
        _quotaWarningNotification.dateTime = QDateTime::fromMSecsSinceEpoch(epochMs());
        _quotaWarningNotification.subject = tr("Quota Warning - %1 percent or more storage in use").arg(threshold);
        _quotaWarningNotification.accName = account()->displayName();
        _quotaWarningNotification.accountId = account()->id();
        // A fresh id from the time, so that showDesktopNotification does not take the warning for
        // one already announced.
        _quotaWarningNotification.id = qint64(qHash(epochMs(), 0));
        showDesktopNotification(_quotaWarningNotification);
        // showDesktopNotification lists only activities with links. This one is given none, so it
        // is added here.
        addNotificationOnce(_quotaWarningNotification);
    }
    _lastQuotaPercentage = percent;
}

// --- refresh: push or polling ---

bool User::usePushNotificationsIfReady()
{
    // Push is used only when the server offers both activities and notifications and the push
    // object reports ready. Otherwise the caller goes on polling, while slotPushNotificationsReady
    // waits for the signal.
    const auto acc = account();
    const auto offered = acc->capabilities().availablePushNotifications();
    auto *push = acc->pushNotifications();
    if (offered.testFlag(PushNotificationType::Activities) && offered.testFlag(PushNotificationType::Notifications)
        && push && push->isReady()) {
        connectPushNotifications();
        return true;
    }
    // slotRefresh comes here at each tick, so without the unique connection the waiting slot would
    // be connected again and again and run several times on one signal.
    connect(acc.data(), &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady,
            Qt::UniqueConnection);
    return false;
}

void User::connectPushNotifications() const
{
    const auto acc = account();
    // Connected ahead of the test for the push object, so that the loss of push is noticed in
    // either case. All connections are unique because slotRefresh repeats this call, and a doubled
    // one would handle each push twice.
    connect(acc.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications,
            Qt::UniqueConnection);
    auto *push = acc->pushNotifications();
    if (!push)
        return;
    connect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification,
            Qt::UniqueConnection);
    connect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity, Qt::UniqueConnection);
    connect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges, Qt::UniqueConnection);
    connect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges,
            Qt::UniqueConnection);
}

void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    if (usePushNotificationsIfReady())
        return;
    qCDebug(lcTrayUser) << "Starting Notification refresh timer with "
                        << std::chrono::duration_cast<std::chrono::seconds>(interval).count() << " sec interval";
    _notificationCheckTimer.start(interval);
}

void User::slotPushNotificationsReady()
{
    qCInfo(lcTrayUser) << "Push notifications are ready.";
    if (_notificationCheckTimer.isActive())
        _notificationCheckTimer.stop();
    connectPushNotifications();
}

void User::slotDisconnectPushNotifications()
{
    const auto acc = account();
    if (auto *push = acc->pushNotifications()) {
        disconnect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification);
        disconnect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity);
        disconnect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges);
        disconnect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges);
    }
    // This slot also takes itself off the signal; connectPushNotifications puts it back. The last
    // line goes through the ready test once more, so it returns to push, not to the timer, if push
    // is still reported ready.
    disconnect(acc.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications);
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void User::slotReceivedPushFilesChanges(Account *account)
{
    if (!account || account->id() != this->account()->id())
        return;
    qCInfo(lcTrayUser) << "Received push notification for file changes.";
}

void User::slotReceivedPushFileIdsChanges(Account *account, const QList<qint64> &fileIds)
{
    if (!account || account->id() != this->account()->id())
        return;
    qCInfo(lcTrayUser) << "Received push notification for file id changes, file count:" << fileIds.size();
}

void User::slotReceivedPushNotification(Account *account)
{
    if (account && account->id() == this->account()->id())
        slotRefreshNotifications();
}

void User::slotReceivedPushActivity(Account *account)
{
    if (account && account->id() == this->account()->id())
        slotRefreshActivities();
}

void User::slotRefresh()
{
    // The user status is fetched outside the throttle, at each call, with push as well as with
    // polling.
    slotRefreshUserStatus();
    // Push brings the notifications, so only the activities are asked for. Dropping the stamp
    // means that the first poll after a loss of push is not held back.
    if (usePushNotificationsIfReady()) {
        slotRefreshActivities();
        _timeSinceLastCheck.reset();
        return;
    }
    // With a check at 20000 ms, a call at 30000 is turned away (10000 is under 15000) and one at
    // 35000 goes through. The stamp is set only while connected, so calls made offline do not
    // delay the first one after reconnecting.
    if (_timeSinceLastCheck) {
        const qint64 elapsed = steadyMs() - *_timeSinceLastCheck;
        if (elapsed < refreshThrottleMs) {
            qCDebug(lcTrayUser) << "Do not check as last check is only secs ago: " << elapsed / 1000;
            return;
        }
    }
    if (_accountState && _accountState->isConnected()) {
        slotRefreshActivities();
        slotRefreshNotifications();
        _timeSinceLastCheck = steadyMs();
    }
}

void User::slotRefreshImmediately()
{
    // Neither reads nor sets the throttle's stamp, so a regular refresh may follow directly. The
    // notifications are fetched even when activities are not shown.
    if (_accountState && _accountState->isConnected() && isActivitiesVisible())
        slotRefreshActivities();
    slotRefreshNotifications();
}

void User::slotRefreshActivities()
{
    if (_accountState && _accountState->isConnected() && isActivitiesVisible())
        _activityModel->slotRefreshActivity();
}

void User::slotRefreshActivitiesInitial()
{
    if (_accountState && _accountState->isConnected() && isActivitiesVisible())
        _activityModel->slotRefreshActivityInitial();
}

void User::slotRefreshActivityPreview()
{
    if (!_accountState || !_accountState->isConnected() || !isActivitiesVisible())
        return;
    // The first preview takes the initial fetch, later ones the ordinary one, at most every 15
    // seconds. The stamp is its own, so previews and the regular refresh do not hold each other
    // back.
    if (_activityPreviewTimer) {
        if (steadyMs() - *_activityPreviewTimer < refreshThrottleMs)
            return;
        _activityModel->slotRefreshActivity();
    } else {
        _activityModel->slotRefreshActivityInitial();
    }
    _activityPreviewTimer = steadyMs();
}

void User::slotRefreshUserStatus()
{
    if (!_accountState || !_accountState->isConnected())
        return;
    if (const auto connector = account()->userStatusConnector())
        connector->fetchUserStatus();
}

// --- server notifications ---

void User::slotRefreshNotifications()
{
    if (!debugCallNotificationShown)
        debugCallNotificationShown = showDebugCallNotification(_accountState);
    // A list fetched while an action is under way could still hold the entry that the action is
    // about to remove, and would bring it back. So no fetch starts until each request has ended.
    if (!_runningRequests.isEmpty()) {
        qCWarning(lcTrayUser) << "Notification request counter not zero.";
        return;
    }
    if (_isNotificationFetchRunning) {
        qCDebug(lcTrayUser) << "Notification fetch is already running.";
        return;
    }
    auto *handler = new ServerNotificationHandler(_accountState.data());
    // Whether a call still rings is judged on the same clock as everything else here.
    handler->setClock([] { return QDateTime::fromMSecsSinceEpoch(epochMs(), Qt::UTC); });
    connect(handler, &ServerNotificationHandler::newNotificationList, this, &User::slotBuildNotificationDisplay);
    connect(handler, &ServerNotificationHandler::newIncomingCallsList, this, &User::slotBuildIncomingCallDialogs);
    connect(handler, &ServerNotificationHandler::jobFinished, this, &User::slotNotificationFetchFinished);
    // The flag takes what the start returned: if no fetch began, it stays false and the next
    // refresh is not blocked waiting for an end that may not come.
    _isNotificationFetchRunning = handler->startFetchNotifications();
}

void User::slotNotificationFetchFinished()
{
    _isNotificationFetchRunning = false;
}

void User::addNotificationOnce(const Activity &activity)
{
    // Several paths add the same activity, such as slotBuildNotificationDisplay and then the
    // pop-up functions it calls; the test here makes the second addition do nothing.
    if (_activityModel->containsActivity(activity))
        return;
    _activityModel->addNotificationToActivityList(activity);
}

void User::markNotified(qint64 id, bool serverNotification)
{
    // Each id goes into the full record, and those of server notifications into a second set as
    // well. The second is thus a subset of the first, and it must stay so: it shields its ids from
    // the hourly clearing in checkNotifiedNotifications.
    _notifiedNotifications.insert(id);
    if (serverNotification)
        _notifiedServerNotifications.insert(id);
}

void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    _activityModel->removeOutdatedNotifications(list);

    // A notification the server no longer lists is done with; one it still lists stays
    // announced, however long ago that was.
    QSet<qint64> listed;
    for (const Activity &activity : list)
        listed.insert(activity.id);
    // With 4 and 7 announced and a new list of 7 and 9, id 4 leaves both sets, 7 stays and is not
    // announced again, and 9 is new and may pop up below. erase returns the next position, so the
    // loop advances by itself only on the other branch.
    for (auto it = _notifiedServerNotifications.begin(); it != _notifiedServerNotifications.end();) {
        if (listed.contains(*it)) {
            ++it;
            continue;
        }
        _notifiedNotifications.remove(*it);
        it = _notifiedServerNotifications.erase(it);
    }

    // Every notification is listed; only the pop-up depends on the server's wish, the settings
    // and what was announced before.
    ActivityList toNotify;
    for (const Activity &activity : list) {
        addNotificationOnce(activity);
        if (!activity.shouldNotify) {
            qCDebug(lcTrayUser) << "No notification should be sent for activity with id=" << activity.id
                                << " objectType=" << activity.objectType;
        } else if (_notifiedNotifications.contains(activity.id)) {
            qCInfo(lcTrayUser) << "Ignoring already notified activity with id=" << activity.id
                               << " objectType=" << activity.objectType;
        } else {
            toNotify.append(activity);
        }
    }
    if (toNotify.isEmpty())
        return;
    // One new notification gets a pop-up of its own, a chat message one that may be answered; two
    // or more share a single summary, chats included.
    if (toNotify.size() == 1) {
        const Activity &activity = toNotify.first();
        if (activity.objectType == QLatin1String("chat"))
            showDesktopVarloNotification(activity);
        else
            showDesktopNotification(activity);
        return;
    }
    showDesktopNotification(toNotify);
}

// The hour counts from the last pop-up, not per id, so the client's ids are forgotten together.
// With pop-ups at minute 0 and minute 50, both ids are still known at minute 61, and both are
// dropped by a call at minute 111.
void User::checkNotifiedNotifications()
{
    // Only the client's own notices are forgotten after an hour; server notifications leave
    // the record when the server stops listing them.
    if (!_lastNotificationTimer || steadyMs() - *_lastNotificationTimer <= notifiedIdsLifetimeMs)
        return;
    for (auto it = _notifiedNotifications.begin(); it != _notifiedNotifications.end();) {
        if (_notifiedServerNotifications.contains(*it))
            ++it;
        else
            it = _notifiedNotifications.erase(it);
    }
}

bool User::isNotificationNotified(qint64 id)
{
    checkNotifiedNotifications();
    return _notifiedNotifications.contains(id);
}

bool User::canShowDesktopNotification(qint64 id)
{
    return ConfigFile().optionalServerNotifications() && isDesktopNotificationsAllowed() && !isNotificationNotified(id);
}

void User::showDesktopNotification(const QString &title, const QString &message, qint64 notificationId)
{
    if (!canShowDesktopNotification(notificationId))
        return;
    markNotified(notificationId, false);
    Logger::instance()->postGuiLog(title, message);
    _lastNotificationTimer = steadyMs();
}

void User::showDesktopNotification(const Activity &activity)
{
    // The account's name is shown only when there is more than one account to tell apart.
    const QString message = AccountManager::instance()->accounts().size() == 1 ? QString() : activity.accName;
    // An activity with actions is listed even if no pop-up may be shown, so that its actions can
    // be reached.
    if (!activity.links.isEmpty())
        addNotificationOnce(activity);
    // A refusal returns before the id is marked: a notification held back by the settings pops up
    // later, if it is still reported once they allow it.
    if (!canShowDesktopNotification(activity.id))
        return;
    markNotified(activity.id, activity.type == Activity::NotificationType);
    Logger::instance()->postGuiLog(activity.subject, message);
    _lastNotificationTimer = steadyMs();
}

void User::showDesktopNotification(const ActivityList &activityList)
{
    const QString title = tr("%n notification(s)", nullptr, int(activityList.size()));
    // This id is tested but not recorded, so two batches of three, which have the same title, are
    // both announced. What is recorded is the id of each activity, which keeps them from popping
    // up singly at the next fetch.
    const qint64 groupId = negatedHash32(title);
    if (!canShowDesktopNotification(groupId))
        return;
    const QString message = AccountManager::instance()->accounts().size() > 1 && !activityList.isEmpty()
            ? activityList.first().accName
            : QString();
    Logger::instance()->postGuiLog(title, message);
    for (const Activity &activity : activityList) {
        markNotified(activity.id, activity.type == Activity::NotificationType);
        addNotificationOnce(activity);
    }
}

void User::showDesktopVarloNotification(const Activity &activity)
{
    if (!canShowDesktopNotification(activity.id) || !ConfigFile().showChatNotifications())
        return;
    const QString message = AccountManager::instance()->accounts().size() == 1 ? QString() : activity.accName;
    markNotified(activity.id, true);
    // Without a message to answer there is nothing to reply to: a plain notification.
    if (activity.varloNotificationData.messageId.isEmpty()) {
        Logger::instance()->postGuiLog(activity.subject, message);
    } else {
        addNotificationOnce(activity);
        Systray::instance()->showVarloMessage(activity.subject, message, activity.varloNotificationData.messageId,
                                              activity.varloNotificationData.conversationToken, _accountState);
    }
    _lastNotificationTimer = steadyMs();
}

void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    // Do-not-disturb silences calls altogether. An account without a status connector cannot be in
    // that state, so its calls go on to the settings.
    const auto connector = account()->userStatusConnector();
    if (connector && connector->userStatus().state() == UserStatus::OnlineStatus::DoNotDisturb)
        return;
    ConfigFile cfg;
    if (!cfg.optionalServerNotifications() || !cfg.showCallNotifications() || !isDesktopNotificationsAllowed())
        return;
    auto *tray = Systray::instance();
    if (!tray) {
        qCWarning(lcTrayUser) << "No systray instance available, can not notify about new calls";
        return;
    }
    for (const Activity &call : list) {
        if (call.shouldNotify) {
            qCInfo(lcTrayUser) << "Incoming call with id=" << call.id;
            tray->createCallDialog(call, _accountState);
        } else {
            qCDebug(lcTrayUser) << "No notification should be sent for activity with id=" << call.id
                                << " objectType=" << call.objectType;
        }
    }
}

void User::showCertificateMigrationNotice()
{
    static const qint64 noticeId = negatedHash32(certificateMigrationKey());
    Activity notice;
    notice.type = Activity::OpenSettingsNotificationType;
    notice.subject = tr("End-to-end certificate needs to be migrated to a new one");
    notice.message = tr("Trigger the migration");
    notice.dateTime = QDateTime::currentDateTime();
    notice.accName = account()->displayName();
    notice.accountId = account()->id();
    notice.id = noticeId;
    notice.expireAtMsecs = -1;
    notice.shouldNotify = true;
    // Removed in each case and added again only while the migration is due, so the same slot both
    // renews and withdraws the notice. The id is fixed, so a renewed notice does not pop up again
    // while its id is on record.
    _activityModel->removeActivityFromActivityList(notice);
    if (account()->e2e() && account()->e2e()->userCertificateNeedsMigration()) {
        addNotificationOnce(notice);
        showDesktopNotification(notice);
    }
}

// --- notification actions ---

void User::slotSendNotificationRequest(const QString &accountId, const QString &link, const QByteArray &verb, int row)
{
    qCInfo(lcTrayUser) << "Server Notification Request " << verb << link << "on account" << accountId;
    // The request comes from this user's own list: it acts on this account and on the record
    // at that row now, which a later change of the list cannot swap for another.
    if (!_accountState || accountId != account()->id())
        return;
    const int rows = _activityModel->rowCount();
    if (row < 0 || row >= rows) {
        qCWarning(lcTrayUser) << "Notification request for a row that is gone:" << row << "/" << rows;
        return;
    }
    const Activity activity = _activityModel->activityAt(row);

    // The client's own verb, attached by slotAddError: it starts a sync of the entry's folder and
    // sends nothing from here.
    if (verb == retryAllUploadsVerb) {
        Folder *folder = FolderMan::instance()->folder(activity.folder);
        if (isOwnFolder(folder))
            FolderMan::instance()->forceSyncForFolder(folder);
        return;
    }

    // Verbs meant for dialogs, such as RENAME_LOCAL_FILE, end here and are not sent as HTTP
    // methods.
    static const QList<QByteArray> validVerbs = {"GET", "PUT", "POST", "DELETE"};
    if (!validVerbs.contains(verb)) {
        qCWarning(lcTrayUser) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    // A link the server gave relative to itself is on the account's server.
    QUrl url(link);
    if (url.isValid() && url.isRelative())
        url = account()->url().resolved(url);
    if (!url.isValid() || url.host().isEmpty()) {
        // Nothing is sent, so nothing is counted as running: fetching goes on.
        qCWarning(lcTrayUser) << "Notification Links: Invalid link:" << link;
        return;
    }

    auto *job = new NotificationConfirmJob(account());
    job->setLinkAndVerb(url, verb);
    job->setProperty("activityRow", row);
    connect(job, &AbstractNetworkJob::networkError, this, &User::slotNotifyNetworkError);
    connect(job, &NotificationConfirmJob::jobFinished, this, &User::slotNotifyServerFinished);
    // A job that ends without a report must not hold the fetch back for ever.
    connect(job, &QObject::destroyed, this, [this](QObject *gone) { _runningRequests.remove(gone); });
    // On record before the start, so that the slots find the job however soon it reports. The
    // activity itself is stored, not its row, since the row may have changed by the time the
    // answer comes.
    _runningRequests.insert(job, activity);
    job->start();
}

bool User::isRunningRequest(QObject *job) const
{
    // If a job reports a network error and then also finishes, the first report takes the record
    // away and the second finds nothing and returns, so the entry is judged once.
    return job && _runningRequests.contains(job);
}

void User::slotNotifyNetworkError(QNetworkReply *reply)
{
    auto *job = qobject_cast<NotificationConfirmJob *>(sender());
    if (!job || !isRunningRequest(job))
        return;
    const int code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    slotEndNotificationRequest(code);
    qCWarning(lcTrayUser) << "Server notify job failed with code " << code;
}

void User::slotNotifyServerFinished(const QString &reply, int replyCode)
{
    auto *job = qobject_cast<NotificationConfirmJob *>(sender());
    if (!job || !isRunningRequest(job))
        return;
    slotEndNotificationRequest(replyCode);
    qCInfo(lcTrayUser) << "Server Notification reply code" << replyCode << reply;
}

void User::slotEndNotificationRequest(int replyCode)
{
    slotNotificationRequestFinished(replyCode);
}

void User::slotNotificationRequestFinished(int statusCode)
{
    // Relies on being called from within a slot that the job's signal started, as
    // slotEndNotificationRequest does. Called from elsewhere, sender is null or another object, no
    // record is found and nothing happens.
    QObject *job = sender();
    const auto it = _runningRequests.constFind(job);
    if (it == _runningRequests.cend())
        return;
    const Activity activity = it.value();
    _runningRequests.remove(job);
    // Only these three codes remove the entry; with others, 404 for example, it stays and can be
    // tried again, since the record of the running request is gone either way.
    if (statusCode == 100 || statusCode == 200 || statusCode == 202) {
        qCWarning(lcTrayUser) << "Notification Request to Server succeeded, rebuilding list.";
        _activityModel->removeActivityFromActivityList(activity);
    } else {
        qCWarning(lcTrayUser) << "Notification Request to Server failed, leave notification visible.";
    }
}

void User::slotCheckExpiredActivities()
{
    const ActivityList errors = _activityModel->errorList();
    const qint64 now = epochMs();
    for (const Activity &activity : errors) {
        // An entry made at 1000000 with a life of 600000 goes at the first check from 1600000 on.
        // Zero and negative times mean no deadline; such entries keep the timer running, as it
        // stops only when the error list is empty.
        if (activity.expireAtMsecs > 0 && activity.expireAtMsecs <= now)
            _activityModel->removeActivityFromActivityList(activity);
    }
    if (_activityModel->errorList().isEmpty())
        _expiredActivitiesCheckTimer.stop();
}

// --- sync messages ---

void User::slotProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    // When a run reaches this step, the folder's errors it is about to examine again are
    // withdrawn; those that still hold can be reported anew through slotItemCompleted. Entries
    // with a deadline are left to slotCheckExpiredActivities.
    if (progress.status() == ProgressInfo::Reconcile) {
        Folder *f = FolderMan::instance()->folder(folder);
        if (!f)
            return;
        SyncEngine &engine = f->syncEngine();
        const auto style = engine.runLocalDiscoveryStyle();
        ActivityList toRemove;
        for (const Activity &activity : _activityModel->errorList()) {
            if (activity.folder != folder || activity.expireAtMsecs != -1)
                continue;
            if (style == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly) {
                toRemove.append(activity);
                continue;
            }
            const QString path = f->path() + activity.file;
            if (!FileSystem::fileExists(path)) {
                toRemove.append(activity);
                continue;
            }
            // "docs/a.txt" asks about "docs". A file directly in the folder gives ".", which is
            // turned into the empty path before the engine is asked.
            QString dir = QFileInfo(activity.file).path();
            if (dir == QLatin1String("."))
                dir.clear();
            if (engine.shouldDiscoverLocally(dir))
                toRemove.append(activity);
        }
        _activityModel->removeActivitiesFromActivityList(toRemove);
    } else if (progress.status() == ProgressInfo::Done) {
        QStringList conflicts;
        for (const Activity &activity : _activityModel->errorList()) {
            if (activity.folder == folder && activity.syncFileItemStatus == SyncFileItem::Conflict)
                conflicts.append(activity.file);
        }
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(folder, conflicts);
        // The system's file types may change while the program runs; each run learns them anew.
        _fileNameMimeTypes.clear();
    }
}

void User::slotAddError(const QString &folderAlias, const QString &message, ErrorCategory category)
{
    Folder *folder = FolderMan::instance()->folder(folderAlias);
    if (!isOwnFolder(folder))
        return;
    qCWarning(lcTrayUser) << "Item " << folder->displayLocalPath() << " retrieved resulted in " << message;
    Activity activity;
    activity.type = Activity::SyncResultType;
    activity.syncResultStatus = SyncResult::Error;
    activity.dateTime = QDateTime::currentDateTime();
    activity.subject = message;
    activity.message = folder->displayLocalPath();
    activity.link = QUrl(folder->displayLocalPath());
    activity.accName = account()->displayName();
    activity.accountId = account()->id();
    activity.folder = folderAlias;
    // Only full server storage offers this action. The verb comes back through
    // slotSendNotificationRequest, which starts the sync from the entry's folder alias set above
    // and does not read the link for it.
    if (category == ErrorCategory::InsufficientRemoteStorage)
        activity.links.append(primaryLink(tr("Retry all uploads"), folder->path(), retryAllUploadsVerb));
    _activityModel->addErrorToActivityList(activity, errorTypeOf(category));
}

void User::slotAddErrorToGui(const QString &folderAlias, SyncFileItem::Status status, const QString &errorMessage,
                             const QString &subject, ErrorCategory category)
{
    Folder *folder = FolderMan::instance()->folder(folderAlias);
    if (!isOwnFolder(folder))
        return;
    qCWarning(lcTrayUser) << "Item " << folder->displayLocalPath() << " retrieved resulted in " << errorMessage;
    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.syncFileItemStatus = status;
    // One reading serves both the date and the deadline, and it is epochMs, the clock
    // slotCheckExpiredActivities compares with.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(epochMs());
    activity.dateTime = now;
    activity.expireAtMsecs = now.toMSecsSinceEpoch() + errorEntryLifetimeMs;
    activity.subject = subject.isEmpty() ? folder->displayLocalPath() : subject;
    activity.message = errorMessage;
    activity.link = QUrl(folder->displayLocalPath());
    activity.accName = account()->displayName();
    activity.accountId = account()->id();
    activity.folder = folderAlias;
    // The subject names the item the error is about; an entry that names none offers no fix, so
    // that no dialog ever acts on the folder itself.
    if (isFileInsideFolder(subject))
        activity.file = QDir::cleanPath(subject);
    if ((status == SyncFileItem::Conflict || status == SyncFileItem::FileNameClash) && !activity.file.isEmpty())
        activity.links.append(primaryLink(tr("Resolve conflict"), activity.link.toString(),
                                          QByteArrayLiteral("FIX_CONFLICT_LOCALLY")));
    // Built from subject and message, so the same error on the same item has the same id: it is
    // announced once while the record holds, though each report reaches the model.
    activity.id = negatedHash32(activity.subject + activity.message);
    // Listed before the pop-up: showDesktopNotification adds an entry with links itself, as a
    // notification, unless the model already contains it.
    _activityModel->addErrorToActivityList(activity, errorTypeOf(category));
    showDesktopNotification(activity);
    // A running timer is left alone; restarting it with each error would push the check away as
    // long as errors keep coming.
    if (!_expiredActivitiesCheckTimer.isActive())
        _expiredActivitiesCheckTimer.start(expiryCheckIntervalMs);
}

void User::slotItemCompleted(const QString &folderAlias, const SyncFileItemPtr &item)
{
    Folder *folder = FolderMan::instance()->folder(folderAlias);
    if (!isOwnFolder(folder) || !item)
        return;
    // Of a conflict, only the conflict copy is listed; a report that carries the ordinary file
    // name is dropped.
    if (item->_status == SyncFileItem::Conflict && !Utility::isConflictFile(item->_file))
        return;
    processCompletedSyncItem(folder, item);
}

void User::processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item)
{
    // Changed files that came down from the server are dropped whatever their status, failures
    // included. New, renamed and removed ones pass, and on success they are listed as synced.
    if (item->_direction == SyncFileItem::Down && item->_instruction == VAzerEnums::VAZER_INSTRUCTION_SYNC) {
        qCDebug(lcTrayUser) << "Skipping activities about changes coming from server.";
        return;
    }
    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.objectType = QStringLiteral("files");
    activity.syncFileItemStatus = item->_status;
    activity.dateTime = QDateTime::currentDateTime();
    activity.message = item->_discoveredPath;
    activity.link = account()->url();
    activity.accName = account()->displayName();
    activity.accountId = account()->id();
    activity.file = item->_file;
    activity.folder = folder->alias();
    // The instruction decides the action word, and the direction later decides the sentence: an
    // uploaded rename reads "You renamed", a downloaded one "Synced".
    switch (item->_instruction) {
    case VAzerEnums::VAZER_INSTRUCTION_REMOVE:
        activity.fileAction = QStringLiteral("file_deleted");
        break;
    case VAzerEnums::VAZER_INSTRUCTION_NEW:
        activity.fileAction = QStringLiteral("file_created");
        break;
    case VAzerEnums::VAZER_INSTRUCTION_RENAME:
        activity.fileAction = QStringLiteral("file_renamed");
        break;
    default:
        activity.fileAction = QStringLiteral("file_changed");
        break;
    }
    const QString fileName = QFileInfo(item->_discoveredPath).fileName();

    if (item->_status == SyncFileItem::NoStatus || item->_status == SyncFileItem::Success) {
        qCDebug(lcTrayUser) << "Item " << item->_file << " retrieved successfully.";
        if (item->_direction == SyncFileItem::Up) {
            if (activity.fileAction == QLatin1String("file_renamed"))
                activity.message = tr("You renamed %1").arg(fileName);
            else if (activity.fileAction == QLatin1String("file_deleted"))
                activity.message = tr("You deleted %1").arg(fileName);
            else if (activity.fileAction == QLatin1String("file_created"))
                activity.message = tr("You created %1").arg(fileName);
            else
                activity.message = tr("You changed %1").arg(fileName);
        } else {
            activity.message = tr("Synced %1").arg(fileName);
        }
        if (activity.fileAction != QLatin1String("file_deleted") && !item->isEmpty()) {
            // The type is judged from the local file, so an item without a local path gets no
            // preview, and neither does a virtual file.
            const QStringList localFiles = FolderMan::instance()->localFilesForServerPath(
                    folder->remotePathTrailingSlash() + item->_file, account());
            if (!localFiles.isEmpty() && !isVirtualFile(item->toSyncJournalFileRecordWithInode(localFiles.first()))) {
                PreviewData preview;
                preview.filename = fileName;
                preview.isMimeTypeIcon = true;
                // A run adds a row per file, most of which nobody looks at: the content of a
                // file whose name leaves its type open is read once its row is shown.
                const QMimeType type = item->isDirectory()
                        ? _mimeDatabase.mimeTypeForName(QStringLiteral("inode/directory"))
                        : _fileNameMimeTypes.typeOf(localFiles.first());
                if (type.isValid()) {
                    preview.mimeType = type.name();
                    preview.source = fileTypeIconSource(preview.mimeType, item->isDirectory());
                } else {
                    preview.mimeTypeFromContent = true;
                }
                activity.previews.append(preview);
            }
        }
        _activityModel->addSyncFileItemToActivityList(activity);
        return;
    }

    qCInfo(lcTrayUser) << "Item " << item->_file << " retrieved resulted in error " << item->_errorString;
    activity.subject = item->_errorString;
    // The message still holds the discovered path here, as the success texts are set only in the
    // branch above, so the id stands for this error on this path.
    activity.id = negatedHash32(activity.subject + activity.message);
    if (item->_status == SyncFileItem::FileIgnored) {
        // An ignored file is listed only if it is marked as visible to the user, and it gets
        // neither an action nor a pop-up.
        if (item->_isIgnoreVisibleToUser)
            _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
        return;
    }
    // The dialogs behind these actions work on the entry's file: one without a file gets none.
    const bool hasFile = isFileInsideFolder(activity.file);
    if (item->_status == SyncFileItem::FileNameInvalid || item->_status == SyncFileItem::FileNameInvalidOnServer) {
        if (hasFile)
            activity.links.append(
                    primaryLink(tr("Rename file"), activity.link.toString(), QByteArrayLiteral("RENAME_LOCAL_FILE")));
        // The one kind of failure that pops up from here; conflicts and other errors are only
        // listed.
        showDesktopNotification(item->_file, activity.subject, activity.id);
    } else if (item->_status == SyncFileItem::Conflict || item->_status == SyncFileItem::FileNameClash) {
        if (hasFile)
            activity.links.append(primaryLink(tr("Resolve conflict"), activity.link.toString(),
                                              QByteArrayLiteral("FIX_CONFLICT_LOCALLY")));
    }
    _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
}

QString User::fileTypeIconSource(const QString &mimeType, bool directory)
{
    // A sync adds a row per file: its icon's address is made once per type and shared.
    const QString base = account()->url().toString();
    // The cached addresses begin with the account's URL, so they are dropped as soon as it differs
    // from the one they were made with.
    if (base != _fileTypeIconBase) {
        _fileTypeIconBase = base;
        _fileTypeIconSources.clear();
    }
    // All directories share one entry, whatever type name came with them; files have one per type,
    // so a run of a thousand PDF files builds one string.
    const QString key = directory ? QString() : mimeType;
    auto it = _fileTypeIconSources.find(key);
    if (it == _fileTypeIconSources.end()) {
        it = _fileTypeIconSources.insert(
                key,
                base
                        + (directory ? QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg")
                                     : Activity::fileTypeIconPath(_mimeDatabase.mimeTypeForName(mimeType))));
    }
    return it.value();
}

void User::slotAddNotification(const Folder *folder, const Activity &activity)
{
    // Reads the record directly, without the hourly clearing, and only lists the activity; no
    // pop-up follows. Marking the id makes a second call with the same id do nothing while it is
    // on record.
    if (!isOwnFolder(folder) || _notifiedNotifications.contains(activity.id))
        return;
    markNotified(activity.id, false);
    _activityModel->addNotificationToActivityList(activity);
}

} // namespace HKV

/*
 * Keeps one row per account for the tray's views and turns calls made with a row number into calls
 * on that row's User. Rows come from the account manager: the initial list is built once, later
 * accounts are appended, and a removed account takes its row out. Changes in a User reach the
 * views through forward(), which reports them as dataChanged for the roles concerned. The
 * selection is a row number kept beside a flag in each User, and setCurrentUserId() brings the two
 * into step. Since rows shift on removal, the configuration remembers the selected account by its
 * account id.
 */
#include "usermodel.h"

#include "accountmanager.h"
#include "activity.h"
#include "configfile.h"
#include "folderman.h"
#include "guiutility.h"
#include "user.h"
#include "utility.h"

#include <QIcon>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

namespace HKV {

Q_LOGGING_CATEGORY(lcUserModel, "brackwind.gui.activity", QtInfoMsg)

UserModel *UserModel::instance()
{
    // Created on the first call and not deleted here, so the pointer stays valid for callers until
    // the process ends.
    static auto *model = new UserModel;
    return model;
}

UserModel::UserModel()
{
    // Registered before the list is built, so that code reached while users are being added
    // already finds this model through the interface.
    UserModelInterface::setInstance(this);
    auto *manager = AccountManager::instance();
    // With accounts already loaded the list is built here, and a later accountListInitialized
    // finds _init cleared and does nothing. With none loaded, that signal does the building, and
    // accountAdded is ignored until then.
    if (!manager->accounts().isEmpty())
        buildUserList();
    connect(manager, &AccountManager::accountAdded, this, [this] {
        if (!_init)
            addUsers();
    });
    connect(manager, &AccountManager::accountListInitialized, this, &UserModel::buildUserList);
    // A removed account, by the user or by a remote wipe, takes its row and its user with it,
    // so that nothing keeps polling for an account that is gone.
    connect(manager, &AccountManager::accountRemoved, this, &UserModel::onAccountRemoved);

    // The folders' own notices (a folder grown past the size limit) go to the user of their
    // account.
    auto *folderMan = FolderMan::instance();
    // Runs again on each change of the folder list, with folders that are connected already among
    // those passed. UniqueConnection keeps such a folder from delivering its notice twice; it
    // works here because the slot is a member function, as Qt cannot recognise a repeated lambda.
    const auto listenToFolders = [this](const Folder::Map &map) {
        for (Folder *folder : map)
            connect(folder, &Folder::activityForUser, this, &UserModel::onFolderActivity, Qt::UniqueConnection);
    };
    listenToFolders(folderMan->map());
    connect(folderMan, &FolderMan::folderListChanged, this, listenToFolders);
}

// Copies a folder's notice into the activity type the tray uses and hands it to the user of the
// folder's account. A notice without a folder, or from an account that has no row, is dropped.
void UserModel::onFolderActivity(Folder *folder, const Folder::Activity &notice)
{
    User *user = folder ? findUserForAccount(folder->accountState()) : nullptr;
    if (!user)
        return;
    Activity activity;
    activity.type = Activity::OpenSettingsNotificationType;
    activity.id = notice.id;
    activity.subject = notice.subject;
    activity.message = notice.message;
    activity.accName = notice.accountName;
    activity.accountId = user->account()->id();
    activity.folder = notice.folder;
    activity.file = notice.file;
    activity.dateTime = notice.dateTime;
    for (const auto &link : notice.links) {
        ActivityLink action;
        action.label = link.label;
        action.verb = link.verb.toUtf8();
        action.primary = link.primary;
        activity.links.append(action);
    }
    user->slotAddNotification(folder, activity);
}

UserModel::~UserModel()
{
    // Clears the registration only if it still points here, so that an instance registered later
    // is left in place.
    if (UserModelInterface::instance() == this)
        UserModelInterface::setInstance(nullptr);
    qDeleteAll(_users);
}

// Does its work once. The selection goes to the account remembered in the configuration, or to row
// 0 if that account is not in the list. An empty list selects nothing, and the first account added
// afterwards becomes current through addUser().
void UserModel::buildUserList()
{
    if (!_init)
        return;
    addUsers();
    if (!_users.isEmpty()) {
        const uint lastSelected = ConfigFile().lastSelectedAccount();
        for (int row = 0; row < _users.size(); ++row) {
            // toUInt() returns 0 on failure, so without the ok test an account id that is no
            // number would match a stored 0.
            bool ok = false;
            const uint id = _users.at(row)->account()->id().toUInt(&ok, 10);
            if (ok && id == lastSelected)
                setCurrentUserId(row);
        }
        if (_currentUserId < 0)
            setCurrentUserId(0);
    }
    // Cleared only after the selection is made: while it is set, addUser() does not select the
    // first account by itself, which would store that account's id over the remembered one before
    // it is read.
    _init = false;
}

// Goes through the whole account list each time and relies on addUser() to skip accounts that
// already have a row, so it can be repeated at will.
void UserModel::addUsers()
{
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : accounts)
        addUser(state, false);
}

// Ties a signal of the user to dataChanged for the given roles of its row. The captured pointer is
// only compared in the lookup, and a user that has no row is ignored. Passing this as context ends
// the connection along with the model.
void UserModel::forward(User *user, void (User::*signal)(), const QList<int> &roles)
{
    // The row is looked up when the signal comes: rows above may have gone since.
    connect(user, signal, this, [this, user, roles] {
        const int row = int(_users.indexOf(user));
        if (row < 0)
            return;
        const QModelIndex changed = index(row);
        Q_EMIT dataChanged(changed, changed, roles);
    });
}

// Appends a row for the account unless its state is null or its account is listed already. After
// the initial build, an account added while nothing is selected becomes current even if isCurrent
// is false.
void UserModel::addUser(const AccountStatePtr &accountState, bool isCurrent)
{
    if (!accountState)
        return;
    const bool known = std::any_of(_users.cbegin(), _users.cend(), [&accountState](const User *user) {
        return user->account() == accountState->account();
    });
    if (known)
        return;
    const int row = int(_users.size());
    const bool makeCurrent = isCurrent || (_currentUserId < 0 && !_init);

    // The row number is taken before the append, and the list grows between beginInsertRows() and
    // endInsertRows(), as Qt requires of a model. Selecting the new row has to wait until after
    // that, since setCurrentUserId() ignores a row beyond the end of the list.
    beginInsertRows({}, row, row);
    auto *user = new User(accountState, isCurrent);
    forward(user, &User::avatarChanged, {AvatarRole});
    forward(user, &User::statusChanged, {StatusRole, StatusIconRole, StatusEmojiRole, StatusMessageRole});
    forward(user, &User::desktopNotificationsAllowedChanged, {DesktopNotificationsAllowedRole});
    forward(user, &User::accountStateChanged, {IsConnectedRole});
    forward(user, &User::serverHasUserStatusChanged, {ServerHasUserStatusRole});
    forward(user, &User::syncStatusChanged, {SyncStatusIconRole, SyncStatusOkRole});
    forward(user, &User::recentActivitiesChanged, {RecentActivitiesRole});
    forward(user, &User::trayNotificationsChanged, {TrayNotificationsRole});
    forward(user, &User::accountAlertChanged, {AccountAlertRole});
    forward(user, &User::assistantStateChanged, {AssistantEnabledRole});
    _users.append(user);
    endInsertRows();
    Q_EMIT countChanged();

    if (makeCurrent)
        setCurrentUserId(int(_users.size()) - 1);
    else
        Q_EMIT currentUserChanged();

    // Comes last, so that a signal raised by this call finds the user's row in forward().
    user->setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

int UserModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return int(_users.size());
}

// An invalid index has row -1, which user() answers with null, so the result is an empty value.
QVariant UserModel::data(const QModelIndex &index, int role) const
{
    const User *user = this->user(index.row());
    if (!user)
        return {};
    switch (role) {
    case NameRole:
        return user->name();
    case ServerRole:
        return user->server();
    case ServerHasUserStatusRole:
        return user->serverHasUserStatus();
    case StatusRole:
        return QVariant::fromValue(user->status());
    case StatusIconRole:
        return user->statusIcon();
    case StatusEmojiRole:
        return user->statusEmoji();
    case StatusMessageRole:
        return user->statusMessage();
    case DesktopNotificationsAllowedRole:
        return user->isDesktopNotificationsAllowed();
    case AvatarRole:
        return user->avatarUrl();
    case IsCurrentUserRole:
        return user->isCurrentUser();
    case IsConnectedRole:
        return user->isConnected();
    case IdRole:
        // This is the row, not the account id, and it is what the methods taking a user id expect,
        // apart from avatarById(). It drops by one when a row above is removed.
        return index.row();
    case CanLogoutRole:
        return user->canLogout();
    case RemoveAccountTextRole:
        return user->account()->isPublicShareLink() ? tr("Leave share") : tr("Remove account");
    case SyncStatusIconRole:
        return user->syncStatusIcon();
    case SyncStatusOkRole:
        return user->syncStatusOk();
    case RecentActivitiesRole:
        return user->recentActivities();
    case AssistantEnabledRole:
        return user->isAssistantEnabled();
    case TrayNotificationsRole:
        return user->trayNotifications();
    case AccountAlertRole:
        return user->accountAlert();
    default:
        return {};
    }
}

// The names that delegates bind to. A new role needs an entry here, a case in data() and, if its
// value can change, a forward() in addUser().
QHash<int, QByteArray> UserModel::roleNames() const
{
    return {
            {NameRole, "name"},
            {ServerRole, "server"},
            {ServerHasUserStatusRole, "serverHasUserStatus"},
            {StatusRole, "status"},
            {StatusIconRole, "statusIcon"},
            {StatusEmojiRole, "statusEmoji"},
            {StatusMessageRole, "statusMessage"},
            {DesktopNotificationsAllowedRole, "desktopNotificationsAllowed"},
            {AvatarRole, "avatar"},
            {IsCurrentUserRole, "isCurrentUser"},
            {IsConnectedRole, "isConnected"},
            {IdRole, "id"},
            {CanLogoutRole, "canLogout"},
            {RemoveAccountTextRole, "removeAccountText"},
            {SyncStatusIconRole, "syncStatusIcon"},
            {SyncStatusOkRole, "syncStatusOk"},
            {RecentActivitiesRole, "recentActivities"},
            {AssistantEnabledRole, "assistantEnabled"},
            {TrayNotificationsRole, "trayNotifications"},
            {AccountAlertRole, "accountAlert"},
    };
}

// The range check that the calls by row rely on: -1 or a row past the end gives null, and the
// callers then do nothing or return an empty result.
User *UserModel::user(int id) const
{
    return id >= 0 && id < _users.size() ? _users.at(id) : nullptr;
}

AccountState *UserModel::accountStateOfUser(int id) const
{
    const User *found = user(id);
    return found ? found->accountState().data() : nullptr;
}

User *UserModel::findUserForAccount(AccountState *state) const
{
    const int row = findUserIdForAccount(state);
    return row < 0 ? nullptr : _users.at(row);
}

// Compares account ids rather than state pointers, so a different state object of the same account
// still finds the row. Returns -1 for a null state, a state without an account or an account that
// is not listed.
int UserModel::findUserIdForAccount(AccountState *state) const
{
    if (!state || !state->account())
        return -1;
    const QString id = state->account()->id();
    for (int row = 0; row < _users.size(); ++row) {
        if (_users.at(row)->account()->id() == id)
            return row;
    }
    return -1;
}

// Takes an account id here, not a row: if the account with id 3 sits in row 0, its image is found
// under 3. An unknown id gives a null image.
QImage UserModel::avatarById(int id) const
{
    const QString text = QString::number(id);
    for (const User *user : _users) {
        if (user->account()->id() == text)
            return user->avatarImage();
    }
    return {};
}

QImage UserModel::syncStatusIconImage(int id) const
{
    const User *user = this->user(id);
    if (!user)
        return {};
    // QIcon reads resources by a path starting with a colon, not by a qrc address, so qrc:/a/b.svg
    // is turned into :/a/b.svg.
    const QString path = QLatin1Char(':') + user->syncStatusIcon().path(QUrl::FullyDecoded);
    return QIcon(path).pixmap(18, 18).toImage();
}

bool UserModel::isUserConnected(int id) const
{
    const User *user = this->user(id);
    return user && user->isConnected();
}

QSharedPointer<UserStatusConnector> UserModel::userStatusConnector(int id) const
{
    const User *user = this->user(id);
    return user ? user->account()->userStatusConnector() : nullptr;
}

void UserModel::fetchCurrentActivityModel()
{
    if (User *user = currentUser())
        user->slotRefresh();
}

void UserModel::fetchActivityPreview(int id)
{
    if (User *user = this->user(id))
        user->slotRefreshActivityPreview();
}

void UserModel::dismissNotification(int id, int activityIndex)
{
    if (User *user = this->user(id))
        user->activityModel()->slotTriggerDismiss(activityIndex);
}

void UserModel::triggerNotificationAction(int id, int activityIndex, int actionIndex)
{
    if (User *user = this->user(id))
        user->activityModel()->slotTriggerAction(activityIndex, actionIndex);
}

void UserModel::openCurrentAccountLocalFolder()
{
    if (User *user = currentUser())
        user->openLocalFolder();
}

void UserModel::openCurrentAccountServer()
{
    if (User *user = currentUser())
        user->openServer();
}

void UserModel::openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath)
{
    if (User *user = currentUser())
        user->openFolderLocallyOrInBrowser(fullRemotePath);
}

// Selects a row, or clears the selection for a negative id; a row past the end is ignored. The
// account id is stored only when the row number changes and the id is a number.
void UserModel::setCurrentUserId(int id)
{
    if (id >= 0 && id < _users.size()) {
        User *chosen = _users.at(id);
        const bool moveFlag = !chosen->isCurrentUser();
        if (moveFlag) {
            for (User *user : std::as_const(_users))
                user->setCurrentUser(false);
            chosen->setCurrentUser(true);
        }
        // The row number can stay the same while the user in it changes: when the current row is
        // removed, the next user moves up into it. Only the flag tells the two cases apart, and
        // the views are told only if it moved.
        if (_currentUserId == id) {
            if (moveFlag)
                Q_EMIT currentUserChanged();
            return;
        }
        bool ok = false;
        const uint accountId = chosen->account()->id().toUInt(&ok, 10);
        if (ok)
            ConfigFile().setLastSelectedAccount(accountId);
        _currentUserId = id;
        Q_EMIT currentUserChanged();
        return;
    }
    // Reached for a negative id and for one past the end; only the negative one clears the
    // selection, and repeating it emits nothing.
    if (id < 0 && id != _currentUserId) {
        _currentUserId = id;
        Q_EMIT currentUserChanged();
    }
}

void UserModel::login(int id)
{
    if (User *user = this->user(id))
        user->login();
}

void UserModel::logout(int id)
{
    if (User *user = this->user(id))
        user->logout();
}

void UserModel::removeAccount(int id)
{
    User *user = this->user(id);
    if (!user)
        return;
    // The text is shown as rich text, so the name is escaped to keep characters such as < from
    // being read as markup.
    QMessageBox box(QMessageBox::Question, tr("Confirm Account Removal"),
                    tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>"
                       "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
                            .arg(Utility::escape(Utility::shortenedName(user->name(), nullptr))),
                    QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QPushButton *yes = box.addButton(tr("Remove connection"), QMessageBox::YesRole);
    box.addButton(tr("Cancel"), QMessageBox::NoRole);
    box.exec();
    // Dismissing the dialog without a choice counts as Cancel, since only a click on the remove
    // button goes on.
    if (box.clickedButton() != yes)
        return;

    // The account manager's removal signal normally takes the row out; a state it does not
    // list any more leaves the row to be taken out here.
    const QPointer<User> guard(user);
    user->removeAccount();
    if (guard) {
        // If the removal signal has already taken the row out, the lookup gives -1 and nothing is
        // removed twice.
        const int row = int(_users.indexOf(user));
        if (row >= 0)
            removeUserAt(row);
    }
}

// Matches the very state object that was removed, not its account id, and stops at the first
// match. A state without a row is ignored.
void UserModel::onAccountRemoved(AccountState *state)
{
    for (int row = 0; row < _users.size(); ++row) {
        if (_users.at(row)->accountState().data() == state) {
            removeUserAt(row);
            return;
        }
    }
}

void UserModel::removeUserAt(int row)
{
    User *user = _users.at(row);
    beginRemoveRows({}, row, row);
    // From here until the selection is corrected below, _currentUserId may be one too high or name
    // a different user, and slots run by the signals in between see it that way.
    _users.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
    // Its slots must not run for an account that is gone: it goes now, its signals with it.
    disconnect(user, nullptr, this, nullptr);
    user->deleteLater();

    const int remaining = int(_users.size());
    // Keeps the same user selected where possible. With rows A, B, C and B current, removing A
    // moves the selection from 1 to 0, still B; removing B leaves it at 1, now C. If C is current
    // and goes, row 1 with B takes over. Removing a row below the current one changes nothing.
    if (remaining > 1) {
        if (row < _currentUserId)
            setCurrentUserId(_currentUserId - 1);
        else if (row == _currentUserId)
            setCurrentUserId(row < remaining ? row : row - 1);
    } else {
        // One user left gives row 0, which is then selected whichever row went; none left gives
        // -1, which clears the selection.
        setCurrentUserId(remaining - 1);
    }
}

} // namespace HKV

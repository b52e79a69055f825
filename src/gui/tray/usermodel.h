/*
 * Declares the list model that gives the tray's views one row per user, read through named roles,
 * and lets them act on a user by id. The current user is kept as an id rather than a pointer and
 * is looked up when asked for, and one signal announces a change of it. Code that needs only a
 * user's account state or status connector can go through the base interface instead, as
 * UserStatusSelectorModel does.
 */
#pragma once

#include "accountstate.h"
#include "folder.h"
#include "usermodelinterface.h"
#include "userstatusconnector.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>

namespace HKV {

class User;

// The tray's users, one per account, in the order the accounts came; it knows which one the
// tray windows show and carries what the tray does to a user.
class UserModel : public QAbstractListModel, public UserModelInterface
{
    Q_OBJECT
    Q_PROPERTY(HKV::User *currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    // The numbers start above Qt::UserRole, the range Qt leaves to models, so they do not collide
    // with the built-in roles such as Qt::DisplayRole.
    enum UserRoles {
        NameRole = Qt::UserRole + 1,
        ServerRole,
        ServerHasUserStatusRole,
        StatusRole,
        StatusIconRole,
        StatusEmojiRole,
        StatusMessageRole,
        DesktopNotificationsAllowedRole,
        AvatarRole,
        IsCurrentUserRole,
        IsConnectedRole,
        IdRole,
        CanLogoutRole,
        RemoveAccountTextRole,
        SyncStatusIconRole,
        SyncStatusOkRole,
        RecentActivitiesRole,
        AssistantEnabledRole,
        TrayNotificationsRole,
        AccountAlertRole,
    };
    Q_ENUM(UserRoles)

    static UserModel *instance();
    ~UserModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Asks with an invalid parent, which in a list model stands for the top level, so this is the
    // number of users.
    int count() const { return rowCount(); }
    User *user(int id) const;
    // Resolved on each call, so there is no second pointer to clear when a user is deleted.
    User *currentUser() const { return user(_currentUserId); }
    int currentUserId() const { return _currentUserId; }
    User *findUserForAccount(HKV::AccountState *state) const;
    int findUserIdForAccount(HKV::AccountState *state) const override;
    HKV::AccountState *accountStateOfUser(int id) const override;
    // id is an account id here, as the avatar image URLs carry it.
    QImage avatarById(int id) const;
    QImage syncStatusIconImage(int id) const;

    Q_INVOKABLE bool isUserConnected(int id) const;
    // The caller shares ownership: UserStatusSelectorModel holds on to the connector until it is
    // reset or given another user.
    Q_INVOKABLE QSharedPointer<HKV::UserStatusConnector> userStatusConnector(int id) const override;

Q_SIGNALS:
    void addAccount();
    // Notifies both currentUser and currentUserId, so bindings to either are read again together.
    void currentUserChanged();
    void countChanged();

public Q_SLOTS:
    void fetchCurrentActivityModel();
    void fetchActivityPreview(int id);
    void dismissNotification(int id, int activityIndex);
    void triggerNotificationAction(int id, int activityIndex, int actionIndex);
    void openCurrentAccountLocalFolder();
    void openCurrentAccountServer();
    void openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath);
    void setCurrentUserId(int id);
    void login(int id);
    void logout(int id);
    void removeAccount(int id) override;

private:
    UserModel();

    void buildUserList();
    void addUsers();
    void addUser(const HKV::AccountStatePtr &accountState, bool isCurrent = false);
    // Takes the row out, picks the current user again and deletes the user.
    void removeUserAt(int row);
    void onAccountRemoved(HKV::AccountState *state);
    void onFolderActivity(HKV::Folder *folder, const HKV::Folder::Activity &notice);
    // The member pointer type admits only signals of User that take no arguments.
    void forward(User *user, void (User::*signal)(), const QList<int> &roles);

    QList<User *> _users;
    // No row has the number -1, so it stands for no user until one is picked.
    int _currentUserId = -1;
    bool _init = true;
};

} // namespace HKV

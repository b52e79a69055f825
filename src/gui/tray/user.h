#pragma once

#include "accountstate.h"
#include "activity.h"
#include "activitylistmodel.h"
#include "filenamemimetypes.h"
#include "progressinfo.h"
#include "syncfileitem.h"
#include "trayfolderinfo.h"
#include "userstatus.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QMimeDatabase>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>

class QNetworkReply;

namespace HKV {

class Folder;

// The tray's side of one account: its activity list, the few values the tray views bind to,
// and the refresh of its server notifications and activities.
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(QColor headerTextColor READ headerTextColor NOTIFY headerTextColorChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus NOTIFY serverHasUserStatusChanged)
    Q_PROPERTY(HKV::UserStatus::OnlineStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QUrl statusIcon READ statusIcon NOTIFY statusChanged)
    Q_PROPERTY(QString statusEmoji READ statusEmoji NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(bool desktopNotificationsAllowed READ isDesktopNotificationsAllowed NOTIFY
                       desktopNotificationsAllowedChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(QVariantList recentActivities READ recentActivities NOTIFY recentActivitiesChanged)
    Q_PROPERTY(QVariantList trayNotifications READ trayNotifications NOTIFY trayNotificationsChanged)
    Q_PROPERTY(QVariantMap accountAlert READ accountAlert NOTIFY accountAlertChanged)
    Q_PROPERTY(QUrl syncStatusIcon READ syncStatusIcon NOTIFY syncStatusChanged)
    Q_PROPERTY(bool syncStatusOk READ syncStatusOk NOTIFY syncStatusChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(bool needsToSignTermsOfService READ needsToSignTermsOfService NOTIFY accountStateChanged)
    Q_PROPERTY(QVariantList groupFolders READ groupFolders NOTIFY groupFoldersChanged)
    Q_PROPERTY(bool canLogout READ canLogout CONSTANT)
    Q_PROPERTY(bool isAssistantEnabled READ isAssistantEnabled NOTIFY assistantStateChanged)
public:
    // The action word of the "Retry all uploads" entry: the user forces a sync of its folder.
    static constexpr char retryAllUploadsVerb[] = "RETRY_ALL_UPLOADS";

    // Shifts the clock the user reads (refresh throttles, expiry, the notified-id record), so
    // that tests step through minutes and hours.
    static void setTimeShift(std::chrono::milliseconds shift);

    User(AccountStatePtr accountState, const bool &isCurrent, QObject *parent = nullptr);
    ~User() override;

    AccountPtr account() const;
    AccountStatePtr accountState() const { return _accountState; }
    ActivityListModel *activityModel() const { return _activityModel; }
    bool isCurrentUser() const { return _isCurrentUser; }
    void setCurrentUser(bool isCurrent) { _isCurrentUser = isCurrent; }
    Folder *getFolder() const;

    QString name() const;
    QString server(bool shortened = true) const;
    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;
    bool serverHasUserStatus() const;
    UserStatus::OnlineStatus status() const;
    QUrl statusIcon() const;
    QString statusEmoji() const;
    QString statusMessage() const;
    bool isDesktopNotificationsAllowed() const;
    bool hasLocalFolder() const { return getFolder() != nullptr; }
    QString avatarUrl() const;
    QImage avatarImage() const;
    QVariantList recentActivities() const;
    QVariantList trayNotifications() const;
    // Current even while a refresh waits for its pass of the event loop.
    QVariantMap accountAlert() const { return _accountAlertRefreshScheduled ? computeAccountAlert() : _accountAlert; }
    QUrl syncStatusIcon() const { return _syncStatusIcon; }
    bool syncStatusOk() const { return _syncStatusOk; }
    bool isConnected() const;
    bool needsToSignTermsOfService() const;
    QVariantList groupFolders() const { return _groupFolders; }
    bool canLogout() const;
    bool isAssistantEnabled() const;

    void openLocalFolder() const;
    void openFolderLocallyOrInBrowser(const QString &fullRemotePath) const;
    void login() const;
    void logout() const;
    void removeAccount() const;
    void refreshNow() { slotRefresh(); }

    void refreshAccountAlert();
    QVariantMap computeAccountAlert() const;
    // Once per pass of the event loop: the alert reads the whole activity list.
    void scheduleAccountAlertRefresh();
    void refreshSyncStatus();

    bool canShowDesktopNotification(qint64 id);
    bool isNotificationNotified(qint64 id);
    int notificationRequestsRunning() const { return int(_runningRequests.size()); }
    bool isNotificationFetchRunning() const { return _isNotificationFetchRunning; }

Q_SIGNALS:
    void nameChanged();
    void hasLocalFolderChanged();
    void avatarChanged();
    void recentActivitiesChanged();
    void trayNotificationsChanged();
    void accountAlertChanged();
    void accountStateChanged();
    void serverHasUserStatusChanged();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void headerColorChanged();
    void headerTextColorChanged();
    void accentColorChanged();
    void syncStatusChanged();
    void groupFoldersChanged();
    void assistantStateChanged();

public Q_SLOTS:
    void slotItemCompleted(const QString &folder, const HKV::SyncFileItemPtr &item);
    void slotProgressInfo(const QString &folder, const HKV::ProgressInfo &progress);
    void slotAddError(const QString &folderAlias, const QString &message, HKV::ErrorCategory category);
    void slotAddErrorToGui(const QString &folderAlias, HKV::SyncFileItem::Status status, const QString &errorMessage,
                           const QString &subject, HKV::ErrorCategory category);
    void slotAddNotification(const HKV::Folder *folder, const HKV::Activity &activity);
    void slotNotificationRequestFinished(int statusCode);
    void slotNotifyNetworkError(QNetworkReply *reply);
    void slotEndNotificationRequest(int replyCode);
    void slotNotifyServerFinished(const QString &reply, int replyCode);
    void slotSendNotificationRequest(const QString &accountId, const QString &link, const QByteArray &verb, int row);
    void slotBuildNotificationDisplay(const HKV::ActivityList &list);
    void slotNotificationFetchFinished();
    void slotBuildIncomingCallDialogs(const HKV::ActivityList &list);
    void slotRefreshNotifications();
    void slotRefreshActivitiesInitial();
    void slotRefreshActivityPreview();
    void slotRefreshActivities();
    void slotRefresh();
    void slotRefreshUserStatus();
    void slotRefreshImmediately();
    void setNotificationRefreshInterval(std::chrono::milliseconds interval);
    void forceSyncNow() const;
    void openServer() const;
    void slotAccountCapabilitiesChangedRefreshGroupFolders();
    void slotFetchGroupFolders();

private Q_SLOTS:
    void slotPushNotificationsReady();
    void slotDisconnectPushNotifications();
    void slotReceivedPushFilesChanges(HKV::Account *account);
    void slotReceivedPushFileIdsChanges(HKV::Account *account, const QList<qint64> &fileIds);
    void slotReceivedPushNotification(HKV::Account *account);
    void slotReceivedPushActivity(HKV::Account *account);
    void slotCheckExpiredActivities();
    void slotGroupFoldersFetched(QNetworkReply *reply);
    void slotQuotaChanged(const qint64 &usedBytes, const qint64 &availableBytes);
    void checkNotifiedNotifications();
    void showDesktopNotification(const QString &title, const QString &message, qint64 notificationId);
    void showDesktopNotification(const HKV::Activity &activity);
    void showDesktopNotification(const HKV::ActivityList &activityList);
    void showDesktopVarloNotification(const HKV::Activity &activity);

private:
    static qint64 steadyMs();
    static qint64 epochMs();
    bool usePushNotificationsIfReady();
    void connectPushNotifications() const;
    bool isOwnFolder(const Folder *folder) const;
    bool isActivitiesVisible() const;
    void processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item);
    QString fileTypeIconSource(const QString &mimeType, bool directory);
    void showCertificateMigrationNotice();
    // Adds a record the list does not show yet, so that a repeat neither doubles the row nor
    // signals it again.
    void addNotificationOnce(const Activity &activity);
    void markNotified(qint64 id, bool serverNotification);
    void appendGroupFolder(const QString &mountPoint);
    void prependRootFolder();
    // A confirm request ends once, at whichever of its reports comes first.
    bool isRunningRequest(QObject *job) const;

    AccountStatePtr _accountState;
    bool _isCurrentUser;
    bool _accountAlertRefreshScheduled = false;
    ActivityListModel *_activityModel;
    QVariantMap _accountAlert;
    QVariantList _groupFolders;
    QTimer _expiredActivitiesCheckTimer;
    QTimer _notificationCheckTimer;
    // Steady milliseconds of the last polled refresh, of the last preview refresh and of the last
    // single desktop notification; unset before the first.
    std::optional<qint64> _timeSinceLastCheck;
    std::optional<qint64> _activityPreviewTimer;
    std::optional<qint64> _lastNotificationTimer;
    // Ids already announced or listed. Server notification ids are also kept apart: they are
    // forgotten only when the server stops listing them, the client's own after an hour.
    QSet<qint64> _notifiedNotifications;
    QSet<qint64> _notifiedServerNotifications;
    QMimeDatabase _mimeDatabase;
    FileNameMimeTypes _fileNameMimeTypes;
    // The address of each file type's icon on the server named by _fileTypeIconBase, by type
    // (a folder's under the empty type).
    QHash<QString, QString> _fileTypeIconSources;
    QString _fileTypeIconBase;
    // Confirm requests in flight, each with the record it acts on.
    QHash<QObject *, Activity> _runningRequests;
    bool _isNotificationFetchRunning = false;
    int _lastQuotaPercentage = 0;
    Activity _quotaWarningNotification;
    QUrl _syncStatusIcon;
    bool _syncStatusOk = true;
};

} // namespace HKV

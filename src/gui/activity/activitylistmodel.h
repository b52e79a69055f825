#pragma once

#include "activity.h"
#include "activityrows.h"
#include "datetimeprovider.h"

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace HKV {

class AccountState;
class ConflictDialog;
class InvalidFilenameDialog;
class CaseClashFilenameDialog;

// One account's activities, notifications, errors and synced items, in insertion order; the
// views sort them through SortedActivityListModel.
class ActivityListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int maxActionButtons READ maxActionButtons CONSTANT)
    Q_PROPERTY(HKV::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool hasSyncConflicts READ hasSyncConflicts NOTIFY hasSyncConflictsChanged)
    Q_PROPERTY(HKV::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)
public:
    enum DataRole {
        IconRole = Qt::UserRole + 1,
        AccountRole,
        ObjectTypeRole,
        ObjectIdRole,
        ObjectNameRole,
        ActionsLinksRole,
        ActionsLinksContextMenuRole,
        ActionsLinksForActionButtonsRole,
        ActionTextRole,
        ActionTextColorRole,
        ActionRole,
        MessageRole,
        DisplayPathRole,
        PathRole,
        OpenablePathRole,
        DisplayLocationRole,
        LinkRole,
        PointInTimeRole,
        AccountConnectedRole,
        DisplayActions,
        ShowFileDetailsRole,
        ShareableRole,
        DismissableRole,
        IsCurrentUserFileActivityRole,
        ThumbnailRole,
        VarloNotificationConversationTokenRole,
        VarloNotificationMessageIdRole,
        VarloNotificationMessageSentRole,
        VarloNotificationUserAvatarRole,
        ActivityIndexRole,
        ActivityRole,
        ActivityIntegrationRole,
    };
    Q_ENUM(DataRole)

    enum ErrorType {
        SyncError = 0,
        NetworkError = 1,
    };
    Q_ENUM(ErrorType)

    // Monotonic milliseconds; tests replace it to step over the wait before network errors show.
    using Clock = std::function<qint64()>;
    static void setClock(Clock clock);
    static constexpr qint64 networkErrorDelayMs = 180000;

    // What a dialog that resolves the file problem of a row is asked to show. The paths are
    // absolute and lie inside the row's folder: the local and the remote version of a conflict,
    // the conflicting and the conflict-tagged file of a case clash, the refused name.
    struct FileProblemDialogRequest
    {
        enum Kind { Conflict, CaseClash, InvalidName, InvalidNameOnServer };
        Kind kind = Conflict;
        QString folderAlias;
        QStringList paths;
        // Called by the dialog once the user has resolved the problem, with the path it names.
        std::function<void(const QString &path)> resolved;
    };
    using FileProblemDialogOpener = std::function<void(const FileProblemDialogRequest &request)>;
    // The program's file dialogs open these requests; until one is set, a request is logged as
    // not shown.
    static void setFileProblemDialogOpener(FileProblemDialogOpener opener);

    explicit ActivityListModel(QObject *parent = nullptr);
    explicit ActivityListModel(HKV::AccountState *accountState, QObject *parent = nullptr);
    ~ActivityListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    QHash<int, QByteArray> roleNames() const override;

    HKV::AccountState *accountState() const;
    bool hasSyncConflicts() const { return _hasSyncConflicts; }
    ActivityList allConflicts() const { return _conflictsList; }
    static constexpr int maxActionButtons() { return 3; }
    bool currentlyFetching() const { return _currentlyFetching; }

    QVariantList recentActivityPreviewData(int maxEntries) const;
    QVariantList notificationPreviewData() const;

    // The clock the relative times ("5min") are told by: the system's unless one is given.
    void setDateTimeProvider(std::unique_ptr<HKV::DateTimeProvider> provider);

    // The rows as records, in list order: a copy, built row by row.
    ActivityList activityList() const { return _finalList.toList(); }
    Activity activityAt(int row) const { return _finalList.at(row); }
    bool containsActivity(const Activity &activity) const { return _finalList.contains(activity); }
    const ActivityList &errorList() const { return _errorsList; }
    // The sync results and file statuses of the rows, each once: what the account's alert
    // weighs, without a walk over every row.
    QList<SyncResult::Status> syncResultStatuses() const;
    QList<SyncFileItem::Status> syncFileItemStatuses() const;

public Q_SLOTS:
    void fetchMore(const QModelIndex &parent) override;
    void slotRefreshActivity();
    void slotRefreshActivityInitial();
    void slotRemoveAccount();
    void slotTriggerDefaultAction(int activityIndex);
    void slotTriggerAction(int activityIndex, int actionIndex);
    void slotTriggerDismiss(int activityIndex);
    void sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
                          const QString &replyTo);
    void addNotificationToActivityList(const HKV::Activity &activity);
    void addErrorToActivityList(const HKV::Activity &activity, HKV::ActivityListModel::ErrorType type);
    void addSyncFileItemToActivityList(const HKV::Activity &activity);
    void removeActivityFromActivityList(int row);
    void removeActivityFromActivityList(const HKV::Activity &activity);
    void removeActivitiesFromActivityList(const HKV::ActivityList &activities);
    void removeOutdatedNotifications(const HKV::ActivityList &receivedNotifications);
    void setAccountState(HKV::AccountState *state);
    void setReplyMessageSent(int activityIndex, const QString &message);
    void setCurrentItem(int currentItem);

Q_SIGNALS:
    void accountStateChanged();
    void hasSyncConflictsChanged();
    void allConflictsChanged();
    void recentActivityPreviewDataChanged();
    void notificationPreviewDataChanged();
    void activityListChanged();
    void activityJobStatusCode(int statusCode);
    // accountId: the id (Account::id) of the row's account, which unlike its display name tells
    // two accounts of the same user on the same server apart.
    void sendNotificationRequest(const QString &accountId, const QString &link, const QByteArray &verb, int row);
    void interactiveActivityReceived();
    void showSettingsDialog();

protected Q_SLOTS:
    void activitiesReceived(const QJsonDocument &json, int statusCode);
    void setAndRefreshCurrentlyFetching(bool value);
    void setDoneFetching(bool value) { _doneFetching = value; }
    void setHideOldActivities(bool value) { _hideOldActivities = value; }
    void setDisplayActions(bool value) { _displayActions = value; }
    virtual void startFetchJob();

private Q_SLOTS:
    void addEntriesToActivityList(const HKV::ActivityList &activities);
    void accountStateHasChanged();
    void ingestActivities(const QJsonArray &activities);
    void appendMoreActivitiesAvailableEntry();
    void insertOrRemoveDummyFetchingActivity();
    void triggerCaseClashAction(const HKV::Activity &activity);

private:
    void startRelativeTimeRefresh();
    bool canFetchActivities() const;
    void openConflictDialog(const HKV::Activity &activity);
    void openInvalidFilenameDialog(const HKV::Activity &activity);
    void setHasSyncConflicts(bool value);
    void watchAccountState();
    enum Preview { RecentPreview = 0x1, NotificationPreview = 0x2 };
    static constexpr int recentPreviewSize = 5;
    // Marks previews for rebuilding: they are rebuilt when read, and their change signals
    // come once per pass of the event loop, however many rows a sync added in it.
    void updatePreviewData(int previews = RecentPreview);
    void rebuildPreviewsIfStale() const;
    void signalPreviewChanges();
    QVariantList buildRecentActivityPreview(int maxEntries) const;
    QVariantList recentPreviewEntries(const QList<int> &rows, int maxEntries) const;
    QVariantList buildNotificationPreview() const;
    bool isTitledRecentRow(int row) const;
    // The newest recent rows with a title, at most maxEntries, newest first.
    QList<int> titledRecentRows(int maxEntries) const;
    QList<int> newestTitledRecentRows() const;
    // The rows take accepts, newest first (rows of one time in list order); only the first
    // limit of them when limit is not negative.
    QList<int> rowsNewestFirst(bool (ActivityRows::*take)(qsizetype) const, qsizetype limit = -1) const;
    void sortNewestFirst(QList<int> &rows, qsizetype limit) const;
    void countStatusOf(const Activity &activity, int change);
    QString serverRelativePath(const Activity &activity, const QString &path) const;
    QString checkedLocalFile(const QString &serverPath, const AccountPtr &account) const;
    QString localPath(const Activity &activity, const AccountPtr &account) const;
    QString displayPath(const Activity &activity, const AccountPtr &account) const;
    QString iconSource(const Activity &activity) const;
    // The row's first preview with the type its local file's content gives.
    PreviewData previewTypedByContent(int row, Activity activity, const AccountPtr &account) const;

    Activity _dummyFetchingActivity;
    ActivityList _activityLists;
    ActivityList _errorsList;
    ActivityList _conflictsList;
    // data() stores the file type it read for a row's preview.
    mutable ActivityRows _finalList;
    mutable QVariantList _recentActivityPreviewCache;
    mutable QVariantList _notificationPreviewCache;
    mutable int _stalePreviews = 0;
    // The rows of the recent preview, and how many leading rows of the list they were chosen
    // from; -1 when rows were removed since.
    mutable QList<int> _recentPreviewRows;
    mutable qsizetype _recentPreviewWeighed = -1;
    // Rows per sync result status and per file status.
    QHash<int, int> _syncResultStatusRows;
    QHash<int, int> _syncFileItemStatusRows;
    bool _previewSignalScheduled = false;
    // The previews as last signalled.
    QVariantList _signalledRecentActivityPreview;
    QVariantList _signalledNotificationPreview;
    QSet<qint64> _presentedActivityIds;
    QSet<qint64> _activeNotificationIds;
    bool _displayActions = true;
    qint64 _currentItem = 0;
    bool _showMoreActivitiesAvailableEntry = false;
    QPointer<ConflictDialog> _currentConflictDialog;
    QPointer<InvalidFilenameDialog> _currentInvalidFilenameDialog;
    QPointer<CaseClashFilenameDialog> _currentCaseClashFilenameDialog;
    QPointer<AccountState> _accountState;
    // Says once a minute that the "5min ago" texts have moved on, so that an open list follows.
    QTimer _relativeTimeRefresh;
    std::unique_ptr<HKV::DateTimeProvider> _clock;
    bool _currentlyFetching = false;
    bool _doneFetching = false;
    bool _hideOldActivities = true;
    bool _hasSyncConflicts = false;
    bool _accountWasConnected = false;
    // When the account was seen to lose its connection; empty while it is connected.
    std::optional<qint64> _disconnectedSince;
};

} // namespace HKV

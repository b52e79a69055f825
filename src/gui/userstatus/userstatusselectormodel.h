#pragma once

#include "datetimeprovider.h"
#include "userstatus.h"
#include "userstatusconnector.h"

#include <QObject>
#include <QSharedPointer>
#include <QUrl>
#include <QVariantList>

#include <deque>
#include <memory>
#include <optional>

namespace HKV {

// The editable status of one account behind the user-status window: online status, message,
// emoji and clear time, sent through the account's shared connector.
class UserStatusSelectorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int userIndex READ userIndex WRITE setUserIndex NOTIFY userIndexChanged)
    Q_PROPERTY(QString userStatusMessage READ userStatusMessage WRITE setUserStatusMessage NOTIFY userStatusChanged)
    Q_PROPERTY(QString userStatusEmoji READ userStatusEmoji WRITE setUserStatusEmoji NOTIFY userStatusChanged)
    Q_PROPERTY(
            HKV::UserStatus::OnlineStatus onlineStatus READ onlineStatus WRITE setOnlineStatus NOTIFY userStatusChanged)
    Q_PROPERTY(QList<HKV::UserStatus> predefinedStatuses READ predefinedStatuses NOTIFY predefinedStatusesChanged)
    Q_PROPERTY(QVariantList clearStageTypes READ clearStageTypes CONSTANT)
    Q_PROPERTY(QString clearAtDisplayString READ clearAtDisplayString NOTIFY clearAtDisplayStringChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool busyStatusSupported READ busyStatusSupported NOTIFY busyStatusSupportedChanged)
    Q_PROPERTY(bool userStatusLoaded READ userStatusLoaded NOTIFY userStatusLoadedChanged)
    Q_PROPERTY(bool finishOnOnlineStatusSet READ finishOnOnlineStatusSet WRITE setFinishOnOnlineStatusSet NOTIFY
                       finishOnOnlineStatusSetChanged)
    Q_PROPERTY(QUrl onlineIcon READ onlineIcon CONSTANT)
    Q_PROPERTY(QUrl awayIcon READ awayIcon CONSTANT)
    Q_PROPERTY(QUrl dndIcon READ dndIcon CONSTANT)
    Q_PROPERTY(QUrl busyIcon READ busyIcon CONSTANT)
    Q_PROPERTY(QUrl invisibleIcon READ invisibleIcon CONSTANT)

public:
    enum class ClearStageType { DontClear = 0, HalfHour = 1, OneHour = 2, FourHour = 3, Today = 4, Week = 5 };
    Q_ENUM(ClearStageType)

    explicit UserStatusSelectorModel(QObject *parent = nullptr);
    explicit UserStatusSelectorModel(QSharedPointer<UserStatusConnector> connector, QObject *parent = nullptr);
    UserStatusSelectorModel(QSharedPointer<UserStatusConnector> connector,
                            std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent = nullptr);
    UserStatusSelectorModel(const UserStatus &userStatus, std::unique_ptr<DateTimeProvider> dateTimeProvider,
                            QObject *parent = nullptr);
    explicit UserStatusSelectorModel(const UserStatus &userStatus, QObject *parent = nullptr);
    ~UserStatusSelectorModel() override;

    int userIndex() const { return _userIndex; }
    QString userStatusMessage() const { return _userStatus.message(); }
    void setUserStatusMessage(const QString &message);
    QString userStatusEmoji() const { return _userStatus.icon(); }
    void setUserStatusEmoji(const QString &emoji);
    UserStatus::OnlineStatus onlineStatus() const { return _userStatus.state(); }
    void setOnlineStatus(UserStatus::OnlineStatus status);
    QList<UserStatus> predefinedStatuses() const { return _predefinedStatuses; }
    QVariantList clearStageTypes() const;
    QString clearAtDisplayString() const;
    QString errorMessage() const { return _errorMessage; }
    bool busyStatusSupported() const;
    bool userStatusLoaded() const { return _userStatusLoaded; }
    bool finishOnOnlineStatusSet() const { return _finishOnOnlineStatusSet; }
    QUrl onlineIcon() const;
    QUrl awayIcon() const;
    QUrl dndIcon() const;
    QUrl busyIcon() const;
    QUrl invisibleIcon() const;

    Q_INVOKABLE QString clearAtReadable(const HKV::UserStatus &status) const;

public Q_SLOTS:
    void setUserIndex(int userIndex);
    void setFinishOnOnlineStatusSet(bool finishOnOnlineStatusSet);
    void setUserStatus();
    void clearUserStatus();
    void setClearAt(HKV::UserStatusSelectorModel::ClearStageType clearStageType);
    void setPredefinedStatus(const HKV::UserStatus &predefinedStatus);

Q_SIGNALS:
    void userIndexChanged();
    void errorMessageChanged();
    void busyStatusSupportedChanged();
    void userStatusLoadedChanged();
    void userStatusChanged();
    void clearAtDisplayStringChanged();
    void predefinedStatusesChanged();
    void finishOnOnlineStatusSetChanged();
    void finished();

private:
    // One send the connector took: where it came from (1: setUserStatus, 0: an online-status
    // change) and how many of its requests have not answered yet.
    struct PendingSend
    {
        int marker = 0;
        int requests = 0;
        bool failed = false;
    };

    void init();
    void reset();
    void onUserStatusFetched(const HKV::UserStatus &userStatus);
    void onPredefinedStatusesFetched(const QList<HKV::UserStatus> &statuses);
    void onUserStatusSet();
    void onMessageCleared();
    void onError(HKV::UserStatusConnector::Error error);

    // A write of the message or the emoji, which makes the message a custom one.
    void editCustomMessage(void (UserStatus::*setter)(const QString &), const QString &value);
    // Hands the working status to the connector; false when it refused.
    bool send(int marker);
    // A reply to the front send has arrived; the send once all of its replies have.
    std::optional<PendingSend> takeReply(bool failed);
    void sendDeferred();
    void setError(const QString &message);
    void clearError();
    void setUserStatusLoaded(bool loaded);
    void resetToDefault();
    QString readableClearAt(const Optional<ClearAt> &clearAt) const;

    int _userIndex = -1;
    bool _finishOnOnlineStatusSet = true;
    QSharedPointer<UserStatusConnector> _userStatusConnector;
    QList<UserStatus> _predefinedStatuses;
    UserStatus _userStatus;
    bool _userStatusLoaded = false;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
    std::deque<PendingSend> _pendingRequests;
    QString _errorMessage;
    // The message, emoji, clear time or predefined choice was edited and not yet sent: a fetch
    // of the shared connector then brings the online status only.
    bool _edited = false;
    // A send refused because one of ours was still running goes out when that one ends; the
    // marker it goes with, -1 for none.
    int _deferredMarker = -1;
    // What the connector told while it was handed a send.
    bool _inSend = false;
    bool _emojisRefusedInSend = false;
    bool _unsupportedInSend = false;
};

} // namespace HKV

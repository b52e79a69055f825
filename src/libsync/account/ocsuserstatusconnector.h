#pragma once

#include "userstatusconnector.h"

#include "syncfwd.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QWeakPointer>

#include <memory>

namespace HKV {

class DateTimeProvider;
class JsonApiJob;

// The user status over the server's OCS user-status interface. The capability flags are read
// once, at construction: the account makes a new connector for each capabilities document.
class PARVELLSYNC_EXPORT OcsUserStatusConnector : public UserStatusConnector
{
    Q_OBJECT
public:
    explicit OcsUserStatusConnector(const AccountPtr &account, QObject *parent = nullptr);
    ~OcsUserStatusConnector() override;

    void fetchUserStatus() override;
    void fetchPredefinedStatuses() override;
    bool setUserStatus(const UserStatus &userStatus) override;
    void clearMessage() override;
    UserStatus userStatus() const override { return _userStatus; }
    bool supportsBusyStatus() const override { return _userStatusBusySupported; }

    // The clock that clear times are computed from; the system's by default.
    void setDateTimeProvider(std::unique_ptr<DateTimeProvider> provider);

    // Seconds since the epoch at which the message is cleared; 0 for no clear time.
    quint64 clearAtToTimestamp(const Optional<ClearAt> &clearAt) const;

private Q_SLOTS:
    void onUserStatusFetched(const QJsonDocument &json, int statusCode);
    void onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode);
    void onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode);
    void onUserStatusMessageSet(const QJsonDocument &json, int statusCode);
    void onMessageCleared(const QJsonDocument &json, int statusCode);

private:
    void startFetchUserStatusJob();
    void startFetchPredefinedStatuses();
    void setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus);
    void setUserStatusMessage(const UserStatus &userStatus);
    void setUserStatusMessagePredefined(const UserStatus &userStatus);
    void setUserStatusMessageCustom(const UserStatus &userStatus);
    quint64 clearAtEndOfToTimestamp(const ClearAt &clearAt) const;
    // The clear time as the server takes it: seconds since the epoch, or null for none.
    QJsonValue clearAtValue(const Optional<ClearAt> &clearAt) const;
    // Sends a PUT with a JSON body through a job tracked in job.
    void startPut(QPointer<JsonApiJob> &job, const QString &path, const QJsonObject &body,
                  void (OcsUserStatusConnector::*handler)(const QJsonDocument &, int));
    // A job of the account whose reply goes to handler, or null once the account is gone.
    JsonApiJob *makeJob(const QString &path, QObject *parent,
                        void (OcsUserStatusConnector::*handler)(const QJsonDocument &, int));
    void logResponse(const QString &message, const QJsonDocument &json, int statusCode) const;

    // Weak: the account holds its connector, and a strong pointer back would keep both alive.
    QWeakPointer<Account> _account;
    bool _userStatusSupported = false;
    bool _userStatusEmojisSupported = false;
    bool _userStatusBusySupported = false;
    // Each tracks the one job of its kind that has not answered yet.
    QPointer<JsonApiJob> _clearMessageJob;
    QPointer<JsonApiJob> _setMessageJob;
    QPointer<JsonApiJob> _setOnlineStatusJob;
    QPointer<JsonApiJob> _getPredefinedStatusesJob;
    QPointer<JsonApiJob> _getUserStatusJob;
    UserStatus _userStatus;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
};

} // namespace HKV

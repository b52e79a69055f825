#pragma once

#include "activity.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>

#include <functional>

namespace HKV {

class AccountState;
class JsonApiJob;

// Fetches one account's server notifications once, and deletes itself afterwards.
class ServerNotificationHandler : public QObject
{
    Q_OBJECT
public:
    explicit ServerNotificationHandler(AccountState *accountState, QObject *parent = nullptr);

    // False when nothing was sent; the handler has then scheduled its deletion and emits nothing.
    bool startFetchNotifications();

    // What "now" is when a call is judged recent enough to ring; the system clock by default.
    using Clock = std::function<QDateTime()>;
    void setClock(const Clock &clock) { _clock = clock; }

Q_SIGNALS:
    void newNotificationList(const HKV::ActivityList &notifications);
    void newIncomingCallsList(const HKV::ActivityList &calls);
    void jobFinished();

public Q_SLOTS:
    void slotNotificationsReceived(const QJsonDocument &json, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);

private:
    // The account may go while a request runs; guarded so a late reply finds it gone.
    QPointer<AccountState> _accountState;
    QPointer<JsonApiJob> _notificationJob;
    Clock _clock = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace HKV

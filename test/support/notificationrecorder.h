#pragma once

#include "busservice.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace ParvellTest {

// A desktop notification service (org.freedesktop.Notifications) on a bus of the test that
// records the arguments of every Notify call it receives and shows nothing.
//
//     ParvellTest::NotificationRecorder notifications(_keyring->busAddress());
//     QVERIFY2(notifications.start(), qPrintable(notifications.errorString()));
//     ... code that notifies ...
//     QVERIFY(notifications.waitForNotifications(1));
class NotificationRecorder : public QObject
{
    Q_OBJECT
public:
    struct Notification
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    explicit NotificationRecorder(const QString &busAddress);
    ~NotificationRecorder() override;

    bool start();
    // Gives the name up, as a session without a notification service has none.
    void stop();
    QString errorString() const { return _service.errorString(); }
    // What GetCapabilities answers; "body" alone unless set.
    void setCapabilities(const QStringList &capabilities);
    QStringList capabilities() const;
    // GetCapabilities answers with an error, as a service that cannot tell does.
    void setRefusesCapabilities(bool refuses);
    bool refusesCapabilities() const;

    QList<Notification> notifications() const;
    // Waits, spinning the caller's event loop, until at least count calls were recorded.
    bool waitForNotifications(int count, int timeoutMs = 20000);

Q_SIGNALS:
    void notified();

private:
    friend class NotificationServiceObject;
    void record(const Notification &notification);

    BusService _service;
    mutable QMutex _mutex;
    QList<Notification> _notifications;
    QStringList _capabilities{QStringLiteral("body")};
    bool _refusesCapabilities = false;
};

} // namespace ParvellTest

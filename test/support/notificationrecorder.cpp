/*
 * Plays the desktop's notification service on a given bus and keeps what is sent to it. Notify
 * calls arrive in the service's thread and go through record() into a list under _mutex; a queued
 * signal then wakes waitForNotifications() in the recorder's thread. The capabilities a test sets
 * cross to the service under the same mutex.
 */
#include "notificationrecorder.h"

#include <QDBusContext>
#include <QMutexLocker>
#include <QSignalSpy>

namespace ParvellTest {

// The object on the bus; it lives in the service's thread and hands each call to the recorder.
class NotificationServiceObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationServiceObject(NotificationRecorder *recorder)
        : _recorder(recorder)
    { }

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                             const QString &body, const QStringList &actions, const QVariantMap &hints,
                             int expireTimeout)
    {
        _recorder->record({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        // Ids start at 1, as 0 is no valid notification id. A call that replaces a notification
        // gets a new id as well; replacesId is only recorded.
        return ++_lastId;
    }
    Q_SCRIPTABLE QStringList GetCapabilities()
    {
        // sendErrorReply() marks the call as answered, so the list returned below is not sent in
        // that case.
        if (_recorder->refusesCapabilities())
            sendErrorReply(QDBusError::Failed, QStringLiteral("capabilities unavailable"));
        return _recorder->capabilities();
    }
    Q_SCRIPTABLE QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Parvell tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("parvell-notification-recorder");
    }
    Q_SCRIPTABLE void CloseNotification(uint id) { Q_UNUSED(id) }

private:
    NotificationRecorder *_recorder;
    uint _lastId = 0;
};

NotificationRecorder::NotificationRecorder(const QString &busAddress)
    : _service(busAddress, QStringLiteral("org.freedesktop.Notifications"),
               QStringLiteral("/org/freedesktop/Notifications"))
{ }

NotificationRecorder::~NotificationRecorder()
{
    // The service's object holds a plain pointer to this recorder, so the service stops before the
    // members go.
    _service.stop();
}

bool NotificationRecorder::start()
{
    return _service.start([this] { return new NotificationServiceObject(this); });
}

void NotificationRecorder::setCapabilities(const QStringList &capabilities)
{
    const QMutexLocker locker(&_mutex);
    _capabilities = capabilities;
}

QStringList NotificationRecorder::capabilities() const
{
    const QMutexLocker locker(&_mutex);
    return _capabilities;
}

void NotificationRecorder::setRefusesCapabilities(bool refuses)
{
    const QMutexLocker locker(&_mutex);
    _refusesCapabilities = refuses;
}

bool NotificationRecorder::refusesCapabilities() const
{
    const QMutexLocker locker(&_mutex);
    return _refusesCapabilities;
}

void NotificationRecorder::stop()
{
    _service.stop();
}

void NotificationRecorder::record(const Notification &notification)
{
    {
        QMutexLocker lock(&_mutex);
        _notifications.append(notification);
    }
    // Called in the service's thread; the signal is emitted in the recorder's.
    QMetaObject::invokeMethod(
            this, [this] { Q_EMIT notified(); }, Qt::QueuedConnection);
}

QList<NotificationRecorder::Notification> NotificationRecorder::notifications() const
{
    QMutexLocker lock(&_mutex);
    return _notifications;
}

bool NotificationRecorder::waitForNotifications(int count, int timeoutMs)
{
    // The spy exists before the first count, so a notification recorded between count and wait
    // still ends the wait.
    QSignalSpy spy(this, &NotificationRecorder::notified);
    QDeadlineTimer deadline(timeoutMs);
    // The count covers all recorded notifications, not just new ones: with two stored, waiting for
    // three needs one more. It is taken again after each signal, as one from an earlier
    // notification may still be queued.
    while (notifications().size() < count) {
        if (deadline.hasExpired() || !spy.wait(int(deadline.remainingTime())))
            return notifications().size() >= count;
    }
    return true;
}

} // namespace ParvellTest

#include "notificationrecorder.moc"

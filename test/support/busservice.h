#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>

namespace ParvellTest {

// Serves one D-Bus object under a well-known name on a bus of the test, from a thread of its
// own, so that the code under test may call it blockingly from the test's thread. The object
// is made in that thread and deleted there.
class BusService
{
public:
    BusService(const QString &busAddress, const QString &serviceName, const QString &objectPath);
    ~BusService();
    Q_DISABLE_COPY_MOVE(BusService)

    // Makes the object with the factory (in the service's thread), registers it and takes the
    // name. False, with errorString(), when the bus refuses.
    template<typename Factory>
    bool start(Factory factory)
    {
        return startWith([factory] { return static_cast<QObject *>(factory()); });
    }
    void stop();

    QObject *object() const { return _object; }
    QString errorString() const { return _errorString; }
    QString connectionName() const { return _connectionName; }

private:
    bool startWith(const std::function<QObject *()> &factory);

    QString _busAddress;
    QString _serviceName;
    QString _objectPath;
    QString _connectionName;
    QString _errorString;
    QThread _thread;
    QObject _context; // lives in the thread: the target of what runs there
    QObject *_object = nullptr;
};

} // namespace ParvellTest

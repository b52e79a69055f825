/*
 * Runs a D-Bus object in a worker thread and takes it down again. A context object moved to that
 * thread is the target of blocking queued calls, through which the served object is made,
 * registered and deleted there while the caller waits. The bus name is taken last and given up
 * first, so that the name does not lead to an object not yet registered.
 */
#include "busservice.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QUuid>

namespace ParvellTest {

BusService::BusService(const QString &busAddress, const QString &serviceName, const QString &objectPath)
    : _busAddress(busAddress)
    , _serviceName(serviceName)
    , _objectPath(objectPath)
    , _connectionName(QStringLiteral("parvell-test-service-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    _context.moveToThread(&_thread);
}

BusService::~BusService()
{
    stop();
}

bool BusService::startWith(const std::function<QObject *()> &factory)
{
    if (_object)
        return true;
    _thread.start();
    auto bus = QDBusConnection::connectToBus(_busAddress, _connectionName);
    if (!bus.isConnected()) {
        _errorString = QStringLiteral("cannot connect to the bus: ") + bus.lastError().message();
        return false;
    }
    // Registered in its own thread, so that calls reach it there.
    QMetaObject::invokeMethod(
            &_context,
            [&] {
                _object = factory();
                if (!bus.registerObject(_objectPath, _object,
                                        QDBusConnection::ExportScriptableContents
                                                | QDBusConnection::ExportAllProperties)) {
                    _errorString = QStringLiteral("cannot register ") + _objectPath;
                    delete _object;
                    _object = nullptr;
                }
            },
            Qt::BlockingQueuedConnection);
    if (!_object)
        return false;
    if (!bus.registerService(_serviceName)) {
        _errorString = QStringLiteral("cannot take the name ") + _serviceName + QStringLiteral(": ")
                + bus.lastError().message();
        // The error text is taken before this, as stop() closes the connection.
        stop();
        return false;
    }
    return true;
}

void BusService::stop()
{
    // Also true after a start that failed halfway, where the object is null and deleting it does
    // nothing.
    if (_thread.isRunning()) {
        auto bus = QDBusConnection(_connectionName);
        if (bus.isConnected()) {
            bus.unregisterService(_serviceName);
            bus.unregisterObject(_objectPath);
        }
        QObject *object = _object;
        // Must come before quit(): without a running event loop the call would not be carried out,
        // and the caller would block.
        QMetaObject::invokeMethod(
                &_context, [object] { delete object; }, Qt::BlockingQueuedConnection);
        _object = nullptr;
        _thread.quit();
        _thread.wait();
    }
    QDBusConnection::disconnectFromBus(_connectionName);
}

} // namespace ParvellTest

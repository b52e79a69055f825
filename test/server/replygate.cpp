/*
 * Passes replies on to their context's thread, or holds them under a mutex until open() releases
 * them in the order they came; once open, the gate stays open.
 */
#include "replygate.h"

namespace HKV::TestServer {

void ReplyGate::pass(QObject *context, std::function<void()> send)
{
    QMutexLocker locker(&_mutex);
    // Queued even within the same thread, so send can't run while the mutex is held here.
    if (_open)
        QMetaObject::invokeMethod(context, std::move(send), Qt::QueuedConnection);
    else
        _held.append({QPointer<QObject>(context), std::move(send)});
}

void ReplyGate::open()
{
    QMutexLocker locker(&_mutex);
    _open = true;
    for (auto &[context, send] : _held) {
        // A reply the client gave up on meanwhile is gone.
        if (context)
            QMetaObject::invokeMethod(context.data(), std::move(send), Qt::QueuedConnection);
    }
    _held.clear();
}

bool ReplyGate::isOpen() const
{
    QMutexLocker locker(&_mutex);
    return _open;
}

} // namespace HKV::TestServer

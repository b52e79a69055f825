/*
 * Watches one item through an event filter and signals its wheel turns, moving the filter along
 * whenever the target changes.
 */
#include "wheelhandler.h"

#include <QQuickItem>
#include <QWheelEvent>

namespace HKV {

WheelHandler::WheelHandler(QObject *parent)
    : QObject(parent)
{ }

WheelHandler::~WheelHandler()
{
    // Null when the item was destroyed first, since QPointer clears itself.
    if (_target)
        _target->removeEventFilter(this);
}

QQuickItem *WheelHandler::target() const
{
    return _target;
}

void WheelHandler::setTarget(QQuickItem *target)
{
    if (target == _target)
        return;
    if (_target)
        _target->removeEventFilter(this);
    _target = target;
    if (_target)
        _target->installEventFilter(this);
    Q_EMIT targetChanged();
}

bool WheelHandler::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _target && event->type() == QEvent::Wheel)
        Q_EMIT wheel(QPointF(static_cast<QWheelEvent *>(event)->angleDelta()));
    // False passes the event on, so the target still gets it.
    return false;
}

} // namespace HKV

/*
 * Keeps an event filter on the window that holds the target and signals wheel events over it. Both
 * setTarget() and the target's windowChanged lead to watchWindow(), which moves the filter along.
 */
#include "wheelhandler.h"

#include <QEvent>
#include <QWheelEvent>

namespace HKV {

WheelHandler::WheelHandler(QObject *parent)
    : QObject(parent)
{ }

WheelHandler::~WheelHandler() = default;

void WheelHandler::setTarget(QQuickItem *target)
{
    if (_target == target)
        return;
    if (_target)
        disconnect(_target, &QQuickItem::windowChanged, this, &WheelHandler::watchWindow);
    _target = target;
    if (_target)
        connect(_target, &QQuickItem::windowChanged, this, &WheelHandler::watchWindow);
    watchWindow(_target ? _target->window() : nullptr);
    Q_EMIT targetChanged();
}

void WheelHandler::watchWindow(QQuickWindow *window)
{
    if (_window == window)
        return;
    if (_window)
        _window->removeEventFilter(this);
    _window = window;
    if (_window)
        _window->installEventFilter(this);
}

bool WheelHandler::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Wheel && _target && _target->isVisible()) {
        const auto *wheelEvent = static_cast<QWheelEvent *>(event);
        // The event's position is in window coordinates, so it is mapped into the item first.
        if (_target->contains(_target->mapFromScene(wheelEvent->position())))
            Q_EMIT wheel();
    }
    // False passes the event on, so the target still scrolls.
    return false;
}

} // namespace HKV

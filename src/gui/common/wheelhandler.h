#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace HKV {

// Tells a view of every wheel turned over its target, which still scrolls with it; the activity
// list stops scrolling itself to the top then.
class WheelHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)

public:
    explicit WheelHandler(QObject *parent = nullptr);
    ~WheelHandler() override;

    QQuickItem *target() const { return _target; }
    void setTarget(QQuickItem *target);

Q_SIGNALS:
    void targetChanged();
    void wheel();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchWindow(QQuickWindow *window);

    QPointer<QQuickItem> _target;
    // A flickable takes the wheel from its children without the event passing through it, so
    // the window's events are watched instead.
    QPointer<QQuickWindow> _window;
};

} // namespace HKV

#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>

namespace HKV {

// Tells a scrolling view's owner of every wheel turn over the view, so that it can give up a
// scroll it started itself; the view still scrolls as usual.
class WheelHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
public:
    explicit WheelHandler(QObject *parent = nullptr);
    ~WheelHandler() override;

    QQuickItem *target() const;
    void setTarget(QQuickItem *target);

Q_SIGNALS:
    void targetChanged();
    void wheel(QPointF angleDelta);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickItem> _target;
};

} // namespace HKV

/*
 * Draws a two-state button by hand at one fixed size. QAbstractButton holds the state and handles
 * input; paintEvent() reads that state afresh and keeps nothing of its own. The constants below
 * feed both the size hint and the drawing.
 */
#include "settingsswitch.h"

#include <QPainter>

namespace HKV {

namespace {
constexpr qreal trackWidth = 30;
constexpr qreal trackHeight = 16;
constexpr qreal knobRadius = 5;
// A gap of 3 plus the radius 5 puts the knob's centre 8 from the track's end, which is also half
// the track's height, so the gap above and below is 3 too.
constexpr qreal knobInset = 3 + knobRadius;
} // namespace

SettingsSwitch::SettingsSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SettingsSwitch::sizeHint() const
{
    return QSize(int(trackWidth), int(trackHeight));
}

QSize SettingsSwitch::minimumSizeHint() const
{
    return sizeHint();
}

void SettingsSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF track((width() - trackWidth) / 2, (height() - trackHeight) / 2, trackWidth, trackHeight);
    const bool checked = isChecked();

    QColor trackColor = checked ? QColor(0, 103, 158) : QColor(107, 107, 107);
    QColor knobColor(Qt::white);
    QColor shadowColor(0, 0, 0, 38);
    if (!isEnabled()) {
        trackColor.setAlphaF(checked ? 0.45 : 0.35);
        knobColor.setAlphaF(0.8);
        shadowColor.setAlphaF(0.08);
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, trackHeight / 2, trackHeight / 2);

    // With a track from 0 to 30 the centre is at 8 when off and at 30 - 8 = 22 when on.
    const QPointF knobCentre(checked ? track.right() - knobInset : track.left() + knobInset, track.center().y());
    const QRectF knob(knobCentre.x() - knobRadius, knobCentre.y() - knobRadius, 2 * knobRadius, 2 * knobRadius);

    painter.setBrush(shadowColor);
    painter.drawEllipse(knob.translated(0, 0.6));
    painter.setBrush(knobColor);
    painter.drawEllipse(knob);

    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.35);
        painter.setPen(QPen(ring, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        // The 2 wide pen straddles its path, so the path runs 1 inside the track; otherwise a
        // widget of exactly the hinted size would cut off half the stroke.
        const QRectF ringRect = track.adjusted(1, 1, -1, -1);
        painter.drawRoundedRect(ringRect, ringRect.height() / 2, ringRect.height() / 2);
    }
}

} // namespace HKV

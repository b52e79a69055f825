/*
 * Works out where a tray window goes and moves it there. A placement object takes one snapshot of
 * screen, icon and cursor; anchorIn picks the edge and point to lean on,
 * computeNotificationReferencePoint turns them into a point inside the available area, and
 * computeNotificationPosition hangs the window from it and shifts it back onto the screen. The
 * static functions apply the result to a real window, with the centre of the screen as the
 * fallback when neither an icon nor a known desktop gives a place.
 */
#include "traywindowplacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QScreen>

namespace HKV {

Q_DECLARE_LOGGING_CATEGORY(lcSystray)

namespace {

constexpr int notificationSpacing = 20;

} // namespace

TrayWindowPlacement::TrayWindowPlacement(const QRect &screenRect, const QRect &availableScreenRect,
                                         const QRect &trayIconGeometry, const QPoint &cursorPos)
    : _screenRect(screenRect)
    , _availableScreenRect(availableScreenRect)
    , _trayIconGeometry(trayIconGeometry)
    , _cursorPos(cursorPos)
{ }

TrayWindowPlacement::TrayWindowPlacement(const QRect &trayIconGeometry)
    : _trayIconGeometry(trayIconGeometry)
{
    // Without any screen the rectangles and the cursor position keep their defaults and give no
    // usable place; the static functions test currentScreen before they build an object.
    QScreen *screen = currentScreen();
    if (!screen)
        return;
    _screenRect = screen->geometry();
    _availableScreenRect = screen->availableGeometry();
    _cursorPos = QCursor::pos();
}

QScreen *TrayWindowPlacement::currentScreen()
{
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

QPoint TrayWindowPlacement::trayIconCenter() const
{
    return _trayIconGeometry.isValid() ? _trayIconGeometry.center() : _cursorPos;
}

Systray::TaskBarPosition TrayWindowPlacement::taskBarPosition() const
{
    // The bar is searched along the whole screen, since the available area leaves it out. On a
    // screen of 1920 by 1080 at (0, 0), an icon centred at (1800, 1060) is 19 from the bottom
    // (1079 - 1060), 1800 from the left, 1060 from the top and 119 from the right, so the bar
    // counts as being at the bottom.
    const QPoint c = trayIconCenter();
    // In the order that wins on equal distances.
    const std::pair<int, Systray::TaskBarPosition> distances[] = {
            {_screenRect.bottom() - c.y(), Systray::TaskBarPosition::Bottom},
            {c.x() - _screenRect.left(), Systray::TaskBarPosition::Left},
            {c.y() - _screenRect.top(), Systray::TaskBarPosition::Top},
            {_screenRect.right() - c.x(), Systray::TaskBarPosition::Right},
    };
    auto nearest = std::begin(distances);
    for (auto it = std::begin(distances); it != std::end(distances); ++it) {
        // Strictly less: an equal distance further down the table does not displace the earlier
        // edge.
        if (it->first < nearest->first)
            nearest = it;
    }
    return nearest->second;
}

TrayWindowPlacement::Anchor TrayWindowPlacement::anchorIn(const QRect &rect,
                                                          Systray::NotificationPosition position) const
{
    // A corner is taken in screen coordinates: compared with the centre of a screen that does
    // not begin at (0, 0), a corner given as the screen's size lands on the wrong side.
    switch (position) {
    case Systray::NotificationPosition::TopLeft:
        return {Systray::TaskBarPosition::Top, rect.topLeft()};
    case Systray::NotificationPosition::TopRight:
        return {Systray::TaskBarPosition::Top, rect.topRight()};
    case Systray::NotificationPosition::BottomLeft:
        return {Systray::TaskBarPosition::Bottom, rect.bottomLeft()};
    case Systray::NotificationPosition::BottomRight:
        return {Systray::TaskBarPosition::Bottom, rect.bottomRight()};
    case Systray::NotificationPosition::Default:
        break;
    }
    return {taskBarPosition(), trayIconCenter()};
}

QPoint TrayWindowPlacement::computeNotificationReferencePoint(int spacing, Systray::NotificationPosition position) const
{
    const QRect &r = _availableScreenRect;
    const Anchor anchor = anchorIn(r, position);
    qCDebug(lcSystray) << "screenRect:" << r;
    qCDebug(lcSystray) << "taskbarScreenEdge:" << anchor.edge;
    qCDebug(lcSystray) << "trayIconCenter:" << anchor.center;

    const QPoint centre = r.center();
    // The window goes to the half that holds the anchor. With an available area of 1920 by 1040,
    // an icon at x 1800 lies right of the centre 959, and a spacing of 20 gives x 1899; a bar at
    // the bottom gives y 1019.
    const int leftOrRight = anchor.center.x() < centre.x() ? r.left() + spacing : r.right() - spacing;
    const int topOrBottom = anchor.center.y() < centre.y() ? r.top() + spacing : r.bottom() - spacing;
    switch (anchor.edge) {
    case Systray::TaskBarPosition::Bottom:
        return {leftOrRight, r.bottom() - spacing};
    case Systray::TaskBarPosition::Left:
        return {r.left() + spacing, topOrBottom};
    case Systray::TaskBarPosition::Top:
        return {leftOrRight, r.top() + spacing};
    case Systray::TaskBarPosition::Right:
        return {r.right() - spacing, topOrBottom};
    }
    Q_UNREACHABLE();
}

QPoint TrayWindowPlacement::computeNotificationPosition(int width, int height, int spacing,
                                                        Systray::NotificationPosition position) const
{
    const QPoint ref = computeNotificationReferencePoint(spacing, position);
    const QRect &r = _screenRect;
    const Anchor anchor = anchorIn(r, position);

    // The reference point becomes the window corner nearest the anchor, so width and height are
    // taken off where the window must grow left or up. From (1899, 1019), a 400 by 200 window
    // starts at (1499, 819).
    const QPoint centre = r.center();
    const bool leftHalf = anchor.center.x() < centre.x();
    const bool upperHalf = anchor.center.y() < centre.y();
    QPoint topLeft;
    switch (anchor.edge) {
    case Systray::TaskBarPosition::Bottom:
        topLeft = ref - (leftHalf ? QPoint(0, height) : QPoint(width, height));
        break;
    case Systray::TaskBarPosition::Left:
        topLeft = upperHalf ? ref : ref - QPoint(0, height);
        break;
    case Systray::TaskBarPosition::Top:
        topLeft = leftHalf ? ref : ref - QPoint(width, 0);
        break;
    case Systray::TaskBarPosition::Right:
        topLeft = ref - (upperHalf ? QPoint(width, 0) : QPoint(width, height));
        break;
    }

    // Both corners inclusive, as the placement has always measured it.
    const QRect reference(topLeft, topLeft + QPoint(width, height));
    QRect window = reference;
    int dx = 0;
    // At most one shift per axis, with the left and top edges tested first. A right edge at 1930
    // on a screen ending at 1919 with spacing 20 moves by 1919 - 1930 - 20 = -31 and ends at 1899.
    if (window.left() < r.left())
        dx = r.left() + spacing - window.left();
    else if (window.right() > r.right())
        dx = r.right() - window.right() - spacing;
    int dy = 0;
    if (window.top() < r.top())
        dy = r.top() + spacing - window.top();
    else if (window.bottom() > r.bottom())
        dy = r.bottom() - window.bottom() - spacing;
    window.translate(dx, dy);

    qCDebug(lcSystray) << "taskbarScreenEdge:" << anchor.edge;
    qCDebug(lcSystray) << "screenRect:" << r;
    qCDebug(lcSystray) << "windowRect (reference)" << reference;
    qCDebug(lcSystray) << "windowRect (adjusted)" << window;
    qCDebug(lcSystray) << "referencePoint" << ref;
    return window.topLeft();
}

QPoint TrayWindowPlacement::screenCenterPosition(int width, int height) const
{
    // In an area centred at (959, 519), a 400 by 200 window starts at (759, 419); odd sizes are
    // halved downwards.
    return _availableScreenRect.center() - QPoint(width / 2, height / 2);
}

std::optional<QPoint> TrayWindowPlacement::notificationWindowPosition(int width, int height,
                                                                      const QString &desktop) const
{
    if (_trayIconGeometry.isValid())
        return computeNotificationPosition(width, height, notificationSpacing, Systray::NotificationPosition::Default);
    // The variable may be a list such as "ubuntu:GNOME", so a part of it is enough. There is no
    // icon to lean on here, and the window sits flush in the top right corner of the available
    // area.
    if (desktop.contains(QLatin1String("GNOME")))
        return computeNotificationPosition(width, height, 0, Systray::NotificationPosition::TopRight);
    return std::nullopt;
}

void TrayWindowPlacement::forceWindowInit(QQuickWindow *window)
{
    if (!window)
        return;
    // Made without being mapped: a window shown and hidden is withdrawn by the window manager
    // in its own time, and one shown again before that may never be mapped.
    window->create();
}

void TrayWindowPlacement::positionWindowAtScreenCenter(QQuickWindow *window)
{
    QScreen *screen = currentScreen();
    if (!window || !screen)
        return;
    window->setScreen(screen);
    const QRect geometry = window->geometry();
    // The icon's geometry may be empty, since centring uses only the available area, read afresh
    // here.
    window->setPosition(TrayWindowPlacement({}).screenCenterPosition(geometry.width(), geometry.height()));
}

void TrayWindowPlacement::positionNotificationWindow(QQuickWindow *window, const QRect &trayIconGeometry)
{
    QScreen *screen = currentScreen();
    if (!window || !screen)
        return;
    window->setScreen(screen);
    const QRect geometry = window->geometry();
    const std::optional<QPoint> position
            = TrayWindowPlacement(trayIconGeometry)
                      .notificationWindowPosition(geometry.width(), geometry.height(),
                                                  qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    if (!position) {
        positionWindowAtScreenCenter(window);
        return;
    }
    window->setPosition(*position);
}

} // namespace HKV

#pragma once

#include "systray.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

class QQuickWindow;
class QScreen;

namespace HKV {

// Where the tray puts its windows on the screen the user works on: centred on its available
// area, or, for a notification-like window, next to the tray icon on the task bar's side or in
// a corner. One object holds one reading of the screen, the tray icon and the cursor, so that
// every step of a placement sees the same values; the static functions read them afresh.
class TrayWindowPlacement
{
public:
    // The tray icon's geometry is invalid when the system tray reports none; the cursor then
    // stands in for the icon.
    TrayWindowPlacement(const QRect &screenRect, const QRect &availableScreenRect, const QRect &trayIconGeometry,
                        const QPoint &cursorPos);
    // The current screen as it is now.
    explicit TrayWindowPlacement(const QRect &trayIconGeometry);

    // The screen under the cursor, else the primary one (null without any screen).
    static QScreen *currentScreen();

    QRect currentScreenRect() const { return _screenRect; }
    QRect currentAvailableScreenRect() const { return _availableScreenRect; }
    QPoint trayIconCenter() const;
    Systray::TaskBarPosition taskBarPosition() const;

    QPoint computeNotificationReferencePoint(int spacing, Systray::NotificationPosition position) const;
    QPoint computeNotificationPosition(int width, int height, int spacing,
                                       Systray::NotificationPosition position) const;

    // The top-left corner of a window of that size centred on the available area.
    QPoint screenCenterPosition(int width, int height) const;
    // The top-left corner of a notification window of that size; none when it is to be centred
    // instead. desktop is the value of XDG_CURRENT_DESKTOP.
    std::optional<QPoint> notificationWindowPosition(int width, int height, const QString &desktop) const;

    // The bodies of the tray's placement slots, for a tray that does not show its windows as
    // normal windows.
    static void forceWindowInit(QQuickWindow *window);
    static void positionWindowAtScreenCenter(QQuickWindow *window);
    static void positionNotificationWindow(QQuickWindow *window, const QRect &trayIconGeometry);

private:
    struct Anchor
    {
        Systray::TaskBarPosition edge;
        QPoint center;
    };
    Anchor anchorIn(const QRect &rect, Systray::NotificationPosition position) const;

    QRect _screenRect;
    QRect _availableScreenRect;
    QRect _trayIconGeometry;
    QPoint _cursorPos;
};

} // namespace HKV

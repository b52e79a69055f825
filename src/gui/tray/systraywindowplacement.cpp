// Where the tray puts its windows: a window is centred on the screen under the cursor until
// the placement next to the tray icon replaces this file.
#include "systray.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

namespace HKV {

void Systray::forceWindowInit(QQuickWindow *window) const
{
    if (!window)
        return;
    window->show();
    window->hide();
}

void Systray::positionWindowAtScreenCenter(QQuickWindow *window) const
{
    if (!window)
        return;
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    window->setScreen(screen);
    const QRect available = screen->availableGeometry();
    window->setPosition(available.center() - QPoint(window->width() / 2, window->height() / 2));
}

void Systray::positionNotificationWindow(QQuickWindow *window) const
{
    positionWindowAtScreenCenter(window);
}

} // namespace HKV

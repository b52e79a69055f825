// Where the tray puts its windows; the geometry is worked out by TrayWindowPlacement.
#include "systray.h"
#include "traywindowplacement.h"

namespace HKV {

void Systray::forceWindowInit(QQuickWindow *window) const
{
    TrayWindowPlacement::forceWindowInit(window);
}

void Systray::positionWindowAtScreenCenter(QQuickWindow *window) const
{
    if (useNormalWindow())
        return;
    TrayWindowPlacement::positionWindowAtScreenCenter(window);
}

void Systray::positionNotificationWindow(QQuickWindow *window) const
{
    if (useNormalWindow())
        return;
    TrayWindowPlacement::positionNotificationWindow(window, geometry());
}

} // namespace HKV

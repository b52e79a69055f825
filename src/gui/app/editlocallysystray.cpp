/*
 * Forwards edit-locally notifications and loading-dialog requests to the shared Systray instance,
 * translating the interface's icon type into Qt's on the way. It keeps no state of its own.
 */
#include "editlocallysystray.h"

#include "systray.h"

namespace HKV {

void EditLocallySystray::showMessage(const QString &title, const QString &message, MessageIcon icon)
{
    // Information is the starting value, so its case needs no assignment, and an icon value
    // outside the switch would also be shown as Information.
    QSystemTrayIcon::MessageIcon trayIcon = QSystemTrayIcon::Information;
    switch (icon) {
    case MessageIcon::Information:
        break;
    case MessageIcon::Warning:
        trayIcon = QSystemTrayIcon::Warning;
        break;
    case MessageIcon::Critical:
        trayIcon = QSystemTrayIcon::Critical;
        break;
    }
    Systray::instance()->showMessage(title, message, trayIcon);
}

void EditLocallySystray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    Systray::instance()->createEditFileLocallyLoadingDialog(fileName);
}

void EditLocallySystray::destroyEditFileLocallyLoadingDialog()
{
    Systray::instance()->destroyEditFileLocallyLoadingDialog();
}

} // namespace HKV

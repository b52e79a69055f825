#pragma once

#include "systray.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVariantList>

class QAbstractItemModel;
class QMenu;

// The popup the tray icon shows when activated: one submenu per account and the global
// entries. Built afresh every time it pops up and deleted when it hides. GUI thread only.
namespace HKV::NativeTrayMenu {

// What a user model row says about an account's connection, read each time its submenu is
// built or refreshed.
struct AccountMenuState
{
    bool isConnected = false;
    bool canLogout = false;

    static AccountMenuState fromRow(const QAbstractItemModel *model, int row);
};

// Pops up a new menu at the tray icon; false (nothing shown) without a tray, or on Wayland,
// where the tray's window is shown instead.
bool show(Systray *systray, const QRect &trayGeometry, Systray::WindowPosition position);
void close();
// The popup currently shown; null when none.
QMenu *openPopup();

void populateMainMenu(QMenu *menu, Systray *systray);
void populateAccountMenu(QMenu *menu, int userIndex, bool refreshOnly);
bool populateAppsMenu(QMenu *menu, int userIndex);
void addNotificationsSection(QMenu *menu, int userIndex, const QVariantList &notifications);
void addRecentActivitySection(QMenu *menu, int userIndex, const QVariantList &activities);
void addNotificationActions(QMenu *menu, int userIndex, int activityIndex, const QVariantList &actions);
void addSyncControlAction(QMenu *menu, Systray *systray, bool pause);
QPoint popupPosition(const QMenu *menu, const QRect &trayGeometry, Systray::WindowPosition position);
void clearMenu(QMenu *menu);

bool isWaylandPlatform(const QString &platformName);

} // namespace HKV::NativeTrayMenu

/*
 * Builds the popup menu of the tray icon from the rows of the user model and places it near the
 * icon. show() fills a fresh menu through populateMainMenu(), which fills one submenu per account
 * through populateAccountMenu(), and only then computes the position, because that depends on the
 * size of the finished menu. The shared state is the pointer to the current popup: close() goes
 * through it, and the popup's own hide handler clears it. While an account submenu is visible,
 * changes of its model row rebuild it; opening it merely asks the model for fresh activities.
 */
#include "nativetraymenu.h"

#include "accountmanager.h"
#include "guiutility.h"
#include "theme.h"
#include "trayaccountappsmodel.h"
#include "traymenuicons.h"
#include "user.h"
#include "usermodel.h"
#include "userstatus.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace HKV::NativeTrayMenu {

namespace {

// Text widths in pixels. A submenu title gets 280 - 18 = 262 of them, a plain entry the full 280.
constexpr int entryWidth = 280;
constexpr int submenuTitleWidth = entryWidth - 18;
// Lower bound for a text that shares its entry with a date, however wide that date is.
constexpr int minimumTextWidth = 32;
constexpr int menuMinimumWidth = 320;

// The popup has no parent and deletes itself, so the pointer is a guarded one: it turns null with
// the menu even if nobody resets it.
QPointer<QMenu> &popupPointer()
{
    static QPointer<QMenu> popup;
    return popup;
}

// Without a date the separator is left out too, so an undated text does not end in a dangling " -
// ".
QString datedText(const QString &text, const QString &date)
{
    return date.isEmpty() ? text : text + QStringLiteral(" - ") + date;
}

// Shortening is detected by comparing the two strings as passed in, before plainActionText()
// touches either. Only a shortened text gets a tooltip, since otherwise it would just repeat the
// entry.
void setShownText(QAction *action, const QString &shown, const QString &full)
{
    action->setText(Utility::plainActionText(shown));
    if (shown != full)
        action->setToolTip(Utility::plainToolTip(full));
}

int availableWidth(bool submenuTitle)
{
    return std::max(minimumTextWidth, submenuTitle ? submenuTitleWidth : entryWidth);
}

// The menu passed in is the one that displays the action, because its font decides the width. For
// a submenu title that is the parent menu, not the submenu itself.
void setFittedText(QAction *action, const QMenu *menu, const QString &text, bool submenuTitle)
{
    const QFontMetrics metrics(menu->font());
    setShownText(action, metrics.elidedText(text, Qt::ElideRight, availableWidth(submenuTitle)), text);
}

// The date stays whole; only the text gives way.
void setFittedDatedText(QAction *action, const QMenu *menu, const QString &text, const QString &date, bool submenuTitle)
{
    // The full text, date included, goes into the tooltip when the entry has to be cut.
    const QString full = datedText(text, date);
    const QFontMetrics metrics(menu->font());
    const int width = availableWidth(submenuTitle);
    // With one part missing there is nothing to protect, so what remains is elided as a whole.
    if (text.isEmpty() || date.isEmpty()) {
        setShownText(action, metrics.elidedText(full, Qt::ElideRight, width), full);
        return;
    }
    const QString suffix = QStringLiteral(" - ") + date;
    // The text gets what the date leaves. In a plain entry a suffix 70 pixels wide leaves 280 - 70
    // = 210; a suffix of 260 would leave 20, so the minimum of 32 applies and the entry becomes
    // wider than 280.
    const int textWidth = std::max(minimumTextWidth, width - metrics.horizontalAdvance(suffix));
    setShownText(action, metrics.elidedText(text, Qt::ElideRight, textWidth) + suffix, full);
}

// A style may report no usable size; anything below 1 is replaced by 16 x 16, so that icons are
// not requested with an empty size.
QSize iconSize(const QMenu *menu)
{
    const int extent = menu->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu);
    return extent < 1 ? QSize(16, 16) : QSize(extent, extent);
}

QIcon menuThemeIcon(const QMenu *menu, const QString &fileName)
{
    return themeIcon(fileName, iconSize(menu), menu->palette());
}

QIcon menuBlackThemeIcon(const QMenu *menu, const QString &fileName)
{
    return blackThemeIcon(fileName, iconSize(menu), menu->palette());
}

// QMenu does not show tooltips unless told to, and without them the full form of a shortened text
// could not be read. Submenus do not inherit either setting, so each menu built here passes
// through this function.
void setUpMenu(QMenu *menu)
{
    menu->setMinimumWidth(menuMinimumWidth);
    menu->setToolTipsVisible(true);
}

// addMenu() does not take ownership, so the parent given to the constructor is what keeps and
// finally deletes the submenu. clearMenu() relies on the same parentage to find it.
QMenu *addSubmenu(QMenu *menu, const QIcon &icon)
{
    auto *submenu = new QMenu(menu);
    setUpMenu(submenu);
    submenu->setIcon(icon);
    menu->addMenu(submenu);
    return submenu;
}

// The action starts with an empty text because setFittedText() sets both the text and, if needed,
// the tooltip on it.
QAction *addEntry(QMenu *menu, const QString &text, const QIcon &icon = {})
{
    auto *action = menu->addAction(icon, QString());
    setFittedText(action, menu, text, false);
    return action;
}

QAction *addDatedEntry(QMenu *menu, const QString &text, const QString &date, const QIcon &icon)
{
    auto *action = menu->addAction(icon, QString());
    setFittedDatedText(action, menu, text, date, false);
    return action;
}

// A header is an ordinary entry that is disabled, so it cannot be triggered and needs no handler.
void addSectionHeader(QMenu *menu, const QString &text)
{
    auto *action = addEntry(menu, text);
    action->setEnabled(false);
    action->setIconVisibleInMenu(false);
}

// Every entry first closes the popup; the entry is the context, so the handler ends with it.
template<typename Handler>
void onTriggered(QAction *action, Handler handler)
{
    QObject::connect(action, &QAction::triggered, action, [handler] {
        close();
        handler();
    });
}

// The signal is emitted from the event loop, after the click and the closing of the popup have
// been handled. The tray is the context of the timer, so nothing is emitted if it is destroyed
// before then.
void openSettingsSoon()
{
    auto *systray = Systray::instance();
    QTimer::singleShot(0, systray, [systray] { Q_EMIT systray->openSettings(); });
}

void showActivities(int userIndex)
{
    Systray::instance()->showActivitiesWindow(userIndex);
}

// Reads column 0 of a top-level row. A role without a value gives an invalid QVariant, which the
// callers' conversions turn into false, an empty string or an empty list.
QVariant rowData(const QAbstractItemModel *model, int row, int role)
{
    return model->data(model->index(row, 0), role);
}

// Free functions have no tr(), so the translation context is passed explicitly and has to match
// the one the text is filed under. Online shares the final return with values outside the
// enumerators, so the result is never empty.
QString statusText(UserStatus::OnlineStatus status)
{
    switch (status) {
    case UserStatus::OnlineStatus::DoNotDisturb:
        return QCoreApplication::translate("UserStatusWindow", "Do not disturb");
    case UserStatus::OnlineStatus::Away:
        return QCoreApplication::translate("UserStatusWindow", "Away");
    case UserStatus::OnlineStatus::Busy:
        return QCoreApplication::translate("UserStatusWindow", "Busy");
    case UserStatus::OnlineStatus::Invisible:
        return QCoreApplication::translate("UserStatusWindow", "Invisible");
    case UserStatus::OnlineStatus::Offline:
        return QCoreApplication::translate("HKV::SyncStatusSummary", "Offline");
    case UserStatus::OnlineStatus::Online:
        break;
    }
    return QCoreApplication::translate("UserStatusWindow", "Online");
}

// The name takes at most its share of the title, the server all the name leaves: a short name
// leaves the server whole.
QString accountTitle(const QMenu *menu, const QString &name, const QString &server)
{
    const QFontMetrics metrics(menu->font());
    // The brackets and the space are reserved first. If they take 12 pixels, 262 - 12 = 250
    // remain, of which the name may use int(0.6 * 250) = 150. A name only 40 wide leaves 210 for
    // the server.
    const int room = availableWidth(true) - metrics.horizontalAdvance(QStringLiteral(" ()"));
    const QString shownName = metrics.elidedText(name, Qt::ElideMiddle, int(0.6 * room));
    int serverRoom = room - metrics.horizontalAdvance(shownName);
    // Both parts go into one arg() call, which replaces them in a single pass: a "%2" inside a
    // user name is not taken for the server's placeholder.
    QString title = QStringLiteral("%1 (%2)").arg(shownName, metrics.elidedText(server, Qt::ElideMiddle, serverRoom));
    // The parts measured apart may come out a pixel wider together; the server gives way.
    if (const int over = metrics.horizontalAdvance(title) - availableWidth(true); over > 0) {
        // A title of 265 pixels is 3 over the limit of 262, so a server room of 210 shrinks to 207
        // and the server is elided anew from its full name.
        serverRoom -= over;
        title = QStringLiteral("%1 (%2)").arg(shownName, metrics.elidedText(server, Qt::ElideMiddle, serverRoom));
    }
    return title;
}

void addLocalFolderEntry(QMenu *menu, int userIndex)
{
    auto *action = addEntry(menu, QCoreApplication::translate("TrayFoldersMenuButton", "Local folder"),
                            menuBlackThemeIcon(menu, QStringLiteral("folder.svg")));
    // The model opens the folder of its current user, so the clicked account has to become the
    // current one first. Whether it has a local folder is checked at the click, not when the entry
    // is built; without one, the click changes the current user and opens nothing.
    onTriggered(action, [userIndex] {
        auto *model = UserModel::instance();
        model->setCurrentUserId(userIndex);
        if (User *user = model->currentUser(); user && user->hasLocalFolder())
            model->openCurrentAccountLocalFolder();
    });
}

// An account that is not connected gets this short menu instead of status, activities and apps.
// Log in is offered only if the row also reports that the account can log out.
void addDisconnectedEntries(QMenu *menu, int userIndex, const AccountMenuState &state)
{
    addLocalFolderEntry(menu, userIndex);
    if (!state.canLogout)
        return;
    menu->addSeparator();
    auto *login = addEntry(menu, QCoreApplication::translate("HKV::AccountSettings", "Log in"));
    onTriggered(login, [userIndex] { UserModel::instance()->login(userIndex); });
}

void addUserStatus(QMenu *menu, int userIndex, const QAbstractItemModel *model)
{
    addSectionHeader(menu, QCoreApplication::translate("TrayAccountPopup", "User status"));
    // A custom message wins over the plain status. It is trimmed first, so a message of blanks
    // counts as none and the entry still shows a readable text.
    QString text = rowData(model, userIndex, UserModel::StatusMessageRole).toString().trimmed();
    if (text.isEmpty())
        text = statusText(rowData(model, userIndex, UserModel::StatusRole).value<UserStatus::OnlineStatus>());
    auto *status = addEntry(menu, text, iconFromUrl(rowData(model, userIndex, UserModel::StatusIconRole).toUrl()));
    onTriggered(status, [userIndex] { Systray::instance()->showUserStatusWindow(userIndex); });
}

} // namespace

AccountMenuState AccountMenuState::fromRow(const QAbstractItemModel *model, int row)
{
    return {rowData(model, row, UserModel::IsConnectedRole).toBool(),
            rowData(model, row, UserModel::CanLogoutRole).toBool()};
}

// Matches part of the name in either case, so "wayland" and "wayland-egl" both count, while "xcb"
// does not.
bool isWaylandPlatform(const QString &platformName)
{
    return platformName.contains(QLatin1String("wayland"), Qt::CaseInsensitive);
}

QMenu *openPopup()
{
    return popupPointer();
}

// Closing hides the menu, which runs the handler set up in show(). That handler only schedules the
// deletion, so the local pointer stays valid until the call returns. Without a popup nothing
// happens, which lets callers close freely.
void close()
{
    if (QMenu *popup = popupPointer())
        popup->close();
}

bool show(Systray *systray, const QRect &trayGeometry, Systray::WindowPosition position)
{
    if (!systray)
        return false;
    if (isWaylandPlatform(QGuiApplication::platformName())) {
        systray->showWindow(Systray::WindowPosition::Default);
        return false;
    }
    // An older popup goes first, while the shared pointer still refers to it; afterwards it could
    // no longer be reached through close().
    close();

    auto *menu = new QMenu;
    popupPointer() = menu;
    populateMainMenu(menu, systray);
    const QPointer<Systray> tray = systray;
    // popup() returns at once, so the menu has to live on the heap and clean up after itself when
    // it hides.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu, tray] {
        // The pointer is reset only if it still means this menu, so a late hide cannot drop a
        // newer popup.
        if (popupPointer() == menu)
            popupPointer() = nullptr;
        if (tray)
            tray->setIsOpen(false);
        // The deletion is deferred because the menu is still emitting this signal, and because a
        // triggered entry may yet have to run its handler.
        menu->deleteLater();
    });
    // The menu must be filled by now: popupPosition() works from its size hint.
    menu->popup(popupPosition(menu, trayGeometry, position));
    return true;
}

// clear() removes the actions but does not delete submenus, which would pile up as children with
// each rebuild. Only direct children are collected, because deleting a submenu deletes those
// nested in it; a recursive search would delete the nested ones twice.
void clearMenu(QMenu *menu)
{
    const auto children = menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
    menu->clear();
    qDeleteAll(children);
}

void populateMainMenu(QMenu *menu, Systray *systray)
{
    if (!systray)
        return;
    setUpMenu(menu);
    clearMenu(menu);

    auto *model = UserModel::instance();
    const int rows = model->rowCount();
    for (int i = 0; i < rows; ++i) {
        // A missing sync status image must not leave the account without an icon, so the
        // application icon stands in.
        QIcon icon = iconFromImage(model->syncStatusIconImage(i));
        if (icon.isNull())
            icon = Theme::instance()->applicationIcon();
        auto *submenu = addSubmenu(menu, icon);
        setFittedText(submenu->menuAction(), menu,
                      accountTitle(menu, rowData(model, i, UserModel::NameRole).toString(),
                                   rowData(model, i, UserModel::ServerRole).toString()),
                      true);
        // The submenu is filled right away, since the aboutToShow handler below passes true and
        // therefore only requests activities without adding entries.
        populateAccountMenu(submenu, i, false);
        QObject::connect(submenu, &QMenu::aboutToShow, submenu,
                         [submenu, i] { populateAccountMenu(submenu, i, true); });
        // The submenu is the context, so the connection to the long-lived model ends when the
        // submenu is deleted.
        QObject::connect(
                model, &QAbstractItemModel::dataChanged, submenu,
                [submenu, i](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                    // A hidden submenu is not rebuilt. The changed range must include this
                    // account: a change of rows 1 to 2 passes for i = 1 and i = 2, but not for 0
                    // or 3.
                    if (!submenu->isVisible() || topLeft.row() > i || bottomRight.row() < i)
                        return;
                    // An empty role list means that any role may have changed, so it counts as
                    // relevant.
                    const bool relevant = roles.isEmpty() || roles.contains(UserModel::RecentActivitiesRole)
                            || roles.contains(UserModel::TrayNotificationsRole)
                            || roles.contains(UserModel::IsConnectedRole);
                    // Rebuilding with false does not fetch, so a change caused by a fetch does not
                    // start another one.
                    if (relevant)
                        populateAccountMenu(submenu, i, false);
                });
    }
    if (rows > 0)
        menu->addSeparator();

    // The handlers run later than this function, so they hold a guarded pointer and do nothing
    // once the tray is gone.
    const QPointer<Systray> tray = systray;
    if (systray->enableAddAccount()) {
        auto *add = addEntry(menu, Systray::tr("Add account"), menuThemeIcon(menu, QStringLiteral("add.svg")));
        onTriggered(add, [tray] {
            if (tray)
                Q_EMIT tray->openAccountWizard();
        });
    }
    // With PauseAndResume both entries appear, pause first; with Unavailable neither does.
    switch (systray->syncControlState()) {
    case Systray::SyncControlState::Pause:
        addSyncControlAction(menu, systray, true);
        break;
    case Systray::SyncControlState::Resume:
        addSyncControlAction(menu, systray, false);
        break;
    case Systray::SyncControlState::PauseAndResume:
        addSyncControlAction(menu, systray, true);
        addSyncControlAction(menu, systray, false);
        break;
    case Systray::SyncControlState::Unavailable:
        break;
    }
    auto *settings = addEntry(menu, Systray::tr("Settings"), menuThemeIcon(menu, QStringLiteral("settings.svg")));
    onTriggered(settings, [] { openSettingsSoon(); });
    auto *quit = addEntry(menu, Systray::tr("Quit"), menuThemeIcon(menu, QStringLiteral("close.svg")));
    onTriggered(quit, [tray] {
        if (tray)
            Q_EMIT tray->shutdown();
    });
}

void addSyncControlAction(QMenu *menu, Systray *systray, bool pause)
{
    auto *action = addEntry(menu, pause ? Systray::tr("Pause sync for all") : Systray::tr("Resume sync for all"),
                            menuThemeIcon(menu, pause ? QStringLiteral("pause.svg") : QStringLiteral("play.svg")));
    // The object name identifies the action independently of its translated text.
    action->setObjectName(pause ? QStringLiteral("trayPauseSyncAction") : QStringLiteral("trayResumeSyncAction"));
    const QPointer<Systray> tray = systray;
    onTriggered(action, [tray, pause] {
        if (tray)
            tray->setSyncIsPaused(pause);
    });
}

// Works in two modes. With refreshOnly the entries stay as they are and a connected account is
// merely asked for its activity preview; otherwise the menu is emptied and rebuilt from the
// model's present data. An index outside the model leaves a rebuilt menu empty.
void populateAccountMenu(QMenu *menu, int userIndex, bool refreshOnly)
{
    if (!refreshOnly) {
        setUpMenu(menu);
        clearMenu(menu);
    }
    auto *model = UserModel::instance();
    if (!model || userIndex < 0 || userIndex >= model->rowCount())
        return;
    const auto state = AccountMenuState::fromRow(model, userIndex);
    if (refreshOnly) {
        if (state.isConnected)
            model->fetchActivityPreview(userIndex);
        return;
    }
    if (!state.isConnected) {
        addDisconnectedEntries(menu, userIndex, state);
        return;
    }

    // The alert is a map whose title decides: no map or an empty title means no entry.
    const QString alert
            = rowData(model, userIndex, UserModel::AccountAlertRole).toMap().value(QStringLiteral("title")).toString();
    if (!alert.isEmpty()) {
        auto *resolve = addEntry(menu, QCoreApplication::translate("TrayAccountPopup", "Resolve: %1").arg(alert),
                                 colorAwareThemeIcon(QStringLiteral("warning.svg")));
        onTriggered(resolve, [userIndex] { showActivities(userIndex); });
    }
    if (rowData(model, userIndex, UserModel::ServerHasUserStatusRole).toBool())
        addUserStatus(menu, userIndex, model);
    menu->addSeparator();

    addLocalFolderEntry(menu, userIndex);
    if (rowData(model, userIndex, UserModel::AssistantEnabledRole).toBool()) {
        auto *assistant = addEntry(menu, QCoreApplication::translate("MainWindow", "Assistant"),
                                   menuBlackThemeIcon(menu, QStringLiteral("bw-assistant-app.svg")));
        onTriggered(assistant, [userIndex] { Systray::instance()->showAssistantWindow(userIndex); });
    }
    auto *search = addEntry(menu, QCoreApplication::translate("TrayAccountPopup", "Search"),
                            menuBlackThemeIcon(menu, QStringLiteral("search.svg")));
    onTriggered(search, [userIndex] { Systray::instance()->showSearchWindow(userIndex); });
    search->setVisible(false);

    auto *apps = addSubmenu(menu, menuBlackThemeIcon(menu, QStringLiteral("more-apps.svg")));
    setFittedText(apps->menuAction(), menu, QCoreApplication::translate("TrayWindowHeader", "Apps"), true);
    // The call fills the submenu and also tells whether there are apps; without any, the title is
    // disabled.
    apps->menuAction()->setEnabled(populateAppsMenu(apps, userIndex));
    apps->menuAction()->setVisible(false);
    menu->addSeparator();

    addNotificationsSection(menu, userIndex, rowData(model, userIndex, UserModel::TrayNotificationsRole).toList());
    addRecentActivitySection(menu, userIndex, rowData(model, userIndex, UserModel::RecentActivitiesRole).toList());
}

// The apps model is shared by all accounts and shows one user at a time. Everything needed is
// therefore read straight after setUserId(), before the next account's submenu switches the model
// again.
bool populateAppsMenu(QMenu *menu, int userIndex)
{
    setUpMenu(menu);
    clearMenu(menu);
    auto *apps = TrayAccountAppsModel::instance();
    apps->setUserId(userIndex);
    const int count = apps->rowCount();

    // The user index serves as a position in the account list, so both have to keep the same
    // order. Outside the list the account state is null.
    const auto accounts = AccountManager::instance()->accounts();
    const AccountStatePtr accountState
            = userIndex >= 0 && userIndex < accounts.size() ? accounts.at(userIndex) : AccountStatePtr();
    const QSize size = iconSize(menu);
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = apps->index(row, 0);
        const QUrl iconUrl = apps->data(index, TrayAccountAppsModel::IconUrlRole).toUrl();
        QIcon icon = iconFromUrl(iconUrl);
        icon = icon.isNull() ? menuBlackThemeIcon(menu, QStringLiteral("more-apps.svg"))
                             : repaintIcon(icon, size, menu->palette());
        auto *action = addEntry(menu, apps->data(index, TrayAccountAppsModel::NameRole).toString(), icon);
        loadRemoteIcon(action, accountState, iconUrl, size, menu->palette());
        // The address is copied into the handler, because by the time of the click the model may
        // hold another account's apps and the row would mean something else.
        const QUrl url = apps->data(index, TrayAccountAppsModel::UrlRole).toUrl();
        onTriggered(action, [url] { TrayAccountAppsModel::instance()->openAppUrl(url); });
    }
    if (menu->actions().isEmpty())
        addEntry(menu, QCoreApplication::translate("TrayAccountPopup", "No apps available"))->setEnabled(false);
    return count > 0;
}

void addNotificationsSection(QMenu *menu, int userIndex, const QVariantList &notifications)
{
    if (notifications.isEmpty())
        return;
    addSectionHeader(menu, QCoreApplication::translate("TrayAccountPopup", "Notifications"));
    for (const QVariant &value : notifications) {
        const QVariantMap notification = value.toMap();
        const QString title = notification.value(QStringLiteral("title")).toString();
        // An entry without a title is skipped, even if it has a subtitle.
        if (title.isEmpty())
            continue;
        const QString subtitle = notification.value(QStringLiteral("subtitle")).toString();
        // Title "Backup" and subtitle "Done" give "Backup: Done"; the date is added separately so
        // that it survives shortening.
        const QString text = subtitle.isEmpty() ? title : QStringLiteral("%1: %2").arg(title, subtitle);
        const QString date = notification.value(QStringLiteral("dateTime")).toString();
        const bool opensSettings = notification.value(QStringLiteral("opensSettings")).toBool();
        // One handler serves both forms below, the plain entry and the Open entry of a submenu.
        const auto open = [userIndex, opensSettings] {
            if (opensSettings)
                openSettingsSoon();
            else
                showActivities(userIndex);
        };
        const QIcon icon = activityIcon(notification);
        const QVariantList actions = notification.value(QStringLiteral("actions")).toList();
        if (actions.isEmpty()) {
            onTriggered(addDatedEntry(menu, text, date, icon), open);
            continue;
        }
        // With actions the notification becomes a submenu. Clicking its title only unfolds it, so
        // opening the notification needs an entry of its own.
        auto *submenu = addSubmenu(menu, icon);
        setFittedDatedText(submenu->menuAction(), menu, text, date, true);
        onTriggered(addEntry(submenu, QCoreApplication::translate("TrayAccountPopup", "Open")), open);
        submenu->addSeparator();
        addNotificationActions(submenu, userIndex, notification.value(QStringLiteral("activityIndex")).toInt(),
                               actions);
    }
    menu->addSeparator();
}

// Unlabelled actions are skipped. The two known types are handled by name; any other type goes to
// the model, which finds the action by the activity's index and the action's own index. That index
// comes from the data, not from the loop, so skipped entries do not shift it.
void addNotificationActions(QMenu *menu, int userIndex, int activityIndex, const QVariantList &actions)
{
    for (const QVariant &value : actions) {
        const QVariantMap action = value.toMap();
        const QString label = action.value(QStringLiteral("label")).toString();
        if (label.isEmpty())
            continue;
        auto *entry = addEntry(menu, label);
        const QString type = action.value(QStringLiteral("actionType")).toString();
        if (type == QLatin1String("dismiss")) {
            // Dismissing keeps the popup open, so that the next notification can go too.
            QObject::connect(entry, &QAction::triggered, entry, [userIndex, activityIndex] {
                UserModel::instance()->dismissNotification(userIndex, activityIndex);
            });
        } else if (type == QLatin1String("openActivities")) {
            onTriggered(entry, [userIndex] { showActivities(userIndex); });
        } else {
            const int actionIndex = action.value(QStringLiteral("actionIndex")).toInt();
            onTriggered(entry, [userIndex, activityIndex, actionIndex] {
                UserModel::instance()->triggerNotificationAction(userIndex, activityIndex, actionIndex);
            });
        }
    }
}

void addRecentActivitySection(QMenu *menu, int userIndex, const QVariantList &activities)
{
    addSectionHeader(menu, QCoreApplication::translate("TrayAccountPopup", "Recent activity"));
    // The header and the closing "More activity" entry are there in either case; only the
    // placeholder depends on the list being empty.
    if (activities.isEmpty()) {
        addEntry(menu, QCoreApplication::translate("TrayAccountPopup", "No recent activity"),
                 menuBlackThemeIcon(menu, QStringLiteral("activity.svg")))
                ->setEnabled(false);
    }
    for (const QVariant &value : activities) {
        const QVariantMap activity = value.toMap();
        const QString subtitle = activity.value(QStringLiteral("subtitle")).toString();
        if (subtitle.isEmpty())
            continue;
        auto *entry = addDatedEntry(menu, subtitle, activity.value(QStringLiteral("dateTime")).toString(),
                                    activityIcon(activity));
        onTriggered(entry, [userIndex] { showActivities(userIndex); });
    }
    auto *more = addEntry(menu, QCoreApplication::translate("TrayAccountPopup", "More activity\u2026"));
    onTriggered(more, [userIndex] { showActivities(userIndex); });
}

// Returns the top left corner for the menu, kept inside the available area of the chosen screen.
// The size comes from the size hint, since the menu has not been shown yet.
QPoint popupPosition(const QMenu *menu, const QRect &trayGeometry, Systray::WindowPosition position)
{
    // A default QRect is invalid, which is how a missing icon position shows. The screen is then
    // sought at the cursor, and last the primary one is taken.
    const bool hasTrayGeometry = trayGeometry.isValid() && !trayGeometry.isNull();
    QScreen *screen = hasTrayGeometry ? QGuiApplication::screenAt(trayGeometry.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QCursor::pos();

    const QRect area = screen->availableGeometry();
    const QSize size = menu->sizeHint();
    QPoint topLeft;
    if (position == Systray::WindowPosition::Center) {
        topLeft = area.center() - QPoint(size.width() / 2, size.height() / 2);
    } else {
        const QPoint anchor = hasTrayGeometry ? trayGeometry.center() : QCursor::pos();
        topLeft.setX(anchor.x() - size.width() / 2);
        // An icon in the upper half opens the menu at the top edge, otherwise at the bottom edge.
        // QRect::bottom() is the last row inside, hence the + 1: with an area of 1920 x 1040 at
        // the origin, a menu 400 high starts at 1039 - 400 + 1 = 640.
        topLeft.setY(anchor.y() < area.center().y() ? area.top() : area.bottom() - size.height() + 1);
    }
    // With that area, a menu 320 wide and an anchor at x = 1900, the left edge would be 1740 and
    // the right end 2060, past 1920, so it moves to 1919 - 320 + 1 = 1600.
    if (topLeft.x() + size.width() > area.right() + 1)
        topLeft.setX(area.right() - size.width() + 1);
    if (topLeft.x() < area.left())
        topLeft.setX(area.left());
    if (topLeft.y() + size.height() > area.bottom() + 1)
        topLeft.setY(area.bottom() - size.height() + 1);
    // The top and left limits are checked after the opposite ones, so a menu larger than the area
    // keeps its top left corner visible. A height of 1200 in 1040 rows gives y = -160, which
    // becomes 0.
    if (topLeft.y() < area.top())
        topLeft.setY(area.top());
    return topLeft;
}

} // namespace HKV::NativeTrayMenu

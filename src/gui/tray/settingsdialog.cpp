/*
 * Builds a window with a navigation bar beside a stack of pages: one page for each account and
 * three general ones. An entry of the bar is the key to its page: triggering it goes through the
 * exclusive action group to slotSwitchPage(), which looks the page up in pagesByAction, while
 * actionsByAccount leads from an account to its entry. Accounts present at the start take the same
 * path as those added later. Palette and style changes renew style sheets and icons under a flag,
 * because setting a style sheet raises such events again.
 */
#include "settingsdialog.h"

#include "account.h"
#include "accountmanager.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "advancedsettings.h"
#include "avatarjob.h"
#include "configfile.h"
#include "generalsettings.h"
#include "guiutility.h"
#include "infosettings.h"
#include "quenmarkgui.h"
#include "systray.h"
#include "theme.h"
#include "toolbuttonaction.h"
#include "userinfo.h"
#include "usermodel.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace HKV {

// Sized by the page shown, not by the largest page, so that the window's content area follows
// the current page.
class CurrentPageSizeStackedWidget : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;

    // Without a current page, as before the first one is added, the base class answers; the three
    // functions below do the same.
    QSize sizeHint() const override
    {
        const QWidget *page = currentWidget();
        return page ? page->sizeHint() : QStackedWidget::sizeHint();
    }
    QSize minimumSizeHint() const override
    {
        const QWidget *page = currentWidget();
        return page ? page->minimumSizeHint() : QStackedWidget::minimumSizeHint();
    }
    bool hasHeightForWidth() const override
    {
        const QWidget *page = currentWidget();
        return page ? page->hasHeightForWidth() : QStackedWidget::hasHeightForWidth();
    }
    int heightForWidth(int width) const override
    {
        const QWidget *page = currentWidget();
        if (!page)
            return QStackedWidget::heightForWidth(width);
        // For a page without height-for-width, QWidget would answer -1, so the height of its size
        // hint is used whatever the width.
        return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    }
};

namespace {

// Dynamic property that keeps the icon's path on its entry, so that refreshStyle() can draw the
// icon again in the colours of a new palette.
const char iconPathC[] = "iconPath";

// Takes its colours from palette() and is set as it stands, unlike the next sheet.
const QString toolBarStyleC = QStringLiteral(
        "QToolBar { background: transparent; margin: 0; padding: 0; border: none; spacing: 0; } "
        "QToolBar QToolButton { background: transparent; border: none; margin: 0; padding: 8px 12px; font-size: 14px; "
        "border-radius: 8px; } QToolBar QToolBarExtension { padding: 0; } QToolBar QToolButton:checked { background: "
        "palette(highlight); color: palette(highlighted-text); }");

// refreshStyle() fills %1 with the separator colour, %2 with the panel colour and %3 with the
// window colour. The selectors are object names, so renaming a widget drops its style without any
// error.
const QString dialogStyleC = QStringLiteral(
        "#Settings { background: %3; border-radius: 0; }"
        "#settings_navigation_scroll { background: %2; border-radius: 12px; padding: 4px; }"
        "#settings_navigation { background: transparent; border: none; padding: 0px; }"
        "#settings_content, #settings_content_scroll { background: %3; border-radius: 12px; }"
        "#generalGroupBox, #fileProviderGroupBox, #notificationsGroupBox, #advancedGroupBox, "
        "#syncBehaviorGroupBox,#advancedActionsGroupBox, #aboutAndUpdatesGroupBox, #updatesGroupBox { background: "
        "%2; border: none; border-radius: 12px; margin: 0px; padding: 0px; }"
        "#accountShortcutsPanel, #accountStatusPanel, #encryptionPanel, #syncFoldersPanel,"
        "#fileProviderMaintenancePanel, #accountActionsPanel { background: %2; border: none; border-radius: 12px; "
        "margin: 0px; padding: 6px; }"
        "#generalGroupBox QLabel, #fileProviderGroupBox QLabel, #notificationsGroupBox QLabel, #advancedGroupBox "
        "QLabel,#syncBehaviorGroupBox QLabel, #advancedActionsGroupBox QLabel,#aboutAndUpdatesGroupBox QLabel, "
        "#updatesGroupBox QLabel { margin: 0px; padding: 0px; }"
        "#advancedGroupBox QSpinBox, #updatesGroupBox QComboBox { min-height: 18px; max-height: 20px; }"
        "#startupSeparator, #serverNotificationsSeparator, #chatNotificationsSeparator,#callNotificationsSeparator, "
        "#existingFolderLimitSeparator,#stopExistingFolderNowBigSyncSeparator, "
        "#remotePollIntervalSeparator,#moveFilesToTrashSeparator, "
        "#showInExplorerNavigationPaneSeparator,#updateControlsSeparator { color: %1; background: %1; border: "
        "none; min-height: 1px; max-height: 1px; }");

// The area takes ownership of the content. It stretches the content to its own width and offers no
// horizontal bar, so pages have to fit the width they get. The name is what the style sheet
// selects.
QScrollArea *makeScrollArea(const QString &name, QWidget *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setObjectName(name);
    area->setWidget(content);
    area->setWidgetResizable(true);
    area->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

} // namespace

SettingsDialog::SettingsDialog(quenmarkGui *gui, QWidget *parent)
    : QDialog(parent)
    , ownerGui(gui)
{
    // Has to come first, as the steps below use navigationBar and pageStack.
    buildLayout();

    auto *closeEntry = new QAction(this);
    closeEntry->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeEntry, &QAction::triggered, this, &SettingsDialog::close);
    // The action appears in no menu; adding it to the window is what makes its shortcut work.
    addAction(closeEntry);

    // "#Settings" in the dialog's style sheet matches this name.
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));

    auto *manager = AccountManager::instance();
    connect(manager, &AccountManager::accountAdded, this, &SettingsDialog::accountAdded);
    connect(manager, &AccountManager::accountRemoved, this, &SettingsDialog::accountRemoved);

    // Has to exist before the first accountAdded(), which puts its entry into the group and
    // triggers it.
    navigationGroup = new QActionGroup(this);
    navigationGroup->setExclusive(true);
    connect(navigationGroup, &QActionGroup::triggered, this, &SettingsDialog::slotSwitchPage);

    pageStack->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));

    // accountInsertBefore is set only after this loop, so these entries are appended. Accounts
    // added later go in front of the "Add account" entry and stay together with the others.
    const auto states = manager->accounts();
    for (const AccountStatePtr &state : states)
        accountAdded(state.data());

    addAccountEntry = createThemedAction(QStringLiteral(":/client/theme/add.svg"),
                                         QCoreApplication::translate("HKV::Systray", "Add account"));
    addAccountEntry->setObjectName(QStringLiteral("settingsdialog_add_account"));
    // Not checkable and not part of navigationGroup, because it opens the wizard and has no page
    // to switch to.
    addAccountEntry->setCheckable(false);
    connect(addAccountEntry, &QAction::triggered, Systray::instance(), &Systray::openAccountWizard);
    navigationBar->addAction(addAccountEntry);
    accountInsertBefore = addAccountEntry;
    refreshAddAccountVisibility();

    auto *spacer = new QWidget(this);
    spacer->setFixedHeight(16);
    navigationBar->addWidget(spacer);

    addSettingsPage(QStringLiteral(":/client/theme/settings.svg"), tr("General"), new GeneralSettings(this));
    addSettingsPage(QStringLiteral(":/client/theme/advanced.svg"),
                    QCoreApplication::translate("HKV::AdvancedSettings", "Advanced"), new AdvancedSettings(this));
    addSettingsPage(QStringLiteral(":/client/theme/info.svg"), tr("Info"), new InfoSettings(this));

    // Runs from the event loop, so the creator can still call setInitialAccount() after the
    // constructor. Without it the account added last would stay in view, as each accountAdded()
    // triggers its own entry.
    QTimer::singleShot(1, this, &SettingsDialog::showFirstPage);

    for (const QKeySequence &keys : {QKeySequence(Qt::Key_F12), QKeySequence(Qt::CTRL | Qt::Key_L)}) {
        auto *logEntry = new QAction(this);
        logEntry->setShortcut(keys);
        if (ownerGui)
            connect(logEntry, &QAction::triggered, ownerGui, &quenmarkGui::slotToggleLogBrowser);
        addAction(logEntry);
    }

    if (ownerGui)
        connect(this, &SettingsDialog::onActivate, ownerGui, &quenmarkGui::slotSettingsDialogActivated);

    refreshStyle();

    // Done before the window is shown, because Qt hides a visible widget when its flags change.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // The centre of the window is put on the centre of the screen's free area: for 950 by 500 and
    // a centre at (960, 540), the corner goes to (486, 291). The saved geometry is restored last,
    // since a move after it would override its position.
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    ConfigFile().restoreGeometry(this);
}

SettingsDialog::~SettingsDialog() = default;

QWidget *SettingsDialog::currentPage() const
{
    return pageStack->currentWidget();
}

void SettingsDialog::buildLayout()
{
    setWindowTitle(tr("Settings"));
    setGeometry(0, 0, 950, 500);
    setMinimumSize(950, 500);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    navigationBar = new QToolBar(this);
    navigationBar->setIconSize(QSize(32, 32));
    navigationBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    navigationBar->setOrientation(Qt::Vertical);
    navigationBar->setMovable(false);
    navigationBar->setMinimumWidth(220);
    navigationBar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);

    auto *navigation = new QWidget(this);
    navigation->setObjectName(QStringLiteral("settings_navigation"));
    navigation->setAttribute(Qt::WA_StyledBackground);
    auto *navigationLayout = new QVBoxLayout(navigation);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->setSpacing(0);
    navigationLayout->addWidget(navigationBar);
    // The stretch takes up spare height and keeps the bar at the top.
    navigationLayout->addStretch(1);

    pageStack = new CurrentPageSizeStackedWidget(this);
    pageStack->setObjectName(QStringLiteral("settings_content"));

    // Stretch factors 0 and 1 give extra width to the pages and not to the navigation.
    layout->addWidget(makeScrollArea(QStringLiteral("settings_navigation_scroll"), navigation, this), 0);
    layout->addWidget(makeScrollArea(QStringLiteral("settings_content_scroll"), pageStack, this), 1);
}

void SettingsDialog::setInitialAccount(AccountState *account)
{
    // Only remembered here; showFirstPage() uses it once and forgets it, so that a later call,
    // after an account was removed, goes to the first entry of the bar.
    pendingInitialAccount = account;
}

void SettingsDialog::showFirstPage()
{
    if (pendingInitialAccount) {
        showAccount(pendingInitialAccount);
        pendingInitialAccount = nullptr;
        return;
    }
    const auto actions = navigationBar->actions();
    // Goes by the order of the bar. The spacer and "Add account" have no page and are passed over.
    for (QAction *action : actions) {
        if (pagesByAction.contains(action)) {
            action->trigger();
            return;
        }
    }
}

void SettingsDialog::showAccount(AccountState *account)
{
    if (!account || !account->account())
        return;
    // Triggering, rather than setting the page directly, keeps the checked entry and the visible
    // page together.
    if (QAction *entry = actionsByAccount.value(account->account().data()))
        entry->trigger();
}

namespace {

int trayUserOf(AccountState *account)
{
    // A negative number means that the tray has no user for the account; the callers then do
    // nothing.
    return account ? UserModel::instance()->findUserIdForAccount(account) : -1;
}

} // namespace

void SettingsDialog::showIssuesList(AccountState *account)
{
    const int user = trayUserOf(account);
    if (user < 0)
        return;
    // The current user is switched before the window opens, while the three functions below only
    // pass the number on.
    UserModel::instance()->setCurrentUserId(user);
    Systray::instance()->showActivitiesWindow(user);
}

void SettingsDialog::showUserStatus(AccountState *account)
{
    const int user = trayUserOf(account);
    if (user >= 0)
        Systray::instance()->showUserStatusWindow(user);
}

void SettingsDialog::showAssistant(AccountState *account)
{
    const int user = trayUserOf(account);
    if (user >= 0)
        Systray::instance()->showAssistantWindow(user);
}

void SettingsDialog::showSearch(AccountState *account)
{
    const int user = trayUserOf(account);
    if (user >= 0)
        Systray::instance()->showSearchWindow(user);
}

void SettingsDialog::slotSwitchPage(QAction *action)
{
    QWidget *page = pagesByAction.value(action);
    if (!page)
        return;
    // Has to be compared before the switch, after which the two are always equal. Triggering the
    // entry of the visible page therefore emits nothing.
    const bool changed = pageStack->currentWidget() != page;
    pageStack->setCurrentWidget(page);
    // The size hints of the stack depend on the current page, but layouts keep the hints they have
    // asked for. The stack and the widget holding it both have to announce the change, or the
    // scroll area would keep the measure of the previous page.
    pageStack->updateGeometry();
    if (QWidget *holder = pageStack->parentWidget())
        holder->updateGeometry();
    if (changed)
        Q_EMIT currentPageChanged();
}

QAction *SettingsDialog::createNavigationAction(const QIcon &icon, const QString &text, const QString &iconPath)
{
    auto *action = new ToolButtonAction(icon, text, this);
    action->setCheckable(true);
    if (!iconPath.isEmpty())
        action->setProperty(iconPathC, iconPath);
    return action;
}

QAction *SettingsDialog::createThemedAction(const QString &iconPath, const QString &text)
{
    return createNavigationAction(Theme::createColorAwareIcon(iconPath, palette()), text, iconPath);
}

void SettingsDialog::addSettingsPage(const QString &iconPath, const QString &title, QWidget *page)
{
    QAction *entry = createThemedAction(iconPath, title);
    navigationGroup->addAction(entry);
    navigationBar->addAction(entry);

    // The title is translated, so this object name differs between languages.
    page->setObjectName(QStringLiteral("settingsPage_") + title);
    pageStack->addWidget(page);

    // A new class of page that has to follow style changes needs a branch of its own here.
    if (auto *general = qobject_cast<GeneralSettings *>(page))
        connect(this, &SettingsDialog::styleChanged, general, &GeneralSettings::slotStyleChanged);
    else if (auto *advanced = qobject_cast<AdvancedSettings *>(page))
        connect(this, &SettingsDialog::styleChanged, advanced, &AdvancedSettings::slotStyleChanged);
    else if (auto *info = qobject_cast<InfoSettings *>(page))
        connect(this, &SettingsDialog::styleChanged, info, &InfoSettings::slotStyleChanged);

    pagesByAction.insert(entry, page);
}

int SettingsDialog::accountLabelWidth() const
{
    // The bar stands upright: while it holds few entries its height says little, and accounts
    // present when the window opens would show no more than "…". They get at least the room
    // beside the icon in the bar's minimum width (the buttons' padding and the label's indent).
    const int indent = QFontMetrics(QFont()).horizontalAdvance(QStringLiteral("  "));
    // With a minimum width of 220, icons of 32 and an indent of 8, the room is 220 - 32 - 24 - 8 =
    // 156. A bar 60 high would give only 97, so 156 is used; one 200 high gives 323.
    const int room = navigationBar->minimumWidth() - navigationBar->iconSize().width() - 2 * 12 - indent;
    return std::max(int(navigationBar->sizeHint().height() * 1.618f), room);
}

void SettingsDialog::accountAdded(AccountState *state)
{
    const AccountPtr account = state ? state->account() : AccountPtr();
    if (!account)
        return;
    // Measured before the new entry goes in, so its own height does not count.
    const int width = accountLabelWidth();
    const bool multiAccount = Theme::instance()->multiAccount();
    const QString text = multiAccount ? Utility::plainActionText(account->displayName()) : tr("Account");

    QAction *entry = createThemedAction(QStringLiteral(":/client/theme/account.svg"), text);
    if (multiAccount) {
        entry->setToolTip(Utility::plainToolTip(account->displayName()));
        // A tool button shows the icon text, so the shortened label of two lines goes there and
        // the action's text keeps the whole name.
        entry->setIconText(accountButtonLabel(*account, width));
    }
    if (accountInsertBefore)
        navigationBar->insertAction(accountInsertBefore, entry);
    else
        navigationBar->addAction(entry);

    auto *page = new AccountSettings(state, this);
    page->setObjectName(QStringLiteral("accountSettings_") + account->displayName());
    // Putting each page at the front reverses their order in the stack, which has no effect
    // because pages are looked up by entry and not by index.
    pageStack->insertWidget(0, page);

    navigationGroup->addAction(entry);
    // Both maps are filled before the icon is refreshed and the entry triggered, since those steps
    // find the entry and the page through them.
    pagesByAction.insert(entry, page);
    actionsByAccount.insert(account.data(), entry);
    refreshAccountIcon(account.data());

    // A new account shows its page at once.
    entry->trigger();

    if (ownerGui) {
        connect(page, &AccountSettings::folderChanged, ownerGui, &quenmarkGui::slotComputeOverallSyncStatus);
        connect(page, &AccountSettings::openFolderAlias, ownerGui, &quenmarkGui::slotFolderOpenAction);
    }
    connect(page, &AccountSettings::showIssuesList, this, &SettingsDialog::showIssuesList);
    connect(page, &AccountSettings::showUserStatus, this, &SettingsDialog::showUserStatus);
    connect(page, &AccountSettings::showAssistant, this, &SettingsDialog::showAssistant);
    connect(page, &AccountSettings::showSearch, this, &SettingsDialog::showSearch);
    connect(account.data(), &Account::accountChangedAvatar, this, &SettingsDialog::slotAccountAvatarChanged);
    connect(account.data(), &Account::accountChangedDisplayName, this, &SettingsDialog::slotAccountDisplayNameChanged);
    connect(this, &SettingsDialog::styleChanged, page, &AccountSettings::slotStyleChanged);

    // The avatar arrives through the account's change signal.
    auto *userInfo = new UserInfo(state, false, true, this);
    // Serves a single fetch and deletes itself after the first result.
    connect(userInfo, &UserInfo::fetchedLastInfo, userInfo, &QObject::deleteLater);
    userInfo->setActive(true);
    userInfo->slotFetchInfo();

    refreshAddAccountVisibility();
}

void SettingsDialog::accountRemoved(AccountState *state)
{
    for (auto it = pagesByAction.begin(); it != pagesByAction.end(); ++it) {
        auto *page = qobject_cast<AccountSettings *>(it.value());
        // The state is only compared as a pointer here and never dereferenced.
        if (!page || page->property("accountState").value<AccountState *>() != state)
            continue;
        QAction *entry = it.key();
        // The entry has to leave the bar before showFirstPage() walks it, which could otherwise
        // choose the page being removed.
        navigationBar->removeAction(entry);
        if (pageStack->currentWidget() == page)
            showFirstPage();
        // Deletion waits for the event loop, so a signal of the entry or page that led here can
        // still finish.
        entry->deleteLater();
        page->deleteLater();
        // Erasing invalidates the iterator, so the loop has to end here.
        pagesByAction.erase(it);
        break;
    }
    // The account may already be released: the entry is found by the page, not by the account.
    for (auto it = actionsByAccount.begin(); it != actionsByAccount.end();) {
        // An entry that is no longer in pagesByAction belongs to the removed page. erase() returns
        // the next position, so only the other branch advances.
        if (!pagesByAction.contains(it.value()))
            it = actionsByAccount.erase(it);
        else
            ++it;
    }
    refreshAddAccountVisibility();
    // Hiding is not closing: WA_DeleteOnClose does not apply and the dialog object lives on.
    if (AccountManager::instance()->accounts().isEmpty())
        hide();
}

QString SettingsDialog::accountButtonLabel(const Account &account, int width) const
{
    QString name = account.prettyName();
    const QUrl url = account.url();
    QString host = Utility::displayHost(url);
    const int port = url.port();
    // port() is -1 when the address names none. Ports 80 and 443 are left out whatever the scheme,
    // while 8443 gives "host:8443".
    if (port > 0 && port != 80 && port != 443)
        host += QLatin1Char(':') + QString::number(port);
    // A width of zero or less leaves both lines whole. The host loses its middle, so that its
    // beginning and the port stay readable; the name loses its end.
    if (width > 0) {
        const QFontMetrics metrics{QFont()};
        host = metrics.elidedText(host, Qt::ElideMiddle, width);
        name = metrics.elidedText(name, Qt::ElideRight, width);
    }
    // Elided as shown, then marked: the button reads "&" as a shortcut mark.
    return Utility::plainActionText(QStringLiteral("%1\n%2").arg(name, host));
}

void SettingsDialog::slotAccountAvatarChanged()
{
    // sender() is the account only when a signal calls this slot; a direct call does nothing.
    if (auto *account = qobject_cast<Account *>(sender()))
        refreshAccountIcon(account);
}

void SettingsDialog::refreshAccountIcon(Account *account)
{
    QAction *entry = actionsByAccount.value(account);
    if (!entry)
        return;
    const QImage avatar = account->avatar();
    // Without an avatar the entry keeps the icon it has.
    if (avatar.isNull())
        return;
    entry->setIcon(QIcon(QPixmap::fromImage(AvatarJob::makeCircularAvatar(avatar))));
}

void SettingsDialog::slotAccountDisplayNameChanged()
{
    auto *account = qobject_cast<Account *>(sender());
    if (!account)
        return;
    QAction *entry = actionsByAccount.value(account);
    if (!entry)
        return;
    entry->setText(Utility::plainActionText(account->displayName()));
    entry->setIconText(accountButtonLabel(*account, accountLabelWidth()));
}

void SettingsDialog::refreshAddAccountVisibility()
{
    // accountAdded() already calls this from the loop in the constructor, before the entry is
    // created.
    if (addAccountEntry)
        addAccountEntry->setVisible(Systray::instance()->enableAddAccount());
}

void SettingsDialog::refreshStyle()
{
    // The style sheets set below send StyleChange back to changeEvent(), which would come here
    // again without end. The rollback resets the flag however the function is left.
    if (styleUpdateInProgress)
        return;
    QScopedValueRollback<bool> updating(styleUpdateInProgress, true);

    navigationBar->setStyleSheet(toolBarStyleC);

    const QPalette appPalette = QApplication::palette();
    const QString windowColour = appPalette.color(QPalette::Window).name();
    const QString panelColour = Theme::settingsPanelColor(appPalette).name();
    QColor separator = palette().color(QPalette::Mid);
    // Alpha 48 of 255 makes the lines faint. The colour is written out as rgba() because
    // QColor::name() leaves the alpha out.
    separator.setAlpha(48);
    const QString separatorColour = QStringLiteral("rgba(%1, %2, %3, %4)")
                                            .arg(separator.red())
                                            .arg(separator.green())
                                            .arg(separator.blue())
                                            .arg(separator.alpha());
    // The order of the arguments has to match %1, %2 and %3 in the sheet.
    setStyleSheet(dialogStyleC.arg(separatorColour, panelColour, windowColour));

    // "Add account" is outside the group and has to be added by hand to get a new icon.
    QList<QAction *> entries = navigationGroup->actions();
    if (addAccountEntry)
        entries.append(addAccountEntry);
    for (QAction *entry : std::as_const(entries)) {
        const QIcon icon = Theme::createColorAwareIcon(entry->property(iconPathC).toString(), palette());
        entry->setIcon(icon);
        // widgetForAction() gives null for an entry without a widget in the bar, and the cast
        // passes that on, so such entries only have their action updated.
        if (auto *button = qobject_cast<QToolButton *>(navigationBar->widgetForAction(entry)))
            button->setIcon(icon);
    }
}

bool SettingsDialog::event(QEvent *event)
{
    const bool result = QDialog::event(event);
    // Handed on explicitly, so that a new application palette is treated like the other style
    // changes.
    if (event->type() == QEvent::ApplicationPaletteChange)
        changeEvent(event);
    return result;
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
}

void SettingsDialog::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // Events raised by the refresh itself are skipped, so styleChanged is not emitted again
        // for them. The signal comes after the refresh, when the dialog's own style sheet is
        // already the new one.
        if (!styleUpdateInProgress) {
            refreshStyle();
            Q_EMIT styleChanged();
        }
        break;
    case QEvent::ActivationChange:
        // The event comes when the window gains activation and when it loses it; only the gain is
        // reported.
        if (isActiveWindow())
            Q_EMIT onActivate();
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

void SettingsDialog::accept()
{
    // Saved before the base class hides the window, so the geometry is that of the window as the
    // user left it.
    ConfigFile().saveGeometry(this);
    QDialog::accept();
}

void SettingsDialog::reject()
{
    // Closing the visible window by its button or by Ctrl+W also arrives here, as the close event
    // of QDialog calls reject().
    ConfigFile().saveGeometry(this);
    QDialog::reject();
}

} // namespace HKV

/*
 * Builds the settings page of one account and carries out what the user does there: signing in and
 * out, managing synced folders, selective sync, virtual files and end-to-end encryption. State
 * arrives through signals of the account, its folders, the folder model and the encryption object,
 * and slotAccountStateChanged redraws the page from it. Changes leave through FolderMan, a
 * folder's journal or a job. Work that must wait for a running sync is tied to the folder's
 * syncFinished signal and refers to the page through a QPointer, so it can outlive the page.
 */
#include "accountsettings.h"
#include "ui_accountsettings.h"
#include "ui_mnemonicdialog.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "encryptfolderjob.h"
#include "filesystembase.h"
#include "folder.h"
#include "foldercreationdialog.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "folderwizard.h"
#include "guiutility.h"
#include "ignorelisttablewidget.h"
#include "lscoljob.h"
#include "networksettings.h"
#include "plugin.h"
#include "systrayinterface.h"
#include "theme.h"
#include "tooltipupdater.h"
#include "usermodelinterface.h"
#include "utility.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace HKV {

// The default threshold is info, so the qCDebug output in showConnectionLabel appears only when a
// logging rule turns debug on for this category, while the qCInfo lines about folder actions are
// written by default.
Q_LOGGING_CATEGORY(lcAccountSettings, "brackwind.gui.account.settings", QtInfoMsg)

namespace {

// Key of the dynamic property that names an action of the encryption message, for example
// "setup_encryption". Actions are found by this id and not by their title, which is translated.
constexpr auto propertyIdC = "id";
// This key and the next carry the folder and the path on an EncryptFolderJob, so that
// slotEncryptFolderFinished, which receives only a status code, can tell which row the job was
// for.
constexpr auto propertyFolderC = "folder";
constexpr auto propertyPathC = "path";

// Puts a new black list into force for a folder whose sync is not running. The list of encrypted
// folders still to be released is emptied in the same go, because the release is being carried out
// here and slotPossiblyUnblacklistE2EeFoldersAndRestartSync would otherwise find the same entries
// again. Scheduling comes last, so that the run it leads to reads the new lists.
void replaceBlackListAndSchedule(Folder *folder, const QStringList &blackList, const QStringList &released)
{
    SyncJournalDb *journal = folder->journalDb();
    journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, {});
    // Taking a path off the black list does not by itself say that the server has to be asked
    // about it again, so each released path is also marked for remote discovery in the journal.
    for (const QString &path : released)
        journal->schedulePathForRemoteDiscovery(path);
    FolderMan::instance()->scheduleFolder(folder);
}

} // namespace

// A black-list rewrite that waits for the end of a folder's running sync. Later requests for
// the same folder replace the black list, so that the user's newest choice is what is written.
struct AccountSettings::TerminatingFolderConnection
{
    // Kept so that the slot can cut its own connection: syncFinished is emitted after each run,
    // and the rewrite must happen after the first one only.
    QMetaObject::Connection connection;
    // Replaced as a whole by a later request, since each request brings a complete list.
    QStringList blackList;
    // Gathered over the requests instead of replaced. If a first request releases A and a second
    // one releases B, both A and B are marked for remote discovery, while the black list is the
    // one of the second request.
    QStringList released;
};

// Lays out the page, wires it up and fills it once. The order matters in several places: the model
// and delegate exist before the view gets them, the encryption set-up runs before the first
// slotAccountStateChanged, and that call comes after the widgets it writes to are prepared.
AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui::AccountSettings)
    , _model(new FolderStatusModel)
    , _accountState(accountState)
    , _userInfo(accountState, false, true)
{
    _ui->setupUi(this);

    // The captions are looked up in the translation contexts of the windows the buttons lead to,
    // so that a button and its window carry the same translated name.
    _ui->activitiesShortcutButton->setText(QCoreApplication::translate("ActivitiesWindow", "Activities"));
    _ui->userStatusShortcutButton->setText(QCoreApplication::translate("UserStatusWindow", "Online status"));
    _ui->assistantShortcutButton->setText(QCoreApplication::translate("AssistantWindow", "Assistant"));
    _ui->searchShortcutButton->setText(QCoreApplication::translate("SearchWindow", "Search"));

    // A frame of its own for the encryption message, which the form file places inside the account
    // status card. The message leaves its old layout before it enters the new one, because a
    // widget belongs to one layout at a time. setEncryptionPanelVisible shows and hides frame and
    // message together, so no empty frame is left behind.
    _encryptionPanel = new QFrame(this);
    _encryptionPanel->setObjectName(QStringLiteral("encryptionPanel"));
    _encryptionPanel->setFrameShape(QFrame::NoFrame);
    _encryptionPanel->setAttribute(Qt::WA_StyledBackground, true);
    auto *encryptionPanelLayout = new QVBoxLayout(_encryptionPanel);
    encryptionPanelLayout->setContentsMargins(0, 0, 0, 0);
    encryptionPanelLayout->setSpacing(0);
    _ui->accountStatusLayout->removeWidget(_ui->encryptionMessage);
    encryptionPanelLayout->addWidget(_ui->encryptionMessage);

    auto *connectionSettingsButton = new QPushButton(tr("Connection settings"), _ui->accountStatus);
    connectionSettingsButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    _ui->gridLayout_2->addWidget(connectionSettingsButton, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    connect(connectionSettingsButton, &QPushButton::clicked, this, &AccountSettings::showConnectionSettingsDialog);

    // The six cards are taken out of the column and put back in another order, with the encryption
    // panel as a new member. The connection settings card is taken out but not put back; it stays
    // hidden, as its contents are reached through the button and showConnectionSettingsDialog.
    // Inserting at positions 0 to 5 leaves whatever else the column holds below the cards.
    const QList<QWidget *> cards{_ui->accountStatusPanel,           _ui->syncFoldersPanel,
                                 _ui->connectionSettingsPanel,      _ui->accountShortcutsPanel,
                                 _ui->fileProviderMaintenancePanel, _ui->accountActionsPanel};
    for (QWidget *card : cards)
        _ui->verticalLayout_2->removeWidget(card);
    _ui->connectionSettingsPanel->hide();
    const QList<QWidget *> order{_ui->accountShortcutsPanel, _ui->syncFoldersPanel,   _ui->fileProviderMaintenancePanel,
                                 _encryptionPanel,           _ui->accountStatusPanel, _ui->accountActionsPanel};
    for (int i = 0; i < order.size(); ++i)
        _ui->verticalLayout_2->insertWidget(i, order.at(i));

    // A view does not take ownership of its model or its delegate, so both are made children of
    // the page here and go away with it.
    _model->setAccountState(_accountState);
    _model->setParent(this);
    auto *delegate = new FolderStatusDelegate;
    delegate->setParent(this);

    for (QWidget *contents : {_ui->syncFoldersPanelContents, _ui->connectionSettingsPanelContents,
                              _ui->accountShortcutsPanelContents, _ui->accountActionsPanelContents}) {
        contents->setAutoFillBackground(false);
        contents->setAttribute(Qt::WA_StyledBackground, false);
        contents->setContentsMargins(0, 0, 0, 0);
    }

    connect(_ui->activitiesShortcutButton, &QPushButton::clicked, this,
            [this] { Q_EMIT showIssuesList(_accountState); });
    connect(_ui->userStatusShortcutButton, &QPushButton::clicked, this,
            [this] { Q_EMIT showUserStatus(_accountState); });
    connect(_ui->assistantShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showAssistant(_accountState); });
    connect(_ui->searchShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showSearch(_accountState); });
    // The tab order is given by hand, chained pair by pair: activities, search, user status,
    // assistant. Hidden buttons are passed over when the focus moves.
    setTabOrder(_ui->activitiesShortcutButton, _ui->searchShortcutButton);
    setTabOrder(_ui->searchShortcutButton, _ui->userStatusShortcutButton);
    setTabOrder(_ui->userStatusShortcutButton, _ui->assistantShortcutButton);
    // Capabilities can arrive or change while the connection state stays the same, so the shortcut
    // buttons follow this signal as well as the state changes handled in slotAccountStateChanged.
    connect(_accountState->account().data(), &Account::capabilitiesChanged, this,
            &AccountSettings::updateAccountShortcutVisibility);
    updateAccountShortcutIcons();
    connect(_ui->_toggleSignInOutButton, &QPushButton::clicked, this, &AccountSettings::slotToggleSignInState);
    connect(_ui->_removeAccountButton, &QPushButton::clicked, this, &AccountSettings::slotRemoveAccount);
    connect(this, &AccountSettings::styleChanged, delegate, &FolderStatusDelegate::slotStyleChanged);

    _ui->_folderList->header()->hide();
    _ui->_folderList->setAutoFillBackground(false);
    _ui->_folderList->setAttribute(Qt::WA_StyledBackground, false);
    _ui->_folderList->viewport()->setAutoFillBackground(false);
    _ui->_folderList->viewport()->setAttribute(Qt::WA_StyledBackground, false);
    _ui->_folderList->setItemDelegate(delegate);
    _ui->_folderList->setModel(_model);
    _ui->_folderList->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    _ui->_folderList->setMinimumWidth(300);
    new ToolTipUpdater(_ui->_folderList);

    updateSyncFoldersPanelVisibility();

    // The event filter reads folderList and model without checking them, so both are set before it
    // is installed. Mouse tracking and the hover attribute are needed too: without them the view
    // gets no HoverMove events while no button is pressed, and the cursor would not change.
    auto *mouseCursorChanger = new MouseCursorChanger(this);
    mouseCursorChanger->folderList = _ui->_folderList;
    mouseCursorChanger->model = _model;
    _ui->_folderList->setMouseTracking(true);
    _ui->_folderList->setAttribute(Qt::WA_Hover, true);
    _ui->_folderList->installEventFilter(mouseCursorChanger);

    connect(this, &AccountSettings::removeAccountFolders, AccountManager::instance(),
            &AccountManager::removeAccountFolders);
    connect(_ui->_folderList, &QWidget::customContextMenuRequested, this,
            &AccountSettings::slotCustomContextMenuRequested);
    connect(_ui->_folderList, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    // The selective sync notice turns a folder name into a link only when the model has a row for
    // it. Rows come and go as the tree is opened, so the notice is rebuilt when a row is expanded
    // or collapsed, and further down also when rows are inserted.
    connect(_ui->_folderList, &QTreeView::expanded, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_ui->_folderList, &QTreeView::collapsed, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_ui->_folderList, &QTreeView::expanded, _ui->_folderList, &QWidget::updateGeometry);
    connect(_ui->_folderList, &QTreeView::collapsed, _ui->_folderList, &QWidget::updateGeometry);
    connect(_ui->selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);
    connect(_model, &FolderStatusModel::suggestExpand, _ui->_folderList, &QTreeView::expand);
    connect(_model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);
    refreshSelectiveSyncStatus();
    connect(_model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_model, &QAbstractItemModel::rowsInserted, _ui->_folderList, &QWidget::updateGeometry);
    connect(_model, &QAbstractItemModel::rowsRemoved, _ui->_folderList, &QWidget::updateGeometry);
    connect(_model, &QAbstractItemModel::modelReset, _ui->_folderList, &QWidget::updateGeometry);

    // The two actions have no menu entry or button. Adding them to the page with addAction is what
    // makes their shortcuts work: F6 schedules the current folder, and Ctrl+F6 also drops its
    // error black list and forces a remote discovery.
    auto *syncNowAction = new QAction(this);
    syncNowAction->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNowAction, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolder);
    addAction(syncNowAction);
    auto *syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, this,
            &AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);

    slotHideSelectiveSyncWidget();
    _ui->bigFolderUi->setVisible(false);
    connect(_model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    // Slots run in the order in which they were connected. On Apply and on Cancel the bar is
    // hidden first, and then the model stores the new choice or goes back to the stored one.
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, _model, &FolderStatusModel::resetFolders);
    connect(_ui->bigFolderApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->bigFolderSyncAll, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(_ui->bigFolderSyncNone, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncNoPendingBigFolders);
    // Folders can be added or removed outside this page, which FolderMan reports, or by the page
    // itself, which emits folderChanged. Both lead to the same reset of the model.
    connect(FolderMan::instance(), &FolderMan::folderListChanged, _model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, _model, &FolderStatusModel::resetFolders);

    // When the account is already connected, encryption is set up now and the flag is raised, so
    // that the slotAccountStateChanged call further down does not set it up a second time.
    // Otherwise that slot does it on the first change to Connected.
    if (_accountState->isConnected()) {
        setupE2eEncryption();
        _e2eSetUpDone = true;
    } else {
        _ui->encryptionMessageLabel->setText(tr("End-to-end encryption has not been initialized on this account."));
    }

    _ui->encryptionMessageLabel->setTextFormat(Qt::RichText);
    _ui->encryptionMessageLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _ui->encryptionMessageLabel->setOpenExternalLinks(true);
    _ui->encryptionMessageButtonsLayout->addStretch();

    setEncryptionMessageIcon({});
    // isVisible is false for a widget whose window has not been shown yet, so the panel starts
    // hidden whatever was prepared above. The call to slotAccountStateChanged below brings it up
    // if the account is connected and offers client side encryption.
    setEncryptionPanelVisible(_ui->encryptionMessage->isVisible());

    _ui->connectLabel->setText(tr("No account configured."));

    connect(_accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    connect(_accountState->account().data(), &Account::prettyNameChanged, this,
            &AccountSettings::slotAccountStateChanged);
    // The signals above report changes only. This call draws the state the account is in at the
    // moment the page is made.
    slotAccountStateChanged();
    connect(&_userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);
    customizeStyle();

    // The tray is asked only when a token is searched for: a page must not create it.
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    connect(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, this, [] {
        if (auto *tray = SystrayInterface::instance())
            tray->createEncryptionTokenDiscoveryDialog();
    });
    connect(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, this, [] {
        if (auto *tray = SystrayInterface::instance())
            tray->destroyEncryptionTokenDiscoveryDialog();
    });
}

// Deletes just the structure made by the form compiler. The widgets it points to are children of
// the page and are destroyed by the QWidget destructor that runs after this one.
AccountSettings::~AccountSettings()
{
    delete _ui;
}

// The width is a fixed 720, while the height follows the contents as QWidget works it out.
QSize AccountSettings::sizeHint() const
{
    return {720, QWidget::sizeHint().height()};
}

// Keeps the quota queries tied to what the user sees: _userInfo is active while the page is shown
// and idle while it is hidden. The event is then passed on to QWidget, which still needs it.
bool AccountSettings::event(QEvent *e)
{
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide) {
        _userInfo.setActive(isVisible());
        // With at most two top-level rows there is room to open the first one at once. With three
        // or more the tree is left as it is.
        if (e->type() == QEvent::Show && _model->rowCount() <= 2)
            _ui->_folderList->setExpanded(_model->index(0, 0), true);
    }
    return QWidget::event(e);
}

// Returns the alias of the row that is current at the moment of the call, or an empty string when
// there is none. The menu slots rely on this, which is why an action that waits for an answer from
// the user copies the alias first: the current row can be another one by then.
QString AccountSettings::currentFolderAlias() const
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid())
        return {};
    return _model->data(selected, FolderStatusModel::AliasRole).toString();
}

// --- encryption message ---

void AccountSettings::setEncryptionMessageIcon(const QIcon &icon)
{
    // A null icon both clears and hides the label, so that it takes no space beside the text.
    if (icon.isNull()) {
        _ui->encryptionMessageIcon->clear();
        _ui->encryptionMessageIcon->setVisible(false);
        return;
    }
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    _ui->encryptionMessageIcon->setPixmap(icon.pixmap(size, size, QIcon::Normal, QIcon::Off));
    _ui->encryptionMessageIcon->setVisible(true);
}

// Rebuilds the row of push buttons from the actions attached to the encryption message. It has to
// be called after an action is added or removed, as nothing else watches that list; changes inside
// an action, such as its text or enabled state, reach the button by themselves.
void AccountSettings::updateEncryptionMessageActions()
{
    // The old buttons are deleted later and not at once, because this can run from the click of
    // one of them: the button for migrating the certificate triggers an action that clears the
    // list and rebuilds the row.
    for (QPushButton *button : std::as_const(_encryptionMessageButtons)) {
        _ui->encryptionMessageButtonsLayout->removeWidget(button);
        button->deleteLater();
    }
    _encryptionMessageButtons.clear();

    // Finds the first stretch, so that buttons are placed before it and stay together on one side.
    // In an empty layout a stretch is added at 0; two actions then go in at 0 and 1, and the
    // stretch ends up at 2.
    int position = -1;
    for (int i = 0; i < _ui->encryptionMessageButtonsLayout->count(); ++i) {
        if (_ui->encryptionMessageButtonsLayout->itemAt(i)->spacerItem()) {
            position = i;
            break;
        }
    }
    if (position < 0) {
        _ui->encryptionMessageButtonsLayout->addStretch();
        position = _ui->encryptionMessageButtonsLayout->count() - 1;
    }

    const QList<QAction *> actions = _ui->encryptionMessage->actions();
    for (QAction *action : actions) {
        auto *button = new QPushButton(action->icon(), action->text(), _ui->encryptionMessage);
        button->setEnabled(action->isEnabled());
        button->setVisible(action->isVisible());
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        // The button is the context of this connection, so it ends when the button is deleted.
        // That matters because an action can outlive its button: a rebuild replaces the buttons
        // and keeps the actions. The slots that disable "setup_encryption" while a set-up runs
        // depend on this link to grey out the button.
        connect(action, &QAction::changed, button, [action, button] {
            button->setText(action->text());
            button->setIcon(action->icon());
            button->setEnabled(action->isEnabled());
            button->setVisible(action->isVisible());
        });
        _ui->encryptionMessageButtonsLayout->insertWidget(position++, button);
        _encryptionMessageButtons.insert(action, button);
    }
}

// Returns the action with this id, creating it on the first call. An existing action is handed
// back unchanged, even if the title differs, so callers can run again without piling up buttons.
// They connect to the result with Qt::UniqueConnection for the same reason: the action they get
// may be connected already.
QAction *AccountSettings::addEncryptionMessageAction(const QString &title, const QString &actionId)
{
    const QList<QAction *> actions = _ui->encryptionMessage->actions();
    for (QAction *action : actions) {
        if (action->property(propertyIdC).toString() == actionId)
            return action;
    }
    auto *action = new QAction(title, this);
    if (!actionId.isEmpty())
        action->setProperty(propertyIdC, actionId);
    _ui->encryptionMessage->addAction(action);
    updateEncryptionMessageActions();
    return action;
}

// Removes the first action with this id and its button; when no action has it, nothing happens.
// The action is deleted later, since the caller may still be inside something that action set off.
void AccountSettings::removeActionFromEncryptionMessage(const QString &actionId)
{
    const QList<QAction *> actions = _ui->encryptionMessage->actions();
    for (QAction *action : actions) {
        if (action->property(propertyIdC).toString() == actionId) {
            _ui->encryptionMessage->removeAction(action);
            action->deleteLater();
            updateEncryptionMessageActions();
            return;
        }
    }
}

void AccountSettings::setEncryptionPanelVisible(bool visible)
{
    _ui->encryptionMessage->setVisible(visible);
    if (_encryptionPanel)
        _encryptionPanel->setVisible(visible);
}

// Shows the list of synced folders and keeps the two file provider widgets hidden, whatever the
// form file says about them.
void AccountSettings::updateSyncFoldersPanelVisibility()
{
    _ui->syncFoldersPanel->setVisible(true);
    _ui->fileProviderConflictBanner->setVisible(false);
    _ui->fileProviderMaintenancePanel->setVisible(false);
}

void AccountSettings::slotResetFileProviderDomain() { }

// --- account state, quota and account actions ---

void AccountSettings::slotAccountStateChanged()
{
    // Redraws all that depends on the account: the status line, the buttons, the tree and, when
    // connected, the encryption panel. It also runs when the state itself is unchanged, after a
    // new display name or a new quota, so each step has to bear being repeated.
    const AccountState::State state = _accountState->state();
    const AccountPtr account = _accountState->account();

    if (state == AccountState::Disconnected) {
        showConnectionLabel(tr("No %1 connection configured.").arg(Utility::escape(Theme::instance()->appNameGUI())));
    } else {
        _ui->sslButton->updateAccountState(_accountState);

        const Folder::Map &folders = FolderMan::instance()->map();
        for (Folder *folder : folders)
            _model->slotUpdateFolderState(folder);

        // The address as the user sees it: a password in it goes neither into the page nor the log.
        QUrl safeUrl(account->url());
        safeUrl.setPassword({});
        const QString server = QLatin1String("<a href=\"%1\">%2</a>")
                                       .arg(Utility::escape(safeUrl.toString()), Utility::escape(safeUrl.toString()));
        // The display name, else the WebDAV user, which credentials of a browser login may not know.
        QString serverWithUser = server;
        if (const QString user = account->prettyName(); account->credentials() && !user.isEmpty())
            serverWithUser = tr("%1 as %2").arg(server, Utility::escape(user));
        const QString appName = Utility::escape(Theme::instance()->appNameGUI());

        // The texts name the user only where a login matters, as in connected, signed out and
        // connecting. The error states name the server or the application, and two of them pass on
        // the messages the account collected. Disconnected was handled before the switch and is
        // listed so that each state has its case.
        switch (state) {
        case AccountState::Connected: {
            QStringList errors;
            if (account->serverVersionUnsupported())
                errors << tr("The server version %1 is unsupported! Proceed at your own risk.")
                                  .arg(account->serverVersion());
            // _quotaText is empty until slotUpdateQuota has delivered a usable figure, and the
            // parentheses are left out in that case. An unsupported server version does not change
            // the state; it is added as an error below the message, which also switches the label
            // to the error style.
            showConnectionLabel(_quotaText.isEmpty() ? tr("Connected to %1.").arg(serverWithUser)
                                                     : tr("Connected to %1 (%2).").arg(serverWithUser, _quotaText),
                                errors);
            break;
        }
        case AccountState::ServiceUnavailable:
            showConnectionLabel(tr("Server %1 is temporarily unavailable.").arg(server));
            break;
        case AccountState::RedirectDetected:
            showConnectionLabel(
                    tr("Server %1 is currently being redirected, or your connection is behind a captive portal.")
                            .arg(server));
            break;
        case AccountState::MaintenanceMode:
            showConnectionLabel(tr("Server %1 is currently in maintenance mode.").arg(server));
            break;
        case AccountState::SignedOut:
            showConnectionLabel(tr("Signed out from %1.").arg(serverWithUser));
            break;
        case AccountState::AskingCredentials:
            showConnectionLabel(tr("Connecting to %1 …").arg(serverWithUser));
            break;
        case AccountState::NetworkError:
            showConnectionLabel(tr("Unable to connect to %1.").arg(appName), _accountState->connectionErrors());
            break;
        case AccountState::ConfigurationError:
            showConnectionLabel(tr("Server configuration error: %1 at %2.").arg(appName, server),
                                _accountState->connectionErrors());
            break;
        case AccountState::NeedToSignTermsOfService:
            showConnectionLabel(tr("You need to accept the terms of service at %1.").arg(server));
            break;
        case AccountState::Disconnected:
            break;
        }
    }

    // A public share link has no login of its own to leave or enter again, so the sign-in button
    // is hidden for it and the remaining button speaks of leaving the share.
    const bool isPublicShareLink = account->isPublicShareLink();
    _ui->_toggleSignInOutButton->setVisible(!isPublicShareLink);
    _ui->_toggleSignInOutButton->setText(_accountState->isSignedOut() ? tr("Log in") : tr("Log out"));
    _ui->_removeAccountButton->setText(isPublicShareLink ? tr("Leave share") : tr("Remove account"));
    _ui->accountActionsDescription->setText(
            isPublicShareLink ? tr("Remove this public share connection from the client.")
                              : tr("Log out, log back in, or remove this account from the client."));

    updateAccountShortcutVisibility();

    // This stops the user from opening rows; setExpanded still works from code. For that reason
    // slotFolderListClicked tests the state itself before it toggles a row.
    _ui->_folderList->setItemsExpandable(state == AccountState::Connected);
    // Without a connection the open rows are closed. On return they are opened again only if the
    // model holds unsaved selective sync choices, so that the user sees the check marks that still
    // wait to be applied.
    if (state != AccountState::Connected) {
        for (int i = 0; i < _model->rowCount(); ++i) {
            const QModelIndex index = _model->index(i, 0);
            if (_ui->_folderList->isExpanded(index))
                _ui->_folderList->setExpanded(index, false);
        }
    } else if (_model->isDirty()) {
        doExpand();
    }

    refreshSelectiveSyncStatus();

    if (state == AccountState::Connected) {
        // The set-up connects slots to the encryption object and starts its initialization, which
        // must happen once per page. Losing and regaining the connection therefore skips it and
        // only checks again whether the panel is to be shown.
        if (!_e2eSetUpDone) {
            setupE2eEncryption();
            _e2eSetUpDone = true;
        }
        checkClientSideEncryptionState();
    }
}

// Writes the status line. The message is rich text and may contain a link, so it is used as it is,
// and callers have to escape the names they put into it. With errors present the label turns red
// and lists them below the message, one per line.
void AccountSettings::showConnectionLabel(const QString &message, QStringList errors)
{
    const QString errStyle = QLatin1String("color:#ffffff; background-color:#bb4d4d;padding:5px;"
                                           "border-width: 1px; border-style: solid; border-color: #aaaaaa;"
                                           "border-radius:5px;");
    if (errors.isEmpty()) {
        QString text = message;
        Theme::replaceLinkColorStringBackgroundAware(text);
        _ui->connectLabel->setText(text);
        _ui->connectLabel->setToolTip({});
        _ui->connectLabel->setStyleSheet({});
    } else {
        // The errors come from the server and the network: text, never markup.
        for (QString &error : errors)
            error = Utility::escape(error);
        // The message is put in front after the errors have been escaped. Had it been in the list
        // before, the link to the server would show up as plain characters.
        errors.prepend(message);
        QString text = errors.join(QLatin1String("<br>"));
        qCDebug(lcAccountSettings) << text;
        // The link gets a fixed light colour here, because the error style gives the label its own
        // red background, whatever the palette of the application is.
        Theme::replaceLinkColorString(text, QColor(0xc1, 0xc8, 0xe6));
        _ui->connectLabel->setText(text);
        _ui->connectLabel->setToolTip({});
        _ui->connectLabel->setStyleSheet(errStyle);
    }
    _ui->accountStatus->setVisible(!message.isEmpty());
}

// Turns a quota report into the text shown in parentheses after "Connected to". A positive total
// gives used and total, 0 and -1 give no text, and another negative value, such as -3, gives the
// used amount alone. The state slot is then run to rebuild the line with it.
void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    if (total > 0) {
        _quotaText = tr("%1 of %2 in use").arg(Utility::octetsToString(used), Utility::octetsToString(total));
    } else if (total == 0 || total == -1) {
        _quotaText.clear();
    } else {
        _quotaText = tr("%1 in use").arg(Utility::octetsToString(used));
    }
    slotAccountStateChanged();
}

// Opens the network settings in a dialog that does not block the page and deletes itself on
// closing. The margins of the embedded page are cleared so that they do not add to those of the
// dialog. The Close button has the reject role, which is why rejected is the signal to connect.
void AccountSettings::showConnectionSettingsDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Connection settings"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    auto *networkSettings = new NetworkSettings(_accountState->account(), dialog);
    if (QLayout *pageLayout = networkSettings->layout())
        pageLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(networkSettings);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->resize(networkSettings->sizeHint());
    dialog->open();
}

// Brings the user to the folder behind a link in the selective sync notice. The links are made in
// refreshSelectiveSyncStatus and read path, "?folder=", alias: "Photos/Big?folder=3" gives the
// path "Photos/Big" in the folder with alias "3". A link without that separator yields one part
// and is ignored.
void AccountSettings::slotLinkActivated(const QString &link)
{
    const QStringList parts = link.split(QLatin1String("?folder="));
    if (parts.size() < 2)
        return;
    QString path = parts.at(0);
    const QString alias = parts.at(1);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);

    Folder *folder = FolderMan::instance()->folder(alias);
    const QModelIndex folderIndex = _model->indexOfPath(folder, {});
    if (!_ui->_folderList->isExpanded(folderIndex))
        _ui->_folderList->setExpanded(folderIndex, true);

    // Asked only after the row of the synced folder has been expanded. If the model still has no
    // row for the path, the fact is logged and the selection stays as it was.
    const QModelIndex index = _model->indexOfPath(folder, path);
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for " << path;
        return;
    }
    // Opens the ancestors from the nearest one up to the top row, so that the row found is not
    // hidden inside a closed branch when it is made current and scrolled to.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        if (!_ui->_folderList->isExpanded(parent))
            _ui->_folderList->setExpanded(parent, true);
    }
    _ui->_folderList->setSelectionMode(QAbstractItemView::SingleSelection);
    _ui->_folderList->setCurrentIndex(index);
    _ui->_folderList->scrollTo(index);
}

// One button serves both directions: it signs in when the account is signed out and signs out in
// any other state. slotAccountStateChanged sets its caption by the same test, isSignedOut, so
// caption and effect agree.
void AccountSettings::slotToggleSignInState()
{
    if (_accountState->account()->isPublicShareLink())
        return;
    if (_accountState->isSignedOut()) {
        // Done before signIn, so that the new attempt does not start with the certificates
        // rejected during an earlier one.
        _accountState->account()->resetRejectedCertificates();
        _accountState->signIn();
    } else {
        _accountState->signOutByUser();
    }
}

// The removal goes through the user model, which knows accounts by index. If there is no such
// model, or it does not hold this account, the index is negative and nothing is removed.
void AccountSettings::slotRemoveAccount()
{
    auto *users = UserModelInterface::instance();
    const int index = users ? users->findUserIdForAccount(_accountState) : -1;
    if (index >= 0)
        users->removeAccount(index);
}

// Nothing is offered without a connection, since the whole panel is hidden then. User status and
// assistant also need the matching capability of the server. The search button stays hidden in
// each case.
void AccountSettings::updateAccountShortcutVisibility()
{
    const bool connected = _accountState->isConnected();
    const Capabilities &capabilities = _accountState->account()->capabilities();
    _ui->activitiesShortcutButton->setVisible(connected);
    _ui->userStatusShortcutButton->setVisible(connected && capabilities.userStatus());
    _ui->assistantShortcutButton->setVisible(connected && capabilities.bwAssistantEnabled());
    _ui->searchShortcutButton->setVisible(false);
    _ui->accountShortcutsPanel->setVisible(connected);
}

// The icons are drawn for the palette in force at the time of the call, so this has to run again
// when the palette changes; slotStyleChanged does that.
void AccountSettings::updateAccountShortcutIcons()
{
    const QPalette pal = palette();
    _ui->activitiesShortcutButton->setIcon(
            Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/activity.svg"), pal));
    _ui->userStatusShortcutButton->setIcon(
            Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/user.svg"), pal));
    _ui->assistantShortcutButton->setIcon(
            Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/bw-assistant-app.svg"), pal));
    _ui->searchShortcutButton->setIcon(
            Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/search.svg"), pal));
}

// Recolours the links in the text already on display, so that a change between light and dark
// takes effect without waiting for the next state change, and gives the remove button the colour
// the theme keeps for destructive actions.
void AccountSettings::customizeStyle()
{
    QString text = _ui->connectLabel->text();
    Theme::replaceLinkColorStringBackgroundAware(text);
    _ui->connectLabel->setText(text);

    _ui->_removeAccountButton->setStyleSheet(
            QStringLiteral("QPushButton#_removeAccountButton:enabled { color: %1; }")
                    .arg(Theme::instance()->destructiveActionTextColor().name(QColor::HexRgb)));
}

// Entry for a changed palette or style. The signal at the end goes to the folder delegate, which
// is connected to it in the constructor.
void AccountSettings::slotStyleChanged()
{
    customizeStyle();
    updateAccountShortcutIcons();
    Q_EMIT styleChanged();
}

void AccountSettings::slotOpenQM()
{
    if (_serverUrl.isValid())
        Utility::openBrowser(_serverUrl);
}

// --- folder menus and folder actions ---

void AccountSettings::slotCustomContextMenuRequested(const QPoint &pos)
{
    // Sorts out the row under the cursor. Sub-folders have a menu of their own, a synced folder
    // gets the menu built below, and other kinds of row get none. The options button in a row also
    // leads here, through slotFolderListClicked.
    QTreeView *tv = _ui->_folderList;
    const QModelIndex index = tv->indexAt(pos);
    if (!index.isValid())
        return;
    const auto kind = _model->itemKind(index);
    if (kind == FolderStatusModel::SubFolderItem) {
        slotSubfolderContextMenuRequested(index, pos);
        return;
    }
    if (kind != FolderStatusModel::SyncFolderItem)
        return;

    // The slots behind the menu entries ask for the current folder when they are triggered. The
    // row under the cursor is therefore made current first, or an entry would act on whichever
    // folder was current before.
    tv->setCurrentIndex(index);
    const QString alias = _model->data(index, FolderStatusModel::AliasRole).toString();
    const bool folderPaused = _model->data(index, FolderStatusModel::SyncPausedRole).toBool();
    const bool folderConnected = _model->data(index, FolderStatusModel::AccountConnectedRole).toBool();
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;

    // popup returns at once, so the menu has to live beyond this method: it is created on the heap
    // and deletes itself when closed.
    auto *menu = new QMenu(tv);
    menu->setAttribute(Qt::WA_DeleteOnClose);

    connect(menu->addAction(tr("Open folder")), &QAction::triggered, this, &AccountSettings::slotOpenCurrentFolder);
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this,
            &AccountSettings::slotEditCurrentIgnoredFiles);
    QAction *createNewFolderAction = menu->addAction(tr("Create new folder"));
    connect(createNewFolderAction, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    createNewFolderAction->setEnabled(QFile::exists(folder->path()));

    // Opening the row is how folders are chosen, so the entry is offered only while the row is
    // closed and the folder supports selective sync.
    if (!tv->isExpanded(index) && folder->supportsSelectiveSync()) {
        QAction *action = menu->addAction(tr("Choose what to sync"));
        action->setEnabled(folderConnected);
        connect(action, &QAction::triggered, this, &AccountSettings::doExpand);
    }

    if (!folderPaused) {
        QAction *action = menu->addAction(tr("Force sync now"));
        if (folder->isSyncRunning())
            action->setText(tr("Restart sync"));
        action->setEnabled(folderConnected);
        connect(action, &QAction::triggered, this, &AccountSettings::slotForceSyncCurrentFolder);
    }

    // The same slot serves both captions, because it toggles the paused state. Passing false means
    // that a busy folder is not stopped without asking.
    QAction *pauseAction = menu->addAction(folderPaused ? tr("Resume sync") : tr("Pause sync"));
    connect(pauseAction, &QAction::triggered, this, [this] { slotEnableCurrentFolder(false); });

    connect(menu->addAction(tr("Remove folder sync connection")), &QAction::triggered, this,
            &AccountSettings::slotRemoveCurrentFolder);

    if (folder->virtualFilesEnabled()) {
        QMenu *availabilityMenu = menu->addMenu(tr("Availability"));
        QAction *pinAction = availabilityMenu->addAction(Utility::vfsPinActionText());
        pinAction->setEnabled(!Theme::instance()->enforceVirtualFilesSyncFolder());
        connect(pinAction, &QAction::triggered, this,
                [this] { slotSetCurrentFolderAvailability(PinState::AlwaysLocal); });
        QAction *freeAction = availabilityMenu->addAction(Utility::vfsFreeSpaceActionText());
        connect(freeAction, &QAction::triggered, this,
                [this] { slotSetCurrentFolderAvailability(PinState::OnlineOnly); });

        QAction *disableAction = menu->addAction(tr("Disable virtual file support …"));
        disableAction->setEnabled(!Theme::instance()->enforceVirtualFilesSyncFolder());
        connect(disableAction, &QAction::triggered, this, &AccountSettings::slotDisableVfsCurrentFolder);
    }

    // Virtual files are offered only when the theme allows them, the folder does not use them yet,
    // a mode exists and that mode works at the folder's path. Modes other than the two named in
    // the condition also need experimental options to be switched on. The caption says
    // "experimental" for each mode except WindowsCfApi.
    const Vfs::Mode mode = bestAvailableVfsMode();
    if (!Theme::instance()->disableVirtualFilesSyncFolder() && Theme::instance()->showVirtualFilesOption()
        && !folder->virtualFilesEnabled() && mode != Vfs::Off && Vfs::checkAvailability(folder->path(), mode)
        && (mode == Vfs::WindowsCfApi || mode == Vfs::Drasnel || ConfigFile().showExperimentalOptions())) {
        const QString experimental = mode == Vfs::WindowsCfApi ? QString() : tr("(experimental)");
        QAction *enableAction = menu->addAction(tr("Enable virtual file support %1 …").arg(experimental));
        enableAction->setEnabled(!Utility::isPathWindowsDrivePartitionRoot(folder->path()));
        connect(enableAction, &QAction::triggered, this, &AccountSettings::slotEnableVfsCurrentFolder);
    }

    menu->popup(tv->mapToGlobal(pos));
}

// Builds the menu of a sub-folder and runs it with exec, which blocks until the menu is closed;
// that is why this menu can live on the stack. Other events are still handled meanwhile, so rows
// and folders may disappear while it is open, and the entries hold them by persistent index or
// QPointer.
void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint & /*point*/)
{
    QMenu menu;
    const QString path = _model->data(idx, FolderStatusModel::LocalPathRole).toString();
    const FolderStatusModel::SubFolderInfo *info = _model->subFolderInfo(idx);
    if (!info)
        return;
    const bool pathExists = QFile::exists(path);

    QAction *openAction = menu.addAction(tr("Open folder"));
    openAction->setEnabled(pathExists);
    connect(openAction, &QAction::triggered, this, &AccountSettings::slotOpenCurrentLocalSubFolder);

    const AccountPtr account = _accountState->account();
    // Encryption is offered only for a direct child of the synced folder: the row has a parent,
    // and that parent has none. Below a synced folder "Docs" can thus be encrypted, but
    // "Docs/Work" cannot. Folders that are encrypted already, lie inside an encrypted one or are
    // external storage are left out as well.
    if (account->capabilities().clientSideEncryptionAvailable() && !info->_isEncrypted
        && !_model->hasEncryptedAncestor(idx) && !info->_isExternal && idx.parent().isValid()
        && !idx.parent().parent().isValid()) {
        // The row may go while the menu is open; the step finds it again by its place.
        const QPersistentModelIndex row(idx);
        connect(menu.addAction(tr("Encrypt")), &QAction::triggered, this, [this, row] {
            if (FolderStatusModel::SubFolderInfo *current = _model->subFolderInfo(row))
                slotMarkSubfolderEncrypted(current);
        });
    }

    connect(menu.addAction(tr("Edit Ignored Files")), &QAction::triggered, this,
            &AccountSettings::slotEditCurrentLocalIgnoredFiles);
    QAction *createNewFolderAction = menu.addAction(tr("Create new folder"));
    createNewFolderAction->setEnabled(pathExists);
    connect(createNewFolderAction, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);

    if (info->_folder && info->_folder->virtualFilesEnabled()) {
        QPointer<Folder> folder = info->_folder;
        QString relativePath = info->_path;
        if (relativePath.endsWith(QLatin1Char('/')))
            relativePath.chop(1);
        // An encrypted folder has a mangled name on the server and a readable one on disk. The
        // path of the row is looked up as a mangled name, and the pin state is set on the readable
        // path of the record found. Without a record, as for an ordinary folder, the row's own
        // path is used.
        SyncJournalFileRecord record;
        if (!folder->journalDb()->getFileRecordByE2eMangledName(relativePath, &record))
            qCWarning(lcAccountSettings) << "Could not get file record by E2E Mangled Name from local DB"
                                         << relativePath;
        const QString pinPath = record.isValid() ? QString::fromUtf8(record._path) : relativePath;

        QMenu *availabilityMenu = menu.addMenu(tr("Availability"));
        connect(availabilityMenu->addAction(Utility::vfsPinActionText()), &QAction::triggered, this,
                [this, folder, pinPath] {
                    if (folder)
                        slotSetSubFolderAvailability(folder, pinPath, PinState::AlwaysLocal);
                });
        connect(availabilityMenu->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this,
                [this, folder, pinPath] {
                    if (folder)
                        slotSetSubFolderAvailability(folder, pinPath, PinState::OnlineOnly);
                });
    }

    menu.exec(QCursor::pos());
}

// Works out what a click on the list meant. The clicked signal tells the row but not the position,
// so the cursor is read and compared with the areas the delegate uses for its parts: the options
// button opens the menu, the error list opens the issues, and the rest of the row opens or closes
// it.
void AccountSettings::slotFolderListClicked(const QModelIndex &indx)
{
    QTreeView *tv = _ui->_folderList;
    if (indx.data(FolderStatusModel::AddButtonRole).toBool()) {
        const QPoint pos = tv->mapFromGlobal(QCursor::pos());
        QStyleOptionViewItem opt;
        opt.initFrom(tv);
        opt.widget = tv;
        // The add button is narrower than its row, so its area is rebuilt from the top left corner
        // of the row and the size the delegate asks for, then mirrored for right-to-left layouts.
        // A click beside it does nothing.
        const QRect btnRect = QStyle::visualRect(
                opt.direction, tv->visualRect(indx),
                QRect(tv->visualRect(indx).topLeft(), tv->itemDelegateForIndex(indx)->sizeHint(opt, indx)));
        if (!btnRect.contains(pos))
            return;
        // The signal also comes for a disabled row. Its tool tip is shown then, at the cursor.
        if (_model->flags(indx) & Qt::ItemIsEnabled)
            slotAddFolder();
        else
            QToolTip::showText(QCursor::pos(), _model->data(indx, Qt::ToolTipRole).toString(), this);
        return;
    }
    if (_model->itemKind(indx) != FolderStatusModel::SyncFolderItem)
        return;

    const QPoint pos = tv->mapFromGlobal(QCursor::pos());
    const QRect rect = tv->visualRect(indx);
    if (FolderStatusDelegate::optionsButtonRect(rect, layoutDirection()).contains(pos)) {
        slotCustomContextMenuRequested(pos);
        return;
    }
    if (FolderStatusDelegate::errorsListRect(rect).contains(pos)) {
        Q_EMIT showIssuesList(_accountState);
        return;
    }
    if (_accountState && _accountState->state() == AccountState::Connected)
        tv->setExpanded(indx, !tv->isExpanded(indx));
}

// Opens the top-level rows; rows below them keep their state. It serves the menu entry for
// choosing what to sync, and slotAccountStateChanged when unsaved choices exist.
void AccountSettings::doExpand()
{
    for (int i = 0; i < _model->rowCount(); ++i) {
        const QModelIndex index = _model->index(i, 0);
        if (!_ui->_folderList->isExpanded(index))
            _ui->_folderList->setExpanded(index, true);
    }
}

// Syncing is switched off for as long as the wizard is open. The wizard does not block the page,
// so it is the slots for accepted and rejected that switch syncing on again; a new way of ending
// the wizard has to do the same.
void AccountSettings::slotAddFolder()
{
    FolderMan::instance()->setSyncEnabled(false);
    auto *folderWizard = new FolderWizard(_accountState->account(), this);
    folderWizard->setAttribute(Qt::WA_DeleteOnClose);
    connect(folderWizard, &QDialog::accepted, this, &AccountSettings::slotFolderWizardAccepted);
    connect(folderWizard, &QDialog::rejected, this, &AccountSettings::slotFolderWizardRejected);
    folderWizard->open();
}

// Turns the answers of the wizard into a folder definition, makes sure the local folder exists,
// registers it with FolderMan and writes its selective sync lists before syncs are scheduled. It
// finds the wizard through sender, so it works only as a slot of the wizard's own signal.
void AccountSettings::slotFolderWizardAccepted()
{
    auto *folderWizard = qobject_cast<FolderWizard *>(sender());
    if (!folderWizard)
        return;
    FolderMan *folderMan = FolderMan::instance();
    qCInfo(lcAccountSettings) << "Folder wizard completed";

    FolderDefinition definition;
    definition.localPath
            = FolderDefinition::normalisedLocalPath(folderWizard->field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::normalisedTargetPath(folderWizard->property("targetPath").toString());
    definition.securityScopedBookmarkData = folderWizard->securityScopedBookmarkData();
    const bool useVirtualFiles = folderWizard->property("useVirtualFiles").toBool();
    if (useVirtualFiles)
        definition.virtualFilesMode = bestAvailableVfsMode();

    // The path goes into rich text messages, so it is escaped: a folder called "a<b" would
    // otherwise be read as the start of a tag.
    const QString nativePath
            = Utility::escape(Utility::shortenedName(QDir::toNativeSeparators(definition.localPath), this));
    {
        QDir dir(definition.localPath);
        if (!dir.exists()) {
            qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
            if (!dir.mkpath(QStringLiteral("."))) {
                Utility::showMessageBox(QMessageBox::Warning, tr("Folder creation failed"),
                                        tr("<p>Could not create local folder <i>%1</i>.</p>").arg(nativePath),
                                        QMessageBox::Ok, this, Qt::RichText);
                // This way out comes before the normal switching on below, so syncing has to be
                // resumed here, or the other folders would stay stopped after a failed creation.
                folderMan->setSyncEnabled(true);
                return;
            }
        }
    }
    FileSystem::setFolderMinimumPermissions(definition.localPath);
    Utility::setupFavLink(definition.localPath);

    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    const QStringList selectiveSyncBlackList = folderWizard->property("selectiveSyncBlackList").toStringList();

    folderMan->setSyncEnabled(true);
    Folder *folder = folderMan->addFolder(_accountState, definition);
    if (!folder) {
        Utility::showMessageBox(QMessageBox::Warning, tr("Folder creation failed"),
                                tr("<p>Could not add the folder sync connection for <i>%1</i>.</p>").arg(nativePath),
                                QMessageBox::Ok, this, Qt::RichText);
        return;
    }
    // Wanting virtual files is not enough, because the best available mode can turn out to be Off.
    // The root is set to online only when the choice was made and a mode was found.
    if (definition.virtualFilesMode != Vfs::Off && useVirtualFiles)
        folder->setRootPinState(PinState::OnlineOnly);
    // Written before scheduleAllFolders is called, so that folders the user left out in the wizard
    // are known to the journal when the first sync is requested.
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, selectiveSyncBlackList);
    // Folders the user saw in the wizard are not asked about again as new big folders.
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("/")});
    folderMan->scheduleAllFolders();
    Q_EMIT folderChanged();
}

void AccountSettings::slotFolderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    FolderMan::instance()->setSyncEnabled(true);
}

// Asks for confirmation and then removes the sync connection; the files stay, as the text
// promises. The dialog does not block, so the removal takes place in the slot for finished, and
// folderChanged then lets the model drop the row.
void AccountSettings::slotRemoveCurrentFolder()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    const QString alias = currentFolderAlias();
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!selected.isValid() || !folder)
        return;
    qCInfo(lcAccountSettings) << "Remove Folder alias " << alias;

    auto *messageBox
            = new QMessageBox(QMessageBox::Question, tr("Confirm Folder Sync Connection Removal"),
                              tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p>"
                                 "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
                                      .arg(Utility::escape(Utility::shortenedName(folder->displayLocalPath(), this))),
                              QMessageBox::NoButton, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    messageBox->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *yesButton = messageBox->addButton(tr("Remove Folder Sync Connection"), QMessageBox::YesRole);
    messageBox->addButton(tr("Cancel"), QMessageBox::NoRole);
    // The box holds the alias only: the folder may be gone by the time it is answered.
    connect(messageBox, &QMessageBox::finished, this, [this, messageBox, yesButton, alias] {
        if (messageBox->clickedButton() != yesButton)
            return;
        if (Folder *folder = FolderMan::instance()->folder(alias)) {
            FolderMan::instance()->removeFolder(folder);
            Q_EMIT folderChanged();
        }
    });
    messageBox->open();
}

void AccountSettings::slotOpenCurrentFolder()
{
    const QString alias = currentFolderAlias();
    if (!alias.isEmpty())
        Q_EMIT openFolderAlias(alias);
}

void AccountSettings::slotOpenCurrentLocalSubFolder()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || _model->itemKind(selected) != FolderStatusModel::SubFolderItem)
        return;
    const QString fileName = _model->data(selected, FolderStatusModel::LocalPathRole).toString();
    QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
}

// Offers to create a folder inside the current row. A sub-folder row supplies its local path
// directly, a synced folder row the path of its folder. The slash at the end is cut before the
// path is handed over, and an empty path opens no dialog.
void AccountSettings::slotOpenMakeFolderDialog()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    const auto kind = _model->itemKind(selected);
    if (kind != FolderStatusModel::SyncFolderItem && kind != FolderStatusModel::SubFolderItem)
        return;

    QString fileName;
    if (kind == FolderStatusModel::SubFolderItem) {
        fileName = _model->data(selected, FolderStatusModel::LocalPathRole).toString();
    } else if (const FolderStatusModel::SubFolderInfo *info = _model->subFolderInfo(selected); info && info->_folder) {
        fileName = info->_folder->path();
    }
    if (fileName.endsWith(QLatin1Char('/')))
        fileName.chop(1);
    if (fileName.isEmpty())
        return;

    auto *folderCreationDialog = new FolderCreationDialog(fileName, this);
    folderCreationDialog->setAttribute(Qt::WA_DeleteOnClose);
    folderCreationDialog->open();
}

// Toggles between paused and active for the current folder, despite its name. A folder that is
// paused, idle or to be terminated anyway is switched at once; an active one that is busy raises a
// question first, and the switch follows only if the user agrees.
void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    const QString alias = currentFolderAlias();
    if (alias.isEmpty())
        return;
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;
    const bool paused = folder->syncPaused();

    if (!paused && !terminate && folder->isBusy()) {
        auto *msgbox = new QMessageBox(QMessageBox::Question, tr("Sync Running"),
                                       tr("The syncing operation is running.<br/>Do you want to terminate it?"),
                                       QMessageBox::Yes | QMessageBox::No, this,
                                       Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        msgbox->setAttribute(Qt::WA_DeleteOnClose);
        msgbox->setDefaultButton(QMessageBox::Yes);
        // The answer belongs to the folder the question was asked about, not to whichever row
        // is current when it comes.
        connect(msgbox, &QMessageBox::accepted, this, [this, alias] { enableFolder(alias, true); });
        msgbox->open();
        return;
    }
    enableFolder(alias, terminate);
}

// Does the switch for a folder given by alias, which may be gone by now, since the call can come
// from a dialog. A running sync is stopped before the paused state is flipped, and the model is
// told directly so that the row shows the new state.
void AccountSettings::enableFolder(const QString &alias, bool terminate)
{
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;
    if (folder->isBusy() && terminate)
        folder->slotTerminateSync();
    folder->setSyncPaused(!folder->syncPaused());
    _model->slotUpdateFolderState(folder);
}

void AccountSettings::slotScheduleCurrentFolder()
{
    if (Folder *folder = FolderMan::instance()->folder(currentFolderAlias()))
        FolderMan::instance()->scheduleFolder(folder);
}

// Stronger than slotScheduleCurrentFolder: entries held back after errors are tried again and the
// server is listed anew, not just where changes were noticed. Both requests have to be in place
// before the folder is scheduled, as they concern the next run.
void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery()
{
    if (Folder *folder = FolderMan::instance()->folder(currentFolderAlias())) {
        folder->slotWipeErrorBlacklist();
        folder->journalDb()->forceRemoteDiscoveryNextSync();
        FolderMan::instance()->scheduleFolder(folder);
    }
}

void AccountSettings::slotForceSyncCurrentFolder()
{
    if (Folder *folder = FolderMan::instance()->folder(currentFolderAlias()))
        FolderMan::instance()->forceSyncForFolder(folder);
}

// --- selective sync bars and ignored files ---

void AccountSettings::slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex & /*bottomRight*/,
                                               const QList<int> &roles)
{
    // Other changes of a row, such as progress or status, arrive through the same signal and have
    // nothing to do with the selection, so the bar reacts to check marks only.
    if (!roles.contains(Qt::CheckStateRole))
        return;
    const FolderStatusModel::SubFolderInfo *info = _model->subFolderInfo(topLeft);
    if (!info)
        return;

    // The extra label is shown when a folder has just been unchecked, while there are unsaved
    // changes and the account is connected. Checking a folder does not bring it up.
    const bool showWarning = _model->isDirty() && _accountState->isConnected() && info->_checked == Qt::Unchecked;
    if (showWarning)
        _ui->selectiveSyncLabel->show();

    const bool shouldBeVisible = _model->isDirty();
    const bool wasVisible = _ui->selectiveSyncStatus->isVisible();
    if (shouldBeVisible)
        _ui->selectiveSyncStatus->setVisible(true);
    _ui->selectiveSyncApply->setEnabled(true);
    _ui->selectiveSyncButtons->setVisible(true);

    // The bar slides only when it has to appear or disappear. If it is already in the right state,
    // as on the second check mark in a row, the buttons are enabled and nothing moves.
    if (shouldBeVisible == wasVisible)
        return;

    const QSize hint = _ui->selectiveSyncStatus->sizeHint();
    // The bar grows from nothing: its maximum height is set to 0 and then animated up to the
    // height it asks for. When the animation ends the limit is lifted again, since otherwise the
    // bar would be stuck at the height measured here and could not grow with its contents.
    if (shouldBeVisible)
        _ui->selectiveSyncStatus->setMaximumHeight(0);
    auto *animation = new QPropertyAnimation(_ui->selectiveSyncStatus, "maximumHeight", _ui->selectiveSyncStatus);
    animation->setEndValue(_model->isDirty() ? hint.height() : 0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    connect(animation, &QAbstractAnimation::finished, this, [this, shouldBeVisible] {
        _ui->selectiveSyncStatus->setMaximumHeight(QWIDGETSIZE_MAX);
        if (!shouldBeVisible)
            _ui->selectiveSyncStatus->hide();
    });
}

void AccountSettings::slotHideSelectiveSyncWidget()
{
    _ui->selectiveSyncApply->setEnabled(false);
    _ui->selectiveSyncStatus->setVisible(false);
    _ui->selectiveSyncButtons->setVisible(false);
    _ui->selectiveSyncLabel->hide();
}

// Rebuilds the notice about new folders that wait for a decision by the user. It runs through the
// folders of this account and sorts the undecided entries into two groups: those on the black list
// were held back, the others are being synced and have outgrown the limit. With no entries the
// notice is hidden.
void AccountSettings::refreshSelectiveSyncStatus()
{
    _ui->bigFolderUi->setVisible(false);
    QString heldBack;
    QString grown;
    const auto append = [](QString &list, const QString &item) {
        if (!list.isEmpty())
            list += QLatin1String(", ");
        list += item;
    };

    const Folder::Map &folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const QStringList undecided
                = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
        QStringList blackList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // The list is sorted before it is searched, and the name is looked up with a slash at its
        // end, so "Photos/Big" is searched for as "Photos/Big/". The name itself is shown without
        // the slash.
        std::sort(blackList.begin(), blackList.end());
        for (const QString &entry : undecided) {
            QString name = entry;
            if (name.endsWith(QLatin1Char('/')))
                name.chop(1);
            const bool blackListed
                    = SyncJournalDb::findPathInSelectiveSyncList(blackList, Utility::trailingSlashPath(name));
            // The address has the form slotLinkActivated takes apart again. An entry the model has
            // no row for is plain text, since a click could not lead anywhere. Both values go into
            // one arg call, which replaces the markers in a single pass; with two calls in a row,
            // a folder named "100%2" would have part of its own name replaced.
            const QString item = _model->indexOfPath(folder, name).isValid()
                    ? QStringLiteral("<a href=\"%1?folder=%2\">%1</a>")
                              .arg(Utility::escape(name), Utility::escape(folder->alias()))
                    : Utility::escape(name);
            append(blackListed ? heldBack : grown, item);
        }
    }

    QString message;
    if (!heldBack.isEmpty()) {
        ConfigFile cfg;
        // The reason given depends on which checks are switched on, not on the single folder. With
        // both the size limit and the question about external storage on, the text names both,
        // because an entry does not tell which of them held it back.
        if (cfg.confirmExternalStorage() && cfg.newBigFolderSizeLimit().first)
            message = tr("There are folders that were not synchronized because they are too big or external "
                         "storages: ");
        else if (cfg.confirmExternalStorage())
            message = tr("There are folders that were not synchronized because they are external storages: ");
        else
            message = tr("There are folders that were not synchronized because they are too big: ");
        message += heldBack;
    }
    if (!grown.isEmpty()) {
        if (!message.isEmpty())
            message += QLatin1Char('\n');
        message += tr("There are folders that have grown in size beyond %1MB: %2")
                           .arg(QString::number(ConfigFile().newBigFolderSizeLimit().second), grown);
    }
    _ui->selectiveSyncNotification->setText(message);
    _ui->bigFolderUi->setVisible(!message.isEmpty());
}

// For a folder whose sync is not running, where the lists can be written straight away. While a
// sync runs, folderTerminateSyncAndUpdateBlackList has to be used, which waits for its end.
void AccountSettings::updateBlackListAndScheduleFolderSync(const QStringList &blackList, Folder *folder,
                                                           const QStringList &foldersToRemoveFromBlacklist) const
{
    replaceBlackListAndSchedule(folder, blackList, foldersToRemoveFromBlacklist);
}

// Stops the running sync of a folder and rewrites its black list once the run has ended. Requests
// are kept by alias in _terminatingFolderConnections, so a second one for the same folder updates
// the waiting entry and does not connect again; the list is written once, with the newest
// contents.
void AccountSettings::folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, Folder *folder,
                                                            const QStringList &foldersToRemoveFromBlacklist)
{
    const QString alias = folder->alias();
    if (const auto pending = _terminatingFolderConnections.value(alias)) {
        // The sync is already being stopped: the newest list is the one to write then.
        qCInfo(lcAccountSettings) << "Folder " << alias << "is already terminating the sync.";
        pending->blackList = blackList;
        for (const QString &path : foldersToRemoveFromBlacklist) {
            if (!pending->released.contains(path))
                pending->released.append(path);
        }
        return;
    }

    auto pending = std::make_shared<TerminatingFolderConnection>();
    pending->blackList = blackList;
    pending->released = foldersToRemoveFromBlacklist;
    // The folder is the context: the rewrite happens even when the window is closed before the
    // sync ends, and not at all once the folder itself is gone.
    QPointer<AccountSettings> page(this);
    // The entry is shared between this slot and the page, so later requests change what the slot
    // will write. The map is touched only if the page still exists and still holds this very
    // entry, so that a newer request under the same alias is not thrown out.
    pending->connection = connect(folder, &Folder::syncFinished, folder, [page, pending, folder, alias] {
        QObject::disconnect(pending->connection);
        if (page && page->_terminatingFolderConnections.value(alias) == pending)
            page->_terminatingFolderConnections.remove(alias);
        replaceBlackListAndSchedule(folder, pending->blackList, pending->released);
    });
    // Entered before the sync is stopped. If syncFinished came during slotTerminateSync, the slot
    // would look for the entry, and inserting it afterwards would leave one behind that no signal
    // removes, so later requests would wait without end.
    _terminatingFolderConnections.insert(alias, pending);
    folder->slotTerminateSync();
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    if (Folder *folder = FolderMan::instance()->folder(currentFolderAlias()))
        openIgnoredFilesDialog(folder->path());
}

void AccountSettings::slotEditCurrentLocalIgnoredFiles()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || _model->itemKind(selected) != FolderStatusModel::SubFolderItem)
        return;
    openIgnoredFilesDialog(_model->data(selected, FolderStatusModel::LocalPathRole).toString());
}

// Edits the ignore list that lies in the given folder. The path must be absolute and end in a
// slash, because the file name is added directly: "/data/Sync/" gives
// "/data/Sync/.sync-exclude.lst". The file is written only when the dialog is confirmed with OK.
void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath)
{
    Q_ASSERT(QFileInfo(absFolderPath).isAbsolute());
    const QString ignoreFile = absFolderPath + QLatin1String(".sync-exclude.lst");
    auto *layout = new QVBoxLayout();
    auto *ignoreListWidget = new IgnoreListTableWidget(this);
    ignoreListWidget->readIgnoreFile(ignoreFile, false);
    layout->addWidget(ignoreListWidget);

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttonBox);

    auto *dialog = new QDialog();
    dialog->setLayout(layout);
    // Nobody else owns it: it goes when it is closed, taking the table with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The table is created as a child of the page and handed to the dialog here, so that it shares
    // the dialog's lifetime and not that of the page.
    ignoreListWidget->setParent(dialog);

    connect(buttonBox, &QDialogButtonBox::clicked, dialog,
            [buttonBox, ignoreListWidget, ignoreFile, dialog](QAbstractButton *button) {
                if (buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    ignoreListWidget->slotWriteIgnoreFile(ignoreFile);
                dialog->close();
            });
    connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    dialog->open();
}

// --- end-to-end encryption panel ---

void AccountSettings::checkClientSideEncryptionState()
{
    // Only ever shows the panel. Hiding it is left to showEncryptionSetupMessage, so a caller who
    // wants the set-up message visible calls that method first and this one afterwards, as
    // forgetE2eEncryption does.
    const AccountPtr account = _accountState->account();
    const bool available = account->capabilities().clientSideEncryptionAvailable();
    qCInfo(lcAccountSettings) << "Account" << account->displayName() << "Client Side Encryption" << available;
    if (available)
        setEncryptionPanelVisible(true);
}

// Prepares the invitation to set up encryption but leaves the panel hidden, because the server may
// not offer it; checkClientSideEncryptionState decides on that.
void AccountSettings::showEncryptionSetupMessage()
{
    setEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/info.svg"), palette()));
    setEncryptionPanelVisible(false);
    _ui->encryptionMessageLabel->setText(
            tr("This account supports end-to-end encryption, but it needs to be set up first."));
    QAction *action = addEncryptionMessageAction(tr("Set up encryption"), QStringLiteral("setup_encryption"));
    // The action may be one from an earlier call, and the unique connection keeps one click from
    // starting the slot twice. Qt can recognise a repeated connection only for member functions,
    // not for lambdas, which is why the handlers of these buttons are methods.
    connect(action, &QAction::triggered, this, &AccountSettings::slotE2eEncryptionGenerateKeys, Qt::UniqueConnection);
}

// Runs once per page, at the first moment the account is connected. If the encryption object is
// ready, the panel goes straight to its final form. Otherwise the invitation is prepared and a
// first initialization is started that uses existing keys but may not create any.
void AccountSettings::setupE2eEncryption()
{
    const AccountPtr account = _accountState->account();
    ClientSideEncryption *e2e = account->e2e();
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
            &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);

    if (e2e->isInitialized()) {
        slotE2eEncryptionMnemonicReady();
        return;
    }

    showEncryptionSetupMessage();
    // A public key means that the account was set up on another device, so the text asks for the
    // mnemonic. This slot is connected before the one slotE2eEncryptionGenerateKeys adds and so
    // runs ahead of it; after a successful set-up from the button, the final text replaces this
    // one.
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this] {
        if (!_accountState->account()->e2e()->getPublicKey().isNull())
            _ui->encryptionMessageLabel->setText(
                    tr("End-to-end encryption has been initialized on this account with another device.<br>"
                       "Enter the unique mnemonic to have the encrypted folders synchronize on this device as "
                       "well."));
    });
    // Connecting to a server must not make new keys by itself. They may be created only after the
    // user has pressed the button, and slotE2eEncryptionGenerateKeys lifts the ban for that.
    account->setE2eEncryptionKeysGenerationAllowed(false);
    e2e->initialize(this);
}

// Starts the set-up the user asked for, either from the button, after a certificate migration or
// from the question in mayEncryptFolder. The running flag covers all three ways; disabling the
// action alone would stop the button only. slotE2eEncryptionInitializationFinished clears the flag
// again.
void AccountSettings::slotE2eEncryptionGenerateKeys()
{
    const AccountPtr account = _accountState->account();
    ClientSideEncryption *e2e = account->e2e();
    // One set-up at a time: a second click would make a second key pair.
    if (_e2eSetUpRunning)
        return;
    _e2eSetUpRunning = true;
    for (QAction *action : _ui->encryptionMessage->actions()) {
        if (action->property(propertyIdC).toString() == QLatin1String("setup_encryption"))
            action->setEnabled(false);
    }
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
            &AccountSettings::slotE2eEncryptionInitializationFinished, Qt::UniqueConnection);
    // Both permissions are given before initialize is called, since it is that call which reads
    // the keys, asks for the mnemonic or creates a new pair.
    account->setE2eEncryptionKeysGenerationAllowed(true);
    account->setAskUserForMnemonic(true);
    e2e->initialize(this);
}

// Ends a set-up started by slotE2eEncryptionGenerateKeys. It first undoes what that method did:
// the connection, the flag and the disabled button, so that the user can try again after a
// failure. On success the invitation gives way to the final message and the account is asked to
// sync its folders.
void AccountSettings::slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated)
{
    const AccountPtr account = _accountState->account();
    ClientSideEncryption *e2e = account->e2e();
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this,
               &AccountSettings::slotE2eEncryptionInitializationFinished);
    _e2eSetUpRunning = false;
    for (QAction *action : _ui->encryptionMessage->actions()) {
        if (action->property(propertyIdC).toString() == QLatin1String("setup_encryption"))
            action->setEnabled(true);
    }
    if (e2e->isInitialized()) {
        removeActionFromEncryptionMessage(QStringLiteral("setup_encryption"));
        slotE2eEncryptionMnemonicReady();
        // Only a mnemonic that has just been made needs to be written down; a user who typed in an
        // existing one knows it. The dialog blocks, so the request to sync goes out after it has
        // been closed.
        if (isNewMnemonicGenerated)
            displayMnemonic(e2e->getMnemonic());
        Q_EMIT account->wantsFoldersSynced();
    }
    // Asking for the mnemonic was allowed for this set-up alone. The permission is withdrawn after
    // success and failure alike, so that a later initialization does not open a prompt unasked.
    account->setAskUserForMnemonic(false);
}

// Gives the panel its form for an account that is ready for encryption. It is reached both from
// the set-up at connection time and after a set-up by the user, so actions are added by id and
// connected uniquely. The mnemonic can be displayed only if this device holds one.
void AccountSettings::slotE2eEncryptionMnemonicReady()
{
    const AccountPtr account = _accountState->account();
    ClientSideEncryption *e2e = account->e2e();
    QAction *forget = addEncryptionMessageAction(tr("Forget encryption setup"), QStringLiteral("forget_encryption"));
    connect(forget, &QAction::triggered, this, &AccountSettings::forgetEncryptionOfThisAccount, Qt::UniqueConnection);

    if (e2e->userCertificateNeedsMigration())
        slotE2eEncryptionCertificateNeedMigration();

    if (!e2e->getMnemonic().isEmpty()) {
        QAction *display = addEncryptionMessageAction(tr("Display mnemonic"), QStringLiteral("display_mnemonic"));
        connect(display, &QAction::triggered, this, &AccountSettings::displayCurrentMnemonic, Qt::UniqueConnection);
    }

    _ui->encryptionMessageLabel->setText(tr("Encryption is set-up. Remember to <b>Encrypt</b> a folder to "
                                            "end-to-end encrypt any new files added to it."));
    setEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/lock.svg"), palette()));
    setEncryptionPanelVisible(true);
}

void AccountSettings::slotE2eEncryptionCertificateNeedMigration()
{
    QAction *migrate
            = addEncryptionMessageAction(tr("Migrate certificate to a new one"), QStringLiteral("migrate_certificate"));
    connect(migrate, &QAction::triggered, this, &AccountSettings::migrateCertificateOfThisAccount,
            Qt::UniqueConnection);
}

// The buttons' own entries, each connected once however often the message is rebuilt; the
// mnemonic is the one held at the time of the click.
void AccountSettings::forgetEncryptionOfThisAccount()
{
    forgetEncryptionOnDeviceForAccount(_accountState->account());
}

void AccountSettings::displayCurrentMnemonic()
{
    displayMnemonic(_accountState->account()->e2e()->getMnemonic());
}

void AccountSettings::migrateCertificateOfThisAccount()
{
    migrateCertificateForAccount(_accountState->account());
}

// Clears the message, starts the migration and then runs through the normal set-up. Taking actions
// off the message does not delete them, but addEncryptionMessageAction searches only the attached
// ones, so the set-up builds its buttons anew. The loop goes over a copy of the list, which makes
// removing inside it possible.
void AccountSettings::migrateCertificateForAccount(const AccountPtr &account)
{
    for (QAction *action : _ui->encryptionMessage->actions())
        _ui->encryptionMessage->removeAction(action);
    updateEncryptionMessageActions();
    account->e2e()->migrateCertificate();
    slotE2eEncryptionGenerateKeys();
}

// Shows the words in a blocking dialog. The text is preselected, so that it can be copied at once.
void AccountSettings::displayMnemonic(const QString &mnemonic)
{
    QDialog widget;
    Ui::MnemonicDialog ui;
    ui.setupUi(&widget);
    widget.setWindowTitle(tr("End-to-end encryption mnemonic"));
    ui.label->setText(tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary "
                         "words. Please note it down and keep it safe. You will need it to set-up the "
                         "synchronization of encrypted folders on your other devices."));
    QFont monoFont(QStringLiteral("Monospace"));
    monoFont.setStyleHint(QFont::TypeWriter);
    ui.mnemonicTextEdit->setFont(monoFont);
    ui.mnemonicTextEdit->setPlainText(mnemonic);
    ui.mnemonicTextEdit->setStyleSheet(QStringLiteral("QTextEdit{ color: black; background: lightgrey; "
                                                      "border-style: inset;}"));
    // The box is made exactly two lines high: twice the line spacing, the document margin and the
    // frame, rounded up so that no line is cut. With a spacing of 15.3, a margin of 4 and a frame
    // of 1 this is 30.6 + 8 + 2 = 40.6, hence 41.
    const QFontMetricsF metrics(ui.mnemonicTextEdit->font());
    const qreal height = 2 * metrics.lineSpacing() + 2 * ui.mnemonicTextEdit->document()->documentMargin()
            + 2 * ui.mnemonicTextEdit->frameWidth();
    ui.mnemonicTextEdit->setFixedHeight(int(std::ceil(height)));
    ui.mnemonicTextEdit->setFocus();
    ui.mnemonicTextEdit->selectAll();
    ui.mnemonicTextEdit->setAlignment(Qt::AlignCenter);
    widget.resize(widget.sizeHint().expandedTo(widget.size()));
    widget.exec();
}

// Asks for confirmation and then removes the encryption data of the account from this device. The
// order is: hold the folders, connect to sensitiveDataForgotten, start the forgetting. When the
// signal comes, the encrypted files are removed and the folders released, in that order.
void AccountSettings::forgetEncryptionOnDeviceForAccount(const AccountPtr &account)
{
    const QString text = tr("Do you want to forget the end-to-end encryption settings for %1 on this device?")
                                 .arg(Utility::escape(Utility::shortenedName(account->davUser(), this)));
    const QString informative
            = tr("Forgetting end-to-end encryption will remove the sensitive data and all the encrypted files from "
                 "this device.<br>However, the encrypted files will remain on the server and all your other "
                 "devices, if configured.");
    const auto answer
            = Utility::showMessageBox(QMessageBox::NoIcon, tr("Forget the end-to-end encryption on this device"),
                                      QStringLiteral("<p>%1</p><p>%2</p>").arg(text, informative),
                                      QMessageBox::Ok | QMessageBox::Cancel, nullptr, Qt::RichText);
    if (answer != QMessageBox::Ok)
        return;

    // No sync may run while the keys and the local copies go: a run that started with the keys
    // could otherwise act on files it can no longer read, or take local removals to the server.
    // The hold belongs to the forgetting, not to this page, which the user may close meanwhile;
    // it is never saved, so that a restart in between leaves no folder paused.
    const QList<QPointer<Folder>> held = holdFoldersOfAccount(account);
    ClientSideEncryption *e2e = account->e2e();
    const QPointer<AccountSettings> page(this);
    // A plain pointer on purpose: a shared one inside a connection of the encryption object would
    // keep the account alive through its own member until the signal came. The shared pointer
    // FolderMan needs is taken from the account when the slot runs.
    Account *const forgetting = account.data(); // it owns the encryption object, which owns this
    connect(
            e2e, &ClientSideEncryption::sensitiveDataForgotten, e2e,
            [page, forgetting, held] {
                // With the page still there, it resets its panel and removes the files itself,
                // telling the user about unsynced changes. Without it only the files are removed,
                // and in both cases not unless the keys are really gone.
                if (page)
                    page->forgetE2eEncryption();
                else if (!forgetting->e2e()->isInitialized())
                    FolderMan::instance()->removeE2eFiles(forgetting->sharedFromThis());
                // Released only after the files are gone, so that no sync sees them half removed.
                // A folder that was deleted meanwhile has a null pointer here and is passed over.
                for (const QPointer<Folder> &folder : held) {
                    if (folder)
                        folder->setSyncHeld(false);
                }
            },
            Qt::SingleShotConnection);
    // Called last: the connection has to exist in case the signal is sent before this call
    // returns, or the folders would never be released.
    e2e->forgetSensitiveData();
}

// Stops and holds the folders of the account and returns the ones it has held, which the caller
// must release with setSyncHeld(false).
QList<QPointer<Folder>> AccountSettings::holdFoldersOfAccount(const AccountPtr &account)
{
    QList<QPointer<Folder>> held;
    const Folder::Map &folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        // Folders that are paused or already held are left out. They do not sync anyway, and not
        // being in the list keeps the caller from releasing a hold that somebody else has placed.
        if (folder->accountState()->account() != account || folder->syncPaused() || folder->syncHeld())
            continue;
        if (folder->isSyncRunning())
            folder->slotTerminateSync();
        folder->setSyncHeld(true);
        held.append(folder);
    }
    return held;
}

// Brings the panel back to the invitation and removes the encrypted files from this device. The
// set-up message hides the panel, so the check that may show it comes after. If the encryption
// object still counts as initialized, the keys are there and the files stay.
void AccountSettings::forgetE2eEncryption()
{
    const AccountPtr account = _accountState->account();
    for (QAction *action : _ui->encryptionMessage->actions())
        _ui->encryptionMessage->removeAction(action);
    updateEncryptionMessageActions();
    _ui->encryptionMessageLabel->setText({});
    setEncryptionMessageIcon({});
    showEncryptionSetupMessage();
    checkClientSideEncryptionState();

    if (!account->e2e()->isInitialized()) {
        // Counted before the files are removed, because the count compares the files on disk with
        // the journal and would find nothing to compare afterwards. The message waits until the
        // removal is done.
        const int kept = countUnsyncedEncryptedEdits(account);
        FolderMan::instance()->removeE2eFiles(account);
        if (kept > 0)
            Utility::showMessageBox(
                    QMessageBox::Warning, tr("Forget the end-to-end encryption on this device"),
                    tr("%n file(s) in encrypted folders had changes that were not synchronized yet. They are kept "
                       "on this device until end-to-end encryption is set up again.",
                       nullptr, kept),
                    QMessageBox::Ok, this);
    }
}

// Counts the files in encrypted folders that differ from what the journal last recorded. A record
// belongs here if it is marked as encrypted or has a mangled name; directories are left out.
int AccountSettings::countUnsyncedEncryptedEdits(const AccountPtr &account)
{
    int count = 0;
    const Folder::Map &folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        if (folder->accountState()->account() != account)
            continue;
        const QString root = folder->path();
        folder->journalDb()->getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
            if (!record.isE2eEncrypted() && record._e2eMangledName.isEmpty())
                return;
            if (record.isDirectory())
                return;
            const QFileInfo info(root + QString::fromUtf8(record._path));
            // A file counts as edited when its size or its time in whole seconds differs. With 120
            // bytes at second 5000 on record, a file of 120 bytes changed at second 5007 is
            // counted. A file missing on disk has no changes that could be lost and is not
            // counted.
            if (info.exists()
                && (info.size() != record._fileSize || info.lastModified().toSecsSinceEpoch() != record._modtime))
                ++count;
        });
    }
    return count;
}

// Once encryption works, gives back the folders that were put on the black list because they could
// not be read without the keys. It runs on each initializationFinished until the keys are there,
// and then disconnects itself so that the release happens once.
void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync()
{
    const AccountPtr account = _accountState->account();
    if (!account->e2e()->isInitialized())
        return;
    disconnect(account->e2e(), &ClientSideEncryption::initializationFinished, this,
               &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);

    const Folder::Map &folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const QStringList toRemove = folder->journalDb()->getSelectiveSyncList(
                SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok);
        if (toRemove.isEmpty())
            continue;
        QStringList blackList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (blackList.isEmpty())
            continue;
        // The size tells whether anything was taken off: with A, B and C on the black list and B
        // to be released, A and C remain and the lists are rewritten. If none of the paths is on
        // the list, the size stays the same and the folder is not disturbed.
        const auto sizeBefore = blackList.size();
        for (const QString &path : toRemove)
            blackList.removeAll(path);
        if (blackList.size() == sizeBefore)
            continue;
        // Every folder of the account gets its folders back, also those after a busy one.
        if (folder->isSyncRunning())
            folderTerminateSyncAndUpdateBlackList(blackList, folder, toRemove);
        else
            updateBlackListAndScheduleFolderSync(blackList, folder, toRemove);
    }
}

// --- virtual files and availability ---

void AccountSettings::switchVfsWhenIdle(const QString &alias, bool enable)
{
    // Switches virtual files on or off for a folder, at once if it is idle and otherwise after its
    // running sync has been stopped. While a switch is waiting, a further request is dropped and
    // not queued, so the first choice stands.
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;
    if (folder->isVfsOnOffSwitchPending()) {
        qCInfo(lcAccountSettings) << "A virtual file switch already waits for the sync of" << alias;
        return;
    }

    QPointer<AccountSettings> page(this);
    // The step gets the folder as an argument and uses the page only through its guarded pointer,
    // because it may run long after the page was closed. Only the redrawing at its end needs the
    // page.
    const auto switchStep = [page, enable](Folder *folder) {
        if (enable) {
            qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << folder->path();
            bool ok = false;
            const QStringList oldBlackList
                    = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
            // Virtual files take the place of selective sync. The old black list is emptied, and
            // its entries come back as online-only placeholders: for "Videos/" the server is asked
            // again, and the pin state is set if the folder is there locally. So what the user had
            // left out is seen again without being downloaded.
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
            folder->setVirtualFilesEnabled(true);
            // The pending mark is taken away by the step itself, in both directions, so that it is
            // gone whether the switch ran at once or after a sync. While it stands, new requests
            // for this folder are refused.
            folder->setVfsOnOffSwitchPending(false);
            folder->setRootPinState(PinState::Unspecified);
            for (const QString &entry : oldBlackList) {
                folder->journalDb()->schedulePathForRemoteDiscovery(entry);
                // The entries are relative to the folder: what lies there is in the folder.
                if (FileSystem::fileExists(folder->path() + entry)
                    && !folder->vfs().setPinState(entry, PinState::OnlineOnly))
                    qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
            }
        } else {
            qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << folder->path();
            folder->setVirtualFilesEnabled(false);
            folder->setVfsOnOffSwitchPending(false);
            // Without virtual files everything has to be present locally, so the root is set to
            // always local. The emptied black list then starts selective sync afresh, with nothing
            // left out.
            folder->setRootPinState(PinState::AlwaysLocal);
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        }
        // The next run has to look at all local files, not just at the ones reported as changed,
        // because the switch alters how each of them is stored. The request comes before the
        // folder is scheduled.
        folder->slotNextSyncFullLocalDiscovery();
        FolderMan::instance()->scheduleFolder(folder);
        if (page) {
            page->_ui->_folderList->doItemsLayout();
            if (enable)
                page->_ui->selectiveSyncStatus->setVisible(false);
        }
    };

    if (folder->isSyncRunning()) {
        // The folder is the context: closing the window neither leaves the switch pending for
        // ever nor drops it, and a removed folder takes its pending switch with it.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(folder, &Folder::syncFinished, folder, [connection, switchStep, folder] {
            QObject::disconnect(*connection);
            switchStep(folder);
        });
        // The mark is set before the sync is stopped. If syncFinished came during the stopping,
        // the step would clear the mark, and setting it afterwards would leave the folder waiting
        // for a switch that has already happened.
        folder->setVfsOnOffSwitchPending(true);
        folder->slotTerminateSync();
        _ui->_folderList->doItemsLayout();
        return;
    }
    switchStep(folder);
}

// The question is answered later, so the slot takes along the alias and a guarded pointer to the
// page, not the folder or the row. switchVfsWhenIdle looks the folder up again and gives up if it
// is gone.
void AccountSettings::slotEnableVfsCurrentFolder()
{
    const QString alias = currentFolderAlias();
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!FolderMan::instance()->folder(alias) || !selected.isValid())
        return;

    QPointer<AccountSettings> page(this);
    Utility::askEnableVirtualFiles(this, [page, alias](bool enable) {
        if (enable && page)
            page->switchVfsWhenIdle(alias, true);
    });
}

// Explains the consequences before switching off. The box has no parent and is its own context for
// the slot, so it can be answered and cleaned up even after the page has closed; the answer then
// has no effect.
void AccountSettings::slotDisableVfsCurrentFolder()
{
    const QString alias = currentFolderAlias();
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!FolderMan::instance()->folder(alias) || !selected.isValid())
        return;

    auto *msgBox = new QMessageBox(
            QMessageBox::Question, tr("Disable virtual file support?"),
            tr("This action will disable virtual file support. As a consequence contents of folders that are "
               "currently marked as \"available online only\" will be downloaded.\n\n"
               "The only advantage of disabling virtual file support is that the selective sync feature will "
               "become available again.\n\n"
               "This action will abort any currently running synchronization."),
            QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QPushButton *acceptButton = msgBox->addButton(tr("Disable support"), QMessageBox::AcceptRole);
    msgBox->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPointer<AccountSettings> page(this);
    connect(msgBox, &QMessageBox::finished, msgBox, [msgBox, acceptButton, page, alias] {
        msgBox->deleteLater();
        if (msgBox->clickedButton() != acceptButton || !page)
            return;
        page->switchVfsWhenIdle(alias, false);
    });
    msgBox->open();
}

// Sets the pin state of the whole synced folder and schedules a sync soon, as it is the sync that
// downloads the files or frees their space.
void AccountSettings::slotSetCurrentFolderAvailability(PinState state)
{
    if (state != PinState::OnlineOnly && state != PinState::AlwaysLocal)
        qCCritical(lcAccountSettings, "ASSERT: \"%s\" in file %s, line %d",
                   "state == PinState::OnlineOnly || state == PinState::AlwaysLocal", __FILE__, __LINE__);

    Folder *folder = FolderMan::instance()->folder(currentFolderAlias());
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || !folder)
        return;
    folder->setRootPinState(state);
    folder->scheduleThisFolderSoon();
}

// Does the same for one sub-folder. The path is relative to the synced folder, without a slash at
// the end, and readable even for an encrypted folder; slotSubfolderContextMenuRequested prepares
// it that way. It is marked for local discovery, so that the next sync looks at it although no
// file in it has changed.
void AccountSettings::slotSetSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    Q_ASSERT(folder && folder->virtualFilesEnabled());
    if (!folder->vfs().setPinState(path, state))
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to" << state;
    folder->schedulePathForLocalDiscovery(path);
    folder->scheduleThisFolderSoon();
}

// --- encryption of a sub-folder ---

bool AccountSettings::mayEncryptFolder(FolderStatusModel::SubFolderInfo *folderInfo)
{
    // First gate before encryption, with a message for most refusals. It asks in turn whether the
    // folder is known to the server, whether encryption is set up on this device and whether the
    // local folder is idle and empty. A true result also guarantees that _folder is not null, on
    // which slotMarkSubfolderEncrypted relies.
    Folder *folder = folderInfo->_folder;
    // Without a file id the folder has not reached the server yet, and there is nothing that could
    // be marked as encrypted there. The result of the last sync decides whether the user is told
    // to wait or to solve a sync problem first.
    if (folderInfo->_fileId.isEmpty()) {
        QString message = tr("Please wait for the folder to sync before trying to encrypt it.");
        if (folder) {
            const auto status = folder->syncResult().status();
            if (status == SyncResult::Problem)
                message = tr("The folder has a minor sync problem. Encryption of this folder will be possible once "
                             "it has synced successfully");
            else if (status == SyncResult::Error)
                message = tr("The folder has a sync error. Encryption of this folder will be possible once it has "
                             "synced successfully");
        }
        Utility::showMessageBox(QMessageBox::NoIcon, QString(), message);
        return false;
    }

    ClientSideEncryption *e2e = _accountState->account()->e2e();
    if (!e2e || !e2e->isInitialized()) {
        const auto answer = Utility::showMessageBox(
                QMessageBox::NoIcon, QString(),
                tr("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on this "
                   "device.\nWould you like to do this now?"),
                QMessageBox::Ok | QMessageBox::Cancel);
        // The set-up takes its own time, so this attempt ends here even if the user agrees. The
        // folder has to be chosen again once encryption is ready.
        if (answer == QMessageBox::Ok)
            slotE2eEncryptionGenerateKeys();
        return false;
    }

    if (!folder)
        return false;
    return mayEncryptLocalFolder(folder, folderInfo->_path);
}

// Tests the local conditions alone. It is called before the question to the user, after the answer
// and again once the server has replied, because a sync can start or a file appear in each of
// these pauses.
bool AccountSettings::mayEncryptLocalFolder(Folder *folder, const QString &path)
{
    // A run could bring files in while the folder turns encrypted; they would stay plaintext.
    if (folder->isSyncRunning()) {
        Utility::showMessageBox(QMessageBox::NoIcon, QString(),
                                tr("Please wait for the folder to sync before trying to encrypt it."));
        return false;
    }
    // Hidden files count: whatever lies in the folder would never be encrypted.
    const QDir dir(folder->path() + path);
    if (!dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty()) {
        Utility::showMessageBox(QMessageBox::NoIcon, QString(),
                                tr("You cannot encrypt a folder with contents, please remove the files.\n"
                                   "Wait for the new sync, then encrypt it."));
        return false;
    }
    return true;
}

// Asks whether the folder should be encrypted and, if so, starts the chain: server listing, then
// the encryption job. Everything needed later is copied out of folderInfo first, as that belongs
// to the model and may be gone when the answer comes.
void AccountSettings::slotMarkSubfolderEncrypted(FolderStatusModel::SubFolderInfo *folderInfo)
{
    if (!mayEncryptFolder(folderInfo))
        return;

    const QString alias = folderInfo->_folder->alias();
    const QString path = folderInfo->_path;
    const QByteArray fileId = folderInfo->_fileId;
    QPointer<AccountSettings> page(this);
    const auto encryptStep = [page, alias, path, fileId] {
        if (!page)
            return;
        Folder *folder = FolderMan::instance()->folder(alias);
        if (!folder) {
            qCWarning(lcAccountSettings) << "Could not encrypt folder because folder" << alias
                                         << "does not exist anymore";
            Utility::showMessageBox(QMessageBox::Warning, tr("Encryption failed"),
                                    tr("Could not encrypt folder because the folder does not exist anymore"));
            return;
        }
        page->encryptWhenServerFolderEmpty(folder, path, fileId);
    };

    auto *messageBox = new QMessageBox;
    messageBox->setAttribute(Qt::WA_DeleteOnClose);
    messageBox->setIcon(QMessageBox::Warning);
    QPushButton *cancel = messageBox->addButton(QMessageBox::Cancel);
    cancel->setText(tr("Do not encrypt folder"));
    QPushButton *ok = messageBox->addButton(QMessageBox::Ok);
    ok->setText(tr("Encrypt folder"));
    Folder *folder = folderInfo->_folder;
    // With this virtual file mode the text warns about downloads instead of asking about the
    // irreversible step. Both variants have the same two buttons, and accepting leads to the same
    // step.
    if (folder->virtualFilesEnabled() && folder->vfs().mode() == Vfs::Drasnel) {
        messageBox->setText(tr("End-to-end Encryption with Virtual Files"));
        messageBox->setInformativeText(
                tr("You seem to have the Virtual Files feature enabled on this folder. At the moment, it is not "
                   "possible to implicitly download virtual files that are end-to-end encrypted. To get the best "
                   "experience with virtual files and end-to-end encryption, make sure the encrypted folder is "
                   "marked with \"Make always available locally\"."));
    } else {
        messageBox->setTextFormat(Qt::RichText);
        messageBox->setText(tr("End-to-end Encryption"));
        messageBox->setInformativeText(
                tr("This will encrypt your folder and all files within it. These files will no longer be "
                   "accessible without your encryption mnemonic key. \n<b>This process is not reversible. Are "
                   "you sure you want to proceed?</b>"));
    }
    connect(messageBox, &QMessageBox::accepted, this, encryptStep);
    messageBox->open();
}

// Second gate, this time on the server. It lists the folder and starts the job only if nothing is
// in it and the local checks still hold when the reply arrives. If the listing fails, the folder
// is left unencrypted and the user is told.
void AccountSettings::encryptWhenServerFolderEmpty(Folder *folder, const QString &path, const QByteArray &fileId)
{
    if (!mayEncryptLocalFolder(folder, path))
        return;

    // The server may hold what this device has not synced yet; it would stay plaintext inside an
    // encrypted folder. Only an empty listing lets the job go.
    const QString alias = folder->alias();
    // The path of a row is relative to the synced folder, so the remote root goes in front with
    // one slash between: "/Docs" and "Secret/" give "/Docs/Secret/".
    const QString remotePath = Utility::trailingSlashPath(folder->remotePath()) + path;
    auto *job = new LsColJob(_accountState->account(), remotePath);
    job->setProperties({QByteArrayLiteral("resourcetype")});
    // Shared between two slots, one that counts the entries and one that judges the sum. An empty
    // folder gives 1, the folder itself, and may go on; a single file in it gives 2 and ends the
    // attempt.
    auto entries = std::make_shared<int>(0);
    connect(job, &LsColJob::directoryListingIterated, this, [entries] { ++*entries; });
    connect(job, &LsColJob::finishedWithError, this, [](QNetworkReply *) {
        Utility::showMessageBox(QMessageBox::Warning, tr("Encryption failed"),
                                tr("Could not encrypt folder because its contents on the server could not be listed"));
    });
    connect(job, &LsColJob::directoryListingSubfolders, this, [this, entries, alias, path, fileId] {
        // The listing names the folder itself first.
        if (*entries > 1) {
            Utility::showMessageBox(QMessageBox::NoIcon, QString(),
                                    tr("You cannot encrypt a folder with contents, please remove the files.\n"
                                       "Wait for the new sync, then encrypt it."));
            return;
        }
        // Looked up again by alias, because the folder may have been removed while the server was
        // answering.
        Folder *folder = FolderMan::instance()->folder(alias);
        if (!folder || !mayEncryptLocalFolder(folder, path))
            return;
        startEncryptFolderJob(folder, path, fileId);
    });
    job->start();
}

// Last step of the chain. The job gets the path without the slash at its end, while the property
// keeps it as the model gave it, because slotEncryptFolderFinished uses it to find the row again.
void AccountSettings::startEncryptFolderJob(Folder *folder, const QString &path, const QByteArray &fileId)
{
    QString folderPath = path;
    if (folderPath.endsWith(QLatin1Char('/')))
        folderPath.chop(1);
    auto *job = new EncryptFolderJob(_accountState->account(), folder->journalDb(), folderPath, folderPath,
                                     folder->remotePath(), fileId, nullptr, {}, this);
    job->setProperty(propertyFolderC, QVariant::fromValue(folder));
    job->setProperty(propertyPathC, path);
    connect(job, &EncryptFolderJob::finished, this, &AccountSettings::slotEncryptFolderFinished);
    job->start();
}

// Reports an error if the job has one and then lets the model fetch the rows around the folder
// again, so that the new encryption state is shown. This happens after a failure too. The job is
// found through sender, so the method works only as its slot, and it deletes the job at the end.
void AccountSettings::slotEncryptFolderFinished(int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    auto *job = qobject_cast<EncryptFolderJob *>(sender());
    Q_ASSERT(job);
    if (!job)
        return;
    if (!job->errorString().isEmpty())
        Utility::showMessageBox(QMessageBox::Warning, tr("Warning"), job->errorString());

    const QPointer<Folder> folder = job->property(propertyFolderC).value<Folder *>();
    const QString path = job->property(propertyPathC).toString();
    if (folder) {
        // The parent is refetched and not the row itself, since the encrypted mark of a folder
        // comes with the listing of the folder that contains it.
        const QModelIndex index = _model->indexOfPath(folder, path);
        _model->refetch(index.parent());
    }
    job->deleteLater();
}

// --- cursor over a folder row ---

MouseCursorChanger::MouseCursorChanger(QObject *parent)
    : QObject(parent)
{ }

// Shows a pointing hand over the two parts of a folder row that react to a click of their own, the
// error list and the options button. They are the same areas slotFolderListClicked tests, so if
// one place changes, the other has to follow.
bool MouseCursorChanger::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::HoverMove) {
        // The arrow is the starting value for each move, and the cursor is set each time. That is
        // how the hand disappears again when the mouse leaves an active area or the rows
        // altogether.
        Qt::CursorShape shape = Qt::ArrowCursor;
        const QPoint pos = folderList->mapFromGlobal(QCursor::pos());
        const QModelIndex index = folderList->indexAt(pos);
        if (model->itemKind(index) == FolderStatusModel::SyncFolderItem) {
            const QRect rect = folderList->visualRect(index);
            if (FolderStatusDelegate::errorsListRect(rect).contains(pos)
                || FolderStatusDelegate::optionsButtonRect(rect, folderList->layoutDirection()).contains(pos))
                shape = Qt::PointingHandCursor;
        }
        folderList->setCursor(shape);
    }
    // The event is only watched, not consumed: the base class returns false, and the list goes on
    // to handle its hover effects itself.
    return QObject::eventFilter(watched, event);
}

} // namespace HKV

/*
 * Rebuilds the tray icon and tooltip from the accounts and folders, and turns signals of the tray,
 * the logger and the folders into windows, notifications and message boxes. The constructor
 * prepares the tray and then makes the connections. Folder state changes and progress reports end
 * in slotComputeOverallSyncStatus(), which keeps no state between calls; reports during
 * propagation pass a throttle first. The sign-in, sign-out and browser slots find their account on
 * the object that sent the signal, so calling them directly has another effect.
 */
#include "quenmarkgui.h"

#include "account.h"
#include "accountmanager.h"
#include "activitylistmodel.h"
#include "fileproblemdialogs.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "idlememorytrimmer.h"
#include "logbrowser.h"
#include "logger.h"
#include "progressdispatcher.h"
#include "progressinfo.h"
#include "quenmarksetupwizard.h"
#include "settingsdialog.h"
#include "showinfilemanager.h"
#include "syncengine.h"
#include "systray.h"
#include "theme.h"
#include "trayqmltypes.h"
#include "user.h"
#include "usermodel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace HKV {

Q_LOGGING_CATEGORY(lcQuenmarkGui, "brackwind.quenmarkgui", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {
// Delay in milliseconds between the Done report of a run and the recomputation that follows it.
constexpr int recomputeAfterRunMs = 2000;

// Does not block: open() returns at once, and WA_DeleteOnClose frees the box when the user closes
// it. A caller that keeps the returned pointer needs a QPointer for that reason.
QMessageBox *openMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text, Qt::TextFormat format)
{
    auto *box = new QMessageBox;
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(format);
    box->setText(text);
    box->setWindowTitle(title);
    box->setIcon(icon);
    box->open();
    return box;
}

// The account of the sending object's "qm_account" property, when it carries one.
template<typename Pointer>
Pointer senderAccount(const QObject *sender)
{
    // A null sender or one without the property gives a null pointer. slotLogin() and slotLogout()
    // read an AccountStatePtr and slotOpenQuenmark() an AccountPtr under the same name, so the
    // sender has to store the type its slot reads.
    return sender ? sender->property("qm_account").value<Pointer>() : Pointer();
}
} // namespace

quenmarkGui::quenmarkGui(QObject *parent)
    : QObject(parent)
    , _tray(Systray::instance())
{
    _tray->createTrayEngine();
    // The icon is set before show(), since Qt warns about a visible tray icon without one. It
    // stands until the first computation replaces it.
    _tray->setIcon(Theme::instance()->folderOfflineIcon(true));
    _tray->show();

    connect(_tray.data(), &QSystemTrayIcon::activated, this, &quenmarkGui::slotTrayClicked);
    connect(_tray.data(), &Systray::openHelp, this, &quenmarkGui::slotHelp);
    connect(_tray.data(), &Systray::openAccountWizard, this, &quenmarkGui::slotNewAccountWizard);
    connect(_tray.data(), &Systray::openSettings, this, &quenmarkGui::slotShowSettings);
    connect(_tray.data(), &Systray::shutdown, this, &QCoreApplication::quit);
    // Lock errors would otherwise reach no one: the user is told why a file stayed unlocked.
    connect(_tray.data(), &Systray::showErrorMessageDialog, this, &quenmarkGui::slotShowErrorMessage);

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this, &quenmarkGui::slotUpdateProgress);
    auto *folderMan = FolderMan::instance();
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &quenmarkGui::slotSyncStateChange);
    // Slots run in the order they were connected, so the log has moved to its next file before the
    // tray is recomputed.
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &quenmarkGui::slotComputeOverallSyncStatus);
    connect(Logger::instance(), &Logger::guiLog, this, &quenmarkGui::slotShowTrayMessage);
    connect(Logger::instance(), &Logger::guiMessage, this, &quenmarkGui::slotShowGuiMessage);

    registerTrayQmlTypes();
    ActivityListModel::setFileProblemDialogOpener(&openFileProblemDialog);
    new IdleMemoryTrimmer(IdleMemoryTrimmer::defaultIdleMs, this);
}

quenmarkGui::~quenmarkGui() = default;

void quenmarkGui::createTray()
{
    _tray->create();
}

void quenmarkGui::hideAndShowTray()
{
    _tray->hide();
    _tray->show();
}

// The first condition that holds decides and returns: an account that is not connected, then all
// signed out, then all folders paused. Only after these do the results of the folders count.
void quenmarkGui::slotComputeOverallSyncStatus()
{
    // Both flags start true and are cleared by the first counterexample, so empty lists leave them
    // true. Without accounts the tray asks to sign in; with a connected account but no folder it
    // reports synchronization as disabled.
    bool allSignedOut = true;
    bool allPaused = true;
    QList<AccountStatePtr> problemAccounts;
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        if (!state->isSignedOut())
            allSignedOut = false;
        if (!state->isConnected())
            problemAccounts.append(state);
    }
    const auto &map = FolderMan::instance()->map();
    for (const auto *folder : map) {
        if (!folder->syncPaused())
            allPaused = false;
    }

    const Theme *theme = Theme::instance();
    if (!problemAccounts.isEmpty()) {
        QStringList lines{tr("Disconnected from accounts:")};
        for (const auto &state : std::as_const(problemAccounts)) {
            QString line = tr("Account %1: %2")
                                   .arg(state->account()->displayName(), AccountState::stateString(state->state()));
            // Errors follow their account on lines of their own, which is why accounts are
            // separated by an empty line in the joined tooltip.
            const QStringList errors = state->connectionErrors();
            if (!errors.isEmpty())
                line += QLatin1Char('\n') + errors.join(QLatin1Char('\n'));
            lines.append(line);
        }
        _tray->setIcon(theme->folderOfflineIcon(true));
        _tray->setToolTip(lines.join(QStringLiteral("\n\n")));
        return;
    }
    // Reached only when there is no account or each one reports itself connected, because the
    // branch above has returned otherwise.
    if (allSignedOut) {
        _tray->setIcon(theme->folderOfflineIcon(true));
        _tray->setToolTip(tr("Please sign in"));
        return;
    }
    if (allPaused) {
        _tray->setIcon(theme->syncStateIcon(SyncResult::Paused, true));
        _tray->setToolTip(tr("Account synchronization is disabled"));
        return;
    }

    const QList<Folder *> folders = map.values();
    SyncResult::Status status = SyncResult::Undefined;
    bool unresolvedConflicts = false;
    const ProgressInfo *progress = nullptr;
    FolderMan::overallSyncStatus(folders, &status, &unresolvedConflicts, &progress);
    SyncResult::Status iconStatus = status;
    // Only the icon is changed here: Success with unresolved conflicts, and Undefined, both show
    // the Problem icon. The tooltip below is built from the result of each folder instead.
    if ((status == SyncResult::Success && unresolvedConflicts) || status == SyncResult::Undefined)
        iconStatus = SyncResult::Problem;
    _tray->setIcon(theme->syncStateIcon(iconStatus, true));

    QStringList lines;
    for (auto *folder : folders) {
        const SyncResult result = folder->syncResult();
        QString text = FolderMan::overallSyncStatusText(result.status(), result.hasUnresolvedConflicts(),
                                                        folder->syncPaused(), folder->syncEngine().progressInfo());
        // The status text has no words for a failed run: its error says what went wrong.
        if (result.status() == SyncResult::Error)
            text.prepend(result.errorString().isEmpty() ? tr("Sync failed.") : result.errorString());
        lines.append(QStringLiteral("%1: %2").arg(folder->displayLocalPath(), text));
    }
    _tray->setToolTip(lines.join(QLatin1Char('\n')));
}

void quenmarkGui::slotSyncStateChange(Folder *folder)
{
    if (!folder)
        return;
    const SyncResult result = folder->syncResult();
    qCInfo(lcApplication) << "Sync state changed for folder " + folder->remoteUrl().toString() + ": "
                    + result.statusString();
    // These four statuses move the log on to its next file. With any other status, such as that of
    // a run still going on, lines keep going to the current file.
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
    case SyncResult::SyncAbortRequested:
    case SyncResult::Error:
        Logger::instance()->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
        break;
    default:
        break;
    }
}

// Reacts to two statuses only. Each Done starts a timer of its own, so two folders finishing
// together cause two recomputations; the timers are bound to this object and lapse with it.
// Propagation reports go through the throttle below.
void quenmarkGui::slotUpdateProgress(const QString &folder, const ProgressInfo &progress)
{
    Q_UNUSED(folder)
    if (progress.status() == ProgressInfo::Done)
        QTimer::singleShot(recomputeAfterRunMs, this, &quenmarkGui::slotComputeOverallSyncStatus);
    else if (progress.status() == ProgressInfo::Propagation)
        recomputeDuringPropagation();
}

// A run reports its progress a few times for every file, several times in one pass of the
// event loop: the first report of a pass recomputes the tray at once, the others once together
// when the pass is through, so that the tray still shows the last one.
void quenmarkGui::recomputeDuringPropagation()
{
    // With five reports in one pass, the first computes and queues the call below, the other four
    // only set the flag, and the queued call computes once more: two computations instead of five.
    // With a single report the flag stays false and the queued call merely ends the pass.
    if (_passRecomputeQueued) {
        _reportsSinceRecompute = true;
        return;
    }
    slotComputeOverallSyncStatus();
    _passRecomputeQueued = true;
    QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before computing, so that a report arriving during the computation opens
                // a new pass. The exchange reads and resets the other flag in one step, which
                // keeps old reports from counting in the next pass.
                _passRecomputeQueued = false;
                if (std::exchange(_reportsSinceRecompute, false))
                    slotComputeOverallSyncStatus();
            },
            Qt::QueuedConnection);
}

void quenmarkGui::slotTrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    // A double click is dealt with completely here, even when there is no user or no local folder
    // to open, and does not go on to toggle the window.
    if (reason == QSystemTrayIcon::DoubleClick) {
        if (auto *user = UserModel::instance()->currentUser(); user && user->hasLocalFolder())
            user->openLocalFolder();
        return;
    }
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // A single click takes the first thing that applies: the wizard when there are no accounts,
    // then dialogs that can be raised, and last the tray window. A wizard already visible is
    // brought forward, so repeated clicks do not start another.
    if (AccountManager::instance()->accounts().isEmpty()) {
        if (!QuenmarkSetupWizard::bringWizardToFrontIfVisible())
            slotNewAccountWizard();
        return;
    }
    if (_tray->raiseDialogs())
        return;
    if (_tray->isOpen())
        _tray->hideWindow();
    else
        _tray->showTrayPopup();
}

void quenmarkGui::slotNewAccountWizard()
{
    // SLOT() turns the signature into a string, so the compiler does not check that the
    // application object has this slot. A change of its name or argument shows up only at run
    // time.
    QuenmarkSetupWizard::runWizard(QCoreApplication::instance(), SLOT(slotquenmarkWizardDone(int)), nullptr, true);
}

void quenmarkGui::slotOpenSettingsDialog()
{
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcApplication) << "No configured folders yet, starting setup wizard";
        slotNewAccountWizard();
        return;
    }
    // Closes the window only when it is the active one. A settings window behind others is raised
    // instead, so a user who cannot see it does not lose it.
    if (_settingsDialog && QApplication::activeWindow() == _settingsDialog)
        _settingsDialog->close();
    else
        slotShowSettings();
}

void quenmarkGui::slotOpenMainDialog()
{
    _tray->showWindow();
}

void quenmarkGui::slotShowSettings()
{
    // The QPointer turns null when the closed dialog is deleted, so this test is enough to build a
    // new one. The constructor argument is the gui the dialog reports to, not a parent widget: the
    // dialog is freed by being closed, not by this object.
    if (!_settingsDialog) {
        _settingsDialog = new SettingsDialog(this);
        _settingsDialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(_tray.data(), &Systray::hideSettingsDialog, _settingsDialog.data(), &QWidget::close);
        _settingsDialog->show();
    }
    Utility::raiseDialog(_settingsDialog);
}

void quenmarkGui::slotShowSyncProtocol()
{
    slotShowSettings();
}

void quenmarkGui::slotSettingsDialogActivated()
{
    Q_EMIT isShowingSettingsDialog();
}

void quenmarkGui::slotToggleLogBrowser()
{
    // Made without a parent and afterwards only hidden and shown, so the same window returns each
    // time. slotShutdown() has to delete it.
    if (!_logBrowser)
        _logBrowser = new LogBrowser(nullptr);
    if (_logBrowser->isVisible())
        _logBrowser->hide();
    else
        Utility::raiseDialog(_logBrowser);
}

void quenmarkGui::slotHelp()
{
    QDesktopServices::openUrl(QUrl(Theme::instance()->helpUrl(), QUrl::TolerantMode));
}

void quenmarkGui::slotShutdown()
{
    // Closing also deletes the settings window, through the attribute set in slotShowSettings().
    if (_settingsDialog)
        _settingsDialog->close();
    if (_logBrowser)
        _logBrowser->deleteLater();
}

void quenmarkGui::slotShowTrayMessage(const QString &title, const QString &msg)
{
    qCDebug(lcQuenmarkGui) << "Going to show notification with title: '" + title + "' and message: '" + msg + "'";
    // The QPointer is null once the tray object is gone; the message then goes to the log instead
    // of being lost.
    if (_tray)
        _tray->showMessage(title, msg, QSystemTrayIcon::Information);
    else
        qCWarning(lcApplication) << "Tray not ready: " + msg;
}

void quenmarkGui::slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl)
{
    if (_tray)
        _tray->showUpdateMessage(title, msg, webUrl);
    else
        qCWarning(lcApplication) << "Tray not ready: " + msg;
}

void quenmarkGui::slotShowGuiMessage(const QString &title, const QString &message)
{
    // The program's own messages, some with markup.
    openMessageBox(QMessageBox::Information, title, message, Qt::AutoText);
}

// As plain text, a file called "<b>a</b>" is shown with its brackets and not in bold.
void quenmarkGui::slotShowErrorMessage(const QString &error)
{
    // A server's or the network's words, often with a file name in them, which may be one word
    // wider than the box.
    openMessageBox(QMessageBox::Warning, Theme::instance()->appNameGUI(), Utility::shortenedWords(error, nullptr),
                   Qt::PlainText);
}

void quenmarkGui::slotFolderOpenAction(const QString &alias)
{
    const Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;
    qCInfo(lcApplication) << "opening local url " + folder->path();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
}

void quenmarkGui::slotOpenPath(const QString &path)
{
    showInFileManager(path);
}

void quenmarkGui::slotLogin()
{
    // sender() is set only while a signal is being delivered. A direct call, or a sender without
    // an account, therefore signs in every account, and that path leaves rejected certificates as
    // they are.
    if (const auto state = senderAccount<AccountStatePtr>(sender())) {
        state->account()->resetRejectedCertificates();
        state->signIn();
        return;
    }
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts)
        state->signIn();
}

void quenmarkGui::slotLogout()
{
    // Starts from a copy of the full list and narrows it to the sender's account when there is
    // one.
    auto accounts = AccountManager::instance()->accounts();
    if (const auto state = senderAccount<AccountStatePtr>(sender()))
        accounts = {state};
    for (const auto &state : std::as_const(accounts))
        state->signOutByUser();
}

void quenmarkGui::slotOpenQuenmark()
{
    // Unlike signing in and out, this has no fallback: without an account on the sender nothing is
    // opened.
    if (const auto account = senderAccount<AccountPtr>(sender()))
        Utility::openBrowser(account->url(), nullptr);
}

void quenmarkGui::slotTrayMessageIfServerUnsupported(AccountPtr account)
{
    if (!account || !account->serverVersionUnsupported())
        return;
    slotShowTrayMessage(tr("Unsupported Server Version"),
                        tr("The server on account %1 runs an unsupported version %2. Using this client with "
                           "unsupported server versions is untested and potentially dangerous. Proceed at your own "
                           "risk.")
                                .arg(account->displayName(), account->serverVersion()));
}

void quenmarkGui::slotNeedToAcceptTermsOfService(AccountPtr account, AccountState::State state)
{
    // Ignores every other state, so it can be connected to a signal that reports all state
    // changes.
    if (!account || state != AccountState::NeedToSignTermsOfService)
        return;
    // The notification is sent before the browser opens, so that the user can tell why the page
    // appears.
    slotShowTrayMessage(tr("Terms of service"),
                        tr("Your account %1 requires you to accept the terms of service of your server. You will be "
                           "redirected to %2 to acknowledge that you have read it and agrees with it.")
                                .arg(account->displayName(), account->url().toString()));
    QDesktopServices::openUrl(account->url());
}

void quenmarkGui::slotShowShareDialog(const QString &localPath, const QString &fileId)
{
    _tray->createShareDialog(localPath, fileId);
}

void quenmarkGui::slotShowGovernanceLabelsDialog(const AccountPtr &account, const QString &localPath,
                                                 const QString &fileId)
{
    _tray->createGovernanceLabelsDialog(account, localPath, fileId);
}

void quenmarkGui::slotShowFileActivityDialog(const QString &localPath)
{
    _tray->createFileActivityDialog(localPath);
}

void quenmarkGui::slotShowFileActionsDialog(const QString &localPath)
{
    _tray->showFileActionsDialog(localPath);
}

} // namespace HKV

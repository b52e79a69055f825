#pragma once

#include "accountstate.h"
#include "syncfwd.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QWidget;

namespace HKV {

class Folder;
class ProgressInfo;
class SocketApi;
class Systray;

// Ties the tray to the rest of the program: keeps the icon and its tooltip in step with the
// accounts and folders, turns log requests into notifications and message boxes, and opens the
// windows the tray asks for.
class quenmarkGui : public QObject
{
    Q_OBJECT
public:
    explicit quenmarkGui(QObject *parent);
    ~quenmarkGui() override;

    void createTray();
    void hideAndShowTray();
    // Opens the windows the file manager asks for through the socket.
    void followFileManagerRequests(HKV::SocketApi *socketApi);

Q_SIGNALS:
    void isShowingSettingsDialog();

public Q_SLOTS:
    void slotOpenSettingsDialog();
    void slotOpenMainDialog();
    void slotShowSettings();
    void slotShowSyncProtocol();
    void slotSettingsDialogActivated();
    void slotToggleLogBrowser();
    void slotHelp();
    void slotNewAccountWizard();
    void slotShutdown();
    void slotTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void slotComputeOverallSyncStatus();
    void slotSyncStateChange(HKV::Folder *folder);
    void slotUpdateProgress(const QString &folder, const HKV::ProgressInfo &progress);
    void slotShowTrayMessage(const QString &title, const QString &msg);
    void slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl);
    void slotShowGuiMessage(const QString &title, const QString &message);
    // A lock, unlock or lock-check error of an account.
    void slotShowErrorMessage(const QString &error);
    void slotFolderOpenAction(const QString &alias);
    void slotOpenPath(const QString &path);
    void slotLogin();
    void slotLogout();
    void slotOpenQuenmark();
    void slotTrayMessageIfServerUnsupported(HKV::AccountPtr account);
    void slotNeedToAcceptTermsOfService(HKV::AccountPtr account, HKV::AccountState::State state);

    // Requests of the file manager.
    void slotShowShareDialog(const QString &localPath, const QString &fileId);
    void slotShowGovernanceLabelsDialog(const HKV::AccountPtr &account, const QString &localPath,
                                        const QString &fileId);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowFileActionsDialog(const QString &localPath);
    void slotResolveConflict(const QString &conflictedPath, const QString &basePath, const QString &baseName,
                             const QString &folderAlias);
    void slotMoveItem(const QString &localPath, const QString &defaultTarget);

private:
    void recomputeDuringPropagation();

    QPointer<Systray> _tray;
    // The settings window, made on first use and deleted when closed, and the log browser.
    QPointer<QWidget> _settingsDialog;
    QPointer<QWidget> _logBrowser;
    // A recomputation at the end of this pass of the event loop is queued; reports came after
    // the one that recomputed at once.
    bool _passRecomputeQueued = false;
    bool _reportsSinceRecompute = false;
};

} // namespace HKV

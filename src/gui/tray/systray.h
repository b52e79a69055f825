#pragma once

#include "accountstate.h"
#include "activity.h"
#include "syncfwd.h"
#include "systrayinterface.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QQmlNetworkAccessManagerFactory>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QMenu;
class QQmlApplicationEngine;
class QQuickWindow;
class QQmlComponent;

namespace HKV {

// Gives the tray's QML engine access managers that stamp requests as the client does and keep
// a disk cache of what the windows load.
class AccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    AccessManagerFactory() = default;
    ~AccessManagerFactory() override;
    QNetworkAccessManager *create(QObject *parent) override;
};

// The tray icon, owner of the one QML engine in which every QML window of the program is
// created, and the opener of those windows.
class Systray : public QSystemTrayIcon, public SystrayInterface
{
    Q_OBJECT
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool useNormalWindow READ useNormalWindow CONSTANT)
    Q_PROPERTY(bool isOpen READ isOpen WRITE setIsOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool enableAddAccount READ enableAddAccount CONSTANT)

public:
    enum class TaskBarPosition { Bottom = 0, Left, Top, Right };
    Q_ENUM(TaskBarPosition)
    enum class NotificationPosition { Default = 0, TopLeft, TopRight, BottomLeft, BottomRight };
    Q_ENUM(NotificationPosition)
    enum class WindowPosition { Default = 0, Center };
    Q_ENUM(WindowPosition)
    enum class SyncControlState { Unavailable = 0, Pause, Resume, PauseAndResume };
    Q_ENUM(SyncControlState)
    enum class FileDetailsPage { Activity = 0, Sharing };
    Q_ENUM(FileDetailsPage)

    static Systray *instance();
    ~Systray() override;

    QQmlApplicationEngine *trayEngine() const override { return _trayEngine.get(); }

    QString windowTitle() const;
    bool useNormalWindow() const;
    bool isOpen() const { return _isOpen; }
    bool enableAddAccount() const { return true; }

    SyncControlState syncControlState() const;
    bool activitiesVisible() const override;

    // Raises the file-details and sharing windows of the path (all of them for an empty one);
    // false when none is left open.
    bool raiseDialogs();
    bool raiseFileDetailDialogs(const QString &localPath = {});

    void createFileDetailsDialog(const QString &localPath, const QString &fileId);
    void createUnifiedSharingDialog(const AccountPtr &account, const QString &localPath, const QString &fileId,
                                    const QString &remotePath);
    void createFileActionsDialog(const QString &localPath);
    void createFileActionsDialogWithAccountState(const QString &localPath, HKV::AccountState *accountState,
                                                 const QString &fileId, const QString &remoteItemPath);

    // The context menu of the icon, rebuilt whenever an account comes or goes.
    QMenu *trayContextMenu() const;

Q_SIGNALS:
    void openAccountWizard();
    void openSettings();
    void openSettingsForSandboxReapproval();
    void openHelp();
    void shutdown();
    void showFileDetailsPage(const QString &fileLocalPath, HKV::Systray::FileDetailsPage page);
    void sendChatMessage(const QString &token, const QString &message, const QString &replyTo);
    void showErrorMessageDialog(const QString &error);
    void isOpenChanged();
    void hideSettingsDialog();

public Q_SLOTS:
    void openUrlInBrowser(const QUrl &url);
    void createTrayEngine();
    void create();

    void showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon);
    void showMessage(const QString &title, const QString &message) override;
    void showErrorMessage(const QString &error) override;
    void showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void showVarloMessage(const QString &title, const QString &message, const QString &replyTo, const QString &token,
                          HKV::AccountStatePtr accountState);

    void createCallDialog(const HKV::Activity &callNotification, HKV::AccountStatePtr accountState);
    void createEditFileLocallyLoadingDialog(const QString &fileName);
    void destroyEditFileLocallyLoadingDialog();
    void createResolveConflictsDialog(const HKV::ActivityList &allConflicts) override;
    void createGovernanceLabelsDialog(HKV::AccountPtr account, const QString &fileName, const QString &fileId);
    void createEncryptionTokenDiscoveryDialog() override;
    void destroyEncryptionTokenDiscoveryDialog() override;

    void forceWindowInit(QQuickWindow *window) const;
    void positionWindowAtScreenCenter(QQuickWindow *window) const;
    void positionNotificationWindow(QQuickWindow *window) const;

    void destroyDialog(QQuickWindow *window) const;

    void showWindow(HKV::Systray::WindowPosition position);
    void showWindow();
    void showTrayPopup(HKV::Systray::WindowPosition position);
    void showTrayPopup();
    void hideWindow();

    void showActivitiesWindow(int userIndex);
    void showActivitiesWindow();
    void showAssistantWindow(int userIndex);
    void showAssistantWindow();
    void showSearchWindow(int userIndex);
    void showSearchWindow();
    void showUserStatusWindow(int userIndex);

    void setSyncIsPaused(bool syncIsPaused);
    void setIsOpen(bool isOpen) override;

    void createShareDialog(const QString &localPath, const QString &fileId);
    void createShareDialog(const QString &localPath);
    void createFileActivityDialog(const QString &localPath);
    void showFileActionsDialog(const QString &localPath);
    void presentShareViewInTray(const QString &localPath);
    void presentFileActionsViewInSystray(const QString &localPath);

    void slotUnpauseAllFolders();
    void slotPauseAllFolders();

private Q_SLOTS:
    void setupContextMenu();

private:
    Systray();

    void setPauseOnAllFoldersHelper(bool pause);
    // A component of the engine for the URL, or for the type of a module; null, after the
    // component's errors were logged, when it cannot be loaded.
    QQmlComponent *loadComponent(const QUrl &url, bool logErrorList);
    QQmlComponent *loadComponent(const QString &module, const QString &typeName, bool logErrorList);
    QObject *createWithProperties(QQmlComponent *component, const QVariantMap &properties);
    QObject *createFromEngine(const QUrl &url, const QVariantMap &properties, bool logErrorList);
    QObject *createFromEngine(const QString &module, const QString &typeName, const QVariantMap &properties,
                              bool logErrorList);
    static void showAndRaise(QQuickWindow *window);
    // The dialog of a file: the unified sharing dialog where the server offers it and the
    // request may be answered by it, the file-details window otherwise.
    void openFileDialog(const QString &localPath, const QString &fileId, bool sharingDialogAllowed);
    // The walk of raiseFileDetailDialogs(); with detailsWindowsOnly a sharing dialog of the
    // path stays open but does not count as the path's window.
    bool raiseFileDialogs(const QString &localPath, bool detailsWindowsOnly);
    void sendNotifications(bool bodyTakesMarkup);

    bool _isOpen = false;
    // Title and body of the desktop notifications waiting for the service's capabilities.
    QList<std::pair<QString, QString>> _waitingNotifications;
    std::unique_ptr<QQmlApplicationEngine> _trayEngine;
    // Parent of every window and dialog made in the engine: they go before the engine does.
    std::unique_ptr<QObject> _engineObjects = std::make_unique<QObject>();
    QPointer<QMenu> _contextMenu;
    QHash<QString, QPointer<QQuickWindow>> _activitiesWindows;
    QHash<QString, QPointer<QQuickWindow>> _assistantWindows;
    QHash<QString, QPointer<QQuickWindow>> _searchWindows;
    QPointer<QQuickWindow> _userStatusWindow;
    AccessManagerFactory _accessManagerFactory;
    QSet<qlonglong> _callsAlreadyNotified;
    QPointer<QObject> _editFileLocallyLoadingDialog;
    QPointer<QObject> _tokenDiscoveryDialog;
    QList<QPointer<QQuickWindow>> _fileDetailDialogs;
};

} // namespace HKV

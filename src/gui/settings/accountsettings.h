/*
 * Declares a widget that keeps a folder model, a user info object and the state of its encryption
 * panel for a single account state, plus an event filter for a folder tree. Slots named for the
 * current folder take no folder argument, while others are handed a folder, path or model index by
 * the caller. Signals carry the account state pointer, so a receiver shared by several pages can
 * tell which one is meant. Types used only through pointers are forward declared; the nested
 * SubFolderInfo cannot be, which is why the model's header is included.
 */
#pragma once

#include "folderstatusmodel.h"
#include "pinstate.h"
#include "syncfwd.h"
#include "userinfo.h"

#include <QHash>
#include <QIcon>
#include <QMetaObject>
#include <QModelIndex>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <memory>

class QAction;
class QFrame;
class QPushButton;
class QTreeView;

namespace HKV {

class AccountState;
class Folder;

namespace Ui {
class AccountSettings;
}

// The page of the settings window that belongs to one account: its connection, quota, sync
// folders with their actions and selective sync, and its end-to-end encryption.
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(HKV::AccountState *accountState MEMBER _accountState)

public:
    AccountSettings(HKV::AccountState *accountState, QWidget *parent = nullptr);
    ~AccountSettings() override;

    QSize sizeHint() const override;

Q_SIGNALS:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    // Argument types are written with their namespace because string-based SIGNAL/SLOT connections
    // compare the type names as text.
    void showIssuesList(HKV::AccountState *account);
    void showUserStatus(HKV::AccountState *account);
    void showAssistant(HKV::AccountState *account);
    void showSearch(HKV::AccountState *account);
    void requestMnemonic();
    void removeAccountFolders(HKV::AccountState *account);
    void styleChanged();

public Q_SLOTS:
    void slotOpenQM();
    // Both arguments are qint64, so swapped values compile silently: slotUpdateQuota(100, 25)
    // means a total of 100 with 25 used.
    void slotUpdateQuota(qint64 total, qint64 used);
    void slotAccountStateChanged();
    void slotStyleChanged();

protected Q_SLOTS:
    void slotHideSelectiveSyncWidget();
    void slotAddFolder();
    // Connected by member pointer to a signal with a bool, such as QAction::triggered(bool), this
    // slot would receive the checked state as terminate; a lambda keeps the default.
    void slotEnableCurrentFolder(bool terminate = false);
    void slotScheduleCurrentFolder();
    void slotScheduleCurrentFolderForceRemoteDiscovery();
    void slotForceSyncCurrentFolder();
    void slotRemoveCurrentFolder();
    void slotRemoveAccount();
    void slotOpenCurrentFolder();
    void slotOpenCurrentLocalSubFolder();
    void slotEditCurrentIgnoredFiles();
    void slotOpenMakeFolderDialog();
    void slotEditCurrentLocalIgnoredFiles();
    void slotEnableVfsCurrentFolder();
    void slotDisableVfsCurrentFolder();
    void slotSetCurrentFolderAvailability(HKV::PinState state);
    void slotSetSubFolderAvailability(HKV::Folder *folder, const QString &path, HKV::PinState state);
    void slotFolderWizardAccepted();
    void slotFolderWizardRejected();
    void slotToggleSignInState();
    void refreshSelectiveSyncStatus();
    void slotMarkSubfolderEncrypted(HKV::FolderStatusModel::SubFolderInfo *folderInfo);
    void slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &point);
    void slotCustomContextMenuRequested(const QPoint &pos);
    void slotFolderListClicked(const QModelIndex &indx);
    void doExpand();
    void slotLinkActivated(const QString &link);

    void slotE2eEncryptionMnemonicReady();
    void slotE2eEncryptionGenerateKeys();
    void slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated);
    void slotEncryptFolderFinished(int status);

    // The parameters match QAbstractItemModel::dataChanged, where an empty roles list means that
    // any role may have changed.
    void slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void slotPossiblyUnblacklistE2EeFoldersAndRestartSync();
    void slotE2eEncryptionCertificateNeedMigration();

    // Being const, this cannot alter the page's own members such as _terminatingFolderConnections,
    // though the folder passed in stays modifiable.
    void updateBlackListAndScheduleFolderSync(const QStringList &blackList, HKV::Folder *folder,
                                              const QStringList &foldersToRemoveFromBlacklist) const;
    void folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, HKV::Folder *folder,
                                               const QStringList &foldersToRemoveFromBlacklist);

    void displayMnemonic(const QString &mnemonic);
    // The account comes from the caller and need not be the one this page shows, unlike in
    // forgetEncryptionOfThisAccount().
    void forgetEncryptionOnDeviceForAccount(const HKV::AccountPtr &account);
    void migrateCertificateForAccount(const HKV::AccountPtr &account);
    void showConnectionLabel(const QString &message, QStringList errors = QStringList());
    void showConnectionSettingsDialog();
    void openIgnoredFilesDialog(const QString &absFolderPath);
    void customizeStyle();

    void setupE2eEncryption();
    void forgetE2eEncryption();
    void checkClientSideEncryptionState();
    void removeActionFromEncryptionMessage(const QString &actionId);
    void setEncryptionPanelVisible(bool visible);
    void updateSyncFoldersPanelVisibility();
    void updateAccountShortcutVisibility();
    void slotResetFileProviderDomain();

protected:
    bool event(QEvent *e) override;

private:
    [[nodiscard]] QString currentFolderAlias() const;
    void setEncryptionMessageIcon(const QIcon &icon);
    void updateEncryptionMessageActions();
    void updateAccountShortcutIcons();
    QAction *addEncryptionMessageAction(const QString &title, const QString &actionId);
    void showEncryptionSetupMessage();
    void forgetEncryptionOfThisAccount();
    void displayCurrentMnemonic();
    void migrateCertificateOfThisAccount();
    bool mayEncryptFolder(HKV::FolderStatusModel::SubFolderInfo *folderInfo);
    bool mayEncryptLocalFolder(HKV::Folder *folder, const QString &path);
    void encryptWhenServerFolderEmpty(HKV::Folder *folder, const QString &path, const QByteArray &fileId);
    void startEncryptFolderJob(HKV::Folder *folder, const QString &path, const QByteArray &fileId);
    void enableFolder(const QString &alias, bool terminate);
    void switchVfsWhenIdle(const QString &alias, bool enable);
    // QPointer turns null when its Folder is destroyed, so test each entry before use. Being
    // static, this sees only the account passed in.
    static QList<QPointer<HKV::Folder>> holdFoldersOfAccount(const HKV::AccountPtr &account);
    static int countUnsyncedEncryptedEdits(const HKV::AccountPtr &account);

    // Left incomplete here, which std::shared_ptr permits because the deleter is fixed when the
    // object is created.
    struct TerminatingFolderConnection;

    Ui::AccountSettings *_ui;
    FolderStatusModel *_model;
    QUrl _serverUrl;
    // The MEMBER property lets setProperty() overwrite this pointer directly, with no setter run
    // and no signal emitted.
    AccountState *_accountState;
    // Declared after _accountState, so its initialiser can rely on that pointer being set already;
    // members are initialised in declaration order.
    UserInfo _userInfo;
    bool _e2eSetUpDone = false;
    // Stays null until a panel is assigned, so code that may run earlier has to check it.
    QFrame *_encryptionPanel = nullptr;
    // Holds one entry per key: inserting under an existing key replaces the old entry and gives up
    // its share of the connection object.
    QHash<QString, std::shared_ptr<TerminatingFolderConnection>> _terminatingFolderConnections;
    // Neither pointer is owned or tracked by the hash, so an entry must go when its action or
    // button is deleted.
    QHash<QAction *, QPushButton *> _encryptionMessageButtons;
    QString _quotaText;
    // A user-started encryption set-up is running.
    bool _e2eSetUpRunning = false;
};

// Shows the pointing hand over the parts of a folder row that react to a click.
class MouseCursorChanger : public QObject
{
    Q_OBJECT
public:
    explicit MouseCursorChanger(QObject *parent);

    // The constructor takes only a parent, so both pointers start null and have to be set
    // separately before the filter can use them.
    QTreeView *folderList = nullptr;
    FolderStatusModel *model = nullptr;

protected:
    // Returning true stops the event from reaching the watched object. Only objects given this
    // filter through installEventFilter() are seen, and a tree view receives its mouse events on
    // its viewport.
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace HKV

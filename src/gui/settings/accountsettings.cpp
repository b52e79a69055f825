#include "accountsettings.h"
#include "ui_accountsettings.h"

#include "accountstate.h"

#include <QEvent>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcAccountSettings, "brackwind.gui.account.settings", QtInfoMsg)

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui::AccountSettings)
    , _model(new FolderStatusModel)
    , _accountState(accountState)
    , _userInfo(accountState, false, true)
{
    _ui->setupUi(this);
    _model->setParent(this);
}

AccountSettings::~AccountSettings()
{
    delete _ui;
}

QSize AccountSettings::sizeHint() const
{
    return {720, QWidget::sizeHint().height()};
}

bool AccountSettings::event(QEvent *e)
{
    return QWidget::event(e);
}

void AccountSettings::slotOpenQM() { }

void AccountSettings::slotUpdateQuota(qint64 total, qint64 used) { }

void AccountSettings::slotAccountStateChanged() { }

void AccountSettings::slotStyleChanged() { }

void AccountSettings::slotHideSelectiveSyncWidget() { }

void AccountSettings::slotAddFolder() { }

void AccountSettings::slotEnableCurrentFolder(bool terminate) { }

void AccountSettings::slotScheduleCurrentFolder() { }

void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery() { }

void AccountSettings::slotForceSyncCurrentFolder() { }

void AccountSettings::slotRemoveCurrentFolder() { }

void AccountSettings::slotRemoveAccount() { }

void AccountSettings::slotOpenCurrentFolder() { }

void AccountSettings::slotOpenCurrentLocalSubFolder() { }

void AccountSettings::slotEditCurrentIgnoredFiles() { }

void AccountSettings::slotOpenMakeFolderDialog() { }

void AccountSettings::slotEditCurrentLocalIgnoredFiles() { }

void AccountSettings::slotEnableVfsCurrentFolder() { }

void AccountSettings::slotDisableVfsCurrentFolder() { }

void AccountSettings::slotSetCurrentFolderAvailability(HKV::PinState state) { }

void AccountSettings::slotSetSubFolderAvailability(HKV::Folder *folder, const QString &path, HKV::PinState state) { }

void AccountSettings::slotFolderWizardAccepted() { }

void AccountSettings::slotFolderWizardRejected() { }

void AccountSettings::slotToggleSignInState() { }

void AccountSettings::refreshSelectiveSyncStatus() { }

void AccountSettings::slotMarkSubfolderEncrypted(HKV::FolderStatusModel::SubFolderInfo *folderInfo) { }

void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &point) { }

void AccountSettings::slotCustomContextMenuRequested(const QPoint &pos) { }

void AccountSettings::slotFolderListClicked(const QModelIndex &indx) { }

void AccountSettings::doExpand() { }

void AccountSettings::slotLinkActivated(const QString &link) { }

void AccountSettings::slotE2eEncryptionMnemonicReady() { }

void AccountSettings::slotE2eEncryptionGenerateKeys() { }

void AccountSettings::slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated) { }

void AccountSettings::slotEncryptFolderFinished(int status) { }

void AccountSettings::slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                               const QList<int> &roles)
{ }

void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync() { }

void AccountSettings::slotE2eEncryptionCertificateNeedMigration() { }

void AccountSettings::updateBlackListAndScheduleFolderSync(const QStringList &blackList, HKV::Folder *folder,
                                                           const QStringList &foldersToRemoveFromBlacklist) const
{ }

void AccountSettings::folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, HKV::Folder *folder,
                                                            const QStringList &foldersToRemoveFromBlacklist)
{ }

void AccountSettings::displayMnemonic(const QString &mnemonic) { }

void AccountSettings::forgetEncryptionOnDeviceForAccount(const HKV::AccountPtr &account) const { }

void AccountSettings::migrateCertificateForAccount(const HKV::AccountPtr &account) { }

void AccountSettings::showConnectionLabel(const QString &message, QStringList errors) { }

void AccountSettings::showConnectionSettingsDialog() { }

void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath) { }

void AccountSettings::customizeStyle() { }

void AccountSettings::setupE2eEncryption() { }

void AccountSettings::forgetE2eEncryption() { }

void AccountSettings::checkClientSideEncryptionState() { }

void AccountSettings::removeActionFromEncryptionMessage(const QString &actionId) { }

void AccountSettings::setEncryptionPanelVisible(bool visible) { }

void AccountSettings::updateSyncFoldersPanelVisibility() { }

void AccountSettings::updateAccountShortcutVisibility() { }

void AccountSettings::slotResetFileProviderDomain() { }

QString AccountSettings::currentFolderAlias() const
{
    return {};
}

void AccountSettings::setEncryptionMessageIcon(const QIcon &icon) { }

void AccountSettings::updateEncryptionMessageActions() { }

void AccountSettings::updateAccountShortcutIcons() { }

QAction *AccountSettings::addEncryptionMessageAction(const QString &title, const QString &actionId)
{
    return nullptr;
}

void AccountSettings::showEncryptionSetupMessage() { }

bool AccountSettings::mayEncryptFolder(HKV::FolderStatusModel::SubFolderInfo *folderInfo)
{
    return false;
}

MouseCursorChanger::MouseCursorChanger(QObject *parent)
    : QObject(parent)
{ }

bool MouseCursorChanger::eventFilter(QObject *watched, QEvent *event)
{
    return QObject::eventFilter(watched, event);
}

} // namespace HKV

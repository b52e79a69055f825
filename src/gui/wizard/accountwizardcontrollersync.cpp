// Sync options, local folder and finish of the account wizard.
#include "accountwizardcontroller.h"

#include "folderdefinition.h"

#include <QDir>
#include <QNetworkReply>

namespace HKV {

QString AccountWizardController::syncEverythingDescription() const
{
    return _syncEverythingDescription.isEmpty() ? tr("Will require local storage") : _syncEverythingDescription;
}

QString AccountWizardController::localSyncFolderDisplay() const
{
    return QDir::toNativeSeparators(_localSyncFolder);
}

bool AccountWizardController::canFinish() const
{
    return localSyncFolderRequired() ? _localSyncFolderValid : true;
}

bool AccountWizardController::canUseVirtualFiles() const
{
    return false;
}

bool AccountWizardController::canUseClassicSync() const
{
    return true;
}

bool AccountWizardController::hasAdvancedOptions() const
{
    return showLargeFolderConfirmation() || showExternalStorageConfirmation();
}

bool AccountWizardController::showLargeFolderConfirmation() const
{
    return true;
}

bool AccountWizardController::showExternalStorageConfirmation() const
{
    return true;
}

void AccountWizardController::finish() { }

void AccountWizardController::skipFolderConfiguration() { }

void AccountWizardController::setSyncMode(int syncMode)
{
    Q_UNUSED(syncMode)
}

void AccountWizardController::chooseLocalSyncFolder() { }

void AccountWizardController::openSelectiveSync() { }

void AccountWizardController::openAdvancedOptions()
{
    if (hasAdvancedOptions())
        Q_EMIT advancedOptionsRequested();
}

void AccountWizardController::setAskBeforeLargeFolders(bool ask)
{
    if (_askBeforeLargeFolders == ask)
        return;
    _askBeforeLargeFolders = ask;
    Q_EMIT askBeforeLargeFoldersChanged();
}

void AccountWizardController::setLargeFolderThresholdMb(int thresholdMb)
{
    thresholdMb = qMax(0, thresholdMb);
    if (_largeFolderThresholdMb == thresholdMb)
        return;
    _largeFolderThresholdMb = thresholdMb;
    Q_EMIT largeFolderThresholdMbChanged();
}

void AccountWizardController::setAskBeforeExternalStorage(bool ask)
{
    if (_askBeforeExternalStorage == ask)
        return;
    _askBeforeExternalStorage = ask;
    Q_EMIT askBeforeExternalStorageChanged();
}

void AccountWizardController::slotRemoteFolderExists(QNetworkReply *reply)
{
    Q_UNUSED(reply)
}

void AccountWizardController::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    Q_UNUSED(reply)
}

void AccountWizardController::showSyncOptions() { }

void AccountWizardController::initLocalSyncFolder() { }

QString AccountWizardController::localDirOverride() const
{
    return {};
}

void AccountWizardController::setLocalSyncFolder(const QString &path, bool chosen, const QByteArray &bookmark)
{
    Q_UNUSED(path)
    Q_UNUSED(chosen)
    Q_UNUSED(bookmark)
}

void AccountWizardController::updateLocalSyncFolderState() { }

qint64 AccountWizardController::localFreeSpace() const
{
    return -1;
}

qint64 AccountWizardController::requiredLocalSpace() const
{
    return -1;
}

void AccountWizardController::fetchRemoteFolderSize() { }

void AccountWizardController::openLocalSyncFolderChooser() { }

void AccountWizardController::defaultDirectoryChooser(
        const QString &title, const QString &startDirectory,
        std::function<void(const QString &path, const QByteArray &bookmark)> callback)
{
    Q_UNUSED(title)
    Q_UNUSED(startDirectory)
    Q_UNUSED(callback)
}

void AccountWizardController::openSelectiveSyncDialog(const QStringList &presetBlackList)
{
    Q_UNUSED(presetBlackList)
}

bool AccountWizardController::ensureLocalSyncFolder()
{
    return false;
}

void AccountWizardController::checkRemoteFolder() { }

QString AccountWizardController::remoteFolderPath() const
{
    return {};
}

void AccountWizardController::createRemoteFolder() { }

void AccountWizardController::completeAccountSetup() { }

AccountState *AccountWizardController::registerAccount()
{
    return nullptr;
}

bool AccountWizardController::createSyncFolder(AccountState *accountState)
{
    Q_UNUSED(accountState)
    return false;
}

FolderDefinition AccountWizardController::folderDefinition() const
{
    return {};
}

QUrl AccountWizardController::serverUrlWithUser() const
{
    return {};
}

void AccountWizardController::clearOverrideSettings() { }

AccountWizardController::ManagedVfsMode AccountWizardController::managedVfsMode() const
{
    return {};
}

} // namespace HKV

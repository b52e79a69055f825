// The wizard's last page: the local folder and how much room it needs, the sync mode, the
// questions about large and external folders, and the end of the set-up, where the account,
// its sync folder and its secrets are stored, in that order, or none of them.

#include "accountwizardcontroller.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "davnamespaces.h"
#include "desktopintegration.h"
#include "entityexistsjob.h"
#include "filesystembase.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "mkcoljob.h"
#include "plugin.h"
#include "propfindjob.h"
#include "selectivesyncdialog.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "utility.h"
#include "webflowcredentials.h"

#include <QDir>
#include <QFileDialog>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QStorageInfo>
#include <QTimer>

#include <functional>

namespace HKV {

Q_LOGGING_CATEGORY(lcAccountWizardSync, "brackwind.gui.accountwizardcontroller", QtInfoMsg)

namespace {

// How long the keychain may take to confirm the app password before the set-up gives up.
constexpr int keychainWaitMs = 30000;

// Writes the account's group and its secrets, then calls done with an empty text, or with why
// the keychain refused the app password. Basic-auth credentials report no outcome of their
// writes; they are taken as stored.
void storeAccountAndSecrets(const AccountPtr &account, QObject *context, const std::function<void(QString)> &done)
{
    // Credentials that are not WebFlowCredentials, and a missing object too, take the short path
    // below, where done is called before this function returns. For WebFlowCredentials done comes
    // later, from the signal or from the timer.
    auto *credentials = account->credentials();
    const QPointer<WebFlowCredentials> webFlow = qobject_cast<WebFlowCredentials *>(credentials);
    if (!webFlow) {
        if (credentials)
            credentials->persist();
        AccountManager::instance()->saveAccount(account);
        done({});
        return;
    }
    // The timer belongs to the context and is also the receiver of the signal connection below. If
    // the context is destroyed, both connections go with it and done is no longer called on a dead
    // object.
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    // Deleting the timer also removes this connection and the pending timeout, so whichever of the
    // two comes first settles the outcome.
    QObject::connect(webFlow, &AbstractCredentials::credentialsPersisted, timer, [timer, webFlow, done] {
        timer->deleteLater();
        done(webFlow ? webFlow->persistError() : QString());
    });
    QObject::connect(timer, &QTimer::timeout, context, [timer, done] {
        timer->deleteLater();
        done(AccountWizardController::tr("no answer within %1 seconds").arg(keychainWaitMs / 1000));
    });
    timer->start(keychainWaitMs);
    webFlow->persist();
    AccountManager::instance()->saveAccount(account);
}

} // namespace

// Reads the administrator's rule for virtual files. The account's server settings are included as
// soon as there is an account; before that the local configuration decides alone.
AccountWizardController::ManagedVfsMode AccountWizardController::managedVfsMode() const
{
    const ConfigFile cfg;
    const auto mode
            = _account ? cfg.managedVirtualFilesMode(_account->serverManagedSettings()) : cfg.managedVirtualFilesMode();
    return {mode.managed, mode.enforced, mode.enabled};
}

QString AccountWizardController::syncEverythingDescription() const
{
    return _syncEverythingDescription.isEmpty() ? tr("Will require local storage") : _syncEverythingDescription;
}

// Inside the class the path has forward slashes, as setLocalSyncFolder stores it; here it is
// turned into the platform's form. On Windows "C:/Users/anna" is shown with backslashes.
QString AccountWizardController::localSyncFolderDisplay() const
{
    return QDir::toNativeSeparators(_localSyncFolder);
}

// Reads the result that updateLocalSyncFolderState stored last and does not look at the disk. A
// step that depends on the present state has to call that method first, as finish() does.
bool AccountWizardController::canFinish() const
{
    return localSyncFolderRequired() ? _localSyncFolderValid : true;
}

bool AccountWizardController::hasAdvancedOptions() const
{
    return showLargeFolderConfirmation() || showExternalStorageConfirmation();
}

bool AccountWizardController::showLargeFolderConfirmation() const
{
    return !Theme::instance()->wizardHideFolderSizeLimitCheckbox();
}

bool AccountWizardController::showExternalStorageConfirmation() const
{
    return !Theme::instance()->wizardHideExternalStorageConfirmationCheckbox();
}

void AccountWizardController::openAdvancedOptions()
{
    if (hasAdvancedOptions())
        Q_EMIT advancedOptionsRequested();
}

// Each of the first three conditions can rule virtual files out: the theme, an enforced policy
// that turns them off, or a platform without a suitable mode. The theme's option decides last.
bool AccountWizardController::canUseVirtualFiles() const
{
    if (Theme::instance()->disableVirtualFilesSyncFolder())
        return false;
    const auto managed = managedVfsMode();
    if (managed.enforced && !managed.notOff)
        return false;
    if (bestAvailableVfsMode() == Vfs::Off)
        return false;
    return Theme::instance()->showVirtualFilesOption();
}

// Classic sync is withheld only when virtual files are both forced and usable. If virtual files
// are forced but unavailable here, it stays allowed, so at least one kind of sync can be chosen at
// all times.
bool AccountWizardController::canUseClassicSync() const
{
    const auto managed = managedVfsMode();
    const bool virtualFilesForced
            = Theme::instance()->enforceVirtualFilesSyncFolder() || (managed.enforced && managed.notOff);
    return !(virtualFilesForced && canUseVirtualFiles());
}

// Opens the last page, or skips it when nothing is left to ask. A preselected virtual files mode
// that turns out to be unusable falls back to syncing everything first, which canUseClassicSync
// permits in just that case.
void AccountWizardController::showSyncOptions()
{
    if (_syncMode == VirtualFiles && !canUseVirtualFiles())
        setSyncMode(SyncEverything);
    setNeedsSyncOptions(true);

    const ConfigFile cfg;
    const bool localDirFixed
            = cfg.isEnforced(QString::fromLatin1(ConfigFile::overrideLocalDirC)) || cfg.hasUserOverrideLocalDir();
    // With the server and the local folder both prescribed there is no question left for the user.
    // finish() is queued so that it starts after the network job's handler has returned; the
    // current step remains the login page, where an error text would appear.
    if (Theme::instance()->forceOverrideServerUrl() && localDirFixed && !localDirOverride().isEmpty()) {
        QTimer::singleShot(0, this, &AccountWizardController::finish);
        return;
    }
    setCurrentStep(SyncOptionsStep);
    // The preset "/" excludes the whole tree, so the user starts with nothing selected and ticks
    // what is wanted. The dialog is queued to open after this method has returned.
    if (Theme::instance()->wizardSelectiveSyncDefaultNothing() && canUseClassicSync())
        QTimer::singleShot(0, this, [this] { openSelectiveSyncDialog({QStringLiteral("/")}); });
}

// Tells the configuration whether this would be the first account, as the prescribed folder can
// depend on it. It is read on each call and changes once an account has been added.
QString AccountWizardController::localDirOverride() const
{
    return ConfigFile().overrideLocalDirForNewAccount(AccountManager::instance()->accounts().isEmpty());
}

// Proposes a folder: the prescribed one if set, otherwise the theme's default.
// findFreeLocalFolderPath may replace the proposal, and it is told whether the path was
// prescribed. If neither source names a folder, the path stays empty.
void AccountWizardController::initLocalSyncFolder()
{
    const QString override = localDirOverride();
    _localSyncFolderFromOverride = !override.isEmpty();
    QString path = override;
    if (path.isEmpty()) {
        path = Theme::instance()->defaultClientFolder();
        // A theme default of "Cloud" with the home directory /home/anna becomes /home/anna/Cloud;
        // an absolute default is used unchanged.
        if (QDir::isRelativePath(path))
            path = QDir::homePath() + QLatin1Char('/') + path;
    }
    if (!path.isEmpty())
        path = FolderMan::instance()->findFreeLocalFolderPath(path, serverUrlWithUser(), _localSyncFolderFromOverride);
    setLocalSyncFolder(path, _localSyncFolderFromOverride, {});
}

// Takes over a folder from the proposal or from the chooser. The bookmark is replaced together
// with the path, as it belongs to that folder; the proposal passes an empty one. The state is
// recomputed even if the path is unchanged, since the disk may have changed.
void AccountWizardController::setLocalSyncFolder(const QString &path, bool chosen, const QByteArray &bookmark)
{
    _localSyncFolderBookmark = bookmark;
    const QString folder = QDir::fromNativeSeparators(path);
    // Once set, this rule stays for the rest of the controller's life: a later call with chosen
    // being false does not lift it.
    const bool mustBeEmpty = _localSyncFolderMustBeEmpty || chosen;
    if (folder != _localSyncFolder || mustBeEmpty != _localSyncFolderMustBeEmpty) {
        _localSyncFolder = folder;
        _localSyncFolderMustBeEmpty = mustBeEmpty;
        Q_EMIT localSyncFolderChanged();
    }
    updateLocalSyncFolderState();
}

// Recomputes everything the page shows about the folder and whether the set-up may finish. It has
// to be called after a change to the folder, the sync mode, a size or the dialog flag. The checks
// run in order and the first error is kept, because the later ones require an empty text.
void AccountWizardController::updateLocalSyncFolderState()
{
    // Remembered before the fields change, so that canFinishChanged is emitted just when the
    // answer differs at the end.
    const bool couldFinish = canFinish();

    const qint64 freeSpace = localFreeSpace();
    const QString freeSpaceText = freeSpace >= 0
            ? tr("%1 free space", "%1 gets replaced with the size and a matching unit. Example: 3 MB or 5 GB")
                      .arg(Utility::octetsToString(freeSpace))
            : QString();

    QString error = FolderMan::instance()->checkPathValidityForNewFolder(_localSyncFolder, serverUrlWithUser()).second;
    const qint64 required = requiredLocalSpace();
    // A negative value on either side means unknown and skips the check. Equality counts as too
    // little: with 5 GB needed and 5 GB free the error appears, as the disk would be filled
    // completely.
    if (error.isEmpty() && required >= 0 && freeSpace >= 0 && required >= freeSpace)
        error = tr("There isn't enough free space in the local folder!");
    // Virtual files need support from the place where the folder lies, so this is tested for the
    // path and again whenever the folder or the mode changes.
    if (error.isEmpty() && _syncMode == VirtualFiles) {
        const auto available = Vfs::checkAvailability(FolderDefinition::normalisedLocalPath(_localSyncFolder),
                                                      bestAvailableVfsMode());
        if (!available)
            error = available.error();
    }
    // A prescribed folder may already hold files; one picked by the user may not. A folder that
    // does not exist yet passes and is created by ensureLocalSyncFolder. Hidden entries are not
    // listed by these flags and do not count.
    if (error.isEmpty() && _localSyncFolderMustBeEmpty && !_localSyncFolderFromOverride) {
        const QDir dir(_localSyncFolder);
        if (dir.exists() && !dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
            error = tr("Please choose an empty local sync folder.");
    }

    if (freeSpaceText != _localSyncFolderFreeSpace) {
        _localSyncFolderFreeSpace = freeSpaceText;
        Q_EMIT localSyncFolderFreeSpaceChanged();
    }
    if (error != _localSyncFolderError) {
        _localSyncFolderError = error;
        Q_EMIT localSyncFolderErrorChanged();
    }
    // While the chooser is open the folder counts as invalid without an error text, so finishing
    // is blocked but the page shows no complaint.
    _localSyncFolderValid = !_localSyncFolderDialogOpen && error.isEmpty();
    if (canFinish() != couldFinish)
        Q_EMIT canFinishChanged();
}

// Returns the bytes available to the user, or -1 when no folder is set or the volume cannot be
// determined. Callers must treat -1 as unknown and not as a full disk.
qint64 AccountWizardController::localFreeSpace() const
{
    if (_localSyncFolder.isEmpty())
        return -1;
    QString location = FolderDefinition::normalisedLocalPath(_localSyncFolder);
    // A folder that has not been created yet cannot be measured itself, so a path in the home
    // directory is measured by the home directory.
    if (!QDir(location).exists()) {
        const QString home = QDir::homePath();
        location = _localSyncFolder.contains(home) ? home : _localSyncFolder;
    }
    const QStorageInfo storage(location);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// Gives the bytes the chosen mode will download, or -1 if unknown. Virtual files are treated as
// unknown because their contents are not fetched up front, which switches the space check off.
qint64 AccountWizardController::requiredLocalSpace() const
{
    switch (_syncMode) {
    case SyncEverything:
        return _remoteFolderSize;
    case SelectiveSync:
        return _selectedSize;
    case VirtualFiles:
        break;
    }
    return -1;
}

// Asks the server for the total size of the remote folder. The answer arrives while the page may
// already be open, so it updates the description and repeats the space check.
void AccountWizardController::fetchRemoteFolderSize()
{
    if (!_account)
        return;
    auto *job = new PropfindJob(_account, _remoteFolder, this);
    job->setProperties({QByteArray(DavNamespaces::server) + QByteArrayLiteral(":size")});
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) {
        const QVariant value = values.value(QStringLiteral("size"));
        bool ok = false;
        // The size is read as an integer first, which keeps large values exact. A server may write
        // it in exponent form: "1.5e10" fails as an integer and becomes 15000000000 through the
        // double.
        qint64 size = value.toLongLong(&ok);
        if (!ok)
            size = qint64(value.toDouble(&ok));
        // A missing, unreadable or negative size leaves the previous value and text in place.
        if (!ok || size < 0)
            return;
        _remoteFolderSize = size;
        setSyncEverythingDescription(tr("Will require %1 of storage").arg(Utility::octetsToString(size)));
        updateLocalSyncFolderState();
    });
    connect(job, &PropfindJob::finishedWithError, this, [this] {
        // Back to unknown, so that the size from an earlier request does not block or permit
        // finishing; the empty text brings back the general description.
        _remoteFolderSize = -1;
        setSyncEverythingDescription({});
        updateLocalSyncFolderState();
    });
    job->start();
}

// Switches the mode and drops what belonged to the old one. The number is checked against the
// first and last enumerator before the cast, so a new mode has to be placed between them. A
// refused or unchanged mode returns without a signal.
void AccountWizardController::setSyncMode(int syncMode)
{
    if (syncMode < SyncEverything || syncMode > VirtualFiles || syncMode == _syncMode)
        return;
    const auto mode = static_cast<SyncMode>(syncMode);
    if (mode == VirtualFiles ? !canUseVirtualFiles() : !canUseClassicSync())
        return;
    _syncMode = mode;
    // The exclusions and their size belong to selective sync alone. Left behind, the blacklist
    // would be written to the journal of a folder that is meant to sync everything.
    if (mode != SelectiveSync) {
        _selectiveSyncBlacklist.clear();
        _selectedSize = -1;
    }
    Q_EMIT syncModeChanged();
    updateLocalSyncFolderState();
}

void AccountWizardController::chooseLocalSyncFolder()
{
    openLocalSyncFolderChooser();
}

// Lets the user pick a folder through the replaceable _directoryChooser. The callback may come
// during the call or much later; the flag blocks a second chooser and the guard covers a
// controller that was destroyed in the meantime.
void AccountWizardController::openLocalSyncFolderChooser()
{
    if (_localSyncFolderDialogOpen)
        return;
    const QString start = _localSyncFolder.isEmpty() ? QDir::homePath() : _localSyncFolder;
    _localSyncFolderDialogOpen = true;
    // Blocks finishing from now on. Both ends of the callback therefore have to recompute the
    // state after clearing the flag: directly on cancel, through setLocalSyncFolder otherwise.
    updateLocalSyncFolderState();
    const QPointer<AccountWizardController> guard(this);
    _directoryChooser(tr("Local Sync Folder"), start, [guard](const QString &path, const QByteArray &bookmark) {
        if (!guard)
            return;
        guard->_localSyncFolderDialogOpen = false;
        if (path.isEmpty()) {
            guard->updateLocalSyncFolderState();
            return;
        }
        // Cleared before the path is set, because the check for an empty folder is skipped as long
        // as the folder counts as prescribed.
        guard->_localSyncFolderFromOverride = false;
        guard->setLocalSyncFolder(path, true, bookmark);
    });
}

// The dialog is modal, so the callback runs before this returns. A cancelled dialog passes an
// empty path, which the caller takes as "keep the old folder". The bookmark is empty here.
void AccountWizardController::defaultDirectoryChooser(
        const QString &title, const QString &startDirectory,
        std::function<void(const QString &path, const QByteArray &bookmark)> callback)
{
    callback(QFileDialog::getExistingDirectory(nullptr, title, startDirectory, QFileDialog::ShowDirsOnly), {});
}

void AccountWizardController::openSelectiveSync()
{
    openSelectiveSyncDialog(_selectiveSyncBlacklist);
}

// Switches to selective sync at once and undoes that if the dialog is rejected. The preset applies
// when a dialog is created; if one is already open, it is shown again as it is, with its own
// preset and its own remembered state.
void AccountWizardController::openSelectiveSyncDialog(const QStringList &presetBlacklist)
{
    if (!_account || !canUseClassicSync())
        return;
    // Copied before setSyncMode, so that a rejected dialog can restore the state from before it
    // was opened.
    const SyncMode previousMode = _syncMode;
    const QStringList previousBlacklist = _selectiveSyncBlacklist;
    const qint64 previousSize = _selectedSize;
    setSyncMode(SelectiveSync);

    if (!_selectiveSyncDialog) {
        auto *dialog = new SelectiveSyncDialog(_account, _remoteFolder, presetBlacklist, nullptr,
                                               Qt::Dialog | Qt::FramelessWindowHint);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::ApplicationModal);
        _selectiveSyncDialog = dialog;
        connect(dialog, &QDialog::finished, this,
                [this, dialog, previousMode, previousBlacklist, previousSize](int result) {
                    // Ignores an answer from a dialog that is no longer the current one.
                    if (_selectiveSyncDialog != dialog)
                        return;
                    // An empty blacklist means that nothing was excluded, which is the same as
                    // syncing everything. setSyncMode then also discards the selected size, and
                    // the space check uses the size of the whole remote folder.
                    if (result == QDialog::Accepted) {
                        _selectiveSyncBlacklist = dialog->collectBlackList();
                        _selectedSize = dialog->estimatedSelectedSize();
                        setSyncMode(_selectiveSyncBlacklist.isEmpty() ? SyncEverything : SelectiveSync);
                    } else {
                        // The values are restored before the mode. If selective sync was active
                        // before, setSyncMode sees no change and they stay; if another mode was
                        // active, it clears them again.
                        _selectiveSyncBlacklist = previousBlacklist;
                        _selectedSize = previousSize;
                        setSyncMode(previousMode);
                    }
                    // Needed because setSyncMode returns early when the mode is still selective
                    // sync, although the selected size may have changed.
                    updateLocalSyncFolderState();
                });
    }
    _selectiveSyncDialog->open();
}

void AccountWizardController::setAskBeforeLargeFolders(bool ask)
{
    if (ask == _askBeforeLargeFolders)
        return;
    _askBeforeLargeFolders = ask;
    Q_EMIT askBeforeLargeFoldersChanged();
}

void AccountWizardController::setLargeFolderThresholdMb(int thresholdMb)
{
    // A negative input becomes 0 before the comparison, so entering -5 when the threshold is
    // already 0 emits nothing.
    thresholdMb = qMax(0, thresholdMb);
    if (thresholdMb == _largeFolderThresholdMb)
        return;
    _largeFolderThresholdMb = thresholdMb;
    Q_EMIT largeFolderThresholdMbChanged();
}

void AccountWizardController::setAskBeforeExternalStorage(bool ask)
{
    if (ask == _askBeforeExternalStorage)
        return;
    _askBeforeExternalStorage = ask;
    Q_EMIT askBeforeExternalStorageChanged();
}

// Starts the end of the set-up: it checks and creates the local folder, then looks for the remote
// one. The account is registered later, from the answer to that request. Without an account it
// reports 0 and stops.
void AccountWizardController::finish()
{
    if (_busy)
        return;
    if (!_account) {
        Q_EMIT finished(0);
        return;
    }
    // The disk may have filled up or the folder may have gained files since the last check, so the
    // stored result is refreshed before canFinish() reads it.
    updateLocalSyncFolderState();
    if (!canFinish() || !ensureLocalSyncFolder())
        return;
    // The two questions matter for this mode alone; createSyncFolder approves the whole tree for
    // the others. Settings that already have the wanted value are not written again.
    if (_syncMode == SyncEverything) {
        ConfigFile cfg;
        const auto limit = cfg.newBigFolderSizeLimit();
        if (limit.first != _askBeforeLargeFolders || limit.second != _largeFolderThresholdMb)
            cfg.setNewBigFolderSizeLimit(_askBeforeLargeFolders, _largeFolderThresholdMb);
        if (cfg.confirmExternalStorage() != _askBeforeExternalStorage)
            cfg.setConfirmExternalStorage(_askBeforeExternalStorage);
    }
    checkRemoteFolder();
}

// Creates the folder with all missing parents and returns false, with an error text set, if that
// fails. An existing folder is accepted, and permissions and the favourites link are set up in
// both cases.
bool AccountWizardController::ensureLocalSyncFolder()
{
    const QString path = FolderDefinition::normalisedLocalPath(_localSyncFolder);
    if (!QDir(path).exists()) {
        qCInfo(lcAccountWizardSync) << "Creating local sync folder" << path;
        if (!QDir().mkpath(path)) {
            setErrorText(tr("Could not create local folder %1").arg(QDir::toNativeSeparators(path)));
            return false;
        }
    }
    FileSystem::setFolderMinimumPermissions(path);
    Utility::setupFavLink(path);
    return true;
}

// Joins the user's WebDAV path and the remote folder with exactly one slash between them and none
// in front of the first part. "/dav/files/anna/" and "/Docs" give "dav/files/anna/Docs"; an empty
// remote folder gives "dav/files/anna/".
QString AccountWizardController::remoteFolderPath() const
{
    if (!_account)
        return {};
    const auto strip = [](QString path) {
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    };
    return strip(_account->davPath()) + QLatin1Char('/') + strip(_remoteFolder);
}

// Busy stays set from here through the following requests until one of them fails or the account
// is stored, so a second finish() in between has no effect.
void AccountWizardController::checkRemoteFolder()
{
    setBusy(true);
    setErrorText({});
    setAuthStatusText(tr("Checking remote folder") + QChar(u'\u2026'));
    auto *job = new EntityExistsJob(_account, remoteFolderPath(), this);
    connect(job, &EntityExistsJob::exists, this, &AccountWizardController::slotRemoteFolderExists);
    job->start();
}

// Goes on with the set-up if the folder exists, creates it if the server reports it as missing,
// and stops for other errors. A missing reply gets the number 99, which matches neither of the
// first two cases and ends as an error.
void AccountWizardController::slotRemoteFolderExists(QNetworkReply *reply)
{
    const int error = reply ? int(reply->error()) : 99;
    if (error == QNetworkReply::NoError) {
        completeAccountSetup();
    } else if (error == QNetworkReply::ContentNotFoundError) {
        // An empty name stands for the user's root, which cannot be created by the client, so its
        // absence ends the attempt.
        if (_remoteFolder.isEmpty()) {
            setBusy(false);
            setErrorText(tr("No remote folder specified!"));
        } else {
            createRemoteFolder();
        }
    } else {
        auto *job = qobject_cast<AbstractNetworkJob *>(sender());
        setBusy(false);
        setErrorText(tr("Error: %1").arg(job ? job->errorString() : QString()));
    }
}

void AccountWizardController::createRemoteFolder()
{
    setAuthStatusText(tr("Creating remote folder") + QChar(u'\u2026'));
    auto *job = new MkColJob(_account, _remoteFolder, this);
    connect(job, &MkColJob::finishedWithError, this, &AccountWizardController::slotCreateRemoteFolderFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &AccountWizardController::completeAccountSetup);
    job->start();
}

// Judges by the HTTP status first: 201 counts as success even though the job reported an error,
// and 409 is shown as that code. Without an HTTP answer the status is 0, and the network error
// decides the text.
void AccountWizardController::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    const int error = reply ? int(reply->error()) : 99;
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (status >= 200 && status <= 299) {
        completeAccountSetup();
        return;
    }
    setBusy(false);
    if (status >= 1) {
        setErrorText(tr("The folder creation resulted in HTTP error code %1").arg(status));
    } else if (error == QNetworkReply::OperationCanceledError) {
        setErrorText(tr("The remote folder creation failed because the provided credentials are wrong. Please go "
                        "back and check your credentials."));
    } else {
        setErrorText(tr("Remote folder %1 creation failed with error %2.").arg(_remoteFolder).arg(error));
    }
}

AccountState *AccountWizardController::registerAccount()
{
    return AccountManager::instance()->addAccount(_account);
}

// Registers the account first because a folder needs an AccountState to belong to. If the folder
// cannot be added, the registration is taken back, while the text set by createSyncFolder stays
// visible.
void AccountWizardController::completeAccountSetup()
{
    // Nothing reaches the settings file or the keychain before the folder exists: a failure
    // here leaves no account that would come back at the next start.
    AccountState *state = registerAccount();
    if (!createSyncFolder(state)) {
        AccountManager::instance()->removeAccountState(state);
        setBusy(false);
        return;
    }
    storeRegisteredAccount(state);
}

// Ends the set-up with an account but no sync folder. The local and remote folder checks are left
// out, and the account goes straight to being stored.
void AccountWizardController::skipFolderConfiguration()
{
    if (!_account) {
        Q_EMIT finished(0);
        return;
    }
    storeRegisteredAccount(registerAccount());
}

// Last step of both ways to finish. The outcome may arrive up to 30 seconds later, so busy is set
// here too, for the path that comes from skipFolderConfiguration without it.
void AccountWizardController::storeRegisteredAccount(AccountState *state)
{
    setBusy(true);
    // The state may be deleted while the keychain is still working; the weak pointer then becomes
    // null and the clean-up is skipped.
    const QPointer<AccountState> registered(state);
    storeAccountAndSecrets(_account, this, [this, registered](const QString &keychainError) {
        if (!keychainError.isEmpty()) {
            qCWarning(lcAccountWizardSync) << "The app password could not be stored:" << keychainError;
            // Takes the folder, the settings group, every secret written so far and the app
            // password on the server along: the user logs in again once the keyring works.
            if (registered)
                AccountManager::instance()->deleteAccount(registered);
            failAuthentication(tr("The login could not be stored in the system keychain (%1). Unlock the keyring, "
                                  "then log in again.")
                                       .arg(keychainError));
            return;
        }
        // The stored account now belongs to the account manager. A fresh one takes its place, so
        // that a further run of the wizard does not change the account just set up.
        _account = AccountManager::createAccount();
        setBusy(false);
        // Comes after the keychain has confirmed: a failed attempt returns earlier and keeps the
        // prescribed server and folder for the next one.
        clearOverrideSettings();
        setCurrentStep(CompletedStep);
        Q_EMIT finished(1);
    });
}

// Adds the sync folder and writes the user's choices into it. On failure it returns false with an
// error text set and leaves removing the account to completeAccountSetup.
bool AccountWizardController::createSyncFolder(AccountState *accountState)
{
    if (!accountState) {
        setErrorText(tr("Account setup failed while creating the sync folder."));
        return false;
    }
    const FolderDefinition definition = folderDefinition();
    auto *folderMan = FolderMan::instance();
    // Syncing is paused while the folder is added. It is switched on again before the result is
    // tested, so that a failed addFolder does not leave it off for the other folders.
    folderMan->setSyncEnabled(false);
    Folder *folder = folderMan->addFolder(accountState, definition);
    folderMan->setSyncEnabled(true);
    if (!folder) {
        setErrorText(tr("Could not create the sync folder."));
        return false;
    }
    // Marks the root as online-only, so files appear as placeholders and are fetched when needed
    // instead of being downloaded at once.
    if (definition.virtualFilesMode != Vfs::Off && _syncMode == VirtualFiles)
        folder->setRootPinState(PinState::OnlineOnly);
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, _selectiveSyncBlacklist);
    // An empty whitelist leaves new folders open to the questions, while "/" approves the whole
    // tree in advance. Syncing everything with one question enabled gives the empty list;
    // selective sync gives "/" even if both are enabled.
    const bool askAboutNewFolders
            = _syncMode == SyncEverything && (_askBeforeLargeFolders || _askBeforeExternalStorage);
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList,
                                              askAboutNewFolders ? QStringList() : QStringList{QStringLiteral("/")});
    // Comes last, so that the runs scheduled here find the pin state and both lists in place.
    folderMan->scheduleAllFolders();
    return true;
}

// Collects the page's choices into the description that addFolder takes. The paths are normalised
// here, with the same local form that the availability check and ensureLocalSyncFolder use.
FolderDefinition AccountWizardController::folderDefinition() const
{
    FolderDefinition definition;
    definition.localPath = FolderDefinition::normalisedLocalPath(_localSyncFolder);
    definition.targetPath = FolderDefinition::normalisedTargetPath(_remoteFolder);
    definition.ignoreHiddenFiles = FolderMan::instance()->ignoreHiddenFiles();
    definition.securityScopedBookmarkData = _localSyncFolderBookmark;
    definition.virtualFilesMode = _syncMode == VirtualFiles ? bestAvailableVfsMode() : Vfs::Off;
    return definition;
}

// Gives the account's address with the user name filled in, so that folder checks can tell two
// accounts on one server apart. The password is not added; without credentials the user name is
// empty.
QUrl AccountWizardController::serverUrlWithUser() const
{
    if (!_account)
        return {};
    QUrl url = _account->url();
    url.setUserName(_account->credentials() ? _account->credentials()->user() : QString());
    return url;
}

// The prescribed values served this set-up; removing them keeps them from being applied to the
// next account as well.
void AccountWizardController::clearOverrideSettings()
{
    ConfigFile cfg;
    cfg.clearOverrideServerUrl();
    cfg.clearOverrideLocalDir();
}

} // namespace HKV

#include "editlocallyjob.h"

#include "account.h"
#include "capabilities.h"
#include "davnamespaces.h"
#include "editlocallymanager.h"
#include "editlocallytray.h"
#include "editlocallyverificationjob.h"
#include "folderman.h"
#include "guiutility.h"
#include "httplogger.h"
#include "lscoljob.h"
#include "servernumbers.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace HKV {

Q_LOGGING_CATEGORY(lcEditLocallyJob, "brackwind.gui.editlocallyjob", QtInfoMsg)

namespace {
EditLocallyJob::FileOpener fileOpener;
std::chrono::milliseconds configuredStepTimeout = EditLocallyJob::defaultStepTimeout;

bool openWithDesktop(const QUrl &url)
{
    return fileOpener ? fileOpener(url) : QDesktopServices::openUrl(url);
}

EditLocallyTray *tray()
{
    return EditLocallyManager::tray();
}

// Is path the prefix, or below it? prefix ends with "/".
bool isAtOrBelow(const QString &path, const QString &prefix)
{
    return path.startsWith(prefix) || path + QLatin1Char('/') == prefix;
}
} // namespace

EditLocallyJob::EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
{
    connect(this, &EditLocallyJob::callShowError, this, &EditLocallyJob::showError, Qt::QueuedConnection);
    _stepTimer.setSingleShot(true);
    connect(&_stepTimer, &QTimer::timeout, this, [this] {
        qCWarning(lcEditLocallyJob) << "Timed out waiting for" << _awaitedStep << "of" << _relPath;
        showError(tr("Could not start editing locally."),
                  tr("The server or the synchronisation did not answer in time. Please try again."));
    });
}

void EditLocallyJob::setFileOpener(FileOpener opener)
{
    fileOpener = std::move(opener);
}

void EditLocallyJob::setStepTimeout(std::chrono::milliseconds timeout)
{
    configuredStepTimeout = timeout;
}

std::chrono::milliseconds EditLocallyJob::stepTimeout()
{
    return configuredStepTimeout;
}

void EditLocallyJob::awaitStep(const char *step)
{
    _awaitedStep = step;
    _stepTimer.start(configuredStepTimeout);
}

void EditLocallyJob::stepDone()
{
    _stepTimer.stop();
    _awaitedStep = nullptr;
}

QString EditLocallyJob::userId() const
{
    return _accountState ? _accountState->account()->userIdAtHostWithPort() : QString();
}

void EditLocallyJob::startSetup()
{
    // The local path is built from this one: it must not lead out of the folder.
    if (!EditLocallyVerificationJob::isRelPathValid(_relPath) || !_accountState) {
        qCWarning(lcEditLocallyJob) << "Could not start setup."
                                    << "relPath:" << _relPath << "accountState:" << bool(_accountState);
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    _fileName = _relPath.split(QLatin1Char('/')).last();
    if (tray())
        tray()->createEditFileLocallyLoadingDialog(_fileName);
    findAfolderAndConstructPaths();
}

Folder *EditLocallyJob::folderForRelativePath(const QString &relPath, const QString &userId)
{
    return folderForRelativePath(relPath, userId, FolderMan::instance()->map());
}

Folder *EditLocallyJob::folderForRelativePath(const QString &relPath, const QString &userId, const Folder::Map &folders)
{
    if (relPath.isEmpty())
        return nullptr;
    const auto isUsersFolder = [&userId](Folder *folder) {
        return folder->accountState() && folder->accountState()->account()->userIdAtHostWithPort() == userId;
    };
    const Folder::Map foldersCopy = folders;
    if (relPath.split(QLatin1Char('/')).size() == 1) {
        for (Folder *folder : foldersCopy) {
            if (folder->remotePath() == QLatin1String("/") && isUsersFolder(folder))
                return folder;
        }
        return nullptr;
    }

    const QString slashed = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    for (Folder *folder : foldersCopy) {
        // On segment boundaries: "/Docs" holds "/Docs/x", not "/Docs2/x".
        const QString remotePath = folder->remotePathTrailingSlash();
        if (!slashed.startsWith(remotePath) || !isUsersFolder(folder))
            continue;
        // The black list holds folder-relative directories, each ending with "/".
        const QString pathInFolder = slashed.mid(remotePath.size());
        bool ok = false;
        const QStringList blackList
                = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        const bool excluded = std::any_of(blackList.cbegin(), blackList.cend(), [&pathInFolder](const QString &entry) {
            return !entry.isEmpty() && isAtOrBelow(pathInFolder, entry);
        });
        if (!excluded)
            return folder;
    }
    return nullptr;
}

QString EditLocallyJob::relativePathInFolder() const
{
    if (!_folderForFile)
        return {};
    const QString remotePath = _folderForFile->remotePathTrailingSlash();
    if (remotePath == QLatin1String("/"))
        return _relPath;
    const QString prefix = remotePath.mid(1);
    return _relPath.startsWith(prefix) ? _relPath.mid(prefix.size()) : _relPath;
}

QString EditLocallyJob::parentPathInFolder() const
{
    if (_relativePathToRemoteRoot.isEmpty())
        return {};
    QStringList segments = _relativePathToRemoteRoot.split(QLatin1Char('/'));
    if (segments.size() < 2)
        return QStringLiteral("/");
    segments.removeLast();
    return segments.join(QLatin1Char('/'));
}

bool EditLocallyJob::hasUsableParentItem() const
{
    return (_fileParentItem && !_fileParentItem->isEmpty()) || _parentPath == QLatin1String("/");
}

void EditLocallyJob::findAfolderAndConstructPaths()
{
    const QString notFound
            = tr("Could not find a file for local editing. Make sure it is not excluded via selective sync.");
    _folderForFile = folderForRelativePath(_relPath, userId());
    if (!_folderForFile) {
        showError(notFound, _relPath);
        return;
    }
    _relativePathToRemoteRoot = relativePathInFolder();
    if (_relativePathToRemoteRoot.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "_relativePathToRemoteRoot is empty for" << _relPath;
        showError(notFound, _relPath);
        return;
    }
    _parentPath = parentPathInFolder();
    if (_parentPath.isEmpty()) {
        showError(notFound, _relPath);
        return;
    }
    if (_parentPath == QLatin1String("/"))
        proceedWithSetup();
    else
        fetchRemoteFileParentInfo();
}

void EditLocallyJob::fetchRemoteFileParentInfo()
{
    if (_parentPath == QLatin1String("/") || !_folderForFile) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    const auto server = [](const char *name) -> QByteArray { return QByteArray(DavNamespaces::server) + ':' + name; };
    const auto maker = [](const char *name) -> QByteArray { return QByteArray(DavNamespaces::maker) + ':' + name; };
    auto *job = new LsColJob(_accountState->account(),
                             QDir::cleanPath(_folderForFile->remotePathTrailingSlash() + _parentPath));
    job->setProperties({"resourcetype", "getlastmodified", "getetag", server("size"), server("id"),
                        server("permissions"), server("checksums"), maker("is-mount-root")});
    connect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    connect(job, &LsColJob::finishedWithoutError, this, &EditLocallyJob::proceedWithSetup);
    connect(job, &LsColJob::finishedWithError, this, &EditLocallyJob::slotLsColJobFinishedWithError);
    awaitStep("the listing of the parent folder");
    _listingJob = job;
    job->start();
}

void EditLocallyJob::slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties)
{
    if (_ended)
        return;
    if (_parentPath == QLatin1String("/") || !_folderForFile) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcEditLocallyJob) << "Must call slotDirectoryListingIterated from a signal.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    // The listed directory itself, matched on whole segments.
    const AccountPtr account = _accountState->account();
    const QString davPath = account->davPath();
    const int davIndex = name.indexOf(davPath);
    QString path = davIndex < 0 ? name : name.mid(davIndex + davPath.size());
    const QString listed = QDir::cleanPath(_folderForFile->remotePathTrailingSlash() + _parentPath).mid(1);
    if (path != listed)
        return;
    const QString remotePrefix = _folderForFile->remotePathTrailingSlash().mid(1);
    if (path.startsWith(remotePrefix))
        path.remove(0, remotePrefix.size());
    disconnect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    _fileParentItem = SyncFileItem::fromProperties(
            path, properties,
            account->serverHasMountRootProperty()
                    ? RemotePermissions::MountedPermissionAlgorithm::UseMountRootProperty
                    : RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty);
}

void EditLocallyJob::slotLsColJobFinishedWithError(QNetworkReply *reply)
{
    if (_ended)
        return;
    stepDone();
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString reason = reply->errorString();
    const bool isXml = contentType.contains(QLatin1String("application/xml; charset=utf-8"))
            || contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
            || contentType.contains(QLatin1String("text/xml; charset=utf-8"))
            || contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""));
    if (reply->error() == QNetworkReply::NoError && !isXml)
        reason = QStringLiteral("Server error: PROPFIND reply is not XML formatted!");
    qCWarning(lcEditLocallyJob) << "LSCOL job error" << HttpLogger::loggedErrorString(*reply) << httpStatus
                                << reply->error();
    qCWarning(lcEditLocallyJob) << "Could not proceed with setup as file PROPFIND job has failed." << httpStatus
                                << reason;
    showError(tr("Could not find a remote file info for local editing. Make sure its path is valid."), _relPath);
}

void EditLocallyJob::proceedWithSetup()
{
    if (_ended)
        return;
    stepDone();
    _folderForFile = folderForRelativePath(_relPath, userId());
    if (!_folderForFile) {
        showError(tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."),
                  _relPath);
        return;
    }
    if (!hasUsableParentItem()) {
        showError(tr("Could not find a file for local editing. Make sure its path is valid and it is synced locally."),
                  _relPath);
        return;
    }
    _localFilePath = _folderForFile->path() + _relativePathToRemoteRoot;
    startEditLocally();
}

void EditLocallyJob::startEditLocally()
{
    if (_fileName.isEmpty() || _localFilePath.isEmpty() || !_folderForFile) {
        qCWarning(lcEditLocallyJob) << "Could not start to edit locally."
                                    << "fileName:" << _fileName << "localFilePath:" << _localFilePath
                                    << "folderForFile:" << (_folderForFile ? _folderForFile->alias() : QString());
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    if (!_folderForFile->isSyncRunning()) {
        startSyncBeforeOpening();
        return;
    }
    _syncFinishedConnection = connect(_folderForFile.data(), &Folder::syncFinished, this, [this] {
        disconnect(_syncFinishedConnection);
        _syncFinishedConnection = {};
        stepDone();
        startSyncBeforeOpening();
    });
    awaitStep("the end of the folder's running sync");
    _folderForFile->setSilenceErrorsUntilNextSync(true);
    _folderForFile->slotTerminateSync();
    _syncAgainAfterOpening = true;
}

bool EditLocallyJob::eraseBlacklistRecordForItem()
{
    if (!_folderForFile || !hasUsableParentItem()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile or _fileParentItem is invalid!";
        return false;
    }
    if (!_fileParentItem)
        return true;
    if (_folderForFile->isSyncRunning()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile is syncing";
        return false;
    }
    SyncJournalDb *journal = _folderForFile->journalDb();
    if (journal->errorBlacklistEntry(_fileParentItem->_file).isValid())
        journal->wipeErrorBlacklistEntry(_fileParentItem->_file);
    return true;
}

bool EditLocallyJob::needsParentSync()
{
    if (_parentPath == QLatin1String("/") || !_fileParentItem || _fileParentItem->isEmpty())
        return true;
    SyncJournalDb *journal = _folderForFile->journalDb();
    SyncJournalFileRecord parentRecord;
    if (!journal->getFileRecord(_fileParentItem->_file, &parentRecord) || !parentRecord.isValid()) {
        _fileParentItem->_direction = SyncFileItem::Down;
        _fileParentItem->_instruction = VAzerEnums::VAZER_INSTRUCTION_NEW;
        return true;
    }
    // The etag alone tells whether the server's folder changed; a modification time may stay.
    if (parentRecord._etag != _fileParentItem->_etag) {
        _fileParentItem->_instruction = VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA;
        _fileParentItem->_direction
                = parentRecord._modtime < _fileParentItem->_modtime ? SyncFileItem::Down : SyncFileItem::Up;
        return true;
    }
    _fileParentItem->_direction = SyncFileItem::Down;
    _fileParentItem->_instruction = VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA;
    SyncJournalFileRecord fileRecord;
    return !journal->getFileRecord(_relativePathToRemoteRoot, &fileRecord) || !fileRecord.isValid();
}

void EditLocallyJob::setSingleItemDiscoveryOptions()
{
    _folderForFile->syncEngine().setSingleItemDiscoveryOptions(
            {_parentPath, _relativePathToRemoteRoot, _fileParentItem});
}

void EditLocallyJob::syncFolderFirst()
{
    // As the folder manager's forced sync, except that a link from a browser neither un-pauses the
    // folder nor wipes its error blacklist.
    FolderMan *folderMan = FolderMan::instance();
    const Folder::Map folders = folderMan->map();
    for (Folder *folder : folders) {
        if (folder != _folderForFile && folder->isSyncRunning()) {
            folder->slotTerminateSync();
            folderMan->scheduleFolder(folder);
        }
    }
    folderMan->scheduleFolderNext(_folderForFile);
}

void EditLocallyJob::startSyncBeforeOpening()
{
    if (_ended)
        return;
    if (!eraseBlacklistRecordForItem()) {
        failSync();
        return;
    }
    if (!needsParentSync()) {
        processLocalItem();
        return;
    }
    if (!_folderForFile->canSync()) {
        qCWarning(lcEditLocallyJob) << "Folder" << _folderForFile->alias() << "cannot sync now, not opening"
                                    << _relPath;
        showError(tr("Could not start editing locally."),
                  tr("The folder of the file cannot be synchronised now. Make sure it is not paused and its "
                     "account is connected."));
        return;
    }
    SyncEngine *engine = &_folderForFile->syncEngine();
    _syncConnections << connect(engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    // A long download is no stall: its progress restarts the wait.
    _syncConnections << connect(_folderForFile.data(), &Folder::progressInfo, this, [this] {
        if (_stepTimer.isActive())
            _stepTimer.start(configuredStepTimeout);
    });
    // A run that ends without the file's item synced it not.
    _syncConnections << connect(_folderForFile.data(), &Folder::syncFinished, this, [this] {
        qCWarning(lcEditLocallyJob) << "The sync run ended without the item" << _relativePathToRemoteRoot;
        failSync();
    });
    setSingleItemDiscoveryOptions();
    awaitStep("the sync of the file");
    syncFolderFirst();
}

void EditLocallyJob::failSync()
{
    showError(tr("Could not start editing locally."),
              tr("An error occurred trying to synchronise the file to edit locally."));
}

void EditLocallyJob::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (_ended)
        return;
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        failSync();
        return;
    }
    if (item->_file != _relativePathToRemoteRoot)
        return;
    SyncEngine *engine = &_folderForFile->syncEngine();
    disconnect(engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NONE) {
        slotItemCompleted(item);
        return;
    }
    _syncConnections << connect(engine, &SyncEngine::itemCompleted, this, &EditLocallyJob::slotItemCompleted);
}

void EditLocallyJob::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (_ended)
        return;
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        return;
    }
    if (item->_file != _relativePathToRemoteRoot)
        return;
    for (const auto &connection : std::as_const(_syncConnections))
        disconnect(connection);
    _syncConnections.clear();
    stepDone();
    // A file that could not be synced may be stale or missing: not opened.
    if (item->hasErrorStatus() || item->_status == SyncFileItem::BlacklistedError) {
        qCWarning(lcEditLocallyJob) << "Sync of" << _relativePathToRemoteRoot << "failed:" << item->_status
                                    << item->_errorString;
        failSync();
        return;
    }
    processLocalItem();
}

void EditLocallyJob::processLocalItem()
{
    if (!_folderForFile) {
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    SyncJournalFileRecord record;
    _folderForFile->journalDb()->getFileRecord(_relativePathToRemoteRoot, &record);
    if (record.isDirectory() || !_accountState->account()->capabilities().filesLockAvailable()) {
        openFile();
        return;
    }
    lockFile(QString::fromUtf8(record._etag));
}

void EditLocallyJob::lockFile(const QString &etag)
{
    const AccountPtr account = _accountState->account();
    SyncJournalDb *journal = _folderForFile->journalDb();
    if (account->fileLockStatus(journal, _relativePathToRemoteRoot) == SyncFileItemEnums::LockedItem) {
        fileAlreadyLocked();
        return;
    }

    SyncEngine *engine = &_folderForFile->syncEngine();
    const auto lockedItemArrived = [this](const SyncFileItemPtr &item) {
        if (item && item->_file == _relativePathToRemoteRoot && item->_locked == SyncFileItemEnums::LockedItem)
            fileLockSuccess(item);
    };
    _lockConnections << connect(engine, &SyncEngine::itemCompleted, this, lockedItemArrived);
    _lockConnections << connect(engine, &SyncEngine::itemDiscovered, this, lockedItemArrived);
    // Only the answers to this job's request: the account runs the lock requests of all files.
    const QString serverPath = fileServerPath();
    auto isOwnRequest = [serverPath](const QString &path, SyncFileItemEnums::LockStatus status) {
        return path == serverPath && status == SyncFileItemEnums::LockedItem;
    };
    _lockConnections << connect(account.data(), &Account::lockFileSuccessForPath, this,
                                [this, isOwnRequest](const QString &path, SyncFileItemEnums::LockStatus status) {
                                    if (_ended || !isOwnRequest(path, status) || !_folderForFile)
                                        return;
                                    // The request is answered: a later failure is another one's.
                                    disconnect(_lockConnections.takeLast());
                                    _lockConnections << connect(_folderForFile.data(), &Folder::syncFinished, this,
                                                                [this] { fileLockSuccess({}); });
                                    setSingleItemDiscoveryOptions();
                                    awaitStep("the locked file's item");
                                    syncFolderFirst();
                                });
    _lockConnections << connect(
            account.data(), &Account::lockFileErrorForPath, this,
            [this, isOwnRequest](const QString &path, SyncFileItemEnums::LockStatus status, const QString &message) {
                if (!_ended && isOwnRequest(path, status))
                    fileLockError(message);
            });
    awaitStep("the lock of the file");
    account->setLockFileState(serverPath, _folderForFile->remotePathTrailingSlash(), _folderForFile->path(), etag,
                              journal, SyncFileItemEnums::LockedItem, SyncFileItemEnums::TokenLock);
}

int EditLocallyJob::remainingLockMinutes(qint64 lockTime, qint64 lockTimeout)
{
    return remainingLockMinutes(lockTime, lockTimeout, QDateTime::currentSecsSinceEpoch());
}

int EditLocallyJob::remainingLockMinutes(qint64 lockTime, qint64 lockTimeout, qint64 now)
{
    if (lockTimeout < 1)
        return -1;
    // An expiry out of range reads as none known.
    return Utility::minutesUntil(lockTime, lockTimeout, now).value_or(-1);
}

QString EditLocallyJob::lockText(int minutes)
{
    if (minutes < 0)
        return tr("Lock has no expiry. You can unlock this file manually once you are finished editing.");
    return tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.")
            .arg(minutes);
}

void EditLocallyJob::fileAlreadyLocked()
{
    SyncJournalFileRecord record;
    _folderForFile->journalDb()->getFileRecord(_relativePathToRemoteRoot, &record);
    const int minutes = remainingLockMinutes(record._lockstate._lockTime, record._lockstate._lockTimeout);
    fileLockProcedureComplete(tr("File %1 already locked.").arg(_fileName), lockText(minutes), true);
}

void EditLocallyJob::fileLockSuccess(const SyncFileItemPtr &item)
{
    if (_ended)
        return;
    qCDebug(lcEditLocallyJob) << "File lock succeeded, showing notification" << _relPath;
    // Without the item (the run did not bring it), the journal tells the lock's times.
    qint64 lockTime = 0;
    qint64 lockTimeout = 0;
    if (item) {
        lockTime = item->_lockTime;
        lockTimeout = item->_lockTimeout;
    } else if (_folderForFile) {
        SyncJournalFileRecord record;
        _folderForFile->journalDb()->getFileRecord(_relativePathToRemoteRoot, &record);
        lockTime = record._lockstate._lockTime;
        lockTimeout = record._lockstate._lockTimeout;
    }
    fileLockProcedureComplete(tr("File %1 now locked.").arg(_fileName),
                              lockText(remainingLockMinutes(lockTime, lockTimeout)), true);
}

void EditLocallyJob::fileLockError(const QString &errorMessage)
{
    qCWarning(lcEditLocallyJob) << "File lock failed, showing notification" << _relPath << errorMessage;
    fileLockProcedureComplete(tr("File %1 could not be locked.").arg(_fileName), errorMessage, false);
}

void EditLocallyJob::fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage,
                                               bool success)
{
    stepDone();
    if (tray()) {
        tray()->showMessage(notificationTitle, notificationMessage,
                            success ? EditLocallyTray::MessageIcon::Information
                                    : EditLocallyTray::MessageIcon::Warning);
    }
    disconnectFolderSignals();
    openFile();
}

void EditLocallyJob::disconnectFolderSignals()
{
    for (const auto &connection : std::as_const(_lockConnections))
        disconnect(connection);
    _lockConnections.clear();
}

void EditLocallyJob::openFile()
{
    if (_ended)
        return;
    if (_localFilePath.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "Could not edit locally. Invalid local file path.";
        showError(tr("Could not start editing locally."), tr("Invalid local file path."));
        return;
    }
    // On the GUI thread: the desktop services are not thread-safe, and starting the opener
    // does not wait for the application.
    const bool opened = openWithDesktop(QUrl::fromLocalFile(_localFilePath));
    if (tray())
        tray()->destroyEditFileLocallyLoadingDialog();
    if (_syncAgainAfterOpening && _folderForFile)
        FolderMan::instance()->scheduleFolder(_folderForFile);
    if (!opened) {
        showError(tr("Could not open %1").arg(Utility::escape(Utility::shortenedName(_fileName, nullptr))),
                  tr("Please try again."));
        return;
    }
    _ended = true;
    Q_EMIT finished();
}

void EditLocallyJob::showError(const QString &message, const QString &informativeText)
{
    if (_ended)
        return;
    _ended = true;
    stepDone();
    // A request that never gets its answer would keep its job, and the account, for ever.
    if (_listingJob && _listingJob->reply())
        _listingJob->reply()->abort();
    disconnect(_syncFinishedConnection);
    for (const auto &connection : std::as_const(_syncConnections))
        disconnect(connection);
    _syncConnections.clear();
    disconnectFolderSignals();
    if (tray())
        tray()->destroyEditFileLocallyLoadingDialog();
    EditLocallyManager::showError(message, informativeText);
    Q_EMIT error(message, informativeText);
}

} // namespace HKV

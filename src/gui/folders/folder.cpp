/*
 * Keeps one local directory in step with one remote path. A watcher report, a changed ETag or a
 * request from the virtual files leads to a queued run; startSync() then sets the options and the
 * way the disk is read and starts the engine, whose signals feed the result, the log and the
 * progress dispatcher until slotSyncFinished() settles the status. These steps share the journal,
 * the sync result and the virtual file strategy. The path is resolved before the engine is built,
 * and the engine must exist before the virtual files start.
 */
#include "folder.h"
#include "guiutility.h"

#include "account.h"
#include "accountmanager.h"
#include "capabilities.h"
#include "caseclashconflictsolver.h"
#include "configfile.h"
#include "excludedfiles.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "localdiscoverytracker.h"
#include "logger.h"
#include "plugin.h"
#include "progressdispatcher.h"
#include "requestetagjob.h"
#include "socketapi.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncrunfilelog.h"
#include "theme.h"
#include "utility.h"
#include "vazer_vio_local.h"
#include "vfsdownloaderrordialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSslSocket>

#include <algorithm>
#include <utility>

namespace HKV {

Q_LOGGING_CATEGORY(lcFolder, "brackwind.gui.folder", QtInfoMsg)

namespace {

// Time between the end of a run and the syncFinished signal; _runPending stays set through it.
constexpr int finishedSignalDelayMs = 200;
// Three follow-up runs in a row are scheduled and a fourth request is not. The count returns to
// zero once a run ends without asking for another.
constexpr int maxConsecutiveFollowUpSyncs = 3;
constexpr int etagJobTimeoutMs = 60000;

const QLatin1String placeholdersCorrectedKey("placeholders_corrected");

QString settingsGroupName(bool withPlaceholders, bool legacy)
{
    // Placeholders come first: a folder with virtual files goes to its own group whatever the
    // legacy flag says.
    if (withPlaceholders)
        return QStringLiteral("FoldersWithPlaceholders");
    return legacy ? QStringLiteral("Folders") : QStringLiteral("Multifolders");
}

bool hasMoreThanOneAccount()
{
    return AccountManager::instance()->accounts().size() > 1;
}

bool isVirtualFileRecord(const SyncJournalFileRecord &record)
{
    // A file marked for download still counts as virtual, because its content has yet to arrive.
    return record._type == VAzerEnums::ItemTypeVirtualFile || record._type == VAzerEnums::ItemTypeVirtualFileDownload;
}

qint64 bigFolderLimitMb()
{
    return ConfigFile().newBigFolderSizeLimit().second;
}

} // namespace

std::chrono::milliseconds effectiveFullLocalDiscoveryInterval()
{
    // The environment value is in milliseconds and wins over the configuration. Text that is no
    // number becomes 0, which makes a full reading due in practically each run, and a negative
    // value turns the periodic reading off.
    const QByteArray env = qgetenv("QUENMARK_FULL_LOCAL_DISCOVERY_INTERVAL");
    if (!env.isEmpty())
        return std::chrono::milliseconds(env.toLongLong(nullptr, 10));
    return ConfigFile().fullLocalDiscoveryInterval();
}

Folder::Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
               QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _definition(definition)
    , _journal(definition.journalFilePath())
    , _fileLog(std::make_unique<SyncRunFileLog>())
    , _vfs(vfs.release())
{
    _timeSinceLastSyncDone.start();
    _timeSinceLastSyncStart.start();

    // Set first, because the two checks that follow may replace it with SetupError.
    _syncResult.setStatus(_definition.paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    // Before anything looks at the folder: a crashed run may have left a dead mount over it.
    const bool vfsPrepared = prepareVfs();
    const bool localPathOk = checkLocalPath();
    _syncResult.setFolder(_definition.alias);

    const AccountPtr account = _accountState->account();
    _engine = std::make_unique<SyncEngine>(account, path(), makeSyncOptions(), remotePath(), &_journal);
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);

    // The default exclude files are registered before the lists are read, as the read would
    // otherwise miss them.
    ConfigFile::setupDefaultExcludeFilePaths(_engine->excludedFiles());
    if (!reloadExcludeLists())
        qCWarning(lcFolder) << "Could not read system exclude file";

    // Signed terms lift only the pause they imposed; a folder the user paused stays paused.
    connect(_accountState.data(), &AccountState::termsOfServiceChanged, this, [this] {
        // A folder the user had already paused is not touched, so _pausedForTerms stays false for
        // it and signing the terms leaves it paused.
        if (_accountState->state() == AccountState::NeedToSignTermsOfService) {
            if (!syncPaused())
                applyPause(true, true);
        } else if (_pausedForTerms) {
            setSyncPaused(false);
        }
    });
    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &Folder::canSyncChanged);

    connect(_engine.get(), &SyncEngine::rootEtag, this, &Folder::etagRetrievedFromSyncEngine);
    connect(_engine.get(), &SyncEngine::rootFileIdReceived, this, &Folder::rootFileIdReceivedFromSyncEngine);
    // Queued, so that this handler and the next one run from the event loop and not inside the
    // engine's own call.
    connect(_engine.get(), &SyncEngine::started, this, &Folder::slotSyncStarted, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::finished, this, &Folder::slotSyncFinished, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::aboutToRemoveAllFiles, this, &Folder::slotAboutToRemoveAllFiles);
    connect(_engine.get(), &SyncEngine::transmissionProgress, this, &Folder::slotTransmissionProgress);
    connect(_engine.get(), &SyncEngine::itemCompleted, this, &Folder::slotItemCompleted);
    connect(_engine.get(), &SyncEngine::newBigFolder, this, &Folder::slotNewBigFolderDiscovered);
    connect(_engine.get(), &SyncEngine::existingFolderNowBig, this, &Folder::slotExistingFolderNowBig);
    connect(_engine.get(), &SyncEngine::seenLockedFile, FolderMan::instance(), &FolderMan::slotSyncOnceFileUnlocks);
    connect(_engine.get(), &SyncEngine::aboutToPropagate, this, &Folder::slotLogPropagationStart);
    connect(_engine.get(), &SyncEngine::syncError, this, &Folder::slotSyncError);
    connect(_engine.get(), &SyncEngine::addErrorToGui, this, &Folder::slotAddErrorToGui);

    // Starting a running single-shot timer again moves its end back, so a burst of changes leads
    // to one request. The interval is the engine's minimum age for uploads: a file changed just
    // now is old enough once the timer fires.
    _scheduleSelfTimer.setSingleShot(true);
    _scheduleSelfTimer.setInterval(SyncEngine::minimumFileAgeForUpload);
    connect(&_scheduleSelfTimer, &QTimer::timeout, this, &Folder::slotScheduleThisFolder);

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts, this, &Folder::slotFolderConflicts);

    _localDiscoveryTracker = std::make_unique<LocalDiscoveryTracker>();
    // Not queued as slotSyncFinished() is, so the tracker has settled its touched paths by the
    // time the folder handles the end of the run.
    connect(_engine.get(), &SyncEngine::finished, _localDiscoveryTracker.get(),
            &LocalDiscoveryTracker::slotSyncFinished);
    connect(_engine.get(), &SyncEngine::itemCompleted, _localDiscoveryTracker.get(),
            &LocalDiscoveryTracker::slotItemCompleted);
    connect(_engine.get(), &SyncEngine::touchedFilesCleared, this, &Folder::slotSettleReportsOfSyncWrites);

    connect(account.data(), &Account::capabilitiesChanged, this, &Folder::slotCapabilitiesChanged);
    // Once end-to-end encryption is set up, the encrypted folders can be read: a full run, but
    // through the queue like every other, so that no two runs overlap.
    connect(account.data(), &Account::wantsFoldersSynced, this, [this] {
        slotNextSyncFullLocalDiscovery();
        FolderMan::instance()->scheduleFolder(this);
    });

    // The legacy suffix mode of an older client maps to the placeholder API where one exists.
    if (_definition.virtualFilesMode == Vfs::WithSuffix && _definition.upgradeFromPlaceholders) {
        if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
            // The suffix files are wiped with the strategy that made them, before the pointer is
            // replaced. If the plug-in cannot be loaded, the suffix mode stays.
            if (auto winvfs = createVfsFromPlugin(Vfs::WindowsCfApi)) {
                SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
                _vfs.reset(winvfs.release());
                _definition.virtualFilesMode = Vfs::WindowsCfApi;
            }
        }
        saveToSettings();
    }

    // With either check failed the status is SetupError, canSync() answers false and the virtual
    // files are left unstarted.
    if (localPathOk && vfsPrepared)
        startVfs();
}

Folder::~Folder()
{
    // The virtual files stop while the engine is still there. The engine then goes before the
    // remaining members, since it was given a pointer to the journal.
    if (_vfs)
        _vfs->stop();
    _engine.reset();
}

// --- accessors ---

QString Folder::alias() const
{
    return _definition.alias;
}

QString Folder::path() const
{
    // Resolved and with a trailing slash, while cleanPath() has none. Code that cuts relative
    // paths depends on which of the two it measures.
    return _canonicalLocalPath;
}

const QString &Folder::cleanPath() const
{
    return _cleanPath;
}

QString Folder::displayLocalPath() const
{
    QString display = _definition.localPath;
    // The slash in the prefix keeps "/home/user2/x" from matching the home directory "/home/user".
    const QString homePrefix = QDir::homePath() + QLatin1Char('/');
    if (display.startsWith(homePrefix))
        display = display.mid(homePrefix.length());
    // The length test leaves a bare "/" whole.
    if (display.length() >= 2 && display.endsWith(QLatin1Char('/')))
        display.chop(1);
    return QDir::toNativeSeparators(display);
}

QString Folder::remotePath() const
{
    return _definition.targetPath;
}

QString Folder::remotePathTrailingSlash() const
{
    return Utility::trailingSlashPath(remotePath());
}

QUrl Folder::remoteUrl() const
{
    return Utility::concatUrlPath(_accountState->account()->davUrl(), remotePath());
}

QString Folder::shortRemotePathOrAppName() const
{
    if (!remotePath().isEmpty() && remotePath() != QLatin1String("/"))
        return Utility::noLeadingSlashPath(remotePath());
    return Theme::instance()->appNameGUI();
}

QString Folder::displayNameForVfs() const
{
    // With two accounts the same remote name could turn up twice, so the account's name is added
    // to tell them apart.
    if (hasMoreThanOneAccount())
        return QStringLiteral("%1 - %2").arg(shortRemotePathOrAppName(), _accountState->account()->shortcutName());
    return shortRemotePathOrAppName();
}

bool Folder::syncPaused() const
{
    return _definition.paused;
}

bool Folder::ignoreHiddenFiles() const
{
    return _definition.ignoreHiddenFiles;
}

void Folder::setIgnoreHiddenFiles(bool ignore)
{
    // Exclusion checks in this class see the new value at once, the engine with the next
    // startSync(). Nothing is saved here.
    _definition.ignoreHiddenFiles = ignore;
}

QUuid Folder::navigationPaneClsid() const
{
    return _definition.navigationPaneClsid;
}

RequestEtagJob *Folder::pendingEtagJob() const
{
    return _requestEtagJob.data();
}

bool Folder::isSyncRunning() const
{
    // A download on demand counts as running too, which keeps startSync() from beginning a run
    // beside it.
    return _engine->isSyncRunning() || (_vfs && _vfs->isHydrating());
}

bool Folder::isBusy() const
{
    return isSyncRunning();
}

bool Folder::canSync() const
{
    // A SetupError closes the folder for syncing until another status is set, for example by
    // resetSyncResult().
    return !syncPaused() && !_syncHeld && _accountState->isConnected()
            && _syncResult.status() != SyncResult::SetupError;
}

// --- local path, pause and status ---

bool Folder::checkLocalPath()
{
    const QFileInfo info(_definition.localPath);
    // canonicalFilePath() is empty for a path that does not exist. The configured path then stands
    // in, so that path() still names the folder.
    _canonicalLocalPath = info.canonicalFilePath();
    if (_canonicalLocalPath.isEmpty()) {
        qCWarning(lcFolder) << "Broken symlink:" << _definition.localPath;
        _canonicalLocalPath = _definition.localPath;
    }
    _canonicalLocalPath = Utility::trailingSlashPath(_canonicalLocalPath);
    _cleanPath = QDir::cleanPath(_canonicalLocalPath);
    // cleanPath() keeps the slash of a drive root. Cutting "C:/" to "C:" gives it the same shape
    // as other paths, so that relativePathOf() can skip one slash after it.
    if (_cleanPath.length() == 3 && _cleanPath.endsWith(QLatin1String(":/")))
        _cleanPath.chop(1);

    if (FileSystem::isDir(_definition.localPath) && FileSystem::isReadable(_definition.localPath)) {
        qCDebug(lcFolder) << "Checked local path ok";
        return true;
    }

    QString message;
    if (!FileSystem::fileExists(_definition.localPath))
        message = tr("Please choose a different location. The folder %1 doesn't exist.").arg(_definition.localPath);
    else if (!FileSystem::isDir(_definition.localPath))
        message = tr("Please choose a different location. %1 isn't a valid folder.").arg(_definition.localPath);
    else if (!FileSystem::isReadable(_definition.localPath))
        message = tr("Please choose a different location. %1 isn't a readable folder.").arg(_definition.localPath);
    // None of the repeated tests found a fault, for example because the folder appeared in the
    // meantime, so the path counts as good.
    if (message.isEmpty())
        return true;
    _syncResult.appendErrorString(message);
    _syncResult.setStatus(SyncResult::SetupError);
    return false;
}

void Folder::setSyncPaused(bool paused)
{
    // Any other pause or resume makes the state the user's.
    applyPause(paused, false);
}

void Folder::applyPause(bool paused, bool forTerms)
{
    // Stores who owns the pause now and yields who owned it before. Even when the pause itself
    // stays, a change of owner has to be saved, because saveToSettings() writes a pause made for
    // the terms as not paused.
    const bool wasForTerms = std::exchange(_pausedForTerms, forTerms);
    if (paused == _definition.paused) {
        if (wasForTerms != forTerms)
            saveToSettings();
        return;
    }
    _definition.paused = paused;
    saveToSettings();
    setSyncStatus(paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    Q_EMIT syncPausedChanged(this, paused);
    Q_EMIT syncStateChange();
    Q_EMIT canSyncChanged();
}

void Folder::setSyncHeld(bool held)
{
    // A hold is separate from the pause and is not written to the settings. Releasing it asks for
    // a run at once, provided nothing else stands in the way.
    if (held == _syncHeld)
        return;
    _syncHeld = held;
    Q_EMIT syncStateChange();
    Q_EMIT canSyncChanged();
    if (!held && canSync())
        FolderMan::instance()->scheduleFolder(this);
}

// Silencing errors hides notifications only: the status is stored as it is, so that neither
// the folder list nor the scheduler takes a failed run for a good one.
void Folder::setSyncStatus(SyncResult::Status status)
{
    _syncResult.setStatus(status);
}

void Folder::resetSyncResult()
{
    _syncResult.reset();
    _syncResult.setFolder(alias());
    _syncResult.setStatus(SyncResult::NotYetStarted);
}

// --- remote change check ---

void Folder::slotRunEtagJob()
{
    qCInfo(lcFolder) << "Trying to check" << remoteUrl().toString()
                     << "for changes via ETag check. (time since last sync:" << (timeSinceLastSync() / 1000) << "s)";
    // While an earlier check is still held here, a further call does nothing, so checks for one
    // folder do not pile up.
    if (_requestEtagJob) {
        qCInfo(lcFolder) << remoteUrl().toString() << "has ETag job queued, not trying to sync";
        return;
    }
    if (!canSync()) {
        qCInfo(lcFolder) << "Not syncing.  :" << remoteUrl().toString() << _definition.paused
                         << AccountState::stateString(_accountState->state());
        return;
    }
    auto *job = new RequestEtagJob(_accountState->account(), remotePath(), this);
    _requestEtagJob = job;
    job->setTimeout(etagJobTimeoutMs);
    connect(job, &RequestEtagJob::etagRetrieved, this, &Folder::etagRetrieved);
    // The job is handed to the folder manager rather than started here.
    FolderMan::instance()->slotScheduleETagJob(alias(), job);
}

void Folder::etagRetrieved(const QByteArray &etag, const QDateTime &tp)
{
    FolderMan::instance()->setSyncEnabled(true);
    // An empty stored ETag counts as changed. The new value is stored before the run is requested,
    // so a second reply with the same ETag asks for nothing.
    if (_lastEtag.isEmpty() || etag != _lastEtag) {
        qCInfo(lcFolder) << "Compare etag with previous etag: last:" << _lastEtag << ", received:" << etag
                         << "-> CHANGED";
        _lastEtag = etag;
        slotScheduleThisFolder();
    }
    // Recorded for an unchanged ETag as well, since the request itself succeeded.
    _accountState->setLastSuccessfulEtagRequestTime(tp);
}

void Folder::etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time)
{
    qCInfo(lcFolder) << "Root etag from during sync:" << etag;
    _accountState->setLastSuccessfulEtagRequestTime(time);
    // Taken over without asking for a run: the run that reports it is already working on that
    // state, so the next check with the same ETag stays quiet.
    _lastEtag = etag;
}

void Folder::rootFileIdReceivedFromSyncEngine(qint64 fileId, const QByteArray &instanceId)
{
    qCDebug(lcFolder) << "retrieved root fileId=" << fileId;
    // matchesFileIds() treats an id of 0 as not yet known and uses both values to tell whether a
    // server notice concerns this folder.
    _rootFileId = fileId;
    _rootInstanceId = instanceId;
}

// --- run summary ---

void Folder::showSyncResultPopup()
{
    // Silencing is for runs the user started something else for (edit locally): no popups.
    if (!_silenceErrorsUntilNextSync) {
        if (const auto conflict = _syncResult.firstNewConflictItem())
            postResultSummary(conflict->destination(), true, _syncResult.newConflictCount());
        if (_syncResult.errorItemCount() > 0 && _syncResult.firstErrorItem())
            postResultSummary(_syncResult.firstErrorItem()->_file, false, _syncResult.errorItemCount());
    }
    qCInfo(lcFolder) << "Folder" << _syncResult.folder() << "sync result: " << _syncResult.status();
}

void Folder::postResultSummary(const QString &file, bool conflict, int count)
{
    if (count <= 0)
        return;
    const QString name = QDir::toNativeSeparators(file);
    QString text;
    if (conflict) {
        // The count includes the named file, so a count of 3 gives the name and 2 others. tr()
        // fills in %n and chooses the plural form first, then arg() puts in the name.
        text = count == 1 ? tr("%1 has a sync conflict. Please check the conflict file!").arg(name)
                          : tr("%1 and %n other file(s) have sync conflicts.", "", count - 1).arg(name);
    } else {
        text = count == 1 ? tr("%1 could not be synced due to an error. See the log for details.").arg(name)
                          : tr("%1 and %n other file(s) could not be synced due to errors. See the log for details.",
                               "", count - 1)
                                    .arg(name);
    }
    Logger::instance()->postGuiLog(tr("Sync Activity"), text);
}

// --- virtual files ---

bool Folder::prepareVfs()
{
    const AccountPtr account = _accountState->account();
    // On failure the status becomes SetupError, and the constructor as well as
    // setVirtualFilesEnabled() then leave the virtual files unstarted.
    const auto prepared = prepareVfsFolder(_vfs->mode(), _definition.localPath, account ? account->uuid() : QUuid());
    if (prepared)
        return true;
    qCWarning(lcFolder) << "Could not prepare" << _definition.localPath << "for its virtual files:" << prepared.error();
    _syncResult.appendErrorString(prepared.error());
    _syncResult.setStatus(SyncResult::SetupError);
    return false;
}

void Folder::startVfs()
{
    // A mode that is not available here ends the function before the strategy starts and before
    // the journal is opened below.
    const auto available = Vfs::checkAvailability(path(), _vfs->mode());
    if (!available) {
        _syncResult.appendErrorString(available.error());
        _syncResult.setStatus(SyncResult::SetupError);
        return;
    }

    const QString displayName = displayNameForVfs();
    qCDebug(lcFolder) << "Display name for VFS folder will be:" << displayName;

    VfsSetupParams params;
    params.filesystemPath = path();
    params.rootPath = FileSystem::Path(path());
    params.displayName = displayName;
    params.alias = alias();
    params.navigationPaneClsid = navigationPaneClsid().toString(QUuid::WithBraces);
    params.remotePath = remotePathTrailingSlash();
    params.account = _accountState->account();
    params.journal = &_journal;
    params.providerName = Theme::instance()->appNameGUI();
    params.providerVersion = Theme::instance()->version();
    params.socketPath = FolderMan::instance()->socketApi()->socketPath();
    params.multipleAccountsRegistered = hasMoreThanOneAccount();

    // Connected before start(), so that an error reported during the start reaches the folder.
    connectVfs();
    _vfs->start(params);

    const QString db = _journal.databaseFilePath();
    // SQLite in WAL mode writes to the database and to its -wal and -shm companions. They and the
    // folder must be writable before the journal opens.
    FileSystem::setFileReadOnly(db, false);
    FileSystem::setFileReadOnly(db + QStringLiteral("-wal"), false);
    FileSystem::setFileReadOnly(db + QStringLiteral("-shm"), false);
    FileSystem::setFolderPermissions(path(), FileSystem::FolderPermissions::ReadWrite);

    _journal.open();

    // Marks the companions as excluded, because they belong to the journal and not to the user's
    // content. This comes after open(), as they may not exist before it.
    _vfs->fileStatusChanged(db + QStringLiteral("-wal"), SyncFileStatus::StatusExcluded);
    _vfs->fileStatusChanged(db + QStringLiteral("-shm"), SyncFileStatus::StatusExcluded);
}

void Folder::connectVfs()
{
    connect(_vfs.data(), &Vfs::beginHydrating, this, &Folder::slotHydrationStarts);
    connect(_vfs.data(), &Vfs::doneHydrating, this, &Folder::slotHydrationDone);
    connect(_vfs.data(), &Vfs::failureHydrating, this, &Folder::slotHydrationFailed);
    connect(&_engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _vfs.data(),
            &Vfs::fileStatusChanged);
    // A strategy that cannot serve the folder (its sync root claimed by another, its helper
    // gone) leaves it unable to sync until it is set up again.
    connect(_vfs.data(), &Vfs::error, this, [this](const QString &message) {
        qCWarning(lcFolder) << "Virtual files of" << alias() << "failed:" << message;
        _syncResult.appendErrorString(message);
        setSyncStatus(SyncResult::SetupError);
        Q_EMIT syncStateChange();
        Q_EMIT canSyncChanged();
    });
    connect(_vfs.data(), &Vfs::needSync, this, [this] {
        // A request that comes while the folder cannot sync is dropped here, not stored for later.
        if (canSync())
            FolderMan::instance()->scheduleFolder(this);
    });
}

void Folder::disconnectVfs()
{
    // Cuts both directions: the strategy's signals to this folder and the tracker's status reports
    // to the strategy. It needs the pointer, so it has to run before _vfs is reset.
    disconnect(_vfs.data(), nullptr, this, nullptr);
    disconnect(&_engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);
}

// --- journal maintenance ---

int Folder::slotDiscardDownloadProgress()
{
    const QDir folderDir(_definition.localPath);
    // The journal returns the records it removed, so the partial files can be deleted with them.
    // Their paths are relative to the folder.
    const auto deleted = _journal.getAndDeleteStaleDownloadInfos({});
    for (const auto &info : deleted) {
        const QString tmpPath = folderDir.filePath(info._tmpfile);
        qCInfo(lcFolder) << "Deleting temporary file: " << tmpPath;
        FileSystem::remove(tmpPath);
    }
    return int(deleted.size());
}

int Folder::downloadInfoCount()
{
    return _journal.downloadInfoCount();
}

int Folder::errorBlackListEntryCount()
{
    return _journal.errorBlackListEntryCount();
}

int Folder::slotWipeErrorBlacklist()
{
    return _journal.wipeErrorBlacklist();
}

// --- the sync run ---

void Folder::startSync(const QStringList &pathList)
{
    Q_UNUSED(pathList)
    startSync();
}

void Folder::startSync()
{
    // Silence asked for earlier ends here, before this run can report errors of its own.
    _silenceErrorsUntilNextSync = false;

    const auto singleItem = _engine->singleItemDiscoveryOptions();
    if (singleItem.directoryItem && !singleItem.directoryItem->isDirectory())
        qCCritical(lcFolder) << "startSync only accepts directory SyncFileItem, not a file.";

    if (isBusy()) {
        qCCritical(lcFolder) << "ERROR vazer is still running and new sync requested.";
        return;
    }

    // Set before the engine is queued, so that a request for a full reading which arrives in
    // between is noticed by slotNextSyncFullLocalDiscovery().
    _runPending = true;
    _timeSinceLastSyncStart.start();
    _syncResult.setStatus(SyncResult::SyncPrepare);
    Q_EMIT syncStateChange();

    qCInfo(lcFolder) << "*** Start syncing " << remoteUrl().toString() << " -"
                     << "Parvell"
                     << "client version" << Theme::instance()->version();

    _fileLog->start(path());

    // Without the exclude lists the run could take up files that are meant to stay out, so it ends
    // as failed. slotSyncFinished() is queued as it is for the engine's own signal, and it clears
    // the run's state in the usual way.
    if (!reloadExcludeLists()) {
        slotSyncError(tr("Could not read system exclude file"), ErrorCategory::GenericError);
        QMetaObject::invokeMethod(this, "slotSyncFinished", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }

    applyNetworkLimits();
    // Built anew for the run, so that changed settings and server capabilities take effect without
    // a restart.
    _engine->setSyncOptions(makeSyncOptions());

    // Cleared before the way of reading is chosen: a request from here on comes too late for this
    // run and must outlast it.
    _fullLocalDiscoveryAskedDuringRun = false;
    // The engine still takes reports for its own writes: what they may hide is read now.
    keepReportsOfSyncWrites();
    // Read once per program run and shared by the folders, so a changed interval takes effect
    // after a restart.
    static const std::chrono::milliseconds fullLocalDiscoveryInterval = effectiveFullLocalDiscoveryInterval();
    const bool hasDoneFullLocalDiscovery = _timeSinceLastFullLocalDiscovery.isValid();
    // With an interval of 3600000 ms, a full reading falls due in the first run that starts more
    // than an hour after the last one. A negative interval turns this off.
    const bool periodicFullLocalDiscoveryNow = fullLocalDiscoveryInterval.count() >= 0
            && _timeSinceLastFullLocalDiscovery.elapsed() > fullLocalDiscoveryInterval.count();

    // A request for one item goes before the other two ways of reading; the root directory "/" is
    // not treated as such a request.
    if (singleItem.isValid() && singleItem.directoryPath != QLatin1String("/")) {
        qCInfo(lcFolder) << "Going to sync just one file";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                                          {singleItem.directoryPath});
        _localDiscoveryTracker->startSyncPartialDiscovery();
    } else if (_folderWatcher && _folderWatcher->isReliable() && hasDoneFullLocalDiscovery
               && !periodicFullLocalDiscoveryNow) {
        // The shortcut needs a reliable watcher, a completed full reading as its base and no
        // periodic one due. Without these a local change could be passed over, as the run looks at
        // the disk just for the touched paths.
        qCInfo(lcFolder) << "Allowing local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                                          _localDiscoveryTracker->localDiscoveryPaths());
        _localDiscoveryTracker->startSyncPartialDiscovery();
    } else {
        qCInfo(lcFolder) << "Forbidding local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        // As in the other two branches, the tracker is told the same way of reading as the engine,
        // because it has to know which touched paths this run covers.
        _localDiscoveryTracker->startSyncFullDiscovery();
    }

    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    // Without a watcher nothing tested the permissions; assume they work as everywhere else.
    _engine->setFilesystemPermissionsReliable(_folderWatcher ? _folderWatcher->arePermissionsReliable() : true);

    // Done before the engine is started, so that the run meets the files already converted.
    correctPlaceholderFiles();

    // Queued, so syncStarted is emitted and this function has returned before the engine begins.
    QMetaObject::invokeMethod(_engine.get(), &SyncEngine::startSync, Qt::QueuedConnection);
    Q_EMIT syncStarted();
}

SyncOptions Folder::makeSyncOptions() const
{
    SyncOptions options;
    const ConfigFile cfg;
    const auto newFolderLimit = cfg.newBigFolderSizeLimit();
    // The setting is in decimal megabytes: 500 becomes 500000000 bytes. The value -1 stands for no
    // limit.
    options._newBigFolderSizeLimit = newFolderLimit.first ? newFolderLimit.second * 1000LL * 1000LL : -1;
    options._confirmExternalStorage = cfg.confirmExternalStorage();
    options._moveFilesToTrash = cfg.moveToTrash();
    options._vfs = _vfs;

    const AccountPtr account = _accountState->account();
    const int maxConcurrent = account->capabilities().maxConcurrentChunkUploads();
    // A number named by the server wins. Otherwise HTTP/2 gets 20, since it carries many requests
    // over one connection, and HTTP/1 gets 6.
    options._parallelNetworkJobs = maxConcurrent > 0 ? maxConcurrent : (account->isHttp2Supported() ? 20 : 6);

    options.setMinChunkSize(cfg.minChunkSize());
    const qint64 serverMaxChunkSize = account->capabilities().maxChunkSize();
    // A maximum named by the server sets both the upper bound and the first chunk; 0 means that it
    // named none. The configured size is then pulled into the configured range, so a size of 5
    // with a minimum of 10 starts at 10.
    if (serverMaxChunkSize != 0) {
        options.setMaxChunkSize(serverMaxChunkSize);
        options._initialChunkSize = serverMaxChunkSize;
    } else {
        options.setMaxChunkSize(cfg.maxChunkSize());
        options._initialChunkSize = std::clamp(cfg.chunkSize(), cfg.minChunkSize(), cfg.maxChunkSize());
    }

    // Values from the environment come after the settings and before the check, so that
    // verifyChunkSizes() sees the final numbers.
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();
    return options;
}

void Folder::applyNetworkLimits()
{
    using Setting = Account::AccountNetworkTransferLimitSetting;
    const AccountPtr account = _accountState->account();
    // A manual limit of 80 is passed on as 80000, and another setting gives 0. Mind the order
    // below: setNetworkLimits() takes the upload value before the download value.
    const int download
            = account->downloadLimitSetting() == Setting::ManualLimit ? int(account->downloadLimit()) * 1000 : 0;
    const int upload = account->uploadLimitSetting() == Setting::ManualLimit ? int(account->uploadLimit()) * 1000 : 0;
    _engine->setNetworkLimits(upload, download);
}

void Folder::correctPlaceholderFiles()
{
    if (_definition.virtualFilesMode == Vfs::Off)
        return;
    // The flag lives in the journal, so the conversion is done once per database and again after
    // the journal was created anew.
    if (_journal.keyValueStoreGetInt(placeholdersCorrectedKey, 0) == 0) {
        qCDebug(lcFolder) << "Make sure all virtual files are placeholder files";
        convertToVirtualFiles();
        _journal.keyValueStoreSet(placeholdersCorrectedKey, 1);
    }
}

void Folder::slotSyncError(const QString &message, ErrorCategory category)
{
    // Recorded even when errors are silenced, because slotSyncFinished() decides on the status by
    // these texts.
    _syncResult.appendErrorString(message);
    if (!_silenceErrorsUntilNextSync)
        Q_EMIT ProgressDispatcher::instance()->syncError(alias(), message, category);
}

void Folder::slotAddErrorToGui(SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                               ErrorCategory category)
{
    Q_EMIT ProgressDispatcher::instance()->addErrorToGui(alias(), status, errorMessage, subject, category);
}

void Folder::slotSyncStarted()
{
    qCInfo(lcFolder) << "#### Propagation start ####################################################";
    _syncResult.setStatus(SyncResult::SyncRunning);
    Q_EMIT syncStateChange();
}

void Folder::slotTransmissionProgress(const ProgressInfo &progress)
{
    Q_EMIT progressInfo(progress);
    ProgressDispatcher::instance()->setProgressInfo(alias(), progress);
}

void Folder::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    // Items with nothing to do, or with a mere update of metadata, stay out of the result, the
    // file log and the activity.
    if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NONE
        || item->_instruction == VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA)
        return;

    _syncResult.processCompletedItem(item);
    _fileLog->appendItem(*item);

    // Silence holds back failed items alone. Successful ones are still announced, and the result
    // has counted the failure already.
    const bool failed = item->_status != SyncFileItem::NoStatus && item->_status != SyncFileItem::Success;
    if (!(failed && _silenceErrorsUntilNextSync))
        Q_EMIT ProgressDispatcher::instance()->itemCompleted(alias(), item, category);
}

void Folder::slotSyncFinished(bool success)
{
    qCInfo(lcFolder) << "Client version" << qPrintable(Theme::instance()->version()) << " Qt" << qVersion() << " SSL "
                     << QSslSocket::sslLibraryVersionString().toUtf8().data();

    // An error text recorded during the run outweighs the engine's own verdict when the status is
    // chosen below.
    const bool hasErrors = !_syncResult.errorStrings().isEmpty();
    if (hasErrors)
        qCWarning(lcFolder) << "SyncEngine finished with ERROR";
    else
        qCInfo(lcFolder) << "SyncEngine finished without problem.";

    _fileLog->finishRun();
    showSyncResultPopup();

    const AnotherSyncNeeded anotherSyncNeeded = _engine->anotherSyncNeeded();

    // A run the engine reports as failed is never a success, even without an error text (an
    // abort, for one); only a paused folder's aborted run reads as paused.
    if (hasErrors)
        setSyncStatus(SyncResult::Error);
    else if (!success)
        setSyncStatus(_definition.paused ? SyncResult::Paused : SyncResult::Error);
    else if (_syncResult.hasUnsyncedItems())
        setSyncStatus(SyncResult::Problem);
    else if (_definition.paused)
        setSyncStatus(SyncResult::Paused);
    else
        setSyncStatus(SyncResult::Success);

    // Problem counts as good: the run went through with some items left over. It resets the
    // failure count and, after a full reading, lets the timer for the next periodic one start
    // again.
    const auto status = _syncResult.status();
    const bool good = status == SyncResult::Success || status == SyncResult::Problem;
    if (good) {
        _consecutiveFailingSyncs = 0;
    } else {
        ++_consecutiveFailingSyncs;
        qCInfo(lcFolder) << "the last" << _consecutiveFailingSyncs << "syncs failed";
    }

    // Changes lost while the run went on (a watcher queue overflow) came after its reading.
    if (good && success && !_fullLocalDiscoveryAskedDuringRun
        && _engine->lastLocalDiscoveryStyle() == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly)
        _timeSinceLastFullLocalDiscovery.start();

    Q_EMIT syncStateChange();

    QTimer::singleShot(finishedSignalDelayMs, this, &Folder::slotEmitFinishedDelayed);

    // Measured from the timer that startSync() restarted, so preparing the run is part of the
    // duration.
    _lastSyncDuration = _timeSinceLastSyncStart.elapsed();
    _timeSinceLastSyncDone.start();

    if (anotherSyncNeeded == FollowUpNow) {
        ++_consecutiveFollowUpSyncs;
        qCInfo(lcFolder) << "another sync was requested by the finished sync, this has"
                         << "happened" << _consecutiveFollowUpSyncs << "times";
    } else {
        _consecutiveFollowUpSyncs = 0;
    }
    if (anotherSyncNeeded == FollowUpNow && _consecutiveFollowUpSyncs <= maxConsecutiveFollowUpSyncs)
        scheduleThisFolderSoon();
}

void Folder::slotEmitFinishedDelayed()
{
    // Cleared before the signal, so a listener that asks for a full reading now is not taken to
    // ask during the run.
    _runPending = false;
    Q_EMIT syncFinished(_syncResult);

    // When a good run has moved something, the remote tree may have changed since the run read it,
    // so the ETag is asked for at once.
    const auto status = _syncResult.status();
    if ((status == SyncResult::Success || status == SyncResult::Problem)
        && (_syncResult.firstRemovedItem() || _syncResult.firstNewItem() || _syncResult.firstRenameItem()
            || _syncResult.firstUpdatedItem() || _syncResult.firstNewConflictItem()))
        slotRunEtagJob();
}

void Folder::slotNewBigFolderDiscovered(const QString &newFolder, bool isExternal)
{
    // The lists hold folders with a trailing slash, so "a/b" has to become "a/b/" before it is
    // compared.
    const QString path = Utility::trailingSlashPath(newFolder);

    bool blackOk = false;
    bool whiteOk = false;
    QStringList blackList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blackOk);
    const QStringList whiteList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &whiteOk);
    bool undecidedOk = false;
    QStringList undecidedList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &undecidedOk);
    // If the undecided list cannot be read, writing it back would replace it with this one entry.
    if (!undecidedOk)
        return;

    // The user answered already: synced on purpose, or kept out on purpose.
    if (whiteOk && whiteList.contains(path))
        return;
    // A folder that is on the black list and still undecided has had no answer yet, so it goes on
    // and the message is posted again.
    if (blackOk && blackList.contains(path) && !undecidedList.contains(path))
        return;

    // The black list keeps the folder from being downloaded while the user's answer is open.
    if (blackOk && whiteOk && !blackList.contains(path)) {
        blackList.append(path);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    }
    if (!undecidedList.contains(path)) {
        undecidedList.append(path);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecidedList);
        Q_EMIT newBigFolderDiscovered(path);
    }

    QString message = isExternal ? tr("A folder from an external storage has been added.\n")
                                 : tr("A new folder larger than %1 MB has been added: %2.\n")
                                           .arg(QString::number(bigFolderLimitMb()), newFolder);
    message += tr("Please go in the settings to select it if you wish to download it.");
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message);
}

void Folder::slotExistingFolderNowBig(const QString &folderPath)
{
    const QString path = Utility::trailingSlashPath(folderPath);
    const bool stopSyncing = ConfigFile().stopSyncingExistingFoldersOverLimit();

    bool blackOk = false;
    bool whiteOk = false;
    QStringList blackList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blackOk);
    QStringList whiteList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &whiteOk);
    // A folder on either list has been decided on, so the user is not asked again.
    if (blackList.contains(path) || whiteList.contains(path))
        return;

    if (blackOk && whiteOk) {
        if (stopSyncing) {
            // Stored before the run is stopped and the next one requested, so that the next run
            // finds the folder excluded.
            blackList.append(path);
            _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
            slotTerminateSync();
            scheduleThisFolderSoon();
        } else {
            // The entry lets the folder go on syncing and makes the test above end the next report
            // of the same folder early.
            whiteList.append(path);
            _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList);
        }
    }

    bool undecidedOk = false;
    QStringList undecidedList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &undecidedOk);
    if (!undecidedOk)
        return;
    if (!undecidedList.contains(path)) {
        undecidedList.append(path);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecidedList);
        Q_EMIT newBigFolderDiscovered(path);
    }

    postFolderOverLimitMessage(folderPath, stopSyncing);
    addFolderOverLimitActivity(folderPath, stopSyncing);
}

void Folder::postFolderOverLimitMessage(const QString &path, bool stopSyncing)
{
    const QString consequence = stopSyncing
            ? QStringLiteral("Synchronisation of this folder has been disabled.")
            : QStringLiteral("Synchronisation of this folder can be disabled in the settings window.");
    const QString message = tr("A folder has surpassed the set folder size limit of %1MB: %2.\n%3")
                                    .arg(QString::number(bigFolderLimitMb()), path, consequence);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message);
}

void Folder::addFolderOverLimitActivity(const QString &path, bool stopSyncing)
{
    Activity activity;
    activity.subject = tr("The folder %1 has surpassed the set folder size limit of %2MB.")
                               .arg(path, QString::number(bigFolderLimitMb()));
    activity.message = tr("Would you like to stop syncing this folder?");
    activity.accountName = _accountState->account()->displayName();
    activity.folder = alias();
    activity.file = cleanPath() + QLatin1Char('/') + Utility::trailingSlashPath(path);
    // Derived from the path, so a second notice about the same folder carries the same id within
    // one program run.
    activity.id = qint64(qHash(activity.file));
    activity.dateTime = QDateTime::currentDateTime();
    // "Stop syncing" is offered below just while the folder still syncs; with stopSyncing set it
    // has been stopped already.
    activity.links.append({tr("Keep syncing"), QStringLiteral("WHITELIST_FOLDER"), false});
    if (!stopSyncing)
        activity.links.append({tr("Stop syncing"), QStringLiteral("BLACKLIST_FOLDER"), true});
    Q_EMIT activityForUser(this, activity);
}

// --- reactions to local changes ---

void Folder::slotWatchedPathChanged(QStringView path, ChangeReason reason)
{
    // path() ends in a slash, so a neighbour such as "/data/sync2" does not pass for a path inside
    // "/data/sync/".
    if (!path.startsWith(this->path())) {
        qCDebug(lcFolder) << "Changed path is not contained in folder, ignoring:" << path;
        return;
    }
    const QString absolutePath = path.toString();
    const QString relativePath = absolutePath.mid(this->path().length());

    if (_vfs) {
        if (pathIsIgnored(absolutePath)) {
            // Without virtual files no pin state is kept: there is nothing to mark, and no need
            // to look at the engine's every temporary download.
            if (_vfs->mode() == Vfs::Off)
                return;
            // Read first, so a file that already carries the mark is not written to again.
            const auto pin = _vfs->pinState(relativePath);
            if (pin && *pin == PinState::Excluded)
                return;
            // A file that has gone in the meantime has nothing to mark.
            if (FileSystem::fileExists(absolutePath) && !_vfs->setPinState(relativePath, PinState::Excluded))
                qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to excluded";
            return;
        }
        // A file that was ignored earlier and no longer is would keep its excluded mark. It goes
        // back to inheriting its state from the folder above.
        const auto pin = _vfs->pinState(relativePath);
        if (pin && *pin == PinState::Excluded && !_vfs->setPinState(relativePath, PinState::Inherited))
            qCWarning(lcFolder) << "Could not switch pin state of" << relativePath << "from" << *pin << "to inherited";
    }

    // A report of the engine's own write is set aside, not dropped, since a change by the user can
    // arrive under the same path. slotSettleReportsOfSyncWrites() sorts these reports out once the
    // engine clears its list, and startSync() hands over what is left.
    if (_engine->wasFileTouched(absolutePath)) {
        qCDebug(lcFolder) << "Changed path was touched by SyncEngine, ignoring:" << absolutePath;
        _reportsOfSyncWrites.insert(relativePath);
        return;
    }
    // Added ahead of the tests below, so even a change they dismiss is looked at in the next local
    // reading.
    _localDiscoveryTracker->addTouchedPath(relativePath);
    // The watcher's line for every change is at debug level: this is the one for a change that
    // is not the engine's own.
    qCInfo(lcFolder) << "Detected changes in paths:" << absolutePath;

    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        // An empty record is not valid, so the change is treated as that of a new file and cannot
        // be dismissed as spurious.
        record = SyncJournalFileRecord();
    }

    // Releasing a lock changes neither size nor time, so the test would dismiss it although the
    // folder has to react.
    if (reason != ChangeReason::UnLock && isSpuriousChange(relativePath, absolutePath, record)) {
        qCDebug(lcFolder) << "Ignoring spurious notification for file" << relativePath;
        return;
    }

    warnOnNewExcludedItem(record, relativePath);
    Q_EMIT watchedFileChangedExternally(absolutePath);
    scheduleThisFolderSoon();
}

bool Folder::isSpuriousChange(const QString &relativePath, const QString &absolutePath,
                              const SyncJournalFileRecord &record) const
{
    // The file must be known to the journal, have the recorded size and time, and have a pin state
    // that asks for nothing. A new file has no valid record and so gets through.
    return record.isValid() && !FileSystem::fileChanged(absolutePath, record._fileSize, record._modtime)
            && placeholderNeedsNoSync(relativePath, absolutePath, record);
}

bool Folder::placeholderNeedsNoSync(const QString &relativePath, const QString &absolutePath,
                                    const SyncJournalFileRecord &record) const
{
    if (!_vfs)
        return false;
    const auto pin = _vfs->pinState(relativePath);
    // Without a readable pin state the answer is no, which at worst costs one needless look at the
    // file.
    if (!pin)
        return false;
    // A file to be kept local that is still virtual has to be downloaded, and an online-only file
    // that has its content has to give it up, so both need a run.
    qCDebug(lcFolder) << "PinState for" << relativePath << "is" << *pin;
    // Pin changes that the sync must carry out.
    if (*pin == PinState::Unspecified || (*pin == PinState::AlwaysLocal && isVirtualFileRecord(record))
        || (*pin == PinState::OnlineOnly && record.isFile()))
        return false;
    return _vfs->isPlaceHolderInSync(absolutePath);
}

void Folder::keepReportsOfSyncWrites()
{
    // The exchange empties the member first, and the loop then works on the old set. Handing over
    // a path twice costs nothing but a look at the file.
    for (const QString &relativePath : std::exchange(_reportsOfSyncWrites, {}))
        _localDiscoveryTracker->addTouchedPath(relativePath);
}

void Folder::slotSettleReportsOfSyncWrites()
{
    // A change made from now on is reported as any other. A file still as the run left it, in
    // everything the next run's local reading would compare, needs no look; anything else does.
    if (_reportsOfSyncWrites.empty())
        return;
    QElapsedTimer timer;
    timer.start();
    // Taken out in one step, so reports that come in later begin a new set.
    const std::set<QString> reports = std::exchange(_reportsOfSyncWrites, {});
    qsizetype kept = 0;
    for (const QString &relativePath : reports) {
        const QString absolutePath = path() + relativePath;
        SyncJournalFileRecord record;
        // One look at the file (not through a link) tells its kind, inode, size and time.
        vazer_file_stat_s stat;
        // Journal and disk must agree on a plain file with the same inode, size and time. The
        // inode gives away a file that was replaced by another of equal size and time.
        // Directories, virtual files and files that are gone fail the test and are kept for the
        // next run.
        const bool unchanged = _journal.getFileRecord(relativePath.toUtf8(), &record) && record.isValid()
                && record._type == VAzerEnums::ItemTypeFile && vazer_vio_local_stat(absolutePath, &stat, true) == 0
                && stat.type == VAzerEnums::ItemTypeFile && stat.inode == record._inode && stat.size == record._fileSize
                && stat.modtime == record._modtime && placeholderNeedsNoSync(relativePath, absolutePath, record);
        if (!unchanged) {
            _localDiscoveryTracker->addTouchedPath(relativePath);
            ++kept;
        }
    }
    qCInfo(lcFolder) << "Of" << reports.size() << "reports of the run's own writes" << kept
                     << "are kept for the next run's local reading, after" << timer.elapsed() << "ms";
}

void Folder::warnOnNewExcludedItem(const SyncJournalFileRecord &record, QStringView relativePath)
{
    // A valid record means that the item was synced before and is not new.
    if (record.isValid())
        return;
    // The list first: it is in memory, and it rarely names the item, while the disk is asked
    // for every new file of a change storm.
    bool ok = false;
    const QStringList blackList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // The list's entries end in a slash, so "photos" is looked up as "photos/".
    if (!ok || !blackList.contains(relativePath.toString() + QLatin1Char('/')))
        return;
    const QString fullPath = path() + relativePath.toString();
    if (!FileSystem::fileExists(fullPath))
        return;

    const QString shownPath = QFileInfo(fullPath).filePath();
    const QString message = FileSystem::isDir(fullPath)
            ? tr("The folder %1 was created but was excluded from synchronization previously. Data inside it will "
                 "not be synchronized.")
                      .arg(shownPath)
            : tr("The file %1 was created but was excluded from synchronization previously. It will not be "
                 "synchronized.")
                      .arg(shownPath);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message);
}

void Folder::slotFilesLockReleased(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Going to unlock office files" << files;
    const AccountPtr account = _accountState->account();
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        const bool canHandle = _journal.getFileRecord(relativePathOf(file), &record) && record.isValid();
        // The placeholder's mark is refreshed for a file the journal knows, even if its lock is
        // not released below.
        if (canHandle)
            _vfs->updatePlaceholderMarkInSync(path() + record.path(), *SyncFileItem::fromSyncJournalFileRecord(record));
        // A server without lock types cannot tell a token lock from another kind, so the type is
        // not held against the file there. Where types exist, a lock of another kind stays in
        // place.
        const bool isTokenLockOrNoType = !account->capabilities().filesLockTypeAvailable()
                || record._lockstate._lockOwnerType == qint64(SyncFileItemEnums::TokenLock);
        // The lock must be known to the journal and belong to this account's user; a lock held by
        // somebody else is left alone.
        if (!canHandle || !record._lockstate._locked || record._lockstate._lockOwnerId != account->davUser()
            || !isTokenLockOrNoType) {
            qCInfo(lcFolder) << "Skipping file" << file << "with rec.isValid():" << record.isValid()
                             << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId
                             << "and lock type:" << record._lockstate._lockOwnerType
                             << "and davUser:" << account->davUser();
            continue;
        }
        requestLockChange(record, SyncFileItemEnums::UnlockedItem,
                          SyncFileItemEnums::LockOwnerType(record._lockstate._lockOwnerType));
    }
}

void Folder::slotFilesLockImposed(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Lock files detected for office files" << files;
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        // The lock itself is not requested here; this just refreshes the placeholder's mark.
        if (_journal.getFileRecord(relativePathOf(file), &record) && record.isValid())
            _vfs->updatePlaceholderMarkInSync(path() + record.path(), *SyncFileItem::fromSyncJournalFileRecord(record));
    }
}

void Folder::slotLockedFilesFound(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Found new lock files" << files;
    const AccountPtr account = _accountState->account();
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        // A file that is already locked is skipped, so that no second request goes out for a lock
        // someone holds.
        if (!_journal.getFileRecord(relativePathOf(file), &record) || !record.isValid() || record._lockstate._locked) {
            qCDebug(lcFolder) << "Skipping locking file" << file << "with rec.isValid():" << record.isValid()
                              << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId
                              << "and davUser:" << account->davUser();
            continue;
        }
        requestLockChange(record, SyncFileItemEnums::LockedItem, SyncFileItemEnums::TokenLock);
    }
}

// The account reports the results of all its lock requests; each request listens for its own
// path and state only, and its two handlers go together once either has run.
void Folder::requestLockChange(const SyncJournalFileRecord &record, SyncFileItemEnums::LockStatus status,
                               SyncFileItemEnums::LockOwnerType ownerType)
{
    const AccountPtr account = _accountState->account();
    // A remote path of "/docs" and the record "a/b.odt" give "/docs/a/b.odt". The handlers compare
    // the server's answer with this exact text.
    const QString remoteFilePath = remotePathTrailingSlash() + record.path();
    const bool locking = status == SyncFileItemEnums::LockedItem;
    qCDebug(lcFolder) << (locking ? "Automatically locking file on server" : "Unlocking an office file")
                      << remoteFilePath;

    // The handlers need connection handles that exist only after connect() has returned. Both
    // share this pair through the pointer and find it filled in when an answer arrives.
    auto handles = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
    auto disconnectBoth = [handles] {
        QObject::disconnect(handles->first);
        QObject::disconnect(handles->second);
    };
    handles->first = connect(account.data(), &Account::lockFileSuccessForPath, this,
                             [this, remoteFilePath, status, locking,
                              disconnectBoth](const QString &serverPath, SyncFileItemEnums::LockStatus done) {
                                 if (serverPath != remoteFilePath || done != status)
                                     return;
                                 disconnectBoth();
                                 qCDebug(lcFolder)
                                         << (locking ? "Locking file succeeded" : "Unlocking an office file succeeded")
                                         << remoteFilePath;
                                 FolderMan::instance()->scheduleFolder(this);
                             });
    handles->second
            = connect(account.data(), &Account::lockFileErrorForPath, this,
                      [remoteFilePath, status, locking, disconnectBoth](
                              const QString &serverPath, SyncFileItemEnums::LockStatus done, const QString &message) {
                          if (serverPath != remoteFilePath || done != status)
                              return;
                          disconnectBoth();
                          qCWarning(lcFolder) << (locking ? "Failed to lock a file:" : "Failed to unlock a file:")
                                              << remoteFilePath << message;
                      });
    // These members hold the handles of the latest request. Overwriting them does not cut an
    // earlier connection, which ends through its own pair.
    if (locking) {
        _lockSuccessConnection = handles->first;
        _lockFailureConnection = handles->second;
    } else {
        _unlockSuccessConnection = handles->first;
        _unlockFailureConnection = handles->second;
    }
    // Sent after both handlers are connected, so that a quick answer finds them.
    account->setLockFileState(remoteFilePath, remotePathTrailingSlash(), path(), QString::fromUtf8(record._etag),
                              &_journal, status, ownerType);
}

void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativePath;
    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        return;
    }
    if (!record.isValid()) {
        qCInfo(lcFolder) << "Did not find file in db";
        return;
    }
    if (!isVirtualFileRecord(record)) {
        qCInfo(lcFolder) << "The file is not virtual";
        return;
    }
    // The changed type is the request for the download: once it is stored in the journal, the next
    // run finds the file marked and fetches its content.
    record._type = VAzerEnums::ItemTypeVirtualFileDownload;
    const auto stored = _journal.setFileRecord(record);
    if (!stored) {
        qCWarning(lcFolder) << "Error when setting the file record to the database" << record.path() << stored.error();
        return;
    }
    // An online-only pin would work against the download, since a file with content and that pin
    // counts as needing a sync, so the pin is loosened.
    const auto pin = _vfs->pinState(relativePath);
    if (pin && *pin == PinState::OnlineOnly && !_vfs->setPinState(relativePath, PinState::Unspecified))
        qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to unspecified";

    // A run that reads from the database looks at the disk for touched paths, so without this
    // entry it would pass over the file.
    schedulePathForLocalDiscovery(relativePath);
    slotScheduleThisFolder();
}

void Folder::schedulePathForLocalDiscovery(const QString &relativePath)
{
    _localDiscoveryTracker->addTouchedPath(relativePath);
}

void Folder::slotScheduleThisFolder()
{
    FolderMan::instance()->scheduleFolder(this);
}

void Folder::slotNextSyncFullLocalDiscovery()
{
    // With the timer invalid, startSync() finds no full reading to build on and reads the whole
    // disk. If a run is under way, the flag keeps its end from starting the timer again and losing
    // the request.
    _timeSinceLastFullLocalDiscovery.invalidate();
    if (_runPending)
        _fullLocalDiscoveryAskedDuringRun = true;
}

void Folder::scheduleThisFolderSoon()
{
    _scheduleSelfTimer.start();
}

bool Folder::pathIsIgnored(const QString &path) const
{
    if (path.isEmpty())
        return true;
    // Conflict files pass even when an exclude pattern matches them, so that changes to them are
    // still handled.
    if (isAbsolutePathExcluded(path) && !Utility::isConflictFile(path)) {
        qCDebug(lcFolder) << "* Ignoring file" << path;
        return true;
    }
    return false;
}

bool Folder::isAbsolutePathExcluded(const QString &path) const
{
    return _engine->excludedFiles().isExcluded(path, this->path(), _definition.ignoreHiddenFiles);
}

bool Folder::isPathExcluded(const QString &relativePath) const
{
    return isAbsolutePathExcluded(filePath(relativePath));
}

QString Folder::relativePathOf(const QString &absolutePath) const
{
    // cleanPath() has no trailing slash, hence the 1: for "/data/sync", which has 10 characters,
    // "/data/sync/a/b" is cut at 11 and gives "a/b". The path must lie inside the folder, as this
    // is not tested here.
    return absolutePath.mid(cleanPath().length() + 1);
}

QString Folder::filePath(const QString &relativePath) const
{
    return QDir(path()).filePath(relativePath);
}

bool Folder::matchesFileIds(const QList<qint64> &fileIds) const
{
    if (fileIds.isEmpty())
        return false;
    // Before the first run has reported the root's id nothing can be matched: treat the notice
    // as ours rather than let the change wait for the next forced sync.
    if (_rootFileId == 0 || fileIds.contains(_rootFileId))
        return true;
    // The journal's query is not declared const, which is why the cast is needed in this const
    // method.
    if (!_rootInstanceId.isNull())
        return const_cast<SyncJournalDb &>(_journal).hasFileIds(fileIds, _rootInstanceId);
    return false;
}

bool Folder::reloadExcludeLists()
{
    return _engine->excludedFiles().reloadExcludeFiles();
}

// --- watcher, termination, wipe ---

void Folder::setupFolderWatcher()
{
    // A second call changes nothing. If the folder is missing no watcher is made, so a later call
    // can still set one up.
    if (_folderWatcher || !QFileInfo::exists(path()))
        return;
    _folderWatcher = std::make_unique<FolderWatcher>(this);
    _folderWatcher->setAccount(_accountState->account());
    connect(_folderWatcher.get(), &FolderWatcher::pathChanged, this,
            [this](const QString &changed) { slotWatchedPathChanged(changed, ChangeReason::Other); });
    connect(_folderWatcher.get(), &FolderWatcher::lostChanges, this, &Folder::slotNextSyncFullLocalDiscovery);
    connect(_folderWatcher.get(), &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    // Reactions to office lock files make sense when the server can lock files. If that becomes
    // known later, slotCapabilitiesChanged() adds the connections, and the unique type keeps a
    // handler from being connected twice.
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        connect(_folderWatcher.get(), &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased,
                Qt::UniqueConnection);
        connect(_folderWatcher.get(), &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound,
                Qt::UniqueConnection);
    }
    connect(_folderWatcher.get(), &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed,
            Qt::UniqueConnection);
    // The signals above are connected first, so that early reports are not lost. The notification
    // test comes after the start, because it needs a watcher at work.
    _folderWatcher->startWatching(path());
    _folderWatcher->startNotificationTest(path() + QStringLiteral(".parvell-watcher-test"));
    _folderWatcher->performSetPermissionsTest(path() + QStringLiteral(".brackwindpermissions.log"));
    connect(_engine.get(), &SyncEngine::lockFileDetected, _folderWatcher.get(),
            &FolderWatcher::slotLockFileDetectedExternally);
}

void Folder::disconnectFolderWatcher()
{
    if (!_folderWatcher)
        return;
    // The null receiver drops pathChanged for whoever listens, the lambda from
    // setupFolderWatcher() included. The other signals are cut for this folder alone.
    disconnect(_folderWatcher.get(), &FolderWatcher::pathChanged, nullptr, nullptr);
    disconnect(_folderWatcher.get(), &FolderWatcher::lostChanges, this, nullptr);
    disconnect(_folderWatcher.get(), &FolderWatcher::becameUnreliable, this, nullptr);
    disconnect(_folderWatcher.get(), &FolderWatcher::filesLockReleased, this, nullptr);
    disconnect(_folderWatcher.get(), &FolderWatcher::lockedFilesFound, this, nullptr);
    disconnect(_folderWatcher.get(), &FolderWatcher::filesLockImposed, this, nullptr);
}

void Folder::slotCapabilitiesChanged()
{
    // Connections that exist already stay when the capability goes away; this slot just adds them
    // when it appears.
    if (!_folderWatcher || !_accountState->account()->capabilities().filesLockAvailable())
        return;
    connect(_folderWatcher.get(), &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased,
            Qt::UniqueConnection);
    connect(_folderWatcher.get(), &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound,
            Qt::UniqueConnection);
}

void Folder::slotWatcherUnreliable(const QString &message)
{
    qCWarning(lcFolder) << "Folder watcher for" << path() << "became unreliable:" << message;
    Logger::instance()->postGuiLog(
            Theme::instance()->appNameGUI(),
            tr("Changes in synchronized folders could not be tracked reliably.\n\nThis means that the "
               "synchronization client might not upload local changes immediately and will instead only scan for "
               "local changes and upload them occasionally (every two hours by default).\n\n%1")
                    .arg(message));
}

void Folder::slotTerminateSync()
{
    qCInfo(lcFolder) << "folder " << alias() << " Terminating!";
    // Without a running engine nothing happens, so a download on demand goes on even though
    // isBusy() is true. The abort status is an interim one that slotSyncFinished() replaces.
    if (_engine->isSyncRunning()) {
        _engine->abort();
        setSyncStatus(SyncResult::SyncAbortRequested);
    }
}

void Folder::wipeForRemoval()
{
    // The watcher is cut off first, so that the deletions below are not taken for changes by the
    // user. The partial downloads are looked up in the journal and therefore go before it is
    // closed.
    disconnectFolderWatcher();
    slotDiscardDownloadProgress();
    FolderMan::instance()->socketApi()->slotUnregisterPath(alias());
    _journal.close();

    if (!QDir(path()).exists()) {
        qCCritical(lcFolder) << "db files are not going to be deleted, sync folder could not be found at" << path();
        return;
    }

    const QString db = _journal.databaseFilePath();
    if (QFile::exists(db)) {
        if (QFile::remove(db))
            qCInfo(lcFolder) << "wipe: Removed vazer StateDB " << db;
        else
            qCWarning(lcFolder) << "Failed to remove existing vazer StateDB " << db;
    } else {
        qCWarning(lcFolder) << "statedb is empty, can not remove.";
    }
    // Companion files that belong to the database. A missing one just makes QFile::remove() return
    // false, which is ignored.
    for (const char *suffix : {".ctmp", "-shm", "-wal", "-journal"})
        QFile::remove(db + QLatin1String(suffix));

    if (_vfs) {
        // Stop comes before unregister, and the connections are cut while the pointer is still
        // valid. From here on _vfs is null, and code that may run later has to test for it.
        _vfs->stop();
        _vfs->unregisterFolder();
        disconnectVfs();
        _vfs.reset();
    }
}

void Folder::slotAboutToRemoveAllFiles(SyncFileItem::Direction direction, const std::function<void(bool)> &callback)
{
    const QString text = direction == SyncFileItem::Down
            ? tr("A large number of files in the server have been deleted.\nPlease confirm if you'd like to proceed "
                 "with these deletions.\nAlternatively, you can restore all deleted files by uploading from '%1' "
                 "folder to the server.")
            : tr("A large number of files in your local '%1' folder have been deleted.\nPlease confirm if you'd like "
                 "to proceed with these deletions.\nAlternatively, you can restore all deleted files by downloading "
                 "them from the server.");
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Remove all files?"),
                                text.arg(Utility::shortenedName(displayLocalPath(), nullptr)), QMessageBox::NoButton,
                                nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // The folder's name is the user's: never taken for markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    // Kept for comparison with the clicked button when the box closes.
    QPushButton *proceedButton = box->addButton(tr("Proceed with Deletion"), QMessageBox::DestructiveRole);
    box->addButton(direction == SyncFileItem::Down ? tr("Restore Files to Server") : tr("Restore Files from Server"),
                   QMessageBox::AcceptRole);

    const bool wasPaused = syncPaused();
    // Paused while the question is open, so that no other run starts on the same deletions. The
    // state from before is put back with the answer.
    setSyncPaused(true);

    connect(box, &QMessageBox::finished, this, [this, box, proceedButton, callback, wasPaused] {
        // Deleting many files is never the answer to a closed window: only the explicit choice
        // proceeds.
        const bool cancel = box->clickedButton() != proceedButton;
        // The callback takes true for cancel, not for going ahead.
        callback(cancel);
        // The pause comes off first: a paused folder would not be queued.
        setSyncPaused(wasPaused);
        if (cancel) {
            FileSystem::setFolderMinimumPermissions(path());
            // With the file table empty the next run has no memory of the files, so one that is
            // missing on one side counts as new on the other instead of deleted. The empty ETag
            // makes the next check see a change.
            _journal.clearFileTable();
            _lastEtag.clear();
            slotScheduleThisFolder();
        }
    });
    // The box has no parent widget, so it is tied to the folder by hand and goes when the folder
    // does.
    connect(this, &QObject::destroyed, box, &QObject::deleteLater);
    // open() returns at once, and the answer comes through the finished signal above.
    box->open();
}

void Folder::removeLocalE2eFiles()
{
    qCDebug(lcFolder) << "Removing local E2EE files";
    QStringList toBlacklist;
    const QString root = cleanPath();
    const bool visited = _journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        if (!record.isValid() || !record.isE2eEncrypted() || !record.isDirectory())
            return;
        QString parent = QFileInfo(path() + record.path()).path();
        // Climbs from the record's parent towards the root: for "a/b/c" it looks at "a/b" and then
        // at "a". An encrypted parent ends the search, because excluding the topmost encrypted
        // folder covers those below it.
        while (parent.length() > root.length() && parent.startsWith(root)) {
            SyncJournalFileRecord parentRecord;
            const QString relativeParent = parent.mid(root.length() + 1);
            if (!_journal.getFileRecord(relativeParent, &parentRecord))
                qCWarning(lcFolder) << "Failed to get file record for" << parent;
            if (parentRecord.isE2eEncrypted())
                return;
            parent = QFileInfo(parent).path();
        }
        toBlacklist.append(Utility::trailingSlashPath(record.path()));
    });
    if (!visited) {
        qCWarning(lcFolder) << "Could not fetch E2EE folders to blacklist in this folder:" << path();
        return;
    }
    if (toBlacklist.isEmpty()) {
        qCWarning(lcFolder) << "No E2EE folders found at path" << path();
        return;
    }
    qCInfo(lcFolder) << "About to blacklist: " << toBlacklist;

    bool ok = false;
    const QStringList oldBlackList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    QStringList newBlackList = oldBlackList;
    QStringList changes;
    for (const QString &entry : std::as_const(toBlacklist)) {
        // A folder that was on the black list before stays out of changes, so this call does not
        // mark it for coming off the list later.
        if (!oldBlackList.contains(entry)) {
            newBlackList.append(entry);
            changes.append(entry);
        }
    }
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, newBlackList);
    // Earlier removals wait on this list too, until encryption is available again: add, never
    // replace.
    bool restoreOk = false;
    QStringList toRestore
            = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &restoreOk);
    for (const QString &entry : std::as_const(changes)) {
        if (!toRestore.contains(entry))
            toRestore.append(entry);
    }
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, toRestore);

    if (changes.isEmpty())
        return;
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
    // The running engine began with the old lists, so it is stopped before the new run is
    // requested.
    if (isBusy())
        slotTerminateSync();
    for (const QString &entry : std::as_const(changes)) {
        // Both sides have to be looked at again, or a run that trusts the journal for unchanged
        // folders could pass over the newly excluded ones.
        _journal.schedulePathForRemoteDiscovery(entry);
        schedulePathForLocalDiscovery(entry);
    }
    FolderMan::instance()->scheduleFolderForImmediateSync(this);
}

void Folder::slotFolderConflicts(const QString &folder, const QStringList &conflictPaths)
{
    // The dispatcher's signal serves the program's folders in common, so the alias sorts out the
    // others.
    if (folder != alias())
        return;
    const int known = _syncResult.newConflictCount() + _syncResult.oldConflictCount();
    // With 5 paths, 2 new conflicts and 1 old one known, the old count becomes 3. A list no longer
    // than the known count changes nothing.
    if (conflictPaths.size() > known)
        _syncResult.setOldConflictCount(int(conflictPaths.size()) - _syncResult.newConflictCount());
}

void Folder::acceptInvalidFileName(const QString &relativePath)
{
    _engine->addAcceptedInvalidFileName(relativePath);
}

void Folder::acceptCaseClashConflictFileName(const QString &relativePath)
{
    // A copy the user wrote into stays with its record; the case-clash dialog said so.
    if (!CaseClashConflictSolver::dropConflictCopy(&_journal, path(), relativePath))
        qCInfo(lcFolder) << "kept the case clash conflict copy" << relativePath;
}

void Folder::slotLogPropagationStart()
{
    _fileLog->appendLap(QStringLiteral("Propagation starts"));
}

void Folder::setSilenceErrorsUntilNextSync(bool silenceErrors)
{
    _silenceErrorsUntilNextSync = silenceErrors;
}

void Folder::slotHydrationStarts() { }

// A download on demand is no run of the folder: the last run's status stands.
void Folder::slotHydrationDone()
{
    Q_EMIT syncFinished(_syncResult);
    Q_EMIT syncStateChange();
}

void Folder::slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName)
{
    _syncResult.setStatus(SyncResult::Error);
    const QString message = tr("Virtual file download failed with code \"%1\", status \"%2\" and error message \"%3\"")
                                    .arg(QString::number(errorCode), QString::number(statusCode), errorString);
    _syncResult.appendErrorString(message);
    // Emitted ahead of the test for widgets, so a listener gets the error even in a program that
    // can show no dialog.
    Q_EMIT downloadErrorToShow(fileName, message);
    // A program without widgets (a test of the folder alone) has nobody to show it to.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    auto *dialog = new VfsDownloadErrorDialog(fileName, message);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->activateWindow();
    dialog->raise();
}

// --- settings entry and virtual files ---

void Folder::saveToSettings() const
{
    // The former entry goes first, because the group can have changed since it was written, and a
    // leftover would describe the same folder twice. The cast is needed because this method is
    // const, although erasing touches the settings and not the folder.
    const_cast<Folder *>(this)->eraseFromSettings();
    auto settings = _accountState->settings();

    // A second folder on the same local path moves this one from "Folders" to "Multifolders",
    // unless the legacy flag is set or placeholders send it to their own group.
    bool sharedPath = false;
    for (const Folder *other : FolderMan::instance()->map()) {
        if (other != this && other->cleanPath() == cleanPath())
            sharedPath = true;
    }
    const QString group
            = settingsGroupName(virtualFilesEnabled() || _saveWithPlaceholders, _saveInLegacyGroup || !sharedPath);
    settings->beginGroup(group);
    settings->beginGroup(FolderMan::aliasToSettingsKey(alias()));
    // The terms' pause is not the user's: after a restart the terms are checked again.
    FolderDefinition stored = _definition;
    stored.paused = _definition.paused && !_pausedForTerms;
    FolderDefinition::save(*settings, stored);
    settings->endGroup();
    settings->endGroup();
    settings->sync();
    qCInfo(lcFolder) << "Saved folder" << alias() << "to settings, status" << settings->status();
}

void Folder::eraseFromSettings()
{
    auto settings = _accountState->settings();
    // Which group the folder was last written to is not known here, so its keys are removed from
    // the three of them.
    for (const QString &group :
         {QStringLiteral("Folders"), QStringLiteral("Multifolders"), QStringLiteral("FoldersWithPlaceholders")}) {
        settings->beginGroup(group);
        for (const QString &key : FolderMan::settingsKeysOfAlias(alias()))
            settings->remove(key);
        settings->endGroup();
    }
}

bool Folder::virtualFilesEnabled() const
{
    // False while a switch of the mode is pending, even with a mode set, so that nobody relies on
    // virtual files halfway through.
    return _definition.virtualFilesMode != Vfs::Off && !isVfsOnOffSwitchPending() && _vfs;
}

bool Folder::supportsSelectiveSync() const
{
    // During a pending switch this is false as well, so then neither virtual files nor selective
    // sync is on offer.
    return !virtualFilesEnabled() && !isVfsOnOffSwitchPending();
}

Vfs::Mode Folder::bestAvailableVfsMode() const
{
    return HKV::bestAvailableVfsMode();
}

std::unique_ptr<Vfs> Folder::createVfs(Vfs::Mode mode) const
{
    return createVfsFromPlugin(mode);
}

void Folder::setVirtualFilesEnabled(bool enabled)
{
    Vfs::Mode newMode = _definition.virtualFilesMode;
    // Enabling a folder that already has a mode keeps that mode, and the comparison below then
    // ends the call.
    if (!enabled)
        newMode = Vfs::Off;
    else if (newMode == Vfs::Off)
        newMode = bestAvailableVfsMode();
    if (newMode == _definition.virtualFilesMode)
        return;

    // The new strategy first: when its plug-in fails, the folder keeps its files and its
    // current strategy instead of being left with none.
    std::unique_ptr<Vfs> newVfs = createVfs(newMode);
    if (!newVfs) {
        const QString message
                = tr("Could not switch the virtual files of %1 to \"%2\": the plug-in could not be loaded.")
                          .arg(alias(), Vfs::modeToString(newMode));
        qCWarning(lcFolder) << message;
        _syncResult.appendErrorString(message);
        Q_EMIT ProgressDispatcher::instance()->syncError(alias(), message, ErrorCategory::GenericError);
        return;
    }

    // The old placeholders are wiped while the strategy that made them is still running. It is
    // then stopped, unregistered and disconnected before its pointer is replaced.
    SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
    _vfs->stop();
    _vfs->unregisterFolder();
    disconnectVfs();

    _vfs.reset(newVfs.release());
    _definition.virtualFilesMode = newMode;
    // Runs after the pointer was replaced, as it reads the mode from the new strategy.
    const bool prepared = prepareVfs();
    if (prepared)
        startVfs();
    // Makes saveToSettings() choose the placeholder group even while virtualFilesEnabled() is
    // false because of a pending switch.
    _saveWithPlaceholders = newMode != Vfs::Off;
    // A strategy that did not start has no folder to convert.
    if (newMode != Vfs::Off && prepared)
        convertToVirtualFiles();
    saveToSettings();
}

void Folder::convertToVirtualFiles()
{
    SyncEngine::switchToVirtualFiles(path(), _journal, *_vfs);
    // The settings are written once more when saveSettingsAfterVfsSwitch() is called after the
    // conversion.
    _vfsSwitchSavePending = true;
}

void Folder::saveSettingsAfterVfsSwitch()
{
    if (!_vfsSwitchSavePending)
        return;
    // Cleared here, so further calls write nothing until the next conversion.
    _vfsSwitchSavePending = false;
    saveToSettings();
}

void Folder::setRootPinState(PinState state)
{
    // An empty relative path stands for the folder's root, from which files without a state of
    // their own inherit.
    if (!_vfs->setPinState(QString(), state))
        qCWarning(lcFolder) << "Could not set root pin state of" << alias();
    // The new state can concern files that no watcher report has named, so the next run has to
    // read the whole disk.
    slotNextSyncFullLocalDiscovery();
}

void Folder::addToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    QStringList list = _journal.getSelectiveSyncList(type, &ok);
    // A list that could not be read is left alone, since writing it back would lose its other
    // entries.
    if (!ok)
        return;
    list.append(Utility::trailingSlashPath(path));
    _journal.setSelectiveSyncList(type, list);
}

void Folder::removeFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    QStringList list = _journal.getSelectiveSyncList(type, &ok);
    if (!ok)
        return;
    // removeAll() also clears an entry that was stored twice.
    list.removeAll(Utility::trailingSlashPath(path));
    _journal.setSelectiveSyncList(type, list);
}

void Folder::moveToWhiteList(const QString &path)
{
    // Taken off the other two lists first, so the folder does not stand on lists that contradict
    // each other. No run is requested here; that is left to the caller.
    removeFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncUndecidedList);
    removeFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
    addToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

void Folder::moveToBlackList(const QString &path)
{
    removeFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncUndecidedList);
    removeFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
    addToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

void Folder::fixLegacyBlackListPath(const QString &path)
{
    // Entries without a leading slash already have the current form and are left as they are.
    if (!path.startsWith(QLatin1Char('/')))
        return;
    bool ok = false;
    QStringList list = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (ok) {
        // Removes the old text exactly as given, because the helper would add a trailing slash and
        // could miss it. For "/a/b/" that entry goes, and "a/b/" is added below.
        list.removeAll(path);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, list);
    }
    moveToBlackList(path.mid(1));
}

} // namespace HKV

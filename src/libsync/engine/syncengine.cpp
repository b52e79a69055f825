/*
 * Drives one sync run of a folder from start to end. startSync() first finishes what earlier runs
 * left, then sets up discovery; discovered items gather in _runItems, are sorted and checked for
 * mass deletion, and finishSync() hands them to a propagator. Each run that has begun ends in
 * finalize(), which frees the process-wide flag that allows one run at a time and emits
 * finished(). The rest of the code keeps the journal free of stale entries, schedules later runs
 * for locked files, and remembers which paths to scan and which files the engine itself touched.
 */
#include "syncengine.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "cleanuppollsjob.h"
#include "configfile.h"
#include "deletejob.h"
#include "discoveryphase.h"
#include "encryptionhelper.h"
#include "excludedfiles.h"
#include "filesystem.h"
#include "processdirectoryjob.h"
#include "quenmarkpropagator.h"
#include "syncfilestatus.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "unlockencryptfolderapijob.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSslSocket>

#include <algorithm>
#include <limits>

namespace HKV {

Q_LOGGING_CATEGORY(lcEngine, "brackwind.sync.engine", QtInfoMsg)

bool SyncEngine::s_anySyncRunning = false;
std::chrono::milliseconds SyncEngine::minimumFileAgeForUpload(2000);
// A function pointer, so the clock behind the touched-file times can be replaced. The default
// reads the reference time of QElapsedTimer in milliseconds.
qint64 (*SyncEngine::touchClockMs)() = [] {
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
};

namespace {

// The longest delay a QTimer holds: it counts milliseconds in an int.
constexpr qint64 maxScheduledSyncDelaySeconds = std::numeric_limits<int>::max() / 1000;

// File-transfer instructions: the ones under which a file's content moves.
bool isFileTransferInstruction(VAzerEnums::SyncInstructions instruction)
{
    // A rename, a removal or a metadata update moves no content, so resume data of such files
    // counts as stale.
    return instruction == VAzerEnums::VAZER_INSTRUCTION_CONFLICT || instruction == VAzerEnums::VAZER_INSTRUCTION_NEW
            || instruction == VAzerEnums::VAZER_INSTRUCTION_SYNC
            || instruction == VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE;
}

// The files whose content moves in this direction in the run, or would but waits out its
// back-off on the error blacklist: their resume data stays, so that the retry resumes.
QSet<QString> fileTransferPaths(const SyncFileItemVector &items, SyncFileItem::Direction direction)
{
    // The same paths serve for downloads and uploads, picked by direction. Folders are left out
    // because they have no resume data.
    QSet<QString> paths;
    for (const SyncFileItemPtr &item : items) {
        if (item->_direction == direction && item->_type == VAzerEnums::ItemTypeFile
            && (isFileTransferInstruction(item->_instruction) || item->_status == SyncFileItem::BlacklistedError))
            paths.insert(item->_file);
    }
    return paths;
}

} // namespace

SyncEngine::ScheduledSyncTimer::~ScheduledSyncTimer() = default;

SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &options,
                       const QString &remotePath, SyncJournalDb *journal)
    : _account(std::move(account))
    , _localPath(localPath)
    , _remotePath(remotePath)
    , _journal(journal)
    , _progress(std::make_unique<ProgressInfo>())
    , _syncOptions(options)
{
    // Qt needs these types registered to copy them into queued signals.
    qRegisterMetaType<SyncFileItem>("SyncFileItem");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    qRegisterMetaType<SyncFileItem::Status>("SyncFileItem::Status");
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileItemVector>("SyncFileItemVector");
    qRegisterMetaType<SyncFileItem::Direction>("SyncFileItem::Direction");

    // Local paths are built throughout as _localPath plus a relative path, so without the final
    // slash both parts would run together.
    HKV_ASSERT(localPath.endsWith(QLatin1Char('/')));

    _excludedFiles = std::make_unique<ExcludedFiles>(localPath);
    _fileStatusTracker = std::make_unique<SyncFileStatusTracker>(this);

    // Single-shot, because finalize() starts it after a run and startSync() stops it again. The
    // touched files thus outlast the run for a while, for change notices that arrive late.
    _clearTouchedFilesTimer.setSingleShot(true);
    _clearTouchedFilesTimer.setInterval(touchedFilesKeptMs);
    connect(&_clearTouchedFilesTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);

    // Direct: the time is stored before any queued receiver of finished() looks at the journal.
    connect(
            this, &SyncEngine::finished, this,
            [this](bool) {
                // The flag of the signal is ignored, so the time is stored after a failed run as
                // well. The next start hands it to discovery.
                _journal->keyValueStoreSet(QStringLiteral("last_sync"),
                                           QVariant::fromValue<qint64>(QDateTime::currentSecsSinceEpoch()));
            },
            Qt::DirectConnection);
}

SyncEngine::~SyncEngine()
{
    // Called first, while the journal and the discovery are still there for finalize() to use.
    abort();
    // A propagation aborts on its own time and never reaches finalize() of a gone engine: the
    // process must not stay held for every other folder's runs.
    if (_runActive) {
        s_anySyncRunning = false;
        _runActive = false;
    }
    _excludedFiles.reset();
}

// --- Start of a run ---

void SyncEngine::startSync()
{
    // Before anything that touches the journal or the server: a start during a run must not
    // disturb the running folder's polls and locks.
    if (s_anySyncRunning || _runActive || _leftoversRunning)
        return;

    // The start may pass here several times. With a poll and a lock left over, the first call
    // starts the poll clean-up, the second the unlocking, and the third goes on to the run.
    // _leftOverLocksReleased lets that third call through and is cleared by the same test, so the
    // next run looks for locks again.
    if (_journal->exists()) {
        if (!_journal->getPollInfos().isEmpty()) {
            qCInfo(lcEngine) << "Finish Poll jobs before starting a sync";
            auto *job = new CleanupPollsJob(_account, _journal, _localPath, _syncOptions._vfs, this);
            connect(job, &CleanupPollsJob::finished, this, &SyncEngine::resumeStartAfterLeftovers);
            connect(job, &CleanupPollsJob::aborted, this, [this](const QString &error, ErrorCategory category) {
                // Cleared before the slot runs, since that slot ends the start through finalize().
                _leftoversRunning = false;
                slotCleanPollsJobAborted(error, category);
            });
            // Set before the job starts, so that a signal it emits at once finds the flag in place
            // and can clear it.
            _leftoversRunning = true;
            job->start();
            return;
        }
        // Discovery reads the folders' metadata only once the server has rolled back what a
        // lock left unfinished: read before, it would be taken for the folders' state.
        if (!std::exchange(_leftOverLocksReleased, false) && releaseLeftOverFolderLocks())
            return;
    }

    const auto encryptionStatus
            = EncryptionStatusEnums::toDbEncryptionStatus(EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                    _account->capabilities().clientSideEncryptionVersion()));
    // Folders whose stored encryption status is below what the server's API version offers are
    // marked, so that this run's discovery asks the server about them even when nothing else has
    // changed.
    _journal->listAllE2eeFoldersWithEncryptionStatusLessThan(
            static_cast<int>(encryptionStatus),
            [this](const SyncJournalFileRecord &record) { _journal->schedulePathForRemoteDiscovery(record._path); });

    // From this point each early exit has to go through finalize(). A bare return would leave the
    // flag set and block the runs of all folders in this process.
    s_anySyncRunning = true;
    _runActive = true;
    // The results of the previous run are reset here rather than at its end, so receivers of
    // finished() can still read whether another run is needed.
    _anotherSyncNeeded = NoFollowUp;
    _clearTouchedFilesTimer.stop();
    _hasKeptItems = false;
    _hasRemovals = false;
    _conflictFilesSeen.clear();
    _progress->reset();

    if (!QFileInfo::exists(_localPath)) {
        // The folder may be on a drive that is not mounted at the moment, so another attempt is
        // asked for later, not at once.
        _anotherSyncNeeded = FollowUpLater;
        failStart(QStringLiteral("Unable to find local sync folder."));
        return;
    }

    const qint64 minFree = criticalFreeSpaceLimit();
    const qint64 freeBytes = Utility::freeDiskSpace(_localPath);
    // A negative value means the space could not be determined. That is logged and the run goes
    // on; just a known shortage stops it.
    if (freeBytes < 0) {
        qCWarning(lcEngine) << "Could not determine free space available at" << _localPath;
    } else if (freeBytes < minFree) {
        qCWarning(lcEngine) << "Too little space available at" << _localPath << ". Have" << freeBytes
                            << "bytes and require at least" << minFree << "bytes";
        // An immediate retry would meet the same full disk.
        _anotherSyncNeeded = FollowUpLater;
        failStart(tr("Only %1 are available, need at least %2 to start",
                     "Placeholders are postfixed with file sizes using Utility::octetsToString()")
                          .arg(Utility::octetsToString(freeBytes), Utility::octetsToString(minFree)));
        return;
    } else {
        qCInfo(lcEngine) << "There are" << freeBytes << "bytes available at" << _localPath;
    }

    _runItems.clear();
    _hasItemsToPropagate = false;
    if (_journal->exists())
        qCInfo(lcEngine) << "Sync with existing sync journal";
    else
        qCInfo(lcEngine) << "New sync (no sync journal exists)";
    qCInfo(lcEngine) << "Using Qt " << qVersion() << " SSL library " << QSslSocket::sslLibraryVersionString() << " on "
                     << Utility::platformName();

    // From here to the run's end the journal looks for its file at its commits only.
    _journal->beginRun();
    if (!_journal->open()) {
        qCWarning(lcEngine) << "No way to create a sync journal!";
        failStart(tr("Unable to open or create the local sync database. Make sure you have write access in the "
                     "sync folder."));
        return;
    }

    _journal->clearEtagStorageFilter();
    _journal->forgetE2EeFolderReadsInRun();
    // Conflict files are excluded when the server does not want them uploaded. The capability can
    // change between runs, so it is applied at each start.
    _excludedFiles->setExcludeConflictFiles(!_account->capabilities().uploadConflictFiles());
    // Kept apart from the request, which finalize() resets to a full scan.
    _runLocalDiscoveryStyle = _requestedLocalDiscoveryStyle;

    // With an empty suffix a placeholder could not be told from a real file by its name.
    if (_syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WithSuffix
        && _syncOptions._vfs->fileSuffix().isEmpty()) {
        failStart(tr("Using virtual files with suffix, but suffix is not set"));
        return;
    }

    bool ok = false;
    const QStringList selectiveSyncBlackList
            = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // A list that cannot be read must not pass for an empty one: the run would then treat folders
    // the user has deselected as selected.
    if (!ok) {
        qCWarning(lcEngine) << "Could not retrieve selective sync list from DB";
        failStart(tr("Unable to read the blacklist from the local database"));
        return;
    }
    qCInfo(lcEngine) << (selectiveSyncBlackList.isEmpty() ? "NOT Using Selective Sync" : "Using Selective Sync");

    processCaseClashConflictsBeforeDiscovery();

    _stopWatch.start();
    _progress->_status = ProgressInfo::Starting;
    Q_EMIT transmissionProgress(*_progress);
    qCInfo(lcEngine) << "#### Discovery start ####################################################";
    qCInfo(lcEngine) << "Server" << _account->serverVersion() << (_account->isHttp2Supported() ? "Using HTTP/2" : "");
    _progress->_status = ProgressInfo::Discovery;
    Q_EMIT transmissionProgress(*_progress);

    // Remnants are gathered anew by each discovery. One from an earlier run could meanwhile name a
    // folder the user needs.
    _remnantReadOnlyFolders.clear();
    _discovery = std::make_unique<DiscoveryPhase>();
    _discovery->_filesystemPermissionsReliable = _filesystemPermissionsReliable;
    _discovery->_acceptedInvalidNames = _acceptedInvalidFileNames;
    _discovery->_account = _account;
    _discovery->_excludedFiles = _excludedFiles.get();
    // An exclude file in the sync root adds to the other lists. It is loaded before discovery
    // starts, so its patterns hold for this run.
    const QString excludeFilePath = _localPath + QStringLiteral(".sync-exclude.lst");
    if (FileSystem::fileExists(excludeFilePath)) {
        _excludedFiles->addExcludeFilePath(excludeFilePath);
        _excludedFiles->reloadExcludeFiles();
    }
    _discovery->_journal = _journal;
    // Discovery gets both roots with a trailing slash, whatever form the engine was given.
    _discovery->_localRootPath = Utility::trailingSlashPath(_localPath);
    _discovery->_remoteRootPath = Utility::trailingSlashPath(_remotePath);
    _discovery->_syncOptions = _syncOptions;
    // Discovery asks the engine for each folder whether to read it from disk, which is where the
    // paths given to setLocalDiscoveryOptions() take effect.
    _discovery->_shouldDiscoverLocally = [this](const QString &path) { return shouldDiscoverLocally(path); };
    _discovery->setSelectiveSyncBlackList(selectiveSyncBlackList);
    const QStringList selectiveSyncWhiteList
            = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok);
    // The second list gets the same treatment as the first. By now the discovery object exists,
    // and finalize() disposes of it.
    if (!ok) {
        qCWarning(lcEngine) << "Unable to read selective sync list, aborting.";
        failStart(tr("Unable to read from the sync journal."));
        return;
    }
    _discovery->setSelectiveSyncWhiteList(selectiveSyncWhiteList);

    const Capabilities &capabilities = _account->capabilities();
    _discovery->_forbiddenFilenames = capabilities.forbiddenFilenames();
    _discovery->_forbiddenBasenames = capabilities.forbiddenFilenameBasenames();
    _discovery->_forbiddenExtensions = capabilities.forbiddenFilenameExtensions();
    _discovery->_forbiddenCharacters = capabilities.forbiddenFilenameCharacters();
    if (!_discovery->_forbiddenFilenames.isEmpty() && !_discovery->_forbiddenBasenames.isEmpty()
        && !_discovery->_forbiddenExtensions.isEmpty() && !_discovery->_forbiddenCharacters.isEmpty()) {
        _enforceWindowsFileNameCompatibility = true;
        _discovery->_enforceWindowsNames = _enforceWindowsFileNameCompatibility;
    }

    QString invalidFilenamePattern = capabilities.invalidFilenameRegex();
    // Null and empty differ here: null means no pattern is known, and servers before 8.1.0 then
    // get the built-in one. An empty pattern that is not null means no restriction.
    if (invalidFilenamePattern.isNull() && _account->serverVersionInt() < Account::makeServerVersion(8, 1, 0))
        invalidFilenamePattern = QStringLiteral(R"([\\:?*"<>|])");
    if (!invalidFilenamePattern.isEmpty())
        _discovery->_invalidNameRegex = QRegularExpression(invalidFilenamePattern);
    _discovery->_serverBlacklistedNames = capabilities.blacklistedFiles();
    _discovery->_ignoreHiddenFiles = _ignoreHiddenFiles;

    connect(_discovery.get(), &DiscoveryPhase::itemDiscovered, this, &SyncEngine::slotItemDiscovered);
    connect(_discovery.get(), &DiscoveryPhase::newBigFolder, this, &SyncEngine::newBigFolder);
    connect(_discovery.get(), &DiscoveryPhase::existingFolderNowBig, this, &SyncEngine::existingFolderNowBig);
    connect(_discovery.get(), &DiscoveryPhase::fatalError, this,
            [this](const QString &errorString, ErrorCategory category) {
                // The failed discovery's later reports must not reach the next run.
                disconnect(_discovery.get(), nullptr, this, nullptr);
                Q_EMIT syncError(errorString, category);
                finalize(false);
            });
    connect(_discovery.get(), &DiscoveryPhase::finished, this, &SyncEngine::slotDiscoveryFinished);
    connect(_discovery.get(), &DiscoveryPhase::silentlyExcluded, _fileStatusTracker.get(),
            &SyncFileStatusTracker::slotAddSilentlyExcluded);
    connect(_discovery.get(), &DiscoveryPhase::remnantReadOnlyFolderDiscovered, this,
            &SyncEngine::remnantReadOnlyFolderDiscovered);
    connect(_discovery.get(), &DiscoveryPhase::seenLockedFile, this, &SyncEngine::seenLockedFile);

    // A run for one item narrows discovery to that path. The options are used up by the run, since
    // finalize() clears them.
    if (_singleItemDiscoveryOptions.isValid()) {
        _discovery->_listExclusiveFiles.clear();
        _discovery->_listExclusiveFiles.push_back(_singleItemDiscoveryOptions.itemPath);
    }

    const qint64 lastSync = _journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0);
    ProcessDirectoryJob *discoveryJob = nullptr;
    if (_singleItemDiscoveryOptions.isValid() && _singleItemDiscoveryOptions.directoryItem) {
        // The stored fingerprint is filled in, so that finishSync() sees no change and does not
        // mistake this narrow run for a restored server.
        _discovery->_dataFingerprint = _journal->dataFingerprint();
        const QString &dir = _singleItemDiscoveryOptions.directoryPath;
        ProcessDirectoryJob::PathTuple path;
        // The folder has the same path on both sides and before and after the run, as no rename is
        // in play at the starting point.
        path._original = path._target = path._server = path._local = dir;
        SyncJournalFileRecord record;
        // Both tests are needed: the call can succeed without finding a row, which leaves the
        // record invalid.
        const bool found = _journal->getFileRecord(_singleItemDiscoveryOptions.directoryItem->_file, &record)
                && record.isValid();
        // Without virtual files everything is kept locally. With them, a folder missing from the
        // journal starts as online only, a stored state is used as it is, and a known folder
        // without one is unspecified.
        PinState pinState = PinState::AlwaysLocal;
        if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::Off) {
            if (!found)
                pinState = PinState::OnlineOnly;
            else if (const auto stored = _journal->internalPinStates().rawForPath(dir.toUtf8()))
                pinState = *stored;
            else
                pinState = PinState::Unspecified;
        }
        // The discovery object is the job's parent, so deleting it takes the job along. A folder
        // the journal does not know is discovered as one whose parent has no database entry.
        discoveryJob = new ProcessDirectoryJob(
                _discovery.get(), pinState, path, _singleItemDiscoveryOptions.directoryItem, SyncFileItemPtr(),
                found ? ProcessDirectoryJob::NormalQuery : ProcessDirectoryJob::ParentDontExist, lastSync,
                _discovery.get());
    } else {
        // This is also the path for a single item directly in the root, where directoryPath is "/"
        // and no directory item is needed.
        discoveryJob = new ProcessDirectoryJob(_discovery.get(), PinState::AlwaysLocal, lastSync, _discovery.get());
    }
    _discovery->startJob(discoveryJob);
    connect(discoveryJob, &ProcessDirectoryJob::etag, this, &SyncEngine::slotRootEtagReceived);
    connect(discoveryJob, &ProcessDirectoryJob::updatedRootFolderQuota, _account.data(),
            &Account::rootFolderQuotaChanged);
    connect(discoveryJob, &ProcessDirectoryJob::rootFileIdReceived, this, &SyncEngine::slotRootFileIdReceived);
    connect(_discovery.get(), &DiscoveryPhase::addErrorToGui, this, &SyncEngine::addErrorToGui);
}

// Reports the error before the run ends, so receivers of finished() already know the reason.
// Callers have to return right afterwards, because finalize() has disposed of the discovery.
void SyncEngine::failStart(const QString &message)
{
    Q_EMIT syncError(message, ErrorCategory::GenericError);
    finalize(false);
}

// Reached once the poll clean-up has finished or the last unlock has answered. It ends the start
// when that was aborted or overtaken, and otherwise enters startSync() again for the next stage.
void SyncEngine::resumeStartAfterLeftovers()
{
    _leftoversRunning = false;
    // Every end of the clean-up finishes the start, or the folder manager would wait for this
    // folder for ever.
    if (_abortRequestedDuringLeftovers) {
        // The leftovers are done; the run that was aborted meanwhile does not start.
        _abortRequestedDuringLeftovers = false;
        // The run that would have used up this flag does not take place. Left set, it would make
        // the next start skip its own unlocking.
        _leftOverLocksReleased = false;
        qCInfo(lcEngine) << "Sync aborted while finishing what earlier runs left";
        finalize(false);
        return;
    }
    if (s_anySyncRunning) {
        // Another engine began meanwhile, so the run cannot follow: the start still ends, and
        // the folder is tried again later.
        qCInfo(lcEngine) << "Another sync began while what earlier runs left was finished";
        // Cleared for the same reason as after an abort: the later attempt has to look at the
        // locks again.
        _leftOverLocksReleased = false;
        _anotherSyncNeeded = FollowUpLater;
        finalize(false);
        return;
    }
    startSync();
}

// Returns true when unlock requests are under way and the start has to wait for them. With no
// locks, or none that can be lifted now, it returns false and the start goes on.
bool SyncEngine::releaseLeftOverFolderLocks()
{
    const auto lockedFolders = _journal->e2EeLockedFolders();
    QList<UnlockEncryptFolderApiJob *> unlocks;
    auto *e2e = _account->e2e();
    for (const auto &[folderId, encryptedToken] : lockedFolders) {
        qCInfo(lcEngine) << "start unlock job for folderId:" << folderId;
        if (!e2e->isInitialized() || !e2e->getCertificateInformation().canDecrypt()) {
            // The keys are not loaded yet (or still being set up): the token is kept for a
            // later run.
            qCInfo(lcEngine) << "end-to-end encryption keys not loaded, the lock stays for now";
            continue;
        }
        // The journal holds the token encrypted with the user's own certificate. What comes out is
        // base64 text, which is decoded before it is sent as the token.
        const auto token = EncryptionHelper::decryptStringAsymmetric(e2e->getCertificateInformation(),
                                                                     e2e->paddingMode(), *e2e, encryptedToken);
        if (!token) {
            // A token that cannot be decrypted with the loaded keys never will be: keeping it
            // would stop every later start at this point. The server lets the lock time out.
            qCWarning(lcEngine) << "decrypt failed";
            _journal->deleteE2EeLockedFolder(folderId);
            continue;
        }
        // The unlock removes the row once the server released the lock; the rollback discards
        // the metadata change left unfinished under it.
        auto *unlock
                = new UnlockEncryptFolderApiJob(_account, folderId, QByteArray::fromBase64(*token), _journal, this);
        // The client that took the lock did not finish its change, so the server is asked to drop
        // it rather than keep half of it.
        unlock->setShouldRollbackMetadataChanges(true);
        unlocks.append(unlock);
    }
    if (unlocks.isEmpty())
        return false;
    // Whatever the answers, the run follows once: a lock the server did not release stays for
    // the next run.
    _leftoversRunning = true;
    // A shared counter, since the handlers outlive this call. With three unlocks it goes 3, 2, 1,
    // 0, and the last answer resumes the start whichever order they come in.
    auto pending = std::make_shared<qsizetype>(unlocks.size());
    for (UnlockEncryptFolderApiJob *unlock : std::as_const(unlocks)) {
        // Connected before the jobs start, because a job that refuses its file id emits done()
        // from within start(). Waiting for done() rather than success() also counts the failures.
        connect(unlock, &UnlockEncryptFolderApiJob::done, this, [this, pending] {
            if (--*pending > 0)
                return;
            _leftOverLocksReleased = true;
            resumeStartAfterLeftovers();
        });
    }
    for (UnlockEncryptFolderApiJob *unlock : std::as_const(unlocks))
        unlock->start();
    return true;
}

// The server is asked again about each folder that holds a recorded case clash, so that a clash
// that has been resolved there is noticed. The set keeps a folder with several clashes from being
// scheduled more than once.
void SyncEngine::processCaseClashConflictsBeforeDiscovery()
{
    QSet<QString> folders;
    const QByteArrayList paths = _journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : paths) {
        const qsizetype slash = path.lastIndexOf('/');
        // For "a/b/x.txt" the folder is "a/b". A path without a slash lies directly in the root
        // and schedules nothing.
        if (slash >= 0)
            folders.insert(QString::fromUtf8(path.left(slash)));
    }
    for (const QString &folder : std::as_const(folders))
        _journal->schedulePathForRemoteDiscovery(folder);
}

// --- From discovery to propagation ---

void SyncEngine::slotRootEtagReceived(const QByteArray &etag, const QDateTime &time)
{
    // The first etag of the engine's life is kept and reported; later ones are dropped here, and
    // neither finalize() nor startSync() clears it.
    if (!_knownRootEtag.isEmpty())
        return;
    qCDebug(lcEngine) << "Root etag:" << etag;
    _knownRootEtag = etag;
    Q_EMIT rootEtag(_knownRootEtag, time);
}

void SyncEngine::slotRootFileIdReceived(qint64 fileId, const QByteArray &instanceId)
{
    // Ids of 0 or below are no valid answer and leave the flag unset, so a later run can still
    // report the id.
    if (_rootFileIdReported || fileId <= 0)
        return;
    _rootFileIdReported = true;
    Q_EMIT rootFileIdReceived(fileId, instanceId);
}

void SyncEngine::slotNewItem(const SyncFileItemPtr &item)
{
    _progress->adjustTotalsForFile(*item);
}

void SyncEngine::slotFolderDiscovered(bool local, const QString &folder)
{
    // At most one progress signal in 200 ms: discovery can pass many folders in that time. The
    // names of folders skipped here are not shown.
    if (_folderProgressThrottle.isValid() && _folderProgressThrottle.elapsed() < 200)
        return;
    _folderProgressThrottle.start();
    if (local) {
        // One of the two names is filled and the other emptied, so a receiver can tell which side
        // is being read.
        _progress->_currentDiscoveredLocalFolder = folder;
        _progress->_currentDiscoveredRemoteFolder.clear();
    } else {
        _progress->_currentDiscoveredRemoteFolder = folder;
        _progress->_currentDiscoveredLocalFolder.clear();
    }
    Q_EMIT transmissionProgress(*_progress);
}

void SyncEngine::sortItems(SyncFileItemVector &items)
{
    // One sort instead of an insertion per item. Reversing first makes the stable sort leave
    // equal items newest first, as the insertion at the lower bound did.
    std::reverse(items.begin(), items.end());
    // Of two equal items found in the order first, second, the reversed list holds second, first,
    // and a stable sort keeps them so.
    std::stable_sort(items.begin(), items.end());
}

void SyncEngine::slotDiscoveryFinished()
{
    // An abort may have taken the discovery away before this call.
    if (!_discovery)
        return;

    qCInfo(lcEngine) << "#### Discovery end #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Discovery Finished")) << "ms";

    if (!_journal->open()) {
        qCWarning(lcEngine) << "Bailing out, DB failure";
        Q_EMIT syncError(tr("Cannot open the sync journal"), ErrorCategory::GenericError);
        finalize(false);
        return;
    }
    // What discovery wrote is committed now, so that it survives a failure in the later phases.
    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));

    _progress->_currentDiscoveredRemoteFolder.clear();
    _progress->_currentDiscoveredLocalFolder.clear();
    _progress->_status = ProgressInfo::Reconcile;
    Q_EMIT transmissionProgress(*_progress);

    // Sorting comes before the checks below, and the propagator receives the items in this order.
    sortItems(_runItems);

    if (shouldRestartSync()) {
        qCInfo(lcEngine) << "Restarting sync as discovery results might be incomplete.";
        _anotherSyncNeeded = FollowUpLater;
        // Set before the run ends, because the next run reads it. shouldRestartSync() then returns
        // false, the flag is cleared below, and the run proceeds, so two restarts in a row cannot
        // happen.
        _restartedOnce = true;
        finalize(false);
        return;
    }
    _restartedOnce = false;

    // When this returns true, the run has either been ended or waits for the user's answer, which
    // arrives in cancelSyncOrContinue(). Nothing has been removed by then.
    if (handleMassDeletion())
        return;
    if (!_remnantReadOnlyFolders.isEmpty())
        handleRemnantReadOnlyFolders();
    finishSync();
}

bool SyncEngine::shouldRestartSync() const
{
    if (_restartedOnce)
        return false;
    if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::WindowsCfApi)
        return false;
    // A removal going up means that a local file seems to be gone. Deleting it on the server
    // cannot be undone from here, so one more discovery has to confirm it.
    return std::any_of(_runItems.cbegin(), _runItems.cend(), [](const SyncFileItemPtr &item) {
        return item->_instruction == VAzerEnums::VAZER_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up;
    });
}

void SyncEngine::cancelSyncOrContinue(bool cancel)
{
    if (cancel) {
        qCInfo(lcEngine) << "User aborted sync";
        finalize(false);
    } else {
        // handleMassDeletion() ended the journal's run before it asked, so it is begun again
        // before propagation writes to it.
        _journal->beginRun();
        finishSync();
    }
}

void SyncEngine::finishSync()
{
    // The stored value is that of the last run that got through. An empty one means there is
    // nothing to compare with yet.
    const QByteArray storedFingerprint = _journal->dataFingerprint();
    // A server that sends no fingerprint tells nothing about a restore: only a different one
    // does, or every download would become a conflict and every deletion a re-upload.
    if (!storedFingerprint.isEmpty() && _discovery && !_discovery->_dataFingerprint.isEmpty()
        && _discovery->_dataFingerprint != storedFingerprint) {
        qCInfo(lcEngine) << "data fingerprint changed, assume restore from backup" << storedFingerprint
                         << _discovery->_dataFingerprint;
        restoreOldFiles(_runItems);
    }

    // Locked files bring their own waiting times, so they get a timer instead of a follow-up at
    // once, which would find them still locked.
    if (_discovery && _discovery->_anotherSyncNeeded && !_discovery->_delayedSyncPaths.isEmpty())
        slotScheduleFilesDelayedSync();
    else if (_discovery && _discovery->_anotherSyncNeeded && _anotherSyncNeeded == NoFollowUp)
        _anotherSyncNeeded = FollowUpNow;

    if (_discovery && !_discovery->_cancelDelayedSyncPaths.isEmpty())
        slotUnscheduleFilesDelayedSync();

    // The removal may have freed the space or the name that the failed upload lacked, so it is
    // worth trying again straight away.
    if (_discovery && _discovery->_sawDownloadRemoval && _discovery->_sawUploadError)
        _anotherSyncNeeded = FollowUpNow;

    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate) #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate)")) << "ms";
    // Discovery has finished asking shouldDiscoverLocally(), so the list is no longer needed.
    _localDiscoveryPaths.clear();
    // Receivers see the items before the propagator owns them; _runItems is moved away further
    // down.
    Q_EMIT aboutToPropagate(_runItems);
    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate OK) #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate OK)")) << "ms";

    _progress->_status = ProgressInfo::Propagation;
    Q_EMIT transmissionProgress(*_progress);
    _progress->startEstimateUpdates();

    // Committed before files are touched, so the journal on disk is up to date when propagation
    // begins.
    _journal->commit(QStringLiteral("post treewalk"));

    _propagator = QSharedPointer<QuenmarkPropagator>::create(_account, _localPath, _remotePath, _journal,
                                                             _bulkUploadBlackList);
    _propagator->setSyncOptions(_syncOptions);
    _propagator->setTransferJobFactory(&_transferJobs);
    _propagator->setExcludedFiles(_excludedFiles.get(), _ignoreHiddenFiles);
    connect(_propagator.data(), &QuenmarkPropagator::itemCompleted, this, &SyncEngine::slotItemCompleted);
    connect(_propagator.data(), &QuenmarkPropagator::progress, this, &SyncEngine::slotProgress);
    // Queued, because the slot ends in finalize(), which drops the propagator. A direct call could
    // destroy it while it is still inside its own signal.
    connect(_propagator.data(), &QuenmarkPropagator::finished, this, &SyncEngine::slotPropagationFinished,
            Qt::QueuedConnection);
    connect(_propagator.data(), &QuenmarkPropagator::seenLockedFile, this, &SyncEngine::seenLockedFile);
    connect(_propagator.data(), &QuenmarkPropagator::touchedFile, this, &SyncEngine::slotAddTouchedFile);
    connect(_propagator.data(), &QuenmarkPropagator::insufficientLocalStorage, this,
            &SyncEngine::slotInsufficientLocalStorage);
    connect(_propagator.data(), &QuenmarkPropagator::insufficientRemoteStorage, this,
            &SyncEngine::slotInsufficientRemoteStorage);
    connect(_propagator.data(), &QuenmarkPropagator::newItem, this, &SyncEngine::slotNewItem);

    // A new propagator knows no limits yet. The engine kept the values from the last call, so they
    // are applied again.
    setNetworkLimits(_uploadLimit, _downloadLimit);

    // The three clean-ups need the items, which the propagator takes over below, and the first
    // also needs the propagator's path lookup. They therefore belong between its creation and its
    // start.
    deleteStaleDownloadInfos(_runItems);
    deleteStaleUploadInfos(_runItems);
    deleteStaleErrorBlacklistEntries(_runItems);
    _journal->commit(QStringLiteral("post stale entry removal"));

    // Discovery always emits its own progress, but started() is left out when nothing needs to be
    // carried out.
    if (_hasItemsToPropagate)
        Q_EMIT started();

    // The list grew by doubling while discovery filled it, and the job tree built now holds
    // every item a second time: the room it never used goes first.
    _runItems.squeeze();
    _propagator->start(std::move(_runItems));
    // clear() would keep the list's room for every item through the whole propagation.
    _runItems = SyncFileItemVector();

    qCInfo(lcEngine) << "#### Post-Reconcile end #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Post-Reconcile Finished")) << "ms";
}

// Used when the server seems to have been restored from a backup and may offer older content than
// the client has. Downloads that would overwrite a file become conflicts, so both versions stay,
// and local removals become uploads.
void SyncEngine::restoreOldFiles(SyncFileItemVector &items)
{
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        // Uploads already favour the local side, and removals caused by the user's folder
        // selection are wanted whatever the server's state.
        if (item->_direction != SyncFileItem::Down || item->_isSelectiveSync)
            continue;
        switch (item->_instruction) {
        case VAzerEnums::VAZER_INSTRUCTION_SYNC:
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            item->_instruction = VAzerEnums::VAZER_INSTRUCTION_CONFLICT;
            break;
        case VAzerEnums::VAZER_INSTRUCTION_REMOVE:
            // A virtual file has no content here that could be uploaded, so its removal stands.
            if (item->_type != VAzerEnums::ItemTypeVirtualFile
                && item->_type != VAzerEnums::ItemTypeVirtualFileDownload) {
                qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
                item->_instruction = VAzerEnums::VAZER_INSTRUCTION_NEW;
                item->_direction = SyncFileItem::Up;
            }
            break;
        default:
            break;
        }
    }
}

void SyncEngine::setNetworkLimits(int upload, int download)
{
    // Stored even when no propagator exists, since the limits can be set between runs;
    // finishSync() passes them to the next one.
    _uploadLimit = upload;
    _downloadLimit = download;
    if (!_propagator)
        return;
    _propagator->_uploadLimit = upload;
    _propagator->_downloadLimit = download;
    if (upload != 0 || download != 0)
        qCInfo(lcEngine) << "Network Limits (down/up) " << download << upload;
}

// --- Completion, finalisation and abort ---

void SyncEngine::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    // Progress is brought up to date first, so receivers of itemCompleted() see totals that
    // include the item.
    _progress->setProgressComplete(*item);
    Q_EMIT transmissionProgress(*_progress);
    Q_EMIT itemCompleted(item, category);
    detectFileLock(item);
}

void SyncEngine::slotProgress(const SyncFileItem &item, qint64 current)
{
    _progress->setProgressItem(item, current);
    Q_EMIT transmissionProgress(*_progress);
}

void SyncEngine::slotPropagationFinished(SyncFileItem::Status status)
{
    // A follow-up already decided on earlier in the run, such as a later one, is not replaced by
    // an immediate one.
    if (_propagator && _propagator->_anotherSyncNeeded && _anotherSyncNeeded == NoFollowUp)
        _anotherSyncNeeded = FollowUpNow;

    // An unknown fingerprint must not replace a known one: the next run would miss a restore.
    if ((status == SyncFileItem::Success || status == SyncFileItem::BlacklistedError) && _discovery
        && !_discovery->_dataFingerprint.isEmpty())
        _journal->setDataFingerprint(_discovery->_dataFingerprint);

    // Both maintenance steps look up local paths through the propagator, so they must run before
    // finalize() drops it.
    conflictRecordMaintenance();
    caseClashConflictRecordMaintenance();

    _journal->deleteStaleFlagsEntries();
    _journal->commit(QStringLiteral("All Finished."), false);

    _progress->_lastCompletedItem = SyncFileItem();
    _progress->_status = ProgressInfo::Done;
    Q_EMIT transmissionProgress(*_progress);

    // A run with blacklisted errors keeps its fingerprint above, yet is reported as not
    // successful.
    finalize(status == SyncFileItem::Success);
}

// The common end of a run, whether it succeeded, failed at the start or was aborted. It also
// serves starts that ended during the clean-up, when no discovery, propagator or run flag exists,
// so each part has to cope with their absence.
void SyncEngine::finalize(bool success)
{
    _singleItemDiscoveryOptions = {};
    // An answer to this run's mass-deletion question can no longer reach any run.
    delete _massDeletionQuestion;

    qCInfo(lcEngine) << "Sync run took " << _stopWatch.addLapTime(QStringLiteral("Sync Finished")) << "ms";
    _stopWatch.stop();

    // This may be called from a signal of the discovery itself, so it is deleted later by the
    // event loop. Releasing the pointer at once tells the other methods that no discovery is left.
    if (_discovery)
        _discovery.release()->deleteLater();

    // The flag of the process is this engine's only while this engine runs: a start that failed
    // before its run began (the polls' clean-up) must not free another engine's run.
    if (_runActive)
        s_anySyncRunning = false;
    // Cleared before finished() goes out, so that a receiver does not find this run still marked
    // as active.
    _runActive = false;
    _journal->forgetE2EeFolderReadsInRun();
    _journal->endRun();

    Q_EMIT finished(success);

    if (_account->shouldSkipE2eeMetadataChecksumValidation()) {
        qCDebug(lcEngine) << "shouldSkipE2eeMetadataChecksumValidation was set. Sync is finished, so resetting it...";
        // Skipping the checksum validation is granted for a single run, so it is withdrawn at its
        // end.
        _account->resetShouldSkipE2eeMetadataChecksumValidation();
    }

    _propagator.reset();

    _conflictFilesSeen.clear();
    // Messages are suppressed as duplicates within a run; the next run may report them again.
    _reportedErrors.clear();
    _localDiscoveryPaths.clear();
    // A partial scan must be requested anew for each run. Without a request the next one reads the
    // whole tree, which finds changes that no one reported.
    _requestedLocalDiscoveryStyle = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    _clearTouchedFilesTimer.start();
    // Names the user accepted were handed to this run's discovery and hold for no other.
    _acceptedInvalidFileNames.clear();
}

// What has to be stopped depends on the phase. A propagator winds down and reports its end through
// its finished signal, a discovery is cut off and the run finalized here, and a clean-up just has
// the following run cancelled. When idle, nothing happens.
void SyncEngine::abort()
{
    if (_propagator) {
        qCInfo(lcEngine) << "Aborting sync in propagator...";
        _propagator->abort();
    } else if (_discovery) {
        // Disconnected first, so that a report still on its way from the old discovery cannot
        // reach the engine after the run has ended.
        disconnect(_discovery.get(), nullptr, this, nullptr);
        _discovery.release()->deleteLater();
        qCInfo(lcEngine) << "Aborting sync in discovery...";
        finalize(false);
    } else if (_leftoversRunning) {
        // The clean-up goes on, so that the polls it has asked for and the locks it releases
        // are recorded; the run that would follow it is cancelled.
        qCInfo(lcEngine) << "Aborting sync while finishing what earlier runs left...";
        _abortRequestedDuringLeftovers = true;
    }
}

void SyncEngine::slotSummaryError(const QString &message)
{
    // Many files can fail for the same reason, and the user is to see the message once in a run.
    if (_reportedErrors.contains(message))
        return;
    _reportedErrors.insert(message);
    Q_EMIT syncError(message, ErrorCategory::GenericError);
}

void SyncEngine::slotInsufficientLocalStorage()
{
    slotSummaryError(tr("Disk space is low: Downloads that would reduce free space below %1 were skipped.")
                             .arg(Utility::octetsToString(freeSpaceLimit())));
}

void SyncEngine::slotInsufficientRemoteStorage()
{
    const QString message = tr("There is insufficient space available on the server for some uploads.");
    if (_reportedErrors.contains(message))
        return;
    // Shares the set of reported messages but not slotSummaryError(), because the signal has to
    // carry its own category. checkErrorBlacklisting() can call this too, during discovery.
    _reportedErrors.insert(message);
    Q_EMIT syncError(message, ErrorCategory::InsufficientRemoteStorage);
}

void SyncEngine::slotCleanPollsJobAborted(const QString &error, ErrorCategory category)
{
    // An abort requested meanwhile is fulfilled by this failure. Left set, the flag would cancel a
    // later start.
    _abortRequestedDuringLeftovers = false;
    Q_EMIT syncError(error, category);
    finalize(false);
}

// --- Discovered items ---

void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &item)
{
    // Emitted before the engine changes the item, so receivers see the instruction as discovery
    // set it.
    Q_EMIT itemDiscovered(item);

    // Collected whatever the instruction, because conflictRecordMaintenance() later adds records
    // for the conflict files that lack one.
    if (Utility::isConflictFile(item->_file))
        _conflictFilesSeen.insert(item->_file);

    // A file whose content is unchanged needs no propagation, so its metadata is settled here.
    // Going down, the server's values reach the file and the journal; otherwise the local values
    // go into the journal.
    if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA && !item->isDirectory()) {
        if (item->_direction == SyncFileItem::Down)
            updateMetadataDown(item);
        else
            updateMetadataLocal(item);
        return;
    }

    if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NONE) {
        // An unchanged item shows that the folder has not been emptied, which keeps
        // handleMassDeletion() from taking the run for a loss of everything.
        _hasKeptItems = true;
        _fileStatusTracker->slotCheckAndRemoveSilentlyExcluded(item->_file);
        // Where conflict files are uploaded they look like ordinary unchanged files. Turning the
        // item into an ignored one with a conflict status keeps the user informed that a decision
        // is open.
        if (_account->capabilities().uploadConflictFiles() && Utility::isConflictFile(item->_file)) {
            item->_errorString = tr("Unresolved conflict.");
            item->_instruction = VAzerEnums::VAZER_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::Conflict;
        }
        return;
    }

    // Removals that follow from a changed folder selection are the user's wish and do not count as
    // a loss.
    if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_REMOVE && !item->_isSelectiveSync) {
        _hasRemovals = true;
    } else if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_RENAME) {
        // A renamed file still exists, so it counts as kept. So does an upload of changed content,
        // below, as the local side evidently still has files.
        _hasKeptItems = true;
    } else if ((item->_instruction == VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE
                || item->_instruction == VAzerEnums::VAZER_INSTRUCTION_SYNC)
               && item->_direction == SyncFileItem::Up) {
        _hasKeptItems = true;
    }

    // A blacklisted item is turned into an ignored one but stays in the list, where it is reported
    // with its error and protects its resume data from being cleaned up.
    checkErrorBlacklisting(*item);
    _hasItemsToPropagate = true;
    // Discovery has logged the trace and only a removal prints it again: dropped here rather
    // than when propagation begins, so that a logging client holds none per item meanwhile.
    if (item->_instruction != VAzerEnums::VAZER_INSTRUCTION_REMOVE)
        item->_discoveryLogLine.clear();
    // Put in order once discovery has finished (sortItems).
    _runItems.append(item);
    slotNewItem(item);

    // A folder without an etag was not described by the server, so it is shown as a local one.
    if (item->isDirectory())
        slotFolderDiscovered(item->_etag.isEmpty(), item->_file);
}

void SyncEngine::updateMetadataDown(const SyncFileItemPtr &item)
{
    const QString filePath = _localPath + item->_file;
    // Null permissions mean that the server said nothing about them, and the file is then not made
    // read-only.
    const bool readOnlyByPermission
            = !item->_remotePerm.isNull() && !item->_remotePerm.hasPermission(RemotePermissions::CanWrite);

    // When no record is found, previous keeps its default values and the comparisons below run
    // against those.
    SyncJournalFileRecord previous;
    const bool found = _journal->getFileRecord(item->_file, &previous) && previous.isValid();

    bool modified = false;
    if (found
        && previous._remotePerm.hasPermission(RemotePermissions::CanWrite)
                != item->_remotePerm.hasPermission(RemotePermissions::CanWrite)) {
        // The file's mode is adjusted when the right to write has changed since the last record,
        // so an unchanged right leaves alone what the user set.
        modified = FileSystem::setFileReadOnlyWeak(filePath, readOnlyByPermission);
    }
    if (item->_isPermissionsInvalid)
        FileSystem::setFileReadOnly(filePath, readOnlyByPermission);
    if (item->_size != previous._fileSize)
        modified = true;

    SyncJournalFileRecord record = item->toSyncJournalFileRecordWithInode(filePath);
    // The server may send no checksum with a metadata change. The content is the same, so the
    // known one still holds.
    if (record._checksumHeader.isEmpty())
        record._checksumHeader = previous._checksumHeader;
    // Or-ed, so that a flag set earlier is not lost to an item that does not carry it.
    record._serverHasIgnoredFiles |= previous._serverHasIgnoredFiles;

    Vfs *vfs = _syncOptions._vfs.data();
    if (item->_type == VAzerEnums::ItemTypeFile && vfs && vfs->mode() != Vfs::Off) {
        // The file keeps its content and becomes a placeholder with the new metadata. On failure
        // the method returns before the journal is written, so the old record stays.
        const auto result = vfs->convertToPlaceholder(filePath, *item, {}, Vfs::DatabaseMetadata);
        if (!result) {
            item->_status = SyncFileItem::NormalError;
            item->_instruction = VAzerEnums::VAZER_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update file: %1").arg(result.error());
            Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
            return;
        }
        modified = true;
    }

    if (item->_type == VAzerEnums::ItemTypeVirtualFile) {
        // Which kind of lock leaves the file writable depends on the server: a token lock where it
        // offers lock types, a user lock otherwise. The owner must also be this account's user, so
        // a matching kind held by someone else still makes the file read-only.
        const auto writableOwnerType = _account->capabilities().filesLockTypeAvailable() ? SyncFileItemEnums::TokenLock
                                                                                         : SyncFileItemEnums::UserLock;
        if (item->_locked == SyncFileItemEnums::LockedItem
            && (item->_lockOwnerType != writableOwnerType || item->_lockOwnerId != _account->davUser())) {
            qCDebug(lcEngine) << filePath << "file is locked: making it read only";
            FileSystem::setFileReadOnly(filePath, true);
        } else {
            qCDebug(lcEngine) << filePath << "file is not locked: making it"
                              << (readOnlyByPermission ? "read only" : "read write");
            // Also undoes the read-only state set for a lock that has since been released, unless
            // the server's permissions ask for it.
            FileSystem::setFileReadOnlyWeak(filePath, readOnlyByPermission);
        }
    }

    // For a changed virtual file the plugin writes the metadata, the time included. The plain time
    // setting below is for the other cases and is skipped when the recorded time already matches.
    if (modified && item->_type == VAzerEnums::ItemTypeVirtualFile && vfs) {
        const auto result = vfs->updateMetadata(*item, filePath, {});
        if (!result) {
            item->_status = SyncFileItem::NormalError;
            item->_instruction = VAzerEnums::VAZER_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update virtual file metadata: %1").arg(result.error());
            Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
            return;
        }
    } else if (previous._modtime != item->_modtime) {
        if (!FileSystem::setModTime(filePath, static_cast<time_t>(item->_modtime))) {
            item->_status = SyncFileItem::NormalError;
            item->_instruction = VAzerEnums::VAZER_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update file metadata: %1").arg(filePath);
            Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
            return;
        }
    }

    // The record is written last, after the file carries the new values. Written first, it would
    // describe a state that a failure above had left undone.
    if (const auto written = _journal->setFileRecord(record); !written) {
        qCWarning(lcEngine) << "Could not set file record to local DB" << record.path();
        item->_status = SyncFileItem::NormalError;
        item->_instruction = VAzerEnums::VAZER_INSTRUCTION_ERROR;
        item->_errorString = tr("Could not set file record to local DB: %1").arg(record.path());
        Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
    } else {
        Q_EMIT itemCompleted(item, ErrorCategory::NoError);
    }
    // The failures that return early do not count the file as kept.
    _hasKeptItems = true;
}

void SyncEngine::updateMetadataLocal(const SyncFileItemPtr &item)
{
    // The lock's state is copied field by field, as the journal has a structure of its own for it.
    SyncJournalFileLockInfo lock;
    lock._locked = item->_locked == SyncFileItemEnums::LockedItem;
    lock._lockTime = item->_lockTime;
    lock._lockTimeout = item->_lockTimeout;
    lock._lockOwnerId = item->_lockOwnerId;
    lock._lockOwnerType = static_cast<qint64>(item->_lockOwnerType);
    lock._lockOwnerDisplayName = item->_lockOwnerDisplayName;
    lock._lockEditorApp = item->_lockEditorApp;
    lock._lockToken = item->_lockToken;
    // The server's values, such as the etag, are not part of this call. A failure is logged and
    // does not stop the run.
    if (!_journal->updateLocalMetadata(item->_file, item->_modtime, item->_size, item->_inode, lock))
        qCWarning(lcEngine) << "Could not update local metadata for file" << item->_file;
    _hasKeptItems = true;
}

// Decides whether an item that failed before is held back in this run, and returns true if so. An
// entry stops counting when its time is up or when the item has changed since, because the reason
// for the failure may then be gone.
bool SyncEngine::checkErrorBlacklisting(SyncFileItem &item)
{
    if (!_journal) {
        qCCritical(lcEngine) << "Journal is undefined!";
        return false;
    }

    const SyncJournalErrorBlacklistRecord entry = _journal->errorBlacklistEntry(item._file);
    item._hasBlacklistEntry = false;
    if (!entry.isValid())
        return false;
    // Set for an expired entry as well. deleteStaleErrorBlacklistEntries() keeps the entries of
    // marked items, so the retry count is still there if the next attempt fails too.
    item._hasBlacklistEntry = true;

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // With a last try at 1000 and a duration of 300, the item is held back at 1200 with 100
    // seconds to go, and is free from 1300 on.
    if (now >= entry._lastTryTime + entry._ignoreDuration) {
        qCInfo(lcEngine) << "blacklist entry for " << item._file << " has expired!";
        return false;
    }

    if (item._direction == SyncFileItem::Up) {
        // Without both times a change cannot be ruled out, so the upload is tried.
        if (item._modtime == 0 || entry._lastTryModtime == 0)
            return false;
        if (item._modtime != entry._lastTryModtime) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed mtime!";
            return false;
        }
        // A new target name is a new attempt, even if the content is the one that failed.
        if (item._renameTarget != entry._renameTarget) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but rename target changed from" << entry._renameTarget;
            return false;
        }
    } else if (item._direction == SyncFileItem::Down) {
        // The etag plays the part here that the modification time plays for uploads: a missing one
        // on either side lets the download go ahead.
        if (item._etag.isEmpty() || entry._lastTryEtag.isEmpty()) {
            qCInfo(lcEngine) << item._file << "one ETag is empty, no blacklisting";
            return false;
        }
        if (item._etag != entry._lastTryEtag) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed etag!";
            return false;
        }
    }

    const qint64 wait = entry._lastTryTime + entry._ignoreDuration - now;
    qCInfo(lcEngine) << "Item is on blacklist: " << entry._file << "retries:" << entry._retryCount << "for another"
                     << wait << "s";

    item._instruction = VAzerEnums::VAZER_INSTRUCTION_IGNORE;
    // This status is what fileTransferPaths() looks for to keep the resume data of a waiting
    // transfer.
    item._status = SyncFileItem::BlacklistedError;
    item._errorString = tr("%1 (skipped due to earlier error, trying again in %2)")
                                .arg(entry._errorString, Utility::durationToDescriptiveString1(wait * 1000));

    // The server's lack of space is brought up again although nothing is sent this time, or the
    // user would see no reason for the missing uploads.
    if (entry._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage)
        slotInsufficientRemoteStorage();
    return true;
}

// Finds the lock file that an office or design program has put beside a document that was just
// uploaded for the first time. Such a lock was created before the server knew the document, so it
// is announced now.
void SyncEngine::detectFileLock(const SyncFileItemPtr &item)
{
    if (item->isDirectory() || item->_instruction != VAzerEnums::VAZER_INSTRUCTION_NEW
        || item->_direction != SyncFileItem::Up || item->_status != SyncFileItem::Success
        || item->_locked == SyncFileItemEnums::LockedItem || !_account->capabilities().filesLockAvailable())
        return;
    if (!FileSystem::isMatchingOfficeFileExtension(item->_file)
        && !FileSystem::isMatchingAutoCADDocumentExtension(item->_file)
        && !FileSystem::isMatchingAdobeDocumentExtension(item->_file)
        && !FileSystem::isMatchingAffinityDocumentExtension(item->_file))
        return;

    SyncJournalFileRecord record;
    // The document has to be in the journal before anything can be done about its lock, so one
    // without a record is passed over.
    if (!_journal->getFileRecord(item->_file, &record) || !record.isValid()) {
        qCWarning(lcEngine) << "Newly-created office file just uploaded but not in sync journal. Not going to lock it."
                            << item->_file;
        return;
    }
    if (!_propagator)
        return;

    const QString localFilePath = _propagator->fullLocalPath(item->_file);
    const QString directory = QFileInfo(localFilePath).absolutePath();
    const QStringList lockFiles = FileSystem::findAllLockFilesInDir(directory);
    for (const QString &lockFile : lockFiles) {
        const auto info
                = FileSystem::lockFileTargetFilePath(lockFile, FileSystem::filePathLockFilePatternMatch(lockFile));
        // The folder may hold lock files of other documents, so the path each one stands for is
        // compared with this document's.
        if (info.type == FileSystem::FileLockingInfo::Type::Locked && info.path == localFilePath) {
            qCInfo(lcEngine) << "Newly-created office file lock detected. Let FolderWatcher take it from here..."
                             << item->_file;
            Q_EMIT lockFileDetected(lockFile);
        }
    }
}

// --- Journal maintenance ---

void SyncEngine::deleteStaleDownloadInfos(const SyncFileItemVector &items)
{
    // Takes the entries of files that are not downloaded in this run out of the journal and then
    // deletes their partial files. Those of blacklisted downloads stay, as fileTransferPaths()
    // lists them.
    const auto deleted = _journal->getAndDeleteStaleDownloadInfos(fileTransferPaths(items, SyncFileItem::Down));
    for (const SyncJournalDb::DownloadInfo &info : deleted) {
        // The name comes from the database and leads to a deletion, so one that could point
        // outside the sync folder is skipped.
        if (!FileSystem::isSafeRelativePath(info._tmpfile))
            continue;
        QString tmpPath = _propagator->fullLocalPath(info._tmpfile);
        if (!QFileInfo::exists(tmpPath) && _discovery) {
            // A folder moved since took the file along: it lies where this run found the folder.
            const QString moved = _discovery->adjustRenamedPath(info._tmpfile, SyncFileItem::Up);
            if (moved != info._tmpfile && FileSystem::isSafeRelativePath(moved))
                tmpPath = _propagator->fullLocalPath(moved);
        }
        if (QFileInfo::exists(tmpPath))
            FileSystem::remove(tmpPath);
    }
}

void SyncEngine::deleteStaleUploadInfos(const SyncFileItemVector &items)
{
    // The journal forgets the uploads in any case. The pieces on the server are deleted only where
    // it supports this kind of chunked upload.
    const QList<uint> transferIds = _journal->deleteStaleUploadInfos(fileTransferPaths(items, SyncFileItem::Up));
    if (!_account->capabilities().chunkingNg())
        return;
    for (const uint transferId : transferIds) {
        // An id of 0 names no transfer; a request with it would not address an upload folder of
        // this client.
        if (transferId == 0)
            continue;
        const QUrl url = Utility::concatUrlPath(_account->url(),
                                                QStringLiteral("remote.php/dav/uploads/") + _account->davUser()
                                                        + QLatin1Char('/') + QString::number(transferId));
        // The engine owns the job and does not look at its result, so a failure leaves the pieces
        // on the server but does not disturb the run.
        auto *job = new DeleteJob(_account, url, {}, this);
        job->start();
    }
}

void SyncEngine::deleteStaleErrorBlacklistEntries(const SyncFileItemVector &items)
{
    // Entries of files that this run did not come across are dropped. The mark set by
    // checkErrorBlacklisting() tells which ones still matter.
    QSet<QString> keep;
    for (const SyncFileItemPtr &item : items) {
        if (item->_hasBlacklistEntry)
            keep.insert(item->_file);
    }
    if (!_journal->deleteStaleErrorBlacklistEntries(keep))
        qCWarning(lcEngine) << "Could not delete StaleErrorBlacklistEntries from DB";
}

// Works in two steps: records whose file has gone are deleted, then conflict files seen in this
// run without a record get one. The list of records is read once at the beginning, so the second
// step compares with the state before the first.
void SyncEngine::conflictRecordMaintenance()
{
    const QByteArrayList recordPaths = _journal->conflictRecordPaths();
    for (const QByteArray &path : recordPaths) {
        if (!FileSystem::fileExists(_propagator->fullLocalPath(QString::fromUtf8(path))))
            _journal->deleteConflictRecord(path);
    }

    for (const QString &path : std::as_const(_conflictFilesSeen)) {
        HKV_ASSERT(Utility::isConflictFile(path));
        const QByteArray encoded = path.toUtf8();
        if (recordPaths.contains(encoded))
            continue;
        ConflictRecord record;
        record.path = encoded;
        // The record is rebuilt from what is at hand: the original name is derived from the
        // conflict file's name, and the file id is added when the journal knows that original.
        record.initialBasePath = Utility::conflictFileBaseNameFromPattern(encoded);
        SyncJournalFileRecord baseRecord;
        if (_journal->getFileRecord(record.initialBasePath, &baseRecord) && baseRecord.isValid())
            record.baseFileId = baseRecord._fileId;
        _journal->setConflictRecord(record);
    }
}

// Removes the records of clashes whose local file is gone, by deletion or by renaming. New records
// are not added here.
void SyncEngine::caseClashConflictRecordMaintenance()
{
    const QByteArrayList paths = _journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : paths) {
        const QString pathString = QString::fromUtf8(path);
        if (!FileSystem::fileExists(_propagator->fullLocalPath(pathString)))
            _journal->deleteCaseClashConflictByPathRecord(pathString);
    }
}

// --- Delayed follow-up syncs ---

QHash<qint64, SyncEngine::ScheduledSyncBucket> SyncEngine::groupNeededScheduledSyncRuns(qint64 interval) const
{
    // Groups the locked paths by minute, so that files with similar waiting times share one run.
    // Paths already covered by a timer of at least the same length are left out.
    QHash<qint64, ScheduledSyncBucket> buckets;
    if (!_discovery || _discovery->_delayedSyncPaths.isEmpty())
        return buckets;

    for (auto it = _discovery->_delayedSyncPaths.cbegin(); it != _discovery->_delayedSyncPaths.cend(); ++it) {
        const QString &path = it.key();
        // A timer counts milliseconds in an int: a longer lock is followed up at the longest
        // delay a timer can hold, and the run then finds the lock again and reschedules it.
        const qint64 delay = std::clamp<qint64>(it.value(), 0, maxScheduledSyncDelaySeconds);
        // The map gives a null pointer for a path that no timer covers, and such a path goes on
        // into a bucket.
        const auto covering = _delayedSyncTimerByFile.value(path);
        if (covering && covering->interval() / 1000 >= delay)
            continue;
        // With an interval of 60, delays of 61 and 119 seconds both have key 1 and share a bucket,
        // while 59 has key 0.
        const qint64 key = delay / interval;
        auto bucket = buckets.find(key);
        if (bucket == buckets.end()) {
            buckets.insert(key, ScheduledSyncBucket{delay, {path}});
        } else {
            // The longest delay wins, so that no lock in the bucket is still running when the
            // timer fires. For delays of 61 and 119 that is 119.
            bucket->delaySeconds = std::max(bucket->delaySeconds, delay);
            bucket->filePaths.append(path);
        }
    }
    return buckets;
}

QSharedPointer<SyncEngine::ScheduledSyncTimer> SyncEngine::nearbyScheduledSyncTimer(qint64 delaySeconds,
                                                                                    qint64 intervalSeconds) const
{
    // Both values are in milliseconds: for 60 seconds the half interval is 60 * 500 = 30000.
    const qint64 wanted = delaySeconds * 1000;
    const qint64 half = intervalSeconds * 500;
    for (const auto &timer : _scheduledSyncTimers) {
        if (!timer)
            continue;
        const qint64 remaining = timer->remainingTime();
        const qint64 difference = remaining - wanted;
        // The timer would fire up to half an interval too early for the new files, so it is put
        // back. With 100 seconds left and 120 wanted, the difference is -20 seconds and the timer
        // starts again with 120.
        if (-half < difference && difference < 0) {
            timer->start(static_cast<int>(wanted));
            qCDebug(lcEngine) << "Delayed sync timer with remaining time" << remaining / 1000 << "by"
                              << -difference / 1000 << "seconds due to nearby new sync run needed.";
        }
        // Covers the timer that was just put back and one that fires up to half an interval late.
        // With 100 seconds left and 80 wanted it is used as it is, and the new files wait 20
        // seconds longer.
        if (-half < difference && difference < half)
            return timer;
    }
    return {};
}

void SyncEngine::slotScheduleFilesDelayedSync()
{
    if (!_discovery || _discovery->_delayedSyncPaths.isEmpty())
        return;

    // In seconds. It serves as the bucket width and, halved, as the tolerance for joining a
    // running timer.
    constexpr qint64 interval = 60;
    const auto buckets = groupNeededScheduledSyncRuns(interval);
    qCDebug(lcEngine) << "Active scheduled sync run timers:" << _scheduledSyncTimers.size();

    for (const ScheduledSyncBucket &bucket : buckets) {
        const QDateTime moment
                = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + bucket.delaySeconds);
        if (const auto nearby = nearbyScheduledSyncTimer(bucket.delaySeconds, interval)) {
            for (const QString &path : bucket.filePaths) {
                // The two sides must agree: the timer's set names its files, and the map leads
                // from a file to its timer. Unscheduling uses both.
                nearby->coveredFiles.insert(path);
                _delayedSyncTimerByFile.insert(path, nearby);
            }
            qCInfo(lcEngine) << "Using a nearby scheduled sync run at:" << moment << "for files:" << bucket.filePaths
                             << "this timer is now resoponsible for files:" << nearby->coveredFiles;
            continue;
        }

        qCInfo(lcEngine) << "Will have a new sync run in" << bucket.delaySeconds << "seconds, at" << moment
                         << "for files:" << bucket.filePaths;
        const auto timer = QSharedPointer<ScheduledSyncTimer>::create();
        timer->setSingleShot(true);
        // The handler's own reference keeps the timer alive while it runs, after the clean-up
        // has dropped it from the list and the map.
        const QWeakPointer<ScheduledSyncTimer> weakTimer = timer;
        // The weak pointer avoids a cycle: a strong one in the timer's own connection would keep
        // the timer from being freed.
        connect(timer.data(), &QTimer::timeout, this, [this, weakTimer] {
            const auto firing = weakTimer.toStrongRef();
            if (!firing)
                return;
            qCInfo(lcEngine) << "Rescanning now that delayed sync run is scheduled for:" << firing->coveredFiles;
            // The entries go before the run starts, so that a file found locked again can be given
            // a new timer.
            for (const QString &path : std::as_const(firing->coveredFiles))
                _delayedSyncTimerByFile.remove(path);
            startSync();
            slotCleanupScheduledSyncTimers();
        });
        for (const QString &path : bucket.filePaths) {
            timer->coveredFiles.insert(path);
            _delayedSyncTimerByFile.insert(path, timer);
        }
        qCDebug(lcEngine) << "automated sync will be fired at" << bucket.delaySeconds;
        // The delay was limited to 2147483 seconds when it was grouped, so the product stays
        // within an int.
        timer->start(static_cast<int>(bucket.delaySeconds * 1000));
        _scheduledSyncTimers.append(timer);
    }
}

void SyncEngine::slotCleanupScheduledSyncTimers()
{
    qCDebug(lcEngine) << "Beginning scheduled sync timer cleanup.";
    // Erasing gives the iterator of the next element, so the loop advances itself only when a
    // timer stays.
    for (auto it = _scheduledSyncTimers.begin(); it != _scheduledSyncTimers.end();) {
        const auto &timer = *it;
        if (!timer) {
            qCInfo(lcEngine) << "Erasing a null scheduled sync run timer.";
            it = _scheduledSyncTimers.erase(it);
        } else if (timer->coveredFiles.isEmpty() || !timer->isActive()) {
            qCInfo(lcEngine) << "Stopping and erasing an expired/empty scheduled sync run timer.";
            // A timer without files may still be running and would start a run for nothing.
            timer->stop();
            it = _scheduledSyncTimers.erase(it);
        } else {
            ++it;
        }
    }
}

void SyncEngine::slotUnscheduleFilesDelayedSync()
{
    if (!_discovery || _discovery->_cancelDelayedSyncPaths.isEmpty())
        return;

    for (const QString &path : std::as_const(_discovery->_cancelDelayedSyncPaths)) {
        const auto timer = _delayedSyncTimerByFile.value(path);
        if (!timer)
            continue;
        // The timer keeps running for its other files. When this was its last one, the clean-up
        // below stops and removes it.
        timer->coveredFiles.remove(path);
        // Without the entry, a later lock of this file is scheduled again even when it is not
        // longer than the one the timer was made for.
        _delayedSyncTimerByFile.remove(path);
        const QDateTime fires
                = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() + timer->remainingTime());
        qCInfo(lcEngine) << "Removed" << path << "from sync run timer elapsing at" << fires
                         << "this timer is still running for files:" << timer->coveredFiles;
    }
    slotCleanupScheduledSyncTimers();
}

// --- Mass deletion and remnant read-only folders (engine2) ---

bool SyncEngine::handleMassDeletion()
{
    // The setting turns off the question about many deletions, and a command-line client has no
    // one to ask. The stricter rule for the loss of everything does not depend on this value.
    const bool mayAsk = ConfigFile().promptDeleteFiles() && !_syncOptions.isCmd();
    // A side lost everything when the run removes what it lost and each other item is a removal
    // too or brings what only the other side has: anything else is content that side still holds.
    const auto sideEmptied = [this](SyncFileItem::Direction removal) {
        const auto arrival = removal == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up;
        const auto isRemoval = [](const SyncFileItemPtr &item) {
            return item->_instruction == VAzerEnums::VAZER_INSTRUCTION_REMOVE;
        };
        // Both conditions are needed: without a removal in this direction nothing was lost there,
        // and an empty list would pass the second test by itself.
        return std::any_of(_runItems.cbegin(), _runItems.cend(),
                           [&](const SyncFileItemPtr &item) { return isRemoval(item) && item->_direction == removal; })
                && std::all_of(_runItems.cbegin(), _runItems.cend(), [&](const SyncFileItemPtr &item) {
                       return isRemoval(item)
                               || (item->_direction == arrival
                                   && item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NEW);
                   });
    };
    // Starts from the flags that slotItemDiscovered() gathered. They include items that never
    // entered _runItems, such as unchanged ones, which the list alone could not show.
    bool allFilesDeleted = _hasRemovals && !_hasKeptItems;

    // Every file counts once however deep it lies: a removed folder stands for all the files
    // below it, and its descendants may also be items of their own.
    QSet<QString> deletedFiles;
    QSet<QString> countedFolders;
    const auto insideCountedFolder = [&countedFolders](const QString &path) {
        // For "a/b/c" this asks for "a/b" and then "a", leaving out the path itself.
        for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
            if (countedFolders.contains(path.left(slash)))
                return true;
        }
        return false;
    };
    for (const SyncFileItemPtr &item : std::as_const(_runItems)) {
        if (item->_instruction != VAzerEnums::VAZER_INSTRUCTION_REMOVE)
            continue;
        if (!item->isDirectory()) {
            deletedFiles.insert(item->_file);
            continue;
        }
        // A counted parent has already brought in the files below, so the journal need not be
        // walked again. If a child comes first, the set of paths still counts a file once.
        if (insideCountedFolder(item->_file))
            continue;
        countedFolders.insert(item->_file);
        // With files 1 and 2 recorded below a removed folder "a" and an item for "a/1" too, the
        // set ends up with two entries.
        const bool ok = _journal->getFilesBelowPath(item->_file.toUtf8(),
                                                    [&deletedFiles](const SyncJournalFileRecord &record) {
                                                        if (record.isFile())
                                                            deletedFiles.insert(record.path());
                                                    });
        if (!ok)
            qCDebug(lcEngine) << "unable to find the number of files within a deleted folder:" << item->_file;
    }
    // The limit itself is still allowed: with a threshold of 100, the question comes at 101 files.
    const bool thresholdExceeded = deletedFiles.size() > ConfigFile().deleteFilesThreshold();
    // An emptied or unmounted local root, or a server root that lists empty, looks just like
    // this: such a run never goes on without the user, whatever the setting says.
    allFilesDeleted = allFilesDeleted && !deletedFiles.isEmpty()
            && (sideEmptied(SyncFileItem::Down) || sideEmptied(SyncFileItem::Up));

    if (allFilesDeleted && _syncOptions.isCmd()) {
        qCWarning(lcEngine) << "Every file is going to be deleted, refusing without the user's answer";
        Q_EMIT syncError(tr("Every file of the folder would be deleted. A command-line sync cannot ask for a "
                            "confirmation, so it was stopped and nothing was deleted."),
                         ErrorCategory::GenericError);
        finalize(false);
        return true;
    }
    // Losing everything leads to the question in any case. A large number of deletions leads to it
    // only when the setting and the client allow asking.
    if (!allFilesDeleted && !(thresholdExceeded && mayAsk))
        return false;

    qCWarning(lcEngine) << "Many files are going to be deleted, asking the user";
    int side = 0;
    for (const SyncFileItemPtr &item : std::as_const(_runItems)) {
        // Weighs the two directions against each other: three removals down and one up give 2. A
        // negative sum means most deletions would reach the server, and a balance of 0 is reported
        // as local.
        if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_REMOVE)
            side += item->_direction == SyncFileItem::Down ? 1 : -1;
    }

    // The answer belongs to this question of this run: an answer that comes after the run has
    // ended (aborted meanwhile), or a second answer, must not steer a later run.
    delete _massDeletionQuestion;
    _massDeletionQuestion = new QObject;
    QPointer<QObject> guard = _massDeletionQuestion;
    QPointer<SyncEngine> self = this;
    const auto callback = [self, guard](bool cancel) {
        // The guard object is deleted when the run ends or a new question is put, and the engine
        // may be gone as well. In each case the late answer does nothing.
        if (!guard || !self || self->_massDeletionQuestion != guard)
            return;
        // Cleared before the run goes on, so that a second call of the same callback fails the
        // test above.
        self->_massDeletionQuestion = nullptr;
        guard->deleteLater();
        self->cancelSyncOrContinue(cancel);
    };
    // The answer may take hours, in which the journal is used as between runs.
    _journal->endRun();
    Q_EMIT aboutToRemoveAllFiles(side < 0 ? SyncFileItem::Up : SyncFileItem::Down, callback);
    // The run stays active while the user thinks, so no other run can start in this process.
    return true;
}

void SyncEngine::handleRemnantReadOnlyFolders()
{
    QStringList names;
    // The names are gathered first to log the whole list in one line before the first folder is
    // moved.
    for (const SyncFileItemPtr &item : std::as_const(_remnantReadOnlyFolders))
        names.append(item->_file);
    qCInfo(lcEngine) << "will delete invalid read-only folders:" << names.join(QStringLiteral(", "));

    for (const SyncFileItemPtr &item : std::as_const(_remnantReadOnlyFolders)) {
        const QString localPath = _localPath + item->_file;
        const QString parentPath = QFileInfo(localPath).absolutePath();
        // Both the parent and the folder are noted as touched by the engine, so that the change
        // notices they cause are not taken for the user's work.
        slotAddTouchedFile(parentPath);
        // An entry can be taken out of a folder only when that folder is writable. The object is
        // held for the whole pass, so the move below happens under these permissions.
        const FileSystem::FilePermissionsRestore writableParent(parentPath, FileSystem::FolderPermissions::ReadWrite);
        slotAddTouchedFile(localPath);
        // The user may have edited what the server refused: the copy goes to the trash, and when
        // that fails it stays where it is.
        bool madeWritable = false;
        if (item->_type == VAzerEnums::ItemTypeDirectory
            && FileSystem::isFolderReadOnly(FileSystem::toFilesystemPath(localPath))) {
            // A folder moves to another parent only when it may be written.
            FileSystem::setFolderPermissions(localPath, FileSystem::FolderPermissions::ReadWrite, &madeWritable);
        }
        qCInfo(lcEngine) << "move to trash" << localPath;
        QString error;
        if (!FileSystem::moveToTrash(localPath, &error)) {
            qCWarning(lcEngine) << "Could not move a read-only remnant to the trash, it is kept:" << localPath << error;
            // Restores the state found before, but only where the change above really took place.
            if (madeWritable)
                FileSystem::setFolderPermissions(localPath, FileSystem::FolderPermissions::ReadOnly);
        }
    }
}

void SyncEngine::remnantReadOnlyFolderDiscovered(const SyncFileItemPtr &item)
{
    _remnantReadOnlyFolders.append(item);
}

// --- Local discovery options and touched files (engine2) ---

namespace {
// Every character up to "/" counts as a separator: "foo.bar" lies inside "foo" as "foo/bar" does.
bool isBelowSeparator(QChar c)
{
    return c.unicode() <= '/';
}

constexpr qint64 touchedFileWindowMs = 3000;
} // namespace

bool SyncEngine::SingleItemDiscoveryOptions::isValid() const
{
    // An item needs its own path and that of its folder, plus the folder's item. For the root, "/"
    // is enough, since it has no item of its own.
    return !itemPath.isEmpty() && !directoryPath.isEmpty()
            && ((directoryItem && !directoryItem->isEmpty()) || directoryPath == QStringLiteral("/"));
}

void SyncEngine::setSingleItemDiscoveryOptions(const SingleItemDiscoveryOptions &options)
{
    _singleItemDiscoveryOptions = options;
}

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths)
{
    // Replaces both the style and the list, so a request made earlier for the same run is lost.
    // finalize() sets the style back to a full scan.
    _requestedLocalDiscoveryStyle = style;
    _localDiscoveryPaths = std::move(paths);

    if (lcEngine().isDebugEnabled() && !_localDiscoveryPaths.empty()) {
        qCDebug(lcEngine) << "paths to discover locally"
                          << QStringList(_localDiscoveryPaths.cbegin(), _localDiscoveryPaths.cend());
    }

    // Paths inside another listed path add nothing, and shouldDiscoverLocally() relies on
    // finding at most one listed path around the one it is asked about.
    const QString *previous = nullptr;
    for (auto it = _localDiscoveryPaths.begin(); it != _localDiscoveryPaths.end();) {
        const QString &path = *it;
        // The set is ordered, so a covering path comes before what it covers. Given "foo",
        // "foo.bar" and "foo/x", both later ones go. If "foo.bar" stayed, it would sort between
        // the others, and the look at just the one entry before "foo/x" would miss "foo". In
        // return, "foo.bar" is read whenever "foo" is listed.
        if (previous && path.startsWith(*previous)
            && (previous->endsWith(QLatin1Char('/')) || path == *previous
                || isBelowSeparator(path.at(previous->size())))) {
            it = _localDiscoveryPaths.erase(it);
        } else {
            previous = &path;
            ++it;
        }
    }
}

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style)
{
    setLocalDiscoveryOptions(style, {});
}

bool SyncEngine::shouldDiscoverLocally(const QString &path) const
{
    // A full scan does not consult the list, which may then be empty.
    if (_requestedLocalDiscoveryStyle == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly)
        return true;

    // Finds the first listed path that is not smaller. If path itself or something below it is
    // listed, this is where it begins; a listed parent can only stand just before it.
    auto it = _localDiscoveryPaths.lower_bound(path);
    if (it == _localDiscoveryPaths.end() || !it->startsWith(path)) {
        // Maybe path lies inside the listed path just before.
        if (it != _localDiscoveryPaths.begin()) {
            const QString &before = *std::prev(it);
            if (path.startsWith(before)
                && (before.endsWith(QLatin1Char('/'))
                    || (path.size() > before.size() && isBelowSeparator(path.at(before.size()))))) {
                return true;
            }
        }
        qCDebug(lcEngine) << path << "no local discovery needed";
        return false;
    }

    // The path itself is listed, or it is the root, which lies above whatever is listed. With an
    // empty list the root does not get here and is not read.
    if (it->size() == path.size() || path.isEmpty())
        return true;

    // Maybe a listed path lies inside path.
    for (; it != _localDiscoveryPaths.end() && it->startsWith(path); ++it) {
        // The first match need not be the right one. For "foo" with "foo.txt" and "foo/bar"
        // listed, "foo.txt" comes first as "." sorts before "/", so the search goes on until the
        // common beginning ends.
        if (it->size() > path.size() && it->at(path.size()) == QLatin1Char('/'))
            return true;
    }
    qCDebug(lcEngine) << path << "no local discovery needed";
    return false;
}

void SyncEngine::slotAddTouchedFile(const QString &fn)
{
    const qint64 now = touchClockMs();
    // Stored in cleaned form, without double slashes or a final one, so that the same file has one
    // entry in the map.
    const QString file = QDir::cleanPath(fn);

    // Entries are ordered by their start: the old ones are at the front.
    auto firstRecent = _touchedFiles.begin();
    while (firstRecent != _touchedFiles.end() && now - firstRecent->first > touchedFileWindowMs) {
        // A file touched at 1000 and again at 3500 has two entries. At 4500 the first one is
        // dropped, but the map says 3500 and keeps its value; it is erased only along with the
        // entry it came from.
        const auto newest = _newestTouches.constFind(firstRecent->second);
        if (newest != _newestTouches.cend() && newest.value() == firstRecent->first)
            _newestTouches.erase(newest);
        ++firstRecent;
    }
    _touchedFiles.erase(_touchedFiles.begin(), firstRecent);

    // The new entry goes to the end, as its time is the latest. This keeps the order that the loop
    // above depends on.
    _touchedFiles.insert(_touchedFiles.end(), {now, file});
    _newestTouches.insert(file, now);
}

void SyncEngine::slotClearTouchedFiles()
{
    // The list and the map describe the same touches and have to be emptied together.
    _touchedFiles.clear();
    _newestTouches.clear();
    Q_EMIT touchedFilesCleared();
}

bool SyncEngine::wasFileTouched(const QString &fn) const
{
    // The newest entry of the path decides.
    const auto newest = _newestTouches.constFind(fn);
    // Old entries are removed just when a new touch comes in, so the age is tested here again;
    // exactly 3000 ms still counts. The name is compared as given, so callers must pass it in the
    // cleaned form that slotAddTouchedFile() stores.
    return newest != _newestTouches.cend() && touchClockMs() - newest.value() <= touchedFileWindowMs;
}

void SyncEngine::addAcceptedInvalidFileName(const QString &filePath)
{
    // Takes effect with the next start, which copies the list into its discovery.
    _acceptedInvalidFileNames.append(filePath);
}

void SyncEngine::setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool value)
{
    _enforceWindowsFileNameCompatibility = value;
}

// --- Switching a folder's virtual-file mode (engine2) ---

void SyncEngine::wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Wiping virtual files inside" << localPath;
    // Collected first: the journal is not changed while its rows are walked.
    QList<QPair<QString, qint64>> virtualItems;
    // Covers placeholders for files, those marked for download and virtual folders. A failed walk
    // is reported at the end, and what was collected until then is still handled.
    const bool ok = journal.getFilesBelowPath(QByteArray(), [&virtualItems](const SyncJournalFileRecord &record) {
        if (record._type == VAzerEnums::ItemTypeVirtualFile || record._type == VAzerEnums::ItemTypeVirtualFileDownload
            || record._type == VAzerEnums::ItemTypeVirtualDirectory) {
            virtualItems.append({record.path(), record._modtime});
        }
    });
    for (const auto &[path, modtime] : std::as_const(virtualItems)) {
        qCDebug(lcEngine) << "Removing db record for" << path;
        // The record goes even when the local file stays. Without it the next run sees the
        // server's file as new, whatever is on disk.
        if (!journal.deleteFileRecord(path))
            qCWarning(lcEngine) << "Could not update delete file record" << path;

        // A hydrated placeholder stays: the next run meets it as a new local file. So does one
        // written into that kept its size, which its modification time tells.
        const QString localFile = localPath + path;
        if (FileSystem::fileExists(localFile) && vfs.isDehydratedPlaceholder(localFile)
            && FileSystem::getModTime(localFile) == modtime) {
            qCDebug(lcEngine) << "Removing local dehydrated placeholder" << path;
            QFile::remove(localFile);
        }
    }
    if (!ok)
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;

    // The records are gone but the folders' etags may still match the server's, and discovery
    // would then skip them. Forcing it makes the next run ask for everything.
    journal.forceRemoteDiscoveryNextSync();
}

void SyncEngine::switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Convert to virtual files inside" << localPath;
    // Collected first: a conversion may write the journal.
    QStringList paths;
    const bool ok = journal.getFilesBelowPath(
            QByteArray(), [&paths](const SyncJournalFileRecord &record) { paths.append(record.path()); });
    for (const QString &path : std::as_const(paths)) {
        // The client reads the exclude lists itself, so they stay ordinary files. The name is what
        // follows the last slash; without one, lastIndexOf() gives -1 and the whole path is used.
        if (FileSystem::isExcludeFile(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)))
            continue;
        const QString localFile = localPath + path;
        const auto result = vfs.convertToPlaceholder(localFile, SyncFileItem(), localFile, Vfs::AllMetadata);
        // One file that cannot be converted does not hold up the others.
        if (!result)
            qCWarning(lcEngine) << "Could not convert file to placeholder" << result.error();
    }
    if (!ok)
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;
}

} // namespace HKV

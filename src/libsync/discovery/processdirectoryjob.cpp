/*
 * Decides, directory by directory, what a sync has to do with each name. start() obtains the
 * server and local listings as the two query modes ask; process() merges them by name with the
 * journal's rows and analyses the server side first, then the local side. processFileFinalize()
 * reports the item or makes a child job for a folder. processSubJobs() starts children and
 * completes a job when nothing is queued, running or pending. Jobs share the DiscoveryPhase with
 * its renames and planned removals, so one directory can change another's item. Work that waits
 * for a reply must raise _pendingAsyncJobs and lower it again.
 */
#include "processdirectoryjob.h"

#include "account.h"
#include "capabilities.h"
#include "caseclashcopy.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "computechecksum.h"
#include "configfile.h"
#include "discoverysingledirectoryjob.h"
#include "discoverysinglelocaldirectoryjob.h"
#include "excludedfiles.h"
#include "filesystembase.h"
#include "foldermetadata.h"
#include "requestetagjob.h"
#include "servernumbers.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vazer_vio_local.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <optional>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcProcessDirectory, "brackwind.sync.discovery", QtInfoMsg)

using namespace VAzerEnums;

namespace {

constexpr qint64 invalidModtimeLimit = 4294967295LL; // 2^32 - 1
// Negative on purpose: the quota test in processFileAnalyzeLocalInfo() asks for a value of at
// least 0 and so lets the item pass.
constexpr qint64 unlimitedFreeSpace = -3;
// The delay stored with a path in _delayedSyncPaths when an upload exceeds the quota or an editor
// holds the file.
constexpr qint64 retryAfterSeconds = 60;

// The type tests of a journal row.
bool isDirectoryRow(const SyncJournalFileRecord &record)
{
    return record._type == ItemTypeDirectory || record._type == ItemTypeVirtualDirectory;
}

// A row waiting for dehydration still has its whole content on disk and counts as a file. One
// waiting for a download is still a placeholder and counts as virtual in the next test.
bool isFileRow(const SyncJournalFileRecord &record)
{
    return record._type == ItemTypeFile || record._type == ItemTypeVirtualFileDehydration;
}

bool isVirtualFileRow(const SyncJournalFileRecord &record)
{
    return record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload;
}

// Both limits are excluded: 0 and 4294967295 are invalid, while 1 and 4294967294 pass.
bool isInvalidModtime(qint64 modtime)
{
    return modtime <= 0 || modtime >= invalidModtimeLimit;
}

// Renames without ever replacing an existing entry: a file with the new name that appeared in
// the meantime must survive. Falls back to link and unlink where the file system lacks
// RENAME_NOREPLACE (files only; a directory cannot be hard-linked).
bool renameNoReplace(const QString &from, const QString &to, QString *errorString)
{
    const QByteArray fromBytes = QFile::encodeName(from);
    const QByteArray toBytes = QFile::encodeName(to);
    // The kernel tests for the target and renames in one step. A test made beforehand would leave
    // a gap in which the new name could appear and be overwritten.
    if (::renameat2(AT_FDCWD, fromBytes.constData(), AT_FDCWD, toBytes.constData(), RENAME_NOREPLACE) == 0)
        return true;
    int error = errno;
    // These two codes say that the flag is not supported. Another error, such as EEXIST for a name
    // already taken, is final and goes to the caller.
    if (error == EINVAL || error == ENOSYS) {
        // link() fails when the new name exists, so this way does not replace anything either. If
        // the old name cannot be removed afterwards, the new link is taken back, and the reason is
        // saved before that second unlink can change errno.
        if (::link(fromBytes.constData(), toBytes.constData()) == 0) {
            if (::unlink(fromBytes.constData()) == 0)
                return true;
            error = errno;
            ::unlink(toBytes.constData());
        } else {
            error = errno;
        }
    }
    *errorString = QString::fromLocal8Bit(strerror(error));
    return false;
}

// Whether a rename would put an item below itself: a move here and one on the server, each sound
// on its own, can form such a cycle, which no order of the two can carry out.
bool movesIntoItself(const QString &source, const QString &target)
{
    // With the source "a", the target "a/b" is longer, has a slash at index 1 and starts with "a":
    // true. "ab/c" has a "b" at index 1, and "a" itself is not longer: both false. The length test
    // must come first, as it guards the index.
    return target.size() > source.size() && target.at(source.size()) == QLatin1Char('/') && target.startsWith(source);
}

// The content checksum header of a local file with the algorithm a header names; empty when
// none can be computed.
QByteArray localChecksumHeader(const QByteArray &header, const QString &path)
{
    // Uses the algorithm of the recorded header, so that the two headers can be compared as plain
    // bytes. An empty result says nothing about whether the contents match, so callers must test
    // for it before they compare.
    const QByteArray type = parseChecksumHeaderType(header);
    if (type.isEmpty())
        return {};
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(path, type);
    if (checksum.isEmpty())
        return {};
    return makeChecksumHeader(type, checksum);
}

// Whether the file at relativePath below a local folder is the temporary file of a download the
// journal recorded below oldPath: taken along when the folder was moved.
bool isDownloadTemporaryOf(SyncJournalDb &journal, const QString &oldPath, const QString &relativePath)
{
    // relativePath starts with a slash. For oldPath "old" and "/sub/.a.txt.~1f" the name is
    // ".a.txt.~1f" and the suffix starts at 6, so the five characters from index 1 give "a.txt"
    // and the file looked up is "old/sub/a.txt". A suffix position below 2 leaves no file name
    // between the dot and the suffix.
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const QString name = relativePath.mid(slash + 1);
    const qsizetype suffix = name.lastIndexOf(QLatin1String(".~"));
    if (!name.startsWith(QLatin1Char('.')) || suffix < 2)
        return false;
    const QString file = oldPath + relativePath.left(slash) + QLatin1Char('/') + name.mid(1, suffix - 1);
    const SyncJournalDb::DownloadInfo info = journal.getDownloadInfo(file);
    // The recorded temporary path must agree as a whole, still under the old folder, since the
    // journal does not know of the move yet.
    return info._valid && info._tmpfile == oldPath + relativePath;
}

// What a local folder's content tells of it being the folder the journal holds elsewhere.
enum class FolderContent {
    Recorded, // files below it are ones the journal holds below the old path
    Other, // nothing below it is, or a file that looks like one holds other content
    Nothing, // neither holds anything that syncs: nothing to compare
};

// Whether the local folder (relative to the root) is the one the journal holds at oldPath, moved.
// Its own inode proves nothing: the file system gives a freed inode to the next new folder, and
// freed ones of files to the next new files, which a restored archive fills with the old names,
// sizes and times. It is when a file below it is one the journal holds below oldPath (inode,
// modification time and, unless a placeholder, size as recorded) or the temporary file of a
// download recorded there, and no such file holds other content than the recorded checksum says.
// Null on a journal error.
std::optional<FolderContent> folderContentAgainst(const DiscoveryPhase &phase, const QString &folder,
                                                  const QString &oldPath)
{
    // The slash keeps a neighbour apart: "old2/f" does not start with "old/".
    const QString oldPrefix = oldPath + QLatin1Char('/');
    bool holdsAnything = false;
    bool recorded = false;
    // The walk uses a list instead of recursion. Entries of the directory type alone are added to
    // it, so symbolic links are not followed.
    QStringList pending{folder};
    while (!pending.isEmpty()) {
        const QString directory = pending.takeFirst();
        vazer_vio_handle_t *handle = vazer_vio_local_opendir(phase._localRootPath + directory);
        if (!handle) {
            holdsAnything = true; // it may hold anything
            continue;
        }
        // Closes the handle on each way out of this round, the early returns included.
        const auto closeHandle = qScopeGuard([handle] { vazer_vio_local_closedir(handle); });
        while (const auto entry = vazer_vio_local_readdir(handle, nullptr, false)) {
            const QString path = directory + QLatin1Char('/') + QString::fromUtf8(entry->path);
            // An excluded entry does not sync, so it neither proves nor disproves the move. The
            // one exception is the temporary file of a download recorded below the old path, which
            // speaks for it.
            if (!entry->path.isNull() && phase._excludedFiles
                && phase._excludedFiles->fullPatternMatch(path, entry->type) != VAZER_NOT_EXCLUDED) {
                if (entry->type == ItemTypeFile
                    && isDownloadTemporaryOf(*phase._journal, oldPath, path.mid(folder.size())))
                    recorded = true;
                continue;
            }
            holdsAnything = true;
            // A folder whose name cannot be decoded counts as content but is not walked, as there
            // is no path to open it by.
            if (entry->type == ItemTypeDirectory && !entry->path.isNull())
                pending.append(path);
            if (entry->type != ItemTypeFile)
                continue;
            SyncJournalFileRecord record;
            // Looked up by inode rather than by name, so a file renamed inside the moved folder is
            // still recognised.
            if (!phase._journal->getFileRecordByInode(entry->inode, &record))
                return std::nullopt;
            // A file that does not match is no proof against the move, since files may have been
            // added or edited after it. A placeholder's size on disk need not be the recorded one,
            // so it is left out of the comparison.
            if (!record.isValid() || !record.path().startsWith(oldPrefix) || isDirectoryRow(record)
                || record._modtime != entry->modtime || (!isVirtualFileRow(record) && record._fileSize != entry->size))
                continue;
            // As for a single file: one whose content could not be read still counts.
            if (record._type == ItemTypeFile && !record._checksumHeader.isEmpty()) {
                // Inode, time and size agree here. Different content then marks a lookalike, and
                // one of those outweighs any matches found before it, so the walk stops.
                const QByteArray header = localChecksumHeader(record._checksumHeader, phase._localRootPath + path);
                if (!header.isEmpty() && header != record._checksumHeader) {
                    qCInfo(lcProcessDirectory) << "The content of" << path << "is not that of" << record.path();
                    return FolderContent::Other;
                }
            }
            recorded = true;
        }
    }
    // One match is enough, whatever else has been put into the folder since.
    if (recorded)
        return FolderContent::Recorded;
    if (holdsAnything)
        return FolderContent::Other;
    // The folder on disk is empty. If the journal has rows below the old path, this is another
    // folder; if it has none, the two cannot be told apart here, and the caller has to ask the
    // server.
    bool heldAnything = false;
    if (!phase._journal->listFilesInPath(oldPath.toUtf8(),
                                         [&heldAnything](const SyncJournalFileRecord &) { heldAnything = true; }))
        return std::nullopt;
    return heldAnything ? FolderContent::Other : FolderContent::Nothing;
}

} // namespace

// The job of the sync root. It has no folder item, and the rest of the class recognises the root
// by that.
ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, qint64 lastSyncTimestamp,
                                         QObject *parent)
    : QObject(parent)
    , _lastSyncTimestamp(lastSyncTimestamp)
    , _discoveryData(data)
{
    qCInfo(lcProcessDirectory) << "PREPARING"
                               << "root" << _queryServer << _queryLocal;
    computePinState(basePinState);
}

// Makes a folder job without a parent job: the phase, the pin state to inherit and the parent
// folder's item are handed in, and the server query mode stays as the class declares it.
ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, const PathTuple &path,
                                         const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem,
                                         QueryMode queryLocal, qint64 lastSyncTimestamp, QObject *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _lastSyncTimestamp(lastSyncTimestamp)
    , _queryLocal(queryLocal)
    , _discoveryData(data)
    , _currentFolder(path)
    , _dirParentItem(parentDirItem)
{
    qCInfo(lcProcessDirectory) << "PREPARING" << _currentFolder._server << _queryServer << _currentFolder._local
                               << _queryLocal;
    computePinState(basePinState);
}

// The constructor for folders met during the walk. The phase, the parent's item and the pin state
// come from the parent job, so a folder without a pin state of its own goes by its parent's.
ProcessDirectoryJob::ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal,
                                         QueryMode queryServer, qint64 lastSyncTimestamp, ProcessDirectoryJob *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _lastSyncTimestamp(lastSyncTimestamp)
    , _queryServer(queryServer)
    , _queryLocal(queryLocal)
    , _discoveryData(parent->_discoveryData)
    , _currentFolder(path)
    , _dirParentItem(parent->_dirItem)
{
    qCInfo(lcProcessDirectory) << "PREPARING" << _currentFolder._server << _queryServer << _currentFolder._local
                               << _queryLocal;
    computePinState(parent->_pinState);
}

ProcessDirectoryJob::~ProcessDirectoryJob()
{
    // A listing whose result can no longer reach this job must not hold a slot of the phase's
    // parallelism for the rest of the run.
    if (_discoveryData) {
        // The flags are set exactly while a listing is counted. One that already ended has lowered
        // the count itself and is not subtracted twice.
        if (_serverListingRunning)
            --_discoveryData->_activeJobCount;
        if (_localListingRunning)
            --_discoveryData->_activeJobCount;
    }
}

// Starts from the parent's state and replaces it when the folder exists on disk and the
// virtual-file layer reports one of its own. Where the parent does not exist locally, there is
// nothing on disk to ask, and the inherited state stays.
void ProcessDirectoryJob::computePinState(PinState parentState)
{
    _pinState = parentState;
    if (_queryLocal == ParentDontExist)
        return;
    const auto &vfs = _discoveryData->_syncOptions._vfs;
    // Without virtual files there are no pin states: spare the stat of every directory.
    if (!vfs || vfs->mode() == Vfs::Off || !QFileInfo::exists(_discoveryData->_localRootPath + _currentFolder._local))
        return;
    if (const auto state = vfs->pinState(_currentFolder._local))
        _pinState = *state;
}

bool ProcessDirectoryJob::isVfsWithSuffix() const
{
    const auto &vfs = _discoveryData->_syncOptions._vfs;
    return vfs && vfs->mode() == Vfs::WithSuffix;
}

// Appends the suffix in whatever mode the virtual-file layer runs; the callers here test for
// suffix mode first.
void ProcessDirectoryJob::addVirtualFileSuffix(QString &str) const
{
    if (const auto &vfs = _discoveryData->_syncOptions._vfs)
        str.append(vfs->fileSuffix());
}

bool ProcessDirectoryJob::hasVirtualFileSuffix(const QString &str) const
{
    if (!isVfsWithSuffix())
        return false;
    return str.endsWith(_discoveryData->_syncOptions._vfs->fileSuffix());
}

// May be called on any name: outside suffix mode, or without the suffix at the end, the string
// stays as it is. With a suffix ".x", "a.txt.x" becomes "a.txt".
void ProcessDirectoryJob::chopVirtualFileSuffix(QString &str) const
{
    if (!isVfsWithSuffix())
        return;
    if (!hasVirtualFileSuffix(str)) {
        qCDebug(lcProcessDirectory) << "has no suffix" << str;
        return;
    }
    str.chop(_discoveryData->_syncOptions._vfs->fileSuffix().size());
}

// Compares cleaned paths, which resolves ".." as text: with the root "/home/u/sync/", "a/../../x"
// becomes "/home/u/x" and is refused. cleanPath() drops the root's last slash, and putting it back
// for the prefix test keeps "/home/u/sync2" out. Symbolic links are not followed here.
bool ProcessDirectoryJob::isInsideLocalRoot(const QString &relativePath) const
{
    if (relativePath.startsWith(QLatin1Char('/')) || relativePath.contains(QChar(0)))
        return false;
    const QString root = QDir::cleanPath(_discoveryData->_localRootPath);
    const QString full = QDir::cleanPath(_discoveryData->_localRootPath + relativePath);
    return full == root || full.startsWith(root + QLatin1Char('/'));
}

void ProcessDirectoryJob::scheduleMoreJobsLater()
{
    // One queued call serves every request made before it runs: it walks the whole job tree.
    if (_discoveryData->_moreJobsQueued)
        return;
    _discoveryData->_moreJobsQueued = true;
    // Goes through the event loop, because callers may still be in the middle of process() or a
    // reply handler, and the walk can start and complete jobs. With the phase as context, the call
    // lapses if the phase is destroyed first.
    QTimer::singleShot(0, _discoveryData, &DiscoveryPhase::scheduleMoreJobs);
}

// A side whose mode is not NormalQuery counts as done at once. If that holds for both, process()
// runs right here from the journal alone; otherwise the listing that ends last calls it.
void ProcessDirectoryJob::start()
{
    qCInfo(lcProcessDirectory) << "STARTING" << _currentFolder._server << _queryServer << _currentFolder._local
                               << _queryLocal;

    if (_queryServer == NormalQuery)
        _serverJob = startAsyncServerQuery();
    else
        _serverQueryDone = true;

    const auto &shouldDiscoverLocally = _discoveryData->_shouldDiscoverLocally;
    // The journal can stand in for the disk when the filter names neither path of the folder; a
    // renamed folder has two, and both are tested. A blacklisted folder is read all the same, as
    // local copies in it may have to go.
    if (_queryLocal == NormalQuery && shouldDiscoverLocally && !shouldDiscoverLocally(_currentFolder._local)
        && (_currentFolder._local == _currentFolder._original || !shouldDiscoverLocally(_currentFolder._original))
        && !_discoveryData->isInSelectiveSyncBlackList(_currentFolder._original)) {
        _queryLocal = ParentNotChanged;
        qCDebug(lcProcessDirectory) << "adjusted discovery policy" << _currentFolder._server << _queryServer
                                    << _currentFolder._local << _queryLocal;
    }

    if (_queryLocal == NormalQuery)
        startAsyncLocalQuery();
    else
        _localQueryDone = true;

    if (_localQueryDone && _serverQueryDone)
        process();
}

DiscoverySingleDirectoryJob *ProcessDirectoryJob::startAsyncServerQuery()
{
    // The top folder of an encrypted tree has no mangled name. It must be in the set before the
    // listing job is made, because the job receives the set at construction and finds the top
    // folder of nested ones through it.
    if (_dirItem && _dirItem->isEncrypted() && _dirItem->_e2eMangledName.isEmpty())
        _discoveryData->_topLevelEncryptedFolderPaths.insert(_discoveryData->_remoteRootPath + _dirItem->_file);

    auto *serverJob = new DiscoverySingleDirectoryJob(
            _discoveryData->_account, _currentFolder._server, _discoveryData->_remoteRootPath,
            _discoveryData->_topLevelEncryptedFolderPaths,
            _dirItem ? _dirItem->_e2eEncryptionStatus : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted,
            this);
    serverJob->setJournal(_discoveryData->_journal);
    if (!_dirItem)
        serverJob->setIsRootPath();
    else if (_dirItem->isEncrypted())
        serverJob->setVersion2Recorded(
                FolderMetadata::journalRecordedVersion2(*_discoveryData->_journal, _dirItem->_file));
    // A removal here goes on whatever the server shows.
    if (_dirItem && _dirItem->isEncrypted() && _dirItem->_e2eMangledName.isEmpty()
        && _dirItem->_instruction != VAZER_INSTRUCTION_REMOVE) {
        // Asks the journal rather than the item, whose encryption status may already have come
        // from the server's answer.
        SyncJournalFileRecord record;
        if (_discoveryData->_journal->getFileRecord(_dirItem->_file, &record) && record.isValid()
            && record.isE2eEncrypted())
            serverJob->setEncryptionRecorded();
    }

    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryFileId, this,
            &ProcessDirectoryJob::rootFileIdReceived);
    connect(serverJob, &DiscoverySingleDirectoryJob::setfolderQuota, this, &ProcessDirectoryJob::setFolderQuota);
    // Kept apart from the folder item, as the root has none; directoryPermissions() prefers these
    // over the item's.
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
            [this](const RemotePermissions &permissions) { _rootPermissions = permissions; });
    // Entries the listing refused on its own: this directory keeps something it does not sync,
    // so it must not be removed as empty.
    connect(serverJob, &DiscoverySingleDirectoryJob::itemDiscovered, this, [this](const SyncFileItemPtr &item) {
        _childIgnored = true;
        Q_EMIT _discoveryData->itemDiscovered(item);
    });
    connect(serverJob, &DiscoverySingleDirectoryJob::finished, this,
            [this, serverJob](const HttpResult<QList<RemoteInfo>> &result) {
                serverListingFinished(serverJob, result);
            });

    // Both counters rise before start(), or a listing that ended at once would lower them first.
    // _activeJobCount limits the listings of the whole run, while _pendingAsyncJobs keeps this
    // directory from completing.
    ++_discoveryData->_activeJobCount;
    ++_pendingAsyncJobs;
    _serverListingRunning = true;
    serverJob->start();
    return serverJob;
}

// Takes over what the listing learned about the folder before it looks at the result, since a
// refused or failed listing still tells of the encryption and of entries left out. The counters
// follow, and the entries come last.
void ProcessDirectoryJob::serverListingFinished(DiscoverySingleDirectoryJob *serverJob,
                                                const HttpResult<QList<RemoteInfo>> &serverResult)
{
    if (_dirItem && _dirItem->isEncrypted()) {
        _dirItem->_isFileDropDetected = serverJob->isFileDropDetected();
        SyncJournalFileRecord record;
        // Whether the journal already has the folder decides how a needed metadata update is asked
        // for: a recorded folder carries the need on its item, one that is not recorded yet asks
        // for another run.
        const bool alreadyDownloaded
                = _discoveryData->_journal->getFileRecord(_dirItem->_file, &record) && record.isValid();
        _dirItem->_isEncryptedMetadataNeedUpdate = alreadyDownloaded && serverJob->encryptedMetadataNeedUpdate();
        _dirItem->_isEncryptedMetadataMissing = serverJob->isEncryptedMetadataMissing();
        _dirItem->_e2eEncryptionStatus = serverJob->currentEncryptionStatus();
        _dirItem->_e2eEncryptionStatusRemote = serverJob->currentEncryptionStatus();
        _dirItem->_e2eEncryptionServerCapability = serverJob->requiredEncryptionStatus();
        // ORed: a later folder without the need must not cancel an earlier request.
        _discoveryData->_anotherSyncNeeded |= !alreadyDownloaded && serverJob->encryptedMetadataNeedUpdate();
    }
    if (_dirItem) {
        qCDebug(lcProcessDirectory) << "serverJob has finished for folder:" << _dirItem->_file
                                    << " and it has _isFileDropDetected:" << _dirItem->_isFileDropDetected
                                    << "with quota bytesUsed:" << _folderQuota.bytesUsed
                                    << "bytesAvailable:" << _folderQuota.bytesAvailable;
    }

    // The folder then counts as holding content that does not sync, so processSubJobs() withdraws
    // a planned removal of it.
    if (serverJob->hasEntriesLeftOut())
        _childIgnored = true;
    // Read by process(): an item held here that the folder's document lacks is uploaded again
    // instead of being deleted. The counter is taken over for an older document alone.
    if (serverJob->isMetadataOlderThanRead() || serverJob->isEncryptedAnew())
        _heldItemsGoUp = true;
    if (serverJob->isMetadataOlderThanRead())
        _heldReadCounter = serverJob->metadataCounterReadBefore();
    _heldPlaceholdersWait = serverJob->isEncryptedAnew();
    _unnamedListedNames = serverJob->unnamedListedNames();

    --_discoveryData->_activeJobCount;
    --_pendingAsyncJobs;
    _serverListingRunning = false;
    // finishEarly() has reported this job already, so the entries are dropped; the shared count
    // still had to come down. _pendingAsyncJobs falls below the -1 set there, which is not the 0
    // that processSubJobs() waits for.
    if (_finishedEarly)
        return;

    if (serverResult) {
        _serverNormalQueryEntries = *serverResult;
        _serverQueryDone = true;
        // The first fingerprint of the run stays; those of later listings do not replace it.
        if (!serverJob->_dataFingerprint.isEmpty() && _discoveryData->_dataFingerprint.isEmpty())
            _discoveryData->_dataFingerprint = serverJob->_dataFingerprint;
        if (_localQueryDone)
            process();
        return;
    }

    const HttpError &error = serverResult.error();
    qCWarning(lcProcessDirectory) << "Server error in directory" << _currentFolder._server << error.code;
    // For a child folder, 404 or the 499 of a folder left out on purpose skips that folder alone.
    // A code such as 401, or any error at the root, which has no item to mark, ends the run.
    if (_dirItem && error.code > 402) {
        // Only this directory is left out: nothing below it is analysed, so its local content
        // is neither uploaded nor deleted.
        _dirItem->_instruction = VAZER_INSTRUCTION_IGNORE;
        _dirItem->_errorString = error.message;
        // The folders above must not keep this run's etags: the next run would take them as
        // unchanged and never list this one again.
        _discoveryData->_journal->schedulePathForRemoteDiscovery(_currentFolder._server);
        // Refused metadata is no passing trouble of the server: the folder fails, and the run.
        if (serverJob->isMetadataRefused())
            _dirItem->_status = SyncFileItem::NormalError;
        finishEarly();
        return;
    }
    qCWarning(lcProcessDirectory) << "Error:" << error.message;
    Q_EMIT _discoveryData->fatalError(error.message, ErrorCategory::NetworkError);
}

// Ends the job without analysing its entries. The flag makes listings that still report stop after
// their bookkeeping, and -1 keeps processSubJobs() from completing the job a second time.
void ProcessDirectoryJob::finishEarly()
{
    _finishedEarly = true;
    _pendingAsyncJobs = -1;
    // What lies below was not looked at: a removal of a directory above must not take it along.
    _childIgnored = true;
    // Done here because processSubJobs() no longer gets to it for this job: folders above that are
    // planned for removal have to stay.
    keepRemovedFolders(KeepAs::InPlace);
    if (_serverJob)
        _serverJob->abort();
    Q_EMIT finished();
}

void ProcessDirectoryJob::startAsyncLocalQuery()
{
    // Made without a parent: the thread pool deletes a runnable after run() by default, and the
    // listing may outlive this job.
    auto *localJob = new DiscoverySingleLocalDirectoryJob(_discoveryData->_account, _discoveryData->_localRootPath,
                                                          _currentFolder._local, _discoveryData->_syncOptions._vfs,
                                                          _discoveryData->_filesystemPermissionsReliable);

    ++_discoveryData->_activeJobCount;
    ++_pendingAsyncJobs;
    _localListingRunning = true;

    connect(localJob, &DiscoverySingleLocalDirectoryJob::itemDiscovered, _discoveryData,
            &DiscoveryPhase::itemDiscovered);
    // The listing sends this signal with true alone, so the plain assignment does not undo an
    // earlier finding.
    connect(localJob, &DiscoverySingleLocalDirectoryJob::childIgnored, this, [this](bool b) { _childIgnored = b; });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this, [this](const QString &message) {
        // The counters come before the early return: the slot has to be freed even when the result
        // is no longer wanted.
        localListingDone();
        if (_finishedEarly)
            return;
        // The result of the server listing has no use any more once the run is about to fail.
        if (_serverJob)
            _serverJob->abort();
        Q_EMIT _discoveryData->fatalError(message, ErrorCategory::NetworkError);
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this, [this](const QString &message) {
        localListingDone();
        if (_finishedEarly)
            return;
        if (_dirItem) {
            // The directory cannot be read: leave it out rather than take its absence for
            // deletions on the server.
            _dirItem->_instruction = VAZER_INSTRUCTION_IGNORE;
            _dirItem->_errorString = message;
            finishEarly();
        } else {
            // The root has no item that could be marked as left out, so an unreadable root ends
            // the run.
            Q_EMIT _discoveryData->fatalError(message, ErrorCategory::GenericError);
        }
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finished, this, [this](const QList<LocalInfo> &results) {
        localListingDone();
        if (_finishedEarly)
            return;
        _localNormalQueryEntries = results;
        _localQueryDone = true;
        if (_serverQueryDone)
            process();
    });

    QThreadPool::globalInstance()->start(localJob);
}

// Called first by all three end handlers of the local listing. Clearing the flag tells the
// destructor that this listing's slot has been given back.
void ProcessDirectoryJob::localListingDone()
{
    --_discoveryData->_activeJobCount;
    --_pendingAsyncJobs;
    _localListingRunning = false;
}

void ProcessDirectoryJob::setFolderQuota(const FolderQuota &folderQuota)
{
    qCDebug(lcProcessDirectory) << "Setting quota for folder" << _discoveryData->_localRootPath + _currentFolder._local
                                << "bytes used:" << folderQuota.bytesUsed
                                << "bytes available:" << folderQuota.bytesAvailable;
    _folderQuota = folderQuota;
    // An empty original path marks the sync root. Its figures alone are passed on by signal; those
    // of other folders stay here for folderBytesAvailable().
    if (_currentFolder._original.isEmpty())
        Q_EMIT updatedRootFolderQuota(folderQuota.bytesUsed, folderQuota.bytesAvailable);
}

// Turns a pin state that contradicts the row into a request, by changing the row's type in memory:
// a full file pinned online-only becomes a dehydration, a placeholder pinned always-local a
// download. The pin state of the path itself wins over the folder's unless it is absent or
// Inherited.
void ProcessDirectoryJob::setupDbPinStateActions(SyncJournalFileRecord &record)
{
    if (!isVfsWithSuffix())
        return;
    auto pin = _discoveryData->_journal->internalPinStates().rawForPath(record._path);
    PinState state = _pinState;
    if (pin && *pin != PinState::Inherited)
        state = *pin;
    if (record._type == ItemTypeFile && state == PinState::OnlineOnly)
        record._type = ItemTypeVirtualFileDehydration;
    else if (record._type == ItemTypeVirtualFile && state == PinState::AlwaysLocal)
        record._type = ItemTypeVirtualFileDownload;
}

// Builds one entry per name from the server, the journal and the disk, then runs it through a
// chain of tests. A continue means that the name is settled, and neither the later tests nor
// processFile() see it. Both listings must be done, since a missing side would read as deletions.
void ProcessDirectoryJob::process()
{
    if (!(_localQueryDone && _serverQueryDone))
        qCCritical(lcProcessDirectory, "ASSERT: \"%s\" in file %s, line %d", "_localQueryDone && _serverQueryDone",
                   __FILE__, __LINE__);

    // The listing shares its rows with the server job: read in place (a move would copy them
    // all first), then let go, as clear() would keep a buffer of the same size.
    EntryMap entries;
    for (const auto &serverEntry : std::as_const(_serverNormalQueryEntries))
        entries[serverEntry.name].serverEntry = serverEntry;
    _serverNormalQueryEntries = {};

    const QByteArray folderPath = _currentFolder._original.toUtf8();
    // The map puts the rows in name order, whatever order they come in.
    const bool dbOk = _discoveryData->_journal->takeFilesInPath(folderPath, [&](SyncJournalFileRecord &&rec) {
        // For the folder "a/b", 3 bytes long, the row "a/b/c.txt" gives the 9 - 3 - 1 = 5 bytes
        // from index 4, "c.txt". Both sizes count UTF-8 bytes, as the row stores its path that
        // way.
        QString name = folderPath.isEmpty() ? rec.path()
                                            : QString::fromUtf8(rec._path.constData() + folderPath.size() + 1,
                                                                rec._path.size() - folderPath.size() - 1);
        // The row of a placeholder is filed under the plain name, which is the one the server
        // lists, so that the two meet in one entry.
        if (isVirtualFileRow(rec) && isVfsWithSuffix())
            chopVirtualFileSuffix(name);
        auto &dbEntry = entries[std::move(name)].dbEntry;
        // Two rows can take one name (a suffixed virtual file beside its plain name): the row
        // later in the journal's path order wins, as it did when the rows came in that order.
        if (dbEntry.isValid() && rec._path + '/' < dbEntry._path + '/')
            return;
        dbEntry = std::move(rec);
        setupDbPinStateActions(dbEntry);
    });
    if (!dbOk) {
        dbError();
        return;
    }

    for (const auto &localEntry : std::as_const(_localNormalQueryEntries))
        entries[localEntry.name].localEntry = localEntry;
    if (isVfsWithSuffix()) {
        // Local placeholders were filed under the name with the suffix and now move to the plain
        // one, where the server entry and the row are. If another local file holds that place,
        // both stay, and nameOverride gives the placeholder's entry the plain name for its paths.
        for (const auto &localEntry : std::as_const(_localNormalQueryEntries)) {
            // An unreadable file with the suffix is treated as a placeholder too; otherwise the
            // plain name would have no local side and look deleted.
            const bool skipped = localEntry.type == ItemTypeSkipError && hasVirtualFileSuffix(localEntry.name);
            if (!localEntry.isVirtualFile && !skipped)
                continue;
            QString name = localEntry.name;
            chopVirtualFileSuffix(name);
            auto it = entries.find(localEntry.name);
            if (it == entries.end())
                continue;
            // Server or journal data under the suffixed name belongs to something really called
            // that, so the entry must then outlive the move of its local side.
            const bool hasOtherData = it->second.serverEntry.isValid() || it->second.dbEntry.isValid();
            auto &nonVirtual = entries[name];
            if (!nonVirtual.localEntry.isValid()) {
                std::swap(nonVirtual.localEntry, it->second.localEntry);
                if (!hasOtherData)
                    entries.erase(it);
            } else if (!hasOtherData && localEntry.isVirtualFile) {
                it->second.nameOverride = name;
            }
        }
    }
    _localNormalQueryEntries = {};

    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QString &name = it->first;
        Entries &e = it->second;

        // The content recorded for it is still listed: whatever the document served says, nobody
        // deleted it. Held here it goes up again; a placeholder, or a file not held here, waits.
        const bool contentListed = !_unnamedListedNames.isEmpty() && e.dbEntry.isValid() && !e.serverEntry.isValid()
                && !e.dbEntry.isDirectory() && !e.dbEntry._e2eMangledName.isEmpty()
                && _unnamedListedNames.contains(
                        QString::fromUtf8(e.dbEntry._e2eMangledName).section(QLatin1Char('/'), -1));
        // There is no local content to send up, and going on would read the missing server entry
        // as a deletion.
        if (contentListed && (!e.localEntry.isValid() || e.localEntry.isVirtualFile)) {
            qCInfo(lcProcessDirectory) << "Keeping" << e.dbEntry.path()
                                       << "whose content is listed, which the metadata of its folder does not name";
            _childIgnored = true;
            continue;
        }

        // Nobody this client knows of deleted it on the server: without its record it is a new
        // local item, whose removal here would lose it.
        if ((_heldItemsGoUp || contentListed) && e.dbEntry.isValid() && !e.serverEntry.isValid()
            && e.localEntry.isValid() && !e.localEntry.isVirtualFile) {
            qCInfo(lcProcessDirectory) << "Uploading" << e.dbEntry.path()
                                       << "again, which an older metadata document of its folder lacks";
            // Size and time are as recorded, so the file did not change and the document alone
            // lacks it. Its path is noted for processFile(), which puts the counter read before on
            // the item.
            if (_heldReadCounter > 0 && e.localEntry.type == ItemTypeFile && e.localEntry.size == e.dbEntry._fileSize
                && e.localEntry.modtime == e.dbEntry._modtime)
                _heldUnchanged.insert(e.dbEntry.path());
            // With the row gone, the later steps see a local entry alone, which is a new file to
            // upload.
            e.dbEntry = {};
        }

        // Held here as plain, or under the keys of a folder encrypted anew elsewhere, an item is
        // named by no document this client read of the folder: nobody it knows of deleted it.
        // A file goes up encrypted. A placeholder held as plain holds no content of the user's:
        // left out by the device that encrypted the folder, it goes as the deletion it is; beside
        // a document encrypted anew or older than one read here, it waits.
        const bool heldAsPlain
                = _dirItem && _dirItem->isEncrypted() && e.dbEntry.isValid() && e.dbEntry._e2eMangledName.isEmpty();
        if ((heldAsPlain || _heldPlaceholdersWait) && e.dbEntry.isValid() && !e.serverEntry.isValid()
            && e.localEntry.isValid()) {
            // An older document and one encrypted anew both set _heldItemsGoUp, so this one test
            // covers the two cases in which a placeholder waits.
            if (e.localEntry.isVirtualFile && _heldItemsGoUp) {
                qCInfo(lcProcessDirectory) << "Keeping the placeholder" << e.dbEntry.path()
                                           << "that the first metadata document of its folder lacks";
                _childIgnored = true;
                continue;
            }
            if (heldAsPlain && !e.localEntry.isVirtualFile) {
                qCInfo(lcProcessDirectory)
                        << "Uploading" << e.dbEntry.path() << "encrypted, which was plain before its folder was";
                e.dbEntry = {};
            } else if (heldAsPlain) {
                // Nothing but the log is needed here: the row stays, the server entry is missing,
                // and the local analysis makes a removal of that.
                qCInfo(lcProcessDirectory) << "Removing the placeholder" << e.dbEntry.path()
                                           << "whose file the encryption of its folder left out";
            }
        }

        // The paths of one entry may part from here on: the blocks below correct the journal and
        // local paths for the suffix and the server path for a mangled name. Code further on must
        // pick the one that fits the side it talks to.
        PathTuple path = _currentFolder.addName(e.nameOverride.isEmpty() ? name : e.nameOverride);

        // A list that is not empty limits the directory to the paths in it. They are compared
        // before a mangled name can replace the server path.
        if (!_discoveryData->_listExclusiveFiles.isEmpty()
            && !_discoveryData->_listExclusiveFiles.contains(path._server)) {
            qCInfo(lcProcessDirectory) << "Skipping a file:" << path._server
                                       << "as it is not listed in the _listExclusiveFiles";
            continue;
        }

        // _original follows the name in the journal and _local the one on disk, and both carry the
        // suffix for a placeholder. A virtual row without a local entry still gets the suffix on
        // _local, so that later lookups use the name a placeholder has.
        if (isVfsWithSuffix()) {
            if (e.dbEntry.isValid())
                path._original = e.dbEntry.path();
            else if (e.localEntry.isVirtualFile)
                path._original = PathTuple::pathAppend(_currentFolder._original, e.localEntry.name);

            if (e.localEntry.isValid())
                path._local = PathTuple::pathAppend(_currentFolder._local, e.localEntry.name);
            else if (isVirtualFileRow(e.dbEntry))
                addVirtualFileSuffix(path._local);
        }

        // Requests to the server need the name it stores, not the decrypted one.
        if (!e.serverEntry.e2eMangledName.isEmpty())
            path._server = mangledPathBelowRemoteRoot(e.serverEntry.e2eMangledName);

        // A name from the server that would leave the directory once joined to a path (the
        // listing refuses these as well; the journal or a decrypted name must not slip past).
        if (e.serverEntry.isValid() && !DiscoverySingleDirectoryJob::isSafeEntryName(e.serverEntry.name)) {
            reportLeftOut(path, e.dbEntry, e.serverEntry, tr("The server reported an invalid file name."));
            continue;
        }

        const bool isHidden = e.localEntry.isHidden || (!name.isEmpty() && name.startsWith(QLatin1Char('.')));
        const auto *e2e = _discoveryData->_account->e2e();
        const bool isEncryptedFolderButE2eIsNotSetup
                = e.serverEntry.isValid() && e.serverEntry.isE2eEncrypted() && e2e && !e2e->isInitialized();
        // The folder is put on the lists before anything else is decided. False means that a fatal
        // error has been announced, so the rest of the directory is given up.
        if (isEncryptedFolderButE2eIsNotSetup
            && !checkAndUpdateSelectiveSyncListsForE2eeFolders(path._server + QLatin1Char('/'))) {
            return;
        }
        // The mode InBlackList comes down from a blacklisted parent, so content below it counts as
        // blacklisted without a lookup of its own path.
        const bool isBlacklisted = _queryServer == InBlackList
                || _discoveryData->isInSelectiveSyncBlackList(path._original) || isEncryptedFolderButE2eIsNotSetup;

        // Without a local listing nothing has told of links yet, so the disk is asked here; a link
        // that replaced a synced file must not pass for that file.
        if (_queryLocal == ParentNotChanged && FileSystem::isSymLink(_discoveryData->_localRootPath + path._local))
            e.localEntry.isSymLink = true;

        // Judged by the target path, the name the entry has after a rename of a folder above. True
        // means that the entry was settled in there.
        if (handleExcluded(path._target, e, entries, isHidden, isBlacklisted))
            continue;

        // Black-listed, its synchronised content would be removed here: while the keys are
        // missing the local copies may be the only readable ones.
        if (e2e && !e2e->isInitialized() && (e.serverEntry.isE2eEncrypted() || e.dbEntry.isE2eEncrypted())) {
            reportLeftOut(path, e.dbEntry, e.serverEntry,
                          tr("This encrypted folder is left out of the sync until end-to-end encryption is set up "
                             "for the account."));
            continue;
        }

        if (isBlacklisted) {
            processBlacklisted(path, e.localEntry, e.dbEntry);
            continue;
        }
        // Brought to one form before processFile(), which compares it with the journal's and
        // copies it into the item.
        e.serverEntry.etag = Utility::normalizeEtag(e.serverEntry.etag);
        processFile(std::move(path), e.localEntry, e.serverEntry, e.dbEntry);
    }

    // The list is used up by the first directory that gets here. Folders chosen through it have
    // content that it does not name, and a filter still in force would skip all of that.
    _discoveryData->_listExclusiveFiles.clear();
    // Children queued above are started by that walk, and a directory without any is completed by
    // it.
    scheduleMoreJobsLater();
}

QString ProcessDirectoryJob::mangledPathBelowRemoteRoot(const QString &mangledName) const
{
    // The remote root is "/" or "/A/", the mangled name a path from the server's root without
    // the leading "/": "A/" goes, while the root "/" leaves nothing to take.
    const QString &root = _discoveryData->_remoteRootPath;
    // With the root "/A/", 3 characters long, the first 2 characters go and "A/x/f1" becomes
    // "x/f1". With the root "/" none go.
    return mangledName.mid(root.startsWith(QLatin1Char('/')) ? root.size() - 1 : root.size());
}

// Puts the folder on the blacklist and on a second list that names the folders blacklisted for
// this reason. One that is already there causes no write, so repeated runs leave the journal
// alone. Returns false after announcing a fatal error, and the caller must stop then.
bool ProcessDirectoryJob::checkAndUpdateSelectiveSyncListsForE2eeFolders(const QString &path)
{
    const QString folder = Utility::trailingSlashPath(path);
    for (const auto type :
         {SyncJournalDb::SelectiveSyncBlackList, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist}) {
        bool ok = false;
        QStringList list = _discoveryData->_journal->getSelectiveSyncList(type, &ok);
        // Written back, a list that could not be read would hold this folder alone: every
        // folder the user had left out would be synchronised again.
        if (!ok) {
            qCWarning(lcProcessDirectory) << "Could not read the selective sync list" << type;
            Q_EMIT _discoveryData->fatalError(tr("Unable to read the blacklist from the local database"),
                                              ErrorCategory::GenericError);
            return false;
        }
        if (list.contains(folder))
            continue;
        list.append(folder);
        list.sort(Qt::CaseSensitive);
        if (!_discoveryData->_journal->setSelectiveSyncList(type, list)) {
            qCWarning(lcProcessDirectory) << "Could not write the selective sync list" << type;
            Q_EMIT _discoveryData->fatalError(tr("Unable to write the blacklist to the local database"),
                                              ErrorCategory::GenericError);
            return false;
        }
    }
    return true;
}

// Reports a name that the run does not touch: an error without a direction, so that neither side
// is changed. The type follows the server entry where there is one and the journal row otherwise.
void ProcessDirectoryJob::reportLeftOut(const PathTuple &path, const SyncJournalFileRecord &dbEntry,
                                        const RemoteInfo &serverEntry, const QString &message)
{
    // Starting from the row keeps the recorded data on the item; a name without one starts empty.
    auto item = dbEntry.isValid() ? SyncFileItem::fromSyncJournalFileRecord(dbEntry) : SyncFileItemPtr::create();
    item->_file = path._target;
    item->_discoveredPath = path._original;
    if (serverEntry.isValid())
        item->_type = serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    item->_instruction = VAZER_INSTRUCTION_ERROR;
    item->_direction = SyncFileItem::None;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = message;
    qCWarning(lcProcessDirectory) << "Leaving out" << path._original << message;
    // The directory keeps content the run does not touch, so it must not be removed.
    _childIgnored = true;
    Q_EMIT _discoveryData->itemDiscovered(item);
}

// Returns true when the entry was settled here and needs no further analysis. The reasons are
// tried in turn: patterns, trailing space, invalid characters, hidden names, the server's
// forbidden names and a lock. A later test runs while no earlier one applies. A symbolic link is
// refused even when none of them does.
bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries, const EntryMap &allEntries,
                                         bool isHidden, bool isBlacklisted)
{
    const bool isDirectory = entries.localEntry.isDirectory || entries.serverEntry.isDirectory;
    auto excluded = _discoveryData->_excludedFiles ? _discoveryData->_excludedFiles->traversalPatternMatch(
                            path, isDirectory ? ItemTypeDirectory : ItemTypeFile)
                                                   : VAZER_NOT_EXCLUDED;

    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (excluded == VAZER_NOT_EXCLUDED && fileName.endsWith(QLatin1Char(' ')))
        excluded = VAZER_FILE_EXCLUDE_TRAILING_SPACE;

    // A name that the server or the journal already has was accepted before. The name rules below
    // then no longer shut it out, which would cut a synced file off from its updates.
    const bool knownElsewhere = entries.serverEntry.isValid() || entries.dbEntry.isValid();
    // The trailing space is forgiven for such a known name, when Windows names are not enforced,
    // or when this very path is among the accepted ones.
    if (excluded == VAZER_FILE_EXCLUDE_TRAILING_SPACE
        && (knownElsewhere || !_discoveryData->_enforceWindowsNames
            || _discoveryData->_acceptedInvalidNames.contains(_discoveryData->_localRootPath + path))) {
        excluded = VAZER_NOT_EXCLUDED;
    }

    const auto &invalidNameRegex = _discoveryData->_invalidNameRegex;
    // Matched against the whole path, not the last name alone, so an invalid folder name also
    // holds for what lies below it.
    if (excluded == VAZER_NOT_EXCLUDED && !knownElsewhere && !invalidNameRegex.pattern().isEmpty()
        && invalidNameRegex.match(path).hasMatch()) {
        excluded = VAZER_FILE_EXCLUDE_INVALID_CHAR;
    }

    if (excluded == VAZER_NOT_EXCLUDED && !entries.dbEntry.isValid() && _discoveryData->_ignoreHiddenFiles && isHidden)
        excluded = VAZER_FILE_EXCLUDE_HIDDEN;

    const QString &localName = entries.localEntry.name;
    bool forbiddenFilename = false;
    bool forbiddenBasename = false;
    bool forbiddenExtension = false;
    bool forbiddenChar = false;
    QString extension;
    QString forbiddenCharMatch;
    const bool anyForbiddenList = !_discoveryData->_forbiddenFilenames.isEmpty()
            || !_discoveryData->_forbiddenBasenames.isEmpty() || !_discoveryData->_forbiddenExtensions.isEmpty()
            || !_discoveryData->_forbiddenCharacters.isEmpty();
    if (!localName.isEmpty() && anyForbiddenList) {
        // "a.tar.gz" splits into "a", "tar" and "gz": the base name tested is "a" and the
        // extension "gz". ".bashrc" has an empty base name and the extension "bashrc", and a name
        // without a dot has no extension.
        const QStringList parts = localName.split(QLatin1Char('.'));
        extension = parts.size() >= 2 ? parts.last() : QString();
        forbiddenFilename = _discoveryData->_forbiddenFilenames.contains(localName);
        forbiddenBasename = _discoveryData->_forbiddenBasenames.contains(parts.first());
        forbiddenExtension = !extension.isEmpty() && _discoveryData->_forbiddenExtensions.contains(extension);
        for (const auto &character : std::as_const(_discoveryData->_forbiddenCharacters)) {
            if (!character.isEmpty() && localName.contains(character)) {
                forbiddenChar = true;
                forbiddenCharMatch = character;
                break;
            }
        }
    }
    if (excluded == VAZER_NOT_EXCLUDED && !localName.isEmpty() && !knownElsewhere
        && (_discoveryData->_serverBlacklistedNames.contains(localName) || forbiddenFilename || forbiddenBasename
            || forbiddenExtension || forbiddenChar)) {
        excluded = VAZER_FILE_EXCLUDE_SERVER_BLACKLISTED;
    }

    // Qt decodes and encodes file names as UTF-8 on this platform, so every name can be encoded.

    if (excluded == VAZER_NOT_EXCLUDED && entries.localEntry.isLocked
        && (!entries.dbEntry.isValid() || !entries.serverEntry.isValid()
            || entries.serverEntry.etag == entries.dbEntry._etag)) {
        // A lock holds back a file that has no row, that the server did not list, or whose etag is
        // unchanged. With a row and a different etag the entry goes on, so that the server's
        // change is still analysed.
        qCInfo(lcProcessDirectory) << _discoveryData->_localRootPath + path << "is locked"
                                   << "exluding it from sync";
        excluded = VAZER_FILE_EXCLUDE_LOCKED;
        Q_EMIT _discoveryData->seenLockedFile(_discoveryData->_localRootPath + path);
    }

    if (excluded == VAZER_NOT_EXCLUDED && !entries.localEntry.isSymLink)
        return false;

    // These two leave without an item and without raising _childIgnored, so such content does not
    // keep a folder from being removed.
    if (excluded == VAZER_FILE_SILENTLY_EXCLUDED || excluded == VAZER_FILE_EXCLUDE_AND_REMOVE) {
        Q_EMIT _discoveryData->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_discoveredPath = path;
    item->_instruction = VAZER_INSTRUCTION_IGNORE;

    // Direction Down makes this a removal on the local side; the server does not hold the copy
    // under this name.
    if (excluded == VAZER_FILE_EXCLUDE_CASE_CLASH_CONFLICT && canRemoveCaseClashConflictedCopy(path, allEntries)) {
        item->_instruction = VAZER_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        Q_EMIT _discoveryData->itemDiscovered(item);
        return true;
    }

    if (entries.localEntry.isSymLink) {
        item->_errorString = tr("Symbolic links are not supported in syncing.");
        // The row describes what was synced here before, not the link. It is dropped, or a later
        // run could take the missing file for a deletion to carry to the server. Scheduling the
        // path has the server asked about it again even if its etags did not change.
        if (entries.dbEntry.isValid() && !_discoveryData->_journal->deleteFileRecord(path, true))
            qCWarning(lcProcessDirectory) << "Failed to drop stale record for symlinked path" << path;
        if (entries.serverEntry.isValid() || entries.dbEntry.isValid())
            _discoveryData->_journal->schedulePathForRemoteDiscovery(path);
    } else {
        switch (excluded) {
        case VAZER_NOT_EXCLUDED:
        case VAZER_FILE_SILENTLY_EXCLUDED:
        case VAZER_FILE_EXCLUDE_AND_REMOVE:
            break; // handled above
        case VAZER_FILE_EXCLUDE_LIST:
            item->_errorString = tr("File is listed on the ignore list.");
            break;
        case VAZER_FILE_EXCLUDE_INVALID_CHAR:
            // One reason covers a final period and several characters, so the message is worked
            // out from the name itself.
            if (item->_file.endsWith(QLatin1Char('.'))) {
                item->_errorString = tr("File names ending with a period are not supported on this file system.");
            } else {
                QChar invalid;
                // The order of this list decides which character is shown, not the order in the
                // name: for "a*b:c" it is the colon.
                for (const QChar c : QStringLiteral("\\:?*\"<>|")) {
                    if (item->_file.contains(c)) {
                        invalid = c;
                        break;
                    }
                }
                // None of the listed characters is found when something else about the name
                // matched, and the text then stays general.
                if (!invalid.isNull()) {
                    //: %1: the invalid character
                    item->_errorString = isDirectory
                            ? tr("Folder names containing the character \"%1\" are not supported on this file system.")
                                      .arg(invalid)
                            //: %1: the invalid character
                            : tr("File names containing the character \"%1\" are not supported on this file system.")
                                      .arg(invalid);
                } else {
                    item->_errorString = isDirectory ? tr("Folder name contains at least one invalid character")
                                                     : tr("File name contains at least one invalid character");
                }
            }
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case VAZER_FILE_EXCLUDE_TRAILING_SPACE:
            item->_errorString = tr("Filename contains trailing spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            // The rename is tried on disk at once, but this run still ignores the old name; the
            // new one is met by a later listing. The extra sentence is added when the rename
            // failed or was refused.
            if (entries.localEntry.isValid()
                && !maybeRenameForWindowsCompatibility(_discoveryData->_localRootPath + path, excluded)) {
                item->_errorString += QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded."));
            }
            break;
        case VAZER_FILE_EXCLUDE_LEADING_SPACE:
            item->_errorString = tr("Filename contains leading spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case VAZER_FILE_EXCLUDE_LEADING_AND_TRAILING_SPACE:
            item->_errorString = tr("Filename contains leading and trailing spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case VAZER_FILE_EXCLUDE_LONG_FILENAME:
            item->_errorString = tr("Filename is too long.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case VAZER_FILE_EXCLUDE_HIDDEN:
            item->_errorString = tr("File/Folder is ignored because it's hidden.");
            break;
        case VAZER_FILE_EXCLUDE_STAT_FAILED:
            item->_errorString = tr("Stat failed.");
            break;
        case VAZER_FILE_EXCLUDE_CONFLICT:
            item->_errorString = tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
            item->_status = SyncFileItem::Conflict;
            break;
        case VAZER_FILE_EXCLUDE_CASE_CLASH_CONFLICT:
            item->_errorString = tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
            item->_status = SyncFileItem::FileNameClash;
            break;
        case VAZER_FILE_EXCLUDE_CANNOT_ENCODE:
            item->_errorString = tr("The filename cannot be encoded on your file system.");
            break;
        case VAZER_FILE_EXCLUDE_SERVER_BLACKLISTED: {
            const QString text = tr("The filename is blacklisted on the server.");
            QString reason;
            // Tested in this order: the last that applies is the one shown.
            if (forbiddenFilename)
                reason = tr("Reason: the entire filename is forbidden.");
            if (forbiddenBasename)
                reason = tr("Reason: the filename has a forbidden base name (filename start).");
            if (forbiddenExtension)
                reason = tr("Reason: the file has a forbidden extension (.%1).").arg(extension);
            if (forbiddenChar)
                reason = tr("Reason: the filename contains a forbidden character (%1).").arg(forbiddenCharMatch);
            item->_errorString = reason.isEmpty() ? text : QStringLiteral("%1 %2").arg(text, reason);
            item->_status = SyncFileItem::FileNameInvalidOnServer;
            break;
        }
        case VAZER_FILE_EXCLUDE_LOCKED:
            item->_errorString = tr("File is locked by another application.");
            break;
        }
    }

    // Collected on the folder's own item. The values are ORed, so that a later name without
    // trouble does not clear what an earlier one set.
    if (_dirItem) {
        _dirItem->_hasInvalidNameChild |= item->_status == SyncFileItem::FileNameInvalid;
        _dirItem->_hasCaseClashChild |= item->_status == SyncFileItem::FileNameClash;
    }
    _childIgnored = true;

    // Below a blacklisted folder the name is passed on as silently excluded, without an item of
    // its own.
    if (isBlacklisted)
        Q_EMIT _discoveryData->silentlyExcluded(path);
    else
        Q_EMIT _discoveryData->itemDiscovered(item);
    return true;
}

// Decides whether a conflict copy has outlived its clash. It may go when its base name has no
// entry from any side, or when at most one server entry equals the base name regardless of case.
// For the base "A.txt", server entries "A.txt" and "a.txt" count 2 and the copy stays; without
// "a.txt" the count is 1 and the copy goes.
bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(const QString &path, const EntryMap &allEntries)
{
    const auto conflictRecord = _discoveryData->_journal->caseConflictRecordByPath(path);
    const QString baseName = QFileInfo(_discoveryData->_localRootPath + QLatin1Char('/')
                                       + QString::fromUtf8(conflictRecord.initialBasePath))
                                     .fileName();
    if (allEntries.find(baseName) == allEntries.end()) {
        qCDebug(lcProcessDirectory) << "original entry:" << baseName
                                    << "is no longer on the server, remove conflicted copy:" << path;
        return true;
    }
    int clashes = 0;
    // Server entries alone are counted, since local files or old rows do not make two server names
    // clash.
    for (auto it = allEntries.cbegin(); it != allEntries.cend(); ++it) {
        if (it->first.compare(baseName, Qt::CaseInsensitive) == 0 && it->second.serverEntry.isValid())
            ++clashes;
    }
    if (clashes > 1)
        return false;
    qCDebug(lcProcessDirectory)
            << "original entry:" << baseName
            << "is present on the server, but there is no case-clas conflict anymore, remove conflicted copy:" << path;
    // The next run downloads the base under its own name once the copy is gone. A copy the user
    // wrote into stays with its record, and a run would only find it so again.
    if (CaseClashCopy::isAsWritten(conflictRecord, _discoveryData->_localRootPath + path))
        _discoveryData->_anotherSyncNeeded = true;
    return true;
}

// True means that the rename succeeded or that there was nothing to do; false means that it was
// refused or failed, which the caller adds to the message. An existing file with the shortened
// name is not replaced.
bool ProcessDirectoryJob::maybeRenameForWindowsCompatibility(const QString &absoluteFileName, int reason)
{
    if (!_discoveryData->_enforceWindowsNames || _discoveryData->_acceptedInvalidNames.contains(absoluteFileName))
        return true;
    if (reason != VAZER_FILE_EXCLUDE_TRAILING_SPACE && reason != VAZER_FILE_EXCLUDE_LEADING_SPACE
        && reason != VAZER_FILE_EXCLUDE_LEADING_AND_TRAILING_SPACE)
        return true;
    if (!isInsideLocalRoot(QDir(_discoveryData->_localRootPath).relativeFilePath(absoluteFileName)))
        return false;

    const QFileInfo info(absoluteFileName);
    QString newName = info.fileName();
    // Spaces are cut at the end alone: "a.txt  " becomes "a.txt". A name made of nothing but
    // spaces would end up empty and keeps its old form.
    while (!newName.isEmpty() && newName.back().isSpace())
        newName.chop(1);
    if (newName.isEmpty())
        newName = info.fileName();
    const QString newPath = info.absolutePath() + QLatin1Char('/') + newName;
    qCDebug(lcProcessDirectory) << "rename" << info.fileName() << "to" << newName << newPath;
    QString error;
    if (!renameNoReplace(absoluteFileName, newPath, &error)) {
        qCWarning(lcProcessDirectory) << "Error renaming file" << absoluteFileName << "to" << newPath << error;
        return false;
    }
    return true;
}

QString ProcessDirectoryJob::traceLine(const PathTuple &path, const LocalInfo &localEntry,
                                       const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const
{
    // Built for every name of every run: plain appends, no QDebug.
    const auto validity = [](bool valid, QueryMode mode) {
        // Shows "db" for a side that was taken from the journal, where "false" would read as if
        // the entry were missing.
        return QLatin1String(mode == ParentNotChanged ? "db" : (valid ? "true" : "false"));
    };
    const auto flag = [](bool value) { return QLatin1String(value ? "true" : "false"); };
    const auto n = [](qint64 value) { return QString::number(value); };
    const auto b = [](const QByteArray &value) { return QString::fromUtf8(value); };
    const QLatin1String sep("/");
    const QLatin1String sep2("//");
    QString line;
    line.reserve(256);
    line += QLatin1String("Processing ") + path._original + QLatin1String(" | (db/local/remote) | valid: ")
            + flag(dbEntry.isValid()) + sep + validity(localEntry.isValid(), _queryLocal) + sep
            + validity(serverEntry.isValid(), _queryServer);
    line += QLatin1String(" | mtime: ") + n(dbEntry._modtime) + sep + n(localEntry.modtime) + sep
            + n(serverEntry.modtime) + QLatin1String(" | size: ") + n(dbEntry._fileSize) + sep + n(localEntry.size)
            + sep + n(serverEntry.size);
    line += QLatin1String(" | etag: ") + b(dbEntry._etag) + sep2 + b(serverEntry.etag) + QLatin1String(" | checksum: ")
            + b(dbEntry._checksumHeader) + sep2 + b(serverEntry.checksumHeader) + QLatin1String(" | perm: ")
            + dbEntry._remotePerm.toString() + sep2 + serverEntry.remotePerm.toString();
    line += QLatin1String(" | fileid: ") + b(dbEntry._fileId) + sep2 + b(serverEntry.fileId)
            + QLatin1String(" | inode: ") + QString::number(dbEntry._inode) + sep + QString::number(localEntry.inode)
            + sep + QLatin1String(" | type: ") + n(dbEntry._type) + sep + n(localEntry.type) + sep
            + n(serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile);
    line += QLatin1String(" | e2ee: ") + flag(dbEntry.isE2eEncrypted()) + sep + flag(serverEntry.isE2eEncrypted())
            + QLatin1String(" | e2eeMangledName: ") + dbEntry.e2eMangledName() + sep + serverEntry.e2eMangledName
            + QLatin1String(" | file lock: ") + QLatin1String(dbEntry._lockstate._locked ? "locked" : "not locked")
            + sep2 + QLatin1String(serverEntry.locked == SyncFileItemEnums::LockedItem ? "locked" : "not locked")
            + QLatin1String(" | file lock type: ") + n(dbEntry._lockstate._lockOwnerType) + sep2
            + n(serverEntry.lockOwnerType) + QLatin1String(" | live photo: ") + flag(dbEntry._isLivePhoto) + sep2
            + flag(serverEntry.isLivePhoto) + QLatin1String(" | metadata missing: /")
            + flag(localEntry.isMetadataMissing) + sep;
    return line;
}

// Starts the analysis of one name. It passes over what a rename already accounts for, builds the
// item from the journal row and refuses names that misuse the suffix. A name that the server
// listed goes to the remote analysis first, another straight to the local one.
void ProcessDirectoryJob::processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                      const SyncJournalFileRecord &dbEntry)
{
    // Only for the log: with the category silenced the line is never built.
    const QString trace
            = lcProcessDirectory().isInfoEnabled() ? traceLine(path, localEntry, serverEntry, dbEntry) : QString();

    // This is the old path of a rename found earlier in the run. Analysed as well, it would become
    // a removal of the very thing that the rename moves.
    if (_discoveryData->isRenamed(path._original)) {
        qCDebug(lcProcessDirectory) << "Ignoring renamed" << path._original;
        return;
    }

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._target;
    item->_discoveredPath = path._original;
    // Set by process() for a file that goes up again although it did not change; the item carries
    // the counter of the newer document read before.
    if (_heldUnchanged.contains(path._original))
        item->_e2eUpAgainBelowCounter = _heldReadCounter;
    // The recorded values are kept apart, because the analysis may overwrite _size and _modtime.
    // processFileConflict() later puts the local file's values here.
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;
    item->_discoveryLogLine = trace;

    // Recorded as a placeholder, but a full file with the same time lies on disk: the type follows
    // the disk.
    if (dbEntry._type == ItemTypeVirtualFile && localEntry.isValid() && localEntry.type == ItemTypeFile
        && localEntry.modtime == dbEntry._modtime) {
        item->_type = ItemTypeFile;
        qCInfo(lcProcessDirectory) << "Changing item type from virtual to normal file" << item->_file;
    }
    // The two request types describe something still to be done, so the item goes back to what the
    // file is now. Later steps read the request from the row again and set it where it is due.
    if (item->_type == ItemTypeVirtualFileDownload) {
        item->_type = ItemTypeVirtualFile;
    } else if (item->_type == ItemTypeVirtualFileDehydration) {
        item->_type = ItemTypeFile;
        qCInfo(lcProcessDirectory) << "Changing item type from virtual to normal file" << item->_file;
    }

    // In suffix mode, a server name with the suffix would meet the placeholder of another file,
    // and a local placeholder whose row is a real file of that name is ambiguous. Both are ignored
    // rather than guessed at.
    if (isVfsWithSuffix()
        && (hasVirtualFileSuffix(serverEntry.name)
            || (localEntry.isVirtualFile && !isVirtualFileRow(dbEntry) && hasVirtualFileSuffix(dbEntry.path())))) {
        item->_instruction = VAZER_INSTRUCTION_IGNORE;
        item->_errorString = tr("File has extension reserved for virtual files.");
        _childIgnored = true;
        Q_EMIT _discoveryData->itemDiscovered(item);
        return;
    }

    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    if (_queryServer == ParentNotChanged && dbEntry.isValid()
        && (dbEntry._type == ItemTypeVirtualFileDownload || localEntry.type == ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _queryLocal == ParentNotChanged)) {
        // The server side comes from the journal here, so the remote analysis, which otherwise
        // sets a requested download, is not reached.
        item->_direction = SyncFileItem::Down;
        item->_instruction = VAZER_INSTRUCTION_SYNC;
        item->_type = ItemTypeVirtualFileDownload;
    }

    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _queryServer);
}

// Copies the server's data into the item and compares it with the journal row to find what changed
// there. Without a row the entry is new or the target of a rename. The instruction chosen is
// provisional: the local analysis that follows may turn it into a conflict or another action.
void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path,
                                                       const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                                       const SyncJournalFileRecord &dbEntry)
{
    item->_checksumHeader = serverEntry.checksumHeader;
    item->_fileId = serverEntry.fileId;
    item->_remotePerm = serverEntry.remotePerm;
    item->_isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::IsShared) || serverEntry.hasShareTypes;
    item->_sharedByMe = serverEntry.hasShareTypes;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    // The server decides between file and folder, and the known side adds no more than whether it
    // is virtual. A server folder that meets a local file therefore gives a folder.
    const auto typeFor = [&serverEntry](ItemType known) {
        if (serverEntry.isDirectory)
            return known == ItemTypeVirtualDirectory ? ItemTypeVirtualDirectory : ItemTypeDirectory;
        return known == ItemTypeVirtualFile ? ItemTypeVirtualFile : ItemTypeFile;
    };
    if (localEntry.isValid())
        item->_type = typeFor(localEntry.type);
    else if (dbEntry.isValid())
        item->_type = typeFor(dbEntry._type);
    else
        item->_type = serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    qCDebug(lcProcessDirectory) << "type:" << item->_type << "name:" << item->_file;

    item->_etag = serverEntry.etag;
    item->_directDownloadUrl = serverEntry.downloadUrl;
    item->_directDownloadCookies = serverEntry.downloadCookies;
    item->_e2eEncryptionStatus = serverEntry.isE2eEncrypted()
            ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0
            : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    if (serverEntry.isE2eEncrypted()) {
        item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                _discoveryData->_account->capabilities().clientSideEncryptionVersion());
    }
    item->_e2eMangledName = item->isEncrypted() && !serverEntry.e2eMangledName.isEmpty()
            ? mangledPathBelowRemoteRoot(serverEntry.e2eMangledName)
            : QString();
    item->_locked = serverEntry.locked;
    item->_lockOwnerDisplayName = serverEntry.lockOwnerDisplayName;
    item->_lockOwnerId = serverEntry.lockOwner;
    item->_lockOwnerType = serverEntry.lockOwnerType;
    item->_lockEditorApp = serverEntry.lockOwnerEditor;
    item->_lockTime = serverEntry.lockTime;
    item->_lockTimeout = serverEntry.lockTimeout;
    item->_lockToken = serverEntry.lockToken;
    item->_isLivePhoto = serverEntry.isLivePhoto;
    item->_livePhotoFile = serverEntry.livePhotoFile;
    item->_folderQuota.bytesUsed = serverEntry.folderQuota.bytesUsed;
    item->_folderQuota.bytesAvailable = serverEntry.folderQuota.bytesAvailable;

    // An encrypted placeholder is stored 16 bytes (the encryption tag) smaller than the server's.
    qint64 sizeOnServer = serverEntry.size;
    bool placeholderNeedsSizeMigration = false;
    // A server file of 116 bytes gives a placeholder of 100. A row that still holds 116 was
    // written with the server's size and is corrected through a metadata update. A size of 15 or
    // less cannot contain the tag and is taken as it is.
    if (isVirtualFileRow(dbEntry) && !dbEntry.e2eMangledName().isEmpty() && serverEntry.size > 15) {
        sizeOnServer = serverEntry.size - 16;
        placeholderNeedsSizeMigration = dbEntry._fileSize == serverEntry.size;
    }

    // A folder without an etag is usable: it only counts as changed and is listed.
    if (serverEntry.size == -1 || serverEntry.remotePerm.isNull()
        || (serverEntry.etag.isEmpty() && !serverEntry.isDirectory) || serverEntry.fileId.isEmpty()) {
        qCWarning(lcProcessDirectory) << "The response provided by the server is missing data:"
                                      << "- serverEntry.name:" << serverEntry.name
                                      << "- serverEntry.size:" << serverEntry.size
                                      << "- serverEntry.remotePerm:" << serverEntry.remotePerm
                                      << "- serverEntry.etag:" << serverEntry.etag
                                      << "- serverEntry.fileId:" << serverEntry.fileId;
        // An entry with such gaps cannot be compared with the journal, so neither side is changed
        // for it, and its folder counts as holding something that is not synced.
        item->_instruction = VAZER_INSTRUCTION_ERROR;
        item->_errorString = serverEntry.isDirectory
                ? QCoreApplication::translate("HKV::ProcessDirectoryJob", "Folder is not accessible on the server.",
                                              "server error")
                : QCoreApplication::translate("HKV::ProcessDirectoryJob", "File is not accessible on the server.",
                                              "server error");
        _childIgnored = true;
        Q_EMIT _discoveryData->itemDiscovered(item);
        return;
    }

    if (serverEntry.locked == SyncFileItemEnums::LockedItem && serverEntry.lockTimeout > 0) {
        // One second after the expiry; an expiry beyond 64 bits is unknown and asks for nothing.
        if (const auto secondsAfterExpiry = Utility::secondsUntil(serverEntry.lockTime, serverEntry.lockTimeout,
                                                                  QDateTime::currentSecsSinceEpoch() - 1)) {
            // The delay is at least 5 seconds, so that a lock about to run out does not bring the
            // next run at once: with 2 seconds left the value is 3, and 5 is stored.
            _discoveryData->_anotherSyncNeeded = true;
            _discoveryData->_delayedSyncPaths.insert(path._original, std::max<qint64>(5, *secondsAfterExpiry));
        }
    } else if (serverEntry.locked == SyncFileItemEnums::UnlockedItem && dbEntry._lockstate._locked) {
        // The lock recorded in the journal is gone, so a run planned for its expiry has lost its
        // reason.
        _discoveryData->_cancelDelayedSyncPaths.append(path._original);
    }

    if (dbEntry.isValid()) {
        if (serverEntry.isDirectory)
            _discoveryData->checkSelectiveSyncExistingFolder(path._server);

        // The first match wins, and the order ranks the changes: another type, a requested
        // download, lost read permission, a new etag, then the time alone, and last permissions,
        // file id or a placeholder's size. When none applies, the server side is unchanged.
        if (serverEntry.isDirectory != isDirectoryRow(dbEntry)) {
            item->_instruction = VAZER_INSTRUCTION_TYPE_CHANGE;
            item->_direction = SyncFileItem::Down;
            item->_modtime = serverEntry.modtime;
            item->_size = sizeOnServer;
        } else if ((dbEntry._type == ItemTypeVirtualFileDownload || localEntry.type == ItemTypeVirtualFileDownload)
                   && (localEntry.isValid() || _queryLocal == ParentNotChanged)) {
            item->_direction = SyncFileItem::Down;
            item->_instruction = VAZER_INSTRUCTION_SYNC;
            item->_type = ItemTypeVirtualFileDownload;
        } else if (!serverEntry.remotePerm.isNull()
                   && !serverEntry.remotePerm.hasPermission(RemotePermissions::CanRead)) {
            // An entry that may no longer be read goes away on this side; direction Down leaves
            // the server's copy alone.
            item->_instruction = VAZER_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (!DiscoveryPhase::isSameEtag(dbEntry._etag, serverEntry.etag)) {
            item->_direction = SyncFileItem::Down;
            item->_modtime = serverEntry.modtime;
            item->_size = sizeOnServer;
            // A folder's etag changes with its content, so the folder itself needs new metadata
            // and no more; what changed inside is found by its child job.
            if (serverEntry.isDirectory) {
                item->_instruction = VAZER_INSTRUCTION_UPDATE_METADATA;
            } else if (!localEntry.isValid() && _queryLocal != ParentNotChanged) {
                // Deleted here but changed on the server: the new version comes down instead of
                // the deletion going up.
                item->_instruction = VAZER_INSTRUCTION_NEW;
            } else {
                item->_instruction = VAZER_INSTRUCTION_SYNC;
                qCDebug(lcProcessDirectory)
                        << "VAZER_INSTRUCTION_SYNC: File" << item->_file << "db etag:" << dbEntry._etag
                        << "server etag:" << serverEntry.etag << "db is directory:" << isDirectoryRow(dbEntry)
                        << "server is directory:" << serverEntry.isDirectory;
            }
        } else if (dbEntry._modtime != serverEntry.modtime && localEntry.size == serverEntry.size
                   && dbEntry._fileSize == serverEntry.size) {
            // The etag is unchanged and the sizes agree on all sides, so the new time is taken
            // over without a download.
            item->_direction = SyncFileItem::Down;
            item->_modtime = serverEntry.modtime;
            item->_size = sizeOnServer;
            item->_instruction = VAZER_INSTRUCTION_UPDATE_METADATA;
        } else if (dbEntry._remotePerm != serverEntry.remotePerm || dbEntry._fileId != serverEntry.fileId
                   || placeholderNeedsSizeMigration) {
            if (placeholderNeedsSizeMigration) {
                qCInfo(lcProcessDirectory) << "Migrating the E2EE VFS placeholder " << path._original
                                           << " from older version. The old size is " << item->_size
                                           << ". The new size is " << sizeOnServer;
                item->_size = sizeOnServer;
            }
            item->_instruction = VAZER_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        } else {
            // Nothing changed on the server: a directory's server side is known from the journal.
            processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, ParentNotChanged);
            return;
        }
        processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _queryServer);
        return;
    }

    // New on the server.
    item->_instruction = VAZER_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    if (!_discoveryData->_noCaseClashConflicts) {
        // A copy with this marker in its name already stands for the server's file. Without the
        // stop here a later run would treat the base name as new again.
        const auto conflictRecord = _discoveryData->_journal->caseConflictRecordByBasePath(item->_file);
        if (conflictRecord.isValid() && conflictRecord.path.contains("(case clash from")) {
            qCInfo(lcProcessDirectory) << "should ignore" << item->_file << "has already a case clash conflict record"
                                       << conflictRecord.path;
            return;
        }
    }

    // Inside an encrypted tree a file has to be encrypted as well. A plain one is reported as
    // ignored and not downloaded; folders pass, as the test is for files.
    if (_isInsideEncryptedTree && !item->isDirectory() && !item->isEncrypted()) {
        qCWarning(lcProcessDirectory) << "remote file inside an encrypted folder"
                                      << "serverEntry.isValid()" << serverEntry.isValid() << "_isInsideEncryptedTree"
                                      << _isInsideEncryptedTree << "item->isDirectory()" << item->isDirectory()
                                      << "item->isEncrypted()" << item->isEncrypted();
        item->_instruction = VAZER_INSTRUCTION_IGNORE;
        Q_EMIT _discoveryData->itemDiscovered(item);
        return;
    }

    if (!serverEntry.remotePerm.isNull() && !serverEntry.remotePerm.hasPermission(RemotePermissions::CanRead)) {
        item->_instruction = VAZER_INSTRUCTION_IGNORE;
        Q_EMIT _discoveryData->itemDiscovered(item);
        return;
    }

    // The name is taken on disk, so a rename to it is out of the question, and the search for a
    // source is spared.
    if (localEntry.isValid()) {
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    // The call below has three outcomes. False is a journal error, async means that a server reply
    // will carry the item on, and otherwise the instruction tells whether a rename was recorded or
    // the item is still new.
    bool async = false;
    if (!detectServerRename(item, path, localEntry, serverEntry, dbEntry, &async)) {
        dbError();
        return;
    }
    if (async)
        return;
    if (item->_instruction == VAZER_INSTRUCTION_NEW)
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
    else
        processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _queryServer);
}

// Prepares an entry that is new on the server. For a folder the selective-sync check comes first
// and the analysis continues in its callback. For a file this is where it becomes a placeholder
// instead of a download.
void ProcessDirectoryJob::postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path,
                                               const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                               const SyncJournalFileRecord &dbEntry)
{
    const auto &vfs = _discoveryData->_syncOptions._vfs;
    const Vfs::Mode vfsMode = vfs ? vfs->mode() : Vfs::Off;
    if (item->isDirectory()) {
        if (!localEntry.isValid() && vfsMode == Vfs::WindowsCfApi && _pinState != PinState::AlwaysLocal
            && !FileSystem::isExcludeFile(item->_file) && !item->isEncrypted()) {
            item->_type = ItemTypeVirtualDirectory;
        }
        // Counts as pending, because the answer may come after this method has returned and the
        // directory must not complete before it. The callback therefore holds copies of the
        // arguments. True means that the folder stays out and is not analysed further.
        ++_pendingAsyncJobs;
        _discoveryData->checkSelectiveSyncNewFolder(path._server, serverEntry.remotePerm,
                                                    [self = QPointer<ProcessDirectoryJob>(this), item, path, localEntry,
                                                     serverEntry, dbEntry](bool result) {
                                                        // The callback is not bound to this object's life,
                                                        // hence the guarded pointer.
                                                        if (!self)
                                                            return;
                                                        --self->_pendingAsyncJobs;
                                                        if (!result)
                                                            self->processFileAnalyzeLocalInfo(item, path, localEntry,
                                                                                              serverEntry, dbEntry,
                                                                                              self->_queryServer);
                                                        self->scheduleMoreJobsLater();
                                                    });
        return;
    }

    // A file that does not exist here yet becomes a placeholder, unless its folder is pinned
    // always-local or isExcludeFile() names it.
    if (!localEntry.isValid() && vfsMode != Vfs::Off && _pinState != PinState::AlwaysLocal
        && !FileSystem::isExcludeFile(item->_file)) {
        if (item->_type == ItemTypeFile) {
            item->_type = ItemTypeVirtualFile;
            qCDebug(lcProcessDirectory) << "type:" << item->_type << "name:" << item->_file;
        }
        // The journal knows a placeholder by its suffixed name, so the original path has to carry
        // the suffix from here on.
        if (isVfsWithSuffix())
            addVirtualFileSuffix(path._original);
    }
    if (vfsMode != Vfs::Off && !item->_e2eMangledName.isEmpty())
        item->_size = serverEntry.size - 16;
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _queryServer);
}

// Looks for journal rows with the server entry's file id, and each may be the source of a rename.
// The callback leaves done at false to give the next row a chance and sets it when the search is
// over. A rename is taken only if the local source is still there and, for a full file, as
// recorded. Returns false on a journal error.
bool ProcessDirectoryJob::detectServerRename(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
                                             const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
                                             bool *async)
{
    bool done = false;
    const auto candidate = [&](const SyncJournalFileRecord &base) {
        if (done || !base.isValid())
            return;
        // The old row was waiting for its download. No rename is made; the entry stays new under
        // its new name and becomes a download.
        if (base._type == ItemTypeVirtualFileDownload) {
            item->_type = ItemTypeVirtualFileDownload;
            done = true;
            return;
        }
        if (base._type == ItemTypeVirtualFileDehydration) {
            done = true;
            return;
        }
        if (isDirectoryRow(base) != item->isDirectory()) {
            qCInfo(lcProcessDirectory) << "file types different, not a rename";
            done = true;
            return;
        }
        if (!serverEntry.isDirectory && (base._modtime != serverEntry.modtime || base._fileSize != serverEntry.size)) {
            qCInfo(lcProcessDirectory) << "file metadata different, forcing a download of the new file";
            done = true;
            return;
        }
        const QString oldPath = base.path();
        // A path can be the source of one rename per run; another row with the same id may still
        // fit.
        if (_discoveryData->isRenamed(oldPath)) {
            qCInfo(lcProcessDirectory) << "folder already has a rename entry, skipping";
            return;
        }
        if (!base._e2eMangledName.isEmpty() || base.isE2eEncrypted()) {
            qCWarning(lcProcessDirectory) << "Encrypted file can not rename";
            done = true;
            return;
        }
        // A folder above may have been renamed locally in this run, and the source then lies
        // elsewhere on disk: with "a" now called "b", the old path "a/f" is looked for at "b/f".
        const QString adjusted = _discoveryData->adjustRenamedPath(oldPath, SyncFileItem::Up);
        // The local rename must start from a real entry below the sync folder. Through a link it
        // would move something that lies elsewhere.
        if (!isInsideLocalRoot(adjusted) || FileSystem::pathContainsSymlink(_discoveryData->_localRootPath, adjusted)) {
            qCInfo(lcProcessDirectory) << "Local source is a symlink, not a rename.";
            return;
        }
        if (movesIntoItself(adjusted, path._target)) {
            qCInfo(lcProcessDirectory) << "Not a rename, the target lies inside the source" << adjusted << path._target;
            done = true;
            return;
        }
        const QString localSource = _discoveryData->_localRootPath + adjusted;
        // A file changed since the last sync is no rename source, as its edits have to be handled
        // at the old path. For a folder its existence is enough, since its content is analysed on
        // its own.
        if (isFileRow(base)) {
            vazer_file_stat_s stat;
            if (vazer_vio_local_stat(localSource, &stat, false) != 0) {
                qCInfo(lcProcessDirectory) << "Local file does not exist anymore.";
                return;
            }
            if (stat.modtime != base._modtime || stat.size != base._fileSize || stat.type == ItemTypeDirectory) {
                qCInfo(lcProcessDirectory) << "File has changed locally, not a rename.";
                return;
            }
        } else if (!QFileInfo(localSource).isDir()) {
            qCInfo(lcProcessDirectory) << "Local directory does not exist anymore.";
            return;
        }
        if (isVirtualFileRow(base))
            item->_type = ItemTypeVirtualFile;

        // The old path has been walked already and was marked for removal. That shows it is gone
        // from the server, so the rename is settled without a request.
        if (_discoveryData->findAndCancelDeletedJob(oldPath).first) {
            recordServerRename(item, path, base, oldPath);
            done = true;
            return;
        }

        // The old path's directory has not been processed yet: the server says whether it is gone.
        ++_pendingAsyncJobs;
        auto *job = new RequestEtagJob(_discoveryData->_account, _discoveryData->_remoteRootPath + oldPath, this);
        connect(job, &RequestEtagJob::finishedWithResult, this, [=, this](const HttpResult<QByteArray> &etag) mutable {
            // May come before the item is finished, because the walk that this asks for runs after
            // the handler has returned.
            --_pendingAsyncJobs;
            scheduleMoreJobsLater();
            // Other directories went on while the request was under way, so the tests on renames
            // are made again. A 404 for the old path is the one answer that proves the move; with
            // an etag or another error the item is handled as new.
            if (etag || etag.error().code != 404 || _discoveryData->isRenamed(oldPath)
                || movesIntoItself(_discoveryData->adjustRenamedPath(oldPath, SyncFileItem::Up), path._target)) {
                postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
                return;
            }
            _discoveryData->findAndCancelDeletedJob(oldPath);
            recordServerRename(item, path, base, oldPath);
            // The local analysis is passed over, as the rename is settled. A folder's local
            // content is listed at its old place, where it lies until the rename is carried out.
            processFileFinalize(item, path, item->isDirectory(), NormalQuery, _queryServer);
        });
        job->start();
        done = true;
        *async = true;
    };

    return _discoveryData->_journal->getFileRecordsByFileId(serverEntry.fileId, candidate);
}

// Fills in a rename to be made on the local side: _file is where the entry lies on disk now,
// _renameTarget where it goes, and _original its path in the journal. The entry in _serverRenames
// makes isRenamed() skip the old path and lets paths below it be adjusted.
void ProcessDirectoryJob::recordServerRename(const SyncFileItemPtr &item, PathTuple &path,
                                             const SyncJournalFileRecord &base, const QString &oldPath)
{
    const QString adjusted = _discoveryData->adjustRenamedPath(oldPath, SyncFileItem::Up);
    _discoveryData->_serverRenames.insert(oldPath, path._target);
    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_instruction = VAZER_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Down;
    item->_renameTarget = path._target;
    item->_file = adjusted;
    item->_discoveredPath = oldPath;
    path._original = oldPath;
    path._local = adjusted;
    qCInfo(lcProcessDirectory) << "Rename detected (down) " << item->_file << " -> " << item->_renameTarget;
}

// Only the upload of a file with content, new or changed, is held against the quota; anything else
// gets the value that stands for unlimited. A negative result, wherever it comes from, means no
// limit to the caller.
qint64 ProcessDirectoryJob::folderBytesAvailable(const SyncFileItemPtr &item, bool serverEntryValid) const
{
    const bool isTypeChange = item->_instruction == VAZER_INSTRUCTION_TYPE_CHANGE;
    // True for whatever is neither SYNC nor NEW, so for removals, conflicts and errors as well as
    // for metadata updates and renames.
    const bool isUpdateMetadataOrRename
            = item->_instruction != VAZER_INSTRUCTION_SYNC && item->_instruction != VAZER_INSTRUCTION_NEW;
    const bool isFileDownloadOrDirectory = item->_direction != SyncFileItem::Up || item->isDirectory();
    qCDebug(lcProcessDirectory) << "Checking quota for item:" << item->_file << "isTypeChange?" << isTypeChange
                                << "isUpdateMetadataOrRename?" << isUpdateMetadataOrRename
                                << "isFileDownloadOrDirectory?" << isFileDownloadOrDirectory << "_dirItem?"
                                << bool(_dirItem) << "_dirParentItem?" << bool(_dirParentItem)
                                << "item->_size:" << item->_size
                                << "_folderQuota.bytesAvailable:" << _folderQuota.bytesAvailable
                                << "_folderQuota.bytesUsed:" << _folderQuota.bytesUsed;
    if (item->_size == 0 || isTypeChange || isFileDownloadOrDirectory || isUpdateMetadataOrRename) {
        qCDebug(lcProcessDirectory) << "Returning unlimited free space (-3) for item quota.";
        return unlimitedFreeSpace;
    }
    // A listed name means that the folder was listed in this run, so its quota is at hand.
    // Otherwise the journal's figure for the folder is used, and the folder item's if there is no
    // row.
    if (serverEntryValid) {
        qCDebug(lcProcessDirectory) << "Returning cached _folderQuota.bytesAvailable for item quota.";
        return _folderQuota.bytesAvailable;
    }
    if (!_dirItem) {
        qCDebug(lcProcessDirectory) << "Returning unlimited free space (-3) for item quota with no _dirItem.";
        return unlimitedFreeSpace;
    }
    SyncJournalFileRecord dirItemDbRecord;
    if (_discoveryData->_journal->getFileRecord(_dirItem->_file, &dirItemDbRecord) && dirItemDbRecord.isValid()) {
        qCDebug(lcProcessDirectory) << "Returning for item quota db value dirItemDbRecord._folderQuota.bytesAvailable";
        return dirItemDbRecord._folderQuota.bytesAvailable;
    }
    qCDebug(lcProcessDirectory) << "Returning _dirItem->_folderQuota.bytesAvailable for item quota.";
    return _dirItem->_folderQuota.bytesAvailable;
}

namespace {

// The content checksum of a local file with the algorithm a header names, stored in the item.
bool computeLocalChecksum(const QByteArray &header, const QString &path, const SyncFileItemPtr &item)
{
    // The item's checksum is replaced on success alone; false leaves it as it was.
    const QByteArray checksum = localChecksumHeader(header, path);
    if (checksum.isEmpty())
        return false;
    item->_checksumHeader = checksum;
    return true;
}

} // namespace

// Second half of the analysis. The item arrives with the server's change, if any, and the local
// side is judged against the journal: gone, known or new. Usually it ends in
// finishLocalAnalysis(), which makes the last checks and calls processFileFinalize(). For a
// possible move, the end may have to wait for a server reply.
void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path,
                                                      const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                                      const SyncJournalFileRecord &dbEntry,
                                                      QueryMode recurseQueryServer)
{
    // With a listing, a missing server entry counts as gone. Without one the journal stands for
    // the server, and it is the missing row that counts.
    const bool noServerEntry = (_queryServer != ParentNotChanged && !serverEntry.isValid())
            || (_queryServer == ParentNotChanged && !dbEntry.isValid());
    if (noServerEntry)
        recurseQueryServer = ParentDontExist;

    // These four mean that content, place or type differs on the server. A metadata update is not
    // among them, so a local edit beside it is still an upload and no conflict.
    bool serverModified = item->_instruction == VAZER_INSTRUCTION_NEW || item->_instruction == VAZER_INSTRUCTION_SYNC
            || item->_instruction == VAZER_INSTRUCTION_RENAME || item->_instruction == VAZER_INSTRUCTION_TYPE_CHANGE;

    if (serverModified && _isInsideEncryptedTree && !item->isDirectory() && !item->isEncrypted()) {
        qCWarning(lcProcessDirectory) << "remote file inside an encrypted folder" << item->_file << "serverModified"
                                      << serverModified << "_isInsideEncryptedTree" << _isInsideEncryptedTree
                                      << "item->isDirectory()" << item->isDirectory() << "item->isEncrypted()"
                                      << item->isEncrypted();
        item->_instruction = VAZER_INSTRUCTION_IGNORE;
    }

    const bool isTypeChangeFromServer = item->_instruction == VAZER_INSTRUCTION_TYPE_CHANGE;
    qCDebug(lcProcessDirectory) << "File" << item->_file << "- servermodified:" << serverModified
                                << "noServerEntry:" << noServerEntry << "type:" << item->_type;

    if (serverEntry.isValid()) {
        item->_folderQuota.bytesUsed = serverEntry.folderQuota.bytesUsed;
        item->_folderQuota.bytesAvailable = serverEntry.folderQuota.bytesAvailable;
    } else {
        // Unknown without a server entry; the negative value does not read as a full folder.
        item->_folderQuota.bytesUsed = -1;
        item->_folderQuota.bytesAvailable = -1;
    }

    const bool localIsVirtual
            = localEntry.isVirtualFile || (_queryLocal == ParentNotChanged && isVirtualFileRow(dbEntry));
    const bool isVfsDownload = item->_type == ItemTypeVirtualFileDownload;

    // A placeholder holds no content, so a change on the server needs new metadata and no
    // download. Resetting serverModified keeps the branches below from seeing a conflict.
    if (serverModified && !isTypeChangeFromServer && !isVfsDownload && localIsVirtual) {
        item->_instruction = VAZER_INSTRUCTION_UPDATE_METADATA;
        serverModified = false;
        item->_type = ItemTypeVirtualFile;
    }
    if (isVirtualFileRow(dbEntry) && (!localEntry.isValid() || localEntry.isVirtualFile) && !isVfsDownload
        && !isTypeChangeFromServer) {
        item->_type = ItemTypeVirtualFile;
    }

    // Passed up through subJobFinished(): a folder above that is planned for removal is made again
    // when something below it changed.
    _childModified |= serverModified;

    // An unreadable file is not known to be missing or changed, so nothing is decided for it in
    // this run, and its folder is kept.
    if (localEntry.type == ItemTypeSkipError) {
        _childIgnored = true;
        item->_instruction = VAZER_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::SoftError;
        item->_errorString = tr("Could not read local file. It will be checked again on a later sync.");
        Q_EMIT _discoveryData->itemDiscovered(item);
        return;
    }

    // The common end of the branches below: recursion, modification time, quota, encryption status
    // and how the children are to be listed. It captures by reference, so it must run before this
    // method returns and must not be kept for a reply.
    const auto finishLocalAnalysis = [&]() {
        bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
        // A conflict in which the item is a file has no folder to descend into, even if one of the
        // sides was a folder.
        if (item->_instruction == VAZER_INSTRUCTION_CONFLICT && !item->isDirectory())
            recurse = false;
        // When neither side of this directory was listed, both stand as the journal has them, and
        // nothing new can be found below.
        if (_queryLocal != NormalQuery && _queryServer != NormalQuery)
            recurse = false;
        if (localEntry.isPermissionsInvalid)
            recurse = true;

        // The time matters for what would be written on this side. An item that goes up is not
        // stopped here, whatever its time is.
        if ((item->_direction == SyncFileItem::Down || item->_instruction == VAZER_INSTRUCTION_CONFLICT
             || item->_instruction == VAZER_INSTRUCTION_NEW || item->_instruction == VAZER_INSTRUCTION_SYNC)
            && item->_direction != SyncFileItem::Up && isInvalidModtime(item->_modtime)) {
            item->_instruction = VAZER_INSTRUCTION_ERROR;
            item->_errorString = tr("Cannot sync due to invalid modification time");
            item->_status = SyncFileItem::NormalError;
        }

        // With 100 bytes left, an upload of 150 fails here and is tried again after 60 seconds. A
        // negative value is not a limit and passes the first test.
        const qint64 available = folderBytesAvailable(item, serverEntry.isValid());
        if (available >= 0 && available < item->_size) {
            qCInfo(lcProcessDirectory) << "Quota exceeded for item:" << item->_file
                                       << "- item bytes used:" << item->_size
                                       << "- folder bytes available: " << available;
            item->_instruction = VAZER_INSTRUCTION_ERROR;
            item->_errorString = _currentFolder._server.isEmpty()
                    ? tr("Upload of %1 exceeds %2 of space left in personal files.")
                              .arg(Utility::octetsToString(item->_size), Utility::octetsToString(available))
                    : tr("Upload of %1 exceeds %2 of space left in folder %3.")
                              .arg(Utility::octetsToString(item->_size), Utility::octetsToString(available),
                                   _currentFolder._server);
            item->_status = SyncFileItem::NormalError;
            _discoveryData->_anotherSyncNeeded = true;
            _discoveryData->_delayedSyncPaths.insert(path._original, retryAfterSeconds);
        }

        if (item->_type != ItemTypeVirtualFile) {
            const QStringList editors = queryEditorsKeepingFileBusy(item, path);
            if (!editors.isEmpty()) {
                item->_instruction = VAZER_INSTRUCTION_ERROR;
                const QString names = editors.join(QStringLiteral(", "));
                qCInfo(lcProcessDirectory) << "Failed, because it is open in the editor." << item->_file << "direction"
                                           << item->_direction << names;
                item->_errorString = tr("Could not upload file, because it is open in \"%1\".").arg(names);
                item->_status = SyncFileItem::SoftError;
                _discoveryData->_anotherSyncNeeded = true;
                _discoveryData->_delayedSyncPaths.insert(path._original, retryAfterSeconds);
            }
        }

        // A top-level folder recorded as plain that the server flags encrypted was encrypted by
        // another client: it is read as the server has it, or it would be taken for a folder
        // nested in an encrypted sync root. A recorded encryption is never dropped on the
        // server's word, and below an encrypted folder the parent's document decides.
        const bool encryptedElsewhere = !_isInsideEncryptedTree && serverEntry.isValid() && serverEntry.isE2eEncrypted()
                && !dbEntry.isE2eEncrypted();
        if (dbEntry.isValid() && item->isDirectory() && !encryptedElsewhere) {
            item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(dbEntry._e2eEncryptionStatus);
            if (item->isEncrypted()) {
                item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                        _discoveryData->_account->capabilities().clientSideEncryptionVersion());
            }
        }

        // Nothing is done for an item without an instruction, so the permissions are corrected by
        // way of a metadata update.
        if (localEntry.isPermissionsInvalid && item->_instruction == VAZER_INSTRUCTION_NONE) {
            item->_instruction = VAZER_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        }
        item->_isPermissionsInvalid = localEntry.isPermissionsInvalid;

        // How the child job reads the local side: from the journal if this job did, from the disk
        // if a folder is there or a rename accounts for it, and otherwise not at all.
        QueryMode recurseQueryLocal = ParentDontExist;
        if (_queryLocal == ParentNotChanged)
            recurseQueryLocal = ParentNotChanged;
        else if (localEntry.isDirectory || item->_instruction == VAZER_INSTRUCTION_RENAME)
            recurseQueryLocal = NormalQuery;

        // An equal etag means that nothing below changed on the server, so the child can take that
        // side from the journal and save a listing. The permissions must agree too, as they are
        // not part of that comparison.
        if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid()
            && DiscoveryPhase::isSameEtag(dbEntry._etag, serverEntry.etag)
            && serverEntry.remotePerm == dbEntry._remotePerm)
            recurseQueryServer = ParentNotChanged;
        // A local folder that replaced a server file: the server has nothing to list below it yet
        // (listing the file would lend its permissions to the folder's content).
        if (item->_instruction == VAZER_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up
            && item->isDirectory())
            recurseQueryServer = ParentDontExist;

        processFileFinalize(item, path, recurse, recurseQueryLocal, recurseQueryServer);
    };

    if (!localEntry.isValid()) {
        // The local side was not listed, so a missing entry does not mean a deleted file: the row
        // stands for what is on disk.
        if (_queryLocal == ParentNotChanged && dbEntry.isValid()) {
            if (noServerEntry) {
                qCInfo(lcProcessDirectory)
                        << "File" << item->_file << "is not anymore on server. Going to delete it locally.";
                item->_instruction = VAZER_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            } else if (dbEntry._type == ItemTypeVirtualFileDehydration) {
                item->_direction = SyncFileItem::Down;
                item->_instruction = VAZER_INSTRUCTION_SYNC;
                item->_type = ItemTypeVirtualFileDehydration;
            }
        } else if (noServerEntry) {
            qCInfo(lcProcessDirectory) << "Stale DB entry (missing local/server entries)"
                                       << " path=" << path._original << " db_etag=" << dbEntry._etag
                                       << " db_inode=" << dbEntry._inode;
            // While removed folders are walked, the row stays for now and its path is only noted.
            if (_discoveryData->_walkingRemovedDirectories) {
                _discoveryData->_staleRecordPaths.append(path._original);
                return;
            }
            if (!_discoveryData->_journal->deleteFileRecord(path._original, true)) {
                Q_EMIT _discoveryData->fatalError(
                        tr("Error while deleting file record %1 from the database").arg(path._original),
                        ErrorCategory::GenericError);
                qCWarning(lcProcessDirectory) << "Failed to delete a file record from the local DB" << path._original;
            }
            return;
        } else if (dbEntry._isLivePhoto
                   && QMimeDatabase()
                              .mimeTypeForFile(_discoveryData->_localRootPath + path._local)
                              .inherits(QStringLiteral("video/quicktime"))) {
            // The video half of a live photo was deleted on its own and is fetched again instead
            // of being deleted on the server.
            qCInfo(lcProcessDirectory) << "Live photo video file deletion detected, redownloading" << item->_file;
            item->_direction = SyncFileItem::Down;
            item->_instruction = VAZER_INSTRUCTION_SYNC;
        } else if (!serverModified && !dbEntry._serverHasIgnoredFiles) {
            // Removed locally, so removed on the server as well.
            item->_instruction = VAZER_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Up;
        }
        // If no branch above applied, the server's instruction stands: a file deleted here but
        // changed there comes back.
        finishLocalAnalysis();
        return;
    }

    item->_inode = localEntry.inode;

    if (dbEntry.isValid()) {
        // The branches are tried in turn: placeholder, unchanged entry, placeholder renamed to its
        // plain name, change on both sides, other type, invalid time, and last an ordinary local
        // edit. Each relies on the earlier ones having failed.
        const bool typeChange = localEntry.isDirectory != isDirectoryRow(dbEntry);
        if (!typeChange && localEntry.isVirtualFile) {
            if (noServerEntry) {
                item->_instruction = VAZER_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            } else if (!isVirtualFileRow(dbEntry) && isVfsWithSuffix()) {
                // A recorded full file now has the suffix. With time and size as recorded, this is
                // a request to give up the local content; with other values the file may hold an
                // edit and is left alone.
                if (dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size) {
                    qCInfo(lcProcessDirectory) << "Base file was renamed to virtual file:" << item->_file;
                    item->_direction = SyncFileItem::Down;
                    item->_instruction = VAZER_INSTRUCTION_SYNC;
                    item->_type = ItemTypeVirtualFileDehydration;
                    addVirtualFileSuffix(item->_file);
                    item->_renameTarget = item->_file;
                } else {
                    qCInfo(lcProcessDirectory) << "Virtual file with non-virtual db entry, ignoring:" << item->_file;
                    item->_instruction = VAZER_INSTRUCTION_IGNORE;
                }
            }
        } else if (!typeChange
                   && (localEntry.isDirectory
                       || (dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size))) {
            if (noServerEntry) {
                // Unchanged since the last sync and gone from the server, so the local copy goes
                // without an edit being lost. A changed file does not get here; it is uploaded as
                // new by the last branch. A folder does whatever its content, which its child job
                // judges.
                item->_instruction = VAZER_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            } else if (dbEntry._type == ItemTypeVirtualFileDehydration
                       || localEntry.type == ItemTypeVirtualFileDehydration) {
                item->_direction = SyncFileItem::Down;
                item->_instruction = VAZER_INSTRUCTION_SYNC;
                item->_type = ItemTypeVirtualFileDehydration;
            } else if (!serverModified
                       && (dbEntry._inode != localEntry.inode
                           || (localEntry.isMetadataMissing && item->_type == ItemTypeFile
                               && !FileSystem::isLnkFile(item->_file))
                           || (_discoveryData->_syncOptions._vfs
                               && _discoveryData->_syncOptions._vfs->needsMetadataUpdate(*item)))) {
                // The content is as recorded but something about the file is not: another inode,
                // missing attributes, or a need reported by the virtual-file layer. This refreshes
                // it without a transfer.
                item->_instruction = VAZER_INSTRUCTION_UPDATE_METADATA;
                item->_direction = SyncFileItem::Down;
            } else if (!serverModified && localEntry.isDirectory && dbEntry._birthtime != localEntry.birthtime) {
                // A folder's birth time tells it from a new one given its inode. Where nothing
                // else changed (every folder of an older journal) it is set when discovery ends,
                // all in one transaction, rather than by a propagation job per folder.
                _discoveryData->_birthTimesToSet.append({dbEntry._path, localEntry.inode, localEntry.birthtime});
            }
        } else if (!typeChange && isVfsWithSuffix() && isVirtualFileRow(dbEntry) && !localEntry.isVirtualFile
                   && dbEntry._inode == localEntry.inode && dbEntry._modtime == localEntry.modtime
                   && localEntry.size == 1) {
            // A placeholder renamed to its name without the suffix: a download request.
            item->_direction = SyncFileItem::Down;
            if (noServerEntry) {
                item->_instruction = VAZER_INSTRUCTION_REMOVE;
                item->_type = ItemTypeFile;
            } else {
                item->_instruction = VAZER_INSTRUCTION_SYNC;
                item->_type = ItemTypeVirtualFileDownload;
                // The size that the placeholder has on disk, as the branch's test found, in place
                // of the recorded size of the content.
                item->_previousSize = 1;
            }
        } else if (serverModified || (isVfsWithSuffix() && isVirtualFileRow(dbEntry))) {
            // Changed here and on the server, or a local file in the place of a recorded
            // placeholder: the two versions are compared before one may replace the other.
            processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        } else if (typeChange) {
            item->_instruction = VAZER_INSTRUCTION_TYPE_CHANGE;
            item->_direction = SyncFileItem::Up;
            // The recorded checksum belongs to what was replaced and must not be taken for that of
            // the new content.
            item->_checksumHeader.clear();
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
            item->_type = localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
            _childModified = true;
        } else if (dbEntry._modtime > 0 && isInvalidModtime(localEntry.modtime)
                   && dbEntry._fileSize == localEntry.size) {
            // The size is as recorded and the time alone is unusable. Direction Down puts the
            // recorded time back instead of sending the file up with an invalid one.
            item->_instruction = VAZER_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
            item->_size = localEntry.size > 0 ? localEntry.size : dbEntry._fileSize;
            item->_modtime = dbEntry._modtime;
            item->_previousModtime = dbEntry._modtime;
            item->_type = localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
            _childModified = true;
            qCDebug(lcProcessDirectory) << "VAZER_INSTRUCTION_SYNC: File" << item->_file
                                        << "if (dbEntry._modtime > 0 && localEntry.modtime <= 0)"
                                        << "dbEntry._modtime:" << dbEntry._modtime
                                        << "localEntry.modtime:" << localEntry.modtime;
        } else {
            // A local edit. If the server has deleted the file in the meantime, it goes up as new,
            // so the edit survives.
            item->_instruction = noServerEntry ? VAZER_INSTRUCTION_NEW : VAZER_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Up;
            item->_checksumHeader.clear();
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
            _childModified = true;
            qCDebug(lcProcessDirectory) << "Local file was changed: File" << item->_file
                                        << "item->_instruction:" << item->_instruction
                                        << "noServerEntry:" << noServerEntry << "item->_direction:" << item->_direction
                                        << "item->_size:" << item->_size << "item->_modtime:" << item->_modtime;
            // The tests are ordered so that the file is read last, and only when its size is
            // unchanged and a checksum is recorded. Equal content then needs a new time in the
            // journal and no upload.
            if (path._original.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive)
                && dbEntry._fileSize == localEntry.size && !dbEntry._checksumHeader.isEmpty()
                && computeLocalChecksum(dbEntry._checksumHeader, _discoveryData->_localRootPath + path._local, item)
                && item->_checksumHeader == dbEntry._checksumHeader) {
                qCInfo(lcProcessDirectory)
                        << "NOTE: Checksums are identical, file did not actually change: " << path._local;
                item->_instruction = VAZER_INSTRUCTION_UPDATE_METADATA;
            }
        }
        finishLocalAnalysis();
        return;
    }

    // A local entry without journal row.
    if (localEntry.isVirtualFile && !noServerEntry) {
        // A server change that meets a local placeholder was turned into a metadata update of a
        // virtual file near the top of this method. The two checks log a broken assumption but do
        // not stop the item.
        if (item->_instruction != VAZER_INSTRUCTION_UPDATE_METADATA)
            qCCritical(lcProcessDirectory, "ASSERT: \"%s\" in file %s, line %d",
                       "item->_instruction == VAZER_INSTRUCTION_UPDATE_METADATA", __FILE__, __LINE__);
        if (item->_type != ItemTypeVirtualFile)
            qCCritical(lcProcessDirectory, "ASSERT: \"%s\" in file %s, line %d", "item->_type == ItemTypeVirtualFile",
                       __FILE__, __LINE__);
        finishLocalAnalysis();
        return;
    }
    // New on both sides: processFileConflict() finds out whether the two are the same file.
    if (serverModified) {
        processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        finishLocalAnalysis();
        return;
    }
    // Also inside a folder removed on the server: the folder is made again around it.
    item->_instruction = VAZER_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    if (localEntry.isDirectory)
        item->_type = localEntry.type == ItemTypeVirtualDirectory ? ItemTypeVirtualDirectory : ItemTypeDirectory;
    else
        item->_type = localEntry.isVirtualFile ? ItemTypeVirtualFile : ItemTypeFile;
    _childModified = true;

    if (!_discoveryData->_noCaseClashConflicts) {
        const auto conflictRecord = _discoveryData->_journal->caseConflictRecordByBasePath(item->_file);
        if (conflictRecord.isValid() && conflictRecord.path.contains("(case clash from")) {
            qCInfo(lcProcessDirectory) << "should ignore" << item->_file << "has already a case clash conflict record"
                                       << conflictRecord.path;
            item->_instruction = VAZER_INSTRUCTION_IGNORE;
            return;
        }
    }

    // Rename detection by inode.
    SyncJournalFileRecord base;
    // The row found is a candidate and no more, because a freed inode goes to the next new file.
    // isLocalMove() has to confirm it.
    if (!_discoveryData->_journal->getFileRecordByInode(localEntry.inode, &base)) {
        dbError();
        return;
    }
    const QString originalPath = base.path();
    const auto &vfs = _discoveryData->_syncOptions._vfs;

    bool journalFailed = false;
    // Set when the folder and the one the journal holds were both empty, so that nothing on disk
    // tells them apart: the server's folder must then hold nothing the journal never had.
    bool askServerListing = false;
    // Each test can rule the move out, and the entry is then handled as new. What remains is an
    // entry of the same kind, whose old path is gone and whose content or birth time does not
    // contradict the row.
    const auto isLocalMove = [&]() {
        if (!base.isValid()) {
            qCInfo(lcProcessDirectory) << "Not a move, no item in db with inode" << localEntry.inode;
            return false;
        }
        if (isDirectoryRow(base) != item->isDirectory()) {
            qCInfo(lcProcessDirectory) << "Not a move, types don't match" << base._type << item->_type
                                       << localEntry.type;
            return false;
        }
        // A folder's time changes with its content and a placeholder's size is not that of the
        // content, so the comparison is limited to full files.
        if (!localEntry.isDirectory && !isVirtualFileRow(base)
            && (base._modtime != localEntry.modtime || base._fileSize != localEntry.size)) {
            qCInfo(lcProcessDirectory) << "Not a move, mtime or size differs, "
                                       << "modtime:" << base._modtime << localEntry.modtime << ", "
                                       << "size:" << base._fileSize << localEntry.size;
            return false;
        }
        if (!isInsideLocalRoot(originalPath)) {
            qCWarning(lcProcessDirectory) << "Not a move, the journal path leaves the sync folder" << originalPath;
            return false;
        }
        // The old path must be gone. Where the file system ignores case, "a.txt" still seems to
        // exist after a rename to "A.txt", so two paths that differ in case alone are let through
        // there.
        if (QFileInfo::exists(_discoveryData->_localRootPath + originalPath)
            && (!Utility::fsCasePreserving() || originalPath.compare(path._local, Qt::CaseInsensitive) != 0
                || originalPath == path._local)) {
            qCInfo(lcProcessDirectory) << "Not a move, base file still exists at" << originalPath;
            return false;
        }
        if (!base._checksumHeader.isEmpty() && item->_type == ItemTypeFile && base._type == ItemTypeFile) {
            // The recorded algorithm is used, so the headers can be compared directly. The sum
            // also stays in the item. If it cannot be computed, the move is not ruled out for
            // that.
            if (computeLocalChecksum(base._checksumHeader, _discoveryData->_localRootPath + path._original, item)) {
                qCInfo(lcProcessDirectory) << "checking checksum of potential rename " << path._original
                                           << item->_checksumHeader << base._checksumHeader;
                if (item->_checksumHeader != base._checksumHeader) {
                    qCInfo(lcProcessDirectory) << "Not a move, checksums differ";
                    return false;
                }
            }
        }
        if (_discoveryData->isRenamed(originalPath)) {
            qCInfo(lcProcessDirectory) << "Not a move, base path already renamed";
            return false;
        }
        if (movesIntoItself(_discoveryData->adjustRenamedPath(originalPath, SyncFileItem::Down), path._target)) {
            qCInfo(lcProcessDirectory) << "Not a move, the target lies inside the source" << originalPath
                                       << path._target;
            return false;
        }
        if (localEntry.isDirectory && localEntry.birthtime != 0 && base._birthtime != 0) {
            // Kept across a rename, new for a new folder: whatever it holds now.
            if (localEntry.birthtime != base._birthtime) {
                qCInfo(lcProcessDirectory) << "Not a move, the folder was made after" << originalPath << "was synced"
                                           << base._birthtime << localEntry.birthtime;
                return false;
            }
        } else if (localEntry.isDirectory) {
            // Without a birth time on both sides, the content has to decide. A journal error goes
            // out through journalFailed, as the lambda itself can answer just yes or no.
            const auto content = folderContentAgainst(*_discoveryData, path._local, originalPath);
            journalFailed = !content;
            if (content.value_or(FolderContent::Other) == FolderContent::Other) {
                qCInfo(lcProcessDirectory) << "Not a move, the folder holds nothing of" << originalPath;
                return false;
            }
            askServerListing = *content == FolderContent::Nothing;
        }
        return true;
    };

    const bool isMove = isLocalMove();
    if (journalFailed) {
        dbError();
        return;
    }
    const bool isOnlineOnlyFolder = localEntry.type == ItemTypeVirtualDirectory && noServerEntry;
    const bool isE2eeMove = isMove && (base.isE2eEncrypted() || _isInsideEncryptedTree);
    const bool isOnlineOnly = vfs && vfs->mode() == Vfs::WindowsCfApi
            && (localEntry.isDirectory || vfs->isDehydratedPlaceholder(_discoveryData->_localRootPath + path._local));
    const bool isE2eeMoveOnlineOnlyItemWithCfApi = isE2eeMove && isOnlineOnly;

    // A move that touches encryption is not sent to the server as a rename: the item is uploaded
    // as new, and what lay at the old path is removed. This marks the old path for a permanent
    // deletion.
    if (isE2eeMove) {
        qCDebug(lcProcessDirectory) << "requesting permanent deletion for" << originalPath;
        _discoveryData->_permanentDeletionPaths.insert(originalPath);
    }
    // An online-only item has no content here that could be encrypted and uploaded at the new
    // place. The move is refused and marked as a restoration, and the branch for forbidden moves
    // further down keeps the source on the server.
    if (isE2eeMoveOnlineOnlyItemWithCfApi) {
        item->_instruction = VAZER_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        item->_errorString = tr("Moved to invalid target, restoring");
    }

    if (!isMove || (isE2eeMove && !isE2eeMoveOnlineOnlyItemWithCfApi)) {
        // A file is encrypted as the folder it now lies in: one moved out of an encrypted folder
        // goes up as a plain file, never refused for the folder it left.
        if (base.isE2eEncrypted() && (localEntry.isDirectory || _isInsideEncryptedTree)) {
            item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(base._e2eEncryptionStatus);
            item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                    _discoveryData->_account->capabilities().clientSideEncryptionVersion());
            // What is uploaded anew follows the encryption version that the server supports, not
            // the one it was recorded with.
            if (item->_e2eEncryptionStatus != item->_e2eEncryptionServerCapability)
                item->_e2eEncryptionStatus = item->_e2eEncryptionServerCapability;
        }
        // An online-only folder that neither the journal nor the server knows has nothing behind
        // it, so it is removed here.
        if (isOnlineOnlyFolder && !isMove) {
            qCWarning(lcProcessDirectory) << "Wiping virtual directory without db entry for" << path._local;
            item->_instruction = VAZER_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
            item->_type = ItemTypeVirtualDirectory;
        } else {
            handleLocalNewWithoutRename(item, path._local, localEntry.isVirtualFile);
        }
        finishLocalAnalysis();
        return;
    }

    // Fills in a rename to be made on the server: _file is the present path there, _renameTarget
    // the new one, and _original the path in the journal. Captures by copy, since it may also run
    // from a reply handler after this method has returned.
    const auto applyLocalRename = [this, item, originalPath, base](PathTuple &renamedPath) {
        const QString adjusted = _discoveryData->adjustRenamedPath(originalPath, SyncFileItem::Down);
        _discoveryData->_localRenames.insert(originalPath, renamedPath._target);
        item->_renameTarget = renamedPath._target;
        renamedPath._server = adjusted;
        item->_file = renamedPath._server;
        renamedPath._original = originalPath;
        item->_discoveredPath = renamedPath._original;
        item->_modtime = base._modtime;
        item->_inode = base._inode;
        item->_fileId = base._fileId;
        item->_remotePerm = base._remotePerm;
        item->_isShared = base._isShared;
        item->_sharedByMe = base._sharedByMe;
        item->_lastShareStateFetchedTimestamp = base._lastShareStateFetchedTimestamp;
        item->_etag = base._etag;
        item->_type = base._type;
        item->_instruction = VAZER_INSTRUCTION_RENAME;
        item->_direction = SyncFileItem::Up;
        qCDebug(lcProcessDirectory) << "type:" << item->_type << "name:" << item->_file;
        // A download or dehydration that the old row was waiting for does not travel with the
        // rename; the item gets the type that the file has now.
        if (item->_type == ItemTypeVirtualFileDownload) {
            item->_type = ItemTypeVirtualFile;
            qCDebug(lcProcessDirectory) << "type:" << item->_type << "name:" << item->_file;
        } else if (item->_type == ItemTypeVirtualFileDehydration) {
            item->_type = ItemTypeFile;
            qCDebug(lcProcessDirectory) << "type:" << item->_type << "name:" << item->_file;
            qCInfo(lcProcessDirectory) << "Changing item type from virtual to normal file" << item->_file;
        }
        qCInfo(lcProcessDirectory) << "Rename detected (up) " << item->_file << " -> " << item->_renameTarget;
    };

    const bool serverHasMountRootProperty = _discoveryData->_account->serverHasMountRootProperty();
    const bool isExternalStorage = base._remotePerm.hasPermission(RemotePermissions::IsMounted) && isDirectoryRow(base);
    const auto movePerms = checkMovePermissions(base._remotePerm, originalPath, item->isDirectory());
    // Any one of these forbids the rename: the source may not be moved, the target folder does not
    // accept it, the source is a mount point, or it is an online-only item in an encrypted tree.
    if (!movePerms.sourceOk || !movePerms.destinationOk || (serverHasMountRootProperty && isExternalStorage)
        || isE2eeMoveOnlineOnlyItemWithCfApi) {
        qCInfo(lcProcessDirectory) << "Move without permission to rename base file, "
                                   << "source:" << movePerms.sourceOk << ", target:" << movePerms.destinationOk
                                   << ", targetNew:" << movePerms.destinationNewOk
                                   << ", isExternalStorage:" << isExternalStorage
                                   << ", serverHasMountRootProperty:" << serverHasMountRootProperty
                                   << ", base._remotePerm:" << base._remotePerm.toString()
                                   << ", base.path():" << base.path();
        handleLocalNewWithoutRename(item, path._local, localEntry.isVirtualFile);
        finishLocalAnalysis();
        // Where the target folder accepts new entries, the item goes up as new there and the
        // removal of the source may stand. Otherwise the content would be lost on the server, so
        // the source has to be kept.
        if (!(movePerms.destinationNewOk && !isExternalStorage && !isE2eeMoveOnlineOnlyItemWithCfApi)) {
            // The source must survive on the server.
            if (!localEntry.isVirtualFile && item->_instruction == VAZER_INSTRUCTION_IGNORE)
                Q_EMIT _discoveryData->remnantReadOnlyFolderDiscovered(item);
            // The source's directory was walked before and had planned its removal. That is
            // withdrawn, and with the row dropped and the path scheduled, the next run finds the
            // source as new on the server and brings it back.
            if (_discoveryData->findAndCancelDeletedJob(originalPath).first) {
                qCInfo(lcProcessDirectory) << "Undid remove instruction on source" << originalPath;
                if (!_discoveryData->_journal->deleteFileRecord(originalPath, true))
                    qCWarning(lcProcessDirectory) << "Failed to delete a file record from the local DB" << originalPath;
                _discoveryData->_journal->schedulePathForRemoteDiscovery(originalPath);
                _discoveryData->_anotherSyncNeeded = true;
            } else {
                qCInfo(lcProcessDirectory) << "Preventing future remove on source" << originalPath;
                // The source's directory has not been walked yet. This entry makes
                // checkPermissions() turn the coming removal into a restoration.
                _discoveryData->_removalBlockedSources.insert(originalPath + QLatin1Char('/'), true);
            }
        }
        return;
    }

    // A removal planned for a folder the server changed since is withdrawn only once its listing
    // has been looked at.
    const SyncFileItemPtr plannedRemoval = _discoveryData->_removedItemsByPath.value(originalPath);
    const bool listFirst
            = askServerListing && plannedRemoval && !DiscoveryPhase::isSameEtag(base._etag, plannedRemoval->_etag);
    const auto [found, oldEtag]
            = listFirst ? QPair<bool, QByteArray>() : _discoveryData->findAndCancelDeletedJob(originalPath);
    if (found) {
        // oldEtag comes from the withdrawn removal and is the server's. If it equals the recorded
        // one, the content below is unchanged and can come from the journal; if not, it is listed.
        recurseQueryServer = DiscoveryPhase::isSameEtag(base._etag, oldEtag) ? ParentNotChanged : NormalQuery;
        applyLocalRename(path);
        finishLocalAnalysis();
        return;
    }

    // The source's directory is not processed yet: the server says whether it is still there.
    ++_pendingAsyncJobs;
    QString serverPath
            = _discoveryData->_remoteRootPath + _discoveryData->adjustRenamedPath(originalPath, SyncFileItem::Down);
    // The server has the file under its plain name.
    if (isVirtualFileRow(base) && isVfsWithSuffix())
        chopVirtualFileSuffix(serverPath);
    // Asked in the reply to the etag request and again when the rename is finished, because other
    // directories go on in between and may have used the source. A file with another etag was
    // changed on the server and is not renamed; a folder may differ, and its content is then
    // listed.
    const auto renameRefused = [=, this](const HttpResult<QByteArray> &etag) {
        return !etag || (!DiscoveryPhase::isSameEtag(base._etag, *etag) && !item->isDirectory())
                || _discoveryData->isRenamed(originalPath)
                || movesIntoItself(_discoveryData->adjustRenamedPath(originalPath, SyncFileItem::Down), path._target)
                || (isAnyParentBeingRestored(originalPath) && !isRename(originalPath));
    };
    // Ends the wait either way. Refused, the item stays a new local entry; accepted, a planned
    // removal of the source is withdrawn and the rename recorded. The lambda changes its own copy
    // of path, hence mutable.
    auto finishRename = [=, this](const HttpResult<QByteArray> &etag, bool refused) mutable {
        QueryMode serverMode = recurseQueryServer;
        if (refused || renameRefused(etag)) {
            qCInfo(lcProcessDirectory) << "Can't rename because the etag has changed or the directory is gone "
                                          "or we are restoring one of the file's parents."
                                       << originalPath;
            handleLocalNewWithoutRename(item, path._local, localEntry.isVirtualFile);
        } else {
            _discoveryData->findAndCancelDeletedJob(originalPath);
            applyLocalRename(path);
            serverMode = DiscoveryPhase::isSameEtag(base._etag, *etag) ? ParentNotChanged : NormalQuery;
        }
        if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid()
            && DiscoveryPhase::isSameEtag(dbEntry._etag, serverEntry.etag)
            && serverEntry.remotePerm == dbEntry._remotePerm)
            serverMode = ParentNotChanged;
        processFileFinalize(item, path, item->isDirectory(), NormalQuery, serverMode);
        // Lowered after processFileFinalize() has queued a child job, so that the directory does
        // not look complete while one is still to come.
        --_pendingAsyncJobs;
        scheduleMoreJobsLater();
    };
    auto *job = new RequestEtagJob(_discoveryData->_account, serverPath, this);
    connect(job, &RequestEtagJob::finishedWithResult, this, [=, this](HttpResult<QByteArray> etag) mutable {
        // A folder the server keeps without an ETag is there all the same; that it changed is
        // not known, so its content is listed at the new place.
        if (!etag && item->isDirectory() && job->isWithoutEtag())
            etag = QByteArray();
        // The extra listing is needed when both folders were empty and the server's has changed
        // since. If the rename is refused anyway or the etag is the recorded one, the answer is
        // already known.
        if (!askServerListing || renameRefused(etag) || DiscoveryPhase::isSameEtag(base._etag, *etag)) {
            finishRename(etag, false);
            return;
        }
        // The folder changed on the server: one that holds an entry the journal never had there
        // is no folder moved away, its content would follow the new name.
        auto *listing = new DiscoverySingleDirectoryJob(
                _discoveryData->_account, _discoveryData->adjustRenamedPath(originalPath, SyncFileItem::Down),
                _discoveryData->_remoteRootPath, _discoveryData->_topLevelEncryptedFolderPaths,
                EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, this);
        connect(listing, &DiscoverySingleDirectoryJob::finished, this,
                [=, this](const HttpResult<QList<RemoteInfo>> &entries) mutable {
                    // Three answers: nothing for a journal error, true for an entry that the
                    // journal lacks, false when all listed names are recorded.
                    const auto foreign = holdsWhatJournalNeverHad(originalPath, entries);
                    if (!foreign) {
                        // finishRename() is not reached on this way, so the pending count is
                        // lowered here.
                        dbError();
                        --_pendingAsyncJobs;
                        return;
                    }
                    if (*foreign)
                        qCInfo(lcProcessDirectory) << "Not a move, the server's" << originalPath
                                                   << "holds what the journal never had there";
                    finishRename(etag, *foreign);
                });
        listing->start();
    });
    job->start();
}

// Looks up each listed name below the folder's old path in the journal and stops at the first
// without a row. In suffix mode the row of a placeholder carries the suffix, so the name is tried
// a second time with it.
std::optional<bool> ProcessDirectoryJob::holdsWhatJournalNeverHad(const QString &folder,
                                                                  const HttpResult<QList<RemoteInfo>> &entries) const
{
    if (!entries)
        return true; // what it holds is not known
    for (const RemoteInfo &entry : *entries) {
        QString path = folder + QLatin1Char('/') + entry.name;
        SyncJournalFileRecord record;
        if (!_discoveryData->_journal->getFileRecord(path, &record))
            return std::nullopt;
        if (!record.isValid() && isVfsWithSuffix()) {
            addVirtualFileSuffix(path);
            if (!_discoveryData->_journal->getFileRecord(path, &record))
                return std::nullopt;
        }
        if (!record.isValid())
            return true;
    }
    return false;
}

// An ordinary new file stays the upload it was made. A placeholder without a row has no content to
// send: a dehydrated one is removed locally, and any other is ignored, as it may hold something.
void ProcessDirectoryJob::handleLocalNewWithoutRename(const SyncFileItemPtr &item, const QString &localPath,
                                                      bool isVirtualFile)
{
    const auto &vfs = _discoveryData->_syncOptions._vfs;
    if (!isVirtualFile || !vfs)
        return;
    if (vfs->isDehydratedPlaceholder(_discoveryData->_localRootPath + localPath)) {
        qCWarning(lcProcessDirectory) << "Wiping virtual file without db entry for" << localPath;
        item->_instruction = VAZER_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        qCWarning(lcProcessDirectory) << "Virtual file without db entry for" << localPath << "but looks odd, keeping";
        item->_instruction = VAZER_INSTRUCTION_IGNORE;
    }
}

// Tells a real conflict from two sides that already agree. Folders on both sides come first, then
// a server entry without a checksum, then an upload whose end the journal missed. What is left is
// a conflict without a direction.
void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, const PathTuple &path,
                                              const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                              const SyncJournalFileRecord &dbEntry)
{
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;

    if (serverEntry.isDirectory && localEntry.isDirectory) {
        // A directory on both sides is never a conflict.
        item->_instruction = VAZER_INSTRUCTION_UPDATE_METADATA;
        return;
    }

    // With a placeholder involved there is no full local content to compare, so the item is typed
    // as a download.
    if (isVirtualFileRow(dbEntry) || localEntry.isVirtualFile) {
        item->_type = ItemTypeVirtualFileDownload;
        qCDebug(lcProcessDirectory) << "type:" << item->_type << "name:" << item->_file;
    }

    const auto logValues = [&](const char *condition) {
        qCDebug(lcProcessDirectory) << "VAZER_INSTRUCTION_CONFLICT: File" << item->_file << condition;
        qCDebug(lcProcessDirectory) << "VAZER_INSTRUCTION_CONFLICT: serverEntry.size:" << serverEntry.size
                                    << "localEntry.size:" << localEntry.size
                                    << "serverEntry.modtime:" << serverEntry.modtime
                                    << "localEntry.modtime:" << localEntry.modtime;
    };

    // Without a checksum, size and time have to do. If they agree between the two sides, and the
    // row's time with the local one, the files count as equal.
    if (serverEntry.checksumHeader.isEmpty()) {
        logValues("if (serverEntry.checksumHeader.isEmpty())");
        const bool isConflict = serverEntry.size != localEntry.size || serverEntry.modtime != localEntry.modtime
                || (dbEntry.isValid() && dbEntry._modtime != localEntry.modtime);
        if (isConflict) {
            item->_instruction = VAZER_INSTRUCTION_CONFLICT;
            item->_direction = SyncFileItem::None;
        } else {
            // Equal files: only the journal is behind.
            item->_instruction = VAZER_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        }
        return;
    }

    logValues("if (!serverEntry.checksumHeader.isEmpty())");
    // The journal keeps the checksum of the last upload. If the server's is the same, its version
    // came from here: a local file still as it was uploaded needs nothing, and one edited since
    // goes up as an ordinary change.
    const auto up = _discoveryData->_journal->getUploadInfo(path._original);
    if (up._valid && up._contentChecksum == serverEntry.checksumHeader) {
        // The last upload reached the server, but the journal did not record it.
        item->_instruction = up._modtime == localEntry.modtime && up._size == localEntry.size ? VAZER_INSTRUCTION_NONE
                                                                                              : VAZER_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Up;
        qCDebug(lcProcessDirectory) << "VAZER_INSTRUCTION_SYNC: File" << item->_file
                                    << "if (up._valid && up._contentChecksum == serverEntry.checksumHeader)";
        qCDebug(lcProcessDirectory) << "VAZER_INSTRUCTION_SYNC: up._valid:" << up._valid
                                    << "up._contentChecksum:" << up._contentChecksum
                                    << "serverEntry.checksumHeader:" << serverEntry.checksumHeader;

        // Written right away, since nothing further happens to an item without an instruction and
        // the row would stay behind. The lookup also succeeds where there is no row, so the fields
        // are filled in one by one.
        SyncJournalFileRecord record;
        if (_discoveryData->_journal->getFileRecord(path._original, &record)) {
            record._path = path._original.toUtf8();
            record._etag = serverEntry.etag;
            record._fileId = serverEntry.fileId;
            record._modtime = serverEntry.modtime;
            // The row may be new: without the local inode a later rename would not be found.
            record._inode = localEntry.inode;
            record._birthtime = localEntry.birthtime;
            record._type = item->_type;
            // The server counts an encrypted file's tag; the journal holds the size of the clear text.
            record._fileSize = serverEntry.e2eMangledName.isEmpty() || serverEntry.size < 16 ? serverEntry.size
                                                                                             : serverEntry.size - 16;
            record._remotePerm = serverEntry.remotePerm;
            record._isShared
                    = serverEntry.remotePerm.hasPermission(RemotePermissions::IsShared) || serverEntry.hasShareTypes;
            record._sharedByMe = serverEntry.hasShareTypes;
            record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
            record._checksumHeader = serverEntry.checksumHeader;
            // An encrypted file went up under a new name: the old one names the replaced blob.
            record._e2eMangledName = item->_e2eMangledName.toUtf8();
            record._e2eEncryptionStatus = EncryptionStatusEnums::toDbEncryptionStatus(item->_e2eEncryptionStatus);
            const auto result = _discoveryData->_journal->setFileRecord(record);
            // A failed write is logged and does not stop the run; the item keeps its instruction.
            if (!result) {
                qCWarning(lcProcessDirectory)
                        << "Error when setting the file record to the database" << record.path() << result.error();
            }
        }
        return;
    }

    qCDebug(lcProcessDirectory) << "VAZER_INSTRUCTION_SYNC: File" << item->_file
                                << "if (!up._valid && up._contentChecksum != serverEntry.checksumHeader)"
                                << "up._valid:" << up._valid << "up._contentChecksum:" << up._contentChecksum
                                << "serverEntry.checksumHeader:" << serverEntry.checksumHeader;
    // Neither test explains the difference, so both sides count as changed, and the direction
    // stays open.
    item->_instruction = VAZER_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::None;
}

// The last stop of an analysed entry. It adds suffixes, adjusts the instruction for renamed
// parents, encryption and permissions, and then reports the item or makes a child job. With a
// child job, the folder's item is reported later, when its content is known.
void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
                                              QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    // Without end-to-end encryption on the server, an encrypted item can be neither read nor
    // written properly, so it is ignored and not walked.
    if (item->isEncrypted() && !_discoveryData->_account->capabilities().clientSideEncryptionAvailable()) {
        item->_instruction = VAZER_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        Q_EMIT _discoveryData->itemDiscovered(item);
        return;
    }

    if (isVfsWithSuffix()) {
        // The names were plain up to here. For a rename the target gets the suffix, as _file names
        // the present source; otherwise it is _file itself.
        if (item->_type == ItemTypeVirtualFile) {
            addVirtualFileSuffix(path._target);
            if (item->_instruction == VAZER_INSTRUCTION_RENAME)
                addVirtualFileSuffix(item->_renameTarget);
            else
                addVirtualFileSuffix(item->_file);
        }
        // Dehydration turns "a.txt" into a file with the suffix, so the item needs that name as
        // its target. One set earlier, for a file the user renamed, is left as it is.
        if (item->_type == ItemTypeVirtualFileDehydration && item->_instruction == VAZER_INSTRUCTION_SYNC
            && item->_renameTarget.isEmpty()) {
            item->_renameTarget = item->_file;
            addVirtualFileSuffix(item->_renameTarget);
        }
    }

    const auto &vfs = _discoveryData->_syncOptions._vfs;
    // Nothing else is to be done, but the virtual-file layer reports that the entry's state on
    // disk is out of date, which alone gives it an instruction.
    if (vfs && vfs->mode() != Vfs::Off && (item->_type == ItemTypeFile || item->_type == ItemTypeDirectory)
        && item->_instruction == VAZER_INSTRUCTION_NONE
        && !vfs->isPlaceHolderInSync(_discoveryData->_localRootPath + path._local)) {
        item->_instruction = VAZER_INSTRUCTION_UPDATE_VFS_METADATA;
    }

    if (item->_instruction == VAZER_INSTRUCTION_NONE && !item->isDirectory() && vfs && vfs->mode() == Vfs::Off
        && (item->_type == ItemTypeVirtualFile || item->_type == ItemTypeVirtualFileDownload
            || item->_type == ItemTypeVirtualFileDehydration)) {
        // Left over from before virtual files were switched off.
        item->_instruction = VAZER_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_type = ItemTypeFile;
    }

    // The two paths differ when a folder above was renamed: with "a" now called "b", the unchanged
    // "a/f" has the target "b/f". The folder's move carries the file along, but the journal needs
    // the new path, so the item becomes a rename too, in the folder's direction.
    if (path._original != path._target
        && (item->_instruction == VAZER_INSTRUCTION_UPDATE_VFS_METADATA
            || item->_instruction == VAZER_INSTRUCTION_UPDATE_METADATA
            || item->_instruction == VAZER_INSTRUCTION_NONE)) {
        if (!(_dirItem && _dirItem->_instruction == VAZER_INSTRUCTION_RENAME)) {
            qCCritical(lcProcessDirectory, "ASSERT: \"%s\" in file %s, line %d",
                       "_dirItem && _dirItem->_instruction == VAZER_INSTRUCTION_RENAME", __FILE__, __LINE__);
        }
        const auto direction = _dirItem ? _dirItem->_direction : SyncFileItem::Up;
        if (direction == SyncFileItem::Down)
            _discoveryData->_serverRenames.insert(path._original, path._target);
        else
            _discoveryData->_localRenames.insert(path._original, path._target);
        item->_instruction = VAZER_INSTRUCTION_RENAME;
        item->_renameTarget = path._target;
        item->_direction = direction;
    }

    if (item->_instruction != VAZER_INSTRUCTION_NONE) {
        qCInfo(lcProcessDirectory).noquote() << item->_discoveryLogLine;
        qCInfo(lcProcessDirectory) << "discovered" << item->_file << item->_instruction << item->_direction
                                   << item->_type;
    } else {
        qCDebug(lcProcessDirectory).noquote() << item->_discoveryLogLine;
        qCDebug(lcProcessDirectory) << "discovered" << item->_file << item->_instruction << item->_direction
                                    << item->_type;
        // Nothing will be done for the entry, so no later line needs the trace: an unchanged
        // tree should not hold one per file.
        item->_discoveryLogLine.clear();
    }

    const auto *e2e = _discoveryData->_account->e2e();
    // An upload into an encrypted tree needs a usable certificate; without one the item fails
    // here, before anything is sent.
    if (item->_direction == SyncFileItem::Up && item->isEncrypted() && (!e2e || !e2e->canEncrypt())) {
        item->_instruction = VAZER_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot modify encrypted item because the selected certificate is not valid.");
        item->_status = SyncFileItem::NormalError;
    }

    // A folder has no content of its own to transfer, so a sync of it comes down to its metadata.
    if (item->isDirectory() && item->_instruction == VAZER_INSTRUCTION_SYNC)
        item->_instruction = VAZER_INSTRUCTION_UPDATE_METADATA;

    // Noted before checkPermissions(), which can turn a removal into a restoration. The job still
    // takes the way of the removed folders below.
    const bool removed = item->_instruction == VAZER_INSTRUCTION_REMOVE;
    if (checkPermissions(item)) {
        // A folder that comes back has to be walked, so that its content comes back too. Where the
        // permission check fails, what lies below could not go up either.
        if (item->_isRestoration && item->isDirectory())
            recurse = true;
    } else {
        recurse = false;
    }

    if (item->_type == ItemTypeVirtualDirectory) {
        qCDebug(lcProcessDirectory) << "do not recurse inside a virtual folder";
        recurse = false;
    }

    if (recurse) {
        auto *job
                = new ProcessDirectoryJob(path, item, recurseQueryLocal, recurseQueryServer, _lastSyncTimestamp, this);
        job->setInsideEncryptedTree(isInsideEncryptedTree() || item->isEncrypted());
        // Handed down to a folder that goes up again itself. For any other folder, its own listing
        // decides about its content.
        job->_heldItemsGoUp
                = _heldItemsGoUp && item->_instruction == VAZER_INSTRUCTION_NEW && item->_direction == SyncFileItem::Up;
        if (removed) {
            // Removed directories are walked after the rest of the tree, so that a rename found
            // later can still withdraw the removal.
            job->setParent(_discoveryData);
            _discoveryData->_removedItemsByPath[path._original] = item;
            _discoveryData->enqueueDirectoryToDelete(path._original, job);
        } else {
            connect(job, &ProcessDirectoryJob::finished, this, [this, job] { subJobFinished(job); });
            _queuedJobs.push_back(job);
        }
        // No item is reported yet: what the child job finds below can still change the folder's
        // instruction.
        return;
    }

    // Entered so that a rename found later can look the item up by its old path and withdraw it. A
    // new placeholder is entered for the same kind of lookup.
    if (removed || (item->_type == ItemTypeVirtualFile && item->_instruction == VAZER_INSTRUCTION_NEW))
        _discoveryData->_removedItemsByPath[path._original] = item;
    Q_EMIT _discoveryData->itemDiscovered(item);
}

// Handles a name left out by the user's choice or for missing keys. Without a local entry there is
// nothing to do. A local copy that is still as synced is removed; one that was changed or is not
// recorded stays and is reported as ignored.
void ProcessDirectoryJob::processBlacklisted(const PathTuple &path, const LocalInfo &localEntry,
                                             const SyncJournalFileRecord &dbEntry)
{
    if (!localEntry.isValid())
        return;

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._target;
    item->_discoveredPath = path._original;
    item->_inode = localEntry.inode;
    item->_isSelectiveSync = true;
    // Size and time as recorded mean that no edit is lost with the local copy. A recorded folder
    // qualifies by its type alone, because its content is judged file by file in its own job.
    if (dbEntry.isValid()
        && ((dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size)
            || (localEntry.isDirectory && isDirectoryRow(dbEntry)))) {
        // What was synced before: the local copy goes.
        item->_instruction = VAZER_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        item->_instruction = VAZER_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::FileIgnored;
        item->_errorString = tr("Ignored because of the \"choose what to sync\" blacklist");
        qCInfo(lcProcessDirectory) << "Ignored because of the \"choose what to sync\" blacklist" << item->_file
                                   << "direction" << item->_direction;
        _childIgnored = true;
    }
    qCInfo(lcProcessDirectory) << "Discovered (blacklisted) " << item->_file << item->_instruction << item->_direction
                               << item->isDirectory();

    if (item->isDirectory() && item->_instruction != VAZER_INSTRUCTION_IGNORE) {
        // InBlackList as the server mode sends what lies below through this same method, without a
        // server listing.
        auto *job = new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTimestamp, this);
        connect(job, &ProcessDirectoryJob::finished, this, [this, job] { subJobFinished(job); });
        _queuedJobs.push_back(job);
    } else {
        Q_EMIT _discoveryData->itemDiscovered(item);
    }
}

// The permissions of the directory being processed, against which new entries are checked. A null
// result means that nothing is known, and the callers then allow the action.
RemotePermissions ProcessDirectoryJob::directoryPermissions() const
{
    // A folder that replaces a server file is created anew: the file's permissions say nothing.
    if (_dirItem && _dirItem->_instruction == VAZER_INSTRUCTION_TYPE_CHANGE && _dirItem->_direction == SyncFileItem::Up)
        return RemotePermissions();
    // What this directory's own listing reported comes before the value on the folder item.
    if (!_rootPermissions.isNull())
        return _rootPermissions;
    if (_dirItem)
        return _dirItem->_remotePerm;
    return _rootPermissions;
}

// Checks what would change the server; other directions pass. False means that the item was
// refused and its content is not to be walked. A forbidden removal gives true all the same,
// because the folder, now a restoration, still has to be walked.
bool ProcessDirectoryJob::checkPermissions(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Up)
        return true;

    switch (item->_instruction) {
    case VAZER_INSTRUCTION_TYPE_CHANGE:
    case VAZER_INSTRUCTION_NEW: {
        const auto perms = directoryPermissions();
        // Unknown permissions forbid nothing here.
        if (perms.isNull())
            return true;
        if (item->isDirectory() && !perms.hasPermission(RemotePermissions::CanAddSubDirectories)) {
            qCWarning(lcProcessDirectory) << "checkForPermission: Not allowed because you don't have permission to "
                                             "add subfolders to that folder:"
                                          << item->_file;
            item->_instruction = VAZER_INSTRUCTION_IGNORE;
            item->_errorString = tr("Not allowed because you don't have permission to add subfolders to that folder");
            item->_isIgnoreVisibleToUser = true;
            return false;
        }
        if (!item->isDirectory() && !perms.hasPermission(RemotePermissions::CanAddFile)) {
            qCWarning(lcProcessDirectory) << "checkForPermission: Not allowed because you don't have permission to "
                                             "add files in that folder:"
                                          << item->_file;
            item->_instruction = VAZER_INSTRUCTION_IGNORE;
            item->_errorString = tr("Not allowed because you don't have permission to add files in that folder");
            item->_isIgnoreVisibleToUser = true;
            return false;
        }
        return true;
    }
    case VAZER_INSTRUCTION_SYNC: {
        const auto perms = item->_remotePerm;
        if (perms.isNull() || perms.hasPermission(RemotePermissions::CanWrite))
            return true;
        // The edit may not go up, so the server's version is brought back. For an edit of 120
        // bytes over a recorded 100, the swaps below leave 100 in _size and 120 in _previousSize.
        item->_instruction = VAZER_INSTRUCTION_CONFLICT;
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        item->_errorString = tr("Not allowed to upload this file because it is read-only on the server, restoring");
        qCWarning(lcProcessDirectory) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
        // The item now describes the server's version that comes back; the local one is the
        // previous version.
        std::swap(item->_size, item->_previousSize);
        std::swap(item->_modtime, item->_previousModtime);
        return false;
    }
    case VAZER_INSTRUCTION_REMOVE: {
        const auto restore = [&item](const QString &text) {
            item->_instruction = VAZER_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Down;
            item->_isRestoration = true;
            item->_errorString = text;
            qCWarning(lcProcessDirectory) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
        };
        // Every ancestor is tested, so a blocked source protects content at any depth.
        if (_discoveryData->isRemovalBlocked(item->_file)) {
            restore(tr("Moved to invalid target, restoring"));
            return true;
        }
        const auto perms = item->_remotePerm;
        // A removal is also taken back when a folder above is being restored, or that folder would
        // come back without this entry.
        if (!perms.isNull()
            && (!perms.hasPermission(RemotePermissions::CanDelete) || isAnyParentBeingRestored(item->_file))) {
            restore(tr("Not allowed to remove, restoring"));
        }
        return true;
    }
    default:
        return true;
    }
}

// A rename inside the folder needs the rename permission on the source and nothing from the
// folder. A move from elsewhere needs the move permission and the right to add to this folder.
// destinationNewOk is returned apart from that, as the caller uses it to see whether uploading as
// new remains possible.
ProcessDirectoryJob::MovePermissionResult
ProcessDirectoryJob::checkMovePermissions(RemotePermissions srcPerm, const QString &srcPath, bool isDirectory)
{
    const bool rename = isRename(srcPath);
    const auto destPerms = directoryPermissions();
    bool destinationNewOk = true;
    if (!destPerms.isNull()
        && !destPerms.hasPermission(isDirectory ? RemotePermissions::CanAddSubDirectories
                                                : RemotePermissions::CanAddFile))
        destinationNewOk = false;
    // A rename in place needs no add permission, a move does.
    const bool destinationOk = rename || destinationNewOk;
    bool sourceOk = true;
    if (!srcPerm.isNull() && !srcPerm.hasPermission(rename ? RemotePermissions::CanRename : RemotePermissions::CanMove))
        sourceOk = false;
    return {sourceOk, destinationOk, destinationNewOk};
}

bool ProcessDirectoryJob::isAnyParentBeingRestored(const QString &file) const
{
    for (const auto &directoryPath : std::as_const(_discoveryData->_restoredDirectoryPaths)) {
        // The slash limits the match to real descendants: a restored "a/b" covers "a/b/c" but not
        // "a/bc".
        if (file.startsWith(directoryPath + QLatin1Char('/'))) {
            qCWarning(lcProcessDirectory)
                    << "File" << file << " is within the tree that's being restored" << directoryPath;
            return true;
        }
    }
    return false;
}

// True when the old path lay directly in this folder, so that the name alone changed. In the
// folder "a/b", length 3, the last slash of "a/b/c" is at 3 and fits, while that of "a/b/c/d" is
// at 5.
bool ProcessDirectoryJob::isRename(const QString &originalPath) const
{
    return originalPath.startsWith(_currentFolder._original)
            && originalPath.lastIndexOf(QLatin1Char('/')) == _currentFolder._original.size();
}

QStringList ProcessDirectoryJob::queryEditorsKeepingFileBusy(const SyncFileItemPtr &item, const PathTuple &path) const
{
    static const QStringList watchedExtensions = {QStringLiteral(".pdf")};
    static const QStringList watchedEditors = {QStringLiteral("PowerPDF")};

    QStringList editors;
    if (item->isDirectory() || item->_direction != SyncFileItem::Up)
        return editors;
    const bool watched = std::any_of(watchedExtensions.cbegin(), watchedExtensions.cend(), [&](const QString &ext) {
        return path._local.endsWith(ext, Qt::CaseInsensitive);
    });
    if (!watched)
        return editors;
    // No platform call names the processes holding a file open here, so nothing is ever busy.
    return editors;
}

// Starts up to nbJobs jobs in this subtree and returns how many it started. Running children get
// their turn before queued ones, so work already begun goes ahead of new folders. This is also
// where a job completes, once nothing is queued, running or pending.
int ProcessDirectoryJob::processSubJobs(int nbJobs)
{
    if (_queuedJobs.empty() && _runningJobs.empty() && _pendingAsyncJobs == 0) {
        _pendingAsyncJobs = -1; // completion happens once
        if (_dirItem) {
            if (_childModified && _dirItem->_instruction == VAZER_INSTRUCTION_TYPE_CHANGE && !_dirItem->isDirectory()) {
                // A directory replaced by a file on one side while its content changed on the other.
                _dirItem->_instruction = VAZER_INSTRUCTION_CONFLICT;
                // A local file was about to replace a server folder whose content has changed. The
                // item is turned round to bring the folder down, so that the change is not lost.
                if (_dirItem->_direction == SyncFileItem::Up) {
                    _dirItem->_type = ItemTypeDirectory;
                    _dirItem->_direction = SyncFileItem::Down;
                }
            }
            // Changed content needs its folders on the side that removed them, ignored content
            // only where it is: the first wins.
            if (_childModified)
                keepRemovedFolders(KeepAs::MadeAgain);
            if (_childIgnored)
                keepRemovedFolders(KeepAs::InPlace);
        }
        Q_EMIT finished();
    }

    int started = 0;
    // A child that completes here leaves _runningJobs at once (subJobFinished): walk a copy.
    const auto runningJobs = _runningJobs;
    for (auto *running : runningJobs) {
        started += running->processSubJobs(nbJobs - started);
        if (started >= nbJobs)
            return started;
    }
    while (started < nbJobs && !_queuedJobs.empty()) {
        auto *job = _queuedJobs.front();
        _queuedJobs.pop_front();
        // Entered before start(), because a job without listings to wait for works at once, and
        // subJobFinished() expects to find a finished child in this list.
        _runningJobs.append(job);
        job->start();
        ++started;
    }
    return started;
}

// Withdraws the planned removal of this folder and of the removed folders above it. InPlace clears
// the instruction, so the folder stays where it still exists. MadeAgain turns the removal into a
// creation on the side that had deleted it.
void ProcessDirectoryJob::keepRemovedFolders(KeepAs how)
{
    auto &removed = _discoveryData->_removedItemsByPath;
    const bool madeAgain = how == KeepAs::MadeAgain;
    // A removal withdrawn for ignored content is still listed: changed content found later must
    // still have the folder made again on the other side.
    const auto keep = [&](SyncFileItemPtr item, const QString &path) {
        // An empty instruction alone does not show a withdrawn removal, since unchanged items have
        // it too; the item must also still be listed under its path.
        const bool withdrawn = item->_instruction == VAZER_INSTRUCTION_NONE && removed.value(path) == item;
        if (item->_instruction != VAZER_INSTRUCTION_REMOVE && !(madeAgain && withdrawn))
            return false;
        if (!madeAgain) {
            item->_instruction = VAZER_INSTRUCTION_NONE;
            return true;
        }
        item->_instruction = VAZER_INSTRUCTION_NEW;
        // The direction is turned round: a removal that was going up, after a deletion here,
        // becomes a folder made again here, and one that was coming down becomes an upload.
        item->_direction = item->_direction == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up;
        if (item->_direction == SyncFileItem::Up)
            item->_checksumHeader.clear();
        // No longer a removal that a rename could take back.
        removed.remove(path);
        return true;
    };
    // A folder's exclude list stays with the folder: without it the content it keeps out would
    // be taken for new content by the next run.
    const auto keepFolder = [&](const SyncFileItemPtr &folder, const QString &path) {
        if (!keep(folder, path))
            return;
        qCInfo(lcProcessDirectory) << (madeAgain ? "Child modified for a folder to remove, made again"
                                                 : "Child ignored for a folder to remove")
                                   << folder->_file << "direction" << folder->_direction
                                   << "below it:" << _currentFolder._original;
        const QString excludeList = PathTuple::pathAppend(path, QStringLiteral(".sync-exclude.lst"));
        if (const auto it = removed.constFind(excludeList); it != removed.constEnd())
            keep(*it, excludeList);
    };

    const QString &path = _currentFolder._original;
    if (_dirItem)
        keepFolder(_dirItem, path);
    // A removed folder inside a removed folder is walked after it, so the folders above have
    // already been reported: they are changed here.
    for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0;
         slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        // For "a/b/c" this visits "a" and then "a/b"; the folder itself was handled above.
        const QString ancestor = path.left(slash);
        // The pointer is copied, because keep() can remove the map entry that the iterator refers
        // to.
        if (const auto it = removed.constFind(ancestor); it != removed.constEnd())
            keepFolder(SyncFileItemPtr(*it), ancestor);
    }
}

// Carries a child's findings up to this job, which uses them in turn when it completes, so that a
// change deep in the tree reaches the folders above it.
void ProcessDirectoryJob::subJobFinished(ProcessDirectoryJob *job)
{
    _childIgnored |= job->_childIgnored;
    _childModified |= job->_childModified;
    // A walked folder's item is reported here, after its content, since completing the child may
    // have changed its instruction.
    if (job->_dirItem)
        Q_EMIT _discoveryData->itemDiscovered(job->_dirItem);
    const auto count = _runningJobs.removeAll(job);
    if (count != 1)
        qCCritical(lcProcessDirectory, "ASSERT: \"%s\" in file %s, line %d", "count == 1", __FILE__, __LINE__);
    // The child is still sending its finished signal, so it must not be deleted on the spot.
    job->deleteLater();
    scheduleMoreJobsLater();
}

// Announces the failure and no more; callers have to return on their own and leave the item as it
// is.
void ProcessDirectoryJob::dbError()
{
    Q_EMIT _discoveryData->fatalError(tr("Error while reading the database"), ErrorCategory::GenericError);
}

} // namespace HKV

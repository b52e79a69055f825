#include "processdirectoryjob.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "computechecksum.h"
#include "configfile.h"
#include "discoverysingledirectoryjob.h"
#include "discoverysinglelocaldirectoryjob.h"
#include "excludedfiles.h"
#include "filesystembase.h"
#include "requestetagjob.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vazer_vio_local.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcProcessDirectory, "brackwind.sync.discovery", QtInfoMsg)

using namespace VAzerEnums;

namespace {

constexpr qint64 invalidModtimeLimit = 4294967295LL; // 2^32 - 1
constexpr qint64 unlimitedFreeSpace = -3;
constexpr qint64 retryAfterSeconds = 60;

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
    if (::renameat2(AT_FDCWD, fromBytes.constData(), AT_FDCWD, toBytes.constData(), RENAME_NOREPLACE) == 0)
        return true;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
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

} // namespace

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
        if (_serverListingRunning)
            --_discoveryData->_activeJobCount;
        if (_localListingRunning)
            --_discoveryData->_activeJobCount;
    }
}

void ProcessDirectoryJob::computePinState(PinState parentState)
{
    _pinState = parentState;
    if (_queryLocal == ParentDontExist)
        return;
    const auto &vfs = _discoveryData->_syncOptions._vfs;
    if (!vfs || !QFileInfo::exists(_discoveryData->_localRootPath + _currentFolder._local))
        return;
    if (const auto state = vfs->pinState(_currentFolder._local))
        _pinState = *state;
}

bool ProcessDirectoryJob::isVfsWithSuffix() const
{
    const auto &vfs = _discoveryData->_syncOptions._vfs;
    return vfs && vfs->mode() == Vfs::WithSuffix;
}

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
    QTimer::singleShot(0, _discoveryData, &DiscoveryPhase::scheduleMoreJobs);
}

void ProcessDirectoryJob::start()
{
    qCInfo(lcProcessDirectory) << "STARTING" << _currentFolder._server << _queryServer << _currentFolder._local
                               << _queryLocal;

    _discoveryData->_noCaseClashConflicts = _discoveryData->_journal->caseClashConflictRecordPaths().isEmpty();

    if (_queryServer == NormalQuery)
        _serverJob = startAsyncServerQuery();
    else
        _serverQueryDone = true;

    const auto &shouldDiscoverLocally = _discoveryData->_shouldDiscoverLocally;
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
    if (_dirItem && _dirItem->isEncrypted() && _dirItem->_e2eMangledName.isEmpty())
        _discoveryData->_topLevelEncryptedFolderPaths.insert(_discoveryData->_remoteRootPath + _dirItem->_file);

    auto *serverJob = new DiscoverySingleDirectoryJob(
            _discoveryData->_account, _currentFolder._server, _discoveryData->_remoteRootPath,
            _discoveryData->_topLevelEncryptedFolderPaths,
            _dirItem ? _dirItem->_e2eEncryptionStatus : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted,
            this);
    if (!_dirItem)
        serverJob->setIsRootPath();

    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryFileId, this,
            &ProcessDirectoryJob::rootFileIdReceived);
    connect(serverJob, &DiscoverySingleDirectoryJob::setfolderQuota, this, &ProcessDirectoryJob::setFolderQuota);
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

    ++_discoveryData->_activeJobCount;
    ++_pendingAsyncJobs;
    _serverListingRunning = true;
    serverJob->start();
    return serverJob;
}

void ProcessDirectoryJob::serverListingFinished(DiscoverySingleDirectoryJob *serverJob,
                                                const HttpResult<QList<RemoteInfo>> &serverResult)
{
    if (_dirItem && _dirItem->isEncrypted()) {
        _dirItem->_isFileDropDetected = serverJob->isFileDropDetected();
        SyncJournalFileRecord record;
        const bool alreadyDownloaded
                = _discoveryData->_journal->getFileRecord(_dirItem->_file, &record) && record.isValid();
        _dirItem->_isEncryptedMetadataNeedUpdate = alreadyDownloaded && serverJob->encryptedMetadataNeedUpdate();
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

    --_discoveryData->_activeJobCount;
    --_pendingAsyncJobs;
    _serverListingRunning = false;
    if (_finishedEarly)
        return;

    if (serverResult) {
        _serverNormalQueryEntries = *serverResult;
        _serverQueryDone = true;
        if (!serverJob->_dataFingerprint.isEmpty() && _discoveryData->_dataFingerprint.isEmpty())
            _discoveryData->_dataFingerprint = serverJob->_dataFingerprint;
        if (_localQueryDone)
            process();
        return;
    }

    const HttpError &error = serverResult.error();
    qCWarning(lcProcessDirectory) << "Server error in directory" << _currentFolder._server << error.code;
    if (_dirItem && error.code > 402) {
        // Only this directory is left out: nothing below it is analysed, so its local content
        // is neither uploaded nor deleted.
        _dirItem->_instruction = VAZER_INSTRUCTION_IGNORE;
        _dirItem->_errorString = error.message;
        finishEarly();
        return;
    }
    qCWarning(lcProcessDirectory) << "Error:" << error.message;
    Q_EMIT _discoveryData->fatalError(error.message, ErrorCategory::NetworkError);
}

void ProcessDirectoryJob::finishEarly()
{
    _finishedEarly = true;
    _pendingAsyncJobs = -1;
    if (_serverJob)
        _serverJob->abort();
    Q_EMIT finished();
}

void ProcessDirectoryJob::startAsyncLocalQuery()
{
    auto *localJob = new DiscoverySingleLocalDirectoryJob(
            _discoveryData->_account, _discoveryData->_localRootPath, _currentFolder._local,
            _discoveryData->_syncOptions._vfs.data(), _discoveryData->_filesystemPermissionsReliable);

    ++_discoveryData->_activeJobCount;
    ++_pendingAsyncJobs;
    _localListingRunning = true;

    connect(localJob, &DiscoverySingleLocalDirectoryJob::itemDiscovered, _discoveryData,
            &DiscoveryPhase::itemDiscovered);
    connect(localJob, &DiscoverySingleLocalDirectoryJob::childIgnored, this, [this](bool b) { _childIgnored = b; });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this, [this](const QString &message) {
        localListingDone();
        if (_finishedEarly)
            return;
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
    if (_currentFolder._original.isEmpty())
        Q_EMIT updatedRootFolderQuota(folderQuota.bytesUsed, folderQuota.bytesAvailable);
}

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

void ProcessDirectoryJob::process()
{
    if (!(_localQueryDone && _serverQueryDone))
        qCCritical(lcProcessDirectory, "ASSERT: \"%s\" in file %s, line %d", "_localQueryDone && _serverQueryDone",
                   __FILE__, __LINE__);

    QMap<QString, Entries> entries;
    for (auto &serverEntry : _serverNormalQueryEntries) {
        const QString name = serverEntry.name;
        entries[name].serverEntry = std::move(serverEntry);
    }
    _serverNormalQueryEntries.clear();

    const QByteArray folderPath = _currentFolder._original.toUtf8();
    const bool dbOk = _discoveryData->_journal->listFilesInPath(folderPath, [&](const SyncJournalFileRecord &rec) {
        QString name = folderPath.isEmpty() ? rec.path() : QString::fromUtf8(rec._path.mid(folderPath.size() + 1));
        if (rec.isVirtualFile() && isVfsWithSuffix())
            chopVirtualFileSuffix(name);
        auto &dbEntry = entries[name].dbEntry;
        dbEntry = rec;
        setupDbPinStateActions(dbEntry);
    });
    if (!dbOk) {
        dbError();
        return;
    }

    for (const auto &localEntry : std::as_const(_localNormalQueryEntries))
        entries[localEntry.name].localEntry = localEntry;
    if (isVfsWithSuffix()) {
        for (const auto &localEntry : std::as_const(_localNormalQueryEntries)) {
            const bool skipped = localEntry.type == ItemTypeSkipError && hasVirtualFileSuffix(localEntry.name);
            if (!localEntry.isVirtualFile && !skipped)
                continue;
            QString name = localEntry.name;
            chopVirtualFileSuffix(name);
            auto it = entries.find(localEntry.name);
            if (it == entries.end())
                continue;
            const bool hasOtherData = it->serverEntry.isValid() || it->dbEntry.isValid();
            auto &nonVirtual = entries[name];
            it = entries.find(localEntry.name); // entries[name] may have moved the nodes' iterators
            if (!nonVirtual.localEntry.isValid()) {
                std::swap(nonVirtual.localEntry, it->localEntry);
                if (!hasOtherData)
                    entries.erase(it);
            } else if (!hasOtherData && localEntry.isVirtualFile) {
                it->nameOverride = name;
            }
        }
    }
    _localNormalQueryEntries.clear();

    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QString &name = it.key();
        Entries &e = it.value();

        PathTuple path = _currentFolder.addName(e.nameOverride.isEmpty() ? name : e.nameOverride);

        if (!_discoveryData->_listExclusiveFiles.isEmpty()
            && !_discoveryData->_listExclusiveFiles.contains(path._server)) {
            qCInfo(lcProcessDirectory) << "Skipping a file:" << path._server
                                       << "as it is not listed in the _listExclusiveFiles";
            continue;
        }

        if (isVfsWithSuffix()) {
            if (e.dbEntry.isValid())
                path._original = e.dbEntry.path();
            else if (e.localEntry.isVirtualFile)
                path._original = PathTuple::pathAppend(_currentFolder._original, e.localEntry.name);

            if (e.localEntry.isValid())
                path._local = PathTuple::pathAppend(_currentFolder._local, e.localEntry.name);
            else if (e.dbEntry.isVirtualFile())
                addVirtualFileSuffix(path._local);
        }

        if (!e.serverEntry.e2eMangledName.isEmpty()) {
            const auto rootLength = Utility::noLeadingSlashPath(_discoveryData->_remoteRootPath).size();
            path._server = e.serverEntry.e2eMangledName.mid(rootLength);
        }

        // A name from the server that would leave the directory once joined to a path (the
        // listing refuses these as well; the journal or a decrypted name must not slip past).
        if (e.serverEntry.isValid() && !DiscoverySingleDirectoryJob::isSafeEntryName(e.serverEntry.name)) {
            reportLeftOut(path, e.dbEntry, e.serverEntry, tr("The server reported an invalid file name."));
            continue;
        }

        const bool isHidden = e.localEntry.isHidden || (!name.isEmpty() && name.startsWith(QLatin1Char('.')));
        const bool isBlacklisted
                = _queryServer == InBlackList || _discoveryData->isInSelectiveSyncBlackList(path._original);

        if (_queryLocal == ParentNotChanged && FileSystem::isSymLink(_discoveryData->_localRootPath + path._local))
            e.localEntry.isSymLink = true;

        if (handleExcluded(path._target, e, entries, isHidden, isBlacklisted))
            continue;

        // Encrypted folders need the encryption subsystem: until it can open them they stay out
        // of the run on both sides, never synchronised in clear and never deleted.
        if (e.serverEntry.isE2eEncrypted() || e.dbEntry.isE2eEncrypted()) {
            reportLeftOut(path, e.dbEntry, e.serverEntry,
                          tr("End-to-end encrypted folders are not supported yet; this item is left out of the sync."));
            continue;
        }

        if (isBlacklisted) {
            processBlacklisted(path, e.localEntry, e.dbEntry);
            continue;
        }
        e.serverEntry.etag = Utility::normalizeEtag(e.serverEntry.etag);
        processFile(std::move(path), e.localEntry, e.serverEntry, e.dbEntry);
    }

    _discoveryData->_listExclusiveFiles.clear();
    scheduleMoreJobsLater();
}

void ProcessDirectoryJob::reportLeftOut(const PathTuple &path, const SyncJournalFileRecord &dbEntry,
                                        const RemoteInfo &serverEntry, const QString &message)
{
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

bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries,
                                         const QMap<QString, Entries> &allEntries, bool isHidden, bool isBlacklisted)
{
    const bool isDirectory = entries.localEntry.isDirectory || entries.serverEntry.isDirectory;
    auto excluded = _discoveryData->_excludedFiles ? _discoveryData->_excludedFiles->traversalPatternMatch(
                            path, isDirectory ? ItemTypeDirectory : ItemTypeFile)
                                                   : VAZER_NOT_EXCLUDED;

    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (excluded == VAZER_NOT_EXCLUDED && fileName.endsWith(QLatin1Char(' ')))
        excluded = VAZER_FILE_EXCLUDE_TRAILING_SPACE;

    const bool knownElsewhere = entries.serverEntry.isValid() || entries.dbEntry.isValid();
    if (excluded == VAZER_FILE_EXCLUDE_TRAILING_SPACE
        && (knownElsewhere || !_discoveryData->_enforceWindowsNames
            || _discoveryData->_acceptedInvalidNames.contains(_discoveryData->_localRootPath + path))) {
        excluded = VAZER_NOT_EXCLUDED;
    }

    const auto &invalidNameRegex = _discoveryData->_invalidNameRegex;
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
    if (!localName.isEmpty()) {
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
        qCInfo(lcProcessDirectory) << _discoveryData->_localRootPath + path << "is locked"
                                   << "exluding it from sync";
        excluded = VAZER_FILE_EXCLUDE_LOCKED;
        Q_EMIT _discoveryData->seenLockedFile(_discoveryData->_localRootPath + path);
    }

    if (excluded == VAZER_NOT_EXCLUDED && !entries.localEntry.isSymLink)
        return false;

    if (excluded == VAZER_FILE_SILENTLY_EXCLUDED || excluded == VAZER_FILE_EXCLUDE_AND_REMOVE) {
        Q_EMIT _discoveryData->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_discoveredPath = path;
    item->_instruction = VAZER_INSTRUCTION_IGNORE;

    if (excluded == VAZER_FILE_EXCLUDE_CASE_CLASH_CONFLICT && canRemoveCaseClashConflictedCopy(path, allEntries)) {
        item->_instruction = VAZER_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        Q_EMIT _discoveryData->itemDiscovered(item);
        return true;
    }

    if (entries.localEntry.isSymLink) {
        item->_errorString = tr("Symbolic links are not supported in syncing.");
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
            if (item->_file.endsWith(QLatin1Char('.'))) {
                item->_errorString = tr("File names ending with a period are not supported on this file system.");
            } else {
                QChar invalid;
                for (const QChar c : QStringLiteral("\\:?*\"<>|")) {
                    if (item->_file.contains(c)) {
                        invalid = c;
                        break;
                    }
                }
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
            if (entries.localEntry.isValid()
                && !maybeRenameForWindowsCompatibility(_discoveryData->_localRootPath + path, excluded)) {
                item->_errorString += QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded."));
            }
            break;
        case VAZER_FILE_EXCLUDE_LEADING_SPACE:
        case VAZER_FILE_EXCLUDE_LEADING_AND_TRAILING_SPACE:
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

    if (_dirItem) {
        _dirItem->_hasInvalidNameChild |= item->_status == SyncFileItem::FileNameInvalid;
        _dirItem->_hasCaseClashChild |= item->_status == SyncFileItem::FileNameClash;
    }
    _childIgnored = true;

    if (isBlacklisted)
        Q_EMIT _discoveryData->silentlyExcluded(path);
    else
        Q_EMIT _discoveryData->itemDiscovered(item);
    return true;
}

bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(const QString &path,
                                                           const QMap<QString, Entries> &allEntries)
{
    const auto conflictRecord = _discoveryData->_journal->caseConflictRecordByPath(path);
    const QString baseName = QFileInfo(_discoveryData->_localRootPath + QLatin1Char('/')
                                       + QString::fromUtf8(conflictRecord.initialBasePath))
                                     .fileName();
    if (!allEntries.contains(baseName)) {
        qCDebug(lcProcessDirectory) << "original entry:" << baseName
                                    << "is no longer on the server, remove conflicted copy:" << path;
        return true;
    }
    int clashes = 0;
    for (auto it = allEntries.cbegin(); it != allEntries.cend(); ++it) {
        if (it.key().compare(baseName, Qt::CaseInsensitive) == 0 && it->serverEntry.isValid())
            ++clashes;
    }
    if (clashes > 1)
        return false;
    qCDebug(lcProcessDirectory)
            << "original entry:" << baseName
            << "is present on the server, but there is no case-clas conflict anymore, remove conflicted copy:" << path;
    _discoveryData->_anotherSyncNeeded = true;
    return true;
}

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

void ProcessDirectoryJob::processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                      const SyncJournalFileRecord &dbEntry)
{
    const auto validity = [](bool valid, QueryMode mode) -> const char * {
        return mode == ParentNotChanged ? "db" : (valid ? "true" : "false");
    };
    QString trace;
    {
        QDebug d(&trace);
        d.nospace() << "Processing " << path._original << " | (db/local/remote)"
                    << " | valid: " << (dbEntry.isValid() ? "true" : "false") << "/"
                    << validity(localEntry.isValid(), _queryLocal) << "/"
                    << validity(serverEntry.isValid(), _queryServer) << " | mtime: " << dbEntry._modtime << "/"
                    << localEntry.modtime << "/" << serverEntry.modtime << " | size: " << dbEntry._fileSize << "/"
                    << localEntry.size << "/" << serverEntry.size << " | etag: " << dbEntry._etag << "//"
                    << serverEntry.etag << " | checksum: " << dbEntry._checksumHeader << "//"
                    << serverEntry.checksumHeader << " | perm: " << dbEntry._remotePerm << "//"
                    << serverEntry.remotePerm << " | fileid: " << dbEntry._fileId << "//" << serverEntry.fileId
                    << " | inode: " << dbEntry._inode << "/" << localEntry.inode << "/"
                    << " | type: " << dbEntry._type << "/" << localEntry.type << "/"
                    << (serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile)
                    << " | e2ee: " << dbEntry.isE2eEncrypted() << "/" << serverEntry.isE2eEncrypted()
                    << " | e2eeMangledName: " << dbEntry.e2eMangledName() << "/" << serverEntry.e2eMangledName
                    << " | file lock: " << (dbEntry._lockstate._locked ? "locked" : "not locked") << "//"
                    << (serverEntry.locked == SyncFileItemEnums::LockedItem ? "locked" : "not locked")
                    << " | file lock type: " << dbEntry._lockstate._lockOwnerType << "//" << serverEntry.lockOwnerType
                    << " | live photo: " << dbEntry._isLivePhoto << "//" << serverEntry.isLivePhoto
                    << " | metadata missing: /" << localEntry.isMetadataMissing << "/";
    }
    qCInfo(lcProcessDirectory).noquote() << trace;

    if (_discoveryData->isRenamed(path._original)) {
        qCDebug(lcProcessDirectory) << "Ignoring renamed" << path._original;
        return;
    }

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._target;
    item->_discoveredPath = path._original;
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;
    item->_discoveryLogLine = trace;

    if (dbEntry._type == ItemTypeVirtualFile && localEntry.isValid() && localEntry.type == ItemTypeFile
        && localEntry.modtime == dbEntry._modtime) {
        item->_type = ItemTypeFile;
        qCInfo(lcProcessDirectory) << "Changing item type from virtual to normal file" << item->_file;
    }
    if (item->_type == ItemTypeVirtualFileDownload) {
        item->_type = ItemTypeVirtualFile;
    } else if (item->_type == ItemTypeVirtualFileDehydration) {
        item->_type = ItemTypeFile;
        qCInfo(lcProcessDirectory) << "Changing item type from virtual to normal file" << item->_file;
    }

    if (isVfsWithSuffix()
        && (hasVirtualFileSuffix(serverEntry.name)
            || (localEntry.isVirtualFile && !dbEntry.isVirtualFile() && hasVirtualFileSuffix(dbEntry.path())))) {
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
        item->_direction = SyncFileItem::Down;
        item->_instruction = VAZER_INSTRUCTION_SYNC;
        item->_type = ItemTypeVirtualFileDownload;
    }

    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _queryServer);
}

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
            ? serverEntry.e2eMangledName.mid(Utility::noLeadingSlashPath(_discoveryData->_remoteRootPath).size())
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
    if (dbEntry.isVirtualFile() && !dbEntry.e2eMangledName().isEmpty() && serverEntry.size > 15) {
        sizeOnServer = serverEntry.size - 16;
        placeholderNeedsSizeMigration = dbEntry._fileSize == serverEntry.size;
    }

    if (serverEntry.size == -1 || serverEntry.remotePerm.isNull() || serverEntry.etag.isEmpty()
        || serverEntry.fileId.isEmpty()) {
        qCWarning(lcProcessDirectory) << "The response provided by the server is missing data:"
                                      << "- serverEntry.name:" << serverEntry.name
                                      << "- serverEntry.size:" << serverEntry.size
                                      << "- serverEntry.remotePerm:" << serverEntry.remotePerm
                                      << "- serverEntry.etag:" << serverEntry.etag
                                      << "- serverEntry.fileId:" << serverEntry.fileId;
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
        const qint64 secondsToExpiry
                = serverEntry.lockTime + serverEntry.lockTimeout - QDateTime::currentSecsSinceEpoch();
        _discoveryData->_anotherSyncNeeded = true;
        _discoveryData->_delayedSyncPaths.insert(path._original, std::max<qint64>(5, secondsToExpiry + 1));
    } else if (serverEntry.locked == SyncFileItemEnums::UnlockedItem && dbEntry._lockstate._locked) {
        _discoveryData->_cancelDelayedSyncPaths.append(path._original);
    }

    if (dbEntry.isValid()) {
        if (serverEntry.isDirectory)
            _discoveryData->checkSelectiveSyncExistingFolder(path._server);

        if (serverEntry.isDirectory != dbEntry.isDirectory()) {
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
            item->_instruction = VAZER_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (!DiscoveryPhase::isSameEtag(dbEntry._etag, serverEntry.etag)) {
            item->_direction = SyncFileItem::Down;
            item->_modtime = serverEntry.modtime;
            item->_size = sizeOnServer;
            if (serverEntry.isDirectory) {
                item->_instruction = VAZER_INSTRUCTION_UPDATE_METADATA;
            } else if (!localEntry.isValid() && _queryLocal != ParentNotChanged) {
                item->_instruction = VAZER_INSTRUCTION_NEW;
            } else {
                item->_instruction = VAZER_INSTRUCTION_SYNC;
                qCDebug(lcProcessDirectory)
                        << "VAZER_INSTRUCTION_SYNC: File" << item->_file << "db etag:" << dbEntry._etag
                        << "server etag:" << serverEntry.etag << "db is directory:" << dbEntry.isDirectory()
                        << "server is directory:" << serverEntry.isDirectory;
            }
        } else if (dbEntry._modtime != serverEntry.modtime && localEntry.size == serverEntry.size
                   && dbEntry._fileSize == serverEntry.size) {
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
    if (checkNewDeleteConflict(item))
        return;

    item->_instruction = VAZER_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    if (!_discoveryData->_noCaseClashConflicts) {
        const auto conflictRecord = _discoveryData->_journal->caseConflictRecordByBasePath(item->_file);
        if (conflictRecord.isValid() && conflictRecord.path.contains("(case clash from")) {
            qCInfo(lcProcessDirectory) << "should ignore" << item->_file << "has already a case clash conflict record"
                                       << conflictRecord.path;
            return;
        }
    }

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

    if (localEntry.isValid()) {
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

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
        ++_pendingAsyncJobs;
        _discoveryData->checkSelectiveSyncNewFolder(path._server, serverEntry.remotePerm,
                                                    [self = QPointer<ProcessDirectoryJob>(this), item, path, localEntry,
                                                     serverEntry, dbEntry](bool result) {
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

    if (!localEntry.isValid() && vfsMode != Vfs::Off && _pinState != PinState::AlwaysLocal
        && !FileSystem::isExcludeFile(item->_file)) {
        if (item->_type == ItemTypeFile) {
            item->_type = ItemTypeVirtualFile;
            qCDebug(lcProcessDirectory) << "type:" << item->_type << "name:" << item->_file;
        }
        if (isVfsWithSuffix())
            addVirtualFileSuffix(path._original);
    }
    if (vfsMode != Vfs::Off && !item->_e2eMangledName.isEmpty())
        item->_size = serverEntry.size - 16;
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _queryServer);
}

bool ProcessDirectoryJob::detectServerRename(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
                                             const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
                                             bool *async)
{
    bool done = false;
    const auto candidate = [&](const SyncJournalFileRecord &base) {
        if (done || !base.isValid())
            return;
        if (base._type == ItemTypeVirtualFileDownload) {
            item->_type = ItemTypeVirtualFileDownload;
            done = true;
            return;
        }
        if (base._type == ItemTypeVirtualFileDehydration) {
            done = true;
            return;
        }
        if (base.isDirectory() != item->isDirectory()) {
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
        if (_discoveryData->isRenamed(oldPath)) {
            qCInfo(lcProcessDirectory) << "folder already has a rename entry, skipping";
            return;
        }
        if (!base._e2eMangledName.isEmpty() || base.isE2eEncrypted()) {
            qCWarning(lcProcessDirectory) << "Encrypted file can not rename";
            done = true;
            return;
        }
        const QString adjusted = _discoveryData->adjustRenamedPath(oldPath, SyncFileItem::Up);
        if (!isInsideLocalRoot(adjusted) || FileSystem::pathContainsSymlink(_discoveryData->_localRootPath, adjusted)) {
            qCInfo(lcProcessDirectory) << "Local source is a symlink, not a rename.";
            return;
        }
        const QString localSource = _discoveryData->_localRootPath + adjusted;
        if (base.isFile()) {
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
        if (base.isVirtualFile())
            item->_type = ItemTypeVirtualFile;

        if (_discoveryData->findAndCancelDeletedJob(oldPath).first) {
            recordServerRename(item, path, base, oldPath);
            done = true;
            return;
        }

        // The old path's directory has not been processed yet: the server says whether it is gone.
        ++_pendingAsyncJobs;
        auto *job = new RequestEtagJob(_discoveryData->_account, _discoveryData->_remoteRootPath + oldPath, this);
        connect(job, &RequestEtagJob::finishedWithResult, this, [=, this](const HttpResult<QByteArray> &etag) mutable {
            --_pendingAsyncJobs;
            scheduleMoreJobsLater();
            if (etag || etag.error().code != 404 || _discoveryData->isRenamed(oldPath)) {
                postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
                return;
            }
            _discoveryData->findAndCancelDeletedJob(oldPath);
            recordServerRename(item, path, base, oldPath);
            processFileFinalize(item, path, item->isDirectory(), NormalQuery, _queryServer);
        });
        job->start();
        done = true;
        *async = true;
    };

    return _discoveryData->_journal->getFileRecordsByFileId(serverEntry.fileId, candidate);
}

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

bool ProcessDirectoryJob::checkNewDeleteConflict(const SyncFileItemPtr &item)
{
    if (!_discoveryData->recursiveCheckForDeletedParents(item->_file))
        return false;
    qCWarning(lcProcessDirectory) << "Removing local file inside a remotely deleted folder" << item->_file;
    item->_instruction = VAZER_INSTRUCTION_REMOVE;
    item->_direction = SyncFileItem::Down;
    item->_synchronizationOptions = SyncFileItem::MoveToClientTrashBin;
    Q_EMIT _discoveryData->itemDiscovered(item);
    return true;
}

qint64 ProcessDirectoryJob::folderBytesAvailable(const SyncFileItemPtr &item, bool serverEntryValid) const
{
    const bool isTypeChange = item->_instruction == VAZER_INSTRUCTION_TYPE_CHANGE;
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

#include "encryptedfoldermetadatahandler.h"

#include "account.h"
#include "davnamespaces.h"
#include "deletejob.h"
#include "foldermetadata.h"
#include "getmetadataapijob.h"
#include "lockencryptfolderapijob.h"
#include "lscoljob.h"
#include "storemetadataapijob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "unlockencryptfolderapijob.h"
#include "updatemetadataapijob.h"
#include "utility.h"

#include <QNetworkReply>
#include <QSet>

#include <algorithm>

namespace HKV {

Q_LOGGING_CATEGORY(lcFetchAndUploadE2eeFolderMetadataJob, "brackwind.sync.propagator.encryptedfoldermetadatahandler",
                   QtInfoMsg)

namespace {
bool isApiVersion2(const AccountPtr &account)
{
    return account->capabilities().clientSideEncryptionVersion() >= 2.0;
}

// The locks (by token and folder id) under which the locked folder's own document was stored:
// a lock is lent to other handlers, which may store that document while its holder stores
// nothing itself.
QSet<QByteArray> &locksWithStoredDocument()
{
    static QSet<QByteArray> locks;
    return locks;
}

QByteArray lockKey(const QByteArray &token, const QByteArray &folderId)
{
    return token + '/' + folderId;
}
} // namespace

EncryptedFolderMetadataHandler::EncryptedFolderMetadataHandler(const AccountPtr &account,
                                                               const QString &folderFullRemotePath,
                                                               const QString &remoteFolderRoot, SyncJournalDb *journal,
                                                               const QString &topLevelFolderPath, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _folderFullRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(folderFullRemotePath)))
    , _remoteFolderRoot(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot)))
{
    _rootEncryptedFolderInfo = RootEncryptedFolderInfo(
            RootEncryptedFolderInfo::createRootPath(
                    Utility::fullRemotePathToRemoteSyncRootRelative(_folderFullRemotePath, _remoteFolderRoot),
                    topLevelFolderPath),
            {}, {}, {}, 0);
}

EncryptedFolderMetadataHandler::~EncryptedFolderMetadataHandler() = default;

void EncryptedFolderMetadataHandler::fetchMetadata(FetchMode fetchMode)
{
    startFetch(fetchMode, false);
}

void EncryptedFolderMetadataHandler::fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
                                                   FetchMode fetchMode)
{
    if (takeRootEncryptedFolderInfo(rootEncryptedFolderInfo))
        startFetch(fetchMode, false);
}

void EncryptedFolderMetadataHandler::fetchMetadataOfListedFolder(const QByteArray &folderId)
{
    _folderId = folderId;
    _fetchMode = NonEmptyMetadata;
    _fetchForEdit = false;
    _fetchStep = FetchStep::Final;
    _listingKnown = false;
    if (_folderId.isEmpty()) {
        finishFetch(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    startFetchMetadata();
}

void EncryptedFolderMetadataHandler::lockAndFetchMetadata(FetchMode fetchMode)
{
    startFetch(fetchMode, true);
}

void EncryptedFolderMetadataHandler::lockAndFetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
                                                          FetchMode fetchMode)
{
    if (takeRootEncryptedFolderInfo(rootEncryptedFolderInfo))
        startFetch(fetchMode, true);
}

void EncryptedFolderMetadataHandler::lockAgainAndFetchMetadata(const QSharedPointer<FolderMetadata> &committed,
                                                               const QByteArray &folderId)
{
    _folderId = folderId;
    // Only for the counter the lock carries; the document read under the lock replaces it.
    _folderMetadata = committed;
    _fetchMode = NonEmptyMetadata;
    _fetchForEdit = true;
    _fetchStep = FetchStep::Final;
    _listingHasChildren = true;
    _listingKnown = false;
    _listedItems.clear();
    lockFolder();
}

bool EncryptedFolderMetadataHandler::takeRootEncryptedFolderInfo(const RootEncryptedFolderInfo &rootEncryptedFolderInfo)
{
    if (rootEncryptedFolderInfo.path.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "Error fetching metadata for" << _folderFullRemotePath << ". Invalid rootEncryptedFolderInfo!";
        Q_EMIT fetchFinished(-1, tr("Error fetching metadata."));
        return false;
    }
    _rootEncryptedFolderInfo = rootEncryptedFolderInfo;
    if (_remoteFolderRoot != QLatin1String("/") && !_folderFullRemotePath.startsWith(_remoteFolderRoot)) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "Error fetching metadata for" << _folderFullRemotePath << " and remote root" << _remoteFolderRoot
                << ". Invalid _remoteFolderRoot or _folderFullRemotePath!";
        Q_EMIT fetchFinished(-1, tr("Error fetching metadata."));
        return false;
    }
    return true;
}

void EncryptedFolderMetadataHandler::startFetch(FetchMode fetchMode, bool forEdit)
{
    _fetchMode = fetchMode;
    _fetchForEdit = forEdit;
    _fetchStep = FetchStep::Final;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is encrypted, let's get the Id from it.";
    fetchFolderEncryptedId();
}

void EncryptedFolderMetadataHandler::fetchFolderEncryptedId()
{
    _listingKnown = false;
    _listingHasChildren = false;
    _listedItems.clear();
    auto *job = new LsColJob(_account, _folderFullRemotePath);
    job->setProperties({"resourcetype", QByteArray(DavNamespaces::server) + ":fileid",
                        QByteArray(DavNamespaces::server) + ":size"});
    connect(job, &LsColJob::directoryListingSubfolders, this,
            &EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, &EncryptedFolderMetadataHandler::slotFolderEncryptedIdError);
    // Every href lies at or below the folder's own: two entries mean the folder holds something.
    auto entries = std::make_shared<int>(0);
    connect(job, &LsColJob::directoryListingIterated, this,
            [this, entries](const QString &href, const QMap<QString, QString> &properties) {
                if (++*entries > 1)
                    _listingHasChildren = true;
                _listedItems.append({href, properties.value(QStringLiteral("resourcetype")).contains(u"collection"),
                                     properties.value(QStringLiteral("size")).toLongLong(),
                                     properties.value(QStringLiteral("fileid")).toUtf8()});
            });
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived(const QStringList &list)
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Received id of folder. Fetching metadata...";
    const auto *job = qobject_cast<LsColJob *>(sender());
    // The folder's own entry is the shortest: every other entry lies below it.
    QString ownHref;
    for (const QString &href : list) {
        if (ownHref.isEmpty() || href.size() < ownHref.size())
            ownHref = href;
    }
    _folderId = job && !ownHref.isEmpty() ? job->_extraFolderInfos.value(ownHref).fileId : QByteArray();
    // The children by name; the folder's own entry is the shortest of the listing.
    QString listedOwnHref;
    for (const ListedItem &item : std::as_const(_listedItems)) {
        if (listedOwnHref.isEmpty() || item.name.size() < listedOwnHref.size())
            listedOwnHref = item.name;
    }
    QList<ListedItem> children;
    for (ListedItem item : std::as_const(_listedItems)) {
        if (!item.name.startsWith(listedOwnHref + QLatin1Char('/')))
            continue;
        item.name = item.name.mid(listedOwnHref.size() + 1);
        if (!item.name.isEmpty() && !item.name.contains(QLatin1Char('/')))
            children.append(item);
    }
    _listedItems = children;
    _listingKnown = true;
    if (_folderId.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error retrieving the Id of the encrypted folder.";
        finishFetch(-1, tr("Error fetching encrypted folder ID."));
        return;
    }

    if (!_fetchForEdit || !_folderToken.isEmpty()) {
        startFetchMetadata();
    } else if (isApiVersion2(_account)) {
        _fetchStep = FetchStep::BeforeLock;
        startFetchMetadata();
    } else {
        lockFolder();
    }
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdError(QNetworkReply *reply)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error retrieving the Id of the encrypted folder.";
    if (!reply) {
        finishFetch(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    finishFetch(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->errorString());
}

void EncryptedFolderMetadataHandler::startFetchMetadata()
{
    _isNewMetadataCreated = false;
    auto *job = new GetMetadataApiJob(_account, _folderId);
    connect(job, &GetMetadataApiJob::metadataReceived, this, &EncryptedFolderMetadataHandler::slotMetadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotMetadataReceivedError);
    job->start();
}

bool EncryptedFolderMetadataHandler::journalShowsFolderAsNew() const
{
    if (!_journal)
        return false;
    const QString relativePath
            = Utility::fullRemotePathToRemoteSyncRootRelative(_folderFullRemotePath, _remoteFolderRoot);
    SyncJournalFileRecord record;
    if (!_journal->getFileRecordByE2eMangledName(relativePath, &record))
        return false;
    if (!record.isValid() && !_journal->getFileRecord(relativePath, &record))
        return false;
    // A folder not recorded yet is new too: the run that made it stopped before recording it.
    const QByteArray path = record.isValid() ? record._path : relativePath.toUtf8();
    bool hasChildren = false;
    const auto noteChild = [&hasChildren](const SyncJournalFileRecord &) { hasChildren = true; };
    if (!_journal->getFilesBelowPath(path, noteChild))
        return false;
    if (!hasChildren && path != relativePath.toUtf8() && !_journal->getFilesBelowPath(relativePath.toUtf8(), noteChild))
        return false;
    return !hasChildren;
}

QSet<QString> EncryptedFolderMetadataHandler::listedNames() const
{
    QSet<QString> names;
    names.reserve(_listedItems.size());
    for (const ListedItem &item : std::as_const(_listedItems))
        names.insert(item.name);
    return names;
}

bool EncryptedFolderMetadataHandler::documentKnown() const
{
    return _journal && FolderMetadata::isDocumentKnown(*_journal, _folderId);
}

bool EncryptedFolderMetadataHandler::mayStartEmpty() const
{
    return _fetchMode == AllowEmptyMetadata && !_listingHasChildren && journalShowsFolderAsNew() && !documentKnown();
}

void EncryptedFolderMetadataHandler::slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode)
{
    Q_UNUSED(folderId)
    if (_fetchMode == AllowEmptyMetadata && httpReturnCode == 404) {
        if (mayStartEmpty()) {
            qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error Getting the encrypted metadata. Pretend we got "
                                                                "empty metadata. In case when posting it for the first "
                                                                "time.";
            _isNewMetadataCreated = true;
            slotMetadataReceived({}, httpReturnCode);
            return;
        }
        // Starting empty here would store a document without the keys of what the folder holds.
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "No metadata for" << _folderFullRemotePath << "although it is not a new folder.";
        if (documentKnown()) {
            // Under a new key, the folder's users, keys and counter would be gone.
            _account->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
            finishFetch(-1, FolderMetadata::noDocumentReason());
            return;
        }
    } else {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error Getting the encrypted metadata.";
    }
    finishFetch(httpReturnCode, tr("Error fetching metadata."));
}

void EncryptedFolderMetadataHandler::slotMetadataReceived(const QByteArray &reply, int statusCode)
{
    const auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob)
                << "slotMetadataReceived must be called from GetMetadataApiJob's signal";
        finishFetch(statusCode, tr("Error fetching metadata."));
        return;
    }
    if (statusCode != 200 && statusCode != 404) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "Error fetching metadata for folder" << _folderFullRemotePath;
        finishFetch(statusCode, tr("Error fetching metadata."));
        return;
    }
    if (statusCode == 200 && !FolderMetadata::holdsDocument(reply)) {
        // An empty body (a proxy's answer, a body cut to nothing) tells no more of the folder
        // than a 404 does.
        if (reply.isEmpty() && mayStartEmpty()) {
            qCInfo(lcFetchAndUploadE2eeFolderMetadataJob)
                    << "An empty metadata answer for the new folder" << _folderFullRemotePath;
            _isNewMetadataCreated = true;
            buildMetadata({}, {});
            return;
        }
        // Taken for a new folder, it would be started anew under a new key that names nothing
        // of what it holds.
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "The metadata answer for" << _folderFullRemotePath
                                                         << "holds no document," << reply.size() << "bytes";
        _account->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
        finishFetch(-1, FolderMetadata::noDocumentReason());
        return;
    }
    buildMetadata(statusCode == 404 ? QByteArray() : reply, job->signature());
}

void EncryptedFolderMetadataHandler::buildMetadata(const QByteArray &rawMetadata, const QByteArray &signature)
{
    // Read again under the lock that follows this client's own commit: the same text is the
    // version-2 document this client holds, and a folder of many items is not decrypted and
    // parsed anew, nor parsed for its version first.
    if (_isFolderLocked && _folderMetadata && _folderMetadata->isWrittenDocument(rawMetadata, signature)) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob)
                << "The server holds the document last written for" << _folderFullRemotePath;
        takeMetadata(_folderMetadata);
        return;
    }
    if (!rawMetadata.isEmpty() && _journal
        && FolderMetadata::refusesLegacy(
                FolderMetadata::setupVersionFromExistingMetadata(rawMetadata),
                FolderMetadata::journalRecordedVersion2(
                        *_journal,
                        Utility::fullRemotePathToRemoteSyncRootRelative(_folderFullRemotePath, _remoteFolderRoot)))) {
        // Nothing of it is decrypted: a server that knows the user's public key can write one.
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "Refusing a legacy metadata document for" << _folderFullRemotePath
                << "where the journal records version 2";
        _account->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
        finishFetch(-1,
                    tr("The server sent the metadata of the encrypted folder in an older version than it had; "
                       "it is refused."));
        return;
    }
    // What was read before the lock is replaced now, or dropped on failure; only a first read
    // before the lock is kept until the new one is taken, in case the new one is older.
    if (_isFolderLocked && _fetchForEdit)
        _folderMetadata.reset();
    const auto folderType = _rootEncryptedFolderInfo.path == QLatin1String("/") ? FolderMetadata::FolderType::Root
                                                                                : FolderMetadata::FolderType::Nested;
    _pendingMetadata = QSharedPointer<FolderMetadata>::create(_account, _remoteFolderRoot, rawMetadata,
                                                              _rootEncryptedFolderInfo, signature, folderType, nullptr);
    const FolderMetadata *pending = _pendingMetadata.data();
    connect(_pendingMetadata.data(), &FolderMetadata::setupComplete, this, [this, pending] {
        if (_pendingMetadata.data() == pending)
            takeMetadata(std::exchange(_pendingMetadata, {}));
    });
}

void EncryptedFolderMetadataHandler::takeMetadata(const QSharedPointer<FolderMetadata> &metadata)
{
    if (!metadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "Error parsing or decrypting metadata for folder" << _folderFullRemotePath;
        const QString reason = metadata->refusalReason();
        finishFetch(-1, reason.isEmpty() ? tr("Error parsing or decrypting metadata.") : reason);
        return;
    }
    // Another folder's document: edited, its keys would go into this folder's document, and
    // what is listed here would be removed as named by none.
    if (_listingKnown) {
        if (!metadata->describesListing(listedNames(), _journal && !documentKnown())) {
            qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                    << "The metadata of" << _folderFullRemotePath << "names nothing its listing holds";
            _account->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
            finishFetch(-1, FolderMetadata::foreignDocumentReason());
            return;
        }
    }
    // Under this handler's lock nothing else can be rolled back; before it, what another
    // lock wrote could.
    if (QString reason; _journal && !metadata->takeIfNotOlder(*_journal, _folderId, _isFolderLocked, &reason)) {
        _account->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
        finishFetch(-1, reason);
        return;
    }
    // What a document older than one read before lacks may have been written by a device that
    // died under its lock, or be withheld by the server: none of it is taken for deleted.
    const quint64 readBefore = _journal ? metadata->noteRead(*_journal, _folderId) : 0;
    if (readBefore > 0) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "The metadata of" << _folderFullRemotePath << "counts" << metadata->counter() << "where"
                << readBefore << "was read; nothing it lacks is removed";
    }
    QSharedPointer<FolderMetadata> taken = metadata;
    const auto beforeLock = std::exchange(_beforeLockMetadata, {});
    if (readBefore > 0 && _isFolderLocked && beforeLock && beforeLock->counter() > metadata->counter()) {
        // The newer document read just before the lock names all the older one named but what
        // was deleted since; the edit goes on from it, so that nothing it named is dropped.
        qCInfo(lcFetchAndUploadE2eeFolderMetadataJob)
                << "Editing" << _folderFullRemotePath << "from the document read before the lock, counting"
                << beforeLock->counter();
        taken = beforeLock;
    }
    // A newer document was served earlier in this run, to discovery, a download or an edit:
    // what it names and this one lacks, written over, would be gone from the folder and be
    // taken for deleted by every client that reads the commit. Nothing is written this run.
    if (_fetchForEdit && _fetchStep == FetchStep::Final && _journal && taken->isVersion2AndUp()) {
        if (const quint64 readInRun = _journal->e2EeFolderCounterReadInRun(_folderId); taken->counter() < readInRun) {
            qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                    << "The metadata of" << _folderFullRemotePath << "counts" << taken->counter() << "where"
                    << readInRun << "was read in this run; the edit is not written";
            _olderThanReadInRun = true;
            finishFetch(-1, FolderMetadata::olderThanReadInRunReason());
            return;
        }
    }
    // What the newest document read here named and this one lacks, while its content is still
    // listed, is no deletion: an edit names it again.
    if (_fetchStep == FetchStep::Final && _journal && _listingKnown) {
        if (!taken->keepNamed(*_journal, _folderId, listedNames())) {
            _olderThanReadInRun = _fetchForEdit;
            finishFetch(-1, FolderMetadata::olderThanRecordedReason());
            return;
        }
    }
    _documentCounter = taken->counter();
    // Read again under the lock: a rollback since the first read leaves the document
    // counting less far than the lock did.
    if (_isFolderLocked)
        taken->raiseCounterToLock(_lockCounter);
    _folderMetadata = taken;
    if (_fetchStep == FetchStep::BeforeLock) {
        _beforeLockMetadata = taken;
        lockFolder();
        return;
    }
    if (_fetchForEdit && !_folderToken.isEmpty() && readBefore == 0) {
        removeUnnamedItems();
        return;
    }
    _listedItems.clear();
    _listingKnown = false;
    finishFetch(200, {});
}

void EncryptedFolderMetadataHandler::removeUnnamedItems()
{
    // A rollback gives back the document, not the content written under the lock: that stays
    // without a name, which nobody can decrypt or reach. Under the lock nobody else writes
    // here, so it goes; but only files and the empty folders without a document of their own
    // (which a folder gets only after its creation was committed), and nothing while file
    // drops wait, whose content the document does not name yet.
    // A file goes only when this client knows it for a leftover: anything else listed may be
    // what a newer document named, which the server no longer serves.
    _unnamedItems.clear();
    if (!_listedItems.isEmpty() && !_folderMetadata->isFileDropPresent()) {
        QSet<QString> named;
        for (const FolderMetadata::EncryptedFile &file : _folderMetadata->files())
            named.insert(file.encryptedFilename);
        const QSet<QString> leftovers = _journal ? _journal->e2EeFolderLeftovers(_folderId) : QSet<QString>();
        for (const ListedItem &item : std::as_const(_listedItems)) {
            if (!named.contains(item.name)
                && (item.isDirectory ? item.size == 0 && !item.fileId.isEmpty() : leftovers.contains(item.name))
                && !isHeldAsPlain(item.name))
                _unnamedItems.append(item);
        }
    }
    _listedItems.clear();
    _listingKnown = false;
    removeNextUnnamedItem();
}

bool EncryptedFolderMetadataHandler::isHeldAsPlain(const QString &name) const
{
    if (!_journal)
        return false;
    const QString path = Utility::fullRemotePathToRemoteSyncRootRelative(_folderFullRemotePath, _remoteFolderRoot)
            + QLatin1Char('/') + name;
    SyncJournalFileRecord record;
    return _journal->getFileRecord(path, &record) && record.isValid() && record._e2eMangledName.isEmpty();
}

void EncryptedFolderMetadataHandler::removeNextUnnamedItem()
{
    if (_unnamedItems.isEmpty()) {
        finishFetch(200, {});
        return;
    }
    const ListedItem item = _unnamedItems.takeFirst();
    if (!item.isDirectory) {
        removeUnnamedItem(item.name);
        return;
    }
    auto *job = new GetMetadataApiJob(_account, item.fileId);
    connect(job, &GetMetadataApiJob::metadataReceived, this, [this] { removeNextUnnamedItem(); });
    connect(job, &GetMetadataApiJob::error, this, [this, name = item.name](const QByteArray &, int httpReturnCode) {
        if (httpReturnCode == 404)
            removeUnnamedItem(name);
        else
            removeNextUnnamedItem();
    });
    job->start();
}

void EncryptedFolderMetadataHandler::removeUnnamedItem(const QString &name)
{
    qCInfo(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Removing" << name << "of" << _folderFullRemotePath << ", which its metadata does not name";
    auto *job = new DeleteJob(_account, QLatin1Char('/') + _folderFullRemotePath + QLatin1Char('/') + name, {}, this);
    job->setFolderToken(_folderToken);
    job->setSkipTrashbin(true);
    connect(job, &DeleteJob::finishedSignal, this, [this, job, name] {
        // Left behind it does no harm; the next edit tries again.
        const QNetworkReply::NetworkError error = job->reply()->error();
        if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError)
            qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Could not remove" << name << job->errorString();
        removeNextUnnamedItem();
    });
    job->start();
}

void EncryptedFolderMetadataHandler::finishFetch(int code, const QString &message)
{
    const bool unlockFirst = code != 200 && _fetchForEdit && _isFolderLocked && _fetchStep != FetchStep::Idle;
    _fetchStep = FetchStep::Idle;
    _fetchMode = NonEmptyMetadata;
    _beforeLockMetadata.clear();
    if (code != 200 && _fetchForEdit)
        _folderMetadata.clear();
    if (!unlockFirst) {
        Q_EMIT fetchFinished(code, message);
        return;
    }
    // Nothing was written under this lock; the caller hears of the failure once it is gone.
    connect(
            this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
            [this, code, message] { Q_EMIT fetchFinished(code, message); }, Qt::SingleShotConnection);
    unlockFolder(Failure);
}

void EncryptedFolderMetadataHandler::setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata,
                                                                const QByteArray &folderId)
{
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid metadata argument";
        return;
    }
    if (folderId.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid id argument";
        return;
    }
    _folderId = folderId;
    _folderMetadata = metadata;
    _isNewMetadataCreated = !metadata->wasFetched();
}

void EncryptedFolderMetadataHandler::uploadMetadata(UploadMode uploadMode)
{
    _uploadMode = uploadMode;
    if (!_folderToken.isEmpty()) {
        startUploadMetadata();
        return;
    }
    if (!validateBeforeLock()) {
        Q_EMIT uploadFinished(-1, tr("Error locking folder."));
        return;
    }
    lockFolder();
}

bool EncryptedFolderMetadataHandler::validateBeforeLock()
{
    if (_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << _folderId << "already locked";
        return false;
    }
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "Error locking folder" << _folderId << "invalid or null metadata";
        return false;
    }
    return true;
}

void EncryptedFolderMetadataHandler::lockFolder()
{
    if (_fetchStep != FetchStep::Idle)
        _fetchStep = FetchStep::Locking;
    auto *job = new LockEncryptFolderApiJob(_account, _folderId, _journal, this);
    _lockCounter = isApiVersion2(_account) && _folderMetadata ? _folderMetadata->newCounter() : 0;
    if (_lockCounter > 0) {
        // Past every document known here, not only the one served: a server restored from a
        // backup serves an older one, and its commit would be older than what other devices
        // read.
        const quint64 known = _journal ? FolderMetadata::highestKnownCounter(*_journal, _folderId) : 0;
        _lockCounter = std::max({_lockCounter, known + 1, _refusedLockCounter + 1});
        job->setCounter(_lockCounter);
    }
    connect(job, &LockEncryptFolderApiJob::success, this,
            &EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully);
    connect(job, &LockEncryptFolderApiJob::error, this,
            [this](const QByteArray &folderId, int httpErrorCode) { slotFolderLockedError(folderId, httpErrorCode); });
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token)
{
    if (token.isEmpty()) {
        // Without a token nothing can be written or unlocked.
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << folderId << "without a token";
        slotFolderLockedError(folderId, -1);
        return;
    }
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Folder" << folderId << "Locked Successfully for Upload, Fetching Metadata";
    _folderToken = token;
    _isFolderLocked = true;
    if (_fetchStep == FetchStep::Locking) {
        _fetchStep = FetchStep::Final;
        startFetchMetadata();
        return;
    }
    startUploadMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderLockedError(const QByteArray &folderId, int httpErrorCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << folderId;
    if (_fetchStep == FetchStep::Locking) {
        if (httpErrorCode == 409 && _lockCounter > 0 && _refusedLockCounter == 0) {
            // The server counts past the document read before the lock: another client wrote
            // since, or a lock went without a write and kept its counter. Read again and count
            // past the refused counter, once.
            qCInfo(lcFetchAndUploadE2eeFolderMetadataJob)
                    << "Counter" << _lockCounter << "refused for" << folderId << ", reading the metadata again";
            _refusedLockCounter = _lockCounter;
            if (_journal)
                FolderMetadata::recordRefusedLockCounter(*_journal, _folderId, _lockCounter);
            _fetchStep = FetchStep::BeforeLock;
            startFetchMetadata();
            return;
        }
        if (httpErrorCode == 409 && _lockCounter > 0) {
            // The next run counts past this one too.
            if (_journal)
                FolderMetadata::recordRefusedLockCounter(*_journal, _folderId, _lockCounter);
            qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                    << "Counter" << _lockCounter << "refused again for" << folderId;
            _account->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
            finishFetch(-1, FolderMetadata::lockRefusedReason());
            return;
        }
        finishFetch(httpErrorCode, tr("Error locking folder."));
        return;
    }
    Q_EMIT fetchFinished(httpErrorCode, tr("Error locking folder."));
}

void EncryptedFolderMetadataHandler::startUploadMetadata()
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Metadata created, sending to the server.";
    _uploadErrorCode = 200;
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    _folderMetadata->updateSelfCertificate();
    const QByteArray encryptedMetadata = _folderMetadata->encryptedMetadata();
    if (encryptedMetadata.isEmpty()) {
        // Not written, or not signed (a token gone away): stored, an empty document would lose
        // every key of the folder.
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "Could not write the metadata of" << _folderFullRemotePath << ", nothing is sent";
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    const QByteArray signature = _folderMetadata->metadataSignature();
    _sentState = {_folderMetadata->encryptedMetadataEncryptionStatus()
                          == EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0,
                  _folderMetadata->newCounter(),
                  _folderMetadata->isRootEncryptedFolder() ? _folderMetadata->keyChecksums() : QSet<QByteArray>()};
    if (_isNewMetadataCreated) {
        auto *job = new StoreMetaDataApiJob(_account, _folderId, _folderToken, encryptedMetadata, signature);
        connect(job, &StoreMetaDataApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
        connect(job, &StoreMetaDataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
        job->start();
    } else {
        auto *job = new UpdateMetadataApiJob(_account, _folderId, encryptedMetadata, _folderToken, signature);
        connect(job, &UpdateMetadataApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
        connect(job, &UpdateMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
        job->start();
    }
}

void EncryptedFolderMetadataHandler::slotUploadMetadataSuccess(const QByteArray &folderId)
{
    Q_UNUSED(folderId)
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Uploading of the metadata success.";
    // Stored once: a later upload under the same handler updates.
    _isNewMetadataCreated = false;
    _isMetadataUploaded = true;
    _storedState = std::exchange(_sentState, {});
    if (!_folderToken.isEmpty())
        locksWithStoredDocument().insert(lockKey(_folderToken, _folderId));
    if (_uploadMode == KeepLock || !_isFolderLocked) {
        Q_EMIT uploadFinished(200);
        return;
    }
    connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
    unlockFolder(Success);
}

void EncryptedFolderMetadataHandler::slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Update metadata error for folder" << folderId << "with error" << httpReturnCode;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Unlocking the folder.";
    _uploadErrorCode = httpReturnCode;
    if (!_isFolderLocked || _uploadMode == KeepLock) {
        Q_EMIT uploadFinished(httpReturnCode);
        return;
    }
    connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &EncryptedFolderMetadataHandler::slotEmitUploadError);
    unlockFolder(Failure);
}

void EncryptedFolderMetadataHandler::slotEmitUploadSuccess(const QByteArray &folderId, int httpStatus)
{
    disconnect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
               &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
    if (httpStatus != 200) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "Metadata of" << folderId << "uploaded, but the unlock failed with" << httpStatus;
        Q_EMIT uploadFinished(httpStatus, tr("Failed to unlock the folder."));
        return;
    }
    Q_EMIT uploadFinished(_uploadErrorCode);
}

void EncryptedFolderMetadataHandler::slotEmitUploadError(const QByteArray &folderId, int httpStatus)
{
    Q_UNUSED(folderId)
    Q_UNUSED(httpStatus)
    disconnect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
               &EncryptedFolderMetadataHandler::slotEmitUploadError);
    Q_EMIT uploadFinished(_uploadErrorCode, tr("Failed to upload metadata"));
}

void EncryptedFolderMetadataHandler::unlockFolder(UnlockFolderWithResult result)
{
    if (_isUnlockRunning) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Double-call to unlockFolder.";
        return;
    }
    if (!_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is not locked.";
        Q_EMIT folderUnlocked(_folderId, 204);
        return;
    }
    if (_folderToken.isEmpty()) {
        Q_EMIT folderUnlocked(_folderId, 200);
        return;
    }

    _isUnlockRunning = true;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Calling Unlock";
    auto *job = new UnlockEncryptFolderApiJob(_account, _folderId, _folderToken, _journal, this);
    // A lock under which the folder's document was not stored ends with rollback too: let go
    // plainly it would commit its counter while the document still counts one less, and the
    // server would refuse every later lock of the folder.
    const QByteArray key = lockKey(_folderToken, _folderId);
    job->setShouldRollbackMetadataChanges(result == Failure || !locksWithStoredDocument().contains(key));
    connect(job, &UnlockEncryptFolderApiJob::done, this, [key] { locksWithStoredDocument().remove(key); });
    connect(job, &UnlockEncryptFolderApiJob::success, this, [this, job](const QByteArray &folderId) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Successfully Unlocked";
        // Committed, the document written is the oldest the server may serve from now on.
        const StoredState stored = std::exchange(_storedState, {});
        if (_journal && stored.version2 && !job->shouldRollbackMetadataChanges()) {
            FolderMetadata::recordSeen(*_journal, folderId, stored.counter, stored.keyChecksums);
            if (_folderMetadata)
                _folderMetadata->recordNamed(*_journal, folderId, stored.counter);
        }
        _isFolderLocked = false;
        Q_EMIT folderUnlocked(folderId, 200);
        _isUnlockRunning = false;
    });
    connect(job, &UnlockEncryptFolderApiJob::error, this, [this](const QByteArray &folderId, int httpStatus) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Unlock Error";
        Q_EMIT folderUnlocked(folderId, httpStatus);
        _isUnlockRunning = false;
    });
    job->start();
}

QSharedPointer<FolderMetadata> EncryptedFolderMetadataHandler::folderMetadata() const
{
    return _folderMetadata;
}

const QByteArray &EncryptedFolderMetadataHandler::folderId() const
{
    return _folderId;
}

const QByteArray &EncryptedFolderMetadataHandler::folderToken() const
{
    return _folderToken;
}

void EncryptedFolderMetadataHandler::setFolderToken(const QByteArray &token)
{
    _folderToken = token;
}

bool EncryptedFolderMetadataHandler::isFolderLocked() const
{
    return _isFolderLocked;
}

bool EncryptedFolderMetadataHandler::isUnlockRunning() const
{
    return _isUnlockRunning;
}

bool EncryptedFolderMetadataHandler::isMetadataUploaded() const
{
    return _isMetadataUploaded;
}

bool EncryptedFolderMetadataHandler::isOlderThanReadInRun() const
{
    return _olderThanReadInRun;
}

} // namespace HKV

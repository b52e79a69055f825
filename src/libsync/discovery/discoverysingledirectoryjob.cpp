#include "discoverysingledirectoryjob.h"

#include "accessmanager.h"
#include "account.h"
#include "foldermetadata.h"
#include "getmetadataapijob.h"
#include "httplogger.h"
#include "lscoljob.h"
#include "rootencryptedfolderinfo.h"
#include "servernumbers.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QHash>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace HKV {

Q_LOGGING_CATEGORY(lcDiscoveryListing, "brackwind.sync.discovery.listing", QtInfoMsg)

namespace {

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString listedPath(const QUrl &url)
{
    return withoutTrailingSlash(QDir::cleanPath(url.path(QUrl::FullyDecoded)));
}

} // namespace

DiscoverySingleDirectoryJob::DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path,
                                                         const QString &remoteRootPath,
                                                         const QSet<QString> &topLevelEncryptedFolderPaths,
                                                         EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus,
                                                         QObject *parent)
    : QObject(parent)
    , _subPath(path)
    , _fullRemotePath(remoteRootPath + path)
    , _remoteRootPath(remoteRootPath)
    , _account(account)
    , _currentEncryptionStatus(encryptionStatus)
    , _topLevelEncryptedFolderPaths(topLevelEncryptedFolderPaths)
{ }

DiscoverySingleDirectoryJob::~DiscoverySingleDirectoryJob()
{
    if (_metadataJob) {
        disconnect(_metadataJob, nullptr, this, nullptr);
        if (_metadataJob->reply())
            _metadataJob->reply()->abort();
    }
    if (!_listingJob)
        return;
    // Its end must not reach this job any more.
    disconnect(_listingJob, nullptr, this, nullptr);
    if (_listingJob->reply())
        _listingJob->reply()->abort();
}

bool DiscoverySingleDirectoryJob::isSafeEntryName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
            && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

void DiscoverySingleDirectoryJob::start()
{
    auto *lsColJob = new LsColJob(_account, _fullRemotePath);
    lsColJob->setProperties(
            LsColJob::defaultProperties(_listsSyncRoot ? LsColJob::RootFolder : LsColJob::ChildFolder, _account));
    connect(lsColJob, &LsColJob::directoryListingIterated, this,
            &DiscoverySingleDirectoryJob::directoryListingIteratedSlot);
    connect(lsColJob, &LsColJob::finishedWithError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot);
    connect(lsColJob, &LsColJob::finishedWithoutError, this,
            &DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot);

    _directoryPath = listedPath(Utility::concatUrlPath(_account->davUrl(), _fullRemotePath));

    lsColJob->start();
    _listingJob = lsColJob;
}

void DiscoverySingleDirectoryJob::abort()
{
    if (_listingJob && _listingJob->reply())
        _listingJob->reply()->abort();
    if (_metadataJob && _metadataJob->reply())
        _metadataJob->reply()->abort();
}

void DiscoverySingleDirectoryJob::directoryListingIteratedSlot(const QString &path,
                                                               const QMap<QString, QString> &properties)
{
    if (!_firstEntrySeen) {
        _firstEntrySeen = true;
        // Once a listing: the server's version is parsed again at each ask, and the entries
        // of one reply all come in one go.
        _permissionAlgorithm = _account->serverHasMountRootProperty()
                ? RemotePermissions::MountedPermissionAlgorithm::UseMountRootProperty
                : RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty;
        // After a redirect the entries are named below the address that answered.
        if (_listingJob && _listingJob->reply())
            _directoryPath = listedPath(_listingJob->reply()->request().url());
    }

    // The folder's own entry may come anywhere in the listing; a second one is refused below.
    if (!_ownEntrySeen && path == _directoryPath) {
        _ownEntrySeen = true;
        if (const auto it = properties.constFind(QStringLiteral("getetag")); it != properties.constEnd())
            _directoryEtag = parseEtag(it->toUtf8().constData());
        if (const auto it = properties.constFind(QStringLiteral("permissions")); it != properties.constEnd())
            Q_EMIT firstDirectoryPermissions(
                    RemotePermissions::fromServerString(*it, _permissionAlgorithm, properties));
        if (const auto it = properties.constFind(QStringLiteral("data-fingerprint")); it != properties.constEnd())
            _dataFingerprint = it->isEmpty() ? QByteArrayLiteral("[empty]") : it->toUtf8();
        if (const auto it = properties.constFind(QStringLiteral("fileid")); it != properties.constEnd())
            _directoryNumericFileId = it->toUtf8();
        if (const auto it = properties.constFind(QStringLiteral("id")); it != properties.constEnd())
            _directoryFileId = it->toUtf8();
        if (properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1")) {
            _serverFlagsEncrypted = true;
            _currentEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        }
        const auto used = properties.constFind(QLatin1String(FolderQuota::usedBytesC));
        const auto available = properties.constFind(QLatin1String(FolderQuota::availableBytesC));
        if (used != properties.constEnd() && available != properties.constEnd()) {
            _folderQuota.bytesUsed = Utility::serverByteCount(*used);
            _folderQuota.bytesAvailable = Utility::serverByteCount(*available);
            qCDebug(lcDiscoveryListing) << "Setting quota for" << _fullRemotePath
                                        << "bytesUsed:" << _folderQuota.bytesUsed
                                        << "bytesAvailable:" << _folderQuota.bytesAvailable;
            Q_EMIT setfolderQuota(_folderQuota);
        }
        return;
    }

    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (path.left(slash) != _directoryPath || !isSafeEntryName(name)) {
        refuseEntry(path.mid(_directoryPath.size() + 1), tr("The server reported an invalid file name."));
        return;
    }
    RemoteInfo result;
    result.name = name;
    result.size = -1;
    LsColJob::propertyMapToRemoteInfo(properties, _permissionAlgorithm, result);
    if (result.isDirectory)
        result.size = 0;
    _results.append(result);
}

void DiscoverySingleDirectoryJob::refuseEntry(const QString &name, const QString &reason)
{
    qCWarning(lcDiscoveryListing) << "Refusing the server entry" << name << "in" << _fullRemotePath;
    // Only the error travels: the path stays inside the folder and names the entry readably.
    QByteArray visible = name.toUtf8().toPercentEncoding(" ", QByteArray());
    if (visible.isEmpty())
        visible = "%00";
    auto item = SyncFileItemPtr::create();
    item->_file = _subPath.isEmpty() ? QString::fromUtf8(visible)
                                     : _subPath + QLatin1Char('/') + QString::fromUtf8(visible);
    item->_discoveredPath = item->_file;
    item->_instruction = VAzerEnums::VAZER_INSTRUCTION_IGNORE;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = reason;
    Q_EMIT itemDiscovered(item);
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot()
{
    if (!_firstEntrySeen) {
        finishWith(HttpError{0, tr("Server error: PROPFIND reply is not XML formatted!")});
        return;
    }
    if (!_ownEntrySeen) {
        qCWarning(lcDiscoveryListing) << "The listing of" << _directoryPath << "has no entry of the folder itself";
        finishWith(HttpError{0, tr("The server sent a listing that does not describe the requested folder.")});
        return;
    }

    if (_listsSyncRoot) {
        bool ok = false;
        qint64 fileId = _directoryNumericFileId.toLongLong(&ok);
        if (!ok || fileId < 1)
            fileId = 0;
        QByteArray instanceId;
        if (fileId > 0) {
            const QByteArray prefix = SyncJournalDb::formatDavFileIdPrefix(fileId);
            if (_directoryFileId.startsWith(prefix))
                instanceId = _directoryFileId.mid(prefix.size());
        }
        Q_EMIT firstDirectoryFileId(fileId, instanceId);
    }

    QString date = QString::fromLatin1(_listingJob ? _listingJob->responseTimestamp() : QByteArray());
    date.replace(QLatin1String("GMT"), QLatin1String("+0000"));
    const QDateTime time = QDateTime::fromString(date, Qt::RFC2822Date);

    if (_encryptionRecorded && !_serverFlagsEncrypted) {
        // Encrypted here, plain on the server: deleted and made again elsewhere. Synced as it
        // is, its content would go up in clear, and the keys known here name nothing there.
        qCWarning(lcDiscoveryListing) << "The encrypted folder" << _fullRemotePath
                                      << "is not flagged encrypted on the server";
        refuseMetadata(tr("The server shows this encrypted folder as not encrypted: it was probably deleted and made "
                          "again on another device. It is not synced, so that nothing goes up unencrypted, until "
                          "it is encrypted again; to keep it unencrypted, move its content out of the sync folder "
                          "and delete the folder here."));
        return;
    }

    if (isE2eEncrypted()) {
        if (!_account->capabilities().clientSideEncryptionAvailable()) {
            // Without the server's encryption interface the names cannot be opened: syncing
            // them would store ciphertext under them and take every local file for deleted.
            qCWarning(lcDiscoveryListing) << "Leaving out the encrypted folder" << _fullRemotePath
                                          << "as the server offers no end-to-end encryption";
            finishWith(HttpError{leftOutErrorCode,
                                 tr("The server does not offer end-to-end encryption; this encrypted folder is "
                                    "left out of the sync.")});
            return;
        }
        Q_EMIT etag(_directoryEtag, time);
        fetchE2eMetadata();
        return;
    }

    Q_EMIT etag(_directoryEtag, time);
    finishWith(_results);
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot(QNetworkReply *reply)
{
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const bool readableType = contentType.contains(QLatin1String("application/xml; charset=utf-8"))
            || contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
            || contentType.contains(QLatin1String("text/xml; charset=utf-8"))
            || contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""));
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString message = _listingJob ? _listingJob->errorString() : reply->errorString();
    qCWarning(lcDiscoveryListing) << "LSCOL job error" << HttpLogger::loggedErrorString(*reply) << httpCode
                                  << reply->error();

    if (reply->error() == QNetworkReply::NoError && !readableType) {
        message = tr("The server returned an unexpected response that couldn’t be read. Please reach out to your "
                     "server administrator.”");
        qCWarning(lcDiscoveryListing) << "Server error: PROPFIND reply is not XML formatted!";
    } else if (reply->error() == QNetworkReply::NoError && httpCode == 207) {
        // The parser refused the body: broken, cut short, or entries outside the folder.
        message = tr("Server error: PROPFIND reply is not XML formatted!");
    }
    if (reply->error() == QNetworkReply::ContentAccessDenied)
        Q_EMIT _account->termsOfServiceNeedToBeChecked();
    finishWith(HttpError{httpCode, message});
}

void DiscoverySingleDirectoryJob::fetchE2eMetadata()
{
    if (_directoryNumericFileId.isEmpty()) {
        qCWarning(lcDiscoveryListing) << "The encrypted folder" << _fullRemotePath << "has no file id";
        leaveOut();
        return;
    }
    auto *job = new GetMetadataApiJob(_account, _directoryNumericFileId);
    connect(job, &GetMetadataApiJob::metadataReceived, this, &DiscoverySingleDirectoryJob::metadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &DiscoverySingleDirectoryJob::metadataError);
    _metadataJob = job;
    job->start();
}

QString DiscoverySingleDirectoryJob::topLevelEncryptedFolderPath() const
{
    for (const QString &path : _topLevelEncryptedFolderPaths) {
        if (path == _fullRemotePath)
            break;
        if (_fullRemotePath.startsWith(path + QLatin1Char('/')))
            return path;
    }
    return QStringLiteral("/");
}

void DiscoverySingleDirectoryJob::metadataReceived(const QByteArray &reply, int statusCode)
{
    qCDebug(lcDiscoveryListing) << "Metadata received, applying it to the result list";
    auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcDiscoveryListing) << "metadataReceived must be called from GetMetadataApiJob's signal";
        finishWith(HttpError{0, tr("Encrypted metadata setup error!")});
        return;
    }
    const QByteArray signature = job->signature();
    FolderMetadata::outlineReply(reply, this, [this, reply, statusCode, signature](const auto &outline) {
        if (statusCode != 404 && !outline.holdsDocument) {
            // An empty body tells no more than a 404 does; a folder with content is refused
            // then, as its entries cannot be named.
            if (!reply.isEmpty() || !_results.isEmpty()) {
                qCWarning(lcDiscoveryListing) << "The metadata answer for" << _fullRemotePath << "holds no document,"
                                              << reply.size() << "bytes";
                refuseMetadata(FolderMetadata::noDocumentReason());
                return;
            }
            openMetadata(QByteArray(), QByteArray());
            return;
        }
        if (statusCode == 404)
            openMetadata(QByteArray(), signature);
        else
            openMetadata(reply, signature, outline.version);
    });
}

void DiscoverySingleDirectoryJob::openMetadata(const QByteArray &metadataText, const QByteArray &signature,
                                               std::optional<FolderMetadata::MetadataVersion> knownVersion)
{
    if (metadataText.isEmpty() && !_results.isEmpty()) {
        // Content without metadata cannot be named: under its server names every local file
        // would look deleted on the server. No passing trouble either: its edits would never
        // sync, so the folder fails where the user sees it.
        qCWarning(lcDiscoveryListing) << "The encrypted folder" << _fullRemotePath << "has content but no metadata";
        refuseMetadata(tr("The server holds files in this encrypted folder but no metadata that names them; the "
                          "folder is not synced until the server has its metadata again."));
        return;
    }

    _metadataMissing = metadataText.isEmpty() && topLevelEncryptedFolderPath() != QLatin1String("/");
    const auto version = knownVersion ? *knownVersion : FolderMetadata::setupVersionFromExistingMetadata(metadataText);
    // A legacy document needs neither signature nor checksum: whoever knows the user's public
    // key can write one, so it is refused where this client has seen version 2. Nothing of it
    // is decrypted.
    if (version == FolderMetadata::MetadataVersion::VersionUndefined
        || (!metadataText.isEmpty() && FolderMetadata::refusesLegacy(version, _version2Recorded))) {
        qCWarning(lcDiscoveryListing) << "Refusing the metadata of" << _fullRemotePath << "of version" << version
                                      << "where version 2 was seen:" << int(_version2Recorded);
        QString reason = tr("The server sent the encrypted folder's metadata in an older version than it had; it is "
                            "refused.");
        if (version == FolderMetadata::MetadataVersion::VersionUndefined)
            reason = tr("The encrypted folder's metadata is of an unknown version; it is refused.");
        else if (_version2Recorded == FolderMetadata::RecordedVersion2::TopLevelFolder)
            reason = FolderMetadata::legacyBelowVersion2Reason();
        refuseMetadata(reason);
        return;
    }
    if ((version == FolderMetadata::MetadataVersion::Version2_0
         || version == FolderMetadata::MetadataVersion::Version2_1)
        && signature.isEmpty()) {
        qCDebug(lcDiscoveryListing) << "Initial signature is empty.";
        refuseMetadata(tr("Encrypted metadata setup error: initial signature from server is empty."));
        return;
    }

    const RootEncryptedFolderInfo rootInfo(
            Utility::fullRemotePathToRemoteSyncRootRelative(topLevelEncryptedFolderPath(), _remoteRootPath), {}, {}, {},
            0);
    const auto folderType = _topLevelEncryptedFolderPaths.contains(_fullRemotePath)
            ? FolderMetadata::FolderType::Root
            : FolderMetadata::FolderType::Nested;
    // Deleted from the event loop: its set-up signal is still being emitted when it is let go.
    const QSharedPointer<FolderMetadata> metadata(
            new FolderMetadata(_account, _remoteRootPath, metadataText, rootInfo, signature, folderType),
            &QObject::deleteLater);
    _metadata = metadata;
    connect(metadata.data(), &FolderMetadata::setupComplete, this,
            [this, metadata] { metadataSetupComplete(metadata); });
}

void DiscoverySingleDirectoryJob::metadataSetupComplete(const QSharedPointer<FolderMetadata> &metadata)
{
    _metadata.reset();
    if (!metadata->isValid()) {
        const QString reason = metadata->refusalReason();
        _metadataRefused = true;
        finishWith(HttpError{leftOutErrorCode, reason.isEmpty() ? tr("Encrypted metadata setup error!") : reason});
        return;
    }
    QSet<QString> listedNames;
    listedNames.reserve(_results.size());
    for (const RemoteInfo &result : std::as_const(_results))
        listedNames.insert(result.name);
    if (!metadata->describesListing(listedNames,
                                    _journal && !FolderMetadata::isDocumentKnown(*_journal, _directoryNumericFileId))) {
        qCWarning(lcDiscoveryListing) << "The metadata of" << _fullRemotePath << "names nothing its listing holds";
        refuseMetadata(FolderMetadata::foreignDocumentReason());
        return;
    }
    _encryptedAnew = _journal && metadata->retireKeysIfEncryptedAnew(*_journal, _directoryNumericFileId);
    // Read without a lock of this client's, the document may be what another client's open
    // lock wrote: recorded, it would refuse the folder for good once the server rolls that
    // lock back.
    if (QString reason; _journal && !metadata->takeIfNotOlder(*_journal, _directoryNumericFileId, false, &reason)) {
        refuseMetadata(reason);
        return;
    }
    if (_journal) {
        if (const quint64 readBefore = metadata->noteRead(*_journal, _directoryNumericFileId)) {
            qCWarning(lcDiscoveryListing)
                    << "The metadata of" << _fullRemotePath << "counts" << metadata->counter() << "where" << readBefore
                    << "was read; what it lacks here is kept and goes up again";
            _metadataOlderThanRead = true;
            _metadataCounterReadBefore = readBefore;
        }
    }
    if (_journal) {
        // What it cannot carry forward, held here, goes up again as with any older document.
        if (!metadata->keepNamed(*_journal, _directoryNumericFileId, listedNames))
            _metadataOlderThanRead = true;
    }
    // A drop set aside before holds back nothing: the folder syncs as one without it.
    if (_journal)
        metadata->leaveOutFileDrops(_journal->e2EeFolderSetAsideDrops(_directoryNumericFileId));
    _fileDropDetected = metadata->isFileDropPresent();
    _metadataNeedsUpdate = metadata->encryptedMetadataNeedUpdate();
    _requiredEncryptionStatus = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            _account->capabilities().clientSideEncryptionVersion());
    _currentEncryptionStatus = metadata->existingMetadataEncryptionStatus();

    QHash<QString, QString> plainNames;
    for (const auto &file : metadata->files())
        plainNames.insert(file.encryptedFilename, file.originalFilename);

    const QString folderPath = Utility::noTrailingSlashPath(_fullRemotePath.mid(1));
    // Two entries under one name would hide one of them from the merge: a decrypted name is
    // taken once, and before a name the server lists as it is.
    QSet<QString> plainNamesTaken;
    QList<bool> keep(_results.size(), true);
    for (qsizetype i = 0; i < _results.size(); ++i) {
        RemoteInfo &result = _results[i];
        const QString serverName = result.name;
        const auto plain = plainNames.constFind(serverName);
        if (plain == plainNames.constEnd()) {
            // Nothing can decrypt it (a blob whose metadata entry a rollback removed, or a file
            // drop not merged yet): listed, it would fail its download on every run.
            qCWarning(lcDiscoveryListing) << "Leaving out the entry" << serverName << "of" << _fullRemotePath
                                          << "that its metadata does not name";
            _entriesLeftOut = true;
            _unnamedListedNames.insert(serverName);
            keep[i] = false;
            continue;
        }
        // The plain name comes from a document the server holds: it is joined to local
        // paths, so it passes the same check as a listed name.
        if (!isSafeEntryName(*plain)) {
            refuseEntry(serverName, tr("The encrypted folder's metadata holds an invalid file name."));
            keep[i] = false;
            continue;
        }
        if (plainNamesTaken.contains(*plain)) {
            refuseEntry(serverName, tr("The encrypted folder's metadata names two items alike."));
            keep[i] = false;
            continue;
        }
        plainNamesTaken.insert(*plain);
        result.e2eEncrypted = true;
        result.e2eMangledName = folderPath.isEmpty() ? serverName : folderPath + QLatin1Char('/') + serverName;
        result.name = *plain;
    }
    QList<RemoteInfo> results;
    results.reserve(_results.size());
    for (qsizetype i = 0; i < _results.size(); ++i) {
        if (!keep[i])
            continue;
        results.append(std::move(_results[i]));
    }
    _results = std::move(results);
    finishWith(_results);
}

void DiscoverySingleDirectoryJob::metadataError(const QByteArray &fileId, int httpReturnCode)
{
    // A folder just encrypted has no metadata yet.
    if (httpReturnCode == 404) {
        openMetadata(QByteArray(), QByteArray());
        return;
    }
    qCWarning(lcDiscoveryListing) << "E2EE Metadata job error. Leaving the folder out." << fileId << httpReturnCode;
    leaveOut();
}

void DiscoverySingleDirectoryJob::refuseMetadata(const QString &reason)
{
    // Only this folder fails: the rest of the account syncs, and nothing below it is looked at,
    // so nothing of it is taken for deleted on either side.
    _account->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
    _metadataRefused = true;
    finishWith(HttpError{leftOutErrorCode, reason});
}

void DiscoverySingleDirectoryJob::leaveOut()
{
    // Under their server names the entries would not match the local files, which would then
    // look deleted on the server.
    finishWith(HttpError{leftOutErrorCode,
                         tr("The encrypted folder's metadata could not be fetched; the folder is left out of this "
                            "sync.")});
}

void DiscoverySingleDirectoryJob::finishWith(const HttpResult<QList<RemoteInfo>> &result)
{
    if (_finished)
        return;
    _finished = true;
    Q_EMIT finished(result);
    deleteLater();
}

} // namespace HKV

#include "discoverysingledirectoryjob.h"

#include "accessmanager.h"
#include "account.h"
#include "httplogger.h"
#include "lscoljob.h"
#include "servernumbers.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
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
}

void DiscoverySingleDirectoryJob::directoryListingIteratedSlot(const QString &path,
                                                               const QMap<QString, QString> &properties)
{
    const auto algorithm = _account->serverHasMountRootProperty()
            ? RemotePermissions::MountedPermissionAlgorithm::UseMountRootProperty
            : RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty;

    if (!_firstEntrySeen) {
        _firstEntrySeen = true;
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
            Q_EMIT firstDirectoryPermissions(RemotePermissions::fromServerString(*it, algorithm, properties));
        if (const auto it = properties.constFind(QStringLiteral("data-fingerprint")); it != properties.constEnd())
            _dataFingerprint = it->isEmpty() ? QByteArrayLiteral("[empty]") : it->toUtf8();
        if (const auto it = properties.constFind(QStringLiteral("fileid")); it != properties.constEnd())
            _directoryNumericFileId = it->toUtf8();
        if (const auto it = properties.constFind(QStringLiteral("id")); it != properties.constEnd())
            _directoryFileId = it->toUtf8();
        if (properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1"))
            _currentEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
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
    LsColJob::propertyMapToRemoteInfo(properties, algorithm, result);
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

    if (isE2eEncrypted()) {
        // Until encrypted folders can be opened their listing holds only mangled names: syncing
        // them would store ciphertext under those names and take every local file for deleted.
        qCWarning(lcDiscoveryListing) << "Leaving out the end-to-end encrypted folder" << _fullRemotePath;
        finishWith(HttpError{leftOutErrorCode, tr("End-to-end encrypted folders are not synchronised yet.")});
        return;
    }

    QString date = QString::fromLatin1(_listingJob ? _listingJob->responseTimestamp() : QByteArray());
    date.replace(QLatin1String("GMT"), QLatin1String("+0000"));
    Q_EMIT etag(_directoryEtag, QDateTime::fromString(date, Qt::RFC2822Date));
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

void DiscoverySingleDirectoryJob::finishWith(const HttpResult<QList<RemoteInfo>> &result)
{
    if (_finished)
        return;
    _finished = true;
    Q_EMIT finished(result);
    deleteLater();
}

} // namespace HKV

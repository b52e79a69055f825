#include "drasnel.h"

#include "account.h"
#include "filesystem.h"
#include "getfilejob.h"
#include "hydrationjob.h"
#include "registration.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "utility.h"
#include "vazerenums.h"
#include "xattrfilesystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDrasnel, "sync.vfs.drasnel", QtInfoMsg)

namespace HKV {

namespace {

using ::Drasnel::PlaceHolderAttributes;
using ::Drasnel::Constants::PinStates;
using ::Drasnel::Constants::States;

const QString dataAttribute = QString::fromLatin1(::Drasnel::Constants::DataAttribute);

std::string toStd(const QByteArray &bytes)
{
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

PinStates toDrasnelPinState(PinState state)
{
    switch (state) {
    case PinState::Inherited:
        return PinStates::Inherited;
    case PinState::AlwaysLocal:
        return PinStates::AlwaysLocal;
    case PinState::OnlineOnly:
        return PinStates::OnlineOnly;
    case PinState::Unspecified:
        return PinStates::Unspecified;
    case PinState::Excluded:
        return PinStates::Excluded;
    }
    return PinStates::Unspecified;
}

// A byte no pin state stands for asks for nothing in particular.
PinState fromDrasnelPinState(PinStates state)
{
    switch (state) {
    case PinStates::Inherited:
        return PinState::Inherited;
    case PinStates::AlwaysLocal:
        return PinState::AlwaysLocal;
    case PinStates::OnlineOnly:
        return PinState::OnlineOnly;
    case PinStates::Unspecified:
        return PinState::Unspecified;
    case PinStates::Excluded:
        return PinState::Excluded;
    }
    return PinState::Unspecified;
}

// Any local process can write the attribute: bytes that are no record give the empty record,
// which is not valid, and never an exception (this also runs on discovery's worker threads).
PlaceHolderAttributes placeHolderAttributes(const QString &path)
{
    const auto fsPath = FileSystem::toFilesystemPath(path);
    const auto value = FileSystem::Xattr::getxattr(path, dataAttribute);
    if (!value) {
        qCWarning(lcDrasnel) << "No Drasnel xattr found for" << path;
        return PlaceHolderAttributes::fromData(fsPath, {}, std::nothrow);
    }
    std::string errorText;
    auto record = PlaceHolderAttributes::fromData(fsPath, std::vector<std::uint8_t>(value->begin(), value->end()),
                                                  std::nothrow, &errorText);
    if (!errorText.empty())
        qCWarning(lcDrasnel) << "Invalid Drasnel xattr for" << path << QString::fromStdString(errorText);
    return record;
}

Result<void, QString> writePlaceHolderAttributes(const PlaceHolderAttributes &record)
{
    const auto data = record.toData();
    return FileSystem::Xattr::setxattr(QString::fromStdString(record.path.string()), dataAttribute,
                                       QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size())));
}

Result<void, QString> writePlaceHolderAttributesAndModTime(const PlaceHolderAttributes &record, qint64 modTime)
{
    if (auto written = writePlaceHolderAttributes(record); !written)
        return written;
    FileSystem::setModTime(record.path, time_t(modTime));
    return {};
}

// Copies the whole content of one file into another, which keeps its inode and attributes.
bool copyContent(const QString &from, const QString &to, QString *error)
{
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
        *error = source.isOpen() ? target.errorString() : source.errorString();
        return false;
    }
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty()) {
            *error = source.errorString();
            return false;
        }
        if (!FileSystem::writeAll(&target, chunk.constData(), chunk.size(), error))
            return false;
    }
    if (!target.flush()) {
        *error = target.errorString();
        return false;
    }
    return true;
}

// Dehydrated by its record and without content of its own: content written over a placeholder
// makes it a file of its own, as the helper shows it, whatever the record still says. Content
// under a hydrating record is a download not complete yet (or cut short): never the user's.
bool isDehydrated(const PlaceHolderAttributes &record)
{
    if (record.state == States::Hydrating)
        return true;
    if (record.state != States::Dehydrated)
        return false;
    const auto contentSize = record.realSize(std::nothrow);
    return contentSize && *contentSize == 0;
}

// The record of filePath after the item's propagation: the item's identity, a state by its
// type, the pin state it had. The record of the file it replaces keeps its pin state, but goes
// to the file's own path.
PlaceHolderAttributes updatedRecord(const SyncFileItem &item, const QString &filePath, const QString &replacesFile)
{
    auto record = [&] {
        if (!replacesFile.isEmpty()) {
            if (auto replaced = placeHolderAttributes(replacesFile)) {
                replaced.path = FileSystem::toFilesystemPath(filePath);
                return replaced;
            }
        }
        if (auto own = placeHolderAttributes(filePath))
            return own;
        return PlaceHolderAttributes::create(FileSystem::toFilesystemPath(filePath), toStd(item._etag),
                                             toStd(item._fileId), std::uint64_t(item._size));
    }();
    record.size = std::uint64_t(item._size);
    record.fileid = toStd(item._fileId);
    record.etag = toStd(item._etag);
    qCDebug(lcDrasnel) << "updateMetadata" << filePath << item._type;

    switch (item._type) {
    case VAzerEnums::ItemTypeFile:
        record.size = 0;
        record.state = States::Hydrated;
        qCDebug(lcDrasnel) << "updateMetadata for" << item._type;
        break;
    case VAzerEnums::ItemTypeDirectory:
    case VAzerEnums::ItemTypeVirtualDirectory:
        record.state = States::Hydrated;
        qCDebug(lcDrasnel) << "updateMetadata for" << item._type;
        break;
    case VAzerEnums::ItemTypeVirtualFile:
        record.state = States::Dehydrated;
        qCDebug(lcDrasnel) << "updateMetadata for virtual file " << item._type;
        break;
    case VAzerEnums::ItemTypeVirtualFileDownload:
        record.state = States::Hydrating;
        break;
    default:
        break;
    }

    return record;
}

} // namespace

QString syncRootOwner(const QUuid &accountId)
{
    return QStringLiteral("%1:%2").arg(Theme::instance()->appName(), accountId.toString(QUuid::WithoutBraces));
}

FileSystem::Path drasnelExecutable()
{
    const QString name = QStringLiteral("drasnel");
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    if (QFileInfo::exists(beside))
        return FileSystem::Path(QStringView(beside));
    // Never through PATH: whatever answers to the name there would get the folder and the socket.
    return FileSystem::Path(QStringView(QStringLiteral(DRASNEL_INSTALLED_PATH)));
}

FileSystem::Path drasnelConfigFile()
{
    const QString name = QStringLiteral("drasnel/config.json");
    if (const QString found = QStandardPaths::locate(QStandardPaths::ConfigLocation, name); !found.isEmpty())
        return FileSystem::Path(QStringView(found));
    if (Utility::runningInAppImage()) {
        const QString bundled = QCoreApplication::applicationDirPath() + QStringLiteral("/../etc/xdg/") + name;
        if (QFileInfo::exists(bundled))
            return FileSystem::Path(QStringView(bundled));
    }
    return {};
}

Drasnel::Drasnel(QObject *parent)
    : Vfs(parent)
{ }

Drasnel::~Drasnel()
{
    // Killing the helper, as deleting its process would, leaves a dead mount behind.
    stop();
    // No job may outlive the object it downloads for; their placeholders stay placeholders.
    for (const Hydration &hydration : std::as_const(_hydrationJobs)) {
        delete hydration.job;
        cleanUp(hydration, true);
    }
    _hydrationJobs.clear();
}

Vfs::Mode Drasnel::mode() const
{
    return Vfs::Drasnel;
}

QString Drasnel::fileSuffix() const
{
    return {};
}

void Drasnel::startImpl(const VfsSetupParams &params)
{
    qCDebug(lcDrasnel) << "Start Drasnel VFS";
    const QString owner = syncRootOwner(params.account ? params.account->uuid() : QUuid());
    const auto registration
            = ::Drasnel::Registration::registerFilesystem(params.root(), owner.toStdString(), std::nothrow);
    if (!registration) {
        const QString registeredOwner = QString::fromStdString(registration.owner());
        _setupError = !registeredOwner.isEmpty() && registeredOwner != owner
                ? tr("Unable to claim the sync root for files on demand, the folder is already claimed by %1")
                          .arg(registeredOwner)
                : tr("Unable to retrieve registration info. Error: %1")
                          .arg(QString::fromStdString(registration.error()));
        qCWarning(lcDrasnel) << _setupError;
        Q_EMIT error(_setupError);
        return;
    }
    _setupError.clear();

    // Pin states are looked up through the records up to the root: without one there, every
    // new remote file would be downloaded whole, and no pin state could be set for the folder.
    if (!placeHolderAttributes(params.filesystemPath)) {
        const PlaceHolderAttributes rootRecord(params.root(), {}, {}, 0, States::Hydrated, PinStates::Inherited);
        if (const auto written = writePlaceHolderAttributes(rootRecord); !written)
            qCWarning(lcDrasnel) << "Failed to give the sync root a record" << params.filesystemPath << written.error();
    }

    const QString folder = params.filesystemPath;
    const QString program = drasnelExecutable().toString();
    qCDebug(lcDrasnel) << "Mounting" << program << folder;

    auto *process = new QProcess(this);
    _process = process;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The helper ends with the client, a crash included: left behind, it would hold the mount,
    // over which the next start could not mount. The client may have died before the request.
    const pid_t client = ::getpid();
    process->setChildProcessModifier([client] {
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != client)
            ::_exit(127);
    });
    const auto pid = std::make_shared<qint64>(0);
    const auto prefix = [pid, folder] { return QStringLiteral("[%1 %2] ").arg(QString::number(*pid), folder); };
    connect(process, &QProcess::started, this, [this, process, pid, prefix] {
        *pid = process->processId();
        qCInfo(lcDrasnel).noquote() << prefix() + QStringLiteral("started");
        // The mount needs a moment after the start; a stopped helper reports nothing.
        QTimer::singleShot(1000, process, [this] { Q_EMIT started(); });
    });
    connect(process, &QProcess::errorOccurred, this, [this, process, prefix](QProcess::ProcessError processError) {
        qCWarning(lcDrasnel).noquote() << prefix() + process->errorString();
        if (processError == QProcess::FailedToStart)
            Q_EMIT error(tr("The helper for files on demand could not be started: %1").arg(process->errorString()));
    });
    // The folder's files are not served any more, which the folder must show; the program
    // itself goes on.
    connect(process, &QProcess::finished, this, [this, prefix, folder](int exitCode) {
        qCWarning(lcDrasnel).noquote() << prefix() + QStringLiteral("finished") << exitCode;
        Q_EMIT error(tr("The helper for files on demand of %1 ended with exit code %2").arg(folder).arg(exitCode));
    });

    QStringList arguments = {QStringLiteral("-f"),
                             QStringLiteral("-i"),
                             drasnelConfigFile().toString(),
                             QStringLiteral("-o"),
                             owner,
                             QStringLiteral("-s"),
                             params.socketPath,
                             folder};
    if (qEnvironmentVariableIntValue("KELVARINE_DRASNEL_LOG_FUSE") == 1)
        arguments.prepend(QStringLiteral("-d"));
    qCDebug(lcDrasnel) << "Starting drasnel" << program << arguments;
    process->start(program, arguments, QIODevice::ReadOnly);
}

void Drasnel::stop()
{
    if (!_process)
        return;
    // An end asked for is no failure of the folder.
    disconnect(_process, &QProcess::finished, nullptr, nullptr);
    _process->terminate();
    _process->waitForFinished(30000);
    _process->deleteLater();
    _process = nullptr;
}

// Only this account's claim is released: the folder may have been claimed by another since.
void Drasnel::unregisterFolder()
{
    const VfsSetupParams &setup = params();
    const ::Drasnel::Registration registration(
            setup.root(), syncRootOwner(setup.account ? setup.account->uuid() : QUuid()).toStdString());
    ::Drasnel::Registration::unregisterFilesystem(registration);
}

bool Drasnel::socketApiPinStateActionsShown() const
{
    return true;
}

bool Drasnel::isHydrating() const
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString>
Drasnel::updateMetadata(const SyncFileItem &item, const QString &filePath, const QString &replacesFile)
{
    if (!_setupError.isEmpty())
        return _setupError;
    if (item._type == VAzerEnums::ItemTypeVirtualFileDehydration) {
        if (const auto created = createPlaceholder(item); !created) {
            qCCritical(lcDrasnel) << "Failed to create placeholder for" << filePath << created.error();
            return created.error();
        }
        return ConvertToPlaceholderResult::Ok;
    }

    const auto record = updatedRecord(item, filePath, replacesFile);
    if (const auto written = writePlaceHolderAttributesAndModTime(record, item._modtime); !written) {
        qCCritical(lcDrasnel) << "Failed to update placeholder for" << filePath << written.error();
        return written.error();
    }
    return ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> Drasnel::updatePlaceholderMarkInSync(const QString &filePath,
                                                                                      const SyncFileItem &item)
{
    return ConvertToPlaceholderResult::Error;
}

bool Drasnel::isPlaceHolderInSync(const QString &filePath) const
{
    return false;
}

Result<void, QString> Drasnel::createPlaceholder(const SyncFileItem &item)
{
    if (!_setupError.isEmpty())
        return _setupError;
    const QString path = params().filesystemPath + item.localName();
    // A link is refused as it stands, whatever it leads to.
    const QFileInfo info(path);
    if (info.exists() && !info.isSymLink()) {
        if (item._type == VAzerEnums::ItemTypeVirtualFileDehydration
            && FileSystem::fileChanged(path, item._size, item._modtime))
            return tr("Cannot dehydrate a placeholder because the file changed");
        // Content without a record is a file of its own, which emptying would lose.
        if (info.isFile() && info.size() > 0 && !placeHolderAttributes(path))
            return tr("Cannot create a placeholder because a file with content exists at %1").arg(item.localName());
    }
    return writePlaceholder(path, item);
}

Result<void, QString> Drasnel::createPlaceholders(const QList<SyncFileItemPtr> &items)
{
    for (const auto &item : items) {
        if (auto created = createPlaceholder(*item); !created)
            return created;
    }
    return {};
}

Result<void, QString> Drasnel::dehydratePlaceholder(const SyncFileItem &item)
{
    if (!_setupError.isEmpty())
        return _setupError;
    // Discovery saw the file as last synced; an edit since then exists nowhere else.
    const QString path = params().filesystemPath + item.localName();
    if (QFileInfo::exists(path) && !FileSystem::verifyFileUnchanged(path, item._previousSize, item._previousModtime))
        return tr("The file changed since it was last synchronized and was not made virtual");
    return writePlaceholder(path, item);
}

Result<void, QString> Drasnel::writePlaceholder(const QString &path, const SyncFileItem &item)
{
    const QFileInfo info(path);
    // Emptying through a link would empty a file outside the sync folder.
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return tr("Cannot create a placeholder because a file with the placeholder name already exist");

    // A new record replaces the old one as a whole: an earlier pin state of the file goes.
    const auto record = PlaceHolderAttributes::create(FileSystem::toFilesystemPath(path), toStd(item._etag),
                                                      toStd(item._fileId), std::uint64_t(item._size));
    QFile file(path);
    const bool existed = info.exists();
    if (!existed) {
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        file.close();
    }
    // The record goes before the content: emptied without it, the file would read as a
    // hydrated empty file, which the next run would upload over the server's.
    if (const auto written = writePlaceHolderAttributes(record); !written) {
        if (!existed)
            FileSystem::remove(path);
        return written.error();
    }
    if (existed) {
        // Truncating in the same open, so that the helper does not hydrate what goes anyway.
        if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
            return file.errorString();
        file.close();
    }
    FileSystem::setModTime(path, time_t(item._modtime));
    return {};
}

bool Drasnel::needsMetadataUpdate(const SyncFileItem &item)
{
    const QString path = params().filesystemPath + item.localName();
    return QFileInfo::exists(path) && !placeHolderAttributes(path);
}

Result<Vfs::ConvertToPlaceholderResult, QString> Drasnel::convertToPlaceholder(const QString &fileName,
                                                                               const SyncFileItem &item,
                                                                               const QString &replacesFile,
                                                                               UpdateMetadataTypes updateType)
{
    // The propagation and the engine record what they completed through here: a file downloaded
    // whole or uploaded, and a folder, get their record here, without which no pin state could be
    // set for them and every run would find their metadata to update. Placeholders got theirs
    // when they were made. A record that cannot be written costs the pin state, never the item.
    // The file itself is left alone: its time is the propagation's to set.
    const bool recordable = item._type == VAzerEnums::ItemTypeFile || item.isDirectory();
    if (recordable && _setupError.isEmpty()) {
        if (const auto written = writePlaceHolderAttributes(updatedRecord(item, fileName, replacesFile)); !written)
            qCWarning(lcDrasnel) << "Failed to record" << fileName << written.error();
    }
    return ConvertToPlaceholderResult::Error;
}

bool Drasnel::isDehydratedPlaceholder(const QString &filePath)
{
    return QFileInfo::exists(filePath) && isDehydrated(placeHolderAttributes(filePath));
}

bool Drasnel::statTypeVirtualFile(vazer_file_stat_s *stat, void *statData)
{
    if (stat->type != VAzerEnums::ItemTypeFile || stat->path.isNull())
        return false;
    const auto *directory = static_cast<const QByteArray *>(statData);
    const auto record = placeHolderAttributes(QString::fromUtf8(*directory + '/' + stat->path));
    if (isDehydrated(record)) {
        stat->type = record.pinstate == toDrasnelPinState(PinState::AlwaysLocal)
                ? VAzerEnums::ItemTypeVirtualFileDownload
                : VAzerEnums::ItemTypeVirtualFile;
    } else if (record.pinstate == toDrasnelPinState(PinState::OnlineOnly)) {
        stat->type = VAzerEnums::ItemTypeVirtualFileDehydration;
    }
    return false;
}

bool Drasnel::setPinState(const QString &folderPath, PinState state)
{
    const QString path = params().filesystemPath + folderPath;
    qCDebug(lcDrasnel) << "setPinState" << path << state;
    auto record = placeHolderAttributes(path);
    if (!record)
        return false;
    record.pinstate = toDrasnelPinState(state);
    return bool(writePlaceHolderAttributes(record));
}

Optional<PinState> Drasnel::pinState(const QString &folderPath)
{
    QString relative = QDir::cleanPath(folderPath);
    if (relative == QLatin1String("."))
        relative.clear();
    for (;;) {
        const auto record = placeHolderAttributes(params().filesystemPath + relative);
        if (!record) {
            qCDebug(lcDrasnel) << "Couldn't find pin state for placeholder file" << folderPath;
            return {};
        }
        if (record.pinstate != PinStates::Inherited || relative.isEmpty())
            return fromDrasnelPinState(record.pinstate);
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        relative = slash < 0 ? QString() : relative.left(slash);
    }
}

Result<VfsItemAvailability, Vfs::AvailabilityError> Drasnel::availability(const QString &folderPath,
                                                                          AvailabilityRecursivity recursiveCheck)
{
    const auto record = placeHolderAttributes(params().filesystemPath + folderPath);
    if (!record)
        return AvailabilityError::NoSuchItem;
    switch (record.pinstate) {
    case PinStates::AlwaysLocal:
        return VfsItemAvailability::AlwaysLocal;
    case PinStates::OnlineOnly:
        return VfsItemAvailability::OnlineOnly;
    case PinStates::Inherited:
        if (record.state == States::Hydrated)
            return VfsItemAvailability::AllHydrated;
        if (record.state == States::Dehydrated)
            return VfsItemAvailability::AllDehydrated;
        return VfsItemAvailability::Mixed;
    default:
        return VfsItemAvailability::Mixed;
    }
}

void Drasnel::fileStatusChanged(const QString &systemFileName, SyncFileStatus fileStatus)
{
    if (fileStatus.tag() != SyncFileStatus::StatusExcluded) {
        qCDebug(lcDrasnel) << "fileStatusChanged" << systemFileName << fileStatus.tag();
        return;
    }
    const auto relative = FileSystem::toFilesystemPath(systemFileName).lexically_relative(params().root().get());
    setPinState(QString::fromStdString(relative.string()), PinState::Excluded);
}

HydrationJob *Drasnel::hydrateFile(const QByteArray &fileId, const QString &targetPath)
{
    qCInfo(lcDrasnel) << "Requesting hydration for" << fileId;
    if (!_setupError.isEmpty()) {
        qCWarning(lcDrasnel) << "Refusing hydration for" << targetPath << _setupError;
        return nullptr;
    }
    if (_hydrationJobs.contains(fileId)) {
        qCWarning(lcDrasnel) << "Ignoring hydration request for running hydration for fileId" << fileId;
        return nullptr;
    }
    auto record = placeHolderAttributes(targetPath);
    if (!record) {
        qCWarning(lcDrasnel) << "Failed to get attributes for" << targetPath;
        return nullptr;
    }
    // A request names both: the content of one file must never go to another's placeholder.
    if (record.fileid != toStd(fileId)) {
        qCWarning(lcDrasnel) << "Refusing hydration of" << targetPath << "with file id" << fileId
                             << "; its placeholder belongs to" << QString::fromStdString(record.fileid);
        return nullptr;
    }
    // The download is copied into the file: content of its own would be lost.
    if (!isDehydrated(record)) {
        qCWarning(lcDrasnel) << "Refusing hydration of" << targetPath << "which is no dehydrated placeholder";
        return nullptr;
    }
    const PlaceHolderAttributes placeholder = record;
    record.state = States::Hydrating;
    if (const auto written = writePlaceHolderAttributes(record); !written) {
        qCWarning(lcDrasnel) << "Failed to set attributes for" << targetPath << written.error();
        return nullptr;
    }

    const QString temporaryFile = createDownloadTmpFileName(targetPath);
    auto device = std::make_unique<QFile>(temporaryFile);
    QFile *file = device.get();
    auto *job = new HydrationJob(this, fileId, std::move(device));
    job->setTargetFile(targetPath);
    _hydrationJobs.insert(fileId, Hydration{job, file, temporaryFile, placeholder});
    connect(job, &HydrationJob::finished, this, &Drasnel::slotHydrateJobFinished);
    connect(job, &HydrationJob::error, this, [this, job, fileId](const QString &text) {
        qCWarning(lcDrasnel) << "Hydration failed" << text;
        if (_hydrationJobs.value(fileId).job != job)
            return;
        endHydration(fileId, true);
        reportFailure(job, text);
    });
    return job;
}

void Drasnel::slotHydrateJobFinished()
{
    auto *job = qobject_cast<HydrationJob *>(sender());
    if (!job)
        return;
    const QByteArray fileId = job->fileId();
    const Hydration hydration = _hydrationJobs.value(fileId);
    if (hydration.job != job)
        return;
    const QString target = job->targetFileName();
    qCInfo(lcDrasnel) << "Hydration Job finished for" << target;
    if (!QFileInfo::exists(target)) {
        qCWarning(lcDrasnel) << "Hydration succeeded but the file appears to be moved" << target;
        endHydration(fileId, false);
        return;
    }

    // A program's open that asked for this download holds the placeholder's name on the mount
    // until it is answered, so nothing can be renamed over it meanwhile: the complete content is
    // copied into the placeholder, and its record says hydrated once the content is in.
    hydration.file->close();
    auto item = SyncFileItem::fromSyncJournalFileRecord(job->record());
    item->_type = VAzerEnums::ItemTypeFile;
    auto record = placeHolderAttributes(target);
    if (!record)
        record = hydration.placeholder;
    record.path = FileSystem::toFilesystemPath(target);
    record.size = 0;
    record.state = States::Hydrated;
    if (QString copyError; !copyContent(hydration.temporaryFile, target, &copyError)) {
        qCWarning(lcDrasnel) << "Could not put the hydrated content in place of" << target << copyError;
        QFile::resize(target, 0);
        endHydration(fileId, true);
        reportFailure(job, copyError);
        return;
    }
    if (const auto written = writePlaceHolderAttributesAndModTime(record, item->_modtime); !written) {
        qCCritical(lcDrasnel) << "Failed to update placeholder for" << target << written.error();
        QFile::resize(target, 0);
        endHydration(fileId, true);
        return;
    }

    if (quint64 inode = 0; FileSystem::getInode(target, &inode))
        item->_inode = inode;
    else
        qCWarning(lcDrasnel) << "Failed to get inode for" << target;
    SyncJournalDb *journal = params().journal;
    if (const auto stored = journal ? journal->setFileRecord(SyncFileItem::fromSyncFileItem(*item))
                                    : Result<void, QString>(QStringLiteral("no journal"));
        !stored)
        qCWarning(lcDrasnel) << "Error when setting the file record to the database" << stored.error();
    else
        qCInfo(lcDrasnel) << "Hydration succeeded" << target;
    endHydration(fileId, false);
}

// The program that opened the file only sees the open fail: the folder tells the user why.
void Drasnel::reportFailure(const HydrationJob *job, const QString &text)
{
    const QString root = params().filesystemPath;
    QString fileName = QDir::cleanPath(job->targetFileName());
    if (fileName.startsWith(root))
        fileName = fileName.mid(root.size());
    Q_EMIT failureHydrating(job->errorCode(), job->statusCode(), text, fileName);
}

void Drasnel::endHydration(const QByteArray &fileId, bool restorePlaceholder)
{
    const Hydration hydration = _hydrationJobs.take(fileId);
    if (!hydration.job)
        return;
    hydration.job->deleteLater();
    cleanUp(hydration, restorePlaceholder);
}

void Drasnel::cleanUp(const Hydration &hydration, bool restorePlaceholder)
{
    FileSystem::remove(hydration.temporaryFile);
    // Partial content never stood in the placeholder's place; only its record changed.
    if (restorePlaceholder) {
        if (const auto written = writePlaceHolderAttributes(hydration.placeholder); !written)
            qCWarning(lcDrasnel) << "Failed to restore the placeholder" << hydration.temporaryFile << written.error();
    }
}

} // namespace HKV

#include "vfssuffix.h"

#include "filesystem.h"
#include "placeholderfile.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "vazerenums.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcVfsSuffix, "brackwind.sync.vfs.suffix", QtInfoMsg)

namespace HKV {

VfsSuffix::VfsSuffix(QObject *parent)
    : Vfs(parent)
{ }

VfsSuffix::~VfsSuffix() = default;

Vfs::Mode VfsSuffix::mode() const
{
    return WithSuffix;
}

QString VfsSuffix::fileSuffix() const
{
    return QStringLiteral(".parvell");
}

void VfsSuffix::stop() { }

void VfsSuffix::unregisterFolder() { }

bool VfsSuffix::socketApiPinStateActionsShown() const
{
    return true;
}

bool VfsSuffix::isHydrating() const
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString>
VfsSuffix::updateMetadata(const SyncFileItem &item, const QString &filePath, const QString &replacesFile)
{
    return PlaceholderFile::updateModTime(filePath, item, lcVfsSuffix(),
                                          tr("Error updating metadata due to invalid modification time"));
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::updatePlaceholderMarkInSync(const QString &filePath,
                                                                                        const SyncFileItem &item)
{
    // Placeholder files carry no mark to set: callers must not take this for success.
    return QString();
}

bool VfsSuffix::isPlaceHolderInSync(const QString &filePath) const
{
    return true;
}

Result<void, QString> VfsSuffix::createPlaceholder(const SyncFileItem &item)
{
    if (item._modtime <= 0)
        return tr("Error updating metadata due to invalid modification time");

    const QString target = params().filesystemPath + item._file;
    if (!target.endsWith(fileSuffix())) {
        HKV_ASSERT_X(false, "vfs file isn't ending with suffix");
        return QStringLiteral("vfs file isn't ending with suffix");
    }
    if (!PlaceholderFile::mayReplace(target, item))
        return QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
    return PlaceholderFile::write(target, item._modtime, lcVfsSuffix());
}

Result<void, QString> VfsSuffix::createPlaceholders(const QList<SyncFileItemPtr> &items)
{
    return PlaceholderFile::createAll(*this, items);
}

Result<void, QString> VfsSuffix::dehydratePlaceholder(const SyncFileItem &item)
{
    // Discovery saw the file as last synced; an edit since then exists nowhere else.
    const QString hydratedPath = params().filesystemPath + item._file;
    if (!FileSystem::verifyFileUnchanged(hydratedPath, item._previousSize, item._previousModtime))
        return tr("The file changed since it was last synchronized and was not made virtual");

    SyncFileItem placeholder(item);
    placeholder._file = item._renameTarget;
    if (const auto created = createPlaceholder(placeholder); !created)
        return created;

    if (item._file != item._renameTarget)
        FileSystem::remove(hydratedPath);

    // An explicit pin state moves from the file's name to the placeholder's.
    const auto pin = params().journal->internalPinStates().rawForPath(item._file.toUtf8());
    if (pin && *pin != PinState::Inherited) {
        setPinState(item._renameTarget, *pin);
        setPinState(item._file, PinState::Inherited);
    }
    // A file just made virtual must not be marked for download again at once.
    if (const auto state = pinState(item._renameTarget); state && *state == PinState::AlwaysLocal)
        setPinState(item._renameTarget, PinState::Unspecified);
    return {};
}

bool VfsSuffix::needsMetadataUpdate(const SyncFileItem &item)
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::convertToPlaceholder(const QString &fileName,
                                                                                 const SyncFileItem &item,
                                                                                 const QString &replacesFile,
                                                                                 UpdateMetadataTypes updateType)
{
    return ConvertToPlaceholderResult::Ok;
}

bool VfsSuffix::isDehydratedPlaceholder(const QString &filePath)
{
    if (!filePath.endsWith(fileSuffix()))
        return false;
    const QFileInfo info(filePath);
    return info.isFile() && !info.isSymLink() && info.size() == PlaceholderFile::size;
}

bool VfsSuffix::statTypeVirtualFile(vazer_file_stat_s *stat, void *statData)
{
    // Only a plain file can be a placeholder: a folder or a link with the suffix in its name is
    // what it is. The size is not looked at, so that a hydrated file renamed to the suffixed name
    // still pairs with its remote file (the request to make it virtual) instead of reading as a
    // new file beside a deleted one.
    if (stat->type != VAzerEnums::ItemTypeFile || !stat->path.endsWith(fileSuffix().toUtf8()))
        return false;
    stat->type = VAzerEnums::ItemTypeVirtualFile;
    return true;
}

bool VfsSuffix::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcVfsSuffix) << "setPinState" << folderPath << state;
    return setPinStateInDb(folderPath, state);
}

Optional<PinState> VfsSuffix::pinState(const QString &folderPath)
{
    return pinStateInDb(folderPath);
}

Result<VfsItemAvailability, Vfs::AvailabilityError> VfsSuffix::availability(const QString &folderPath,
                                                                            AvailabilityRecursivity recursiveCheck)
{
    return availabilityInDb(folderPath);
}

HydrationJob *VfsSuffix::hydrateFile(const QByteArray &fileId, const QString &targetPath)
{
    return nullptr;
}

void VfsSuffix::fileStatusChanged(const QString &systemFileName, SyncFileStatus fileStatus) { }

void VfsSuffix::startImpl(const VfsSetupParams &params)
{
    if (!params.journal)
        return;
    // Records of real files named like placeholders would pair with the wrong local entries.
    QStringList toDelete;
    const QByteArray suffix = fileSuffix().toUtf8();
    const bool listed = params.journal->getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        switch (record._type) {
        case VAzerEnums::ItemTypeVirtualFile:
        case VAzerEnums::ItemTypeVirtualFileDownload:
        case VAzerEnums::ItemTypeDirectory:
        case VAzerEnums::ItemTypeVirtualDirectory:
            return;
        default:
            if (record._path.endsWith(suffix))
                toDelete.append(record.path());
        }
    });
    if (!listed)
        qWarning("Could not get files below path \"\" from local DB");
    for (const auto &path : std::as_const(toDelete)) {
        if (!params.journal->deleteFileRecord(path))
            qWarning() << "Failed to delete file record from local DB" << path;
    }
}

} // namespace HKV

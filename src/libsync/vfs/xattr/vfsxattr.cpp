#include "vfsxattr.h"

#include "filesystem.h"
#include "placeholderfile.h"
#include "syncfileitem.h"
#include "vazerenums.h"
#include "xattrwrapper.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcVfsXAttr, "brackwind.sync.vfs.xattr", QtInfoMsg)

namespace HKV {

VfsXAttr::VfsXAttr(QObject *parent)
    : Vfs(parent)
{ }

VfsXAttr::~VfsXAttr() = default;

Vfs::Mode VfsXAttr::mode() const
{
    return XAttr;
}

QString VfsXAttr::fileSuffix() const
{
    return {};
}

void VfsXAttr::stop() { }

void VfsXAttr::unregisterFolder() { }

bool VfsXAttr::socketApiPinStateActionsShown() const
{
    return true;
}

bool VfsXAttr::isHydrating() const
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString>
VfsXAttr::updateMetadata(const SyncFileItem &item, const QString &filePath, const QString &replacesFile)
{
    return PlaceholderFile::updateModTime(filePath, item, lcVfsXAttr(),
                                          tr("Error updating metadata due to invalid modification time"));
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsXAttr::updatePlaceholderMarkInSync(const QString &filePath,
                                                                                       const SyncFileItem &item)
{
    // The marker says nothing about being in sync: callers must not take this for success.
    return QString();
}

bool VfsXAttr::isPlaceHolderInSync(const QString &filePath) const
{
    return true;
}

Result<void, QString> VfsXAttr::createPlaceholder(const SyncFileItem &item)
{
    if (item._modtime <= 0)
        return tr("Error updating metadata due to invalid modification time");

    const QString target = params().filesystemPath + item._file;
    if (!PlaceholderFile::mayReplace(target, item))
        return QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
    return PlaceholderFile::write(target, item._modtime, lcVfsXAttr(),
                                  &XAttrWrapper::addBrackwindPlaceholderAttributes);
}

Result<void, QString> VfsXAttr::createPlaceholders(const QList<SyncFileItemPtr> &items)
{
    return PlaceholderFile::createAll(*this, items);
}

Result<void, QString> VfsXAttr::dehydratePlaceholder(const SyncFileItem &item)
{
    // Discovery saw the file as last synced; an edit since then exists nowhere else.
    const QString path = params().filesystemPath + item._file;
    if (!FileSystem::verifyFileUnchanged(path, item._previousSize, item._previousModtime))
        return tr("The file changed since it was last synchronized and was not made virtual");
    if (item._modtime <= 0)
        return tr("Error updating metadata due to invalid modification time");

    // In place, with the marker set before the content goes: a failure leaves the hydrated file
    // as it was, where removing it first could leave nothing, which the next run would take for
    // a local deletion and pass on to the server.
    if (const auto written
        = PlaceholderFile::write(path, item._modtime, lcVfsXAttr(), &XAttrWrapper::addBrackwindPlaceholderAttributes);
        !written)
        return written;

    // A file just made virtual must not be marked for download again at once. The placeholder
    // keeps the file's name, which is also where a rename would have put it.
    if (const auto state = pinState(item._file); state && *state == PinState::AlwaysLocal)
        setPinState(item.destination(), PinState::Unspecified);
    return {};
}

bool VfsXAttr::needsMetadataUpdate(const SyncFileItem &item)
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsXAttr::convertToPlaceholder(const QString &fileName,
                                                                                const SyncFileItem &item,
                                                                                const QString &replacesFile,
                                                                                UpdateMetadataTypes updateType)
{
    return ConvertToPlaceholderResult::Ok;
}

bool VfsXAttr::isDehydratedPlaceholder(const QString &filePath)
{
    // A marked file with content of its own was written to: it is a real file now.
    const QFileInfo info(filePath);
    return info.isFile() && !info.isSymLink() && info.size() == PlaceholderFile::size
            && XAttrWrapper::hasBrackwindPlaceholderAttributes(filePath);
}

bool VfsXAttr::statTypeVirtualFile(vazer_file_stat_s *stat, void *statData)
{
    // Plain files only: a folder is never a placeholder, and the marker of a link's target (the
    // marker calls follow links) says nothing about the link.
    if (stat->type != VAzerEnums::ItemTypeFile)
        return false;

    const auto *directory = static_cast<const QByteArray *>(statData);
    const QString path = QString::fromUtf8(*directory + '/' + stat->path);
    const auto pin = pinState(path.mid(params().filesystemPath.size()));

    if (stat->size == PlaceholderFile::size && XAttrWrapper::hasBrackwindPlaceholderAttributes(path)) {
        stat->type = pin && *pin == PinState::AlwaysLocal ? VAzerEnums::ItemTypeVirtualFileDownload
                                                          : VAzerEnums::ItemTypeVirtualFile;
        return true;
    }
    if (pin && *pin == PinState::OnlineOnly) {
        stat->type = VAzerEnums::ItemTypeVirtualFileDehydration;
        return true;
    }
    return false;
}

bool VfsXAttr::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcVfsXAttr) << "setPinState" << folderPath << state;
    return setPinStateInDb(folderPath, state);
}

Optional<PinState> VfsXAttr::pinState(const QString &folderPath)
{
    return pinStateInDb(folderPath);
}

Result<VfsItemAvailability, Vfs::AvailabilityError> VfsXAttr::availability(const QString &folderPath,
                                                                           AvailabilityRecursivity recursiveCheck)
{
    return availabilityInDb(folderPath);
}

HydrationJob *VfsXAttr::hydrateFile(const QByteArray &fileId, const QString &targetPath)
{
    return nullptr;
}

void VfsXAttr::fileStatusChanged(const QString &systemFileName, SyncFileStatus fileStatus) { }

void VfsXAttr::startImpl(const VfsSetupParams &params) { }

} // namespace HKV

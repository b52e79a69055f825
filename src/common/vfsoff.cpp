/*
 * Implements the answers of the strategy without placeholders that are not given inline in the
 * class. They are constants: no argument is looked at and no file or journal is touched.
 */
#include "vfsoff.h"

namespace HKV {

VfsOff::VfsOff(QObject *parent)
    : Vfs(parent)
{ }

VfsOff::~VfsOff() = default;

// Reports success without writing anything, so a caller that needs the file's metadata changed on
// disk cannot rely on this call for it.
Result<Vfs::ConvertToPlaceholderResult, QString>
VfsOff::updateMetadata(const SyncFileItem &item, const QString &filePath, const QString &replacesFile)
{
    return ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsOff::updatePlaceholderMarkInSync(const QString &filePath,
                                                                                     const SyncFileItem &item)
{
    // Without placeholders there is no mark to set: callers must not take this for success.
    return QString();
}

// The file stays as it is, and Ok lets callers carry on as after a real conversion.
Result<Vfs::ConvertToPlaceholderResult, QString> VfsOff::convertToPlaceholder(const QString &fileName,
                                                                              const SyncFileItem &item,
                                                                              const QString &replacesFile,
                                                                              UpdateMetadataTypes updateType)
{
    return ConvertToPlaceholderResult::Ok;
}

// The same answer for every path, existing or not, and for either recursivity; it agrees with
// pinState(), and neither error value is ever returned.
Result<VfsItemAvailability, Vfs::AvailabilityError> VfsOff::availability(const QString &folderPath,
                                                                         AvailabilityRecursivity recursiveCheck)
{
    return VfsItemAvailability::AlwaysLocal;
}

} // namespace HKV

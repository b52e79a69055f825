#pragma once

#include "result.h"
#include "syncfileitem.h"
#include "vfs.h"

#include <QCoreApplication>

#include <optional>
#include <utility>

namespace HKV {

// How an item job ends when the journal row or the placeholder of its item could not be
// written: a broken journal stops the run, a file held by another program is tried again.
// Nothing when the update went through.
inline std::optional<std::pair<SyncFileItem::Status, QString>>
metadataUpdateFailure(const Result<Vfs::ConvertToPlaceholderResult, QString> &result, const QString &file)
{
    if (!result) {
        return std::make_pair(SyncFileItem::FatalError,
                              QCoreApplication::translate("HKV::PropagateItemJob", "Error updating metadata: %1")
                                      .arg(result.error()));
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        return std::make_pair(
                SyncFileItem::SoftError,
                QCoreApplication::translate("HKV::PropagateItemJob", "The file %1 is currently in use").arg(file));
    }
    return std::nullopt;
}

} // namespace HKV

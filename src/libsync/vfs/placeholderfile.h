#pragma once

#include "result.h"
#include "syncfwd.h"
#include "vfs.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <functional>

namespace HKV {

// The placeholder file of the suffix and the marker modes: one space byte with the remote
// file's modification time, standing in for a file that is not downloaded.
namespace PlaceholderFile {

// Its size; a file of any other size holds content of its own, whatever its name or marker.
constexpr qint64 size = 1;

// Whether a placeholder may take the place of what is at path: nothing, a file of at most a
// placeholder's size, or the item's own unchanged file. Never a symbolic link, through which
// the write would land outside the sync folder.
bool mayReplace(const QString &path, const SyncFileItem &item);

// Sets what marks the file as a placeholder; gets the absolute path.
using Marker = std::function<Result<void, QString>(const QString &path)>;

// Makes the file at path a placeholder with the modification time, creating it when missing.
// The marker is set before any content goes: when it fails the file keeps its content, and a
// file this call created is removed again, so no half-made placeholder is left behind. A
// read-only file stays read-only.
Result<void, QString> write(const QString &path, qint64 modtime, const QLoggingCategory &category,
                            const Marker &marker = {});

// Gives an existing file the item's modification time; invalidTimeError when the item has none.
Result<Vfs::ConvertToPlaceholderResult, QString> updateModTime(const QString &path, const SyncFileItem &item,
                                                               const QLoggingCategory &category,
                                                               const QString &invalidTimeError);

// Creates the placeholders one after the other through the strategy and stops at the first
// error, which it returns; those made before stay.
Result<void, QString> createAll(Vfs &vfs, const QList<SyncFileItemPtr> &items);

} // namespace PlaceholderFile
} // namespace HKV

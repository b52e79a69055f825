#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace HKV {

// One file of the debug archive: where it lies on disk and the name it gets inside the zip.
struct DebugArchiveEntry
{
    QString localPath;
    QString entryName;
};

// Given a continuation, calls it once with the path the user chose, or an empty one.
using DebugArchivePathChooser = std::function<void(const std::function<void(const QString &path)> &continuation)>;

// The save dialog of the advanced page, starting in the user's documents.
void chooseDebugArchivePath(QWidget *parent, const std::function<void(const QString &path)> &continuation);

// The settings file, the logs and every sync folder's journal files, in archive order.
QList<DebugArchiveEntry> createDebugArchiveFileList();

// Writes the zip at path, with the command line and the build information last; true on
// success. Shows its own failure message and leaves no partial file behind.
bool createDebugArchive(const QString &path);

// The advanced page's button: asks where, writes the archive and says where it went, unless
// the page is gone by the time the answer comes.
void createDebugArchiveFromPage(QWidget *page, const DebugArchivePathChooser &chooser);

} // namespace HKV

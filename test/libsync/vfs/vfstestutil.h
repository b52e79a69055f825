#pragma once

#include "scratchdir.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace VfsTest {

// A virtual-file plug-in created by the loader, as a sync folder creates it, and started on a
// scratch sync folder with a real journal. The folder lies below the test's home in the build
// tree: extended attributes need a real file system, which the temporary folder need not be.
class PluginFolder
{
public:
    explicit PluginFolder(HKV::Vfs::Mode mode);
    ~PluginFolder();

    // Null when the plug-in could not be created.
    HKV::Vfs *vfs() const { return _vfs.get(); }
    HKV::SyncJournalDb &journal() { return *_journal; }
    // Ends with "/".
    QString root() const { return _root; }
    QString localPath(const QString &relative) const { return _root + relative; }

    static constexpr qint64 baseMtime = 1700000000;

    // A file as a sync leaves it: the content with the time on disk, its journal record, and the
    // item discovery makes of it.
    HKV::SyncFileItem addSyncedFile(const QString &path, const QByteArray &content, qint64 mtime = baseMtime);
    void addRecord(const QString &path, VAzerEnums::ItemType type, qint64 size = 1, qint64 mtime = baseMtime);
    QString writeLocal(const QString &path, const QByteArray &content, qint64 mtime = baseMtime);

private:
    ParvellTest::ScratchDir _dir;
    QString _root;
    std::unique_ptr<HKV::SyncJournalDb> _journal;
    std::unique_ptr<HKV::Vfs> _vfs;
};

// The item of a remote file of that size and time.
HKV::SyncFileItem remoteItem(const QString &path, qint64 size, qint64 mtime = PluginFolder::baseMtime);

QByteArray readFile(const QString &path);
qint64 modTime(const QString &path);
// The pin state stored for exactly the path; Inherited when none is.
HKV::PinState rawPinState(HKV::SyncJournalDb &journal, const QString &path);

} // namespace VfsTest

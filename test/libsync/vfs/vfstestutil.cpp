/*
 * Sets up a scratch sync folder with its journal and a started plug-in, and offers helpers that
 * fill it and read back the results. A test writes files and matching journal records through the
 * folder object, hands the resulting items to the plug-in, then checks content, time and pin state
 * with the free functions.
 */
#include "vfstestutil.h"

#include "filesystem.h"
#include "plugin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace VfsTest {

PluginFolder::PluginFolder(HKV::Vfs::Mode mode)
    : _dir(QDir::homePath())
{
    _root = _dir.mkpath(QStringLiteral("root")) + QLatin1Char('/');
    _journal = std::make_unique<HKV::SyncJournalDb>(_dir.filePath(QStringLiteral("journal.db")));
    _vfs = HKV::createVfsFromPlugin(mode);
    // Root and journal are already set here, so they stay usable when vfs() is null.
    if (!_vfs)
        return;
    HKV::VfsSetupParams params;
    params.filesystemPath = _root;
    params.rootPath = HKV::FileSystem::Path(QStringView(_root));
    params.remotePath = QStringLiteral("/");
    // Only borrowed: _journal keeps ownership and must outlive the plug-in.
    params.journal = _journal.get();
    _vfs->start(params);
}

PluginFolder::~PluginFolder()
{
    // The strategy uses the journal until it is gone.
    _vfs.reset();
    _journal.reset();
}

QString PluginFolder::writeLocal(const QString &path, const QByteArray &content, qint64 mtime)
{
    const QString full = _dir.writeFile(QStringLiteral("root/") + path, content);
    // Set after the write, which would otherwise leave the current time on the file.
    HKV::FileSystem::setModTime(full, mtime);
    return full;
}

void PluginFolder::addRecord(const QString &path, VAzerEnums::ItemType type, qint64 size, qint64 mtime)
{
    HKV::SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = type;
    record._fileSize = size;
    record._modtime = mtime;
    record._etag = "etag";
    record._fileId = "id-" + path.toUtf8();
    if (!_journal->setFileRecord(record))
        qFatal("cannot write the journal record of %s", qPrintable(path));
}

HKV::SyncFileItem PluginFolder::addSyncedFile(const QString &path, const QByteArray &content, qint64 mtime)
{
    writeLocal(path, content, mtime);
    addRecord(path, VAzerEnums::ItemTypeFile, content.size(), mtime);
    auto item = remoteItem(path, content.size(), mtime);
    // Previous and current values agree, so the item shows no change of size or time.
    item._previousSize = content.size();
    item._previousModtime = mtime;
    return item;
}

HKV::SyncFileItem remoteItem(const QString &path, qint64 size, qint64 mtime)
{
    HKV::SyncFileItem item;
    item._file = path;
    item._size = size;
    item._modtime = mtime;
    item._type = VAzerEnums::ItemTypeVirtualFile;
    return item;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads the same as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

qint64 modTime(const QString &path)
{
    // Whole seconds, the unit writeLocal takes, so the two compare directly.
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

HKV::PinState rawPinState(HKV::SyncJournalDb &journal, const QString &path)
{
    const auto state = journal.internalPinStates().rawForPath(path.toUtf8());
    return state ? *state : HKV::PinState::Inherited;
}

} // namespace VfsTest

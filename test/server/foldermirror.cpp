#include "foldermirror.h"

#include "servermodel.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>

#include <sys/time.h>

namespace HKV::TestServer {

FolderMirror::FolderMirror(ServerModel &model, const QString &folder, QObject *parent)
    : QObject(parent)
    , _model(model)
    , _folder(QDir(folder).absolutePath())
{
    QMutexLocker lock(&_model.mutex());
    RemoteTree &tree = _model.files();
    _writtenRootEtag = tree.find(QString())->etag;
    // The imported files are on disk already.
    for (const QString &path : tree.allPaths()) {
        const RemoteItem *item = tree.find(path);
        if (!item->isDirectory)
            _writtenEtags.insert(path, item->etag);
    }
    connect(&_timer, &QTimer::timeout, this, &FolderMirror::write);
    _timer.start(1000);
}

void FolderMirror::write()
{
    QMutexLocker lock(&_model.mutex());
    RemoteTree &tree = _model.files();
    if (tree.find(QString())->etag == _writtenRootEtag)
        return;
    _writtenRootEtag = tree.find(QString())->etag;

    const QDir base(_folder);
    for (const QString &path : tree.allPaths()) {
        const RemoteItem *item = tree.find(path);
        const QString local = base.filePath(path);
        if (item->isDirectory) {
            base.mkpath(path.isEmpty() ? QStringLiteral(".") : path);
            continue;
        }
        if (_writtenEtags.value(path) == item->etag && QFile::exists(local))
            continue;
        // A new file, not written in place: the old one may still be mapped as some item's content.
        QSaveFile file(local);
        if (!file.open(QIODevice::WriteOnly))
            continue;
        file.write(item->content);
        if (!file.commit())
            continue;
        const struct timeval times[2] = {{time_t(item->mtime), 0}, {time_t(item->mtime), 0}};
        utimes(QFile::encodeName(local).constData(), times);
        _writtenEtags.insert(path, item->etag);
    }

    // What the tree no longer has leaves the folder, deepest first.
    QStringList stale;
    QDirIterator it(_folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = base.relativeFilePath(it.next());
        const RemoteItem *item = tree.find(relative);
        if (!item || item->isDirectory != (it.fileInfo().isDir() && !it.fileInfo().isSymLink()))
            stale.append(relative);
    }
    std::sort(stale.begin(), stale.end(), std::greater<>());
    for (const QString &relative : std::as_const(stale)) {
        const QFileInfo info(base.filePath(relative));
        if (info.isDir() && !info.isSymLink())
            QDir(info.filePath()).removeRecursively();
        else
            QFile::remove(info.filePath());
        _writtenEtags.remove(relative);
    }
}

} // namespace HKV::TestServer

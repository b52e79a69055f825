#include "foldermirror.h"

#include "servermodel.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QUrl>

#include <sys/time.h>

namespace HKV::TestServer {

namespace {

// One line an item: "F" or "D", etag, file id, mtime, size and the percent-encoded path; "-"
// and the path for an item gone. The last line of a path holds.
QByteArray stateLine(const QString &path, QByteArrayView kind, const QByteArray &etag = {}, qint64 fileId = 0,
                     qint64 mtime = 0, qint64 size = 0)
{
    const QByteArray encoded = QUrl::toPercentEncoding(path, "/");
    if (kind == "-")
        return "- " + encoded + '\n';
    return kind.toByteArray() + ' ' + etag + ' ' + QByteArray::number(fileId) + ' ' + QByteArray::number(mtime) + ' '
            + QByteArray::number(size) + ' ' + encoded + '\n';
}

} // namespace

FolderMirror::FolderMirror(ServerModel &model, const QString &folder, QObject *parent)
    : QObject(parent)
    , _model(model)
    , _folder(QDir(folder).absolutePath())
    , _state(_folder + QStringLiteral(".state"))
{
    QMutexLocker lock(&_model.mutex());
    RemoteTree &tree = _model.files();
    restore(tree);

    // The imported items are on disk already; the state starts again from them.
    QSaveFile compacted(_state.fileName());
    if (compacted.open(QIODevice::WriteOnly)) {
        for (const QString &path : tree.allPaths()) {
            const RemoteItem *item = tree.find(path);
            const Written written{item->etag, item->fileId, item->mtime, item->size(), item->isDirectory};
            _written.insert(path, written);
            compacted.write(stateLine(path, item->isDirectory ? "D" : "F", item->etag, item->fileId, item->mtime,
                                      item->size()));
        }
        compacted.commit();
    }
    if (!_state.open(QIODevice::WriteOnly | QIODevice::Append))
        qWarning("Cannot write %s: etags and file ids will not survive a restart", qPrintable(_state.fileName()));

    _model.afterRequest = [this] { write(); };
}

FolderMirror::~FolderMirror()
{
    QMutexLocker lock(&_model.mutex());
    _model.afterRequest = nullptr;
}

void FolderMirror::restore(RemoteTree &tree)
{
    QFile saved(_state.fileName());
    if (!saved.open(QIODevice::ReadOnly))
        return;
    QMap<QString, Written> entries;
    while (!saved.atEnd()) {
        const QList<QByteArray> fields = saved.readLine().chopped(1).split(' ');
        if (fields.size() == 2 && fields[0] == "-") {
            const QString path = QUrl::fromPercentEncoding(fields[1]);
            // A folder's items went with it.
            auto it = entries.lowerBound(path);
            while (it != entries.end() && (it.key() == path || it.key().startsWith(path + QLatin1Char('/'))))
                it = entries.erase(it);
        } else if (fields.size() == 6 && (fields[0] == "F" || fields[0] == "D")) {
            entries.insert(QUrl::fromPercentEncoding(fields[5]),
                           {fields[1], fields[2].toLongLong(), fields[3].toLongLong(), fields[4].toLongLong(),
                            fields[0] == "D"});
        }
    }

    // An item keeps its id, and its etag while it is unchanged; what is new, changed or gone
    // gives its folders new etags, as a change through the server would have.
    QStringList fresh;
    QSet<QString> touched;
    qint64 highestId = 0;
    for (const QString &path : tree.allPaths()) {
        RemoteItem *item = tree.find(path);
        const auto entry = entries.constFind(path);
        if (entry == entries.constEnd() || entry->isDirectory != item->isDirectory) {
            fresh.append(path);
            continue;
        }
        item->fileId = entry->fileId;
        highestId = std::max(highestId, entry->fileId);
        if (item->isDirectory || (entry->size == item->size() && entry->mtime == item->mtime))
            item->etag = entry->etag;
        else
            touched.insert(path);
    }
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (!tree.contains(it.key()))
            touched.insert(RemoteTree::parentOf(it.key()));
    }
    tree.reserveFileIds(highestId);
    for (const QString &path : std::as_const(fresh)) {
        tree.find(path)->fileId = tree.newFileId();
        touched.insert(path);
    }
    for (const QString &path : std::as_const(touched)) {
        if (tree.contains(path))
            tree.touch(path);
    }
}

void FolderMirror::write()
{
    QMutexLocker lock(&_model.mutex());
    writeItem(_model.files(), QString());
    _state.flush();
}

// Every change gives the item and its folders new etags: a folder whose etag is the one
// written is unchanged below, so a request costs only the folders it changed.
void FolderMirror::writeItem(RemoteTree &tree, const QString &path)
{
    RemoteItem *item = tree.find(path);
    const QString local = localPath(path);
    const auto written = _written.constFind(path);
    const bool same = written != _written.constEnd() && written->etag == item->etag
            && written->isDirectory == item->isDirectory;
    const Written now{item->etag, item->fileId, item->mtime, item->size(), item->isDirectory};

    if (item->isDirectory) {
        if (same)
            return;
        const QFileInfo info(local);
        if (info.exists() && (!info.isDir() || info.isSymLink()))
            QFile::remove(local);
        QDir().mkpath(local);
        const QStringList children = tree.children(path);
        const QString prefix = path.isEmpty() ? QString() : path + QLatin1Char('/');
        const QSet<QString> names(children.cbegin(), children.cend());
        const QStringList onDisk
                = QDir(local).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QString &name : onDisk) {
            if (!names.contains(name))
                removeLocal(prefix + name);
        }
        for (const QString &name : children)
            writeItem(tree, prefix + name);
        record(path, now);
        return;
    }

    if (same && written->fileId == item->fileId && QFileInfo::exists(local))
        return;
    if (QFileInfo(local).isDir())
        QDir(local).removeRecursively();
    // A new file, not written in place: the old one may still be mapped as some item's content.
    QSaveFile file(local);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(item->content);
    if (!file.commit())
        return;
    const struct timeval times[2] = {{time_t(item->mtime), 0}, {time_t(item->mtime), 0}};
    utimes(QFile::encodeName(local).constData(), times);
    record(path, now);
    // From now on the file holds the body; the bytes that came with the request are let go.
    QByteArray content;
    std::shared_ptr<QFile> mapping;
    if (!item->mapping && item->size() >= RemoteTree::mapThreshold && RemoteTree::loadBody(local, content, mapping)
        && mapping && content.size() == item->size()) {
        item->content = content;
        item->mapping = std::move(mapping);
    }
}

void FolderMirror::removeLocal(const QString &path)
{
    const QString local = localPath(path);
    const QFileInfo info(local);
    if (info.isDir() && !info.isSymLink())
        QDir(local).removeRecursively();
    else
        QFile::remove(local);
    _written.remove(path);
    _state.write(stateLine(path, "-"));
}

void FolderMirror::record(const QString &path, const Written &written)
{
    _written.insert(path, written);
    _state.write(stateLine(path, written.isDirectory ? "D" : "F", written.etag, written.fileId, written.mtime,
                           written.size));
}

QString FolderMirror::localPath(const QString &path) const
{
    return path.isEmpty() ? _folder : _folder + QLatin1Char('/') + path;
}

} // namespace HKV::TestServer

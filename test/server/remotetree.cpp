/*
 * Keeps a user's remote files and folders in one sorted map from normalized path to item, with the
 * root under "". A folder's subtree is therefore one run of keys starting with "path/", which
 * descendants(), children() and usedBytes() walk from lowerBound(). Inserts go through create(),
 * which makes missing parents first, and changes end in touch(), which renews etags up to the
 * root. The class has no mutex, so calls from several threads must be serialized outside.
 */
#include "remotetree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

#include <zlib.h>

namespace HKV::TestServer {

QByteArray RemoteItem::ocId() const
{
    return QByteArray::number(fileId).rightJustified(8, '0') + "prvl";
}

RemoteTree::RemoteTree()
    : _etagSalt(QRandomGenerator::global()->bounded(1000u, 46655u))
{
    // The root must exist before anything else: create() climbs through missing parents and stops
    // here, and remove() refuses to delete it.
    create(QString(), true);
}

QString RemoteTree::normalize(const QString &path)
{
    // The added slash makes the path absolute for cleanPath() and is cut off again: "a/./b/"
    // becomes "/a/b", then "a/b"; an empty path stays empty.
    QString p = QDir::cleanPath(QLatin1Char('/') + path);
    return p.mid(1);
}

QString RemoteTree::parentOf(const QString &path)
{
    const QString p = normalize(path);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : p.left(slash);
}

QString RemoteTree::nameOf(const QString &path)
{
    const QString p = normalize(path);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

const RemoteItem *RemoteTree::find(const QString &path) const
{
    auto it = _items.constFind(normalize(path));
    return it == _items.constEnd() ? nullptr : &it.value();
}

RemoteItem *RemoteTree::find(const QString &path)
{
    auto it = _items.find(normalize(path));
    return it == _items.end() ? nullptr : &it.value();
}

bool RemoteTree::isDirectory(const QString &path) const
{
    const RemoteItem *item = find(path);
    return item && item->isDirectory;
}

std::optional<QString> RemoteTree::pathOfFileId(qint64 fileId) const
{
    for (auto it = _items.constBegin(); it != _items.constEnd(); ++it) {
        if (it->fileId == fileId)
            return it.key();
    }
    return std::nullopt;
}

RemoteItem &RemoteTree::create(const QString &path, bool directory)
{
    const QString p = normalize(path);
    // Climbs to the nearest existing folder: for "a/b/c" in an empty tree, "a" and then "a/b" are
    // created first. A file in a parent's place is removed, so that the folder gets an id of its
    // own.
    if (!p.isEmpty() && !isDirectory(parentOf(p))) {
        remove(parentOf(p));
        create(parentOf(p), true);
    }
    RemoteItem &item = _items[p];
    // operator[] adds an item with file id 0 for a new path, so another value means a replacement,
    // which keeps its id while all else is reset.
    const qint64 keptId = item.fileId;
    item = RemoteItem();
    item.isDirectory = directory;
    item.fileId = keptId ? keptId : newFileId();
    item.mtime = QDateTime::currentSecsSinceEpoch();
    item.permissions = directory ? QStringLiteral("RGDNVCK") : QStringLiteral("RGDNVW");
    touch(p);
    return item;
}

RemoteItem &RemoteTree::insertFile(const QString &path, const QByteArray &content, qint64 mtime)
{
    // Replacing the folder in place would leave its descendants in the map below a file.
    if (isDirectory(path))
        remove(path);
    RemoteItem &item = create(path, false);
    item.content = content;
    if (mtime > 0)
        item.mtime = mtime;
    return item;
}

RemoteItem &RemoteTree::insertDirectory(const QString &path)
{
    if (RemoteItem *existing = find(path); existing && existing->isDirectory)
        return *existing;
    // create() would let the folder inherit the id of a file at this path; removing that file
    // first prevents it.
    remove(path);
    return create(path, true);
}

bool RemoteTree::modifyFile(const QString &path, const QByteArray &content, qint64 mtime)
{
    RemoteItem *item = find(path);
    if (!item || item->isDirectory)
        return false;
    item->content = content;
    // The old bytes may lie in this mapping, so it is released only after content has been
    // replaced. The checksum belonged to the old bytes as well.
    item->mapping.reset();
    item->checksum.clear();
    item->mtime = mtime > 0 ? mtime : QDateTime::currentSecsSinceEpoch();
    touch(path);
    return true;
}

void RemoteTree::touch(const QString &path)
{
    QString p = normalize(path);
    // For "a/b" this renews "a/b", "a" and the root, each with a value of its own. The loop has to
    // end at the empty path itself, as the root is its own parent.
    for (;;) {
        if (RemoteItem *item = find(p))
            item->etag = newEtag();
        if (p.isEmpty())
            break;
        p = parentOf(p);
    }
}

QStringList RemoteTree::descendants(const QString &path) const
{
    const QString p = normalize(path);
    // The slash keeps "ab" out of the subtree of "a". For the root the prefix is empty and matches
    // all keys, its own "" included, which the loop skips.
    const QString prefix = p.isEmpty() ? QString() : p + QLatin1Char('/');
    QStringList result;
    for (auto it = _items.lowerBound(prefix); it != _items.constEnd() && it.key().startsWith(prefix); ++it) {
        if (!it.key().isEmpty())
            result.append(it.key());
    }
    return result;
}

QStringList RemoteTree::children(const QString &path) const
{
    const QString p = normalize(path);
    const QString prefix = p.isEmpty() ? QString() : p + QLatin1Char('/');
    QStringList result;
    // A child's own descendants follow it in one run of keys ("c/" up to "c0", as '0' comes
    // right after '/'), skipped by one lookup instead of being walked.
    for (auto it = _items.lowerBound(prefix); it != _items.constEnd() && it.key().startsWith(prefix);) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'), prefix.size());
        if (slash < 0) {
            if (it.key().size() > prefix.size())
                result.append(it.key().mid(prefix.size()));
            ++it;
        } else {
            // With prefix "a/", the key "a/b/x" leads to a search from "a/b0"; "a/b" itself was
            // listed before, as it sorts ahead of its descendants.
            it = _items.lowerBound(it.key().left(slash) + QLatin1Char('0'));
        }
    }
    return result;
}

void RemoteTree::recordDocumentBeforeLockedWrite(const QByteArray &lockToken, const QString &path)
{
    auto &before = _documentsBeforeLock[lockToken];
    const QString p = normalize(path);
    // Later writes under the same token must not overwrite the entry: if a document goes from A to
    // B to C under one lock, A stays recorded.
    if (const RemoteItem *item = find(p); item && !before.contains(p))
        before.insert(p, {item->e2ee.metadata, item->e2ee.signature});
}

void RemoteTree::rollBackLockedDocuments(const QByteArray &lockToken)
{
    // take() also ends the record, so a second rollback with this token changes nothing. A path
    // that no longer exists is skipped.
    const auto before = _documentsBeforeLock.take(lockToken);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (RemoteItem *item = find(it.key())) {
            item->e2ee.metadata = it.value().first;
            item->e2ee.signature = it.value().second;
            touch(it.key());
        }
    }
}

bool RemoteTree::remove(const QString &path)
{
    const QString p = normalize(path);
    if (p.isEmpty() || !_items.contains(p))
        return false;
    for (const QString &d : descendants(p))
        _items.remove(d);
    _items.remove(p);
    touch(parentOf(p));
    return true;
}

bool RemoteTree::rename(const QString &from, const QString &to)
{
    const QString src = normalize(from);
    const QString dst = normalize(to);
    // A folder can't go below itself ("a" to "a/b"), while the slash still allows "a" to "ab".
    if (src.isEmpty() || dst.isEmpty() || !_items.contains(src) || dst.startsWith(src + QLatin1Char('/')))
        return false;
    if (src == dst)
        return true;
    QList<QPair<QString, RemoteItem>> moved;
    // Everything is taken out of the map before remove(dst), as the target may be a folder above
    // the source: moving "a/b" to "a" would otherwise delete what is being moved.
    moved.append({dst, _items.take(src)});
    for (const QString &d : descendants(src))
        moved.append({dst + d.mid(src.size()), _items.take(d)});
    touch(parentOf(src));
    remove(dst);
    if (!isDirectory(parentOf(dst)))
        insertDirectory(parentOf(dst));
    for (auto &m : moved)
        _items.insert(m.first, std::move(m.second));
    touch(parentOf(dst));
    return true;
}

bool RemoteTree::copy(const QString &from, const QString &to)
{
    const QString src = normalize(from);
    const QString dst = normalize(to);
    if (src.isEmpty() || dst.isEmpty() || !_items.contains(src) || dst == src || dst.startsWith(src + QLatin1Char('/')))
        return false;
    QList<QPair<QString, RemoteItem>> copies;
    // Copied out first, since remove(dst) deletes the source too when the target is above it.
    // Mapped content is shared, and the copied mapping pointer keeps it readable after the
    // original goes.
    copies.append({dst, _items.value(src)});
    for (const QString &d : descendants(src))
        copies.append({dst + d.mid(src.size()), _items.value(d)});
    remove(dst);
    if (!isDirectory(parentOf(dst)))
        insertDirectory(parentOf(dst));
    for (auto &c : copies) {
        // A copy gets its own id and etag and neither kind of lock. Mtime, checksum and the
        // end-to-end metadata are carried over.
        c.second.fileId = newFileId();
        c.second.lock = RemoteLock();
        c.second.e2ee.dropLock();
        c.second.etag = newEtag();
        _items.insert(c.first, std::move(c.second));
    }
    touch(parentOf(dst));
    return true;
}

qint64 RemoteTree::usedBytes(const QString &path) const
{
    if (const RemoteItem *item = find(path); item && !item->isDirectory)
        return item->size();
    // Asked twice for every folder of a listing: summed in place, without a copy of each item.
    const QString p = normalize(path);
    const QString prefix = p.isEmpty() ? QString() : p + QLatin1Char('/');
    qint64 total = 0;
    for (auto it = _items.lowerBound(prefix); it != _items.constEnd() && it.key().startsWith(prefix); ++it) {
        if (!it.key().isEmpty())
            total += it->size();
    }
    return total;
}

qint64 RemoteTree::availableBytes() const
{
    // A negative quota is passed on unchanged. Otherwise the result stops at zero: quota 100 with
    // 130 used gives 0, not -30.
    return quotaBytes < 0 ? quotaBytes : qMax<qint64>(0, quotaBytes - usedBytes());
}

bool RemoteTree::importFolder(const QString &localPath, const QString &path)
{
    const QDir base(localPath);
    if (!base.exists())
        return false;
    insertDirectory(path);
    const QString prefix = normalize(path).isEmpty() ? QString() : normalize(path) + QLatin1Char('/');
    QDirIterator it(localPath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = prefix + base.relativeFilePath(info.filePath());
        if (info.isDir() && !info.isSymLink()) {
            // Works in whatever order the iterator delivers: a folder already made as a missing
            // parent is returned as it is and gets its local time here.
            insertDirectory(relative).mtime = info.lastModified().toSecsSinceEpoch();
            continue;
        }
        // Links to files pass and are loaded as their target's content; links to folders and
        // broken links are left out.
        if (!info.isFile())
            continue;
        QByteArray content;
        std::shared_ptr<QFile> mapping;
        // Stops at the first unreadable file; what was imported so far stays in the tree.
        if (!loadBody(info.filePath(), content, mapping))
            return false;
        RemoteItem &item = insertFile(relative, content, info.lastModified().toSecsSinceEpoch());
        item.mapping = mapping;
    }
    return true;
}

bool RemoteTree::loadBody(const QString &localPath, QByteArray &content, std::shared_ptr<QFile> &mapping)
{
    auto file = std::make_shared<QFile>(localPath);
    if (!file->open(QIODevice::ReadOnly))
        return false;
    // Large files are mapped rather than read, so that serving one costs no copy of it;
    // small ones are read, since every mapping holds a descriptor and trees of many files
    // would run out of them.
    if (file->size() < mapThreshold) {
        content = file->readAll();
        mapping.reset();
        return content.size() == file->size();
    }
    uchar *data = file->map(0, file->size());
    if (!data)
        return false;
    // No copy is made: the bytes are readable only while the QFile lives, so mapping must be kept
    // as long as content or anything sharing its data.
    content = QByteArray::fromRawData(reinterpret_cast<const char *>(data), file->size());
    mapping = std::move(file);
    return true;
}

QStringList RemoteTree::compareWithFolder(const QString &localPath, const QString &path) const
{
    QStringList differences;
    const QDir base(localPath);
    const QString root = normalize(path);
    const QString prefix = root.isEmpty() ? QString() : root + QLatin1Char('/');
    QStringList localPaths;
    QDirIterator it(localPath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = base.relativeFilePath(info.filePath());
        localPaths.append(relative);
        const RemoteItem *item = find(prefix + relative);
        if (!item) {
            differences.append(QStringLiteral("only local: ") + relative);
        } else if (item->isDirectory != info.isDir()) {
            differences.append(QStringLiteral("type differs: ") + relative);
        } else if (!item->isDirectory) {
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != item->content)
                differences.append(QStringLiteral("content differs: ") + relative);
        }
    }
    // The walk above sees local entries only; this pass finds the remote items without a local
    // counterpart.
    for (const QString &d : descendants(root)) {
        const QString relative = d.mid(prefix.size());
        if (!localPaths.contains(relative))
            differences.append(QStringLiteral("only remote: ") + relative);
    }
    differences.sort();
    return differences;
}

QByteArray RemoteTree::checksumOf(const QByteArray &content, const QByteArray &type)
{
    const QByteArray upper = type.toUpper();
    if (upper == "ADLER32") {
        uLong adler = adler32(0L, Z_NULL, 0);
        const char *data = content.constData();
        qint64 left = content.size();
        while (left > 0) {
            // zlib takes the length as a uInt, so large content goes in pieces of at most 1 GiB
            // with the sum carried on: 2.5 GiB takes three calls.
            const uInt piece = uInt(qMin<qint64>(left, 1 << 30));
            adler = adler32(adler, reinterpret_cast<const Bytef *>(data), piece);
            data += piece;
            left -= piece;
        }
        // Leading zeros are kept: empty content has the sum 1 and gives "00000001".
        return QByteArray::number(qulonglong(adler), 16).rightJustified(8, '0');
    }
    QCryptographicHash::Algorithm algorithm;
    if (upper == "MD5")
        algorithm = QCryptographicHash::Md5;
    else if (upper == "SHA1")
        algorithm = QCryptographicHash::Sha1;
    else if (upper == "SHA256")
        algorithm = QCryptographicHash::Sha256;
    else if (upper == "SHA3-256")
        algorithm = QCryptographicHash::Sha3_256;
    else
        return {};
    return QCryptographicHash::hash(content, algorithm).toHex();
}

} // namespace HKV::TestServer

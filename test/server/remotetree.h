#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>

class QFile;

namespace HKV::TestServer {

struct RemoteLock
{
    enum OwnerType { UserLock = 0, AppLock = 1, TokenLock = 2 };

    bool locked = false;
    int ownerType = UserLock;
    QString owner;
    QString ownerDisplayName;
    QString editor;
    qint64 time = 0;
    qint64 timeout = 0;
    QString token;
};

// What the server keeps of an end-to-end encrypted folder beside its flag: the metadata
// document and signature as the client sent them, and the folder's lock, which is not the
// WebDAV lock above.
struct RemoteE2eeState
{
    QByteArray metadata; // empty: none stored
    QByteArray signature;
    quint64 counter = 0; // of the last lock released without rollback
    QByteArray lockToken; // empty: not locked
    quint64 lockCounter = 0; // the counter the lock was taken with; 0: none sent
    qint64 lockedAt = 0; // when the lock was taken, by the server's clock
    // What an unlock with rollback puts back.
    QByteArray metadataBeforeLock;
    QByteArray signatureBeforeLock;

    bool isLocked() const { return !lockToken.isEmpty(); }
    void dropLock()
    {
        lockToken.clear();
        lockCounter = 0;
        lockedAt = 0;
        metadataBeforeLock.clear();
        signatureBeforeLock.clear();
    }
};

// One file or folder of a user's tree.
struct RemoteItem
{
    bool isDirectory = false;
    QByteArray content;
    std::shared_ptr<QFile> mapping; // keeps mapped file content alive
    qint64 mtime = 0; // seconds since the epoch
    QByteArray etag; // without quotes
    qint64 fileId = 0;
    QString permissions; // null: the property is not sent
    QByteArray checksum; // "TYPE:hex", as the client sent it or a test set it
    QList<int> shareTypes;
    RemoteLock lock;
    bool encrypted = false;
    RemoteE2eeState e2ee;
    // Further properties by "namespace URI:local name"; the value is inserted as XML content.
    QMap<QByteArray, QByteArray> extraProperties;

    qint64 size() const { return content.size(); }
    QByteArray ocId() const;
};

// The remote tree of one user. Paths are relative to the user's root, without leading or
// trailing '/'; "" is the root. Every change gives the item and all its ancestors new etags,
// as discovery relies on folder etags changing.
class RemoteTree
{
public:
    RemoteTree();

    const RemoteItem *find(const QString &path) const;
    RemoteItem *find(const QString &path);
    bool contains(const QString &path) const { return _items.contains(normalize(path)); }
    bool isDirectory(const QString &path) const;
    // The path of the item with this file id; none when no item has it.
    std::optional<QString> pathOfFileId(qint64 fileId) const;

    // Create or replace; missing parent folders are created.
    RemoteItem &insertFile(const QString &path, const QByteArray &content, qint64 mtime = 0);
    RemoteItem &insertDirectory(const QString &path);
    // Replace a file's content; a new etag; the mtime is now unless given.
    bool modifyFile(const QString &path, const QByteArray &content, qint64 mtime = 0);
    // Give the item and its ancestors new etags after a change made through find().
    void touch(const QString &path);
    bool remove(const QString &path);
    // Moves the item with everything below it; file ids and item etags stay.
    bool rename(const QString &from, const QString &to);
    bool copy(const QString &from, const QString &to);

    // Names of the direct children, sorted.
    QStringList children(const QString &path) const;
    // Paths of every item below path (not the item itself), sorted.
    QStringList descendants(const QString &path) const;
    QStringList allPaths() const { return _items.keys(); }

    qint64 usedBytes(const QString &path = {}) const;
    qint64 quotaBytes = -3; // available bytes for the whole tree; -3: unlimited
    qint64 availableBytes() const;
    QByteArray dataFingerprint;

    // Loads a local folder (files mapped, not copied) below path.
    bool importFolder(const QString &localPath, const QString &path = {});
    // A local file's bytes as a body: large ones mapped, with the mapping that keeps them
    // readable, small ones read. False when the file cannot be read whole.
    static bool loadBody(const QString &localPath, QByteArray &content, std::shared_ptr<QFile> &mapping);
    // Bodies of this size and more are mapped.
    static constexpr qint64 mapThreshold = 1024 * 1024;
    // Differences between this tree and a local folder, one line each; empty when equal.
    // Compares names, types and file contents.
    QStringList compareWithFolder(const QString &localPath, const QString &path = {}) const;

    // A file id no item has had yet; ids restored from elsewhere are reserved first.
    qint64 newFileId() { return ++_idCounter; }
    void reserveFileIds(qint64 highest) { _idCounter = std::max(_idCounter, highest); }

    // The documents of encrypted folders written under an end-to-end lock (the folder's own or
    // one above it), as they were before the lock's first write to each: what the lock's
    // rollback puts back. Files and folders written under the lock stay, as on a server.
    void recordDocumentBeforeLockedWrite(const QByteArray &lockToken, const QString &path);
    void rollBackLockedDocuments(const QByteArray &lockToken);
    void forgetLockedDocuments(const QByteArray &lockToken) { _documentsBeforeLock.remove(lockToken); }

    static QString normalize(const QString &path);
    static QString parentOf(const QString &path);
    static QString nameOf(const QString &path);
    static QByteArray checksumOf(const QByteArray &content, const QByteArray &type);

private:
    RemoteItem &create(const QString &path, bool directory);
    QByteArray newEtag() { return QByteArray::number(_etagSalt, 36) + QByteArray::number(++_etagCounter, 36); }

    QMap<QString, RemoteItem> _items;
    // Per lock token: folder path -> its document and signature before the first write.
    QHash<QByteArray, QMap<QString, std::pair<QByteArray, QByteArray>>> _documentsBeforeLock;
    qint64 _idCounter = 0;
    qint64 _etagCounter = 0;
    quint32 _etagSalt;
};

} // namespace HKV::TestServer

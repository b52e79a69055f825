/*
 * Checks a sync run by comparing the local folder, the server's tree and the journal, and reports
 * what it finds as lists of text lines or paths, where an empty list means nothing was found. The
 * local tree is read from disk afresh on each call, and both the agreement check and the snapshots
 * build on it. For encrypted folders the server's tree is first rebuilt with decrypted names and
 * contents, so that the same agreement check can take it in place of the real one. Snapshots hold
 * copies, so one taken before a run can be compared with one taken after it.
 */
#include "syncoracle.h"

#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "utility.h"
#include "vazer_vio_local.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>

#include <algorithm>

namespace E2ETest::SyncOracle {

using HKV::TestServer::RemoteItem;
using HKV::TestServer::RemoteTree;

// The keys come from cutting localRoot.size() characters off each full path, so localRoot must end
// with a slash: with "/tmp/a/" the file "/tmp/a/b/c.txt" gets the key "b/c.txt". Without that
// slash the keys would start with "/" and match no path of the server or the journal.
QMap<QString, LocalEntry> localTree(const QString &localRoot, QStringList *conflictCopies)
{
    QMap<QString, LocalEntry> tree;
    QDirIterator it(localRoot, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString full = it.next();
        const QString relative = full.mid(localRoot.size());
        const QStringList segments = relative.split(QLatin1Char('/'));
        // Each segment is tested, not just the last, so an ordinary file inside a folder with a
        // conflict name is left out of the tree too. The iterator still descends into such a
        // folder, and what it finds there is listed in conflictCopies as well.
        if (std::any_of(segments.cbegin(), segments.cend(), HKV::Utility::isConflictFile)) {
            if (conflictCopies)
                conflictCopies->append(relative);
            continue;
        }
        const QFileInfo info = it.fileInfo();
        vazer_file_stat_s stat;
        LocalEntry entry;
        entry.isDirectory = info.isDir();
        if (vazer_vio_local_stat(full, &stat, false) == 0) {
            entry.inode = stat.inode;
            // A folder's mtime moves when entries are made or removed in it, so it is held at 0
            // and cannot show up as a difference between two snapshots.
            entry.mtime = entry.isDirectory ? 0 : stat.modtime;
        }
        if (!entry.isDirectory) {
            entry.size = info.size();
            QFile file(full);
            // A file that cannot be opened stays in the tree with the entry's initial content, so
            // its path still counts as present locally.
            if (file.open(QIODevice::ReadOnly))
                entry.content = file.readAll();
        }
        tree.insert(relative, entry);
    }
    return tree;
}

// Works on the union of local and server paths and then looks for journal rows outside it. A
// missing side, a type mismatch or a missing row ends the checks for that path, so one cause does
// not bring a string of follow-up lines. Folder etags are not compared here; staleFolderEtags does
// that.
QStringList disagreements(const QString &localRoot, const RemoteTree &remote, HKV::SyncJournalDb &journal,
                          const QStringList &ignored)
{
    const auto isIgnored = [&ignored](const QString &path) {
        return std::any_of(ignored.cbegin(), ignored.cend(), [&path](const QString &prefix) {
            // The slash is added before the prefix test so that ignoring "a" covers "a" and "a/b"
            // but not "ab".
            return path == prefix || path.startsWith(prefix + QLatin1Char('/'));
        });
    };
    QStringList problems;
    const QMap<QString, LocalEntry> local = localTree(localRoot);
    QSet<QString> paths;
    for (auto it = local.keyBegin(); it != local.keyEnd(); ++it) {
        if (!isIgnored(*it))
            paths.insert(*it);
    }
    for (const QString &path : remote.allPaths()) {
        // The empty path is the server's root, which localTree has no entry for; kept in, it would
        // be reported as only on the server.
        if (!path.isEmpty() && !isIgnored(path))
            paths.insert(path);
    }
    // A QSet has no fixed order, so sorting keeps the report the same from run to run and puts a
    // folder ahead of what is below it.
    QStringList sorted(paths.begin(), paths.end());
    sorted.sort();

    for (const QString &path : std::as_const(sorted)) {
        const RemoteItem *remoteItem = remote.find(path);
        const auto localIt = local.constFind(path);
        if (!remoteItem) {
            problems.append(path + QStringLiteral(": only local"));
            continue;
        }
        if (localIt == local.cend()) {
            problems.append(path + QStringLiteral(": only on the server"));
            continue;
        }
        const LocalEntry &localItem = *localIt;
        if (localItem.isDirectory != remoteItem->isDirectory) {
            problems.append(path + QStringLiteral(": a folder on one side only"));
            continue;
        }
        if (!localItem.isDirectory) {
            if (localItem.content != remoteItem->content)
                problems.append(path + QStringLiteral(": content differs"));
            if (localItem.mtime != remoteItem->mtime)
                problems.append(path
                                + QStringLiteral(": mtime %1 here, %2 on the server")
                                          .arg(localItem.mtime)
                                          .arg(remoteItem->mtime));
        }

        HKV::SyncJournalFileRecord record;
        if (!journal.getFileRecord(path, &record) || !record.isValid()) {
            problems.append(path + QStringLiteral(": no journal row"));
            continue;
        }
        if (record.isDirectory() != localItem.isDirectory)
            problems.append(path + QStringLiteral(": the journal has another type"));
        if (!localItem.isDirectory && record._etag != remoteItem->etag)
            problems.append(path
                            + QStringLiteral(": journal etag %1, server %2")
                                      .arg(QString::fromUtf8(record._etag), QString::fromUtf8(remoteItem->etag)));
        // Folders are left out because localTree fills in neither their size nor their real mtime.
        // For files the journal is held against the local side here, while its etag is held
        // against the server above.
        if (!localItem.isDirectory
            && (record._fileSize != localItem.size || record._modtime != localItem.mtime
                || record._inode != localItem.inode)) {
            problems.append(path
                            + QStringLiteral(": journal size/mtime/inode %1/%2/%3, local %4/%5/%6")
                                      .arg(record._fileSize)
                                      .arg(record._modtime)
                                      .arg(record._inode)
                                      .arg(localItem.size)
                                      .arg(localItem.mtime)
                                      .arg(localItem.inode));
        }
    }

    // Catches rows that outlived their item. Ignored paths were never put into paths, so a row for
    // one of them gets a line here too.
    journal.getFilesBelowPath(QByteArray(), [&](const HKV::SyncJournalFileRecord &record) {
        if (!paths.contains(record.path()))
            problems.append(record.path() + QStringLiteral(": journal row of an item that exists nowhere"));
    });
    return problems;
}

namespace {

QString joined(const QString &folder, const QString &name)
{
    // Paths in these trees carry no leading slash, so a child of the root is "a" and not "/a".
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// The encrypted folder's metadata as the sync road reads it: fetched without a lock, its
// signature and keys verified; null with a line in problems when that fails.
QSharedPointer<HKV::FolderMetadata> fetchMetadata(const HKV::AccountPtr &account, const QString &serverPath,
                                                  const QString &topLevelPath, QStringList *problems)
{
    HKV::EncryptedFolderMetadataHandler handler(account, QLatin1Char('/') + serverPath, QStringLiteral("/"), nullptr,
                                                topLevelPath);
    // The spy must exist before the fetch starts, or a signal emitted during the call itself would
    // be missed.
    QSignalSpy finished(&handler, &HKV::EncryptedFolderMetadataHandler::fetchFinished);
    handler.fetchMetadata();
    // wait() returns true only for a new emission, so the spy is checked first; otherwise a fetch
    // that had already finished would sit out the 30 seconds and be reported as not ended.
    if (finished.isEmpty() && !finished.wait(30000)) {
        problems->append(serverPath + QStringLiteral(": the metadata fetch did not end"));
        return {};
    }
    const int code = finished.first().first().toInt();
    const auto metadata = handler.folderMetadata();
    // The code is printed in the line below to tell the cases apart: 200 there means the request
    // succeeded but the metadata is absent or invalid.
    if (code != 200 || !metadata || !metadata->isValid()) {
        problems->append(serverPath + QStringLiteral(": the metadata does not decrypt (%1)").arg(code));
        return {};
    }
    return metadata;
}

// Walks down the server's tree with two paths side by side: remote is looked up by the server
// path, out is written by the clear path. The account and the remote tree are held by reference
// and must outlive the builder, and problems must not be null.
struct ClearTreeBuilder
{
    const HKV::AccountPtr &account;
    const RemoteTree &remote;
    RemoteTree out;
    QStringList *problems;

    // The children of serverFolder, at clearFolder in the output; metadata names them when the
    // folder is encrypted. Items are copied after their children, whose insertion changes the
    // etags of every ancestor.
    void addChildren(const QString &serverFolder, const QString &clearFolder, const QString &topLevelPath)
    {
        QSharedPointer<HKV::FolderMetadata> metadata;
        const RemoteItem *folder = remote.find(serverFolder);
        if (folder && folder->encrypted) {
            metadata = fetchMetadata(account, serverFolder, topLevelPath, problems);
            // The folder itself still reaches the output, since the caller copies it after this
            // returns; only its children are missing, and the line in problems says why.
            if (!metadata)
                return;
        }
        for (const QString &name : remote.children(serverFolder)) {
            const QString serverPath = joined(serverFolder, name);
            const RemoteItem &item = *remote.find(serverPath);
            RemoteItem copy = item;
            QString clearName = name;
            if (metadata) {
                // Kept in a local because entry points into this list and is used until the end of
                // the decryption below.
                const auto files = metadata->files();
                const auto entry = std::find_if(files.cbegin(), files.cend(),
                                                [&name](const auto &file) { return file.encryptedFilename == name; });
                if (entry == files.cend()) {
                    problems->append(serverPath + QStringLiteral(": not named in the folder's metadata"));
                    continue;
                }
                clearName = entry->originalFilename;
                if (entry->isDirectory() != item.isDirectory) {
                    problems->append(serverPath + QStringLiteral(": the metadata has another type"));
                    continue;
                }
                if (!item.isDirectory) {
                    // Only the content is decrypted: the copy keeps the server's etag and mtime,
                    // which the agreement check compares with the journal and the local file. The
                    // ciphertext copied along is cleared first because this buffer receives the
                    // decrypted bytes.
                    copy.mapping.reset();
                    copy.content.clear();
                    // The stored file must end with the tag its metadata entry records; when it
                    // does not, decryption is not attempted.
                    if (!item.content.endsWith(entry->authenticationTag)
                        || !HKV::EncryptionHelper::dataDecryption(entry->encryptionKey, entry->initializationVector,
                                                                  item.content, copy.content)) {
                        problems->append(serverPath + QStringLiteral(": content does not decrypt"));
                        continue;
                    }
                }
            }
            const QString clearPath = joined(clearFolder, clearName);
            // Two different server names can lead to one clear name. Without this check the later
            // item would silently replace the earlier one in the output.
            if (out.contains(clearPath)) {
                problems->append(serverPath + QStringLiteral(": a second item named ") + clearPath);
                continue;
            }
            if (item.isDirectory) {
                out.insertDirectory(clearPath);
                // The topmost encrypted folder on the way down is fixed once and handed on, as a
                // server path. With "docs" plain and "docs/enc" encrypted, top is empty for
                // "docs", becomes "docs/enc" there and stays "docs/enc" for "docs/enc/x".
                const QString top = topLevelPath.isEmpty() && item.encrypted ? serverPath : topLevelPath;
                addChildren(serverPath, clearPath, top);
            } else {
                // The empty content only makes the entry exist; the assignment below replaces the
                // whole item.
                out.insertFile(clearPath, {});
            }
            *out.find(clearPath) = copy;
        }
    }
};

} // namespace

// Fetches metadata through the account for each encrypted folder it enters, so the server must
// still be answering. Items that cannot be resolved are left out and named in problems, which
// should be checked along with the returned tree.
RemoteTree clearTree(const HKV::AccountPtr &account, const RemoteTree &remote, QStringList *problems)
{
    ClearTreeBuilder builder{account, remote, RemoteTree(), problems};
    builder.out.dataFingerprint = remote.dataFingerprint;
    builder.addChildren(QString(), QString(), QString());
    // The root is nobody's child, so addChildren never copies it. It comes last because the
    // insertions before it change its etag.
    if (const RemoteItem *root = remote.find(QString()))
        *builder.out.find(QString()) = *root;
    return builder.out;
}

QStringList encryptedRoots(const RemoteTree &remote)
{
    QStringList roots;
    for (const QString &path : remote.allPaths()) {
        const RemoteItem *item = remote.find(path);
        const RemoteItem *parent = path.isEmpty() ? nullptr : remote.find(RemoteTree::parentOf(path));
        // Keeps only the top of each encrypted subtree: with "enc" and "enc/x" both encrypted,
        // just "enc" is returned.
        if (item->encrypted && !(parent && parent->encrypted))
            roots.append(path);
    }
    return roots;
}

QStringList staleFolderEtags(const RemoteTree &remote, HKV::SyncJournalDb &journal)
{
    QStringList stale;
    journal.getFilesBelowPath(QByteArray(), [&](const HKV::SyncJournalFileRecord &record) {
        const RemoteItem *item = remote.find(record.path());
        // A folder row with no item on the server is passed over here, as disagreements already
        // reports it.
        if (record.isDirectory() && item && item->etag != record._etag)
            stale.append(record.path());
    });
    return stale;
}

// Compares whole files and, unlike localTree, does not skip conflict copies, so content that
// survives only in one is not lost. A content listed twice is satisfied by a single file.
QList<QByteArray> lostContents(const QString &localRoot, const QList<QByteArray> &contents)
{
    QSet<QByteArray> present;
    QDirIterator it(localRoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            present.insert(file.readAll());
    }
    QList<QByteArray> lost;
    for (const QByteArray &content : contents) {
        if (!present.contains(content))
            lost.append(content);
    }
    return lost;
}

// This snapshot is the earlier state and other the later one; the wording of the lines depends on
// that order.
QStringList Snapshot::differences(const Snapshot &other) const
{
    QStringList lines;
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        // value() gives a default entry for a path that is gone, which is how a removed item gets
        // its line; the next loop then only has to look for new paths.
        if (other.local.value(it.key()) != it.value())
            lines.append(QStringLiteral("local ") + it.key());
    }
    for (auto it = other.local.cbegin(); it != other.local.cend(); ++it) {
        if (!local.contains(it.key()))
            lines.append(QStringLiteral("local new ") + it.key());
    }
    // A changed row gives two lines, its old text under "journal was" and its new text under
    // "journal now". Rows that only changed places give none.
    if (journal != other.journal) {
        for (const QString &row : journal) {
            if (!other.journal.contains(row))
                lines.append(QStringLiteral("journal was ") + row);
        }
        for (const QString &row : other.journal) {
            if (!journal.contains(row))
                lines.append(QStringLiteral("journal now ") + row);
        }
    }
    for (auto it = remoteEtags.cbegin(); it != remoteEtags.cend(); ++it) {
        if (other.remoteEtags.value(it.key()) != it.value())
            lines.append(QStringLiteral("server ") + it.key());
    }
    if (journalFolderEtags != other.journalFolderEtags)
        lines.append(QStringLiteral("journal folder etags"));
    // The loop over remoteEtags knows only the earlier paths, so an added item shows through the
    // count.
    if (other.remoteEtags.size() != remoteEtags.size())
        lines.append(QStringLiteral("server items added or removed"));
    return lines;
}

Snapshot snapshot(const QString &localRoot, const RemoteTree &remote, HKV::SyncJournalDb &journal)
{
    Snapshot s;
    s.local = localTree(localRoot);
    journal.getFilesBelowPath(QByteArray(), [&s](const HKV::SyncJournalFileRecord &r) {
        // Folder etags go into a map of their own and their row text gets an empty etag, so a
        // changed folder etag yields the one general line in differences instead of a pair of row
        // lines.
        if (r.isDirectory())
            s.journalFolderEtags.insert(r.path(), r._etag);
        // In one pass: a path may hold "%2", which a later arg() would fill.
        s.journal.append(QStringLiteral("%1 type %2 size %3 mtime %4 inode %5 etag %6 id %7 perm %8")
                                 .arg(r.path(), QString::number(int(r._type)), QString::number(r._fileSize),
                                      QString::number(r._modtime), QString::number(r._inode),
                                      QString::fromUtf8(r.isDirectory() ? QByteArray() : r._etag),
                                      QString::fromUtf8(r._fileId), QString::fromUtf8(r._remotePerm.toDbValue())));
    });
    // On the server side the etag alone stands for an item's state; contents are not kept.
    for (const QString &path : remote.allPaths())
        s.remoteEtags.insert(path, remote.find(path)->etag);
    return s;
}

} // namespace E2ETest::SyncOracle

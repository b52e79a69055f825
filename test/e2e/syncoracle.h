#pragma once

#include "remotetree.h"
#include "syncfwd.h"
#include "syncjournaldb.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace E2ETest {

// One entry of a local tree as the oracle compares it.
struct LocalEntry
{
    bool isDirectory = false;
    qint64 size = 0;
    qint64 mtime = 0;
    quint64 inode = 0;
    QByteArray content;

    bool operator==(const LocalEntry &other) const = default;
};

// What the end-to-end suite checks after every run.
namespace SyncOracle {

// The local tree by relative path, conflict copies (and what a folder's copy holds) left out (they stay local unless
// the server wants them): every conflict copy is listed in conflictCopies when given.
QMap<QString, LocalEntry> localTree(const QString &localRoot, QStringList *conflictCopies = nullptr);

// Where the local tree, the server tree and the journal disagree, one line each: names and
// types on all three, sizes, contents and modification times of files, etags of files in the
// journal against the server, and no journal row for an item that exists nowhere. Items at or
// below an ignored path (excluded or not selected for sync) are left out on every side.
QStringList disagreements(const QString &localRoot, const HKV::TestServer::RemoteTree &remote,
                          HKV::SyncJournalDb &journal, const QStringList &ignored = {});
// The server tree as its user reads it: below an encrypted folder every item under the name
// the folder's metadata (fetched and verified through the account) gives it, files with their
// decrypted content; etags, ids and modification times as the server keeps them. What does not
// decrypt (no metadata, an item the metadata does not name, content that fails its tag) is
// left out with a line in problems.
HKV::TestServer::RemoteTree clearTree(const HKV::AccountPtr &account, const HKV::TestServer::RemoteTree &remote,
                                      QStringList *problems);
// The top-level encrypted folders of a server tree, by their server paths.
QStringList encryptedRoots(const HKV::TestServer::RemoteTree &remote);

// Folders whose journal etag is not the server's: the next run lists them again.
QStringList staleFolderEtags(const HKV::TestServer::RemoteTree &remote, HKV::SyncJournalDb &journal);

// The contents that no local file holds, conflict copies included: content that was lost.
QList<QByteArray> lostContents(const QString &localRoot, const QList<QByteArray> &contents);

// Everything a run could change, to prove that a run changed nothing.
struct Snapshot
{
    QMap<QString, LocalEntry> local;
    QStringList journal; // the rows, folder etags left out
    QMap<QString, QByteArray> journalFolderEtags;
    QMap<QString, QByteArray> remoteEtags;

    bool operator==(const Snapshot &other) const = default;
    // The lines that differ, for a failure message.
    QStringList differences(const Snapshot &other) const;
};
Snapshot snapshot(const QString &localRoot, const HKV::TestServer::RemoteTree &remote, HKV::SyncJournalDb &journal);

} // namespace SyncOracle

} // namespace E2ETest

#pragma once

#include "account.h"
#include "discoveryphase.h"
#include "excludedfiles.h"
#include "scratchdir.h"
#include "server.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncoptions.h"

#include <QMap>
#include <QString>

#include <functional>
#include <memory>

namespace DiscoveryTest {

// A fresh in-process server with an account of its default user, for tests of single jobs.
class ServerWithAccount
{
public:
    // Drops the previous server and account (their replies first) and makes new ones.
    void reset();
    // Drops both; for cleanupTestCase.
    void clear();

    std::unique_ptr<HKV::TestServer::Server> server;
    HKV::AccountPtr account;
};

// One discovery run to its end on real parts: a scratch local folder, a journal file in it,
// the test server with an account on it, and the phase with a root directory job. Between runs
// a test changes the two trees and the journal; items collects what the last run decided.
class DiscoveryHarness
{
public:
    enum class Front { InProcess, Loopback };

    explicit DiscoveryHarness(Front front = Front::InProcess);
    ~DiscoveryHarness();

    HKV::TestServer::Server &server() { return *_server; }
    HKV::TestServer::RemoteTree &remote() { return _server->files(); }
    HKV::AccountPtr account() const { return _account; }
    // Ends with "/".
    QString localRoot() const { return _localRoot; }
    HKV::SyncJournalDb &journal() { return *_journal; }

    static constexpr qint64 baseMtime = 1700000000;

    void writeLocal(const QString &path, const QByteArray &content, qint64 mtime = baseMtime);
    void mkdirLocal(const QString &path);
    void removeLocal(const QString &path);
    // The item on both sides and its journal row, as a completed sync leaves them.
    void addSynced(const QString &path, const QByteArray &content, qint64 mtime = baseMtime);
    void addSyncedDir(const QString &path);
    // Journal row of an item present on both sides, from their current state.
    void recordSynced(const QString &path);
    // The file system gave the inode of the deleted item to the new local item reusedBy, as ext4
    // gives a freed one to the next new folder: the journal row of deleted names it now.
    // A reused folder is one made after the deleted one's clock tick, as it is after a sync: its
    // birth time differs where the file system gives one.
    void reuseInode(const QString &deleted, const QString &reusedBy);
    // The journal row of path holds no birth time, as one of a client that kept none.
    void forgetBirthTime(const QString &path);
    // From now on to the harness's end the local file system gives no birth times, as many do:
    // set before the first synced item, so that the journal holds none either.
    void hideBirthTimes();
    bool fileSystemGivesBirthTimes() const;

    // Copied into each run's phase before configure.
    HKV::SyncOptions options;
    // Called on the fresh phase before the root job starts.
    std::function<void(HKV::DiscoveryPhase &)> configure;

    // A fresh phase and root job, run to finished() or fatalError(); true without fatal error.
    bool run();
    int runTimeoutMs = 30000;
    // False drops the items that need nothing done (instruction NONE) as they arrive, as the
    // engine does, so that a run's memory is discovery's own.
    bool keepUnchangedItems = true;

    // By the item's _file, from the last run.
    QMap<QString, HKV::SyncFileItemPtr> items;
    QString fatalError;
    HKV::ErrorCategory fatalCategory = HKV::ErrorCategory::NoError;
    HKV::DiscoveryPhase *phase() const { return _phase.get(); }
    // Requests of the last run.
    int propfinds() const;
    int maxInFlight() const;

    // "INSTRUCTION direction" of the item, "-" when there is none: compact for table rows.
    QString describe(const QString &path) const;

private:
    std::unique_ptr<HKV::TestServer::Server> _server;
    HKV::AccountPtr _account;
    ParvellTest::ScratchDir _dir;
    QString _localRoot;
    std::unique_ptr<HKV::SyncJournalDb> _journal;
    std::unique_ptr<ExcludedFiles> _excludes;
    std::unique_ptr<HKV::DiscoveryPhase> _phase;
    int _requestsBefore = 0;
    bool _birthTimesHidden = false;
};

// No item of the harness's last run deletes anything, on either side.
bool noRemovals(const DiscoveryHarness &h);

} // namespace DiscoveryTest

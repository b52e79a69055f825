/*
 * Sets up a scratch folder, a journal and a test server with an account, and drives one discovery
 * pass at a time over them. Helpers change the local tree, the server's tree and the journal rows
 * between passes. run() then makes a fresh phase on these shared parts, waits in an event loop for
 * its end and gathers the reported items by path, for describe() and noRemovals() to read. A
 * failed check inside a helper marks the test as failed but returns from that helper only, so the
 * calling test goes on.
 */
#include "discoverytestutil.h"

#include "networktestutil.h"
#include "processdirectoryjob.h"
#include "vazer_vio_local.h"
#include "vazerenums.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMetaEnum>
#include <QTest>
#include <QTimer>

namespace DiscoveryTest {

using namespace HKV;

void ServerWithAccount::reset()
{
    // The assignment below destroys the old server, so the account on it and its pending deletes
    // have to be gone first.
    clear();
    server = std::make_unique<TestServer::Server>();
    account = NetworkTest::inProcessAccount(*server);
}

void ServerWithAccount::clear()
{
    account.reset();
    NetworkTest::flushDeferredDeletes();
}

DiscoveryHarness::DiscoveryHarness(Front front)
    : _server(std::make_unique<TestServer::Server>())
{
    NetworkTest::flushDeferredDeletes();
    // The trailing slash matters: the helpers append relative paths directly, so "a/b.txt" becomes
    // ".../sync/a/b.txt".
    _localRoot = _dir.path() + QStringLiteral("/sync/");
    QDir().mkpath(_localRoot);
    if (front == Front::Loopback) {
        _server->startLoopback();
        _account = NetworkTest::loopbackAccount(*_server);
    } else {
        _account = NetworkTest::inProcessAccount(*_server);
    }
    // Beside the synced folder, so that it is never part of a listing.
    _journal = std::make_unique<SyncJournalDb>(_dir.path() + QStringLiteral("/journal.db"));
    _excludes = std::make_unique<ExcludedFiles>(_localRoot);
}

DiscoveryHarness::~DiscoveryHarness()
{
    // The phase holds raw pointers to the journal and the exclude list, so it goes first. The
    // deferred deletes are flushed here in the body, while the server, a member, still exists.
    _phase.reset();
    _account.reset();
    NetworkTest::flushDeferredDeletes();
    // The switch is not tied to one harness; left on, it would hide birth times from the next one
    // too.
    if (_birthTimesHidden)
        vazer_vio_local_hide_birth_times(false);
}

void DiscoveryHarness::writeLocal(const QString &path, const QByteArray &content, qint64 mtime)
{
    const QString full = _localRoot + path;
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(full));
    file.write(content);
    file.close();
    // Set after closing, because writing out buffered content would move the time to now.
    QCOMPARE(c_utimes(full, mtime), 0);
}

void DiscoveryHarness::mkdirLocal(const QString &path)
{
    QVERIFY(QDir().mkpath(_localRoot + path));
}

void DiscoveryHarness::removeLocal(const QString &path)
{
    const QString full = _localRoot + path;
    // isDir() follows links, so a link to a folder is sorted out here and removed as a link,
    // leaving its target alone.
    if (QFileInfo(full).isDir() && !QFileInfo(full).isSymLink())
        QVERIFY(QDir(full).removeRecursively());
    else
        QVERIFY(QFile::remove(full));
}

void DiscoveryHarness::addSynced(const QString &path, const QByteArray &content, qint64 mtime)
{
    // For "a/b/c.txt" on empty trees this makes and records "a", then "a/b", then the file. A
    // parent the server already has is taken as it is and gets no journal row here.
    const QString parent = TestServer::RemoteTree::parentOf(path);
    if (!parent.isEmpty() && !remote().contains(parent))
        addSyncedDir(parent);
    writeLocal(path, content, mtime);
    remote().insertFile(path, content, mtime);
    // Last, since the row is built from the local file and the server item made just above.
    recordSynced(path);
}

void DiscoveryHarness::addSyncedDir(const QString &path)
{
    const QString parent = TestServer::RemoteTree::parentOf(path);
    if (!parent.isEmpty() && !remote().contains(parent))
        addSyncedDir(parent);
    mkdirLocal(path);
    // The server's folder may exist already; then only the local folder and the journal row are
    // added.
    if (!remote().contains(path))
        remote().insertDirectory(path);
    recordSynced(path);
}

void DiscoveryHarness::recordSynced(const QString &path)
{
    const TestServer::RemoteItem *item = remote().find(path);
    QVERIFY2(item, qPrintable(path));
    vazer_file_stat_s stat;
    QCOMPARE(vazer_vio_local_stat(_localRoot + path, &stat, false), 0);

    SyncJournalFileRecord rec;
    // Inode and birth time come from the local item; etag, file id, permissions and checksum come
    // from the server's.
    rec._path = path.toUtf8();
    rec._type = item->isDirectory ? VAzerEnums::ItemTypeDirectory : VAzerEnums::ItemTypeFile;
    rec._inode = stat.inode;
    rec._birthtime = stat.birthtime;
    // A folder's row takes the local time, a file's the server's. A local file written with
    // another time therefore differs from its row.
    rec._modtime = item->isDirectory ? stat.modtime : item->mtime;
    rec._fileSize = item->isDirectory ? 0 : item->size();
    rec._etag = item->etag;
    rec._fileId = item->ocId();
    if (!item->permissions.isEmpty()) {
        rec._remotePerm = RemotePermissions::fromServerString(
                item->permissions, RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty,
                QMap<QString, QString>());
    }
    rec._checksumHeader = item->checksum;
    QVERIFY(_journal->setFileRecord(rec));
    // Every change on the server gives the ancestors new etags: keep their rows current too.
    for (QString parent = TestServer::RemoteTree::parentOf(path); !parent.isEmpty();
         parent = TestServer::RemoteTree::parentOf(parent)) {
        SyncJournalFileRecord parentRec;
        // For "a/b/c.txt" this visits "a/b", then "a". An ancestor without a valid row is skipped,
        // not given one.
        if (_journal->getFileRecord(parent, &parentRec) && parentRec.isValid()) {
            parentRec._etag = remote().find(parent)->etag;
            QVERIFY(_journal->setFileRecord(parentRec));
        }
    }
}

void DiscoveryHarness::reuseInode(const QString &deleted, const QString &reusedBy)
{
    // The deleted item must be gone from disk while its journal row is still there.
    QVERIFY(!QFileInfo::exists(_localRoot + deleted));
    SyncJournalFileRecord rec;
    QVERIFY(_journal->getFileRecord(deleted, &rec) && rec.isValid());
    vazer_file_stat_s stat;
    QCOMPARE(vazer_vio_local_stat(_localRoot + reusedBy, &stat, false), 0);
    if (stat.type == VAzerEnums::ItemTypeDirectory && stat.birthtime != 0 && stat.birthtime == rec._birthtime) {
        // Made within the clock tick the deleted one was made in, which a folder made after a
        // sync never is: made again once the clock has moved on.
        const QString full = _localRoot + reusedBy;
        const QString remade = _dir.path() + QStringLiteral("/remade");
        QTRY_VERIFY_WITH_TIMEOUT(QDir().mkdir(remade) && vazer_vio_local_stat(remade, &stat, false) == 0
                                         && (stat.birthtime != rec._birthtime || !QDir().rmdir(remade)),
                                 10000);
        // Hidden entries are included because rmdir() below removes only an empty folder.
        const QStringList children = QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &child : children)
            QVERIFY(QFile::rename(full + QLatin1Char('/') + child, remade + QLatin1Char('/') + child));
        QVERIFY(QDir().rmdir(full));
        QVERIFY(QFile::rename(remade, full));
        QCOMPARE(vazer_vio_local_stat(full, &stat, false), 0);
    }
    QVERIFY(stat.birthtime == 0 || stat.type != VAzerEnums::ItemTypeDirectory || stat.birthtime != rec._birthtime);
    // Only the inode changes: path, birth time and etag in the row stay those of the deleted item.
    rec._inode = stat.inode;
    QVERIFY(_journal->setFileRecord(rec));
}

void DiscoveryHarness::forgetBirthTime(const QString &path)
{
    SyncJournalFileRecord rec;
    QVERIFY(_journal->getFileRecord(path, &rec) && rec.isValid());
    // Zero stands for "no birth time", as the comparisons in reuseInode() treat it.
    rec._birthtime = 0;
    QVERIFY(_journal->setFileRecord(rec));
}

void DiscoveryHarness::hideBirthTimes()
{
    _birthTimesHidden = true;
    vazer_vio_local_hide_birth_times(true);
}

bool DiscoveryHarness::fileSystemGivesBirthTimes() const
{
    // Asked of Qt, not of the reader under test: a reader that lost them fails the rows.
    return !_birthTimesHidden && QFileInfo(_localRoot).birthTime().isValid();
}

bool DiscoveryHarness::run()
{
    items.clear();
    fatalError.clear();
    fatalCategory = ErrorCategory::NoError;
    // The old phase and its deferred deletes go before the log is cleared, so that the request
    // counts cover the new run only.
    _phase.reset();
    NetworkTest::flushDeferredDeletes();
    _server->log.clear();

    _phase = std::make_unique<DiscoveryPhase>();
    DiscoveryPhase &phase = *_phase;
    phase._account = _account;
    phase._journal = _journal.get();
    phase._localRootPath = _localRoot;
    phase._remoteRootPath = QStringLiteral("/");
    phase._syncOptions = options;
    phase._excludedFiles = _excludes.get();
    phase._shouldDiscoverLocally = [](const QString &) { return true; };
    bool ok = false;
    phase.setSelectiveSyncBlackList(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok));
    phase.setSelectiveSyncWhiteList(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok));
    _excludes->reloadExcludeFiles();
    // Called after the defaults are in place, so a test can override any of them.
    if (configure)
        configure(phase);

    // An event loop rather than polling: listings come back as queued events, and a poll that
    // sleeps between rounds would dominate the run's time.
    QEventLoop loop;
    bool done = false;
    const auto finish = [&done, &loop] {
        done = true;
        loop.quit();
    };
    QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, &phase, [this](const SyncFileItemPtr &item) {
        if (!keepUnchangedItems && item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NONE)
            return;
        // A rename reports its source's removal first and withdraws it later (instruction NONE)
        // in favour of the rename item: the live decision wins. Two live ones are a fault.
        const SyncFileItemPtr earlier = items.value(item->_file);
        // Items are shared pointers, so an instruction withdrawn later also shows on the stored
        // one. A stored REMOVE that has since become NONE is replaced by the next item for that
        // path, while a NONE arriving after a live item is dropped.
        if (!earlier || earlier->_instruction == VAzerEnums::VAZER_INSTRUCTION_NONE)
            items.insert(item->_file, item);
        else if (item->_instruction != VAzerEnums::VAZER_INSTRUCTION_NONE && earlier != item)
            qWarning("Item reported twice: %s", qPrintable(item->_file));
    });
    QObject::connect(&phase, &DiscoveryPhase::finished, &phase, finish);
    QObject::connect(&phase, &DiscoveryPhase::fatalError, &phase,
                     [this, &finish](const QString &error, ErrorCategory category) {
                         // The first error is kept; later ones only end the loop again.
                         if (fatalError.isEmpty()) {
                             fatalError = error;
                             fatalCategory = category;
                         }
                         finish();
                     });

    auto *root = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal,
                                         _journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0), &phase);
    phase.startJob(root);
    QTimer::singleShot(runTimeoutMs, &loop, &QEventLoop::quit);
    // The phase may end inside startJob(), when quitting the loop has no effect yet; entering it
    // then would wait for the timeout.
    if (!done)
        loop.exec();
    // The timer quits the loop without setting done, which tells a timeout from a real end.
    if (!done)
        fatalError = QStringLiteral("discovery did not finish");
    return fatalError.isEmpty();
}

int DiscoveryHarness::propfinds() const
{
    return _server->log.count("PROPFIND");
}

int DiscoveryHarness::maxInFlight() const
{
    return _server->log.maxInFlight();
}

QString DiscoveryHarness::describe(const QString &path) const
{
    const SyncFileItemPtr item = items.value(path);
    if (!item)
        return QStringLiteral("-");
    // An instruction value without a key of its own gives an empty name.
    QString instruction
            = QString::fromLatin1(QMetaEnum::fromType<VAzerEnums::SyncInstructions>().valueToKey(item->_instruction));
    instruction.remove(QStringLiteral("VAZER_INSTRUCTION_"));
    static const char *const directions[] = {"", " up", " down"};
    // For example, VAZER_INSTRUCTION_SYNC with direction 1 reads "SYNC up", and direction 0 adds
    // nothing. The modulo keeps larger values inside the three entries.
    return instruction + QLatin1String(directions[item->_direction % 3]);
}

bool noRemovals(const DiscoveryHarness &h)
{
    // An empty map passes, so the result means something only after run() has succeeded.
    for (const SyncFileItemPtr &item : h.items) {
        if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_REMOVE) {
            qWarning("Unexpected removal of %s", qPrintable(item->_file));
            return false;
        }
    }
    return true;
}

} // namespace DiscoveryTest

/*
 * Runs HydrationJob against a test server and checks the bytes it leaves in the target file, the
 * signals it emits and the requests it sends. init() builds a fresh server, account, scratch
 * directory, journal and vfs before each data row. A test then sets up server files and journal
 * records, which agree or deliberately disagree, and calls hydrate(), which runs one job to its
 * end and returns the signals it counted. Tests that need a real connection switch to a loopback
 * account and must call startVfs() again before hydrating.
 */
#include "account.h"
#include "filesizelimit.h"
#include "hydrationjob.h"
#include "networktestutil.h"
#include "remotetree.h"
#include "requestlog.h"
#include "scratchdir.h"
#include "server.h"
#include "servermodel.h"
#include "syncjournaldb.h"
#include "vfsoff.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

// The folder's strategy as the hydration sees it: setup parameters, a suffix, needSync().
class TestVfs : public VfsOff
{
public:
    // Empty unless a row of targets() sets it; init() creates a new object per row, so a value
    // never carries over.
    QString suffix;
    QString fileSuffix() const override { return suffix; }
};

// Repeats the alphabet, so content(28) is a to z followed by ab. A truncated or partly overwritten
// file therefore compares unequal to the expected data.
QByteArray content(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('a' + i % 26);
    return data;
}

} // namespace

// The members depend on one another: the vfs holds a raw pointer to the journal, and the journal's
// database lies in the scratch directory. init() and cleanup() keep the order this needs.
class TestHydration : public QObject
{
    Q_OBJECT

    std::unique_ptr<Server> _server;
    AccountPtr _account;
    std::unique_ptr<ParvellTest::ScratchDir> _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    std::unique_ptr<TestVfs> _vfs;
    QString _root;

    // Signals are counted instead of flagged, so that a job which ends twice, or both finishes and
    // fails, is caught by the comparisons.
    struct Outcome
    {
        int finished = 0;
        QStringList errors;
        int needSync = 0;
    };

    // Hands over whatever _account holds at the time of the call, so a test that replaces the
    // account has to call it again.
    void startVfs()
    {
        VfsSetupParams params;
        params.filesystemPath = _root;
        params.remotePath = QStringLiteral("/");
        params.account = _account;
        params.journal = _journal.get();
        _vfs->start(params);
    }

    // The path is relative to the sync folder, without a leading slash. The size goes into the
    // journal only, so a test can make it differ from what the server holds. A failing QVERIFY
    // marks the test as failed but returns from this helper alone.
    void addRecord(const QString &path, const QByteArray &fileId, qint64 size)
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = VAzerEnums::ItemTypeVirtualFile;
        record._fileId = fileId;
        record._fileSize = size;
        record._etag = "etag";
        record._modtime = 1000;
        QVERIFY(_journal->setFileRecord(record));
    }

    // Runs one job and returns what it signalled. The optional callback acts on the job after
    // start() has returned and before this function waits on the event loop.
    Outcome hydrate(const QByteArray &fileId, const QString &target,
                    const std::function<void(HydrationJob *)> &during = {})
    {
        // Declared before the job so that it is destroyed after it, since the lambdas below write
        // to it by reference.
        Outcome outcome;
        auto job = std::make_unique<HydrationJob>(_vfs.get(), fileId, std::make_unique<QFile>(target));
        job->setTargetFile(target);
        // Connected before start(), so that a failure reported from within start() is counted too.
        connect(job.get(), &HydrationJob::finished, this, [&] { ++outcome.finished; });
        connect(job.get(), &HydrationJob::error, this, [&](const QString &error) { outcome.errors.append(error); });
        connect(_vfs.get(), &Vfs::needSync, this, [&] { ++outcome.needSync; });
        job->start();
        if (during)
            during(job.get());
        // Waits for the first finished or error signal, for at most 10 seconds. A timeout only
        // warns here; both counts then stay zero and the caller's comparisons fail.
        if (!QTest::qWaitFor([&] { return outcome.finished + outcome.errors.size() > 0; }, 10000))
            qWarning() << "hydration did not end";
        // Gives signals still queued behind the first one a chance to be counted.
        QCoreApplication::processEvents();
        // The vfs outlives this call while the lambda refers to the local outcome, so the
        // connection must not remain. The job's own connections end with the job.
        disconnect(_vfs.get(), &Vfs::needSync, this, nullptr);
        return outcome;
    }

    // An unreadable file yields a marker instead of an empty array, so comparing with QByteArray()
    // proves that the file exists and is empty.
    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<Server>();
        _account = NetworkTest::inProcessAccount(*_server);
        _dir = std::make_unique<ParvellTest::ScratchDir>();
        // Ends with a slash, so tests append relative paths directly.
        _root = _dir->mkpath(QStringLiteral("sync")) + QLatin1Char('/');
        // Lies beside the sync folder, not in it.
        _journal = std::make_unique<SyncJournalDb>(_dir->filePath(QStringLiteral("journal.db")));
        _vfs = std::make_unique<TestVfs>();
        startVfs();
    }

    // Tears down users before what they use: the vfs before the journal it points to, the account
    // before the server, and the scratch directory last.
    void cleanup()
    {
        _vfs.reset();
        _journal.reset();
        _account.reset();
        NetworkTest::flushDeferredDeletes();
        _server.reset();
        _dir.reset();
    }

    void sizes_data()
    {
        QTest::addColumn<qint64>("serverSize");
        QTest::addColumn<qint64>("recordSize");
        QTest::addColumn<bool>("chunked"); // loopback, without Content-Length
        // An empty text means the row must succeed.
        QTest::addColumn<QString>("error");
        QTest::newRow("matching") << qint64(900) << qint64(900) << false << QString();
        QTest::newRow("server announces more") << qint64(1000) << qint64(900) << false
                                               << "Unexpected file size transferred. Expected 900 received 1000";
        // Without an announced length the received size counts as 0, so a record of 900 is refused
        // although the server holds 900 bytes. In the next row 0 equals 0 and the job succeeds.
        QTest::newRow("no length for a non-empty record")
                << qint64(900) << qint64(900) << true << "Unexpected file size transferred. Expected 900 received 0";
        QTest::newRow("no length for an empty record") << qint64(0) << qint64(0) << true << QString();
    }

    void sizes()
    {
        QFETCH(qint64, serverSize);
        QFETCH(qint64, recordSize);
        QFETCH(bool, chunked);
        QFETCH(QString, error);
        if (chunked) {
            QVERIFY(_server->startLoopback());
            _account = NetworkTest::loopbackAccount(*_server);
            _server->model.chunkedResponses = true;
            startVfs();
        }
        const QByteArray data = content(serverSize);
        _server->files().insertFile(QStringLiteral("dir/a.bin"), data);
        // QFile does not create parent folders, so the target could not be opened without this.
        QDir().mkpath(_root + QStringLiteral("dir"));
        addRecord(QStringLiteral("dir/a.bin"), "id-1", recordSize);

        const Outcome outcome = hydrate("id-1", _root + QStringLiteral("dir/a.bin"));
        if (error.isEmpty()) {
            QCOMPARE(outcome.errors, QStringList());
            QCOMPARE(outcome.finished, 1);
            QCOMPARE(readFile(_root + QStringLiteral("dir/a.bin")), data);
            QCOMPARE(outcome.needSync, 0);
        } else {
            QCOMPARE(outcome.errors, QStringList{error});
            QCOMPARE(outcome.finished, 0);
            // A size mismatch must also ask for a sync, exactly once.
            QCOMPARE(outcome.needSync, 1);
        }
        // Only the row with 1000 against 900 gets here. The target exists but has received no
        // byte.
        if (serverSize != recordSize)
            QCOMPARE(readFile(_root + QStringLiteral("dir/a.bin")), QByteArray()); // refused before writing
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("unknown id") << "unknown id";
        QTest::newRow("device cannot open") << "device";
        QTest::newRow("404") << "404";
        QTest::newRow("body cut short") << "cut";
    }

    void failures()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("cut")) {
            QVERIFY(_server->startLoopback());
            _account = NetworkTest::loopbackAccount(*_server);
            startVfs();
            FaultActions drop;
            // The connection breaks after 40000 of the 100000 body bytes, which leaves the target
            // short.
            drop.drop = FaultActions::Drop::InBody;
            drop.dropAfterBodyBytes = 40000;
            _server->faults.addActions("GET", {}, drop);
        }
        // For the 404 row the journal knows the file but the server does not.
        if (kind != QLatin1String("404"))
            _server->files().insertFile(QStringLiteral("a.bin"), content(100000));
        addRecord(QStringLiteral("a.bin"), "id-1", 100000);
        QString target = _root + QStringLiteral("a.bin");
        if (kind == QLatin1String("device")) {
            // The folder "missing" is never created, so opening the target fails. The matching
            // record keeps the id lookup from being the cause.
            addRecord(QStringLiteral("missing/a.bin"), "id-2", 100000);
            target = _root + QStringLiteral("missing/a.bin");
        }
        const QByteArray id = kind == QLatin1String("unknown id") ? "nope"
                : kind == QLatin1String("device")                 ? "id-2"
                                                                  : "id-1";

        const Outcome outcome = hydrate(id, target);
        QCOMPARE(outcome.finished, 0);
        QCOMPARE(outcome.errors.size(), 1);
        if (kind == QLatin1String("unknown id")) {
            QCOMPARE(outcome.errors.first(), QStringLiteral("Failed to find fileId: nope in db"));
            QCOMPARE(outcome.needSync, 1);
        } else if (kind == QLatin1String("device")) {
            // Opening fails locally, before any download and without asking for a sync.
            QCOMPARE(_server->log.count("GET"), 0);
            QCOMPARE(outcome.needSync, 0);
        } else if (kind == QLatin1String("404")) {
            QVERIFY(!outcome.errors.first().isEmpty());
        }
        if (kind == QLatin1String("cut"))
            QVERIFY(readFile(target).size() < 100000);
    }

    // A disk that fills up during the download fails the hydration: the program that opened the
    // placeholder must not be handed a file that lacks its end.
    void fullDisk()
    {
        const QByteArray data = content(5000);
        _server->files().insertFile(QStringLiteral("a.bin"), data);
        // Writes the journal before the size limit applies.
        addRecord(QStringLiteral("a.bin"), "id-1", data.size());
        const QString target = _root + QStringLiteral("a.bin");
        // Lives outside the block, so the limit is lifted before the results are checked.
        Outcome outcome;
        {
            // Writes past 4000 bytes fail; the journal is only read meanwhile.
            ParvellTest::FileSizeLimit limit(4000);
            QVERIFY(limit.isActive());
            outcome = hydrate("id-1", target);
        }
        QCOMPARE(outcome.finished, 0);
        QCOMPARE(outcome.errors, QStringList{ParvellTest::FileSizeLimit::failureText()});
        QVERIFY(readFile(target).size() < data.size());
    }

    // The target must be the file the id names: another file, a path outside the folder, or an
    // escape by ".." is never written (and never even opened, which would empty it).
    void targets_data()
    {
        QTest::addColumn<QString>("target"); // relative to the sync folder, or absolute
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("the file") << "dir/a.bin" << QString() << true;
        // Allowed because the record's path dir/a.bin plus the suffix gives the target. The same
        // name is refused further down, where the suffix is empty.
        QTest::newRow("its placeholder name") << "dir/a.bin.parvell"
                                              << ".parvell" << true;
        QTest::newRow("another file") << "dir/other.txt" << QString() << false;
        QTest::newRow("escape by dot-dot") << "../outside.txt" << QString() << false;
        // targets() maps this to outside.txt in the scratch directory, the same file that the
        // dot-dot row reaches by another spelling.
        QTest::newRow("outside the folder") << "/outside.txt" << QString() << false;
        QTest::newRow("suffix name without suffix mode") << "dir/a.bin.parvell" << QString() << false;
        QTest::newRow("no target") << "" << QString() << false;
        QTest::newRow("through a linked folder") << "link/a.bin" << QString() << false;
    }

    void targets()
    {
        QFETCH(QString, target);
        QFETCH(QString, suffix);
        QFETCH(bool, allowed);
        _vfs->suffix = suffix;
        const QByteArray data = content(500);
        _server->files().insertFile(QStringLiteral("dir/a.bin"), data);
        addRecord(QStringLiteral("dir/a.bin"), "id-1", data.size());
        QDir().mkpath(_root + QStringLiteral("dir"));
        QString path;
        if (target.startsWith(QLatin1String("link/"))) {
            // The record's own path, but its folder links elsewhere.
            addRecord(QStringLiteral("link/a.bin"), "id-link", data.size());
            // Must exist before the target is written below, so that the content lands in the
            // linked folder. The path matches the record as text, yet leads out of the sync
            // folder.
            QVERIFY(QFile::link(_dir->mkpath(QStringLiteral("elsewhere")), _root + QStringLiteral("link")));
        }
        if (target == QLatin1String("/outside.txt"))
            path = _dir->filePath(QStringLiteral("outside.txt"));
        else if (!target.isEmpty())
            path = _root + target;
        // Existing content shows whether a refused target was emptied or overwritten. An allowed
        // one must end up with exactly the 500 server bytes.
        if (!path.isEmpty())
            _dir->writeFile(QDir(_dir->path()).relativeFilePath(path), "precious");

        const Outcome outcome = hydrate(target.startsWith(QLatin1String("link/")) ? "id-link" : "id-1", path);
        QCOMPARE(outcome.finished, allowed ? 1 : 0);
        QCOMPARE(outcome.errors.size(), allowed ? 0 : 1);
        if (!path.isEmpty())
            QCOMPARE(readFile(path), allowed ? data : QByteArray("precious"));
        if (!allowed)
            QCOMPARE(_server->log.count("GET"), 0);
    }

    // What the server holds under an encrypted item's clear name is no file of the user's, and
    // asking for it tells the server the name: refused before any request.
    void encryptedFilesAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("mangledName");
        QTest::addColumn<bool>("plainOnServer");
        QTest::newRow("nothing at the clear name") << "enc/a.bin" << QByteArray("enc/4f1c09") << false;
        QTest::newRow("plain file at the clear name") << "enc/a.bin" << QByteArray("enc/4f1c09") << true;
        QTest::newRow("nested folder") << "enc/sub/a.bin" << QByteArray("enc/9b2e/4f1c09") << true;
        // Held as plain in a folder encrypted since: its clear name is still the folder's secret.
        QTest::newRow("no random name") << "enc/a.bin" << QByteArray() << true;
    }
    void encryptedFilesAreRefused()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, mangledName);
        QFETCH(bool, plainOnServer);
        // Marks the top folder as encrypted. In the row without a mangled name, this record is the
        // only sign that the file belongs to an encrypted folder.
        SyncJournalFileRecord folder;
        folder._path = "enc";
        folder._type = VAzerEnums::ItemTypeDirectory;
        folder._fileId = "id-enc";
        folder._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(_journal->setFileRecord(folder));
        addRecord(path, "id-1", 500);
        // addRecord() sets no mangled name, so the record is read back, changed and stored again.
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(path, &record));
        record._e2eMangledName = mangledName;
        QVERIFY(_journal->setFileRecord(record));
        // With a file at the clear name a download could succeed, so the refusal cannot come from
        // a 404.
        if (plainOnServer)
            _server->files().insertFile(path, content(500));
        QDir().mkpath(QFileInfo(_root + path).path());
        _dir->writeFile(QStringLiteral("sync/") + path, "");

        const Outcome outcome = hydrate("id-1", _root + path);
        QCOMPARE(outcome.finished, 0);
        QCOMPARE(outcome.errors.size(), 1);
        QVERIFY2(outcome.errors.first().contains(QStringLiteral("\"Make Always Available Locally\"")),
                 qPrintable(outcome.errors.first()));
        // Counts requests of every kind, not just GET, because any of them could reveal the name.
        QCOMPARE(_server->log.entries().size(), 0);
        QCOMPARE(readFile(_root + path), QByteArray());
    }

    // Aborting straight after the start has no effect: the job still finishes once and the target
    // holds all 50000 bytes.
    void abortChangesNothing()
    {
        const QByteArray data = content(50000);
        _server->files().insertFile(QStringLiteral("a.bin"), data);
        addRecord(QStringLiteral("a.bin"), "id-1", data.size());
        const Outcome outcome
                = hydrate("id-1", _root + QStringLiteral("a.bin"), [](HydrationJob *job) { job->abort(); });
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(readFile(_root + QStringLiteral("a.bin")), data);
    }
};

// Provides the QCoreApplication whose event loop hydrate() relies on, without a GUI. The moc
// include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestHydration)
#include "testhydration.moc"

/*
 * Exercises the upload of one local file as a job against a modelled server, checking it from both
 * ends. A test sets up the server tree, the journal and a local file, usually runs the job to its
 * status, then compares that status and the item's fields with the request log, the server's copy
 * and the journal. Faults added to the server before a run decide how it answers. Data functions
 * feed rows to the test of the same name, and a fresh fixture is built for each row, so a test
 * changes capabilities, chunk size and faults before its job starts. The last tests examine the
 * upload device and the time-out rule without running an upload.
 */
#include "account.h"
#include "conflictrecord.h"
#include "envguard.h"
#include "filesystem.h"
#include "itemjobtestutil.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "polljob.h"
#include "propagateuploadfilev1.h"
#include "propagationtestutil.h"
#include "putfilejob.h"
#include "remotetree.h"
#include "requestlog.h"
#include "servermodel.h"
#include "syncjournaldb.h"
#include "transferjobs.h"
#include "uploaddevice.h"
#include "uploadtestutil.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace HKV::TestServer;
using namespace PropagationTest;
using namespace UploadTest;
using namespace std::chrono_literals;
using I = VAzerEnums::SyncInstructions;

namespace {

// Prefix of the request paths in the server's log. Fault patterns are built by appending a file
// name to it, and putPaths() cuts it off again, so it has to agree with the user the server model
// serves.
const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");

// The upload with the protected parts a test needs.
class UploadJob : public PropagateUploadFileV1
{
public:
    using PropagateUploadFileCommon::adjustLastJobTimeout;
    using PropagateUploadFileV1::PropagateUploadFileV1;
    // Lets the abort test reach the network request in flight, which it needs in order to see
    // whether that request is still running after the abort.
    const QList<AbstractNetworkJob *> &jobs() const { return _jobs; }
};

} // namespace

class TestUpload : public ItemJobTestBase
{
    Q_OBJECT

    RemoteTree &files() { return _env->server->files(); }

    // Writes the file for this test's fixture and returns its item. The default age of an hour
    // keeps it far beyond the two-second minimum that fileAge() pins down, so that an ordinary
    // test is not turned away with "Local file changed during sync."
    SyncFileItemPtr localFile(const QString &file, const QByteArray &data, I instruction = I::VAZER_INSTRUCTION_NEW,
                              qint64 ageSeconds = 3600)
    {
        // The qualification is needed: the bare name would find this member, which hides the
        // helper of the same name in the namespace.
        return UploadTest::localFile(*_env->fixture, file, data, instruction, ageSeconds);
    }

    // The journal's resume record of a chunked upload of item.
    void storeChunkedUpload(const SyncFileItemPtr &item, int chunk, uint transferId)
    {
        // Size and modification time are copied from the item, so the record describes the very
        // file the job is about to send. Call this after localFile() and before the job runs.
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._chunk = chunk;
        info._transferid = transferId;
        info._size = item->_size;
        info._modtime = item->_modtime;
        journal()->setUploadInfo(item->_file, info);
    }

    // Changes only the chunk size: the options are copied, altered and handed back, so the others
    // keep their values. Tests call it before they create the job.
    void setChunkSize(qint64 chunkSize)
    {
        SyncOptions options = propagator()->syncOptions();
        options._initialChunkSize = chunkSize;
        propagator()->setSyncOptions(options);
    }

    // Builds the older kind of upload directly, without the factory's choice between two kinds. A
    // file larger than one chunk is therefore still sent in the old named chunks that the tests
    // below look for.
    UploadJob *uploadJob(const SyncFileItemPtr &item) { return new UploadJob(propagator(), item); }

    // Asks the log anew on every call, so the answer grows while a job runs and starts from
    // nothing after log.clear().
    QList<RequestLog::Entry> puts() const { return _env->server->log.find("PUT"); }

    // The paths of the PUT requests below the user's root.
    QStringList putPaths() const
    {
        // Cuts by length without comparing the prefix, so it relies on the PUTs lying under
        // davRoot: "/remote.php/dav/files/alice/f.bin" loses its first 28 characters and leaves
        // "f.bin".
        QStringList out;
        for (const RequestLog::Entry &entry : puts())
            out.append(entry.path.mid(davRoot.size()));
        return out;
    }

    // The upload record of a path, to be judged by its _valid flag. The tests expect an invalid
    // one after a successful upload and a valid one while there is something to resume.
    SyncJournalDb::UploadInfo storedUpload(const QString &file) { return journal()->getUploadInfo(file); }

private Q_SLOTS:
    // Qt Test calls this before every row. The account gets a copy of the model's capabilities as
    // a variant map, so a test that changes the model afterwards has to pass them to the account
    // again.
    void init()
    {
        _env = std::make_unique<ServerFixture>();
        _env->account->setCapabilities(_env->server->model.capabilities.toVariantMap());
    }

    // Runs after every row, also a failed one. The clock is set through a static function and
    // would outlive the fixture, so a time pinned by fileAge() has to be taken back here or the
    // next test would measure file ages against it.
    void cleanup()
    {
        PropagateUploadFileCommon::setClock({});
        _env.reset();
    }

    // The first five columns are what the upload starts from, the last two what its PUT must
    // carry. An empty lazyOps means that the variable is not set at all, and an empty ifMatch that
    // no condition is sent.
    void requestHeaders_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<bool>("deleteExisting");
        QTest::addColumn<QByteArray>("lazyOps");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<QByteArray>("ifMatch");
        QTest::addColumn<bool>("lazyHeader");

        // The instructions travel through the table as plain integers, and the test casts them
        // back to the enum.
        const int sync = int(I::VAZER_INSTRUCTION_SYNC);
        const int fresh = int(I::VAZER_INSTRUCTION_NEW);
        QTest::newRow("changed file with an etag")
                << sync << QByteArray("E") << false << QByteArray() << false << QByteArray("\"E\"") << false;
        // The literal text "empty_etag" is a marker and not a version, so it must not turn into an
        // If-Match header although the item is a changed file.
        QTest::newRow("empty_etag") << sync << QByteArray("empty_etag") << false << QByteArray() << false
                                    << QByteArray() << false;
        // The item does have an etag here, which shows that the instruction decides: a new file is
        // sent without a condition.
        QTest::newRow("new file") << fresh << QByteArray("E") << false << QByteArray() << false << QByteArray()
                                  << false;
        QTest::newRow("replaces another type") << int(I::VAZER_INSTRUCTION_TYPE_CHANGE) << QByteArray("E") << true
                                               << QByteArray() << false << QByteArray() << false;
        QTest::newRow("lazy operations") << fresh << QByteArray() << false << QByteArray("1") << false << QByteArray()
                                         << true;
        QTest::newRow("lazy operations off")
                << fresh << QByteArray() << false << QByteArray("0") << false << QByteArray() << false;
        // Together with the "0" row this shows that the variable is read as a number. Merely being
        // set does not switch the header on.
        QTest::newRow("lazy operations not a number")
                << fresh << QByteArray() << false << QByteArray("yes") << false << QByteArray() << false;
        QTest::newRow("conflict file") << fresh << QByteArray() << false << QByteArray() << true << QByteArray()
                                       << false;
    }

    // The common headers of one PUT, through the factory that the propagator uses.
    void requestHeaders()
    {
        QFETCH(int, instruction);
        QFETCH(QByteArray, etag);
        QFETCH(bool, deleteExisting);
        QFETCH(QByteArray, lazyOps);
        QFETCH(bool, conflict);
        QFETCH(QByteArray, ifMatch);
        QFETCH(bool, lazyHeader);

        // Unsetting is done explicitly for the rows without a value, so that a variable in the
        // shell that runs the tests cannot switch the header on.
        ParvellTest::EnvGuard env;
        if (lazyOps.isEmpty())
            env.unset("QUENMARK_LAZYOPS");
        else
            env.set("QUENMARK_LAZYOPS", lazyOps);
        const QString name = QStringLiteral("a.txt");
        auto item = localFile(name, "hello", I(instruction));
        item->_etag = etag;
        // The PUT of a changed file is conditional on the item's etag, so the server's old copy is
        // given the same one. For the first row both sides hold E and the header reads "E" with
        // its quotes.
        if (instruction == int(I::VAZER_INSTRUCTION_SYNC)) {
            RemoteItem &remote = files().insertFile(name, "old");
            remote.etag = etag;
        }
        // The row's etag E gives way to the etag of the folder just created, because the DELETE
        // that comes first is conditional on it.
        if (deleteExisting) {
            // The folder as discovery saw it.
            item->_etag = files().insertDirectory(name).etag;
            // Known in the server's preferred type, so the upload goes on straight from the
            // DELETE's answer.
            item->_checksumHeader = "SHA1:" + QCryptographicHash::hash("hello", QCryptographicHash::Sha1).toHex();
        }
        // The record is stored under the name of the file being uploaded, which is how the job
        // finds it. Its fields come back below as the QM-Conflict headers, for instance
        // baseModtime 1234 as the text "1234".
        if (conflict) {
            ConflictRecord record;
            record.path = name.toUtf8();
            record.baseFileId = "base-id";
            record.baseModtime = 1234;
            record.baseEtag = "base-etag";
            record.initialBasePath = "orig.txt";
            journal()->setConflictRecord(record);
        }

        TransferJobs factory;
        // The third argument asks for the server's item to be deleted before the upload, which the
        // DELETE count below confirms: one for the row that replaces a folder and none for the
        // others.
        auto *job = factory.createUploadJob(propagator(), item, deleteExisting);
        QCOMPARE(runJob(job), SyncFileItem::Success);
        QCOMPARE(files().find(name)->content, QByteArray("hello"));
        QCOMPARE(_env->server->log.count("DELETE"), deleteExisting ? 1 : 0);

        QCOMPARE(puts().size(), 1);
        const RequestLog::Entry put = puts().first();
        QCOMPARE(put.header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(put.header("X-QM-Mtime"), QByteArray::number(item->_modtime));
        // The total length is that of the whole file, 5 bytes for "hello". A file that fits in one
        // chunk also goes without the QM-Chunked mark.
        QCOMPARE(put.header("QM-Total-Length"), QByteArray("5"));
        QVERIFY(!hasHeader(put.headers, "QM-Chunked"));
        QVERIFY(put.header("QM-Checksum").startsWith("SHA1:"));
        // An empty expected value is matched by a header that is absent. Where presence itself
        // matters, as for QM-LazyOps on the next line, hasHeader() is asked instead.
        QCOMPARE(put.header("If-Match"), ifMatch);
        QCOMPARE(hasHeader(put.headers, "QM-LazyOps"), lazyHeader);
        QCOMPARE(put.header("QM-Conflict"), conflict ? QByteArray("1") : QByteArray());
        QCOMPARE(put.header("QM-ConflictBaseFileId"), conflict ? QByteArray("base-id") : QByteArray());
        QCOMPARE(put.header("QM-ConflictBaseMtime"), conflict ? QByteArray("1234") : QByteArray());
        QCOMPARE(put.header("QM-ConflictBaseEtag"), conflict ? QByteArray("base-etag") : QByteArray());
        QCOMPARE(put.header("QM-ConflictInitialBasePath"), conflict ? QByteArray("orig.txt") : QByteArray());

        // Success must reach the journal too: the file's record takes the etag and id that the
        // server now holds, so that the next discovery finds nothing to do. The upload record has
        // to be gone, as nothing is left to resume.
        SyncJournalFileRecord record;
        QVERIFY(journal()->getFileRecord(name, &record) && record.isValid());
        QCOMPARE(record._etag, files().find(name)->etag);
        QCOMPARE(record._fileId, files().find(name)->ocId());
        QVERIFY(!storedUpload(name)._valid);
    }

    // The checksum the upload is sent with, and how often the file is read for checksums, by the
    // types the server lists beside its preferred SHA1 and what discovery knew of the file.
    void checksumReads_data()
    {
        QTest::addColumn<QJsonValue>("supportedTypes");
        QTest::addColumn<QByteArray>("discovered");
        QTest::addColumn<int>("reads");

        // A null value leaves the capability without any types, the case of a server that does not
        // say which checksums it checks.
        const QJsonValue none;
        QTest::newRow("preferred type listed") << QJsonValue(QJsonArray{"SHA1", "MD5"}) << QByteArray() << 1;
        QTest::newRow("no types listed") << none << QByteArray() << 1;
        // The file is still sent with SHA1, the preferred type, even though the list names only
        // MD5.
        QTest::newRow("only another type listed") << QJsonValue(QJsonArray{"MD5"}) << QByteArray() << 1;
        // Known to discovery, and sent as it is where the server checks the type; elsewhere read
        // once, as the file may have changed since (the stale checksum must not go out).
        QTest::newRow("discovered, preferred type listed")
                << QJsonValue(QJsonArray{"SHA1"}) << QByteArray("SHA1:aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d") << 0;
        // "SHA1:0123" is not the digest of "hello", so passing it on would fail the comparison of
        // QM-Checksum with the digest computed in the test. One read is the price of replacing it.
        QTest::newRow("stale discovered, no types listed") << none << QByteArray("SHA1:0123") << 1;
    }

    void checksumReads()
    {
        QFETCH(QJsonValue, supportedTypes);
        QFETCH(QByteArray, discovered);
        QFETCH(int, reads);

        // init() has already given the account the old capabilities, so the changed ones are
        // handed over again before the job is created.
        _env->server->model.setCapability(QStringLiteral("checksums/supportedTypes"), supportedTypes);
        _env->account->setCapabilities(_env->server->model.capabilities.toVariantMap());
        const QByteArray content = "hello";
        const QByteArray sha1 = "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        auto item = localFile(QStringLiteral("a.txt"), content);
        item->_checksumHeader = discovered;

        // Reads are counted through debug messages of the checksum code, so that logging category
        // has to be enabled before the job runs.
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.sync.checksums.debug=true"));
        // A failing QCOMPARE returns from the test at once. The guard resets the filter rules on
        // that path as well, so that later tests do not run with the extra logging.
        const auto restoreLogging = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        ParvellTest::LogCapture capture;
        TransferJobs factory;
        QCOMPARE(runJob(factory.createUploadJob(propagator(), item, false)), SyncFileItem::Success);
        // The count hangs on the words "checksum of" in the log message. Rewording that message
        // breaks this test without any change in how often the file is read.
        QCOMPARE(capture.count(QStringLiteral("checksum of")), reads);

        QCOMPARE(puts().size(), 1);
        QCOMPARE(puts().first().header("QM-Checksum"), sha1);
        QCOMPARE(files().find(QStringLiteral("a.txt"))->content, content);
    }

    // A file replacing a server folder deletes only the folder discovery saw: content another
    // device put into it since is kept, and nothing is uploaded over it.
    void typeChangeDeletesOnlyTheDiscoveredFolder_data()
    {
        QTest::addColumn<bool>("changedOnServer");
        QTest::newRow("unchanged") << false;
        QTest::newRow("gained a file after discovery") << true;
    }
    void typeChangeDeletesOnlyTheDiscoveredFolder()
    {
        QFETCH(bool, changedOnServer);
        const QString name = QStringLiteral("x");
        // Inserting the file also brings its folder x into being, and it is the folder's etag that
        // the item needs.
        files().insertFile(QStringLiteral("x/old.txt"), "old");
        auto item = localFile(name, "file now", I::VAZER_INSTRUCTION_TYPE_CHANGE);
        // Taken before the second file is added. The order matters: read afterwards, it would be
        // the new etag and the server would have no reason to refuse the DELETE.
        const QByteArray discoveredEtag = files().find(name)->etag;
        item->_etag = discoveredEtag;
        if (changedOnServer)
            files().insertFile(QStringLiteral("x/added.txt"), "added elsewhere");

        TransferJobs factory;
        const auto status = runJob(factory.createUploadJob(propagator(), item, true));
        const auto deletes = _env->server->log.find("DELETE");
        // The DELETE is sent in both rows, because the client cannot know of the change. It is the
        // quoted etag in If-Match that lets the server refuse with 412.
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes.first().header("If-Match"), '"' + discoveredEtag + '"');
        if (changedOnServer) {
            QCOMPARE(status, SyncFileItem::SoftError);
            QCOMPARE(item->_httpErrorCode, 412);
            // The refused item stays undone, so a further sync is requested, which can discover
            // what the folder holds now.
            QVERIFY(propagator()->_anotherSyncNeeded);
            QCOMPARE(files().find(QStringLiteral("x/added.txt"))->content, QByteArray("added elsewhere"));
            QCOMPARE(puts().size(), 0);
        } else {
            QCOMPARE(status, SyncFileItem::Success);
            QCOMPARE(files().find(name)->content, QByteArray("file now"));
        }
    }

    void uploadKind_data()
    {
        // The boundary is inclusive with a chunk size of 100: 100 bytes still count as one chunk,
        // and 101 are the first size that may use the newer chunking.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("serverChunkingNg");
        QTest::addColumn<bool>("v1");
        QTest::newRow("one chunk") << qint64(100) << true << true;
        QTest::newRow("above one chunk") << qint64(101) << true << false;
        QTest::newRow("above one chunk, old server") << qint64(101) << false << true;
    }

    // Only a file larger than one chunk goes out by the newer chunking, and only when the
    // server offers it.
    void uploadKind()
    {
        QFETCH(qint64, size);
        QFETCH(bool, serverChunkingNg);
        QFETCH(bool, v1);
        if (!serverChunkingNg) {
            // A null value stands for a server that does not announce the newer chunking. The
            // account has to be told again, since init() gave it the capability.
            _env->server->model.setCapability(QStringLiteral("dav/chunking"), QJsonValue());
            _env->account->setCapabilities(_env->server->model.capabilities.toVariantMap());
        }
        setChunkSize(100);
        // The job is created but not started, so the size set on the item is all the factory needs
        // and no content is written.
        auto item = makeItem(QStringLiteral("f.bin"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
        item->_size = size;
        TransferJobs factory;
        // Nothing runs this job and so nothing else would free it. The smart pointer owns it, also
        // when a check fails early.
        std::unique_ptr<PropagateItemJob> job(factory.createUploadJob(propagator(), item, false));
        QVERIFY(qobject_cast<PropagateUploadFileCommon *>(job.get()));
        // The common base was confirmed on the line before, so a failed cast here means an upload
        // of the other kind and not some unrelated job.
        QCOMPARE(qobject_cast<PropagateUploadFileV1 *>(job.get()) != nullptr, v1);
    }

    void fileAge_data()
    {
        // Age is the clock minus the modification time, negative for a file dated in the future.
        // The rows bracket both ends of the window: ages from -9999 to 1999 ms count as still
        // changing, while -10000 and 2000 already do not.
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("changing");
        QTest::newRow("modified 1 s ago") << qint64(1000) << true;
        QTest::newRow("just under the minimum age") << qint64(1999) << true;
        QTest::newRow("at the minimum age") << qint64(2000) << false;
        QTest::newRow("modified 3 s ago") << qint64(3000) << false;
        QTest::newRow("9 s in the future") << qint64(-9000) << true;
        QTest::newRow("just under 10 s in the future") << qint64(-9999) << true;
        QTest::newRow("10 s in the future") << qint64(-10000) << false;
        QTest::newRow("11 s in the future") << qint64(-11000) << false;
    }

    // A file written to a moment ago waits for the next run; a clock far off does not hold it.
    // The age is measured against a pinned clock: the real one moves on while a loaded machine
    // runs the test.
    void fileAge()
    {
        QFETCH(qint64, ageMs);
        QFETCH(bool, changing);
        SyncFileItem item;
        item._modtime = 1700000000;
        // Modification times are in seconds and the clock in milliseconds. For an age of 1999 the
        // clock therefore stands at 1700000001999, one millisecond short of the minimum.
        PropagateUploadFileCommon::setClock([at = item._modtime * 1000 + ageMs] { return at; });
        QCOMPARE(PropagateUploadFileCommon::fileIsStillChanging(item), changing);

        // One row is enough to show what the job does with the answer; the others only test the
        // decision itself.
        if (ageMs != 1000)
            return;
        // This file has its own modification time, so the clock is pinned again relative to that.
        // It stays exactly one second ahead however long the test takes.
        auto fresh = localFile(QStringLiteral("fresh.txt"), "new", I::VAZER_INSTRUCTION_NEW, 1);
        PropagateUploadFileCommon::setClock([at = fresh->_modtime * 1000 + ageMs] { return at; });
        QCOMPARE(runJob(uploadJob(fresh)), SyncFileItem::SoftError);
        QCOMPARE(fresh->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(propagator()->_anotherSyncNeeded);
        QVERIFY(puts().isEmpty());

        // Once old enough, the same file goes out.
        PropagateUploadFileCommon::setClock([at = fresh->_modtime * 1000 + 2000] { return at; });
        // The refused run left its message in the item. The copy starts with the message cleared,
        // as an item from a new discovery would, and keeps the same file and modification time.
        auto settled = SyncFileItemPtr::create(*fresh);
        settled->_errorString.clear();
        QCOMPARE(runJob(uploadJob(settled)), SyncFileItem::Success);
        QCOMPARE(files().find(QStringLiteral("fresh.txt"))->content, QByteArray("new"));
    }

    void sizeSinceDiscovery_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<qint64>("discoveredSize");
        QTest::addColumn<int>("status");
        QTest::newRow("new file, same size")
                << int(I::VAZER_INSTRUCTION_NEW) << qint64(5) << int(SyncFileItem::Success);
        QTest::newRow("new file, grew") << int(I::VAZER_INSTRUCTION_NEW) << qint64(3) << int(SyncFileItem::SoftError);
        // A new file that discovery saw with size 0 is exempt from the comparison: it grew from 0
        // to 5 bytes and is uploaded all the same.
        QTest::newRow("new file seen empty")
                << int(I::VAZER_INSTRUCTION_NEW) << qint64(0) << int(SyncFileItem::Success);
        // The same growth from 3 to 5 bytes that holds back a new file does not hold back a
        // changed one.
        QTest::newRow("changed file, grew")
                << int(I::VAZER_INSTRUCTION_SYNC) << qint64(3) << int(SyncFileItem::Success);
    }

    // Only a new file whose size moved since discovery is held back; what goes out is the size now.
    void sizeSinceDiscovery()
    {
        QFETCH(int, instruction);
        QFETCH(qint64, discoveredSize);
        QFETCH(int, status);
        auto item = localFile(QStringLiteral("a.txt"), "12345", I(instruction));
        // The file on disk has 5 bytes. Overwriting the item's size afterwards plays the part of a
        // discovery that saw another size.
        item->_size = discoveredSize;
        QCOMPARE(int(runJob(uploadJob(item))), status);
        if (status == SyncFileItem::Success) {
            QCOMPARE(files().find(QStringLiteral("a.txt"))->content, QByteArray("12345"));
            // The job corrects the item to the size it really sent, so 0 or 3 becomes 5.
            QCOMPARE(item->_size, 5);
        } else {
            QCOMPARE(item->_errorString, QStringLiteral("Local file changed during sync."));
            QVERIFY(puts().isEmpty());
        }
    }

    // After a 507 the folder's guess refuses, before any byte is sent, what is not smaller.
    void quotaAfter507()
    {
        // The folder is needed on both sides, on the server to take the PUT and locally to hold
        // the files written below.
        files().insertDirectory(QStringLiteral("dir"));
        QDir().mkpath(local(QStringLiteral("dir")));
        files().quotaBytes = 500;
        QSignalSpy insufficient(propagator(), &QuenmarkPropagator::insufficientRemoteStorage);

        auto big = localFile(QStringLiteral("dir/big.bin"), patterned(1000));
        QCOMPARE(runJob(uploadJob(big)), SyncFileItem::DetailError);
        QCOMPARE(big->_httpErrorCode, 507);
        QVERIFY(big->_errorString.contains(QStringLiteral("exceeds the quota for the folder")));
        // The guess is one byte less than the size that was refused, 1000 - 1 = 999, filed under
        // the folder and not under the sync root.
        QCOMPARE(propagator()->_folderQuota.value(QStringLiteral("dir")), 999);
        QVERIFY(!propagator()->_folderQuota.contains(QStringLiteral(".")));
        QCOMPARE(insufficient.size(), 1);
        QCOMPARE(puts().size(), 1);

        // With this setting the server takes the 999-byte file below, so the refusal of same.bin
        // in between comes from the client's guess alone. The PUT count, still 1, proves it.
        files().quotaBytes = -3;
        auto same = localFile(QStringLiteral("dir/same.bin"), patterned(1000));
        QCOMPARE(runJob(uploadJob(same)), SyncFileItem::DetailError);
        QCOMPARE(same->_httpErrorCode, 507);
        QCOMPARE(insufficient.size(), 2);
        QCOMPARE(puts().size(), 1);

        // Exactly as large as the guess and therefore allowed. The upload then uses the guess up,
        // 999 - 999 = 0.
        auto smaller = localFile(QStringLiteral("dir/smaller.bin"), patterned(999));
        QCOMPARE(runJob(uploadJob(smaller)), SyncFileItem::Success);
        QCOMPARE(propagator()->_folderQuota.value(QStringLiteral("dir")), 0);

        // A file in the sync folder itself is filed under ".".
        files().quotaBytes = 10;
        // The used-up guess for dir does not apply to the root. This PUT reaches the server, is
        // refused there, and leaves 100 - 1 = 99 as the root's own guess.
        auto root = localFile(QStringLiteral("root.bin"), patterned(100));
        QCOMPARE(runJob(uploadJob(root)), SyncFileItem::DetailError);
        QCOMPARE(propagator()->_folderQuota.value(QStringLiteral(".")), 99);
    }

    void staleLock_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("412") << 412;
        QTest::newRow("423") << 423;
    }

    // The server refused a lock token this client holds no more: it is forgotten, another sync
    // follows, and only a 412 makes the next discovery ask the server about the path again.
    void staleLock()
    {
        QFETCH(int, status);
        const QString name = QStringLiteral("dir/a.txt");
        files().insertDirectory(QStringLiteral("dir"));
        QDir().mkpath(local(QStringLiteral("dir")));
        // The parent folder needs a journal record of its own, because the difference between the
        // two statuses shows in that record's etag.
        addRecord(journal(), QStringLiteral("dir"), VAzerEnums::ItemTypeDirectory);
        SyncJournalFileRecord record;
        record._path = name.toUtf8();
        record._type = VAzerEnums::ItemTypeFile;
        record._etag = "E";
        record._modtime = 1000;
        record._lockstate._locked = true;
        record._lockstate._lockToken = QStringLiteral("token-1");
        QVERIFY(journal()->setFileRecord(record));

        // The lock is known in two places, the journal record above and this item. The test
        // expects it to be dropped from both, as a token left in either could be sent again.
        auto item = localFile(name, "hello", I::VAZER_INSTRUCTION_SYNC);
        item->_etag = "E";
        item->_locked = SyncFileItemEnums::LockedItem;
        item->_lockOwnerType = SyncFileItemEnums::TokenLock;
        item->_lockToken = QStringLiteral("token-1");
        _env->server->faults.addStatus("PUT", davRoot + name, status);

        QVERIFY(runJob(uploadJob(item)) != SyncFileItem::Success);
        QCOMPARE(int(item->_httpErrorCode), status);
        // The token travels in the If header as a lock token URI. This shows that the server was
        // really asked with the stale lock before the client forgot it.
        QCOMPARE(puts().first().header("If").contains("opaquelocktoken:token-1"), true);
        QVERIFY(item->_lockToken.isEmpty());
        QCOMPARE(item->_locked, SyncFileItemEnums::UnlockedItem);
        QVERIFY(propagator()->_anotherSyncNeeded);
        QVERIFY(journal()->getFileRecord(name, &record));
        QVERIFY(record._lockstate._lockToken.isEmpty());
        QVERIFY(!record._lockstate._locked);
        SyncJournalFileRecord dir;
        QVERIFY(journal()->getFileRecord(QStringLiteral("dir"), &dir));
        // One comparison serves both rows: after a 412 the parent's etag must be "_invalid_", and
        // after a 423 it must not be. The marker is what makes discovery distrust the stored
        // folder.
        QCOMPARE(dir._etag == "_invalid_", status == 412);
    }

    // Repeated 412s count in the upload record; the fourth deletes it, so that the next attempt
    // starts from the first chunk.
    void resettingErrors()
    {
        const QString name = QStringLiteral("a.txt");
        auto item = localFile(name, patterned(30), I::VAZER_INSTRUCTION_SYNC);
        // The server's copy shares the item's etag, so the only source of a 412 is the fault added
        // below.
        files().insertFile(name, "old").etag = "E";
        item->_etag = "E";
        setChunkSize(10);
        // 30 bytes in chunks of 10 make three chunks, and the record says to go on at chunk 1.
        // Without a valid record there would be no transfer id 77 to watch over the attempts.
        storeChunkedUpload(item, 1, 77);
        // The trailing asterisk is needed because the chunks are not sent to a.txt itself but to
        // longer names that begin with it.
        _env->server->faults.addStatus("PUT", davRoot + name + QStringLiteral("*"), 412);

        for (int attempt = 1; attempt <= 4; ++attempt) {
            // A run writes its outcome into the item, so each attempt gets a new copy. What
            // connects the attempts is the journal alone.
            auto again = SyncFileItemPtr::create(*item);
            QVERIFY(runJob(uploadJob(again)) != SyncFileItem::Success);
            const SyncJournalDb::UploadInfo stored = storedUpload(name);
            // Attempts 1, 2 and 3 leave a valid record with the error counts 1, 2 and 3 and the
            // transfer id untouched. After attempt 4 the record is gone.
            QCOMPARE(stored._valid, attempt < 4);
            if (attempt < 4) {
                QCOMPARE(stored._errorCount, attempt);
                QCOMPARE(stored._transferid, 77u);
            }
        }
    }

    void chunkNames_data()
    {
        // The chunk count is the size divided by 100 and rounded up: 201 bytes give 3 chunks, 100
        // give 1 and 0 give 0. An empty file still needs one PUT to exist on the server, hence the
        // qMax() in the test.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("chunks");
        QTest::newRow("empty file") << qint64(0) << 0;
        QTest::newRow("exactly one chunk") << qint64(100) << 1;
        QTest::newRow("two chunks and one byte") << qint64(201) << 3;
    }

    // A file of at most one chunk goes in one PUT to its path; a larger one in named chunks whose
    // last carries the checksum. The server's copy equals the local file.
    void chunkNames()
    {
        QFETCH(qint64, size);
        QFETCH(int, chunks);
        // Parallel chunks are switched off so that the order of the log is the order of the
        // chunks, which the checks by index rely on.
        ParvellTest::EnvGuard env("QUENMARK_PARALLEL_CHUNK", "0");
        setChunkSize(100);
        const QByteArray data = patterned(size);
        auto item = localFile(QStringLiteral("f.bin"), data);
        QCOMPARE(runJob(uploadJob(item)), SyncFileItem::Success);
        QCOMPARE(files().find(QStringLiteral("f.bin"))->content, data);

        const QList<RequestLog::Entry> sent = puts();
        QCOMPARE(sent.size(), qMax(chunks, 1));
        for (const RequestLog::Entry &put : sent) {
            QCOMPARE(put.header("QM-Total-Length"), QByteArray::number(size));
            // The chunk size is announced with the single PUT of a small file as well, not only
            // with real chunks.
            QCOMPARE(put.header("QM-Chunk-Size"), QByteArray("100"));
        }
        if (chunks <= 1) {
            QCOMPARE(putPaths(), QStringList(QStringLiteral("f.bin")));
            QVERIFY(!hasHeader(sent.first().headers, "QM-Chunked"));
            QCOMPARE(sent.first().bodySize, size);
            return;
        }
        // A chunk's name is the file name, the transfer id, the number of chunks and the index
        // from 0. The count is fixed at 3 because only the 201-byte row gets this far.
        const QRegularExpression chunkName(QStringLiteral("^f\\.bin-chunking-(\\d+)-3-(\\d)$"));
        QString transferId;
        // The transfer id is random to the test, so it is taken from the first chunk and the
        // others must repeat it. The bodies are 100, 100 and 1 bytes long, and only index 2, the
        // last, has the checksum.
        for (int i = 0; i < chunks; ++i) {
            const auto m = chunkName.match(putPaths().at(i));
            QVERIFY2(m.hasMatch(), qPrintable(putPaths().at(i)));
            QCOMPARE(m.captured(2).toInt(), i);
            if (i == 0)
                transferId = m.captured(1);
            QCOMPARE(m.captured(1), transferId);
            QCOMPARE(sent.at(i).header("QM-Chunked"), QByteArray("1"));
            QCOMPARE(sent.at(i).bodySize, i == 2 ? 1 : 100);
            QCOMPARE(hasHeader(sent.at(i).headers, "QM-Checksum"), i == 2);
        }
    }

    void overLoopback_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<int>("requests");
        // The first size is below its chunk size and goes out in one PUT. The second is cut into
        // 100, 100 and 50 KiB, which makes three.
        QTest::newRow("one PUT") << qint64(3 * 1024 * 1024 + 17) << qint64(8 * 1024 * 1024) << 1;
        QTest::newRow("old chunks") << qint64(250 * 1024) << qint64(100 * 1024) << 3;
    }

    // Over a real connection the device is read in the network layer's portions, and what
    // arrives is the file.
    void overLoopback()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, chunkSize);
        QFETCH(int, requests);
        // The loopback server has to be started before an account for it is made. The old fixture
        // is released before the account it was built on is replaced.
        QVERIFY(_env->server->startLoopback());
        _env->fixture.reset();
        _env->account = NetworkTest::loopbackAccount(*_env->server);
        // The new account knows nothing of what init() set on the previous one, so it needs the
        // capabilities itself.
        _env->account->setCapabilities(_env->server->model.capabilities.toVariantMap());
        _env->fixture = std::make_unique<Fixture>(_env->account);
        setChunkSize(chunkSize);

        const QByteArray data = patterned(size);
        auto item = localFile(QStringLiteral("big.bin"), data);
        QCOMPARE(runJob(uploadJob(item)), SyncFileItem::Success);
        QCOMPARE(files().find(QStringLiteral("big.bin"))->content, data);
        QCOMPARE(puts().size(), requests);
        QCOMPARE(item->_etag, files().find(QStringLiteral("big.bin"))->etag);
    }

    // Chunks go out side by side, but the final one only when no other request of the file runs.
    void parallelChunks()
    {
        ParvellTest::EnvGuard env("QUENMARK_PARALLEL_CHUNK", "1");
        setChunkSize(100);
        // 450 bytes make five chunks, four of 100 bytes and a last one of 50.
        const QByteArray data = patterned(450);
        auto item = localFile(QStringLiteral("f.bin"), data);
        QCOMPARE(runJob(uploadJob(item)), SyncFileItem::Success);
        QCOMPARE(files().find(QStringLiteral("f.bin"))->content, data);

        const QList<RequestLog::Entry> sent = puts();
        QCOMPARE(sent.size(), 5);
        // Proves that at least two requests overlapped. Without it the test would also pass if the
        // chunks had been sent one after another.
        QVERIFY(_env->server->log.maxInFlight() > 1);
        const RequestLog::Entry last = sent.last();
        // Five chunks with the index 4, so the final chunk was also the last to start. The loop
        // then demands that the other four had an end recorded, and no later than that start.
        QVERIFY(last.path.endsWith(QLatin1String("-5-4")));
        for (const RequestLog::Entry &other : sent.mid(0, 4))
            QVERIFY(other.endMs >= 0 && other.endMs <= last.startMs);
    }

    // A request sent again (an HTTP/2 stream the server reset) carries its chunk's bytes again,
    // from the chunk's own start.
    void resendRewindsTheChunk()
    {
        ParvellTest::EnvGuard env("QUENMARK_PARALLEL_CHUNK", "0");
        setChunkSize(100);
        // The first chunk passes, the second is reset twice: it starts inside the file.
        Fault pass;
        // This fault only adds a harmless header, and its purpose is to use up the first PUT.
        // Being limited to one use, it lets the second PUT fall to the reset fault that is added
        // after it.
        pass.verb = "PUT";
        pass.path = davRoot + QStringLiteral("f.bin-chunking-*");
        pass.headers = {{"X-Passed", "1"}};
        pass.times = 1;
        _env->server->faults.add(pass);
        Fault reset;
        reset.verb = "PUT";
        reset.path = pass.path;
        // The network error and the HTTP/2 flag together make the reply look like one whose body
        // has to be sent again.
        reset.actions.networkError = QNetworkReply::ContentReSendError;
        reset.actions.http2 = true;
        reset.times = 2;
        _env->server->faults.add(reset);
        const QByteArray data = patterned(250);
        auto item = localFile(QStringLiteral("f.bin"), data);
        QCOMPARE(runJob(uploadJob(item)), SyncFileItem::Success);
        QCOMPARE(files().find(QStringLiteral("f.bin"))->content, data);
        // 250 bytes are three chunks, and the second was reset twice, so the log shows 3 + 2 = 5
        // PUTs. The comparison of the content above would fail if a resend began at the start of
        // the file or went on where the last try stopped.
        QCOMPARE(puts().size(), 5);
    }

    // A failed chunk leaves the resume point in the journal; the next attempt sends the missing
    // chunks under the same transfer id, the recorded one first.
    void resumeChunks()
    {
        ParvellTest::EnvGuard env("QUENMARK_PARALLEL_CHUNK", "0");
        setChunkSize(100);
        const QByteArray data = patterned(350);
        auto item = localFile(QStringLiteral("f.bin"), data);
        // The first two chunks pass untouched, the third fails.
        Fault pass;
        pass.verb = "PUT";
        pass.path = davRoot + QStringLiteral("f.bin-chunking-*");
        pass.headers = {{"X-Passed", "1"}};
        // 350 bytes are four chunks. Two uses of this fault cover chunks 0 and 1, so the 500 added
        // next meets chunk 2.
        pass.times = 2;
        _env->server->faults.add(pass);
        const int fault = _env->server->faults.addStatus("PUT", pass.path, 500, {}, 1);

        QVERIFY(runJob(uploadJob(item)) != SyncFileItem::Success);
        const SyncJournalDb::UploadInfo stored = storedUpload(item->_file);
        QVERIFY(stored._valid && stored.isChunked());
        // Chunks 0 and 1 arrived, so the upload is to go on at 2. The stored size is that of the
        // whole file, not of what is left.
        QCOMPARE(stored._chunk, 2);
        QCOMPARE(stored._size, 350);
        const QStringList first = putPaths();
        QCOMPARE(first.size(), 3);
        // Everything up to and including the last hyphen, that is the file name, the transfer id
        // and the count of 4. Comparing the second attempt's paths with it checks the transfer id
        // too.
        const QString prefix = first.first().left(first.first().lastIndexOf(QLatin1Char('-')) + 1);

        QVERIFY(putPaths().at(2).endsWith(QLatin1String("-4-2")));
        // Removing the fault lets the chunk pass this time, and clearing the log leaves only the
        // second attempt's requests for the comparison below.
        _env->server->faults.remove(fault);
        _env->server->log.clear();
        auto again = SyncFileItemPtr::create(*item);
        QCOMPARE(runJob(uploadJob(again)), SyncFileItem::Success);
        QCOMPARE(putPaths(), QStringList({prefix + QLatin1Char('2'), prefix + QLatin1Char('3')}));
        QCOMPARE(files().find(QStringLiteral("f.bin"))->content, data);
        QVERIFY(!storedUpload(item->_file)._valid);
    }

    // A resumed upload that starts at chunk 2 of 4 sends 2, then the final 3, then 0 and 1,
    // each after the one before, until a reply carries the etag.
    void resumeOrder()
    {
        ParvellTest::EnvGuard env("QUENMARK_PARALLEL_CHUNK", "0");
        setChunkSize(100);
        const QByteArray data = patterned(400);
        auto item = localFile(QStringLiteral("f.bin"), data);
        storeChunkedUpload(item, 2, 4242);

        QCOMPARE(runJob(uploadJob(item)), SyncFileItem::Success);
        // The id in the name is the stored one XORed with the chunk size of 100: 4242 ^ 100 =
        // 4342, so the names begin with "f.bin-chunking-4342-4-". With another chunk size the same
        // record would give other names, and chunks cut differently would not be mixed.
        const QString prefix = QStringLiteral("f.bin-chunking-%1-4-").arg(4242u ^ 100u);
        QCOMPARE(putPaths(),
                 QStringList({prefix + QLatin1Char('2'), prefix + QLatin1Char('3'), prefix + QLatin1Char('0'),
                              prefix + QLatin1Char('1')}));
        QCOMPARE(files().find(QStringLiteral("f.bin"))->content, data);
    }

    // A 202 is polled until the server has finished; the poll's file id and etag are the item's.
    void pollingFinishes()
    {
        // The server now answers the PUT with a 202 and a place to ask, instead of the finished
        // result.
        _env->server->model.asyncUploads = true;
        auto item = localFile(QStringLiteral("a.txt"), "hello");
        auto *job = uploadJob(item);
        QCOMPARE(runJob(job), SyncFileItem::Success);
        const RemoteItem *remote = files().find(QStringLiteral("a.txt"));
        QCOMPARE(item->_etag, remote->etag);
        QCOMPARE(item->_fileId, remote->ocId());
        // One question was enough. Afterwards neither the poll record nor an entry in the list of
        // active jobs may be left, or a later run would ask about a finished upload or wait for a
        // job that has ended.
        QCOMPARE(_env->server->log.count("GET", QStringLiteral("/jobs/")), 1);
        QVERIFY(journal()->getPollInfos().isEmpty());
        QVERIFY(propagator()->_activeJobList.isEmpty());
    }

    // A server that never finishes does not hold the run: past the deadline the item ends with a
    // soft error and the poll record stays for a later run.
    void pollingDeadline()
    {
        _env->server->model.asyncUploads = true;
        // Large enough that the server is still working however often it is asked during the test.
        _env->server->model.asyncPendingPolls = 1000000;
        auto item = localFile(QStringLiteral("a.txt"), "hello");
        auto *job = uploadJob(item);
        // The deadline has passed by the time the first answer comes back, so there is exactly one
        // question and no second.
        job->setPollDeadline(0ms);
        QCOMPARE(runJob(job), SyncFileItem::SoftError);
        QCOMPARE(_env->server->log.count("GET", QStringLiteral("/jobs/")), 1);
        const QList<SyncJournalDb::PollInfo> polls = journal()->getPollInfos();
        QCOMPARE(polls.size(), 1);
        QCOMPARE(polls.first()._file, QStringLiteral("a.txt"));
        QVERIFY(propagator()->_activeJobList.isEmpty());
        // The normal limit is checked by its value, since the test has replaced it for its own
        // job.
        QCOMPARE(PollJob::defaultDeadline, 30min);
    }

    void incompleteAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("removeEtag");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("message");
        QTest::newRow("no etag") << 0 << true << int(SyncFileItem::NormalError)
                                 << QStringLiteral(
                                            "The server did not acknowledge the last chunk. (No e-tag was present)");
        // The etag is left in place here, so the failure can only come from the 202 that names no
        // poll address.
        QTest::newRow("202 without a poll location")
                << 202 << false << int(SyncFileItem::NormalError) << QStringLiteral("Poll URL missing");
    }

    // An answer without an etag, or a 202 without where to poll, is no accepted upload.
    void incompleteAnswer()
    {
        QFETCH(int, status);
        QFETCH(bool, removeEtag);
        QFETCH(int, expected);
        QFETCH(QString, message);
        Fault fault;
        fault.verb = "PUT";
        fault.path = davRoot + QStringLiteral("a.txt");
        fault.status = status;
        fault.removeEtag = removeEtag;
        _env->server->faults.add(fault);
        auto item = localFile(QStringLiteral("a.txt"), "hello");
        QCOMPARE(int(runJob(uploadJob(item))), expected);
        QCOMPARE(item->_errorString, message);
        // No journal record may be written. With one, the next discovery would take the file for
        // synced although the server did not confirm it.
        QVERIFY(!hasRecord(journal(), QStringLiteral("a.txt")));
    }

    void errorAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("exception");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("message");
        // This row and the next have the same status 400. Only the exception class in the body
        // separates an invalid name from an ordinary error.
        QTest::newRow("invalid path") << 400 << QByteArray("OCA\\DAV\\Connector\\Sabre\\Exception\\InvalidPath")
                                      << int(SyncFileItem::FileNameInvalidOnServer)
                                      << QStringLiteral("Unable to upload an item with invalid characters");
        QTest::newRow("other bad request") << 400 << QByteArray("Sabre\\DAV\\Exception\\BadRequest")
                                           << int(SyncFileItem::NormalError) << QStringLiteral("refused");
        QTest::newRow("server error") << 500 << QByteArray("Sabre\\DAV\\Exception") << int(SyncFileItem::NormalError)
                                      << QStringLiteral("refused");
    }

    // A failed PUT ends the item with the classified status and keeps the server's exception.
    void errorAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, exception);
        QFETCH(int, expected);
        QFETCH(QString, message);
        // The error document as a Sabre server sends it. Its message "refused" has to turn up in
        // the item's error text for the ordinary errors, while an invalid path gets the client's
        // own wording.
        const QByteArray body = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                "<s:exception>"
                + exception + "</s:exception><s:message>refused</s:message></d:error>";
        Fault fault;
        fault.verb = "PUT";
        fault.path = davRoot + QStringLiteral("a.txt");
        fault.status = status;
        fault.body = body;
        fault.contentType = "application/xml; charset=utf-8";
        _env->server->faults.add(fault);
        auto item = localFile(QStringLiteral("a.txt"), "hello");
        QCOMPARE(int(runJob(uploadJob(item))), expected);
        QVERIFY2(item->_errorString.contains(message), qPrintable(item->_errorString));
        QCOMPARE(int(item->_httpErrorCode), status);
        if (status == 400)
            QCOMPARE(item->_errorExceptionName.toUtf8(), exception);
        QVERIFY(!hasRecord(journal(), QStringLiteral("a.txt")));
    }

    // An answer without a file id keeps the one the item had; a different one replaces it.
    void fileIdFromAnswer()
    {
        Fault fault;
        fault.verb = "PUT";
        fault.path = davRoot + QStringLiteral("a.txt");
        // An empty value plays the answer without a file id. The fault is good for one use, so the
        // second upload below receives the server's real id.
        fault.headers = {{"QM-FileId", ""}};
        fault.times = 1;
        _env->server->faults.add(fault);
        auto item = localFile(QStringLiteral("a.txt"), "hello", I::VAZER_INSTRUCTION_SYNC);
        // The server's old copy is inserted first and its etag given to the item, so that the
        // conditional PUT of a changed file is accepted.
        files().insertFile(QStringLiteral("a.txt"), "old");
        item->_etag = files().find(QStringLiteral("a.txt"))->etag;
        item->_fileId = "known-id";
        QCOMPARE(runJob(uploadJob(item)), SyncFileItem::Success);
        QCOMPARE(item->_fileId, QByteArray("known-id"));

        auto again = localFile(QStringLiteral("a.txt"), "hello again", I::VAZER_INSTRUCTION_SYNC);
        // The first upload changed the etag on the server, so it is read again. The id "known-id"
        // differs from the server's on purpose, so that the replacement can be seen.
        again->_etag = files().find(QStringLiteral("a.txt"))->etag;
        again->_fileId = "known-id";
        QCOMPARE(runJob(uploadJob(again)), SyncFileItem::Success);
        QCOMPARE(again->_fileId, files().find(QStringLiteral("a.txt"))->ocId());
    }

    // Nothing of a file inside an encrypted folder leaves in clear, also when the server does
    // not offer end-to-end encryption.
    void encryptedFolderRefused()
    {
        files().insertDirectory(QStringLiteral("secret"));
        QDir().mkpath(local(QStringLiteral("secret")));
        // Only the folder's journal record says that it is encrypted; nothing is set on the item.
        // The job therefore has to look at the parent folder before it sends anything.
        SyncJournalFileRecord folder;
        folder._path = "secret";
        folder._type = VAzerEnums::ItemTypeDirectory;
        folder._etag = "E";
        folder._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(journal()->setFileRecord(folder));
        auto item = localFile(QStringLiteral("secret/a.txt"), "hello");
        QCOMPARE(runJob(uploadJob(item)), SyncFileItem::NormalError);
        QCOMPARE(item->_errorString,
                 QStringLiteral("File secret/a.txt lies in an end-to-end encrypted folder, but the "
                                "server does not offer end-to-end encryption"));
        QVERIFY(puts().isEmpty());
    }

    void abortWaitsForAbortedRequests_data()
    {
        // With chunks of 100, the 50-byte file is complete with its only PUT. The first PUT of the
        // 250-byte file is one chunk of three and cannot complete it.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("spared");
        QTest::newRow("the completing request is spared") << qint64(50) << true;
        QTest::newRow("a chunk is aborted") << qint64(250) << false;
    }

    // An asynchronous abort answers once the requests it aborted have ended. The request that may
    // complete the file is left to run and is not waited for, so the abort does not wait out the
    // propagator's time-out.
    void abortWaitsForAbortedRequests()
    {
        QFETCH(qint64, size);
        QFETCH(bool, spared);
        ParvellTest::EnvGuard env("QUENMARK_PARALLEL_CHUNK", "0");
        setChunkSize(100);
        // A stalled request gets no answer, so it is certain to be still running when the abort
        // comes.
        FaultActions stall;
        stall.stall = true;
        _env->server->faults.addActions("PUT", davRoot + QStringLiteral("f.bin*"), stall);
        auto item = localFile(QStringLiteral("f.bin"), patterned(size));
        // The job is started by hand rather than through runJob(), because the abort has to fall
        // in the middle of it. That also leaves its deletion to the end of the test.
        auto *job = uploadJob(item);
        QSignalSpy abortFinished(job, &PropagatorJob::abortFinished);
        job->scheduleSelfOrChild();
        QTRY_COMPARE(_env->server->log.count("PUT"), 1);
        QCOMPARE(job->jobs().size(), 1);
        auto *put = qobject_cast<PUTFileJob *>(job->jobs().first());
        QVERIFY(put);
        // The abort waits until the body has been read in full. From then on the server may have
        // everything it needs, which is the state in which a completing request is to be left
        // alone.
        QTRY_VERIFY(put->device()->atEnd());

        job->abort(PropagatorJob::Asynchronous);
        QTRY_COMPARE(abortFinished.size(), 1);
        // An aborted request may have no reply any more or one that has ended, and both count as
        // not running.
        QCOMPARE(put->reply() && put->reply()->isRunning(), spared);
        delete job;
    }

    void uploadDevice_data()
    {
        // The file holds the ten bytes 0 to 9. A start of 7 with a length of 10 is cut to the
        // three bytes "789", and a start at or after 10 leaves an empty range rather than an
        // error.
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("inside the file") << qint64(2) << qint64(3) << QByteArray("234");
        QTest::newRow("past the end") << qint64(7) << qint64(10) << QByteArray("789");
        QTest::newRow("starts at the end") << qint64(10) << qint64(5) << QByteArray();
        QTest::newRow("starts after the end") << qint64(20) << qint64(5) << QByteArray();
    }

    // The device delivers the bytes of its range that the file holds, and nothing beyond.
    void uploadDevice()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        QFETCH(QByteArray, expected);
        const QString path = _env->fixture->dir.writeFile(QStringLiteral("range.bin"), "0123456789");
        UploadDevice device(path, start, length, nullptr);
        // The device is a source only, so a mode that includes writing is refused.
        QVERIFY(!device.open(QIODevice::ReadWrite));
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.size(), expected.size());
        QCOMPARE(device.readAll(), expected);
        QVERIFY(device.atEnd());
        char byte;
        // At the end a read gives -1, not 0. The difference matters: 0 is what a throttled device
        // returns when there is merely nothing to read for now.
        QCOMPARE(device.read(&byte, 1), qint64(-1));

        // A resend reopens and rewinds it.
        device.close();
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.readAll(), expected);
        // The position just behind the last byte is a valid target, the ones outside are not, and
        // a refused seek leaves the position where it was.
        QVERIFY(device.seek(device.size()));
        QVERIFY(device.atEnd());
        QVERIFY(!device.seek(device.size() + 1));
        QVERIFY(!device.seek(-1));
        QCOMPARE(device.pos(), device.size());
        if (!expected.isEmpty()) {
            // Positions count from the start of the range and not of the file: in the range "234",
            // seeking to 1 leaves "34".
            QVERIFY(device.seek(1));
            QCOMPARE(device.readAll(), expected.mid(1));
        }
    }

    void uploadDeviceMissingFile()
    {
        UploadDevice device(_env->fixture->dir.filePath(QStringLiteral("missing.bin")), 0, 10, nullptr);
        // The missing file is noticed on opening, with an error text to report, and not only at
        // the first read.
        QVERIFY(!device.open(QIODevice::ReadOnly));
        QVERIFY(!device.errorString().isEmpty());
    }

    // A choked device reads nothing until unchoked; a limited one no more than its quota, and
    // each change asks the network layer to read again.
    void uploadDeviceThrottled()
    {
        const QString path = _env->fixture->dir.writeFile(QStringLiteral("big.bin"), patterned(8192));
        // Handing over the propagator's bandwidth manager is what sets this device apart from the
        // others here, which get a null pointer and are not throttled.
        UploadDevice device(path, 0, 8192, &propagator()->_bandwidthManager);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QSignalSpy readyRead(&device, &QIODevice::readyRead);
        char buffer[4096];

        device.setChoked(true);
        // A choked read returns 0 and not -1, so the reader does not take the pause for the end of
        // the data.
        QCOMPARE(device.read(buffer, sizeof buffer), 0);
        device.setChoked(false);
        // The signal is awaited rather than expected at once, so it may also come through the
        // event loop. Without it the reader would not learn that it can go on.
        QTRY_VERIFY(!readyRead.isEmpty());

        readyRead.clear();
        device.setBandwidthLimited(true);
        device.giveBandwidthQuota(1000);
        QTRY_VERIFY(!readyRead.isEmpty());
        // The buffer has room for 4096 bytes, but the quota ends the read at 1000 and the next one
        // gets nothing until 500 more are granted.
        QCOMPARE(device.read(buffer, sizeof buffer), 1000);
        QCOMPARE(device.read(buffer, sizeof buffer), 0);
        device.giveBandwidthQuota(500);
        QCOMPARE(device.read(buffer, sizeof buffer), 500);

        device.setBandwidthLimited(false);
        QCOMPARE(device.read(buffer, sizeof buffer), 4096);
        // Nothing was skipped or read twice under throttling: 1000 + 500 + 4096 = 5596 of the 8192
        // bytes.
        QCOMPARE(device.pos(), 5596);
    }

    void lastRequestTimeout_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("expected");
        // The time-out grows by three minutes for every 10^9 bytes: 5 x 180000 = 900000 ms, which
        // is above the current 300000 and replaces it.
        QTest::newRow("5 GB") << qint64(300000) << qint64(5000000000) << qint64(900000);
        // In proportion this would be 3600000 ms, so the upper limit of half an hour takes over.
        QTest::newRow("20 GB") << qint64(300000) << qint64(20000000000) << qint64(1799999);
        // The size alone would give next to nothing, so the current time-out acts as the lower
        // bound.
        QTest::newRow("small file keeps its time-out") << qint64(300000) << qint64(1000) << qint64(300000);
        // The upper limit also cuts down a current value that is already above it, from 4000000 to
        // 1800000.
        QTest::newRow("never above 30 minutes") << qint64(4000000) << qint64(1000) << qint64(1800000);
    }

    void lastRequestTimeout()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, fileSize);
        QFETCH(qint64, expected);
        const QString path = _env->fixture->dir.writeFile(QStringLiteral("t.bin"), "x");
        // The request is not started. It only serves to hold a time-out that is set, adjusted and
        // read back, so the one-byte file need not match the size passed below.
        PUTFileJob job(_env->account, QStringLiteral("t.bin"), std::make_unique<UploadDevice>(path, 0, 1, nullptr), {},
                       0);
        job.setTimeout(current);
        UploadJob::adjustLastJobTimeout(&job, fileSize);
        QCOMPARE(job.timeoutMsec(), expected);
    }
};

// Runs the tests under a core application without a GUI. That provides the event loop which the
// waiting checks and the network jobs need, and no display is required.
QTEST_GUILESS_MAIN(TestUpload)
#include "testupload.moc"

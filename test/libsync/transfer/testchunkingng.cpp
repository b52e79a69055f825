/*
 * Runs the chunked upload job against an in-process test server and checks the requests it sends,
 * the files the server ends up with and the item and journal state it leaves. A typical test
 * writes a local file with a matching sync item, sets a small chunk size, may seed an earlier
 * upload's folder and journal record, runs the job, then compares the server's request log with an
 * expected list. Chunks go into a numbered folder below the user's uploads path, and a final MOVE
 * of ".file" assembles them. Faults are registered on the server before the job starts, so that
 * they hit the intended request.
 */
#include "account.h"
#include "encryptedcontentstream.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "itemjobtestutil.h"
#include "networktestutil.h"
#include "propagateuploadng.h"
#include "propagationtestutil.h"
#include "remotetree.h"
#include "requestlog.h"
#include "servermodel.h"
#include "syncjournaldb.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QTest>

using namespace HKV;
using namespace HKV::TestServer;
using namespace PropagationTest;
using namespace std::chrono_literals;
using I = VAzerEnums::SyncInstructions;

namespace {

// Names both the seeded server folder and the transfer id in the journal record, so a job that
// resumes must address this folder. Any other folder number in the log is taken for a new upload.
constexpr uint oldTransferId = 4242;
// Holds the user id the server model starts with, so it suits only tests that keep that user. The
// tests that switch users go through the model's trees instead.
const QString uploadsRoot = QStringLiteral("/remote.php/dav/uploads/alice/");

// Bytes that differ from chunk to chunk, so that a chunk at the wrong offset shows.
QByteArray patterned(qint64 size)
{
    // The buffer may start uninitialized because the loop below writes every byte of it.
    QByteArray data(size, Qt::Uninitialized);
    // The pattern repeats every 169 bytes, and the chunk sizes used with several chunks are no
    // multiple of that. With chunks of 1000 the first three begin with 'a', 'e' and 'j': for i =
    // 1000, (7000 + 76) % 26 is 4, which gives 'e'. A chunk size divisible by 169 would make full
    // chunks identical and hide a swapped order.
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7 + i / 13) % 26);
    return data;
}

// The propagator's uploads, as a test upload job exposes them.
class NgJob : public PropagateUploadFileNG
{
public:
    using PropagateUploadFileCommon::setupEncryptedFile;
    using PropagateUploadFileNG::PropagateUploadFileNG;
};

} // namespace

// Qt Test calls each "_data" slot first and then runs the slot of the same name once per row, with
// init() and cleanup() around every row. Rows therefore share no server, journal or log, and a
// test may change the model's settings without restoring them.
class TestChunkingNG : public ItemJobTestBase
{
    Q_OBJECT

    RemoteTree &files() { return _env->server->files(); }
    RemoteTree &uploads() { return _env->server->model.uploads(); }

    // A local file of the given content, old enough to be uploaded, and its item.
    SyncFileItemPtr localFile(const QString &file, const QByteArray &data, I instruction = I::VAZER_INSTRUCTION_NEW)
    {
        // A failed open or a short write ends the whole program through qFatal, since a helper
        // that returns an item has no way to fail just the one test.
        QFile f(local(file));
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            qFatal("cannot write %s", qPrintable(local(file)));
        // The file is closed before its time is set: data still buffered would be written on
        // closing and move the modification time back to now.
        f.close();
        // The same value goes to the file and to the item. If they differed, the upload would take
        // the file for one that changed after discovery, as localFileChangesBetweenChunks()
        // provokes on purpose.
        const qint64 mtime = QDateTime::currentSecsSinceEpoch() - 3600;
        FileSystem::setModTime(local(file), mtime);
        auto item = makeItem(file, instruction, SyncFileItem::Up);
        item->_size = data.size();
        item->_modtime = mtime;
        return item;
    }

    // Chunks of chunkSize; target 0 keeps the size fixed.
    void setChunking(qint64 chunkSize, std::chrono::milliseconds target = 0ms)
    {
        // The options are read, changed and set again, so the other options keep their values. The
        // chunk size itself is a member of the propagator, where the job also leaves its adapted
        // size; chunkSizeFollowsThroughput() reads it back from there.
        SyncOptions options = propagator()->syncOptions();
        options._targetChunkUploadDuration = target;
        propagator()->setSyncOptions(options);
        propagator()->_chunkSize = chunkSize;
    }

    // Journals an unfinished upload for the item, as an interrupted sync would leave it. The time
    // comes from the item, while size and checksum are parameters, so that a test can make exactly
    // one of them disagree with the local file. By default the record carries no checksum.
    void storeUploadRecord(const SyncFileItemPtr &item, uint transferId, qint64 size,
                           const QByteArray &contentChecksum = {})
    {
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._transferid = transferId;
        info._modtime = item->_modtime;
        info._size = size;
        info._contentChecksum = contentChecksum;
        // The record is keyed by the item's path. Tests look it up by the same path afterwards to
        // see that a successful upload has removed it.
        journal()->setUploadInfo(item->_file, info);
    }

    // "VERB path" of each request below the DAV root; upload folders other than the old one
    // read "new", whatever user id names them.
    QStringList requests() const
    {
        // Rewrites the log into short lines that can be compared as a list, which checks the order
        // and the absence of extra requests at once. For example, a PUT of chunk 3 into folder
        // 4242 becomes "PUT uploads/old/00003".
        QStringList out;
        for (const RequestLog::Entry &entry : _env->server->log.entries()) {
            if (!entry.path.startsWith(QLatin1String("/remote.php/dav/")))
                continue; // the account's own requests
            QString path = entry.path.mid(QStringLiteral("/remote.php/dav/").size());
            // The lookahead rejects 4242 only as a whole path segment, so a folder 42421 still
            // reads "new". This replacement has to come before the next one: on
            // "uploads/old/00003" it would match "old" as the user id and 00003 as the folder, and
            // turn the line into "uploads/new".
            path.replace(QRegularExpression(QStringLiteral("^uploads/[^/]+/(?!%1(/|$))\\d+").arg(oldTransferId)),
                         QStringLiteral("uploads/new"));
            path.replace(QRegularExpression(QStringLiteral("^uploads/[^/]+/%1").arg(oldTransferId)),
                         QStringLiteral("uploads/old"));
            out.append(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + path);
        }
        return out;
    }

    QList<RequestLog::Entry> entries(const QByteArray &verb) const { return _env->server->log.find(verb); }

    NgJob *uploadJob(const SyncFileItemPtr &item) { return new NgJob(propagator(), item); }

private Q_SLOTS:
    // The account gets its capabilities straight from the server model, so the two agree without a
    // request for them. A test that changes the model's capabilities later would have to hand them
    // over again.
    void init()
    {
        _env = std::make_unique<ServerFixture>();
        _env->account->setCapabilities(_env->server->model.capabilities.toVariantMap());
    }

    // Qt Test also calls this after a row that failed, so a broken run leaves no server behind for
    // the next row.
    void cleanup() { _env.reset(); }

    void adaptedChunkSize_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<qint64>("target");
        QTest::addColumn<qint64>("expected");
        // These bounds repeat the literals passed to the function in adaptedChunkSize(); a change
        // to one place needs the same change in the other.
        const qint64 min = 5000000;
        const qint64 max = 5000000000;
        // 104857600 bytes in 30000 ms towards 60000 ms predict twice the size; half of it is taken.
        QTest::newRow("twice as fast as the target")
                << qint64(104857600) << qint64(104857600) << qint64(30000) << qint64(60000) << qint64(157286400);
        QTest::newRow("on target") << qint64(100000000) << qint64(100000000) << qint64(60000) << qint64(60000)
                                   << qint64(100000000);
        // 100000000 bytes in 120000 ms predict 50000000 for 60000 ms, and the midpoint with the
        // current size is 75000000.
        QTest::newRow("slower than the target")
                << qint64(100000000) << qint64(100000000) << qint64(120000) << qint64(60000) << qint64(75000000);
        // The duration is a divisor, so 0 must not reach it. Taken as 1 ms, 1000 bytes predict
        // 1000 * 10000 = 10000000, which equals the current size and leaves it unchanged. The row
        // also shows that the prediction rests on the chunk sent, not on the current size.
        QTest::newRow("0 ms counts as 1 ms")
                << qint64(10000000) << qint64(1000) << qint64(0) << qint64(10000) << qint64(10000000);
        // The prediction is 600000 bytes and the midpoint 3300000, below the minimum, so the
        // minimum is returned. In the next row the midpoint is 122000000000, which is cut to the
        // maximum. Both rows show that the bounds apply to the midpoint.
        QTest::newRow("bounded below") << qint64(6000000) << qint64(6000000) << qint64(600000) << qint64(60000) << min;
        QTest::newRow("bounded above") << qint64(4000000000) << qint64(4000000000) << qint64(1000) << qint64(60000)
                                       << max;
    }

    // The next size moves halfway towards the size that would have taken the target duration.
    void adaptedChunkSize()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, chunk);
        QFETCH(qint64, ms);
        QFETCH(qint64, target);
        QFETCH(qint64, expected);
        QCOMPARE(PropagateUploadFileNG::adaptedChunkSize(current, chunk, std::chrono::milliseconds(ms),
                                                         std::chrono::milliseconds(target), 5000000, 5000000000),
                 expected);
    }

    void moveHeaders_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("tokenLock");
        QTest::newRow("new file") << int(I::VAZER_INSTRUCTION_NEW) << false;
        QTest::newRow("changed file") << int(I::VAZER_INSTRUCTION_SYNC) << false;
        QTest::newRow("changed file under a token lock") << int(I::VAZER_INSTRUCTION_SYNC) << true;
    }

    // A file of exactly the chunk size is one chunk 00001, then the MOVE of ".file" with the
    // precondition, checksum and length; the server's copy equals the local file.
    void moveHeaders()
    {
        QFETCH(int, instruction);
        QFETCH(bool, tokenLock);
        const QString name = QStringLiteral("dir/big file.bin");
        files().insertDirectory(QStringLiteral("dir"));
        const QByteArray data = patterned(4000);
        QDir().mkpath(local(QStringLiteral("dir")));
        auto item = localFile(name, data, I(instruction));
        // A changed file needs an older copy on the server, and the item must carry that copy's
        // etag, because the MOVE's precondition is built from it.
        if (instruction != I::VAZER_INSTRUCTION_NEW) {
            RemoteItem &existing = files().insertFile(name, "old content");
            item->_etag = existing.etag;
            // The lock is entered on both sides with the same token: on the server, which enforces
            // it, and in the item, from which the job takes the token it sends.
            if (tokenLock) {
                existing.lock.locked = true;
                existing.lock.ownerType = RemoteLock::TokenLock;
                existing.lock.owner = QStringLiteral("alice");
                existing.lock.token = QStringLiteral("token-1");
                item->_locked = SyncFileItemEnums::LockedItem;
                item->_lockOwnerType = SyncFileItemEnums::TokenLock;
                item->_lockToken = QStringLiteral("token-1");
            }
        }
        // Size and chunk size are equal, the boundary where an off-by-one in the chunk count would
        // show as an empty second chunk. The request list below allows just one PUT.
        setChunking(4000);
        // Kept aside because a successful job overwrites the item's etag with that of the
        // assembled file, while the precondition must name the one known before the upload.
        const QByteArray discoveredEtag = item->_etag;

        QCOMPARE(runJob(uploadJob(item)), SyncFileItem::Success);
        QCOMPARE(files().find(name)->content, data);
        QCOMPARE(requests(),
                 QStringList({QStringLiteral("MKCOL uploads/new"), QStringLiteral("PUT uploads/new/00001"),
                              QStringLiteral("MOVE uploads/new/.file")}));

        const QByteArray davPath = "/remote.php/dav/files/alice";
        // MKCOL and PUT carry the destination as an absolute URL, the MOVE further down as a path
        // alone. The space in the name is percent-encoded in both forms.
        const QByteArray destination = _env->account->url().toString().toUtf8() + davPath + "/dir/big%20file.bin";
        const RequestLog::Entry mkcol = entries("MKCOL").first();
        QCOMPARE(mkcol.header("QM-Total-Length"), QByteArray("4000"));
        QCOMPARE(mkcol.header("Destination"), destination);
        const RequestLog::Entry put = entries("PUT").first();
        QCOMPARE(put.header("QM-Chunk-Offset"), QByteArray("0"));
        QCOMPARE(put.header("QM-Total-Length"), QByteArray("4000"));
        QCOMPARE(put.header("Destination"), destination);
        QCOMPARE(put.bodySize, 4000);

        const RequestLog::Entry move = entries("MOVE").first();
        QCOMPARE(move.header("Destination"), davPath + "/dir/big%20file.bin");
        QCOMPARE(move.header("QM-Total-Length"), QByteArray("4000"));
        QCOMPARE(move.header("QM-Checksum"),
                 "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
        QCOMPARE(move.header("X-QM-Mtime"), QByteArray::number(item->_modtime));
        // If-Match would be evaluated against the target of the MOVE, which is ".file" in the
        // upload folder. The condition concerns the destination, so it travels in an If header
        // whose tag in angle brackets names that resource.
        QVERIFY(!hasHeader(move.headers, "If-Match"));
        // A new file has no version to protect, hence no condition. Under a token lock the
        // condition states the lock token instead of the etag, and only its end is compared, which
        // leaves open how the tag in front begins.
        if (instruction == I::VAZER_INSTRUCTION_NEW)
            QVERIFY(!hasHeader(move.headers, "If"));
        else if (tokenLock)
            QVERIFY(move.header("If").endsWith("/dir/big%20file.bin> (<opaquelocktoken:token-1>)"));
        else
            QCOMPARE(move.header("If"), "<" + davPath + "/dir/big%20file.bin> ([\"" + discoveredEtag + "\"])");

        // The item must end up with the identity the server gave the assembled file. The journal's
        // upload record and the propagator's list of active jobs must be cleared too, or a later
        // sync would find an upload that no longer exists.
        QCOMPARE(item->_fileId, files().find(name)->ocId());
        QCOMPARE(item->_etag, files().find(name)->etag);
        QVERIFY(!journal()->getUploadInfo(name)._valid);
        QVERIFY(propagator()->_activeJobList.isEmpty());
    }

    void destinationOfAUserIdToEscape_data()
    {
        QTest::addColumn<QString>("user");
        QTest::newRow("space") << QStringLiteral("al ice");
        QTest::newRow("non-ASCII letter") << QStringLiteral("zo\u00EB");
        QTest::newRow("brackets") << QStringLiteral("team[1]");
    }

    // A server that reads the Destination of the upload's requests by RFC 3986 takes them, and
    // decoded they name the file the upload assembles.
    void destinationOfAUserIdToEscape()
    {
        QFETCH(QString, user);
        // The user is made known on all sides: in the model with its file tree, as the model's
        // default, and in the account, whose credentials are replaced as well.
        _env->server->model.addUser(user, QStringLiteral("secret"));
        _env->server->model.defaultUserId = user;
        _env->server->model.davForms.strictRequestTargets = true;
        _env->account->setDavUser(user);
        _env->account->setCredentials(new NetworkTest::InProcessCredentials(*_env->server));
        RemoteTree &tree = _env->server->model.files(user);
        tree.insertDirectory(QStringLiteral("dir"));
        QDir().mkpath(local(QStringLiteral("dir")));
        // The literal percent sign shows double or missing encoding: it has to go out as %25, and
        // decoding once must give back "100% file".
        const QString name = QStringLiteral("dir/big [1] 100% file.bin");
        const QByteArray data = patterned(2500);
        auto item = localFile(name, data);
        setChunking(1000);

        QCOMPARE(runJob(uploadJob(item)), SyncFileItem::Success);
        QCOMPARE(tree.find(name)->content, data);
        QList<RequestLog::Entry> carrying = entries("MKCOL") + entries("PUT");
        // One MKCOL and three PUTs, as 2500 bytes make chunks of 1000, 1000 and 500. The MOVE is
        // left out because its Destination is a path without a host, which the loop's host check
        // would reject.
        QCOMPARE(carrying.size(), 4);
        for (const RequestLog::Entry &entry : std::as_const(carrying)) {
            // Strict parsing yields an invalid URL for characters that should have been escaped,
            // where the default tolerant mode would quietly repair them and hide the mistake.
            const QUrl destination = QUrl::fromEncoded(entry.header("Destination"), QUrl::StrictMode);
            QVERIFY2(destination.isValid(), entry.header("Destination").constData());
            QCOMPARE(destination.host(), _env->account->url().host());
            QCOMPARE(destination.path(QUrl::FullyDecoded),
                     QStringLiteral("/remote.php/dav/files/") + user + QLatin1Char('/') + name);
        }
    }

    void resume_data()
    {
        // The local file has 2500 bytes, sent in chunks of 1000. Server chunks: "name=from-to"
        // holds that range of the file, "name=junk" 300 other bytes ("junkN": N of them),
        // "name=dir" is a folder.
        QTest::addColumn<QStringList>("serverChunks");
        // For example, "DELETE 00003 500" answers the deletion of chunk 00003 with status 500. An
        // empty string registers no fault.
        QTest::addColumn<QString>("fault"); // "VERB name status" on the old folder
        QTest::addColumn<bool>("stale"); // the record is of an older version of the file
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QStringList>("expected");
        const QString list = QStringLiteral("PROPFIND uploads/old");
        const QString move = QStringLiteral("MOVE uploads/old/.file");
        // The requests of an upload from the start: three chunks for 2500 bytes. The lists below
        // put in front of it whatever the job does with the old folder first.
        const QStringList fresh{QStringLiteral("MKCOL uploads/new"), QStringLiteral("PUT uploads/new/00001"),
                                QStringLiteral("PUT uploads/new/00002"), QStringLiteral("PUT uploads/new/00003"),
                                QStringLiteral("MOVE uploads/new/.file")};
        const QStringList givenUp = QStringList{list, QStringLiteral("DELETE uploads/old")} + fresh;

        // Chunks 1 and 2 cover 2000 bytes without a gap, so the upload goes on at offset 2000 with
        // chunk 3, the last 500 bytes. Chunk 4 lies behind the gap and would be appended on
        // assembly, so it must go before the MOVE. The total of 2300 bytes stays below the file's
        // size, so the sum alone gives no hint of it.
        QTest::newRow("gap: on from chunk 3, chunk 4 deleted first")
                << QStringList{"00001=0-1000", "00002=1000-2000", "00004=junk"} << QString() << false << false
                << QStringList{list, "DELETE uploads/old/00004", "PUT uploads/old/00003", move};
        // Whatever else the folder holds may be assembled with the chunks: it is given up. This
        // client never writes "00000", so "00001" beside it may be another's too.
        QTest::newRow("chunk 0 beside chunk 1: new upload")
                << QStringList{"00000=junk", "00001=junk1000"} << QString() << false << false << givenUp;
        QTest::newRow("a name that is no number: new upload")
                << QStringList{"00001=0-1000", "notes=junk", "00002=1000-2000"} << QString() << false << false
                << givenUp;
        QTest::newRow("two names of one number: new upload")
                << QStringList{"00001=0-1000", "1=junk", "00002=1000-2000"} << QString() << false << false << givenUp;
        // "+1", and "000001" in the next row, both read as the number 1, and both hold 1000 bytes
        // like a real first chunk. Only the spelling of the name tells them apart, so a check of
        // number and size would assemble foreign bytes.
        QTest::newRow("another name in place of chunk 1: new upload")
                << QStringList{"+1=junk1000", "00002=1000-2000"} << QString() << false << false << givenUp;
        QTest::newRow("six digits in place of chunk 1: new upload")
                << QStringList{"000001=junk1000", "00002=1000-2000"} << QString() << false << false << givenUp;
        QTest::newRow("numbers of other names beside this client's: new upload")
                << QStringList{"00000=junk", "+1=junk1000", "2=junk1000", "00002=1000-2000"} << QString() << false
                << false << givenUp;
        QTest::newRow("a folder under the name of chunk 1: new upload")
                << QStringList{"00001=dir", "00002=1000-2000"} << QString() << false << false << givenUp;
        // 1000 + 1000 + 500 bytes equal the file's size, so no PUT is due. Only the assembly was
        // missing.
        QTest::newRow("all chunks there: only the MOVE")
                << QStringList{"00001=0-1000", "00002=1000-2000", "00003=2000-2500"} << QString() << false << false
                << QStringList{list, move};
        // Three full chunks hold 3000 bytes for a file of 2500, so they cannot all come from it,
        // although their names form an unbroken sequence.
        QTest::newRow("more bytes than the file: folder deleted, new upload")
                << QStringList{"00001=0-1000", "00002=0-1000", "00003=0-1000"} << QString() << false << false
                << QStringList{list, "DELETE uploads/old"} + fresh;
        // An empty list also means that resume() does not create the folder, so the listing finds
        // nothing. There is then no folder to delete before starting again.
        QTest::newRow("folder gone: new upload")
                << QStringList() << QString() << false << false << QStringList{list} + fresh;
        // Chunk 3 lies behind the gap at chunk 2 and could not be removed. Going on in the same
        // folder could assemble it, so the job moves to a new one.
        QTest::newRow("a failed deletion: new upload")
                << QStringList{"00001=0-1000", "00003=junk"} << QStringLiteral("DELETE 00003 500") << false << false
                << QStringList{list, "DELETE uploads/old/00003"} + fresh;
        // A chunk that is already gone is what the deletion was for, so the old folder stays in
        // use. The upload goes on from the gap and sends chunk 3 anew as well.
        QTest::newRow("a deletion answered 404 counts as done")
                << QStringList{"00001=0-1000", "00003=junk"} << QStringLiteral("DELETE 00003 404") << false << false
                << QStringList{list, "DELETE uploads/old/00003", "PUT uploads/old/00002", "PUT uploads/old/00003",
                               move};
        // resume() records 2501 bytes for a file of 2500. The mismatch shows in the journal record
        // itself, so the folder is dropped without a listing.
        QTest::newRow("record of an older version: folder deleted unlisted")
                << QStringList{"00001=0-1000"} << QString() << true << false
                << QStringList{"DELETE uploads/old"} + fresh;
        // Each encryption of a file has its own IV: chunks of two of them never make one file.
        QTest::newRow("encrypted upload never resumes") << QStringList{"00001=0-1000", "00002=1000-2000"} << QString()
                                                        << false << true << QStringList{"DELETE uploads/old"} + fresh;
    }

    void resume()
    {
        QFETCH(QStringList, serverChunks);
        QFETCH(QString, fault);
        QFETCH(bool, stale);
        QFETCH(bool, encrypted);
        QFETCH(QStringList, expected);
        const QByteArray data = patterned(2500);
        auto item = localFile(QStringLiteral("big.bin"), data);
        setChunking(1000);
        const QString folder = QString::number(oldTransferId);
        // The folder is created on its own, before its chunks, and left out when the row lists
        // none.
        if (!serverChunks.isEmpty())
            uploads().insertDirectory(folder);
        // Each entry is split at "=": "00002=1000-2000" puts bytes 1000 up to but not including
        // 2000 of the file into 4242/00002.
        for (const QString &chunk : serverChunks) {
            const QString path = folder + QLatin1Char('/') + chunk.section(QLatin1Char('='), 0, 0);
            const QString range = chunk.section(QLatin1Char('='), 1);
            if (range == QLatin1String("dir")) {
                uploads().insertDirectory(path);
                continue;
            }
            // For a junk entry this parses no number and gives 0, which goes unused because the
            // branch below then fills the chunk with 'x' instead.
            const qint64 from = range.section(QLatin1Char('-'), 0, 0).toLongLong();
            const QByteArray bytes = range.startsWith(QLatin1String("junk"))
                    ? QByteArray(range.size() > 4 ? range.mid(4).toInt() : 300, 'x')
                    : data.mid(from, range.section(QLatin1Char('-'), 1).toLongLong() - from);
            uploads().insertFile(path, bytes);
        }
        // As a server that does not check the checksum: what it assembles is what it keeps.
        _env->server->model.verifyChecksums = false;
        if (!fault.isEmpty()) {
            const QStringList parts = fault.split(QLatin1Char(' '));
            _env->server->faults.addStatus(parts[0].toLatin1(), uploadsRoot + folder + QLatin1Char('/') + parts[1],
                                           parts[2].toInt());
        }
        // One byte more is enough to make the record belong to another version of the file, while
        // its modification time still matches.
        storeUploadRecord(item, oldTransferId, stale ? data.size() + 1 : data.size());

        auto *job = uploadJob(item);
        SyncFileItem::Status status;
        QByteArray sent = data;
        if (encrypted) {
            // The encryption's seam hands over the file's encrypted form, larger than the file
            // and new with every encryption; chunks of an earlier one on the server must not be
            // kept.
            auto content = std::make_shared<EncryptionHelper::EncryptedContentStream>(
                    local(item->_file), EncryptionHelper::generateRandom(16), EncryptionHelper::generateRandom(16));
            // The stream is read in full once here, to learn the bytes the server must end up with
            // and their checksum. The job then uploads from the same stream object.
            QVERIFY(content->open());
            sent.resize(content->size());
            QCOMPARE(content->read(0, sent.data(), sent.size()), sent.size());
            // Set after the complete read, since an authentication tag depends on all of the
            // content.
            content->setExpectedTag(content->tag());
            // The spy has to exist before the next call, which starts the upload and takes the
            // place of runJob() in this branch; the wait below depends on catching the signal.
            QSignalSpy finished(job, &PropagatorJob::finished);
            job->setupEncryptedFile(content, item->_file,
                                    "SHA1:" + QCryptographicHash::hash(sent, QCryptographicHash::Sha1).toHex());
            QVERIFY(finished.wait(5000));
            status = item->_status;
        } else {
            status = runJob(job);
        }
        QCOMPARE(status, SyncFileItem::Success);
        QCOMPARE(files().find(QStringLiteral("big.bin"))->content, sent);
        QCOMPARE(requests(), expected);
        QVERIFY(!journal()->getUploadInfo(item->_file)._valid);
        QVERIFY(propagator()->_activeJobList.isEmpty());
    }

    // A server may name the user id in the upload folder's path as it stores it, in another
    // letter case or Unicode normal form than the account does: the chunks it lists are still
    // this client's, and the upload goes on after them.
    void resumeWhereTheServerNamesTheUserOtherwise_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("named"); // by the account
        QTest::newRow("another letter case") << QStringLiteral("alice") << QStringLiteral("ALICE");
        // Both strings show the same letter: one code point in the first, an "e" followed by the
        // combining diaeresis U+0308 in the second. They differ in bytes and in percent-encoding,
        // so comparing paths literally would not find the chunks below the expected folder.
        QTest::newRow("another Unicode form") << QStringLiteral("zo\u00EB") << QStringLiteral("zoe\u0308");
    }
    void resumeWhereTheServerNamesTheUserOtherwise()
    {
        QFETCH(QString, stored);
        QFETCH(QString, named);
        ServerModel &model = _env->server->model;
        // The user of the first row already exists in the model; that of the second has to be
        // added.
        if (!model.user(stored))
            model.addUser(stored, QStringLiteral("secret"));
        model.defaultUserId = stored;
        model.looseUserIds = true;
        _env->account->setDavUser(named);
        _env->account->setCredentials(new NetworkTest::InProcessCredentials(*_env->server));
        const QByteArray data = patterned(2500);
        auto item = localFile(QStringLiteral("big.bin"), data);
        setChunking(1000);
        const QString folder = QString::number(oldTransferId);
        // The chunks are seeded under the stored spelling, while the account asks with its own.
        // Two chunks make 2000 bytes, so a job that recognizes them has just 00003 left to send.
        RemoteTree &chunks = model.uploads(stored);
        chunks.insertDirectory(folder);
        chunks.insertFile(folder + QStringLiteral("/00001"), data.left(1000));
        chunks.insertFile(folder + QStringLiteral("/00002"), data.mid(1000, 1000));
        storeUploadRecord(item, oldTransferId, data.size());

        QCOMPARE(runJob(uploadJob(item)), SyncFileItem::Success);
        QCOMPARE(model.files(stored).find(QStringLiteral("big.bin"))->content, data);
        QCOMPARE(requests(), (QStringList{"PROPFIND uploads/old", "PUT uploads/old/00003", "MOVE uploads/old/.file"}));
    }

    // A record with the file's time and size but the checksum of another content (the file was
    // rewritten keeping both): its chunks are not resumed, they would be assembled with the new.
    void resumeNeedsTheSameContent()
    {
        const QByteArray data = patterned(2500);
        auto item = localFile(QStringLiteral("big.bin"), data);
        setChunking(1000);
        const QString folder = QString::number(oldTransferId);
        uploads().insertDirectory(folder);
        // The seeded chunk fits in name and size, so nothing but the checksum in the record tells
        // that it belongs to other content.
        uploads().insertFile(folder + QStringLiteral("/00001"), QByteArray(1000, 'o'));
        storeUploadRecord(item, oldTransferId, data.size(),
                          "SHA1:" + QCryptographicHash::hash(QByteArray(2500, 'o'), QCryptographicHash::Sha1).toHex());

        QCOMPARE(runJob(uploadJob(item)), SyncFileItem::Success);
        // The decision falls before any listing: the folder is deleted first, and no PROPFIND is
        // sent at all.
        QCOMPARE(requests().first(), QStringLiteral("DELETE uploads/old"));
        QVERIFY(!requests().contains(QStringLiteral("PROPFIND uploads/old")));
        QCOMPARE(files().find(QStringLiteral("big.bin"))->content, data);
    }

    // A listing is the server's word: entries that cannot be this client's chunks of the file
    // (no size, an empty or negative one, sizes summing beyond the file or past the range of the
    // count, a chunk name below the folder) mean a new upload.
    void resumeFromAnImpossibleListing_data()
    {
        QTest::addColumn<QList<QByteArray>>("entries"); // "path below the folder" " size" ("-": none)
        // Added up blindly, 1000 and -1000 would give 0 and pass a check of the sum.
        QTest::newRow("negative") << QList<QByteArray>{"00001 1000", "00002 -1000"};
        // The sum of 2000 is within the file and the names are unbroken, so the empty chunk itself
        // has to be the reason to give up.
        QTest::newRow("empty") << QList<QByteArray>{"00001 1000", "00002 0", "00003 1000"};
        QTest::newRow("no size") << QList<QByteArray>{"00001 -", "00002 1000"};
        QTest::newRow("a size that is no number") << QList<QByteArray>{"00001 1000", "00002 1000bytes"};
        // 2501 bytes, one more than the file, which is the smallest excess.
        QTest::newRow("sum beyond the file") << QList<QByteArray>{"00001 1000", "00002 1000", "00003 501"};
        // With 64-bit wrap-around the sum would come out as 998: twice 9223372036854775807 wraps
        // to -2, plus 1000. That lies below 2500 and would look like a valid partial upload, so
        // the limit has to be checked before each addition or per entry.
        QTest::newRow("sum overflows") << QList<QByteArray>{"00001 1000", "00002 9223372036854775807",
                                                            "00003 9223372036854775807"};
        // The last path segment alone reads as a proper second chunk, so the whole path relative
        // to the folder has to be looked at.
        QTest::newRow("below the folder") << QList<QByteArray>{"00001 1000", "sub/00002 1000"};
    }

    void resumeFromAnImpossibleListing()
    {
        // This local list hides the method entries() for the rest of the function, so the request
        // log is reached through requests() here.
        QFETCH(QList<QByteArray>, entries);
        const QByteArray data = patterned(2500);
        auto item = localFile(QStringLiteral("big.bin"), data);
        setChunking(1000);
        const QString folder = QString::number(oldTransferId);
        // The folder stays empty in the model; the chunks exist only in the prepared answer. It
        // must exist all the same, because the job is expected to delete it.
        uploads().insertDirectory(folder);
        const QByteArray href = (uploadsRoot + folder + QLatin1Char('/')).toUtf8();
        auto entry = [](const QByteArray &path, const QByteArray &prop) -> QByteArray {
            return "<d:response><d:href>" + path + "</d:href><d:propstat><d:prop>" + prop
                    + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        };
        // A listing begins with the folder itself, marked as a collection, which the job must not
        // count as a chunk.
        QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
                + entry(href, "<d:resourcetype><d:collection/></d:resourcetype>");
        for (const QByteArray &listed : std::as_const(entries)) {
            const QList<QByteArray> parts = listed.split(' ');
            // For "-" the length property is left out completely, which differs from an empty or
            // zero value.
            const QByteArray size = parts.at(1) == "-" ? QByteArray()
                                                       : "<d:getcontentlength>" + parts.at(1) + "</d:getcontentlength>";
            body += entry(href + parts.at(0), "<d:resourcetype/>" + size);
        }
        body += "</d:multistatus>";
        _env->server->faults.addStatus("PROPFIND", uploadsRoot + folder + QLatin1Char('*'), 207, body, 1);
        storeUploadRecord(item, oldTransferId, data.size());

        QCOMPARE(runJob(uploadJob(item)), SyncFileItem::Success);
        QCOMPARE(
                requests(),
                (QStringList{"PROPFIND uploads/old", "DELETE uploads/old", "MKCOL uploads/new", "PUT uploads/new/00001",
                             "PUT uploads/new/00002", "PUT uploads/new/00003", "MOVE uploads/new/.file"}));
        QCOMPARE(files().find(QStringLiteral("big.bin"))->content, data);
    }

    // The size of the next chunk follows the time the last one took; target 0 keeps it.
    void chunkSizeFollowsThroughput_data()
    {
        QTest::addColumn<qint64>("targetMs");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("no target: fixed size") << qint64(0) << 0;
        // Over a target of 10000 seconds even a slow first chunk predicts far more than the
        // 24000000 bytes that remain.
        QTest::newRow("fast chunks grow") << qint64(10000000) << 0;
        // At 50 ms or more per chunk, a target of 1 ms predicts at most 240000 bytes.
        QTest::newRow("slow chunks shrink") << qint64(1) << 50;
    }

    void chunkSizeFollowsThroughput()
    {
        QFETCH(qint64, targetMs);
        QFETCH(int, delayMs);
        const qint64 chunk = 12000000; // above twice the least chunk size, so that it can shrink
        const QByteArray data = patterned(3 * chunk);
        auto item = localFile(QStringLiteral("big.bin"), data);
        setChunking(chunk, std::chrono::milliseconds(targetMs));
        if (delayMs) {
            FaultActions slow;
            slow.delayMs = delayMs;
            _env->server->faults.addActions("PUT", uploadsRoot + QLatin1Char('*'), slow, 1);
        }

        QCOMPARE(runJob(uploadJob(item)), SyncFileItem::Success);
        QCOMPARE(files().find(QStringLiteral("big.bin"))->content, data);
        QList<qint64> sizes;
        for (const RequestLog::Entry &put : entries("PUT"))
            sizes.append(put.bodySize);
        // Read after the run, this is the size the next upload would begin with. It may exceed
        // what the last chunk held, because that one was cut to the rest of the file.
        const qint64 next = propagator()->_chunkSize;
        if (targetMs == 0) {
            QCOMPARE(sizes, QList<qint64>({chunk, chunk, chunk}));
            QCOMPARE(next, chunk);
        } else if (delayMs == 0) {
            // Predicted far above the rest of the file: the second chunk takes all of it.
            QCOMPARE(sizes, QList<qint64>({chunk, 2 * chunk}));
            QVERIFY(next > 2 * chunk);
        } else {
            // A 1 ms target predicts almost nothing: halfway down, plus a sliver.
            QCOMPARE(sizes.first(), chunk);
            // If the first chunk took 60 ms, the prediction is 200000 bytes and the midpoint
            // 6100000, between the limits of 6000000 and 6120000. The range is needed because the
            // measured time varies; its lower end lies above the minimum chunk size, so the result
            // is not just the bound.
            QVERIFY2(sizes.at(1) >= chunk / 2 && sizes.at(1) < chunk / 2 + chunk / 100,
                     QByteArray::number(sizes.at(1)));
        }
    }

    void localFileChangesBetweenChunks_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("changed") << false;
        QTest::newRow("removed") << true;
    }

    // A file that changes while its chunks go out is not assembled; the next sync sends it anew.
    void localFileChangesBetweenChunks()
    {
        QFETCH(bool, removed);
        auto item = localFile(QStringLiteral("big.bin"), patterned(2500));
        setChunking(1000);
        // The delay leaves the test time to alter the file after the first chunk has arrived and
        // before its answer lets the job go on.
        FaultActions slow;
        slow.delayMs = 200;
        _env->server->faults.addActions("PUT", uploadsRoot + QLatin1Char('*'), slow, 1);
        auto *job = uploadJob(item);
        QSignalSpy finished(job, &PropagatorJob::finished);
        // Started directly instead of through runJob(), because the test has to act while the job
        // is running.
        job->scheduleSelfOrChild();
        // While the first chunk's answer is held back.
        QTRY_COMPARE(_env->server->log.count("PUT"), 1);
        if (removed) {
            QVERIFY(QFile::remove(local(item->_file)));
        } else {
            // The new content has the same size, and localFile() may set the very same time again.
            // The time is therefore moved by 10 seconds afterwards, so that the change can be
            // noticed.
            localFile(item->_file, patterned(2500).toUpper());
            FileSystem::setModTime(local(item->_file), item->_modtime + 10);
        }
        QVERIFY(finished.wait(5000));
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString,
                 removed ? QStringLiteral("The local file was removed during sync.")
                         : QStringLiteral("Local file changed during sync."));
        // The check comes between the chunks: the second is never sent, and without a MOVE the
        // server keeps no partial file.
        QCOMPARE(_env->server->log.count("PUT"), 1);
        QCOMPARE(_env->server->log.count("MOVE"), 0);
        // A changed file still has to be uploaded, so another sync is requested; a removed one
        // leaves nothing to send.
        QCOMPARE(propagator()->_anotherSyncNeeded, !removed);
        QVERIFY(!files().contains(QStringLiteral("big.bin")));
    }

    void asynchronousAbort_data()
    {
        QTest::addColumn<QByteArray>("heldBack");
        QTest::newRow("during a chunk") << QByteArray("PUT");
        QTest::newRow("during the assembly") << QByteArray("MOVE");
    }

    // An abort stops a chunk at once, but lets a running assembly end: the server may have
    // begun to replace the file.
    void asynchronousAbort()
    {
        QFETCH(QByteArray, heldBack);
        // 1500 bytes make two chunks, so an abort during the first leaves a second one that must
        // not go out.
        auto item = localFile(QStringLiteral("big.bin"), patterned(1500));
        setChunking(1000);
        FaultActions slow;
        slow.delayMs = 300;
        _env->server->faults.addActions(heldBack, uploadsRoot + QLatin1Char('*'), slow, 1);
        auto *job = uploadJob(item);
        QSignalSpy finished(job, &PropagatorJob::finished);
        QSignalSpy abortFinished(job, &PropagatorJob::abortFinished);
        job->scheduleSelfOrChild();
        QTRY_COMPARE(_env->server->log.count(heldBack), 1);
        job->abort(PropagatorJob::Asynchronous);
        // For a chunk only once its request has ended, which leaves nothing to send after it.
        QTRY_COMPARE(abortFinished.count(), 1);
        if (heldBack == "PUT") {
            // The aborted job reports through abortFinished alone. It sends neither the remaining
            // chunk nor the MOVE, and it does not emit finished.
            QCOMPARE(_env->server->log.count("PUT"), 1);
            QCOMPARE(_env->server->log.count("MOVE"), 0);
            QVERIFY(finished.isEmpty());
            return;
        }
        // wait() needs an emission that is still to come, so this also shows that the abort is
        // reported before the assembly has ended. The item then takes the result of the MOVE as
        // usual.
        QVERIFY(finished.wait(5000));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(item->_etag, files().find(QStringLiteral("big.bin"))->etag);
    }

    void assembly_data()
    {
        QTest::addColumn<int>("faultStatus"); // 0: the model answers
        QTest::addColumn<QByteArray>("withoutHeader");
        QTest::addColumn<bool>("async");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The one row that succeeds: the model answers the MOVE before the file is assembled, and
        // the job has to ask for the result.
        QTest::newRow("assembled later, polled")
                << 0 << QByteArray() << true << int(SyncFileItem::Success) << QString();
        QTest::newRow("202 without a poll URL")
                << 202 << QByteArray() << false << int(SyncFileItem::NormalError) << QStringLiteral("Poll URL missing");
        QTest::newRow("no file id") << 0 << QByteArray("QM-FileId") << false << int(SyncFileItem::NormalError)
                                    << QStringLiteral("Missing File ID from server");
        QTest::newRow("no etag") << 0 << QByteArray("ETag") << false << int(SyncFileItem::NormalError)
                                 << QStringLiteral("File is not accessible on the server.");
        QTest::newRow("200 is no assembly") << 200 << QByteArray() << false << int(SyncFileItem::NormalError)
                                            << QStringLiteral("Unexpected return code from server (200)");
    }

    // The MOVE's answer decides the item: a poll location, the file id and the etag are required.
    void assembly()
    {
        QFETCH(int, faultStatus);
        QFETCH(QByteArray, withoutHeader);
        QFETCH(bool, async);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QByteArray data = patterned(1500);
        auto item = localFile(QStringLiteral("big.bin"), data);
        setChunking(1000);
        _env->server->model.asyncUploads = async;
        // With status 0 the model still handles the MOVE and the fault merely alters the headers
        // of its answer. With 202 or 200 the prepared answer is sent, and it names no poll
        // location.
        Fault fault;
        fault.verb = "MOVE";
        fault.path = uploadsRoot + QLatin1Char('*');
        fault.status = faultStatus;
        if (withoutHeader == "ETag")
            fault.removeEtag = true;
        else if (!withoutHeader.isEmpty())
            fault.headers.append({withoutHeader, QByteArray()});
        // The polled row gets no fault, since the model produces that answer by itself.
        if (faultStatus || !withoutHeader.isEmpty())
            _env->server->faults.add(fault);

        QCOMPARE(int(runJob(uploadJob(item))), status);
        QCOMPARE(item->_errorString, error);
        QVERIFY(propagator()->_activeJobList.isEmpty());
        if (status != SyncFileItem::Success)
            return;
        // Only the polled row gets this far. A single request to the job's address must have been
        // enough, and the file id and etag have to match those of the assembled file.
        QCOMPARE(_env->server->log.count("GET", QStringLiteral("/jobs/")), 1);
        QCOMPARE(files().find(QStringLiteral("big.bin"))->content, data);
        QCOMPARE(item->_fileId, files().find(QStringLiteral("big.bin"))->ocId());
        QCOMPARE(item->_etag, files().find(QStringLiteral("big.bin"))->etag);
    }
};

// Supplies a main() with a QCoreApplication, whose event loop the signal waits rely on. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestChunkingNG)
#include "testchunkingng.moc"

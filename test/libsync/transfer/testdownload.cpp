/*
 * Runs download jobs against a modelled server and checks what they leave in the sync folder, the
 * journal and the server's request log. A test puts files on the server, builds a sync item from
 * them, may prepare local files, partial downloads or server faults, and then runs one job or a
 * whole propagation run. The item copies the server's state when it is built, so the server file
 * has to be complete by then. The fixture is rebuilt for each test row, while the job factory
 * lives as long as the test object. Functions ending in _data supply the rows for the test of the
 * same name.
 */
#include "account.h"
#include "filesystem.h"
#include "getfilejob.h"
#include "itemjobtestutil.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "ownprocess.h"
#include "propagatedownloadfile.h"
#include "propagationtestutil.h"
#include "remotetree.h"
#include "requestlog.h"
#include "servermodel.h"
#include "transferjobs.h"
#include "utility.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTest>

#include <unistd.h>

using namespace HKV;
using namespace HKV::TestServer;
using namespace PropagationTest;
using I = VAzerEnums::SyncInstructions;

namespace {

// Far from the local default of 1000, so a time check can tell whether a file carries the server's
// time or its old local one.
constexpr qint64 serverMtime = 1600000000;

// Reproducible letters, so that a test can compare bytes without keeping a file. The step of 7
// runs through the whole alphabet, and i / 251 shifts the pattern every 251 bytes: offset 251
// gives 'q' where the plain step would give 'p'. Misplaced pieces therefore tend to show. The salt
// shifts each letter: offset 0 is 'a' with salt 0 and 'd' with salt 3.
QByteArray content(qint64 size, char salt = 0)
{
    // Uninitialized memory is fine here because the loop writes each byte; with size 0 the loop
    // does not run and the array is empty.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7 + i / 251 + salt) % 26);
    return data;
}

// The suffix mode as far as the download needs it: placeholders are empty files with the
// suffix, pin states live in the journal.
class SuffixVfs : public RecordingVfs
{
public:
    // Paths as the item has them, without the suffix. A dehydration ends in createPlaceholder and
    // so appears in both lists; a check for plain creation has to look at created, one for
    // dehydration at dehydrated.
    QStringList created;
    QStringList dehydrated;

    Mode mode() const override { return WithSuffix; }
    QString fileSuffix() const override { return QStringLiteral(".parvell"); }
    // The path is put together without a separator, so the filesystemPath given at start has to
    // end in a slash. Opening for writing creates the file, or empties one that is there, and the
    // destructor closes it.
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override
    {
        created.append(item._file);
        QFile f(params().filesystemPath + item._file + fileSuffix());
        f.open(QIODevice::WriteOnly);
        return {};
    }
    // The full file and the placeholder have different names, so creating the placeholder does not
    // overwrite the content: the full file has to be removed explicitly, or both would stay in the
    // folder.
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override
    {
        dehydrated.append(item._file);
        QFile::remove(params().filesystemPath + item._file);
        return createPlaceholder(item);
    }
    // Both pin state calls go to the journal helpers of the base class, which is why suffixMode
    // can check the result through the journal as well.
    bool setPinState(const QString &folderPath, PinState state) override { return setPinStateInDb(folderPath, state); }
    Optional<PinState> pinState(const QString &folderPath) override { return pinStateInDb(folderPath); }
};

} // namespace

// The propagator is given a pointer to _factory, which is therefore a member of the test object:
// it outlives each fixture that init creates and cleanup destroys.
class TestDownload : public ItemJobTestBase
{
    Q_OBJECT

    TransferJobs _factory;

    // Looked up at each call, because the server behind it is a new one for each test row. A
    // reference kept from one row must not be used in the next.
    RemoteTree &files() { return _env->server->files(); }
    // Only the path part of the WebDAV URL, without scheme and host: the form in which faults are
    // addressed and in which directDownload fills its {path} mark.
    QString davPath(const QString &relative)
    {
        return Utility::concatUrlPath(_env->account->davUrl(), relative).path();
    }

    // The item discovery makes for a file the server has: its etag, size, time and checksum.
    SyncFileItemPtr serverItem(const QString &path, I instruction = I::VAZER_INSTRUCTION_NEW)
    {
        // The pointer is used unchecked, so the file must have been inserted first. Etag, size,
        // time and checksum are taken as they stand now: a checksum given to the remote file after
        // this call does not reach the item, and the job would not verify against it.
        const RemoteItem *remote = files().find(path);
        auto item = makeItem(path, instruction);
        item->_etag = remote->etag;
        item->_size = remote->size();
        item->_modtime = remote->mtime;
        item->_fileId = remote->ocId();
        item->_checksumHeader = remote->checksum;
        return item;
    }

    // Runs one job by itself, without the scheduling of a propagation run, and returns its final
    // status. The job is made for the propagator in use at this moment, which after useAccount is
    // the new account's. deleteExistingFolder matters only where a local folder has the name of
    // the file.
    SyncFileItem::Status download(const SyncFileItemPtr &item, bool deleteExistingFolder = false)
    {
        return runJob(_factory.createDownloadJob(propagator(), item, deleteExistingFolder));
    }

    // Matches names such as .a.bin.~12 but not a.bin. The Hidden filter is needed because names
    // starting with a dot are hidden on Unix and would otherwise be left out. Subfolders are not
    // searched, so a test that downloads into a folder has to name it.
    QStringList temporaryFiles(const QString &folder = {})
    {
        return QDir(local(folder)).entryList({QStringLiteral(".*.~*")}, QDir::Files | QDir::Hidden);
    }

    // A partial download left by an earlier run, with its journal record.
    QString leavePartial(const QString &path, const QByteArray &bytes, const QByteArray &etag)
    {
        // The temporary name belongs to the path of the final file, so the partial lies in the
        // folder where the download will end.
        const QString tmp = createDownloadTmpFileName(path);
        QFile f(local(tmp));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        // Closing writes out buffered bytes, so the file has its full size before a job measures
        // it to find the resume offset.
        f.close();
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = tmp;
        info._etag = etag;
        info._valid = true;
        // The record is stored under the path of the final file, since that is what the next job
        // knows; the temporary name is found through it. The etag decides whether the partial
        // still belongs to the server's current file.
        journal()->setDownloadInfo(path, info);
        return tmp;
    }

    // The propagator of another account of the same server.
    void useAccount(const AccountPtr &account)
    {
        // The fixture also holds the local directory, so local() points to another place
        // afterwards. Call this before writing local files or leaving a partial download, or they
        // stay behind in the old folder.
        _env->fixture = std::make_unique<Fixture>(account);
        // Tests read the WebDAV URL and the user from this member, so it has to name the account
        // the new propagator works with.
        _env->account = account;
        // The propagator is new as well and does not know the factory that init gave to the
        // previous one.
        propagator()->setTransferJobFactory(&_factory);
    }

    // The default time of 1000 is the value tests put into _previousModtime, so that the file
    // counts as unchanged since discovery. A failed open returns from this helper only; the test
    // that called it goes on.
    void writeLocal(const QString &path, const QByteArray &data, qint64 mtime = 1000)
    {
        QFile f(local(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        // Set after closing, because writing out the buffer would give the file the current time
        // again.
        FileSystem::setModTime(local(path), mtime);
    }

private Q_SLOTS:
    // Qt Test calls this before each data row. A new server and journal mean that request counts
    // start at zero and that no partial download of another row is found.
    void init()
    {
        _env = std::make_unique<ServerFixture>();
        propagator()->setTransferJobFactory(&_factory);
    }

    // Destroys propagator, server and journal together, also after a failed test; the factory they
    // used is still alive at this point.
    void cleanup() { _env.reset(); }

    // No body bytes arrive for a file of size 0, yet the job still has to put an empty file in
    // place and tidy up its temporary one.
    void emptyFile()
    {
        files().insertFile(QStringLiteral("empty"), {}, serverMtime);
        QCOMPARE(download(serverItem(QStringLiteral("empty"))), SyncFileItem::Success);
        QVERIFY(QFile::exists(local(QStringLiteral("empty"))));
        QCOMPARE(QFileInfo(local(QStringLiteral("empty"))).size(), qint64(0));
        QVERIFY(temporaryFiles().isEmpty());
    }

    void newFile()
    {
        const QByteArray data = content(300000);
        files().insertFile(QStringLiteral("dir/a.bin"), data, serverMtime);
        // The job runs alone, with no folder job before it, so the test has to create the parent
        // folder.
        QDir().mkpath(local(QStringLiteral("dir")));
        auto item = serverItem(QStringLiteral("dir/a.bin"));
        QSignalSpy progress(propagator(), &QuenmarkPropagator::progress);
        QCOMPARE(download(item), SyncFileItem::Success);
        // Progress has to be reported at least at the start, with 0 bytes, and at the end, with
        // all 300000; one signal could not serve for both checks below.
        QVERIFY(progress.size() >= 2);
        QCOMPARE(progress.first().at(1).toLongLong(), qint64(0));
        QCOMPARE(progress.last().at(1).toLongLong(), qint64(data.size()));
        QCOMPARE(readAll(local(QStringLiteral("dir/a.bin"))), data);
        QCOMPARE(FileSystem::getModTime(local(QStringLiteral("dir/a.bin"))), time_t(serverMtime));
        QVERIFY(temporaryFiles(QStringLiteral("dir")).isEmpty());
        // The partial record must go once the file is in place, and the file record with the
        // server's etag takes over. A leftover partial record would point the next run to a
        // temporary file that no longer exists.
        QVERIFY(!journal()->getDownloadInfo(QStringLiteral("dir/a.bin"))._valid);
        SyncJournalFileRecord record;
        QVERIFY(journal()->getFileRecord(QStringLiteral("dir/a.bin"), &record));
        QCOMPARE(record._etag, files().find(QStringLiteral("dir/a.bin"))->etag);
        QCOMPARE(record._fileSize, qint64(data.size()));
    }

    // What an earlier run left: a partial file and its record.
    void resume_data()
    {
        // The expected range is what the GET carries, and an empty value means that no Range
        // header was sent. The rows differ in how far the partial file can be trusted to match: by
        // etag, by length and by content.
        QTest::addColumn<qint64>("partialSize");
        QTest::addColumn<bool>("sameEtag");
        QTest::addColumn<bool>("corrupt"); // the partial bytes differ from the server's
        QTest::addColumn<int>("gets");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        // With 4000 of 10000 bytes on disk and the same etag, the request asks for the bytes from
        // offset 4000 on.
        QTest::newRow("resumed") << qint64(4000) << true << false << 1 << QByteArray("bytes=4000-")
                                 << int(SyncFileItem::Success);
        // The partial belongs to another state of the file, so its 4000 bytes are not used and one
        // GET fetches the file from the beginning.
        QTest::newRow("stale etag starts over")
                << qint64(4000) << false << false << 1 << QByteArray() << int(SyncFileItem::Success);
        // The partial already has all 10000 bytes, so nothing is left to request and the file is
        // put in place without a GET.
        QTest::newRow("already complete")
                << qint64(10000) << true << false << 0 << QByteArray() << int(SyncFileItem::Success);
        // The length is right, so no GET is sent, but the bytes do not match the checksum. Only
        // the check before the file takes its place can notice this.
        QTest::newRow("complete but wrong bytes")
                << qint64(10000) << true << true << 0 << QByteArray() << int(SyncFileItem::SoftError);
    }

    void resume()
    {
        QFETCH(qint64, partialSize);
        QFETCH(bool, sameEtag);
        QFETCH(bool, corrupt);
        QFETCH(int, gets);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        const QByteArray data = content(10000);
        auto &remote = files().insertFile(QStringLiteral("a.bin"), data, serverMtime);
        // Set before serverItem copies it; without a checksum the row with wrong bytes would have
        // nothing to fail against.
        remote.checksum = "SHA1:" + RemoteTree::checksumOf(data, "SHA1");
        writeLocal(QStringLiteral("a.bin"), "old local content");
        auto item = serverItem(QStringLiteral("a.bin"), I::VAZER_INSTRUCTION_SYNC);
        // 17 is the length of "old local content", and 1000 is the time writeLocal gives. Other
        // values would make the job take the file for edited since discovery, as
        // changedSinceDiscovery shows.
        item->_previousSize = 17;
        item->_previousModtime = 1000;
        // Salt 3 changes each letter, so the corrupt partial differs from the server's content in
        // every byte, while its length and etag still fit.
        const QString tmp
                = leavePartial(QStringLiteral("a.bin"), corrupt ? content(partialSize, 3) : data.left(partialSize),
                               sameEtag ? remote.etag : QByteArray("older"));

        QSignalSpy progress(propagator(), &QuenmarkPropagator::progress);
        QCOMPARE(int(download(item)), status);
        const auto requests = _env->server->log.find("GET");
        QCOMPARE(requests.size(), gets);
        if (gets) // counted from the resume offset on
            QCOMPARE(progress.last().at(1).toLongLong(), qint64(data.size()));
        // Guarded because first() must not be called on an empty list, which is what the rows
        // without a GET have.
        if (gets)
            QCOMPARE(requests.first().header("Range"), range);
        if (status == SyncFileItem::Success) {
            QCOMPARE(readAll(local(QStringLiteral("a.bin"))), data);
            QVERIFY(temporaryFiles().isEmpty());
        } else {
            // Never replaced by bytes that do not match the checksum; the next run starts over.
            QCOMPARE(readAll(local(QStringLiteral("a.bin"))), QByteArray("old local content"));
            QVERIFY(!QFile::exists(local(tmp)));
            QVERIFY(propagator()->_anotherSyncNeeded);
        }
    }

    // Without a checksum from the server the journal gets one of the preferred type, of the
    // whole file also when an earlier run wrote its head.
    void contentChecksumWithoutServerChecksum_data()
    {
        // A size of 0 means that no partial file is left at all, not an empty one.
        QTest::addColumn<qint64>("partialSize");
        QTest::newRow("whole download") << qint64(0);
        QTest::newRow("resumed") << qint64(4000);
    }

    void contentChecksumWithoutServerChecksum()
    {
        QFETCH(qint64, partialSize);
        const QByteArray data = content(10000);
        auto &remote = files().insertFile(QStringLiteral("a.bin"), data, serverMtime);
        if (partialSize)
            leavePartial(QStringLiteral("a.bin"), data.left(partialSize), remote.etag);
        auto item = serverItem(QStringLiteral("a.bin"));
        // Makes sure that the server really sent no checksum. Otherwise the header compared below
        // could simply be the server's own.
        QVERIFY(item->_checksumHeader.isEmpty());
        QCOMPARE(download(item), SyncFileItem::Success);
        QCOMPARE(readAll(local(QStringLiteral("a.bin"))), data);
        // Computed over all 10000 bytes. In the resumed row only the last 6000 arrive during the
        // job, and a checksum over those alone would fail here.
        const QByteArray expected = "SHA1:" + RemoteTree::checksumOf(data, "SHA1");
        QCOMPARE(item->_checksumHeader, expected);
        SyncJournalFileRecord record;
        QVERIFY(journal()->getFileRecord(QStringLiteral("a.bin"), &record));
        // The item and the journal must agree, since the item goes away after the run and the
        // record is what remains.
        QCOMPARE(record._checksumHeader, expected);
    }

    // The checksum the server sends and the one the journal records are taken from the bytes
    // as they arrive, whatever their types: a verified download does not read its file back.
    // Reading one back starts a computation, which logs "Computing".
    void checksumsTakenWhileWriting_data()
    {
        QTest::addColumn<QByteArray>("preferred"); // as the capabilities name it
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<qint64>("partialSize");
        QTest::addColumn<int>("computations");
        QTest::newRow("served as preferred") << QByteArray("SHA1") << QByteArray("SHA1") << qint64(0) << 0;
        QTest::newRow("served MD5, SHA1 preferred") << QByteArray("SHA1") << QByteArray("MD5") << qint64(0) << 0;
        QTest::newRow("preferred in lower case") << QByteArray("sha1") << QByteArray("SHA1") << qint64(0) << 0;
        QTest::newRow("preferred in lower case, served MD5")
                << QByteArray("sha1") << QByteArray("MD5") << qint64(0) << 0;
        // The head on disk was never seen by the job: both are read back.
        QTest::newRow("resumed") << QByteArray("SHA1") << QByteArray("MD5") << qint64(4000) << 2;
    }

    void checksumsTakenWhileWriting()
    {
        QFETCH(QByteArray, preferred);
        QFETCH(QByteArray, served);
        QFETCH(qint64, partialSize);
        QFETCH(int, computations);
        // Starts from the capabilities the server model has and replaces only the checksum entry,
        // so the rest of the account behaves as in the other tests.
        QVariantMap capabilities = _env->server->model.capabilities.toVariantMap();
        capabilities[QStringLiteral("checksums")]
                = QVariantMap{{QStringLiteral("supportedTypes"), QStringList{QString::fromLatin1(preferred)}},
                              {QStringLiteral("preferredUploadType"), QString::fromLatin1(preferred)}};
        _env->account->setCapabilities(capabilities);
        const QByteArray data = content(300000);
        auto &remote = files().insertFile(QStringLiteral("a.bin"), data, serverMtime);
        // The value is hashed with the type it is labelled with, so verification succeeds in all
        // rows and only the number of computations is in question.
        remote.checksum = served + ':' + RemoteTree::checksumOf(data, served);
        if (partialSize)
            leavePartial(QStringLiteral("a.bin"), data.left(partialSize), remote.etag);
        auto item = serverItem(QStringLiteral("a.bin"));

        // The "Computing" message is counted through this category's debug output. Without the
        // filter rule the count would be 0 whatever the job did.
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.sync.checksums.debug=true"));
        // A failing QCOMPARE returns from the function at once; the guard resets the global rules
        // on that path too, so later tests do not run with the extra output.
        auto restoreLogging = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        ParvellTest::LogCapture log;
        QCOMPARE(download(item), SyncFileItem::Success);
        QCOMPARE(log.count(QStringLiteral("Computing")), computations);
        QCOMPARE(readAll(local(QStringLiteral("a.bin"))), data);
        // The type is recorded in upper case even where the capabilities name it "sha1", and it is
        // the preferred type even where the server sent MD5.
        const QByteArray expected = "SHA1:" + RemoteTree::checksumOf(data, "SHA1");
        SyncJournalFileRecord record;
        QVERIFY(journal()->getFileRecord(QStringLiteral("a.bin"), &record));
        QCOMPARE(record._checksumHeader, expected);
    }

    // partialKept covers the temporary file and its journal record together: a file without a
    // record would never be found again, and a record without a file would lead nowhere.
    void httpErrors_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<qint64>("partialSize");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("partialKept");
        QTest::addColumn<bool>("anotherSync");
        // The server refuses the range, so the partial file is useless: it is dropped, and another
        // sync is asked for to start from the beginning.
        QTest::newRow("416 to a range") << 416 << qint64(100) << int(SyncFileItem::SoftError) << false << true;
        // The file is gone from the server, so its partial goes too, but unlike with 416 no
        // further sync is requested.
        QTest::newRow("404") << 404 << qint64(100) << int(SyncFileItem::SoftError) << false << false;
        // A lock passes, so the 100 bytes are kept and another sync is requested to finish the
        // download.
        QTest::newRow("423") << 423 << qint64(100) << int(SyncFileItem::FileLocked) << true << true;
        QTest::newRow("500 keeps the partial file")
                << 500 << qint64(100) << int(SyncFileItem::NormalError) << true << false;
        // No bytes arrived and none were there before, so the temporary file of this attempt must
        // not remain either, in contrast to the row above.
        QTest::newRow("500 without partial") << 500 << qint64(0) << int(SyncFileItem::NormalError) << false << false;
    }

    void httpErrors()
    {
        QFETCH(int, httpStatus);
        QFETCH(qint64, partialSize);
        QFETCH(int, status);
        QFETCH(bool, partialKept);
        QFETCH(bool, anotherSync);
        const QByteArray data = content(1000);
        auto &remote = files().insertFile(QStringLiteral("a.bin"), data, serverMtime);
        auto item = serverItem(QStringLiteral("a.bin"));
        if (partialSize > 0)
            leavePartial(QStringLiteral("a.bin"), data.left(partialSize), remote.etag);
        // Only a GET of this one path gets the error status; other requests are answered as usual.
        _env->server->faults.addStatus("GET", davPath(QStringLiteral("a.bin")), httpStatus);

        QCOMPARE(int(download(item)), status);
        QCOMPARE(item->_httpErrorCode, quint16(httpStatus));
        QCOMPARE(temporaryFiles().size(), partialKept ? 1 : 0);
        QCOMPARE(journal()->getDownloadInfo(QStringLiteral("a.bin"))._valid, partialKept);
        QCOMPARE(propagator()->_anotherSyncNeeded, anotherSync);
        // The item is new, so an error must not leave even an empty file under the final name.
        QVERIFY(!QFile::exists(local(QStringLiteral("a.bin"))));
    }

    // The local file is replaced only by a whole body: a connection broken in the body (twice,
    // as the network layer retries once) leaves the old file and a partial file to resume.
    void brokenBodyKeepsLocalFile_data()
    {
        QTest::addColumn<bool>("loopback");
        QTest::newRow("in process") << false;
        QTest::newRow("loopback") << true;
    }

    void brokenBodyKeepsLocalFile()
    {
        QFETCH(bool, loopback);
        // The loopback row sends the same broken body through a socket instead of the in-process
        // reply. The account is exchanged before any local file is written, because useAccount
        // replaces the local folder.
        if (loopback) {
            QVERIFY(_env->server->startLoopback());
            useAccount(NetworkTest::loopbackAccount(*_env->server));
        }
        const QByteArray data = content(200000);
        files().insertFile(QStringLiteral("a.bin"), data, serverMtime);
        writeLocal(QStringLiteral("a.bin"), "old local content");
        auto item = serverItem(QStringLiteral("a.bin"), I::VAZER_INSTRUCTION_SYNC);
        item->_previousSize = 17;
        item->_previousModtime = 1000;
        FaultActions drop;
        drop.drop = FaultActions::Drop::InBody;
        // The body has 200000 bytes, so each affected reply stops well before its end. The fault
        // has no hit limit and also catches the retry; it stays until the faults are cleared
        // below.
        drop.dropAfterBodyBytes = 65536;
        _env->server->faults.addActions("GET", {}, drop);

        const auto status = download(item);
        // Either status is accepted for a broken connection. What counts is the state on disk and
        // in the journal that follows.
        QVERIFY2(status == SyncFileItem::SoftError || status == SyncFileItem::NormalError,
                 qPrintable(QString::number(status)));
        QCOMPARE(readAll(local(QStringLiteral("a.bin"))), QByteArray("old local content"));
        const QStringList partial = temporaryFiles();
        QCOMPARE(partial.size(), 1);
        const QByteArray partialBytes = readAll(local(partial.first()));
        // How many bytes were written before the break is left open, but they must be the
        // beginning of the server's file, since the next run appends to them.
        QVERIFY2(data.startsWith(partialBytes), qPrintable(QString::number(partialBytes.size())));
        QVERIFY(journal()->getDownloadInfo(QStringLiteral("a.bin"))._valid);

        // The next run resumes where the body broke off.
        _env->server->faults.clear();
        // A fresh item stands for the discovery of the next run. Its etag is the same as before,
        // because the server's file did not change, and so the partial can be continued.
        auto next = serverItem(QStringLiteral("a.bin"), I::VAZER_INSTRUCTION_SYNC);
        next->_previousSize = 17;
        next->_previousModtime = 1000;
        QCOMPARE(download(next), SyncFileItem::Success);
        QCOMPARE(readAll(local(QStringLiteral("a.bin"))), data);
        // The log still holds the requests of the first run, so only the last GET belongs to the
        // resumed download. The exact offset depends on how much was written.
        QVERIFY(_env->server->log.find("GET").last().header("Range").startsWith("bytes="));
    }

    // The user moves or deletes the folder a download writes into. The bytes still arrive, into
    // the file wherever the folder went: the download ends softly, saying why, and leaves no
    // temporary file and no record, at the old place or the new one.
    void folderMovedDuringTheTransfer_data()
    {
        // "replace" differs from "move" in that a folder with the old name exists again. A check
        // that merely asks whether the parent path exists would not notice that the file went
        // elsewhere.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("atFirstBytes"); // else before the request
        QTest::newRow("moved") << "move" << true;
        QTest::newRow("moved, a new folder made in its place") << "replace" << true;
        QTest::newRow("deleted") << "delete" << true;
        QTest::newRow("moved before the request") << "move" << false;
    }

    void folderMovedDuringTheTransfer()
    {
        QFETCH(QString, change);
        QFETCH(bool, atFirstBytes);
        // Several pieces of the in-process reply, each arriving on its own.
        files().insertFile(QStringLiteral("incoming/a.bin"), content(800000), serverMtime);
        QVERIFY(QDir().mkpath(local(QStringLiteral("incoming"))));
        QVERIFY(QDir().mkpath(local(QStringLiteral("archive"))));
        bool changed = false;
        const auto changeFolder = [&] {
            // Set before the checks that can return early, so a failed rename is not tried again
            // at the next progress signal.
            changed = true;
            if (change == QLatin1String("delete")) {
                QVERIFY(QDir(local(QStringLiteral("incoming"))).removeRecursively());
                return;
            }
            QVERIFY(QDir(local({})).rename(QStringLiteral("incoming"), QStringLiteral("archive/incoming")));
            if (change == QLatin1String("replace"))
                QVERIFY(QDir().mkdir(local(QStringLiteral("incoming"))));
        };
        if (!atFirstBytes)
            changeFolder();
        // Declared after the locals that the lambda captures by reference, so it is destroyed
        // before them. That ends the connection; the propagator itself lives on until cleanup.
        QObject context;
        connect(propagator(), &QuenmarkPropagator::progress, &context, [&](const SyncFileItem &, qint64 bytes) {
            // The first progress signal reports 0 bytes, before any content has arrived. Waiting
            // for a positive count puts the change in the middle of the transfer.
            if (bytes > 0 && !changed)
                changeFolder();
        });

        auto item = serverItem(QStringLiteral("incoming/a.bin"));
        QCOMPARE(download(item), SyncFileItem::SoftError);
        // Without this the test could pass on some other soft error although the folder was never
        // touched.
        QVERIFY(changed);
        QCOMPARE(item->_errorString,
                 QStringLiteral("The folder of the file was moved or deleted while the file was downloaded."));
        // When the folder is gone before the job starts, the job has to notice it without asking
        // the server for the file.
        QCOMPARE(_env->server->log.count("GET"), atFirstBytes ? 1 : 0);
        QVERIFY(propagator()->_anotherSyncNeeded);
        QVERIFY(!journal()->getDownloadInfo(QStringLiteral("incoming/a.bin"))._valid);
        // Searches the whole tree, since the temporary file may have travelled into
        // archive/incoming, where temporaryFiles for a single folder would miss it.
        QStringList left;
        QDirIterator it(local({}), {QStringLiteral(".*.~*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            left.append(it.next());
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
        QVERIFY(!QFile::exists(local(QStringLiteral("incoming/a.bin"))));
        QVERIFY(!QFile::exists(local(QStringLiteral("archive/incoming/a.bin"))));
    }

    // The folder goes after the transfer, while the server recalculates a checksum: the download
    // ends softly, and the complete file keeps its record, by which the next run finds it where
    // the folder went.
    void folderMovedBeforeTheFileTakesItsPlace()
    {
        // Version 28 makes the client ask for a recalculation, as the rows of checksum_data show.
        // That request opens the gap between the transfer and the final rename which this test
        // needs.
        _env->account->setServerVersion(QStringLiteral("28.0.0"));
        auto &remote = files().insertFile(QStringLiteral("incoming/a.bin"), content(5000), serverMtime);
        remote.checksum = "SHA1:0000000000000000000000000000000000000000";
        QVERIFY(QDir().mkpath(local(QStringLiteral("incoming"))));
        QVERIFY(QDir().mkpath(local(QStringLiteral("archive"))));
        // The fault serves as a hook here: it moves the folder at the moment the PATCH arrives,
        // when the body has been received but the file is not yet under its final name.
        Fault recalculation;
        recalculation.verb = "PATCH";
        recalculation.path = davPath(QStringLiteral("incoming/a.bin"));
        recalculation.onHit = [this](const ServerRequest &) {
            QVERIFY(QDir(local({})).rename(QStringLiteral("incoming"), QStringLiteral("archive/incoming")));
        };
        _env->server->faults.add(recalculation);

        auto item = serverItem(QStringLiteral("incoming/a.bin"));
        QCOMPARE(download(item), SyncFileItem::SoftError);
        // Proves that the hook ran, and thus that the folder was moved after the transfer and not
        // at some other time.
        QCOMPARE(_env->server->log.count("PATCH"), 1);
        QCOMPARE(item->_errorString,
                 QStringLiteral("The folder of the file was moved or deleted while the file was downloaded."));
        QVERIFY(propagator()->_anotherSyncNeeded);
        const SyncJournalDb::DownloadInfo info = journal()->getDownloadInfo(QStringLiteral("incoming/a.bin"));
        QVERIFY(info._valid);
        // The record holds the path with its folder, so only the part after the last slash is
        // compared with the file found in the moved folder. Record and file both survive, in
        // contrast to a move during the transfer.
        QCOMPARE(temporaryFiles(QStringLiteral("archive/incoming")), QStringList{info._tmpfile.section('/', -1)});
        QVERIFY(!QFile::exists(local(QStringLiteral("incoming/a.bin"))));
        QVERIFY(!QFile::exists(local(QStringLiteral("archive/incoming/a.bin"))));
    }

    void checksum_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("patches");
        // Without recalculation a mismatch ends the download at once. With it the client asks the
        // server to hash its file again and accepts the download if the new value fits the bytes.
        QTest::newRow("no recalculation") << "23.0.0" << int(SyncFileItem::SoftError) << 0;
        QTest::newRow("recalculated on the server") << "28.0.0" << int(SyncFileItem::Success) << 1;
    }

    void checksum()
    {
        QFETCH(QString, serverVersion);
        QFETCH(int, status);
        QFETCH(int, patches);
        _env->account->setServerVersion(serverVersion);
        const QByteArray data = content(5000);
        auto &remote = files().insertFile(QStringLiteral("a.bin"), data, serverMtime);
        // Written by hand and not computed from the content, so the first verification fails and
        // the server version decides what follows.
        remote.checksum = "SHA1:0000000000000000000000000000000000000000";
        writeLocal(QStringLiteral("a.bin"), "old");
        auto item = serverItem(QStringLiteral("a.bin"), I::VAZER_INSTRUCTION_SYNC);
        item->_previousSize = 3;
        item->_previousModtime = 1000;

        QCOMPARE(int(download(item)), status);
        const auto patchRequests = _env->server->log.find("PATCH");
        QCOMPARE(patchRequests.size(), patches);
        if (patches)
            QCOMPARE(patchRequests.first().header("X-Recalculate-Hash"), QByteArray("SHA1"));
        if (status == SyncFileItem::Success) {
            QCOMPARE(readAll(local(QStringLiteral("a.bin"))), data);
            // The item takes over the recalculated value, so the journal does not keep the one
            // that failed.
            QCOMPARE(item->_checksumHeader, "SHA1:" + RemoteTree::checksumOf(data, "SHA1"));
        } else {
            // On a mismatch the old file stays as it was and the temporary file is removed, so the
            // rejected bytes cannot be taken for a partial download later.
            QCOMPARE(readAll(local(QStringLiteral("a.bin"))), QByteArray("old"));
            QVERIFY(temporaryFiles().isEmpty());
            QVERIFY(item->_errorString.contains(QLatin1String("checksum")));
        }
    }

    // A server-supplied URL is fetched without the account's credentials, and only when it is
    // of the account's own origin or https outside the local network; its query never reaches
    // the log. A refused URL still gets the file, through WebDAV.
    void directDownload_data()
    {
        // The query marks which way the file came, since the WebDAV request has none; its value is
        // also what the log is searched for.
        QTest::addColumn<QString>("url"); // "{own}": the account's scheme and host; "{path}": the file's WebDAV path
        QTest::addColumn<bool>("used");
        QTest::newRow("own origin") << "{own}{path}?token=s3cr3t" << true;
        // The request is expected in the model's own log although the host is another one: the
        // in-process account hands it to the model, and nothing goes out to the network.
        QTest::newRow("https elsewhere") << "https://cdn.example.com{path}?token=s3cr3t" << true;
        QTest::newRow("file scheme") << "file:///etc/passwd?token=s3cr3t" << false;
        QTest::newRow("data scheme") << "data:text/plain,hello?token=s3cr3t" << false;
        QTest::newRow("plain http elsewhere") << "http://127.0.0.1:1/a.bin?token=s3cr3t" << false;
        QTest::newRow("relative") << "/a.bin?token=s3cr3t" << false;
        QTest::newRow("malformed") << "https://exa mple.com/a.bin?token=s3cr3t" << false;
        QTest::newRow("user input form") << "parvell.test/a.bin?token=s3cr3t" << false;
        // From here on the scheme is https and the path is the real one, so the host alone is the
        // reason for the refusal. The rows write local addresses in different ways, because
        // comparing the host with one fixed text would miss most of them.
        QTest::newRow("loopback") << "https://127.0.0.1{path}?token=s3cr3t" << false;
        QTest::newRow("loopback in decimal") << "https://2130706433{path}?token=s3cr3t" << false;
        // The mixed case and the port must not hide the name: host names are compared without
        // regard to case.
        QTest::newRow("localhost") << "https://LocalHost:8443{path}?token=s3cr3t" << false;
        QTest::newRow("IPv6 loopback") << "https://[::1]{path}?token=s3cr3t" << false;
        QTest::newRow("IPv4-mapped loopback") << "https://[::ffff:127.0.0.1]{path}?token=s3cr3t" << false;
        QTest::newRow("private network") << "https://192.168.1.20{path}?token=s3cr3t" << false;
        QTest::newRow("private network 10/8") << "https://10.0.0.7{path}?token=s3cr3t" << false;
        QTest::newRow("link-local") << "https://169.254.169.254{path}?token=s3cr3t" << false;
        QTest::newRow("IPv6 unique local") << "https://[fd00::1]{path}?token=s3cr3t" << false;
    }

    void directDownload()
    {
        QFETCH(QString, url);
        QFETCH(bool, used);
        // The client's own credentials layer, which honours the request's no-credentials mark.
        useAccount(NetworkTest::clientInProcessAccount(*_env->server));
        // The direct URL must work without credentials.
        _env->server->model.requireAuthentication = false;
        const QByteArray data = content(2000);
        files().insertFile(QStringLiteral("a.bin"), data, serverMtime);
        auto item = serverItem(QStringLiteral("a.bin"));
        // With the path removed the account's URL leaves scheme and host, to which the row adds
        // its own path and query.
        url.replace(QStringLiteral("{own}"), _env->account->url().toString(QUrl::RemovePath));
        url.replace(QStringLiteral("{path}"), davPath(QStringLiteral("a.bin")));
        item->_directDownloadUrl = url;

        ParvellTest::LogCapture log;
        QCOMPARE(download(item), SyncFileItem::Success);
        QCOMPARE(readAll(local(QStringLiteral("a.bin"))), data);
        const auto gets = _env->server->log.find("GET");
        // Exactly one GET in each row: a refused URL is not tried first, it is passed over in
        // favour of WebDAV.
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().url.hasQuery(), used);
        // The two ways mirror each other: the direct request has a query and no Authorization
        // header, the WebDAV request has the header and no query.
        QCOMPARE(gets.first().header("Authorization").isEmpty(), used);
        // Applies to refused URLs as well, since a message about the refusal could quote the URL.
        for (const auto &entry : log.entries())
            QVERIFY2(!entry.message.contains(QLatin1String("s3cr3t")), qPrintable(entry.message));
    }

    // The cookies the listing names for a direct download are the account's session: they go
    // to its own server only.
    void directDownloadCookies_data()
    {
        QTest::addColumn<QString>("host"); // empty: the account's own
        QTest::addColumn<bool>("sent");
        QTest::newRow("own origin") << QString() << true;
        QTest::newRow("https elsewhere") << QStringLiteral("cdn.example.com") << false;
    }

    void directDownloadCookies()
    {
        QFETCH(QString, host);
        QFETCH(bool, sent);
        _env->server->model.requireAuthentication = false;
        files().insertFile(QStringLiteral("a.bin"), content(100), serverMtime);
        auto item = serverItem(QStringLiteral("a.bin"));
        QUrl url = Utility::concatUrlPath(_env->account->davUrl(), QStringLiteral("a.bin"));
        // Only the host changes; scheme and path stay, so both rows ask for the same file and
        // differ just in where the cookie would go.
        if (!host.isEmpty())
            url.setHost(host);
        item->_directDownloadUrl = url.toString();
        item->_directDownloadCookies = QStringLiteral("session=s3cr3t");
        QCOMPARE(download(item), SyncFileItem::Success);
        const auto gets = _env->server->log.find("GET");
        QCOMPARE(gets.size(), 1);
        // For the foreign host this shows that the direct URL was really fetched. Had the job
        // fallen back to WebDAV, the cookie would be missing for the wrong reason.
        QCOMPARE(gets.first().url.host(), url.host());
        QCOMPARE(gets.first().header("Cookie").contains("session=s3cr3t"), sent);
    }

    // The network stack's error text of a failed direct download quotes its URL: the query
    // stays out of the log there too.
    void failedDirectDownloadLogsNoToken()
    {
        // The loopback server brings in the real network stack, whose error text contains the URL;
        // this has to be started before the account that connects to it is made.
        QVERIFY(_env->server->startLoopback());
        useAccount(NetworkTest::loopbackAccount(*_env->server));
        const QByteArray data = content(2000);
        files().insertFile(QStringLiteral("a.bin"), data, serverMtime);
        auto item = serverItem(QStringLiteral("a.bin"));
        QUrl url = Utility::concatUrlPath(_env->account->davUrl(), QStringLiteral("a.bin"));
        url.setQuery(QStringLiteral("token=s3cr3t"));
        item->_directDownloadUrl = url.toString();
        // The fault applies once and to any path: the direct request gets the 404, and the WebDAV
        // request after it is answered normally, which makes two GETs.
        _env->server->faults.addStatus("GET", {}, 404, {}, 1);

        ParvellTest::LogCapture log;
        QCOMPARE(download(item), SyncFileItem::Success);
        QCOMPARE(readAll(local(QStringLiteral("a.bin"))), data);
        QCOMPARE(_env->server->log.count("GET"), 2);
        // Shows that a URL with a query was logged and shortened. If nothing had been logged at
        // all, the search for the token below would pass without proving anything.
        QVERIFY(log.contains(QStringLiteral("?[redacted]")));
        for (const auto &entry : log.entries())
            QVERIFY2(!entry.message.contains(QLatin1String("s3cr3t")), qPrintable(entry.message));
    }

    // A direct download that fails is done again through WebDAV, from the start.
    void failedDirectDownloadGoesThroughWebDav()
    {
        const QByteArray data = content(200000);
        files().insertFile(QStringLiteral("a.bin"), data, serverMtime);
        auto item = serverItem(QStringLiteral("a.bin"));
        item->_directDownloadUrl = Utility::concatUrlPath(_env->account->davUrl(), QStringLiteral("a.bin")).toString()
                + QStringLiteral("?token=x");
        // The body breaks after 70000 of 200000 bytes, so by the time of the fallback there is
        // content on disk that the job could be tempted to continue.
        FaultActions drop;
        drop.drop = FaultActions::Drop::InBody;
        drop.dropAfterBodyBytes = 70000;
        _env->server->faults.addActions("GET", {}, drop, 2); // the direct request and its one retry
        QCOMPARE(download(item), SyncFileItem::Success);
        QCOMPARE(readAll(local(QStringLiteral("a.bin"))), data);
        const auto gets = _env->server->log.find("GET");
        // The direct request, its retry and the WebDAV request. The last one has no Range header,
        // so the bytes received through the direct URL are not built upon.
        QCOMPARE(gets.size(), 3);
        QVERIFY(!gets.last().url.hasQuery());
        QCOMPARE(gets.last().header("Range"), QByteArray());
    }

    void conflict_data()
    {
        QTest::addColumn<bool>("sameContent");
        QTest::newRow("equal content") << true;
        QTest::newRow("different content") << false;
    }

    void conflict()
    {
        QFETCH(bool, sameContent);
        const QByteArray data = content(3000);
        files().insertFile(QStringLiteral("a.bin"), data, serverMtime);
        // The item is marked as a conflict in both rows; only the bytes decide whether it really
        // is one.
        writeLocal(QStringLiteral("a.bin"), sameContent ? data : QByteArray("mine"));
        auto item = serverItem(QStringLiteral("a.bin"), I::VAZER_INSTRUCTION_CONFLICT);
        // No checksum: the comparison happens after the download.
        item->_previousSize = QFileInfo(local(QStringLiteral("a.bin"))).size();
        item->_previousModtime = 1000;
        // Equal content ends as a plain success without a copy. Otherwise the server's file takes
        // the name, the local one is kept as a conflicted copy, and the status reports it.
        QCOMPARE(download(item), sameContent ? SyncFileItem::Success : SyncFileItem::Conflict);
        QCOMPARE(readAll(local(QStringLiteral("a.bin"))), data);
        const QStringList conflicts = QDir(local({})).entryList({QStringLiteral("*conflicted copy*")});
        QCOMPARE(conflicts.size(), sameContent ? 0 : 1);
        if (!sameContent)
            QCOMPARE(readAll(local(conflicts.first())), QByteArray("mine"));
    }

    // With the server's checksum and equal local content the conflict is settled without a
    // transfer: no GET is sent, and the file only gets the server's time in place of 1000.
    void conflictShortcutByChecksum()
    {
        const QByteArray data = content(3000);
        auto &remote = files().insertFile(QStringLiteral("a.bin"), data, serverMtime);
        remote.checksum = "SHA1:" + RemoteTree::checksumOf(data, "SHA1");
        writeLocal(QStringLiteral("a.bin"), data, 1000);
        auto item = serverItem(QStringLiteral("a.bin"), I::VAZER_INSTRUCTION_CONFLICT);
        item->_previousSize = data.size();
        item->_previousModtime = 1000;
        QCOMPARE(download(item), SyncFileItem::Success);
        QCOMPARE(_env->server->log.count("GET"), 0);
        QCOMPARE(FileSystem::getModTime(local(QStringLiteral("a.bin"))), time_t(serverMtime));
    }

    // A file replacing a folder: the folder goes only when it is empty, hidden entries counted.
    void folderInTheWay_data()
    {
        QTest::addColumn<QString>("content"); // a file inside the folder, or none
        QTest::addColumn<bool>("movedAside");
        QTest::newRow("empty folder") << QString() << false;
        // A listing leaves out hidden entries by default, so such a folder can look empty;
        // deleting it on that basis would lose the user's file.
        QTest::newRow("hidden file only") << ".hidden" << true;
        QTest::newRow("visible file") << "visible" << true;
    }

    void folderInTheWay()
    {
        // This variable hides the function content() within the test, which is why the server file
        // gets a literal text here.
        QFETCH(QString, content);
        QFETCH(bool, movedAside);
        files().insertFile(QStringLiteral("thing"), "now a file", serverMtime);
        QDir().mkpath(local(QStringLiteral("thing")));
        // writeFile takes a path relative to the fixture's directory, in which the sync folder is
        // named "sync". The empty name of the first row means that the folder stays empty.
        if (!content.isEmpty())
            _env->fixture->dir.writeFile(QStringLiteral("sync/thing/") + content, "keep me");
        auto item = serverItem(QStringLiteral("thing"), I::VAZER_INSTRUCTION_TYPE_CHANGE);
        QCOMPARE(download(item, true), movedAside ? SyncFileItem::Success : SyncFileItem::Success);
        QCOMPARE(readAll(local(QStringLiteral("thing"))), QByteArray("now a file"));
        // Looks for folders only, because the whole folder is renamed with what is in it; the file
        // is then read back from inside the renamed folder.
        const QStringList conflicts = QDir(local({})).entryList({QStringLiteral("thing*conflicted copy*")}, QDir::Dirs);
        QCOMPARE(conflicts.size(), movedAside ? 1 : 0);
        if (movedAside)
            QCOMPARE(readAll(local(conflicts.first() + QLatin1Char('/') + content)), QByteArray("keep me"));
    }

    // The item says 5 bytes and time 1000, but the file on disk has 22 bytes and time 2000, as if
    // the user had saved it after discovery. The edit must survive, and the next sync has to look
    // at the file again.
    void changedSinceDiscovery()
    {
        files().insertFile(QStringLiteral("a.bin"), "server", serverMtime);
        writeLocal(QStringLiteral("a.bin"), "edited after discovery", 2000);
        auto item = serverItem(QStringLiteral("a.bin"), I::VAZER_INSTRUCTION_SYNC);
        item->_previousSize = 5;
        item->_previousModtime = 1000;
        QCOMPARE(download(item), SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("File has changed since discovery"));
        QCOMPARE(readAll(local(QStringLiteral("a.bin"))), QByteArray("edited after discovery"));
        // The downloaded data stays with its record, so the next run can use it if the server's
        // version is still wanted.
        QCOMPARE(temporaryFiles().size(), 1);
        QVERIFY(journal()->getDownloadInfo(QStringLiteral("a.bin"))._valid);
        QVERIFY(propagator()->_anotherSyncNeeded);
    }

    // Locks and permissions decide whether the file ends read-only.
    void readOnly_data()
    {
        // The permission strings differ in the letter W. A file ends writable only if that letter
        // is present and no lock stands against this user.
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<bool>("ownLock");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("writable");
        const int user = SyncFileItemEnums::UserLock;
        const int token = SyncFileItemEnums::TokenLock;
        const int app = SyncFileItemEnums::AppLock;
        QTest::newRow("unlocked") << false << user << false << "WDNVR" << true;
        QTest::newRow("no write permission") << false << user << false << "DNVR" << false;
        QTest::newRow("own user lock") << true << user << true << "WDNVR" << true;
        QTest::newRow("other user's lock") << true << user << false << "WDNVR" << false;
        QTest::newRow("own token lock") << true << token << true << "WDNVR" << true;
        QTest::newRow("other user's token lock") << true << token << false << "WDNVR" << false;
        // An app lock makes the file read-only even when the lock's owner id is this user, unlike
        // user and token locks.
        QTest::newRow("app lock") << true << app << true << "WDNVR" << false;
        // Holding the lock does not grant anything: without the W permission the file stays
        // read-only.
        QTest::newRow("own lock without write permission") << true << user << true << "DNVR" << false;
    }

    void readOnly()
    {
        QFETCH(bool, locked);
        QFETCH(int, ownerType);
        QFETCH(bool, ownLock);
        QFETCH(QString, permissions);
        QFETCH(bool, writable);
        files().insertFile(QStringLiteral("a.bin"), "content", serverMtime);
        auto item = serverItem(QStringLiteral("a.bin"));
        item->_locked = locked ? SyncFileItemEnums::LockedItem : SyncFileItemEnums::UnlockedItem;
        item->_lockOwnerType = SyncFileItemEnums::LockOwnerType(ownerType);
        // Ownership is decided by comparing this id with the account's WebDAV user, so any other
        // name stands for a foreign lock.
        item->_lockOwnerId = ownLock ? _env->account->davUser() : QStringLiteral("bob");
        item->_remotePerm = RemotePermissions::fromServerString(
                permissions, RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty, QVariantMap());
        QCOMPARE(download(item), SyncFileItem::Success);
        // The owner's write bit is read directly, since a check whether the file can be written
        // would succeed for root in any case.
        const bool ownerWrite = QFile::permissions(local(QStringLiteral("a.bin"))) & QFile::WriteOwner;
        QCOMPARE(ownerWrite, writable);
    }

    void readOnlyParentRestored()
    {
        // Root may write whatever the folder's permissions say, so the test would prove nothing
        // there.
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        files().insertFile(QStringLiteral("ro/a.bin"), "content", serverMtime);
        QDir().mkpath(local(QStringLiteral("ro")));
        FileSystem::setFolderPermissions(local(QStringLiteral("ro")), FileSystem::FolderPermissions::ReadOnly);
        QCOMPARE(download(serverItem(QStringLiteral("ro/a.bin"))), SyncFileItem::Success);
        QCOMPARE(readAll(local(QStringLiteral("ro/a.bin"))), QByteArray("content"));
        // The job can place a file here only after making the folder writable for a while; it has
        // to put the read-only state back.
        QVERIFY(FileSystem::isFolderReadOnly(FileSystem::toFilesystemPath(local(QStringLiteral("ro")))));
        // Makes the folder writable again so that the fixture's directory can be removed with the
        // file in it.
        FileSystem::setFolderPermissions(local(QStringLiteral("ro")), FileSystem::FolderPermissions::ReadWrite);
    }

    void freeSpace_data()
    {
        QTest::addColumn<QByteArray>("limit");
        QTest::addColumn<QByteArray>("critical");
        QTest::addColumn<int>("status");
        // The limit is close to the largest signed 64-bit number, so any real disk has less free
        // space than that, while a critical limit of 0 is not undercut. Only this one item fails.
        QTest::newRow("low") << QByteArray("9000000000000000000") << QByteArray("0") << int(SyncFileItem::DetailError);
        // Here the critical limit is out of reach as well, and falling below it is a fatal error
        // instead of one for a single item.
        QTest::newRow("critical") << QByteArray("9000000000000000000") << QByteArray("9000000000000000000")
                                  << int(SyncFileItem::FatalError);
    }

    void freeSpace()
    {
        QFETCH(QByteArray, limit);
        QFETCH(QByteArray, critical);
        QFETCH(int, status);
        // The limits come from environment variables, so the test gets a process of its own and
        // its values do not reach the other tests.
        PARVELL_IN_OWN_PROCESS(
                {{"QUENMARK_FREE_SPACE_BYTES", limit}, {"QUENMARK_CRITICAL_FREE_SPACE_BYTES", critical}});
        files().insertFile(QStringLiteral("a.bin"), "content", serverMtime);
        QSignalSpy insufficient(propagator(), &QuenmarkPropagator::insufficientLocalStorage);
        QCOMPARE(int(download(serverItem(QStringLiteral("a.bin")))), status);
        // The signal belongs to the low case only; in the critical case the fatal status itself
        // tells the run.
        QCOMPARE(insufficient.size(), status == SyncFileItem::DetailError ? 1 : 0);
        QVERIFY(temporaryFiles().isEmpty());
        // The space is checked before the request, so nothing is transferred that could not be
        // stored.
        QCOMPARE(_env->server->log.count("GET"), 0);
    }

    // No virtual file system is set up here, so a placeholder cannot be made: the job changes the
    // item's type to an ordinary file and fetches the content.
    void virtualFileWithoutVfsIsDownloaded()
    {
        files().insertFile(QStringLiteral("a.bin"), "content", serverMtime);
        auto item = serverItem(QStringLiteral("a.bin"));
        item->_type = VAzerEnums::ItemTypeVirtualFile;
        QCOMPARE(download(item), SyncFileItem::Success);
        QCOMPARE(item->_type, VAzerEnums::ItemTypeFile);
        QCOMPARE(readAll(local(QStringLiteral("a.bin"))), QByteArray("content"));
    }

    // Placeholders in the suffix mode: creation and dehydration send nothing; a hydrated
    // placeholder gives way to the file, with its pin state.
    void suffixMode_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("create placeholder") << int(VAzerEnums::ItemTypeVirtualFile);
        QTest::newRow("dehydrate") << int(VAzerEnums::ItemTypeVirtualFileDehydration);
        QTest::newRow("hydrate") << int(VAzerEnums::ItemTypeVirtualFileDownload);
    }

    void suffixMode()
    {
        QFETCH(int, type);
        auto vfs = QSharedPointer<SuffixVfs>::create();
        VfsSetupParams params;
        // The root with its trailing slash, to which SuffixVfs appends the item's path directly.
        params.filesystemPath = local({});
        params.remotePath = QStringLiteral("/");
        params.account = _env->account;
        params.journal = journal();
        // Has to come before the propagator gets the options, because the placeholder and pin
        // state calls depend on the path and journal passed here.
        vfs->start(params);
        SyncOptions options;
        options._vfs = vfs;
        propagator()->setSyncOptions(options);

        files().insertFile(QStringLiteral("a.bin"), "full content", serverMtime);
        auto item = serverItem(QStringLiteral("a.bin"));
        item->_type = VAzerEnums::ItemType(type);
        const QString placeholder = QStringLiteral("a.bin.parvell");
        if (type == VAzerEnums::ItemTypeVirtualFileDehydration) {
            // The file to dehydrate must look unchanged since discovery: "full content" has 12
            // bytes, and its time is 1000, as the item says.
            writeLocal(QStringLiteral("a.bin"), "full content", 1000);
            item->_previousSize = 12;
            item->_previousModtime = 1000;
        } else if (type == VAzerEnums::ItemTypeVirtualFileDownload) {
            // A placeholder as the client left it: one byte with the time of its record.
            writeLocal(placeholder, " ", 1000);
            addRecord(journal(), placeholder, VAzerEnums::ItemTypeVirtualFile);
            item->_previousModtime = 1000;
            // Set under the placeholder's name, so the checks below can see it move to the name
            // without the suffix.
            QVERIFY(vfs->setPinState(placeholder, PinState::AlwaysLocal));
        }

        QCOMPARE(download(item), SyncFileItem::Success);
        if (type == VAzerEnums::ItemTypeVirtualFileDownload) {
            QCOMPARE(readAll(local(QStringLiteral("a.bin"))), QByteArray("full content"));
            QVERIFY(!QFile::exists(local(placeholder)));
            QVERIFY(!hasRecord(journal(), placeholder));
            // The file inherits the user's choice to keep it local. The raw lookup that follows
            // reads the entry of the old name itself, and Inherited there means that no state of
            // its own is left behind.
            QCOMPARE(*vfs->pinState(QStringLiteral("a.bin")), PinState::AlwaysLocal);
            QCOMPARE(*journal()->internalPinStates().rawForPath(placeholder.toUtf8()), PinState::Inherited);
            QCOMPARE(_env->server->log.count("GET"), 1);
        } else {
            QVERIFY(QFile::exists(local(placeholder)));
            QVERIFY(!QFile::exists(local(QStringLiteral("a.bin"))));
            // Creating a placeholder and dehydrating need only what the item already says;
            // hydration is the one row that fetches content.
            QCOMPARE(_env->server->log.count("GET"), 0);
            QCOMPARE(type == VAzerEnums::ItemTypeVirtualFile ? vfs->created : vfs->dehydrated,
                     QStringList{QStringLiteral("a.bin")});
        }
        // In all rows the record is kept under the name without the suffix, also when only a
        // placeholder lies on disk.
        QVERIFY(hasRecord(journal(), QStringLiteral("a.bin")));
    }

    // Downloads in a propagation run: the factory's jobs run in parallel and all land.
    void inARun()
    {
        SyncFileItemVector items;
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("f%1.bin").arg(i);
            // Size and salt differ from file to file, so a reply written to the wrong file would
            // show up in the comparison below.
            files().insertFile(name, content(50000 + i, char(i)), serverMtime);
            items.append(serverItem(name));
        }
        // Created before start, so that the signal is recorded even if the run ends quickly.
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        propagator()->start(std::move(items));
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        // The comparison returns the differences between server and folder; an empty result means
        // that all files arrived with the right content.
        QVERIFY(files().compareWithFolder(local({})).isEmpty());
        QVERIFY(propagator()->_activeJobList.isEmpty());
        QVERIFY(temporaryFiles().isEmpty());
    }

    // In a run, the downloads one scheduling pass starts are named in the journal by one commit
    // before any of their temporary files exists.
    void startsInOnePassShareTheirCommit()
    {
        // As the engine leaves the journal after discovery.
        QVERIFY(journal()->open());
        journal()->beginRun();
        // Ends the transaction of the preparation, so the commit counted below can only come from
        // the run itself.
        journal()->commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));
        SyncFileItemVector items;
        // As many items as may be active at the same time, so one scheduling pass can start them
        // all. One more would have to wait for a free place and bring a commit of its own.
        for (int i = 0; i < propagator()->hardMaximumActiveJob(); ++i) {
            const QString name = QStringLiteral("f%1.bin").arg(i);
            files().insertFile(name, content(1000 + i, char(i)), serverMtime);
            items.append(serverItem(name));
        }
        // Taken now, because the list is moved into start and must not be asked for its size
        // afterwards.
        const int count = int(items.size());
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        // Journal commits are logged with their reason at debug level, which has to be switched on
        // to be counted.
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.sync.database.debug=true"));
        ParvellTest::LogCapture log;
        propagator()->start(std::move(items));
        // The result is kept and checked only after the filter rules are reset, since a failing
        // QVERIFY would return and leave them in force.
        const bool ended = finished.wait(10000);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(ended);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        journal()->endRun();
        // One commit covers the records of all downloads in the pass; a commit for each file would
        // make this count equal to the number of items.
        QCOMPARE(log.count(QStringLiteral("\"download file start\"")), 1);
        QCOMPARE(_env->server->log.count("GET"), count);
        QVERIFY(files().compareWithFolder(local({})).isEmpty());
        QVERIFY(temporaryFiles().isEmpty());
    }

    // An abort that comes after a download has written its record, before its transfer began,
    // sends nothing and leaves no temporary file.
    void abortBeforeTheTransfer()
    {
        files().insertFile(QStringLiteral("a.bin"), "content", serverMtime);
        files().insertFile(QStringLiteral("b.bin"), "other content", serverMtime);
        SyncFileItemVector items{serverItem(QStringLiteral("a.bin")), serverItem(QStringLiteral("b.bin"))};
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        // The first progress signal of a download comes before its request, as newFile shows with
        // its 0 bytes, so aborting there falls between the record and the transfer. With the
        // propagator as receiver the connection ends together with it.
        connect(propagator(), &QuenmarkPropagator::progress, propagator(), [this] { propagator()->abort(); });
        propagator()->start(std::move(items));
        QVERIFY(finished.wait(10000));
        // What was queued before the abort ended the run runs now.
        QCoreApplication::sendPostedEvents();
        // Creating the temporary file is a later step than writing the record, and a queued start
        // must not carry it out once the run has been aborted.
        QVERIFY(temporaryFiles().isEmpty());
        QCOMPARE(_env->server->log.count("GET"), 0);
        QVERIFY(propagator()->_activeJobList.isEmpty());
        QVERIFY(!QFile::exists(local(QStringLiteral("a.bin"))));
    }

    // Without end-to-end encryption on the server an encrypted item is never fetched.
    void encryptedItemFails()
    {
        // The server would deliver the file if asked, so the missing GET below shows that the
        // client refused by itself, before any transfer.
        files().insertFile(QStringLiteral("a.bin"), "ciphertext", serverMtime);
        auto item = serverItem(QStringLiteral("a.bin"));
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        QCOMPARE(download(item), SyncFileItem::NormalError);
        QCOMPARE(item->_errorString,
                 QStringLiteral("File a.bin lies in an end-to-end encrypted folder, but the server "
                                "does not offer end-to-end encryption"));
        QCOMPARE(_env->server->log.count("GET"), 0);
        QVERIFY(!QFile::exists(local(QStringLiteral("a.bin"))));
    }
};

// Gives the tests an event loop without a graphical session, which the signal spies and network
// replies need. The moc file is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestDownload)
#include "testdownload.moc"

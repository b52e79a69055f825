#include "account.h"
#include "computechecksum.h"
#include "e2eefolderfixture.h"
#include "e2eefolders.h"
#include "encryptedcontentstream.h"
#include "encryptionhelper.h"
#include "envguard.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "itemjobtestutil.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "propagatedownloadencrypted.h"
#include "propagateencrypteduploadbatch.h"
#include "propagateremotemkdir.h"
#include "propagateuploadencrypted.h"
#include "propagationtestutil.h"
#include "quenmarkpropagator.h"
#include "remotetree.h"
#include "replygate.h"
#include "requestlog.h"
#include "scratchdir.h"
#include "syncjournaldb.h"
#include "transferjobs.h"
#include "uploadtestutil.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace HKV;
using namespace HKV::TestServer;
using namespace PropagationTest;
using I = VAzerEnums::SyncInstructions;

namespace {

constexpr int waitMs = 30000;
const QString folder = QStringLiteral("enc");

} // namespace

// Uploads, folder creations and downloads inside an encrypted folder against the test server,
// with an account whose keys were made at set-up.
class TestEncryptedTransfers : public QObject
{
    Q_OBJECT

    ParvellTest::E2eeFolderFixture f;
    std::unique_ptr<Fixture> p;
    TransferJobs _factory;
    // The system's temporary folder of the test: the encrypted copies go there.
    std::unique_ptr<ParvellTest::ScratchDir> _tmp;
    std::unique_ptr<ParvellTest::EnvGuard> _tmpEnv;

    E2eeFolders e2ee() { return E2eeFolders(f.server().model); }
    QuenmarkPropagator *propagator() { return p->propagator.get(); }
    SyncJournalDb *journal() { return p->journal.get(); }
    QString local(const QString &relative) { return p->localPath + relative; }

    bool serverLocked()
    {
        QMutexLocker lock(&f.server().model.mutex());
        const RemoteE2eeState *state = e2ee().state(folder);
        return state && state->isLocked();
    }

    SyncFileItemPtr localFile(const QString &name, const QByteArray &data, I instruction = I::VAZER_INSTRUCTION_NEW)
    {
        return UploadTest::localFile(*p, folder + QLatin1Char('/') + name, data, instruction);
    }

    SyncFileItem::Status upload(const SyncFileItemPtr &item)
    {
        const SyncFileItem::Status status = runJob(_factory.createUploadJob(propagator(), item, false));
        NetworkTest::flushDeferredDeletes();
        return status;
    }

    // One run of the propagator over the items, which build their own jobs.
    SyncFileItem::Status propagate(SyncFileItemVector items)
    {
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        propagator()->start(std::move(items));
        if (!finished.wait(waitMs))
            return SyncFileItem::NoStatus;
        NetworkTest::flushDeferredDeletes();
        return finished.first().first().value<SyncFileItem::Status>();
    }

    // The encrypted names the folder's metadata gives, sorted, as another client reads it.
    QStringList namedInMetadata()
    {
        const auto handler = PropagateUploadEncrypted::createMetadataHandler(propagator(), folder);
        if (!handler)
            return {QStringLiteral("<no handler>")};
        QSignalSpy fetched(handler.get(), &EncryptedFolderMetadataHandler::fetchFinished);
        handler->fetchMetadata();
        if (!fetched.wait(waitMs) || fetched.first().first().toInt() != 200)
            return {QStringLiteral("<not read>")};
        QStringList names;
        for (const auto &file : handler->folderMetadata()->files())
            names.append(file.encryptedFilename);
        names.sort();
        return names;
    }

    static QStringList serverNames(const SyncFileItemVector &items)
    {
        QStringList names;
        for (const SyncFileItemPtr &item : items)
            names.append(item->_e2eMangledName.section(QLatin1Char('/'), -1));
        names.sort();
        return names;
    }

    // The contents sent into the folder under each lock since the log was cleared, in the order
    // of the requests.
    QList<int> sentPerLock()
    {
        QList<int> sent;
        for (const RequestLog::Entry &entry : f.server().log.entries()) {
            if (entry.verb == "POST" && entry.path.contains(QLatin1String("/lock/")))
                sent.append(0);
            else if (entry.verb == "PUT" && entry.path.contains(QLatin1String("/enc/")) && !sent.isEmpty())
                ++sent.last();
        }
        return sent;
    }

    // The download of the uploaded file as discovery lists it now; null when it is not on the
    // server.
    SyncFileItemPtr listed(const SyncFileItemPtr &uploaded)
    {
        const RemoteItem *remote = f.server().files().find(uploaded->_e2eMangledName);
        if (!remote)
            return {};
        auto item = makeItem(uploaded->_file, I::VAZER_INSTRUCTION_NEW);
        item->_e2eMangledName = uploaded->_e2eMangledName;
        item->_etag = remote->etag;
        item->_size = remote->size() - 16;
        item->_modtime = remote->mtime;
        item->_fileId = remote->ocId();
        return item;
    }

    // The answer to the first request of the verb for a file of the folder is held until another
    // such request arrives: only requests that run side by side get through.
    void holdFirstUntilAnother(const QByteArray &verb)
    {
        auto gate = std::make_shared<ReplyGate>();
        Fault hold;
        hold.verb = verb;
        hold.path = QStringLiteral("*/enc/*");
        hold.times = 1;
        hold.actions.gate = gate;
        Fault release = hold;
        release.actions.gate.reset();
        release.onHit = [gate](const ServerRequest &) { gate->open(); };
        f.server().faults.add(hold);
        f.server().faults.add(release);
    }

    // The file the download brings, into a fresh place; "<failed>" when it does not succeed.
    QByteArray downloadedAs(const SyncFileItemPtr &item)
    {
        QFile::remove(local(item->_file));
        if (runJob(_factory.createDownloadJob(propagator(), item, false)) != SyncFileItem::Success)
            return "<failed: " + item->_errorString.toUtf8() + ">";
        return readAll(local(item->_file));
    }

    // The file as another download of it brings it.
    QByteArray downloaded(const SyncFileItemPtr &uploaded)
    {
        const SyncFileItemPtr item = listed(uploaded);
        return item ? downloadedAs(item) : QByteArray("<not on the server>");
    }

    // Another device of the user writes new content into the file under the server name it
    // has, with a new key, and commits the folder's document under its own lock.
    bool rewrittenElsewhere(const SyncFileItemPtr &uploaded, const QByteArray &content)
    {
        EncryptedFolderMetadataHandler other(f.account(), QLatin1Char('/') + folder, QStringLiteral("/"), nullptr,
                                             folder);
        QSignalSpy fetched(&other, &EncryptedFolderMetadataHandler::fetchFinished);
        other.lockAndFetchMetadata();
        if (!fetched.wait(waitMs) || fetched.first().first().toInt() != 200)
            return false;
        const QString serverName = uploaded->_e2eMangledName.section(QLatin1Char('/'), -1);
        FolderMetadata::EncryptedFile entry;
        for (const FolderMetadata::EncryptedFile &file : other.folderMetadata()->files()) {
            if (file.encryptedFilename == serverName)
                entry = file;
        }
        entry.encryptionKey = EncryptionHelper::generateRandom(16);
        entry.initializationVector = EncryptionHelper::generateRandom(16);
        QByteArray stored;
        if (entry.encryptedFilename.isEmpty()
            || !EncryptionHelper::dataEncryption(entry.encryptionKey, entry.initializationVector, content, stored,
                                                 entry.authenticationTag)
            || !other.folderMetadata()->addEncryptedFile(entry))
            return false;
        {
            QMutexLocker lock(&f.server().model.mutex());
            if (!f.server().files().modifyFile(uploaded->_e2eMangledName, stored))
                return false;
        }
        QSignalSpy committed(&other, &EncryptedFolderMetadataHandler::uploadFinished);
        other.uploadMetadata();
        return committed.wait(waitMs) && committed.first().first().toInt() == 200;
    }

    QStringList temporaryCopies() const
    {
        return QDir(_tmp->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // The entries of the sync folder's encrypted folder, hidden ones included.
    QStringList localEntries()
    {
        QStringList entries = QDir(local(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.sort();
        return entries;
    }

    // Files above one chunk go out by the older chunking; more capabilities as given.
    void useChunkingV1(const QVariantMap &more = {})
    {
        QVariantMap capabilities = f.server().model.capabilities.toVariantMap();
        QVariantMap dav = capabilities.value(QStringLiteral("dav")).toMap();
        dav.remove(QStringLiteral("chunking"));
        capabilities.insert(QStringLiteral("dav"), dav);
        capabilities.insert(more);
        f.account()->setCapabilities(capabilities);
    }

    void setChunkSize(qint64 chunkSize)
    {
        SyncOptions options = propagator()->syncOptions();
        options._initialChunkSize = chunkSize;
        propagator()->setSyncOptions(options);
        propagator()->_chunkSize = chunkSize;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(f.setUp(), qPrintable(f.errorString())); }

    void init()
    {
        _tmp = std::make_unique<ParvellTest::ScratchDir>();
        _tmpEnv = std::make_unique<ParvellTest::EnvGuard>("TMPDIR", _tmp->path().toLocal8Bit());
        f.resetFolder();
        f.account()->setCapabilities(f.server().model.capabilities.toVariantMap());
        p = std::make_unique<Fixture>(f.account());
        propagator()->setTransferJobFactory(&_factory);
        QDir().mkpath(local(folder));
        SyncJournalFileRecord record;
        record._path = folder.toUtf8();
        record._type = VAzerEnums::ItemTypeDirectory;
        record._fileId = QByteArray::number(f.folderId()) + "ocinstance";
        record._etag = "etag";
        record._modtime = 1700000000;
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(journal()->setFileRecord(record));
    }

    void cleanup()
    {
        p.reset();
        NetworkTest::flushDeferredDeletes();
        _tmpEnv.reset();
        _tmp.reset();
    }

    // The server gets the file under a random name, encrypted, with the folder's lock token, and
    // no name or byte of it in clear; no encrypted copy is written on the way, the folder is
    // unlocked afterwards, and a download brings the content back.
    void uploadIsEncrypted_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunkSize");
        QTest::newRow("one request") << qint64(5000) << qint64(10 * 1000 * 1000);
        QTest::newRow("chunked") << qint64(250000) << qint64(100000);
        QTest::newRow("empty file") << qint64(0) << qint64(10 * 1000 * 1000);
    }

    void uploadIsEncrypted()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, chunkSize);
        setChunkSize(chunkSize);
        const QByteArray data = UploadTest::patterned(size);
        // What the temporary folder and the file's own folder hold when the request that
        // completes the file arrives.
        QStringList entriesDuringTransfer;
        const bool chunked = chunkSize < size;
        Fault inspect;
        inspect.verb = chunked ? QByteArray("MOVE") : QByteArray("PUT");
        inspect.path = chunked ? QStringLiteral("*") : QStringLiteral("*/enc/*");
        inspect.times = 1;
        inspect.onHit = [&](const ServerRequest &) { entriesDuringTransfer = temporaryCopies() + localEntries(); };
        f.server().faults.add(inspect);

        auto item = localFile(QStringLiteral("report.txt"), data);
        ParvellTest::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.*=true"));
        const SyncFileItem::Status status = upload(item);
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(status, SyncFileItem::Success);

        const QString encryptedName = item->_e2eMangledName.section(QLatin1Char('/'), -1);
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(encryptedName).hasMatch(),
                 qPrintable(item->_e2eMangledName));
        QCOMPARE(item->_e2eMangledName, folder + QLatin1Char('/') + encryptedName);
        QCOMPARE(e2ee().storedNames(folder), QStringList{encryptedName});
        QCOMPARE(e2ee().storedContents(folder).value(encryptedName).size(), data.size() + 16);
        QCOMPARE(e2ee().findInClear(folder, {"report.txt", size > 0 ? data : QByteArray()}), QStringList());

        const QList<RequestLog::Entry> writes = f.server().log.find(inspect.verb);
        QVERIFY(!writes.isEmpty());
        const QByteArray token = writes.last().header("e2e-token");
        QVERIFY(!token.isEmpty());
        QVERIFY(!serverLocked());
        // Not even a debug line shows the lock token.
        QVERIFY(log.count(QStringLiteral("Metadata created")) > 0);
        QVERIFY(!log.contains(QString::fromUtf8(token)));

        // The encrypted form was made as it was sent: no copy of it was ever on disk.
        QCOMPARE(entriesDuringTransfer, QStringList{QStringLiteral("report.txt")});
        QCOMPARE(temporaryCopies(), QStringList());

        SyncJournalFileRecord record;
        QVERIFY(journal()->getFileRecord(item->_file, &record) && record.isValid());
        QCOMPARE(record.e2eMangledName(), item->_e2eMangledName);
        QCOMPARE(downloaded(item), data);
    }

    // What the preparation hands over: the file itself with its encrypted form, the item's
    // encrypted path and the form's size (the plain size and the tag); a folder gets its
    // encrypted name only. No copy is written. The lock
    // stays held until unlockFolder(), which with Failure takes the new entry back.
    void preparationHandsOver_data()
    {
        QTest::addColumn<bool>("isFolder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void preparationHandsOver()
    {
        QFETCH(bool, isFolder);
        SyncFileItemPtr item;
        if (isFolder) {
            QDir().mkpath(local(folder + QStringLiteral("/sub")));
            item = makeDir(folder + QStringLiteral("/sub"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
        } else {
            item = localFile(QStringLiteral("a.txt"), "twelve bytes");
        }
        PropagateUploadEncrypted helper(propagator(), QStringLiteral("/") + folder, item);
        QVERIFY(helper.folderToken().isEmpty());
        QSignalSpy finalized(&helper, &PropagateUploadEncrypted::finalized);
        QSignalSpy failed(&helper, &PropagateUploadEncrypted::error);
        helper.start();
        QVERIFY(finalized.wait(waitMs));
        QCOMPARE(failed.count(), 0);
        const QString path = finalized.first().at(0).toString();
        const QString filename = finalized.first().at(1).toString();
        const quint64 size = finalized.first().at(2).value<quint64>();
        QCOMPARE(filename, item->_e2eMangledName);
        QVERIFY(QRegularExpression(QStringLiteral("^enc/[0-9a-f]{32}$")).match(filename).hasMatch());
        if (isFolder) {
            QCOMPARE(path, QStringLiteral("./") + filename.section(QLatin1Char('/'), -1));
            QCOMPARE(size, quint64(0));
        } else {
            QCOMPARE(path, QFileInfo(local(item->_file)).absoluteFilePath());
            QCOMPARE(size, quint64(12 + 16));
            QCOMPARE(helper.encryptedContent()->size(), qint64(size));
        }
        QVERIFY(helper.isFolderLocked());
        QVERIFY(!helper.folderToken().isEmpty());
        QVERIFY(serverLocked());

        QSignalSpy unlocked(&helper, &PropagateUploadEncrypted::folderUnlocked);
        helper.unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        QVERIFY(unlocked.count() > 0 || unlocked.wait(waitMs));
        QCOMPARE(unlocked.first().at(1).toInt(), 200);
        QVERIFY(!serverLocked());
        QVERIFY(e2ee().metadata(folder).isEmpty());
        QCOMPARE(temporaryCopies(), QStringList());
    }

    // A new folder at the top is created under its own name and then encrypted.
    void topLevelFolderIsEncrypted()
    {
        QDir().mkpath(local(QStringLiteral("vault")));
        auto item = makeDir(QStringLiteral("vault"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        QCOMPARE(runJob(new PropagateRemoteMkdir(propagator(), item)), SyncFileItem::Success);
        NetworkTest::flushDeferredDeletes();
        QVERIFY(f.server().files().find(QStringLiteral("vault"))->encrypted);
        QVERIFY(!e2ee().metadata(QStringLiteral("vault")).isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(journal()->getFileRecord(QStringLiteral("vault"), &record) && record.isE2eEncrypted());
    }

    // A file uploaded again goes under a new name, with its key and a new IV: a rollback gives
    // back the document that names the old content, which stays until the unlock committed the
    // new one. The checksum discovery took of the plain file is not sent for the encrypted
    // bytes, which the server and the next download check against it.
    void changedFileGoesUnderANewName()
    {
        auto first = localFile(QStringLiteral("a.txt"), "first version");
        QCOMPARE(upload(first), SyncFileItem::Success);
        const QByteArray firstCipher = e2ee().storedContents(folder).value(first->_e2eMangledName.section('/', -1));
        auto second = localFile(QStringLiteral("a.txt"), "second version", I::VAZER_INSTRUCTION_SYNC);
        second->_etag = f.server().files().find(first->_e2eMangledName)->etag;
        second->_checksumHeader = "SHA1:" + ComputeChecksum::computeNow(local(second->_file), "SHA1");
        f.server().log.clear();
        QCOMPARE(upload(second), SyncFileItem::Success);
        QVERIFY(second->_e2eMangledName != first->_e2eMangledName);
        QCOMPARE(e2ee().storedNames(folder), QStringList{second->_e2eMangledName.section('/', -1)});
        const QByteArray secondCipher = e2ee().storedContents(folder).value(second->_e2eMangledName.section('/', -1));
        QVERIFY(secondCipher != firstCipher);
        QCOMPARE(downloaded(second), QByteArray("second version"));
        // The old content went only after the unlock.
        const auto requests = f.server().log.entries();
        const auto unlock = std::find_if(requests.cbegin(), requests.cend(), [](const auto &entry) {
            return entry.verb == "DELETE" && entry.path.contains(QLatin1String("/lock/"));
        });
        const auto removal = std::find_if(requests.cbegin(), requests.cend(), [&first](const auto &entry) {
            return entry.verb == "DELETE" && entry.path.endsWith(first->_e2eMangledName);
        });
        QVERIFY(unlock != requests.cend() && removal != requests.cend() && unlock < removal);
    }

    // Content another client stored in place of the one last synced is not replaced unseen:
    // the upload fails softly and leaves the folder as it found it.
    void contentChangedOnTheServerIsNotReplaced()
    {
        auto first = localFile(QStringLiteral("a.txt"), "first version");
        QCOMPARE(upload(first), SyncFileItem::Success);
        f.server().files().modifyFile(first->_e2eMangledName, "their content");
        const QByteArray metadataBefore = e2ee().metadata(folder);
        auto second = localFile(QStringLiteral("a.txt"), "second version", I::VAZER_INSTRUCTION_SYNC);
        second->_etag = f.server().files().find(first->_e2eMangledName)->etag;
        QCOMPARE(upload(second), SyncFileItem::SoftError);
        QVERIFY(!serverLocked());
        QCOMPARE(e2ee().metadata(folder), metadataBefore);
        QCOMPARE(e2ee().storedContents(folder),
                 (QMap<QString, QByteArray>{{first->_e2eMangledName.section('/', -1), "their content"}}));
    }

    // A transfer that fails after the metadata named the new content releases the lock with
    // rollback: the stored metadata is as before and the earlier version still decrypts.
    void failedTransferRollsBack_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("chunkSize");
        QTest::newRow("PUT refused") << QByteArray("PUT") << QStringLiteral("*/enc/*") << qint64(10 * 1000 * 1000);
        QTest::newRow("chunk refused") << QByteArray("PUT") << QStringLiteral("*/uploads/*") << qint64(4000);
        QTest::newRow("assembly refused") << QByteArray("MOVE") << QStringLiteral("*") << qint64(4000);
    }

    void failedTransferRollsBack()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(qint64, chunkSize);
        auto first = localFile(QStringLiteral("a.txt"), "first version");
        QCOMPARE(upload(first), SyncFileItem::Success);
        const QByteArray metadataBefore = e2ee().metadata(folder);

        setChunkSize(chunkSize);
        const QByteArray changed = UploadTest::patterned(10000);
        auto second = localFile(QStringLiteral("a.txt"), changed, I::VAZER_INSTRUCTION_SYNC);
        second->_etag = f.server().files().find(first->_e2eMangledName)->etag;
        f.server().faults.addStatus(verb, path, 500);
        QVERIFY(upload(second) != SyncFileItem::Success);
        f.server().faults.clear();

        QVERIFY(!serverLocked());
        QVERIFY(journal()->e2EeLockedFolders().isEmpty());
        QCOMPARE(e2ee().metadata(folder), metadataBefore);
        QCOMPARE(f.server().log.find("DELETE", QStringLiteral("/lock/")).last().url.query(),
                 QStringLiteral("abort=true"));
        QCOMPARE(downloaded(first), QByteArray("first version"));
        QCOMPARE(temporaryCopies(), QStringList());
    }

    // A refused metadata upload releases the lock it took with rollback; nothing is sent.
    void refusedMetadataUpload()
    {
        f.server().faults.addStatus("POST", e2ee().faultPath(QStringLiteral("meta-data"), folder), 500);
        auto item = localFile(QStringLiteral("a.txt"), "content");
        QCOMPARE(upload(item), SyncFileItem::FatalError);
        QCOMPARE(item->_errorString, QStringLiteral("Failed to upload the metadata of the encrypted folder."));
        QVERIFY(!serverLocked());
        QCOMPARE(f.server().log.count("PUT", QStringLiteral("/enc/")), 0);
        QVERIFY(e2ee().storedNames(folder).isEmpty());
        QCOMPARE(temporaryCopies(), QStringList());
    }

    // A lock the server refuses ends the item before anything is encrypted or sent.
    void refusedLock()
    {
        f.server().faults.addStatus("POST", e2ee().faultPath(QStringLiteral("lock"), folder), 423);
        auto item = localFile(QStringLiteral("a.txt"), "content");
        QCOMPARE(upload(item), SyncFileItem::FatalError);
        QCOMPARE(f.server().log.count("PUT"), 0);
        QCOMPARE(temporaryCopies(), QStringList());
        QVERIFY(e2ee().metadata(folder).isEmpty());
    }

    // A chunk sent again (an HTTP/2 stream the server reset) carries the same encrypted bytes
    // from inside the file, and the check of what was sent reads the bytes before it back from
    // the encrypted form, not from the file.
    void resentChunkOfTheEncryptedForm()
    {
        ParvellTest::EnvGuard env("QUENMARK_PARALLEL_CHUNK", "0");
        useChunkingV1();
        setChunkSize(4000);
        Fault pass;
        pass.verb = "PUT";
        pass.path = QStringLiteral("*/enc/*-chunking-*");
        pass.headers = {{"X-Passed", "1"}};
        pass.times = 1;
        f.server().faults.add(pass);
        Fault reset = pass;
        reset.headers = {};
        reset.actions.networkError = QNetworkReply::ContentReSendError;
        reset.actions.http2 = true;
        reset.times = 2;
        f.server().faults.add(reset);
        const QByteArray data = UploadTest::patterned(10000);
        auto item = localFile(QStringLiteral("a.txt"), data);
        QCOMPARE(upload(item), SyncFileItem::Success);
        QCOMPARE(f.server().log.count("PUT", QStringLiteral("-chunking-")), 5);
        QCOMPARE(downloaded(item), data);
    }

    // Every encryption of a file has its own key and IV: the older chunked upload never resumes
    // from chunks of an earlier one, not even on a server that offers no checksum to tell them
    // apart. Assembled with them, the file would never decrypt again.
    void chunkedUploadNeverResumesAnEarlierEncryption()
    {
        useChunkingV1({{QStringLiteral("checksums"),
                        QVariantMap{{QStringLiteral("supportedTypes"), QVariantList()},
                                    {QStringLiteral("preferredUploadType"), QString()}}}});
        setChunkSize(4000);
        const QByteArray data = UploadTest::patterned(10000);
        auto item = localFile(QStringLiteral("a.txt"), data);
        // An earlier run sent the first of the three chunks of another encryption.
        constexpr uint transferId = 4242;
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._chunk = 1;
        info._transferid = transferId;
        info._size = item->_size;
        info._modtime = item->_modtime;
        journal()->setUploadInfo(item->_file, info);
        f.server().model.uploads().insertFile(QStringLiteral("chunking-%1/0").arg(transferId ^ 4000u),
                                              UploadTest::patterned(4000).toBase64().left(4000));

        QCOMPARE(upload(item), SyncFileItem::Success);
        QCOMPARE(downloaded(item), data);
    }

    // A file removed after discovery ends its item softly, as a plain upload's does, and not the
    // whole run; the lock taken for it is released with rollback and nothing is sent.
    void fileRemovedBeforeItsEncryption()
    {
        auto item = localFile(QStringLiteral("a.txt"), "content");
        QVERIFY(QFile::remove(local(item->_file)));
        QCOMPARE(upload(item), SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("Local file changed during syncing. It will be resumed."));
        QVERIFY(!serverLocked());
        QCOMPARE(f.server().log.count("PUT"), 0);
        QVERIFY(e2ee().metadata(folder).isEmpty());
    }

    // The uploads of a run into one encrypted folder, new and changed files, more of them than
    // may run at once, share one lock and one metadata write. They go up side by side: the
    // first content upload is held until a second one arrives; or one after the other when the
    // run allows one request at a time. The document names every new content and the replaced
    // one is gone.
    void uploadsOfARunShareOneLock_data()
    {
        QTest::addColumn<int>("parallelJobs");
        QTest::newRow("side by side") << 0;
        QTest::newRow("one at a time") << 1;
    }

    void uploadsOfARunShareOneLock()
    {
        QFETCH(int, parallelJobs);
        auto synced = localFile(QStringLiteral("changed.txt"), "first version");
        QCOMPARE(upload(synced), SyncFileItem::Success);
        auto changed = localFile(QStringLiteral("changed.txt"), "second version", I::VAZER_INSTRUCTION_SYNC);
        changed->_etag = f.server().files().find(synced->_e2eMangledName)->etag;
        SyncFileItemVector items{changed};
        QList<QByteArray> contents{"second version"};
        for (int i = 0; i < 2 * propagator()->hardMaximumActiveJob(); ++i) {
            contents.append("new file " + QByteArray::number(i));
            items.append(localFile(QStringLiteral("new-%1.txt").arg(i), contents.last()));
        }

        if (parallelJobs > 0) {
            SyncOptions options = propagator()->syncOptions();
            options._parallelNetworkJobs = parallelJobs;
            propagator()->setSyncOptions(options);
        } else {
            holdFirstUntilAnother("PUT");
        }
        f.server().log.clear();

        QCOMPARE(propagate(items), SyncFileItem::Success);
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items.at(i)->_status, SyncFileItem::Success);
            QCOMPARE(downloaded(items.at(i)), contents.at(i));
        }
        QCOMPARE(f.server().log.count("POST", QStringLiteral("/lock/")), 1);
        QCOMPARE(f.server().log.count("DELETE", QStringLiteral("/lock/")), 1);
        const auto writes = f.server().log.find("PUT", QStringLiteral("/meta-data/"));
        QCOMPARE(writes.size(), 1);
        QCOMPARE(e2ee().storedNames(folder), serverNames(items));
        QCOMPARE(namedInMetadata(), serverNames(items));
        QVERIFY(!serverLocked());
        QVERIFY(journal()->e2EeLockedFolders().isEmpty());
        QCOMPARE(temporaryCopies(), QStringList());
    }

    // A content upload that fails leaves its file out of the metadata write: the document names
    // only contents the server has, and the file is sent again by the next run.
    void failedContentIsNotNamed()
    {
        auto kept = localFile(QStringLiteral("kept.txt"), "kept");
        QCOMPARE(upload(kept), SyncFileItem::Success);
        const QMap<QString, QByteArray> contents{{QStringLiteral("a.txt"), "first"},
                                                 {QStringLiteral("b.txt"), "second"},
                                                 {QStringLiteral("c.txt"), "third"}};
        SyncFileItemVector items;
        for (auto it = contents.cbegin(); it != contents.cend(); ++it)
            items.append(localFile(it.key(), it.value()));
        Fault refuse;
        refuse.verb = "PUT";
        refuse.path = QStringLiteral("*/enc/*");
        refuse.status = 500;
        refuse.skip = 1;
        refuse.times = 1;
        f.server().faults.add(refuse);

        QVERIFY(propagate(items) != SyncFileItem::Success);
        f.server().faults.clear();
        SyncFileItemVector sent{kept};
        SyncFileItemVector failed;
        for (const SyncFileItemPtr &item : std::as_const(items))
            (item->_status == SyncFileItem::Success ? sent : failed).append(item);
        QCOMPARE(failed.size(), 1);
        QVERIFY(!hasRecord(journal(), failed.first()->_file));
        QCOMPARE(namedInMetadata(), serverNames(sent));
        QCOMPARE(e2ee().storedNames(folder), serverNames(sent));
        QVERIFY(!serverLocked());
        QVERIFY(journal()->e2EeLockedFolders().isEmpty());
        const auto content = [&contents](const SyncFileItemPtr &item) {
            return contents.value(item->_file.section(QLatin1Char('/'), -1), "kept");
        };
        for (const SyncFileItemPtr &item : std::as_const(sent))
            QCOMPARE(downloaded(item), content(item));
        QCOMPARE(upload(failed.first()), SyncFileItem::Success);
        QCOMPARE(downloaded(failed.first()), content(failed.first()));
    }

    // A metadata write the server refuses ends every file of the run unrecorded: the lock goes
    // with rollback, the contents sent under it are removed, and the next run sends them again.
    void refusedMetadataWriteOfARun()
    {
        f.server().faults.addStatus("POST", e2ee().faultPath(QStringLiteral("meta-data"), folder), 500);
        const SyncFileItemVector items{localFile(QStringLiteral("a.txt"), "first"),
                                       localFile(QStringLiteral("b.txt"), "second")};
        QVERIFY(propagate(items) != SyncFileItem::Success);
        f.server().faults.clear();
        for (const SyncFileItemPtr &item : items) {
            QVERIFY(item->_status != SyncFileItem::Success);
            QCOMPARE(item->_errorString, QStringLiteral("Failed to upload the metadata of the encrypted folder."));
            QVERIFY(!hasRecord(journal(), item->_file));
        }
        QVERIFY(e2ee().metadata(folder).isEmpty());
        QCOMPARE(e2ee().storedNames(folder), QStringList());
        QCOMPARE(f.server().log.find("DELETE", QStringLiteral("/lock/")).last().url.query(),
                 QStringLiteral("abort=true"));
        QVERIFY(!serverLocked());
        QVERIFY(journal()->e2EeLockedFolders().isEmpty());
        QCOMPARE(temporaryCopies(), QStringList());

        QCOMPARE(upload(items.first()), SyncFileItem::Success);
        QCOMPARE(downloaded(items.first()), QByteArray("first"));
    }

    // A document older than one this client committed, served when the folder is locked for an
    // upload, is refused as discovery refuses it, and the item says why: on its own, in a batch,
    // and for a new folder.
    void refusedDocumentNamesTheReason_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("file on its own") << "file";
        QTest::newRow("file in a batch") << "batch";
        QTest::newRow("folder") << "folder";
    }

    void refusedDocumentNamesTheReason()
    {
        QFETCH(QString, how);
        QCOMPARE(upload(localFile(QStringLiteral("a.txt"), "first")), SyncFileItem::Success);
        const QByteArray document = e2ee().metadata(folder);
        const QByteArray signature = e2ee().signature(folder);
        QCOMPARE(upload(localFile(QStringLiteral("b.txt"), "second")), SyncFileItem::Success);
        QVERIFY(e2ee().setMetadata(folder, document, signature));

        SyncFileItemPtr item;
        if (how == QLatin1String("folder")) {
            QDir().mkpath(local(folder + QStringLiteral("/photos")));
            item = makeDir(folder + QStringLiteral("/photos"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
            QCOMPARE(runJob(new PropagateRemoteMkdir(propagator(), item)), SyncFileItem::FatalError);
        } else if (how == QLatin1String("batch")) {
            item = localFile(QStringLiteral("c.txt"), "third");
            QVERIFY(propagate({item, localFile(QStringLiteral("d.txt"), "fourth")}) != SyncFileItem::Success);
        } else {
            item = localFile(QStringLiteral("c.txt"), "third");
            QCOMPARE(upload(item), SyncFileItem::FatalError);
        }
        QCOMPARE(item->_status, SyncFileItem::FatalError);
        QCOMPARE(item->_errorString,
                 QStringLiteral("The server sent an older metadata document of the encrypted folder than it had; it "
                                "is refused."));
        QVERIFY(!serverLocked());
        QCOMPARE(e2ee().metadata(folder), document);
    }

    // A run of more files into one folder than one lock takes goes up in several lock cycles:
    // each commits the files it sent before the next lock is taken, so that no more uploads
    // wait for a commit than one cycle takes. Every file arrives and the document names them
    // all.
    void manyFilesGoUpInLockCycles()
    {
        PropagateEncryptedUploadBatch::setFilesPerCommit(3);
        const auto restore = qScopeGuard([] { PropagateEncryptedUploadBatch::setFilesPerCommit(0); });
        SyncFileItemVector items;
        QList<QByteArray> contents;
        for (int i = 0; i < 8; ++i) {
            contents.append("file " + QByteArray::number(i));
            items.append(localFile(QStringLiteral("new-%1.txt").arg(i), contents.last()));
        }
        f.server().log.clear();

        QCOMPARE(propagate(items), SyncFileItem::Success);
        // The folder is listed for the first lock only.
        QCOMPARE(f.server().log.count("PROPFIND"), 1);
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items.at(i)->_status, SyncFileItem::Success);
            QCOMPARE(downloaded(items.at(i)), contents.at(i));
        }
        QCOMPARE(sentPerLock(), (QList<int>{3, 3, 2}));
        QCOMPARE(f.server().log.count("DELETE", QStringLiteral("/lock/")), 3);
        QCOMPARE(namedInMetadata(), serverNames(items));
        QCOMPARE(e2ee().storedNames(folder), serverNames(items));
        QVERIFY(!serverLocked());
        QVERIFY(journal()->e2EeLockedFolders().isEmpty());
    }

    // A cycle takes half of what the folder already holds, so that a large folder is not read
    // and written once every few hundred files; but no more than four times the fewest, so that
    // the uploads waiting for a commit stay bounded however large the folder grows.
    void lockCyclesGrowWithTheFolderUpToABound()
    {
        PropagateEncryptedUploadBatch::setFilesPerCommit(2);
        const auto restore = qScopeGuard([] { PropagateEncryptedUploadBatch::setFilesPerCommit(0); });
        SyncFileItemVector items;
        for (int i = 0; i < 80; ++i)
            items.append(localFile(QStringLiteral("new-%1.txt").arg(i), "file " + QByteArray::number(i)));
        f.server().log.clear();

        QCOMPARE(propagate(items), SyncFileItem::Success);
        // Half of 19 would be 9.
        QCOMPARE(sentPerLock(), (QList<int>{2, 2, 2, 3, 4, 6, 8, 8, 8, 8, 8, 8, 8, 5}));
        QCOMPARE(namedInMetadata(), serverNames(items));
        QVERIFY(!serverLocked());
    }

    // A file dropped into the folder between two lock cycles is in the document the next cycle
    // writes: that cycle reads the server's document, not its own last one.
    void dropBetweenLockCyclesIsKept()
    {
        PropagateEncryptedUploadBatch::setFilesPerCommit(2);
        const auto restore = qScopeGuard([] { PropagateEncryptedUploadBatch::setFilesPerCommit(0); });
        SyncFileItemVector items;
        for (int i = 0; i < 6; ++i)
            items.append(localFile(QStringLiteral("new-%1.txt").arg(i), "file " + QByteArray::number(i)));
        const QString dropName = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        bool dropped = false;
        Fault drop;
        drop.verb = "POST";
        drop.path = e2ee().faultPath(QStringLiteral("lock"), folder);
        drop.skip = 2;
        drop.times = 1;
        drop.onHit = [this, &dropped, &dropName](const ServerRequest &) {
            dropped = f.dropFile(dropName, QStringLiteral("dropped.txt"));
        };
        f.server().faults.add(drop);
        f.server().log.clear();

        QCOMPARE(propagate(items), SyncFileItem::Success);
        QVERIFY(dropped);
        QCOMPARE(sentPerLock(), (QList<int>{2, 2, 2}));
        QCOMPARE(namedInMetadata(), serverNames(items));
        const QJsonObject stored = QJsonDocument::fromJson(e2ee().metadata(folder)).object();
        QCOMPARE(stored.value(QStringLiteral("filedrop")).toObject().keys(), QStringList{dropName});
    }

    // An empty answer to the read under a later lock cycle is no empty folder: that cycle's
    // uploads fail with the reason and nothing is written under its lock, so that the document
    // keeps naming what the folder held and the earlier cycle sent, and the next run sends the
    // rest into the folder as usual.
    void emptyAnswerUnderALaterCycle()
    {
        PropagateEncryptedUploadBatch::setFilesPerCommit(2);
        const auto restore = qScopeGuard([] { PropagateEncryptedUploadBatch::setFilesPerCommit(0); });
        auto kept = localFile(QStringLiteral("kept.txt"), "kept");
        QCOMPARE(upload(kept), SyncFileItem::Success);
        SyncFileItemVector items;
        for (int i = 0; i < 4; ++i)
            items.append(localFile(QStringLiteral("new-%1.txt").arg(i), "file " + QByteArray::number(i)));
        // The reads of the first cycle, before its lock and under it, pass.
        bool lockedAtTheEmptyAnswer = false;
        Fault empty;
        empty.verb = "GET";
        empty.path = e2ee().faultPath(QStringLiteral("meta-data"), folder);
        empty.status = 200;
        empty.skip = 2;
        empty.times = 1;
        empty.onHit
                = [this, &lockedAtTheEmptyAnswer](const ServerRequest &) { lockedAtTheEmptyAnswer = serverLocked(); };
        f.server().faults.add(empty);

        QVERIFY(propagate(items) != SyncFileItem::Success);
        QVERIFY(lockedAtTheEmptyAnswer);
        SyncFileItemVector sent{kept};
        SyncFileItemVector failed;
        for (const SyncFileItemPtr &item : std::as_const(items))
            (item->_status == SyncFileItem::Success ? sent : failed).append(item);
        QCOMPARE(failed.size(), 2);
        for (const SyncFileItemPtr &item : std::as_const(failed))
            QCOMPARE(item->_errorString, FolderMetadata::noDocumentReason());
        QCOMPARE(namedInMetadata(), serverNames(sent));
        QVERIFY(!serverLocked());

        for (const SyncFileItemPtr &item : std::as_const(failed))
            QCOMPARE(upload(item), SyncFileItem::Success);
        QCOMPARE(namedInMetadata(), serverNames(sent + failed));
        for (const SyncFileItemPtr &item : std::as_const(items))
            QCOMPARE(downloaded(item), "file " + item->_file.right(5).left(1).toUtf8());
    }

    // An upload whose content went out keeps no file open while it waits for the commit: a
    // folder of more files than the process may open goes up in one lock.
    void waitingUploadsKeepNoFileOpen()
    {
        const int lowestFree = ::open("/dev/null", O_RDONLY);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        SyncFileItemVector items;
        for (int i = 0; i < 120; ++i)
            items.append(localFile(QStringLiteral("new-%1.txt").arg(i), "file " + QByteArray::number(i)));
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
        const auto restore = qScopeGuard([saved] { setrlimit(RLIMIT_NOFILE, &saved); });
        // Room for the uploads that run at once, not for one file per upload of the folder.
        rlimit limited = saved;
        limited.rlim_cur = rlim_t(lowestFree) + 60;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &limited), 0);
        f.server().log.clear();

        const SyncFileItem::Status status = propagate(items);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);
        for (const SyncFileItemPtr &item : std::as_const(items))
            QVERIFY2(item->_status == SyncFileItem::Success,
                     qPrintable(item->_file + QLatin1Char(' ') + item->_errorString));
        QCOMPARE(status, SyncFileItem::Success);
        QCOMPARE(f.server().log.count("POST", QStringLiteral("/lock/")), 1);
        QCOMPARE(namedInMetadata(), serverNames(items));
    }

    // A folder inside the encrypted folder goes up under a random name with the lock token, is
    // encrypted itself, and takes a file of its own.
    void folderInsideIsEncrypted()
    {
        QDir().mkpath(local(folder + QStringLiteral("/photos")));
        auto item = makeDir(folder + QStringLiteral("/photos"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
        QCOMPARE(runJob(new PropagateRemoteMkdir(propagator(), item)), SyncFileItem::Success);
        NetworkTest::flushDeferredDeletes();
        const QString encryptedName = item->_e2eMangledName.section(QLatin1Char('/'), -1);
        QCOMPARE(e2ee().storedNames(folder), QStringList{encryptedName});
        QVERIFY(!f.server().log.find("MKCOL").last().header("e2e-token").isEmpty());
        QVERIFY(!serverLocked());
        QVERIFY(f.server().files().find(item->_e2eMangledName)->encrypted);
        QVERIFY(item->isEncrypted());
        QCOMPARE(e2ee().findInClear(folder, {"photos"}), QStringList());

        auto file = localFile(QStringLiteral("photos/a.jpg"), "picture");
        QCOMPARE(upload(file), SyncFileItem::Success);
        QVERIFY(file->_e2eMangledName.startsWith(item->_e2eMangledName + QLatin1Char('/')));
        QCOMPARE(downloaded(file), QByteArray("picture"));
    }

    // A folder creation the server refuses takes its entry back out of the parent's metadata.
    void refusedFolderRollsBack()
    {
        auto existing = localFile(QStringLiteral("a.txt"), "kept");
        QCOMPARE(upload(existing), SyncFileItem::Success);
        const QByteArray metadataBefore = e2ee().metadata(folder);
        f.server().faults.addStatus("MKCOL", QStringLiteral("*"), 500);
        QDir().mkpath(local(folder + QStringLiteral("/photos")));
        auto item = makeDir(folder + QStringLiteral("/photos"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
        QVERIFY(runJob(new PropagateRemoteMkdir(propagator(), item)) != SyncFileItem::Success);
        NetworkTest::flushDeferredDeletes();
        f.server().faults.clear();
        QVERIFY(!serverLocked());
        QCOMPARE(e2ee().metadata(folder), metadataBefore);
        QCOMPARE(downloaded(existing), QByteArray("kept"));
    }

    // A bulk upload hands a file of the encrypted folder to the ordinary upload, which encrypts
    // it; the other files of the batch go out as before.
    void bulkUploadEncryptsThroughTheOrdinaryUpload()
    {
        auto plain = UploadTest::localFile(*p, QStringLiteral("plain.txt"), "in clear");
        auto secret = localFile(QStringLiteral("secret.txt"), "hidden");
        std::unique_ptr<PropagatorJob> job(_factory.createBulkUploadJob(propagator(), {secret, plain}));
        QSignalSpy finished(job.get(), &PropagatorJob::finished);
        job->scheduleSelfOrChild();
        QVERIFY(finished.wait(waitMs));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        QCOMPARE(secret->_status, SyncFileItem::Success);
        QCOMPARE(plain->_status, SyncFileItem::Success);
        QCOMPARE(e2ee().findInClear(folder, {"secret.txt", "hidden"}), QStringList());
        QVERIFY(!f.server().files().contains(folder + QStringLiteral("/secret.txt")));
        QVERIFY(f.server().files().contains(QStringLiteral("plain.txt")));
        QCOMPARE(downloaded(secret), QByteArray("hidden"));
    }

    // A file the metadata has no entry for is never fetched.
    void downloadWithoutEntry()
    {
        auto uploaded = localFile(QStringLiteral("a.txt"), "content");
        QCOMPARE(upload(uploaded), SyncFileItem::Success);
        auto stray = SyncFileItemPtr::create(*uploaded);
        stray->_e2eMangledName = folder + QStringLiteral("/0123456789abcdef0123456789abcdef");
        f.server().files().insertFile(stray->_e2eMangledName, "whatever");
        f.server().log.clear();
        QCOMPARE(downloaded(stray),
                 QByteArray("<failed: File enc/a.txt cannot be downloaded: the metadata document the server sent for "
                            "its encrypted folder does not name the file; the next sync tries again.>"));
        QCOMPARE(f.server().log.count("GET", QStringLiteral("/remote.php/dav/")), 0);
    }

    // A download whose folder's document is refused says why, as the refusal gives it, and
    // fetches no content.
    void refusedDocumentSaysWhy_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no document") << "no document" << FolderMetadata::noDocumentReason();
        QTest::newRow("older than recorded")
                << "older"
                << "The server sent an older metadata document of the encrypted folder than it had; it is "
                   "refused.";
        QTest::newRow("signed for another document") << "untrusted"
                                                     << "Error parsing or decrypting metadata.";
    }

    void refusedDocumentSaysWhy()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, reason);
        auto uploaded = localFile(QStringLiteral("a.txt"), "content");
        QCOMPARE(upload(uploaded), SyncFileItem::Success);
        // After another commit, the signature of a document that is not the folder's any more.
        const QByteArray signatureBefore = e2ee().signature(folder);
        auto other = localFile(QStringLiteral("b.txt"), "other content");
        QCOMPARE(upload(other), SyncFileItem::Success);
        if (refusal == QLatin1String("no document")) {
            f.server().faults.addStatus("GET", e2ee().faultPath(QStringLiteral("meta-data"), folder), 200);
        } else if (refusal == QLatin1String("older")) {
            const QByteArray folderId = QByteArray::number(f.server().files().find(folder)->fileId);
            SyncJournalDb::E2EeFolderState state = journal()->e2EeFolderState(folderId);
            QVERIFY(state.counter > 0);
            state.counter += 5;
            journal()->setE2EeFolderState(folderId, state);
        } else {
            QVERIFY(e2ee().setMetadata(folder, e2ee().metadata(folder), signatureBefore));
        }
        f.server().log.clear();
        QCOMPARE(downloaded(uploaded), "<failed: " + reason.toUtf8() + ">");
        QCOMPARE(f.server().log.count("GET", QStringLiteral("/remote.php/dav/")), 0);
    }

    // A download whose file the folder's held document does not name reads it again; when that
    // gives no entry, the download says what the server did: it failed the read, or sent a
    // genuine document older than one read before (not committed here: another device's,
    // read by discovery) that lacks the file. No content is fetched.
    void documentReadAgainSaysWhatTheServerDid_data()
    {
        QTest::addColumn<bool>("older");
        QTest::addColumn<QString>("reason");
        QTest::newRow("read failed") << false
                                     << "File enc/b.txt cannot be downloaded: the server answered the read of its "
                                        "encrypted folder's metadata with HTTP status 503; the next sync tries again.";
        QTest::newRow("older document without the file")
                << true
                << "File enc/b.txt cannot be downloaded: the server sent an older metadata document of its encrypted "
                   "folder than it sent before, which does not name the file; the next sync tries again.";
    }

    void documentReadAgainSaysWhatTheServerDid()
    {
        QFETCH(bool, older);
        QFETCH(QString, reason);
        auto a = localFile(QStringLiteral("a.txt"), "first a");
        QCOMPARE(upload(a), SyncFileItem::Success);
        const QByteArray olderDocument = e2ee().metadata(folder);
        const QByteArray olderSignature = e2ee().signature(folder);
        const QByteArray folderId = QByteArray::number(f.server().files().find(folder)->fileId);
        const SyncJournalDb::E2EeFolderState olderState = journal()->e2EeFolderState(folderId);
        const SyncJournalDb::E2EeFolderNamed olderNamed = journal()->e2EeFolderNamed(folderId);
        QCOMPARE(downloaded(a), QByteArray("first a"));
        auto b = localFile(QStringLiteral("b.txt"), "b");
        QCOMPARE(upload(b), SyncFileItem::Success);
        if (older) {
            // Nothing here records the file either: what the journal records the folder to
            // name would serve the download.
            journal()->setE2EeFolderState(folderId, olderState);
            journal()->setE2EeFolderNamed(folderId, olderNamed);
            QVERIFY(journal()->e2EeFolderReadCounter(folderId) > olderState.counter);
            QVERIFY(e2ee().setMetadata(folder, olderDocument, olderSignature));
        } else {
            f.server().faults.addStatus("GET", e2ee().faultPath(QStringLiteral("meta-data"), folder), 503);
        }
        f.server().log.clear();
        QCOMPARE(downloaded(b), "<failed: " + reason.toUtf8() + ">");
        QCOMPARE(f.server().log.count("GET", QStringLiteral("/meta-data/")), 1);
        QCOMPARE(f.server().log.count("GET", QStringLiteral("/remote.php/dav/")), 0);
    }

    // A download whose content changed on the server since discovery reads the folder's
    // document again; a read that started before the change (for another download) may hold
    // the file's old key, so a read that starts after it serves this one.
    void readAgainAfterAChangeStartsAfterIt()
    {
        auto a = localFile(QStringLiteral("a.txt"), "first a");
        auto b = localFile(QStringLiteral("b.txt"), "first b");
        QCOMPARE(upload(a), SyncFileItem::Success);
        QCOMPARE(upload(b), SyncFileItem::Success);
        // Held by the downloads: a document that names b, not c.
        QCOMPARE(downloaded(a), QByteArray("first a"));
        auto c = localFile(QStringLiteral("c.txt"), "new c");
        QCOMPARE(upload(c), SyncFileItem::Success);
        const SyncFileItemPtr bItem = listed(b);
        const SyncFileItemPtr cItem = listed(c);
        QFile::remove(local(b->_file));
        QFile::remove(local(c->_file));

        auto read = std::make_shared<ReplyGate>();
        f.server().faults.addActions("GET", e2ee().faultPath(QStringLiteral("meta-data"), folder), {.gate = read}, 1);
        f.server().log.clear();
        std::unique_ptr<PropagateItemJob> cJob(_factory.createDownloadJob(propagator(), cItem, false));
        QSignalSpy cFinished(cJob.get(), &PropagatorJob::finished);
        cJob->scheduleSelfOrChild();
        QVERIFY(QTest::qWaitFor([this] { return f.server().log.count("GET", QStringLiteral("/meta-data/")) == 1; },
                                waitMs));
        // While that read is held, another device gives b new content under a new key.
        QVERIFY(rewrittenElsewhere(b, "second b"));

        ParvellTest::LogCapture log;
        std::unique_ptr<PropagateItemJob> bJob(_factory.createDownloadJob(propagator(), bItem, false));
        QSignalSpy bFinished(bJob.get(), &PropagatorJob::finished);
        bJob->scheduleSelfOrChild();
        QVERIFY(QTest::qWaitFor(
                [&log] { return log.contains(QStringLiteral("changed on the server since discovery")); }, waitMs));
        read->open();
        QVERIFY(!bFinished.isEmpty() || bFinished.wait(waitMs));
        QVERIFY(!cFinished.isEmpty() || cFinished.wait(waitMs));
        QCOMPARE(cItem->_status, SyncFileItem::Success);
        QVERIFY2(bItem->_status == SyncFileItem::Success, qPrintable(bItem->_errorString));
        QCOMPARE(readAll(local(b->_file)), QByteArray("second b"));
        QCOMPARE(readAll(local(c->_file)), QByteArray("new c"));
    }

    // The downloads of a run from one folder share one read of its document, without listing
    // the folder. A document that changed between two downloads is read again when the held
    // one is outdated for the file: it does not name it (a file committed since), or the
    // server changed the file's content since discovery listed it (another device's commit
    // under the same name and a new key). Read again, it is verified: tampered, it is refused
    // and no key of it is used.
    void documentChangedBetweenDownloads_data()
    {
        QTest::addColumn<bool>("sameName");
        QTest::addColumn<bool>("tampered");
        QTest::newRow("content under the same name") << true << false;
        QTest::newRow("file committed since") << false << false;
        QTest::newRow("content under the same name, tampered document") << true << true;
        QTest::newRow("file committed since, tampered document") << false << true;
    }

    void documentChangedBetweenDownloads()
    {
        QFETCH(bool, sameName);
        QFETCH(bool, tampered);
        const SyncFileItemVector uploads{localFile(QStringLiteral("a.txt"), "first a"),
                                         localFile(QStringLiteral("b.txt"), "first b"),
                                         localFile(QStringLiteral("c.txt"), "first c")};
        for (const SyncFileItemPtr &item : uploads)
            QCOMPARE(upload(item), SyncFileItem::Success);
        SyncFileItemVector items;
        for (const SyncFileItemPtr &item : uploads)
            items.append(listed(item));
        f.server().log.clear();
        QCOMPARE(downloadedAs(items.at(0)), QByteArray("first a"));
        QCOMPARE(downloadedAs(items.at(2)), QByteArray("first c"));
        QCOMPARE(f.server().log.count("GET", QStringLiteral("/meta-data/")), 1);
        QCOMPARE(f.server().log.count("PROPFIND"), 0);

        const QByteArray signatureBefore = e2ee().signature(folder);
        SyncFileItemPtr changed;
        if (sameName) {
            QVERIFY(rewrittenElsewhere(uploads.at(1), "second b"));
            changed = items.at(1);
        } else {
            auto committed = localFile(QStringLiteral("d.txt"), "new d");
            QCOMPARE(upload(committed), SyncFileItem::Success);
            changed = listed(committed);
        }
        if (tampered)
            QVERIFY(e2ee().setMetadata(folder, e2ee().metadata(folder), signatureBefore));
        f.server().log.clear();
        const QByteArray content = downloadedAs(changed);
        QCOMPARE(f.server().log.count("GET", QStringLiteral("/meta-data/")), 1);
        QCOMPARE(f.server().log.count("PROPFIND"), 0);
        if (tampered) {
            QCOMPARE(changed->_status, SyncFileItem::NormalError);
            QVERIFY(!QFileInfo::exists(local(changed->_file)));
            for (const QString &entry : localEntries())
                QVERIFY2(!entry.startsWith(QLatin1Char('.')), qPrintable(entry));
            QVERIFY(!journal()->getDownloadInfo(changed->_file)._valid);
            // Only content the held document vouched for was fetched, and none was decrypted.
            QCOMPARE(f.server().log.count("GET", QStringLiteral("/remote.php/dav/")), sameName ? 1 : 0);
            return;
        }
        QCOMPARE(content, sameName ? QByteArray("second b") : QByteArray("new d"));
        // Read again, the document serves the next downloads.
        f.server().log.clear();
        QCOMPARE(downloadedAs(items.at(0)), QByteArray("first a"));
        QCOMPARE(f.server().log.count("GET", QStringLiteral("/meta-data/")), 0);
    }

    // The downloads of a run from one encrypted folder run side by side, as in a plain folder:
    // they lock nothing. While the folder's document is read no more of them start than may
    // run at once; then the first content is held until another download asks for its own.
    void downloadsOfARunRunSideBySide()
    {
        SyncFileItemVector items;
        QList<QByteArray> contents;
        for (int i = 0; i < 3 * propagator()->hardMaximumActiveJob(); ++i) {
            contents.append("file " + QByteArray::number(i));
            auto uploaded = localFile(QStringLiteral("file-%1.txt").arg(i), contents.last());
            QCOMPARE(upload(uploaded), SyncFileItem::Success);
            QVERIFY(QFile::remove(local(uploaded->_file)));
            items.append(listed(uploaded));
            items.last()->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        }
        auto read = std::make_shared<ReplyGate>();
        f.server().faults.addActions("GET", e2ee().faultPath(QStringLiteral("meta-data"), folder), {.gate = read}, 1);
        holdFirstUntilAnother("GET");
        f.server().log.clear();

        ParvellTest::LogCapture log;
        // The download jobs started so far, as the propagator logs each start.
        const auto started = [&log] {
            const QList<ParvellTest::LogCapture::Entry> entries = log.entries();
            return std::count_if(entries.cbegin(), entries.cend(), [](const ParvellTest::LogCapture::Entry &entry) {
                return entry.message.startsWith(QLatin1String("Starting"))
                        && entry.message.contains(QLatin1String("propagation of \"enc/"));
            });
        };
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        propagator()->start(SyncFileItemVector(items));
        QVERIFY(!QTest::qWaitFor([&] { return started() > propagator()->hardMaximumActiveJob(); }, 1000));
        read->open();
        QVERIFY(finished.wait(waitMs));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        QCOMPARE(started(), items.size());
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(readAll(local(items.at(i)->_file)), contents.at(i));
        QCOMPARE(f.server().log.count("GET", QStringLiteral("/meta-data/")), 1);
    }

    // Content that fails its tag never takes the file's place, and nothing of it is left in the
    // folder: neither the downloaded bytes nor any decrypted part.
    void tamperedContentIsNotPutInPlace()
    {
        const QByteArray data = UploadTest::patterned(100000);
        auto uploaded = localFile(QStringLiteral("a.txt"), data);
        QCOMPARE(upload(uploaded), SyncFileItem::Success);
        {
            QMutexLocker lock(&f.server().model.mutex());
            RemoteItem *remote = f.server().files().find(uploaded->_e2eMangledName);
            remote->content[50000] = char(remote->content.at(50000) ^ 1);
            // A server that changes content says nothing of it.
            remote->checksum.clear();
        }
        // What stands in the sync folder stays as it is.
        p->dir.writeFile(QStringLiteral("sync/") + uploaded->_file, "local content");
        const RemoteItem *remote = f.server().files().find(uploaded->_e2eMangledName);
        auto item = makeItem(uploaded->_file, I::VAZER_INSTRUCTION_SYNC);
        item->_e2eMangledName = uploaded->_e2eMangledName;
        item->_etag = remote->etag;
        item->_size = data.size();
        item->_modtime = remote->mtime;
        QCOMPARE(runJob(_factory.createDownloadJob(propagator(), item, false)), SyncFileItem::NormalError);
        QVERIFY(!item->_errorString.isEmpty());
        QCOMPARE(localEntries(), QStringList{QStringLiteral("a.txt")});
        QCOMPARE(readAll(local(uploaded->_file)), QByteArray("local content"));
        QVERIFY(!journal()->getDownloadInfo(item->_file)._valid);
    }
};

QTEST_GUILESS_MAIN(TestEncryptedTransfers)
#include "testencryptedtransfers.moc"

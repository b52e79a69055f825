#include "account.h"
#include "clientsideencryption.h"
#include "e2eefolders.h"
#include "e2eetestutil.h"
#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "itemjobtestutil.h"
#include "propagateremotedelete.h"
#include "propagateremotedeleteencrypted.h"
#include "remotetree.h"
#include "requestlog.h"
#include "rootencryptedfolderinfo.h"
#include "servermodel.h"
#include "utility.h"

#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace HKV;
using namespace HKV::TestServer;
using namespace PropagationTest;
using I = VAzerEnums::SyncInstructions;

namespace {

constexpr auto encrypted = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;

struct Child
{
    QString plain;
    QString encryptedName;
    bool isDirectory = false;
};

// The children of the encrypted folder "vault" the tests start from.
const QList<Child> vaultChildren = {
        {QStringLiteral("a.txt"), QStringLiteral("0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a")},
        {QStringLiteral("b.txt"), QStringLiteral("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b")},
        {QStringLiteral("sub"), QStringLiteral("0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c"), true},
};

const QString vault = QStringLiteral("vault");

} // namespace

class TestRemoteDeleteEncrypted : public ItemJobTestBase
{
    Q_OBJECT

    ParvellTest::TestCertificate _keys;
    QString _vaultId; // the numeric file id the interface addresses "vault" by
    QSharedPointer<FolderMetadata> _vaultMetadata;
    EncryptionStatusEnums::JournalDbEncryptionStatus _recordedStatus
            = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;

    RemoteTree &files() { return _env->server->files(); }
    RequestLog &log() { return _env->server->log; }
    E2eeFolders e2eeFolders() { return E2eeFolders(_env->server->model); }
    static QString inVault(const QString &name) { return vault + QLatin1Char('/') + name; }

    // The top-level encrypted folder "vault" on the server and in the journal, with the given
    // children, their entries in its metadata when withMetadata is set.
    void makeVault(const QList<Child> &children, bool withMetadata = true)
    {
        RemoteItem &folder = files().insertDirectory(vault);
        folder.encrypted = true;
        const QByteArray folderId = QByteArray::number(folder.fileId);
        _vaultId = QString::fromLatin1(folderId);

        SyncJournalFileRecord record;
        record._path = vault.toUtf8();
        record._type = VAzerEnums::ItemTypeDirectory;
        record._fileId = folder.ocId();
        record._e2eEncryptionStatus = _recordedStatus;
        QVERIFY(journal()->setFileRecord(record));

        auto metadata
                = QSharedPointer<FolderMetadata>::create(_env->account, QStringLiteral("/"), FolderMetadata::Root);
        QVERIFY(metadata->isValid());
        for (const Child &child : children) {
            if (child.isDirectory)
                files().insertDirectory(inVault(child.encryptedName)).encrypted = true;
            else
                files().insertFile(inVault(child.encryptedName), "ciphertext of " + child.plain.toUtf8()).encrypted
                        = true;
            addChildRecord(child);
            FolderMetadata::EncryptedFile entry;
            entry.encryptedFilename = child.encryptedName;
            entry.originalFilename = child.plain;
            entry.mimetype
                    = child.isDirectory ? QByteArrayLiteral("httpd/unix-directory") : QByteArrayLiteral("text/plain");
            if (!child.isDirectory) {
                entry.encryptionKey = QByteArray(16, 'k');
                entry.initializationVector = QByteArray(16, 'i');
                entry.authenticationTag = QByteArray(16, 't');
            }
            QVERIFY(metadata->addEncryptedFile(entry));
        }
        _vaultMetadata = metadata;
        if (!withMetadata)
            return;

        EncryptedFolderMetadataHandler handler(_env->account, QStringLiteral("/vault"), QStringLiteral("/"), journal(),
                                               vault);
        handler.setPrefetchedMetadataAndId(metadata, folderId);
        QSignalSpy uploaded(&handler, &EncryptedFolderMetadataHandler::uploadFinished);
        handler.uploadMetadata(EncryptedFolderMetadataHandler::DoNotKeepLock);
        QVERIFY(uploaded.wait(30000));
        QCOMPARE(uploaded.first().first().toInt(), 200);
        QVERIFY(!e2eeFolders().metadata(vault).isEmpty());
        log().clear();
    }

    // The child's record; mangledName replaces the encrypted path the child's name gives.
    void addChildRecord(const Child &child, const std::optional<QString> &mangledName = std::nullopt)
    {
        SyncJournalFileRecord record;
        record._path = inVault(child.plain).toUtf8();
        record._type = child.isDirectory ? VAzerEnums::ItemTypeDirectory : VAzerEnums::ItemTypeFile;
        record._fileId = "id-" + record._path;
        record._e2eMangledName = mangledName.value_or(inVault(child.encryptedName)).toUtf8();
        record._e2eEncryptionStatus = _recordedStatus;
        QVERIFY(journal()->setFileRecord(record));
        if (child.isDirectory) {
            // Something below a child folder, which goes with it.
            SyncJournalFileRecord below = record;
            below._path += "/deep.txt";
            below._type = VAzerEnums::ItemTypeFile;
            below._e2eMangledName += "/0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d";
            QVERIFY(journal()->setFileRecord(below));
        }
    }

    // The plain names of the entries the server's metadata of "vault" holds, read through a
    // handler as another device would; "<unreadable>" when it cannot be read.
    QStringList storedEntries()
    {
        EncryptedFolderMetadataHandler handler(_env->account, QStringLiteral("/vault"), QStringLiteral("/"), nullptr,
                                               vault);
        QSignalSpy fetched(&handler, &EncryptedFolderMetadataHandler::fetchFinished);
        handler.fetchMetadata();
        if (!fetched.wait(30000) || fetched.first().first().toInt() != 200)
            return {QStringLiteral("<unreadable>")};
        QStringList names;
        for (const auto &file : handler.folderMetadata()->files())
            names.append(file.originalFilename);
        names.sort();
        return names;
    }

    SyncFileItemPtr fileItem(const Child &child)
    {
        auto item = child.isDirectory ? makeDir(inVault(child.plain), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up)
                                      : makeItem(inVault(child.plain), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up);
        item->_discoveredPath = item->_file;
        item->_e2eMangledName = inVault(child.encryptedName);
        item->_e2eEncryptionStatus = encrypted;
        return item;
    }

    SyncFileItemPtr vaultItem()
    {
        auto item = makeDir(vault, I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up);
        item->_discoveredPath = vault;
        item->_e2eEncryptionStatus = encrypted;
        item->_fileId = files().find(vault)->ocId();
        return item;
    }

    // The index of the first request of this verb whose path ends with the text; -1 when none.
    int indexOf(const QByteArray &verb, const QString &pathEnd)
    {
        const auto entries = log().entries();
        for (int i = 0; i < entries.size(); ++i) {
            if (entries.at(i).verb == verb && entries.at(i).path.endsWith(pathEnd))
                return i;
        }
        return -1;
    }

    QString requestList()
    {
        QStringList lines;
        for (const auto &entry : log().entries())
            lines.append(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path);
        return lines.join(QLatin1Char('\n'));
    }

    int lockRequests(const QByteArray &verb) { return log().count(verb, QStringLiteral("/lock/")); }

    QString faultPath(const QString &endpoint) { return e2eeFolders().faultPath(endpoint, vault); }
    QString davPath(const QString &relative)
    {
        return Utility::concatUrlPath(_env->account->davUrl(), relative).path();
    }

    // The server's end-to-end interface version, before anything is made on the server.
    void useApiVersion(const QString &apiVersion)
    {
        _env->server->model.setEndToEndEncryption(apiVersion);
        _env->account->setCapabilities(_env->server->model.capabilities.toVariantMap());
        // The journal records the version the metadata is written in.
        _recordedStatus = apiVersion == QLatin1String("1.2")
                ? EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2
                : EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    }

    static void addApiVersionColumn() { QTest::addColumn<QString>("apiVersion"); }

private Q_SLOTS:
    void initTestCase() { _keys = ParvellTest::makeCertificate({}); }

    void init()
    {
        _env = std::make_unique<ServerFixture>();
        useApiVersion(QStringLiteral("2.0"));
        ClientSideEncryption *e2e = _env->account->e2e();
        e2e->setPrivateKey(_keys.privateKeyPem);
        e2e->setCertificate(_keys.certificate());
        e2e->setMnemonic(QStringLiteral("twelve words of the account"));
    }

    void cleanup() { _env.reset(); }

    // One item inside the encrypted folder: under the folder's lock its entry leaves the
    // metadata and the item is deleted; any failure before the item's DELETE leaves item,
    // entry and journal record as they were, and the folder unlocked.
    void deleteInsideEncryptedFolder_data()
    {
        QTest::addColumn<int>("child"); // index in vaultChildren
        QTest::addColumn<bool>("withMetadata");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QByteArray>("faultVerb");
        QTest::addColumn<QString>("faultAt"); // "meta-data", "lock", or "item" for the item's DELETE
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<int>("status");
        addApiVersionColumn();

        const auto ok = int(SyncFileItem::Success);
        const auto failed = int(SyncFileItem::NormalError);
        const QString v1 = QStringLiteral("1.2");
        const QString v2 = QStringLiteral("2.0");
        QTest::newRow("file, interface 1.2") << 0 << true << true << QByteArray() << QString() << 0 << ok << v1;
        QTest::newRow("no metadata on the server, interface 1.2")
                << 0 << false << true << QByteArray() << QString() << 0 << ok << v1;
        QTest::newRow("lock refused, interface 1.2")
                << 0 << true << true << QByteArray("POST") << QStringLiteral("lock") << 423 << failed << v1;
        QTest::newRow("file") << 0 << true << true << QByteArray() << QString() << 0 << ok << v2;
        QTest::newRow("folder") << 2 << true << true << QByteArray() << QString() << 0 << ok << v2;
        QTest::newRow("no metadata on the server") << 0 << false << true << QByteArray() << QString() << 0 << ok << v2;
        QTest::newRow("item already gone") << 0 << true << false << QByteArray() << QString() << 0 << ok << v2;
        QTest::newRow("200 is no deletion")
                << 0 << true << true << QByteArray("DELETE") << QStringLiteral("item") << 200 << failed << v2;
        QTest::newRow("item's deletion refused")
                << 0 << true << true << QByteArray("DELETE") << QStringLiteral("item") << 403 << failed << v2;
        QTest::newRow("metadata upload refused")
                << 0 << true << true << QByteArray("PUT") << QStringLiteral("meta-data") << 500 << failed << v2;
        QTest::newRow("lock refused") << 0 << true << true << QByteArray("POST") << QStringLiteral("lock") << 423
                                      << failed << v2;
    }

    void deleteInsideEncryptedFolder()
    {
        QFETCH(int, child);
        QFETCH(bool, withMetadata);
        QFETCH(bool, onServer);
        QFETCH(QByteArray, faultVerb);
        QFETCH(QString, faultAt);
        QFETCH(int, faultStatus);
        QFETCH(int, status);
        QFETCH(QString, apiVersion);
        useApiVersion(apiVersion);
        makeVault(vaultChildren, withMetadata);
        const Child &target = vaultChildren.at(child);
        const QString encryptedPath = inVault(target.encryptedName);
        if (!onServer)
            files().remove(encryptedPath);
        if (faultStatus)
            _env->server->faults.addStatus(
                    faultVerb, faultAt == QLatin1String("item") ? davPath(encryptedPath) : faultPath(faultAt),
                    faultStatus);

        auto item = fileItem(target);
        QCOMPARE(int(runJob(new PropagateRemoteDelete(propagator(), item))), status);

        const bool deleted = status == SyncFileItem::Success;
        QCOMPARE(files().contains(encryptedPath), onServer && !deleted);
        QCOMPARE(hasRecord(journal(), item->_file), !deleted);
        if (target.isDirectory)
            QCOMPARE(hasRecord(journal(), item->_file + QStringLiteral("/deep.txt")), !deleted);
        // Nothing goes to the trash bin, where it would stay readable by name.
        QVERIFY(_env->server->model.defaultUser().trashBin.isEmpty());
        QVERIFY(!e2eeFolders().state(vault)->isLocked());
        for (const Child &other : vaultChildren) {
            if (&other != &target)
                QVERIFY(files().contains(inVault(other.encryptedName)));
        }

        QStringList expectedEntries;
        if (withMetadata) {
            for (const Child &c : vaultChildren) {
                if (!deleted || &c != &target)
                    expectedEntries.append(c.plain);
            }
        }
        if (withMetadata)
            QCOMPARE(storedEntries(), expectedEntries);

        const int itemDelete = indexOf("DELETE", encryptedPath);
        if (!deleted && faultAt != QLatin1String("item")) {
            // Without the lock, or without the metadata stored, the item is not touched.
            QCOMPARE(itemDelete, -1);
            QVERIFY(!item->_errorString.isEmpty());
            return;
        }
        QVERIFY(itemDelete >= 0);
        const auto request = log().entries().at(itemDelete);
        QCOMPARE(request.header("X-BW-Skip-Trashbin"), QByteArray("true"));
        if (!withMetadata) {
            QCOMPARE(request.header("e2e-token"), QByteArray());
            QCOMPARE(log().count("PUT", QStringLiteral("/meta-data/")), 0);
            return;
        }
        // Under the lock: the token travels with the DELETE, the metadata went up before it,
        // and the unlock comes after it.
        QVERIFY(!request.header("e2e-token").isEmpty());
        const int lock = indexOf("POST", QStringLiteral("/lock/") + _vaultId);
        const int upload = indexOf("PUT", QStringLiteral("/meta-data/") + _vaultId);
        const int unlock = indexOf("DELETE", QStringLiteral("/lock/") + _vaultId);
        QVERIFY(lock >= 0 && lock < upload && upload < itemDelete && itemDelete < unlock);
        QCOMPARE(lockRequests("POST"), 1);
        QCOMPARE(lockRequests("DELETE"), 1);
        if (faultStatus == 200)
            QVERIFY(item->_errorString.contains(QStringLiteral("Expected 204, but received \"200")));
        // A failed deletion unlocks with rollback: the entry is back.
        const bool rolledBack = log().entries().at(unlock).url.query().contains(QStringLiteral("abort=true"));
        QCOMPARE(rolledBack, !deleted);
    }

    // A refused unlock after the deletion fails the item, saying that the item is gone on the
    // server and the folder may stay locked; its record stays for the rollback that lifts the
    // lock, which brings the item's entry back. The unlock is not repeated.
    void unlockRefusedAfterDeletion()
    {
        makeVault(vaultChildren);
        _env->server->faults.addStatus("DELETE", faultPath(QStringLiteral("lock")), 500);
        auto item = fileItem(vaultChildren.at(0));
        QCOMPARE(runJob(new PropagateRemoteDelete(propagator(), item)), SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, PropagateRemoteDeleteEncrypted::unlockFailedAfterCommitMessage());
        QVERIFY(!files().contains(inVault(vaultChildren.at(0).encryptedName)));
        QVERIFY(hasRecord(journal(), item->_file));
        QCOMPARE(lockRequests("DELETE"), 1);
    }

    // An item of a nested encrypted folder leaves that folder's metadata, which is encrypted
    // with the top-level folder's keys; the top-level folder's metadata stays as it was.
    void deleteInsideNestedFolder()
    {
        makeVault(vaultChildren);
        const Child &sub = vaultChildren.at(2);
        const QString subPath = inVault(sub.encryptedName);
        const QString fileName = QStringLiteral("0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e");
        files().insertFile(subPath + QLatin1Char('/') + fileName, "ciphertext").encrypted = true;
        SyncJournalFileRecord record;
        record._path = inVault(sub.plain + QStringLiteral("/c.txt")).toUtf8();
        record._type = VAzerEnums::ItemTypeFile;
        record._e2eMangledName = (subPath + QLatin1Char('/') + fileName).toUtf8();
        record._e2eEncryptionStatus = _recordedStatus;
        QVERIFY(journal()->setFileRecord(record));

        const RootEncryptedFolderInfo rootInfo(vault, _vaultMetadata->binaryMetadataKeyForEncryption(),
                                               _vaultMetadata->binaryMetadataKeyForDecryption(),
                                               _vaultMetadata->keyChecksums());
        auto nested = QSharedPointer<FolderMetadata>::create(_env->account, QStringLiteral("/"), QByteArray(), rootInfo,
                                                             QByteArray(), FolderMetadata::Nested);
        QSignalSpy setUp(nested.data(), &FolderMetadata::setupComplete);
        QVERIFY(setUp.wait(30000));
        QVERIFY(nested->isValid());
        FolderMetadata::EncryptedFile entry;
        entry.encryptedFilename = fileName;
        entry.originalFilename = QStringLiteral("c.txt");
        entry.mimetype = "text/plain";
        entry.encryptionKey = QByteArray(16, 'k');
        entry.initializationVector = QByteArray(16, 'i');
        entry.authenticationTag = QByteArray(16, 't');
        QVERIFY(nested->addEncryptedFile(entry));
        EncryptedFolderMetadataHandler handler(_env->account, QLatin1Char('/') + subPath, QStringLiteral("/"),
                                               journal(), vault);
        handler.setPrefetchedMetadataAndId(nested, QByteArray::number(files().find(subPath)->fileId));
        QSignalSpy uploaded(&handler, &EncryptedFolderMetadataHandler::uploadFinished);
        handler.uploadMetadata(EncryptedFolderMetadataHandler::DoNotKeepLock);
        QVERIFY(uploaded.wait(30000));
        QCOMPARE(uploaded.first().first().toInt(), 200);
        const QByteArray vaultDocument = e2eeFolders().metadata(vault);
        const QByteArray subDocument = e2eeFolders().metadata(subPath);
        log().clear();

        auto item = makeItem(QString::fromUtf8(record._path), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up);
        item->_discoveredPath = item->_file;
        item->_e2eMangledName = record.e2eMangledName();
        item->_e2eEncryptionStatus = encrypted;
        QCOMPARE(runJob(new PropagateRemoteDelete(propagator(), item)), SyncFileItem::Success);

        QVERIFY(!files().contains(subPath + QLatin1Char('/') + fileName));
        QVERIFY(files().contains(subPath));
        QVERIFY(!hasRecord(journal(), item->_file));
        QCOMPARE(e2eeFolders().metadata(vault), vaultDocument);
        QVERIFY(e2eeFolders().metadata(subPath) != subDocument);
        QVERIFY(!e2eeFolders().state(subPath)->isLocked());

        // Read back as another device would: the entry is gone from the nested folder.
        EncryptedFolderMetadataHandler reader(_env->account, QLatin1Char('/') + subPath, QStringLiteral("/"), journal(),
                                              vault);
        QSignalSpy fetched(&reader, &EncryptedFolderMetadataHandler::fetchFinished);
        reader.fetchMetadata();
        QVERIFY(fetched.wait(30000));
        QCOMPARE(fetched.first().first().toInt(), 200);
        QVERIFY(reader.folderMetadata()->files().isEmpty());
    }

    // The top-level encrypted folder: its children go under the lock, then their entries, then
    // the flag and the folder.
    void deleteTopLevelEncryptedFolder_data()
    {
        addApiVersionColumn();
        QTest::newRow("interface 2.0") << QStringLiteral("2.0");
        QTest::newRow("interface 1.2") << QStringLiteral("1.2");
    }

    void deleteTopLevelEncryptedFolder()
    {
        QFETCH(QString, apiVersion);
        useApiVersion(apiVersion);
        makeVault(vaultChildren);
        files().insertFile(QStringLiteral("elsewhere.txt"), "x");
        auto item = vaultItem();
        QCOMPARE(runJob(new PropagateRemoteDelete(propagator(), item)), SyncFileItem::Success);

        QVERIFY(!files().contains(vault));
        QVERIFY(files().contains(QStringLiteral("elsewhere.txt")));
        QVERIFY(!hasRecord(journal(), vault));
        for (const Child &c : vaultChildren)
            QVERIFY(!hasRecord(journal(), inVault(c.plain)));
        QVERIFY(!hasRecord(journal(), inVault(QStringLiteral("sub/deep.txt"))));
        QVERIFY(_env->server->model.defaultUser().trashBin.isEmpty());

        const QString &id = _vaultId;
        const int lock = indexOf("POST", QStringLiteral("/lock/") + id);
        const int upload = indexOf("PUT", QStringLiteral("/meta-data/") + id);
        const int unlock = indexOf("DELETE", QStringLiteral("/lock/") + id);
        const int flag = indexOf("DELETE", QStringLiteral("/encrypted/") + id);
        const int folder = indexOf("DELETE", QStringLiteral("/") + vault);
        QVERIFY(lock >= 0);
        // Every child goes before its entry leaves the metadata.
        for (const Child &c : vaultChildren) {
            const int child = indexOf("DELETE", inVault(c.encryptedName));
            QVERIFY2(lock < child && child < upload, qPrintable(c.plain));
            const auto request = log().entries().at(child);
            QVERIFY(!request.header("e2e-token").isEmpty());
            QCOMPARE(request.header("X-BW-Skip-Trashbin"), QByteArray("true"));
        }
        QVERIFY2(upload < unlock && unlock < flag && flag < folder, qPrintable(requestList()));
        QCOMPARE(log().entries().at(folder).header("X-BW-Skip-Trashbin"), QByteArray("true"));
        QCOMPARE(lockRequests("POST"), 1);
    }

    void topLevelFolderWithoutChildren()
    {
        makeVault({}, false);
        auto item = vaultItem();
        QCOMPARE(runJob(new PropagateRemoteDelete(propagator(), item)), SyncFileItem::Success);
        QVERIFY(!files().contains(vault));
        QCOMPARE(log().count("GET", QStringLiteral("/meta-data/")), 0);
        QCOMPARE(lockRequests("POST"), 0);
        QCOMPARE(log().count("DELETE", QStringLiteral("/encrypted/")), 1);
    }

    // A child the journal knows without an encrypted name has nothing of its own to delete
    // by: the empty path would be the sync root. It goes with its folder; the sync root and
    // everything else in it stay.
    void childWithoutEncryptedNameIsNeverDeletedAsTheRoot()
    {
        makeVault(vaultChildren.mid(0, 1));
        addChildRecord({QStringLiteral("unnamed.txt"), QString()}, QString());
        files().insertFile(QStringLiteral("elsewhere.txt"), "x");
        auto item = vaultItem();
        QCOMPARE(runJob(new PropagateRemoteDelete(propagator(), item)), SyncFileItem::Success);

        QVERIFY(files().contains(QStringLiteral("elsewhere.txt")));
        QVERIFY(!files().contains(vault));
        const QString rootPath = davPath(QString());
        for (const auto &request : log().find("DELETE")) {
            QVERIFY2(request.path != rootPath && request.path != Utility::noTrailingSlashPath(rootPath),
                     qPrintable(request.path));
        }
        QVERIFY(!hasRecord(journal(), inVault(QStringLiteral("unnamed.txt"))));
    }

    // A child the server refuses to delete keeps its journal record and its entry (with its
    // key) in the metadata; those the server deleted lose both. The folder and its flag stay.
    void refusedChildKeepsRecordAndKey()
    {
        makeVault(vaultChildren);
        const Child &refused = vaultChildren.at(1);
        _env->server->faults.addStatus("DELETE", davPath(inVault(refused.encryptedName)), 403);
        auto item = vaultItem();
        QCOMPARE(runJob(new PropagateRemoteDelete(propagator(), item)), SyncFileItem::NormalError);
        QVERIFY(!item->_errorString.isEmpty());

        QVERIFY(files().contains(vault));
        QVERIFY(files().find(vault)->encrypted);
        QVERIFY(files().contains(inVault(refused.encryptedName)));
        QVERIFY(hasRecord(journal(), vault));
        for (const Child &c : vaultChildren) {
            QCOMPARE(hasRecord(journal(), inVault(c.plain)), &c == &refused);
            QCOMPARE(files().contains(inVault(c.encryptedName)), &c == &refused);
        }
        QCOMPARE(storedEntries(), QStringList{refused.plain});
        QVERIFY(!e2eeFolders().state(vault)->isLocked());
        QCOMPARE(log().count("DELETE", QStringLiteral("/encrypted/")), 0);
    }

    // Without a file id the flag could not be cleared at the end: nothing is deleted.
    void topLevelFolderWithoutFileIdStaysWhole()
    {
        makeVault(vaultChildren);
        auto item = vaultItem();
        item->_fileId.clear();
        QCOMPARE(runJob(new PropagateRemoteDelete(propagator(), item)), SyncFileItem::NormalError);
        QVERIFY(!item->_errorString.isEmpty());
        QCOMPARE(log().count("DELETE"), 0);
        for (const Child &c : vaultChildren) {
            QVERIFY(files().contains(inVault(c.encryptedName)));
            QVERIFY(hasRecord(journal(), inVault(c.plain)));
        }
    }

    // Without metadata on the server the children go without a lock, and so do the flag and
    // the folder: success means the folder is gone.
    void topLevelFolderWithoutMetadataIsDeleted_data() { deleteTopLevelEncryptedFolder_data(); }

    void topLevelFolderWithoutMetadataIsDeleted()
    {
        QFETCH(QString, apiVersion);
        useApiVersion(apiVersion);
        makeVault(vaultChildren, false);
        QVERIFY(e2eeFolders().metadata(vault).isEmpty());
        auto item = vaultItem();
        QCOMPARE(runJob(new PropagateRemoteDelete(propagator(), item)), SyncFileItem::Success);
        QVERIFY(!files().contains(vault));
        QVERIFY(!hasRecord(journal(), vault));
        QCOMPARE(log().count("DELETE", QStringLiteral("/encrypted/")), 1);
        // Interface 1.2 locks before it learns that there is no metadata, and unlocks at once:
        // the children go without a token.
        QCOMPARE(lockRequests("POST"), apiVersion == QLatin1String("1.2") ? 1 : 0);
        for (const Child &c : vaultChildren)
            QCOMPARE(log().entries().at(indexOf("DELETE", inVault(c.encryptedName))).header("e2e-token"), QByteArray());
    }

    // Failures of the folder's own steps: nothing more is deleted than had been, and the
    // folder with its flag stays. The children's records go only with a committed unlock: a
    // rollback gives back the document that still names them, and the next run sees them gone.
    void topLevelFolderFailures_data()
    {
        QTest::addColumn<QByteArray>("faultVerb");
        QTest::addColumn<QString>("faultAt");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<bool>("childrenDeleted");
        QTest::addColumn<bool>("recordsRemoved");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("lock refused") << QByteArray("POST") << QStringLiteral("lock") << 423 << false << false
                                      << QString();
        QTest::newRow("metadata upload refused, rolled back")
                << QByteArray("PUT") << QStringLiteral("meta-data") << 500 << true << false << QString();
        QTest::newRow("unlock refused") << QByteArray("DELETE") << QStringLiteral("lock") << 500 << true << false
                                        << QStringLiteral("Failed to unlock encrypted folder");
        QTest::newRow("flag not cleared")
                << QByteArray("DELETE") << QStringLiteral("encrypted") << 500 << true << true << QString();
    }

    void topLevelFolderFailures()
    {
        QFETCH(QByteArray, faultVerb);
        QFETCH(QString, faultAt);
        QFETCH(int, faultStatus);
        QFETCH(bool, childrenDeleted);
        QFETCH(bool, recordsRemoved);
        QFETCH(QString, errorText);
        makeVault(vaultChildren);
        _env->server->faults.addStatus(faultVerb, faultPath(faultAt), faultStatus);
        auto item = vaultItem();
        QCOMPARE(runJob(new PropagateRemoteDelete(propagator(), item)), SyncFileItem::NormalError);

        QVERIFY(files().contains(vault));
        QVERIFY(hasRecord(journal(), vault));
        QCOMPARE(indexOf("DELETE", QStringLiteral("/") + vault), -1);
        QVERIFY(files().find(vault)->encrypted);
        for (const Child &c : vaultChildren) {
            QCOMPARE(files().contains(inVault(c.encryptedName)), !childrenDeleted);
            QCOMPARE(hasRecord(journal(), inVault(c.plain)), !recordsRemoved);
        }
        if (faultAt == QLatin1String("lock") && faultVerb == "POST") {
            QCOMPARE(lockRequests("POST"), 1);
            QCOMPARE(storedEntries().size(), vaultChildren.size());
        }
        if (!errorText.isEmpty())
            QVERIFY2(item->_errorString.contains(errorText), qPrintable(item->_errorString));
    }
};

QTEST_GUILESS_MAIN(TestRemoteDeleteEncrypted)
#include "testremotedeleteencrypted.moc"

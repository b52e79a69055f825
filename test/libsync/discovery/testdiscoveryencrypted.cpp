#include "clientsideencryption.h"
#include "discoverytestutil.h"
#include "e2eefolders.h"
#include "e2eetestutil.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "rawsqlite.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace HKV::TestServer;
using DiscoveryTest::DiscoveryHarness;
using DiscoveryTest::noRemovals;

namespace {

QStringList selectiveSyncList(DiscoveryHarness &h, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    QStringList list = h.journal().getSelectiveSyncList(type, &ok);
    if (!ok)
        qWarning("The selective sync list %d could not be read", int(type));
    list.sort();
    return list;
}

void setApiVersion(DiscoveryHarness &h, const QString &version)
{
    h.server().model.setEndToEndEncryption(version);
    h.account()->setCapabilities(h.server().model.capabilities.toVariantMap());
}

// Keys for the harness's account, with a certificate the server's authority signed, and the
// server's encryption interface on.
bool giveKeys(DiscoveryHarness &h)
{
    setApiVersion(h, QStringLiteral("2.0"));
    QByteArray privateKey;
    const QByteArray request = ParvellTest::certificateRequest(h.account()->davUser().toUtf8(), &privateKey);
    QString error;
    const QByteArray certificate = h.server().model.e2eeAuthority.sign(request, h.account()->davUser(), &error);
    if (certificate.isEmpty()) {
        qWarning() << "No certificate:" << error;
        return false;
    }
    auto *e2e = h.account()->e2e();
    e2e->setPrivateKey(privateKey);
    e2e->setCertificate(QSslCertificate(certificate));
    e2e->setMnemonic(QStringLiteral("quarter fish spoon lunar ivory cabin pilot sketch amber violet crane ocean"));
    return e2e->isInitialized() && e2e->canEncrypt();
}

// A new metadata document after its set-up; null on failure.
std::unique_ptr<FolderMetadata> newMetadata(DiscoveryHarness &h, const RootEncryptedFolderInfo &rootInfo,
                                            FolderMetadata::FolderType type)
{
    auto metadata = std::make_unique<FolderMetadata>(h.account(), QStringLiteral("/"), QByteArray(), rootInfo,
                                                     QByteArray(), type);
    QSignalSpy setUp(metadata.get(), &FolderMetadata::setupComplete);
    if (!setUp.wait(20000) || !metadata->isValid())
        return {};
    return metadata;
}

// The files encrypted under random names into the server folder, and named in its metadata, as
// a client of the account leaves them. The server names by plain name; empty on failure.
QMap<QString, QString> addEncryptedFiles(DiscoveryHarness &h, const QString &folder, FolderMetadata &metadata,
                                         const QMap<QString, QByteArray> &files)
{
    QMap<QString, QString> serverNames;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        FolderMetadata::EncryptedFile entry;
        entry.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        entry.originalFilename = it.key();
        entry.mimetype = "text/plain";
        entry.encryptionKey = EncryptionHelper::generateRandom(16);
        entry.initializationVector = EncryptionHelper::generateRandom(16);
        QByteArray cipherText;
        if (!EncryptionHelper::dataEncryption(entry.encryptionKey, entry.initializationVector, it.value(), cipherText,
                                              entry.authenticationTag)
            || !metadata.addEncryptedFile(entry)) {
            return {};
        }
        h.remote().insertFile(folder + QLatin1Char('/') + entry.encryptedFilename, cipherText,
                              DiscoveryHarness::baseMtime);
        serverNames.insert(it.key(), entry.encryptedFilename);
    }
    return serverNames;
}

bool storeMetadata(DiscoveryHarness &h, const QString &folder, FolderMetadata &metadata)
{
    const QByteArray document = metadata.encryptedMetadata();
    return !document.isEmpty()
            && E2eeFolders(h.server().model).setMetadata(folder, document, metadata.metadataSignature());
}

// A top-level encrypted folder with the files, its metadata in the format of the given
// interface version. The server names by plain name; empty on failure.
QMap<QString, QString> addEncryptedFolder(DiscoveryHarness &h, const QString &folder,
                                          const QMap<QString, QByteArray> &files,
                                          const QString &format = QStringLiteral("2.0"))
{
    setApiVersion(h, format);
    const auto restore = qScopeGuard([&h] { setApiVersion(h, QStringLiteral("2.0")); });
    h.remote().insertDirectory(folder).encrypted = true;
    const auto metadata = newMetadata(h, RootEncryptedFolderInfo::makeDefault(), FolderMetadata::Root);
    if (!metadata)
        return {};
    const auto serverNames = addEncryptedFiles(h, folder, *metadata, files);
    if (serverNames.size() != files.size() || !storeMetadata(h, folder, *metadata))
        return {};
    return serverNames;
}

// What a completed download of the run's new items leaves: the plain files and their rows.
void completeDownloads(DiscoveryHarness &h)
{
    for (const SyncFileItemPtr &item : std::as_const(h.items)) {
        if (item->_instruction != VAzerEnums::VAZER_INSTRUCTION_NEW)
            continue;
        if (item->isDirectory())
            h.mkdirLocal(item->_file);
        else
            h.writeLocal(item->_file, "plain " + item->_file.toUtf8());
        SyncJournalFileRecord record = item->toSyncJournalFileRecordWithInode(h.localRoot() + item->_file);
        const QFileInfo local(h.localRoot() + item->_file);
        record._fileSize = item->isDirectory() ? 0 : local.size();
        record._modtime = item->isDirectory() ? local.lastModified().toSecsSinceEpoch() : DiscoveryHarness::baseMtime;
        QVERIFY(h.journal().setFileRecord(record));
    }
}

} // namespace

// Discovery of end-to-end encrypted folders against the test server.
class TestDiscoveryEncrypted : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void folderWithoutKeys_data()
    {
        QTest::addColumn<bool>("listReadable");
        QTest::newRow("black list readable") << true;
        QTest::newRow("black list unreadable") << false;
    }

    // Without the account's keys an encrypted folder is put on the black list, beside what the
    // user left out; a black list that cannot be read stops the run rather than being written
    // back as that one folder.
    void folderWithoutKeys()
    {
        QFETCH(bool, listReadable);
        DiscoveryHarness h;
        h.addSynced(QStringLiteral("top"), "t");
        h.remote().insertDirectory(QStringLiteral("X"));
        h.remote().insertDirectory(QStringLiteral("E")).encrypted = true;
        h.remote().insertFile(QStringLiteral("E/0f3a9c"), "ciphertext");
        QVERIFY(h.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("X/")}));
        QVERIFY(!h.account()->e2e()->isInitialized());

        if (!listReadable) {
            // The lists' rows stay, behind a view that every query on them fails on.
            const QString journalPath = h.journal().databaseFilePath();
            h.journal().close();
            QCOMPARE(ParvellTest::RawSqlite(journalPath)
                             .exec("ALTER TABLE selectivesync RENAME TO selectivesync_kept;"
                                   "CREATE VIEW selectivesync AS SELECT path FROM selectivesync_kept;"),
                     SQLITE_OK);
            QVERIFY(!h.run());
            QCOMPARE(h.fatalError, QStringLiteral("Unable to read the blacklist from the local database"));
            h.journal().close();
            QCOMPARE(ParvellTest::RawSqlite(journalPath)
                             .exec("DROP VIEW selectivesync; ALTER TABLE selectivesync_kept RENAME TO selectivesync;"),
                     SQLITE_OK);
            QCOMPARE(selectiveSyncList(h, SyncJournalDb::SelectiveSyncBlackList), QStringList{"X/"});
            QCOMPARE(selectiveSyncList(h, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist), QStringList());
            return;
        }

        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(selectiveSyncList(h, SyncJournalDb::SelectiveSyncBlackList), (QStringList{"E/", "X/"}));
        QCOMPARE(selectiveSyncList(h, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist), QStringList{"E/"});
        // Nothing of it is fetched under its server names.
        QCOMPARE(h.describe(QStringLiteral("E")), QStringLiteral("ERROR"));
        QCOMPARE(h.describe(QStringLiteral("E/0f3a9c")), QStringLiteral("-"));
        QCOMPARE(h.server().log.count("PROPFIND", QStringLiteral("/E")), 0);

        // A second run finds it listed already and adds nothing.
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(selectiveSyncList(h, SyncJournalDb::SelectiveSyncBlackList), (QStringList{"E/", "X/"}));
    }

    // The entries of an encrypted folder are known by their plain names, carry the names the
    // server keeps them under, and come back through the journal unchanged.
    void namesDecrypted()
    {
        DiscoveryHarness h;
        QVERIFY(giveKeys(h));
        h.addSynced(QStringLiteral("top"), "t");
        const auto serverNames = addEncryptedFolder(h, QStringLiteral("E"), {{"a.txt", "alpha"}, {"b.txt", "beta"}});
        QCOMPARE(serverNames.size(), 2);

        QVERIFY2(h.run(), qPrintable(h.fatalError));
        const SyncFileItemPtr folder = h.items.value(QStringLiteral("E"));
        QVERIFY(folder);
        QCOMPARE(h.describe(QStringLiteral("E")), QStringLiteral("NEW down"));
        QCOMPARE(folder->_e2eEncryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(folder->_e2eEncryptionServerCapability,
                 EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        QVERIFY(!folder->_isFileDropDetected);
        QVERIFY(!folder->_isEncryptedMetadataNeedUpdate);
        for (auto it = serverNames.cbegin(); it != serverNames.cend(); ++it) {
            const QString path = QStringLiteral("E/") + it.key();
            const SyncFileItemPtr item = h.items.value(path);
            QVERIFY2(item, qPrintable(path));
            QCOMPARE(h.describe(path), QStringLiteral("NEW down"));
            QVERIFY(item->isEncrypted());
            QCOMPARE(item->_e2eMangledName, QStringLiteral("E/") + it.value());
            QCOMPARE(h.describe(QStringLiteral("E/") + it.value()), QStringLiteral("-"));
        }

        completeDownloads(h);
        SyncJournalFileRecord record;
        QVERIFY(h.journal().getFileRecord(QStringLiteral("E/a.txt"), &record) && record.isValid());
        QCOMPARE(record.e2eMangledName(), QStringLiteral("E/") + serverNames.value(QStringLiteral("a.txt")));
        QVERIFY(record.isE2eEncrypted());

        // Known now: nothing to do on either side, as after any completed run.
        h.remote().touch(QStringLiteral("E"));
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QVERIFY(noRemovals(h));
        for (const SyncFileItemPtr &item : std::as_const(h.items)) {
            QVERIFY2(item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NONE
                             || item->_instruction == VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA,
                     qPrintable(item->_file + QLatin1Char(' ') + h.describe(item->_file)));
        }
        QCOMPARE(h.server().log.count("GET", QStringLiteral("/meta-data/")), 1);
    }

    // With keys that can encrypt, a local edit in an encrypted folder goes up like any other.
    void localEditUploads()
    {
        DiscoveryHarness h;
        QVERIFY(giveKeys(h));
        QCOMPARE(addEncryptedFolder(h, QStringLiteral("E"), {{"a.txt", "alpha"}}).size(), 1);
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        completeDownloads(h);
        h.writeLocal(QStringLiteral("E/a.txt"), "edited here", DiscoveryHarness::baseMtime + 60);
        h.writeLocal(QStringLiteral("E/new.txt"), "new here");
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(h.describe(QStringLiteral("E/a.txt")), QStringLiteral("SYNC up"));
        QVERIFY(h.items.value(QStringLiteral("E/a.txt"))->isEncrypted());
        QCOMPARE(h.describe(QStringLiteral("E/new.txt")), QStringLiteral("NEW up"));
    }

    // A nested folder's metadata is opened with its top-level folder's key.
    void nestedFolderNamesDecrypted()
    {
        DiscoveryHarness h;
        QVERIFY(giveKeys(h));
        h.remote().insertDirectory(QStringLiteral("E")).encrypted = true;
        const auto top = newMetadata(h, RootEncryptedFolderInfo::makeDefault(), FolderMetadata::Root);
        QVERIFY(top);
        FolderMetadata::EncryptedFile folderEntry;
        folderEntry.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        folderEntry.originalFilename = QStringLiteral("S");
        folderEntry.mimetype = "httpd/unix-directory";
        QVERIFY(top->addEncryptedFile(folderEntry));
        const QString nestedPath = QStringLiteral("E/") + folderEntry.encryptedFilename;
        h.remote().insertDirectory(nestedPath).encrypted = true;
        QVERIFY(storeMetadata(h, QStringLiteral("E"), *top));

        const auto nested
                = newMetadata(h,
                              RootEncryptedFolderInfo(QStringLiteral("E"), top->binaryMetadataKeyForEncryption(),
                                                      top->binaryMetadataKeyForDecryption(), top->keyChecksums()),
                              FolderMetadata::Nested);
        QVERIFY(nested);
        const auto serverNames = addEncryptedFiles(h, nestedPath, *nested, {{"b.txt", "beta"}});
        QCOMPARE(serverNames.size(), 1);
        QVERIFY(storeMetadata(h, nestedPath, *nested));

        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(h.describe(QStringLiteral("E/S")), QStringLiteral("NEW down"));
        QCOMPARE(h.items.value(QStringLiteral("E/S"))->_e2eMangledName, nestedPath);
        const SyncFileItemPtr file = h.items.value(QStringLiteral("E/S/b.txt"));
        QVERIFY(file);
        QCOMPARE(h.describe(QStringLiteral("E/S/b.txt")), QStringLiteral("NEW down"));
        QCOMPARE(file->_e2eMangledName, nestedPath + QLatin1Char('/') + serverNames.value(QStringLiteral("b.txt")));
    }

    void anotherSyncNeeded_data()
    {
        QTest::addColumn<QString>("formatA");
        QTest::addColumn<QString>("formatB");
        QTest::addColumn<bool>("needed");
        QTest::newRow("the first folder's metadata is older") << "1.2"
                                                              << "2.0" << true;
        QTest::newRow("the last folder's metadata is older") << "2.0"
                                                             << "1.2" << true;
        QTest::newRow("both current") << "2.0"
                                      << "2.0" << false;
    }

    // A new folder whose metadata is in an older format asks for another run, whatever the
    // folders listed after it say.
    void anotherSyncNeeded()
    {
        QFETCH(QString, formatA);
        QFETCH(QString, formatB);
        QFETCH(bool, needed);
        DiscoveryHarness h;
        QVERIFY(giveKeys(h));
        // One listing at a time: A is done before B.
        h.options._parallelNetworkJobs = 1;
        QCOMPARE(addEncryptedFolder(h, QStringLiteral("A"), {{"a.txt", "alpha"}}, formatA).size(), 1);
        QCOMPARE(addEncryptedFolder(h, QStringLiteral("B"), {{"b.txt", "beta"}}, formatB).size(), 1);
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(h.describe(QStringLiteral("A/a.txt")), QStringLiteral("NEW down"));
        QCOMPARE(h.describe(QStringLiteral("B/b.txt")), QStringLiteral("NEW down"));
        QCOMPARE(h.phase()->_anotherSyncNeeded, needed);
        const auto legacy = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2;
        QCOMPARE(h.items.value(QStringLiteral("A"))->_e2eEncryptionStatus == legacy, formatA == QLatin1String("1.2"));
        QCOMPARE(h.items.value(QStringLiteral("B"))->_e2eEncryptionStatus == legacy, formatB == QLatin1String("1.2"));
    }

    void metadataRefused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("signature missing") << "no signature";
        QTest::newRow("signature of another document") << "other signature";
        QTest::newRow("an empty answer") << "empty answer";
        QTest::newRow("a page") << "page";
    }

    // Metadata the account cannot trust fails its folder, with the reason on the folder's item:
    // nothing is named from it and nothing is removed, and the other folders are synced.
    void metadataRefused()
    {
        QFETCH(QString, change);
        DiscoveryHarness h;
        QVERIFY(giveKeys(h));
        QCOMPARE(addEncryptedFolder(h, QStringLiteral("E"), {{"a.txt", "alpha"}}).size(), 1);
        QCOMPARE(addEncryptedFolder(h, QStringLiteral("F"), {{"f.txt", "phi"}}).size(), 1);
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        completeDownloads(h);

        E2eeFolders folders(h.server().model);
        const bool noDocument = change == QLatin1String("empty answer") || change == QLatin1String("page");
        if (noDocument) {
            h.server().faults.addStatus("GET", folders.faultPath(QStringLiteral("meta-data"), QStringLiteral("E")), 200,
                                        change == QLatin1String("page") ? QByteArray("<html>Maintenance</html>")
                                                                        : QByteArray());
        } else {
            const QByteArray document = folders.metadata(QStringLiteral("E"));
            const QByteArray signature
                    = change == QLatin1String("no signature") ? QByteArray() : folders.signature(QStringLiteral("F"));
            QVERIFY(folders.setMetadata(QStringLiteral("E"), document, signature));
        }
        h.remote().touch(QStringLiteral("E"));
        h.writeLocal(QStringLiteral("F/f.txt"), "phi, edited", DiscoveryHarness::baseMtime + 10);
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QVERIFY(noRemovals(h));
        const SyncFileItemPtr folder = h.items.value(QStringLiteral("E"));
        QVERIFY(folder);
        QCOMPARE(folder->_instruction, VAzerEnums::VAZER_INSTRUCTION_IGNORE);
        QCOMPARE(folder->_status, SyncFileItem::NormalError);
        if (noDocument)
            QCOMPARE(folder->_errorString, FolderMetadata::noDocumentReason());
        else
            QVERIFY2(folder->_errorString.startsWith(QStringLiteral("Encrypted metadata setup error")),
                     qPrintable(folder->_errorString));
        QCOMPARE(h.describe(QStringLiteral("E/a.txt")), QStringLiteral("-"));
        QCOMPARE(h.describe(QStringLiteral("F/f.txt")), QStringLiteral("SYNC up"));
    }

    // A version 1.2 document whose checksum does not hold is refused, and its folder says so.
    void legacyChecksumRefused()
    {
        DiscoveryHarness h;
        QVERIFY(giveKeys(h));
        QCOMPARE(addEncryptedFolder(h, QStringLiteral("E"), {{"a.txt", "alpha"}}, QStringLiteral("1.2")).size(), 1);
        E2eeFolders folders(h.server().model);
        QJsonObject document = QJsonDocument::fromJson(folders.metadata(QStringLiteral("E"))).object();
        QJsonObject metadata = document.value(QStringLiteral("metadata")).toObject();
        QVERIFY(!metadata.value(QStringLiteral("checksum")).toString().isEmpty());
        metadata.insert(QStringLiteral("checksum"), QString(64, QLatin1Char('0')));
        document.insert(QStringLiteral("metadata"), metadata);
        QVERIFY(folders.setMetadata(QStringLiteral("E"), QJsonDocument(document).toJson(QJsonDocument::Compact)));
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QVERIFY(noRemovals(h));
        const SyncFileItemPtr folder = h.items.value(QStringLiteral("E"));
        QVERIFY(folder);
        QCOMPARE(folder->_status, SyncFileItem::NormalError);
        QCOMPARE(folder->_errorString,
                 QStringLiteral("The encrypted folder's metadata does not match its checksum; it is refused."));
        QCOMPARE(h.describe(QStringLiteral("E/a.txt")), QStringLiteral("-"));
    }

    // Entries the metadata does not name are left out: a file the server keeps in clear under a
    // decrypted name does not hide the encrypted one (the server lists "0.txt" before any
    // encrypted name), and an orphaned blob is not fetched on every run.
    void entriesTheMetadataDoesNotNameLeftOut()
    {
        DiscoveryHarness h;
        QVERIFY(giveKeys(h));
        const auto serverNames = addEncryptedFolder(h, QStringLiteral("E"), {{"0.txt", "zero"}});
        QCOMPARE(serverNames.size(), 1);
        h.remote().insertFile(QStringLiteral("E/0.txt"), "in clear", DiscoveryHarness::baseMtime);
        // A blob the metadata does not name, as a rollback of its upload leaves it.
        h.remote().insertFile(QStringLiteral("E/0123456789abcdef0123456789abcdef"), "orphan",
                              DiscoveryHarness::baseMtime);
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        const SyncFileItemPtr item = h.items.value(QStringLiteral("E/0.txt"));
        QVERIFY(item);
        QCOMPARE(h.describe(QStringLiteral("E/0.txt")), QStringLiteral("NEW down"));
        QCOMPARE(item->_e2eMangledName, QStringLiteral("E/") + serverNames.value(QStringLiteral("0.txt")));
        QVERIFY(!h.items.contains(QStringLiteral("E/0123456789abcdef0123456789abcdef")));
        QCOMPARE(h.items.size(), 2);
    }

    void plainFolderFlaggedEncrypted_data()
    {
        QTest::addColumn<QString>("served");
        QTest::addColumn<QString>("heldFile");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("another folder's document") << "other"
                                                   << "-" << FolderMetadata::foreignDocumentReason();
        QTest::newRow("no document beside its files")
                << "none"
                << "-"
                << QStringLiteral("The server holds files in this encrypted folder but no metadata that names them; "
                                  "the folder is not synced until the server has its metadata again.");
        QTest::newRow("its own first document, emptied elsewhere") << "own"
                                                                   << "NEW up" << QString();
    }

    // A plain folder held here that the server now flags encrypted. Another encrypted folder's
    // genuine document, which names nothing the folder holds, is refused, and so is the lack of
    // any document beside its files: the folder fails where the user sees it, and nothing is
    // removed. Its own first document takes nothing as deleted: the plain file held here, which
    // it does not name, goes up again (encrypted, as its folder now is).
    void plainFolderFlaggedEncrypted()
    {
        QFETCH(QString, served);
        QFETCH(QString, heldFile);
        QFETCH(QString, refusal);
        DiscoveryHarness h;
        QVERIFY(giveKeys(h));
        QCOMPARE(addEncryptedFolder(h, QStringLiteral("E"), {{"e.txt", "epsilon"}}).size(), 1);
        h.addSyncedDir(QStringLiteral("P"));
        h.addSynced(QStringLiteral("P/a.txt"), "alpha");
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        completeDownloads(h);

        E2eeFolders folders(h.server().model);
        h.remote().find(QStringLiteral("P"))->encrypted = true;
        if (served == QLatin1String("other")) {
            QVERIFY(folders.setMetadata(QStringLiteral("P"), folders.metadata(QStringLiteral("E")),
                                        folders.signature(QStringLiteral("E"))));
        } else if (served == QLatin1String("own")) {
            h.remote().remove(QStringLiteral("P/a.txt"));
            const auto metadata = newMetadata(h, RootEncryptedFolderInfo::makeDefault(), FolderMetadata::Root);
            QVERIFY(metadata);
            QCOMPARE(addEncryptedFiles(h, QStringLiteral("P"), *metadata, {{"b.txt", "beta"}}).size(), 1);
            QVERIFY(storeMetadata(h, QStringLiteral("P"), *metadata));
        }
        h.remote().touch(QStringLiteral("P"));
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QVERIFY(noRemovals(h));
        QCOMPARE(h.describe(QStringLiteral("P/a.txt")), heldFile);
        const SyncFileItemPtr folder = h.items.value(QStringLiteral("P"));
        QVERIFY(folder);
        if (refusal.isEmpty()) {
            QCOMPARE(h.describe(QStringLiteral("P/b.txt")), QStringLiteral("NEW down"));
            QVERIFY(folder->isEncrypted());
            return;
        }
        QCOMPARE(folder->_instruction, VAzerEnums::VAZER_INSTRUCTION_IGNORE);
        QCOMPARE(folder->_status, SyncFileItem::NormalError);
        QCOMPARE(folder->_errorString, refusal);
    }

    // A folder just encrypted has no metadata yet: with nothing in it, it syncs as empty.
    void emptyFolderWithoutMetadata()
    {
        DiscoveryHarness h;
        QVERIFY(giveKeys(h));
        h.remote().insertDirectory(QStringLiteral("E")).encrypted = true;
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(h.describe(QStringLiteral("E")), QStringLiteral("NEW down"));
        QVERIFY(h.items.value(QStringLiteral("E"))->isEncrypted());
        QCOMPARE(h.server().log.count("GET", QStringLiteral("/meta-data/")), 1);
    }

    void metadataUnavailable_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("fetch fails") << 500;
        QTest::newRow("no metadata beside content") << 404;
    }

    // Without its metadata an encrypted folder is left out: under the server's names its known
    // files would look deleted on the server and be removed here.
    void metadataUnavailable()
    {
        QFETCH(int, status);
        DiscoveryHarness h;
        QVERIFY(giveKeys(h));
        h.addSynced(QStringLiteral("top"), "t");
        QCOMPARE(addEncryptedFolder(h, QStringLiteral("E"), {{"a.txt", "alpha"}}).size(), 1);
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        completeDownloads(h);
        QVERIFY(QFileInfo::exists(h.localRoot() + QStringLiteral("E/a.txt")));

        E2eeFolders folders(h.server().model);
        if (status == 404)
            QVERIFY(folders.setMetadata(QStringLiteral("E"), QByteArray()));
        else
            h.server().faults.addStatus("GET", folders.faultPath(QStringLiteral("meta-data"), QStringLiteral("E")),
                                        status);
        h.remote().touch(QStringLiteral("E"));
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QVERIFY(noRemovals(h));
        const SyncFileItemPtr folder = h.items.value(QStringLiteral("E"));
        QVERIFY(folder);
        QCOMPARE(folder->_instruction, VAzerEnums::VAZER_INSTRUCTION_IGNORE);
        QVERIFY(!folder->_errorString.isEmpty());
        QCOMPARE(h.describe(QStringLiteral("E/a.txt")), QStringLiteral("-"));
        QCOMPARE(h.describe(QStringLiteral("top")), QStringLiteral("NONE"));
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryEncrypted)
#include "testdiscoveryencrypted.moc"

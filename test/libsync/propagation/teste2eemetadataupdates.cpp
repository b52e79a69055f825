// The jobs that change an encrypted folder's users, merge its dropped files and migrate its
// metadata, against the test server's encrypted folders, a real journal and a private keyring.

#include "account.h"
#include "clientsideencryption.h"
#include "e2eefolders.h"
#include "e2eetestutil.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptfolderjob.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "keyringsession.h"
#include "networktestutil.h"
#include "quenmarkpropagator.h"
#include "remotetree.h"
#include "rootencryptedfolderinfo.h"
#include "scratchdir.h"
#include "server.h"
#include "syncjournaldb.h"
#include "updatee2eefoldermetadatajob.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "updatemigratede2eemetadatajob.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;
using Status = SyncFileItem::Status;
using ItemStatus = EncryptionStatusEnums::ItemEncryptionStatus;

namespace {

// In milliseconds, for each single wait and not for a whole test.
constexpr int timeout = 30000;

// A sync folder of the user alice, whose keys the account holds, on a server with encryption
// version 2.0 and the users bob and carol. Every user has a certificate the server signed.
class E2eeFixture
{
public:
    // The remote root is "/" or a path with a leading slash and none at the end. From it comes the
    // prefix of the items' server paths: "/" gives an empty prefix, "/sync" gives "sync/", so the
    // folder "top" lies at "top" or at "sync/top".
    explicit E2eeFixture(const QString &remoteRoot = QStringLiteral("/"))
        : remoteRootPath(remoteRoot)
        , serverPrefix(remoteRoot == QLatin1String("/") ? QString() : remoteRoot.mid(1) + QLatin1Char('/'))
    {
        // Switched on before the capabilities are copied to the account below; the account would
        // otherwise not know that the server can encrypt.
        server.model.setEndToEndEncryption(QStringLiteral("2.0"));
        for (const QString &user : {QStringLiteral("bob"), QStringLiteral("carol")})
            server.model.addUser(user, QStringLiteral("secret"));
        QByteArray aliceKey;
        // Each user gets a key pair and a certificate signed by the server, which is also stored
        // on the server as that user's. Only alice's private key is kept, since she is the one the
        // account acts for; bob and carol are never more than recipients. She isn't added above,
        // so the server has to know her from the start.
        for (const QString &user : {QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")}) {
            QByteArray key;
            certificates.insert(user, signedCertificate(user, &key));
            server.model.user(user)->e2eeCertificate = certificates.value(user).toPem();
            if (user == QLatin1String("alice"))
                aliceKey = key;
        }
        account = NetworkTest::inProcessAccount(server);
        // Taken straight from the server's model, which saves a request for them.
        account->setCapabilities(server.model.capabilities.toVariantMap());
        account->e2e()->setPrivateKey(aliceKey);
        account->e2e()->setCertificate(certificates.value(QStringLiteral("alice")));
        account->e2e()->setMnemonic(QStringLiteral("word word word word word word word word word word word word"));

        // The journal lies beside the folder "sync", not inside it, so it is no part of the synced
        // content.
        journal = std::make_unique<SyncJournalDb>(dir.filePath(QStringLiteral("journal.db")));
        QDir().mkpath(dir.filePath(QStringLiteral("sync")));
        propagator = std::make_unique<QuenmarkPropagator>(account, dir.filePath(QStringLiteral("sync/")), remoteRoot,
                                                          journal.get(), bulkUploadBlackList);
        // A sync folder below the server's root needs its own folder there first: "sync/" loses
        // its slash and is made as "sync". At the root there is nothing to make.
        if (!serverPrefix.isEmpty()) {
            QMutexLocker lock(&server.model.mutex());
            server.model.files().insertDirectory(serverPrefix.chopped(1));
        }
    }

    ~E2eeFixture()
    {
        // The propagator uses the journal through a plain pointer and goes before it. Objects
        // waiting for their deferred deletion are then flushed while the server, a member and so
        // destroyed after this body, still exists.
        propagator.reset();
        journal.reset();
        account.reset();
        NetworkTest::flushDeferredDeletes();
    }

    // Creates a key pair and a request for the user and has the server's authority sign it. The
    // private key is handed out through key when the caller wants it. If the signing fails, the
    // reason is logged and the certificate is null.
    QSslCertificate signedCertificate(const QString &user, QByteArray *key = nullptr)
    {
        QString error;
        const QByteArray pem
                = server.model.e2eeAuthority.sign(ParvellTest::certificateRequest(user.toUtf8(), key), user, &error);
        if (pem.isEmpty())
            qWarning() << "The server did not sign:" << error;
        return QSslCertificate(pem);
    }

    // A folder at the top of the sync folder, made on the server and encrypted for alice.
    bool encryptTopLevelFolder(const QString &path)
    {
        qint64 fileId = 0;
        {
            // The lock covers just this block. The requests of the job below are answered from the
            // same model, so it must not be held while the job runs.
            QMutexLocker lock(&server.model.mutex());
            fileId = server.model.files().insertDirectory(serverPrefix + path).fileId;
        }
        // The journal has to know the folder, still as not encrypted and without an encrypted
        // name, before the job can turn it into an encrypted one. Its file id is the one the
        // server has just given out.
        if (!writeRecord(path, {}, fileId, EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted))
            return false;
        EncryptFolderJob job(account, journal.get(), path, path, remoteRootPath, QByteArray::number(fileId));
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        // Both a missing answer and any result but Success count as failure, so a test can stop
        // right at its setup.
        if (!finished.wait(timeout) || finished.at(0).at(0).toInt() != EncryptFolderJob::Success) {
            qWarning() << "Could not encrypt" << path << job.errorString();
            return false;
        }
        return true;
    }

    // A folder inside an encrypted one, under an encrypted name, with metadata of its own;
    // returns its encrypted path relative to the sync folder.
    QString addNestedFolder(const QString &parentPath, const QString &parentEncryptedPath, const QString &name)
    {
        // The last part of the path is a random name, as encrypted folders have on the server. For
        // the parent "top" and the name "sub", the journal row gets the path "top/sub" and the
        // encrypted path "top/" followed by that random name.
        const QString encryptedPath = parentEncryptedPath + QLatin1Char('/')
                + QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        qint64 fileId = 0;
        {
            QMutexLocker lock(&server.model.mutex());
            fileId = server.model.files().insertDirectory(serverPrefix + encryptedPath).fileId;
            // The flag is set directly in the model, because the folder is made without an
            // encryption job.
            server.model.files().find(serverPrefix + encryptedPath)->encrypted = true;
        }
        if (!writeRecord(parentPath + QLatin1Char('/') + name, encryptedPath, fileId,
                         EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0))
            return {};
        // Writes the folder's first metadata by the same handler that the jobs under test use:
        // lock and fetch, then upload and unlock. The keys come from the top-level folder, whose
        // metadata must therefore exist already.
        EncryptedFolderMetadataHandler handler(account, serverPrefix + encryptedPath, remoteRootPath, journal.get(),
                                               topLevelOf(parentPath));
        QSignalSpy fetched(&handler, &EncryptedFolderMetadataHandler::fetchFinished);
        // The folder has no metadata yet, and without AllowEmptyMetadata the fetch would count
        // this as a failure.
        handler.lockAndFetchMetadata(topLevelInfo(parentPath), EncryptedFolderMetadataHandler::AllowEmptyMetadata);
        if (!fetched.wait(timeout) || fetched.at(0).at(0).toInt() != 200) {
            qWarning() << "No metadata for" << encryptedPath << fetched;
            return {};
        }
        QSignalSpy uploaded(&handler, &EncryptedFolderMetadataHandler::uploadFinished);
        // DoNotKeepLock gives the lock back after the upload. A lock left behind would stop the
        // job under test from taking its own.
        handler.uploadMetadata(EncryptedFolderMetadataHandler::DoNotKeepLock);
        if (!uploaded.wait(timeout) || uploaded.at(0).at(0).toInt() != 200) {
            qWarning() << "Metadata of" << encryptedPath << "not stored" << uploaded;
            return {};
        }
        return encryptedPath;
    }

    // The first part of the path: "top/sub/sub" gives "top", and "top" gives itself.
    static QString topLevelOf(const QString &path) { return path.section(QLatin1Char('/'), 0, 0); }

    // What a nested folder of path needs of its top-level folder, read as alice reads it now.
    RootEncryptedFolderInfo topLevelInfo(const QString &path)
    {
        // Calls readMetadata() for the top-level folder, which in turn calls this method for
        // nested paths only, so the recursion ends after one step.
        const auto topLevel = readMetadata(topLevelOf(path));
        // If the top-level metadata can't be read, the result carries just the path and no keys.
        // Nested metadata then fails to decrypt, which the caller sees as a failure.
        if (!topLevel)
            return RootEncryptedFolderInfo(topLevelOf(path));
        return RootEncryptedFolderInfo(topLevelOf(path), topLevel->binaryMetadataKeyForEncryption(),
                                       topLevel->binaryMetadataKeyForDecryption(), topLevel->keyChecksums());
    }

    // Writes a directory row, replacing what the journal had for that path. An empty encrypted
    // path marks a folder whose name isn't encrypted, as for those at the top level.
    bool writeRecord(const QString &path, const QString &encryptedPath, qint64 fileId,
                     EncryptionStatusEnums::JournalDbEncryptionStatus status)
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._e2eMangledName = encryptedPath.toUtf8();
        record._type = VAzerEnums::ItemTypeDirectory;
        record._fileId = QByteArray::number(fileId);
        // Any value but "_invalid_" does here, since folderMetadataJob() checks for that one to
        // see whether the next run is made to look at the folder again.
        record._etag = "etag";
        record._modtime = 1;
        record._e2eEncryptionStatus = status;
        return bool(journal->setFileRecord(record));
    }

    // The decrypted metadata of a folder as another client of alice would read it now; null when
    // it does not decrypt.
    QSharedPointer<FolderMetadata> readMetadata(const QString &encryptedPath)
    {
        // A slash in the encrypted path means that the folder is nested and takes its keys from
        // the top-level folder. One without a slash is itself the top level and needs no keys from
        // elsewhere.
        const bool nested = encryptedPath.contains(QLatin1Char('/'));
        const RootEncryptedFolderInfo rootInfo
                = nested ? topLevelInfo(encryptedPath) : RootEncryptedFolderInfo::makeDefault();
        EncryptedFolderMetadataHandler handler(account, serverPrefix + encryptedPath, remoteRootPath, journal.get(),
                                               topLevelOf(encryptedPath));
        QSignalSpy fetched(&handler, &EncryptedFolderMetadataHandler::fetchFinished);
        // Fetches without locking, so reading changes nothing on the server and leaves the checks
        // of isLocked() unaffected.
        handler.fetchMetadata(rootInfo);
        if (!fetched.wait(timeout) || fetched.at(0).at(0).toInt() != 200)
            return {};
        // The metadata is shared, so it outlives the handler, which ends with this method.
        return handler.folderMetadata();
    }

    // The document just as the server holds it, without decryption. It is an empty object if the
    // server has none or it isn't JSON, so lookups in it find nothing.
    QJsonObject storedDocument(const QString &encryptedPath)
    {
        return QJsonDocument::fromJson(folders().metadata(serverPrefix + encryptedPath)).object();
    }

    // The users of a top-level folder with their certificates, as stored.
    QHash<QString, QSslCertificate> storedUsers(const QString &path)
    {
        QHash<QString, QSslCertificate> users;
        // A certificate is stored as PEM text within the user's entry and is parsed here, so that
        // tests compare certificates and not their spelling.
        for (const QJsonValue &user : storedDocument(path).value(QLatin1String("users")).toArray()) {
            const QJsonObject object = user.toObject();
            users.insert(object.value(QLatin1String("userId")).toString(),
                         QSslCertificate(object.value(QLatin1String("certificate")).toString().toUtf8()));
        }
        return users;
    }

    bool isLocked(const QString &encryptedPath)
    {
        const TestServer::RemoteE2eeState *state = folders().state(serverPrefix + encryptedPath);
        // A folder the server has no encryption state for counts as locked. Tests check that a
        // folder is not locked, and with a mistaken path such a check fails instead of passing by
        // accident.
        return !state || state->isLocked();
    }

    QString faultPath(const QString &endpoint, const QString &encryptedPath)
    {
        // The path under which a fault hits one endpoint, such as "lock" or "meta-data", of this
        // folder alone; requests for other folders still work.
        return folders().faultPath(endpoint, serverPrefix + encryptedPath);
    }

    TestServer::E2eeFolders folders() { return TestServer::E2eeFolders(server.model); }

    // A file dropped into the folder for alice: its entry, encrypted with a key of its own.
    bool dropFile(const QString &encryptedPath, const QString &name)
    {
        // An entry that could not be encrypted is empty. Nothing is then stored and the result is
        // false.
        const QJsonObject entry = ParvellTest::fileDropEntry(*account->e2e(), QStringLiteral("alice"), name);
        return !entry.isEmpty()
                && folders().addFileDrop(serverPrefix + encryptedPath,
                                         QString::fromLatin1(EncryptionHelper::generateRandomFilename()), entry);
    }

    // Declared first and so destroyed last: the members below send their requests to it.
    TestServer::Server server;
    QString remoteRootPath;
    QString serverPrefix; // of the sync folder's items on the server: "" or "sync/"
    QHash<QString, QSslCertificate> certificates;
    AccountPtr account;
    ParvellTest::ScratchDir dir;
    std::unique_ptr<SyncJournalDb> journal;
    QSet<QString> bulkUploadBlackList;
    std::unique_ptr<QuenmarkPropagator> propagator;
    // A job that ends before it locks is deleted by its parent; destroyed first, while the
    // account and journal still exist.
    QObject jobs;
};

using UsersJob = UpdateE2eeFolderUsersMetadataJob;

// Runs the job to its end; the code and message of its finished().
QPair<int, QString> runToEnd(E2eeFixture &f, UsersJob *job)
{
    // The job gets an owner before it starts, because it deletes itself only in some of its
    // endings.
    job->setParent(&f.jobs);
    QSignalSpy finished(job, &UsersJob::finished);
    job->start();
    // The job may end inside start(). QSignalSpy::wait() returns only for a signal that arrives
    // during the wait, so one that is already there has to be checked for first.
    if (finished.isEmpty() && !finished.wait(timeout))
        return {-1000, QStringLiteral("no end")};
    return {finished.at(0).at(0).toInt(), finished.at(0).at(1).toString()};
}

} // namespace

class TestE2eeMetadataUpdates : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::KeyringSession> _keyring;

    // Stores a certificate under the user's keychain entry, as an earlier share did.
    static bool storeInKeychain(E2eeFixture &f, const QString &user, const QSslCertificate &certificate)
    {
        // Writing is asynchronous and the signal's second argument tells whether it worked.
        // Storing a null certificate is how init() empties an entry.
        QSignalSpy written(f.account->e2e(), &ClientSideEncryption::certificateWriteComplete);
        f.account->e2e()->writeCertificate(user, certificate);
        return written.wait(timeout) && written.at(0).at(1).toBool();
    }

    static QSslCertificate keychainCertificate(E2eeFixture &f, const QString &user)
    {
        // Takes the first answer that arrives after the request, without checking whose it is. No
        // other fetch may therefore run on the same account at that time.
        QSignalSpy fetched(f.account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain);
        f.account->e2e()->fetchCertificateFromKeyChain(user);
        if (!fetched.wait(timeout))
            return QSslCertificate(QByteArray("no answer"));
        return fetched.at(0).at(0).value<QSslCertificate>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The keyring must be up before the first test, since init() already writes to it. One
        // session serves all the tests, which is why the entries have to be emptied between them.
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
    }

    void cleanupTestCase() { _keyring.reset(); }

    // Each user's certificate entry is left behind by the previous test; every test starts
    // from an empty one.
    void init()
    {
        E2eeFixture f;
        for (const QString &user : {QStringLiteral("bob"), QStringLiteral("carol")})
            QVERIFY(storeInKeychain(f, user, QSslCertificate()));
    }

    void addUser_data()
    {
        QTest::addColumn<QString>("source"); // of bob's certificate: "given", "keychain" or "server"
        QTest::addColumn<int>("depth"); // of the nested folders

        QTest::newRow("given, no nested folder") << "given" << 0;
        QTest::newRow("keychain, nested folders") << "keychain" << 2;
        // init() has emptied bob's entry, so the keychain has no answer here and the job must turn
        // to the server.
        QTest::newRow("server, nested folders") << "server" << 2;
    }

    // Shares a folder with bob and checks the whole outcome: the stored users, the released lock,
    // where the certificate came from, and that the folders below are still readable. The data
    // rows vary the source of the certificate and the number of nested levels.
    void addUser()
    {
        QFETCH(QString, source);
        QFETCH(int, depth);
        E2eeFixture f;
        QVERIFY(f.encryptTopLevelFolder(QStringLiteral("top")));
        QStringList nested;
        QString plain = QStringLiteral("top");
        QString encrypted = plain;
        // Builds a chain, each folder inside the one before. With a depth of 2, plain grows from
        // "top" to "top/sub" and "top/sub/sub", while encrypted gains one random name for each
        // level.
        for (int level = 0; level < depth; ++level) {
            encrypted = f.addNestedFolder(plain, encrypted, QStringLiteral("sub"));
            QVERIFY(!encrypted.isEmpty());
            plain += QStringLiteral("/sub");
            nested.append(encrypted);
        }
        // Kept for comparison, to show that the nested metadata was really written anew and not
        // merely left readable.
        QHash<QString, QByteArray> nestedBefore;
        for (const QString &path : std::as_const(nested))
            nestedBefore.insert(path, f.folders().metadata(path));
        const QSslCertificate bob = f.certificates.value(QStringLiteral("bob"));
        if (source == QLatin1String("keychain"))
            QVERIFY(storeInKeychain(f, QStringLiteral("bob"), bob));
        // The setup has sent requests of its own. Clearing the log makes the counts below those of
        // the job alone.
        f.server.log.clear();

        // The folder is given with a leading slash here and without one in the other tests; the
        // job has to accept both.
        auto *job = new UsersJob(f.account, f.journal.get(), f.remoteRootPath, UsersJob::Add, QStringLiteral("/top"),
                                 QStringLiteral("bob"), QStringLiteral("Bob"),
                                 source == QLatin1String("given") ? bob : QSslCertificate());
        QCOMPARE(runToEnd(f, job), qMakePair(200, QString()));

        // Alice must stay in the list: adding a user may not replace those already there.
        const auto users = f.storedUsers(QStringLiteral("top"));
        QCOMPARE(users.value(QStringLiteral("bob")), bob);
        QVERIFY(users.contains(QStringLiteral("alice")));
        QVERIFY(!f.isLocked(QStringLiteral("top")));
        // A certificate that was given or found in the keychain must not cause a request; only the
        // "server" row asks for it, and just once.
        QCOMPARE(f.server.log.count("GET", QStringLiteral("/public-key")), source == QLatin1String("server") ? 1 : 0);
        // The nested folders follow the new metadata key: a client of alice still reads them.
        for (const QString &path : std::as_const(nested)) {
            QVERIFY2(f.folders().metadata(path) != nestedBefore.value(path), qPrintable(path));
            const auto metadata = f.readMetadata(path);
            QVERIFY2(metadata && metadata->isValid(), qPrintable(path));
        }
        // What came from the server is kept, so that the next share finds it in the keychain.
        if (source == QLatin1String("server"))
            QCOMPARE(keychainCertificate(f, QStringLiteral("bob")), bob);
    }

    // Adds bob first, as there has to be someone to remove, then removes him and checks that alice
    // is the only user left.
    void removeUser()
    {
        E2eeFixture f;
        QVERIFY(f.encryptTopLevelFolder(QStringLiteral("top")));
        QCOMPARE(runToEnd(f,
                          new UsersJob(f.account, f.journal.get(), f.remoteRootPath, UsersJob::Add,
                                       QStringLiteral("top"), QStringLiteral("bob"), QStringLiteral("Bob"),
                                       f.certificates.value(QStringLiteral("bob")))),
                 qMakePair(200, QString()));
        QVERIFY(f.storedUsers(QStringLiteral("top")).contains(QStringLiteral("bob")));
        // Forgets the requests made while adding bob, which could otherwise be taken for those of
        // the removal.
        f.server.log.clear();

        QCOMPARE(runToEnd(f,
                          new UsersJob(f.account, f.journal.get(), f.remoteRootPath, UsersJob::Remove,
                                       QStringLiteral("top"), QStringLiteral("bob"))),
                 qMakePair(200, QString()));
        QCOMPARE(f.storedUsers(QStringLiteral("top")).keys(), QStringList{QStringLiteral("alice")});
        // Removing needs neither the user's certificate nor the key that would check it, so
        // neither is requested.
        QCOMPARE(f.server.log.count("GET", QStringLiteral("/public-key")), 0);
        QCOMPARE(f.server.log.count("GET", QStringLiteral("/server-key")), 0);
    }

    // A certificate for the user to add is used, and kept, only when the server's key signed it
    // for that user: a copy in the keychain is held to that as a fresh one from the server.
    void certificateChecks_data()
    {
        QTest::addColumn<QString>("keychain"); // bob's entry: "", "self-signed", "carol's"
        QTest::addColumn<QString>("server"); // bob's certificate there: "", "signed", "self-signed"
        QTest::addColumn<int>("code");

        // In the first two rows the keychain's copy fails the check, but the server has a proper
        // one, so the share succeeds with that.
        QTest::newRow("keychain copy not signed by the server") << "self-signed"
                                                                << "signed" << 200;
        QTest::newRow("keychain copy naming another user") << "carol's"
                                                           << "signed" << 200;
        QTest::newRow("keychain copy not signed, none on the server") << "self-signed"
                                                                      << "" << 404;
        // The keychain is empty in this row, so the certificate refused is the one fresh from the
        // server.
        QTest::newRow("server's not signed") << ""
                                             << "self-signed" << 404;
    }

    void certificateChecks()
    {
        QFETCH(QString, keychain);
        QFETCH(QString, server);
        QFETCH(int, code);
        E2eeFixture f;
        QVERIFY(f.encryptTopLevelFolder(QStringLiteral("top")));
        ParvellTest::CertificateOptions selfSigned;
        // The forged certificate carries bob's name, so a check of the name alone would accept it.
        // Only the missing signature of the server gives it away. Carol's is the reverse case,
        // properly signed but for another user.
        selfSigned.commonName = "bob";
        const QSslCertificate forged = ParvellTest::makeCertificate(selfSigned).certificate();
        const QSslCertificate signedForBob = f.certificates.value(QStringLiteral("bob"));
        // Maps the words of the data rows to certificates. A word that isn't in the map, such as
        // the empty one, gives a null certificate, and its empty PEM text leaves bob without one
        // on the server.
        const QHash<QString, QSslCertificate> kinds{
                {QStringLiteral("signed"), signedForBob},
                {QStringLiteral("self-signed"), forged},
                {QStringLiteral("carol's"), f.certificates.value(QStringLiteral("carol"))}};
        // With no word for the keychain, the entry stays empty as init() left it.
        if (!keychain.isEmpty())
            QVERIFY(storeInKeychain(f, QStringLiteral("bob"), kinds.value(keychain)));
        f.server.model.user(QStringLiteral("bob"))->e2eeCertificate = kinds.value(server).toPem();
        const QByteArray before = f.folders().metadata(QStringLiteral("top"));
        f.server.log.clear();

        // No certificate is passed, so the job has to look for one itself.
        const auto result = runToEnd(f,
                                     new UsersJob(f.account, f.journal.get(), f.remoteRootPath, UsersJob::Add,
                                                  QStringLiteral("top"), QStringLiteral("bob"), QStringLiteral("Bob")));
        QCOMPARE(result.first, code);
        if (code == 200) {
            QCOMPARE(f.storedUsers(QStringLiteral("top")).value(QStringLiteral("bob")), signedForBob);
            // The copy that failed the check has been replaced by the good one, so it won't be met
            // again at the next share.
            QCOMPARE(keychainCertificate(f, QStringLiteral("bob")), signedForBob);
        } else {
            QCOMPARE(result.second, QStringLiteral("Could not fetch public key for user Bob"));
            // The search for the certificate comes before the lock. When it fails, the folder was
            // never locked, its metadata is the same to the byte, and the keychain entry keeps
            // what it had.
            QCOMPARE(f.folders().metadata(QStringLiteral("top")), before);
            QCOMPARE(f.server.log.count("", QStringLiteral("/lock/")), 0);
            QCOMPARE(keychainCertificate(f, QStringLiteral("bob")), kinds.value(keychain));
        }
    }

    // Two shares at once, each waiting for its user's certificate from the keychain of the one
    // account: each takes the answer for its own user.
    void concurrentAdds()
    {
        E2eeFixture f;
        QVERIFY(f.encryptTopLevelFolder(QStringLiteral("one")));
        QVERIFY(f.encryptTopLevelFolder(QStringLiteral("two")));
        const QSslCertificate bob = f.certificates.value(QStringLiteral("bob"));
        const QSslCertificate carol = f.certificates.value(QStringLiteral("carol"));
        // Both writes are finished before the jobs start, so the only keychain answers the jobs
        // can meet are those to their own reads.
        QVERIFY(storeInKeychain(f, QStringLiteral("bob"), bob));
        QVERIFY(storeInKeychain(f, QStringLiteral("carol"), carol));
        // Only the keychain has them: a job that took the other's answer could not make up for it.
        f.server.model.user(QStringLiteral("bob"))->e2eeCertificate.clear();
        f.server.model.user(QStringLiteral("carol"))->e2eeCertificate.clear();

        auto *forBob = new UsersJob(f.account, f.journal.get(), f.remoteRootPath, UsersJob::Add, QStringLiteral("one"),
                                    QStringLiteral("bob"), QStringLiteral("Bob"));
        auto *forCarol = new UsersJob(f.account, f.journal.get(), f.remoteRootPath, UsersJob::Add,
                                      QStringLiteral("two"), QStringLiteral("carol"), QStringLiteral("Carol"));
        // Both spies exist before either job starts, so neither end can be missed while waiting
        // for the other.
        QSignalSpy bobFinished(forBob, &UsersJob::finished);
        QSignalSpy carolFinished(forCarol, &UsersJob::finished);
        // The second job starts before the event loop has run for the first, so both wait for the
        // keychain at the same time. As both listen to the one account, each is told of the
        // other's answer too.
        forBob->start();
        forCarol->start();
        // The two may end in either order, so the wait is for both together.
        QTRY_VERIFY_WITH_TIMEOUT(bobFinished.count() == 1 && carolFinished.count() == 1, timeout);
        QCOMPARE(bobFinished.at(0).at(0).toInt(), 200);
        QCOMPARE(carolFinished.at(0).at(0).toInt(), 200);
        // Codes of 200 alone would not reveal swapped certificates; the stored users of each
        // folder do.
        QCOMPARE(f.storedUsers(QStringLiteral("one")).value(QStringLiteral("bob")), bob);
        QCOMPARE(f.storedUsers(QStringLiteral("two")).value(QStringLiteral("carol")), carol);
    }

    // Any failure after the lock leaves the folder unlocked with rollback, so that the server
    // keeps the users, keys and nested metadata it had; the job ends once.
    void failures_data()
    {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("ofNested");
        QTest::addColumn<int>("status");

        // The three rows fail at successive steps: before anything is held, at the top-level
        // folder's upload, and at the nested one's, when the new top-level metadata has already
        // been sent. The last shows that this upload is undone as well.
        QTest::newRow("lock refused") << "POST"
                                      << "lock" << false << 423;
        QTest::newRow("top-level metadata refused") << "PUT"
                                                    << "meta-data" << false << 500;
        QTest::newRow("nested metadata refused") << "PUT"
                                                 << "meta-data" << true << 500;
    }

    void failures()
    {
        QFETCH(QString, verb);
        QFETCH(QString, endpoint);
        QFETCH(bool, ofNested);
        QFETCH(int, status);
        E2eeFixture f;
        QVERIFY(f.encryptTopLevelFolder(QStringLiteral("top")));
        // One nested folder is enough to have an upload that follows the top-level one.
        const QString nested = f.addNestedFolder(QStringLiteral("top"), QStringLiteral("top"), QStringLiteral("sub"));
        QVERIFY(!nested.isEmpty());
        // Both documents are remembered, since a half-finished change would show in just one of
        // them.
        const QByteArray topBefore = f.folders().metadata(QStringLiteral("top"));
        const QByteArray nestedBefore = f.folders().metadata(nested);
        // The fault is tied to one folder's endpoint, so in the nested row the upload for "top"
        // still goes through. It is added after the setup, which uses the same endpoints.
        f.server.faults.addStatus(verb.toLatin1(), f.faultPath(endpoint, ofNested ? nested : QStringLiteral("top")),
                                  status);

        auto *job = new UsersJob(f.account, f.journal.get(), f.remoteRootPath, UsersJob::Add, QStringLiteral("top"),
                                 QStringLiteral("bob"), QStringLiteral("Bob"),
                                 f.certificates.value(QStringLiteral("bob")));
        QSignalSpy finished(job, &UsersJob::finished);
        // Tells the two endings apart: an unlock is reported only if the folder had been locked,
        // so an empty spy means that the lock itself was refused.
        QSignalSpy unlocked(job, &UsersJob::folderUnlocked);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(finished.wait(timeout));
        // After an unlock the job goes: nothing can be reported after that.
        if (!unlocked.isEmpty())
            QVERIFY(destroyed.count() == 1 || destroyed.wait(timeout));
        QCOMPARE(finished.count(), 1);
        // All three failures are reported alike, with -1 instead of the server's status and with
        // the path of the top-level folder, even when the nested one was at fault.
        QCOMPARE(finished.at(0).at(0).toInt(), -1);
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("Error updating metadata for a folder top"));
        // The lock is gone whichever step failed, so later changes to the folder aren't blocked.
        QVERIFY(!f.isLocked(QStringLiteral("top")));
        QCOMPARE(f.folders().metadata(QStringLiteral("top")), topBefore);
        QCOMPARE(f.folders().metadata(nested), nestedBefore);
        // Without an unlock nothing was locked, and the job is left to its owner.
        if (unlocked.isEmpty())
            delete job;
    }

    // Calls the slot directly, so there is no sending sub-job behind the report. The job must not
    // take the 200 at its word: it has to end once, with some other code.
    void directSubJobReport()
    {
        E2eeFixture f;
        QVERIFY(f.encryptTopLevelFolder(QStringLiteral("top")));
        UsersJob job(f.account, f.journal.get(), f.remoteRootPath, UsersJob::Add, QStringLiteral("top"),
                     QStringLiteral("bob"));
        QSignalSpy finished(&job, &UsersJob::finished);
        job.slotSubJobFinished(200, QStringLiteral("not from a sub-job"));
        // Lets queued events run, so that a second finished() sent later would be counted too.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.at(0).at(0).toInt() != 200);
    }

    // The propagator registers nested folders under their encrypted paths relative to the sync
    // folder, wherever that lies on the server.
    void migrationUpdatesNestedItems_data()
    {
        QTest::addColumn<QString>("remoteRoot");
        // The prefix is empty in this row, so paths relative to the sync folder and paths on the
        // server are the same. Only the second row can show that they are mixed up.
        QTest::newRow("sync folder at the server's root") << "/";
        QTest::newRow("sync folder below it") << "/sync";
    }

    // Migrates a folder and one nested in it, then checks that both items, and the top folder's
    // journal row, have moved on to version 2.0.
    void migrationUpdatesNestedItems()
    {
        QFETCH(QString, remoteRoot);
        E2eeFixture f(remoteRoot);
        QVERIFY(f.encryptTopLevelFolder(QStringLiteral("top")));
        const QString nested = f.addNestedFolder(QStringLiteral("top"), QStringLiteral("top"), QStringLiteral("sub"));
        QVERIFY(!nested.isEmpty());

        auto topItem = SyncFileItemPtr::create();
        topItem->_file = QStringLiteral("top");
        topItem->_type = VAzerEnums::ItemTypeDirectory;
        // The items start from the older status, so the checks at the end can't pass unless the
        // job has set the new one.
        topItem->_e2eEncryptionStatus = ItemStatus::EncryptedMigratedV1_2;
        auto nestedItem = SyncFileItemPtr::create();
        nestedItem->_file = QStringLiteral("top/sub");
        nestedItem->_e2eMangledName = nested;
        nestedItem->_type = VAzerEnums::ItemTypeDirectory;
        nestedItem->_e2eEncryptionStatus = ItemStatus::EncryptedMigratedV1_2;

        // The job takes the folder's full remote path, with the remote root in it, and that root
        // by itself. For the root "/sync" the full path therefore leads to the folder below
        // "sync".
        UpdateMigratedE2eeMetadataJob job(f.propagator.get(), topItem,
                                          f.propagator->fullRemotePath(QStringLiteral("top")),
                                          f.propagator->remotePath());
        // The key is the encrypted path relative to the sync folder, "top/" and the random name,
        // without the prefix "sync/" in the second row. The job has to match it with what it
        // updates on the server, or the nested item would keep its old status.
        job.addSubJobItem(nested, nestedItem);
        QSignalSpy finished(&job, &PropagatorJob::finished);
        // True means that the job has started something; the result arrives later through
        // finished().
        QVERIFY(job.scheduleSelfOrChild());
        QVERIFY(finished.wait(timeout));
        QCOMPARE(finished.at(0).at(0).value<Status>(), SyncFileItem::Success);
        // Local status, remote status and, for the nested item, the server's capability are
        // separate fields, and a later decision may use any of them, so they have to agree.
        QCOMPARE(topItem->_e2eEncryptionStatus, ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(topItem->_e2eEncryptionStatusRemote, ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(nestedItem->_e2eEncryptionStatus, ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(nestedItem->_e2eEncryptionStatusRemote, ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(nestedItem->_e2eEncryptionServerCapability, ItemStatus::EncryptedMigratedV2_0);
        SyncJournalFileRecord record;
        // The lookup also succeeds when there is no row, leaving an invalid record, hence the
        // second check.
        QVERIFY(f.journal->getFileRecord(QStringLiteral("top"), &record) && record.isValid());
        QCOMPARE(record._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
    }

    void migrationFailure()
    {
        E2eeFixture f;
        QVERIFY(f.encryptTopLevelFolder(QStringLiteral("top")));
        // Set after the folder has been encrypted, because that needs the same upload to work.
        f.server.faults.addStatus("PUT", f.faultPath(QStringLiteral("meta-data"), QStringLiteral("top")), 500);
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("top");
        item->_type = VAzerEnums::ItemTypeDirectory;
        item->_status = SyncFileItem::NoStatus;
        UpdateMigratedE2eeMetadataJob job(f.propagator.get(), item, f.propagator->fullRemotePath(QStringLiteral("top")),
                                          f.propagator->remotePath());
        QSignalSpy finished(&job, &PropagatorJob::finished);
        QVERIFY(job.scheduleSelfOrChild());
        QVERIFY(finished.wait(timeout));
        QCOMPARE(finished.at(0).at(0).value<Status>(), SyncFileItem::NormalError);
        // The failure shows in the job's result and in the item's error text, while the item's own
        // status stays untouched at NoStatus.
        QVERIFY(!item->_errorString.isEmpty());
        QCOMPARE(item->_status, SyncFileItem::NoStatus);
        QVERIFY(!f.isLocked(QStringLiteral("top")));
    }

    // The folder job: dropped files join the folder's items; nothing to change is no error and
    // asks for no further run; a further run is asked for only after a successful upload.
    void folderMetadataJob_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("fault"); // "", "upload", "lock", "unlock answer lost"
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("anotherSync");

        // The only row that asks for another run: something was merged, uploaded and confirmed.
        // The others either changed nothing or ended with an error.
        QTest::newRow("file dropped") << true << "" << SyncFileItem::Success << "" << true;
        QTest::newRow("nothing to change") << false << "" << SyncFileItem::Success << "" << false;
        // Refused uploads and locks are fatal to the run, while the lost answer below is a normal
        // error, since by then the change itself has been stored.
        QTest::newRow("upload refused") << true << "upload" << SyncFileItem::FatalError << "Failed to upload metadata"
                                        << false;
        QTest::newRow("lock refused") << true << "lock" << SyncFileItem::FatalError << "Error locking folder." << false;
        // The server commits the merge, the client does not hear of it.
        QTest::newRow("unlock's answer lost") << true << "unlock answer lost" << SyncFileItem::NormalError
                                              << UpdateE2eeFolderMetadataJob::unlockFailedAfterCommitMessage() << false;
    }

    void folderMetadataJob()
    {
        QFETCH(bool, drop);
        QFETCH(QString, fault);
        QFETCH(Status, status);
        QFETCH(QString, error);
        QFETCH(bool, anotherSync);
        E2eeFixture f;
        QVERIFY(f.encryptTopLevelFolder(QStringLiteral("top")));
        // Without a dropped file the metadata has nothing to merge, which is the "nothing to
        // change" case.
        if (drop)
            QVERIFY(f.dropFile(QStringLiteral("top"), QStringLiteral("dropped.txt")));
        // Taken after the drop, so it contains the dropped entry. A failed run must leave that
        // entry waiting on the server and not lose it.
        const QByteArray before = f.folders().metadata(QStringLiteral("top"));
        // The first two faults make the server refuse the request. The third lets the DELETE of
        // the lock reach the server and cuts off the reply, so the outcome on the server and the
        // one the client sees differ.
        if (fault == QLatin1String("upload"))
            f.server.faults.addStatus("PUT", f.faultPath(QStringLiteral("meta-data"), QStringLiteral("top")), 500);
        else if (fault == QLatin1String("lock"))
            f.server.faults.addStatus("POST", f.faultPath(QStringLiteral("lock"), QStringLiteral("top")), 423);
        else if (fault == QLatin1String("unlock answer lost"))
            f.server.faults.addActions("DELETE", f.faultPath(QStringLiteral("lock"), QStringLiteral("top")),
                                       {.drop = TestServer::FaultActions::Drop::AfterHeaders}, 2);
        // Needed for the count of uploads at the end, as the encryption of the folder has already
        // uploaded once.
        f.server.log.clear();

        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("top");
        item->_type = VAzerEnums::ItemTypeDirectory;
        // The item starts with the current version, and the job must leave it so in every row, as
        // checked further down.
        item->_e2eEncryptionStatus = ItemStatus::EncryptedMigratedV2_0;
        // A top-level folder has no encrypted name, so the same "top" serves as its encrypted
        // path.
        UpdateE2eeFolderMetadataJob job(f.propagator.get(), item, QStringLiteral("top"));
        QSignalSpy finished(&job, &PropagatorJob::finished);
        QSignalSpy reported(f.propagator.get(), &QuenmarkPropagator::itemCompleted);
        QVERIFY(job.scheduleSelfOrChild());
        // While it runs there is nothing more to start.
        QVERIFY(!job.scheduleSelfOrChild());
        QVERIFY(finished.wait(timeout));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).value<Status>(), status);
        // The folder's own item was announced before the job ran: a failure is told of its path.
        QCOMPARE(reported.count(), status == SyncFileItem::Success ? 0 : 1);
        if (!reported.isEmpty()) {
            // The report carries an item with the folder's path, status and error text, which is
            // all that a listener gets to tell the user.
            const auto report = reported.at(0).at(0).value<SyncFileItemPtr>();
            QCOMPARE(report->_file, QStringLiteral("top"));
            QCOMPARE(report->_status, status);
            QCOMPARE(report->_errorString, error);
        }
        QCOMPARE(item->_status, status);
        QCOMPARE(item->_errorString, error);
        // Together with the journal check below this shows that the two always go hand in hand: a
        // further run is asked for exactly when the folder's row was made invalid.
        QCOMPARE(f.propagator->_anotherSyncNeeded, anotherSync);
        QCOMPARE(job.state(), PropagatorJob::Finished);
        // A finished job has nothing more to start either, so a scheduler that asks again moves
        // on.
        QVERIFY(!job.scheduleSelfOrChild());
        QVERIFY(!f.isLocked(QStringLiteral("top")));
        QCOMPARE(item->_e2eEncryptionStatus, ItemStatus::EncryptedMigratedV2_0);
        SyncJournalFileRecord record;
        QVERIFY(f.journal->getFileRecord(QStringLiteral("top"), &record));
        // The etag "_invalid_" can't equal one from the server, so the next run lists the folder
        // again and finds the merged file. In the other rows the etag must not be touched.
        QCOMPARE(record._etag == "_invalid_", anotherSync);

        const QJsonObject stored = f.storedDocument(QStringLiteral("top"));
        // The merge has reached the server in two cases: after a success, and when only the
        // unlock's answer was lost. The dropped entry is then gone from its own list and has
        // become the one file of the folder, readable by alice under its real name.
        if (drop && (status == SyncFileItem::Success || fault == QLatin1String("unlock answer lost"))) {
            QVERIFY(!stored.contains(QLatin1String("filedrop")));
            const auto metadata = f.readMetadata(QStringLiteral("top"));
            QVERIFY(metadata && metadata->isValid());
            QCOMPARE(metadata->files().size(), 1);
            QCOMPARE(metadata->files().at(0).originalFilename, QStringLiteral("dropped.txt"));
        } else {
            // Nothing dropped, or the change refused: the stored document is the same to the byte.
            QCOMPARE(f.folders().metadata(QStringLiteral("top")), before);
        }
        // With nothing to merge the job must not upload at all; an upload of equal content would
        // not show in the comparison above.
        if (!drop)
            QCOMPARE(f.server.log.count("PUT", QStringLiteral("/meta-data/")), 0);
    }

    // The folder exists on the server but has no row in the journal, so the job can't work out its
    // encrypted top-level folder and has to give up.
    void folderMetadataJobWithoutRootRecord()
    {
        E2eeFixture f;
        {
            QMutexLocker lock(&f.server.model.mutex());
            f.server.model.files().insertDirectory(QStringLiteral("plain"));
        }
        f.server.log.clear();
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("plain");
        UpdateE2eeFolderMetadataJob job(f.propagator.get(), item, QStringLiteral("plain"));
        QSignalSpy finished(&job, &PropagatorJob::finished);
        // Still true, as the job did run, although it ended with an error within this very call.
        // That is why the next line counts the signal without waiting.
        QVERIFY(job.scheduleSelfOrChild());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).value<Status>(), SyncFileItem::FatalError);
        QCOMPARE(item->_errorString, QStringLiteral("Failed to update folder metadata."));
        // The failure comes before any request, so the server is neither asked for a lock nor for
        // metadata.
        QCOMPARE(f.server.log.count(""), 0);
    }
};

QTEST_GUILESS_MAIN(TestE2eeMetadataUpdates)
#include "teste2eemetadataupdates.moc"

// The metadata document of an encrypted folder: reading, verifying, editing and writing it, and
// what a nested folder takes of its top-level folder.

#include "account.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "e2eetestutil.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>

using namespace HKV;
using ParvellTest::TestCertificate;
using Metadata = std::unique_ptr<FolderMetadata>;

namespace {

const QString mnemonic = QStringLiteral("quarter fish spoon lunar ivory cabin pilot sketch amber violet crane ocean");

QByteArray drain(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

// A key pair and a request naming commonName, as PEM, for the server to sign.
std::pair<QByteArray, QByteArray> keyAndRequest(const QByteArray &commonName)
{
    EVP_PKEY *key = EVP_RSA_gen(2048);
    X509_REQ *request = X509_REQ_new();
    X509_REQ_set_version(request, 0);
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(request), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1, 0);
    X509_REQ_set_pubkey(request, key);
    X509_REQ_sign(request, key, EVP_sha256());
    BIO *requestOut = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_REQ(requestOut, request);
    BIO *keyOut = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(keyOut, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::pair<QByteArray, QByteArray> result{drain(keyOut), drain(requestOut)};
    BIO_free_all(keyOut);
    BIO_free_all(requestOut);
    X509_REQ_free(request);
    EVP_PKEY_free(key);
    return result;
}

// The text of the metadata fetch's OCS reply around a document.
QByteArray ocsReply(const QByteArray &document)
{
    const QJsonObject data{{QStringLiteral("meta-data"), QString::fromUtf8(document)}};
    const QJsonObject ocs{{QStringLiteral("data"), data}};
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), ocs}}).toJson(QJsonDocument::Compact);
}

QJsonObject parse(const QByteArray &document)
{
    return QJsonDocument::fromJson(document).object();
}

QByteArray checksumOf(const QByteArray &key)
{
    return calcSha256(key);
}

FolderMetadata::EncryptedFile fileEntry(const QString &plainName, const QByteArray &mimetype = "text/plain")
{
    FolderMetadata::EncryptedFile file;
    file.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
    file.originalFilename = plainName;
    file.mimetype = mimetype;
    file.encryptionKey = EncryptionHelper::generateRandom(16);
    file.initializationVector = EncryptionHelper::generateRandom(16);
    file.authenticationTag = EncryptionHelper::generateRandom(16);
    return file;
}

// Waits for the set-up, connected only after the constructor returned: a set-up announced
// during the constructor would never be seen by its creator, nor here. Once.
bool setUp(QSignalSpy &spy)
{
    if (!spy.wait(20000)) {
        qWarning() << "no setupComplete after the constructor";
        return false;
    }
    QCoreApplication::processEvents();
    if (spy.count() != 1) {
        qWarning() << "setupComplete came" << spy.count() << "times";
        return false;
    }
    return true;
}

struct Document
{
    QByteArray text;
    QByteArray signature;
};

// The global thread pool with its one thread taken until release().
class PoolHeld
{
public:
    PoolHeld()
        : _threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] { _free.acquire(); });
    }
    ~PoolHeld()
    {
        release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(_threads);
    }
    void release()
    {
        if (!std::exchange(_released, true))
            _free.release();
    }

private:
    int _threads;
    QSemaphore _free;
    bool _released = false;
};

void runEventLoopAWhile()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestFolderMetadata : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    // Signed by the server's key
    TestCertificate _alice;
    TestCertificate _bob;
    TestCertificate _eve; // self-signed, unknown to the server
    AccountPtr _account; // alice
    AccountPtr _bobAccount;
    AccountPtr _eveAccount;
    // bob's identity under carol's user id
    AccountPtr _carolAccount;

    AccountPtr makeAccount(const QString &userId, const TestCertificate &identity)
    {
        AccountPtr account = NetworkTest::inProcessAccount(*_server);
        account->setDavUser(userId);
        account->setCapabilities(_server->model.capabilities.toVariantMap());
        account->e2e()->setPrivateKey(identity.privateKeyPem);
        account->e2e()->setCertificate(identity.certificate());
        account->e2e()->setMnemonic(mnemonic);
        return account;
    }

    void setApiVersion(const QString &version)
    {
        _server->model.setEndToEndEncryption(version);
        for (const AccountPtr &account : {_account, _bobAccount, _eveAccount, _carolAccount})
            account->setCapabilities(_server->model.capabilities.toVariantMap());
    }

    Metadata read(const AccountPtr &account, const Document &document,
                  FolderMetadata::FolderType type = FolderMetadata::Root,
                  const RootEncryptedFolderInfo &rootInfo = RootEncryptedFolderInfo::makeDefault())
    {
        const QByteArray reply = document.text.isEmpty() ? QByteArray() : ocsReply(document.text);
        auto metadata = std::make_unique<FolderMetadata>(account, QStringLiteral("/"), reply, rootInfo,
                                                         document.signature, type);
        QSignalSpy spy(metadata.get(), &FolderMetadata::setupComplete);
        if (!setUp(spy))
            return {};
        return metadata;
    }

    Metadata newTopLevel(const AccountPtr &account) { return read(account, {}); }

    static Document write(FolderMetadata &metadata)
    {
        const QByteArray text = metadata.encryptedMetadata();
        return {text, text.isEmpty() ? QByteArray() : metadata.metadataSignature()};
    }

    // A version-2 document put together by hand: the encrypted part under the key, the users
    // as given, signed by the signer's identity.
    static Document forge(const QJsonObject &encryptedPart, const QByteArray &key, const QJsonArray &users,
                          const AccountPtr &signer, const QJsonObject &extraMembers = {})
    {
        const QByteArray nonce = EncryptionHelper::generateRandom(16);
        QByteArray tag;
        const QByteArray cipherText = EncryptionHelper::gzipThenEncryptData(
                key, QJsonDocument(encryptedPart).toJson(QJsonDocument::Compact), nonce, tag);
        QJsonObject document = extraMembers;
        document.insert(QStringLiteral("metadata"),
                        QJsonObject{{QStringLiteral("ciphertext"),
                                     QString::fromLatin1(cipherText.toBase64() + '|' + nonce.toBase64())},
                                    {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
                                    {QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64())}});
        if (!document.contains(QStringLiteral("version")))
            document.insert(QStringLiteral("version"), QStringLiteral("2.0"));
        if (!users.isEmpty())
            document.insert(QStringLiteral("users"), users);
        return sign(QJsonDocument(document).toJson(QJsonDocument::Compact), signer);
    }

    static Document sign(const QByteArray &text, const AccountPtr &signer)
    {
        const QByteArray prepared = FolderMetadata::prepareMetadataForSignature(QJsonDocument::fromJson(text));
        return {text, signer->e2e()->generateSignatureCryptographicMessageSyntax(prepared.toBase64()).toBase64()};
    }

    // A user element with the key encrypted for the certificate.
    QJsonObject userElement(const QString &userId, const QByteArray &certificatePem, const QByteArray &key)
    {
        const CertificateInformation certificate(CertificateInformation::SoftwareBrackwindCertificate, {},
                                                 QSslCertificate(certificatePem, QSsl::Pem));
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(certificate, _account->e2e()->paddingMode(),
                                                                         *_account->e2e(), key);
        return {{QStringLiteral("userId"), userId},
                {QStringLiteral("certificate"), QString::fromUtf8(certificatePem)},
                {QStringLiteral("encryptedMetadataKey"), QString::fromLatin1(encrypted.value_or(QByteArray()))}};
    }

    static QJsonObject encryptedPart(const QByteArray &key, const QJsonObject &files = {})
    {
        return {{QStringLiteral("counter"), 1},
                {QStringLiteral("files"), files},
                {QStringLiteral("folders"), QJsonObject()},
                {QStringLiteral("keyChecksums"), QJsonArray{QString::fromLatin1(checksumOf(key))}}};
    }

    // One dropped file: its entry payload under a fresh key, the key encrypted for each user.
    QJsonObject dropEntry(const QString &plainName, const QList<std::pair<QString, QByteArray>> &users,
                          const QByteArray &mimetype = "text/plain")
    {
        const QByteArray dropKey = EncryptionHelper::generateRandom(16);
        const QByteArray nonce = EncryptionHelper::generateRandom(16);
        const QJsonObject payload{
                {QStringLiteral("filename"), plainName},
                {QStringLiteral("mimetype"), QString::fromLatin1(mimetype)},
                {QStringLiteral("key"), QString::fromLatin1(QByteArray(16, 'f').toBase64())},
                {QStringLiteral("nonce"), QString::fromLatin1(QByteArray(16, 'n').toBase64())},
                {QStringLiteral("authenticationTag"), QString::fromLatin1(QByteArray(16, 't').toBase64())}};
        QByteArray tag;
        const QByteArray cipherText = EncryptionHelper::gzipThenEncryptData(
                dropKey, QJsonDocument(payload).toJson(QJsonDocument::Compact), nonce, tag);
        QJsonArray userArray;
        for (const auto &[userId, certificatePem] : users) {
            QJsonObject user = userElement(userId, certificatePem, dropKey);
            const QJsonValue encryptedKey = user.take(QStringLiteral("encryptedMetadataKey"));
            userArray.append(QJsonObject{{QStringLiteral("userId"), userId},
                                         {QStringLiteral("encryptedFiledropKey"), encryptedKey}});
        }
        return {{QStringLiteral("ciphertext"), QString::fromLatin1(cipherText.toBase64())},
                {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
                {QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64())},
                {QStringLiteral("users"), userArray}};
    }

    // The encrypted folder "top" on the server, with the document as its metadata.
    void putTopLevelOnServer(const Document &document)
    {
        QMutexLocker lock(&_server->model.mutex());
        TestServer::RemoteTree &tree = _server->model.files();
        tree.remove(QStringLiteral("top"));
        TestServer::RemoteItem &item = tree.insertDirectory(QStringLiteral("top"));
        item.encrypted = true;
        item.e2ee.metadata = document.text;
        item.e2ee.signature = document.signature;
    }

    std::pair<QString, QByteArray> alice() const { return {QStringLiteral("alice"), _alice.certificatePem}; }
    std::pair<QString, QByteArray> bob() const { return {QStringLiteral("bob"), _bob.certificatePem}; }

    // A top-level document of alice's with the given items, and the file drops added the way a
    // dropping party adds them: beside the signed part.
    Document withFileDrop(const QStringList &plainNames, const QJsonObject &fileDrop, bool sharedWithBob = false)
    {
        const Metadata root = newTopLevel(_account);
        if (!root)
            return {};
        if (sharedWithBob)
            root->addUser(QStringLiteral("bob"), _bob.certificate(), FolderMetadata::SoftwareBrackwindCertificate);
        for (const QString &name : plainNames)
            root->addEncryptedFile(fileEntry(name));
        Document document = write(*root);
        QJsonObject json = parse(document.text);
        json.insert(QStringLiteral("filedrop"), fileDrop);
        document.text = QJsonDocument(json).toJson();
        return document;
    }

    // The drops decrypted, as the metadata update job has them decrypted, then merged.
    static bool mergeDrops(FolderMetadata &metadata, QStringList *setAside = nullptr)
    {
        QSignalSpy decrypted(&metadata, &FolderMetadata::fileDropsDecrypted);
        metadata.decryptFileDrops();
        if (!decrypted.wait(30000) || !decrypted.first().first().toBool())
            return false;
        return metadata.moveFromFileDropToFiles(setAside);
    }

    static QStringList plainNames(const FolderMetadata &metadata)
    {
        QStringList names;
        for (const auto &file : metadata.files())
            names.append(file.originalFilename);
        return names;
    }

    // The legacy key text: the key base64-encoded the given number of times, encrypted for alice.
    QString legacyKeyText(const QByteArray &key, int encodings)
    {
        QByteArray data = key;
        for (int i = 1; i < encodings; ++i)
            data = data.toBase64();
        return QJsonObject(userElement(QStringLiteral("alice"), _alice.certificatePem, data))
                .value(QStringLiteral("encryptedMetadataKey"))
                .toString();
    }

    // A legacy file object of an item, encrypted under the key.
    static QJsonObject legacyFile(const QString &plainName, const QByteArray &key)
    {
        const QJsonObject inner{{QStringLiteral("key"), QString::fromLatin1(QByteArray(16, 'f').toBase64())},
                                {QStringLiteral("filename"), plainName},
                                {QStringLiteral("mimetype"), QStringLiteral("text/plain")}};
        return {{QStringLiteral("encrypted"),
                 QString::fromLatin1(EncryptionHelper::encryptStringSymmetric(
                         key, QJsonDocument(inner).toJson(QJsonDocument::Compact)))},
                {QStringLiteral("initializationVector"), QString::fromLatin1(QByteArray(16, 'i').toBase64())},
                {QStringLiteral("authenticationTag"), QString::fromLatin1(QByteArray(16, 't').toBase64())}};
    }

    // The checksum of a 1.2 document: mnemonic without blanks, encrypted names in order, key text.
    static QByteArray legacyChecksum(QStringList encryptedNames, const QString &keyText)
    {
        encryptedNames.sort();
        return calcSha256(QString(mnemonic).remove(QLatin1Char(' ')).toUtf8() + encryptedNames.join(QString()).toUtf8()
                          + keyText.toUtf8());
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = std::make_unique<TestServer::Server>();
        _server->model.setEndToEndEncryption(QStringLiteral("2.0"));
        ParvellTest::CertificateOptions eve;
        eve.commonName = "eve";
        _eve = ParvellTest::makeCertificate(eve);
        for (auto [userId, certificate] : {std::pair{"alice", &_alice}, std::pair{"bob", &_bob}}) {
            const auto [key, request] = keyAndRequest(userId);
            QString error;
            certificate->privateKeyPem = key;
            certificate->certificatePem
                    = _server->model.e2eeAuthority.sign(request, QString::fromLatin1(userId), &error);
            QVERIFY2(!certificate->certificate().isNull(), qPrintable(error));
        }
        _account = makeAccount(QStringLiteral("alice"), _alice);
        _bobAccount = makeAccount(QStringLiteral("bob"), _bob);
        _eveAccount = makeAccount(QStringLiteral("eve"), _eve);
        _carolAccount = makeAccount(QStringLiteral("carol"), _bob);
        QVERIFY(_account->e2e()->isInitialized());
    }

    void init() { setApiVersion(QStringLiteral("2.0")); }

    void cleanupTestCase()
    {
        _account.reset();
        _bobAccount.reset();
        _eveAccount.reset();
        _carolAccount.reset();
        NetworkTest::flushDeferredDeletes();
        _server.reset();
    }

    void versionDetection_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("expected");

        QTest::newRow("string 2") << QByteArray(R"({"version":"2"})") << int(FolderMetadata::Version2_0);
        QTest::newRow("string 2.0") << QByteArray(R"({"version":"2.0"})") << int(FolderMetadata::Version2_0);
        QTest::newRow("string 2.1") << QByteArray(R"({"version":"2.1"})") << int(FolderMetadata::Version2_1);
        QTest::newRow("number 2") << QByteArray(R"({"version":2})") << int(FolderMetadata::Version2_0);
        // A version no client writes is none: read as 1.0 it would need neither signature nor
        // checksum.
        QTest::newRow("string 3.0") << QByteArray(R"({"version":"3.0"})") << int(FolderMetadata::VersionUndefined);
        QTest::newRow("string 1.5") << QByteArray(R"({"version":"1.5"})") << int(FolderMetadata::VersionUndefined);
        QTest::newRow("missing") << QByteArray(R"({"metadata":{}})") << int(FolderMetadata::VersionUndefined);
        QTest::newRow("string 1.0") << QByteArray(R"({"metadata":{"version":"1.0"}})") << int(FolderMetadata::Version1);
        QTest::newRow("string 1.1") << QByteArray(R"({"metadata":{"version":"1.1"}})") << int(FolderMetadata::Version1);
        QTest::newRow("number 1.2 in metadata")
                << QByteArray(R"({"metadata":{"version":1.2}})") << int(FolderMetadata::Version1_2);
        QTest::newRow("number 1 in metadata")
                << QByteArray(R"({"metadata":{"version":1}})") << int(FolderMetadata::Version1);
        QTest::newRow("metadata's before the document's")
                << QByteArray(R"({"metadata":{"version":"1.2"},"version":"2.0"})") << int(FolderMetadata::Version1_2);
        QTest::newRow("boolean") << QByteArray(R"({"version":true})") << int(FolderMetadata::VersionUndefined);
        QTest::newRow("no document") << QByteArray() << int(FolderMetadata::Version1);
    }

    void versionDetection()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, expected);
        const QByteArray reply = document.isEmpty() ? QByteArray() : ocsReply(document);
        QCOMPARE(int(FolderMetadata::setupVersionFromExistingMetadata(reply)), expected);
    }

    void versionMappings()
    {
        using Status = EncryptionStatusEnums::ItemEncryptionStatus;
        QCOMPARE(FolderMetadata::fromMedataVersionToItemEncryptionStatus(FolderMetadata::Version1), Status::Encrypted);
        QCOMPARE(FolderMetadata::fromMedataVersionToItemEncryptionStatus(FolderMetadata::Version1_2),
                 Status::EncryptedMigratedV1_2);
        QCOMPARE(FolderMetadata::fromMedataVersionToItemEncryptionStatus(FolderMetadata::Version2_1),
                 Status::EncryptedMigratedV2_0);
        QCOMPARE(FolderMetadata::fromMedataVersionToItemEncryptionStatus(FolderMetadata::VersionUndefined),
                 Status::NotEncrypted);
        QCOMPARE(FolderMetadata::fromItemEncryptionStatusToMedataVersion(Status::EncryptedMigratedV2_0),
                 FolderMetadata::Version2_0);
        QCOMPARE(FolderMetadata::fromItemEncryptionStatusToMedataVersion(Status::NotEncrypted),
                 FolderMetadata::VersionUndefined);
    }

    void rootPath_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("topLevel");
        QTest::addColumn<QString>("expected");

        QTest::newRow("same, one leading slash") << "/Photos/2024"
                                                 << "Photos/2024"
                                                 << "/";
        QTest::newRow("nested, slash kept") << "Photos/2024"
                                            << "/Photos"
                                            << "/Photos";
        QTest::newRow("nested, no slash") << "Photos/2024"
                                          << "Photos"
                                          << "Photos";
        QTest::newRow("only one slash removed") << "//Photos"
                                                << "/Photos"
                                                << "/Photos";
    }

    void rootPath()
    {
        QFETCH(QString, current);
        QFETCH(QString, topLevel);
        QFETCH(QString, expected);
        QCOMPARE(RootEncryptedFolderInfo::createRootPath(current, topLevel), expected);
    }

    void rootInfoKeysSet()
    {
        const RootEncryptedFolderInfo defaults;
        QCOMPARE(defaults.path, QStringLiteral("/"));
        QVERIFY(!defaults.keysSet());
        QCOMPARE(defaults.counter, quint64(0));
        const QByteArray key(16, 'k');
        QVERIFY(RootEncryptedFolderInfo(QStringLiteral("a"), key, key, {checksumOf(key)}).keysSet());
        QVERIFY(!RootEncryptedFolderInfo(QStringLiteral("a"), key, key, {}).keysSet());
        QVERIFY(!RootEncryptedFolderInfo(QStringLiteral("a"), key, {}, {checksumOf(key)}).keysSet());
    }

    void originalFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");

        QTest::newRow("plain") << "report.pdf" << true;
        QTest::newRow("three dots") << "..." << true;
        QTest::newRow("blanks around") << " name " << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
    }

    void originalFilename()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(FolderMetadata::isOriginalFilenameValid(name), valid);
    }

    // A new top-level folder written and read back with the account's own keys.
    void roundTrip()
    {
        const Metadata created = newTopLevel(_account);
        QVERIFY(created && created->isValid());
        QCOMPARE(created->existingMetadataEncryptionStatus(), EncryptionStatusEnums::ItemEncryptionStatus::Encrypted);
        QVERIFY(created->encryptedMetadataNeedUpdate());
        QCOMPARE(created->binaryMetadataKeyForEncryption().size(), 16);
        QCOMPARE(created->keyChecksums(), QSet<QByteArray>{checksumOf(created->binaryMetadataKeyForEncryption())});

        FolderMetadata::EncryptedFile second = fileEntry(QStringLiteral("b.txt"));
        second.encryptedFilename = QStringLiteral("bbbb");
        FolderMetadata::EncryptedFile first = fileEntry(QStringLiteral("a.txt"));
        first.encryptedFilename = QStringLiteral("aaaa");
        FolderMetadata::EncryptedFile folder = fileEntry(QStringLiteral("sub"), "inode/directory");
        folder.encryptedFilename = QStringLiteral("0000");
        QVERIFY(created->addEncryptedFile(second));
        QVERIFY(created->addEncryptedFile(folder));
        QVERIFY(created->addEncryptedFile(first));

        const Document document = write(*created);
        QVERIFY(!document.text.isEmpty());
        QCOMPARE(created->encryptedMetadataEncryptionStatus(),
                 EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        const QJsonObject json = parse(document.text);
        QVERIFY(!json.contains(QStringLiteral("filedrop")));
        QCOMPARE(json.value(QStringLiteral("users")).toArray().size(), 1);
        // The content and the keys never reach the document in clear.
        QVERIFY(!document.text.contains("a.txt"));
        QVERIFY(!document.text.contains(first.encryptionKey.toBase64()));

        const Metadata readBack = read(_account, document);
        QVERIFY(readBack && readBack->isValid());
        QVERIFY(readBack->isVersion2AndUp());
        QVERIFY(!readBack->encryptedMetadataNeedUpdate());
        QCOMPARE(readBack->binaryMetadataKeyForDecryption(), created->binaryMetadataKeyForEncryption());
        QCOMPARE(readBack->binaryMetadataKeyForEncryption(), created->binaryMetadataKeyForEncryption());
        QCOMPARE(readBack->keyChecksums(), created->keyChecksums());
        QCOMPARE(readBack->newCounter(), quint64(2));
        const auto files = readBack->files();
        QCOMPARE(files.size(), 3);
        // Files in the order of their encrypted names, then folders.
        QCOMPARE(files[0].originalFilename, QStringLiteral("a.txt"));
        QCOMPARE(files[0].encryptionKey, first.encryptionKey);
        QCOMPARE(files[0].initializationVector, first.initializationVector);
        QCOMPARE(files[0].authenticationTag, first.authenticationTag);
        QCOMPARE(files[0].mimetype, QByteArray("text/plain"));
        QCOMPARE(files[1].originalFilename, QStringLiteral("b.txt"));
        QCOMPARE(files[2].originalFilename, QStringLiteral("sub"));
        QCOMPARE(files[2].encryptedFilename, QStringLiteral("0000"));
        QVERIFY(files[2].mimetype.isEmpty());
        QVERIFY(files[2].isDirectory());

        // Every write uses a fresh nonce.
        const QByteArray again = readBack->encryptedMetadata();
        QVERIFY(!again.isEmpty());
        QVERIFY(parse(again).value(QStringLiteral("metadata"))
                != parse(document.text).value(QStringLiteral("metadata")));
    }

    // The document is written as text straight away: it must be the text QJsonDocument writes
    // for the same members, in both its parts, or the signature of what readers parse would
    // not hold.
    void writtenAsJsonDocumentWritesIt()
    {
        const QJsonObject fileDrop{{QStringLiteral("d1"), dropEntry(QStringLiteral("x.txt"), {alice(), bob()})}};
        const Metadata root = read(_account, withFileDrop({QStringLiteral("kept.txt")}, fileDrop, true));
        QVERIFY(root && root->isValid());
        QList<FolderMetadata::EncryptedFile> expected = root->files();
        const QStringList names{QStringLiteral("plain.txt"), QString::fromUtf16(u"caf\u00e9 \U0001F600.txt"),
                                QStringLiteral("quote\" and \x01 control"), QString::fromUtf16(u"tab\there")};
        for (const QString &name : names)
            expected.append(fileEntry(name));
        expected.append(fileEntry(QStringLiteral("folder"), "httpd/unix-directory"));
        QVERIFY(root->addEncryptedFiles(expected.mid(1)));
        // Of two items under one encrypted name the document keeps the later, as a JSON object
        // would.
        FolderMetadata::EncryptedFile sameName = fileEntry(QStringLiteral("same-name.txt"));
        sameName.encryptedFilename = expected.at(1).encryptedFilename;
        QVERIFY(root->addEncryptedFile(sameName));
        expected[1] = sameName;

        const Document written = write(*root);
        QVERIFY(!written.text.isEmpty());
        QCOMPARE(written.text, QJsonDocument::fromJson(written.text).toJson(QJsonDocument::Indented));
        const QJsonObject metadata = parse(written.text).value(QStringLiteral("metadata")).toObject();
        const QStringList cipherText = metadata.value(QStringLiteral("ciphertext")).toString().split(QLatin1Char('|'));
        QCOMPARE(cipherText.size(), 2);
        const QByteArray plain = EncryptionHelper::decryptThenUnGzipData(
                root->binaryMetadataKeyForEncryption(), QByteArray::fromBase64(cipherText[0].toLatin1()),
                QByteArray::fromBase64(cipherText[1].toLatin1()));
        QVERIFY(!plain.isEmpty());
        QCOMPARE(plain, QJsonDocument::fromJson(plain).toJson(QJsonDocument::Compact));

        // Both users read it, its signature verified, with every item and the file drop.
        for (const AccountPtr &account : {_account, _bobAccount}) {
            const Metadata readBack = read(account, written);
            QVERIFY(readBack && readBack->isValid());
            QVERIFY(readBack->isFileDropPresent());
            const auto files = readBack->files();
            QCOMPARE(files.size(), expected.size());
            for (const FolderMetadata::EncryptedFile &file : std::as_const(expected)) {
                const auto found = std::find_if(files.begin(), files.end(), [&file](const auto &readFile) {
                    return readFile.encryptedFilename == file.encryptedFilename;
                });
                QVERIFY2(found != files.end(), qPrintable(file.originalFilename));
                QCOMPARE(found->originalFilename, file.originalFilename);
                QCOMPARE(found->isDirectory(), file.isDirectory());
                // A folder is named only.
                if (file.isDirectory())
                    continue;
                QCOMPARE(found->encryptionKey, file.encryptionKey);
                QCOMPARE(found->initializationVector, file.initializationVector);
                QCOMPARE(found->authenticationTag, file.authenticationTag);
                QCOMPARE(found->mimetype, file.mimetype);
            }
        }
    }

    // The document's version is that of the document format, whichever API version the server
    // speaks: a server on a later API version would otherwise have the folder's own document
    // read as a legacy one and refused.
    void writtenVersion_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::newRow("2.0") << "2.0";
        QTest::newRow("2.1") << "2.1";
        QTest::newRow("2.2") << "2.2";
        QTest::newRow("3.0") << "3.0";
    }

    void writtenVersion()
    {
        QFETCH(QString, apiVersion);
        setApiVersion(apiVersion);
        const Metadata created = newTopLevel(_account);
        QVERIFY(created && created->isValid());
        QVERIFY(created->addEncryptedFile(fileEntry(QStringLiteral("x"))));
        const Document document = write(*created);
        QCOMPARE(parse(document.text).value(QStringLiteral("version")).toString(), QStringLiteral("2.0"));
        const Metadata readBack = read(_account, document);
        QVERIFY(readBack && readBack->isValid());
        QCOMPARE(readBack->files().size(), 1);
    }

    // Who signed a top-level document decides whether it is read: only a signer trusted apart
    // from the document, as the document's users can be anyone's the server chose.
    void topLevelSigner_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("asksServerKey");

        QTest::newRow("own certificate") << "alice" << true << false;
        QTest::newRow("a user's certificate the server signed") << "bob" << true << true;
        QTest::newRow("a certificate the server never signed") << "eve" << false << true;
        QTest::newRow("the server's certificate for another user") << "carol" << false << true;
    }

    void topLevelSigner()
    {
        QFETCH(QString, writer);
        QFETCH(bool, valid);
        QFETCH(bool, asksServerKey);
        const QHash<QString, AccountPtr> writers{{QStringLiteral("alice"), _account},
                                                 {QStringLiteral("bob"), _bobAccount},
                                                 {QStringLiteral("eve"), _eveAccount},
                                                 {QStringLiteral("carol"), _carolAccount}};
        const Metadata created = newTopLevel(writers.value(writer));
        QVERIFY(created && created->isValid());
        if (writer != QLatin1String("alice"))
            QVERIFY(created->addUser(QStringLiteral("alice"), _alice.certificate(),
                                     FolderMetadata::SoftwareBrackwindCertificate));
        QVERIFY(created->addEncryptedFile(fileEntry(QStringLiteral("secret.txt"))));
        const Document document = write(*created);
        QVERIFY(!document.text.isEmpty());

        _server->log.clear();
        const Metadata readBack = read(_account, document);
        QVERIFY(readBack);
        QCOMPARE(readBack->isValid(), valid);
        QCOMPARE(readBack->files().isEmpty(), !valid);
        QCOMPARE(_server->log.count("GET", QStringLiteral("/server-key")) > 0, asksServerKey);
    }

    // What the signature covers, and what it leaves out for the file drops.
    void topLevelTampered_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("valid");

        QTest::newRow("users") << "users" << QJsonValue(QJsonArray()) << false;
        // not consulted on reading, but signed
        QTest::newRow("metadata's tag") << "metadata" << QJsonValue(QStringLiteral("AAAA")) << false;
        QTest::newRow("version") << "version" << QJsonValue(QStringLiteral("2.1")) << false;
        QTest::newRow("a file drop")
                << "filedrop"
                << QJsonValue(QJsonObject{{QStringLiteral("x"),
                                           QJsonObject{{QStringLiteral("ciphertext"), QStringLiteral("AAAA")},
                                                       {QStringLiteral("nonce"), QStringLiteral("AAAA")},
                                                       {QStringLiteral("authenticationTag"), QStringLiteral("AAAA")}}}})
                << true;
        QTest::newRow("a user's file-drop key") << "encryptedFiledropKey" << QJsonValue(QStringLiteral("AAAA")) << true;
    }

    void topLevelTampered()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QFETCH(bool, valid);
        const Metadata created = newTopLevel(_account);
        QVERIFY(created && created->isValid());
        QVERIFY(created->addUser(QStringLiteral("bob"), _bob.certificate(),
                                 FolderMetadata::SoftwareBrackwindCertificate));
        Document document = write(*created);
        QJsonObject json = parse(document.text);
        if (member == QLatin1String("encryptedFiledropKey")) {
            QJsonArray users = json.value(QStringLiteral("users")).toArray();
            QJsonObject user = users.at(0).toObject();
            user.insert(member, value);
            users.replace(0, user);
            json.insert(QStringLiteral("users"), users);
        } else if (member == QLatin1String("users")) {
            // bob taken out
            QJsonArray users = json.value(QStringLiteral("users")).toArray();
            for (qsizetype i = 0; i < users.size(); ++i) {
                if (users.at(i).toObject().value(QStringLiteral("userId")).toString() == QLatin1String("bob"))
                    users.removeAt(i);
            }
            QCOMPARE(users.size(), 1);
            json.insert(member, users);
        } else if (member == QLatin1String("metadata")) {
            QJsonObject metadata = json.value(member).toObject();
            metadata.insert(QStringLiteral("authenticationTag"), value);
            json.insert(member, metadata);
        } else {
            json.insert(member, value);
        }
        document.text = QJsonDocument(json).toJson();
        const Metadata readBack = read(_account, document);
        QVERIFY(readBack);
        QCOMPARE(readBack->isValid(), valid);
    }

    void unsignedOrMisplacedUsers_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("withUsers");
        QTest::addColumn<bool>("withSignature");

        QTest::newRow("top-level, no users") << int(FolderMetadata::Root) << false << true;
        QTest::newRow("nested, users") << int(FolderMetadata::Nested) << true << true;
        QTest::newRow("top-level, no signature") << int(FolderMetadata::Root) << true << false;
        QTest::newRow("nested, no signature") << int(FolderMetadata::Nested) << false << false;
    }

    void unsignedOrMisplacedUsers()
    {
        QFETCH(int, type);
        QFETCH(bool, withUsers);
        QFETCH(bool, withSignature);
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const QJsonArray users = withUsers
                ? QJsonArray{userElement(QStringLiteral("alice"), _alice.certificatePem, key)}
                : QJsonArray();
        Document document = forge(encryptedPart(key), key, users, _account);
        if (!withSignature)
            document.signature.clear();
        const auto folderType = FolderMetadata::FolderType(type);
        const RootEncryptedFolderInfo rootInfo(QStringLiteral("top"), key, key, {checksumOf(key)});
        const Metadata readBack
                = read(_account, document, folderType,
                       folderType == FolderMetadata::Root ? RootEncryptedFolderInfo::makeDefault() : rootInfo);
        QVERIFY(readBack);
        QVERIFY(!readBack->isValid());
        QVERIFY(readBack->files().isEmpty());
    }

    // A nested document names no users: its signer is checked against the account's own
    // certificates and those the server signed for the user they name.
    void nestedSigner_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<bool>("valid");

        QTest::newRow("own certificate") << "alice" << true;
        QTest::newRow("a user's certificate the server signed") << "bob" << true;
        QTest::newRow("a certificate the server never signed") << "eve" << false;
    }

    void nestedSigner()
    {
        QFETCH(QString, signer);
        QFETCH(bool, valid);
        const QHash<QString, AccountPtr> signers{{QStringLiteral("alice"), _account},
                                                 {QStringLiteral("bob"), _bobAccount},
                                                 {QStringLiteral("eve"), _eveAccount}};
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const RootEncryptedFolderInfo rootInfo(QStringLiteral("top"), key, key, {checksumOf(key)});
        QJsonObject part = encryptedPart(key);
        part.remove(QStringLiteral("keyChecksums"));
        const Document document = forge(part, key, {}, signers.value(signer));
        const Metadata readBack = read(_account, document, FolderMetadata::Nested, rootInfo);
        QVERIFY(readBack);
        QCOMPARE(readBack->isValid(), valid);
    }

    // One server name is one item, the file's when the folders name it too: read and written
    // back, the document keeps the same item.
    void serverNameAsFileAndFolder()
    {
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const RootEncryptedFolderInfo rootInfo(QStringLiteral("top"), key, key, {checksumOf(key)});
        const QString serverName = QStringLiteral("ab12cd34ef56ab12cd34ef56ab12cd34");
        QJsonObject part = encryptedPart(key);
        part.remove(QStringLiteral("keyChecksums"));
        // Without a mime type the file entry is a sub-folder too.
        part.insert(QStringLiteral("files"),
                    QJsonObject{{serverName, QJsonObject{{QStringLiteral("filename"), QStringLiteral("first")}}}});
        part.insert(QStringLiteral("folders"), QJsonObject{{serverName, QStringLiteral("second")}});
        const Metadata readBack = read(_account, forge(part, key, {}, _account), FolderMetadata::Nested, rootInfo);
        QVERIFY(readBack && readBack->isValid());
        QCOMPARE(plainNames(*readBack), QStringList{QStringLiteral("first")});
        const Metadata again = read(_account, write(*readBack), FolderMetadata::Nested, rootInfo);
        QVERIFY(again && again->isValid());
        QCOMPARE(plainNames(*again), QStringList{QStringLiteral("first")});
    }

    // A nested folder's write goes out with the top-level folder's key and reads back with it.
    void nestedRoundTrip()
    {
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const RootEncryptedFolderInfo rootInfo(QStringLiteral("top"), key, key, {checksumOf(key)});
        const Metadata created = read(_account, {}, FolderMetadata::Nested, rootInfo);
        QVERIFY(created && created->isValid());
        QCOMPARE(created->binaryMetadataKeyForEncryption(), key);
        QVERIFY(created->addEncryptedFile(fileEntry(QStringLiteral("inner.txt"))));
        const Document document = write(*created);
        QVERIFY(!document.text.isEmpty());
        const QJsonObject json = parse(document.text);
        QVERIFY(!json.contains(QStringLiteral("users")));

        const Metadata readBack = read(_account, document, FolderMetadata::Nested, rootInfo);
        QVERIFY(readBack && readBack->isValid());
        QCOMPARE(readBack->files().value(0).originalFilename, QStringLiteral("inner.txt"));

        // Another key than the top-level folder's does not decrypt it.
        const QByteArray otherKey = EncryptionHelper::generateRandom(16);
        const Metadata wrongKey
                = read(_account, document, FolderMetadata::Nested,
                       RootEncryptedFolderInfo(QStringLiteral("top"), otherKey, otherKey, {checksumOf(otherKey)}));
        QVERIFY(wrongKey && !wrongKey->isValid());
    }

    // A nested folder told only where its top-level folder is fetches that folder's document
    // for the keys, and trusts the users it lists to sign below it.
    void nestedFetchesTopLevelKeys_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::newRow("top-level document on the server") << true;
        QTest::newRow("top-level document missing") << false;
    }

    void nestedFetchesTopLevelKeys()
    {
        QFETCH(bool, onServer);
        const Metadata top = newTopLevel(_account);
        QVERIFY(top && top->isValid());
        QVERIFY(top->addUser(QStringLiteral("bob"), _bob.certificate(), FolderMetadata::SoftwareBrackwindCertificate));
        putTopLevelOnServer(onServer ? write(*top) : Document());

        // bob writes the nested folder with the top-level folder's current key.
        const QByteArray key = top->binaryMetadataKeyForEncryption();
        const Metadata written = read(_bobAccount, {}, FolderMetadata::Nested,
                                      RootEncryptedFolderInfo(QStringLiteral("top"), key, key, top->keyChecksums()));
        QVERIFY(written && written->isValid());
        QVERIFY(written->addEncryptedFile(fileEntry(QStringLiteral("inner.txt"))));
        const Document nestedDocument = write(*written);
        QVERIFY(!nestedDocument.text.isEmpty());

        _server->log.clear();
        const Metadata nested = read(_account, nestedDocument, FolderMetadata::Nested,
                                     RootEncryptedFolderInfo(QStringLiteral("top")));
        QVERIFY(nested);
        QCOMPARE(nested->isValid(), onServer);
        QVERIFY(_server->log.count("GET", QStringLiteral("/meta-data/")) > 0);
        if (!onServer)
            return;
        QCOMPARE(plainNames(*nested), QStringList{"inner.txt"});
        QCOMPARE(nested->binaryMetadataKeyForEncryption(), key);
        QCOMPARE(nested->keyChecksums(), top->keyChecksums());
        // bob is known from the top-level document: the server's key is not needed.
        QCOMPARE(_server->log.count("GET", QStringLiteral("/server-key")), 0);
    }

    // Key checksums are never taken from where they could be made up: a nested document names
    // none of its own, and a top-level document adds to those seen before.
    void keyChecksumsKept()
    {
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const QByteArray otherKey = EncryptionHelper::generateRandom(16);
        const RootEncryptedFolderInfo rootInfo(QStringLiteral("top"), key, key, {checksumOf(key)});

        QJsonObject part = encryptedPart(otherKey); // names otherKey's checksum only
        const Metadata nested = read(_account, forge(part, key, {}, _account), FolderMetadata::Nested, rootInfo);
        QVERIFY(nested && nested->isValid());
        QCOMPARE(nested->keyChecksums(), QSet<QByteArray>{checksumOf(key)});

        const QByteArray seenBefore = checksumOf(EncryptionHelper::generateRandom(16));
        const Document topLevel = forge(encryptedPart(key), key,
                                        {userElement(QStringLiteral("alice"), _alice.certificatePem, key)}, _account);
        const Metadata root = read(_account, topLevel, FolderMetadata::Root,
                                   RootEncryptedFolderInfo(QStringLiteral("/"), {}, {}, {seenBefore}));
        QVERIFY(root && root->isValid());
        QCOMPARE(root->keyChecksums(), (QSet<QByteArray>{seenBefore, checksumOf(key)}));
        // The write passes them all on.
        const Metadata readBack = read(_account, write(*root));
        QVERIFY(readBack && readBack->isValid());
        QCOMPARE(readBack->keyChecksums(), root->keyChecksums());
    }

    void keyVerification_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("withChecksums");
        QTest::addColumn<bool>("verified");

        const QByteArray known(16, 'k');
        QTest::newRow("known") << known << true << true;
        QTest::newRow("known, longer") << known + "extra" << true << true;
        QTest::newRow("unknown") << QByteArray(16, 'u') << true << false;
        QTest::newRow("none known, 16 bytes") << QByteArray(16, 'u') << false << true;
        QTest::newRow("none known, 15 bytes") << QByteArray(15, 'u') << false << false;
        QTest::newRow("empty") << QByteArray() << false << false;
    }

    void keyVerification()
    {
        QFETCH(QByteArray, key);
        QFETCH(bool, withChecksums);
        QFETCH(bool, verified);
        const QByteArray known(16, 'k');
        const QSet<QByteArray> checksums = withChecksums ? QSet<QByteArray>{checksumOf(known)} : QSet<QByteArray>{};
        // A nested document of the top-level folder's key, read as version 2; no path, so that
        // it sets up with the keys given even without checksums.
        QJsonObject part = encryptedPart(known);
        part.remove(QStringLiteral("keyChecksums"));
        const Metadata nested = read(_account, forge(part, known, {}, _account), FolderMetadata::Nested,
                                     RootEncryptedFolderInfo(QStringLiteral(""), known, known, checksums));
        QVERIFY(nested && nested->isValid());
        QCOMPARE(nested->verifyMetadataKey(key), verified);
    }

    void counter_data()
    {
        QTest::addColumn<QJsonValue>("counter");
        QTest::addColumn<quint64>("next");

        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << quint64(1);
        QTest::newRow("41") << QJsonValue(41) << quint64(42);
        QTest::newRow("negative") << QJsonValue(-5) << quint64(1);
        QTest::newRow("text") << QJsonValue(QStringLiteral("nonsense")) << quint64(1);
    }

    void counter()
    {
        QFETCH(QJsonValue, counter);
        QFETCH(quint64, next);
        const QByteArray key = EncryptionHelper::generateRandom(16);
        QJsonObject part = encryptedPart(key);
        if (counter.isUndefined())
            part.remove(QStringLiteral("counter"));
        else
            part.insert(QStringLiteral("counter"), counter);
        const Metadata root
                = read(_account,
                       forge(part, key, {userElement(QStringLiteral("alice"), _alice.certificatePem, key)}, _account));
        QVERIFY(root && root->isValid());
        QCOMPARE(root->newCounter(), next);
        // Writing does not raise it; the written document carries the next value.
        const Document written = write(*root);
        QCOMPARE(root->newCounter(), next);
        const Metadata readBack = read(_account, written);
        QVERIFY(readBack && readBack->isValid());
        QCOMPARE(readBack->newCounter(), next + 1);
    }

    // Only the text before the first "|" is the cipher text; the tag member is not consulted.
    void cipherTextForms()
    {
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const QJsonObject files{
                {QStringLiteral("enc"),
                 QJsonObject{
                         {QStringLiteral("filename"), QStringLiteral("f.txt")},
                         {QStringLiteral("mimetype"), QStringLiteral("inode/directory")},
                         {QStringLiteral("key"), QString::fromLatin1(QByteArray(16, 'a').toBase64())},
                         {QStringLiteral("initializationVector"), QString::fromLatin1(QByteArray(16, 'i').toBase64())},
                         {QStringLiteral("nonce"), QString::fromLatin1(QByteArray(16, 'n').toBase64())},
                         {QStringLiteral("authenticationTag"), QString::fromLatin1(QByteArray(16, 't').toBase64())}}}};
        Document document = forge(encryptedPart(key, files), key,
                                  {userElement(QStringLiteral("alice"), _alice.certificatePem, key)}, _account);
        QJsonObject json = parse(document.text);
        QJsonObject metadata = json.value(QStringLiteral("metadata")).toObject();
        const QString cipherText = metadata.value(QStringLiteral("ciphertext")).toString();
        metadata.insert(QStringLiteral("ciphertext"), cipherText.left(cipherText.indexOf(QLatin1Char('|'))));
        metadata.insert(QStringLiteral("authenticationTag"), QStringLiteral("anything"));
        json.insert(QStringLiteral("metadata"), metadata);
        document = sign(QJsonDocument(json).toJson(QJsonDocument::Compact), _account);

        const Metadata root = read(_account, document);
        QVERIFY(root && root->isValid());
        const auto entry = root->files().value(0);
        QCOMPARE(entry.originalFilename, QStringLiteral("f.txt"));
        // "initializationVector" before "nonce"; a file entry's directory type in its usual form.
        QCOMPARE(entry.initializationVector, QByteArray(16, 'i'));
        QCOMPARE(entry.mimetype, QByteArray("httpd/unix-directory"));
    }

    void badEntries_data()
    {
        QTest::addColumn<QJsonObject>("files");
        QTest::addColumn<QJsonObject>("folders");

        const auto file = [](const QJsonValue &name) {
            return QJsonObject{{QStringLiteral("filename"), name}, {QStringLiteral("mimetype"), QStringLiteral("a/b")}};
        };
        QTest::newRow("file without name") << QJsonObject{{QStringLiteral("e"), file(QString())}} << QJsonObject();
        QTest::newRow("file with slash") << QJsonObject{{QStringLiteral("e"), file(QStringLiteral("../x"))}}
                                         << QJsonObject();
        QTest::newRow("folder without name") << QJsonObject() << QJsonObject{{QStringLiteral("d"), QString()}};
        QTest::newRow("folder named ..") << QJsonObject() << QJsonObject{{QStringLiteral("d"), QStringLiteral("..")}};
        QTest::newRow("folder name not a text") << QJsonObject() << QJsonObject{{QStringLiteral("d"), 5}};
    }

    void badEntries()
    {
        QFETCH(QJsonObject, files);
        QFETCH(QJsonObject, folders);
        const QByteArray key = EncryptionHelper::generateRandom(16);
        QJsonObject part = encryptedPart(key, files);
        part.insert(QStringLiteral("folders"), folders);
        const Metadata root
                = read(_account,
                       forge(part, key, {userElement(QStringLiteral("alice"), _alice.certificatePem, key)}, _account));
        QVERIFY(root);
        QVERIFY(!root->isValid());
        QVERIFY(root->files().isEmpty());
    }

    void items()
    {
        const Metadata root = newTopLevel(_account);
        QVERIFY(root && root->isValid());
        const auto a = fileEntry(QStringLiteral("a"));
        const auto b = fileEntry(QStringLiteral("b"));
        auto newerA = fileEntry(QStringLiteral("a"));
        QVERIFY(root->addEncryptedFile(a));
        QVERIFY(root->addEncryptedFile(b));
        QCOMPARE(root->fileNamed(QStringLiteral("a"))->encryptedFilename, a.encryptedFilename);
        QVERIFY(root->addEncryptedFile(newerA));
        QCOMPARE(root->files().size(), 2);
        QCOMPARE(root->files().at(0).originalFilename, QStringLiteral("b"));
        QCOMPARE(root->files().at(1).encryptedFilename, newerA.encryptedFilename);
        QCOMPARE(root->fileNamed(QStringLiteral("a"))->encryptedFilename, newerA.encryptedFilename);
        QVERIFY(!root->fileNamed(QStringLiteral("missing")));
        QVERIFY(!root->addEncryptedFile(fileEntry(QStringLiteral("x/y"))));
        QVERIFY(!root->removeEncryptedFile(QStringLiteral("missing")));
        QVERIFY(root->removeEncryptedFile(QStringLiteral("b")));
        QCOMPARE(root->files().size(), 1);
        QVERIFY(!root->fileNamed(QStringLiteral("b")));
        QCOMPARE(root->fileNamed(QStringLiteral("a"))->encryptedFilename, newerA.encryptedFilename);
        const auto c = fileEntry(QStringLiteral("c"));
        QVERIFY(root->addEncryptedFiles({c, fileEntry(QStringLiteral("d"))}));
        QCOMPARE(root->fileNamed(QStringLiteral("c"))->encryptedFilename, c.encryptedFilename);
        root->removeAllEncryptedFiles();
        QVERIFY(root->files().isEmpty());
        QVERIFY(!root->fileNamed(QStringLiteral("a")));

        // An object that failed its set-up takes nothing and writes nothing.
        const Metadata invalid = read(_account, {QByteArray(R"({"version":"2.0","users":[]})"), QByteArray("c2ln")});
        QVERIFY(invalid && !invalid->isValid());
        QVERIFY(!invalid->addEncryptedFile(a));
        QVERIFY(invalid->encryptedMetadata().isEmpty());
    }

    // A folder read again under the lock that follows this client's own commit is known by its
    // text: the same text and signature, and nothing changed since, give this object back.
    void writtenDocumentKnown_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("known");
        QTest::newRow("as written") << "" << true;
        QTest::newRow("another signature") << "signature" << false;
        QTest::newRow("a drop added by the server") << "drop" << false;
        QTest::newRow("an item added since") << "item" << false;
        QTest::newRow("counted past since") << "counter" << false;
        QTest::newRow("made new") << "new" << false;
    }

    void writtenDocumentKnown()
    {
        QFETCH(QString, change);
        QFETCH(bool, known);
        const Metadata created = newTopLevel(_account);
        QVERIFY(created && created->addEncryptedFile(fileEntry(QStringLiteral("a.txt"))));
        const Document first = write(*created);
        const Metadata metadata = change == QLatin1String("new") ? nullptr : read(_account, first);
        FolderMetadata &writer = metadata ? *metadata : *created;
        QVERIFY(writer.isValid() && writer.addEncryptedFile(fileEntry(QStringLiteral("b.txt"))));
        Document written = write(writer);
        QVERIFY(!written.text.isEmpty());
        // As the next lock counts past the commit.
        writer.raiseCounterToLock(writer.newCounter() + 1);
        if (change == QLatin1String("signature"))
            written.signature = first.signature;
        if (change == QLatin1String("drop")) {
            QJsonObject object = parse(written.text);
            object.insert(QStringLiteral("filedrop"),
                          QJsonObject{{QStringLiteral("d1"), dropEntry(QStringLiteral("x.txt"), {alice()})}});
            written.text = QJsonDocument(object).toJson();
        }
        if (change == QLatin1String("item"))
            QVERIFY(writer.addEncryptedFile(fileEntry(QStringLiteral("c.txt"))));
        if (change == QLatin1String("counter"))
            writer.raiseCounterToLock(writer.newCounter() + 1);
        QCOMPARE(writer.isWrittenDocument(ocsReply(written.text), written.signature), known);
    }

    void users()
    {
        const Metadata root = newTopLevel(_account);
        QVERIFY(root && root->isValid());
        const QByteArray firstKey = root->binaryMetadataKeyForEncryption();
        QVERIFY(root->addUser(QStringLiteral("bob"), _bob.certificate(), FolderMetadata::SoftwareBrackwindCertificate));
        const QByteArray secondKey = root->binaryMetadataKeyForEncryption();
        QVERIFY(secondKey != firstKey);
        // The same user again: replaced, and the key rotates all the same.
        QVERIFY(root->addUser(QStringLiteral("bob"), _bob.certificate(), FolderMetadata::SoftwareBrackwindCertificate));
        QVERIFY(root->binaryMetadataKeyForEncryption() != secondKey);
        // An unknown user: removed nonetheless, with a new key.
        const QByteArray thirdKey = root->binaryMetadataKeyForEncryption();
        QVERIFY(root->removeUser(QStringLiteral("nobody")));
        QVERIFY(root->binaryMetadataKeyForEncryption() != thirdKey);
        QCOMPARE(root->keyChecksums().size(), 4);
        // The key read stays the one the document was read with.
        QCOMPARE(root->binaryMetadataKeyForDecryption(), firstKey);

        QVERIFY(!root->addUser(QString(), _bob.certificate(), FolderMetadata::SoftwareBrackwindCertificate));
        QVERIFY(!root->addUser(QStringLiteral("dave"), QSslCertificate(),
                               FolderMetadata::SoftwareBrackwindCertificate));
        QVERIFY(!root->removeUser(QString()));

        // bob can read what is written now, with the newest key.
        const Document document = write(*root);
        const QJsonArray written = parse(document.text).value(QStringLiteral("users")).toArray();
        QCOMPARE(written.size(), 2);
        const Metadata asBob = read(_bobAccount, document);
        QVERIFY(asBob && asBob->isValid());
        QCOMPARE(asBob->binaryMetadataKeyForDecryption(), root->binaryMetadataKeyForEncryption());

        // Once removed, bob's copy is gone and the key he knew is no longer used.
        QVERIFY(root->removeUser(QStringLiteral("bob")));
        const Document withoutBob = write(*root);
        QCOMPARE(parse(withoutBob.text).value(QStringLiteral("users")).toArray().size(), 1);
        const Metadata bobAfterwards = read(_bobAccount, withoutBob);
        QVERIFY(bobAfterwards && !bobAfterwards->isValid());

        // Nested folders have no users.
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const Metadata nested = read(_account, {}, FolderMetadata::Nested,
                                     RootEncryptedFolderInfo(QStringLiteral("top"), key, key, {checksumOf(key)}));
        QVERIFY(nested && nested->isValid());
        QVERIFY(!nested->addUser(QStringLiteral("bob"), _bob.certificate(),
                                 FolderMetadata::SoftwareBrackwindCertificate));
        QVERIFY(!nested->removeUser(QStringLiteral("bob")));
    }

    // A user whose copy of the new key cannot be made would keep only the old one; the write
    // fails rather than leave that user behind unnoticed.
    void userKeyNotReencrypted()
    {
        const QByteArray key = EncryptionHelper::generateRandom(16);
        QJsonObject broken = userElement(QStringLiteral("bob"), _bob.certificatePem, key);
        broken.insert(QStringLiteral("certificate"),
                      QStringLiteral("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
        const Document document
                = forge(encryptedPart(key), key,
                        {userElement(QStringLiteral("alice"), _alice.certificatePem, key), broken}, _account);
        const Metadata root = read(_account, document);
        QVERIFY(root && root->isValid());
        QVERIFY(root->encryptedMetadata().isEmpty());
        QVERIFY(!root->addUser(QStringLiteral("carol"), _bob.certificate(),
                               FolderMetadata::SoftwareBrackwindCertificate));
        // Without that user, the write goes through.
        QVERIFY(root->removeUser(QStringLiteral("bob")));
        QVERIFY(!root->encryptedMetadata().isEmpty());
    }

    void noFileDrop_data()
    {
        QTest::addColumn<bool>("withObject");
        QTest::newRow("absent") << false;
        QTest::newRow("empty") << true;
    }

    void noFileDrop()
    {
        QFETCH(bool, withObject);
        const Metadata root = newTopLevel(_account);
        QVERIFY(root && root->isValid());
        Document document = write(*root);
        if (withObject)
            document = withFileDrop({}, {});
        const Metadata readBack = read(_account, document);
        QVERIFY(readBack && readBack->isValid());
        QVERIFY(!readBack->isFileDropPresent());
        QVERIFY(!mergeDrops(*readBack));
        QVERIFY(!parse(readBack->encryptedMetadata()).contains(QStringLiteral("filedrop")));
    }

    // Drops wait in the document until merged: a write before the merge passes them on, and
    // the merge takes out only what it merged, leaving the drops for other users.
    void fileDropKeptUntilMerged()
    {
        const QJsonObject fileDrop{{QStringLiteral("d1"), dropEntry(QStringLiteral("x.txt"), {alice(), bob()})},
                                   {QStringLiteral("d2"), dropEntry(QStringLiteral("x.txt"), {alice()})},
                                   {QStringLiteral("d3"), dropEntry(QStringLiteral("for-bob.txt"), {bob()})}};
        const Document document = withFileDrop({QStringLiteral("kept.txt")}, fileDrop, true);
        const Metadata root = read(_account, document);
        QVERIFY(root && root->isValid());
        QVERIFY(root->isFileDropPresent());

        const QJsonObject writtenBefore = parse(root->encryptedMetadata());
        QCOMPARE(writtenBefore.value(QStringLiteral("filedrop")).toObject(), fileDrop);

        // Read, the drops are not decrypted yet.
        QVERIFY(!root->moveFromFileDropToFiles());
        QCOMPARE(plainNames(*root), QStringList{"kept.txt"});
        QVERIFY(mergeDrops(*root));
        QVERIFY(!root->isFileDropPresent());
        QCOMPARE(plainNames(*root), (QStringList{"kept.txt", "x.txt", "x (2).txt"}));
        QCOMPARE(root->files().at(1).encryptedFilename, QStringLiteral("d1"));
        QCOMPARE(root->files().at(1).encryptionKey, QByteArray(16, 'f'));
        QCOMPARE(root->files().at(1).initializationVector, QByteArray(16, 'n'));

        const Document written = write(*root);
        const QJsonObject left = parse(written.text).value(QStringLiteral("filedrop")).toObject();
        QCOMPARE(left.keys(), QStringList{"d3"});
        QCOMPARE(left.value(QStringLiteral("d3")), fileDrop.value(QStringLiteral("d3")));

        // bob finds his drop there, and the merged files among the items.
        const Metadata asBob = read(_bobAccount, written);
        QVERIFY(asBob && asBob->isValid());
        QVERIFY(asBob->isFileDropPresent());
        QVERIFY(mergeDrops(*asBob));
        QStringList bobsNames = plainNames(*asBob);
        QCOMPARE(bobsNames.takeLast(), QStringLiteral("for-bob.txt"));
        bobsNames.sort(); // read back in the order of their random encrypted names
        QCOMPARE(bobsNames, (QStringList{"kept.txt", "x (2).txt", "x.txt"}));
        QVERIFY(!parse(asBob->encryptedMetadata()).contains(QStringLiteral("filedrop")));
    }

    void droppedName_data()
    {
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("merged");

        QTest::newRow("free") << "new.txt" << QStringList{"other.txt"} << "new.txt";
        QTest::newRow("no extension") << "notes" << QStringList{"notes"} << "notes (2)";
        QTest::newRow("leading dot only") << ".profile" << QStringList{".profile"} << ".profile (2)";
        QTest::newRow("last dot") << "a.b.c" << QStringList{"a.b.c"} << "a.b (2).c";
        QTest::newRow("next free number")
                << "report.pdf" << QStringList{"report.pdf", "report (2).pdf"} << "report (3).pdf";
        QTest::newRow("case differs") << "Report.pdf" << QStringList{"report.pdf"} << "Report.pdf";
    }

    void droppedName()
    {
        QFETCH(QString, dropped);
        QFETCH(QStringList, existing);
        QFETCH(QString, merged);
        const Metadata root
                = read(_account, withFileDrop(existing, {{QStringLiteral("drop"), dropEntry(dropped, {alice()})}}));
        QVERIFY(root && root->isValid());
        QVERIFY(mergeDrops(*root));
        QStringList names = plainNames(*root);
        QCOMPARE(names.takeLast(), merged);
        names.sort();
        existing.sort();
        QCOMPARE(names, existing);
    }

    // Drops of one name take the next free number each, past the names already there and
    // those of the drops before them.
    void dropsOfOneName()
    {
        const QJsonObject fileDrop{{QStringLiteral("d1"), dropEntry(QStringLiteral("x.txt"), {alice()})},
                                   {QStringLiteral("d2"), dropEntry(QStringLiteral("x.txt"), {alice()})},
                                   {QStringLiteral("d3"), dropEntry(QStringLiteral("x (2).txt"), {alice()})},
                                   {QStringLiteral("d4"), dropEntry(QStringLiteral("x.txt"), {alice()})}};
        const Metadata root
                = read(_account, withFileDrop({QStringLiteral("x.txt"), QStringLiteral("x (3).txt")}, fileDrop));
        QVERIFY(root && root->isValid());
        QVERIFY(mergeDrops(*root));
        const QStringList names = plainNames(*root);
        QCOMPARE(names.mid(2), (QStringList{"x (2).txt", "x (4).txt", "x (2) (2).txt", "x (5).txt"}));
    }

    // A drop is a file, whatever its mimetype says: merged as a folder, it was written without
    // its key, and no device could read its content any more.
    void fileDropOfAFolderMimetype_data()
    {
        QTest::addColumn<QByteArray>("mimetype");
        QTest::newRow("httpd/unix-directory") << QByteArray("httpd/unix-directory");
        QTest::newRow("inode/directory") << QByteArray("inode/directory");
    }

    void fileDropOfAFolderMimetype()
    {
        QFETCH(QByteArray, mimetype);
        const Metadata root = read(
                _account,
                withFileDrop({QStringLiteral("kept.txt")},
                             {{QStringLiteral("drop"), dropEntry(QStringLiteral("dropped"), {alice()}, mimetype)}}));
        QVERIFY(root && root->isValid());
        QVERIFY(mergeDrops(*root));

        // A second device reads what was written, and writes it on.
        const Metadata secondDevice = read(_account, write(*root));
        QVERIFY(secondDevice && secondDevice->isValid());
        const Metadata third = read(_account, write(*secondDevice));
        QVERIFY(third && third->isValid());
        const FolderMetadata::EncryptedFile *dropped = third->fileNamed(QStringLiteral("dropped"));
        QVERIFY(dropped);
        QCOMPARE(dropped->encryptedFilename, QStringLiteral("drop"));
        QCOMPARE(dropped->encryptionKey, QByteArray(16, 'f'));
        QCOMPARE(dropped->initializationVector, QByteArray(16, 'n'));
        QCOMPARE(dropped->authenticationTag, QByteArray(16, 't'));
        QVERIFY(!dropped->isDirectory());
    }

    // A drop that does not merge is set aside alone: the others are merged, it stays in the
    // document as it came.
    void fileDropMergeFails_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("payload not decryptable") << "ciphertext";
        QTest::newRow("payload without name") << "filename";
        QTest::newRow("payload without mime type") << "mimetype";
    }

    void fileDropMergeFails()
    {
        QFETCH(QString, fault);
        QJsonObject broken = fault == QLatin1String("filename") ? dropEntry(QString(), {alice()})
                : fault == QLatin1String("mimetype")            ? dropEntry(QStringLiteral("m"), {alice()}, {})
                                                                : dropEntry(QStringLiteral("c"), {alice()});
        if (fault == QLatin1String("ciphertext"))
            broken.insert(fault, QString::fromLatin1(QByteArray(64, 'x').toBase64()));
        const QJsonObject fileDrop{{QStringLiteral("d1"), dropEntry(QStringLiteral("one"), {alice()})},
                                   {QStringLiteral("d2"), broken},
                                   {QStringLiteral("d3"), dropEntry(QStringLiteral("three"), {alice()})}};
        const Metadata root = read(_account, withFileDrop({QStringLiteral("kept")}, fileDrop));
        QVERIFY(root && root->isValid());
        QStringList setAside;
        QVERIFY(mergeDrops(*root, &setAside));
        QCOMPARE(setAside, QStringList{"d2"});
        QCOMPARE(plainNames(*root), (QStringList{"kept", "one", "three"}));
        QVERIFY(!root->isFileDropPresent());
        QCOMPARE(parse(root->encryptedMetadata()).value(QStringLiteral("filedrop")).toObject(),
                 (QJsonObject{{QStringLiteral("d2"), broken}}));
    }

    // A document is parsed on a thread of the pool, never on the event loop's: anyone allowed
    // to drop files can make it megabytes long. While the pool has no thread free, the set-up
    // waits and the event loop runs on.
    void documentParsedOffTheEventLoop()
    {
        const Document document = withFileDrop({QStringLiteral("kept.txt")},
                                               {{QStringLiteral("d1"), dropEntry(QStringLiteral("x.txt"), {alice()})}});
        PoolHeld pool;
        FolderMetadata metadata(_account, QStringLiteral("/"), ocsReply(document.text),
                                RootEncryptedFolderInfo::makeDefault(), document.signature, FolderMetadata::Root);
        QSignalSpy setUp(&metadata, &FolderMetadata::setupComplete);
        runEventLoopAWhile();
        QCOMPARE(setUp.count(), 0);

        pool.release();
        QVERIFY(setUp.wait(30000));
        QVERIFY(metadata.isValid());
        QCOMPARE(plainNames(metadata), QStringList{"kept.txt"});
        QVERIFY(metadata.isFileDropPresent());
    }

    // What discovery checks of a reply before reading it is found off the event loop too.
    void replyOutlinedOffTheEventLoop_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("holdsDocument");
        QTest::addColumn<int>("version");
        const Document document = withFileDrop({}, {});
        QTest::newRow("a version 2 document") << ocsReply(document.text) << true << int(FolderMetadata::Version2_0);
        QTest::newRow("a page") << QByteArray("<html>busy</html>") << false << int(FolderMetadata::VersionUndefined);
    }
    void replyOutlinedOffTheEventLoop()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, holdsDocument);
        QFETCH(int, version);
        PoolHeld pool;
        QObject context;
        std::optional<FolderMetadata::ReplyOutline> outline;
        FolderMetadata::outlineReply(reply, &context,
                                     [&outline](const FolderMetadata::ReplyOutline &answer) { outline = answer; });
        runEventLoopAWhile();
        QVERIFY(!outline);

        pool.release();
        QTRY_VERIFY_WITH_TIMEOUT(outline.has_value(), 30000);
        QCOMPARE(outline->holdsDocument, holdsDocument);
        QCOMPARE(int(outline->version), version);
        QCOMPARE(outline->holdsDocument, FolderMetadata::holdsDocument(reply));
        QCOMPARE(outline->version, FolderMetadata::setupVersionFromExistingMetadata(reply));
    }

    // A drop set aside before is left out when the document is read again: nothing waits.
    void fileDropSetAsideBefore()
    {
        const QJsonObject fileDrop{{QStringLiteral("d1"), dropEntry(QStringLiteral("one"), {alice()})},
                                   {QStringLiteral("d2"), dropEntry(QStringLiteral("two"), {alice()})}};
        const Document document = withFileDrop({QStringLiteral("kept")}, fileDrop);
        const Metadata root = read(_account, document);
        QVERIFY(root && root->isValid());
        root->leaveOutFileDrops({QStringLiteral("d1")});
        QVERIFY(root->isFileDropPresent());
        QStringList setAside;
        QVERIFY(mergeDrops(*root, &setAside));
        QVERIFY(setAside.isEmpty());
        QCOMPARE(plainNames(*root), (QStringList{"kept", "two"}));
        QCOMPARE(parse(root->encryptedMetadata()).value(QStringLiteral("filedrop")).toObject().keys(),
                 QStringList{"d1"});

        const Metadata again = read(_account, document);
        QVERIFY(again && again->isValid());
        again->leaveOutFileDrops({QStringLiteral("d1"), QStringLiteral("d2")});
        QVERIFY(!again->isFileDropPresent());
    }

    // A drop under the server name of an item the document holds would replace that item's
    // name and key at the next write, and so remove the item: the merge refuses it.
    void fileDropUnderAnItemsServerName()
    {
        Document document = withFileDrop({QStringLiteral("kept.txt")}, {});
        const Metadata before = read(_account, document);
        QVERIFY(before && before->isValid());
        const FolderMetadata::EncryptedFile kept = before->files().first();
        QJsonObject json = parse(document.text);
        json.insert(QStringLiteral("filedrop"),
                    QJsonObject{{kept.encryptedFilename, dropEntry(QStringLiteral("other.txt"), {alice()})}});
        document.text = QJsonDocument(json).toJson();

        const Metadata root = read(_account, document);
        QVERIFY(root && root->isValid());
        QVERIFY(root->isFileDropPresent());
        QStringList setAside;
        QVERIFY(!mergeDrops(*root, &setAside));
        QCOMPARE(setAside, QStringList{kept.encryptedFilename});
        const Metadata readBack = read(_account, write(*root));
        QVERIFY(readBack && readBack->isValid());
        QCOMPARE(plainNames(*readBack), QStringList{"kept.txt"});
        QCOMPARE(readBack->files().first().encryptedFilename, kept.encryptedFilename);
        QCOMPARE(readBack->files().first().encryptionKey, kept.encryptionKey);
    }

    // Anyone allowed to drop can write an entry that does not read: the folder's document is
    // taken all the same, and the drop set aside when merged.
    void fileDropUnreadable_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("forOwnUser");
        QTest::newRow("own key not decryptable") << "encryptedFiledropKey" << true;
        QTest::newRow("no nonce") << "nonce" << true;
        QTest::newRow("no nonce, for another user") << "nonce" << false;
        QTest::newRow("no tag") << "authenticationTag" << true;
        QTest::newRow("no cipher text, for another user") << "ciphertext" << false;
    }

    void fileDropUnreadable()
    {
        QFETCH(QString, fault);
        QFETCH(bool, forOwnUser);
        QJsonObject entry = dropEntry(QStringLiteral("x"), {forOwnUser ? alice() : bob()});
        if (fault == QLatin1String("encryptedFiledropKey")) {
            QJsonArray users = entry.value(QStringLiteral("users")).toArray();
            QJsonObject user = users.at(0).toObject();
            user.insert(fault, QString::fromLatin1(QByteArray(256, 'k').toBase64()));
            users.replace(0, user);
            entry.insert(QStringLiteral("users"), users);
        } else {
            entry.remove(fault);
        }
        const Metadata root = read(_account, withFileDrop({}, {{QStringLiteral("drop"), entry}}));
        QVERIFY(root && root->isValid());
        const QStringList keptDrops{QStringLiteral("drop")};
        if (!forOwnUser) {
            QVERIFY(!root->isFileDropPresent());
            QCOMPARE(parse(root->encryptedMetadata()).value(QStringLiteral("filedrop")).toObject().keys(), keptDrops);
            return;
        }
        // Reading decrypts no drop: one private-key operation each, they would hold up every
        // read of the folder. The drop is set aside alone, off the event loop's thread.
        QVERIFY(root->isFileDropPresent());
        static std::atomic_int onEventLoopThread = 0;
        static std::atomic_int elsewhere = 0;
        onEventLoopThread = 0;
        elsewhere = 0;
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                                                    const QString &message) {
            if (message.contains(QLatin1String("encryptedFiledropKey decryption failed")))
                ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? onEventLoopThread : elsewhere);
        });
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        QStringList setAside;
        QVERIFY(!mergeDrops(*root, &setAside));
        QCOMPARE(setAside, keptDrops);
        QCOMPARE(elsewhere.load(), 1);
        QCOMPARE(onEventLoopThread.load(), 0);
        QVERIFY(!root->isFileDropPresent());
        QCOMPARE(parse(root->encryptedMetadata()).value(QStringLiteral("filedrop")).toObject().keys(), keptDrops);
    }

    // A legacy document as this client writes it reads back whole, in whatever order the items
    // were added.
    void legacyRoundTrip_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<int>("status");
        QTest::newRow("1.0") << "1.0" << int(EncryptionStatusEnums::ItemEncryptionStatus::Encrypted);
        QTest::newRow("1.2") << "1.2" << int(EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2);
    }

    void legacyRoundTrip()
    {
        QFETCH(QString, apiVersion);
        QFETCH(int, status);
        setApiVersion(apiVersion);
        for (const auto type : {FolderMetadata::Root, FolderMetadata::Nested}) {
            const Metadata created = read(_account, {}, type, RootEncryptedFolderInfo(QString()));
            QVERIFY(created && created->isValid());
            const QByteArray key = created->binaryMetadataKeyForEncryption();
            QCOMPARE(key.size(), 16);
            auto z = fileEntry(QStringLiteral("z.txt"));
            z.encryptedFilename = QStringLiteral("zzzz");
            auto a = fileEntry(QStringLiteral("a.txt"));
            a.encryptedFilename = QStringLiteral("aaaa");
            QVERIFY(created->addEncryptedFile(z));
            QVERIFY(created->addEncryptedFile(a));
            auto dir = fileEntry(QStringLiteral("dir"), "inode/directory");
            dir.encryptedFilename = QStringLiteral("0000");
            QVERIFY(created->addEncryptedFile(dir));
            const QByteArray text = created->encryptedMetadata();
            QVERIFY(!text.isEmpty());
            QCOMPARE(int(created->encryptedMetadataEncryptionStatus()), status);
            QVERIFY(!text.contains("a.txt"));
            QCOMPARE(parse(text)
                             .value(QStringLiteral("metadata"))
                             .toObject()
                             .value(QStringLiteral("version"))
                             .toDouble(),
                     apiVersion.toDouble());

            const Metadata readBack = read(_account, {text, {}}, type, RootEncryptedFolderInfo(QString()));
            QVERIFY(readBack && readBack->isValid());
            QCOMPARE(int(readBack->existingMetadataEncryptionStatus()), status);
            QCOMPARE(readBack->binaryMetadataKeyForDecryption(), key);
            QCOMPARE(readBack->binaryMetadataKeyForEncryption(), key);
            const auto files = readBack->files();
            QCOMPARE(files.size(), 3);
            QCOMPARE(files.at(1).originalFilename, QStringLiteral("a.txt"));
            QCOMPARE(files.at(1).encryptionKey, a.encryptionKey);
            QCOMPARE(files.at(1).initializationVector, a.initializationVector);
            QCOMPARE(files.at(1).authenticationTag, a.authenticationTag);
            QCOMPARE(files.at(2).originalFilename, QStringLiteral("z.txt"));
            QCOMPARE(files.at(0).mimetype, QByteArray("httpd/unix-directory"));
        }
    }

    // Where a legacy document's key comes from.
    void legacyKeySource_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("withMetadataKey");
        QTest::addColumn<QStringList>("numberedKeys"); // the one named last holds the key
        QTest::addColumn<bool>("valid");

        QTest::newRow("1.0, metadataKey wins") << "1.0" << true << QStringList{"0", "1"} << true;
        QTest::newRow("1.0, last of 0 1 2") << "1.0" << false << QStringList{"0", "1", "2"} << true;
        QTest::newRow("1.0, 9 sorts after 10") << "1.0" << false << QStringList{"10", "9"} << true;
        QTest::newRow("1.1, numbered keys") << "1.1" << false << QStringList{"0"} << true;
        QTest::newRow("1.0, no key") << "1.0" << false << QStringList{} << false;
        QTest::newRow("1.2, numbered keys only") << "1.2" << false << QStringList{"0"} << false;
    }

    void legacyKeySource()
    {
        QFETCH(QString, version);
        QFETCH(bool, withMetadataKey);
        QFETCH(QStringList, numberedKeys);
        QFETCH(bool, valid);
        const QByteArray key = EncryptionHelper::generateRandom(16);
        QJsonObject metadata{{QStringLiteral("version"), version.toDouble()}};
        if (withMetadataKey)
            metadata.insert(QStringLiteral("metadataKey"), legacyKeyText(key, 3));
        QJsonObject numbered;
        QStringList sorted = numberedKeys;
        sorted.sort();
        for (const QString &name : numberedKeys) {
            const bool holdsKey = !withMetadataKey && name == sorted.constLast();
            numbered.insert(name, legacyKeyText(holdsKey ? key : EncryptionHelper::generateRandom(16), 2));
        }
        if (!numbered.isEmpty())
            metadata.insert(QStringLiteral("metadataKeys"), numbered);
        const QStringList names{QStringLiteral("enc1")};
        metadata.insert(
                QStringLiteral("checksum"),
                QString::fromLatin1(legacyChecksum(names, metadata.value(QStringLiteral("metadataKey")).toString())));
        const QJsonObject document{
                {QStringLiteral("metadata"), metadata},
                {QStringLiteral("files"), QJsonObject{{names.at(0), legacyFile(QStringLiteral("f"), key)}}}};
        const Metadata root = read(_account, {QJsonDocument(document).toJson(), {}});
        QVERIFY(root);
        QCOMPARE(root->isValid(), valid);
        if (valid) {
            QCOMPARE(root->binaryMetadataKeyForDecryption(), key);
            QCOMPARE(plainNames(*root), QStringList{"f"});
        }
    }

    // The 1.2 checksum binds the key to the item names and the mnemonic.
    void legacyChecksum_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("skipValidation");
        QTest::addColumn<bool>("valid");
        // A nested folder below a version-2 top-level folder: the checksum alone tells the
        // user's document from one the server made, so it must hold.
        QTest::addColumn<bool>("belowVersion2");

        QTest::newRow("1.2, matching") << "1.2"
                                       << "" << false << true << false;
        QTest::newRow("1.2, names in any order") << "1.2"
                                                 << "order" << false << true << false;
        QTest::newRow("1.2, wrong") << "1.2"
                                    << "wrong" << false << false << false;
        QTest::newRow("1.2, missing") << "1.2"
                                      << "missing" << false << false << false;
        QTest::newRow("1.2, an item renamed") << "1.2"
                                              << "renamed" << false << false << false;
        QTest::newRow("1.2, another mnemonic") << "1.2"
                                               << "mnemonic" << false << false << false;
        QTest::newRow("1.2, wrong, validation skipped") << "1.2"
                                                        << "wrong" << true << true << false;
        QTest::newRow("1.0, wrong") << "1.0"
                                    << "wrong" << false << true << false;
        QTest::newRow("1.0, missing") << "1.0"
                                      << "missing" << false << true << false;
        QTest::newRow("1.2, matching, below version 2") << "1.2"
                                                        << "" << false << true << true;
        QTest::newRow("1.2, wrong, validation skipped, below version 2") << "1.2"
                                                                         << "wrong" << true << false << true;
        QTest::newRow("1.0, missing, below version 2") << "1.0"
                                                       << "missing" << false << false << true;
    }

    void legacyChecksum()
    {
        QFETCH(QString, version);
        QFETCH(QString, fault);
        QFETCH(bool, skipValidation);
        QFETCH(bool, valid);
        QFETCH(bool, belowVersion2);
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const QString keyText = legacyKeyText(key, 3);
        QStringList names{QStringLiteral("b-enc"), QStringLiteral("a-enc")};
        QJsonObject files;
        for (const QString &name : names)
            files.insert(name, legacyFile(name + QStringLiteral(".txt"), key));
        QByteArray checksum = legacyChecksum(names, keyText);
        if (fault == QLatin1String("order"))
            checksum
                    = calcSha256(QString(mnemonic).remove(QLatin1Char(' ')).toUtf8() + "a-encb-enc" + keyText.toUtf8());
        else if (fault == QLatin1String("wrong"))
            checksum = calcSha256("something else");
        else if (fault == QLatin1String("renamed"))
            files.insert(QStringLiteral("c-enc"), files.take(QStringLiteral("a-enc")));
        else if (fault == QLatin1String("mnemonic"))
            checksum = calcSha256("other words" + names.join(QString()).toUtf8() + keyText.toUtf8());
        QJsonObject metadata{{QStringLiteral("version"), version.toDouble()}, {QStringLiteral("metadataKey"), keyText}};
        if (fault != QLatin1String("missing"))
            metadata.insert(QStringLiteral("checksum"), QString::fromLatin1(checksum));
        const QJsonObject document{{QStringLiteral("metadata"), metadata}, {QStringLiteral("files"), files}};

        _account->setSkipE2eeMetadataChecksumValidation(skipValidation);
        const auto reset = qScopeGuard([this] { _account->setSkipE2eeMetadataChecksumValidation(false); });
        const QByteArray topKey = EncryptionHelper::generateRandom(16);
        const Metadata root = belowVersion2
                ? read(_account, {QJsonDocument(document).toJson(), {}}, FolderMetadata::Nested,
                       RootEncryptedFolderInfo(QStringLiteral("top"), topKey, topKey, {checksumOf(topKey)}))
                : read(_account, {QJsonDocument(document).toJson(), {}});
        QVERIFY(root);
        QCOMPARE(root->isValid(), valid);
    }

    void legacyBadNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("dot dot") << "..";
    }

    void legacyBadNames()
    {
        QFETCH(QString, name);
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const QJsonObject metadata{{QStringLiteral("version"), 1.0},
                                   {QStringLiteral("metadataKey"), legacyKeyText(key, 3)}};
        const QJsonObject document{
                {QStringLiteral("metadata"), metadata},
                {QStringLiteral("files"), QJsonObject{{QStringLiteral("e"), legacyFile(name, key)}}}};
        const Metadata root = read(_account, {QJsonDocument(document).toJson(), {}});
        QVERIFY(root && !root->isValid());
    }

    // A legacy document's file drops go along through every write, legacy or version 2.
    void legacyFileDropCarried()
    {
        setApiVersion(QStringLiteral("1.2"));
        const QJsonObject fileDrop{{QStringLiteral("drop"), QJsonObject{{QStringLiteral("anything"), 1}}}};
        const Metadata created = read(_account, {}, FolderMetadata::Nested, RootEncryptedFolderInfo(QString()));
        QVERIFY(created && created->isValid());
        created->setFileDrop(fileDrop);
        const QByteArray legacy = created->encryptedMetadata();
        QCOMPARE(parse(legacy).value(QStringLiteral("filedrop")).toObject(), fileDrop);

        const Metadata readBack
                = read(_account, {legacy, {}}, FolderMetadata::Nested, RootEncryptedFolderInfo(QString()));
        QVERIFY(readBack && readBack->isValid());
        QVERIFY(!readBack->isFileDropPresent());
        QCOMPARE(parse(readBack->encryptedMetadata()).value(QStringLiteral("filedrop")).toObject(), fileDrop);

        setApiVersion(QStringLiteral("2.0"));
        const QByteArray migrated = readBack->encryptedMetadata();
        QCOMPARE(parse(migrated).value(QStringLiteral("version")).toString(), QStringLiteral("2.0"));
        QCOMPARE(parse(migrated).value(QStringLiteral("filedrop")).toObject(), fileDrop);
    }

    // On a version-2 server a legacy top-level document is written as version 2 with a new
    // key, once it has users.
    void legacyMigration()
    {
        setApiVersion(QStringLiteral("1.2"));
        const Metadata created = read(_account, {}, FolderMetadata::Root);
        QVERIFY(created && created->isValid());
        QVERIFY(created->addEncryptedFile(fileEntry(QStringLiteral("old.txt"))));
        const QByteArray legacy = created->encryptedMetadata();
        QVERIFY(!legacy.isEmpty());

        setApiVersion(QStringLiteral("2.0"));
        const Metadata root = read(_account, {legacy, {}});
        QVERIFY(root && root->isValid());
        QVERIFY(root->encryptedMetadataNeedUpdate());
        const QByteArray legacyKey = root->binaryMetadataKeyForDecryption();
        QVERIFY(root->encryptedMetadata().isEmpty());
        QVERIFY(root->binaryMetadataKeyForEncryption() != legacyKey);
        QVERIFY(root->addUser(QStringLiteral("alice"), _alice.certificate(),
                              FolderMetadata::SoftwareBrackwindCertificate));
        const Document version2 = write(*root);
        QVERIFY(!version2.text.isEmpty());
        const Metadata readBack = read(_account, version2);
        QVERIFY(readBack && readBack->isValid());
        QVERIFY(readBack->isVersion2AndUp());
        QCOMPARE(plainNames(*readBack), QStringList{"old.txt"});
        QVERIFY(readBack->binaryMetadataKeyForDecryption() != legacyKey);
    }

    // A legacy nested document below a version-2 top-level folder without a checksum is
    // refused, whether the reader finds that folder's document itself or is handed its keys:
    // anyone who knows the user's public key can write one. One of version 1.2, whose checksum
    // needs the mnemonic, is decrypted with its own key and written with the top-level folder's.
    void legacyNestedBelowVersion2()
    {
        setApiVersion(QStringLiteral("1.0"));
        const Metadata legacy = read(_account, {}, FolderMetadata::Nested, RootEncryptedFolderInfo(QString()));
        QVERIFY(legacy && legacy->isValid());
        QVERIFY(legacy->addEncryptedFile(fileEntry(QStringLiteral("old.txt"))));
        const QByteArray legacyKey = legacy->binaryMetadataKeyForEncryption();
        const QByteArray withoutChecksum = legacy->encryptedMetadata();
        setApiVersion(QStringLiteral("1.2"));
        const QByteArray legacyText = legacy->encryptedMetadata();

        setApiVersion(QStringLiteral("2.0"));
        const Metadata top = newTopLevel(_account);
        QVERIFY(top && top->isValid());
        putTopLevelOnServer(write(*top));
        const QByteArray topKey = top->binaryMetadataKeyForEncryption();

        for (const RootEncryptedFolderInfo &rootInfo :
             {RootEncryptedFolderInfo(QStringLiteral("top")),
              RootEncryptedFolderInfo(QStringLiteral("top"), topKey, topKey, top->keyChecksums())}) {
            ParvellTest::LogCapture log;
            const Metadata fetched = read(_account, {withoutChecksum, {}}, FolderMetadata::Nested, rootInfo);
            QVERIFY(fetched && !fetched->isValid());
            QVERIFY(fetched->files().isEmpty());
            QVERIFY(log.contains(
                    QStringLiteral("Could not setup legacy metadata below a version 2 top-level folder.")));
        }
        const Metadata fetched = read(_account, {legacyText, {}}, FolderMetadata::Nested,
                                      RootEncryptedFolderInfo(QStringLiteral("top")));
        QVERIFY(fetched && fetched->isValid());
        QCOMPARE(fetched->binaryMetadataKeyForEncryption(), topKey);

        const Metadata nested
                = read(_account, {legacyText, {}}, FolderMetadata::Nested,
                       RootEncryptedFolderInfo(QStringLiteral("top"), topKey, topKey, top->keyChecksums()));
        QVERIFY(nested && nested->isValid());
        QCOMPARE(nested->binaryMetadataKeyForDecryption(), legacyKey);
        QCOMPARE(nested->binaryMetadataKeyForEncryption(), topKey);
        const Document migrated = write(*nested);
        QVERIFY(!migrated.text.isEmpty());
        const Metadata readBack
                = read(_account, migrated, FolderMetadata::Nested,
                       RootEncryptedFolderInfo(QStringLiteral("top"), topKey, topKey, top->keyChecksums()));
        QVERIFY(readBack && readBack->isValid());
        QCOMPARE(plainNames(*readBack), QStringList{"old.txt"});
    }

    // Nothing decrypted reaches the log, at any level: not a plain name, not a file key, not a
    // metadata key.
    void noSecretsLogged()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.*=true"));
        const auto restoreRules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        ParvellTest::LogCapture capture;
        QList<QByteArray> secrets;
        const auto keep = [&secrets](const QByteArray &key) { secrets << key.toBase64() << key.toHex(); };

        // Version 2, with a merged drop and one whose payload lacks its mime type.
        auto file = fileEntry(QStringLiteral("secret-v2.txt"));
        keep(file.encryptionKey);
        const QJsonObject fileDrop{
                {QStringLiteral("d1"), dropEntry(QStringLiteral("secret-drop.txt"), {alice()})},
                {QStringLiteral("d2"), dropEntry(QStringLiteral("secret-typeless.txt"), {alice()}, {})}};
        const Metadata root = newTopLevel(_account);
        QVERIFY(root && root->addEncryptedFile(file));
        keep(root->binaryMetadataKeyForEncryption());
        Document document = write(*root);
        QJsonObject json = parse(document.text);
        json.insert(QStringLiteral("filedrop"), fileDrop);
        document.text = QJsonDocument(json).toJson();
        const Metadata readBack = read(_account, document);
        QVERIFY(readBack && readBack->isValid());
        QVERIFY(mergeDrops(*readBack));
        const Metadata oneDrop
                = read(_account, withFileDrop({}, {{QStringLiteral("d1"), fileDrop.value(QStringLiteral("d1"))}}));
        QVERIFY(oneDrop && mergeDrops(*oneDrop));

        // Legacy, read back and with a checksum that fails.
        setApiVersion(QStringLiteral("1.2"));
        const Metadata legacy = newTopLevel(_account);
        auto legacyFile = fileEntry(QStringLiteral("secret-legacy.txt"));
        keep(legacyFile.encryptionKey);
        QVERIFY(legacy && legacy->addEncryptedFile(legacyFile));
        keep(legacy->binaryMetadataKeyForEncryption());
        const QByteArray legacyText = legacy->encryptedMetadata();
        QVERIFY(read(_account, {legacyText, {}})->isValid());
        QJsonObject tampered = parse(legacyText);
        QJsonObject metadata = tampered.value(QStringLiteral("metadata")).toObject();
        metadata.insert(QStringLiteral("checksum"), QStringLiteral("0000"));
        tampered.insert(QStringLiteral("metadata"), metadata);
        QVERIFY(!read(_account, {QJsonDocument(tampered).toJson(), {}})->isValid());

        QVERIFY(capture.count(QStringLiteral("encrypted file")) > 0); // debug lines were on
        for (const auto &entry : capture.entries()) {
            QVERIFY2(!entry.message.contains(QLatin1String("secret-")), qPrintable(entry.message));
            for (const QByteArray &secret : std::as_const(secrets))
                QVERIFY2(!entry.message.contains(QString::fromLatin1(secret)), qPrintable(entry.message));
        }
    }

    void legacyVersionWithSignature()
    {
        const QByteArray document = R"({"metadata":{"version":1.2,"metadataKey":"AAAA"}})";
        const Metadata root = read(_account, {document, QByteArray("c2lnbmF0dXJl")});
        QVERIFY(root && !root->isValid());
    }
};

QTEST_GUILESS_MAIN(TestFolderMetadata)
#include "testfoldermetadata.moc"

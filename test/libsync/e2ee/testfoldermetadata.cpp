// The metadata document of an encrypted folder: reading, verifying, editing and writing it, and
// what a nested folder takes of its top-level folder.

#include "account.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "e2eetestutil.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "networktestutil.h"
#include "server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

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

// Waits for the set-up, which must be announced after the constructor returned, once.
bool setUp(FolderMetadata &metadata, QSignalSpy &spy)
{
    if (!spy.isEmpty()) {
        qWarning() << "setupComplete came during the constructor";
        return false;
    }
    if (!spy.wait(20000)) {
        qWarning() << "no setupComplete";
        return false;
    }
    QCoreApplication::processEvents();
    if (spy.count() != 1) {
        qWarning() << "setupComplete came" << spy.count() << "times";
        return false;
    }
    Q_UNUSED(metadata)
    return true;
}

struct Document
{
    QByteArray text;
    QByteArray signature;
};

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
        if (!setUp(*metadata, spy))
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
        QTest::newRow("string 3.0") << QByteArray(R"({"version":"3.0"})") << int(FolderMetadata::Version1);
        QTest::newRow("string 1.5") << QByteArray(R"({"version":"1.5"})") << int(FolderMetadata::Version1);
        QTest::newRow("missing") << QByteArray(R"({"metadata":{}})") << int(FolderMetadata::Version1);
        QTest::newRow("number 1.2 in metadata")
                << QByteArray(R"({"metadata":{"version":1.2}})") << int(FolderMetadata::Version1_2);
        QTest::newRow("number 1 in metadata")
                << QByteArray(R"({"metadata":{"version":1}})") << int(FolderMetadata::Version1);
        QTest::newRow("metadata's before the document's")
                << QByteArray(R"({"metadata":{"version":"1.2"},"version":"2.0"})") << int(FolderMetadata::Version1_2);
        QTest::newRow("boolean") << QByteArray(R"({"version":true})") << int(FolderMetadata::Version1);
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
        QTest::newRow("metadata") << "metadata"
                                  << QJsonValue(QJsonObject{{QStringLiteral("nonce"), QStringLiteral("AAAA")}})
                                  << false;
        QTest::newRow("version") << "version" << QJsonValue(QStringLiteral("2.1")) << false;
        QTest::newRow("a file drop") << "filedrop" << QJsonValue(QJsonObject{{QStringLiteral("x"), QJsonObject()}})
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
            metadata.insert(QStringLiteral("authenticationTag"), QStringLiteral("AAAA"));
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
        QVERIFY(root->addEncryptedFile(newerA));
        QCOMPARE(root->files().size(), 2);
        QCOMPARE(root->files().at(0).originalFilename, QStringLiteral("b"));
        QCOMPARE(root->files().at(1).encryptedFilename, newerA.encryptedFilename);
        QVERIFY(!root->addEncryptedFile(fileEntry(QStringLiteral("x/y"))));
        QVERIFY(!root->removeEncryptedFile(QStringLiteral("missing")));
        QVERIFY(root->removeEncryptedFile(QStringLiteral("b")));
        QCOMPARE(root->files().size(), 1);
        root->removeAllEncryptedFiles();
        QVERIFY(root->files().isEmpty());

        // An object that failed its set-up takes nothing and writes nothing.
        const Metadata invalid = read(_account, {QByteArray(R"({"version":"2.0","users":[]})"), QByteArray("c2ln")});
        QVERIFY(invalid && !invalid->isValid());
        QVERIFY(!invalid->addEncryptedFile(a));
        QVERIFY(invalid->encryptedMetadata().isEmpty());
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

    void legacyVersionWithSignature()
    {
        const QByteArray document = R"({"metadata":{"version":1.2,"metadataKey":"AAAA"}})";
        const Metadata root = read(_account, {document, QByteArray("c2lnbmF0dXJl")});
        QVERIFY(root && !root->isValid());
    }
};

QTEST_GUILESS_MAIN(TestFolderMetadata)
#include "testfoldermetadata.moc"

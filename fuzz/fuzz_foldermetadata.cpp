// The metadata document of an encrypted folder as the server hands it over, read by an account
// with its own key pair on the in-process test server. A fuzzer cannot forge a signature or a
// ciphertext, so the input is a document in which the target does what a writer holding the
// keys would do before it signs it:
//   "metadata": {"plain": X}           X (compact JSON, or the text of a string) is encrypted
//                                      under the folder key K into ciphertext, nonce and tag;
//   users[i]: "certificate": true      the account's certificate;
//             "encryptedMetadataKey": true   K encrypted for it;
//   filedrop.N: {"plain": X}           X encrypted under the drop's key (the bytes of
//                                      "plainKey" when it has 16 of them, else a fixed key), as
//                                      a dropping party writes it; in its users
//                                      "encryptedFiledropKey": true that key encrypted for the
//                                      account, {"key": T} the bytes of T instead;
//   "nonce", "authenticationTag" beside "plain" stay as given, however they fit;
//   legacy "metadata": {"metadataKey": true, "metadataKeys": {N: true}}  K as the legacy key
//                                      texts; files.N: {"encrypted": X}   X under K;
//   "signature": false                 no signature (else the account signs the result).
// A document with users is read as a top-level folder's, one without as a nested folder's below
// a top-level folder whose key is K. Each file drop for the account that reads is merged, the
// others are set aside and stay in the document. What is read is written and read back
// unchanged.

#include "account.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "fuzzsupport.h"
#include "networktestutil.h"
#include "server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSslCertificate>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <optional>

using namespace HKV;

namespace {

const QByteArray folderKey = QByteArray("0123456789abcdef");
const QByteArray dropKey = QByteArray("fedcba9876543210");
const QByteArray fixedNonce = QByteArray("nonce-of-sixteen");
const QString userId = QStringLiteral("admin");

struct Setup
{
    TestServer::Server server;
    AccountPtr account;
};

QByteArray pemOf(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

// A self-signed certificate of the user and its key, as PEM.
std::pair<QByteArray, QByteArray> makeIdentity()
{
    EVP_PKEY *key = EVP_RSA_gen(2048);
    X509 *certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -86400);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400L * 3650);
    const QByteArray commonName = userId.toUtf8();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1, 0);
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    X509_set_pubkey(certificate, key);
    X509_sign(certificate, key, EVP_sha256());
    BIO *keyOut = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(keyOut, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO *certificateOut = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certificateOut, certificate);
    std::pair<QByteArray, QByteArray> identity{pemOf(keyOut), pemOf(certificateOut)};
    BIO_free_all(keyOut);
    BIO_free_all(certificateOut);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return identity;
}

Setup &setup()
{
    static Setup *instance = [] {
        auto *s = new Setup;
        s->server.model.setEndToEndEncryption(QStringLiteral("2.0"));
        s->account = NetworkTest::inProcessAccount(s->server);
        s->account->setDavUser(userId);
        s->account->setCapabilities(s->server.model.capabilities.toVariantMap());
        const auto [privateKey, certificate] = makeIdentity();
        s->account->e2e()->setPrivateKey(privateKey);
        s->account->e2e()->setCertificate(QSslCertificate(certificate, QSsl::Pem));
        s->account->e2e()->setMnemonic(
                QStringLiteral("quarter fish spoon lunar ivory cabin pilot sketch amber violet crane ocean"));
        return s;
    }();
    return *instance;
}

QByteArray certificatePem(const Setup &s)
{
    return s.account->e2e()->getCertificate().toPem();
}

// The data encrypted for the account's own certificate, as the document carries it.
QString encryptedForSelf(const Setup &s, const QByteArray &data)
{
    const CertificateInformation certificate(CertificateInformation::SoftwareBrackwindCertificate, {},
                                             s.account->e2e()->getCertificate());
    return QString::fromLatin1(EncryptionHelper::encryptStringAsymmetric(certificate, s.account->e2e()->paddingMode(),
                                                                         *s.account->e2e(), data)
                                       .value_or(QByteArray()));
}

QByteArray plainBytes(const QJsonValue &plain)
{
    if (plain.isString())
        return plain.toString().toUtf8();
    if (plain.isObject())
        return QJsonDocument(plain.toObject()).toJson(QJsonDocument::Compact);
    if (plain.isArray())
        return QJsonDocument(plain.toArray()).toJson(QJsonDocument::Compact);
    return {};
}

// {"plain": X} as a version-2 encrypted part under the key; the metadata's own part carries its
// nonce after the ciphertext too, a file drop's does not.
void encryptPlain(QJsonObject &object, const QByteArray &key, bool nonceAfterCipherText)
{
    if (!object.contains(QLatin1String("plain")))
        return;
    QByteArray tag;
    const QByteArray cipherText = EncryptionHelper::gzipThenEncryptData(
            key, plainBytes(object.take(QLatin1String("plain"))), fixedNonce, tag);
    QByteArray text = cipherText.toBase64();
    if (nonceAfterCipherText)
        text += '|' + fixedNonce.toBase64();
    object.insert(QStringLiteral("ciphertext"), QString::fromLatin1(text));
    if (!object.contains(QLatin1String("nonce")))
        object.insert(QStringLiteral("nonce"), QString::fromLatin1(fixedNonce.toBase64()));
    if (!object.contains(QLatin1String("authenticationTag")))
        object.insert(QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64()));
}

void fillUsers(const Setup &s, QJsonObject &owner, const QString &keyMember, const QByteArray &key)
{
    if (!owner.value(QLatin1String("users")).isArray())
        return;
    QJsonArray users = owner.value(QLatin1String("users")).toArray();
    for (auto it = users.begin(); it != users.end(); ++it) {
        if (!it->isObject())
            continue;
        QJsonObject user = it->toObject();
        if (user.value(QLatin1String("certificate")) == QJsonValue(true))
            user.insert(QStringLiteral("certificate"), QString::fromLatin1(certificatePem(s)));
        const QJsonValue keyValue = user.value(keyMember);
        if (keyValue == QJsonValue(true))
            user.insert(keyMember, encryptedForSelf(s, key));
        else if (keyValue.isObject() && keyValue.toObject().value(QLatin1String("key")).isString())
            user.insert(keyMember,
                        encryptedForSelf(s, keyValue.toObject().value(QLatin1String("key")).toString().toUtf8()));
        *it = user;
    }
    owner.insert(QStringLiteral("users"), users);
}

struct Document
{
    QByteArray reply;
    QByteArray signature;
};

Document complete(const Setup &s, QJsonObject document)
{
    fillUsers(s, document, QStringLiteral("encryptedMetadataKey"), folderKey);

    if (document.value(QLatin1String("metadata")).isObject()) {
        QJsonObject metadata = document.value(QLatin1String("metadata")).toObject();
        encryptPlain(metadata, folderKey, true);
        if (metadata.value(QLatin1String("metadataKey")) == QJsonValue(true))
            metadata.insert(QStringLiteral("metadataKey"), encryptedForSelf(s, folderKey.toBase64().toBase64()));
        if (metadata.value(QLatin1String("metadataKeys")).isObject()) {
            QJsonObject keys = metadata.value(QLatin1String("metadataKeys")).toObject();
            for (auto it = keys.begin(); it != keys.end(); ++it) {
                if (it.value() == QJsonValue(true))
                    it.value() = encryptedForSelf(s, folderKey.toBase64());
            }
            metadata.insert(QStringLiteral("metadataKeys"), keys);
        }
        document.insert(QStringLiteral("metadata"), metadata);
    }

    if (document.value(QLatin1String("files")).isObject()) {
        QJsonObject files = document.value(QLatin1String("files")).toObject();
        for (auto it = files.begin(); it != files.end(); ++it) {
            QJsonObject file = it.value().toObject();
            const QJsonValue encrypted = file.value(QLatin1String("encrypted"));
            if (!it.value().isObject() || !(encrypted.isObject() || encrypted.isArray()))
                continue;
            file.insert(
                    QStringLiteral("encrypted"),
                    QString::fromLatin1(EncryptionHelper::encryptStringSymmetric(folderKey, plainBytes(encrypted))));
            it.value() = file;
        }
        document.insert(QStringLiteral("files"), files);
    }

    if (document.value(QLatin1String("filedrop")).isObject()) {
        QJsonObject drops = document.value(QLatin1String("filedrop")).toObject();
        for (auto it = drops.begin(); it != drops.end(); ++it) {
            if (!it.value().isObject())
                continue;
            QJsonObject drop = it.value().toObject();
            const QByteArray ownKey = drop.take(QLatin1String("plainKey")).toString().toUtf8();
            const QByteArray key = ownKey.size() == folderKey.size() ? ownKey : dropKey;
            encryptPlain(drop, key, false);
            fillUsers(s, drop, QStringLiteral("encryptedFiledropKey"), key);
            it.value() = drop;
        }
        document.insert(QStringLiteral("filedrop"), drops);
    }

    const bool sign = document.take(QLatin1String("signature")) != QJsonValue(false);
    const QJsonDocument json(document);
    const QByteArray text = json.toJson(QJsonDocument::Compact);
    Document result;
    result.reply
            = QJsonDocument(
                      QJsonObject{{QStringLiteral("ocs"),
                                   QJsonObject{{QStringLiteral("data"),
                                                QJsonObject{{QStringLiteral("meta-data"), QString::fromUtf8(text)}}}}}})
                      .toJson(QJsonDocument::Compact);
    if (sign) {
        result.signature = s.account->e2e()
                                   ->generateSignatureCryptographicMessageSyntax(
                                           FolderMetadata::prepareMetadataForSignature(json).toBase64())
                                   .toBase64();
    }
    return result;
}

std::unique_ptr<FolderMetadata> read(const Setup &s, const Document &document, FolderMetadata::FolderType type)
{
    const RootEncryptedFolderInfo rootInfo = type == FolderMetadata::Root
            ? RootEncryptedFolderInfo::makeDefault()
            : RootEncryptedFolderInfo(QStringLiteral("top"), folderKey, folderKey, {calcSha256(folderKey)});
    auto metadata = std::make_unique<FolderMetadata>(s.account, QStringLiteral("top"), document.reply, rootInfo,
                                                     document.signature, type);
    bool done = false;
    QObject::connect(metadata.get(), &FolderMetadata::setupComplete, [&done] { done = true; });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    FUZZ_CHECK(done);
    return metadata;
}

// The drops decrypted as the metadata update job has them decrypted, then merged.
bool mergeDrops(FolderMetadata &metadata, QStringList *setAside)
{
    std::optional<bool> decrypted;
    QObject::connect(&metadata, &FolderMetadata::fileDropsDecrypted, [&decrypted](bool ok) { decrypted = ok; });
    metadata.decryptFileDrops();
    QElapsedTimer timer;
    timer.start();
    while (!decrypted && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    FUZZ_CHECK(decrypted.has_value());
    return *decrypted && metadata.moveFromFileDropToFiles(setAside);
}

// A sub-folder is its names alone; a file keeps everything its content needs.
bool sameItems(const QList<FolderMetadata::EncryptedFile> &a, const QList<FolderMetadata::EncryptedFile> &b)
{
    const auto key = [](const FolderMetadata::EncryptedFile &file) -> QString {
        QString text = file.encryptedFilename + QLatin1Char('\n') + file.originalFilename;
        if (!file.isDirectory()) {
            text += QLatin1Char('\n')
                    + QString::fromLatin1(file.mimetype.toBase64() + ' ' + file.encryptionKey.toBase64() + ' '
                                          + file.initializationVector.toBase64() + ' '
                                          + file.authenticationTag.toBase64());
        }
        return text;
    };
    QStringList left;
    QStringList right;
    for (const auto &file : a)
        left.append(key(file));
    for (const auto &file : b)
        right.append(key(file));
    left.sort();
    right.sort();
    return left == right;
}

bool sameOrder(const QList<FolderMetadata::EncryptedFile> &a, const QList<FolderMetadata::EncryptedFile> &b)
{
    return a.size() == b.size() && sameItems(a, b)
            && std::equal(a.cbegin(), a.cend(), b.cbegin(), [](const auto &left, const auto &right) {
                   return left.encryptedFilename == right.encryptedFilename
                           && left.originalFilename == right.originalFilename;
               });
}

// The items before stay as they were; each drop is a file of its own, under a server name and a
// plain name no other item has.
void checkMerged(const QList<FolderMetadata::EncryptedFile> &before, const FolderMetadata &metadata)
{
    const QList<FolderMetadata::EncryptedFile> &after = metadata.files();
    FUZZ_CHECK(!metadata.isFileDropPresent());
    FUZZ_CHECK(after.size() > before.size());
    FUZZ_CHECK(sameOrder(after.mid(0, before.size()), before));
    for (qsizetype i = before.size(); i < after.size(); ++i) {
        const FolderMetadata::EncryptedFile &dropped = after.at(i);
        FUZZ_CHECK(FolderMetadata::isOriginalFilenameValid(dropped.originalFilename));
        FUZZ_CHECK(!dropped.mimetype.isEmpty());
        // Written as a folder, it would lose its key.
        FUZZ_CHECK(!dropped.isDirectory());
        for (qsizetype j = 0; j < after.size(); ++j) {
            if (j == i)
                continue;
            FUZZ_CHECK(after.at(j).encryptedFilename != dropped.encryptedFilename);
            FUZZ_CHECK(after.at(j).originalFilename != dropped.originalFilename);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Setup &s = setup();
    const QJsonDocument input
            = QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!input.isObject())
        return 0;
    const QJsonObject object = input.object();
    const FolderMetadata::FolderType type
            = object.contains(QLatin1String("users")) ? FolderMetadata::Root : FolderMetadata::Nested;
    // Each input's requests would stay in the server's log: a long run would end out of memory.
    const auto clearLog = qScopeGuard([&s] { s.server.log.clear(); });
    const std::unique_ptr<FolderMetadata> metadata = read(s, complete(s, object), type);
    if (!metadata->isValid())
        return 0;

    for (const auto &file : metadata->files())
        FUZZ_CHECK(FolderMetadata::isOriginalFilenameValid(file.originalFilename));
    const bool dropPresent = metadata->isFileDropPresent();
    const QList<FolderMetadata::EncryptedFile> before = metadata->files();
    QStringList setAside;
    const bool merged = mergeDrops(*metadata, &setAside);
    FUZZ_CHECK(!merged || dropPresent);
    FUZZ_CHECK(setAside.isEmpty() || dropPresent);
    // Every drop is merged or set aside.
    FUZZ_CHECK(!metadata->isFileDropPresent());
    if (merged)
        checkMerged(before, *metadata);
    else
        FUZZ_CHECK(sameOrder(metadata->files(), before));

    // What this client writes of it, it reads back as it was.
    const QByteArray written = metadata->encryptedMetadata();
    if (written.isEmpty())
        return 0;
    const Document again{QJsonDocument(QJsonObject{{QStringLiteral("ocs"),
                                                    QJsonObject{{QStringLiteral("data"),
                                                                 QJsonObject{{QStringLiteral("meta-data"),
                                                                              QString::fromUtf8(written)}}}}}})
                                 .toJson(QJsonDocument::Compact),
                         metadata->metadataSignature()};
    const std::unique_ptr<FolderMetadata> reread = read(s, again, type);
    FUZZ_CHECK(reread->isValid());
    FUZZ_CHECK(sameItems(reread->files(), metadata->files()));
    // Merged drops leave the document with the write; those set aside stay in it. A legacy
    // document's drops are only carried: read as version 2 they may be there to merge.
    if (metadata->isVersion2AndUp())
        FUZZ_CHECK(reread->isFileDropPresent() == !setAside.isEmpty());
    return 0;
}

/*
 * Makes the cryptographic material for the tests: key pairs, certificates and signing requests
 * through direct OpenSSL calls, a reference AES-GCM encryption, and a file-drop entry built with
 * the client's own helpers. Keys and certificates travel between functions as PEM text, so a
 * function parses or generates its OpenSSL objects, writes the result through a memory BIO and
 * frees them on return. The result of one makeCertificate() call can be the issuer of the next,
 * which is how a chain is formed.
 */
#include "e2eetestutil.h"

#include "clientsideencryption.h"
#include "encryptionhelper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <memory>

namespace ParvellTest {

namespace {

// Deleter shared by the unique_ptrs below: overload resolution picks the OpenSSL release function
// that fits the pointer type.
struct Free
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    void operator()(X509 *certificate) const { X509_free(certificate); }
    void operator()(BIO *bio) const { BIO_free_all(bio); }
    void operator()(X509_REQ *request) const { X509_REQ_free(request); }
};

// OpenSSL lends a pointer into the BIO's own buffer, so the bytes are copied out here, before the
// caller's BIO is freed.
QByteArray drain(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

// The caller owns the returned key, which is null when the PEM cannot be parsed. The BIO reads
// pem's memory in place rather than copying it.
EVP_PKEY *readKey(const QByteArray &pem)
{
    std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
}

void addExtension(X509 *certificate, X509 *issuer, int nid, const QByteArray &value)
{
    X509V3_CTX ctx;
    // ctx is an uninitialised local, so its configuration database is set to null explicitly; the
    // next call fills in issuer and subject.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    // The certificate keeps a duplicate, appended at the end because of the -1, so the original
    // still has to be freed.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

} // namespace

QByteArray certificateRequest(const QByteArray &commonName, QByteArray *privateKeyPem)
{
    std::unique_ptr<EVP_PKEY, Free> key(EVP_RSA_gen(2048));
    std::unique_ptr<X509_REQ, Free> request(X509_REQ_new());
    // Version fields count from zero, so 0 means a version 1 request.
    X509_REQ_set_version(request.get(), 0);
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(request.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1, 0);
    X509_REQ_set_pubkey(request.get(), key.get());
    // The signature covers the subject and the public key, so both must be set before this call.
    X509_REQ_sign(request.get(), key.get(), EVP_sha256());
    if (privateKeyPem) {
        std::unique_ptr<BIO, Free> keyOut(BIO_new(BIO_s_mem()));
        // With a null cipher the key is written unencrypted, so it can be read back without a
        // passphrase.
        PEM_write_bio_PKCS8PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        *privateKeyPem = drain(keyOut.get());
    }
    std::unique_ptr<BIO, Free> out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509_REQ(out.get(), request.get());
    return drain(out.get());
}

TestCertificate makeCertificate(const CertificateOptions &options, const TestCertificate *issuer)
{
    std::unique_ptr<EVP_PKEY, Free> key(EVP_RSA_gen(2048));
    std::unique_ptr<X509, Free> certificate(X509_new());
    // The value 2 means X.509 version 3, the version that allows the extensions added below.
    X509_set_version(certificate.get(), 2);
    // The upper bound is exclusive, so serial numbers run from 1 to 2^30 - 1: always positive, and
    // unlikely to repeat under one issuer.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), long(QRandomGenerator::global()->bounded(1, 1 << 30)));
    ASN1_TIME_set(X509_getm_notBefore(certificate.get()), time_t(options.notBefore.toSecsSinceEpoch()));
    ASN1_TIME_set(X509_getm_notAfter(certificate.get()), time_t(options.notAfter.toSecsSinceEpoch()));
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(options.commonName.constData()), -1, -1, 0);

    std::unique_ptr<EVP_PKEY, Free> issuerKey(issuer ? readKey(issuer->privateKeyPem) : nullptr);
    std::unique_ptr<X509, Free> issuerCertificate;
    if (issuer) {
        // Length -1 makes OpenSSL measure the text itself, which works because QByteArray data
        // ends with a null byte.
        std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(issuer->certificatePem.constData(), -1));
        issuerCertificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }
    // Without an issuer the certificate acts as its own signer. Its subject must be complete by
    // now, because the name is copied into the issuer field.
    X509 *signer = issuer ? issuerCertificate.get() : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    addExtension(certificate.get(), signer, NID_basic_constraints, options.isCa ? "critical,CA:TRUE" : "CA:FALSE");
    if (options.isCa)
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!options.extendedKeyUsage.isEmpty())
        addExtension(certificate.get(), signer, NID_ext_key_usage, options.extendedKeyUsage);
    // Signing comes last, since any later change to the certificate would invalidate the
    // signature. A self-signed certificate uses the key generated above, an issued one the
    // issuer's key.
    X509_sign(certificate.get(), issuer ? issuerKey.get() : key.get(), EVP_sha256());

    TestCertificate result;
    std::unique_ptr<BIO, Free> keyBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PKCS8PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    result.privateKeyPem = drain(keyBio.get());
    std::unique_ptr<BIO, Free> certificateBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certificateBio.get(), certificate.get());
    result.certificatePem = drain(certificateBio.get());
    return result;
}

QByteArray traditionalRsaPem(const QByteArray &privateKeyPem)
{
    std::unique_ptr<EVP_PKEY, Free> key(readKey(privateKeyPem));
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return drain(bio.get());
}

QByteArray testContent(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The seed is the size plus one, so testContent(16) returns the same bytes on every run, while
    // sizes 16 and 17 draw from different sequences.
    QRandomGenerator generator(quint32(size) + 1);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

QByteArray referenceGcmEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    // GCM ciphertext is as long as the plaintext, so 20 bytes of input give 36 of output: 20 of
    // ciphertext, then the 16-byte tag.
    QByteArray output(plain.size() + 16, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    int length = 0;
    int last = 0;
    // The order matters: the cipher is chosen first, then the IV length, and only then are key and
    // IV read, so an IV other than GCM's default 12 bytes is taken in full. The key must hold 16
    // bytes, as OpenSSL is not told its size. The tag exists only after the final call, and the
    // first failing step ends the chain.
    if (!ctx || !EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr)
        || !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr)
        || !EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k, v)
        || !EVP_EncryptUpdate(ctx.get(), out, &length, reinterpret_cast<const unsigned char *>(plain.constData()),
                              int(plain.size()))
        || !EVP_EncryptFinal_ex(ctx.get(), out + length, &last) || length + last != plain.size()
        || !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out + plain.size()))
        return {};
    return output;
}

QJsonObject fileDropEntry(HKV::ClientSideEncryption &e2e, const QString &userId, const QString &name)
{
    using HKV::EncryptionHelper::generateRandom;
    // There are two layers: dropKey encrypts the JSON description of the file, and the account's
    // certificate encrypts dropKey. The key, nonce and tag inside the JSON are separate random
    // values; no file content is encrypted here.
    const QByteArray dropKey = generateRandom(16);
    const QByteArray nonce = generateRandom(16);
    const QJsonObject file{{QStringLiteral("key"), QString::fromLatin1(generateRandom(16).toBase64())},
                           {QStringLiteral("filename"), name},
                           {QStringLiteral("mimetype"), QStringLiteral("text/plain")},
                           {QStringLiteral("nonce"), QString::fromLatin1(generateRandom(16).toBase64())},
                           {QStringLiteral("authenticationTag"), QString::fromLatin1(generateRandom(16).toBase64())}};
    QByteArray tag;
    // The JSON is compressed before it is encrypted, and tag is filled in by this call, so it may
    // be read only afterwards.
    const QByteArray cipherText = HKV::EncryptionHelper::gzipThenEncryptData(
            dropKey, QJsonDocument(file).toJson(QJsonDocument::Compact), nonce, tag);
    const auto encryptedKey = HKV::EncryptionHelper::encryptStringAsymmetric(e2e.getCertificateInformation(),
                                                                             e2e.paddingMode(), e2e, dropKey);
    // A failure in either layer gives an empty object, which E2eeFolderFixture::dropFile() reports
    // as false.
    if (cipherText.isEmpty() || !encryptedKey)
        return {};
    // The encrypted key is already Base64 text when it is returned, so unlike the ciphertext,
    // nonce and tag it is not encoded again.
    const QJsonObject user{{QStringLiteral("userId"), userId},
                           {QStringLiteral("encryptedFiledropKey"), QString::fromLatin1(*encryptedKey)}};
    return {{QStringLiteral("ciphertext"), QString::fromLatin1(cipherText.toBase64())},
            {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
            {QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64())},
            {QStringLiteral("users"), QJsonArray{user}}};
}

} // namespace ParvellTest

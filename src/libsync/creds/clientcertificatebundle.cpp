/*
 * Reads a PKCS#12 file into key, certificate and authorities, first with Qt's reader in OpenSSL's
 * ordinary context. If that fails, the same reader runs in a separate context that also has the
 * legacy ciphers, and the parts are carried back as plain bytes. A bundle read that way is then
 * written anew with current ciphers, and import() returns those bytes instead of the file's own. A
 * failure at any of these stages yields nullopt, never a partly filled result.
 */
#include "clientcertificatebundle.h"

#include <QBuffer>
#include <QLoggingCategory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <memory>

namespace HKV {

Q_LOGGING_CATEGORY(lcClientCertificateBundle, "brackwind.sync.credentials.clientcertificatebundle", QtInfoMsg)

namespace {

// What travels between the readers and the exporter; unlike the public class it does not hold the
// bundle's bytes.
struct Pkcs12Parts
{
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> caCertificates;
};

std::optional<Pkcs12Parts> importWithQt(const QByteArray &data, const QByteArray &password)
{
    // QBuffer wants a non-const array; the copy shares its data with the original as long as
    // nobody writes.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    Pkcs12Parts parts;
    if (!QSslCertificate::importPkcs12(&buffer, &parts.key, &parts.certificate, &parts.caCertificates, password))
        return std::nullopt;
    return parts;
}

// A library context with the legacy ciphers besides the default ones. It lives as long as the
// process: keys and certificates read in it refer to its providers.
OSSL_LIB_CTX *legacyContext()
{
    // Built once, by the first caller; C++ makes other threads wait until that is done.
    static OSSL_LIB_CTX *const context = [] {
        OSSL_LIB_CTX *ctx = OSSL_LIB_CTX_new();
        // An explicitly loaded provider replaces OpenSSL's automatic default one, so "default" has
        // to be loaded by name too. On failure the context is still returned: the import then
        // simply fails to read the file.
        if (ctx && (!OSSL_PROVIDER_load(ctx, "default") || !OSSL_PROVIDER_load(ctx, "legacy"))) {
            qCWarning(lcClientCertificateBundle) << "The legacy ciphers of OpenSSL are not available";
            ERR_clear_error();
        }
        return ctx;
    }();
    return context;
}

// Reads the bundle with the legacy ciphers and hands back the parts as they read in the
// process's own context, so that nothing outside refers to the legacy one.
std::optional<Pkcs12Parts> importLegacy(const QByteArray &data, const QByteArray &password)
{
    OSSL_LIB_CTX *context = legacyContext();
    if (!context)
        return std::nullopt;
    // Declared outside the inner block because only these plain bytes may leave it; key and
    // certificate objects made there belong to the legacy context.
    QByteArray keyPem;
    QSsl::KeyAlgorithm algorithm = QSsl::Rsa;
    QByteArray certificateDer;
    QList<QByteArray> caDer;
    {
        // Qt's reader runs on this thread, which looks its algorithms up in the default context.
        OSSL_LIB_CTX *previous = OSSL_LIB_CTX_set0_default(context);
        auto parts = importWithQt(data, password);
        if (parts) {
            keyPem = parts->key.toPem();
            algorithm = parts->key.algorithm();
            certificateDer = parts->certificate.toDer();
            for (const auto &ca : std::as_const(parts->caCertificates))
                caDer.append(ca.toDer());
        }
        // The objects are released while their own context is still the current one; after the
        // next line the thread is back in its former context.
        parts.reset();
        OSSL_LIB_CTX_set0_default(previous);
        // Drops errors left in the thread's queue, which a later OpenSSL caller might otherwise
        // take for its own.
        ERR_clear_error();
    }
    // Covers a failed import as well as a key that could not be written as PEM.
    if (keyPem.isEmpty())
        return std::nullopt;
    Pkcs12Parts parts;
    // Parsed again, now in the normal context. The algorithm was saved beforehand because QSslKey
    // has to be told it.
    parts.key = QSslKey(keyPem, algorithm);
    parts.certificate = QSslCertificate(certificateDer, QSsl::Der);
    for (const auto &der : std::as_const(caDer))
        parts.caCertificates.append(QSslCertificate(der, QSsl::Der));
    if (parts.key.isNull() || parts.certificate.isNull())
        return std::nullopt;
    return parts;
}

struct BioFree
{
    void operator()(BIO *bio) const { BIO_free_all(bio); }
};
struct PkeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct X509Free
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct X509StackFree
{
    // Frees the certificates along with the stack, so whatever was pushed must not be freed
    // elsewhere.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
struct Pkcs12Free
{
    void operator()(PKCS12 *p12) const { PKCS12_free(p12); }
};

// The caller owns the result, which is null when the bytes do not parse. d2i_X509 moves the
// pointer it is given, hence the separate variable.
X509 *readCertificate(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    return d2i_X509(nullptr, &bytes, der.size());
}

// The parts as a PKCS#12 bundle with OpenSSL's current default protection.
QByteArray exportBundle(const Pkcs12Parts &parts, const QByteArray &password)
{
    const QByteArray keyPem = parts.key.toPem();
    std::unique_ptr<BIO, BioFree> keyBio(BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size())));
    // The empty passphrase keeps OpenSSL from asking for one on the terminal if the key turns out
    // to be encrypted.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
            keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, const_cast<char *>("")) : nullptr);
    std::unique_ptr<X509, X509Free> certificate(readCertificate(parts.certificate));
    std::unique_ptr<STACK_OF(X509), X509StackFree> cas(sk_X509_new_null());
    if (!key || !certificate || !cas)
        return {};
    for (const auto &ca : parts.caCertificates) {
        X509 *x509 = readCertificate(ca);
        if (!x509 || !sk_X509_push(cas.get(), x509)) {
            // A certificate that was not pushed still belongs to this function; X509_free accepts
            // null, so one call serves both failures.
            X509_free(x509);
            return {};
        }
    }
    // The zeros ask for OpenSSL's defaults for ciphers, iteration counts and key usage. The
    // password is read as a C string, so it ends at the first zero byte.
    std::unique_ptr<PKCS12, Pkcs12Free> p12(
            PKCS12_create(password.constData(), nullptr, key.get(), certificate.get(), cas.get(), 0, 0, 0, 0, 0));
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    if (!p12 || !out || i2d_PKCS12_bio(out.get(), p12.get()) != 1) {
        ERR_clear_error();
        return {};
    }
    // The pointer leads into the BIO's own memory, so the bytes are copied before it is freed at
    // the end of the function.
    char *bytes = nullptr;
    const long size = BIO_get_mem_data(out.get(), &bytes);
    return QByteArray(bytes, size);
}

} // namespace

std::optional<ClientCertificateBundle> ClientCertificateBundle::import(const QByteArray &data,
                                                                       const QByteArray &password)
{
    if (data.isEmpty())
        return std::nullopt;
    QByteArray bundleBytes = data;
    auto parts = importWithQt(data, password);
    // Qt's reader does not say why it failed, so a wrong password also goes through the legacy
    // attempt before nullopt is returned.
    if (!parts) {
        parts = importLegacy(data, password);
        if (!parts)
            return std::nullopt;
        qCInfo(lcClientCertificateBundle)
                << "The certificate file uses legacy ciphers; it is kept protected with current ones";
        bundleBytes = exportBundle(*parts, password);
        // Without a bundle that later readers can open, the import counts as failed even though
        // the parts were read.
        if (bundleBytes.isEmpty()) {
            qCWarning(lcClientCertificateBundle) << "Could not protect the certificate again";
            return std::nullopt;
        }
    }
    ClientCertificateBundle result;
    result.key = parts->key;
    result.certificate = parts->certificate;
    result.caCertificates = parts->caCertificates;
    result.bundle = bundleBytes;
    return result;
}

} // namespace HKV

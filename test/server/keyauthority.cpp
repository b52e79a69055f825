/*
 * Creates a self-signed RSA authority on demand and uses it to turn users' signing requests into
 * certificates, all through OpenSSL's in-memory PEM functions. The public methods that need the
 * authority go through ensure() first, which generates it once and keeps it as PEM text in the
 * members. Signing parses that text back into OpenSSL objects, which smart pointers free on every
 * return path.
 */
#include "keyauthority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace HKV::TestServer {

namespace {

// Makes an OpenSSL free function part of the pointer's type, so the owners below need no deleter
// argument. unique_ptr does not call it for null, so a failed OpenSSL call can be wrapped directly
// and tested afterwards.
template<typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Request = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;

// Without data this is a growing buffer to write to. With data it is a read-only view that does
// not copy, so the byte array must outlive the BIO.
Bio memoryBio(const QByteArray &data = {})
{
    return Bio(data.isNull() ? BIO_new(BIO_s_mem()) : BIO_new_mem_buf(data.constData(), int(data.size())));
}

QByteArray readAll(BIO *bio)
{
    // The pointer still belongs to the BIO, hence the deep copy in the result.
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, size) : QByteArray();
}

PKey readPrivateKey(const QByteArray &pem)
{
    Bio bio = memoryBio(pem);
    return PKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

bool addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    // There is no configuration database behind the context, so value has to be complete in itself
    // and cannot refer to a section.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    const bool added = extension && X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext() stores a copy, so the extension is freed whether or not it was added; freeing
    // null does nothing.
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate with a random serial, valid from an hour ago for a year, not yet signed.
X509Ptr newCertificate(EVP_PKEY *subjectKey, const X509_NAME *subject, const X509_NAME *issuer)
{
    X509Ptr certificate(X509_new());
    quint64 serial = 0;
    // Version 2 is the encoded value for X.509 v3, which extensions require. The shift keeps the
    // serial below 2^63, so it fits in eight bytes without a leading zero byte. The start an hour
    // back lets a verifier whose clock is slightly slow accept the certificate.
    if (!certificate || RAND_bytes(reinterpret_cast<unsigned char *>(&serial), sizeof serial) != 1
        || X509_set_version(certificate.get(), 2) != 1
        || ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), serial >> 1) != 1
        || !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600)
        || !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600)
        || X509_set_subject_name(certificate.get(), subject) != 1
        || X509_set_issuer_name(certificate.get(), issuer) != 1 || X509_set_pubkey(certificate.get(), subjectKey) != 1)
        return {};
    return certificate;
}

QByteArray certificateToPem(X509 *certificate)
{
    Bio out = memoryBio();
    return PEM_write_bio_X509(out.get(), certificate) == 1 ? readAll(out.get()) : QByteArray();
}

QString commonNameOf(const X509_NAME *name)
{
    // Searching from -1 starts at the first entry, so with several common names the first one
    // counts.
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return {};
    unsigned char *utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    // On a negative size no buffer was allocated, so there is nothing to free.
    if (size < 0)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), size);
    OPENSSL_free(utf8);
    return text;
}

} // namespace

QByteArray KeyAuthority::publicKeyPem()
{
    return ensure() ? _publicKeyPem : QByteArray();
}

QByteArray KeyAuthority::certificatePem()
{
    return ensure() ? _certificatePem : QByteArray();
}

// A filled _certificatePem marks the authority as ready, which is why it is written last. After a
// failure it is still empty, and the next call starts over with a new key.
bool KeyAuthority::ensure()
{
    if (!_certificatePem.isEmpty())
        return true;
    PKey key(EVP_RSA_gen(2048));
    Name name(X509_NAME_new());
    if (!key || !name
        || X509_NAME_add_entry_by_NID(name.get(), NID_organizationName, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char *>("Parvell Test"), -1, -1, 0)
                != 1
        || X509_NAME_add_entry_by_NID(name.get(), NID_commonName, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char *>("Parvell Test Key Authority"), -1, -1, 0)
                != 1)
        return false;
    // Subject and issuer are the same name and the same key signs below, which makes the
    // certificate self-signed.
    X509Ptr certificate = newCertificate(key.get(), name.get(), name.get());
    // The signature covers the extensions, so they have to be added before X509_sign().
    if (!certificate || !addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE")
        || !addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign")
        || X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        return false;
    Bio privateOut = memoryBio();
    Bio publicOut = memoryBio();
    if (PEM_write_bio_PrivateKey(privateOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1
        || PEM_write_bio_PUBKEY(publicOut.get(), key.get()) != 1)
        return false;
    _privateKeyPem = readAll(privateOut.get());
    _publicKeyPem = readAll(publicOut.get());
    _certificatePem = certificateToPem(certificate.get());
    return !_certificatePem.isEmpty();
}

// Only parsing is tested; the dates and the signature play no part.
bool KeyAuthority::isCertificate(const QByteArray &pem)
{
    Bio in = memoryBio(pem);
    return X509Ptr(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) != nullptr;
}

// error must point to a string, as it is written through without a check; it is left untouched on
// success.
QByteArray KeyAuthority::sign(const QByteArray &requestPem, const QString &commonName, QString *error)
{
    if (!ensure()) {
        *error = QStringLiteral("The key authority could not be made");
        return {};
    }
    Bio in = memoryBio(requestPem);
    Request request(PEM_read_bio_X509_REQ(in.get(), nullptr, nullptr, nullptr));
    if (!request) {
        *error = QStringLiteral("No certificate signing request");
        return {};
    }
    // Borrowed from the request, which must therefore stay alive until the certificate is made; it
    // must not be freed here.
    EVP_PKEY *requestKey = X509_REQ_get0_pubkey(request.get());
    // The request is signed with the private half of the key it carries, so a valid signature
    // shows that its maker holds that key.
    if (!requestKey || X509_REQ_verify(request.get(), requestKey) != 1) {
        *error = QStringLiteral("The request's signature does not hold");
        return {};
    }
    // The comparison is exact and case-sensitive: a request for "Alice" is refused when the user
    // is "alice".
    if (commonNameOf(X509_REQ_get_subject_name(request.get())) != commonName) {
        *error = QStringLiteral("Common name (CN) does not match the current user");
        return {};
    }

    Bio caIn = memoryBio(_certificatePem);
    X509Ptr ca(PEM_read_bio_X509(caIn.get(), nullptr, nullptr, nullptr));
    PKey caKey = readPrivateKey(_privateKeyPem);
    // The subject is built anew from commonName, so of the request only the key is carried over;
    // further name entries and requested extensions are dropped.
    Name subject(X509_NAME_new());
    const QByteArray name = commonName.toUtf8();
    if (!ca || !caKey || !subject
        || X509_NAME_add_entry_by_NID(subject.get(), NID_commonName, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char *>(name.constData()), int(name.size()), -1,
                                      0)
                != 1) {
        *error = QStringLiteral("The certificate could not be made");
        return {};
    }
    // The issuer is the authority's subject, which is how a verifier finds the certificate to
    // check this one against.
    X509Ptr certificate = newCertificate(requestKey, subject.get(), X509_get_subject_name(ca.get()));
    if (!certificate || !addExtension(certificate.get(), ca.get(), NID_basic_constraints, "CA:FALSE")
        || !addExtension(certificate.get(), ca.get(), NID_key_usage, "digitalSignature,keyEncipherment")
        || !addExtension(certificate.get(), ca.get(), NID_ext_key_usage, "emailProtection")
        || X509_sign(certificate.get(), caKey.get(), EVP_sha256()) <= 0) {
        *error = QStringLiteral("The certificate could not be signed");
        return {};
    }
    return certificateToPem(certificate.get());
}

} // namespace HKV::TestServer

#include "openssltools.h"

#include "bio.h"
#include "pkey.h"
#include "x509holder.h"

#include <QScopeGuard>
#include <QSslCertificate>

#include <openssl/err.h>

namespace HKV {

QByteArray readAllFromBio(Bio &bio)
{
    const auto pending = BIO_ctrl_pending(bio);
    QByteArray result(qsizetype(pending), '\0');
    if (pending == 0)
        return result;
    const int read = BIO_read(bio, result.data(), int(pending));
    result.resize(qMax(read, 0));
    return result;
}

CertificateSignature verifyCertificateSignature(const QSslCertificate &certificate, const QByteArray &publicKeyPem)
{
    const auto clearErrors = qScopeGuard([] { ERR_clear_error(); });
    Bio certificateBio(certificate.toPem());
    const X509Holder x509 = X509Holder::fromPem(certificateBio);
    if (!static_cast<X509 *>(x509))
        return CertificateSignature::UnreadableCertificate;
    Bio keyBio(publicKeyPem);
    const PKey key = PKey::readPublicKey(keyBio);
    if (!key)
        return CertificateSignature::UnreadableKey;
    return X509_verify(x509, key) == 1 ? CertificateSignature::Verified : CertificateSignature::NotVerified;
}

int noPasswordCallback(char *, int, int, void *)
{
    return 0;
}

QByteArray openSslErrorText()
{
    Bio bio;
    ERR_print_errors(bio);
    return readAllFromBio(bio);
}

QByteArray firstOpenSslErrorReason()
{
    const char *reason = ERR_reason_error_string(ERR_get_error());
    ERR_clear_error();
    return QByteArray(reason);
}

} // namespace HKV

// Certificates and keys as the server and tokens hand them over, PEM or DER: read by Qt and by
// OpenSSL, made a certificate record, verified and identified by fingerprint.

#include "bio.h"
#include "certificateinformation.h"
#include "fuzzsupport.h"
#include "pkey.h"
#include "x509holder.h"

#include <QSslCertificateExtension>

#include <openssl/err.h>

using namespace HKV;

namespace {
void put(Bio &bio, const QByteArray &bytes)
{
    BIO_write(bio, bytes.constData(), int(bytes.size()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    for (const QSsl::EncodingFormat format : {QSsl::Pem, QSsl::Der}) {
        QSslCertificate certificate(bytes, format);
        const bool isNull = certificate.isNull();
        CertificateInformation record(CertificateInformation::SoftwareBrackwindCertificate, bytes,
                                      std::move(certificate));
        const QByteArray fingerprint = record.sha256Fingerprint();
        FUZZ_CHECK(fingerprint.size() == 44);
        FUZZ_CHECK(record.canEncrypt() == !isNull);
        FUZZ_CHECK(record.canDecrypt() == !bytes.isEmpty());
        FUZZ_CHECK(!record.userCertificateNeedsMigration());
        if (!isNull) {
            // What verify() reads of the certificate; its trust-store check would dominate the run.
            const QList<QSslCertificateExtension> extensions = record.getCertificate().extensions();
            for (const QSslCertificateExtension &extension : extensions)
                (void)extension.value().toList();
            PKey publicKey = record.getEvpPublicKey();
            (void)publicKey;
        }
        PKey privateKey = record.getEvpPrivateKey();
        (void)privateKey;
    }

    Bio certificateBio;
    put(certificateBio, bytes);
    X509Holder holder = X509Holder::fromPem(certificateBio);
    Bio publicBio;
    put(publicBio, bytes);
    PKey publicKey = PKey::readPublicKey(publicBio);
    (void)holder;
    (void)publicKey;
    ERR_clear_error();
    return 0;
}

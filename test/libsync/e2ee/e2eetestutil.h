#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>

namespace HKV {
class ClientSideEncryption;
}

namespace ParvellTest {

// A key pair and a certificate made at test time, as PEM.
struct TestCertificate
{
    QByteArray privateKeyPem;
    QByteArray certificatePem;
    QSslCertificate certificate() const { return QSslCertificate(certificatePem); }
};

struct CertificateOptions
{
    QByteArray commonName = "alice";
    QDateTime notBefore = QDateTime::currentDateTimeUtc().addDays(-1);
    QDateTime notAfter = QDateTime::currentDateTimeUtc().addDays(365);
    // OpenSSL's extended-key-usage text, e.g. "emailProtection,clientAuth"; empty for none.
    QByteArray extendedKeyUsage;
    bool isCa = false;
};

// Self-signed when no issuer is given, else signed by the issuer's key.
TestCertificate makeCertificate(const CertificateOptions &options, const TestCertificate *issuer = nullptr);

// A signing request naming commonName, for a new key pair whose private key (PEM) goes to
// *privateKeyPem when given: what a client sends to have the server sign its key.
QByteArray certificateRequest(const QByteArray &commonName, QByteArray *privateKeyPem = nullptr);

// A traditional ("BEGIN RSA PRIVATE KEY") PEM form of a PEM private key.
QByteArray traditionalRsaPem(const QByteArray &privateKeyPem);

// The bytes of a deterministic pseudo-random content of the given size.
QByteArray testContent(qsizetype size);

// AES-128-GCM of the whole plaintext in one OpenSSL call, the tag after the ciphertext: what
// any other decoder expects of the client's encrypted content. Empty on failure.
QByteArray referenceGcmEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &plain);

// The entry of a file dropped for the user, as one the folder is shared with for drops only
// writes it: the item named name, encrypted under a key of its own, which is encrypted for the
// account's key. Empty when it could not be made.
QJsonObject fileDropEntry(HKV::ClientSideEncryption &e2e, const QString &userId, const QString &name);

} // namespace ParvellTest

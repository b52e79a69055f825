#pragma once

#include <QByteArray>
#include <QString>

namespace HKV::TestServer {

// The server's own key pair for end-to-end encryption and the self-signed authority certificate
// made from it: it signs the users' certificate signing requests. Made on first use, since an
// RSA key takes a moment and most servers never need one; it stays for the server's life.
class KeyAuthority
{
public:
    // The authority's public key as SubjectPublicKeyInfo PEM, its certificate as PEM; empty when
    // it could not be made.
    QByteArray publicKeyPem();
    QByteArray certificatePem();

    // Signs a PEM request whose own signature holds and whose common name is commonName; the
    // certificate (PEM) names commonName as UTF-8. Empty with *error set otherwise.
    QByteArray sign(const QByteArray &requestPem, const QString &commonName, QString *error);

    // Whether pem holds an X.509 certificate.
    static bool isCertificate(const QByteArray &pem);

private:
    bool ensure();

    QByteArray _privateKeyPem;
    QByteArray _publicKeyPem;
    QByteArray _certificatePem;
};

} // namespace HKV::TestServer

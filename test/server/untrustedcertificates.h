#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace HKV::TestServer {

// Server certificates for 127.0.0.1 and localhost that a client does not trust as they are:
// one signed by itself, one expired (valid only in the first half of 2015) and one for another
// host. The last two are signed by an authority of their own that the client may trust, so that
// expiry or the wrong host is their only fault. Made fresh with the openssl command in a folder
// of the caller.
class UntrustedCertificates
{
public:
    enum Kind { SelfSigned, Expired, WrongHost };

    bool generate(const QString &directory);
    QString errorString() const { return _error; }

    QSslCertificate authority() const { return _authority; }
    QSslCertificate certificate(Kind kind) const { return _certificates[kind]; }
    // For LoopbackServer::listen: the server presents the kind's certificate.
    QSslConfiguration serverConfiguration(Kind kind) const;

private:
    QString _error;
    QSslCertificate _authority;
    QSslCertificate _certificates[3];
    QSslKey _keys[3];
};

} // namespace HKV::TestServer

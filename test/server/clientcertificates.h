#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace HKV::TestServer {

class Server;

// A client certificate for the test server's loopback front end: an authority the server
// trusts for clients, an intermediate authority below it and the client's certificate (signed
// by the intermediate) with its key, made fresh with openssl in a folder of the caller. A
// client passes the handshake only when it sends the intermediate along with its certificate.
class ClientCertificates
{
public:
    bool generate(const QString &directory);
    QString errorString() const { return _error; }

    QSslCertificate authority() const { return _authority; }
    QSslCertificate intermediate() const { return _intermediate; }
    QSslCertificate certificate() const { return _certificate; }
    QSslKey key() const { return _key; }
    QByteArray keyPem() const { return _keyPem; }

    // Serves the server's loopback front end over TLS (server certificates made in directory)
    // and makes every connection present a client certificate issued below the authority.
    bool startLoopback(Server &server, const QString &directory) const;

private:
    bool run(const QStringList &arguments);

    QString _directory;
    QString _error;
    QSslCertificate _authority;
    QSslCertificate _intermediate;
    QSslCertificate _certificate;
    QSslKey _key;
    QByteArray _keyPem;
};

} // namespace HKV::TestServer

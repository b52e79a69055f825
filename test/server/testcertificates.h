#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>

namespace HKV::TestServer {

// Runs the openssl command in directory; false with *error set when it fails.
bool runOpenssl(const QString &directory, const QStringList &arguments, QString *error);

// A certificate authority and a server certificate for 127.0.0.1, ::1 and localhost, made
// fresh with the openssl command in a folder of the caller; nothing is kept anywhere else.
class TestCertificates
{
public:
    bool generate(const QString &directory);
    QString errorString() const { return _error; }

    QSslCertificate caCertificate() const { return _ca; }
    QSslCertificate serverCertificate() const { return _certificate; }
    QSslKey serverKey() const { return _key; }
    QString caFile() const { return _caFile; }

    // For LoopbackServer::listen.
    QSslConfiguration serverConfiguration() const;
    // A client configuration that trusts the authority.
    QSslConfiguration clientConfiguration() const;

private:
    bool run(const QStringList &arguments);

    QString _directory;
    QString _error;
    QString _caFile;
    QSslCertificate _ca;
    QSslCertificate _certificate;
    QSslKey _key;
};

} // namespace HKV::TestServer

/*
 * Makes a short-lived certificate authority and a server certificate with the openssl command line
 * tool, then loads the results into Qt's TLS types. Generation writes an extension file, issues
 * the authority, a server key with its signing request and the signed server certificate, and
 * reads the PEM files back. The two configuration builders hand out what generation loaded, so
 * they are of use only after it returned true. A failure ends as a false result with its text kept
 * for the caller.
 */
#include "testcertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

namespace HKV::TestServer {

// waitForFinished also returns false for a program that could not be started, so a missing
// openssl, a run past 30 seconds, a crash and a non-zero exit code all end in the same message.
bool runOpenssl(const QString &directory, const QStringList &arguments, QString *error)
{
    QProcess openssl;
    openssl.setWorkingDirectory(directory);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2%3")
                         .arg(arguments.value(0), openssl.errorString(),
                              QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

bool TestCertificates::run(const QStringList &arguments)
{
    return runOpenssl(_directory, arguments, &_error);
}

bool TestCertificates::generate(const QString &directory)
{
    _directory = directory;
    QDir().mkpath(directory);
    const QDir dir(directory);
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile extensions(dir.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write("subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                            "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
                < 0) {
        _error = extensions.errorString();
        return false;
    }
    extensions.close();
    // 64 random bits as 16 hex digits padded with zeros: 255 would give 0x00000000000000ff. The
    // issuer's name is the same in every run, so the serial is what tells the certificates apart.
    const QString serial
            = QStringLiteral("0x%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    // The order is fixed: the third command signs the request made by the second with the key and
    // certificate made by the first. The first failure stops the chain and leaves its text in
    // _error.
    if (!run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
             + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                           QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                           QStringLiteral("-subj"), QStringLiteral("/O=Parvell Test/CN=Parvell Test CA"),
                           QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                           QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")})
        || !run(QStringList{QStringLiteral("req")} + ecKey
                + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                              QStringLiteral("server.csr"), QStringLiteral("-subj"),
                              QStringLiteral("/O=Parvell Test/CN=localhost")})
        || !run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                 QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                 QStringLiteral("-set_serial"), serial, QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-extfile"), QStringLiteral("server.ext"), QStringLiteral("-out"),
                 QStringLiteral("server.pem")}))
        return false;

    // A file that cannot be opened gives empty bytes, from which Qt builds a null certificate or
    // key; the null check below then reports it.
    auto read = [&](const QString &name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    _caFile = dir.filePath(QStringLiteral("ca.pem"));
    _ca = QSslCertificate(read(QStringLiteral("ca.pem")));
    _certificate = QSslCertificate(read(QStringLiteral("server.pem")));
    _key = QSslKey(read(QStringLiteral("server.key")), QSsl::Ec);
    if (_ca.isNull() || _certificate.isNull() || _key.isNull()) {
        _error = QStringLiteral("The generated certificates could not be read");
        return false;
    }
    // Only the public halves stay on disk for outside clients such as curl.
    QFile::remove(dir.filePath(QStringLiteral("ca.key")));
    QFile::remove(dir.filePath(QStringLiteral("server.csr")));
    return true;
}

QSslConfiguration TestCertificates::serverConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // The server's own certificate has to come first in the chain, its issuer after it.
    config.setLocalCertificateChain({_certificate, _ca});
    config.setPrivateKey(_key);
    // On the server side this means that no certificate is asked of the client.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

QSslConfiguration TestCertificates::clientConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Replaces the list of authorities instead of adding to it, so this configuration accepts
    // certificates of this authority alone.
    config.setCaCertificates({_ca});
    return config;
}

} // namespace HKV::TestServer

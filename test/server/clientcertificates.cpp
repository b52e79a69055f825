/*
 * Makes a short-lived chain of authority, intermediate and client certificate with openssl, and
 * sets up a TLS front end that demands such a client certificate. generate() creates the files
 * step by step, loads them into the members and then deletes the key files. It must have succeeded
 * before startLoopback(), which takes _authority as the only issuer to accept. When generate()
 * fails it returns false, and errorString() is where its steps leave the reason.
 */
#include "clientcertificates.h"

#include "loopbackserver.h"
#include "server.h"
#include "testcertificates.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace HKV::TestServer {

namespace {
// 64 random bits as 16 hex digits, padded with zeros: 255 becomes 0x00000000000000ff.
QString serial()
{
    return QStringLiteral("0x%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}
} // namespace

bool ClientCertificates::run(const QStringList &arguments)
{
    return runOpenssl(_directory, arguments, &_error);
}

bool ClientCertificates::generate(const QString &directory)
{
    // Set before the first run(), whose arguments name files relative to this folder.
    _directory = directory;
    QDir().mkpath(directory);
    const QDir dir(directory);
    const auto write = [&](const QString &name, const QByteArray &data) {
        QFile file(dir.filePath(name));
        // A partial write counts as a failure too.
        if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size())
            return true;
        _error = file.errorString();
        return false;
    };
    // An unreadable file gives empty bytes, which turn into a null certificate or key and are
    // caught at the end of generate().
    const auto read = [&](const QString &name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // With -nodes the key is written without a passphrase, so openssl does not prompt and QSslKey
    // can load it as it is.
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // Turns name.csr into name.pem, signed with the issuer's certificate and key, which must exist
    // by then. The extensions come from a file because openssl does not copy them from the request
    // by default.
    const auto sign = [&](const QString &name, const QString &issuer, const QString &extensions) {
        return run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    name + QStringLiteral(".csr"), QStringLiteral("-CA"), issuer + QStringLiteral(".pem"),
                    QStringLiteral("-CAkey"), issuer + QStringLiteral(".key"), QStringLiteral("-set_serial"), serial(),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), extensions,
                    QStringLiteral("-out"), name + QStringLiteral(".pem")});
    };
    // pathlen:0 lets the intermediate issue end certificates but no further authority.
    if (!write(QStringLiteral("intermediate.ext"),
               "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n")
        || !write(QStringLiteral("client.ext"),
                  "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n"))
        return false;
    // The order matters: the authority signs the intermediate, which then signs the client. The
    // chain of || stops at the first step that fails.
    if (!run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
             + QStringList{QStringLiteral("-keyout"), QStringLiteral("clientca.key"), QStringLiteral("-out"),
                           QStringLiteral("clientca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                           QStringLiteral("-subj"), QStringLiteral("/O=Parvell Test/CN=Parvell Test Client CA"),
                           QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                           QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")})
        || !run(QStringList{QStringLiteral("req")} + ecKey
                + QStringList{QStringLiteral("-keyout"), QStringLiteral("intermediate.key"), QStringLiteral("-out"),
                              QStringLiteral("intermediate.csr"), QStringLiteral("-subj"),
                              QStringLiteral("/O=Parvell Test/CN=Parvell Test Client Intermediate")})
        || !sign(QStringLiteral("intermediate"), QStringLiteral("clientca"), QStringLiteral("intermediate.ext"))
        || !run(QStringList{QStringLiteral("req")} + ecKey
                + QStringList{QStringLiteral("-keyout"), QStringLiteral("client.key"), QStringLiteral("-out"),
                              QStringLiteral("client.csr"), QStringLiteral("-subj"),
                              QStringLiteral("/O=Parvell Test/CN=Parvell Test Client")})
        || !sign(QStringLiteral("client"), QStringLiteral("intermediate"), QStringLiteral("client.ext")))
        return false;

    // Everything is read before the key files are removed below.
    _authority = QSslCertificate(read(QStringLiteral("clientca.pem")));
    _intermediate = QSslCertificate(read(QStringLiteral("intermediate.pem")));
    _certificate = QSslCertificate(read(QStringLiteral("client.pem")));
    _keyPem = read(QStringLiteral("client.key"));
    _key = QSslKey(_keyPem, QSsl::Ec);
    // The keys live in memory only.
    for (const auto &name : {"clientca.key", "intermediate.key", "client.key"})
        QFile::remove(dir.filePath(QString::fromLatin1(name)));
    if (_authority.isNull() || _intermediate.isNull() || _certificate.isNull() || _key.isNull()) {
        _error = QStringLiteral("The generated client certificates could not be read");
        return false;
    }
    return true;
}

bool ClientCertificates::startLoopback(Server &server, const QString &directory) const
{
    // Started with TLS first, because the server certificates whose configuration is extended
    // below come from this call.
    if (!server.startLoopback(true, directory))
        return false;
    QSslConfiguration configuration = server.certificates().serverConfiguration();
    configuration.setCaCertificates({_authority});
    // By default a Qt server socket asks for a certificate but accepts a client without one;
    // VerifyPeer makes the handshake fail instead.
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return server.loopback()->listen(QHostAddress::LocalHost, 0, configuration);
}

} // namespace HKV::TestServer

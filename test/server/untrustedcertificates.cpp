/*
 * Creates server certificates that a client has reason to refuse (self-signed, out of date, or
 * issued for another host) and turns them into TLS configurations for a test server. The openssl
 * tool first writes keys and certificates into a directory; they are then loaded into members
 * indexed by kind, from which serverConfiguration builds its result. So generate must have
 * returned true before a configuration is of use. On failure it stops at the failing step, returns
 * false and leaves the reason in _error.
 */
#include "untrustedcertificates.h"

#include "testcertificates.h"

#include <QDir>
#include <QFile>

namespace HKV::TestServer {

namespace {
// "-nodes" leaves the key file unencrypted, so it can be loaded without a passphrase. The key type
// must agree with the QSsl::Ec used when the keys are read.
const QStringList ecKeyC{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
// Indexed by Kind, so the order must follow the enumeration. The names are also the base names of
// the files on disk.
const char *const namesC[] = {"selfsigned", "expired", "wronghost"};
} // namespace

bool UntrustedCertificates::generate(const QString &directory)
{
    QDir().mkpath(directory);
    const QDir dir(directory);
    // A short write counts as a failure too, not only a file that cannot be opened.
    const auto write = [&](const QString &name, const QByteArray &data) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
            _error = file.errorString();
            return false;
        }
        return true;
    };
    // A file that cannot be opened gives empty data, which produces a null certificate or key and
    // is caught by the checks after loading.
    const auto read = [&](const QString &name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto openssl = [&](const QStringList &arguments) { return runOpenssl(directory, arguments, &_error); };

    // "openssl ca" is the one signer of OpenSSL 3.0 that sets a start date in the past.
    QDir().mkpath(dir.filePath(QStringLiteral("db")));
    // "openssl ca" expects its database and serial files to exist already. "copy_extensions =
    // copy" carries the host names from the request into the certificate; without it the signed
    // certificates would name no hosts. The paths are relative, so the tool has to run in this
    // directory.
    if (!write(QStringLiteral("db/index.txt"), {}) || !write(QStringLiteral("db/serial"), "1000\n")
        || !write(QStringLiteral("ca.cnf"),
                  "[ca]\ndefault_ca = test\n[test]\ndatabase = db/index.txt\nnew_certs_dir = db\n"
                  "serial = db/serial\ndefault_md = sha256\npolicy = anything\nunique_subject = no\n"
                  "copy_extensions = copy\n[anything]\ncommonName = supplied\norganizationName = optional\n"))
        return false;

    // Covers each loopback form a client may connect to, so that the host name is not what fails
    // for the self-signed and the expired certificate.
    const QString localHosts = QStringLiteral("subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost");
    // The subject's organisation holds markup characters, which a window must show as typed.
    if (!openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKeyC
                 + QStringList{QStringLiteral("-keyout"), QStringLiteral("selfsigned.key"), QStringLiteral("-out"),
                               QStringLiteral("selfsigned.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                               QStringLiteral("-subj"), QStringLiteral("/O=Parvell & <Test>/CN=localhost"),
                               QStringLiteral("-addext"), localHosts})
        || !openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKeyC
                    + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                  QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("4000"),
                                  QStringLiteral("-set_serial"), QStringLiteral("7"), QStringLiteral("-subj"),
                                  QStringLiteral("/O=Parvell Test/CN=Parvell Untrusted Test CA"),
                                  QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                  QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}))
        return false;
    // The certificates signed by the test authority; the self-signed one is finished above. The
    // expired entry has the right hosts but an end date long past, the other is valid for two days
    // but names a different host.
    const struct
    {
        Kind kind;
        QString subject;
        QString hosts;
        QStringList dates;
    } signedOnes[] = {
            {Expired,
             QStringLiteral("/O=Parvell Test/CN=localhost"),
             localHosts,
             {QStringLiteral("-startdate"), QStringLiteral("20150101000000Z"), QStringLiteral("-enddate"),
              QStringLiteral("20150601000000Z")}},
            {WrongHost,
             QStringLiteral("/O=Parvell Test/CN=wrong.example"),
             QStringLiteral("subjectAltName=DNS:wrong.example"),
             {QStringLiteral("-days"), QStringLiteral("2")}},
    };
    // Each certificate takes two runs: "req" writes a key and a signing request, then "ca" signs
    // that request. "-batch" keeps the tool from waiting for a confirmation nobody would give.
    for (const auto &one : signedOnes) {
        const QString name = QString::fromLatin1(namesC[one.kind]);
        if (!openssl(QStringList{QStringLiteral("req")} + ecKeyC
                     + QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                                   name + QStringLiteral(".csr"), QStringLiteral("-subj"), one.subject,
                                   QStringLiteral("-addext"), one.hosts})
            || !openssl(QStringList{QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                                    QStringLiteral("-config"), QStringLiteral("ca.cnf"), QStringLiteral("-cert"),
                                    QStringLiteral("ca.pem"), QStringLiteral("-keyfile"), QStringLiteral("ca.key"),
                                    QStringLiteral("-in"), name + QStringLiteral(".csr"), QStringLiteral("-out"),
                                    name + QStringLiteral(".pem")}
                        + one.dates))
            return false;
    }

    _authority = QSslCertificate(read(QStringLiteral("ca.pem")));
    // Relies on the kinds being consecutive from SelfSigned to WrongHost. Loading proves that the
    // files are usable, beyond the tool having reported success.
    for (int kind = SelfSigned; kind <= WrongHost; ++kind) {
        const QString name = QString::fromLatin1(namesC[kind]);
        _certificates[kind] = QSslCertificate(read(name + QStringLiteral(".pem")));
        _keys[kind] = QSslKey(read(name + QStringLiteral(".key")), QSsl::Ec);
        if (_certificates[kind].isNull() || _keys[kind].isNull()) {
            _error = QStringLiteral("The generated certificate %1 could not be read").arg(name);
            return false;
        }
    }
    if (_authority.isNull()) {
        _error = QStringLiteral("The generated authority could not be read");
        return false;
    }
    // Done last, as signing needs the key. Once it is gone, nothing more can be issued in this
    // authority's name from the directory.
    QFile::remove(dir.filePath(QStringLiteral("ca.key")));
    return true;
}

QSslConfiguration UntrustedCertificates::serverConfiguration(Kind kind) const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // A self-signed certificate is its own issuer and is sent alone. The others send the authority
    // along, with the server's own certificate first, since the private key belongs to that one.
    if (kind == SelfSigned)
        config.setLocalCertificate(_certificates[kind]);
    else
        config.setLocalCertificateChain({_certificates[kind], _authority});
    config.setPrivateKey(_keys[kind]);
    // Concerns the client's side of the handshake: the server asks for no client certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

} // namespace HKV::TestServer

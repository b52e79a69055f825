/*
 * Gives tests real PKCS#11 tokens by driving SoftHSM through libp11 and the softhsm2-util program.
 * The constructor finalises the module, writes a configuration that points to the test's own
 * folder and publishes it through SOFTHSM2_CONF. Tokens are then created by addToken() in a child
 * process and filled by store() in this one, which opens a Session of its own and unloads the
 * module when done. The functions at the end issue certificates for such tokens from one
 * process-wide authority.
 */
#include "softhsmtoken.h"

#include <QProcess>
#include <QSslConfiguration>

#include <libp11.h>
#include <openssl/pem.h>

#include <memory>

namespace ParvellTest {

namespace {

struct ContextDeleter
{
    void operator()(PKCS11_CTX *context) const { PKCS11_CTX_free(context); }
};
using Context = std::unique_ptr<PKCS11_CTX, ContextDeleter>;

// The module loaded in a context of its own, with its slots; unload() finalises the module.
class Session
{
public:
    Session()
        : _context(PKCS11_CTX_new())
    {
        const QByteArray path = SoftHsmTokens::modulePath().toLatin1();
        // _loaded becomes true only when the context exists, the module loads and its slots can be
        // listed. Otherwise nextToken() returns null, so a lookup in a failed session simply finds
        // nothing.
        _loaded = _context && PKCS11_CTX_load(_context.get(), path.constData()) == 0
                && PKCS11_enumerate_slots(_context.get(), &_slots, &_count) == 0;
    }
    ~Session()
    {
        // Slots are released before the module is unloaded, and both happen before the _context
        // member frees the context they belong to.
        if (_slots)
            PKCS11_release_all_slots(_context.get(), _slots, _count);
        if (_loaded)
            PKCS11_CTX_unload(_context.get());
    }
    Q_DISABLE_COPY_MOVE(Session)

    bool isLoaded() const { return _loaded; }
    PKCS11_SLOT *nextToken(PKCS11_SLOT *previous) const
    {
        return _loaded ? PKCS11_find_next_token(_context.get(), _slots, _count, previous) : nullptr;
    }
    // The returned slot belongs to this Session and must not be used after it ends. Uninitialised
    // tokens are passed over, since SoftHSM also lists a free slot that holds one.
    PKCS11_SLOT *token(const QByteArray &label) const
    {
        for (PKCS11_SLOT *slot = nextToken(nullptr); slot; slot = nextToken(slot)) {
            if (slot->token->initialized && label == slot->token->label)
                return slot;
        }
        return nullptr;
    }

private:
    Context _context;
    PKCS11_SLOT *_slots = nullptr;
    unsigned int _count = 0;
    bool _loaded = false;
};

} // namespace

SoftHsmTokens::SoftHsmTokens()
{
    // The module may still be initialised with an earlier configuration; finalising it first makes
    // the next load read the one written below.
    finalizeModule();
    const QString tokens = _dir.mkpath(QStringLiteral("tokens"));
    const QString config = _dir.writeFile(QStringLiteral("softhsm2.conf"),
                                          "directories.tokendir = " + tokens.toUtf8()
                                                  + "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // The variable serves both the module loaded in this process and the softhsm2-util child,
    // which inherits the environment.
    _env.set("SOFTHSM2_CONF", config.toUtf8());
    _valid = _dir.isValid() && !tokens.isEmpty();
}

SoftHsmTokens::~SoftHsmTokens()
{
    // This runs before the members are destroyed, so the configuration and token folder still
    // exist while the module shuts down.
    finalizeModule();
}

void SoftHsmTokens::finalizeModule()
{
    // Construction loads the module and destruction unloads it; that round trip is the whole
    // effect.
    Session session;
}

bool SoftHsmTokens::addToken(const QByteArray &label, const QByteArray &pin)
{
    QProcess util;
    // With --free the first uninitialised slot is taken, so repeated calls add tokens side by
    // side.
    util.start(QStringLiteral("softhsm2-util"),
               {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"),
                QString::fromLatin1(label), QStringLiteral("--pin"), QString::fromLatin1(pin),
                QStringLiteral("--so-pin"), QStringLiteral("271828")});
    if (!util.waitForFinished(60000) || util.exitStatus() != QProcess::NormalExit || util.exitCode() != 0) {
        qWarning() << "softhsm2-util failed" << util.readAllStandardError();
        return false;
    }
    return true;
}

bool SoftHsmTokens::store(const QByteArray &tokenLabel, const TestCertificate &certificate,
                          const QByteArray &objectLabel, bool withKey, const QByteArray &pin)
{
    Session session;
    PKCS11_SLOT *slot = session.token(tokenLabel);
    // Storing needs a read-write session, requested by the 1, and a login as user rather than
    // security officer, which is the 0.
    if (!slot || PKCS11_open_session(slot, 1) != 0 || PKCS11_login(slot, 0, pin.constData()) != 0)
        return false;

    // Key and certificate share this id, so they can be matched on the token: the first store uses
    // 42 01, the next 42 02. Only the low byte of the counter is kept.
    unsigned char id[] = {0x42, static_cast<unsigned char>(_nextId++)};
    // libp11 takes a non-const label pointer, hence the local copy.
    QByteArray label = objectLabel;
    if (withKey) {
        BIO *keyBio = BIO_new_mem_buf(certificate.privateKeyPem.constData(), int(certificate.privateKeyPem.size()));
        EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO_free(keyBio);
        const bool stored = key && PKCS11_store_private_key(slot->token, key, label.data(), id, sizeof id) == 0;
        EVP_PKEY_free(key);
        if (!stored)
            return false;
    }
    BIO *certificateBio
            = BIO_new_mem_buf(certificate.certificatePem.constData(), int(certificate.certificatePem.size()));
    X509 *x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    BIO_free(certificateBio);
    const bool stored = x509 && PKCS11_store_certificate(slot->token, x509, label.data(), id, sizeof id, nullptr) == 0;
    X509_free(x509);
    return stored;
}

QList<QByteArray> SoftHsmTokens::tokenLabels() const
{
    Session session;
    QList<QByteArray> labels;
    for (PKCS11_SLOT *slot = session.nextToken(nullptr); slot; slot = session.nextToken(slot)) {
        if (slot->token->initialized)
            labels.append(QByteArray(slot->token->label));
    }
    return labels;
}

const TestCertificate &trustedTestAuthority()
{
    // The static initialiser runs once, on the first call. TLS configurations copied from the
    // default before then do not contain this authority.
    static const TestCertificate authority = [] {
        CertificateOptions options;
        options.commonName = "Parvell test authority";
        options.isCa = true;
        // The early start lets a test issue certificates whose span lies in the past and still
        // falls within the authority's own.
        options.notBefore = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        options.notAfter = QDateTime::currentDateTimeUtc().addYears(5);
        TestCertificate made = makeCertificate(options);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(made.certificate());
        QSslConfiguration::setDefaultConfiguration(configuration);
        return made;
    }();
    return authority;
}

TestCertificate tokenCertificate(const QByteArray &commonName, const QDateTime &notBefore, const QDateTime &notAfter,
                                 const QByteArray &extendedKeyUsage)
{
    CertificateOptions options;
    options.commonName = commonName;
    options.notBefore = notBefore;
    options.notAfter = notAfter;
    options.extendedKeyUsage = extendedKeyUsage;
    // Asking for the authority also installs it as trusted, so a test needs no separate call for
    // that.
    return makeCertificate(options, &trustedTestAuthority());
}

} // namespace ParvellTest

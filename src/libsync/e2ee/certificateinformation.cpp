/*
 * Keeps a certificate together with the means to reach its private key, which is either PEM data
 * parsed once or an entry in a token's slot list. Public keys are read through OpenSSL, private
 * ones from the token entry if there is one and else from the parsed PEM. Verification sets four
 * flags, and canEncrypt() refuses while one of them is set. Token access goes through
 * liveHardwareCertificate(), so that a released slot list gives no key instead of a dangling
 * pointer.
 */
#include "certificateinformation.h"

#include "bio.h"
#include "encryptionhelper.h"
#include "x509holder.h"

#include <QCryptographicHash>
#include <QSslCertificateExtension>

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace HKV {

namespace {

// The certificate's key as OpenSSL reads it. Qt's own accessor dereferences the key without
// checking, so a certificate whose key does not decode would crash it.
PKey publicKeyOf(const QSslCertificate &certificate)
{
    Bio certificateBio(certificate.toPem());
    X509Holder holder = X509Holder::fromPem(certificateBio);
    // The pointer is borrowed from the holder and ends with it. Writing the key out as PEM and
    // reading it back gives a key that the result owns.
    EVP_PKEY *key = holder ? X509_get0_pubkey(holder) : nullptr;
    Bio keyBio;
    if (key)
        PEM_write_bio_PUBKEY(keyBio, key);
    // Without a key nothing was written, so this read fails and the result is null. The error
    // queue is cleared afterwards, or the failed parse would turn up in the text of a later,
    // unrelated error.
    PKey result = PKey::readPublicKey(keyBio);
    ERR_clear_error();
    return result;
}

PKey readPrivateKey(const QByteArray &pem)
{
    Bio bio(pem);
    PKey key = PKey::readPrivateKey(bio);
    if (!key)
        ERR_clear_error();
    return key;
}

// Null stands both for no data and for data that does not parse; getEvpPrivateKey() then tries the
// stored bytes again.
std::shared_ptr<const PKey> parsedPrivateKey(const QByteArray &pem)
{
    if (pem.isEmpty())
        return {};
    PKey key = readPrivateKey(pem);
    return key ? std::make_shared<const PKey>(std::move(key)) : nullptr;
}

} // namespace

CertificateInformation::CertificateInformation()
    : _certificate(QByteArray())
{
    checkEncryptionCertificate();
}

// The owner is held weakly: a record does not keep the slot list alive. The separate bool
// remembers that there was an owner at all.
CertificateInformation::CertificateInformation(PKCS11_CERT *hardwareCertificate, QSslCertificate &&certificate,
                                               const std::shared_ptr<const void> &slotsOwner)
    : _hardwareCertificate(hardwareCertificate)
    , _slotsOwner(slotsOwner)
    , _hasSlotsOwner(slotsOwner != nullptr)
    , _certificate(std::move(certificate))
    , _certificateType(HardwareCertificate)
{
    checkEncryptionCertificate();
}

CertificateInformation::CertificateInformation(CertificateType certificateType, const QByteArray &privateKey,
                                               QSslCertificate &&certificate)
    : _certificate(std::move(certificate))
    , _certificateType(certificateType)
{
    if (!privateKey.isEmpty()) {
        _privateKeyData = privateKey;
        _privateKey = parsedPrivateKey(privateKey);
    }
    // A software certificate starts with its flags lowered and is not judged here. A number
    // outside the enum matches no case, so the four flags keep their initial true and canEncrypt()
    // refuses the record.
    switch (certificateType) {
    case SoftwareBrackwindCertificate:
        doNotCheckEncryptionCertificate();
        break;
    case HardwareCertificate:
        checkEncryptionCertificate();
        break;
    }
}

// Compares the certificates alone: records with the same certificate but different private keys or
// token entries count as equal.
bool CertificateInformation::operator==(const CertificateInformation &other) const
{
    return _certificate.digest(QCryptographicHash::Sha256) == other._certificate.digest(QCryptographicHash::Sha256);
}

void CertificateInformation::clear()
{
    _hardwareCertificate = nullptr;
    _slotsOwner.reset();
    _hasSlotsOwner = false;
    _privateKeyData.clear();
    _privateKey.reset();
    _certificate = QSslCertificate(QByteArray());
    setAllFlags();
}

void CertificateInformation::setPrivateKeyData(const QByteArray &privateKey)
{
    _privateKeyData = privateKey;
    _privateKey = parsedPrivateKey(privateKey);
}

QList<QSslError> CertificateInformation::verify() const
{
    QList<QSslError> errors = QSslCertificate::verify({_certificate});
    bool emailProtection = false;
    const QList<QSslCertificateExtension> extensions = _certificate.extensions();
    for (const QSslCertificateExtension &extension : extensions) {
        // This is the extended key usage extension. A certificate without it, or without e-mail
        // protection among its usages, gets an InvalidPurpose error on top of what Qt reports.
        if (extension.oid() != QLatin1String("2.5.29.37"))
            continue;
        const QVariantList usages = extension.value().toList();
        for (const QVariant &usage : usages) {
            if (usage.toString() == QLatin1String("E-mail Protection")) {
                emailProtection = true;
                break;
            }
        }
    }
    if (!emailProtection)
        errors.append(QSslError(QSslError::InvalidPurpose));
    return errors;
}

bool CertificateInformation::isSelfSigned() const
{
    return _certificate.isSelfSigned();
}

QSslKey CertificateInformation::getSslPublicKey() const
{
    // The parse serves as a guard: Qt's publicKey() is reached only when OpenSSL could decode the
    // key.
    if (!publicKeyOf(_certificate))
        return {};
    return _certificate.publicKey();
}

PKey CertificateInformation::getEvpPublicKey() const
{
    PKey key = publicKeyOf(_certificate);
    if (!key)
        qCWarning(lcCse) << "Public key is null. Could not encrypt.";
    return key;
}

// The returned key belongs to libp11 and must not be freed. Null means no token entry, a released
// slot list or no matching key on the token.
PKCS11_KEY *CertificateInformation::getPkcs11PrivateKey() const
{
    PKCS11_CERT *hardwareCertificate = liveHardwareCertificate();
    return canDecrypt() && hardwareCertificate ? PKCS11_find_key(hardwareCertificate) : nullptr;
}

PKey CertificateInformation::getEvpPrivateKey() const
{
    // A token record does not fall back to software key data, even when its slot list is gone.
    if (_hardwareCertificate) {
        PKCS11_CERT *hardwareCertificate = liveHardwareCertificate();
        return PKey::readHardwarePrivateKey(hardwareCertificate ? PKCS11_find_key(hardwareCertificate) : nullptr);
    }
    if (_privateKey)
        return _privateKey->share();
    if (_privateKeyData.isEmpty())
        qCWarning(lcCse) << "Private key is empty. Could not encrypt.";
    return readPrivateKey(_privateKeyData);
}

bool CertificateInformation::canEncrypt() const
{
    return (_hardwareCertificate || !_certificate.isNull()) && !anyFlagSet();
}

// Tells whether a private key is recorded, not whether the token still answers.
bool CertificateInformation::canDecrypt() const
{
    return _hardwareCertificate || !_privateKeyData.isEmpty();
}

bool CertificateInformation::userCertificateNeedsMigration() const
{
    return _hardwareCertificate && anyFlagSet();
}

bool CertificateInformation::sensitiveDataRemaining() const
{
    return _hardwareCertificate && !_privateKeyData.isEmpty() && !_certificate.isNull();
}

// The 32 hash bytes become 44 Base64 characters. A null certificate gives the hash of no bytes,
// not an empty string.
QByteArray CertificateInformation::sha256Fingerprint() const
{
    return QCryptographicHash::hash(_certificate.toDer(), QCryptographicHash::Sha256).toBase64();
}

void CertificateInformation::checkEncryptionCertificate()
{
    // Lowered first, so the flags describe this run alone. Several errors can set several flags;
    // an error without a case of its own, such as an untrusted issuer, sets the invalid flag.
    doNotCheckEncryptionCertificate();
    const QList<QSslError> errors = QSslCertificate::verify({_certificate});
    for (const QSslError &error : errors) {
        qCWarning(lcCse) << "certificate validation error" << error;
        switch (error.error()) {
        case QSslError::CertificateExpired:
            _certificateExpired = true;
            break;
        case QSslError::CertificateNotYetValid:
            _certificateNotYetValid = true;
            break;
        case QSslError::CertificateRevoked:
            _certificateRevoked = true;
            break;
        case QSslError::NoError:
            break;
        default:
            _certificateInvalid = true;
            break;
        }
    }
}

void CertificateInformation::doNotCheckEncryptionCertificate()
{
    _certificateExpired = false;
    _certificateNotYetValid = false;
    _certificateRevoked = false;
    _certificateInvalid = false;
}

PKCS11_CERT *CertificateInformation::liveHardwareCertificate() const
{
    // A weak pointer that was never set also reads as expired, so the bool tells a record without
    // an owner from one whose owner was released.
    return _hasSlotsOwner && _slotsOwner.expired() ? nullptr : _hardwareCertificate;
}

bool CertificateInformation::anyFlagSet() const
{
    return _certificateExpired || _certificateNotYetValid || _certificateRevoked || _certificateInvalid;
}

void CertificateInformation::setAllFlags()
{
    _certificateExpired = true;
    _certificateNotYetValid = true;
    _certificateRevoked = true;
    _certificateInvalid = true;
}

} // namespace HKV

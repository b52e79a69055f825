#include "clientsideencryption.h"

#include "account.h"
#include "encryptionhelper.h"

#include <openssl/rsa.h>

namespace HKV {

ClientSideEncryption::ClientSideEncryption(QObject *parent)
    : QObject(parent)
{ }

ClientSideEncryption::~ClientSideEncryption() = default;

void ClientSideEncryption::setAccount(const AccountPtr &account)
{
    _account = account.toWeakRef();
}

bool ClientSideEncryption::useTokenBasedEncryption() const
{
    return _encryptionCertificate.getPkcs11PrivateKey() != nullptr;
}

bool ClientSideEncryption::isInitialized() const
{
    return useTokenBasedEncryption() || !_mnemonic.isEmpty();
}

bool ClientSideEncryption::canEncrypt() const
{
    if (!isInitialized())
        return false;
    return useTokenBasedEncryption() ? _encryptionCertificate.canEncrypt() : true;
}

bool ClientSideEncryption::canDecrypt() const
{
    return isInitialized();
}

bool ClientSideEncryption::userCertificateNeedsMigration() const
{
    return isInitialized() && useTokenBasedEncryption() && _encryptionCertificate.userCertificateNeedsMigration();
}

int ClientSideEncryption::paddingMode() const
{
    return useTokenBasedEncryption() && _tokenNeedsPkcs1Padding ? RSA_PKCS1_PADDING : RSA_PKCS1_OAEP_PADDING;
}

void ClientSideEncryption::setPrivateKey(const QByteArray &privateKey)
{
    _encryptionCertificate.setPrivateKeyData(privateKey);
}

void ClientSideEncryption::setCertificate(const QSslCertificate &certificate)
{
    _encryptionCertificate
            = CertificateInformation(useTokenBasedEncryption() ? CertificateInformation::HardwareCertificate
                                                               : CertificateInformation::SoftwareBrackwindCertificate,
                                     _encryptionCertificate.getPrivateKeyData(), QSslCertificate(certificate));
}

void ClientSideEncryption::setEncryptionCertificate(CertificateInformation certificateInfo)
{
    if (certificateInfo == _encryptionCertificate)
        return;
    const bool neededMigration = userCertificateNeedsMigration();
    _encryptionCertificate = std::move(certificateInfo);
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
    if (userCertificateNeedsMigration() != neededMigration)
        Q_EMIT userCertificateNeedsMigrationChanged();
}

bool ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString)
{
    return errorString.contains(":Device removed:") || errorString.contains(":Session handle invalid:")
            || errorString.contains(":Object handle invalid:");
}

bool ClientSideEncryption::checkEncryptionIsWorking(const CertificateInformation &certificateInfo)
{
    qCInfo(lcCse) << "check encryption is working before enabling end-to-end encryption feature";
    const QByteArray data = EncryptionHelper::generateRandom(64);
    if (data.isEmpty())
        return false;
    const auto encrypted = EncryptionHelper::encryptStringAsymmetric(certificateInfo, paddingMode(), *this, data);
    if (!encrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "encryption is working with" << certificateInfo.sha256Fingerprint();
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(certificateInfo, paddingMode(), *this, *encrypted);
    if (!decrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "decryption is working with" << certificateInfo.sha256Fingerprint();
    if (QByteArray::fromBase64(*decrypted) != data) {
        qCInfo(lcCse) << "recovered data does not match the initial data after encryption and decryption of it";
        return false;
    }
    qCInfo(lcCse) << "end-to-end encryption is working with" << certificateInfo.sha256Fingerprint();
    return true;
}

void ClientSideEncryption::setMnemonic(const QString &mnemonic)
{
    if (mnemonic == _mnemonic)
        return;
    _mnemonic = mnemonic;
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
}

// --- To be built: the initialisation chain, keychain, server exchange and mnemonic ---

CertificateInformation ClientSideEncryption::getCertificateInformationByFingerprint(const QByteArray &fingerprint) const
{
    if (_encryptionCertificate.sha256Fingerprint() == fingerprint)
        return _encryptionCertificate;
    for (const auto &certificate : _otherCertificates) {
        if (certificate.sha256Fingerprint() == fingerprint)
            return certificate;
    }
    return {};
}

CertificateInformation ClientSideEncryption::getTokenCertificateByFingerprint(const QByteArray &fingerprint) const
{
    return getCertificateInformationByFingerprint(fingerprint);
}

void ClientSideEncryption::saveCertificateIdentification() const
{
    if (const auto acc = account())
        acc->setEncryptionCertificateFingerprint(_usbTokenInformation.sha256Fingerprint());
}

void ClientSideEncryption::cacheTokenPin(const QString &pin)
{
    _cachedPin = pin;
}

std::pair<QByteArray, PKey> ClientSideEncryption::generateCSR(PKey keyPair, PKey signingKey)
{
    Q_UNUSED(signingKey)
    return {QByteArray(), std::move(keyPair)};
}

bool ClientSideEncryption::checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const
{
    Q_UNUSED(serverPublicKeyString)
    return false;
}

void ClientSideEncryption::initialize(QWidget *settingsDialog)
{
    Q_UNUSED(settingsDialog)
    Q_EMIT initializationFinished(false);
}

void ClientSideEncryption::addExtraRootCertificates() { }
void ClientSideEncryption::forgetSensitiveData() { }
void ClientSideEncryption::migrateCertificate()
{
    _usbTokenInformation.clear();
}
void ClientSideEncryption::generateKeyPair() { }
void ClientSideEncryption::encryptPrivateKey() { }
void ClientSideEncryption::publicCertificateFetched(QKeychain::Job *) { }
void ClientSideEncryption::publicKeyFetched(QKeychain::Job *) { }
void ClientSideEncryption::privateKeyFetched(QKeychain::Job *) { }
void ClientSideEncryption::mnemonicKeyFetched(QKeychain::Job *) { }
void ClientSideEncryption::handlePrivateKeyDeleted(const QKeychain::Job *) { }
void ClientSideEncryption::handleCertificateDeleted(const QKeychain::Job *) { }
void ClientSideEncryption::handleMnemonicDeleted(const QKeychain::Job *) { }
void ClientSideEncryption::handlePublicKeyDeleted(const QKeychain::Job *) { }
void ClientSideEncryption::checkAllSensitiveDataDeleted() { }
void ClientSideEncryption::getPrivateKeyFromServer() { }
void ClientSideEncryption::getPublicKeyFromServer() { }
void ClientSideEncryption::fetchAndValidatePublicKeyFromServer() { }
void ClientSideEncryption::decryptPrivateKey(const QByteArray &) { }
void ClientSideEncryption::fetchCertificateFromKeyChain() { }
void ClientSideEncryption::fetchPublicKeyFromKeyChain() { }
void ClientSideEncryption::writePrivateKey() { }
void ClientSideEncryption::writeCertificate() { }
bool ClientSideEncryption::sensitiveDataRemaining() const
{
    return false;
}
void ClientSideEncryption::failedToInitialize()
{
    Q_EMIT initializationFinished(false);
}
void ClientSideEncryption::writeKeyPair(PKey, const QByteArray &) { }
void ClientSideEncryption::sendSignRequestCSR(PKey, const QByteArray &) { }
void ClientSideEncryption::sendPublicKey() { }
void ClientSideEncryption::checkServerHasSavedKeys() { }
void ClientSideEncryption::writeMnemonic(std::function<void(bool)> onDone)
{
    onDone(false);
}
void ClientSideEncryption::generateMnemonic() { }

QString e2eeBaseUrl(const AccountPtr &account)
{
    Q_UNUSED(account)
    return QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/");
}

} // namespace HKV

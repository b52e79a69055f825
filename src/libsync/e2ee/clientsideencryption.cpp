#include "clientsideencryption.h"

#include "encryptionhelper.h"

#include <openssl/rsa.h>

namespace HKV {

ClientSideEncryption::ClientSideEncryption(QObject *parent)
    : QObject(parent)
{ }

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
    return useTokenBasedEncryption() ? RSA_PKCS1_PADDING : RSA_PKCS1_OAEP_PADDING;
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

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    Q_UNUSED(settingsDialog)
    // No token module is configured for any account, so there is no token to open again: the
    // operation that asked fails.
    qCWarning(lcCse) << "no hardware token is configured";
    Q_EMIT initializationFinished(false);
}

void ClientSideEncryption::setMnemonic(const QString &mnemonic)
{
    if (mnemonic == _mnemonic)
        return;
    _mnemonic = mnemonic;
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
}

} // namespace HKV

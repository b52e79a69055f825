#pragma once

#include "certificateinformation.h"
#include "parvellsynclib.h"

#include <QObject>
#include <QSslCertificate>
#include <QSslKey>

class QWidget;

namespace HKV {

// The account's end-to-end encryption state: its mnemonic and its own certificate record,
// with the key in software or on a hardware token. The asymmetric ciphers ask it whether
// encryption is set up and which padding the key takes.
class PARVELLSYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canEncrypt READ canEncrypt NOTIFY canEncryptChanged FINAL)
    Q_PROPERTY(bool canDecrypt READ canDecrypt NOTIFY canDecryptChanged FINAL)
    Q_PROPERTY(bool userCertificateNeedsMigration READ userCertificateNeedsMigration NOTIFY
                       userCertificateNeedsMigrationChanged FINAL)

public:
    enum EncryptionErrorType {
        RetryOnError,
        FatalError,
    };
    Q_ENUM(EncryptionErrorType)

    explicit ClientSideEncryption(QObject *parent = nullptr);

    bool useTokenBasedEncryption() const;
    bool isInitialized() const;
    bool canEncrypt() const;
    bool canDecrypt() const;
    bool userCertificateNeedsMigration() const;
    // OpenSSL's RSA padding for the own key: PKCS #1 v1.5 on a token, OAEP otherwise.
    int paddingMode() const;

    QString getMnemonic() const { return _mnemonic; }
    QSslCertificate getCertificate() const { return _encryptionCertificate.getCertificate(); }
    QSslKey getPublicKey() const { return _encryptionCertificate.getSslPublicKey(); }
    QByteArray getPrivateKey() const { return _encryptionCertificate.getPrivateKeyData(); }
    const CertificateInformation &getCertificateInformation() const { return _encryptionCertificate; }
    QByteArray certificateSha256Fingerprint() const { return _encryptionCertificate.sha256Fingerprint(); }

    void setPrivateKey(const QByteArray &privateKey);
    void setCertificate(const QSslCertificate &certificate);
    void setEncryptionCertificate(CertificateInformation certificateInfo);

    // Whether an OpenSSL error text says that the token lost its device, session or key handle.
    static bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString);

    // Encrypts and decrypts random bytes with the record, before it is put to use.
    bool checkEncryptionIsWorking(const CertificateInformation &certificateInfo);

Q_SIGNALS:
    void initializationFinished(bool isNewMnemonicGenerated = false);
    void canEncryptChanged();
    void canDecryptChanged();
    void userCertificateNeedsMigrationChanged();

public Q_SLOTS:
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);
    void setMnemonic(const QString &mnemonic);

private:
    QString _mnemonic;
    CertificateInformation _encryptionCertificate;
};

} // namespace HKV

#pragma once

#include "brackwindsslcertificate.h"
#include "certificateinformation.h"
#include "clientsideencryptiontokenselector.h"
#include "parvellsynclib.h"
#include "pkey.h"
#include "syncfwd.h"

#include <QHash>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>
#include <QWeakPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QJsonDocument;
class QWidget;
class TestClientSideEncryption;
struct PKCS11_slot_st;

namespace QKeychain {
class Job;
}

namespace HKV {

class EncryptionPrompter;
class Pkcs11SlotList;

// The account's end-to-end encryption identity: its certificate with the private key in
// software or on a hardware token, and the mnemonic that protects the key on the server.
// Initialisation takes it from the keychain, the server (unwrapped with the mnemonic), a new
// key pair the server signs, or a token; the rest of the system asks it whether encryption and
// decryption are possible.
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
    ~ClientSideEncryption() override;

    // The owning account is only referred to: it owns this object.
    void setAccount(const AccountPtr &account);
    // Asks the user for the mnemonic and the token PIN; without one every question counts as
    // cancelled. Not owned.
    void setPrompter(EncryptionPrompter *prompter) { _prompter = prompter; }
    EncryptionPrompter *prompter() const { return _prompter; }

    bool useTokenBasedEncryption() const;
    bool isInitialized() const;
    bool canEncrypt() const;
    bool canDecrypt() const;
    bool userCertificateNeedsMigration() const;
    // OpenSSL's RSA padding for the own key: OAEP, or PKCS #1 v1.5 on a token that lacks OAEP.
    int paddingMode() const;

    QString getMnemonic() const { return _mnemonic; }
    QSslCertificate getCertificate() const { return _encryptionCertificate.getCertificate(); }
    QSslKey getPublicKey() const { return _encryptionCertificate.getSslPublicKey(); }
    QByteArray getPrivateKey() const { return _encryptionCertificate.getPrivateKeyData(); }
    const CertificateInformation &getCertificateInformation() const { return _encryptionCertificate; }
    QByteArray certificateSha256Fingerprint() const { return _encryptionCertificate.sha256Fingerprint(); }
    CertificateInformation getCertificateInformationByFingerprint(const QByteArray &fingerprint) const;
    CertificateInformation getTokenCertificateByFingerprint(const QByteArray &fingerprint) const;
    ClientSideEncryptionTokenSelector *usbTokenInformation() { return &_usbTokenInformation; }

    void setPrivateKey(const QByteArray &privateKey);
    void setCertificate(const QSslCertificate &certificate);
    void setEncryptionCertificate(CertificateInformation certificateInfo);
    void saveCertificateIdentification() const;
    void cacheTokenPin(const QString &pin);

    // Whether an OpenSSL error text says that the token lost its device, session or key handle.
    static bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString);

    // Encrypts and decrypts random bytes with the record, before it is put to use.
    bool checkEncryptionIsWorking(const CertificateInformation &certificateInfo);

    // A detached CMS signature (DER) over the data with the own certificate and key; empty on
    // failure.
    QByteArray generateSignatureCryptographicMessageSyntax(const QByteArray &data) const;
    // Whether the detached signature over the data was made by the key of one of the given PEM
    // certificates.
    bool verifySignatureCryptographicMessageSyntax(const QByteArray &signature, const QByteArray &data,
                                                   const QList<QByteArray> &certificates) const;

    // The certificate signing request for the key pair, signed with signingKey; the request is
    // empty on failure.
    std::pair<QByteArray, PKey> generateCSR(PKey keyPair, PKey signingKey);
    bool checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const;

Q_SIGNALS:
    void initializationFinished(bool isNewMnemonicGenerated = false);
    void sensitiveDataForgotten();
    void privateKeyDeleted();
    void certificateDeleted();
    void mnemonicDeleted();
    void publicKeyDeleted();
    // Every listener hears every answer: each names the user, or the users, it answers for.
    void certificateFetchedFromKeychain(const QSslCertificate &certificate, const QString &userId);
    void certificatesFetchedFromServer(const QHash<QString, HKV::BrackwindSslCertificate> &results,
                                       const QStringList &userIds);
    // succeeded is false when the keychain did not store the certificate.
    void certificateWriteComplete(const QSslCertificate &certificate, bool succeeded = true);
    void startingDiscoveryEncryptionUsbToken();
    void finishedDiscoveryEncryptionUsbToken();
    void canEncryptChanged();
    void canDecryptChanged();
    void userCertificateNeedsMigrationChanged();

public Q_SLOTS:
    void initialize(QWidget *settingsDialog);
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);
    void addExtraRootCertificates();
    void forgetSensitiveData();
    void getUsersPublicKeyFromServer(const QStringList &userIds);
    void fetchCertificateFromKeyChain(const QString &userId);
    void writeCertificate(const QString &userId, const QSslCertificate &certificate);
    // Other users' certificates: drops those the server's key did not sign for their user, then
    // reports the rest through certificatesFetchedFromServer as the answer for userIds.
    void checkUserCertificatesWithServerKey(const QHash<QString, HKV::BrackwindSslCertificate> &certificates,
                                            const QStringList &userIds);
    void migrateCertificate();
    void setMnemonic(const QString &mnemonic);

private Q_SLOTS:
    void generateKeyPair();
    void encryptPrivateKey();
    void publicCertificateFetched(QKeychain::Job *incoming);
    void publicKeyFetched(QKeychain::Job *incoming);
    void publicKeyFetchedForUserId(QKeychain::Job *incoming);
    void privateKeyFetched(QKeychain::Job *incoming);
    void mnemonicKeyFetched(QKeychain::Job *incoming);
    void handlePrivateKeyDeleted(const QKeychain::Job *incoming);
    void handleCertificateDeleted(const QKeychain::Job *incoming);
    void handleMnemonicDeleted(const QKeychain::Job *incoming);
    void handlePublicKeyDeleted(const QKeychain::Job *incoming);
    void checkAllSensitiveDataDeleted();
    void getPrivateKeyFromServer();
    void getPublicKeyFromServer();
    void fetchAndValidatePublicKeyFromServer();
    void decryptPrivateKey(const QByteArray &key);
    void fetchCertificateFromKeyChain();
    void fetchPublicKeyFromKeyChain();
    void writePrivateKey();
    void writeCertificate();
    void completeHardwareTokenInitialization(QWidget *settingsDialog);

private:
    // The token's slots with the context they were enumerated in; the only owner. Token records
    // refer to it weakly: a copy taken before the next initialisation has no key afterwards,
    // since the context of the new one closes the sessions of the old.
    using Pkcs11Slots = std::shared_ptr<Pkcs11SlotList>;

    // Hardware token
    enum class TokenLogin {
        LoggedIn,
        Cancelled,
        Failed,
    };
    TokenLogin loginToToken(PKCS11_slot_st *slot, QWidget *settingsDialog);
    void releaseTokenState();

    AccountPtr account() const { return _account.toStrongRef(); }
    bool sensitiveDataRemaining() const;
    void failedToInitialize();

    friend class ::TestClientSideEncryption;

    // The text the private key's wrapping key is derived from.
    static QString passphraseText(const QString &mnemonic);
    // Ends a set-up that failed for a reason that says nothing about the keys (a server error):
    // nothing is held any more, while the keychain keeps what the set-up stored.
    void abandonSetUp();
    // Whether the keys were forgotten (the account removed, say) since forgetCount was taken
    // when a step of the set-up started; the set-up then ends, and the step's answer is dropped.
    bool forgottenSince(int forgetCount);
    // Ends the initialisation when the keychain does not answer, keeping every key.
    void keychainUnreadable(const QKeychain::Job *job);
    void startKeychainRead(const AccountPtr &account, const QString &suffix,
                           void (ClientSideEncryption::*handler)(QKeychain::Job *));
    void writeKeychainEntry(const QString &suffix, const QByteArray &data, bool binary,
                            std::function<void(bool succeeded)> onDone);
    // Hands the job's answer to onReply unless the keys were forgotten while it was awaited.
    template<typename Job>
    void handleReply(Job *job, std::function<void(const QJsonDocument &, int)> onReply);
    // statusCode is 404 only when the server's own answer says so; 0 when no answer came.
    void startKeyRequest(const QString &endpoint, std::function<void(const QJsonDocument &, int)> onReply);
    void confirmServerCertificate();

    // Key pair and server exchange
    void writeKeyPair(PKey keyPair, const QByteArray &csrContent);
    void sendSignRequestCSR(PKey keyPair, const QByteArray &csrContent);
    void sendPublicKey();
    void checkServerHasSavedKeys();
    bool resumeKeyUpload(const QSslCertificate &serverCertificate);
    void writeMnemonic(std::function<void(bool succeeded)> onDone);

    // Mnemonic
    void generateMnemonic();

    QWeakPointer<Account> _account;
    QString _mnemonic;
    QString _cachedPin;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
    CertificateInformation _encryptionCertificate;
    QList<CertificateInformation> _tokenCertificates;
    Pkcs11Slots _tokenSlots;
    // Set for a token key that cannot decrypt with OAEP padding.
    bool _tokenNeedsPkcs1Padding = false;
    EncryptionPrompter *_prompter = nullptr;
    QTimer _pinExpiry;
    QString _mnemonicBeingDeleted;
    // Rounds of a certificate that does not verify, fetched again, in this initialisation.
    int _certificateRounds = 0;
    // From initialize() until its initializationFinished.
    bool _initializing = false;
    // Counts the calls of forgetSensitiveData().
    int _forgetCount = 0;
};

// The base of every end-to-end encryption request, relative to the account's URL.
PARVELLSYNC_EXPORT QString e2eeBaseUrl(const AccountPtr &account);

} // namespace HKV

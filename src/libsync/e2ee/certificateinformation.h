#pragma once

#include "parvellsynclib.h"
#include "pkey.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>

#include <memory>

struct PKCS11_cert_st;
struct PKCS11_key_st;

namespace HKV {

// One certificate with its private key: PEM key bytes in software, or a reference to a token's
// certificate entry whose key never leaves the token. The flags say what verification objected
// to; any of them set forbids encrypting to the certificate.
class PARVELLSYNC_EXPORT CertificateInformation
{
public:
    // A fixed underlying type: records may be built from stored numbers outside the list.
    enum CertificateType : int {
        SoftwareBrackwindCertificate,
        HardwareCertificate,
    };

    CertificateInformation();
    // The entry belongs to a token's slot list. Given the list's owner, the record and its copies
    // reach the token's key only while that list lives: once it is released they have none.
    CertificateInformation(PKCS11_cert_st *hardwareCertificate, QSslCertificate &&certificate,
                           const std::shared_ptr<const void> &slotsOwner = {});
    CertificateInformation(CertificateType certificateType, const QByteArray &privateKey,
                           QSslCertificate &&certificate);

    bool operator==(const CertificateInformation &other) const;

    void clear();

    QByteArray getPrivateKeyData() const { return _privateKeyData; }
    void setPrivateKeyData(const QByteArray &privateKey);

    QList<QSslError> verify() const;
    bool isSelfSigned() const;

    QSslKey getSslPublicKey() const;
    PKey getEvpPublicKey() const;
    PKCS11_key_st *getPkcs11PrivateKey() const;
    PKey getEvpPrivateKey() const;
    QSslCertificate getCertificate() const { return _certificate; }

    bool canEncrypt() const;
    bool canDecrypt() const;
    bool userCertificateNeedsMigration() const;
    bool sensitiveDataRemaining() const;

    QByteArray sha256Fingerprint() const;

    void checkEncryptionCertificate();
    void doNotCheckEncryptionCertificate();

    CertificateType certificateType() const { return _certificateType; }
    bool certificateExpired() const { return _certificateExpired; }
    bool certificateNotYetValid() const { return _certificateNotYetValid; }
    bool certificateRevoked() const { return _certificateRevoked; }
    bool certificateInvalid() const { return _certificateInvalid; }

private:
    bool anyFlagSet() const;
    PKCS11_cert_st *liveHardwareCertificate() const;
    void setAllFlags();

    PKCS11_cert_st *_hardwareCertificate = nullptr;
    std::weak_ptr<const void> _slotsOwner;
    bool _hasSlotsOwner = false;
    QByteArray _privateKeyData;
    // _privateKeyData parsed once: a document's many keys would each parse it again. Shared by
    // the record's copies; OpenSSL clears it when the last of them lets it go.
    std::shared_ptr<const PKey> _privateKey;
    QSslCertificate _certificate;
    CertificateType _certificateType = SoftwareBrackwindCertificate;
    bool _certificateExpired = true;
    bool _certificateNotYetValid = true;
    bool _certificateRevoked = true;
    bool _certificateInvalid = true;
};

} // namespace HKV

// RSA encryption of small secrets with a certificate's key, in software or on a token, with one
// retry after a token lost its session.

#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "openssltools.h"
#include "pkeyctx.h"

#include <openssl/rsa.h>

namespace HKV::EncryptionHelper {

namespace {

// Both sides must agree on the padding and on its two digests. OAEP runs here with SHA-256 for the
// label hash and for MGF1, so a 2048-bit key takes at most 256 - 2*32 - 2 = 190 bytes of
// plaintext. The padding has to be set first, since OpenSSL refuses an OAEP digest under another
// padding. After false the context must not be used.
bool setPadding(EVP_PKEY_CTX *ctx, int padding, const QLoggingCategory &category())
{
    if (EVP_PKEY_CTX_set_rsa_padding(ctx, padding) <= 0) {
        qCInfo(category) << "Error setting the encryption padding." << openSslErrorText();
        return false;
    }
    // PKCS #1 v1.5 has no digests to choose; the two OAEP settings below would fail for it.
    if (padding == RSA_PKCS1_PADDING)
        return true;
    if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) <= 0) {
        qCInfo(category) << "Error setting OAEP SHA 256" << openSslErrorText();
        return false;
    }
    if (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0) {
        qCInfo(category) << "Error setting MGF1 padding" << openSslErrorText();
        return false;
    }
    return true;
}

// A token record copied before the token was opened again has lost its key: the record of the
// same certificate that the key manager holds now has it.
PKey privateKeyOf(const CertificateInformation &certificate, ClientSideEncryption &encryption)
{
    PKey key = certificate.getEvpPrivateKey();
    if (key || certificate.certificateType() != CertificateInformation::HardwareCertificate)
        return key;
    // A fingerprint the key manager does not know gives an empty record and so a null key, which
    // decryptStringAsymmetric() tests for before it decrypts.
    return encryption.getCertificateInformationByFingerprint(certificate.sha256Fingerprint()).getEvpPrivateKey();
}

} // namespace

namespace internals {

// Returns the ciphertext as Base64: the 256 bytes a 2048-bit key produces become 344 characters.
// RetryOnError says that the token lost its state and a new attempt may work; the other failures
// are FatalError.
Result<QByteArray, ClientSideEncryption::EncryptionErrorType>
encryptStringAsymmetric(ClientSideEncryption &encryption, EVP_PKEY *key, int padding, const QByteArray &data)
{
    PKeyCtx ctx = PKeyCtx::forKey(key);
    if (!ctx) {
        qCInfo(lcCseEncryption) << "Could not initialize the pkey context." << static_cast<const void *>(key);
        return ClientSideEncryption::FatalError;
    }
    if (EVP_PKEY_encrypt_init(ctx) != 1) {
        qCInfo(lcCseEncryption) << "Error initilaizing the encryption." << openSslErrorText();
        return ClientSideEncryption::FatalError;
    }
    if (!setPadding(ctx, padding, lcCseEncryption))
        return ClientSideEncryption::FatalError;

    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    size_t length = 0;
    // With a null output buffer OpenSSL only reports the size it needs. If that fails, the buffer
    // stays empty and the || below skips the real call, so both failures share one error path.
    const bool sized = EVP_PKEY_encrypt(ctx, nullptr, &length, in, size_t(data.size())) == 1;
    QByteArray out(qsizetype(sized ? length : 0), '\0');
    if (!sized
        || EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &length, in, size_t(data.size()))
                != 1) {
        const QByteArray errors = openSslErrorText();
        if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errors)) {
            encryption.initializeHardwareTokenEncryption(nullptr);
            return ClientSideEncryption::RetryOnError;
        }
        qCCritical(lcCseEncryption) << (sized ? "Could not encrypt key."
                                              : "Error retrieving the size of the encrypted data")
                                    << errors;
        return ClientSideEncryption::FatalError;
    }
    // The second call stores the number of bytes it wrote in length, which may be less than the
    // size reported first.
    out.resize(qsizetype(length));
    return out.toBase64();
}

Result<QByteArray, ClientSideEncryption::EncryptionErrorType>
decryptStringAsymmetric(ClientSideEncryption &encryption, EVP_PKEY *key, int padding, const QByteArray &cipherBytes)
{
    Q_UNUSED(encryption)
    return decryptStringAsymmetric(key, padding, cipherBytes);
}

// Returns the plaintext as Base64, so a caller that wants the raw bytes decodes the result. After
// RetryOnError the token still has to be opened again; the caller does that before its next
// attempt.
Result<QByteArray, ClientSideEncryption::EncryptionErrorType> decryptStringAsymmetric(EVP_PKEY *key, int padding,
                                                                                      const QByteArray &cipherBytes)
{
    // A context of its own for each call: OpenSSL lets threads share a key, not a context.
    PKeyCtx ctx = PKeyCtx::forKey(key);
    if (!ctx) {
        qCInfo(lcCseDecryption) << "Could not create the PKEY context." << openSslErrorText();
        return ClientSideEncryption::FatalError;
    }
    if (EVP_PKEY_decrypt_init(ctx) != 1) {
        qCInfo(lcCseDecryption) << "Could not init the decryption of the metadata" << openSslErrorText();
        return ClientSideEncryption::FatalError;
    }
    if (!setPadding(ctx, padding, lcCseDecryption))
        return ClientSideEncryption::FatalError;

    const auto *in = reinterpret_cast<const unsigned char *>(cipherBytes.constData());
    size_t length = 0;
    // For decryption this is an upper bound and not the length of the secret: a 2048-bit key
    // reports 256, and the real call then sets length to 16 for a 16-byte secret.
    if (EVP_PKEY_decrypt(ctx, nullptr, &length, in, size_t(cipherBytes.size())) != 1) {
        qCInfo(lcCseDecryption) << "Could not determine the buffer length" << openSslErrorText();
        return ClientSideEncryption::FatalError;
    }
    QByteArray out(qsizetype(length), '\0');
    if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &length, in, size_t(cipherBytes.size()))
        != 1) {
        const QByteArray errors = openSslErrorText();
        if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errors))
            return ClientSideEncryption::RetryOnError;
        qCCritical(lcCseDecryption) << "Could not decrypt the data." << errors;
        return ClientSideEncryption::FatalError;
    }
    // Without the cut, the unused zero bytes of the buffer would be encoded as part of the secret.
    out.resize(qsizetype(length));
    return out.toBase64();
}

} // namespace internals

// Gives the Base64 ciphertext, or nothing after a failure. The padding passed here has to be
// passed again for decryption, since nothing in the result records it.
std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &certificate, int padding,
                                                  ClientSideEncryption &encryption, const QByteArray &data)
{
    if (!encryption.isInitialized()) {
        qCWarning(lcCseEncryption) << "end-to-end encryption is disabled";
        return {};
    }
    qCDebug(lcCseEncryption) << (encryption.useTokenBasedEncryption() ? "use certificate on hardware token"
                                                                      : "use certificate on software storage")
                             << certificate.sha256Fingerprint();
    std::optional<QByteArray> result;
    // A second round follows RetryOnError alone; another error returns at once. Two rounds are the
    // limit, so a token that stays away cannot hold the caller in the loop.
    for (int attempt = 0; attempt < 2 && !result; ++attempt) {
        if (attempt > 0)
            encryption.initializeHardwareTokenEncryption(nullptr);
        PKey key = certificate.getEvpPublicKey();
        const auto outcome = internals::encryptStringAsymmetric(encryption, key, padding, data);
        if (outcome) {
            result = *outcome;
        } else if (outcome.error() == ClientSideEncryption::RetryOnError) {
            qCInfo(lcCseEncryption) << "retry encryption after error";
        } else {
            qCWarning(lcCseEncryption) << "encrypt failed";
            return {};
        }
    }
    if (!result)
        qCWarning(lcCseEncryption) << "ERROR. Could not encrypt data";
    return result;
}

std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &certificate, int padding,
                                                  ClientSideEncryption &encryption, const QByteArray &base64Data)
{
    if (!encryption.isInitialized()) {
        qCWarning(lcCseDecryption) << "end-to-end encryption is disabled";
        return {};
    }
    qCDebug(lcCseDecryption) << (encryption.useTokenBasedEncryption() ? "use certificate on hardware token"
                                                                      : "use certificate on software storage")
                             << certificate.sha256Fingerprint();
    // Decoded once, because up to four decryptions may use the same bytes: two attempts, each with
    // the asked padding and the older one.
    const QByteArray cipherBytes = QByteArray::fromBase64(base64Data);
    std::optional<QByteArray> result;
    for (int attempt = 0; attempt < 2 && !result; ++attempt) {
        // The token must be open again before privateKeyOf() runs, as that is what finds the new
        // key handle for a record copied earlier.
        if (attempt > 0)
            encryption.initializeHardwareTokenEncryption(nullptr);
        PKey key = privateKeyOf(certificate, encryption);
        if (!key) {
            qCWarning(lcCseDecryption) << "invalid private key handle";
            return {};
        }
        auto outcome = internals::decryptStringAsymmetric(encryption, key, padding, cipherBytes);
        // Only FatalError leads to the other padding. RetryOnError says that the token was gone,
        // which tells nothing about the padding, so the next round starts with the asked padding
        // again.
        if (!outcome && outcome.error() == ClientSideEncryption::FatalError && padding != RSA_PKCS1_PADDING
            && certificate.certificateType() == CertificateInformation::HardwareCertificate) {
            // Token keys used PKCS #1 v1.5 before OAEP: what was encrypted to them then (metadata
            // keys, stored lock tokens, other token users' data) still has that padding.
            qCInfo(lcCseDecryption) << "trying PKCS #1 v1.5 padding with the token key";
            outcome = internals::decryptStringAsymmetric(encryption, key, RSA_PKCS1_PADDING, cipherBytes);
        }
        if (outcome) {
            // An empty plaintext counts as a failure: nothing encrypts an empty secret.
            if (!outcome->isEmpty())
                result = *outcome;
            else
                break;
        } else if (outcome.error() == ClientSideEncryption::RetryOnError) {
            // Nothing is stored in result, so the loop condition lets the second attempt run;
            // after that one the function ends with the error below.
            qCInfo(lcCseDecryption) << "retry decryption after error";
        } else {
            qCWarning(lcCseDecryption) << "decrypt failed";
            return {};
        }
    }
    if (!result)
        qCWarning(lcCseDecryption) << "ERROR. Could not decrypt data";
    return result;
}

} // namespace HKV::EncryptionHelper

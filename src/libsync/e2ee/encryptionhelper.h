#pragma once

#include "clientsideencryption.h"
#include "parvellsynclib.h"
#include "result.h"
#include "serverxml.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QLoggingCategory>
#include <QString>

#include <openssl/evp.h>

#include <optional>

class QFile;

namespace HKV {

PARVELLSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCse)
PARVELLSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCseDecryption)
PARVELLSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCseEncryption)

// The parts of an envelope: split at "|", or at "fA==" in texts written by older versions.
PARVELLSYNC_EXPORT QByteArrayList splitCipherParts(const QByteArray &data);

// Stateless cryptography over byte arrays. Every function that returns bytes reports failure
// by an empty array; none of them logs a key, a password or a plaintext.
namespace EncryptionHelper {

// n random bytes, or an empty array when the generator fails.
PARVELLSYNC_EXPORT QByteArray generateRandom(int n);
PARVELLSYNC_EXPORT QByteArray generateRandomFilename();

// 32-byte keys derived from the mnemonic text; empty when the derivation fails. Envelopes are
// written with the first; readers fall back to the other two, in this order.
PARVELLSYNC_EXPORT QByteArray generatePassword(const QString &wordlist, const QByteArray &salt);
PARVELLSYNC_EXPORT QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt);
PARVELLSYNC_EXPORT QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt);

// The private-key envelope: ciphertext and tag, IV and salt, each base64, joined by "|".
PARVELLSYNC_EXPORT QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey,
                                                const QByteArray &salt);
PARVELLSYNC_EXPORT QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data);
PARVELLSYNC_EXPORT QByteArray extractPrivateKeySalt(const QByteArray &data);
PARVELLSYNC_EXPORT QByteArray privateKeyToPem(QByteArray key);

PARVELLSYNC_EXPORT void debugOpenssl();

// AES-128-GCM over short texts, as "ciphertext+tag|iv" in base64.
PARVELLSYNC_EXPORT QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data);
PARVELLSYNC_EXPORT QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data);

// RSA with the certificate's key: the base64 ciphertext of the data, and the base64 plaintext
// of a base64 ciphertext. A token that lost its session is opened again and tried once more.
PARVELLSYNC_EXPORT std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &certificate,
                                                                     int padding, ClientSideEncryption &encryption,
                                                                     const QByteArray &data);
PARVELLSYNC_EXPORT std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &certificate,
                                                                     int padding, ClientSideEncryption &encryption,
                                                                     const QByteArray &base64Data);

namespace internals {
// One attempt each; RetryOnError when the token lost its device, session or key handle.
PARVELLSYNC_EXPORT Result<QByteArray, ClientSideEncryption::EncryptionErrorType>
encryptStringAsymmetric(ClientSideEncryption &encryption, EVP_PKEY *key, int padding, const QByteArray &data);
PARVELLSYNC_EXPORT Result<QByteArray, ClientSideEncryption::EncryptionErrorType>
decryptStringAsymmetric(ClientSideEncryption &encryption, EVP_PKEY *key, int padding, const QByteArray &cipherBytes);
// The same with nothing of the key manager: with a key in software, shared (PKey::share()) or
// its own, it may run on any thread.
PARVELLSYNC_EXPORT Result<QByteArray, ClientSideEncryption::EncryptionErrorType>
decryptStringAsymmetric(EVP_PKEY *key, int padding, const QByteArray &cipherBytes);
} // namespace internals

// AES-128-GCM content: the ciphertext followed by the 16-byte tag, which is also handed back.
PARVELLSYNC_EXPORT bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output,
                                       QByteArray &returnTag);
// The output file appears only when the whole input decrypted and its tag matched.
// writeError, when given, is set when the plaintext could not be written (a full disk), in the
// system's words.
PARVELLSYNC_EXPORT bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output,
                                       QString *writeError = nullptr);
PARVELLSYNC_EXPORT bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input,
                                       QByteArray &output, QByteArray &returnTag);
PARVELLSYNC_EXPORT bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input,
                                       QByteArray &output);
PARVELLSYNC_EXPORT QByteArray gzipThenEncryptData(const QByteArray &key, const QByteArray &inputData,
                                                  const QByteArray &iv, QByteArray &returnTag);
// Empty, as for a failure, when the plaintext would inflate beyond maxUnGzippedSize.
PARVELLSYNC_EXPORT QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &inputData,
                                                    const QByteArray &iv);
// The cap of a metadata reply: what it holds inflates to no more than the reply itself may be.
inline constexpr qint64 maxUnGzippedSize = ServerXml::maxSize;

} // namespace EncryptionHelper
} // namespace HKV

/*
 * Derives keys from a text, seals and opens short byte arrays with AES-GCM, and packs the results
 * as base64 parts in one text. Both symmetric encrypt functions go through gcmSeal and both
 * decrypt functions through gcmOpen, which takes its input apart with splitCipherParts. The
 * plaintext is base64-encoded before sealing and decoded after opening, so the two sides of a pair
 * have to change together. The code keeps no state of its own between calls.
 */
#include "encryptionhelper.h"

#include "bio.h"
#include "cipherctx.h"
#include "openssltools.h"
#include "pkey.h"

#include <QUuid>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcCse, "brackwind.sync.clientsideencryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseDecryption, "brackwind.sync.clientsideencryption.decryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseEncryption, "brackwind.sync.clientsideencryption.encryption", QtInfoMsg)

namespace {

constexpr int gcmTagSize = 16;
// The IV lengths are part of the two formats: gcmOpen refuses an envelope whose decoded IV has
// another length, so a changed value makes existing envelopes unreadable.
constexpr int envelopeIvSize = 12;
constexpr int envelopeKeySize = 32;
constexpr int stringIvSize = 16;
constexpr int stringKeySize = 16;
// Equal to envelopeKeySize, so a derived key passes the size check of the private-key envelope,
// while the empty result of a failed derivation is turned away there.
constexpr int derivedKeySize = 32;
const QByteArray oldSeparator = QByteArrayLiteral("fA==");

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

// PBKDF2 over the UTF-8 bytes of the text. The public derivations differ in digest and iteration
// count alone, and an envelope opens only with the pair it was written with.
QByteArray derive(const QString &text, const QByteArray &salt, int iterations, const EVP_MD *digest)
{
    const QByteArray password = text.toUtf8();
    QByteArray key(derivedKeySize, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), bytes(salt), int(salt.size()), iterations, digest,
                          int(key.size()), bytes(key))
        != 1) {
        qCWarning(lcCse) << "Failed to generate encryption key";
        return {};
    }
    return key;
}

// AES-GCM sealing of one text in one update; failures are logged with OpenSSL's errors.
QByteArray gcmSeal(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray &iv, const QByteArray &plain,
                   const char *initMessage)
{
    EncryptionHelper::CipherCtx ctx;
    const auto fail = [](const char *message) {
        qCInfo(lcCse) << message << openSslErrorText();
        return QByteArray();
    };
    if (!ctx)
        return fail("Error creating cipher");
    if (!EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr))
        return fail(initMessage);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // The IV length has to be set before the key and IV are given: GCM assumes 12 bytes otherwise
    // and would use only the first 12 of a 16-byte IV.
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr))
        return fail("Error setting iv length");
    if (!EVP_EncryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv)))
        return fail("Error initialising key and iv");

    // The extra block is room for the cipher calls and is cut off again below. A plaintext of 100
    // bytes gives 100 bytes of ciphertext, and 116 with the tag.
    QByteArray sealed(plain.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    int length = 0;
    if (!EVP_EncryptUpdate(ctx, bytes(sealed), &length, bytes(plain), int(plain.size())))
        return fail("Error encrypting");
    int total = length;
    if (!EVP_EncryptFinal_ex(ctx, bytes(sealed) + total, &length))
        return fail("Error finalizing encryption");
    total += length;
    sealed.resize(total);
    QByteArray tag(gcmTagSize, '\0');
    // The tag exists only once the encryption is finalised, so it is fetched last.
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, gcmTagSize, tag.data()))
        return fail("Error getting the e2EeTag");
    return sealed + tag;
}

// The reverse of gcmSeal over the first two parts of an envelope. A tag shorter than 16 bytes
// or an IV of another size than the format's is refused: GCM would accept both, and a short tag
// is easy to forge.
bool gcmOpen(const EVP_CIPHER *cipher, const QByteArray &key, int ivSize, const QByteArray &data,
             const char *initMessage, QByteArray *plain)
{
    // Emptying OpenSSL's error queue keeps a failure here from being read as that of a later,
    // unrelated call on the same thread.
    const auto fail = [](const char *message) {
        qCInfo(lcCse) << message;
        ERR_clear_error();
        return false;
    };
    {
        // Two parts are enough: the salt that a private-key envelope carries as its third part is
        // not needed to decrypt.
        const QByteArrayList parts = splitCipherParts(data);
        if (parts.size() < 2)
            return fail("Not enough parts found");
        const QByteArray sealed = QByteArray::fromBase64(parts.at(0));
        const QByteArray iv = QByteArray::fromBase64(parts.at(1));
        if (sealed.size() < gcmTagSize)
            return fail("The e2EeTag is too short");
        if (iv.size() != ivSize)
            return fail("Error setting IV size");
        // The tag is the tail of the sealed bytes: 116 bytes are 100 of ciphertext and 16 of tag.
        const QByteArray cipherText = sealed.left(sealed.size() - gcmTagSize);
        QByteArray tag = sealed.right(gcmTagSize);

        EncryptionHelper::CipherCtx ctx;
        if (!ctx)
            return fail("Error creating cipher");
        if (!EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr))
            return fail(initMessage);
        if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr))
            return fail("Error setting IV size");
        if (!EVP_DecryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv)))
            return fail("Error initialising key and iv");
        QByteArray out(cipherText.size() + EVP_MAX_BLOCK_LENGTH, '\0');
        int length = 0;
        // What comes out here is not authenticated yet. It stays in the local buffer and reaches
        // the caller only after the final call has matched the tag.
        if (!EVP_DecryptUpdate(ctx, bytes(out), &length, bytes(cipherText), int(cipherText.size())))
            return fail("Could not decrypt");
        int total = length;
        if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, gcmTagSize, tag.data()))
            return fail("Could not set e2EeTag");
        if (EVP_DecryptFinal_ex(ctx, bytes(out) + total, &length) != 1)
            return fail("Tag did not match!");
        total += length;
        out.resize(total);
        *plain = out;
        return true;
    }
}

} // namespace

// A single "|" selects the current format, which is unambiguous as base64 has no such character.
// In the old format "QUJDfA==fA==SVY=" gives "QUJDfA==" and "SVY=". A text without a separator
// comes back as one part.
QByteArrayList splitCipherParts(const QByteArray &data)
{
    const bool oldFormat = !data.contains('|');
    QByteArrayList parts;
    if (!oldFormat) {
        parts = data.split('|');
    } else {
        qsizetype from = 0;
        for (qsizetype at = data.indexOf(oldSeparator); at >= 0; at = data.indexOf(oldSeparator, from)) {
            // Base64 pads only at a part's end, so in a run of separators all but the last end
            // the part before them (a ciphertext may end in "fA==").
            while (data.mid(at + oldSeparator.size(), oldSeparator.size()) == oldSeparator)
                at += oldSeparator.size();
            parts.append(data.mid(from, at - from));
            from = at + oldSeparator.size();
        }
        parts.append(data.mid(from));
    }
    // The parts hold ciphertexts and salts: their sizes say enough.
    QList<qsizetype> sizes;
    for (const QByteArray &part : std::as_const(parts))
        sizes.append(part.size());
    qCInfo(lcCse) << "found parts:" << parts.size() << "of sizes" << sizes << "old format?" << oldFormat;
    return parts;
}

namespace EncryptionHelper {

// A count of zero or less also gives an empty array, which callers cannot tell from a failure.
QByteArray generateRandom(int n)
{
    QByteArray result(qMax(n, 0), '\0');
    if (RAND_bytes(bytes(result), int(result.size())) != 1) {
        qCInfo(lcCse) << "Random byte generation failed!";
        ERR_clear_error();
        return {};
    }
    return result;
}

// The 16 bytes of a random UUID as 32 hex digits, without braces or dashes.
QByteArray generateRandomFilename()
{
    return QUuid::createUuid().toRfc4122().toHex();
}

QByteArray generatePassword(const QString &wordlist, const QByteArray &salt)
{
    return derive(wordlist, salt, 600000, EVP_sha256());
}

QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt)
{
    return derive(wordlist, salt, 600000, EVP_sha1());
}

QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt)
{
    return derive(wordlist, salt, 1024, EVP_sha1());
}

// The salt takes no part in the encryption. It is only appended, so that a reader can derive the
// key again before opening the envelope.
QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt)
{
    // A key or IV of another size would make OpenSSL read past it.
    if (key.size() != envelopeKeySize) {
        qCInfo(lcCse) << "Error initialising key and iv";
        return {};
    }
    const QByteArray iv = generateRandom(envelopeIvSize);
    if (iv.isEmpty())
        return {};
    const QByteArray sealed
            = gcmSeal(EVP_aes_256_gcm(), key, iv, privateKey.toBase64(), "Error initializing context with aes_256");
    if (sealed.isEmpty())
        return {};
    return sealed.toBase64() + '|' + iv.toBase64() + '|' + salt.toBase64();
}

QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data)
{
    if (key.size() != envelopeKeySize) {
        qCInfo(lcCse) << "Error initialising key and iv";
        return {};
    }
    QByteArray plain;
    if (!gcmOpen(EVP_aes_256_gcm(), key, envelopeIvSize, data, "Error initialising context with aes 256", &plain))
        return {};
    // Undoes the base64 encoding that encryptPrivateKey applied before sealing.
    return QByteArray::fromBase64(plain);
}

// Comes before decryptPrivateKey: the key that opens the envelope is derived with this salt.
QByteArray extractPrivateKeySalt(const QByteArray &data)
{
    const QByteArrayList parts = splitCipherParts(data);
    if (parts.size() < 3) {
        qCInfo(lcCse) << "Not enough parts found";
        return {};
    }
    return QByteArray::fromBase64(parts.at(2));
}

QByteArray privateKeyToPem(QByteArray key)
{
    Bio privateKeyBio(key);
    PKey pkey = PKey::readPrivateKey(privateKeyBio);
    if (!pkey) {
        ERR_clear_error();
        return {};
    }
    Bio pemBio;
    // No cipher and no passphrase are given, so the PEM holds the private key in clear.
    if (PEM_write_bio_PKCS8PrivateKey(pemBio, pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ERR_clear_error();
        return {};
    }
    return readAllFromBio(pemBio);
}

// Reading the errors also removes them, so the queue is empty afterwards.
void debugOpenssl()
{
    const char *file = nullptr;
    int line = 0;
    while (const unsigned long code = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        qCWarning(lcCse) << text << file << line;
    }
}

QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    if (key.size() != stringKeySize) {
        qCInfo(lcCse) << "Error initialising key and iv";
        return {};
    }
    // A fresh IV for each call: under one key, GCM loses its protection when an IV is used twice.
    const QByteArray iv = generateRandom(stringIvSize);
    if (iv.isEmpty())
        return {};
    const QByteArray sealed
            = gcmSeal(EVP_aes_128_gcm(), key, iv, data.toBase64(), "Error initializing context with aes_128");
    if (sealed.isEmpty())
        return {};
    return sealed.toBase64() + '|' + iv.toBase64();
}

QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    if (key.size() != stringKeySize) {
        qCInfo(lcCse) << "Error initialising key and iv";
        return {};
    }
    QByteArray plain;
    if (!gcmOpen(EVP_aes_128_gcm(), key, stringIvSize, data, "Error initialising context with aes 128", &plain))
        return {};
    return QByteArray::fromBase64(plain);
}

} // namespace EncryptionHelper
} // namespace HKV

// The private-key envelope and the other texts of the end-to-end encryption that come from the
// server: split into parts, unwrapped, salts read, keys converted, and the gzip stream inside
// encrypted metadata read. Nothing opens without the key, and what the gzip reader gives back
// compresses and reads back to itself.

#include "encryptionhelper.h"
#include "fuzzsupport.h"

using namespace HKV;

namespace {
const QByteArray envelopeKey(32, '\x5a');
const QByteArray stringKey(16, '\x3c');
const QByteArray iv(16, '\x11');
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));

    const QByteArrayList parts = splitCipherParts(text);
    FUZZ_CHECK(!parts.isEmpty());
    FUZZ_CHECK(parts.join(text.contains('|') ? QByteArray("|") : QByteArray("fA==")) == text);

    // A forged tag under a key the input does not know would be a finding.
    FUZZ_CHECK(EncryptionHelper::decryptPrivateKey(envelopeKey, text).isEmpty());
    FUZZ_CHECK(EncryptionHelper::decryptStringSymmetric(stringKey, text).isEmpty());
    QByteArray plain;
    FUZZ_CHECK(!EncryptionHelper::dataDecryption(stringKey, iv, text, plain));

    const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(text);
    if (parts.size() >= 3)
        FUZZ_CHECK(salt == QByteArray::fromBase64(parts.at(2)));
    else
        FUZZ_CHECK(salt.isEmpty());

    const QByteArray pem = EncryptionHelper::privateKeyToPem(text);
    if (!pem.isEmpty()) {
        FUZZ_CHECK(pem.startsWith("-----BEGIN PRIVATE KEY-----"));
        FUZZ_CHECK(EncryptionHelper::privateKeyToPem(pem) == pem);
    }

    // The input as the gzip stream of authentic metadata.
    if (!text.isEmpty()) {
        QByteArray sealed;
        QByteArray tag;
        FUZZ_CHECK(EncryptionHelper::dataEncryption(stringKey, iv, text, sealed, tag));
        const QByteArray inflated = EncryptionHelper::decryptThenUnGzipData(stringKey, sealed, iv);
        if (!inflated.isEmpty()) {
            const QByteArray again = EncryptionHelper::gzipThenEncryptData(stringKey, inflated, iv, tag);
            FUZZ_CHECK(EncryptionHelper::decryptThenUnGzipData(stringKey, again, iv) == inflated);
        }
    }
    return 0;
}

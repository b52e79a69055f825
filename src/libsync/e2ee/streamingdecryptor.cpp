/*
 * Decrypts an AES-128-GCM stream whose last 16 bytes are the tag, one chunk at a time. The
 * constructor prepares the cipher context for the whole stream, and chunkDecryption() then
 * advances that context, so chunks must come in stream order and without gaps. _decryptedSoFar
 * counts the input taken so far and decides which chunk is the last. Output of earlier chunks is
 * handed out before the tag has been checked, so a caller must not rely on it until isFinished()
 * is true.
 */
#include "streamingdecryptor.h"

#include "encryptionhelper.h"

#include <openssl/err.h>

namespace HKV::EncryptionHelper {

namespace {
constexpr quint64 tagSize = 16;
// A chunk goes to OpenSSL in one update: its per-call costs would otherwise show beside the
// cipher's own work. The bound only keeps a piece's length within an int.
constexpr qint64 pieceSize = 1 << 30;
constexpr int contentKeySize = 16;
} // namespace

StreamingDecryptor::StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize)
    : _totalSize(totalSize)
{
    if (!_ctx || key.isEmpty() || iv.isEmpty() || totalSize == 0)
        return;
    // Set ahead of the OpenSSL calls, and taken back by fail() when one of them does not succeed.
    // A constructor returns nothing, so callers learn the outcome from isInitialized().
    _isInitialized = true;
    const auto fail = [this](const char *message) {
        qCCritical(lcCse) << message;
        ERR_clear_error();
        _isInitialized = false;
    };
    if (!EVP_DecryptInit_ex(_ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)) {
        fail("Could not init cipher");
        return;
    }
    EVP_CIPHER_CTX_set_padding(_ctx, 0);
    // The length has to be set after the cipher is chosen and before the IV is handed over,
    // because OpenSSL reads as many IV bytes as the context is set to.
    if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr)) {
        fail("Could not set iv length");
        return;
    }
    // Another key size would make OpenSSL read past the key.
    if (key.size() != contentKeySize
        || !EVP_DecryptInit_ex(_ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                               reinterpret_cast<const unsigned char *>(iv.constData())))
        fail("Could not set key and iv");
}

QByteArray StreamingDecryptor::chunkDecryption(const char *input, quint64 chunkSize)
{
    const auto fail = [](const char *message) {
        qCCritical(lcCse) << message;
        ERR_clear_error();
        return QByteArray();
    };
    if (!_isInitialized)
        return fail("Decryption failed. Decryptor is not initialized!");
    if (!input)
        return fail("Decryption failed. Incorrect input!");
    if (chunkSize == 0)
        return fail("Decryption failed. Incorrect chunkSize!");
    if (_decryptedSoFar == 0)
        qCDebug(lcCse) << "Decryption started";
    if (_decryptedSoFar + chunkSize > _totalSize)
        return fail("Decryption failed. Chunk is out of range!");

    // With a total of 116, chunks of 60 and 56 bytes give payloads of 60 and 40; the last 16 bytes
    // are the tag. Once the total is reached, a further chunk fails the range check above.
    const bool isLastChunk = _decryptedSoFar + chunkSize == _totalSize;
    const qint64 payload = isLastChunk ? qint64(chunkSize) - qint64(tagSize) : qint64(chunkSize);
    // A last chunk of exactly 16 bytes holds just the tag and is accepted with a payload of 0. A
    // shorter one would have split the tag over two chunks.
    if (payload <= 0 && chunkSize != tagSize) {
        qCCritical(lcCse) << "Decryption failed. Invalid input size: " << payload << " !";
        return {};
    }
    // GCM gives as many bytes as it takes, and the final step none.
    QByteArray result(qMax<qint64>(payload, 0) + qint64(EVP_MAX_BLOCK_LENGTH), Qt::Uninitialized);
    qint64 written = 0;
    for (qint64 offset = 0; offset < payload;) {
        const int piece = int(qMin<qint64>(pieceSize, payload - offset));
        int length = 0;
        if (!EVP_DecryptUpdate(_ctx, reinterpret_cast<unsigned char *>(result.data() + written), &length,
                               reinterpret_cast<const unsigned char *>(input + offset), piece))
            return fail("Could not decrypt");
        written += length;
        offset += piece;
        _decryptedSoFar += quint64(piece);
    }

    if (isLastChunk) {
        // OpenSSL copies the expected tag; it never writes through the pointer.
        auto *tag = const_cast<char *>(input + (chunkSize - tagSize));
        if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_TAG, int(tagSize), tag))
            return fail("Could not set expected e2EeTag");
        int length = 0;
        // The result is 1 only when the tag matches what was decrypted over all chunks.
        if (EVP_DecryptFinal_ex(_ctx, reinterpret_cast<unsigned char *>(result.data() + written), &length) != 1)
            return fail("Could finalize decryption");
        written += length;
        _decryptedSoFar += tagSize;
        _isFinished = true;
        qCDebug(lcCse) << "Decryption complete";
    }
    result.resize(written);
    return result;
}

} // namespace HKV::EncryptionHelper

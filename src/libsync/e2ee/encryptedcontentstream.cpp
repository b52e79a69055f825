/*
 * Encrypts a file piece by piece while it is read, giving random access to the ciphertext and the
 * tag behind it. open() sets up the cipher and must succeed before read(), which positions with
 * moveTo() and encrypts with advance(). Both keep the file position, the cipher state and _at in
 * step, and advance() takes the tag whenever it reaches the end of the content. An expected tag
 * has to be set before the tag's bytes are read.
 */
#include "encryptedcontentstream.h"

#include "encryptionhelper.h"
#include "openssltools.h"

#include <QFileInfo>

#include <openssl/err.h>

#include <cstring>

namespace HKV::EncryptionHelper {

namespace {
constexpr int tagSize = 16;
constexpr int contentKeySize = 16;
// How far apart the kept cipher states lie: a state costs a few hundred bytes, going back to
// one at most this much encryption again.
constexpr qint64 snapshotDistance = 8 * 1024 * 1024;
// Pieces of one update when stepping forward without output, and of one read.
constexpr qint64 pieceSize = 256 * 1024;

unsigned char *bytes(char *data)
{
    return reinterpret_cast<unsigned char *>(data);
}
} // namespace

EncryptedContentStream::EncryptedContentStream(const QString &plainPath, const QByteArray &key, const QByteArray &iv)
    : _file(plainPath)
    , _key(key)
    , _iv(iv)
{ }

EncryptedContentStream::~EncryptedContentStream() = default;

bool EncryptedContentStream::fail(const QString &message)
{
    // The file's position and the cipher state may no longer match.
    _broken = true;
    _errorString = message;
    qCWarning(lcCse) << "Encrypting while sending failed:" << message << openSslErrorText();
    ERR_clear_error();
    return false;
}

bool EncryptedContentStream::open()
{
    if (!_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(_file.errorString());
    // Another key size would make OpenSSL read past the key; GCM needs an IV.
    if (!_ctx || _key.size() != contentKeySize || _iv.isEmpty()
        || !EVP_EncryptInit_ex(_ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)
        || !EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_IVLEN, int(_iv.size()), nullptr)
        || !EVP_EncryptInit_ex(_ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(_key.constData()),
                               reinterpret_cast<const unsigned char *>(_iv.constData())))
        return fail(QStringLiteral("Could not set key and iv"));
    // The state before the first byte gives moveTo() a place to restart from for every position.
    auto start = std::make_unique<CipherCtx>();
    if (!*start || !EVP_CIPHER_CTX_copy(*start, _ctx))
        return fail(QStringLiteral("Could not keep the cipher state"));
    _snapshots.clear();
    _snapshots.push_back({0, std::move(start)});
    _broken = false;
    _at = 0;
    _changedWhileRead = false;
    // Taken by name, as read() does again before it gives out the tag, so that a file put in this
    // one's place is compared too.
    const QFileInfo info(_file.fileName());
    _openedSize = info.size();
    _openedModified = info.lastModified();
    _plainSize = _file.size();
    // An empty file has no content whose encryption would lead to the tag, so it is taken here:
    // with length 0 advance() skips its loop and finds _at equal to _plainSize.
    return _plainSize > 0 || advance(nullptr, 0);
}

qint64 EncryptedContentStream::size() const
{
    return _plainSize < 0 ? -1 : _plainSize + tagSize;
}

bool EncryptedContentStream::advance(char *data, qint64 length)
{
    while (length > 0) {
        const qint64 piece = qMin(length, pieceSize);
        const qint64 got = _file.read(data, piece);
        // Nothing read before _plainSize was reached means a shortened file; a negative result is
        // a read error and leaves _changedWhileRead false.
        if (got <= 0) {
            _changedWhileRead = got == 0;
            return fail(got < 0 ? _file.errorString() : QStringLiteral("The file became shorter while it was sent"));
        }
        int produced = 0;
        if (!EVP_EncryptUpdate(_ctx, bytes(data), &produced, bytes(data), int(got)) || produced != got)
            return fail(QStringLiteral("Could not encrypt"));
        _at += got;
        data += got;
        length -= got;
        // Measured from the last kept state, so stretches encrypted again after going back add no
        // duplicates and the list stays sorted.
        if (_at >= _snapshots.back().at + snapshotDistance) {
            auto state = std::make_unique<CipherCtx>();
            if (!*state || !EVP_CIPHER_CTX_copy(*state, _ctx))
                return fail(QStringLiteral("Could not keep the cipher state"));
            _snapshots.push_back({_at, std::move(state)});
        }
    }
    if (_at != _plainSize)
        return true;
    // The state at the end stays as it is, so that the tag can be taken again after going back.
    CipherCtx last;
    unsigned char rest[EVP_MAX_BLOCK_LENGTH];
    int restLength = 0;
    QByteArray tag(tagSize, '\0');
    if (!last || !EVP_CIPHER_CTX_copy(last, _ctx) || !EVP_EncryptFinal_ex(last, rest, &restLength) || restLength != 0
        || !EVP_CIPHER_CTX_ctrl(last, EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()))
        return fail(QStringLiteral("Could not get e2EeTag"));
    _tag = tag;
    return true;
}

bool EncryptedContentStream::moveTo(qint64 at)
{
    // Finds the last kept state at or before the target. With states at 0, 8 and 16 MiB and _at at
    // 20 MiB, a move to 10 MiB restores the one at 8 and encrypts 2 MiB again.
    auto snapshot = _snapshots.rbegin();
    while (snapshot->at > at)
        ++snapshot;
    // Forward from here unless a kept state lies nearer.
    if (at < _at || snapshot->at > _at) {
        if (!EVP_CIPHER_CTX_copy(_ctx, *snapshot->ctx))
            return fail(QStringLiteral("Could not restore the cipher state"));
        if (!_file.seek(snapshot->at))
            return fail(_file.errorString());
        _at = snapshot->at;
    }
    std::vector<char> scratch(size_t(qMin(at - _at, pieceSize)));
    while (_at < at) {
        if (!advance(scratch.data(), qMin(at - _at, pieceSize)))
            return false;
    }
    return true;
}

qint64 EncryptedContentStream::read(qint64 pos, char *data, qint64 maxlen)
{
    // Returning before fail() keeps the message of the first failure.
    if (_broken)
        return -1;
    // A position equal to size() is allowed and yields 0 bytes; one beyond it breaks the stream
    // until the next open().
    if (_plainSize < 0 || pos < 0 || pos > size() || maxlen < 0) {
        fail(QStringLiteral("Read outside the stream"));
        return -1;
    }
    qint64 done = 0;
    if (pos < _plainSize) {
        const qint64 length = qMin(maxlen, _plainSize - pos);
        if (!moveTo(pos) || !advance(data, length))
            return -1;
        done = length;
    }
    // Offset into the tag. With 100 bytes of content, a read of 20 at 90 takes 10 bytes of
    // ciphertext, then 10 of the tag from offset 0; a read at 110 starts at offset 10 and gets the
    // last 6.
    const qint64 tagFrom = pos + done - _plainSize;
    if (done < maxlen && tagFrom >= 0 && tagFrom < tagSize) {
        // A read that starts inside the tag may come while the cipher stands elsewhere; the
        // content up to the end has to pass through it first, so that _tag is there to compare.
        if (_at != _plainSize && !moveTo(_plainSize))
            return -1;
        const QFileInfo info(_file.fileName());
        if ((!_expectedTag.isEmpty() && _tag != _expectedTag) || info.size() != _openedSize
            || info.lastModified() != _openedModified) {
            _changedWhileRead = true;
            fail(QStringLiteral("The file changed while it was sent"));
            return -1;
        }
        const qint64 length = qMin(maxlen - done, qint64(tagSize) - tagFrom);
        memcpy(data + done, _tag.constData() + tagFrom, size_t(length));
        done += length;
    }
    return done;
}

} // namespace HKV::EncryptionHelper

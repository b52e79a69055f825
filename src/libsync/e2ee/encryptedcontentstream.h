#pragma once

#include "cipherctx.h"
#include "parvellsynclib.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <memory>
#include <vector>

namespace HKV::EncryptionHelper {

// The encrypted form of a local file (the ciphertext followed by the 16-byte tag, as
// fileEncryption() writes it) produced as it is read, so that an upload needs no encrypted copy
// on disk. Any byte range can be read, in any order and as often as wanted: a request body sent
// again, or a chunk after a failure, gets the same bytes while the file holds still. The cipher
// state is kept every few megabytes of the stream, so going back costs at most that much
// encryption again.
//
// The file is read as it is while the stream is read: tag() is the tag of exactly the bytes that
// went out last. With an expected tag (the one the folder's metadata names) the stream refuses
// to give out the tag's bytes when the content read was another one, or when the file's size or
// modification time changed since open(): a body that ends complete always matches the metadata.
class PARVELLSYNC_EXPORT EncryptedContentStream
{
public:
    EncryptedContentStream(const QString &plainPath, const QByteArray &key, const QByteArray &iv);
    ~EncryptedContentStream();
    Q_DISABLE_COPY_MOVE(EncryptedContentStream)

    // Opens the file and takes its size; false when it cannot be read or the key or IV are unusable.
    bool open();
    // The plaintext's size at open() and the tag; -1 before a successful open().
    qint64 size() const;
    // Copies up to maxlen bytes of the stream from pos on into data; the number of bytes, 0 at the
    // end, -1 on failure (errorString() tells why), and after one failure always -1.
    qint64 read(qint64 pos, char *data, qint64 maxlen);
    // Empty until the end of the content was reached.
    QByteArray tag() const { return _tag; }
    void setExpectedTag(const QByteArray &tag) { _expectedTag = tag; }
    // The last read failed because the file is no longer the one opened (it became shorter, or
    // its size or time changed), or its content not the one of the expected tag.
    bool changedWhileRead() const { return _changedWhileRead; }
    QString errorString() const { return _errorString; }

private:
    struct Snapshot
    {
        qint64 at;
        std::unique_ptr<CipherCtx> ctx;
    };

    // Encrypts the next length bytes of the file into data, in place.
    bool advance(char *data, qint64 length);
    // Brings the cipher state and the file to the plaintext position at.
    bool moveTo(qint64 at);
    bool fail(const QString &message);

    QFile _file;
    QByteArray _key;
    QByteArray _iv;
    qint64 _plainSize = -1;
    CipherCtx _ctx;
    // Plaintext position of _ctx and of the file.
    qint64 _at = 0;
    // In the order of the stream; the first is the state at 0.
    std::vector<Snapshot> _snapshots;
    QByteArray _tag;
    QByteArray _expectedTag;
    QString _errorString;
    qint64 _openedSize = -1;
    QDateTime _openedModified;
    bool _changedWhileRead = false;
    // After a failure until the next open().
    bool _broken = false;
};

} // namespace HKV::EncryptionHelper

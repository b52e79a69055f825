#pragma once

#include "cipherctx.h"
#include "parvellsynclib.h"

#include <QByteArray>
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
// went out last, and a caller that stored another tag (or sees the file's size or time changed)
// must not claim the upload as done.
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
    QString _errorString;
    // After a failure until the next open().
    bool _broken = false;
};

} // namespace HKV::EncryptionHelper

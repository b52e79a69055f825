#pragma once

#include "parvellsynclib.h"

#include <QByteArray>
#include <QMultiMap>
#include <QString>

#include <functional>
#include <memory>

namespace HKV {

namespace EncryptionHelper {
class EncryptedContentStream;
}
class StreamingChecksum;

// The checksum of what one upload sends, taken from the bytes its body devices hand to the
// network, and checked against the checksum the upload announced before the last byte leaves.
// A file rewritten while it is sent would otherwise leave the server a copy that is neither the
// old content nor the new, recorded under the old checksum; a server that does not check the
// announced checksum keeps it. Without the last byte no request can complete the file.
//
// The bytes are taken in the order of the file, whatever request carries them: a device that
// asks ahead of the others waits its turn (which also lets an encrypted form be made in one
// pass). Bytes that went out before the bytes sent now (in an earlier attempt, or before a
// request was sent once more) are read back from the file, or made again from its encrypted form.
class PARVELLSYNC_EXPORT UploadChecksum
{
public:
    // expectedHeader: "type:hex" of the whole upload, the size bytes of the file at path.
    // onMismatch is called once, from inside a device's read, when the check has failed and the
    // upload must be stopped.
    UploadChecksum(const QByteArray &expectedHeader, const QString &path, qint64 size,
                   std::function<void()> onMismatch = {});
    ~UploadChecksum();
    Q_DISABLE_COPY_MOVE(UploadChecksum)

    // The bytes sent are this encrypted form of the file at path, and are read back from it.
    void setEncryptedContent(std::shared_ptr<EncryptionHelper::EncryptedContentStream> content)
    {
        _content = std::move(content);
    }

    // Bytes [0, length) went out in an earlier attempt.
    void addSentBefore(qint64 length);

    // Whether a device may read the bytes from offset on now; false while other bytes come first
    // (wake is called once they have been taken) or once the check has failed.
    bool mayRead(qint64 offset, const std::function<void()> &wake);
    // Bytes a device read from offset on and is about to hand out (its own memory, not kept),
    // the last ones of its range
    // when endsDevice; false: hold them back, the check failed. The piece that completes the
    // upload is only handed out when everything matches.
    bool take(qint64 offset, const QByteArray &piece, bool endsDevice);
    // The bytes to send are not all there (the file shrank): the check fails.
    void fail();

    // Every byte of the upload went out and matched the announced checksum; an upload without
    // bytes, or without a checksum to check against, always has.
    bool isVerified() const { return _state == State::Verified; }
    bool hasFailed() const { return _state == State::Failed; }

private:
    enum class State { Taking, Verified, Failed };

    void restart();
    // Takes the bytes to send from the position up to end, as the file (or _content) holds them.
    bool takeFromFile(qint64 end);
    bool add(const QByteArray &piece);
    bool addCopy(const char *data, qint64 size);
    // Hands the gathered pieces to the digest.
    bool flush();
    // All bytes are taken: they match, or the check fails.
    bool verify();

    QByteArray _type;
    QByteArray _expected;
    QString _path;
    qint64 _size;
    std::function<void()> _onMismatch;
    std::shared_ptr<EncryptionHelper::EncryptedContentStream> _content;
    std::unique_ptr<StreamingChecksum> _checksum;
    // Copies of the pieces sent, not yet handed to the digest.
    QByteArray _batch;
    // Bytes taken so far, from the start of the upload on.
    qint64 _position = 0;
    State _state = State::Taking;
    // Every byte went out once already: what a pass that stops short of the end left out.
    bool _reachedEnd = false;
    QMultiMap<qint64, std::function<void()>> _waiting;
};

} // namespace HKV

#pragma once

#include "checksumcalculator.h"
#include "vazerlib.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace HKV {

// The checksum of bytes fed in order, taken as they come. Once they add up to a few MiB the
// digest moves to a thread of its own, so that a large download is checksummed while it is
// written rather than between its writes; small files never pay for the thread. What waits for
// that thread is bounded: the feeder waits rather than let the queue grow.
class VAZER_EXPORT StreamingChecksum
{
public:
    // The type name as ChecksumCalculator takes it; an unknown one leaves the checksum invalid.
    explicit StreamingChecksum(const QByteArray &checksumTypeName);
    // Stops the digest's thread without finishing what it still holds.
    ~StreamingChecksum();
    Q_DISABLE_COPY_MOVE(StreamingChecksum)

    bool isValid() const;
    // Bytes the caller changes afterwards, as of QByteArray::fromRawData(), are copied before they
    // are queued; other arrays are only shared. False once the digest refused a piece.
    bool add(const QByteArray &data);
    // An array of size bytes to read the next piece into: one the digest has finished with where
    // there is one, so that a long stream reuses a few arrays instead of allocating one a piece.
    QByteArray buffer(qint64 size);
    // The checksum of everything added, in lower-case hexadecimal; null when it could not be
    // computed. Waits for the digest's thread; once only.
    [[nodiscard]] QByteArray result();

    // Hashed in the caller's thread before the digest gets a thread.
    static constexpr qint64 inlineBytes = 4 * 1024 * 1024;
    // The digest's thread is woken once this much waits, not for every piece.
    static constexpr qint64 wakeBytes = 1024 * 1024;
    // The most that waits for the digest before add() blocks. At 2 MiB, two pieces of a download
    // above the wake-up, the feeder and the digest mostly took turns instead of running side by
    // side, and a 1 GiB download with its checksum took half again as long as one without.
    static constexpr qint64 queueLimit = 4 * 1024 * 1024;
    // The most that the arrays kept for buffer() hold.
    static constexpr qint64 spareLimit = 1024 * 1024;

private:
    void digestQueue();

    ChecksumCalculator _calculator;
    qint64 _inlineAdded = 0;
    bool _failed = false;

    // Shared with the digest's thread, under _mutex. Standard primitives rather than Qt's, so
    // that a thread sanitizer sees every hand-over.
    std::mutex _mutex;
    std::condition_variable _queued;
    std::condition_variable _drained;
    std::deque<QByteArray> _queue;
    qint64 _queuedBytes = 0;
    std::vector<QByteArray> _spare;
    qint64 _spareBytes = 0;
    bool _digestWaiting = false;
    bool _feederWaiting = false;
    bool _closing = false;
    bool _stopping = false;
    bool _digestFailed = false;

    std::thread _thread;
};

} // namespace HKV

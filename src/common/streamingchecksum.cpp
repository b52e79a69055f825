/*
 * Digests a byte stream in the order it is added: in the feeder's thread at first and, once
 * inlineBytes have gone through there, in a worker that takes pieces from a queue guarded by one
 * mutex. The calculator has one user at a time, as add() touches it only before the worker starts
 * and result() only after joining it. The feeder sleeps while the queue is full; the worker, once
 * it has emptied the queue, sleeps until wakeBytes have gathered or it is told to end.
 */
#include "streamingchecksum.h"

#include <pthread.h>

namespace HKV {

StreamingChecksum::StreamingChecksum(const QByteArray &checksumTypeName)
    : _calculator(QString(), checksumTypeName)
{ }

StreamingChecksum::~StreamingChecksum()
{
    if (!_thread.joinable())
        return;
    {
        std::lock_guard locker(_mutex);
        _stopping = true;
    }
    _queued.notify_one();
    _thread.join();
}

bool StreamingChecksum::isValid() const
{
    return _calculator.algorithmType() != ChecksumCalculator::AlgorithmType::Undefined;
}

bool StreamingChecksum::add(const QByteArray &data)
{
    if (_failed || !isValid())
        return false;
    if (data.isEmpty())
        return true;
    if (!_thread.joinable() && _inlineAdded < inlineBytes) {
        _inlineAdded += data.size();
        _failed = !_calculator.addChunk(data, data.size());
        return !_failed;
    }
    if (!_thread.joinable()) {
        _thread = std::thread([this] { digestQueue(); });
        pthread_setname_np(_thread.native_handle(), "checksum");
    }

    // Shares the caller's buffer by reference count, so queueing a piece normally copies nothing.
    QByteArray shared = data;
    // Raw data belongs to the caller, who may reuse it before the digest has read it.
    if (!shared.data_ptr().isMutable())
        shared = QByteArray(data.constData(), data.size());

    std::unique_lock locker(_mutex);
    // The limit is tested before the piece is added, so the queue may exceed it by one piece. The
    // loop also covers spurious wake-ups.
    while (_queuedBytes >= queueLimit && !_digestFailed) {
        _feederWaiting = true;
        _drained.wait(locker);
        _feederWaiting = false;
    }
    if (_digestFailed) {
        _failed = true;
        return false;
    }
    _queuedBytes += shared.size();
    _queue.push_back(std::move(shared));
    if (_digestWaiting && _queuedBytes >= wakeBytes)
        _queued.notify_one();
    return true;
}

QByteArray StreamingChecksum::buffer(qint64 size)
{
    QByteArray array;
    if (_thread.joinable()) {
        std::lock_guard locker(_mutex);
        if (!_spare.empty()) {
            array = std::move(_spare.back());
            _spare.pop_back();
            _spareBytes -= array.capacity();
        }
    }
    // Another download checksum may still be reading it; resizing a shared array would copy it.
    if (!array.isDetached())
        array = QByteArray();
    // Without a copy when the array is large enough and no longer shared.
    array.resize(size);
    return array;
}

QByteArray StreamingChecksum::result()
{
    if (_thread.joinable()) {
        {
            std::lock_guard locker(_mutex);
            _closing = true;
        }
        _queued.notify_one();
        _thread.join();
        _failed = _failed || _digestFailed;
    }
    if (_failed)
        return {};
    return _calculator.result();
}

void StreamingChecksum::digestQueue()
{
    std::unique_lock locker(_mutex);
    for (;;) {
        if (_queue.empty()) {
            _digestWaiting = true;
            // On _closing the worker leaves this wait with less than wakeBytes queued, so result()
            // gets the tail digested too.
            while (!_stopping && !_closing && _queuedBytes < wakeBytes)
                _queued.wait(locker);
            _digestWaiting = false;
        }
        if (_stopping || _queue.empty())
            break;
        QByteArray piece = std::move(_queue.front());
        _queue.pop_front();
        // Hashing runs unlocked so that the feeder can queue meanwhile; the piece stays counted in
        // _queuedBytes until it is done.
        locker.unlock();
        const bool taken = _calculator.addChunk(piece, piece.size());
        locker.lock();
        _queuedBytes -= piece.size();
        if (_spareBytes + piece.capacity() <= spareLimit) {
            _spareBytes += piece.capacity();
            _spare.push_back(std::move(piece));
        }
        if (!taken) {
            _digestFailed = true;
            _queue.clear();
            _queuedBytes = 0;
        }
        // A feeder stopped at 4 MiB resumes at 2 MiB, or at once after a failure.
        if (_feederWaiting && (_queuedBytes <= queueLimit / 2 || _digestFailed))
            _drained.notify_one();
        if (_digestFailed)
            break;
    }
}

} // namespace HKV

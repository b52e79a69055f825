/*
 * Streams gzip data through zlib between this device and another one, with one z_stream and one
 * buffer that serve a single direction per open(). While writing, the buffer collects deflate's
 * output on its way to the other device; while reading, it holds compressed input, and next_in and
 * avail_in carry the unread rest from one readData() call to the next. close() has to run while
 * the other device still exists, since it writes the last compressed bytes and the gzip trailer.
 */
#include "kcompressiondevice.h"

#include "deflateoutput.h"

#include <zlib.h>

#include <limits>

namespace {
// zlib's window bits plus 16: a gzip header and trailer instead of zlib's own.
constexpr int gzipWindowBits = MAX_WBITS + 16;
constexpr int bufferSize = 64 * 1024;
} // namespace

struct KCompressionDevice::Private
{
    QIODevice *device = nullptr;
    bool autoDelete = false;
    z_stream stream{};
    // True from a successful zlib init until endStream(), so zlib's state is freed exactly once.
    bool streamOpen = false;
    bool writing = false;
    // Reading: the stream ended and no further member follows, or the input is damaged.
    bool finished = false;
    bool failed = false;
    QByteArray buffer;

    void endStream()
    {
        if (!streamOpen)
            return;
        if (writing)
            deflateEnd(&stream);
        else
            inflateEnd(&stream);
        streamOpen = false;
    }

    // A write that takes fewer bytes than offered counts as failed, as the rest would be missing
    // from the stream.
    bool deflateAll(int flush)
    {
        return deflateOutput(stream, buffer, flush,
                             [this](const char *data, qint64 size) { return device->write(data, size) == size; });
    }
};

KCompressionDevice::KCompressionDevice(QIODevice *inputDevice, bool autoDeleteInputDevice, CompressionType)
    : d(std::make_unique<Private>())
{
    d->device = inputDevice;
    d->autoDelete = autoDeleteInputDevice;
}

KCompressionDevice::~KCompressionDevice()
{
    // The stream is finished first; only then may the other device be deleted.
    if (isOpen())
        close();
    d->endStream();
    if (d->autoDelete)
        delete d->device;
}

bool KCompressionDevice::open(QIODevice::OpenMode mode)
{
    if (isOpen() || !d->device)
        return false;
    // Flags such as Truncate are dropped here. ReadWrite is refused, and so is a mode with neither
    // direction.
    const QIODevice::OpenMode direction = mode & QIODevice::ReadWrite;
    if (direction != QIODevice::ReadOnly && direction != QIODevice::WriteOnly) {
        setErrorString(QStringLiteral("A gzip device is opened either for reading or for writing"));
        return false;
    }
    if (!d->device->isOpen() && !d->device->open(direction)) {
        setErrorString(d->device->errorString());
        return false;
    }
    // A device the caller opened as ReadWrite passes for either direction.
    if ((d->device->openMode() & direction) != direction) {
        setErrorString(QStringLiteral("The underlying device is not open in the same mode"));
        return false;
    }

    // Everything is reset, so the object can be opened again after close().
    d->stream = z_stream{};
    d->writing = direction == QIODevice::WriteOnly;
    d->finished = false;
    d->failed = false;
    d->buffer.resize(bufferSize);
    const int result = d->writing
            ? deflateInit2(&d->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzipWindowBits, 8, Z_DEFAULT_STRATEGY)
            : inflateInit2(&d->stream, gzipWindowBits);
    if (result != Z_OK) {
        setErrorString(QStringLiteral("Could not set up zlib"));
        return false;
    }
    d->streamOpen = true;
    return QIODevice::open(direction | QIODevice::Unbuffered);
}

void KCompressionDevice::close()
{
    if (!isOpen())
        return;
    if (d->writing && d->streamOpen) {
        // No new input: Z_FINISH only drains what zlib still holds back and adds the trailer.
        d->stream.next_in = nullptr;
        d->stream.avail_in = 0;
        if (!d->deflateAll(Z_FINISH))
            setErrorString(QStringLiteral("Could not finish the gzip stream"));
    }
    d->endStream();
    d->device->close();
    QIODevice::close();
}

// Turns true for a reader only once readData() has met the end or an error. If a read stops
// exactly at the last content byte, one more read returning 0 may follow.
bool KCompressionDevice::atEnd() const
{
    return !isOpen() || d->writing || d->finished || d->failed;
}

qint64 KCompressionDevice::readData(char *data, qint64 maxSize)
{
    if (d->writing || d->failed)
        return -1;
    qint64 done = 0;
    // inflate() can take input without giving output, so the loop runs until maxSize bytes are
    // there. A shorter count therefore means the end of the stream.
    while (done < maxSize && !d->finished) {
        if (d->stream.avail_in == 0) {
            const qint64 got = d->device->read(d->buffer.data(), d->buffer.size());
            if (got < 0) {
                d->failed = true;
                setErrorString(d->device->errorString());
                return -1;
            }
            if (got == 0) {
                // A stream cut short: what was inflated so far is not the whole content.
                d->failed = true;
                setErrorString(QStringLiteral("The gzip stream ends early"));
                return -1;
            }
            d->stream.next_in = reinterpret_cast<Bytef *>(d->buffer.data());
            d->stream.avail_in = uInt(got);
        }
        // zlib counts in uInt, so a larger request is served in several rounds.
        const qint64 room = qMin<qint64>(maxSize - done, std::numeric_limits<uInt>::max());
        d->stream.next_out = reinterpret_cast<Bytef *>(data + done);
        d->stream.avail_out = uInt(room);
        const int result = inflate(&d->stream, Z_NO_FLUSH);
        // With 1000 bytes offered and 300 left unused, done grows by 700.
        done += room - qint64(d->stream.avail_out);
        if (result == Z_STREAM_END) {
            // gzip allows several members one after another; their contents are concatenated.
            if (d->stream.avail_in == 0) {
                // Looks ahead in the device: an empty buffer alone does not show whether another
                // member follows.
                const qint64 got = d->device->read(d->buffer.data(), d->buffer.size());
                if (got > 0) {
                    d->stream.next_in = reinterpret_cast<Bytef *>(d->buffer.data());
                    d->stream.avail_in = uInt(got);
                }
            }
            if (d->stream.avail_in == 0)
                d->finished = true;
            else
                inflateReset(&d->stream);
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            // Z_BUF_ERROR only says that no progress was possible and is not damage; the next
            // round supplies more input.
            d->failed = true;
            setErrorString(QStringLiteral("The gzip stream is damaged"));
            return -1;
        }
    }
    return done;
}

qint64 KCompressionDevice::writeData(const char *data, qint64 size)
{
    if (!d->writing || !d->streamOpen)
        return -1;
    qint64 done = 0;
    while (done < size) {
        const qint64 piece = qMin<qint64>(size - done, std::numeric_limits<uInt>::max());
        d->stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data + done));
        d->stream.avail_in = uInt(piece);
        // Returns true only when zlib has taken the whole piece, so the stream needs nothing from
        // data after this call.
        if (!d->deflateAll(Z_NO_FLUSH)) {
            setErrorString(QStringLiteral("Could not write the gzip stream"));
            return -1;
        }
        done += piece;
    }
    return done;
}

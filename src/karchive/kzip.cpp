/*
 * Writes ZIP archives to a seekable device, one entry at a time. begin() puts down a provisional
 * local header, append() checksums the data and writes it deflated or stored, and finish() goes
 * back to write the header again with the real CRC and sizes. Finished entries collect in a list
 * from which close() writes the central directory and the end records. addLocalFile() runs the
 * whole sequence for one path, while prepareWriting(), writeData() and finishWriting() hand the
 * same steps to the caller in that order.
 */
#include "kzip.h"

#include "deflateoutput.h"

#include <QBuffer>
#include <QFile>
#include <QFileDevice>
#include <QList>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

namespace {

constexpr quint32 localHeaderSignature = 0x04034b50;
constexpr quint32 centralHeaderSignature = 0x02014b50;
constexpr quint32 endSignature = 0x06054b50;
constexpr quint32 zip64EndSignature = 0x06064b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr quint16 zip64ExtraId = 0x0001;
constexpr quint16 timestampExtraId = 0x5455;
// Names are UTF-8.
constexpr quint16 utf8Flag = 0x0800;
constexpr quint16 versionClassic = 20;
constexpr quint16 versionZip64 = 45;
constexpr quint16 madeOnUnix = 3 << 8;
constexpr quint16 methodStored = 0;
constexpr quint16 methodDeflated = 8;
// A 32-bit field holding this value says that the real one is in the ZIP64 record.
constexpr quint64 limit32 = 0xffffffff;
constexpr quint64 limit16 = 0xffff;
constexpr qint64 chunkSize = 256 * 1024;

// Appends the low 16 bits, least significant byte first, as ZIP stores numbers: 0x0304 becomes the
// bytes 04 03. Higher bits are dropped silently, so callers put limit16 or limit32 in place of
// values that do not fit.
void put16(QByteArray &out, quint64 value)
{
    out.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
}

void put32(QByteArray &out, quint64 value)
{
    put16(out, value & 0xffff);
    put16(out, (value >> 16) & 0xffff);
}

void put64(QByteArray &out, quint64 value)
{
    put32(out, value & limit32);
    put32(out, value >> 32);
}

// The most that deflate can make of size bytes (zlib's bound for raw streams, rounded up).
quint64 deflateLimit(quint64 size)
{
    // For 4294000000 bytes the shift by 12 alone adds 1048339, which passes limit32 although the
    // size itself does not. Such an entry gets the ZIP64 header when deflated but not when stored.
    return size + (size >> 12) + (size >> 14) + (size >> 25) + 64;
}

// The data of one entry, from which both of its headers are built. The local header is written
// twice in the same place and must keep its length, so name and zip64Local stay fixed once begin()
// has written it.
struct Entry
{
    QByteArray name;
    quint16 method = methodStored;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 size = 0;
    quint64 offset = 0;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    quint32 unixTime = 0;
    quint32 mode = 0100644;
    // The local header carries both sizes in a ZIP64 record, chosen before the data is known.
    bool zip64Local = false;

    bool zip64Central() const
    {
        // The offset counts only for the central header; the local one has no field for it.
        return zip64Local || size >= limit32 || compressedSize >= limit32 || offset >= limit32;
    }
    quint16 version() const { return zip64Central() ? versionZip64 : versionClassic; }

    void setTime(const QDateTime &time)
    {
        const QDateTime local = time.toLocalTime();
        const QDate date = local.date();
        const QTime clock = local.time();
        // DOS dates start in 1980, so an earlier time becomes 1 January 1980, 00:00.
        if (date.year() < 1980) {
            dosDate = (1 << 5) | 1;
            dosTime = 0;
        } else {
            // The year has 7 bits, which makes 1980 + 127 = 2107 the last one. 15 March 2024 gives
            // 44 << 9 | 3 << 5 | 15 = 22639.
            dosDate = quint16(((std::min(date.year(), 2107) - 1980) << 9) | (date.month() << 5) | date.day());
            // Seconds are halved to fit 5 bits: 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 28079,
            // and an odd second is rounded down.
            dosTime = quint16((clock.hour() << 11) | (clock.minute() << 5) | (clock.second() / 2));
        }
        // Clamped to what a signed 32-bit field can hold: times before 1970 become 0, those too
        // late become the largest value.
        unixTime = quint32(std::clamp<qint64>(time.toSecsSinceEpoch(), 0, std::numeric_limits<qint32>::max()));
    }

    QByteArray localHeader() const
    {
        QByteArray out;
        put32(out, localHeaderSignature);
        put16(out, zip64Local ? versionZip64 : versionClassic);
        put16(out, utf8Flag);
        put16(out, method);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, crc);
        put32(out, zip64Local ? limit32 : compressedSize);
        put32(out, zip64Local ? limit32 : size);
        put16(out, name.size());
        // Length of the extra fields below: 4 + 16 bytes for ZIP64 and 4 + 5 for the timestamp, so
        // 29 or 9. It has to change together with them.
        put16(out, (zip64Local ? 20 : 0) + 9);
        out.append(name);
        if (zip64Local) {
            put16(out, zip64ExtraId);
            put16(out, 16);
            // A local ZIP64 record holds both sizes, the uncompressed one first.
            put64(out, size);
            put64(out, compressedSize);
        }
        put16(out, timestampExtraId);
        put16(out, 5);
        out.append(char(1)); // modification time only
        put32(out, unixTime);
        return out;
    }

    QByteArray centralHeader() const
    {
        // A value goes into the ZIP64 record exactly when its 32-bit field holds limit32. Readers
        // take the record's values in this fixed order, so the same flags must steer both places.
        // With only the offset too large, the record has 8 bytes and the extra length is 4 + 8 + 9
        // = 21.
        const bool bigSize = zip64Local || size >= limit32;
        const bool bigCompressed = zip64Local || compressedSize >= limit32;
        const bool bigOffset = offset >= limit32;
        QByteArray zip64;
        if (bigSize)
            put64(zip64, size);
        if (bigCompressed)
            put64(zip64, compressedSize);
        if (bigOffset)
            put64(zip64, offset);

        QByteArray out;
        put32(out, centralHeaderSignature);
        put16(out, madeOnUnix | version());
        put16(out, version());
        put16(out, utf8Flag);
        put16(out, method);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, crc);
        put32(out, bigCompressed ? limit32 : compressedSize);
        put32(out, bigSize ? limit32 : size);
        put16(out, name.size());
        put16(out, (zip64.isEmpty() ? 0 : 4 + zip64.size()) + 9);
        put16(out, 0); // comment
        put16(out, 0); // disk
        put16(out, 0); // internal attributes
        // The Unix mode, file type included, fills the upper half of the external attributes:
        // 0100644 is 0x81a4 and gives 0x81a40000. Readers interpret it that way because of
        // madeOnUnix above.
        put32(out, quint64(mode) << 16);
        put32(out, bigOffset ? limit32 : offset);
        out.append(name);
        if (!zip64.isEmpty()) {
            put16(out, zip64ExtraId);
            put16(out, zip64.size());
            out.append(zip64);
        }
        put16(out, timestampExtraId);
        put16(out, 5);
        out.append(char(1));
        put32(out, unixTime);
        return out;
    }
};

// The name as stored, or empty when it is none: a reader that unpacks an entry named with ".."
// writes outside its folder, and one with a NUL cuts the name short. Readers on other systems
// take a backslash for a separator ("..\x", "C:\x"), so it is refused as well.
QByteArray entryName(const QString &name)
{
    QString cleaned = name;
    // Leading slashes are dropped rather than refused, so /a/b becomes a/b. A name of slashes
    // alone ends up empty and is turned down by begin().
    while (cleaned.startsWith(QLatin1Char('/')))
        cleaned.remove(0, 1);
    if (cleaned.contains(QChar(0)) || cleaned.contains(QLatin1Char('\\')))
        return {};
    // Only a whole segment counts: a/../b is refused, a..b passes.
    const auto segments = QStringView(cleaned).split(QLatin1Char('/'));
    if (std::any_of(segments.cbegin(), segments.cend(), [](QStringView s) { return s == QLatin1String(".."); }))
        return {};
    return cleaned.toUtf8();
}

// Drops what lies beyond size: bytes of an entry that was taken back or written again smaller.
bool truncate(QIODevice *device, qint64 size)
{
    // With nothing beyond size there is nothing to cut, so a device of another type fails only
    // when bytes are left over.
    if (device->size() <= size)
        return true;
    // Flushing first brings out a write error still pending in the file's buffer.
    if (auto *file = qobject_cast<QFileDevice *>(device))
        return file->flush() && file->resize(size);
    if (auto *buffer = qobject_cast<QBuffer *>(device)) {
        buffer->buffer().truncate(size);
        return true;
    }
    return false;
}

} // namespace

struct KZip::Private
{
    QIODevice *device = nullptr;
    std::unique_ptr<QFile> ownFile;
    bool openedDevice = false;
    bool open = false;
    // Set when a write fails, when rollBack() cannot seek or when an entry is still unfinished at
    // close(). Until the next open(), begin() then refuses entries and close() writes no
    // directory.
    bool failed = false;
    QString error;
    Compression compression = DeflateCompression;
    QList<Entry> entries;

    // The entry being written.
    bool writing = false;
    Entry current;
    qint64 headerPos = 0;
    // Start of the entry's data, kept so that addLocalFile() can write the data a second time.
    qint64 dataPos = 0;
    z_stream stream{};
    bool streamOpen = false;
    QByteArray buffer;

    // Returns false so that callers can record the message and leave in one statement.
    bool fail(const QString &message)
    {
        error = message;
        return false;
    }

    bool put(const char *data, qint64 size)
    {
        if (device->write(data, size) == size)
            return true;
        failed = true;
        return fail(QStringLiteral("Could not write the archive: %1").arg(device->errorString()));
    }
    bool put(const QByteArray &bytes) { return put(bytes.constData(), bytes.size()); }

    bool begin(const QString &name, quint32 mode, const QDateTime &mtime, quint64 expectedSize, quint16 method)
    {
        if (!open)
            return fail(QStringLiteral("The archive is not open for writing"));
        if (writing)
            return fail(QStringLiteral("The previous entry was not finished"));
        // error keeps the message of the failure that set the flag.
        if (failed)
            return false;
        current = Entry();
        current.name = entryName(name);
        // The header stores the name's length in 16 bits, counted in UTF-8 bytes and not in
        // characters.
        if (current.name.isEmpty() || current.name.size() > qsizetype(limit16))
            return fail(QStringLiteral("Not a name for a zip entry: %1").arg(name));
        current.mode = mode;
        current.method = method;
        current.setTime(mtime.isValid() ? mtime : QDateTime::currentDateTime());
        // Decided now because it fixes the header's length. This is the only use of expectedSize;
        // the sizes written in the end are counted from the data.
        current.zip64Local = (method == methodDeflated ? deflateLimit(expectedSize) : expectedSize) >= limit32;
        headerPos = device->pos();
        // Offsets count from the start of the device, also when the archive begins further on.
        current.offset = quint64(headerPos);
        if (!put(current.localHeader()))
            return false;
        dataPos = device->pos();
        current.crc = crc32(0, nullptr, 0);
        if (method == methodDeflated) {
            stream = z_stream{};
            // Negative window bits give a raw deflate stream without zlib's own header and
            // checksum, as ZIP entries require.
            if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return fail(QStringLiteral("Could not set up zlib"));
            streamOpen = true;
            buffer.resize(chunkSize);
        }
        writing = true;
        return true;
    }

    // zlib may hold data back for later calls, so compressedSize is final only after Z_FINISH.
    bool deflateOut(int flush)
    {
        const bool ok = deflateOutput(stream, buffer, flush, [this](const char *data, qint64 size) {
            current.compressedSize += quint64(size);
            return put(data, size);
        });
        // If put() failed, its more precise message stays; the general one is for errors from zlib
        // itself.
        return ok || (!failed && fail(QStringLiteral("Could not compress an entry")));
    }

    bool append(const char *data, qint64 size)
    {
        if (!writing)
            return fail(QStringLiteral("No entry is being written"));
        current.size += quint64(size);
        while (size > 0) {
            // zlib counts in unsigned int.
            const qint64 piece = std::min<qint64>(size, chunkSize);
            // The CRC covers the uncompressed bytes, for deflated entries too.
            current.crc = crc32(current.crc, reinterpret_cast<const Bytef *>(data), uInt(piece));
            if (current.method == methodDeflated) {
                stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
                stream.avail_in = uInt(piece);
                if (!deflateOut(Z_NO_FLUSH))
                    return false;
            } else {
                if (!put(data, piece))
                    return false;
                current.compressedSize += quint64(piece);
            }
            data += piece;
            size -= piece;
        }
        return true;
    }

    bool finishStream()
    {
        // Succeeds without doing anything for a stored entry or an already finished stream.
        // addLocalFile() relies on this: it ends the stream early to learn the compressed size,
        // and finish() then calls this again.
        if (!streamOpen)
            return true;
        stream.next_in = nullptr;
        stream.avail_in = 0;
        const bool ok = deflateOut(Z_FINISH);
        endStream();
        return ok;
    }

    void endStream()
    {
        if (streamOpen)
            deflateEnd(&stream);
        streamOpen = false;
    }

    bool finish()
    {
        if (!writing)
            return fail(QStringLiteral("No entry is being written"));
        if (!finishStream()) {
            rollBack();
            return false;
        }
        writing = false;
        // The short header has no room for such sizes, and a longer one would overwrite the start
        // of the data. This happens when, say, 0 bytes were announced and 5 GiB were written.
        if (!current.zip64Local && (current.size >= limit32 || current.compressedSize >= limit32)) {
            rollBack();
            return fail(QStringLiteral("The entry %1 outgrew the size it was announced with")
                                .arg(QString::fromUtf8(current.name)));
        }
        // The header is rewritten further back, so the position is kept and restored for the next
        // entry.
        const qint64 end = device->pos();
        // Same length as the header written first: only method, CRC and sizes differ.
        if (!device->seek(headerPos) || !put(current.localHeader()))
            return false;
        if (!device->seek(end))
            return fail(QStringLiteral("Could not seek in the archive"));
        entries.append(current);
        return true;
    }

    // Forgets the entry being written; its bytes are overwritten by what follows.
    void rollBack()
    {
        endStream();
        writing = false;
        if (!device->seek(headerPos))
            failed = true;
    }
};

KZip::KZip(const QString &fileName)
    : d(std::make_unique<Private>())
{
    d->ownFile = std::make_unique<QFile>(fileName);
    d->device = d->ownFile.get();
}

KZip::KZip(QIODevice *device)
    : d(std::make_unique<Private>())
{
    // The device stays the caller's. If it is already open, close() leaves it open.
    d->device = device;
}

KZip::~KZip()
{
    // The result of close() is lost here; a caller who needs it has to call close() first.
    if (d->open)
        close();
}

bool KZip::open(QIODevice::OpenMode mode)
{
    if (d->open)
        return d->fail(QStringLiteral("The archive is already open"));
    if (!d->device)
        return d->fail(QStringLiteral("No device to write the archive to"));
    if ((mode & QIODevice::ReadWrite) != QIODevice::WriteOnly)
        return d->fail(QStringLiteral("Zip archives can only be written"));
    if (!d->device->isOpen()) {
        if (!d->device->open(QIODevice::WriteOnly))
            return d->fail(d->device->errorString());
        d->openedDevice = true;
    } else if (!d->device->isWritable()) {
        return d->fail(QStringLiteral("The device is not open for writing"));
    }
    // finish() and rollBack() seek back to the entry's header, which a pipe or socket cannot do.
    if (d->device->isSequential()) {
        if (d->openedDevice)
            d->device->close();
        d->openedDevice = false;
        return d->fail(QStringLiteral("A zip archive needs a device it can seek in"));
    }
    d->open = true;
    d->failed = false;
    d->entries.clear();
    d->error.clear();
    return true;
}

bool KZip::close()
{
    if (!d->open)
        return d->fail(QStringLiteral("The archive is not open"));
    // An unfinished entry spoils the archive: no directory is written and close() returns false.
    if (d->writing) {
        d->rollBack();
        if (!d->failed)
            d->fail(QStringLiteral("An entry was not finished"));
        d->failed = true;
    }
    bool ok = !d->failed;
    if (ok) {
        const quint64 directoryStart = quint64(d->device->pos());
        QByteArray directory;
        for (const Entry &entry : std::as_const(d->entries)) {
            directory += entry.centralHeader();
            // The directory goes out in pieces of about chunkSize, so that one with many entries
            // is not held in memory as a whole.
            if (directory.size() >= chunkSize) {
                ok = ok && d->put(directory);
                directory.clear();
            }
        }
        ok = ok && d->put(directory);
        const quint64 directoryEnd = quint64(d->device->pos());
        const quint64 directorySize = directoryEnd - directoryStart;
        const quint64 count = quint64(d->entries.size());
        QByteArray end;
        // The ZIP64 end record and its locator are needed as soon as one classic field cannot hold
        // its value. The limits themselves already count, being the markers for that case: 65534
        // entries fit the classic record, 65535 do not.
        if (count >= limit16 || directorySize >= limit32 || directoryStart >= limit32) {
            put32(end, zip64EndSignature);
            // Bytes of the record that follow this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
            put64(end, 44);
            put16(end, madeOnUnix | versionZip64);
            put16(end, versionZip64);
            put32(end, 0);
            put32(end, 0);
            put64(end, count);
            put64(end, count);
            put64(end, directorySize);
            put64(end, directoryStart);
            put32(end, zip64LocatorSignature);
            put32(end, 0);
            // The ZIP64 end record directly follows the directory, so it starts at directoryEnd.
            put64(end, directoryEnd);
            put32(end, 1);
        }
        put32(end, endSignature);
        put16(end, 0);
        put16(end, 0);
        // A field at its limit sends the reader to the ZIP64 record for the real value.
        put16(end, std::min(count, limit16));
        put16(end, std::min(count, limit16));
        put32(end, std::min(directorySize, limit32));
        put32(end, std::min(directoryStart, limit32));
        put16(end, 0);
        ok = ok && d->put(end);
        // Readers search for the end record from the end of the file, so leftover bytes behind it
        // have to go.
        if (ok && !truncate(d->device, d->device->pos()))
            ok = d->fail(QStringLiteral("Could not cut the archive at its end: %1").arg(d->device->errorString()));
    }
    if (d->openedDevice) {
        d->device->close();
        // QFile buffers its writes, so a full disk may show only when closing flushes them. An
        // earlier error message is not replaced.
        if (auto *file = qobject_cast<QFileDevice *>(d->device); ok && file && file->error() != QFileDevice::NoError)
            ok = d->fail(QStringLiteral("Could not write the archive: %1").arg(file->errorString()));
    }
    d->openedDevice = false;
    d->open = false;
    d->entries.clear();
    return ok;
}

bool KZip::isOpen() const
{
    return d->open;
}

QIODevice *KZip::device() const
{
    return d->device;
}

QString KZip::errorString() const
{
    return d->error;
}

void KZip::setCompression(Compression compression)
{
    // Read when an entry begins, so a change applies from the next entry on.
    d->compression = compression;
}

KZip::Compression KZip::compression() const
{
    return d->compression;
}

bool KZip::addLocalFile(const QString &fileName, const QString &destName)
{
    const QByteArray encoded = QFile::encodeName(fileName);
    struct stat st;
    // lstat() does not follow links, so a link is archived as a link and not as its target.
    if (::lstat(encoded.constData(), &st) != 0)
        return d->fail(
                QStringLiteral("Could not read %1: %2").arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    const QDateTime mtime = QDateTime::fromSecsSinceEpoch(st.st_mtime);

    if (S_ISLNK(st.st_mode)) {
        // Some file systems, such as /proc, report size 0 for a link; PATH_MAX bytes are provided
        // then. readlink() adds no NUL, so only the length it returns tells where the target ends.
        QByteArray target(st.st_size > 0 ? st.st_size : PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(encoded.constData(), target.data(), target.size());
        if (length < 0)
            return d->fail(QStringLiteral("Could not read the link %1").arg(fileName));
        target.truncate(length);
        // The target path becomes the entry's data, and the link type in st_mode tells a reader to
        // take it as a link.
        return d->begin(destName, st.st_mode, mtime, target.size(), methodStored)
                && d->append(target.constData(), target.size()) && d->finish();
    }
    if (S_ISDIR(st.st_mode)) {
        QString name = destName;
        // A trailing slash is how ZIP marks a directory.
        if (!name.endsWith(QLatin1Char('/')))
            name += QLatin1Char('/');
        return d->begin(name, st.st_mode, mtime, 0, methodStored) && d->finish();
    }
    // Refused before opening, since opening a named pipe could block.
    if (!S_ISREG(st.st_mode))
        return d->fail(QStringLiteral("Not a regular file: %1").arg(fileName));

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return d->fail(QStringLiteral("Could not read %1: %2").arg(fileName, file.errorString()));
    // A file that grows meanwhile (a log) is taken as it was, so the header's form still fits.
    const quint64 size = quint64(st.st_size);
    // An empty file is stored, as even an empty deflate stream takes up bytes.
    const quint16 method = d->compression == DeflateCompression && size > 0 ? methodDeflated : methodStored;
    if (!d->begin(destName, st.st_mode, mtime, size, method))
        return false;

    // Runs once or twice, reading from the file's current position. If the file has shrunk, the
    // loop ends early without an error and the entry gets the size actually read.
    auto copy = [&]() {
        QByteArray chunk;
        quint64 left = size;
        while (left > 0) {
            chunk = file.read(std::min<qint64>(qint64(left), chunkSize));
            if (chunk.isEmpty())
                break;
            if (!d->append(chunk.constData(), chunk.size()))
                return false;
            left -= quint64(chunk.size());
        }
        if (file.error() != QFileDevice::NoError) {
            d->rollBack();
            return d->fail(QStringLiteral("Could not read %1: %2").arg(fileName, file.errorString()));
        }
        return true;
    };
    if (!copy())
        return false;

    // Ends the stream now, so that compressedSize is final for the comparison below.
    if (!d->finishStream()) {
        d->rollBack();
        return false;
    }
    // If 1000 bytes deflate to 1005, they are written again from dataPos as they are. The 5 bytes
    // left behind them are overwritten by the next entry or cut off in close().
    if (method == methodDeflated && d->current.compressedSize >= d->current.size) {
        // Already compressed (a rotated log): stored, it stays as small as it is.
        if (!d->device->seek(d->dataPos) || !file.seek(0)) {
            d->rollBack();
            return d->fail(QStringLiteral("Could not seek in the archive"));
        }
        // append() adds to these counters, so they start again from zero. zip64Local is left alone
        // to keep the header's length.
        d->current.method = methodStored;
        d->current.size = 0;
        d->current.compressedSize = 0;
        d->current.crc = crc32(0, nullptr, 0);
        if (!copy())
            return false;
    }
    return d->finish();
}

bool KZip::prepareWriting(const QString &name, const QString &, const QString &, qint64 size, mode_t perm,
                          const QDateTime &, const QDateTime &mtime, const QDateTime &)
{
    // Plain permissions such as 0644 get the regular file type and become 0100644.
    if (!(perm & S_IFMT))
        perm |= S_IFREG;
    // size only picks the header's form, and a negative one counts as 0. An entry written this way
    // stays deflated even if that makes it larger, because its data is not kept for a second pass.
    return d->begin(name, perm, mtime, quint64(std::max<qint64>(size, 0)),
                    d->compression == DeflateCompression ? methodDeflated : methodStored);
}

bool KZip::writeData(const char *data, qint64 size)
{
    return d->append(data, size);
}

bool KZip::finishWriting(qint64)
{
    // The size argument is ignored; what append() counted goes into the headers.
    return d->finish();
}

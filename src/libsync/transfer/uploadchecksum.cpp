#include "uploadchecksum.h"

#include "checksums.h"
#include "encryptedcontentstream.h"
#include "streamingchecksum.h"

#include <QFile>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcUploadChecksum, "brackwind.sync.uploadchecksum", QtInfoMsg)

namespace {
// Pieces of the bytes read back from the file.
constexpr qint64 filePieceSize = 1024 * 1024;
// What is gathered of the pieces sent before the digest takes it.
constexpr qint64 batchSize = 256 * 1024;
} // namespace

UploadChecksum::UploadChecksum(const QByteArray &expectedHeader, const QString &path, qint64 size,
                               std::function<void()> onMismatch)
    : _path(path)
    , _size(size)
    , _onMismatch(std::move(onMismatch))
{
    parseChecksumHeader(expectedHeader, &_type, &_expected);
    restart();
    if (_checksum && !_checksum->isValid()) {
        qCInfo(lcUploadChecksum) << "No checksum to check the upload against:" << expectedHeader;
        _checksum.reset();
        _state = State::Verified;
    }
}

UploadChecksum::~UploadChecksum() = default;

void UploadChecksum::restart()
{
    _position = 0;
    _batch = QByteArray();
    if (_expected.isEmpty() || _size <= 0) {
        // Nothing announced that could be checked, or nothing to send.
        _state = State::Verified;
        return;
    }
    _checksum = std::make_unique<StreamingChecksum>(_type);
    _state = State::Taking;
}

void UploadChecksum::fail()
{
    if (_state == State::Failed)
        return;
    _state = State::Failed;
    _checksum.reset();
    _waiting.clear();
    if (_onMismatch)
        _onMismatch();
}

bool UploadChecksum::add(const QByteArray &piece)
{
    if (!flush() || !_checksum->add(piece)) {
        fail();
        return false;
    }
    _position += piece.size();
    return true;
}

bool UploadChecksum::addCopy(const char *data, qint64 size)
{
    // The network layer asks for small pieces: gathered, they reach the digest a few at a time.
    if (_batch.capacity() < batchSize) {
        _batch = _checksum->buffer(batchSize);
        _batch.resize(0);
    }
    _batch.append(data, size);
    _position += size;
    if (_batch.size() >= batchSize && !flush()) {
        fail();
        return false;
    }
    return true;
}

bool UploadChecksum::flush()
{
    if (_batch.isEmpty())
        return true;
    const bool taken = _checksum->add(_batch);
    _batch = QByteArray();
    return taken;
}

bool UploadChecksum::takeFromFile(qint64 end)
{
    if (_position >= end)
        return true;
    QFile file(_path);
    if (!_content && (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file.seek(_position))) {
        qCWarning(lcUploadChecksum) << "Could not read back what went out of" << _path << file.errorString();
        fail();
        return false;
    }
    while (_position < end) {
        QByteArray piece = _checksum->buffer(qMin(filePieceSize, end - _position));
        const qint64 read = _content ? _content->read(_position, piece.data(), piece.size())
                                     : file.read(piece.data(), piece.size());
        if (read <= 0) {
            qCWarning(lcUploadChecksum) << "Could not read back what went out of" << _path
                                        << (_content ? _content->errorString() : file.errorString());
            fail();
            return false;
        }
        piece.resize(read);
        if (!add(piece))
            return false;
    }
    return true;
}

void UploadChecksum::addSentBefore(qint64 length)
{
    if (_state == State::Taking && _position == 0 && takeFromFile(qMin(length, _size)) && _position == _size)
        verify();
}

bool UploadChecksum::verify()
{
    if (!flush()) {
        fail();
        return false;
    }
    const QByteArray sent = _checksum->result();
    if (_position != _size || sent.isEmpty() || sent.compare(_expected, Qt::CaseInsensitive) != 0) {
        qCWarning(lcUploadChecksum).nospace() << "The bytes sent of " << _path << " (" << _type << ":" << sent
                                              << ") are not those announced (" << _expected << ")";
        fail();
        return false;
    }
    _state = State::Verified;
    _reachedEnd = true;
    return true;
}

bool UploadChecksum::mayRead(qint64 offset, const std::function<void()> &wake)
{
    if (_state == State::Failed)
        return false;
    if (!_checksum || offset <= _position || _state == State::Verified)
        return true;
    _waiting.insert(offset, wake);
    return false;
}

bool UploadChecksum::take(qint64 offset, const QByteArray &piece, bool endsDevice)
{
    if (_state == State::Failed)
        return false;
    if (!_checksum || piece.isEmpty())
        return true;

    if (offset < _position || _state == State::Verified) {
        // Sent once more: a request repeated, or chunks the server lacked. The check starts
        // over, the bytes before these as the file holds them.
        qCInfo(lcUploadChecksum) << "Bytes from" << offset << "of" << _path << "go out once more";
        restart();
        if (!takeFromFile(offset))
            return false;
    }
    if (offset != _position) {
        qCWarning(lcUploadChecksum) << "Bytes from" << offset << "would go out before those from" << _position;
        fail();
        return false;
    }
    // The network layer owns the piece and reuses its memory: copied into an array the digest
    // has finished with, so that a long upload reuses a few instead of allocating one a piece.
    if (!addCopy(piece.constData(), piece.size()))
        return false;
    // A pass that repeats the start of an upload: the rest went out before it.
    if (endsDevice && _reachedEnd && !takeFromFile(_size))
        return false;

    if (_position >= _size)
        return verify();

    // The device next in line may go on.
    const auto waiting = _waiting.values(_position);
    _waiting.remove(_position);
    for (const auto &wake : waiting)
        wake();
    return true;
}

} // namespace HKV

#include "uploaddevice.h"

#include "encryptedcontentstream.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "uploadchecksum.h"

#include <QLoggingCategory>
#include <QMetaObject>

namespace HKV {

Q_LOGGING_CATEGORY(lcUploadDevice, "brackwind.sync.uploaddevice", QtInfoMsg)

UploadDevice::UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bandwidthManager)
    : _file(fileName)
    , _start(start)
    , _size(size)
    , _bandwidthManager(bandwidthManager)
{
    if (_bandwidthManager)
        _bandwidthManager->registerUploadDevice(this);
}

UploadDevice::~UploadDevice()
{
    unregisterFromManager();
}

void UploadDevice::unregisterFromManager()
{
    if (_bandwidthManager)
        _bandwidthManager->unregisterUploadDevice(this);
}

bool UploadDevice::isSequential() const
{
    return false;
}

bool UploadDevice::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::WriteOnly)
        return false;

    qint64 diskSize = 0;
    if (_content) {
        diskSize = _content->size();
    } else {
        diskSize = FileSystem::getSize(_file.fileName());
        if (_file.isOpen())
            _file.close();
        QString openError;
        if (!FileSystem::openAndSeekFileSharedRead(&_file, &openError, _start)) {
            setErrorString(openError);
            return false;
        }
    }

    // A checked upload sends the range it announced or fails; its check notices a file that
    // shrank.
    if (!_checksum)
        _size = qBound(0LL, _size, qMax(0LL, diskSize - _start));
    _read = 0;
    return QIODevice::open(mode);
}

void UploadDevice::close()
{
    _file.close();
    QIODevice::close();
}

qint64 UploadDevice::size() const
{
    return _size;
}

bool UploadDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > _size || !QIODevice::seek(pos))
        return false;
    _read = pos;
    if (!_content)
        _file.seek(_start + pos);
    return true;
}

bool UploadDevice::atEnd() const
{
    return _read >= _size;
}

qint64 UploadDevice::bytesAvailable() const
{
    return _size - _read + QIODevice::bytesAvailable();
}

qint64 UploadDevice::readData(char *data, qint64 maxlen)
{
    if (_size - _read <= 0) {
        // The whole range has gone out: nothing left to throttle.
        unregisterFromManager();
        return -1;
    }
    maxlen = qMin(maxlen, _size - _read);
    if (maxlen <= 0)
        return 0;
    if (_choked)
        return 0;
    if (_checksum) {
        const auto wake = [self = QPointer<UploadDevice>(this)] {
            if (self) {
                self->_waitingTurn = false;
                self->queueReadyRead();
            }
        };
        if (_waitingTurn)
            return 0;
        if (!_checksum->mayRead(_start + _read, wake)) {
            _waitingTurn = !_checksum->hasFailed();
            return 0;
        }
    }

    if (_bandwidthLimited) {
        maxlen = qMin(maxlen, _bandwidthQuota);
        if (maxlen <= 0)
            return 0;
        _bandwidthQuota -= maxlen;
    }

    const qint64 got = _content ? _content->read(_start + _read, data, maxlen) : _file.read(data, maxlen);
    // The file shrank, or its encrypted form refuses to end because the file is no longer the
    // one it was made of: the check stops the upload.
    const bool changed = got == 0 || (got < 0 && _content && _content->changedWhileRead());
    if (changed && _checksum) {
        qCWarning(lcUploadDevice) << _file.fileName() << "is no longer the file whose bytes are sent";
        setErrorString(QString());
        _checksum->fail();
        return 0;
    }
    if (got == 0) {
        setErrorString(QString());
        return 0;
    }
    if (got < 0) {
        const QString error = _content ? _content->errorString() : _file.errorString();
        qCWarning(lcUploadDevice) << "Could not read from" << _file.fileName() << ":" << error << got;
        setErrorString(error);
        return -1;
    }
    // Held back unless checked: the read bytes are not handed out, the upload is stopped.
    if (_checksum && !_checksum->take(_start + _read, QByteArray::fromRawData(data, got), _read + got == _size))
        return 0;
    _read += got;
    return got;
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    qCCritical(lcUploadDevice) << "write to read only device";
    return 0;
}

void UploadDevice::queueReadyRead()
{
    // Never emitted directly: the manager calls in from its own timers, and the network layer
    // must ask for data again from the event loop.
    QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
}

void UploadDevice::giveBandwidthQuota(qint64 bytes)
{
    if (atEnd())
        return;
    _bandwidthQuota = bytes;
    queueReadyRead();
}

void UploadDevice::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    queueReadyRead();
}

void UploadDevice::setChoked(bool choked)
{
    _choked = choked;
    if (!choked)
        queueReadyRead();
}

} // namespace HKV

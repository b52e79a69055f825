#include "socketlistener.h"

#include <QIODevice>
#include <QLocalSocket>
#include <QLoggingCategory>

#include <algorithm>

#include <sys/socket.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcSocketListener, "brackwind.gui.socketapi.listener", QtInfoMsg)

void BloomFilter::storeHash(uint hash)
{
    _bits[hash & (NumBits - 1)] = true;
    _bits[(hash >> 16) & (NumBits - 1)] = true;
}

bool BloomFilter::isHashMaybeStored(uint hash) const
{
    return _bits[hash & (NumBits - 1)] && _bits[(hash >> 16) & (NumBits - 1)];
}

SocketListener::SocketListener(QIODevice *socket)
    : socket(socket)
{ }

bool SocketListener::containsLineBreak(QStringView text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); });
}

void SocketListener::sendMessage(const QString &message, bool doWait) const
{
    if (!socket) {
        qCWarning(lcSocketListener) << "Not sending message to dead socket:" << message;
        return;
    }
    const QStringView body = message.endsWith(QLatin1Char('\n')) ? QStringView(message).chopped(1) : message;
    if (containsLineBreak(body)) {
        qCWarning(lcSocketListener) << "Not sending message with a line break inside:" << message;
        return;
    }

    qCDebug(lcSocketListener) << "Sending SocketAPI message -->" << message << "to" << socket;
    // The UTF-8 form has room left for the newline, so the line is made in one allocation.
    QByteArray bytes = body.toUtf8();
    bytes.append('\n');
    const qint64 sent = writeLine(bytes);
    if (doWait) {
        if (auto localSocket = qobject_cast<QLocalSocket *>(socket.data()))
            localSocket->waitForBytesWritten(1000);
        else
            socket->waitForBytesWritten(1000);
    }
    if (sent != bytes.size())
        qCWarning(lcSocketListener) << "Could not send all data on socket for " << message;
}

qint64 SocketListener::writeLine(const QByteArray &bytes) const
{
    // The local socket would buffer the line and switch its write notifier on and off again,
    // each switch waking the event loop. With nothing queued before it, the line goes straight
    // to the socket; only what the socket does not take waits in the buffer, in order.
    qint64 written = 0;
    auto localSocket = qobject_cast<QLocalSocket *>(socket.data());
    if (localSocket && localSocket->state() == QLocalSocket::ConnectedState && localSocket->bytesToWrite() == 0) {
        const ssize_t n = ::send(int(localSocket->socketDescriptor()), bytes.constData(), size_t(bytes.size()),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            written = n;
    }
    if (written == bytes.size())
        return written;
    const qint64 queued = socket->write(bytes.constData() + written, bytes.size() - written);
    return queued < 0 ? queued : written + queued;
}

void SocketListener::sendError(const QString &message, bool doWait) const
{
    sendMessage(QStringLiteral("ERROR:") + message, doWait);
}

void SocketListener::sendMessageIfDirectoryMonitored(const QString &message, uint systemDirectoryHash) const
{
    if (_monitoredDirectoriesBloomFilter.isHashMaybeStored(systemDirectoryHash))
        sendMessage(message, false);
}

void SocketListener::registerMonitoredDirectory(uint systemDirectoryHash)
{
    _monitoredDirectoriesBloomFilter.storeHash(systemDirectoryHash);
}

} // namespace HKV

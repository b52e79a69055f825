/*
 * Serves HTTP/1.1 on one socket as a state machine. Incoming bytes drive readRequest, which takes
 * the head through parseHead and startBody and collects the body by length or by chunks. dispatch
 * then hands the complete request to the handler, and sendHeaders and sendMore write the answer
 * with the faults it carries. endExchange goes back to waiting for a head, or closes. _responding
 * marks an answer whose end the handler has not been told yet, so that finished is called once for
 * it on whichever way out. A single timer, restarted by touch, ends connections on which nothing
 * moves.
 */
#include "loopbackconnection.h"

#include "protocolhandler.h"
#include "replygate.h"

#include <QSslSocket>
#include <QTimer>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace HKV::TestServer {

namespace {
// Bounds a head whose blank line has not come, and a chunk trailer line without its end; past it
// the answer is 431.
constexpr qsizetype maxHeadSize = 64 * 1024;
// Largest piece queued at once, and also the fill of the socket's buffer at which sendMore pauses.
constexpr qint64 writePiece = 1024 * 1024;
} // namespace

LoopbackConnection::LoopbackConnection(QTcpSocket *socket, ProtocolHandler &handler, const QByteArray &scheme,
                                       qint64 maxBodySize, int idleTimeoutMs, bool quickAcks, QObject *parent)
    : QObject(parent)
    , _socket(socket)
    , _handler(handler)
    , _scheme(scheme)
    , _maxBodySize(maxBodySize)
    , _quickAcks(quickAcks)
{
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Bytes for a TLS socket must pass through its encryption, so only a plain socket with a real
    // descriptor may be written to directly.
    _direct = !qobject_cast<QSslSocket *>(socket) && socket->socketDescriptor() >= 0;
    connect(socket, &QTcpSocket::readyRead, this, &LoopbackConnection::onReadyRead);
    // This signal is what resumes an answer that sendMore left when the socket's buffer was full.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        touch();
        if (_state == State::Sending)
            sendMore();
    });
    // The client may leave in the middle of an answer: status 0 tells the handler that it was not
    // completed. Clearing _responding first keeps the destructor from reporting it again.
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (_responding) {
            _responding = false;
            _handler.finished(_response.logId, 0);
        }
        _state = State::Closed;
        _idleTimer.stop();
        deleteLater();
    });
    _idleTimer.setSingleShot(true);
    _idleTimer.setInterval(qMax(0, idleTimeoutMs));
    connect(&_idleTimer, &QTimer::timeout, this, &LoopbackConnection::onIdle);
    touch();
    // Bytes that came before readyRead was connected raise no new signal, so the first read is
    // queued by hand; it runs once construction is over.
    if (socket->bytesAvailable())
        QMetaObject::invokeMethod(this, &LoopbackConnection::onReadyRead, Qt::QueuedConnection);
}

// Reached with an answer still open when the owner deletes the connection before the client has
// left.
LoopbackConnection::~LoopbackConnection()
{
    if (_responding)
        _handler.finished(_response.logId, 0);
}

void LoopbackConnection::onReadyRead()
{
    touch();
    readRequest();
    acknowledgeIfReceiving();
}

void LoopbackConnection::acknowledgeIfReceiving()
{
    // Qt sends a request's head with the first 16 KiB of its body, then the rest, on a socket
    // without TCP_NODELAY: its kernel holds the rest back until the first write is acknowledged
    // (Nagle), and this one holds the acknowledgement back up to 40 ms to send it with an answer
    // (delayed ACK), which cannot come before the body has. Quick mode is not permanent: it is
    // asked for again after each read.
    const bool receiving = _state == State::Body || _state == State::ChunkSize || _state == State::ChunkData
            || _state == State::ChunkTrailer || (_state == State::Head && !_buffer.isEmpty());
    if (!_quickAcks || !receiving || !_socket || _socket->socketDescriptor() < 0)
        return;
    const int on = 1;
    ::setsockopt(int(_socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// Runs until the bytes at hand are used up or an answer is pending. Each pass handles one state;
// "continue" looks at the state again, as a step may have dispatched, rejected or closed.
void LoopbackConnection::readRequest()
{
    while (_socket && _state != State::Closed) {
        // Handled before the buffer is filled: body bytes of known length go straight into the
        // request, and startBody has already emptied _buffer when this state lasts.
        if (_state == State::Body) {
            if (!readBody())
                return;
            continue;
        }
        if (_state == State::Waiting || _state == State::Sending) {
            // Pipelined requests wait until the answer before them is out.
            return;
        }
        _buffer += _socket->readAll();
        if (_state == State::Head) {
            if (!parseHead())
                return;
            continue;
        }
        // Chunked request body.
        if (_state == State::ChunkSize) {
            const qsizetype end = _buffer.indexOf("\r\n");
            if (end < 0) {
                // A size line is short, so 1024 bytes without a line end cannot become a valid
                // one.
                if (_buffer.size() > 1024)
                    reject(400);
                return;
            }
            bool ok = false;
            // The size is hexadecimal and an extension after ';' is dropped: "1A;x=y" gives 26.
            _chunkLeft = _buffer.left(end).split(';').first().trimmed().toLongLong(&ok, 16);
            _buffer.remove(0, end + 2);
            // Compared without adding: a huge size after a first chunk would overflow the sum.
            if (!ok || _chunkLeft < 0 || _chunkLeft > _maxBodySize - _request.body.size()) {
                reject(ok ? 413 : 400);
                return;
            }
            // A chunk of size 0 ends the body; only trailer lines and an empty line may follow.
            _state = _chunkLeft == 0 ? State::ChunkTrailer : State::ChunkData;
        }
        if (_state == State::ChunkData) {
            const qint64 take = qMin<qint64>(_chunkLeft, _buffer.size());
            _request.body.append(_buffer.constData(), take);
            _buffer.remove(0, take);
            _chunkLeft -= take;
            if (_chunkLeft > 0)
                return;
            // The state stays ChunkData with _chunkLeft at 0, so the next pass appends nothing and
            // comes back to this check.
            if (_buffer.size() < 2)
                return; // the CRLF after the chunk; its bytes come with the next read
            _buffer.remove(0, 2);
            _state = State::ChunkSize;
            continue;
        }
        // Trailer lines are dropped one by one until an empty one. After "0\r\n\r\n" the size line
        // is gone and "\r\n" is left, so end is 0 and the request is dispatched at once.
        if (_state == State::ChunkTrailer) {
            const qsizetype end = _buffer.indexOf("\r\n");
            if (end < 0) {
                if (_buffer.size() > maxHeadSize)
                    reject(431);
                return;
            }
            _buffer.remove(0, end + 2);
            if (end == 0)
                dispatch();
            continue;
        }
    }
}

// Returns false when the head is incomplete or rejected. What follows the blank line stays in
// _buffer, for the body or the next request.
bool LoopbackConnection::parseHead()
{
    const qsizetype end = _buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (_buffer.size() > maxHeadSize)
            reject(431);
        return false;
    }
    const QByteArray head = _buffer.left(end);
    _buffer.remove(0, end + 4);
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        reject(400);
        return false;
    }
    _request = ServerRequest();
    _request.verb = requestLine[0];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // Lines without a name before the colon are skipped rather than rejected; trimming also
        // removes the '\r' that splitting at '\n' leaves.
        if (colon > 0)
            _request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    const QByteArray &target = requestLine[1];
    // A target is either a path, completed here from the scheme and the Host header, or already a
    // whole URL.
    if (target.startsWith('/')) {
        QByteArray host = _request.header("Host");
        if (host.isEmpty())
            host = "127.0.0.1";
        _request.url = QUrl::fromEncoded(_scheme + "://" + host + target);
    } else {
        _request.url = QUrl::fromEncoded(target);
    }
    const QByteArray connection = _request.header("Connection").toLower();
    // HTTP/1.1 keeps the connection unless told to close it; other 1.x versions close it unless
    // asked to keep it.
    _keepAlive = requestLine[2] == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
    startBody();
    // True even if startBody rejected the request: the state is then Closed, which ends the
    // caller's loop.
    return true;
}

void LoopbackConnection::startBody()
{
    // Chunked coding wins over a Content-Length, which is then not looked at.
    if (_request.header("Transfer-Encoding").toLower().contains("chunked")) {
        _state = State::ChunkSize;
    } else {
        // Starts as true because a missing length is valid and means no body; only a present one
        // is parsed.
        bool ok = true;
        const QByteArray length = _request.header("Content-Length");
        _bodyExpected = length.isEmpty() ? 0 : length.trimmed().toLongLong(&ok);
        if (!ok || _bodyExpected < 0) {
            reject(400);
            return;
        }
        if (_bodyExpected > _maxBodySize) {
            reject(413);
            return;
        }
        _bodyFilled = 0;
        if (_bodyExpected == 0) {
            dispatch();
            return;
        }
        // The body grows as it arrives: a Content-Length alone reserves nothing.
        const qint64 take = qMin<qint64>(_bodyExpected, _buffer.size());
        _request.body = _buffer.left(take);
        _buffer.remove(0, take);
        _bodyFilled = take;
        _state = State::Body;
        if (_bodyFilled == _bodyExpected) {
            dispatch();
            return;
        }
    }
    // Reached only while body bytes are still due, and after the length check, so a client
    // announcing too much gets 413 instead of an invitation to send.
    if (_request.header("Expect").toLower() == "100-continue")
        _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
}

bool LoopbackConnection::readBody()
{
    // Never more than this body still lacks, so the start of a pipelined request stays in the
    // socket.
    const qint64 want = qMin(_socket->bytesAvailable(), _bodyExpected - _bodyFilled);
    if (want <= 0)
        return false;
    // Read straight into the request body, whose room doubles as the body arrives, up to the
    // announced length: only what arrived takes memory.
    const qint64 needed = _bodyFilled + want;
    // With 16384 bytes filled and reserved, 10000 more at hand and 100000 announced, this reserves
    // 32768: twice the old room, as that exceeds the 26384 needed.
    if (_request.body.capacity() < needed)
        _request.body.reserve(qMin(_bodyExpected, qMax(needed, 2 * _request.body.capacity())));
    _request.body.resize(needed);
    const qint64 read = _socket->read(_request.body.data() + _bodyFilled, want);
    _bodyFilled += qMax<qint64>(read, 0);
    // A read may give less than was asked for; the size must match the bytes that really came
    // before the handler sees the body.
    _request.body.resize(_bodyFilled);
    if (read <= 0)
        return false;
    _handler.bodyPieceArrived(_request);
    if (_bodyFilled == _bodyExpected)
        dispatch();
    return true;
}

void LoopbackConnection::dispatch()
{
    // Set before the handler runs, so that readRequest leaves further requests alone until
    // endExchange.
    _state = State::Waiting;
    _response = _handler.handle(_request);
    _request.body.clear();
    _responding = true;
    const FaultActions &actions = _response.actions;
    if (actions.stall)
        return; // the connection stays open and silent until the client gives up
    // A gate takes precedence over a delay: with both set, the delay is not applied.
    if (actions.gate)
        actions.gate->pass(this, [this] { sendHeaders(); });
    else if (actions.delayMs > 0)
        QTimer::singleShot(actions.delayMs, this, &LoopbackConnection::sendHeaders);
    else
        sendHeaders();
}

void LoopbackConnection::sendHeaders()
{
    // After a gate or a delay the client may be gone already.
    if (!_socket || _state == State::Closed)
        return;
    if (_response.actions.networkError) {
        closeConnection(true);
        return;
    }
    // Taken from the response even for a head-only answer, which announces the length of the body
    // it leaves out.
    const qint64 length = _response.contentLength();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(_response.status) + ' ' + _response.reason + "\r\n";
    for (const auto &h : std::as_const(_response.headers))
        head += h.first + ": " + h.second + "\r\n";
    const bool bodyless = _response.status == 204 || _response.status == 304 || _response.status < 200;
    if (!bodyless) {
        if (_response.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    head += _keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    _socket->write(head);
    // Tries to empty the socket's buffer, because sendMore can write directly only when nothing is
    // queued ahead of the body.
    _socket->flush();
    if (_response.actions.drop == FaultActions::Drop::AfterHeaders) {
        closeConnection(false);
        return;
    }
    _sent = 0;
    _sendLimit = (_response.headOnly || bodyless) ? 0 : length;
    // A drop inside the body is a lower limit: sendMore sends up to it and then closes instead of
    // ending the exchange.
    if (_response.actions.drop == FaultActions::Drop::InBody)
        _sendLimit = qMin(_sendLimit, _response.actions.dropAfterBodyBytes);
    _state = State::Sending;
    sendMore();
}

void LoopbackConnection::sendMore()
{
    if (!_socket)
        return;
    touch();
    // Keeps a large body from being queued whole: at 1 MiB waiting the loop stops, and
    // bytesWritten calls again once some has gone out.
    while (_sent < _sendLimit && _socket->bytesToWrite() < writePiece) {
        // The queue must be empty, or these bytes would overtake the head or an earlier piece.
        // Chunk framing and paced bodies take the buffered way.
        if (_direct && !_response.chunked && _response.actions.bodyDelayMs == 0 && _socket->bytesToWrite() == 0) {
            // Straight from the shared body to the kernel, saving the copy into the socket's
            // buffer; what the kernel does not take now goes through the buffer below.
            const ssize_t written = ::send(int(_socket->socketDescriptor()), _response.bodyBegin() + _sent,
                                           size_t(_sendLimit - _sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written > 0) {
                _sent += written;
                continue;
            }
            // A full kernel buffer is no error and falls through to the buffered write, which
            // makes Qt wait for room; anything else means the connection is broken.
            if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                closeConnection(true);
                return;
            }
        }
        const qint64 piece = qMin(writePiece, _sendLimit - _sent);
        if (_response.chunked)
            _socket->write(QByteArray::number(piece, 16) + "\r\n");
        _socket->write(_response.bodyBegin() + _sent, piece);
        if (_response.chunked)
            _socket->write("\r\n");
        _sent += piece;
        if (_response.actions.bodyDelayMs > 0 && _sent < _sendLimit) {
            // Waiting keeps bytesWritten from sending the next piece early, and lets onIdle see
            // the pause as the server's own.
            _state = State::Waiting;
            QTimer::singleShot(_response.actions.bodyDelayMs, this, [this] {
                _state = State::Sending;
                sendMore();
            });
            return;
        }
    }
    if (_sent < _sendLimit)
        return;
    if (_response.actions.drop == FaultActions::Drop::InBody) {
        closeConnection(false);
        return;
    }
    if (_response.chunked && !_response.headOnly)
        _socket->write("0\r\n\r\n");
    endExchange();
}

void LoopbackConnection::endExchange()
{
    _responding = false;
    // The log id is read from _response, so this comes before the reset.
    _handler.finished(_response.logId, _response.status);
    _response = ServerResponse();
    if (!_keepAlive) {
        closeConnection(false);
        return;
    }
    _state = State::Head;
    touch();
    // Bytes that already arrived raise no further readyRead. The call is queued because this may
    // run inside readRequest, by way of dispatch.
    if (!_buffer.isEmpty() || _socket->bytesAvailable())
        QMetaObject::invokeMethod(this, &LoopbackConnection::onReadyRead, Qt::QueuedConnection);
}

// Used only while a request is being read, when no answer is open, so the handler is not told of a
// finished one. The rest of the request is not read, hence the close.
void LoopbackConnection::reject(int status)
{
    _state = State::Waiting;
    const QByteArray reason = ServerResponse::reasonPhrase(status);
    _socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                   + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    closeConnection(false);
}

// Abortive drops what is queued and resets at once; otherwise queued bytes are still sent. An
// answer not yet finished is reported with status 0 either way.
void LoopbackConnection::closeConnection(bool abortive)
{
    if (!_socket)
        return;
    if (_responding) {
        _responding = false;
        _handler.finished(_response.logId, 0);
    }
    _state = State::Closed;
    if (abortive) {
        _idleTimer.stop();
        _socket->abort();
    } else {
        // What is still queued goes out first, unless the client stops reading it.
        touch();
        _socket->disconnectFromHost();
    }
}

void LoopbackConnection::touch()
{
    // An interval of 0 turns the idle time-out off.
    if (_idleTimer.interval() > 0)
        _idleTimer.start();
}

void LoopbackConnection::onIdle()
{
    if (_state == State::Waiting) {
        // The server's own pause (a delay or stall fault) is not the client's silence.
        touch();
        return;
    }
    // Abortive: an answer the client stopped reading would otherwise hold the descriptor.
    closeConnection(true);
}

} // namespace HKV::TestServer

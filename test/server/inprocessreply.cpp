/*
 * Plays one HTTP exchange against the protocol handler as a chain of event-loop steps: collect the
 * upload, let the handler answer, publish the headers, release the body in pieces, finish. Each
 * step first checks _done, because a slot or the transfer timer may have ended the reply in the
 * meantime. The handler is reached through handler(), which gives null once the server is gone.
 * Fault actions in the response can delay, stall or cut the chain, and a followed redirect sends
 * it back to the serving step within the same reply.
 */
#include "inprocessreply.h"

#include "protocolhandler.h"
#include "replygate.h"

#include <QNetworkAccessManager>

namespace HKV::TestServer {

namespace {
constexpr qint64 pieceSize = 256 * 1024;
}

InProcessReply::InProcessReply(ProtocolHandler &handler, std::weak_ptr<void> handlerLifetime, bool http2,
                               QNetworkAccessManager::Operation operation, const QNetworkRequest &request,
                               QIODevice *outgoingData, QObject *parent)
    : QNetworkReply(parent)
    , _handler(handler)
    , _handlerLifetime(std::move(handlerLifetime))
    , _http2(http2)
    , _outgoing(outgoingData)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    // Unbuffered, so that reads go straight to readData() and QIODevice holds no second copy that
    // would upset the count in bytesAvailable().
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    _request.verb = verbOf(operation, request);
    _request.url = request.url();
    for (const QByteArray &name : request.rawHeaderList())
        _request.headers.append({name, request.rawHeader(name)});

    _transferTimer.setSingleShot(true);
    // Qt 6.4's network stack cancels a reply whose transfer time-out strikes.
    connect(&_transferTimer, &QTimer::timeout, this,
            [this] { fail(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")); });
    restartTransferTimer();

    if (_outgoing) {
        connect(_outgoing, &QIODevice::readyRead, this, &InProcessReply::readOutgoing);
        // Data already waiting in the device need not raise readyRead again, so the first read is
        // queued here. Queuing also lets the caller connect its signals before anything happens.
        QMetaObject::invokeMethod(this, &InProcessReply::readOutgoing, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(this, &InProcessReply::serve, Qt::QueuedConnection);
    }
}

InProcessReply::~InProcessReply()
{
    // A reply deleted in the middle of an answer still closes its exchange with the handler, with
    // 0 in place of a status.
    if (_served && !_done) {
        if (ProtocolHandler *h = handler())
            h->finished(_response.logId, 0);
    }
}

QByteArray InProcessReply::verbOf(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return "HEAD";
    case QNetworkAccessManager::GetOperation:
        return "GET";
    case QNetworkAccessManager::PutOperation:
        return "PUT";
    case QNetworkAccessManager::PostOperation:
        return "POST";
    case QNetworkAccessManager::DeleteOperation:
        return "DELETE";
    default:
        // Verbs without an operation of their own, such as PROPFIND, come in through this
        // attribute.
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    }
}

QNetworkReply::NetworkError InProcessReply::errorForStatus(int status)
{
    switch (status) {
    case 401:
        return AuthenticationRequiredError;
    case 403:
        return ContentAccessDenied;
    case 404:
        return ContentNotFoundError;
    case 405:
        return ContentOperationNotPermittedError;
    case 407:
        return ProxyAuthenticationRequiredError;
    case 409:
        return ContentConflictError;
    case 410:
        return ContentGoneError;
    case 500:
        return InternalServerError;
    case 501:
        return OperationNotImplementedError;
    case 503:
        return ServiceUnavailableError;
    default:
        break;
    }
    // Codes without an entry above fall back by class: 418 gives UnknownContentError, 502 gives
    // UnknownServerError, and 304 is no error.
    if (status >= 400 && status < 500)
        return UnknownContentError;
    if (status >= 500)
        return UnknownServerError;
    return NoError;
}

void InProcessReply::restartTransferTimer()
{
    // The request's own time-out wins and 0 defers to the manager; if that is 0 too, no timer
    // runs. Starting a running timer begins it anew, so the limit applies to the time without
    // progress, not to the whole transfer.
    int timeout = request().transferTimeout();
    if (timeout == 0) {
        if (auto *manager = qobject_cast<QNetworkAccessManager *>(parent()))
            timeout = manager->transferTimeout();
    }
    if (timeout > 0 && !_done)
        _transferTimer.start(timeout);
}

void InProcessReply::readOutgoing()
{
    // Both readyRead and queued calls lead here, so a call may come after the body was served or
    // the reply ended.
    if (_served || _done || !_outgoing)
        return;
    if (!_outgoing->isOpen())
        _outgoing->open(QIODevice::ReadOnly);
    // In pieces, as a body arrives over a connection, where a test watches them; else at once,
    // as Qt's multipart device wants it.
    ProtocolHandler *h = handler();
    const bool inPieces = h && h->watchesBodyPieces();
    const qint64 before = _request.body.size();
    _request.body += inPieces ? _outgoing->read(pieceSize) : _outgoing->readAll();
    // A sequential device has no usable size and is complete when it is at its end with nothing
    // left to read. Other devices are complete when the body has reached their size: 600 KiB in
    // pieces takes three reads, to 256, 512 and 600 KiB.
    const bool complete = _outgoing->isSequential() ? _outgoing->atEnd() && !_outgoing->bytesAvailable()
                                                    : _request.body.size() >= _outgoing->size();
    if (_request.body.size() != before) {
        restartTransferTimer();
        emit uploadProgress(_request.body.size(), _outgoing->isSequential() ? -1 : _outgoing->size());
        if (inPieces)
            h->bodyPieceArrived(_request);
        // A slot of uploadProgress or the watcher may have aborted the reply, hence the new look
        // at _done.
        if (inPieces && !complete && !_done)
            QMetaObject::invokeMethod(this, &InProcessReply::readOutgoing, Qt::QueuedConnection);
    }
    // Sequential devices without more data and throttled devices come back through readyRead.
    if (complete) {
        // Without this, a late readyRead could run readOutgoing() again before the queued serve()
        // has its turn.
        disconnect(_outgoing, nullptr, this, nullptr);
        QMetaObject::invokeMethod(this, &InProcessReply::serve, Qt::QueuedConnection);
    }
}

void InProcessReply::serve()
{
    if (_served || _done)
        return;
    ProtocolHandler *h = handler();
    if (!h) {
        fail(ConnectionRefusedError, QStringLiteral("Connection refused"));
        return;
    }
    // From here on, an early end is reported to the handler by fail() or the destructor; before
    // this there is no log entry to close.
    _served = true;
    _response = h->handle(_request);
    const FaultActions &actions = _response.actions;
    if (actions.stall)
        return; // only abort() or the transfer timeout end this reply
    // A gate takes precedence, and delayMs is then ignored. Even without either, the headers go
    // through the event loop, so a redirect that calls serve() from sendHeaders() does not nest
    // ever deeper.
    if (actions.gate)
        actions.gate->pass(this, [this] { sendHeaders(); });
    else if (actions.delayMs > 0)
        QTimer::singleShot(actions.delayMs, this, &InProcessReply::sendHeaders);
    else
        QMetaObject::invokeMethod(this, &InProcessReply::sendHeaders, Qt::QueuedConnection);
}

void InProcessReply::sendHeaders()
{
    if (_done)
        return;
    restartTransferTimer();
    // Set on failures too: the network stack marks them, and the client resends on some.
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, _http2 || _response.actions.http2);
    // Tested before the status is set, so an injected network error leaves the reply without a
    // status code.
    if (_response.actions.networkError) {
        fail(NetworkError(_response.actions.networkError), QStringLiteral("Injected network error"));
        return;
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, _response.status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, _response.reason);
    for (const auto &h : std::as_const(_response.headers))
        setRawHeader(h.first, h.second);
    // Set after the response's own headers, so it replaces a Content-Length among them. A HEAD
    // answer also states the full length here, though sendBodyPiece() delivers nothing for it.
    setRawHeader("Content-Length", QByteArray::number(_response.contentLength()));
    const QByteArray location = _response.header("Location");
    if (_response.status >= 300 && _response.status < 400 && !location.isEmpty()) {
        const QUrl target = QUrl::fromEncoded(location);
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, target);
        // True means that the reply was served anew or has ended, so this response must not be
        // delivered any further.
        if (followRedirect(url().resolved(target)))
            return;
    }
    emit metaDataChanged();
    if (_response.actions.drop == FaultActions::Drop::AfterHeaders) {
        fail(RemoteHostClosedError, QStringLiteral("Connection closed"));
        return;
    }
    sendBodyPiece();
}

// Returns false when the redirect is not to be followed; the 3xx response then reaches the user as
// an ordinary answer, with its target in the attribute set by the caller.
bool InProcessReply::followRedirect(const QUrl &target)
{
    // As the network stack does: by the request's policy, else the manager's.
    const auto *manager = qobject_cast<QNetworkAccessManager *>(parent());
    const QVariant policyAttribute = request().attribute(QNetworkRequest::RedirectPolicyAttribute);
    const auto policy = policyAttribute.isValid()
            ? QNetworkRequest::RedirectPolicy(policyAttribute.toInt())
            : (manager ? manager->redirectPolicy() : QNetworkRequest::NoLessSafeRedirectPolicy);
    const int status = _response.status;
    if (policy == QNetworkRequest::ManualRedirectPolicy || policy == QNetworkRequest::UserVerifiedRedirectPolicy
        || (status != 301 && status != 302 && status != 303 && status != 307 && status != 308))
        return false;
    // Refuses only the step from https down to http; http to https is followed.
    if (policy == QNetworkRequest::NoLessSafeRedirectPolicy && url().scheme() == QLatin1String("https")
        && target.scheme() == QLatin1String("http"))
        return false;
    if (policy == QNetworkRequest::SameOriginRedirectPolicy
        && (url().scheme() != target.scheme() || url().host() != target.host() || url().port() != target.port()))
        return false;
    // With two redirects allowed, the third makes the counter 3 and fails. The result is still
    // true, because the reply is over.
    if (++_redirects > request().maximumRedirectsAllowed()) {
        fail(TooManyRedirectsError, QStringLiteral("Too many redirects"));
        return true;
    }
    // Closes the redirect's own exchange now, as its logId is lost when _response is replaced
    // below.
    if (ProtocolHandler *h = handler())
        h->finished(_response.logId, _response.status);
    emit redirected(target);
    // A slot of redirected() may have aborted the reply.
    if (_done)
        return true;
    // A 303 turns whatever verb was sent into GET, while 301 and 302 do so only for POST. A PUT
    // answered with 302, or anything answered with 307 or 308, is repeated with its verb and body.
    if (status == 303 || ((status == 301 || status == 302) && _request.verb == "POST")) {
        _request.verb = "GET";
        _request.body.clear();
    }
    _request.url = target;
    setUrl(target);
    // serve() returns at once while _served is set. _delivered needs no reset, since no body byte
    // of a followed redirect was released.
    _served = false;
    _response = ServerResponse();
    serve();
    return true;
}

void InProcessReply::sendBodyPiece()
{
    if (_done)
        return;
    const qint64 total = _response.headOnly ? 0 : _response.contentLength();
    qint64 limit = total;
    if (_response.actions.drop == FaultActions::Drop::InBody)
        limit = qMin(total, _response.actions.dropAfterBodyBytes);
    // For a body of 600 KiB dropped after 300 KiB, the pieces are 256 and 44 KiB, and then the
    // connection closes. Nothing is copied here: raising _delivered is what makes the bytes
    // readable.
    const qint64 piece = qMin(pieceSize, limit - _delivered);
    if (piece > 0) {
        _delivered += piece;
        restartTransferTimer();
        emit readyRead();
        // Slots of readyRead and downloadProgress may call abort(), after which no further signal
        // may follow finished().
        if (_done)
            return;
        emit downloadProgress(_delivered, total);
        if (_done)
            return;
    }
    if (_delivered < limit) {
        // Even a delay of 0 returns to the event loop between pieces, so the user can read or
        // abort.
        QTimer::singleShot(_response.actions.bodyDelayMs, this, &InProcessReply::sendBodyPiece);
        return;
    }
    // A drop point at or beyond the end of the body leaves limit equal to total, and the reply
    // completes normally.
    if (limit < total) {
        fail(RemoteHostClosedError, QStringLiteral("Connection closed"));
        return;
    }
    if (total == 0)
        emit downloadProgress(0, 0);
    complete();
}

void InProcessReply::complete()
{
    // Set before any signal, so an abort() from a slot of errorOccurred does nothing and
    // finished() is not emitted twice.
    _done = true;
    _transferTimer.stop();
    if (const NetworkError error = errorForStatus(_response.status); error != NoError) {
        setError(error,
                 QStringLiteral("Server replied: %1 %2")
                         .arg(_response.status)
                         .arg(QString::fromLatin1(_response.reason)));
        emit errorOccurred(error);
    }
    setFinished(true);
    // The handler hears of the end before the user does, so its exchange is closed by the time
    // slots of finished() run.
    if (ProtocolHandler *h = handler())
        h->finished(_response.logId, _response.status);
    emit finished();
}

void InProcessReply::fail(NetworkError error, const QString &text)
{
    if (_done)
        return;
    _done = true;
    _transferTimer.stop();
    setError(error, text);
    emit errorOccurred(error);
    setFinished(true);
    // A request that never reached the handler, such as a refused one, has nothing to close there.
    if (ProtocolHandler *h = _served ? handler() : nullptr)
        h->finished(_response.logId, 0);
    emit finished();
}

void InProcessReply::abort()
{
    if (_done)
        return;
    fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

qint64 InProcessReply::bytesAvailable() const
{
    // The base class adds what QIODevice itself holds, such as characters put back with
    // ungetChar().
    return _delivered - _readPos + QNetworkReply::bytesAvailable();
}

qint64 InProcessReply::readData(char *data, qint64 maxSize)
{
    const qint64 n = qMin(maxSize, _delivered - _readPos);
    // 0 says that more may come and -1 that the stream has ended. Bytes released before a failure
    // stay readable, as -1 waits until _readPos has caught up with _delivered.
    if (n <= 0)
        return _done && _readPos >= _delivered ? -1 : 0;
    memcpy(data, _response.bodyBegin() + _readPos, size_t(n));
    _readPos += n;
    return n;
}

} // namespace HKV::TestServer

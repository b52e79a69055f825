/*
 * Accepts TCP or TLS connections and passes each to a LoopbackConnection or, when a handler is set
 * and the first request is a matching upgrade, to the WebSocket handler. acceptConnections copies
 * the limits from the model under its mutex, refuses what exceeds them, and counts a socket from
 * its acceptance until it is destroyed, whoever owns it by then. With a handler set, the request
 * head is only peeked at, so that the taker can read it from the start. Accepted connections are
 * children of this object, not of the listening server.
 */
#include "loopbackserver.h"

#include "loopbackconnection.h"
#include "servermodel.h"

#include <QSslServer>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>

#include <sys/resource.h>

namespace HKV::TestServer {

namespace {
// Descriptors kept for everything else of the process (files, the client of a test).
constexpr rlim_t spareDescriptors = 16;

// The kernel hands out the lowest free descriptor, so a high one means that all below it are
// taken and the process is near its limit.
bool nearDescriptorLimit(qintptr descriptor)
{
    rlimit limit{};
    if (descriptor < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    // With a limit of 1024, descriptor 1008 is the first one refused: 1008 + 16 reaches 1024.
    return rlim_t(descriptor) + spareDescriptors >= limit.rlim_cur;
}
} // namespace

LoopbackServer::LoopbackServer(ProtocolHandler &handler, ServerModel &model, QObject *parent)
    : QObject(parent)
    , _handler(handler)
    , _model(model)
{ }

LoopbackServer::~LoopbackServer() = default;

bool LoopbackServer::listen(const QHostAddress &address, quint16 port, const QSslConfiguration &tls)
{
    // Listening again replaces the previous server.
    close();
    // A configuration without a local certificate counts as none, and plain http is served.
    _tls = !tls.isNull() && !tls.localCertificate().isNull();
    if (_tls) {
        auto *server = new QSslServer(this);
        server->setSslConfiguration(tls);
        server->setHandshakeTimeout(10000);
        _server = server;
    } else {
        _server = new QTcpServer(this);
    }
    // QSslServer puts a socket in the pending queue only after its handshake, so the sockets taken
    // here are ready for HTTP.
    connect(_server, &QTcpServer::pendingConnectionAvailable, this, &LoopbackServer::acceptConnections);
    if (!_server->listen(address, port)) {
        // Copied first, as the text goes with the server object.
        _error = _server->errorString();
        delete _server;
        _server = nullptr;
        return false;
    }
    _address = address;
    return true;
}

void LoopbackServer::close()
{
    // Stops accepting and takes along the sockets the listener still owns; connections already
    // being served go on.
    delete _server;
    _server = nullptr;
}

bool LoopbackServer::isListening() const
{
    return _server && _server->isListening();
}

quint16 LoopbackServer::port() const
{
    return _server ? _server->serverPort() : 0;
}

QUrl LoopbackServer::url() const
{
    QUrl url;
    url.setScheme(_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(_address.toString());
    url.setPort(port());
    QMutexLocker lock(&_model.mutex());
    url.setPath(_model.basePath);
    return url;
}

void LoopbackServer::acceptConnections()
{
    // Read once per call: a change to the model reaches the connections accepted later, not those
    // already open.
    qint64 maxBody;
    int idleTimeoutMs;
    int maxConnections;
    bool quickAcks;
    {
        QMutexLocker lock(&_model.mutex());
        maxBody = _model.maxRequestBodySize;
        idleTimeoutMs = _model.idleTimeoutMs;
        maxConnections = _model.maxConnections;
        quickAcks = !_model.delayedAcks;
    }
    const auto serve = [this, maxBody, idleTimeoutMs, quickAcks](QTcpSocket *socket) {
        // Not stored: the connection deletes itself when its socket disconnects, or goes with this
        // server.
        new LoopbackConnection(socket, _handler, _tls ? "https" : "http", maxBody, idleTimeoutMs, quickAcks, this);
    };
    while (QTcpSocket *socket = _server->nextPendingConnection()) {
        if (_connections >= maxConnections || nearDescriptorLimit(socket->socketDescriptor())) {
            // Warns once per run of refusals; the next accepted connection arms the warning again.
            if (!_refusing)
                qWarning("Closing new connections: %d open", _connections);
            _refusing = true;
            socket->abort();
            delete socket;
            continue;
        }
        _refusing = false;
        ++_connections;
        // The socket goes with whoever takes it: a connection or the WebSocket handler.
        connect(socket, &QObject::destroyed, this, [this] { --_connections; });
        if (!_webSocketHandler) {
            serve(socket);
            continue;
        }
        // Only the head tells an upgrade from a request: peek at it, leave it for the taker.
        auto *waiting = new QObject(socket);
        const auto decide = [this, socket, waiting, serve] {
            const QByteArray head = socket->peek(64 * 1024);
            const qsizetype end = head.indexOf("\r\n\r\n");
            // The queued call below can still run after readyRead has decided, hence the mark. A
            // head filling all 64 KiB without an end is no longer waited for and goes to an
            // ordinary connection.
            if (waiting->property("decided").toBool() || (end < 0 && head.size() < 64 * 1024))
                return;
            waiting->setProperty("decided", true);
            socket->disconnect(waiting);
            waiting->deleteLater();
            const QList<QByteArray> lines = head.left(end).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            const QString path = QUrl::fromEncoded(requestLine.value(1)).path(QUrl::FullyDecoded);
            // Ignores case and spaces, so "Upgrade: WebSocket" matches as "upgrade:websocket".
            const bool upgrade = std::any_of(lines.cbegin(), lines.cend(), [](QByteArray line) {
                return line.toLower().replace(' ', "").trimmed() == "upgrade:websocket";
            });
            if (end >= 0 && upgrade && requestLine.value(0) == "GET" && path == _webSocketPath)
                _webSocketHandler(socket);
            else
                serve(socket);
        };
        connect(socket, &QTcpSocket::readyRead, waiting, decide);
        connect(socket, &QTcpSocket::disconnected, waiting, [socket] { socket->deleteLater(); });
        // A head that never completes must not hold the connection for ever.
        QTimer::singleShot(idleTimeoutMs, waiting, [socket] { socket->abort(); socket->deleteLater(); });
        // Data that came before readyRead was connected would otherwise not be looked at until
        // more arrives.
        if (socket->bytesAvailable())
            QMetaObject::invokeMethod(waiting, decide, Qt::QueuedConnection);
    }
}

// Without a handler, sockets are served at once on acceptance, so those accepted before this call
// are not checked for an upgrade.
void LoopbackServer::setWebSocketHandler(const QString &path, const WebSocketHandler &handler)
{
    _webSocketPath = path;
    _webSocketHandler = handler;
}

} // namespace HKV::TestServer

#include "loopbackserver.h"

#include "loopbackconnection.h"
#include "servermodel.h"

#include <QSslServer>
#include <QTcpServer>

#include <algorithm>

namespace HKV::TestServer {

LoopbackServer::LoopbackServer(ProtocolHandler &handler, ServerModel &model, QObject *parent)
    : QObject(parent)
    , _handler(handler)
    , _model(model)
{ }

LoopbackServer::~LoopbackServer() = default;

bool LoopbackServer::listen(const QHostAddress &address, quint16 port, const QSslConfiguration &tls)
{
    close();
    _tls = !tls.isNull() && !tls.localCertificate().isNull();
    if (_tls) {
        auto *server = new QSslServer(this);
        server->setSslConfiguration(tls);
        server->setHandshakeTimeout(10000);
        _server = server;
    } else {
        _server = new QTcpServer(this);
    }
    connect(_server, &QTcpServer::pendingConnectionAvailable, this, &LoopbackServer::acceptConnections);
    if (!_server->listen(address, port)) {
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
    qint64 maxBody;
    {
        QMutexLocker lock(&_model.mutex());
        maxBody = _model.maxRequestBodySize;
    }
    while (QTcpSocket *socket = _server->nextPendingConnection()) {
        if (!_webSocketHandler) {
            new LoopbackConnection(socket, _handler, _tls ? "https" : "http", maxBody, this);
            continue;
        }
        // Only the head tells an upgrade from a request: peek at it, leave it for the taker.
        auto *waiting = new QObject(socket);
        const auto decide = [this, socket, waiting, maxBody] {
            const QByteArray head = socket->peek(64 * 1024);
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (waiting->property("decided").toBool() || (end < 0 && head.size() < 64 * 1024))
                return;
            waiting->setProperty("decided", true);
            socket->disconnect(waiting);
            waiting->deleteLater();
            const QList<QByteArray> lines = head.left(end).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            const QString path = QUrl::fromEncoded(requestLine.value(1)).path(QUrl::FullyDecoded);
            const bool upgrade = std::any_of(lines.cbegin(), lines.cend(), [](QByteArray line) {
                return line.toLower().replace(' ', "").trimmed() == "upgrade:websocket";
            });
            if (end >= 0 && upgrade && requestLine.value(0) == "GET" && path == _webSocketPath)
                _webSocketHandler(socket);
            else
                new LoopbackConnection(socket, _handler, _tls ? "https" : "http", maxBody, this);
        };
        connect(socket, &QTcpSocket::readyRead, waiting, decide);
        connect(socket, &QTcpSocket::disconnected, waiting, [socket] { socket->deleteLater(); });
        if (socket->bytesAvailable())
            QMetaObject::invokeMethod(waiting, decide, Qt::QueuedConnection);
    }
}

void LoopbackServer::setWebSocketHandler(const QString &path, const WebSocketHandler &handler)
{
    _webSocketPath = path;
    _webSocketHandler = handler;
}

} // namespace HKV::TestServer

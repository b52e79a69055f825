#include "loopbackserver.h"

#include "loopbackconnection.h"
#include "servermodel.h"

#include <QSslServer>
#include <QTcpServer>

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
    while (QTcpSocket *socket = _server->nextPendingConnection())
        new LoopbackConnection(socket, _handler, _tls ? "https" : "http", maxBody, this);
}

} // namespace HKV::TestServer

#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace HKV::TestServer {

class ProtocolHandler;
class ServerModel;

// The model served over HTTP/1.1 on loopback, plain or with TLS. Past the model's connection
// cap, or when few descriptors are left, a new connection is closed at once: Qt's server spins
// on a failing accept() once the process runs out of descriptors.
class LoopbackServer : public QObject
{
    Q_OBJECT
public:
    LoopbackServer(ProtocolHandler &handler, ServerModel &model, QObject *parent = nullptr);
    ~LoopbackServer() override;

    // Port 0 picks a free one. With a TLS configuration the server speaks https only.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0,
                const QSslConfiguration &tls = QSslConfiguration());
    void close();
    bool isListening() const;
    quint16 port() const;
    // The server's base URL, with the model's base path.
    QUrl url() const;
    QString errorString() const { return _error; }
    // Connections open now.
    int connectionCount() const { return _connections; }

    // Connections whose first request asks to upgrade to a WebSocket on this path (decoded,
    // below the host) go to the handler, their request still unread.
    using WebSocketHandler = std::function<void(QTcpSocket *socket)>;
    void setWebSocketHandler(const QString &path, const WebSocketHandler &handler);

private:
    void acceptConnections();

    ProtocolHandler &_handler;
    ServerModel &_model;
    QTcpServer *_server = nullptr;
    bool _tls = false;
    QHostAddress _address;
    QString _error;
    int _connections = 0;
    bool _refusing = false;
    QString _webSocketPath;
    WebSocketHandler _webSocketHandler;
};

} // namespace HKV::TestServer

/*
 * Relays CONNECT tunnels on a loopback port once a request carries the expected Basic credentials.
 * The constructor starts the thread, listen() creates the server inside it, and serve() then
 * handles each connection there through signals. Callers cross into that thread by blocking
 * invocations on _context, so neither listen() nor the destructor may run in the proxy's own
 * thread. The counters are atomic and the user list is locked because tests read them while
 * connections are being served.
 */
#include "authenticatingproxy.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace HKV::TestServer {

namespace {
// Bytes that may pile up without the blank line that ends a request head; beyond this the
// connection is aborted.
constexpr qsizetype maxHeaderC = 16 * 1024;
} // namespace

AuthenticatingProxy::AuthenticatingProxy(const QString &user, const QString &password, QObject *parent)
    : QObject(parent)
    , _user(user)
    , _password(password)
{
    _thread.setObjectName(QStringLiteral("authenticating proxy"));
    _context.moveToThread(&_thread);
    _thread.start();
}

AuthenticatingProxy::~AuthenticatingProxy()
{
    // The server and its connections go in their own thread.
    QMetaObject::invokeMethod(
            &_context, [this] { delete _server; }, Qt::BlockingQueuedConnection);
    // Only after the deletion has returned, since the blocking call needs the thread's event loop.
    _thread.quit();
    _thread.wait();
}

bool AuthenticatingProxy::listen()
{
    bool listening = false;
    QMetaObject::invokeMethod(
            &_context,
            [this, &listening] {
                // Created here so that it belongs to the proxy's thread. It has no parent, as this
                // object lives in another thread.
                _server = new QTcpServer;
                connect(_server, &QTcpServer::newConnection, _server, [this] {
                    while (QTcpSocket *client = _server->nextPendingConnection())
                        serve(client);
                });
                // Port 0 lets the system choose a free one, so the number can be read only after
                // listening.
                listening = _server->listen(QHostAddress::LocalHost, 0);
                _port = _server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    return listening;
}

QNetworkProxy AuthenticatingProxy::proxy() const
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QHostAddress(QHostAddress::LocalHost).toString(), port());
}

QStringList AuthenticatingProxy::receivedUsers() const
{
    QMutexLocker lock(&_mutex);
    return _receivedUsers;
}

void AuthenticatingProxy::serve(QTcpSocket *client)
{
    // Deleting the server thus also deletes open connections, and with them their upstream
    // sockets, which are children of the client.
    client->setParent(_server);
    // A request may arrive in several pieces; the handler's captures keep the buffer between them.
    const auto buffer = std::make_shared<QByteArray>();
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QTcpSocket::readyRead, client, [this, client, buffer] {
        buffer->append(client->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer->size() > maxHeaderC)
                client->abort();
            return;
        }
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        // What follows the head already belongs to the tunnel and is passed on once the target is
        // connected.
        const QByteArray rest = buffer->mid(end + 4);
        buffer->clear();
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        QByteArray credentials;
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "proxy-authorization")
                credentials = line.mid(colon + 1).trimmed();
        }
        QString user;
        QString password;
        if (credentials.startsWith("Basic ")) {
            const QByteArray decoded = QByteArray::fromBase64(credentials.mid(6));
            // The first colon separates, so "ann:a:b" gives the user "ann" and the password "a:b".
            const qsizetype colon = decoded.indexOf(':');
            user = QString::fromUtf8(decoded.left(colon));
            password = QString::fromUtf8(decoded.mid(colon + 1));
            QMutexLocker lock(&_mutex);
            _receivedUsers.append(user);
        }
        // Judged before the credentials: a GET is answered with 501 whether or not it has them,
        // and does not count as a demand.
        if (requestLine.value(0) != "CONNECT" || requestLine.size() != 3) {
            client->write("HTTP/1.1 501 Not Implemented\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        if (credentials.isEmpty() || user != _user || password != _password) {
            ++_demands;
            client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                          "Proxy-Authenticate: Basic realm=\"Parvell test proxy\"\r\n"
                          "Content-Length: 0\r\n\r\n");
            return;
        }

        const QByteArray target = requestLine.at(1);
        const qsizetype colon = target.lastIndexOf(':');
        auto *upstream = new QTcpSocket(client);
        // From here on the client's bytes are tunnel data and must not be parsed as another
        // request.
        disconnect(client, &QTcpSocket::readyRead, client, nullptr);
        connect(upstream, &QTcpSocket::connected, client, [this, client, upstream, rest] {
            ++_tunnels;
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!rest.isEmpty())
                upstream->write(rest);
            connect(client, &QTcpSocket::readyRead, upstream,
                    [client, upstream] { upstream->write(client->readAll()); });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream] { client->write(upstream->readAll()); });
            // Bytes that came while the target was being connected had no handler for their
            // readyRead, so they are fetched here.
            if (client->bytesAvailable())
                upstream->write(client->readAll());
        });
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        // A target that cannot be reached closes the client's connection without an HTTP answer.
        connect(upstream, &QTcpSocket::errorOccurred, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        upstream->connectToHost(QString::fromLatin1(target.left(colon)), target.mid(colon + 1).toUShort());
    });
}

} // namespace HKV::TestServer

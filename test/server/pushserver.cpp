/*
 * Accepts WebSocket clients, either on a port of its own after listen() or on sockets a
 * LoopbackServer hands over after attach(), and pushes short text messages to them. accept()
 * enters each new socket in _clients, where it stays until it disconnects. onMessage() reads a
 * user name and then a password from it and checks both against the model. The notify methods skip
 * clients that have not passed that check.
 */
#include "pushserver.h"

#include "loopbackserver.h"
#include "servermodel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace HKV::TestServer {

PushServer::PushServer(ServerModel &model, QObject *parent)
    : QObject(parent)
    , _model(model)
{ }

PushServer::~PushServer() = default;

bool PushServer::listen(const QSslConfiguration &tls)
{
    // A configuration without a local certificate counts as no TLS, because a server can't
    // complete the usual handshake without one.
    const bool secure = !tls.isNull() && !tls.localCertificate().isNull();
    delete _server;
    _loopback = nullptr;
    _server = new QWebSocketServer(QStringLiteral("parvell-testserver"),
                                   secure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    if (secure)
        _server->setSslConfiguration(tls);
    connect(_server, &QWebSocketServer::newConnection, this, &PushServer::accept);
    // Port 0 lets the system pick a free port, so url() gives a usable address only after this
    // call.
    return _server->listen(QHostAddress::LocalHost, 0);
}

void PushServer::attach(LoopbackServer &loopback)
{
    delete _server;
    _loopback = &loopback;
    // TLS, if any, is the loopback server's: the WebSocket layer sees plain sockets.
    _server = new QWebSocketServer(QStringLiteral("parvell-testserver"), QWebSocketServer::NonSecureMode, this);
    connect(_server, &QWebSocketServer::newConnection, this, &PushServer::accept);
    // _loopback must be set by now: url() then builds the path from the loopback server's own,
    // which is where requests will arrive.
    loopback.setWebSocketHandler(url().path(), [this](QTcpSocket *socket) {
        // Recorded before the handshake starts, so that accept() finds the transport when the
        // WebSocket comes out of it.
        _handedOver.append(socket);
        _server->handleConnection(socket);
    });
}

QUrl PushServer::url() const
{
    if (_loopback) {
        QUrl url = _loopback->url();
        url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
        url.setPath(url.path() + QLatin1String(path));
        return url;
    }
    if (!_server)
        return {};
    QUrl url = _server->serverUrl();
    url.setPath(QLatin1String(path));
    return url;
}

void PushServer::accept()
{
    while (QWebSocket *socket = _server->nextPendingConnection()) {
        // Taken over from the QWebSocketServer, so that replacing _server does not delete sockets
        // still listed in _clients.
        socket->setParent(this);
        ++_connectionCount;
        Client client{socket, {}, {}, false, false};
        // The WebSocket keeps the peer of the transport it was made from.
        _handedOver.removeIf([](const QPointer<QTcpSocket> &t) { return t.isNull(); });
        // QWebSocket does not expose its transport, so it is matched by peer port and address.
        // After listen() nothing matches and transport stays null, which mute() allows for.
        for (const QPointer<QTcpSocket> &transport : std::as_const(_handedOver)) {
            if (transport->peerPort() == socket->peerPort() && transport->peerAddress() == socket->peerAddress())
                client.transport = transport;
        }
        _handedOver.removeAll(client.transport);
        _clients.append(client);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &message) { onMessage(socket, message); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            _clients.removeIf([socket](const Client &c) { return c.socket == socket; });
            // Deferred because the socket is still emitting its signal here.
            socket->deleteLater();
        });
    }
}

void PushServer::onMessage(QWebSocket *socket, const QString &message)
{
    _received.append(message);
    emit messageReceived(message);
    // Looked up after the signal, since a slot may have changed _clients; an iterator taken
    // earlier could dangle.
    auto client
            = std::find_if(_clients.begin(), _clients.end(), [socket](const Client &c) { return c.socket == socket; });
    if (client == _clients.end())
        return;
    if (!client->authenticated && client->credentials.size() < 2) {
        client->credentials.append(message);
        if (client->credentials.size() < 2)
            return;
        // The user pointer leads into the model, so the lock must cover its use.
        QMutexLocker lock(&_model.mutex());
        const ServerModel::User *user = _model.user(client->credentials[0]);
        const QString &password = client->credentials[1];
        client->authenticated = user && (user->password == password || user->appPasswords.contains(password));
        // Only logins that would have succeeded use up the count. With _loginsToReject at 1, a
        // wrong password leaves it at 1, the next correct one is refused, and the one after that
        // is accepted.
        if (client->authenticated && _loginsToReject > 0) {
            --_loginsToReject;
            client->authenticated = false;
        }
        if (client->authenticated) {
            socket->sendTextMessage(_authenticatedAnswer);
        } else {
            // A client may try again on the same connection.
            client->credentials.clear();
            socket->sendTextMessage(QStringLiteral("err: Invalid credentials"));
        }
        return;
    }
    if (client->authenticated && message == QLatin1String("listen notify_file_id")) {
        client->wantsFileIds = true;
        if (!_answerPings)
            mute(*client);
    }
}

// Called only after the login and the listen request were read, as nothing sent later gets
// through. Messages to the client still go out.
void PushServer::mute(const Client &client)
{
    // The WebSocket reads its transport only when told that bytes arrived: without that it
    // never sees the pings, so it sends no pongs (nor reads anything else).
    if (client.transport)
        QObject::disconnect(client.transport, &QIODevice::readyRead, nullptr, nullptr);
}

void PushServer::send(const QString &message, quint64 frameSize)
{
    for (const Client &client : std::as_const(_clients)) {
        if (!client.authenticated)
            continue;
        // The frame size belongs to the socket, so it is put back after the message. A frameSize
        // of 4 splits the 11 bytes of "notify_file" into frames of 4, 4 and 3; 0 keeps the current
        // size.
        const quint64 previous = client.socket->outgoingFrameSize();
        if (frameSize > 0)
            client.socket->setOutgoingFrameSize(qMin(frameSize, QWebSocket::maxOutgoingFrameSize()));
        client.socket->sendTextMessage(message);
        client.socket->setOutgoingFrameSize(previous);
    }
}

void PushServer::notifyFiles()
{
    send(QStringLiteral("notify_file"));
}

void PushServer::notifyActivity()
{
    send(QStringLiteral("notify_activity"));
}

void PushServer::notifyNotification()
{
    send(QStringLiteral("notify_notification"));
}

void PushServer::notifyFileIds(const QList<qint64> &fileIds)
{
    QJsonArray ids;
    for (qint64 id : fileIds)
        ids.append(id);
    // The ids 7 and 12 give "notify_file_id [7,12]". Clients that did not ask for ids get the
    // plain "notify_file" instead.
    const QString withIds
            = QStringLiteral("notify_file_id ") + QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact));
    for (const Client &client : std::as_const(_clients)) {
        if (client.authenticated)
            client.socket->sendTextMessage(client.wantsFileIds ? withIds : QStringLiteral("notify_file"));
    }
}

void PushServer::dropConnections()
{
    for (const Client &client : std::as_const(_clients))
        client.socket->abort();
}

int PushServer::authenticatedClients() const
{
    return int(std::count_if(_clients.cbegin(), _clients.cend(), [](const Client &c) { return c.authenticated; }));
}

} // namespace HKV::TestServer

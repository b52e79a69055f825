#include "pushserver.h"

#include "servermodel.h"

#include <QJsonArray>
#include <QJsonDocument>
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
    const bool secure = !tls.isNull() && !tls.localCertificate().isNull();
    delete _server;
    _server = new QWebSocketServer(QStringLiteral("parvell-testserver"),
                                   secure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    if (secure)
        _server->setSslConfiguration(tls);
    connect(_server, &QWebSocketServer::newConnection, this, &PushServer::accept);
    return _server->listen(QHostAddress::LocalHost, 0);
}

QUrl PushServer::url() const
{
    if (!_server)
        return {};
    QUrl url = _server->serverUrl();
    url.setPath(QStringLiteral("/push/ws"));
    return url;
}

void PushServer::accept()
{
    while (QWebSocket *socket = _server->nextPendingConnection()) {
        socket->setParent(this);
        _clients.append({socket, {}, false, false});
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &message) { onMessage(socket, message); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            _clients.removeIf([socket](const Client &c) { return c.socket == socket; });
            socket->deleteLater();
        });
    }
}

void PushServer::onMessage(QWebSocket *socket, const QString &message)
{
    _received.append(message);
    emit messageReceived(message);
    auto client
            = std::find_if(_clients.begin(), _clients.end(), [socket](const Client &c) { return c.socket == socket; });
    if (client == _clients.end())
        return;
    if (!client->authenticated && client->credentials.size() < 2) {
        client->credentials.append(message);
        if (client->credentials.size() < 2)
            return;
        QMutexLocker lock(&_model.mutex());
        const ServerModel::User *user = _model.user(client->credentials[0]);
        const QString &password = client->credentials[1];
        client->authenticated = user && (user->password == password || user->appPasswords.contains(password));
        if (client->authenticated) {
            socket->sendTextMessage(QStringLiteral("authenticated"));
        } else {
            // A client may try again on the same connection.
            client->credentials.clear();
            socket->sendTextMessage(QStringLiteral("err: Invalid credentials"));
        }
        return;
    }
    if (client->authenticated && message == QLatin1String("listen notify_file_id"))
        client->wantsFileIds = true;
}

void PushServer::broadcast(const QString &message)
{
    for (const Client &client : std::as_const(_clients)) {
        if (client.authenticated)
            client.socket->sendTextMessage(message);
    }
}

void PushServer::notifyFiles()
{
    broadcast(QStringLiteral("notify_file"));
}

void PushServer::notifyActivity()
{
    broadcast(QStringLiteral("notify_activity"));
}

void PushServer::notifyNotification()
{
    broadcast(QStringLiteral("notify_notification"));
}

void PushServer::notifyFileIds(const QList<qint64> &fileIds)
{
    QJsonArray ids;
    for (qint64 id : fileIds)
        ids.append(id);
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

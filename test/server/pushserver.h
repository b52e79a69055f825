#pragma once

#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>

class QWebSocket;
class QWebSocketServer;

namespace HKV::TestServer {

class ServerModel;

// The push-notification WebSocket service on loopback: a client sends its user name and
// password as the first two text frames and is answered "authenticated" or
// "err: Invalid credentials"; tests then push file, activity and notification changes.
class PushServer : public QObject
{
    Q_OBJECT
public:
    explicit PushServer(ServerModel &model, QObject *parent = nullptr);
    ~PushServer() override;

    bool listen(const QSslConfiguration &tls = QSslConfiguration());
    QUrl url() const;

    void notifyFiles();
    void notifyActivity();
    void notifyNotification();
    // Clients that asked for file ids get "notify_file_id [ids]", the others "notify_file".
    void notifyFileIds(const QList<qint64> &fileIds);
    void dropConnections();

    int authenticatedClients() const;
    // Every text frame received, in order.
    QStringList received() const { return _received; }

Q_SIGNALS:
    void messageReceived(const QString &message);

private:
    struct Client
    {
        QWebSocket *socket = nullptr;
        QStringList credentials;
        bool authenticated = false;
        bool wantsFileIds = false;
    };

    void accept();
    void onMessage(QWebSocket *socket, const QString &message);
    void broadcast(const QString &message);

    ServerModel &_model;
    QWebSocketServer *_server = nullptr;
    QList<Client> _clients;
    QStringList _received;
};

} // namespace HKV::TestServer

#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace HKV::TestServer {

class LoopbackServer;
class ServerModel;

// The push-notification WebSocket service: a client sends its user name and password as the
// first two text frames and is answered "authenticated" or "err: Invalid credentials"; tests
// then push file, activity and notification changes. It serves on the loopback server's own
// origin (ws, or wss with its TLS), as a server behind one front does, or on a port of its
// own, as a foreign host would.
class PushServer : public QObject
{
    Q_OBJECT
public:
    static constexpr char path[] = "/push/ws";

    explicit PushServer(ServerModel &model, QObject *parent = nullptr);
    ~PushServer() override;

    // On a port of its own; with a TLS configuration wss.
    bool listen(const QSslConfiguration &tls = QSslConfiguration());
    // On the loopback server's origin, below the model's base path.
    void attach(LoopbackServer &loopback);
    QUrl url() const;

    void notifyFiles();
    void notifyActivity();
    void notifyNotification();
    // Clients that asked for file ids get "notify_file_id [ids]", the others "notify_file".
    void notifyFileIds(const QList<qint64> &fileIds);
    // Any text to the authenticated clients; a frame size above 0 splits it into frames of
    // that size (or sends one frame of any size), to try the client's limits.
    void send(const QString &message, quint64 frameSize = 0);
    void dropConnections();

    // Knobs. The next logins are refused whatever the credentials.
    void rejectNextLogins(int count) { _loginsToReject = count; }
    // Sent in place of "authenticated" after good credentials.
    void setAuthenticatedAnswer(const QString &answer) { _authenticatedAnswer = answer; }
    // Off: once a client listens, the server reads nothing more from it, so its pings go
    // unanswered.
    void setAnswerPings(bool answer) { _answerPings = answer; }

    int authenticatedClients() const;
    int connectedClients() const { return int(_clients.size()); }
    // Connections accepted since the start.
    int connectionCount() const { return _connectionCount; }
    // Every text frame received, in order.
    QStringList received() const { return _received; }

Q_SIGNALS:
    void messageReceived(const QString &message);

private:
    struct Client
    {
        QWebSocket *socket = nullptr;
        QPointer<QTcpSocket> transport; // on the loopback origin only
        QStringList credentials;
        bool authenticated = false;
        bool wantsFileIds = false;
    };

    void accept();
    void onMessage(QWebSocket *socket, const QString &message);
    void mute(const Client &client);

    ServerModel &_model;
    QWebSocketServer *_server = nullptr;
    LoopbackServer *_loopback = nullptr;
    QList<QPointer<QTcpSocket>> _handedOver; // transports waiting for their WebSocket
    QList<Client> _clients;
    QStringList _received;
    int _connectionCount = 0;
    int _loginsToReject = 0;
    QString _authenticatedAnswer = QStringLiteral("authenticated");
    bool _answerPings = true;
};

} // namespace HKV::TestServer

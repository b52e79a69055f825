#pragma once

#include "parvellsynclib.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <cstdint>

class QWebSocket;

namespace HKV {

class Account;

// The client of the server's push service for one account: a WebSocket that authenticates
// with the account's user name and password and turns the service's short text messages into
// change signals. The account owns it and sets it up again after a failure; the object itself
// only retries a rejected login, twice.
class PARVELLSYNC_EXPORT PushNotifications : public QObject
{
    Q_OBJECT
public:
    // The service only ever sends short notices; a larger frame or message closes the
    // connection instead of being read into memory.
    static constexpr quint64 maxIncomingFrameSize = 256 * 1024;
    static constexpr quint64 maxIncomingMessageSize = 1024 * 1024;

    explicit PushNotifications(Account *account, QObject *parent = nullptr);
    ~PushNotifications() override;

    void setup();
    bool isReady() const { return _isReady; }
    void setReconnectTimerInterval(uint32_t interval) { _reconnectTimerInterval = interval; }
    // Both the time from a pong to the next ping and the time allowed for the pong.
    void setPingInterval(int interval);

    // The endpoint receives the account's password: only the account's own host and port
    // qualify, and only over TLS unless the account itself uses plain http.
    static bool isAcceptableEndpoint(const QUrl &accountUrl, const QUrl &endpoint);

Q_SIGNALS:
    void ready();
    void filesChanged(HKV::Account *account);
    void fileIdsChanged(HKV::Account *account, const QList<qint64> &fileIds);
    void activitiesChanged(HKV::Account *account);
    void notificationsChanged(HKV::Account *account);
    void authenticationFailed();
    void connectionLost();

public Q_SLOTS:
    void onWebSocketConnected();
    void onWebSocketDisconnected();
    void onWebSocketTextMessageReceived(const QString &message);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void onWebSocketSslErrors(const QList<QSslError> &errors);
    void onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload);
    void onPingTimedOut();

private:
    void openWebSocket();
    void closeWebSocket();
    void reconnectToWebSocket();
    bool tryReconnectToWebSocket();
    void authenticateOnWebSocket();
    void connectSocketErrors();
    void disconnectSocketErrors();
    void handleNotifyFileId(const QString &message);
    void handleAuthenticated();
    void handleInvalidCredentials();
    void startPingTimer();
    void pingWebSocketServer();
    QString accountUrlForLog() const;

    Account *_account;
    QWebSocket *_webSocket;
    uint8_t _failedAuthenticationAttemptsCount = 0;
    QTimer *_reconnectTimer = nullptr;
    uint32_t _reconnectTimerInterval = 20000;
    bool _isReady = false;
    QTimer _pingTimer;
    QTimer _pingTimedOutTimer;
    bool _pongReceivedFromWebSocketServer = false;
};

} // namespace HKV

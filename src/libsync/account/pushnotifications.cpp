/*
 * Opens the push WebSocket of one account, logs in on it and keeps it alive. setup() closes what
 * was open, checks the endpoint and opens the socket; the connected handler then sends the login,
 * and only the server's "authenticated" message makes the object ready and starts the ping cycle.
 * From there the known text messages become signals. Errors, oversized data and a login out of
 * retries go through closeWebSocket() before a signal reports them. That method stops the timers,
 * drops the ready state and detaches the error handlers, so a new way of ending a connection
 * should use it too.
 */
#include "pushnotifications.h"

#include "abstractcredentials.h"
#include "account.h"
#include "effectiveport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QWebSocket>

namespace HKV {

Q_LOGGING_CATEGORY(lcPushNotifications, "brackwind.sync.pushnotifications", QtInfoMsg)

namespace {
constexpr int defaultPingIntervalMs = 30000;
// Counts retries, not attempts: tryReconnectToWebSocket() compares with greater-than, so the first
// and second rejections schedule another try and the third gives up.
constexpr uint8_t maxAllowedFailedAuthenticationAttempts = 2;
// The trailing space belongs to the prefix, so that what handleNotifyFileId() cuts off behind it
// starts right at the JSON.
const QString notifyFileIdPrefix = QStringLiteral("notify_file_id ");
} // namespace

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _webSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
{
    // Both limits are set before any open(), so they hold from the first frame on.
    _webSocket->setMaxAllowedIncomingFrameSize(maxIncomingFrameSize);
    _webSocket->setMaxAllowedIncomingMessageSize(maxIncomingMessageSize);
    connectSocketErrors();
    connect(_webSocket, &QWebSocket::connected, this, &PushNotifications::onWebSocketConnected);
    connect(_webSocket, &QWebSocket::disconnected, this, &PushNotifications::onWebSocketDisconnected);
    connect(_webSocket, &QWebSocket::pong, this, &PushNotifications::onWebSocketPongReceived);

    // Single shot, because the next ping is scheduled only when the pong to the last one has
    // arrived.
    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(defaultPingIntervalMs);
    connect(&_pingTimer, &QTimer::timeout, this, &PushNotifications::pingWebSocketServer);

    _pingTimedOutTimer.setSingleShot(true);
    _pingTimedOutTimer.setInterval(defaultPingIntervalMs);
    connect(&_pingTimedOutTimer, &QTimer::timeout, this, &PushNotifications::onPingTimedOut);
}

PushNotifications::~PushNotifications()
{
    // Stops the timers while the members still exist. The log line in closeWebSocket() reads
    // _account, so the account must still be alive here.
    closeWebSocket();
}

bool PushNotifications::isAcceptableEndpoint(const QUrl &accountUrl, const QUrl &endpoint)
{
    const QString scheme = endpoint.scheme().toLower();
    const bool plainAccount = accountUrl.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    if (scheme != QLatin1String("wss") && !(scheme == QLatin1String("ws") && plainAccount)) {
        return false;
    }
    // The empty check comes first, since two URLs without a host would otherwise compare as equal.
    return !endpoint.host().isEmpty() && endpoint.host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0
            && effectivePort(endpoint) == effectivePort(accountUrl);
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
    // A full setup grants the two login retries anew. The retry timer calls reconnectToWebSocket()
    // directly instead, or the count would never reach its limit.
    _failedAuthenticationAttemptsCount = 0;
    reconnectToWebSocket();
}

void PushNotifications::setPingInterval(int interval)
{
    _pingTimer.setInterval(interval);
    _pingTimedOutTimer.setInterval(interval);
}

QString PushNotifications::accountUrlForLog() const
{
    return _account->url().toString(QUrl::RemoveUserInfo);
}

void PushNotifications::connectSocketErrors()
{
    // openWebSocket() calls this again after the constructor did; the unique connection keeps a
    // single error from being handled twice.
    connect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &PushNotifications::onWebSocketError, Qt::UniqueConnection);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors, Qt::UniqueConnection);
}

void PushNotifications::disconnectSocketErrors()
{
    disconnect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
               &PushNotifications::onWebSocketError);
    disconnect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);
}

void PushNotifications::reconnectToWebSocket()
{
    closeWebSocket();
    openWebSocket();
}

void PushNotifications::openWebSocket()
{
    const QUrl url = _account->capabilities().pushNotificationsWebSocketUrl();
    qCInfo(lcPushNotifications) << "Open connection to websocket on" << url.toString(QUrl::RemoveUserInfo)
                                << "for account" << _account->displayName() << accountUrlForLog();
    // The account checks the endpoint before it sets us up; capabilities may have changed since.
    if (!isAcceptableEndpoint(_account->url(), url)) {
        qCWarning(lcPushNotifications) << "Refusing push notifications websocket endpoint"
                                       << url.toString(QUrl::RemoveUserInfo) << "for account" << accountUrlForLog();
        // Nothing has been sent at this point, and reconnectToWebSocket() has already closed the
        // earlier connection, so the refusal is reported like a lost one.
        Q_EMIT connectionLost();
        return;
    }
    connectSocketErrors();
    _webSocket->open(url);
}

void PushNotifications::closeWebSocket()
{
    qCInfo(lcPushNotifications) << "Close websocket for account" << accountUrlForLog();
    // With all three timers stopped, a late ping or retry cannot reopen a connection that was just
    // given up.
    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    _isReady = false;
    if (_reconnectTimer) {
        _reconnectTimer->stop();
    }
    // A close of our own is no lost connection.
    disconnectSocketErrors();
    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::onWebSocketConnected()
{
    qCInfo(lcPushNotifications) << "Connected to websocket for account" << accountUrlForLog();
    // This runs at each successful connect on the same socket object; without the unique
    // connection every reconnect would add another delivery of each message.
    connect(_webSocket, &QWebSocket::textMessageReceived, this, &PushNotifications::onWebSocketTextMessageReceived,
            Qt::UniqueConnection);
    authenticateOnWebSocket();
}

void PushNotifications::authenticateOnWebSocket()
{
    const AbstractCredentials *credentials = _account->credentials();
    // Without credentials a retry could not do better, so this fails at once and leaves the retry
    // count alone.
    if (!credentials) {
        qCWarning(lcPushNotifications) << "No credentials to authenticate on websocket for account"
                                       << accountUrlForLog();
        closeWebSocket();
        Q_EMIT authenticationFailed();
        return;
    }
    // The user name goes first and the password second, as two separate messages. The verdict
    // comes back as a text message to onWebSocketTextMessageReceived().
    _webSocket->sendTextMessage(credentials->user());
    _webSocket->sendTextMessage(credentials->password());
}

// Other closes are only logged here. If the ping cycle was running, its next ping stays unanswered
// and onPingTimedOut() sets the connection up again.
void PushNotifications::onWebSocketDisconnected()
{
    qCInfo(lcPushNotifications) << "Disconnected from websocket for account" << accountUrlForLog();
    // The socket closes by itself when a frame or message passes the limits.
    if (_webSocket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        qCWarning(lcPushNotifications) << "Websocket closed: the server sent more than the size limits allow,"
                                       << _webSocket->closeReason() << "for account" << accountUrlForLog();
        closeWebSocket();
        Q_EMIT connectionLost();
    }
}

void PushNotifications::onWebSocketTextMessageReceived(const QString &message)
{
    qCInfo(lcPushNotifications) << "Received push notification:" << message;

    // Matched by prefix because the IDs follow in the same message; the other notices have to
    // match as a whole. A message that fits none of them is only logged.
    if (message.startsWith(notifyFileIdPrefix)) {
        handleNotifyFileId(message);
    } else if (message == QLatin1String("notify_file")) {
        qCInfo(lcPushNotifications) << "Files push notification arrived";
        Q_EMIT filesChanged(_account);
    } else if (message == QLatin1String("notify_activity")) {
        qCInfo(lcPushNotifications) << "Push activity arrived";
        Q_EMIT activitiesChanged(_account);
    } else if (message == QLatin1String("notify_notification")) {
        qCInfo(lcPushNotifications) << "Push notification arrived";
        Q_EMIT notificationsChanged(_account);
    } else if (message == QLatin1String("authenticated")) {
        handleAuthenticated();
    } else if (message == QLatin1String("err: Invalid credentials")) {
        handleInvalidCredentials();
    }
}

void PushNotifications::handleNotifyFileId(const QString &message)
{
    qCDebug(lcPushNotifications) << "File-ID push notification arrived";
    const QString fileIdsJson = message.mid(notifyFileIdPrefix.size());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(fileIdsJson.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcPushNotifications).nospace()
                << "could not parse received list of file IDs error=" << parseError.error
                << " errorString=" << parseError.errorString() << " fileIdsJson=" << fileIdsJson;
        return;
    }

    // Entries that are not numbers are skipped: for [12,"x",34] the signal carries 12 and 34. JSON
    // that is not an array gives an empty array here and so ends without a signal.
    QList<qint64> fileIds;
    const QJsonArray ids = document.array();
    for (const auto &id : ids) {
        if (id.isDouble()) {
            // toInteger() keeps large whole IDs exact, where a conversion through double would
            // round them above 2 to the power of 53.
            fileIds.append(id.toInteger());
        }
    }
    if (fileIds.isEmpty()) {
        qCDebug(lcPushNotifications) << "Cancelling file IDs changed signal emission due to empty list of file IDs.";
        return;
    }
    qCDebug(lcPushNotifications) << "Emitting signal of changed file IDs.";
    Q_EMIT fileIdsChanged(_account, fileIds);
}

void PushNotifications::handleAuthenticated()
{
    qCInfo(lcPushNotifications) << "Authenticated successful on websocket";
    // A later rejection, for instance after a reconnect, starts again with both retries.
    _failedAuthenticationAttemptsCount = 0;
    qCDebug(lcPushNotifications) << "Requesting opt-in to 'notify_file_id' notifications";
    _webSocket->sendTextMessage(QStringLiteral("listen notify_file_id"));
    // Set before ready() is emitted, so that a slot asking isReady() already gets true.
    _isReady = true;
    startPingTimer();

    Q_EMIT ready();
    // Anything may have changed while there was no connection.
    Q_EMIT filesChanged(_account);
    Q_EMIT notificationsChanged(_account);
    Q_EMIT activitiesChanged(_account);
}

void PushNotifications::handleInvalidCredentials()
{
    qCInfo(lcPushNotifications) << "Invalid credentials submitted to websocket";
    // While a retry is pending the socket is left as it is; reconnectToWebSocket() closes it
    // before opening it again.
    if (!tryReconnectToWebSocket()) {
        closeWebSocket();
        Q_EMIT authenticationFailed();
    }
}

bool PushNotifications::tryReconnectToWebSocket()
{
    ++_failedAuthenticationAttemptsCount;
    if (_failedAuthenticationAttemptsCount > maxAllowedFailedAuthenticationAttempts) {
        qCInfo(lcPushNotifications) << "Max authentication attempts reached";
        return false;
    }
    // Created at the first rejection and reused after that, so the timeout is connected only once.
    // The interval is read anew for each retry.
    if (!_reconnectTimer) {
        _reconnectTimer = new QTimer(this);
        _reconnectTimer->setSingleShot(true);
        connect(_reconnectTimer, &QTimer::timeout, this, &PushNotifications::reconnectToWebSocket);
    }
    _reconnectTimer->setInterval(static_cast<int>(_reconnectTimerInterval));
    _reconnectTimer->start();
    return true;
}

void PushNotifications::onWebSocketError(QAbstractSocket::SocketError error)
{
    // This code only says that an operation is still in progress, so the connection is kept.
    if (error == QAbstractSocket::UnfinishedSocketOperationError) {
        return;
    }
    qCWarning(lcPushNotifications) << "Websocket error on with account" << _account->displayName() << accountUrlForLog()
                                   << error;
    // Closing first also detaches the error handlers, so further errors of the same failure do not
    // emit connectionLost() again.
    closeWebSocket();
    Q_EMIT connectionLost();
}

void PushNotifications::onWebSocketSslErrors(const QList<QSslError> &errors)
{
    qCWarning(lcPushNotifications) << "Websocket ssl errors on with account" << _account->displayName()
                                   << accountUrlForLog() << errors;
    // Certificate problems are never ignored: the connection ends before the login is sent, and it
    // is reported as a failed authentication, without a retry.
    closeWebSocket();
    Q_EMIT authenticationFailed();
}

void PushNotifications::startPingTimer()
{
    // The pong deadline has to go before the next wait begins, otherwise it would run out in the
    // middle of it.
    _pingTimedOutTimer.stop();
    _pingTimer.start();
}

void PushNotifications::pingWebSocketServer()
{
    qCDebug(lcPushNotifications) << "Ping websocket server";
    // Cleared before the ping so that only a pong to this one counts. With the default interval a
    // silent server is noticed 30 seconds after the ping, up to 60 seconds after its last pong.
    _pongReceivedFromWebSocketServer = false;
    _webSocket->ping({});
    _pingTimedOutTimer.start();
}

void PushNotifications::onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload)
{
    Q_UNUSED(elapsedTime)
    Q_UNUSED(payload)
    qCDebug(lcPushNotifications) << "Pong received in time";
    _pongReceivedFromWebSocketServer = true;
    startPingTimer();
}

void PushNotifications::onPingTimedOut()
{
    // Covers a deadline that fires although the pong has already been handled.
    if (_pongReceivedFromWebSocketServer) {
        qCDebug(lcPushNotifications) << "Websocket respond with a pong in time.";
        return;
    }
    qCInfo(lcPushNotifications) << "Websocket did not respond with a pong in time. Try to reconnect.";
    // Goes through setup() rather than a plain reconnect, as a silent server says nothing about
    // the credentials and should not use up login retries.
    setup();
}

} // namespace HKV

#pragma once

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

namespace HKV {

class Account;

// Login flow version 2: asks the server for a one-time login link and a poll token, opens the
// link in the browser (or copies it to the clipboard) and polls until the user has logged in
// there; the server then hands back the server URL, the login name and a new app password.
class Flow2Auth : public QObject
{
    Q_OBJECT
public:
    enum Result { NotSupported, LoggedIn, Error };
    Q_ENUM(Result)
    enum PollStatus { Waiting = 1, Polling, FetchingToken, LinkCopied };
    Q_ENUM(PollStatus)
    enum class TokenAction { OpenInBrowser = 1, CopyToClipboard };

    Flow2Auth(Account *account, QObject *parent = nullptr);
    ~Flow2Auth() override;

    void start();
    void openBrowser();
    void copyLinkToClipboard();
    QUrl loginLink() const { return _loginUrl; }
    // The server URL of the last successful poll.
    QUrl serverUrl() const { return _serverUrl; }
    // Off for a login that must stay on the account's server: the account is then left as it
    // is and the caller compares serverUrl() with it.
    void setMovesAccount(bool movesAccount) { _movesAccount = movesAccount; }

public Q_SLOTS:
    void slotPollNow();
    void slotPollTimerTimeout();

Q_SIGNALS:
    // With LoggedIn the account's URL is already the server URL of the reply (unless
    // setMovesAccount(false)).
    void result(HKV::Flow2Auth::Result result, const QString &errorString = QString(), const QString &user = QString(),
                const QString &appPassword = QString());
    void statusChanged(HKV::Flow2Auth::PollStatus status, int secondsLeft);

private:
    void fetchNewToken(TokenAction action);
    void handlePollReply(QNetworkReply *reply);
    QJsonObject handleResponse(QNetworkReply *reply);

    Account *_account;
    QUrl _loginUrl;
    QUrl _serverUrl;
    QString _pollToken;
    QString _pollEndpoint;
    QTimer _pollTimer;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    bool _hasToken = false;
    bool _enforceHttps = false;
    bool _movesAccount = true;
};

} // namespace HKV

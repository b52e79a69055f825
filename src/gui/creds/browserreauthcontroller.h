#pragma once

#include "flow2auth.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace HKV {

class Account;

// Drives one browser login for an account whose app password stopped working, for the QML
// re-login window: the states the page shows and, once, either the new login or the user's
// cancellation. A login that comes back for another user or server is refused.
class BrowserReAuthController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool authPolling READ authPolling NOTIFY authPollingChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QString infoText READ infoText NOTIFY infoTextChanged)
    Q_PROPERTY(QUrl loginUrl READ loginUrl NOTIFY loginUrlChanged)

public:
    BrowserReAuthController(Account *account, QObject *parent = nullptr);
    ~BrowserReAuthController() override;

    bool busy() const { return _busy; }
    bool authPolling() const { return _authPolling; }
    bool finished() const { return _finished; }
    QString errorText() const { return _errorText; }
    QString infoText() const { return _infoText; }
    QUrl loginUrl() const { return _loginUrl; }

    void setInfoText(const QString &text);
    void start();

    Q_INVOKABLE void openBrowserLogin();
    Q_INVOKABLE void copyLoginLink();
    Q_INVOKABLE void pollNow();
    Q_INVOKABLE void cancel();

public Q_SLOTS:
    void slotAuthResult(HKV::Flow2Auth::Result result, const QString &errorString, const QString &user,
                        const QString &appPassword);
    void slotStatusChanged(HKV::Flow2Auth::PollStatus status, int secondsLeft);

Q_SIGNALS:
    void busyChanged();
    void authPollingChanged();
    void finishedChanged();
    void errorTextChanged();
    void infoTextChanged();
    void loginUrlChanged();
    void credentialsReady(const QString &user, const QString &appPassword);
    void cancelled();

private:
    void setBusy(bool busy);
    void setAuthPolling(bool authPolling);
    void setFinished(bool finished);
    void setErrorText(const QString &text);
    void setLoginUrl(const QUrl &url);
    // Empty when the login is the account's own, else why it is refused.
    QString refusalOf(const QString &user) const;

    Account *_account;
    std::unique_ptr<Flow2Auth> _flow;
    bool _busy = false;
    bool _authPolling = false;
    bool _finished = false;
    QString _errorText;
    QString _infoText;
    QUrl _loginUrl;
};

} // namespace HKV

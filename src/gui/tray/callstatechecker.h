#pragma once

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

namespace HKV {

class AccountState;
class JsonApiJob;

// Whether an incoming call still needs the user: asks the server for the call's participants
// every 5 s and says stopNotifying once nobody is in the call, the user has joined it from
// elsewhere, or a minute has passed.
class CallStateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(HKV::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool checking READ checking WRITE setChecking NOTIFY checkingChanged)

public:
    // How the checker's two timers run: on real time, or on a clock of a test's that fires them.
    class Clock
    {
    public:
        virtual ~Clock() = default;
        virtual void start(QTimer &timer) { timer.start(); }
        virtual void stop(QTimer &timer) { timer.stop(); }
    };

    explicit CallStateChecker(QObject *parent = nullptr);
    ~CallStateChecker() override;

    QString token() const { return _token; }
    AccountState *accountState() const { return _accountState; }
    bool checking() const { return _checking; }

    void setClock(std::unique_ptr<Clock> clock);

Q_SIGNALS:
    void tokenChanged();
    void accountStateChanged();
    void checkingChanged();
    void stopNotifying();

public Q_SLOTS:
    void setToken(const QString &token);
    void setAccountState(HKV::AccountState *accountState);
    void setChecking(bool checking);
    void reset();

private Q_SLOTS:
    void slotStatusCheckTimerElapsed();
    void slotNotificationTimerElapsed();
    void slotCallStateReceived(const QJsonDocument &json, int statusCode);

private:
    void startCallStateCheck();
    bool isAccountServerVersion22OrLater() const;

    QPointer<AccountState> _accountState;
    QString _token;
    QTimer _statusCheckTimer;
    QTimer _notificationTimer;
    QPointer<JsonApiJob> _statusCheckJob;
    bool _checking = false;
    std::unique_ptr<Clock> _clock;
};

} // namespace HKV

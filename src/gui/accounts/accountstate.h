/*
 * Holds what the client knows about one account's connection: the state, the last status and
 * errors, the retry and hold-back bookkeeping, and the apps of the server's menu. A check delivers
 * a ConnectionValidator::Status to slotConnectionValidatorResult(), while state() and
 * stateChanged() show the rest of the program the coarser State. The object is a QObject that
 * carries its own reference count, so it is shared through AccountStatePtr. State and validator
 * refer to each other through QPointer, so either pointer turns null when the other object goes.
 */
#pragma once

#include "abstractcredentials.h"
#include "account.h"
#include "connectionvalidator.h"
#include "syncfwd.h"
#include "termsofservicechecker.h"

#include <QByteArray>
#include <QDateTime>
#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QSharedData>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace HKV {

// Declared ahead so that AccountStatePtr can name it. QExplicitlySharedDataPointer does not detach
// on write, so copies of the pointer keep sharing one state object; a QObject could not be copied
// anyway.
class AccountState;
class RemoteWipe;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// One app of the server's navigation menu.
class AccountApp : public QObject
{
    Q_OBJECT
public:
    AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent = nullptr);

    // There are no setters: an app keeps the values given to its constructor, and a changed menu
    // entry needs a new object.
    QString name() const { return _name; }
    QUrl url() const { return _url; }
    QString id() const { return _id; }
    QUrl iconUrl() const { return _iconUrl; }

private:
    QString _name;
    QUrl _url;
    QString _id;
    QUrl _iconUrl;
};

// The connection state machine of one account: decides when the server is checked, runs one
// ConnectionValidator at a time, turns its results into states and backs off on failures.
class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
    Q_PROPERTY(HKV::AccountPtr account READ account CONSTANT)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
public:
    // Not a mirror of ConnectionValidator::Status: SignedOut and AskingCredentials have no
    // counterpart there, and statuses such as SslError or Timeout have none here, so results must
    // be translated and not cast.
    enum State {
        SignedOut,
        Disconnected,
        Connected,
        ServiceUnavailable,
        RedirectDetected,
        MaintenanceMode,
        NetworkError,
        ConfigurationError,
        AskingCredentials,
        NeedToSignTermsOfService
    };
    Q_ENUM(State)

    // Monotonic milliseconds; tests replace it to step through back-off and hold-back.
    using Clock = std::function<qint64()>;
    // Static, so the clock belongs to no single account state.
    static void setClock(Clock clock);

    static constexpr int checkIntervalMs = 62000;
    // Eight check intervals: 8 × 62000 ms = 496000 ms, or 8 minutes 16 seconds.
    static constexpr int maxBackoffMs = 496000;

    explicit AccountState(AccountPtr account);
    ~AccountState() override;

    AccountPtr account() const { return _account; }
    State state() const { return _state; }
    // True for Connected alone; a server that answers but is in MaintenanceMode or
    // NeedToSignTermsOfService counts as not connected.
    bool isConnected() const { return _state == Connected; }
    bool isSignedOut() const { return _state == SignedOut; }
    bool needsToSignTermsOfService() const { return _state == NeedToSignTermsOfService; }
    ConnectionValidator::Status connectionStatus() const { return _connectionStatus; }
    QStringList connectionErrors() const { return _connectionErrors; }
    static QString stateString(State state);

    // The account's own sub-group of "Accounts" in the settings file.
    std::unique_ptr<QSettings> settings();

    void setLastSuccessfulEtagRequestTime(const QDateTime &time) { _lastSuccessfulEtagRequestTime = time; }
    QByteArray notificationsEtagResponseHeader() const { return _notificationsEtagResponseHeader; }
    void setNotificationsEtagResponseHeader(const QByteArray &value) { _notificationsEtagResponseHeader = value; }
    QByteArray navigationAppsEtagResponseHeader() const { return _navigationAppsEtagResponseHeader; }
    void setNavigationAppsEtagResponseHeader(const QByteArray &value) { _navigationAppsEtagResponseHeader = value; }
    bool isDesktopNotificationsAllowed() const { return _desktopNotificationsAllowed; }
    void setDesktopNotificationsAllowed(bool allowed);

    // The list is a copy, but its pointers lead to the same AccountApp objects the state holds.
    QList<AccountApp *> appList() const { return _apps; }
    AccountApp *findApp(const QString &appId) const;
    void fetchNavigationApps();

    void signOutByUser();
    void signIn();
    void trySignIn();
    void restartConnectionCheck();
    void handleInvalidCredentials();

    // Relies on QPointer turning null once the validator is destroyed. The validator emits its
    // result before it calls deleteLater(), so the pointer can still be set while that result is
    // being handled.
    bool isValidatorRunning() const { return !_validator.isNull(); }
    int retryCount() const { return _retryCount; }
    int reconnectHoldBackMs() const { return _reconnectHoldBackMs; }

public Q_SLOTS:
    virtual void checkConnectivity();
    virtual void setState(HKV::AccountState::State state);
    // The types in these slots carry the full HKV:: scope because moc records them as written, and
    // string-based connections match on that text.
    void slotConnectionValidatorResult(HKV::ConnectionValidator::Status status, const QStringList &errors);
    void slotHandleRemoteWipeCheck();
    void slotCredentialsFetched(HKV::AbstractCredentials *creds);
    void slotCredentialsAsked(HKV::AbstractCredentials *creds);
    void slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotOcsError(int statusCode, const QString &message);
    void slotCheckConnection();
    void slotCheckServerAvailibility();
    void slotPushNotificationsReady();
    void slotServerUserStatusChanged();

Q_SIGNALS:
    void stateChanged(HKV::AccountState::State state);
    void isConnectedChanged();
    void hasFetchedNavigationApps();
    void desktopNotificationsAllowedChanged();
    void termsOfServiceChanged(HKV::AccountPtr account, HKV::AccountState::State state);

private:
    static qint64 now();
    void raiseRetryCount();
    void resetRetryCount();
    void clearApps();

    AccountPtr _account;
    State _state = Disconnected;
    ConnectionValidator::Status _connectionStatus = ConnectionValidator::Undefined;
    ConnectionValidator::Status _lastValidatorStatus = ConnectionValidator::Undefined;
    QStringList _connectionErrors;
    bool _awaitingCredentials = false;
    QDateTime _lastSuccessfulEtagRequestTime;
    QPointer<ConnectionValidator> _validator;
    QPointer<AbstractCredentials> _fetchStartedFor;
    TermsOfServiceChecker _termsOfServiceChecker;
    // Outlives this state until a wipe confirmation in flight is answered.
    RemoteWipe *_remoteWipe = nullptr;
    QByteArray _notificationsEtagResponseHeader;
    QByteArray _navigationAppsEtagResponseHeader;
    // Optional, so that "not started" differs from a start at 0, which a replaced clock may return
    // as a real reading.
    std::optional<qint64> _reconnectHoldBackStart;
    int _reconnectHoldBackMs;
    QList<AccountApp *> _apps;
    bool _desktopNotificationsAllowed = true;
    int _retryCount = 0;
    QTimer _connectionCheckTimer;
    std::optional<qint64> _retryStart;
    QTimer _serverAvailabilityTimer;
};

} // namespace HKV

// Lets both pointer kinds travel in a QVariant. The raw pointer keeps nothing alive there, while a
// stored AccountStatePtr counts as a reference.
Q_DECLARE_METATYPE(HKV::AccountState *)
Q_DECLARE_METATYPE(HKV::AccountStatePtr)

#pragma once

#include "syncfwd.h"
#include "termsofservicechecker.h"

#include <QExplicitlySharedDataPointer>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkReply;

namespace HKV {

class AccountState;
class UserInfo;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// One check of one account's connection, ending in exactly one connectionResult(); deletes
// itself after reporting. checkServerAndAuth() runs the whole sequence (proxy, redirect probe,
// status.php, authenticated request, capabilities, terms of service), checkAuthentication()
// only the authenticated request. It does not keep its account state alive: the state owns it,
// so that a removed account's check ends with the account instead of running on.
class ConnectionValidator : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Undefined,
        Connected,
        NotConfigured,
        ServerVersionMismatch,
        CredentialsNotReady,
        CredentialsWrong,
        SslError,
        StatusNotFound,
        StatusRedirect,
        ServiceUnavailable,
        MaintenanceMode,
        Timeout,
        NeedToSignTermsOfService
    };
    Q_ENUM(Status)

    // Asks whether the program may reach a local-network address; the callback gets true when
    // access was denied.
    using LocalNetworkPermission = std::function<void(const QUrl &, QObject *, std::function<void(bool)>)>;
    static void setLocalNetworkPermission(LocalNetworkPermission permission);
    // The text shown when local-network access was denied.
    static void setLocalNetworkDeniedText(const QString &text);

    // No check runs longer than this (five minutes unless changed); a path that never reports
    // then ends in Timeout.
    static void setDefaultOverallTimeout(std::chrono::milliseconds timeout);

    ConnectionValidator(AccountState *accountState, const QStringList &previousErrors, QObject *parent = nullptr);
    ~ConnectionValidator() override;

    void setOverallTimeout(std::chrono::milliseconds timeout);

    // Whether the server may move the account from its URL to newUrl: within the host, and
    // not from https to http.
    static bool isAcceptableMove(const QUrl &oldUrl, const QUrl &newUrl);

public Q_SLOTS:
    void checkServerAndAuth();
    void systemProxyLookupDone(const QNetworkProxy &proxy);
    void checkAuthentication();
    void slotCheckRedirectCostFreeUrl();
    void slotCheckServerAndAuth();
    void slotCheckRedirectCostFreeUrlFinished(int statusCode);
    void slotStatusFound(const QUrl &url, const QJsonObject &info);
    void slotNoStatusFound(QNetworkReply *reply);
    void slotJobTimeout(const QUrl &url);
    void slotAuthFailed(QNetworkReply *reply);
    void slotAuthSuccess();
    void slotCapabilitiesRecieved(const QJsonDocument &json);
    void slotUserFetched(HKV::UserInfo *userInfo);
    void termsOfServiceCheckDone();

Q_SIGNALS:
    void connectionResult(HKV::ConnectionValidator::Status status, const QStringList &errors);

private:
    void reportResult(Status status);
    bool setAndCheckServerVersion(const QString &version);
    void requestLocalNetworkPermission(const QUrl &url, const QString &message, Status status);

    QStringList _previousErrors;
    QStringList _errors;
    QPointer<AccountState> _accountState;
    AccountPtr _account;
    TermsOfServiceChecker _termsOfServiceChecker;
    bool _isCheckingServerAndAuth = false;
    bool _reported = false;
    QTimer _overallTimer;
};

} // namespace HKV

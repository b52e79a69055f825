#pragma once

#include "parvellsynclib.h"
#include "syncfwd.h"

#include <QObject>

class QNetworkReply;

namespace HKV {

// Probes the server without credentials and decides between basic authentication and the
// browser login flow.
class PARVELLSYNC_EXPORT DetermineAuthTypeJob : public QObject
{
    Q_OBJECT
public:
    enum AuthType { NoAuthType = 0, Basic = 1, LoginFlowV2 = 2 };
    Q_ENUM(AuthType)

    explicit DetermineAuthTypeJob(const AccountPtr &account, QObject *parent = nullptr);
    void start();

    static constexpr int probeTimeoutMsec = 30000;

Q_SIGNALS:
    void authType(HKV::DetermineAuthTypeJob::AuthType);

private:
    void evaluateGet(QNetworkReply *reply);
    void evaluatePropfind(QNetworkReply *reply);
    void checkAllDone();

    AccountPtr _account;
    AuthType _resultGet = NoAuthType;
    AuthType _resultPropfind = NoAuthType;
    bool _getDone = false;
    bool _propfindDone = false;
};

} // namespace HKV

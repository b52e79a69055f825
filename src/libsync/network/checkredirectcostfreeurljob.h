#pragma once

#include "abstractnetworkjob.h"

namespace HKV {

// Requests the cheap "/index.php/204" without following redirects, so that a redirection of
// the server shows as a 3xx status.
class PARVELLSYNC_EXPORT CheckRedirectCostFreeUrlJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void jobFinished(int statusCode);
    void timeout(const QUrl &url);

private:
    bool finished() override;
    void onTimedOut() override;
};

} // namespace HKV

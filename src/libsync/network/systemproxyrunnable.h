#pragma once

#include "parvellsynclib.h"

#include <QNetworkProxy>
#include <QObject>
#include <QRunnable>
#include <QUrl>

namespace HKV {

// Asks the system's proxy configuration (desktop settings, http_proxy, https_proxy, no_proxy)
// for the proxy of one URL on a pool thread, where a slow configuration script cannot block the
// GUI. The thread pool deletes it after it ran.
class PARVELLSYNC_EXPORT SystemProxyRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit SystemProxyRunnable(const QUrl &url);

    void run() override;

Q_SIGNALS:
    // The first proxy of the answer, or a no-proxy when there is none.
    void systemProxyLookedUp(const QNetworkProxy &proxy);

private:
    QUrl _url;
};

} // namespace HKV

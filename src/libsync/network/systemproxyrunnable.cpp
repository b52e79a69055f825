#include "systemproxyrunnable.h"

#include <QNetworkProxyFactory>

namespace HKV {

SystemProxyRunnable::SystemProxyRunnable(const QUrl &url)
    : _url(url)
{ }

void SystemProxyRunnable::run()
{
    // The result crosses to the receiver's thread through a queued signal.
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(_url));
    Q_EMIT systemProxyLookedUp(proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first());
}

} // namespace HKV

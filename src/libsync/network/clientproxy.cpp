/*
 * Turns the stored and policy-managed proxy settings into the process-wide Qt proxy and answers
 * which proxy an account follows. Both tasks go through globalProxyFromConfig, which reads the
 * configuration anew on each call, so the type applied at set-up and the type reported to accounts
 * come from the same rules. setupQtProxyFromConfig takes a snapshot: later changes to the settings
 * or the system need another call. Migration runs the other way, copying the proxy keys of an
 * older settings file into ConfigFile, while the clean-up removes those keys from the current
 * file.
 */
#include "clientproxy.h"

#include "account.h"
#include "configfile.h"
#include "systemproxyrunnable.h"

#include <QLoggingCategory>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QThreadPool>

namespace HKV {

Q_LOGGING_CATEGORY(lcClientProxy, "brackwind.sync.clientproxy", QtInfoMsg)

namespace {

// The global proxy of the settings file after the policies' corrections.
struct GlobalProxy
{
    // Kept apart from the proxy, whose own type is not set here; setupQtProxyFromConfig sets it
    // once it has chosen a case. Without a settings file this stays DefaultProxy, so managed
    // defaults apply.
    int type = QNetworkProxy::DefaultProxy;
    QNetworkProxy proxy;
};

// The user name and password are read only when withCredentials is set; a caller that needs just
// the type passes false.
GlobalProxy globalProxyFromConfig(bool withCredentials)
{
    const ConfigFile cfg;
    GlobalProxy global;
    if (cfg.exists()) {
        global.type = cfg.proxyType();
        if (const QString host = cfg.proxyHostName(); !host.isEmpty()) {
            global.proxy.setHostName(host);
            global.proxy.setPort(static_cast<quint16>(cfg.proxyPort()));
            if (withCredentials && cfg.proxyNeedsAuth()) {
                global.proxy.setUser(cfg.proxyUser());
                global.proxy.setPassword(cfg.proxyPassword());
            }
        }
    }

    // A managed default fills in only for a user who left the choice to the system.
    const bool userChoseSystemProxy = global.type == QNetworkProxy::DefaultProxy;
    const ManagedProxySettings managed = cfg.managedProxySettings();
    // The lambda holds the user's choice from before any policy is applied, so a managed type does
    // not stop the managed host and port from following it. With a managed but not enforced
    // HttpProxy, a user on DefaultProxy gets HttpProxy, whereas a user on NoProxy keeps NoProxy;
    // enforcing it overrides both.
    const auto applies = [userChoseSystemProxy](bool hasManagedValue, bool enforced) {
        return enforced || (hasManagedValue && userChoseSystemProxy);
    };
    if (applies(managed.typeManaged, managed.typeEnforced)) {
        global.type = managed.type;
    }
    if (applies(managed.hostManaged, managed.hostEnforced)) {
        global.proxy.setHostName(managed.host);
    }
    if (applies(managed.portManaged, managed.portEnforced)) {
        global.proxy.setPort(static_cast<quint16>(managed.port));
    }
    return global;
}

// The system lookup is switched off first, so that the fixed proxy given here is the one that
// connections without a proxy of their own use.
void setApplicationProxy(const QNetworkProxy &proxy)
{
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(proxy);
}

} // namespace

ClientProxy::ClientProxy(QObject *parent)
    : QObject(parent)
{ }

bool ClientProxy::isUsingSystemDefault()
{
    // The policies count as well: a proxy they put in force is what the accounts must follow.
    return globalProxyFromConfig(false).type == QNetworkProxy::DefaultProxy;
}

// An account's explicit type wins. An account on DefaultProxy goes to the system proxy if its
// settings are managed or the global type is the system's, and otherwise shares the application
// proxy.
ClientProxy::AccountProxyMode ClientProxy::accountProxyMode(const Account &account)
{
    if (account.proxyType() != QNetworkProxy::DefaultProxy) {
        return AccountProxyMode::AccountProxy;
    }
    if (account.proxySettingsAreManaged() || isUsingSystemDefault()) {
        return AccountProxyMode::SystemProxy;
    }
    return AccountProxyMode::ApplicationProxy;
}

const char *ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType type)
{
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        return "DefaultProxy";
    case QNetworkProxy::Socks5Proxy:
        return "Socks5Proxy";
    case QNetworkProxy::HttpProxy:
        return "HttpProxy";
    case QNetworkProxy::HttpCachingProxy:
        return "HttpCachingProxy";
    case QNetworkProxy::FtpCachingProxy:
        return "FtpCachingProxy";
    // Covers NoProxy and any value without a case above, so the result is never null.
    default:
        return "NoProxy";
    }
}

QString ClientProxy::printQNetworkProxy(const QNetworkProxy &proxy)
{
    return QStringLiteral("%1://%2:%3")
            .arg(QString::fromLatin1(proxyTypeToCStr(proxy.type())), proxy.hostName(), QString::number(proxy.port()));
}

void ClientProxy::lookupSystemProxyAsync(const QUrl &url, QObject *receiver, const char *slot)
{
    auto *runnable = new SystemProxyRunnable(url);
    // Connected before the start, since the pool may run the look-up at once. The string-based
    // connect is needed because the slot arrives as SLOT() text.
    QObject::connect(runnable, SIGNAL(systemProxyLookedUp(QNetworkProxy)), receiver, slot);
    QThreadPool::globalInstance()->start(runnable);
}

void ClientProxy::setupQtProxyFromConfig()
{
    auto [type, proxy] = globalProxyFromConfig(true);
    switch (type) {
    case QNetworkProxy::HttpProxy:
        proxy.setType(QNetworkProxy::HttpProxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to HTTP" << printQNetworkProxy(proxy);
        setApplicationProxy(proxy);
        break;
    case QNetworkProxy::Socks5Proxy:
        proxy.setType(QNetworkProxy::Socks5Proxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to SOCKS5" << printQNetworkProxy(proxy);
        setApplicationProxy(proxy);
        break;
    case QNetworkProxy::NoProxy:
        qCInfo(lcClientProxy) << "Set proxy configuration to use NO proxy";
        setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        break;
    // The system's answer is resolved once, for a plain http TCP query, and its first entry
    // becomes the fixed application proxy. An empty answer means a direct connection.
    case QNetworkProxy::DefaultProxy: {
        qCInfo(lcClientProxy) << "Set proxy configuration to use the preferred system proxy for http tcp connections";
        QNetworkProxyQuery query;
        query.setProtocolTag(QStringLiteral("http"));
        query.setQueryType(QNetworkProxyQuery::TcpSocket);
        // Straight to the system configuration: once an earlier call fixed an application
        // proxy, the process-wide factory would answer with that one instead.
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
        setApplicationProxy(proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first());
        break;
    }
    default:
        // The caching proxy types change nothing.
        break;
    }
}

void ClientProxy::saveProxyConfigurationFromSettings(const QSettings &settings)
{
    // Without this check a file that has no proxy type would overwrite the current settings with
    // type 0, which is DefaultProxy, and empty values.
    if (!settings.contains(QLatin1String(proxyTypeC))) {
        qCDebug(lcClientProxy) << "No Proxy settings found.";
        return;
    }
    // Files of earlier versions keep the password Base64-encoded, as ConfigFile reads it.
    const QString password
            = QString::fromUtf8(QByteArray::fromBase64(settings.value(QLatin1String(proxyPassC)).toByteArray()));
    ConfigFile().setProxyType(
            settings.value(QLatin1String(proxyTypeC)).toInt(), settings.value(QLatin1String(proxyHostC)).toString(),
            settings.value(QLatin1String(proxyPortC)).toInt(), settings.value(QLatin1String(proxyNeedsAuthC)).toBool(),
            settings.value(QLatin1String(proxyUserC)).toString(), password);
}

void ClientProxy::cleanupGlobalNetworkConfiguration()
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    // Removing an absent key does nothing, so the clean-up can be repeated.
    for (const char *key : {proxyTypeC, proxyHostC, proxyPortC, proxyUserC, proxyPassC, proxyNeedsAuthC}) {
        settings.remove(QLatin1String(key));
    }
    settings.sync();
}

} // namespace HKV

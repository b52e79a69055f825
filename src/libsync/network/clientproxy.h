#pragma once

#include "parvellsynclib.h"

#include <QNetworkProxy>
#include <QObject>
#include <QUrl>

class QSettings;

namespace HKV {

class Account;

// The global proxy of the settings file, corrected by system policies, as the process-wide
// application proxy; the choice between the system, the account's own and the application proxy
// for one account; and the look-up of the system proxy for a URL off the GUI thread.
class PARVELLSYNC_EXPORT ClientProxy : public QObject
{
    Q_OBJECT
public:
    enum class AccountProxyMode { SystemProxy = 0, AccountProxy = 1, ApplicationProxy = 2 };
    Q_ENUM(AccountProxyMode)

    // The keys of the settings file; "Proxy/pass" only in files being migrated, the current
    // settings keep the password in the keychain.
    static constexpr char proxyTypeC[] = "Proxy/type";
    static constexpr char proxyHostC[] = "Proxy/host";
    static constexpr char proxyPortC[] = "Proxy/port";
    static constexpr char proxyUserC[] = "Proxy/user";
    static constexpr char proxyPassC[] = "Proxy/pass";
    static constexpr char proxyNeedsAuthC[] = "Proxy/needsAuth";

    explicit ClientProxy(QObject *parent = nullptr);

    // Whether the global proxy in force, policies included, is the system's.
    static bool isUsingSystemDefault();
    static AccountProxyMode accountProxyMode(const Account &account);
    static const char *proxyTypeToCStr(QNetworkProxy::ProxyType type);
    // Type, host and port for log lines; never the user or the password.
    static QString printQNetworkProxy(const QNetworkProxy &proxy);

    // Looks the system proxy for url up on the global thread pool and hands it, queued, to the
    // receiver's slot, given with SLOT() and taking a QNetworkProxy; a no-proxy when there is none.
    static void lookupSystemProxyAsync(const QUrl &url, QObject *receiver, const char *slot);

public Q_SLOTS:
    // Takes effect for connections opened afterwards.
    void setupQtProxyFromConfig();
    void saveProxyConfigurationFromSettings(const QSettings &settings);
    void cleanupGlobalNetworkConfiguration();
};

} // namespace HKV

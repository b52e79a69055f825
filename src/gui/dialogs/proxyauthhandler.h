#pragma once

#include <QAuthenticator>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>

class QSettings;

namespace QKeychain {
class ReadPasswordJob;
class WritePasswordJob;
} // namespace QKeychain

namespace HKV {

class ConfigFile;
class ProxyAuthDialog;

// Answers a proxy's demand for credentials: with those it holds, else those kept in the
// keychain, else those the user types in (then kept for the next time: the user name in the
// settings, the password in the keychain). A second demand from an access manager it answered
// means the credentials failed. A proxy the user configured explicitly is never answered, nor
// one whose dialog the user cancelled.
class ProxyAuthHandler : public QObject
{
    Q_OBJECT
public:
    static ProxyAuthHandler *instance();
    ~ProxyAuthHandler() override;

public Q_SLOTS:
    // Reached through an account's proxyAuthenticationRequired; may be entered again while it
    // waits for the dialog or the keychain.
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void slotSenderDestroyed(QObject *object);

private:
    ProxyAuthHandler();

    bool getCredsFromDialog();
    bool getCredsFromKeychain();
    void storeCredsInKeychain();
    QString userNameKey() const;
    QString passwordKey() const;

    QString _proxy;
    QString _username;
    QString _password;
    bool _blocked = false;
    int _waitingForDialog = 0;
    int _waitingForKeychain = 0;
    QPointer<ProxyAuthDialog> _dialog;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<QKeychain::ReadPasswordJob> _readPasswordJob;
    std::unique_ptr<ConfigFile> _configFile;
    QSet<QObject *> _gaveCredentialsTo;
    // The keychain jobs under way, so that a nested demand joins what the outer one waits for.
    bool _readRunning = false;
    QPointer<QKeychain::WritePasswordJob> _writeJob;
};

} // namespace HKV

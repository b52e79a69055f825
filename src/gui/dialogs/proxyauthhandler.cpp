#include "proxyauthhandler.h"

#include "account.h"
#include "configfile.h"
#include "proxyauthdialog.h"
#include "theme.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSettings>

#include <qt6keychain/keychain.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcProxy, "brackwind.gui.credentials.proxy", QtInfoMsg)

namespace {

// Runs a local event loop until the sender emits the signal (or goes), counting the wait.
template<class Sender, class Signal>
void execAwait(const Sender *sender, Signal signal, int &counter,
               QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents)
{
    if (!sender)
        return;
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, &QEventLoop::quit);
    QObject::connect(sender, &QObject::destroyed, &loop, &QEventLoop::quit);
    ++counter;
    loop.exec(flags);
    --counter;
}

bool isExplicitProxy(int type)
{
    return type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy;
}

} // namespace

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    static ProxyAuthHandler handler;
    return &handler;
}

ProxyAuthHandler::ProxyAuthHandler()
    : _dialog(new ProxyAuthDialog)
    , _configFile(std::make_unique<ConfigFile>())
{
    _settings = std::make_unique<QSettings>(_configFile->configFile(), QSettings::IniFormat);
    _settings->beginGroup(QStringLiteral("Proxy"));
    _settings->beginGroup(QStringLiteral("Credentials"));
    // A window must not outlive the application it belongs to, as this object does.
    qAddPostRoutine([] { delete instance()->_dialog.data(); });
}

ProxyAuthHandler::~ProxyAuthHandler()
{
    delete _dialog.data();
}

QString ProxyAuthHandler::userNameKey() const
{
    return _proxy + QStringLiteral("/username");
}

QString ProxyAuthHandler::passwordKey() const
{
    return _proxy + QStringLiteral("/password");
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    if (!_dialog)
        return;

    auto *account = qobject_cast<Account *>(sender());
    const QString key = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
    if (key != _proxy) {
        _proxy = key;
        _username.clear();
        _password.clear();
        _blocked = false;
        _gaveCredentialsTo.clear();
        // A proxy the user set up by hand gets the credentials set with it, or none.
        _blocked = (account && isExplicitProxy(account->proxyType())) || isExplicitProxy(_configFile->proxyType());
    }
    if (_blocked)
        return;

    // The manager may go while a dialog or keychain job is awaited.
    QPointer<QNetworkAccessManager> sendingQnam;
    if (account)
        sendingQnam = account->sharedNetworkAccessManager().data();
    if (!sendingQnam)
        qCWarning(lcProxy) << "Could not get the sending QNAM for" << sender();

    qCInfo(lcProxy) << "Proxy auth required for" << key << proxy.type();

    bool invalidated = false;
    if (!_waitingForDialog && !_waitingForKeychain
        && (!authenticator->user().isEmpty() || (sendingQnam && _gaveCredentialsTo.contains(sendingQnam)))) {
        qCInfo(lcProxy) << "invalidating old creds" << key;
        _username.clear();
        _password.clear();
        invalidated = true;
        _gaveCredentialsTo.clear();
    }

    if (_username.isEmpty() || _waitingForKeychain) {
        if (invalidated || !getCredsFromKeychain()) {
            if (getCredsFromDialog()) {
                storeCredsInKeychain();
            } else {
                // Cancelled: this proxy is not asked about again until another one asks.
                _blocked = true;
                return;
            }
        }
    }

    qCInfo(lcProxy) << "got creds for" << _proxy;
    authenticator->setUser(_username);
    authenticator->setPassword(_password);
    if (sendingQnam) {
        _gaveCredentialsTo.insert(sendingQnam);
        connect(sendingQnam, &QObject::destroyed, this, &ProxyAuthHandler::slotSenderDestroyed, Qt::UniqueConnection);
    }
}

void ProxyAuthHandler::slotSenderDestroyed(QObject *object)
{
    _gaveCredentialsTo.remove(object);
}

bool ProxyAuthHandler::getCredsFromDialog()
{
    // A demand that comes while the dialog is up waits for the same dialog.
    if (_waitingForDialog == 0) {
        _dialog->clearInput();
        _dialog->showProxyAddress(_proxy);
        _dialog->open();
    }
    execAwait(_dialog.data(), &QDialog::finished, _waitingForDialog, QEventLoop::ExcludeSocketNotifiers);

    if (_dialog && _dialog->result() == QDialog::Accepted) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from dialog";
        _username = _dialog->enteredUser();
        _password = _dialog->enteredPassword();
        return true;
    }
    return false;
}

bool ProxyAuthHandler::getCredsFromKeychain()
{
    if (_waitingForDialog)
        return false;

    qCDebug(lcProxy) << "trying to load" << _proxy;

    if (_waitingForKeychain) {
        // An outer demand waits for the keychain. During its write, the credentials held are
        // the ones just typed in; its read is joined, or, just ended, taken as it stands. A job
        // that has ended is never waited for.
        if (_writeJob) {
            execAwait(_writeJob.data(), &QKeychain::Job::finished, _waitingForKeychain);
            return !_username.isEmpty();
        }
        if (!_readPasswordJob)
            return false;
        if (_readRunning)
            execAwait(_readPasswordJob.get(), &QKeychain::Job::finished, _waitingForKeychain);
    } else {
        _username = _settings->value(userNameKey()).toString();
        if (_username.isEmpty())
            return false;
        _readPasswordJob = std::make_unique<QKeychain::ReadPasswordJob>(Theme::instance()->appName());
        _readPasswordJob->setSettings(_settings.get());
        _readPasswordJob->setInsecureFallback(false);
        _readPasswordJob->setKey(passwordKey());
        _readPasswordJob->setAutoDelete(false);
        _readRunning = true;
        connect(_readPasswordJob.get(), &QKeychain::Job::finished, this, [this] { _readRunning = false; });
        _readPasswordJob->start();
        execAwait(_readPasswordJob.get(), &QKeychain::Job::finished, _waitingForKeychain);
    }

    const QKeychain::ReadPasswordJob *job = _readPasswordJob.get();

    if (job->error() == QKeychain::NoError) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from keychain";
        _password = job->textData();
        return true;
    }

    _username.clear();
    if (job->error() != QKeychain::EntryNotFound)
        qCWarning(lcProxy) << "ReadPasswordJob failed with" << job->errorString();
    return false;
}

void ProxyAuthHandler::storeCredsInKeychain()
{
    if (_waitingForKeychain)
        return;

    qCInfo(lcProxy) << "storing" << _proxy;
    _settings->setValue(userNameKey(), _username);
    _settings->sync();

    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
    job->setSettings(_settings.get());
    job->setInsecureFallback(false);
    job->setKey(passwordKey());
    job->setTextData(_password);
    job->setAutoDelete(false);
    _writeJob = job;
    connect(job, &QKeychain::Job::finished, this, [this] { _writeJob.clear(); });
    job->start();
    execAwait(job, &QKeychain::Job::finished, _waitingForKeychain);

    job->deleteLater();
    if (job->error() != QKeychain::NoError)
        qCWarning(lcProxy) << "WritePasswordJob failed with" << job->errorString();
}

} // namespace HKV

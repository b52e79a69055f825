#include "keyringsession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <signal.h>
#include <sys/prctl.h>

namespace ParvellTest {

namespace {
const auto secretServiceC = QStringLiteral("org.freedesktop.secrets");
constexpr int startTimeoutMs = 20000;

// A test killed by its time-out must not leave the bus and the keyring running.
void endWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}
} // namespace

KeyringSession::KeyringSession()
{
    _ready = start();
}

KeyringSession::~KeyringSession()
{
    for (QProcess *process : {&_keyring, &_bus}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

bool KeyringSession::fail(const QString &message)
{
    _errorString = message;
    return false;
}

bool KeyringSession::start()
{
    if (!_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    const auto home = _dir.mkpath(QStringLiteral("home"));
    const auto runtime = _dir.mkpath(QStringLiteral("run"));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    _bus.setProcessChannelMode(QProcess::SeparateChannels);
    _bus.setChildProcessModifier(endWithParent);
    _bus.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                QStringLiteral("--address=unix:path=") + _dir.filePath(QStringLiteral("bus"))});
    if (!_bus.waitForStarted(startTimeoutMs))
        return fail(QStringLiteral("dbus-daemon did not start: ") + _bus.errorString());
    while (!_bus.canReadLine()) {
        if (!_bus.waitForReadyRead(startTimeoutMs))
            return fail(QStringLiteral("dbus-daemon printed no address: ")
                        + QString::fromLocal8Bit(_bus.readAllStandardError()));
    }
    _busAddress = QString::fromUtf8(_bus.readLine().trimmed());
    _env.set("DBUS_SESSION_BUS_ADDRESS", _busAddress.toUtf8());
    // Keep QtKeychain off desktop-specific backends such as KWallet.
    _env.unset("XDG_CURRENT_DESKTOP");
    _env.unset("KDE_FULL_SESSION");

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _busAddress);
    _keyring.setProcessEnvironment(env);
    _keyring.setChildProcessModifier(endWithParent);
    _keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _keyring.setStandardOutputFile(QProcess::nullDevice());

    const QString probeName = QStringLiteral("parvell-keyring-probe");
    {
        auto bus = QDBusConnection::connectToBus(_busAddress, probeName);
        if (!bus.isConnected())
            return fail(QStringLiteral("cannot connect to the private bus: ") + bus.lastError().message());
        QDBusServiceWatcher watcher(secretServiceC, bus, QDBusServiceWatcher::WatchForRegistration);
        QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);

        // --unlock reads the login keyring's password from standard input; a new keyring is
        // created with it.
        _keyring.start(
                QStringLiteral("gnome-keyring-daemon"),
                {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!_keyring.waitForStarted(startTimeoutMs))
            return fail(QStringLiteral("gnome-keyring-daemon did not start: ") + _keyring.errorString());
        _keyring.write("parvell-test-keyring");
        _keyring.closeWriteChannel();

        if (!bus.interface()->isServiceRegistered(secretServiceC) && !registered.wait(startTimeoutMs))
            return fail(QStringLiteral("the keyring did not register the Secret Service"));
    }
    QDBusConnection::disconnectFromBus(probeName);
    return true;
}

} // namespace ParvellTest

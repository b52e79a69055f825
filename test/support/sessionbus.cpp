/*
 * Runs a dbus-daemon of its own for a test, with a configuration and a socket in a scratch folder.
 * The constructor calls start(), which waits for the daemon to print its address and then puts
 * that address into the environment; on failure isReady() stays false and errorString() has the
 * reason. The destructor stops the daemon while the folder still exists.
 */
#include "sessionbus.h"

#include <signal.h>
#include <sys/prctl.h>

namespace ParvellTest {

namespace {
constexpr int startTimeoutMs = 20000;

// The session bus of dbus-daemon's own configuration, less its service folders: with them the
// bus would start whatever the machine has installed (a notification daemon, a keyring) when a
// test's code asks for its name, and the result would depend on the machine.
QByteArray busConfiguration(const QString &socketPath)
{
    // The path becomes XML text, where a bare ampersand or angle bracket would break the document.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
            + socketPath.toHtmlEscaped().toUtf8()
            + "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "    <allow eavesdrop=\"true\"/>\n"
              "    <allow own=\"*\"/>\n"
              "  </policy>\n"
              "</busconfig>\n";
}
} // namespace

void endWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

SessionBus::SessionBus()
{
    _ready = start();
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Up to 5 s for a normal end, then up to 5 s more after the kill.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

SessionBus::~SessionBus()
{
    stopProcess(_bus);
}

bool SessionBus::start()
{
    if (!_dir.isValid()) {
        _errorString = QStringLiteral("no temporary folder");
        return false;
    }
    const QString configuration
            = _dir.writeFile(QStringLiteral("bus.conf"), busConfiguration(_dir.filePath(QStringLiteral("bus"))));
    // The address is read from standard output, so error output must not mix into it.
    _bus.setProcessChannelMode(QProcess::SeparateChannels);
    _bus.setChildProcessModifier(endWithParent);
    // With --nofork the daemon stays the direct child, which lets QProcess watch and stop it.
    _bus.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--config-file=") + configuration, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
    if (!_bus.waitForStarted(startTimeoutMs)) {
        _errorString = QStringLiteral("dbus-daemon did not start: ") + _bus.errorString();
        return false;
    }
    // Data may arrive in pieces, so this waits for a whole line. The time limit applies to each
    // wait, not to the loop.
    while (!_bus.canReadLine()) {
        if (!_bus.waitForReadyRead(startTimeoutMs)) {
            _errorString = QStringLiteral("dbus-daemon printed no address: ")
                    + QString::fromLocal8Bit(_bus.readAllStandardError());
            return false;
        }
    }
    _busAddress = QString::fromUtf8(_bus.readLine().trimmed());
    _env.set("DBUS_SESSION_BUS_ADDRESS", _busAddress.toUtf8());
    return true;
}

} // namespace ParvellTest

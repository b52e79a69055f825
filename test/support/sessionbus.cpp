#include "sessionbus.h"

#include <signal.h>
#include <sys/prctl.h>

namespace ParvellTest {

namespace {
constexpr int startTimeoutMs = 20000;
}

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
    _bus.setProcessChannelMode(QProcess::SeparateChannels);
    _bus.setChildProcessModifier(endWithParent);
    _bus.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                QStringLiteral("--address=unix:path=") + _dir.filePath(QStringLiteral("bus"))});
    if (!_bus.waitForStarted(startTimeoutMs)) {
        _errorString = QStringLiteral("dbus-daemon did not start: ") + _bus.errorString();
        return false;
    }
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

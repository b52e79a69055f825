#pragma once

#include "envguard.h"
#include "scratchdir.h"

#include <QProcess>
#include <QString>

namespace ParvellTest {

// A private D-Bus session bus (dbus-daemon) for one test. Create it before the process first
// uses the session bus; DBUS_SESSION_BUS_ADDRESS points at it while the object lives.
class SessionBus
{
public:
    SessionBus();
    ~SessionBus();
    Q_DISABLE_COPY_MOVE(SessionBus)

    bool isReady() const { return _ready; }
    QString errorString() const { return _errorString; }
    QString busAddress() const { return _busAddress; }
    // A folder of the session, for what is started in it.
    const ScratchDir &dir() const { return _dir; }

private:
    bool start();

    ScratchDir _dir;
    EnvGuard _env;
    QProcess _bus;
    QString _busAddress;
    QString _errorString;
    bool _ready = false;
};

// Makes a child process end when the test does, so that a test killed by its time-out leaves
// nothing running.
void endWithParent();
// Ends a process the test started: asks, then kills when it does not end.
void stopProcess(QProcess &process);

} // namespace ParvellTest

#pragma once

#include "envguard.h"
#include "scratchdir.h"

#include <QProcess>
#include <QString>

namespace ParvellTest {

// A private D-Bus session bus with an unlocked gnome-keyring serving the Secret Service on it,
// for tests that store secrets through QtKeychain. Create it before the first keychain or
// session-bus use of the process; DBUS_SESSION_BUS_ADDRESS points at the private bus while the
// object lives.
//
//     void TestX::initTestCase()
//     {
//         _keyring = std::make_unique<ParvellTest::KeyringSession>();
//         QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
//     }
class KeyringSession
{
public:
    KeyringSession();
    ~KeyringSession();
    Q_DISABLE_COPY_MOVE(KeyringSession)

    bool isReady() const { return _ready; }
    QString errorString() const { return _errorString; }
    QString busAddress() const { return _busAddress; }

private:
    bool start();
    bool fail(const QString &message);

    ScratchDir _dir;
    EnvGuard _env;
    QProcess _bus;
    QProcess _keyring;
    QString _busAddress;
    QString _errorString;
    bool _ready = false;
};

} // namespace ParvellTest

#pragma once

#include "envguard.h"
#include "sessionbus.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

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
    QString busAddress() const { return _bus.busAddress(); }

    // With true, the default keyring becomes a second one that is locked, as on a desktop
    // whose default keyring is not unlocked at login: new entries cannot be stored, while those
    // already in the unlocked login keyring can still be read and deleted. False puts the login
    // keyring back as the default. Returns false, with errorString(), when the keyring refuses.
    bool setDefaultKeyringLocked(bool locked);
    // The labels of every entry of the default keyring, whatever stored it; nothing, with
    // errorString(), when the keyring cannot be read.
    std::optional<QStringList> itemLabels();

private:
    bool start();
    bool fail(const QString &message);

    SessionBus _bus;
    EnvGuard _env;
    QProcess _keyring;
    QString _errorString;
    bool _ready = false;
    QString _loginCollection;
    QString _lockedCollection;
};

} // namespace ParvellTest

/*
 * Runs gnome-keyring-daemon on the private bus and drives it with blocking D-Bus calls, to switch
 * the default keyring and to read its entries. The constructor calls start(), which gives the
 * daemon an environment of its own, unlocks it and waits until its service name is on the bus.
 * setDefaultKeyringLocked() and itemLabels() then share one named connection that stays open until
 * the destructor, and both find the current default through the alias "default". Errors pass
 * through fail(), which keeps the text for errorString().
 */
#include "keyringsession.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <optional>

namespace ParvellTest::detail {
// A secret as the Secret Service passes it: session, parameters, value, content type.
struct DBusSecret
{
    // The path that OpenSession returned; the service uses it to know how value is encoded. In a
    // plain session, value is the password's own bytes and parameters stays empty.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// Writes the D-Bus structure (oayays): object path, two byte arrays, string. The order of the
// fields is the wire format and has to be the same in the operator that reads.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}
} // namespace ParvellTest::detail

// Lets a DBusSecret travel in a QVariant. The macro has to stand outside any namespace; the D-Bus
// side is registered at run time, in setDefaultKeyringLocked().
Q_DECLARE_METATYPE(ParvellTest::detail::DBusSecret)

namespace ParvellTest {

namespace {
const auto secretServiceC = QStringLiteral("org.freedesktop.secrets");
const auto secretPathC = QStringLiteral("/org/freedesktop/secrets");
const auto serviceInterfaceC = QStringLiteral("org.freedesktop.Secret.Service");
// gnome-keyring's own interface; it creates a keyring without asking for its password.
const auto keyringInterfaceC = QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");
// QtDBus keeps connections by name, so connecting again under this one returns the connection that
// is already open.
const auto controlConnectionC = QStringLiteral("parvell-keyring-control");
constexpr int startTimeoutMs = 20000;

// The reply's arguments; nothing, with the error in *error, when the call failed.
std::optional<QVariantList> callSecretService(const QDBusConnection &bus, const QString &interface,
                                              const QString &method, const QVariantList &arguments, QString *error)
{
    auto call = QDBusMessage::createMethodCall(secretServiceC, secretPathC, interface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, startTimeoutMs);
    // A timeout or an absent service also comes back as an error message, so this check covers
    // them as well.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *error = method + QStringLiteral(": ") + reply.errorMessage();
        return std::nullopt;
    }
    return reply.arguments();
}

// The object path at index of a reply; empty when the call failed.
QString objectPath(const std::optional<QVariantList> &reply, int index = 0)
{
    // An index beyond the reply gives an invalid variant and so an empty path too; callers need to
    // test only for empty.
    return reply ? reply->value(index).value<QDBusObjectPath>().path() : QString();
}
} // namespace

KeyringSession::KeyringSession()
{
    _ready = start();
}

KeyringSession::~KeyringSession()
{
    // Both steps happen in the body, while the member _bus still exists.
    QDBusConnection::disconnectFromBus(controlConnectionC);
    stopProcess(_keyring);
}

// Returns false in every case, so that a failing step can be written as return fail(...).
bool KeyringSession::fail(const QString &message)
{
    _errorString = message;
    return false;
}

bool KeyringSession::start()
{
    if (!_bus.isReady())
        return fail(_bus.errorString());
    const auto home = _bus.dir().filePath(QStringLiteral("home"));
    const auto runtime = _bus.dir().filePath(QStringLiteral("run"));
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    // The XDG rules ask for a runtime directory that only its owner can access.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString busAddress = _bus.busAddress();
    // Keep QtKeychain off desktop-specific backends such as KWallet.
    _env.unset("XDG_CURRENT_DESKTOP");
    _env.unset("KDE_FULL_SESSION");

    // The daemon gets the test's environment with its directories moved into the scratch
    // directory, so that its keyring files stay apart from the user's.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    _keyring.setProcessEnvironment(env);
    _keyring.setChildProcessModifier(endWithParent);
    _keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _keyring.setStandardOutputFile(QProcess::nullDevice());

    // The block below ends the connection handle, the watcher and the spy before the connection is
    // closed by name.
    const QString probeName = QStringLiteral("parvell-keyring-probe");
    {
        auto bus = QDBusConnection::connectToBus(busAddress, probeName);
        if (!bus.isConnected())
            return fail(QStringLiteral("cannot connect to the private bus: ") + bus.lastError().message());
        // Watching begins before the daemon starts, so its registration cannot slip by unseen.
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
        // The end of the input tells the daemon that the password is complete.
        _keyring.closeWriteChannel();

        // A name that is already registered needs no wait; one registered after this check still
        // reaches the spy through the event loop.
        if (!bus.interface()->isServiceRegistered(secretServiceC) && !registered.wait(startTimeoutMs))
            return fail(QStringLiteral("the keyring did not register the Secret Service"));
    }
    QDBusConnection::disconnectFromBus(probeName);
    return true;
}

bool KeyringSession::setDefaultKeyringLocked(bool locked)
{
    // Has to come before a DBusSecret goes into a call, as QtDBus cannot marshal a type it does
    // not know. Registering it again does no harm.
    qDBusRegisterMetaType<detail::DBusSecret>();
    auto bus = QDBusConnection::connectToBus(_bus.busAddress(), controlConnectionC);
    QString error;
    // Looked up once, before the alias is first moved: later the alias may name the second
    // keyring, and the way back to the login keyring would be lost.
    if (_loginCollection.isEmpty()) {
        _loginCollection = objectPath(callSecretService(bus, serviceInterfaceC, QStringLiteral("ReadAlias"),
                                                        {QStringLiteral("default")}, &error));
        if (_loginCollection.isEmpty())
            return fail(QStringLiteral("no default keyring: ") + error);
    }
    // The second keyring is made on the first call with true and then reused: true, false, true
    // creates one keyring, not two. Its session is the second value of the OpenSession reply,
    // hence index 1.
    if (locked && _lockedCollection.isEmpty()) {
        // The session lives as long as this connection; a plain one carries the password as is.
        const QString session = objectPath(
                callSecretService(bus, serviceInterfaceC, QStringLiteral("OpenSession"),
                                  {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))}, &error),
                1);
        if (session.isEmpty())
            return fail(QStringLiteral("no keyring session: ") + error);
        const detail::DBusSecret password{QDBusObjectPath(session), {}, "parvell-locked", QStringLiteral("text/plain")};
        const QVariantMap properties{
                {QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("parvell-locked")}};
        _lockedCollection
                = objectPath(callSecretService(bus, keyringInterfaceC, QStringLiteral("CreateWithMasterPassword"),
                                               {properties, QVariant::fromValue(password)}, &error));
        if (_lockedCollection.isEmpty())
            return fail(QStringLiteral("cannot create a second keyring: ") + error);
    }
    const QDBusObjectPath target(locked ? _lockedCollection : _loginCollection);
    if (!callSecretService(bus, serviceInterfaceC, QStringLiteral("SetAlias"),
                           {QStringLiteral("default"), QVariant::fromValue(target)}, &error))
        return fail(error);
    // The alias has already moved at this point. When Lock fails, the second keyring stays the
    // default until a call with false.
    if (locked
        && !callSecretService(bus, serviceInterfaceC, QStringLiteral("Lock"),
                              {QVariant::fromValue(QList<QDBusObjectPath>{target})}, &error))
        return fail(error);
    return true;
}

std::optional<QStringList> KeyringSession::itemLabels()
{
    auto bus = QDBusConnection::connectToBus(_bus.busAddress(), controlConnectionC);
    QString error;
    // The alias is read afresh instead of using _loginCollection, so the labels follow the current
    // default, which after setDefaultKeyringLocked(true) is the second keyring.
    const QString collection = objectPath(callSecretService(bus, serviceInterfaceC, QStringLiteral("ReadAlias"),
                                                            {QStringLiteral("default")}, &error));
    if (collection.isEmpty()) {
        fail(QStringLiteral("no default keyring: ") + error);
        return std::nullopt;
    }
    // The value of a property of an object of the Secret Service; invalid when unreadable.
    const auto property = [&bus](const QString &path, const QString &interface, const QString &name) {
        // callSecretService() is bound to the service's root object, while properties are read
        // from the collection and from each item.
        auto call = QDBusMessage::createMethodCall(
                secretServiceC, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call.setArguments({interface, name});
        const QDBusMessage reply = bus.call(call, QDBus::Block, startTimeoutMs);
        // Get wraps its result in a D-Bus variant, so the value is unpacked twice: out of the
        // reply's argument and out of that variant.
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).value<QDBusVariant>().variant()
                                                          : QVariant();
    };
    const QVariant items
            = property(collection, QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Items"));
    if (!items.isValid()) {
        fail(QStringLiteral("cannot list the keyring's entries"));
        return std::nullopt;
    }
    QList<QDBusObjectPath> paths;
    // QtDBus leaves an array of object paths undecoded in a QDBusArgument, which is read out here.
    // An empty keyring gives an empty list, not nothing.
    items.value<QDBusArgument>() >> paths;
    QStringList labels;
    // An unreadable label becomes an empty string but keeps its place, so the size of the list is
    // still the number of entries.
    for (const QDBusObjectPath &path : std::as_const(paths))
        labels.append(property(path.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Label"))
                              .toString());
    return labels;
}

} // namespace ParvellTest

/*
 * Plays the desktop's side of the StatusNotifierItem protocol on a test bus: items register with
 * it, and the test then reads their properties and works their menus. Registrations reach a
 * WatcherObject in the service's thread, go into a list guarded by a mutex, and are announced by a
 * queued signal. Requests to an item go through call(), which returns nothing on failure and notes
 * the reason in _errorString. Menu entries are found in a layout fetched beforehand.
 */
#include "statusnotifierwatcher.h"

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSignalSpy>

namespace ParvellTest {

namespace {
const auto itemInterfaceC = QStringLiteral("org.kde.StatusNotifierItem");
const auto menuInterfaceC = QStringLiteral("com.canonical.dbusmenu");
const auto propertiesInterfaceC = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int callTimeoutMs = 20000;

// One (ia{sv}av) layout node of GetLayout.
StatusNotifierWatcher::MenuEntry readLayout(const QDBusArgument &argument)
{
    StatusNotifierWatcher::MenuEntry entry;
    QVariantMap properties;
    argument.beginStructure();
    // The reads must follow the order of the signature: id, properties, then children.
    argument >> entry.id >> properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // Each child is a variant around another node of the same form, hence the recursion.
        entry.children.append(readLayout(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    entry.label = properties.value(QStringLiteral("label")).toString();
    // The menu protocol leaves out properties that have their default value, so a missing
    // "enabled" or "visible" means true. A node with only the label "Quit" is read as enabled and
    // visible, with an empty type.
    entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
    entry.visible = properties.value(QStringLiteral("visible"), true).toBool();
    entry.type = properties.value(QStringLiteral("type")).toString();
    return entry;
}
} // namespace

// The object on the bus; it lives in the service's thread and hands registrations over.
class WatcherObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit WatcherObject(StatusNotifierWatcher *watcher)
        : _watcher(watcher)
    { }

    QStringList registeredItems() const
    {
        QStringList names;
        // items() returns a copy, so the loop runs without holding the lock.
        for (const auto &item : _watcher->items())
            names.append(item.service + item.path);
        return names;
    }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString &service)
    {
        // An item names its bus name, or only its object path on the caller's connection.
        StatusNotifierWatcher::Item item;
        // For example, "/a/Item" from the connection ":1.7" is recorded as ":1.7" with path
        // "/a/Item", while "org.x.Item" gets the default path.
        if (service.startsWith(QLatin1Char('/'))) {
            item = {message().service(), service};
        } else {
            item = {service, QStringLiteral("/StatusNotifierItem")};
        }
        // Recorded before the signal goes out, so that a listener which then reads the registered
        // items finds this one.
        _watcher->record(item);
        Q_EMIT StatusNotifierItemRegistered(item.service + item.path);
    }
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString &service) { Q_UNUSED(service) }

Q_SIGNALS:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    // Not owned; it has to outlive this object.
    StatusNotifierWatcher *_watcher;
};

StatusNotifierWatcher::StatusNotifierWatcher(const QString &busAddress)
    : _service(busAddress, QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"))
{ }

StatusNotifierWatcher::~StatusNotifierWatcher()
{
    // The WatcherObject uses _items and _mutex from another thread, so the service is stopped
    // while both still exist.
    _service.stop();
}

bool StatusNotifierWatcher::start()
{
    return _service.start([this] { return new WatcherObject(this); });
}

void StatusNotifierWatcher::record(const Item &item)
{
    {
        QMutexLocker lock(&_mutex);
        _items.append(item);
    }
    // This runs in the service's thread. The queued call emits the signal in the watcher's own
    // thread, once its event loop runs.
    QMetaObject::invokeMethod(
            this, [this] { Q_EMIT itemRegistered(); }, Qt::QueuedConnection);
}

QList<StatusNotifierWatcher::Item> StatusNotifierWatcher::items() const
{
    QMutexLocker lock(&_mutex);
    return _items;
}

std::optional<StatusNotifierWatcher::Item> StatusNotifierWatcher::waitForItem(int timeoutMs)
{
    QSignalSpy spy(this, &StatusNotifierWatcher::itemRegistered);
    // One deadline covers all waits, so repeated wake-ups do not extend the time allowed. An item
    // already recorded is returned without waiting.
    QDeadlineTimer deadline(timeoutMs);
    while (items().isEmpty()) {
        if (deadline.hasExpired() || !spy.wait(int(deadline.remainingTime())))
            break;
    }
    // Read again after the loop, so an item recorded just as the time ran out still counts.
    const auto all = items();
    if (all.isEmpty())
        return std::nullopt;
    return all.first();
}

QVariant StatusNotifierWatcher::itemProperty(const Item &item, const QString &name)
{
    // The property's name is passed as the last argument too, so that an error text says which
    // property failed. A failed read gives an invalid QVariant.
    const auto reply
            = call(item.service, item.path, propertiesInterfaceC, QStringLiteral("Get"), {itemInterfaceC, name}, name);
    return reply ? reply->value(0).value<QDBusVariant>().variant() : QVariant();
}

std::optional<QVariantList> StatusNotifierWatcher::call(const QString &service, const QString &path,
                                                        const QString &interface, const QString &method,
                                                        const QVariantList &arguments, const QString &what)
{
    auto message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // The item's object lives in the caller's thread: its loop must run while waiting.
    const auto reply = QDBusConnection(_service.connectionName()).call(message, QDBus::BlockWithGui, callTimeoutMs);
    // A call that times out ends here as well. A successful call leaves _errorString as it was, so
    // read it only after a failure.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        _errorString = what + QStringLiteral(": ") + reply.errorMessage();
        return std::nullopt;
    }
    return reply.arguments();
}

bool StatusNotifierWatcher::activate(const Item &item, int x, int y)
{
    const QString method = QStringLiteral("Activate");
    return call(item.service, item.path, itemInterfaceC, method, {x, y}, method).has_value();
}

QString StatusNotifierWatcher::itemToolTip(const Item &item)
{
    // (sa(iiay)ss): icon name, icon pixmaps, title, text.
    const auto argument = itemProperty(item, QStringLiteral("ToolTip")).value<QDBusArgument>();
    // A failed property read gives an argument of no known type, which ends here with an empty
    // text.
    if (argument.currentType() != QDBusArgument::StructureType)
        return {};
    QString iconName, title, text;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    // The pixmaps are not used, but the argument can only be read forwards: they must be consumed
    // to reach the title and text.
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    // The pattern drops empty strings: title "Mail" with no text gives "Mail" without a trailing
    // line break.
    return QStringList{title, text}.filter(QRegularExpression(QStringLiteral("."))).join(QLatin1Char('\n'));
}

QString StatusNotifierWatcher::menuPath(const Item &item)
{
    // Empty when the property cannot be read; the callers take that as having no menu.
    return itemProperty(item, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
}

std::optional<StatusNotifierWatcher::MenuEntry> StatusNotifierWatcher::menuLayout(const Item &item)
{
    const QString path = menuPath(item);
    if (path.isEmpty())
        return std::nullopt;
    const QString method = QStringLiteral("GetLayout");
    // Parent 0 is the root, depth -1 asks for all levels, and the empty list asks for all
    // properties.
    const auto reply = call(item.service, path, menuInterfaceC, method, {0, -1, QStringList()}, method);
    // The reply holds a revision number first and the layout second.
    if (!reply || reply->size() < 2) {
        if (reply)
            _errorString = method + QStringLiteral(": a reply without a layout");
        return std::nullopt;
    }
    return readLayout(reply->at(1).value<QDBusArgument>());
}

bool StatusNotifierWatcher::sendMenuEvent(const Item &item, int id, const QString &event)
{
    const QString path = menuPath(item);
    if (path.isEmpty())
        return false;
    const QString method = QStringLiteral("Event");
    // The arguments are id, event, data and timestamp. The types matter: the data must be wrapped
    // as a variant, and a plain 0 would be sent as a signed integer instead of the unsigned
    // timestamp.
    return call(item.service, path, menuInterfaceC, method, {id, event, QVariant::fromValue(QDBusVariant(0)), uint(0)},
                method)
            .has_value();
}

bool StatusNotifierWatcher::openMenu(const Item &item, int id)
{
    return sendMenuEvent(item, id, QStringLiteral("opened"));
}

bool StatusNotifierWatcher::clickMenuEntry(const Item &item, int id)
{
    return sendMenuEvent(item, id, QStringLiteral("clicked"));
}

std::optional<StatusNotifierWatcher::MenuEntry> StatusNotifierWatcher::findEntry(const MenuEntry &root,
                                                                                 const QString &label)
{
    // Underscores mark access keys, so "_Quit" is found as "Quit"; give the label without them.
    if (QString(root.label).remove(QLatin1Char('_')) == label)
        return root;
    // Depth first, in menu order: with equal labels the first one met wins. The result is a copy,
    // including its children.
    for (const auto &child : root.children) {
        if (auto found = findEntry(child, label))
            return found;
    }
    return std::nullopt;
}

} // namespace ParvellTest

#include "statusnotifierwatcher.moc"

#pragma once

#include "busservice.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace ParvellTest {

// A StatusNotifierWatcher (org.kde.StatusNotifierWatcher) on a bus of the test, with a host
// registered, so that a tray icon made afterwards registers as a StatusNotifierItem. It records
// the items, reads their properties and works their menus over com.canonical.dbusmenu. Start
// it before the process makes its first tray icon: Qt decides once whether to use it.
class StatusNotifierWatcher : public QObject
{
    Q_OBJECT
public:
    struct Item
    {
        QString service;
        QString path;
    };
    struct MenuEntry
    {
        int id = 0;
        QString label; // as dbusmenu carries it: a mnemonic is marked with "_"
        bool enabled = true;
        bool visible = true;
        QString type; // "separator" or empty
        QList<MenuEntry> children;
    };

    explicit StatusNotifierWatcher(const QString &busAddress);
    ~StatusNotifierWatcher() override;

    bool start();
    QString errorString() const { return _errorString.isEmpty() ? _service.errorString() : _errorString; }

    QList<Item> items() const;
    // Waits, spinning the caller's event loop, until an item registered; the first one.
    std::optional<Item> waitForItem(int timeoutMs = 20000);

    // Calls the item's "Activate", as a host does when the user clicks the icon.
    bool activate(const Item &item, int x = 0, int y = 0);
    // A property of the item's org.kde.StatusNotifierItem interface; invalid when unreadable.
    QVariant itemProperty(const Item &item, const QString &name);
    // The title and text of the item's "ToolTip", joined by a line break when both are set.
    QString itemToolTip(const Item &item);
    // The item's menu (the path its "Menu" property names), read with GetLayout.
    std::optional<MenuEntry> menuLayout(const Item &item);
    // Sends the "opened" event of a submenu, as a host does before showing it.
    bool openMenu(const Item &item, int id = 0);
    // Sends the "clicked" event of an entry, as a host does when the user picks it.
    bool clickMenuEntry(const Item &item, int id);
    // The first entry of the layout (depth first) whose label, without "_", equals the text.
    static std::optional<MenuEntry> findEntry(const MenuEntry &root, const QString &label);

Q_SIGNALS:
    void itemRegistered();

private:
    friend class WatcherObject;
    void record(const Item &item);
    QString menuPath(const Item &item);
    bool sendMenuEvent(const Item &item, int id, const QString &event);
    // A method call on the bus, the loop of the caller's thread running while it waits; what
    // names the call in errorString().
    std::optional<QVariantList> call(const QString &service, const QString &path, const QString &interface,
                                     const QString &method, const QVariantList &arguments, const QString &what);

    BusService _service;
    QString _errorString;
    mutable QMutex _mutex;
    QList<Item> _items;
};

} // namespace ParvellTest

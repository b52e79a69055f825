#pragma once

#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>

namespace ParvellTest {

// Watches the messages of a bus of the test that match a rule (dbus-monitor), also those that
// reach no one: what a program sent to a service that is not there.
//
//     BusMonitor monitor(bus.busAddress(), QStringLiteral("type='method_call',member='Notify'"));
//     QVERIFY2(monitor.waitUntilReady(), qPrintable(monitor.errorString()));
class BusMonitor : public QObject
{
    Q_OBJECT
public:
    struct Message
    {
        QString header; // dbus-monitor's first line: type, sender, destination, path, member
        // The top-level arguments as text: strings without their quotes, numbers in decimal,
        // containers as their type word ("array", "struct").
        QStringList arguments;
    };

    BusMonitor(const QString &busAddress, const QString &matchRule);
    ~BusMonitor() override;

    bool waitUntilReady(int timeoutMs = 20000);
    QString errorString() const { return _errorString; }
    // The matching messages (the monitor's own name changes left out). Complete after
    // waitForMessages().
    QList<Message> messages() const;
    bool waitForMessages(int count, int timeoutMs = 20000);

private:
    void readOutput();

    QString _busAddress;
    QString _connectionName;
    QProcess _monitor;
    QByteArray _pending;
    QList<Message> _messages;
    bool _ready = false;
    bool _inContainer = false;
    QString _errorString;
};

} // namespace ParvellTest

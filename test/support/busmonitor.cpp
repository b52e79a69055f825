/*
 * Runs dbus-monitor as a child process and parses its text, line by line, into messages with a
 * header and top-level arguments. Output gathers in a buffer that is fed by the process's signal
 * and by the waiting methods, which read for themselves and so need no running event loop. Callers
 * wait for readiness first, then for a number of messages; that second wait ends with a sentinel
 * call over a separate connection, which pushes out the rest of the last message.
 */
#include "busmonitor.h"

#include "sessionbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QUuid>

#include <functional>

namespace ParvellTest {

namespace {
const QByteArray argumentIndentC = "   ";
const auto sentinelInterfaceC = QStringLiteral("org.parvell.test.BusMonitor");

// Splits at the first space, so later spaces stay in the value: 'string "a b"' gives a b, 'uint32
// 5' gives 5, and 'array [' gives the type word array.
QString argumentText(const QByteArray &line)
{
    const int space = line.indexOf(' ');
    const QByteArray type = line.left(space);
    QByteArray value = line.mid(space + 1);
    if (type == "string" && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    else if (value.endsWith('[') || value.endsWith('('))
        return QString::fromLatin1(type);
    return QString::fromUtf8(value);
}
} // namespace

// Qt keeps bus connections by name for the whole process; the UUID keeps those of several monitors
// apart.
BusMonitor::BusMonitor(const QString &busAddress, const QString &matchRule)
    : _busAddress(busAddress)
    , _connectionName(QStringLiteral("parvell-test-monitor-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    _monitor.setChildProcessModifier(endWithParent);
    // Error text must not mix with the output being parsed, and waitUntilReady() reads it
    // separately.
    _monitor.setProcessChannelMode(QProcess::SeparateChannels);
    connect(&_monitor, &QProcess::readyReadStandardOutput, this, &BusMonitor::readOutput);
    // The second rule lets the sentinel through even where the caller's rule would not match it.
    _monitor.start(QStringLiteral("dbus-monitor"),
                   {QStringLiteral("--address"), busAddress, matchRule,
                    QStringLiteral("interface='%1'").arg(sentinelInterfaceC)});
}

BusMonitor::~BusMonitor()
{
    stopProcess(_monitor);
    QDBusConnection::disconnectFromBus(_connectionName);
}

void BusMonitor::readOutput()
{
    _pending += _monitor.readAllStandardOutput();
    int end;
    // An unfinished last line stays in the buffer until a later read brings its end.
    while ((end = _pending.indexOf('\n')) >= 0) {
        const QByteArray line = _pending.left(end);
        _pending.remove(0, end + 1);
        // A line without indentation is a header or blank; either ends the arguments of the
        // message before.
        if (!line.startsWith(' ')) {
            _inContainer = false;
            // Becoming a monitor ends with the loss of its own name: from then on it sees all.
            if (line.contains("member=NameLost")) {
                _ready = true;
            } else if (line.contains("member=NameAcquired")) {
                // the monitor's own name
            } else if (!line.isEmpty()) {
                _messages.append({QString::fromUtf8(line), {}});
            }
            continue;
        }
        // The argument lines of the monitor's own name signals have no message to belong to and
        // are dropped here.
        if (_messages.isEmpty() || !_ready)
            continue;
        // Exactly three spaces mark a top-level argument; deeper lines are the contents of
        // containers and are skipped.
        if (line.startsWith(argumentIndentC) && line.at(argumentIndentC.size()) != ' ') {
            const QByteArray argument = line.mid(argumentIndentC.size());
            if (argument == "]" || argument == ")") {
                _inContainer = false;
                continue;
            }
            if (!_inContainer)
                _messages.last().arguments.append(argumentText(argument));
            // Set after the append, so that the opening line itself counts as one argument while
            // its contents do not.
            _inContainer = argument.endsWith('[') || argument.endsWith('(');
        }
    }
}

bool BusMonitor::waitUntilReady(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!_ready) {
        // A process that has ended fails the wait at once instead of using up the timeout.
        if (_monitor.state() == QProcess::NotRunning || deadline.hasExpired()) {
            _errorString = QStringLiteral("dbus-monitor did not start: ")
                    + QString::fromLocal8Bit(_monitor.readAllStandardError());
            return false;
        }
        _monitor.waitForReadyRead(int(deadline.remainingTime()));
        readOutput();
    }
    return true;
}

QList<BusMonitor::Message> BusMonitor::messages() const
{
    return _messages;
}

// The count covers what was collected since the start, not just new messages: with one already
// seen, a count of 2 waits for one more. Both waits share one deadline, and if the count is not
// reached no sentinel is sent.
bool BusMonitor::waitForMessages(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    const auto waitFor = [&](const std::function<bool()> &done) {
        while (!done()) {
            if (deadline.hasExpired() || _monitor.state() == QProcess::NotRunning)
                return false;
            // At least 1 ms, since a negative number would make the process wait without limit.
            _monitor.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            readOutput();
        }
        return true;
    };
    const auto matching = [this] {
        return std::count_if(_messages.cbegin(), _messages.cend(),
                             [](const Message &m) { return !m.header.contains(sentinelInterfaceC); });
    };
    if (!waitFor([&] { return matching() >= count; }))
        return false;
    // The last message is complete only once the monitor printed the next one: a call of our
    // own that goes nowhere.
    const int sentinels = int(_messages.size() - matching());
    auto call = QDBusMessage::createMethodCall(sentinelInterfaceC, QStringLiteral("/"), sentinelInterfaceC,
                                               QStringLiteral("Sentinel"));
    // The bus is not to look for a program to start for this name.
    call.setAutoStartService(false);
    QDBusConnection::connectToBus(_busAddress, _connectionName).call(call, QDBus::NoBlock);
    const bool complete = waitFor([&] { return int(_messages.size() - matching()) > sentinels; });
    // Removed even when the wait failed, so that messages() does not show them.
    _messages.erase(std::remove_if(_messages.begin(), _messages.end(),
                                   [](const Message &m) { return m.header.contains(sentinelInterfaceC); }),
                    _messages.end());
    return complete;
}

} // namespace ParvellTest

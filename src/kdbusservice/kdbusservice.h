#pragma once

#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class KDBusServiceAdaptor;

// Registers the application on the D-Bus session bus under the name made from the
// organisation domain (its parts reversed) and the application name, for example
// "example.parvell.Parvell" for the domain "parvell.example" and the name "Parvell".
//
// With Unique, a second start finds the name taken: it hands its arguments (program first)
// and its working directory to the running instance, which emits activateRequested(), and
// ends with the exit value the running instance chose (0 unless setExitValue() was called
// from the handler); a message set with setExitMessage() is written to the second process's
// standard error first (to its standard output when the exit value is 0). The constructor
// never returns in that process. A handler that finishes its work later calls delayReply()
// and, when done, finishDelayedReply(); the second process waits for it.
//
//     KDBusService service(KDBusService::Unique);
//     connect(&service, &KDBusService::activateRequested, this, &App::handleSecondStart);
class KDBusService : public QObject
{
    Q_OBJECT
public:
    enum StartupOption {
        Unique = 0x1,
        Multiple = 0x2,
        // Without it, a failed registration (no session bus) ends the process with code 1.
        NoExitOnFailure = 0x4,
    };
    Q_DECLARE_FLAGS(StartupOptions, StartupOption)
    Q_FLAG(StartupOptions)

    explicit KDBusService(StartupOptions options = Multiple, QObject *parent = nullptr);
    ~KDBusService() override;

    bool isRegistered() const;
    QString serviceName() const;
    // Why the registration failed; empty when it worked.
    QString errorMessage() const;

    // Only meaningful inside a slot connected to activateRequested(): what the second process
    // ends with. Both are reset before every request.
    void setExitValue(int value);
    void setExitMessage(const QString &message);
    // Only inside a slot connected to activateRequested(): the answer to this request waits
    // for finishDelayedReply() with the returned id.
    quint64 delayReply();
    void finishDelayedReply(quint64 id, int exitValue, const QString &message);

    static QString serviceNameFor(const QString &organizationDomain, const QString &applicationName);

    // For a process that ends without ever running its event loop (--help, --version): the
    // session bus leaves the switch that turns on its message dispatch to that loop, and only
    // the loop frees it. Runs what was left for the loop instead.
    static void finishWithoutEventLoop();

Q_SIGNALS:
    void activateRequested(const QStringList &arguments, const QString &workingDirectory);

private:
    friend class KDBusServiceAdaptor;

    [[noreturn]] void handOverAndExit();

    QString _serviceName;
    QString _errorMessage;
    bool _registered = false;
    int _exitValue = 0;
    QString _exitMessage;
    bool _replyDelayed = false;
    quint64 _lastDelayedReplyId = 0;
    QHash<quint64, QDBusMessage> _delayedReplies;
    QDBusMessage _currentCall;
    KDBusServiceAdaptor *_adaptor = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(KDBusService::StartupOptions)

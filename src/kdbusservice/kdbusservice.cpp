/*
 * Lets the first start of an application own a name on the session bus and lets later starts pass
 * their command line to it. The constructor exports the adaptor, claims the name and, depending on
 * the answer, stays as owner, hands over and exits, or reports a failure. In the owner, the
 * adaptor turns an accepted call into a signal, whose handlers leave their answer in the service's
 * fields for the reply. A handler may instead have the call kept under an id and answered later.
 */
#include "kdbusservice.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

// Debug messages are off by default at this level, so a failure under NoExitOnFailure stays silent
// unless the category is turned up.
Q_LOGGING_CATEGORY(lcDBusService, "brackwind.gui.dbusservice", QtInfoMsg)

namespace {

const QString objectPath = QStringLiteral("/UniqueApplication");
// Must equal the adaptor's class info below, or the second start's call finds no such interface.
constexpr char interfaceName[] = "local.kdbusservice.UniqueApplication";
// A running instance that does not answer within this time is taken as hung: the second
// start then fails instead of waiting for ever.
constexpr int handOverTimeoutMs = 60000;

void writeToStandardError(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

} // namespace

// The object the running instance exports; the second start calls its one method.
class KDBusServiceAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "local.kdbusservice.UniqueApplication")
public:
    explicit KDBusServiceAdaptor(KDBusService *service)
        : QDBusAbstractAdaptor(service)
        , _service(service)
    { }

public Q_SLOTS:
    // Replies (exit value, message) once every handler of activateRequested has run.
    void CommandLine(const QStringList &arguments, const QString &workingDirectory, const QDBusMessage &message)
    {
        // A session bus normally admits only its user, but one set up to admit others must not
        // let them drive this program.
        message.setDelayedReply(true);
        // The automatic reply is off from here on, so each path has to answer the call itself, now
        // or through finishDelayedReply(); otherwise the second process waits until its timeout.
        auto bus = QDBusConnection::sessionBus();
        const auto callerUid = bus.interface()->serviceUid(message.service());
        // The user id comes from the bus, not from the call's arguments. A failed lookup, as when
        // the caller has already left the bus, is refused too.
        if (!callerUid.isValid() || callerUid.value() != ::getuid()) {
            qCWarning(lcDBusService) << "Refused a command line from" << message.service() << "of another user";
            bus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Not the owner's session")));
            return;
        }
        // Cleared for each request, so that one without setExitValue() answers 0 and not the value
        // of the request before.
        _service->_exitValue = 0;
        _service->_exitMessage.clear();
        _service->_replyDelayed = false;
        _service->_currentCall = message;
        // Handlers have to be connected directly: a queued one would run only after the reply
        // below has been sent.
        Q_EMIT _service->activateRequested(arguments, workingDirectory);
        _service->_currentCall = QDBusMessage();
        if (_service->_replyDelayed)
            return;
        QDBusConnection::sessionBus().send(message.createReply({_service->_exitValue, _service->_exitMessage}));
    }

private:
    KDBusService *_service;
};

KDBusService::KDBusService(StartupOptions options, QObject *parent)
    : QObject(parent)
{
    // Reads the application's domain and name now, so both must be set before the service is
    // constructed.
    _serviceName = serviceNameFor(QCoreApplication::organizationDomain(), QCoreApplication::applicationName());
    // Without Unique the process id makes the name differ between running processes, for example
    // by the ending "-4711", so they can be registered side by side.
    const bool unique = options.testFlag(Unique);
    if (!unique)
        _serviceName += QLatin1Char('-') + QString::number(QCoreApplication::applicationPid());

    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        _errorMessage = QStringLiteral("Cannot connect to the D-Bus session bus: %1").arg(bus.lastError().message());
    } else {
        // The object is in place before the name is taken, so that a second start that finds
        // the name always finds the object too.
        _adaptor = new KDBusServiceAdaptor(this);
        // ExportAdaptors exposes the adaptors that are children of this object, which is why the
        // adaptor takes the service as its parent.
        if (!bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors)) {
            _errorMessage = QStringLiteral("Cannot export the application object on the session bus");
        } else {
            // Without queueing, a taken name is reported at once instead of leaving this process
            // in line for it. Without replacement, a later start cannot take the name from the
            // owner.
            const auto reply
                    = bus.interface()->registerService(_serviceName, QDBusConnectionInterface::DontQueueService,
                                                       QDBusConnectionInterface::DontAllowReplacement);
            if (!reply.isValid())
                _errorMessage = QStringLiteral("Cannot register %1 on the session bus: %2")
                                        .arg(_serviceName, reply.error().message());
            else if (reply.value() == QDBusConnectionInterface::ServiceRegistered)
                _registered = true;
            else if (unique)
                handOverAndExit();
            else
                _errorMessage = QStringLiteral("The name %1 is taken on the session bus").arg(_serviceName);
        }
    }

    // A successful hand-over has already ended the process, so an unregistered service here means
    // a failure with its message set.
    if (!_registered) {
        // With NoExitOnFailure the caller decides whether this is worth a warning.
        if (options.testFlag(NoExitOnFailure))
            qCDebug(lcDBusService) << _errorMessage;
        else
            qCWarning(lcDBusService) << _errorMessage;
        if (!options.testFlag(NoExitOnFailure)) {
            writeToStandardError(_errorMessage + QLatin1Char('\n'));
            std::exit(1);
        }
    }
}

KDBusService::~KDBusService()
{
    if (_registered)
        QDBusConnection::sessionBus().unregisterService(_serviceName);
}

void KDBusService::finishWithoutEventLoop()
{
    // Deferred deletions are asked for by type because the plain call leaves them to the event
    // loop. They come second, to catch those posted by the events handled first.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool KDBusService::isRegistered() const
{
    return _registered;
}

QString KDBusService::serviceName() const
{
    return _serviceName;
}

QString KDBusService::errorMessage() const
{
    return _errorMessage;
}

void KDBusService::setExitValue(int value)
{
    _exitValue = value;
}

void KDBusService::setExitMessage(const QString &message)
{
    _exitMessage = message;
}

// Ids start at 1. The kept call carries what is needed to address the reply after the handler has
// returned.
quint64 KDBusService::delayReply()
{
    _replyDelayed = true;
    _delayedReplies.insert(++_lastDelayedReplyId, _currentCall);
    return _lastDelayedReplyId;
}

void KDBusService::finishDelayedReply(quint64 id, int exitValue, const QString &message)
{
    // Taking the call out means an id is answered once at most. An unknown or already used id
    // yields an invalid message, and nothing is sent.
    const auto call = _delayedReplies.take(id);
    if (call.type() == QDBusMessage::MethodCallMessage)
        QDBusConnection::sessionBus().send(call.createReply({exitValue, message}));
}

// The domain "9lives.example" and the name "My App" give "example._9lives.My_App"; an empty domain
// gives "local.My_App".
QString KDBusService::serviceNameFor(const QString &organizationDomain, const QString &applicationName)
{
    auto parts = organizationDomain.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    std::reverse(parts.begin(), parts.end());
    // A bus name needs two elements at least.
    if (parts.isEmpty())
        parts.append(QStringLiteral("local"));
    parts.append(applicationName);
    // Bus names allow letters, digits, "_" and "-" between the dots, and no element may start
    // with a digit.
    for (auto &part : parts) {
        for (auto &c : part) {
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') && c != QLatin1Char('-'))
                c = QLatin1Char('_');
        }
        if (!part.isEmpty() && part.front().isDigit())
            part.prepend(QLatin1Char('_'));
    }
    return parts.join(QLatin1Char('.'));
}

void KDBusService::handOverAndExit()
{
    auto call = QDBusMessage::createMethodCall(_serviceName, objectPath, QString::fromLatin1(interfaceName),
                                               QStringLiteral("CommandLine"));
    call << QCoreApplication::arguments() << QDir::currentPath();
    const auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, handOverTimeoutMs);
    // A timeout and a refusal by the adaptor both arrive as error messages and end here. The count
    // of two matches the exit value and message that the adaptor sends.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        writeToStandardError(QStringLiteral("The running instance of %1 did not answer: %2\n")
                                     .arg(QCoreApplication::applicationName(), reply.errorMessage()));
        std::exit(1);
    }
    const int exitValue = reply.arguments().at(0).toInt();
    const QString message = reply.arguments().at(1).toString();
    qCDebug(lcDBusService) << "Handed the arguments to the running instance, which answered" << exitValue;
    // The text is written as it came, so a handler that wants a line break at the end has to
    // include it.
    if (!message.isEmpty() && exitValue == 0) {
        const QByteArray bytes = message.toUtf8();
        std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
    } else if (!message.isEmpty()) {
        writeToStandardError(message);
    }
    std::fflush(stdout);
    // The parent process sees only the low eight bits: 3 arrives as 3, but 256 as 0.
    std::exit(exitValue);
}

#include "kdbusservice.moc"

// Registers as a unique application and reports on standard output what it receives:
// "registered <name>" or "failed <error>" once, then one line per second start,
// "activate <working directory>|<argument>|<argument>...". A second start whose last argument
// is "quit" ends the first. The first instance answers every second start with the exit value
// and message found in HELPER_EXIT_VALUE and HELPER_EXIT_MESSAGE; with HELPER_DELAY_MS set, that
// many milliseconds after the request, through a delayed reply.
#include "kdbusservice.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

void print(const QString &line)
{
    std::fputs(qUtf8Printable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationDomain(QStringLiteral("helper.example"));
    QCoreApplication::setApplicationName(QStringLiteral("KDBusServiceHelper"));

    const auto options = qEnvironmentVariableIsSet("HELPER_NO_EXIT_ON_FAILURE")
            ? KDBusService::Unique | KDBusService::NoExitOnFailure
            : KDBusService::StartupOptions(KDBusService::Unique);
    KDBusService service(options);
    if (!service.isRegistered()) {
        print(QStringLiteral("failed ") + service.errorMessage());
        return 3;
    }
    print(QStringLiteral("registered ") + service.serviceName());

    QObject::connect(&service, &KDBusService::activateRequested, &app,
                     [&](const QStringList &arguments, const QString &workingDirectory) {
                         print(QStringLiteral("activate ") + workingDirectory + QLatin1Char('|')
                               + arguments.join(QLatin1Char('|')));
                         const int exitValue = qEnvironmentVariableIntValue("HELPER_EXIT_VALUE");
                         const QString message = qEnvironmentVariable("HELPER_EXIT_MESSAGE");
                         if (arguments.last() == QLatin1String("quit")) {
                             QCoreApplication::quit();
                             return;
                         }
                         if (qEnvironmentVariableIsSet("HELPER_DELAY_MS")) {
                             const quint64 reply = service.delayReply();
                             QTimer::singleShot(qEnvironmentVariableIntValue("HELPER_DELAY_MS"), &service,
                                                [&service, reply, exitValue, message] {
                                                    service.finishDelayedReply(reply, exitValue, message);
                                                });
                             return;
                         }
                         service.setExitValue(exitValue);
                         service.setExitMessage(message);
                     });
    return app.exec();
}

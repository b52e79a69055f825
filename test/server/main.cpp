// Serves a local folder's tree from the test server model on loopback, for trying the client
// by hand and for end-to-end tests of the program.

#include "foldermirror.h"
#include "loopbackserver.h"
#include "pushserver.h"
#include "server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>

#include <csignal>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

using namespace HKV::TestServer;

namespace {
// The handler writes to the second end and a notifier in the event loop watches the first. The
// handlers are installed only once the pipe exists, so they never see the -1.
int quitPipe[2] = {-1, -1};

// Runs in signal context, where Qt must not be called; write() is among the few functions allowed
// there.
void requestQuit(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = write(quitPipe[1], &byte, 1);
}

// SIGUSR1 asks for the request count; the handler only wakes the event loop through this pair.
int countSignalPipe[2] = {-1, -1};

// Writes to the first end and the event loop reads from the second, the reverse of quitPipe; a
// socket pair carries data both ways.
void onCountSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(countSignalPipe[0], &byte, 1);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parvell-testserver"));
    // Writing to a peer that has closed then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Made before the options, because the help texts and defaults below quote values from its
    // model.
    Server server;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves a folder's tree over WebDAV on loopback."));
    parser.addHelpOption();
    const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("Folder whose tree is served."),
                                    QStringLiteral("path"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port (0: any free one)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption tls(QStringLiteral("tls"), QStringLiteral("Serve https under a fresh test authority."));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("User name."), QStringLiteral("name"),
                                  QStringLiteral("alice"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Password."),
                                      QStringLiteral("password"), QStringLiteral("secret"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          QStringLiteral("File whose first line is the password (kept off the "
                                                         "command line, where every user could read it)."),
                                          QStringLiteral("file"));
    const QCommandLineOption noAuth(QStringLiteral("no-auth"), QStringLiteral("Accept requests without credentials."));
    const QCommandLineOption basePath(QStringLiteral("base-path"), QStringLiteral("Path of the server below the host."),
                                      QStringLiteral("path"));
    const QCommandLineOption noLog(QStringLiteral("no-log"),
                                   QStringLiteral("Keep no request log, only its counts (long runs)."));
    const QCommandLineOption push(QStringLiteral("push"), QStringLiteral("Offer push notifications over a WebSocket."));
    const QCommandLineOption checksum(
            QStringLiteral("checksum"),
            QStringLiteral("Serve the folder's files with checksums of this type (SHA1, MD5)."),
            QStringLiteral("type"));
    // The model counts in milliseconds, the option in seconds.
    const QString idleDefault = QString::number(server.model.idleTimeoutMs / 1000.0);
    const QCommandLineOption idleTimeout(
            QStringLiteral("idle-timeout"),
            QStringLiteral("Seconds after which a silent connection is closed (default %1).").arg(idleDefault),
            QStringLiteral("seconds"), idleDefault);
    const QString capDefault = QString::number(server.model.maxConnections);
    const QCommandLineOption maxConnections(
            QStringLiteral("max-connections"),
            QStringLiteral("Connections open at once; more are closed at once (default %1).").arg(capDefault),
            QStringLiteral("count"), capDefault);
    const QCommandLineOption persist(
            QStringLiteral("persist"),
            QStringLiteral("Write every change back to --folder before answering, and keep etags and file ids "
                           "in <folder>.state, so that a restart serves what clients uploaded as they knew it; "
                           "large files are then served from the folder rather than held in memory."));
    const QCommandLineOption e2ee(QStringLiteral("e2ee"),
                                  QStringLiteral("Offer end-to-end encryption in this interface version (1.2, 2.0) "
                                                 "with its key and folder endpoints; keys, folder flags, metadata "
                                                 "and locks are kept in memory only."),
                                  QStringLiteral("version"));
    const QCommandLineOption delayedAcks(
            QStringLiteral("delayed-acks"),
            QStringLiteral("Leave the kernel's delayed acknowledgements as a real server has them: a request "
                           "body sent in several writes then waits up to 40 ms for each (benchmarks compare)."));
    parser.addOptions({folder, port, tls, user, password, noAuth, basePath, noLog, push, checksum, idleTimeout,
                       maxConnections, persist, passwordFile, e2ee, delayedAcks});
    // Prints the help or an error and exits by itself for --help or an unknown option, so the code
    // below sees only options it knows.
    parser.process(app);
    bool idleOk = false;
    bool maxOk = false;
    const double idleSeconds = parser.value(idleTimeout).toDouble(&idleOk);
    const int connectionCap = parser.value(maxConnections).toInt(&maxOk);
    // Zero is refused because a connection takes an interval of 0 as no time-out at all. The upper
    // bound of a day is 86400000 ms, which still fits an int.
    if (!idleOk || idleSeconds <= 0 || idleSeconds > 86400 || !maxOk || connectionCap < 1) {
        qCritical("--idle-timeout takes seconds above 0 and up to a day, --max-connections a count from 1");
        return 1;
    }

    QString userPassword = parser.value(password);
    // The file wins over --password when both are given.
    if (parser.isSet(passwordFile)) {
        QFile file(parser.value(passwordFile));
        if (!file.open(QIODevice::ReadOnly)) {
            qCritical("Cannot read the password file");
            return 1;
        }
        // readLine keeps the line end, which trimming removes; spaces around the password go as
        // well.
        userPassword = QString::fromUtf8(file.readLine()).trimmed();
    }

    // Handed to startLoopback below; the directory and everything in it are removed when main
    // returns.
    QTemporaryDir certificates;
    {
        ServerModel &model = server.model;
        // Another name becomes an account first and the default after that; the default's own name
        // only gets the new password.
        if (parser.value(user) != model.defaultUserId) {
            model.addUser(parser.value(user), userPassword);
            model.defaultUserId = parser.value(user);
        } else {
            model.defaultUser().password = userPassword;
        }
        model.requireAuthentication = !parser.isSet(noAuth);
        model.basePath = parser.value(basePath);
        // A tiny value must not round down to 0, which would turn the time-out off: 0.0004 s gives
        // 0 ms, raised to 1.
        model.idleTimeoutMs = qMax(1, qRound(idleSeconds * 1000));
        model.maxConnections = connectionCap;
        model.delayedAcks = parser.isSet(delayedAcks);
        if (parser.isSet(e2ee))
            model.setEndToEndEncryption(parser.value(e2ee));
        // An unreadable folder ends the program before it listens, rather than serving an empty
        // tree.
        if (parser.isSet(folder) && !model.files().importFolder(parser.value(folder))) {
            qCritical("Cannot read the folder %s", qPrintable(parser.value(folder)));
            return 1;
        }
        if (parser.isSet(checksum)) {
            const QByteArray type = parser.value(checksum).toUtf8();
            RemoteTree &files = model.files();
            // Runs over the imported tree once, before anything is served; directories get no
            // checksum. The stored form is the type, a colon and the digest, as in "SHA1:"
            // followed by what checksumOf returns.
            for (const QString &path : files.allPaths()) {
                RemoteItem *item = files.find(path);
                if (!item->isDirectory)
                    item->checksum = type + ':' + RemoteTree::checksumOf(item->content, type);
            }
        }
    }
    // The mirror writes back to the served folder, so without one there is nowhere to write.
    if (parser.isSet(persist) && !parser.isSet(folder)) {
        qCritical("--persist needs --folder");
        return 1;
    }
    // Stays null without --persist. Declared after the server, so it is destroyed before the model
    // it was given.
    std::unique_ptr<FolderMirror> mirror;
    if (parser.isSet(persist))
        mirror = std::make_unique<FolderMirror>(server.model, parser.value(folder));

    // SIGTERM and SIGINT end the event loop, so that the mirror is written a last time.
    if (pipe(quitPipe) == 0) {
        // A signal that comes before app.exec() is not lost: its byte waits in the pipe until the
        // loop looks, whereas a quit() called that early would have no effect. The byte needs no
        // reading, as the first one already ends the program.
        auto *notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGTERM, requestQuit);
        std::signal(SIGINT, requestQuit);
    }

    QTextStream out(stdout);
    const bool https = parser.isSet(tls);
    if (!server.startLoopback(https, certificates.path(), parser.value(port).toUShort())) {
        // The loopback server may not exist after a failed start, so it is checked before its
        // error is asked for.
        qCritical("Cannot listen: %s", qPrintable(server.loopback() ? server.loopback()->errorString() : QString()));
        return 1;
    }
    if (parser.isSet(push) && !server.startPush()) {
        qCritical("Cannot start the push service");
        return 1;
    }
    if (parser.isSet(noLog))
        server.log.setKeepEntries(false);
    // Benchmarks count a client's requests: on SIGUSR1 the total so far goes to stdout.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, countSignalPipe) == 0) {
        auto *notifier = new QSocketNotifier(countSignalPipe[1], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&server, &out] {
            // Takes one byte per activation: if two are waiting, the notifier fires again and a
            // second line is printed.
            char byte = 0;
            [[maybe_unused]] const ssize_t got = ::read(countSignalPipe[1], &byte, 1);
            out << "Requests " << server.log.total() << '\n';
            // Output to a pipe or file is buffered, and a program waiting for the count would not
            // see it without this.
            out.flush();
        });
        // Installed only after the pair exists; without it SIGUSR1 keeps its default action, which
        // ends the process.
        std::signal(SIGUSR1, onCountSignal);
    }
    // Printed after listening has begun, so the URL has the real port even when 0 was asked for,
    // and a script that reads this line can connect.
    out << "Serving " << server.loopbackUrl().toString() << '\n';
    out << "WebDAV " << server.davUrl(server.loopbackUrl()).toString() << '\n';
    if (https)
        out << "CA " << server.certificates().caFile() << '\n';
    if (server.push())
        out << "Push " << server.push()->url().toString() << '\n';
    // Must come before the event loop, or the lines could stay in the buffer for as long as the
    // server runs.
    out.flush();
    const int result = app.exec();
    // The event loop has ended, so no further request is handled and this last write has the final
    // state of the tree.
    if (mirror)
        mirror->write();
    return result;
}

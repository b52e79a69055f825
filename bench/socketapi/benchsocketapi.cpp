// The file-manager socket under load, beside bare Unix-socket echoes of the same lines in the
// same run: RETRIEVE_FILE_STATUS round trips on a sync folder of 100 000 journal records, and the
// status pushes to 5 listeners while a folder syncs 10 000 items from the in-process test server.
// The clients are plain POSIX sockets on threads of their own, one request in flight each, as a
// file manager's extension asks; the client's socket server runs on the main thread's event loop
// as in the program. Every answer is checked before a figure is printed.

#include "accountstate.h"
#include "benchhome.h"
#include "benchmedian.h"
#include "configfile.h"
#include "excludedfiles.h"
#include "folder.h"
#include "folderman.h"
#include "networktestutil.h"
#include "server.h"
#include "socketapi.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "theme.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace HKV;

namespace {

struct Options
{
    int records = 100000;
    int requests = 10000;
    int items = 10000;
    int listeners = 5;
    int repetitions = 5;
};

// Directories of the folders, 100 of them, so that pushes go to several watched directories.
constexpr int directories = 100;

QString recordPath(int i)
{
    return QStringLiteral("d%1/f%2.txt").arg(i % directories, 2, 10, QLatin1Char('0')).arg(i / directories);
}

// Every seventh record is a share, so that both words of a synced file come back.
bool isShared(int i)
{
    return i % 7 == 3;
}

// The event loop runs until the condition holds or the time is up.
bool waitFor(const std::function<bool()> &condition, int seconds = 600)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A file-manager extension's end of the socket: blocking reads and writes of whole lines.
class LineClient
{
public:
    LineClient() = default;
    LineClient(const LineClient &) = delete;
    LineClient &operator=(const LineClient &) = delete;
    ~LineClient()
    {
        if (_fd >= 0)
            ::close(_fd);
    }

    bool connectTo(const QByteArray &path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof(address.sun_path))
            return false;
        std::copy(path.cbegin(), path.cend(), address.sun_path);
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return _fd >= 0 && ::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    void adopt(int fd) { _fd = fd; }
    int fd() const { return _fd; }

    bool writeAll(const QByteArray &bytes) const { return ::writeAll(_fd, bytes); }

    // The next line without its newline; false when the stream ends first.
    bool readLine(QByteArray *line)
    {
        for (;;) {
            const qsizetype end = _buffer.indexOf('\n', _start);
            if (end >= 0) {
                *line = _buffer.mid(_start, end - _start);
                _start = end + 1;
                return true;
            }
            _buffer.remove(0, _start);
            _start = 0;
            char chunk[65536];
            const ssize_t n = ::read(_fd, chunk, sizeof(chunk));
            if (n <= 0)
                return false;
            _buffer.append(chunk, n);
        }
    }

    // Reads up to the line that starts with the prefix; the lines before it go to skipped.
    bool readUntil(const QByteArray &prefix, QList<QByteArray> *skipped = nullptr)
    {
        QByteArray line;
        while (readLine(&line)) {
            if (line.startsWith(prefix))
                return true;
            if (skipped)
                skipped->append(line);
        }
        return false;
    }

private:
    int _fd = -1;
    QByteArray _buffer;
    qsizetype _start = 0;
};

// Runs work on a thread of its own while the main thread's event loop serves the socket.
template<class Work>
auto besideEventLoop(Work work)
{
    decltype(work()) result{};
    QEventLoop loop;
    std::thread thread([&] {
        result = work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    thread.join();
    return result;
}

struct Lines
{
    QList<QByteArray> requests;
    QList<QByteArray> replies;
    QByteArray replyBytes() const { return replies.join('\n') + '\n'; }
};

struct Timing
{
    double seconds = 0;
    QString error;
};

// One request at a time, each reply read and compared before the next request goes out. The
// fence comes first: what the server sends a new client (its folders) is read past.
Timing roundTrips(LineClient &client, const Lines &lines, const QByteArray &fence, const QByteArray &fenceReply)
{
    if (!client.writeAll(fence + '\n') || !client.readUntil(fenceReply))
        return {0, QStringLiteral("no answer to the first request")};
    QElapsedTimer timer;
    timer.start();
    QByteArray line;
    for (qsizetype i = 0; i < lines.requests.size(); ++i) {
        if (!client.writeAll(lines.requests.at(i) + '\n') || !client.readLine(&line))
            return {0, QStringLiteral("the connection ended at request %1").arg(i)};
        if (line != lines.replies.at(i)) {
            return {0,
                    QStringLiteral("request %1 \"%2\" was answered \"%3\", not \"%4\"")
                            .arg(i)
                            .arg(QString::fromUtf8(lines.requests.at(i)), QString::fromUtf8(line),
                                 QString::fromUtf8(lines.replies.at(i)))};
        }
    }
    return {timer.nsecsElapsed() / 1e9, QString()};
}

// The floor: a server thread that writes back each line it reads, one write a line as the
// socket server answers, with nothing else in the way.
class BareEchoServer
{
public:
    explicit BareEchoServer(const QByteArray &path)
        : _path(path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::copy(path.cbegin(), path.cend(), address.sun_path);
        ::unlink(path.constData());
        _listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(_listening, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
            || ::listen(_listening, 4) != 0)
            return;
        _thread = std::thread([this] { serve(); });
    }
    ~BareEchoServer()
    {
        if (_thread.joinable())
            _thread.join();
        ::close(_listening);
        ::unlink(_path.constData());
    }

private:
    // One connection at a time, until the client goes.
    void serve()
    {
        LineClient peer;
        peer.adopt(::accept4(_listening, nullptr, nullptr, SOCK_CLOEXEC));
        QByteArray line;
        while (peer.readLine(&line)) {
            if (!peer.writeAll(line + '\n'))
                break;
        }
    }

    QByteArray _path;
    int _listening = -1;
    std::thread _thread;
};

// Qt's local socket on the main event loop writing back each line: the socket server's transport
// without its dispatch, to tell the two apart.
class QtEchoServer : public QObject
{
public:
    // With work, each line goes through it first (the dispatch into a buffer, say).
    explicit QtEchoServer(const QString &path, std::function<void(const QByteArray &)> work = {})
    {
        QLocalServer::removeServer(path);
        _server.setSocketOptions(QLocalServer::UserAccessOption);
        _server.listen(path);
        connect(&_server, &QLocalServer::newConnection, this, [this, work] {
            QLocalSocket *socket = _server.nextPendingConnection();
            connect(socket, &QIODevice::readyRead, socket, [socket, work] {
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine();
                    if (work)
                        work(line);
                    socket->write(line);
                }
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        });
    }

private:
    QLocalServer _server;
};

// One server the same client measures: its round trips, one repetition a call.
struct Contender
{
    enum Serving { MainLoop, BareThread };

    const char *name;
    QByteArray path;
    const Lines *lines;
    QByteArray fenceReply;
    Serving serving;
    std::vector<double> seconds{};

    Timing measure() const
    {
        const auto run = [this] {
            LineClient client;
            return client.connectTo(path) ? roundTrips(client, *lines, "VERSION", fenceReply)
                                          : Timing{0, QStringLiteral("cannot connect")};
        };
        if (serving == MainLoop)
            return besideEventLoop(run);
        // The bare echo serves one connection and ends with it.
        BareEchoServer bare(path);
        return run();
    }
};

struct PushListener
{
    LineClient client;
    std::thread thread;
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    qint64 statusLines = 0;
    QList<QByteArray> statusInOrder;
    QHash<QByteArray, QByteArray> lastWord; // path: the word of its last STATUS line
    QString error;

    // Asks about one file of each directory, so that their changes are pushed to this client,
    // then collects what comes until the fence that follows the sync.
    void run(const QStringList &watchedFiles)
    {
        QByteArray asks = "VERSION\n";
        for (const QString &file : watchedFiles)
            asks += "RETRIEVE_FILE_STATUS:" + file.toUtf8() + '\n';
        asks += "VERSION\n";
        QList<QByteArray> answers;
        if (!client.writeAll(asks) || !client.readUntil("VERSION:") || !client.readUntil("VERSION:", &answers)) {
            error = QStringLiteral("no answer to the status requests");
        } else if (answers.size() != watchedFiles.size()) {
            error = QStringLiteral("%1 answers to %2 status requests").arg(answers.size()).arg(watchedFiles.size());
        }
        ready = true;
        QByteArray line;
        while (error.isEmpty()) {
            if (!client.readLine(&line)) {
                error = QStringLiteral("the connection ended before the fence");
                break;
            }
            if (line.startsWith("VERSION:"))
                break;
            if (!line.startsWith("STATUS:"))
                continue;
            ++statusLines;
            statusInOrder.append(line);
            const qsizetype colon = line.indexOf(':', 7);
            lastWord.insert(line.mid(colon + 1), line.mid(7, colon - 7));
        }
        done = true;
    }
};

struct SyncRun
{
    double seconds = 0;
    QString error;
};

// A fresh folder of the manager below remote, synced once from the server's items.
SyncRun syncFolder(AccountState *state, const QString &root, const QString &name, int items,
                   std::vector<std::unique_ptr<PushListener>> *listeners)
{
    const QString localPath = root + QLatin1Char('/') + name + QLatin1Char('/');
    QDir().mkpath(localPath);
    FolderDefinition definition;
    definition.alias = name;
    definition.localPath = localPath;
    definition.targetPath = QLatin1Char('/') + name;
    Folder *folder = FolderMan::instance()->addFolder(state, definition);
    if (!folder)
        return {0, QStringLiteral("no folder %1").arg(name)};
    if (!waitFor([folder] { return !folder->isBusy(); }))
        return {0, QStringLiteral("folder %1 stays busy").arg(name)};

    const QString socketPath = FolderMan::instance()->socketApi()->socketPath();
    QStringList watched;
    for (int d = 0; d < directories; ++d)
        watched.append(localPath + recordPath(d));
    for (auto &listener : *listeners) {
        if (!listener->client.connectTo(QFile::encodeName(socketPath)))
            return {0, QStringLiteral("a listener cannot connect")};
        listener->thread = std::thread([&listener, watched] { listener->run(watched); });
    }
    const auto allOf = [listeners](auto member) {
        return std::all_of(listeners->cbegin(), listeners->cend(),
                           [member](const auto &l) { return ((*l).*member).load(); });
    };
    if (!waitFor([&] { return allOf(&PushListener::ready); }))
        return {0, QStringLiteral("the listeners are not ready")};

    bool finished = false;
    SyncResult result;
    const QMetaObject::Connection connection
            = QObject::connect(folder, &Folder::syncFinished, folder, [&](const SyncResult &r) {
                  result = r;
                  finished = true;
              });
    QElapsedTimer timer;
    timer.start();
    folder->startSync();
    if (!waitFor([&] { return finished; }))
        return {0, QStringLiteral("the sync of %1 does not end").arg(name)};
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(connection);

    // Everything pushed during the sync comes before the answer to this request.
    for (auto &listener : *listeners)
        listener->client.writeAll("VERSION\n");
    const bool collected = waitFor([&] { return allOf(&PushListener::done); });
    for (auto &listener : *listeners)
        listener->thread.join();
    if (!collected)
        return {0, QStringLiteral("the listeners did not get the fence")};
    if (result.status() != SyncResult::Success)
        return {0,
                QStringLiteral("the sync of %1 failed: %2").arg(name, result.errorStrings().join(QLatin1String("; ")))};

    qint64 files = 0;
    for (QDirIterator it(localPath, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++files;
    if (files != items)
        return {0, QStringLiteral("%1 files of %2 arrived in %3").arg(files).arg(items).arg(name)};
    for (const auto &listener : *listeners) {
        if (!listener->error.isEmpty())
            return {0, listener->error};
        for (int i = 0; i < items; ++i) {
            const QByteArray word = listener->lastWord.value((localPath + recordPath(i)).toUtf8());
            if (word != "OK")
                return {0,
                        QStringLiteral("a listener's last status of %1 is \"%2\", not OK")
                                .arg(recordPath(i), QString::fromUtf8(word))};
        }
    }
    return {seconds, QString()};
}

// The floor of the pushes: the same lines written to as many bare sockets, each read on a
// thread of its own as the listeners read.
double barePushes(const QList<QByteArray> &lines, int listeners)
{
    QByteArray bytes;
    for (const QByteArray &line : lines)
        bytes += line + '\n';
    std::vector<std::array<int, 2>> pairs(listeners);
    for (auto &pair : pairs)
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data());
    std::vector<std::thread> readers;
    QElapsedTimer timer;
    timer.start();
    for (const auto &pair : pairs) {
        readers.emplace_back([fd = pair[1], expected = bytes.size()] {
            LineClient reader;
            reader.adopt(fd);
            QByteArray line;
            qsizetype received = 0;
            while (received < expected && reader.readLine(&line))
                received += line.size() + 1;
        });
    }
    for (const QByteArray &line : lines) {
        const QByteArray withBreak = line + '\n';
        for (const auto &pair : pairs)
            writeAll(pair[0], withBreak);
    }
    for (auto &reader : readers)
        reader.join();
    const double seconds = timer.nsecsElapsed() / 1e9;
    for (const auto &pair : pairs)
        ::close(pair[0]);
    return seconds;
}

// Microseconds a request of each step of the status answer, over the same requests: where the
// dispatch's time goes.
struct Step
{
    const char *name;
    std::function<void(const QByteArray &request)> run;
};

void printBreakdown(const QList<QByteArray> &requests, Folder *folder, SocketApi *api)
{
    const QString root = folder->path();
    SyncEngine &engine = folder->syncEngine();
    QBuffer output;
    output.open(QIODevice::ReadWrite);
    SocketListener listener(&output);
    const auto pathOf
            = [](const QByteArray &request) { return QString::fromUtf8(request.mid(request.indexOf(':') + 1)); };
    const std::vector<Step> steps = {
            {"decode: trim, UTF-8, NFC",
             [](const QByteArray &request) {
                 QString::fromUtf8(request.trimmed()).normalized(QString::NormalizationForm_C);
             }},
            {"handler lookup by signature",
             [api](const QByteArray &) {
                 api->metaObject()->indexOfMethod("command_RETRIEVE_FILE_STATUS(QString,SocketListener*)");
             }},
            {"FileData::get", [&](const QByteArray &request) { SocketApi::FileData::get(pathOf(request)); }},
            {"exclude check of the tracker",
             [&](const QByteArray &request) {
                 engine.excludedFiles().isExcluded(pathOf(request), engine.localPath(), engine.ignoreHiddenFiles());
             }},
            {"journal record",
             [&](const QByteArray &request) {
                 SyncJournalFileRecord record;
                 folder->journalDb()->getFileRecord(pathOf(request).mid(root.size()), &record);
             }},
            // What the status asks the journal for: the permissions of the record alone.
            {"journal permissions",
             [&](const QByteArray &request) {
                 bool found = false;
                 RemotePermissions permissions;
                 folder->journalDb()->getFileRecordRemotePerm(pathOf(request).mid(root.size()).toUtf8(), &found,
                                                              &permissions);
             }},
            {"tracker status (exclude + perms)",
             [&](const QByteArray &request) {
                 engine.syncFileStatusTracker().fileStatus(pathOf(request).mid(root.size()));
             }},
            {"reply line written",
             [&](const QByteArray &request) { listener.sendMessage(QString::fromUtf8(request)); }},
    };
    std::printf("  where a dispatch's time goes, us a request:\n");
    for (const Step &step : steps) {
        QElapsedTimer timer;
        timer.start();
        for (const QByteArray &request : requests)
            step.run(request);
        std::printf("    %-32s %8.2f\n", step.name, timer.nsecsElapsed() / 1e3 / requests.size());
    }
}

int fail(const QString &message)
{
    std::printf("The run does not count: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    useOwnHome(home);
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.warning=false\nqt.*=false"));

    QCommandLineParser parser;
    parser.addHelpOption();
    Options options;
    const QCommandLineOption records(QStringLiteral("records"), QStringLiteral("Journal records of the folder."),
                                     QStringLiteral("count"), QString::number(options.records));
    const QCommandLineOption requests(QStringLiteral("requests"), QStringLiteral("Round trips a repetition."),
                                      QStringLiteral("count"), QString::number(options.requests));
    const QCommandLineOption items(QStringLiteral("items"), QStringLiteral("Items of the synced folder."),
                                   QStringLiteral("count"), QString::number(options.items));
    const QCommandLineOption listeners(QStringLiteral("listeners"), QStringLiteral("Clients receiving pushes."),
                                       QStringLiteral("count"), QString::number(options.listeners));
    const QCommandLineOption repetitions(QStringLiteral("repetitions"),
                                         QStringLiteral("Repetitions of the round trips (median)."),
                                         QStringLiteral("count"), QString::number(options.repetitions));
    // For a profiler: the socket server's round trips alone, nothing beside them.
    const QCommandLineOption socketOnly(QStringLiteral("socket-only"),
                                        QStringLiteral("Only the socket server's round trips, no figures."));
    parser.addOptions({records, requests, items, listeners, repetitions, socketOnly});
    parser.process(app);
    options.records = parser.value(records).toInt();
    options.requests = std::min(parser.value(requests).toInt(), options.records);
    options.items = parser.value(items).toInt();
    options.listeners = parser.value(listeners).toInt();
    options.repetitions = std::max(1, parser.value(repetitions).toInt());

    // The list the installed program finds in its system folder, as the user's own here.
    const ConfigFile config;
    QDir().mkpath(config.configPath());
    if (!QFile::copy(QStringLiteral(SYSTEM_EXCLUDE_LIST), config.excludeFile(ConfigFile::UserScope)))
        return fail(QStringLiteral("cannot copy the exclude list"));

    TestServer::Server server;
    AccountStatePtr state(new AccountState(NetworkTest::inProcessAccount(server)));
    QCoreApplication::processEvents();
    waitFor([&] { return !state->isValidatorRunning(); });
    state->setState(AccountState::Connected);
    // Only the runs started here: a scheduled one would take the records of files not on disk.
    FolderMan *manager = FolderMan::instance();
    manager->setSyncEnabled(false);
    SocketApi *api = manager->socketApi();
    if (!api || !api->isListening())
        return fail(QStringLiteral("the socket server does not listen"));

    // The folder of the round trips: records only, as the journal of a large synced tree has them.
    const QString localPath = home.path() + QStringLiteral("/large/");
    QDir().mkpath(localPath);
    FolderDefinition definition;
    definition.alias = QStringLiteral("large");
    definition.localPath = localPath;
    definition.targetPath = QStringLiteral("/large");
    Folder *large = manager->addFolder(state.data(), definition);
    if (!large)
        return fail(QStringLiteral("no folder for the records"));
    SyncJournalDb *journal = large->journalDb();
    journal->commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    for (int d = 0; d < directories; ++d) {
        SyncJournalFileRecord record;
        record._path = recordPath(d).section(QLatin1Char('/'), 0, 0).toUtf8();
        record._type = VAzerEnums::ItemTypeDirectory;
        record._modtime = 1700000000;
        record._etag = "d" + QByteArray::number(d);
        record._fileId = QByteArray::number(d).rightJustified(8, '0') + "dir";
        record._remotePerm = RemotePermissions::fromDbValue("RGDNVCK");
        journal->setFileRecord(record);
    }
    for (int i = 0; i < options.records; ++i) {
        SyncJournalFileRecord record;
        record._path = recordPath(i).toUtf8();
        record._type = VAzerEnums::ItemTypeFile;
        record._inode = quint64(1000 + i);
        record._modtime = 1700000000 + i;
        record._fileSize = 100 + i;
        record._etag = "e" + QByteArray::number(i);
        record._fileId = QByteArray::number(i + 1000).rightJustified(8, '0') + "ocbench";
        record._remotePerm = RemotePermissions::fromDbValue(isShared(i) ? "SRGDNVW" : "RGDNVW");
        record._checksumHeader = "SHA1:" + QByteArray::number(i, 16).rightJustified(40, '0');
        journal->setFileRecord(record);
    }
    journal->commit(QStringLiteral("bench"), false);

    // Requests spread over the records, each answered with its word and the path as asked.
    Lines status;
    const int step = std::max(1, options.records / options.requests);
    for (int n = 0; n < options.requests; ++n) {
        const int i = (n * step + n % step) % options.records;
        const QByteArray path = (localPath + recordPath(i)).toUtf8();
        status.requests.append("RETRIEVE_FILE_STATUS:" + path);
        status.replies.append(QByteArray(isShared(i) ? "STATUS:OK+SWM:" : "STATUS:OK:") + path);
    }
    // The echoes answer the same requests with the lines themselves.
    Lines echo;
    echo.requests = status.requests;
    echo.replies = status.requests;

    // The dispatch alone, without a socket: where the socket server's time goes.
    {
        QBuffer output;
        output.open(QIODevice::ReadWrite);
        const auto listener = QSharedPointer<SocketListener>::create(&output);
        for (const QByteArray &request : std::as_const(status.requests))
            api->handleLine(request + '\n', listener);
        if (output.data() != status.replyBytes())
            return fail(QStringLiteral("the dispatch's answers are wrong"));
    }

    const QString qtEchoPath = home.path() + QStringLiteral("/qt-echo");
    QtEchoServer qtEcho(qtEchoPath);
    const QString dispatchingEchoPath = home.path() + QStringLiteral("/qt-echo-dispatching");
    QBuffer sink;
    sink.open(QIODevice::ReadWrite);
    const auto sinkListener = QSharedPointer<SocketListener>::create(&sink);
    QtEchoServer dispatchingEcho(dispatchingEchoPath, [&](const QByteArray &line) {
        sink.seek(0);
        api->handleLine(line, sinkListener);
    });
    // The first is the one measured, the second its floor; the others tell the parts apart.
    std::vector<Contender> contenders = {
            {"socket server", QFile::encodeName(api->socketPath()), &status,
             "VERSION:" + Theme::instance()->version().toUtf8(), Contender::MainLoop},
            {"bare Unix-socket echo (floor)", QFile::encodeName(home.path() + QStringLiteral("/bare-echo")), &echo,
             "VERSION", Contender::BareThread},
            {"Qt local-socket echo, main loop", QFile::encodeName(qtEchoPath), &echo, "VERSION", Contender::MainLoop},
            {"Qt echo, dispatching each line too", QFile::encodeName(dispatchingEchoPath), &echo, "VERSION",
             Contender::MainLoop},
    };
    if (parser.isSet(socketOnly))
        contenders.resize(1);
    std::vector<double> dispatchSeconds;
    // Interleaved, so that load on a shared machine falls on all alike.
    for (int r = 0; r < options.repetitions; ++r) {
        for (Contender &contender : contenders) {
            const Timing timing = contender.measure();
            if (!timing.error.isEmpty())
                return fail(QString::fromLatin1(contender.name) + QStringLiteral(": ") + timing.error);
            contender.seconds.push_back(timing.seconds);
        }
        QBuffer output;
        output.open(QIODevice::ReadWrite);
        const auto listener = QSharedPointer<SocketListener>::create(&output);
        QElapsedTimer timer;
        timer.start();
        for (const QByteArray &request : std::as_const(status.requests))
            api->handleLine(request + '\n', listener);
        dispatchSeconds.push_back(timer.nsecsElapsed() / 1e9);
    }

    if (parser.isSet(socketOnly))
        return 0;
    const auto rate = [&](const std::vector<double> &seconds) { return options.requests / median(seconds); };
    std::printf("%d RETRIEVE_FILE_STATUS round trips on a folder of %d journal records, median of %d:\n",
                options.requests, options.records, options.repetitions);
    std::printf("  %-34s %10s %12s\n", "", "trips/s", "us a trip");
    const auto row = [&](const char *name, double perSecond) {
        std::printf("  %-34s %10.0f %12.1f\n", name, perSecond, 1e6 / perSecond);
    };
    for (const Contender &contender : contenders)
        row(contender.name, rate(contender.seconds));
    row("dispatch alone, no socket", rate(dispatchSeconds));
    const double ratio = rate(contenders[0].seconds) / rate(contenders[1].seconds);
    std::printf("  ratio to the floor: %.2fx (%s at >= 0.5)\n", ratio, ratio >= 0.5 ? "met" : "missed");
    printBreakdown(status.requests, large, api);

    // Pushes: the same sync with listeners between two without, each of a tree of its own; the
    // runs without listeners are averaged, as a first run of the process is slower.
    const QStringList names = {QStringLiteral("quiet1"), QStringLiteral("heard"), QStringLiteral("quiet2")};
    for (const QString &name : names) {
        for (int i = 0; i < options.items; ++i)
            server.files().insertFile(name + QLatin1Char('/') + recordPath(i), "content " + QByteArray::number(i));
    }
    std::vector<std::unique_ptr<PushListener>> heardBy;
    for (int l = 0; l < options.listeners; ++l)
        heardBy.push_back(std::make_unique<PushListener>());
    std::vector<std::unique_ptr<PushListener>> none;
    double quiet = 0;
    double heard = 0;
    for (const QString &name : names) {
        const bool listened = name == QLatin1String("heard");
        const SyncRun run = syncFolder(state.data(), home.path(), name, options.items, listened ? &heardBy : &none);
        if (!run.error.isEmpty())
            return fail(run.error);
        (listened ? heard : quiet) += listened ? run.seconds : run.seconds / 2;
    }
    qint64 pushed = 0;
    for (const auto &listener : heardBy)
        pushed += listener->statusLines;
    const double bare = heardBy.empty() ? 0 : barePushes(heardBy.front()->statusInOrder, options.listeners);

    std::printf("\nStatus pushes during a sync of %d items to %d listeners:\n", options.items, options.listeners);
    std::printf("  sync without listeners  %8.2f s (mean of the runs before and after)\n", quiet);
    std::printf("  sync with listeners     %8.2f s (%+.1f%%)\n", heard, 100 * (heard - quiet) / quiet);
    const qint64 perListener = heardBy.empty() ? 0 : pushed / qint64(heardBy.size());
    std::printf("  STATUS lines pushed     %8lld (%lld a listener, %.1f an item), %.0f lines/s during the sync\n",
                pushed, perListener, double(perListener) / options.items, pushed / heard);
    if (pushed > 0) {
        std::printf("  the same lines to %d bare sockets: %.0f lines/s (the floor); the sync's extra time a "
                    "line: %.2f us\n",
                    options.listeners, pushed / bare, 1e6 * (heard - quiet) / pushed);
    }
    return 0;
}

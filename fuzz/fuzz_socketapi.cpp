// The line protocol of the file-manager socket: any bytes, split into lines as the socket reads
// them, go through the dispatcher and every command's handler, against the folder manager with
// one sync folder on the in-process test server (its journal holds synced files, a share, a
// lock, a conflict copy and a directory; a link inside it points outside). In the input, "%F"
// stands for the folder's path and "%O" for a directory outside it, so that inputs can reach
// both. Every reply is one line; a request about paths outside the folder gets no answer that
// tells anything about them (only errors, and the "NOP" words echoing the path as asked); the
// dialogs' signals name only paths inside the folder; nothing outside the folder, and no synced
// item, is deleted.

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "fuzzsupport.h"
#include "guiutility.h"
#include "networktestutil.h"
#include "server.h"
#include "socketapi.h"
#include "syncjournaldb.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cstdlib>

using namespace HKV;

namespace {

QString home;

// The folder's files: path, content, whether the journal knows it. The target puts back what a
// command deleted, so that later inputs find them again.
struct LocalFile
{
    const char *path;
    bool synced;
};
const LocalFile localFiles[] = {
        {"a.txt", true},
        {"dir/b.txt", true},
        {"shared.txt", true},
        {"locked.txt", true},
        {"a (conflicted copy 2024-01-01 120000).txt", false},
        {"unsynced.txt", false},
};
const char *const outsideFiles[] = {"sentinel.txt", "dir/b.txt", "a (conflicted copy 2024-01-01 120000).txt"};

struct Setup
{
    TestServer::Server server;
    AccountStatePtr state;
    Folder *folder = nullptr;
    SocketApi *api = nullptr;
    QString folderPath; // cleaned, no trailing "/"
    QString outsidePath;
    QStringList signalPaths; // of the dialogs' signals, since the last input
};

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

void addRecord(SyncJournalDb *journal, const QString &path, bool directory, const QByteArray &permissions)
{
    static int fileId = 100;
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = directory ? VAzerEnums::ItemTypeDirectory : VAzerEnums::ItemTypeFile;
    record._etag = "etag" + QByteArray::number(fileId);
    record._fileId = QByteArray::number(++fileId).rightJustified(8, '0') + "ocfuzz";
    record._modtime = 1700000000;
    record._remotePerm = RemotePermissions::fromDbValue(permissions);
    if (path == QLatin1String("locked.txt")) {
        record._lockstate._locked = true;
        record._lockstate._lockOwnerId = QStringLiteral("admin");
        record._lockstate._lockOwnerType = 0;
    }
    journal->setFileRecord(record);
}

void restoreFiles(const Setup &setup)
{
    for (const LocalFile &file : localFiles) {
        const QString path = setup.folderPath + QLatin1Char('/') + QString::fromUtf8(file.path);
        if (!QFileInfo::exists(path))
            writeFile(path, file.path);
    }
}

Setup &setup()
{
    static Setup *instance = [] {
        auto *s = new Setup;
        s->folderPath = home + QStringLiteral("/sync");
        s->outsidePath = home + QStringLiteral("/outside");
        for (const char *file : outsideFiles)
            writeFile(s->outsidePath + QLatin1Char('/') + QString::fromUtf8(file), "keep");
        // The sibling whose name starts with the folder's.
        writeFile(s->folderPath + QStringLiteral("2/x.txt"), "keep");
        QDir().mkpath(s->folderPath);
        QFile::link(s->outsidePath, s->folderPath + QStringLiteral("/link"));
        for (const LocalFile &file : localFiles)
            s->server.files().insertFile(QString::fromUtf8(file.path), file.path);

        s->state = AccountStatePtr(new AccountState(NetworkTest::inProcessAccount(s->server)));
        QElapsedTimer timer;
        timer.start();
        while (s->state->isValidatorRunning() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        s->state->setState(AccountState::Connected);

        FolderMan *manager = FolderMan::instance();
        // Commands schedule syncs; none runs, so the journal stays as made here.
        manager->setSyncEnabled(false);
        FolderDefinition definition;
        definition.alias = QStringLiteral("fuzz");
        definition.localPath = s->folderPath + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        s->folder = manager->addFolder(s->state.data(), definition);
        FUZZ_CHECK(s->folder);
        SyncJournalDb *journal = s->folder->journalDb();
        addRecord(journal, QStringLiteral("dir"), true, "RGDNVCK");
        for (const LocalFile &file : localFiles) {
            if (file.synced)
                addRecord(journal, QString::fromUtf8(file.path), false,
                          qstrcmp(file.path, "shared.txt") == 0 ? "SRGDNVW" : "RGDNVW");
        }
        journal->commit(QStringLiteral("fuzz"));
        restoreFiles(*s);

        s->api = manager->socketApi();
        FUZZ_CHECK(s->api);
        const auto record = [s](const QString &path) { s->signalPaths.append(path); };
        QObject::connect(s->api, &SocketApi::shareCommandReceived,
                         [record](const QString &path, const QByteArray &) { record(path); });
        QObject::connect(s->api, &SocketApi::governanceLabelsCommandReceived,
                         [record](const auto &, const QString &path, const QByteArray &) { record(path); });
        QObject::connect(s->api, &SocketApi::resolveConflictCommandReceived,
                         [record](const QString &conflicted, const QString &base, const QString &, const QString &) {
                             record(conflicted);
                             record(base);
                         });
        QObject::connect(s->api, &SocketApi::moveItemCommandReceived,
                         [record](const QString &path, const QString &target) {
                             record(path);
                             record(target);
                         });
        // No window and no browser: the boxes are confirmed, as a user who clicks yes would.
        Utility::setBrowserOpener([](const QUrl &) { return true; });
        Utility::setMessageBoxAnswerer(
                [](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons buttons) {
                    return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
                });
        return s;
    }();
    return *instance;
}

bool isInside(const Setup &s, const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    return clean == s.folderPath || clean.startsWith(s.folderPath + QLatin1Char('/'));
}

// Replies that name no path, or that tell nothing about the path they echo.
bool isNeutralReply(const QByteArray &reply, const QByteArray &echo)
{
    static const QList<QByteArray> pathless = {"ERROR:",
                                               "VERSION:",
                                               "STRING:",
                                               "GET_STRINGS:",
                                               "SHARE_MENU_TITLE:",
                                               "GET_MENU_ITEMS:BEGIN",
                                               "GET_MENU_ITEMS:END"};
    for (const QByteArray &prefix : pathless) {
        if (reply.startsWith(prefix))
            return true;
    }
    return reply == "STATUS:NOP:" + echo || reply == "SHARE:NOP:" + echo;
}

struct Request
{
    QByteArray command;
    QString argument;
    QByteArray replies;
};

void checkReplies(const Setup &s, const Request &request)
{
    const QByteArray echo = QDir::toNativeSeparators(request.argument).toUtf8();
    // Several paths in one argument are separated by the record separator.
    bool anyInside = false;
    for (const QString &path : request.argument.split(QChar(30)))
        anyInside = anyInside || isInside(s, path);
    if (request.replies.isEmpty())
        return;
    QByteArray replies = request.replies;
    replies.chop(1);
    for (const QByteArray &reply : replies.split('\n')) {
        if (reply.startsWith("STATUS:") || reply.startsWith("SHARE:"))
            FUZZ_CHECK(reply.endsWith(QByteArray(":" + echo)));
        if (!anyInside && !request.command.startsWith("ASYNC_") && !request.command.startsWith("V2/")
            && !isNeutralReply(reply, echo)) {
            std::fprintf(stderr, "A request about a path outside the folder, %s:%s, was answered %s\n",
                         request.command.constData(), qPrintable(request.argument), reply.constData());
            FUZZ_CHECK(isNeutralReply(reply, echo));
        }
    }
}

} // namespace

// The clipboard and the boxes of the commands need a GUI application.
QCoreApplication *makeFuzzApplication(int &count, char **arguments)
{
    home = makePrivateHome();
    return new QApplication(count, arguments);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Setup &s = setup();
    QBuffer output;
    output.open(QIODevice::ReadWrite);
    const auto listener = QSharedPointer<SocketListener>::create(&output);
    s.signalPaths.clear();

    QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    input.replace("%F", QFile::encodeName(s.folderPath)).replace("%O", QFile::encodeName(s.outsidePath));
    QList<Request> requests;
    QSet<QString> askedPaths;
    bool hydratesInside = false;
    qsizetype start = 0;
    qsizetype end;
    while ((end = input.indexOf('\n', start)) >= 0) {
        const QByteArray line = input.mid(start, end + 1 - start);
        start = end + 1;
        const QString text = QString::fromUtf8(line.trimmed()).normalized(QString::NormalizationForm_C);
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        Request request;
        request.command = text.left(colon).toUtf8().toUpper();
        // A command without ":" asks about the empty path.
        request.argument = colon >= 0 ? text.mid(colon + 1) : QString();
        askedPaths.insert(QDir::toNativeSeparators(request.argument));
        if (request.command == "V2/HYDRATE_FILE") {
            const QJsonObject arguments = QJsonDocument::fromJson(request.argument.toUtf8())
                                                  .object()
                                                  .value(QLatin1String("arguments"))
                                                  .toObject();
            hydratesInside = hydratesInside || isInside(s, arguments.value(QLatin1String("file")).toString());
        }
        const qint64 before = output.size();
        s.api->handleLine(line, listener);
        request.replies = output.data().mid(before);
        requests.append(request);
    }
    // The queued handlers, and the in-process server's answers to the requests they sent.
    const qint64 direct = output.size();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // For reproducing a finding: what the input was answered.
    static const bool trace = qEnvironmentVariableIsSet("FUZZ_TRACE");
    if (trace)
        std::fprintf(stderr, "%s", output.data().constData());
    QByteArray replies = output.data();
    FUZZ_CHECK(replies.isEmpty() || replies.endsWith('\n'));
    replies.chop(1);
    for (const QByteArray &reply : replies.split('\n')) {
        FUZZ_CHECK(!reply.contains('\r'));
        if (reply.startsWith("STATUS:")) {
            const QByteArray afterWord = reply.mid(reply.indexOf(':', 7) + 1);
            FUZZ_CHECK(askedPaths.contains(QString::fromUtf8(afterWord)));
        }
        FUZZ_CHECK(!reply.startsWith("REGISTER_PATH:") && !reply.startsWith("UNREGISTER_PATH:"));
    }
    for (const Request &request : std::as_const(requests))
        checkReplies(s, request);
    // Only the hydration answers later, and never with success for a file outside the folder.
    for (const QByteArray &reply : output.data().mid(direct).split('\n')) {
        FUZZ_CHECK(reply.isEmpty() || reply.startsWith("V2/") || reply.startsWith("REJECT|")
                   || reply.startsWith("ERROR:"));
        FUZZ_CHECK(hydratesInside || !reply.contains("\"status\":\"OK\""));
    }
    for (const QString &path : std::as_const(s.signalPaths))
        FUZZ_CHECK(isInside(s, path));
    for (const char *file : outsideFiles)
        FUZZ_CHECK(QFileInfo::exists(s.outsidePath + QLatin1Char('/') + QString::fromUtf8(file)));
    FUZZ_CHECK(QFileInfo::exists(s.folderPath + QStringLiteral("2/x.txt")));
    // Deleting a synced item would delete it on the server with the next sync.
    for (const LocalFile &file : localFiles)
        FUZZ_CHECK(!file.synced || QFileInfo::exists(s.folderPath + QLatin1Char('/') + QString::fromUtf8(file.path)));
    // Each input's requests would stay in the server's log: a long run would end out of memory.
    s.server.log.clear();
    restoreFiles(s);
    return 0;
}

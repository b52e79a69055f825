/*
 * Lets tests talk to the socket API as a local client would, with real sync folders behind it. The
 * client half collects incoming bytes into lines while the event loop runs, so its answers appear
 * only during a wait. The fixture half sets up the runtime folder, then the account, and offers
 * helpers that add folders, write files and store journal records. Its destructor takes the added
 * folders out of FolderMan again, because that object is shared between tests.
 */
#include "socketapitestutil.h"

#include "folder.h"
#include "folderman.h"
#include "socketapi.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "waitfor.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <sys/statfs.h>

using namespace HKV;

namespace ParvellTest {

// A path that statfs() cannot read counts as not being a FUSE mount.
bool isFuseMount(const QString &path)
{
    constexpr long fuseSuperMagic = 0x65735546;
    struct statfs st;
    return ::statfs(QFile::encodeName(path).constData(), &st) == 0 && st.f_type == fuseSuperMagic;
}

SocketApiClient::SocketApiClient(const QString &socketPath)
{
    // A read can end in the middle of a line. From "a\nb" the line "a" is taken, and "b" waits in
    // the buffer for its newline.
    QObject::connect(&socket, &QLocalSocket::readyRead, [this] {
        buffer += socket.readAll();
        qsizetype end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            lines.append(QString::fromUtf8(buffer.left(end)));
            buffer.remove(0, end + 1);
        }
    });
    socket.connectToServer(socketPath);
}

void SocketApiClient::send(const QByteArray &line)
{
    socket.write(line.endsWith('\n') ? line : line + '\n');
    socket.flush();
}

bool SocketApiClient::waitForLines(int count)
{
    return QTest::qWaitFor([&] { return lines.size() >= count; }, 5000);
}

// Returns and removes everything up to the first line with the prefix: from A, B, V:1, C with "V:"
// it takes A, B, V:1 and leaves C. A matching line that was already waiting counts too. On a
// timeout nothing is removed, and the result describes what had arrived.
QStringList SocketApiClient::request(const QByteArray &line, const QString &lastLinePrefix)
{
    const auto lastIndex = [&] {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).startsWith(lastLinePrefix))
                return i;
        }
        return qsizetype(-1);
    };
    send(line);
    if (!QTest::qWaitFor([&] { return lastIndex() >= 0; }, 5000))
        return {QStringLiteral("no line starting with ") + lastLinePrefix, lines.join(QLatin1Char('|'))};
    const qsizetype last = lastIndex();
    const QStringList taken = lines.mid(0, last + 1);
    lines.remove(0, last + 1);
    return taken;
}

// Uses the version answer as a marker and drops it, so what remains came before it. After a
// timeout the description from request() is kept and shows up in the caller's comparison.
QStringList SocketApiClient::linesBeforeFence()
{
    QStringList taken = request("VERSION:", QStringLiteral("VERSION:"));
    if (!taken.isEmpty() && taken.constLast().startsWith(QLatin1String("VERSION:")))
        taken.removeLast();
    return taken;
}

QString SocketApiFixture::prepareRuntimeDir()
{
    // The socket's folder is made below it and must be the user's own, closed to others.
    static ScratchDir runtime;
    // A static initialiser, so the environment is set once for the whole process.
    static const bool set = [] {
        QStandardPaths::setTestModeEnabled(true);
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }();
    Q_UNUSED(set)
    return runtime.path();
}

SocketApiFixture::SocketApiFixture()
{
    // Must come before the account, so that the runtime folder is in place for whatever is set up
    // next.
    prepareRuntimeDir();
    _connected = std::make_unique<ConnectedAccount>();
}

SocketApiFixture::~SocketApiFixture()
{
    for (Folder *folder : std::as_const(_folders)) {
        // A test may have removed the folder itself, so it is looked up by pointer before it is
        // used.
        if (!folder || !FolderMan::instance()->map().values().contains(folder))
            continue;
        PARVELL_WAIT_FOR([folder] { return !folder->isBusy(); });
        FolderMan::instance()->removeFolder(folder);
    }
    NetworkTest::flushDeferredDeletes();
    // This flag is static and would otherwise carry over into the next test.
    SyncEngine::s_anySyncRunning = false;
}

SocketApi *SocketApiFixture::socketApi() const
{
    return FolderMan::instance()->socketApi();
}

Folder *SocketApiFixture::addFolder(const QString &alias, const QString &remotePath, Vfs::Mode mode)
{
    FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = dir.mkpath(alias) + QLatin1Char('/');
    definition.targetPath = remotePath;
    definition.virtualFilesMode = mode;
    Folder *folder = FolderMan::instance()->addFolder(accountState(), definition);
    // A folder that could not be added is returned as null and not remembered for removal.
    if (folder)
        _folders.append(folder);
    return folder;
}

std::unique_ptr<SocketApiClient> SocketApiFixture::connectClient() const
{
    auto client = std::make_unique<SocketApiClient>(socketApi()->socketPath());
    // Accepted once it is answered; what came first (the folders' registrations) stays.
    client->send("VERSION:");
    const QString version = QStringLiteral("VERSION:") + Theme::instance()->version();
    // Takes out just the answer to this call's own question.
    if (QTest::qWaitFor([&] { return client->lines.contains(version + QStringLiteral(":1.1")); }, 5000))
        client->lines.removeOne(version + QStringLiteral(":1.1"));
    return client;
}

QString SocketApiFixture::writeFile(Folder *folder, const QString &relativePath, const QByteArray &content)
{
    return dir.writeFile(folder->alias() + QLatin1Char('/') + relativePath, content);
}

QString SocketApiFixture::mkdir(Folder *folder, const QString &relativePath)
{
    return dir.mkpath(folder->alias() + QLatin1Char('/') + relativePath);
}

SyncJournalFileRecord SocketApiFixture::putRecord(Folder *folder, const QString &relativePath,
                                                  VAzerEnums::ItemType type, const QString &permissions)
{
    SyncJournalFileRecord record;
    record._path = relativePath.toUtf8();
    record._type = type;
    record._modtime = 1700000000;
    record._etag = "etag";
    static int nextId = 1;
    // Pads the counter to eight digits: the first record gets "00000001ocinstance". The counter is
    // static, so ids differ across folders and fixtures.
    record._fileId = QByteArray::number(nextId++).rightJustified(8, '0') + "ocinstance";
    record._remotePerm = RemotePermissions::fromDbValue(permissions.toUtf8());
    putRecord(folder, record);
    return record;
}

void SocketApiFixture::putRecord(Folder *folder, const SyncJournalFileRecord &record)
{
    const auto result = folder->journalDb()->setFileRecord(record);
    // A failure is only logged, and the caller above still gets its record back.
    if (!result)
        qWarning() << "Could not store the journal record" << record.path() << result.error();
}

} // namespace ParvellTest

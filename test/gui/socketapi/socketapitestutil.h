#pragma once

#include "accountstate.h"
#include "connectedaccount.h"
#include "fusemount.h"
#include "scratchdir.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"

#include <QLocalSocket>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace HKV {
class Folder;
class SocketApi;
} // namespace HKV

namespace ParvellTest {

bool isFuseMount(const QString &path);

// A file-manager extension's end of the socket: writes request lines, collects the lines it reads.
class SocketApiClient
{
public:
    explicit SocketApiClient(const QString &socketPath);

    bool isConnected() const { return socket.state() == QLocalSocket::ConnectedState; }
    // One request line; the line feed is added when missing.
    void send(const QByteArray &line);
    bool waitForLines(int count);
    // Sends the request and takes the lines received up to and including the first one that
    // starts with lastLinePrefix; what came before the request is taken too.
    QStringList request(const QByteArray &line, const QString &lastLinePrefix);
    // Takes everything the server sent before its answer to a VERSION request sent now.
    QStringList linesBeforeFence();

    QLocalSocket socket;
    QStringList lines;
    QByteArray buffer;
};

// The folder manager with real folders in a scratch tree on a connected account of an in-process
// test server, each with its real journal, and the folder manager's socket in a runtime folder of
// the test's own. The first fixture of a test process must be made before anything creates the
// folder manager: its socket lives in the runtime folder set here.
class SocketApiFixture
{
public:
    SocketApiFixture();
    ~SocketApiFixture();
    Q_DISABLE_COPY_MOVE(SocketApiFixture)

    // The runtime folder of the process (XDG_RUNTIME_DIR), made once; tests that create the
    // folder manager themselves call it first.
    static QString prepareRuntimeDir();

    HKV::SocketApi *socketApi() const;
    // A folder "<alias>" below the scratch tree, syncing with the remote path.
    HKV::Folder *addFolder(const QString &alias, const QString &remotePath = QStringLiteral("/"),
                           HKV::Vfs::Mode mode = HKV::Vfs::Off);
    // A client connected and accepted (its registration lines are left in its lines).
    std::unique_ptr<SocketApiClient> connectClient() const;

    // Absolute path of a file of the folder, written with the content (parents made).
    QString writeFile(HKV::Folder *folder, const QString &relativePath, const QByteArray &content = {});
    QString mkdir(HKV::Folder *folder, const QString &relativePath);
    // A journal record of the folder, stored: a synced item with the given server permissions
    // (journal letters, "" for none stored).
    HKV::SyncJournalFileRecord putRecord(HKV::Folder *folder, const QString &relativePath,
                                         VAzerEnums::ItemType type = VAzerEnums::ItemTypeFile,
                                         const QString &permissions = QStringLiteral("WDNVCKR"));
    void putRecord(HKV::Folder *folder, const HKV::SyncJournalFileRecord &record);

    HKV::AccountPtr account() const { return _connected->account; }
    HKV::AccountState *accountState() const { return _connected->state.data(); }
    HKV::TestServer::Server &server() const { return *_connected->server; }

    ScratchDir dir;

private:
    std::unique_ptr<ConnectedAccount> _connected;
    // A test may remove a folder itself.
    QList<QPointer<HKV::Folder>> _folders;
};

} // namespace ParvellTest

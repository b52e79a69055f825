#pragma once

#include "accountmanager.h"
#include "accountstate.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"
#include "sessionbus.h"
#include "statusnotifierwatcher.h"

#include <memory>

namespace ParvellTest {

// An account of the account manager on an in-process test server, connected, with folders of
// its own; all folders go when it does.
struct ManagedAccount
{
    std::unique_ptr<HKV::TestServer::Server> server = std::make_unique<HKV::TestServer::Server>();
    HKV::AccountState *state = nullptr;

    ManagedAccount()
    {
        state = HKV::AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(*server));
        state->setState(HKV::AccountState::Connected);
    }
    ~ManagedAccount()
    {
        HKV::FolderMan::instance()->unloadAndDeleteAllFolders();
        HKV::AccountManager::instance()->removeAccountState(state);
        NetworkTest::flushDeferredDeletes();
    }
    Q_DISABLE_COPY_MOVE(ManagedAccount)

    // A folder syncing the server's root into a new folder of dir; null when refused.
    HKV::Folder *addFolder(ScratchDir &dir, const QString &alias, bool paused = false)
    {
        HKV::FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = dir.mkpath(alias) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        definition.paused = paused;
        return HKV::FolderMan::instance()->addFolder(state, definition);
    }
};

// The desktop of a tray test: a private session bus with a StatusNotifierWatcher on it. Made
// before the first tray icon of the process, since Qt looks for a watcher once.
struct TrayDesktop
{
    SessionBus bus;
    StatusNotifierWatcher watcher{bus.busAddress()};
    bool start(QString *error)
    {
        if (!bus.isReady()) {
            *error = bus.errorString();
            return false;
        }
        if (!watcher.start()) {
            *error = watcher.errorString();
            return false;
        }
        return true;
    }
};

} // namespace ParvellTest

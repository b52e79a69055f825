#pragma once

#include "account.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"

#include <QTest>

#include <memory>

namespace ParvellTest {

// A connected account of the in-process test server with sync folders of the folder manager;
// scheduled syncs stay off unless a test switches them on.
struct FolderFixture
{
    std::unique_ptr<HKV::TestServer::Server> server = std::make_unique<HKV::TestServer::Server>();
    HKV::AccountStatePtr state;
    ScratchDir dir;

    FolderFixture()
    {
        state = HKV::AccountStatePtr(new HKV::AccountState(NetworkTest::inProcessAccount(*server)));
        QTest::qWaitFor([this] { return !state->isValidatorRunning(); });
        state->setState(HKV::AccountState::Connected);
        HKV::FolderMan::instance()->setSyncEnabled(false);
    }
    ~FolderFixture()
    {
        HKV::FolderMan::instance()->unloadAndDeleteAllFolders();
        NetworkTest::flushDeferredDeletes();
    }
    Q_DISABLE_COPY_MOVE(FolderFixture)

    HKV::AccountPtr account() const { return state->account(); }
    HKV::TestServer::RemoteTree &files() { return server->files(); }

    HKV::Folder *addFolder(const QString &alias, const QString &remotePath = QStringLiteral("/"))
    {
        HKV::FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = dir.mkpath(alias) + QLatin1Char('/');
        definition.targetPath = remotePath;
        return HKV::FolderMan::instance()->addFolder(state.data(), definition);
    }
};

} // namespace ParvellTest

#pragma once

#include "account.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "waitfor.h"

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
        PARVELL_WAIT_FOR([this] { return !state->isValidatorRunning(); });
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

// A folder's journal entry for a synced directory, with the etag "e1"; an encrypted one when
// it has a mangled name.
inline bool addDirectoryRecord(HKV::SyncJournalDb *journal, const QByteArray &path, const QByteArray &mangledName = {})
{
    HKV::SyncJournalFileRecord record;
    record._path = path;
    record._type = VAzerEnums::ItemTypeDirectory;
    record._etag = "e1";
    record._fileId = path + "-id";
    record._inode = qHash(path);
    if (!mangledName.isEmpty()) {
        record._e2eMangledName = mangledName;
        record._e2eEncryptionStatus = HKV::EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    }
    return bool(journal->setFileRecord(record));
}

// "_invalid_" once the next sync is to list the directory on the server again.
inline QByteArray etagOf(HKV::SyncJournalDb *journal, const QString &path)
{
    HKV::SyncJournalFileRecord record;
    journal->getFileRecord(path, &record);
    return record._etag;
}

} // namespace ParvellTest

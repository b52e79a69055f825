#pragma once

#include "accountmanager.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QDateTime>
#include <QTest>

// One connected account on the test server with one sync folder "f" (server folder "/F"), for
// the tests of the file-details window: files are made on disk, on the server and in the
// folder's journal as each test needs them.
class FileDetailsFixture
{
public:
    HKV::TestServer::Server server;
    ParvellTest::ScratchDir dir;
    HKV::AccountState *state = nullptr;
    HKV::Folder *folder = nullptr;

    bool setUp()
    {
        state = HKV::AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(server));
        if (!QTest::qWaitFor([this] { return !state->isValidatorRunning(); }, 10000))
            return false;
        state->setState(HKV::AccountState::Connected);
        useServerCapabilities();
        HKV::FolderDefinition definition;
        definition.alias = QStringLiteral("f");
        definition.localPath = dir.filePath(QStringLiteral("f")) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/F");
        // The journal holds what each test writes into it, untouched by sync runs.
        definition.paused = true;
        dir.writeFile(QStringLiteral("f/.keep"), "");
        server.files().insertDirectory(QStringLiteral("F"));
        folder = HKV::FolderMan::instance()->addFolder(state, definition);
        return folder != nullptr;
    }

    // The account takes the capabilities the server now offers.
    void useServerCapabilities() { state->account()->setCapabilities(server.model.capabilities.toVariantMap()); }

    void tearDown()
    {
        HKV::FolderMan::instance()->unloadAndDeleteAllFolders();
        HKV::AccountManager::instance()->removeAccountState(state);
        NetworkTest::flushDeferredDeletes();
    }

    QString localPath(const QString &relativePath) const { return dir.filePath(QStringLiteral("f/") + relativePath); }

    // A file on disk, on the server below "/F" with the numeric id, and in the journal with the
    // id the journal keeps (the numeric id as the server writes it unless given).
    HKV::SyncJournalFileRecord addFile(const QString &relativePath, qint64 serverId, const QByteArray &content = "x",
                                       const QByteArray &journalId = {})
    {
        dir.writeFile(QStringLiteral("f/") + relativePath, content);
        HKV::TestServer::RemoteItem &item = server.files().insertFile(QStringLiteral("F/") + relativePath, content,
                                                                      QDateTime::currentSecsSinceEpoch());
        item.fileId = serverId;
        HKV::SyncJournalFileRecord record;
        record._path = relativePath.toUtf8();
        record._type = VAzerEnums::ItemTypeFile;
        record._fileId = journalId.isEmpty() ? item.ocId() : journalId;
        record._etag = item.etag;
        record._modtime = item.mtime;
        record._fileSize = content.size();
        record._remotePerm = HKV::RemotePermissions::fromDbValue("WDNVR");
        return record;
    }

    bool store(const HKV::SyncJournalFileRecord &record) { return bool(folder->journalDb()->setFileRecord(record)); }
};

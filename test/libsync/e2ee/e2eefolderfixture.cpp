/*
 * Builds a complete end-to-end encryption client in one process: a private keyring, a test server,
 * and an account whose keys are generated during set-up. setUp() has to succeed first, because
 * later calls dereference the server and account it creates. resetFolder() then gives a test a new
 * server folder and a matching journal, and recordChild() and dropFile() add to the state it
 * leaves.
 */
#include "e2eefolderfixture.h"

#include "account.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "e2eefolders.h"
#include "e2eetestutil.h"
#include "networktestutil.h"
#include "remotetree.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QSignalSpy>

using namespace HKV;

namespace ParvellTest {

E2eeFolderFixture::E2eeFolderFixture() = default;

E2eeFolderFixture::~E2eeFolderFixture()
{
    // The account goes before the server it talks to, with deferred deletes flushed in between, so
    // that objects still queued for deletion do not outlive the server. The keyring goes last.
    _journal.reset();
    _account.reset();
    NetworkTest::flushDeferredDeletes();
    _server.reset();
    _keyring.reset();
}

bool E2eeFolderFixture::setUp()
{
    if (!ConfigFile::setConfDir(_configDir.path())) {
        _errorString = QStringLiteral("no configuration folder");
        return false;
    }
    _keyring = std::make_unique<KeyringSession>();
    if (!_keyring->isReady()) {
        _errorString = _keyring->errorString();
        return false;
    }
    _server = std::make_unique<TestServer::Server>();
    _server->model.setEndToEndEncryption(QStringLiteral("2.0"));
    _account = NetworkTest::inProcessAccount(*_server);
    _account->setId(QStringLiteral("1"));
    setApiVersion(QStringLiteral("2.0"));
    _account->setE2eEncryptionKeysGenerationAllowed(true);
    _account->setAskUserForMnemonic(true);
    _account->e2e()->setPrompter(&_prompter);

    QSignalSpy finished(_account->e2e(), &ClientSideEncryption::initializationFinished);
    _account->e2e()->initialize(nullptr);
    // The signal may already have been emitted inside initialize(); wait() would then sit out its
    // two minutes for a second one. The spy is therefore created before the call and checked
    // first.
    if (finished.isEmpty() && !finished.wait(120000)) {
        _errorString = QStringLiteral("the key set-up did not end");
        return false;
    }
    // The signal marks only the end of the set-up, so success is read separately.
    if (!_account->e2e()->isInitialized()) {
        _errorString = QStringLiteral("the key set-up failed");
        return false;
    }
    return true;
}

void E2eeFolderFixture::setApiVersion(const QString &apiVersion)
{
    // Server model and account capabilities change together, so both sides agree on the version.
    _server->model.setEndToEndEncryption(apiVersion);
    _account->setCapabilities(
            {{QStringLiteral("end-to-end-encryption"),
              QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), apiVersion}}}});
}

qint64 E2eeFolderFixture::resetFolder(bool encrypted)
{
    {
        QMutexLocker lock(&_server->model.mutex());
        TestServer::RemoteTree &tree = _server->model.files();
        tree.remove(folder());
        TestServer::RemoteItem &item = tree.insertDirectory(folder());
        item.encrypted = encrypted;
        // item refers into the tree, so its id is copied out while the model is still locked.
        _folderId = item.fileId;
    }
    _server->faults.clear();
    _server->log.clear();

    // Each reset takes a new file name, journal1.db, then journal2.db, so no records of an earlier
    // journal are opened.
    _journal = std::make_unique<SyncJournalDb>(_journalDir.path() + QStringLiteral("/journal%1.db").arg(++_journals));
    SyncJournalFileRecord record;
    record._path = folder().toUtf8();
    record._type = VAzerEnums::ItemTypeDirectory;
    record._fileId = QByteArray::number(_folderId) + "ocinstance";
    record._etag = "etag";
    record._modtime = 1700000000;
    record._e2eEncryptionStatus = encrypted ? EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0
                                            : EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    [[maybe_unused]] const auto written = _journal->setFileRecord(record);
    return _folderId;
}

void E2eeFolderFixture::recordChild(const QString &path, bool directory)
{
    SyncJournalFileRecord record;
    record._path = (folder() + QLatin1Char('/') + path).toUtf8();
    record._type = directory ? VAzerEnums::ItemTypeDirectory : VAzerEnums::ItemTypeFile;
    // Children all share this file id, so a test can tell them apart only by path or mangled name.
    record._fileId = "99ocinstance";
    record._etag = "etag";
    record._modtime = 1700000000;
    // The whole relative path is hashed, so "sub/a.txt" becomes "enc/" plus 32 hex digits,
    // directly below the folder, and the same path always gives the same name.
    record._e2eMangledName
            = folder().toUtf8() + '/' + QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5).toHex();
    [[maybe_unused]] const auto written = _journal->setFileRecord(record);
}

bool E2eeFolderFixture::dropFile(const QString &serverName, const QString &name)
{
    // An empty entry ends the call before the server's folder document is touched.
    const QJsonObject entry = fileDropEntry(*_account->e2e(), _account->davUser(), name);
    return !entry.isEmpty() && TestServer::E2eeFolders(_server->model).addFileDrop(folder(), serverName, entry);
}

} // namespace ParvellTest

#include "e2etestutil.h"

#include "clientsideencryption.h"
#include "e2eefolders.h"
#include "e2eetestutil.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "networktestutil.h"
#include "plugin.h"
#include "propagatorcompositejob.h"
#include "syncoracle.h"
#include "vfsoff.h"

#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace E2ETest {

namespace {

// What the engine's runs did, as far as the oracle needs it: the files uploaded where the journal
// had no row of a file (at their path or by their id), which no listing has refreshed since (the answer of an upload
// carries no permissions and there were none to keep, so those rows have none), and the items of the last run that
// failed.
class RunRecord : public QObject
{
public:
    RunRecord(EngineHarness &h)
        : QObject(&h.engine())
        , _h(h)
    {
        setObjectName(QStringLiteral("e2e run record"));
        connect(&h.engine(), &HKV::SyncEngine::started, this, [this] {
            _uploadsOfRun.clear();
            failedItems.clear();
            failureMessages.clear();
            _fileRowsAtStart.clear();
            _fileIdsAtStart.clear();
            _h.journal().getFilesBelowPath(QByteArray(), [this](const HKV::SyncJournalFileRecord &record) {
                if (!record.isDirectory()) {
                    _fileRowsAtStart.insert(record.path());
                    _fileIdsAtStart.insert(record._fileId);
                }
            });
        });
        connect(&h.engine(), &HKV::SyncEngine::itemCompleted, this, [this](const HKV::SyncFileItemPtr &item) {
            if (isError(item->_status) && item->_errorString.trimmed().isEmpty())
                errorsWithoutMessage.append(
                        item->destination() + QStringLiteral(": ")
                        + QString::fromLatin1(
                                QMetaEnum::fromType<HKV::SyncFileItem::Status>().valueToKey(item->_status)));
            if (item->_status == HKV::SyncFileItem::Success && item->_direction == HKV::SyncFileItem::Up
                && !item->isDirectory()
                && isUpload(item->_instruction)
                // A file held here that goes up anew into an encrypted folder gets a new row.
                && ((item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NEW && !item->_e2eMangledName.isEmpty())
                    || (!_fileRowsAtStart.contains(item->destination()) && !_fileIdsAtStart.contains(item->_fileId))))
                _uploadsOfRun.insert(item->destination());
            else if (item->_status != HKV::SyncFileItem::Success && item->_status != HKV::SyncFileItem::NoStatus
                     && item->_status != HKV::SyncFileItem::FileIgnored && item->_status != HKV::SyncFileItem::Conflict
                     && item->_status != HKV::SyncFileItem::Restoration) {
                failedItems.append({item->destination(), HKV::SyncFileItem::Status(item->_status)});
                failureMessages.append(item->destination() + QStringLiteral(": ") + item->_errorString);
            }
        });
        connect(&h.engine(), &HKV::SyncEngine::finished, this, [this] {
            // Discovery lists before anything is uploaded: a listing of this run refreshed the
            // rows of earlier uploads only.
            const QStringList listed = listedFolders(_h);
            uploadedUnlisted.removeIf([&listed](const QString &path) {
                return listed.contains(HKV::TestServer::RemoteTree::parentOf(path));
            });
            uploadedUnlisted.unite(_uploadsOfRun);
            _uploadsOfRun.clear();
            // Nor are rows that a later run removed.
            uploadedUnlisted.removeIf([this](const QString &path) {
                HKV::SyncJournalFileRecord record;
                return _h.journal().getFileRecord(path, &record) && !record.isValid();
            });
        });
    }

    static RunRecord *of(EngineHarness &h)
    {
        // No meta-object of its own: found by name, beside other clients the engine holds.
        return dynamic_cast<RunRecord *>(
                h.engine().findChild<QObject *>(QStringLiteral("e2e run record"), Qt::FindDirectChildrenOnly));
    }

    // The folders a run listed with their content, by their paths in the sync folder.
    static QStringList listedFolders(EngineHarness &h)
    {
        const QString root = davPath(h, {});
        QStringList folders;
        for (const auto &entry : h.server().log.find("PROPFIND")) {
            if (entry.header("Depth") != "1" || !(entry.path == root || entry.path.startsWith(root + QLatin1Char('/'))))
                continue;
            QString path = entry.path.mid(root.size());
            while (path.startsWith(QLatin1Char('/')))
                path.remove(0, 1);
            while (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            // An encrypted folder is listed under its server name.
            HKV::SyncJournalFileRecord record;
            if (!path.isEmpty() && h.journal().getFileRecordByE2eMangledName(path, &record) && record.isValid())
                path = record.path();
            folders.append(path);
        }
        return folders;
    }

    QSet<QString> uploadedUnlisted;
    QList<std::pair<QString, HKV::SyncFileItem::Status>> failedItems;
    QStringList failureMessages; // of the failed items, "path: message"
    // Items of any run that failed without a word to the user.
    QStringList errorsWithoutMessage;

private:
    static bool isError(HKV::SyncFileItem::Status status)
    {
        switch (status) {
        case HKV::SyncFileItem::NoStatus:
        case HKV::SyncFileItem::Success:
        case HKV::SyncFileItem::Conflict:
        case HKV::SyncFileItem::FileIgnored:
        case HKV::SyncFileItem::Restoration:
            return false;
        default:
            return true;
        }
    }

    static bool isUpload(VAzerEnums::SyncInstructions instruction)
    {
        return instruction == VAzerEnums::VAZER_INSTRUCTION_NEW || instruction == VAzerEnums::VAZER_INSTRUCTION_SYNC
                || instruction == VAzerEnums::VAZER_INSTRUCTION_CONFLICT
                || instruction == VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE;
    }

    EngineHarness &_h;
    QSet<QString> _uploadsOfRun;
    // Where a file had a row, at its path or moved with its folder: an upload keeps its permissions.
    QSet<QString> _fileRowsAtStart;
    QSet<QByteArray> _fileIdsAtStart;
};

} // namespace

Step dirs(const QStringList &paths)
{
    return [paths](EngineHarness &h) {
        for (const QString &path : paths)
            h.addSyncedDir(path);
    };
}

Step files(const QStringList &paths)
{
    return [paths](EngineHarness &h) {
        for (const QString &path : paths)
            h.addSynced(path, "content of " + path.toUtf8());
    };
}

Step both(Step first, Step second)
{
    return [first, second](EngineHarness &h) {
        first(h);
        second(h);
    };
}

void renameLocal(EngineHarness &h, const QString &from, const QString &to)
{
    QVERIFY(QDir(h.localRoot()).rename(from, to));
}

void excludeAsAFolderDoes(HKV::SyncEngine &engine)
{
    engine.excludedFiles().addManualExclude(QStringLiteral("*.~*"));
}

void setUpRow(EngineHarness &h, const Scenario &scenario)
{
    new RunRecord(h);
    excludeAsAFolderDoes(h.engine());
    if (scenario.vfs != HKV::Vfs::Off) {
        const auto vfs = h.startStrategy(HKV::createVfsFromPlugin(scenario.vfs));
        QVERIFY2(vfs, "the virtual-file plug-in could not be loaded");
        QVERIFY(vfs->setPinState(QString(), HKV::PinState::Unspecified));
    }
    if (scenario.prepare)
        scenario.prepare(h);
    scenario.change(h);
}

namespace {

struct UserKeys
{
    QByteArray privateKeyPem;
    QByteArray requestPem;
};

// One key pair per user for the whole process: a key takes a moment to make. The harness's
// server signs it and keeps the certificate, as a key set-up leaves it.
void loadKeys(HKV::TestServer::Server &server, const HKV::AccountPtr &account)
{
    static QHash<QString, UserKeys> keys;
    const QString user = account->davUser();
    if (!keys.contains(user)) {
        UserKeys made;
        made.requestPem = ParvellTest::certificateRequest(user.toUtf8(), &made.privateKeyPem);
        keys.insert(user, made);
    }
    QString error;
    QByteArray certificate;
    {
        QMutexLocker lock(&server.model.mutex());
        HKV::TestServer::ServerModel::User *stored = server.model.user(user);
        QVERIFY(stored);
        certificate = stored->e2eeCertificate;
        if (certificate.isEmpty()) {
            certificate = server.model.e2eeAuthority.sign(keys.value(user).requestPem, user, &error);
            stored->e2eeCertificate = certificate;
            stored->e2eePrivateKey = "the envelope the set-up stored";
        }
        account->setCapabilities(server.model.capabilities.toVariantMap());
    }
    QVERIFY2(!certificate.isEmpty(), qPrintable(error));
    account->e2e()->setPrivateKey(keys.value(user).privateKeyPem);
    account->e2e()->setCertificate(QSslCertificate(certificate));
    account->e2e()->setMnemonic(QStringLiteral("the words the set-up showed"));
    QVERIFY(account->e2e()->canEncrypt());
}

} // namespace

void enableEncryption(EngineHarness &h)
{
    h.server().model.setEndToEndEncryption(QStringLiteral("2.0"));
    loadKeys(h.server(), h.account());
}

Step encryptedFolder(const QStringList &folders, const QStringList &paths)
{
    return [folders, paths](EngineHarness &h) {
        enableEncryption(h);
        h.addSyncedDir("enc");
        encryptFolder(h, "enc");
        for (const QString &folder : folders)
            h.mkdirLocal("enc/" + folder);
        for (const QString &path : paths)
            h.writeLocal("enc/" + path, "content of enc/" + path.toUtf8());
        QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
    };
}

OtherClient &OtherClient::of(EngineHarness &h, const QString &userId)
{
    const QString name = QStringLiteral("e2e other client ") + userId;
    // No meta-object of its own: found by name among the engine's children.
    if (auto *existing = dynamic_cast<OtherClient *>(h.engine().findChild<QObject *>(name, Qt::FindDirectChildrenOnly)))
        return *existing;
    auto *client = new OtherClient(h, userId, true);
    client->setObjectName(name);
    return *client;
}

OtherClient &OtherClient::withoutKeys(EngineHarness &h)
{
    auto *client = new OtherClient(h, {}, false);
    client->setObjectName(QStringLiteral("e2e other client without keys"));
    return *client;
}

OtherClient::OtherClient(EngineHarness &h, const QString &userId, bool withKeys)
    : QObject(&h.engine())
{
    _journal = std::make_unique<HKV::SyncJournalDb>(_journalDir.path() + QStringLiteral("/journal.db"));
    // Over the loopback front end, whichever the harness uses: the same server model.
    if (!h.server().loopback())
        QVERIFY(h.server().startLoopback());
    const auto &user = userId.isEmpty() ? h.server().model.defaultUser() : *h.server().model.user(userId);
    _account = NetworkTest::loopbackAccount(h.server().loopbackUrl(), user.id, user.password);
    if (withKeys) {
        loadKeys(h.server(), _account);
    } else {
        QMutexLocker lock(&h.server().model.mutex());
        _account->setCapabilities(h.server().model.capabilities.toVariantMap());
    }
    HKV::SyncOptions options;
    options._vfs = QSharedPointer<HKV::VfsOff>::create();
    _engine = std::make_unique<HKV::SyncEngine>(_account, localRoot(), options, QStringLiteral("/"), _journal.get());
    excludeAsAFolderDoes(*_engine);
    connect(_engine.get(), &HKV::SyncEngine::syncError, this,
            [this](const QString &message) { syncErrors.append(message); });
    connect(_engine.get(), &HKV::SyncEngine::itemCompleted, this, [this](const HKV::SyncFileItemPtr &item) {
        if (HKV::PropagatorCompositeJob::isErrorStatus(item->_status))
            failedItems.append(item->destination() + QStringLiteral(": ") + item->_errorString);
    });
}

OtherClient::~OtherClient()
{
    _engine.reset();
    _journal.reset();
}

void OtherClient::writeLocal(const QString &path, const QByteArray &content, qint64 mtime)
{
    QDir().mkpath(QFileInfo(localRoot() + path).path());
    QFile file(localRoot() + path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    file.close();
    QVERIFY(HKV::FileSystem::setModTime(localRoot() + path, mtime));
}

QByteArray OtherClient::readLocal(const QString &path) const
{
    QFile file(localRoot() + path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool OtherClient::removeLocal(const QString &path)
{
    const QFileInfo info(localRoot() + path);
    return info.isDir() ? QDir(info.filePath()).removeRecursively() : QFile::remove(info.filePath());
}

bool OtherClient::renameLocal(const QString &from, const QString &to)
{
    return QDir(localRoot()).rename(from, to);
}

bool OtherClient::sync()
{
    syncErrors.clear();
    failedItems.clear();
    QSignalSpy finished(_engine.get(), &HKV::SyncEngine::finished);
    _engine->startSync();
    if (!finished.wait(30000))
        return false;
    return finished.first().first().toBool();
}

namespace {

void encryptFolderOf(EngineHarness &h, const HKV::AccountPtr &account, HKV::SyncJournalDb &journal, const QString &path,
                     FolderIdForm idForm)
{
    HKV::SyncJournalFileRecord record;
    QVERIFY(journal.getFileRecord(path, &record) && record.isValid());
    const QByteArray folderId = idForm == FolderIdForm::Record ? record.numericFileId()
                                                               : QByteArray::number(h.remote().find(path)->fileId);
    HKV::EncryptFolderJob job(account, &journal, path, path, QStringLiteral("/"), folderId);
    QSignalSpy finished(&job, &HKV::EncryptFolderJob::finished);
    job.start();
    QVERIFY(!finished.isEmpty() || finished.wait(30000));
    QVERIFY2(finished.first().first().toInt() == HKV::EncryptFolderJob::Success, qPrintable(job.errorString()));
    QVERIFY(h.remote().find(path)->encrypted);
}

} // namespace

void encryptFolder(EngineHarness &h, const QString &path, FolderIdForm idForm)
{
    encryptFolderOf(h, h.account(), h.journal(), path, idForm);
}

void encryptFolder(EngineHarness &h, OtherClient &other, const QString &path)
{
    encryptFolderOf(h, other.account(), other.journal(), path, FolderIdForm::Record);
}

QStringList clearOnServer(EngineHarness &h)
{
    QStringList found;
    const HKV::TestServer::E2eeFolders folders(h.server().model);
    QStringList roots;
    {
        QMutexLocker lock(&h.server().model.mutex());
        roots = SyncOracle::encryptedRoots(h.remote());
    }
    for (const QString &root : std::as_const(roots)) {
        // Every name below the folder and every content, as the user has them here.
        QList<QByteArray> texts;
        const QString localFolder = h.localRoot() + root;
        QDirIterator it(localFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString full = it.next();
            texts.append(it.fileName().toUtf8());
            if (it.fileInfo().isFile()) {
                QFile file(full);
                if (file.open(QIODevice::ReadOnly))
                    texts.append(file.readAll());
            }
        }
        found.append(folders.findInClear(root, texts));
    }
    return found;
}

QString davPath(EngineHarness &h, const QString &path)
{
    const QString root = h.server().handler.davRoot(h.server().model.defaultUserId);
    return path.isEmpty() ? root : root + QLatin1Char('/') + path;
}

QString describe(const QStringList &lines)
{
    return lines.join(QStringLiteral("; "));
}

namespace {

QStringList requestsOf(EngineHarness &h)
{
    QStringList requests;
    for (const auto &entry : h.server().log.entries())
        requests.append(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path);
    return requests;
}

// A listing, or the metadata read that lists an encrypted folder's names.
bool isListing(const QString &request)
{
    static const QRegularExpression metadataRead(
            QStringLiteral("^GET /ocs/v[12].php/apps/end_to_end_encryption/api/v[12]/meta-data/[^/]+$"));
    return request.startsWith(QLatin1String("PROPFIND ")) || metadataRead.match(request).hasMatch();
}

QStringList rowsWithoutPermissions(EngineHarness &h)
{
    QStringList rows;
    h.journal().getFilesBelowPath(QByteArray(), [&rows](const HKV::SyncJournalFileRecord &record) {
        if (record._remotePerm.isNull())
            rows.append(record.path());
    });
    rows.sort();
    return rows;
}

QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

} // namespace

void verifyErrorMessages(EngineHarness &h)
{
    RunRecord *record = RunRecord::of(h);
    QVERIFY2(record, "the row was not set up with setUpRow");
    QVERIFY2(record->errorsWithoutMessage.isEmpty(), qPrintable(describe(record->errorsWithoutMessage)));
}

void verifyConverged(EngineHarness &h, const QList<QByteArray> &contents, const char *staleEtags, StaleEtags checkStale,
                     const QStringList &ignored)
{
    verifyErrorMessages(h);
    if (QTest::currentTestFailed())
        return;
    QStringList undecrypted;
    HKV::TestServer::RemoteTree stored;
    {
        QMutexLocker lock(&h.server().model.mutex());
        stored = h.remote();
    }
    const HKV::TestServer::RemoteTree remote = SyncOracle::clearTree(h.account(), stored, &undecrypted);
    QVERIFY2(undecrypted.isEmpty(), qPrintable(describe(undecrypted)));
    const QStringList problems = SyncOracle::disagreements(h.localRoot(), remote, h.journal(), ignored);
    QVERIFY2(problems.isEmpty(), qPrintable(describe(problems)));
    QCOMPARE(SyncOracle::lostContents(h.localRoot(), contents), QList<QByteArray>());
    const QStringList inClear = clearOnServer(h);
    QVERIFY2(inClear.isEmpty(), qPrintable(describe(inClear)));
    const QStringList stale = SyncOracle::staleFolderEtags(remote, h.journal());
    RunRecord *record = RunRecord::of(h);
    QVERIFY2(record, "the row was not set up with setUpRow");
    // Exactly the rows of uploaded files lack permissions, until a listing of their folder.
    const QStringList lacking = rowsWithoutPermissions(h);
    QCOMPARE(lacking, sorted(record->uploadedUnlisted));

    for (int run = 2; run <= 3; ++run) {
        auto before = SyncOracle::snapshot(h.localRoot(), h.remote(), h.journal());
        QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
        auto after = SyncOracle::snapshot(h.localRoot(), h.remote(), h.journal());
        const QStringList requests = requestsOf(h);
        if (run == 2) {
            // Listing a folder again refreshes its row, nothing else.
            for (const QString &folder : stale) {
                after.journalFolderEtags[folder] = before.journalFolderEtags.value(folder);
                const auto isRow = [&folder](const QString &row) { return row.startsWith(folder + QLatin1Char(' ')); };
                after.journal.removeIf(isRow);
                for (const QString &row : std::as_const(before.journal)) {
                    if (isRow(row))
                        after.journal.append(row);
                }
                after.journal.sort();
                before.journal.sort();
            }
            // A listing also stores the server's permissions in the rows of uploaded files, and
            // in no other row.
            QStringList gained;
            for (QString &row : after.journal) {
                const QString withoutPermissions = row.left(row.lastIndexOf(QLatin1String(" perm ")) + 6);
                if (!before.journal.contains(row) && before.journal.contains(withoutPermissions)) {
                    row = withoutPermissions;
                    gained.append(row.left(row.indexOf(QLatin1String(" type "))));
                }
            }
            gained.sort();
            const QStringList listed = RunRecord::listedFolders(h);
            QStringList refreshed;
            for (const QString &path : std::as_const(lacking)) {
                if (listed.contains(HKV::TestServer::RemoteTree::parentOf(path)))
                    refreshed.append(path);
            }
            QCOMPARE(gained, refreshed);
            QCOMPARE(rowsWithoutPermissions(h), sorted(record->uploadedUnlisted));
            const bool onlyListings = std::all_of(requests.cbegin(), requests.cend(), isListing);
            QVERIFY2(onlyListings, qPrintable(describe(requests)));
        }
        // Where no folder is left to list again, the second run already sends one request.
        if (run == 3 || stale.isEmpty())
            QVERIFY2(requests.size() == 1, qPrintable(QStringLiteral("run %1: ").arg(run) + describe(requests)));
        QVERIFY2(before == after,
                 qPrintable(QStringLiteral("run %1: ").arg(run) + describe(before.differences(after))));
    }

    // What the suite asks in the end: the second run already sends one request.
    if (checkStale == StaleEtags::Unchecked)
        return;
    if (staleEtags)
        QEXPECT_FAIL("", staleEtags, Continue);
    QVERIFY2(stale.isEmpty(), qPrintable(describe(stale)));
}

void verifyHeldBack(EngineHarness &h)
{
    verifyErrorMessages(h);
    if (QTest::currentTestFailed())
        return;
    const int questions = h.massDeletionQuestions;
    const auto before = SyncOracle::snapshot(h.localRoot(), h.remote(), h.journal());
    QVERIFY(!h.sync());
    QCOMPARE(h.massDeletionQuestions, questions > 0 ? questions + 1 : 0);
    const QStringList requests = requestsOf(h);
    const bool onlyListings = std::all_of(requests.cbegin(), requests.cend(), isListing);
    QVERIFY2(onlyListings, qPrintable(describe(requests)));
    const auto after = SyncOracle::snapshot(h.localRoot(), h.remote(), h.journal());
    QVERIFY2(before == after, qPrintable(describe(before.differences(after))));
}

QStringList runFailures(EngineHarness &h)
{
    RunRecord *record = RunRecord::of(h);
    return h.syncErrors + (record ? record->failureMessages : QStringList());
}

bool syncPastBackOff(EngineHarness &h)
{
    if (h.sync())
        return true;
    // Only an item waiting out its back-off on the error blacklist may fail the run.
    RunRecord *record = RunRecord::of(h);
    if (!record)
        return false;
    QStringList failures;
    for (const auto &[path, status] : std::as_const(record->failedItems)) {
        if (status != HKV::SyncFileItem::BlacklistedError)
            failures.append(path + QStringLiteral(": ") + QString::number(int(status)));
    }
    if (record->failedItems.isEmpty() || !failures.isEmpty()) {
        qWarning("the run failed for another reason than a back-off: %s",
                 qPrintable(describe(failures + h.syncErrors)));
        return false;
    }
    h.journal().wipeErrorBlacklist();
    return h.sync();
}

bool isFolderLockRequest(const HKV::TestServer::ServerRequest &request)
{
    static const QRegularExpression lock(QStringLiteral("/end_to_end_encryption/api/v[12]/lock/[^/]+$"));
    return lock.match(request.path()).hasMatch();
}

void verifyRecovery(EngineHarness &h, const QString &what, const QList<QByteArray> &contents, bool lockAnswerFaulted)
{
    // What the broken run sent, for a failure's message.
    const QString broken = what + QStringLiteral(" of ") + describe(requestsOf(h));
    h.server().faults.clear();
    // A lock whose grant never reached the client, or that a false answer to its unlock made
    // the client let go of, is held by no one: only its lifetime ends it, and the user's next
    // runs wait that long. The locks the client knows of it lifts itself.
    if (lockAnswerFaulted)
        h.server().model.advanceClock(h.server().model.e2eeLockLifetimeSecs + 1);
    // Every item the broken run failed says why.
    verifyErrorMessages(h);
    if (QTest::currentTestFailed()) {
        qWarning("%s", qPrintable(broken));
        return;
    }
    // The errors first: the message is cut at a length the request list alone can reach.
    QVERIFY2(syncPastBackOff(h), qPrintable(describe(h.syncErrors) + QStringLiteral(" after ") + broken));
    verifyConverged(h, contents, nullptr, StaleEtags::Unchecked);
    if (QTest::currentTestFailed())
        qWarning("%s", qPrintable(broken));
}

void noteUploadsOfAnotherProcess(EngineHarness &h)
{
    RunRecord *record = RunRecord::of(h);
    QVERIFY(record);
    // Its listings refreshed the rows of this process's uploads.
    record->uploadedUnlisted.clear();
    for (const QString &path : rowsWithoutPermissions(h)) {
        HKV::SyncJournalFileRecord row;
        QVERIFY(h.journal().getFileRecord(path, &row));
        QVERIFY2(!row.isDirectory(), qPrintable(path));
        record->uploadedUnlisted.insert(path);
    }
}

Scenario withStaleEtags(Scenario s, const char *why)
{
    s.staleEtags = why;
    return s;
}

} // namespace E2ETest

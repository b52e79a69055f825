/*
 * Runs the jobs that create, delete and move items on the server, and the solver for case clashes,
 * against a modelled server. A test fills up to three places first: the server's tree, the local
 * folder under sync/ and the sync journal. It may also register a fault, which answers a given
 * method and path with a fixed status in place of the model. Then it runs one job on a hand-made
 * item and compares the item's status with what the tree, the request log and the journal hold
 * afterwards. Faults and records have to be in place before the job or solver starts, since they
 * are read while it runs.
 */
#include "account.h"
#include "caseclashconflictsolver.h"
#include "conflictrecord.h"
#include "filesystem.h"
#include "itemjobtestutil.h"
#include "locktokenheader.h"
#include "networktestutil.h"
#include "propagateremotedelete.h"
#include "propagateremotemkdir.h"
#include "propagateremotemove.h"
#include "propagationtestutil.h"
#include "remotetree.h"
#include "requestlog.h"
#include "servermodel.h"
#include "utility.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace HKV::TestServer;
using namespace PropagationTest;
using I = VAzerEnums::SyncInstructions;

namespace {

// Placeholders with the suffix mode's name; nothing else of the mode is needed here.
class SuffixVfs : public RecordingVfs
{
public:
    Mode mode() const override { return WithSuffix; }
    QString fileSuffix() const override { return QStringLiteral(".parvell"); }
};

} // namespace

// Slots ending in _data supply the rows for the slot of the same name. Qt Test calls init() and
// cleanup() around each row, so request counts such as "exactly one DELETE" start from zero and no
// row sees the tree or journal of another.
class TestRemoteJobs : public ItemJobTestBase
{
    Q_OBJECT

    RemoteTree &files() { return _env->server->files(); }
    // The request path of a file below the user's WebDAV root, as the fault table matches it.
    QString davPath(const QString &relative)
    {
        // QUrl::path() drops scheme and host and gives the decoded path, so "parent/new" becomes
        // the path of the DAV root followed by /parent/new.
        return Utility::concatUrlPath(_env->account->davUrl(), relative).path();
    }

    // Builds an upload-direction rename: the item is made with the old path, which is also its
    // discovered path, and the new one is only the rename target. The tests that carry out such a
    // move write the local file under the new name, because the user has already renamed it there.
    SyncFileItemPtr moveItem(const QString &from, const QString &to,
                             VAzerEnums::ItemType type = VAzerEnums::ItemTypeFile)
    {
        auto item = makeItem(from, I::VAZER_INSTRUCTION_RENAME, SyncFileItem::Up, type);
        item->_discoveredPath = from;
        item->_renameTarget = to;
        return item;
    }

private Q_SLOTS:
    void init() { _env = std::make_unique<ServerFixture>(); }

    void cleanup() { _env.reset(); }

    void remoteMkdir_data()
    {
        QTest::addColumn<int>("faultStatus"); // 0: the model answers
        QTest::addColumn<bool>("alreadyThere");
        // The expected status travels as an int. Qt Test checks that a value streamed into a row
        // has the column's type, hence the int(...) casts in the rows and around runJob().
        QTest::addColumn<int>("status");
        QTest::newRow("created") << 0 << false << int(SyncFileItem::Success);
        // A folder that is already on the server is the wanted end state, so the job reports
        // success just as for a new one.
        QTest::newRow("already exists") << 0 << true << int(SyncFileItem::Success);
        // A 2xx code alone is not enough: WebDAV answers a created collection with 201, so a 200
        // must not lead to a journal record.
        QTest::newRow("200 is no creation") << 200 << false << int(SyncFileItem::NormalError);
        QTest::newRow("locked") << 423 << false << int(SyncFileItem::FileLocked);
        QTest::newRow("forbidden") << 403 << false << int(SyncFileItem::NormalError);
        QTest::newRow("maintenance") << 503 << false << int(SyncFileItem::FatalError);
    }

    void remoteMkdir()
    {
        QFETCH(int, faultStatus);
        QFETCH(bool, alreadyThere);
        QFETCH(int, status);
        files().insertDirectory(QStringLiteral("parent"));
        // The model then meets the MKCOL with an existing folder and refuses it by itself, without
        // a fault.
        if (alreadyThere)
            files().insertDirectory(QStringLiteral("parent/new"));
        // Only the 503 row sends this body. It names the server's ServiceUnavailable exception,
        // and the row expects FatalError where the 403 row, with an empty body, expects
        // NormalError.
        const QByteArray maintenance = "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                       "<s:exception>Sabre\\DAV\\Exception\\ServiceUnavailable</s:exception></d:error>";
        if (faultStatus)
            _env->server->faults.addStatus("MKCOL", davPath(QStringLiteral("parent/new")), faultStatus,
                                           faultStatus == 503 ? maintenance : QByteArray());
        _env->fixture->dir.mkpath(QStringLiteral("sync/parent/new"));
        auto item = makeDir(QStringLiteral("parent/new"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
        // A recognisable stale value, so that the check further down can tell whether the job
        // replaced or dropped it.
        item->_etag = "local-etag";

        QCOMPARE(int(runJob(new PropagateRemoteMkdir(propagator(), item))), status);
        // Holds for the failing rows too: a job that has ended may not stay listed as active,
        // whatever its result.
        QVERIFY(propagator()->_activeJobList.isEmpty());
        // Of these rows only the locked one (423) asks for a further sync; the others leave the
        // flag unset.
        QCOMPARE(propagator()->_anotherSyncNeeded, faultStatus == 423);
        SyncJournalFileRecord record;
        // getFileRecord() returns true when the lookup itself worked, even if nothing was found;
        // whether there is a record is told by isValid().
        QVERIFY(journal()->getFileRecord(QStringLiteral("parent/new"), &record));
        // A folder that was not created must stay unknown to the journal, or a later sync would
        // take it for one that is already on the server.
        if (status != SyncFileItem::Success) {
            QVERIFY(!record.isValid());
            QVERIFY(!item->_errorString.isEmpty());
            if (faultStatus == 200)
                QVERIFY(item->_errorString.contains(QStringLiteral("received \"200")));
            return;
        }
        // A created or existing folder carries no error text.
        QCOMPARE(item->_errorString, QString());
        QVERIFY(files().find(QStringLiteral("parent/new"))->isDirectory);
        QVERIFY(record.isValid());
        // The record is written without an etag at this stage. oneRunCarriesOutEveryOperation()
        // shows the other half: after a full run the record of a new folder carries the server's
        // etag.
        QCOMPARE(record._etag, QByteArray());
        // The folder's etag waits on the item for the directory job; an etag the item carried
        // before is not the folder's.
        QVERIFY(item->_etag != "local-etag");
        // The id and etag are compared with the server's only for a folder this job created; for
        // an existing one the checks stop at the stale etag being gone.
        if (!alreadyThere) {
            QCOMPARE(record._fileId, files().find(QStringLiteral("parent/new"))->ocId());
            QCOMPARE(item->_etag, files().find(QStringLiteral("parent/new"))->etag);
        }
        // One PROPFIND in both success rows: the folder's properties are asked for once, whether
        // it was created or found.
        QCOMPARE(_env->server->log.count("PROPFIND", QStringLiteral("parent/new")), 1);
    }

    void typeChangeDeletesOnlyTheDiscoveredFile_data()
    {
        QTest::addColumn<bool>("changedOnServer");
        QTest::newRow("unchanged") << false;
        QTest::newRow("changed after discovery") << true;
    }

    void typeChangeDeletesOnlyTheDiscoveredFile()
    {
        QFETCH(bool, changedOnServer);
        // The etag is copied out before the file can be modified, so it remains the one discovery
        // would have seen.
        const QByteArray discoveredEtag = files().insertFile(QStringLiteral("x"), "old").etag;
        if (changedOnServer)
            files().modifyFile(QStringLiteral("x"), "new content from elsewhere");
        auto item = makeDir(QStringLiteral("x"), I::VAZER_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up);
        item->_etag = discoveredEtag;
        auto job = new PropagateRemoteMkdir(propagator(), item);
        // Makes the job remove the file that occupies the name before it sends the MKCOL; a
        // collection cannot be created over an existing file.
        job->setDeleteExisting(true);

        const auto status = runJob(job);
        const auto deletes = _env->server->log.find("DELETE", QStringLiteral("/x"));
        QCOMPARE(deletes.size(), 1);
        // The item keeps the etag bare while the header needs it in quotes: abc goes out as "abc".
        // This condition is what lets the server refuse the DELETE when the file has changed since
        // discovery.
        QCOMPARE(deletes.first().header("If-Match"), QByteArray('"' + discoveredEtag + '"'));
        // The refused DELETE ends the job with a soft error. The MKCOL may not follow, and the
        // content written from elsewhere has to survive.
        if (changedOnServer) {
            QCOMPARE(status, SyncFileItem::SoftError);
            QCOMPARE(files().find(QStringLiteral("x"))->content, QByteArray("new content from elsewhere"));
            QCOMPARE(_env->server->log.count("MKCOL"), 0);
        } else {
            QCOMPARE(status, SyncFileItem::Success);
            QVERIFY(files().find(QStringLiteral("x"))->isDirectory);
            QCOMPARE(item->_etag, files().find(QStringLiteral("x"))->etag);
        }
    }

    // Covers three separate signs of encryption: the status on the item itself, the status of the
    // parent's journal record, and a mangled name on an item to be removed. Each one alone must
    // stop the job.
    void encryptedItemsNeverGoOutInClear()
    {
        auto folder = makeDir(QStringLiteral("secret"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
        folder->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        QCOMPARE(runJob(new PropagateRemoteMkdir(propagator(), folder)), SyncFileItem::NormalError);

        // A folder inside an encrypted folder known to the journal.
        SyncJournalFileRecord parent;
        // The item for vault/sub gets no encryption status of its own and the server tree has no
        // vault, so this record is the only thing that tells the job about the encrypted parent.
        parent._path = "vault";
        parent._type = VAzerEnums::ItemTypeDirectory;
        parent._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(journal()->setFileRecord(parent));
        auto inside = makeDir(QStringLiteral("vault/sub"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
        QCOMPARE(runJob(new PropagateRemoteMkdir(propagator(), inside)), SyncFileItem::NormalError);

        files().insertFile(QStringLiteral("vault-file"), "x");
        auto removal = makeItem(QStringLiteral("vault-file"), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up);
        // No encryption status is set here; the mangled name by itself has to be enough.
        removal->_e2eMangledName = QStringLiteral("0a1b2c");
        QCOMPARE(runJob(new PropagateRemoteDelete(propagator(), removal)), SyncFileItem::NormalError);

        // NormalError could also come from a request the server turned down. The empty counts
        // prove that the jobs stopped before sending anything.
        QCOMPARE(_env->server->log.count("MKCOL"), 0);
        QCOMPARE(_env->server->log.count("DELETE"), 0);
        QVERIFY(files().contains(QStringLiteral("vault-file")));
    }

    void remoteDelete_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<int>("status");
        QTest::newRow("deleted") << true << 0 << false << int(SyncFileItem::Success);
        // Nothing is left to delete, which is the wanted state, so this succeeds and the records
        // are cleared as after a real deletion.
        QTest::newRow("already gone") << false << 0 << false << int(SyncFileItem::Success);
        QTest::newRow("permanently") << true << 0 << true << int(SyncFileItem::Success);
        // The job accepts 204 as proof of a deletion. With a 200 it fails and the records stay.
        QTest::newRow("200 is no deletion") << true << 200 << false << int(SyncFileItem::NormalError);
        QTest::newRow("forbidden") << true << 403 << false << int(SyncFileItem::NormalError);
    }

    void remoteDelete()
    {
        QFETCH(bool, onServer);
        QFETCH(int, faultStatus);
        QFETCH(bool, permanent);
        QFETCH(int, status);
        // The folder gets a child so that the checks below can see whether the records beneath it
        // follow the folder's own.
        if (onServer) {
            files().insertDirectory(QStringLiteral("d"));
            files().insertFile(QStringLiteral("d/f.txt"), "x");
        }
        if (faultStatus)
            _env->server->faults.addStatus("DELETE", davPath(QStringLiteral("d")), faultStatus);
        addRecord(journal(), QStringLiteral("d"), VAzerEnums::ItemTypeDirectory);
        addRecord(journal(), QStringLiteral("d/f.txt"));
        auto item = makeDir(QStringLiteral("d"), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up);
        item->_discoveredPath = item->_file;
        if (permanent)
            item->_synchronizationOptions = SyncFileItem::WantsPermanentDeletion;

        QCOMPARE(int(runJob(new PropagateRemoteDelete(propagator(), item))), status);
        // Every row sends a DELETE, also the one where the folder is already gone; first() on an
        // empty list would not be allowed.
        const auto request = _env->server->log.find("DELETE").first();
        // The header is compared in all rows: "true" for a permanent deletion, and nothing at all
        // for a normal one, so that the trash bin is not skipped by accident.
        QCOMPARE(request.header("X-BW-Skip-Trashbin"), permanent ? QByteArray("true") : QByteArray());
        // The records of the folder and of its child go or stay together. Dropping them after a
        // failed DELETE would make the journal forget items that are still on the server.
        QCOMPARE(hasRecord(journal(), QStringLiteral("d")), status != SyncFileItem::Success);
        QCOMPARE(hasRecord(journal(), QStringLiteral("d/f.txt")), status != SyncFileItem::Success);
        if (faultStatus == 200)
            QVERIFY(item->_errorString.contains(QStringLiteral("Expected 204, but received \"200")));
    }

    void lockedItemsSendTheirToken()
    {
        RemoteItem &file = files().insertFile(QStringLiteral("a b.txt"), "x");
        // The server side of the lock. The item below carries the same token, and the DELETE has
        // to present it in the If header.
        file.lock.locked = true;
        file.lock.ownerType = RemoteLock::TokenLock;
        file.lock.token = QStringLiteral("tok-123");
        auto item = makeItem(QStringLiteral("a b.txt"), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up);
        item->_locked = SyncFileItemEnums::LockedItem;
        item->_lockToken = QStringLiteral("tok-123");
        QCOMPARE(runJob(new PropagateRemoteDelete(propagator(), item)), SyncFileItem::Success);
        const QByteArray ifHeader = _env->server->log.find("DELETE").first().header("If");
        // Only the end is compared because the start depends on the fixture's server URL. The
        // blank in "a b.txt" has to arrive as %20, since the header holds an encoded URL.
        QVERIFY2(ifHeader.endsWith("a%20b.txt> (<opaquelocktoken:tok-123>)"), ifHeader.constData());
        QVERIFY(!files().contains(QStringLiteral("a b.txt")));

        // A token that would inject a header is refused before anything is sent.
        auto bad = makeItem(QStringLiteral("c.txt"), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up);
        bad->_locked = SyncFileItemEnums::LockedItem;
        bad->_lockToken = QStringLiteral("t\r\nX-Evil: 1");
        QCOMPARE(runJob(new PropagateRemoteDelete(propagator(), bad)), SyncFileItem::NormalError);
        // The count is still the one from the first deletion, so the second job sent nothing.
        QCOMPARE(_env->server->log.count("DELETE"), 1);
    }

    // Names and tokens are treated differently. Odd characters in a name can be percent-encoded
    // within the URL, so those rows give a valid header; the token is written as it is, so a line
    // break or bracket in it makes the function return no header.
    void lockIfHeader_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "/a.txt"
                               << "tok" << true;
        QTest::newRow("line break in the name") << "/a\r\nX-Evil: 1.txt"
                                                << "tok" << true;
        // Unencoded, this name would end the URL at its first bracket and add a token of its own
        // to the header.
        QTest::newRow("brackets in the name") << "/a> (<opaquelocktoken:x>).txt"
                                              << "tok" << true;
        QTest::newRow("line break in the token") << "/a.txt"
                                                 << "tok\r\nX-Evil: 1" << false;
        QTest::newRow("bracket in the token") << "/a.txt"
                                              << "tok>" << false;
        QTest::newRow("no token") << "/a.txt"
                                  << "" << false;
    }

    void lockIfHeader()
    {
        QFETCH(QString, path);
        QFETCH(QString, token);
        QFETCH(bool, valid);
        const auto header = lockTokenIfHeader(_env->account, path, token);
        QCOMPARE(bool(header), valid);
        if (!header)
            return;
        // A line break in the value would start a new header line, so none may be left, not even
        // from the name that contains one.
        QVERIFY(!header->contains('\r') && !header->contains('\n'));
        // Exactly the two delimiting pairs: nothing of the name closes the URL early.
        QCOMPARE(header->count('<'), 2);
        QCOMPARE(header->count('>'), 2);
        // The header starts with the full encoded URL, scheme and host included, not just with a
        // path.
        QVERIFY(header->startsWith(QByteArray('<' + _env->account->davUrl().toEncoded())));
    }

    void remoteMoveFile()
    {
        files().insertFile(QStringLiteral("old name.txt"), "x");
        files().insertDirectory(QStringLiteral("d"));
        // The file already has its new name locally. The target mixes a folder, a non-ASCII letter
        // and a blank, so the Destination header has to encode properly: ñ is two bytes in UTF-8
        // and becomes %C3%B1.
        _env->fixture->dir.writeFile(QStringLiteral("sync/d/ñew name.txt"), "x");
        addRecord(journal(), QStringLiteral("old name.txt"), VAzerEnums::ItemTypeFile, "SHA1:keep");
        auto item = moveItem(QStringLiteral("old name.txt"), QStringLiteral("d/ñew name.txt"));
        QCOMPARE(runJob(new PropagateRemoteMove(propagator(), item)), SyncFileItem::Success);

        QVERIFY(files().contains(QStringLiteral("d/ñew name.txt")));
        const auto move = _env->server->log.find("MOVE").first();
        // "F" tells the server to refuse the move when the target exists, instead of replacing
        // what is there.
        QCOMPARE(move.header("Overwrite"), QByteArray("F"));
        QVERIFY2(move.header("Destination").endsWith("/d/%C3%B1ew%20name.txt"), move.header("Destination").constData());
        QVERIFY(!hasRecord(journal(), QStringLiteral("old name.txt")));
        SyncJournalFileRecord record;
        QVERIFY(journal()->getFileRecord(QStringLiteral("d/ñew name.txt"), &record));
        // The checksum was only in the record of the old path, so finding it here shows that the
        // record was carried over to the new name and not made afresh.
        QCOMPARE(record._checksumHeader, QByteArray("SHA1:keep"));
    }

    void lockedFileMovesWithItsToken()
    {
        RemoteItem &file = files().insertFile(QStringLiteral("locked.txt"), "x");
        file.lock.locked = true;
        file.lock.ownerType = RemoteLock::TokenLock;
        file.lock.token = QStringLiteral("tok-9");
        _env->fixture->dir.writeFile(QStringLiteral("sync/moved.txt"), "x");
        auto item = moveItem(QStringLiteral("locked.txt"), QStringLiteral("moved.txt"));
        item->_locked = SyncFileItemEnums::LockedItem;
        item->_lockToken = QStringLiteral("tok-9");
        QCOMPARE(runJob(new PropagateRemoteMove(propagator(), item)), SyncFileItem::Success);
        // The token is tied to the source URL, not the destination: the lock sits on the file that
        // is being moved away.
        QVERIFY(_env->server->log.find("MOVE").first().header("If").endsWith("/locked.txt> (<opaquelocktoken:tok-9>)"));
        QVERIFY(files().contains(QStringLiteral("moved.txt")));
    }

    void remoteMoveFolder()
    {
        files().insertDirectory(QStringLiteral("A"));
        files().insertFile(QStringLiteral("A/x.txt"), "x");
        // Only the new folder C exists locally, as after a rename by the user.
        _env->fixture->dir.writeFile(QStringLiteral("sync/C/x.txt"), "x");
        addRecord(journal(), QStringLiteral("A"), VAzerEnums::ItemTypeDirectory);
        addRecord(journal(), QStringLiteral("A/x.txt"));
        // "A/B/" lies below the moved folder and has to become "C/B/". "AB/" merely begins with
        // the same letter; matching on "A" without the slash would turn it into "CB/".
        QVERIFY(journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                                                {QStringLiteral("A/B/"), QStringLiteral("AB/")}));
        QCOMPARE(runJob(new PropagateRemoteMove(
                         propagator(),
                         moveItem(QStringLiteral("A"), QStringLiteral("C"), VAzerEnums::ItemTypeDirectory))),
                 SyncFileItem::Success);
        // The propagator remembers the move. The child's job below runs on the same propagator,
        // after the folder's, so the entry is there for it.
        QCOMPARE(propagator()->_movedDirectories.value(QStringLiteral("A")), QStringLiteral("C"));
        bool ok = false;
        QStringList list = journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // Sorted because the journal promises no order here; after sorting "AB/" comes before
        // "C/B/".
        list.sort();
        QCOMPARE(list, (QStringList{QStringLiteral("AB/"), QStringLiteral("C/B/")}));

        // The child was moved with its folder: no request, only its record.
        auto child = moveItem(QStringLiteral("A/x.txt"), QStringLiteral("C/x.txt"));
        QCOMPARE(runJob(new PropagateRemoteMove(propagator(), child)), SyncFileItem::Success);
        // The one MOVE is the folder's. A second one for the child would name a path that no
        // longer exists on the server.
        QCOMPARE(_env->server->log.count("MOVE"), 1);
        QVERIFY(hasRecord(journal(), QStringLiteral("C/x.txt")));
        QVERIFY(!hasRecord(journal(), QStringLiteral("A/x.txt")));
    }

    void remoteMoveRefused_data()
    {
        QTest::addColumn<int>("faultStatus"); // 0: the model refuses (target exists)
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("restored");
        // The model itself refuses, as b.txt is there and the move may not overwrite. The local
        // rename is taken back so that the file is at a.txt again.
        QTest::newRow("target exists") << 0 << int(SyncFileItem::Conflict) << true;
        QTest::newRow("forbidden") << 403 << int(SyncFileItem::NormalError) << true;
        // The job accepts only 201. As 204 is still a success code, the local file is left under
        // its new name and not renamed back.
        QTest::newRow("204 is no move") << 204 << int(SyncFileItem::NormalError) << false;
    }

    void remoteMoveRefused()
    {
        QFETCH(int, faultStatus);
        QFETCH(int, status);
        QFETCH(bool, restored);
        files().insertFile(QStringLiteral("a.txt"), "mine");
        files().insertFile(QStringLiteral("b.txt"), "theirs");
        if (faultStatus)
            _env->server->faults.addStatus("MOVE", davPath(QStringLiteral("a.txt")), faultStatus);
        // There is no local a.txt at the start, so finding one afterwards proves that the job
        // renamed b.txt back.
        _env->fixture->dir.writeFile(QStringLiteral("sync/b.txt"), "mine");
        addRecord(journal(), QStringLiteral("a.txt"));
        auto item = moveItem(QStringLiteral("a.txt"), QStringLiteral("b.txt"));
        QCOMPARE(int(runJob(new PropagateRemoteMove(propagator(), item))), status);

        // The server's file at the target is never replaced.
        QCOMPARE(files().find(QStringLiteral("b.txt"))->content, QByteArray("theirs"));
        QVERIFY(files().contains(QStringLiteral("a.txt")));
        QCOMPARE(QFileInfo::exists(local(QStringLiteral("a.txt"))), restored);
        // The record stays with the old path in all three rows, since no move was confirmed.
        QVERIFY(hasRecord(journal(), QStringLiteral("a.txt")));
        if (faultStatus == 204)
            QVERIFY(item->_errorString.contains(QStringLiteral("Expected 201, but received \"204")));
    }

    void suffixPlaceholdersReachTheServerWithoutSuffix()
    {
        // The options are copied out, changed and set again as a whole; changing the copy alone
        // would not reach the propagator.
        SyncOptions options = propagator()->syncOptions();
        options._vfs = QSharedPointer<SuffixVfs>::create();
        propagator()->setSyncOptions(options);

        // A hydrated file whose placeholder was renamed: the local name is put in order first.
        files().insertFile(QStringLiteral("foo"), "x");
        // Only the suffixed name exists locally, while the item speaks of plain "bar". The job has
        // to rename bar.parvell to bar on disk.
        _env->fixture->dir.writeFile(QStringLiteral("sync/bar.parvell"), "");
        auto move = moveItem(QStringLiteral("foo"), QStringLiteral("bar"));
        QCOMPARE(runJob(new PropagateRemoteMove(propagator(), move)), SyncFileItem::Success);
        QVERIFY(QFileInfo::exists(local(QStringLiteral("bar"))));
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("bar.parvell"))));
        QVERIFY(files().contains(QStringLiteral("bar")));
        QVERIFY(!_env->server->log.find("MOVE").first().header("Destination").contains("parvell"));

        files().insertFile(QStringLiteral("p"), "x");
        // Here the item's own path bears the suffix. It must be cut off for the request: p.parvell
        // removes p on the server.
        auto removal = makeItem(QStringLiteral("p.parvell"), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up,
                                VAzerEnums::ItemTypeVirtualFile);
        QCOMPARE(runJob(new PropagateRemoteDelete(propagator(), removal)), SyncFileItem::Success);
        QVERIFY(!files().contains(QStringLiteral("p")));
    }

    void remoteMoveStaysInsideTheSyncRoot()
    {
        files().insertFile(QStringLiteral("a.txt"), "x");
        const QString outside = _env->fixture->dir.writeFile(QStringLiteral("outside.txt"), "outside");
        // Seen from sync/, this path leads to the outside.txt written above. The job must fail
        // before the MOVE and leave that file untouched.
        auto item = moveItem(QStringLiteral("a.txt"), QStringLiteral("../outside.txt"));
        QCOMPARE(runJob(new PropagateRemoteMove(propagator(), item)), SyncFileItem::NormalError);
        QCOMPARE(_env->server->log.count("MOVE"), 0);
        QCOMPARE(readAll(outside), QByteArray("outside"));
    }

    void remoteMoveAbort()
    {
        auto job = new PropagateRemoteMove(propagator(), moveItem(QStringLiteral("a"), QStringLiteral("b")));
        QSignalSpy aborted(job, &PropagatorJob::abortFinished);
        // A synchronous abort must not emit abortFinished; an asynchronous one must, as its caller
        // waits for the signal. The spy adds up, so the count of 1 below belongs to the second
        // call.
        job->abort(PropagatorJob::Synchronous);
        QCOMPARE(aborted.size(), 0);
        job->abort(PropagatorJob::Asynchronous);
        QCOMPARE(aborted.size(), 1);
        // The job was never started or handed to the propagator, so the test deletes it itself.
        delete job;
    }

    void oneRunCarriesOutEveryOperation()
    {
        files().insertFile(QStringLiteral("old.txt"), "moved");
        files().insertFile(QStringLiteral("deleted-here.txt"), "x");
        _env->fixture->dir.mkpath(QStringLiteral("sync/newdir"));
        _env->fixture->dir.writeFile(QStringLiteral("sync/new.txt"), "moved");
        _env->fixture->dir.writeFile(QStringLiteral("sync/deleted-there.txt"), "x");
        for (const char *path : {"old.txt", "deleted-here.txt"})
            addRecord(journal(), QString::fromUtf8(path));
        // This is the one item whose local file is to be deleted, so its record is made together
        // with that file's path.
        addSyncedRecord(journal(), QStringLiteral("deleted-there.txt"), local(QStringLiteral("deleted-there.txt")));

        auto deleteHere = makeItem(QStringLiteral("deleted-here.txt"), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up);
        auto deleteThere = makeItem(QStringLiteral("deleted-there.txt"), I::VAZER_INSTRUCTION_REMOVE);
        for (const auto &item : {deleteHere, deleteThere})
            item->_discoveredPath = item->_file;
        SyncFileItemVector items{deleteHere, deleteThere,
                                 makeDir(QStringLiteral("newdir"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up),
                                 moveItem(QStringLiteral("old.txt"), QStringLiteral("new.txt"))};
        std::sort(items.begin(), items.end());
        // Both spies have to be connected before start(), or signals emitted early would be
        // missed.
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        QSignalSpy completed(propagator(), &QuenmarkPropagator::itemCompleted);
        // The run gets a copy of the list, but the list holds shared pointers. The loop below
        // therefore reads the statuses the run wrote into the same items.
        propagator()->start(SyncFileItemVector(items));
        // wait() reacts only to a signal that arrives while it is waiting, so the run has to
        // finish from the event loop and not within start().
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        QCOMPARE(completed.size(), 4);
        for (const auto &item : std::as_const(items))
            QVERIFY2(item->_status == SyncFileItem::Success, qPrintable(item->_file));

        QVERIFY(files().find(QStringLiteral("newdir"))->isDirectory);
        QVERIFY(files().contains(QStringLiteral("new.txt")));
        QVERIFY(!files().contains(QStringLiteral("old.txt")));
        QVERIFY(!files().contains(QStringLiteral("deleted-here.txt")));
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("deleted-there.txt"))));
        for (const char *gone : {"old.txt", "deleted-here.txt", "deleted-there.txt"})
            QVERIFY2(!hasRecord(journal(), QString::fromUtf8(gone)), gone);
        QVERIFY(hasRecord(journal(), QStringLiteral("new.txt")));
        SyncJournalFileRecord newdir;
        QVERIFY(journal()->getFileRecord(QStringLiteral("newdir"), &newdir));
        // In a full run the folder's etag does end up in the journal, unlike in remoteMkdir(),
        // where the job runs alone and leaves it on the item.
        QCOMPARE(newdir._etag, files().find(QStringLiteral("newdir"))->etag);
    }

    // The case-clash solver

    std::unique_ptr<CaseClashConflictSolver> solver()
    {
        // Sets up a clash: the server's Photo.jpg, the local conflict copy and its journal record.
        // Although it stands among the slots, Qt Test does not run it as a test, because it
        // returns a value.
        _env->fixture->dir.writeFile(QStringLiteral("sync/Photo.jpg"), "server copy");
        _env->fixture->dir.writeFile(QStringLiteral("sync/Photo (case clash from x).jpg"), "conflict");
        // Kept as the propagator keeps it: by the conflict copy's path below the folder.
        ConflictRecord record;
        record.path = "Photo (case clash from x).jpg";
        record.initialBasePath = "Photo.jpg";
        // Size and time are read back from the file just written, so the record describes the copy
        // exactly as the sync left it. The solver's decision to delete or keep the copy rests on
        // them.
        record.copySize = FileSystem::getSize(local(QStringLiteral("Photo (case clash from x).jpg")));
        record.copyModtime = FileSystem::getModTime(local(QStringLiteral("Photo (case clash from x).jpg")));
        journal()->setCaseConflictRecord(record);
        return std::make_unique<CaseClashConflictSolver>(
                local(QStringLiteral("Photo.jpg")), local(QStringLiteral("Photo (case clash from x).jpg")),
                QStringLiteral("/"), _env->fixture->localPath, _env->account, journal());
    }

    void solverPermissions_data()
    {
        QTest::addColumn<QString>("permissions"); // "-": the file is not on the server
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("error");
        QTest::newRow("may rename and move") << "RGDNVW" << 0 << true << "";
        // Differs from the row above only by the missing N, and that alone forbids the rename.
        QTest::newRow("no rename") << "RGDVW" << 0 << false << "permission to rename";
        // With no file on the server there are no permissions that could forbid anything, so the
        // answer is yes; a 403 on the same request means no.
        QTest::newRow("not on the server") << "-" << 0 << true << "";
        QTest::newRow("forbidden") << "RGDNVW" << 403 << false << "error 403";
    }

    void solverPermissions()
    {
        QFETCH(QString, permissions);
        QFETCH(int, faultStatus);
        QFETCH(bool, allowed);
        QFETCH(QString, error);
        if (permissions != QLatin1String("-"))
            files().insertFile(QStringLiteral("Photo.jpg"), "x").permissions = permissions;
        if (faultStatus)
            _env->server->faults.addStatus("PROPFIND", davPath(QStringLiteral("Photo.jpg")), faultStatus);
        auto s = solver();
        QSignalSpy changed(s.get(), &CaseClashConflictSolver::allowedToRenameChanged);
        s->checkIfAllowedToRename();
        // The reply arrives through the event loop, so the check keeps polling. The signal is
        // expected for a refusal as well as for a permission.
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(s->allowedToRename(), allowed);
        QCOMPARE(s->errorString().contains(error), true);
    }

    void solverRenames_data()
    {
        QTest::addColumn<QByteArray>("written"); // into the copy since the sync made it; empty: nothing
        QTest::addColumn<qint64>("mtimeShift"); // of the copy, in seconds
        QTest::addColumn<bool>("olderJournal"); // the record does not know the copy as written
        QTest::addColumn<bool>("kept");
        QTest::newRow("untouched") << QByteArray() << qint64(0) << false << false;
        QTest::newRow("edited") << QByteArray("conflict, and mine") << qint64(0) << false << true;
        // "CONFLICT" has the same 8 bytes in length as "conflict", so the size cannot give the
        // edit away; only the time, set back by an hour, does.
        QTest::newRow("edited, same size") << QByteArray("CONFLICT") << qint64(-3600) << false << true;
        // Without a known size and time the copy cannot be shown to be untouched, so it is kept
        // even though nobody has edited it.
        QTest::newRow("of an older journal") << QByteArray() << qint64(0) << true << true;
    }

    // The server file is renamed in every case; the local copy goes only as the sync wrote it,
    // else it keeps the user's bytes and its record, and the user is told.
    void solverRenames()
    {
        QFETCH(QByteArray, written);
        QFETCH(qint64, mtimeShift);
        QFETCH(bool, olderJournal);
        QFETCH(bool, kept);
        files().insertFile(QStringLiteral("Photo.jpg"), "x");
        auto s = solver();
        const QString copy = local(QStringLiteral("Photo (case clash from x).jpg"));
        const QString copyRecordPath = QStringLiteral("Photo (case clash from x).jpg");
        // Taken before the copy is rewritten. Writing sets a new time, so the shift is applied
        // afterwards and counted from the recorded one.
        const time_t writtenModtime = FileSystem::getModTime(copy);
        if (!written.isEmpty())
            _env->fixture->dir.writeFile(QStringLiteral("sync/Photo (case clash from x).jpg"), written);
        if (mtimeShift)
            QVERIFY(FileSystem::setModTime(copy, writtenModtime + mtimeShift));
        if (olderJournal) {
            ConflictRecord record = journal()->caseConflictRecordByPath(copyRecordPath);
            // -1 stands for a size and time that are not known.
            record.copySize = record.copyModtime = -1;
            journal()->setCaseConflictRecord(record);
        }
        QSignalSpy done(s.get(), &CaseClashConflictSolver::done);
        QSignalSpy failed(s.get(), &CaseClashConflictSolver::failed);
        s->solveConflict(QStringLiteral("Photo-2.jpg"));
        // Waiting for either signal ends the wait at once on a failure too; the next line then
        // tells which of the two it was.
        QTRY_COMPARE(done.size() + failed.size(), 1);
        QCOMPARE(done.size(), 1);
        QVERIFY(files().contains(QStringLiteral("Photo-2.jpg")));
        QVERIFY(!files().contains(QStringLiteral("Photo.jpg")));
        QCOMPARE(s->conflictCopyKept(), kept);
        QCOMPARE(QFileInfo::exists(copy), kept);
        // Copy and record share one fate: a kept copy without its record would no longer be known
        // as a conflict, and a record without its copy would point to nothing.
        QCOMPARE(journal()->caseConflictRecordByPath(copyRecordPath).isValid(), kept);
        if (!kept) {
            QVERIFY(journal()->caseClashConflictRecordPaths().isEmpty());
            QVERIFY(s->errorString().isEmpty());
            return;
        }
        QFile after(copy);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), written.isEmpty() ? QByteArray("conflict") : written);
        // The solver reports done and still sets an error text: the rename worked, but the user
        // has to learn that the copy remains. The text names both the copy and the new name.
        QVERIFY(s->errorString().contains(QLatin1String("\"Photo (case clash from x).jpg\" was kept")));
        QVERIFY(s->errorString().contains(QLatin1String("\"Photo-2.jpg\"")));
    }

    // A name taken between the check and the move: the move may not replace it and the user is
    // told the name exists, as if the check had found it.
    void solverMoveNeverReplaces()
    {
        files().insertFile(QStringLiteral("Photo.jpg"), "x");
        // 412 is the server's answer when Overwrite is "F" and the target exists. Photo-2.jpg is
        // not in the tree, so the check before the move finds the name free and the refusal comes
        // only from the MOVE.
        _env->server->faults.addStatus("MOVE", davPath(QStringLiteral("Photo.jpg")), 412);
        auto s = solver();
        QSignalSpy done(s.get(), &CaseClashConflictSolver::done);
        QSignalSpy errorChanged(s.get(), &CaseClashConflictSolver::errorStringChanged);
        s->solveConflict(QStringLiteral("Photo-2.jpg"));
        QTRY_VERIFY(!errorChanged.isEmpty());
        QCOMPARE(done.size(), 0);
        QCOMPARE(_env->server->log.find("MOVE").size(), 1);
        QCOMPARE(_env->server->log.find("MOVE").first().header("Overwrite"), QByteArray("F"));
        QVERIFY(s->errorString().contains(QLatin1String("already exists")));
        QVERIFY(!s->allowedToRename());
        // Copy and record both stay, so the conflict is still there to be solved under another
        // name.
        QVERIFY(QFileInfo::exists(local(QStringLiteral("Photo (case clash from x).jpg"))));
        QVERIFY(journal()->caseConflictRecordByPath(QStringLiteral("Photo (case clash from x).jpg")).isValid());
    }

    void solverRefuses_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<int>("propfindFault"); // on the new name
        // Whether the failed signal is expected. A taken or invalid name only sets the error text,
        // so the user can enter another one; a check that could not be made counts as a failure.
        QTest::addColumn<bool>("failed");
        QTest::newRow("name taken") << "Taken.jpg" << 0 << false;
        QTest::newRow("empty") << "" << 0 << false;
        QTest::newRow("blank") << "  " << 0 << false;
        QTest::newRow("root") << "/" << 0 << false;
        QTest::newRow("dot-dot") << ".." << 0 << false;
        // "sub" goes one level down and the two ".." go two up, so the path ends above the sync
        // folder although it does not begin with "..".
        QTest::newRow("climbs out") << "sub/../../x.jpg" << 0 << false;
        QTest::newRow("blank part") << "sub/ /x.jpg" << 0 << false;
        // Discovery refuses such names on every device, so they could never sync back.
        QTest::newRow("leading blank") << " Photo-2.jpg" << 0 << false;
        QTest::newRow("trailing blank") << "Photo-2.jpg " << 0 << false;
        QTest::newRow("folder with trailing blank") << "sub /x.jpg" << 0 << false;
        // A failed check says nothing about the name being free.
        QTest::newRow("check failed") << "Free.jpg" << 500 << true;
    }

    void solverRefuses()
    {
        QFETCH(QString, newName);
        QFETCH(int, propfindFault);
        QFETCH(bool, failed);
        files().insertFile(QStringLiteral("Photo.jpg"), "x");
        files().insertFile(QStringLiteral("Taken.jpg"), "taken");
        if (propfindFault)
            _env->server->faults.addStatus("PROPFIND", davPath(newName), propfindFault);
        auto s = solver();
        QSignalSpy done(s.get(), &CaseClashConflictSolver::done);
        QSignalSpy failedSpy(s.get(), &CaseClashConflictSolver::failed);
        QSignalSpy errorChanged(s.get(), &CaseClashConflictSolver::errorStringChanged);
        s->solveConflict(newName);
        QTRY_VERIFY(!errorChanged.isEmpty());
        // Lets pending events run once more, so that a done or failed signal queued behind the
        // error text is still counted.
        QTest::qWait(0);
        QCOMPARE(done.size(), 0);
        QCOMPARE(failedSpy.size(), failed ? 1 : 0);
        QVERIFY(!s->errorString().isEmpty());
        QCOMPARE(_env->server->log.count("MOVE"), 0);
        // A name that is no name is refused before anything goes to the server.
        const bool invalidName = newName != QLatin1String("Taken.jpg") && newName != QLatin1String("Free.jpg");
        // Compares two truth values, so it works both ways: invalid names cause no PROPFIND, and
        // the two valid ones cause at least one.
        QCOMPARE(_env->server->log.count("PROPFIND") == 0, invalidName);
        QVERIFY(files().contains(QStringLiteral("Photo.jpg")));
        QCOMPARE(files().find(QStringLiteral("Taken.jpg"))->content, QByteArray("taken"));
    }
};

// Supplies a main() with a QCoreApplication, which gives the event loop that the network replies
// and signal waits need, without a GUI.
QTEST_GUILESS_MAIN(TestRemoteJobs)
#include "testremotejobs.moc"

/*
 * Runs whole discoveries through DiscoveryHarness and checks what they plan. A test usually seeds
 * files that are in step on both sides, changes the local folder, the server or the journal, calls
 * run() and then looks up the resulting items by path. Many cases share one concern: content that
 * could not be read, or was refused, must not be mistaken for deleted content, which noRemovals()
 * checks. Server failures are staged through fault rules or a replaced PROPFIND route, which have
 * to be in place before run().
 */
#include "discoverytestutil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

using namespace HKV;
using namespace HKV::TestServer;
using DiscoveryTest::DiscoveryHarness;
using DiscoveryTest::noRemovals;

namespace {

// A small synced tree: A/a1, A/a2, A/B/b1, top.
void fillSyncedTree(DiscoveryHarness &h)
{
    // "A" holds both files and a subfolder, so tests can make a change one or two levels down,
    // while "top" shows what happens beside "A" in the same run.
    h.addSynced(QStringLiteral("A/a1"), "a1");
    h.addSynced(QStringLiteral("A/a2"), "a2");
    h.addSynced(QStringLiteral("A/B/b1"), "b1");
    h.addSynced(QStringLiteral("top"), "t");
}

} // namespace

class TestDiscoveryRuns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unchangedTree_data()
    {
        QTest::addColumn<bool>("loopback");
        QTest::newRow("in process") << false;
        QTest::newRow("loopback") << true;
    }

    // The scenario set that also runs over the loopback front end.
    void unchangedTree()
    {
        QFETCH(bool, loopback);
        DiscoveryHarness h(loopback ? DiscoveryHarness::Front::Loopback : DiscoveryHarness::Front::InProcess);
        fillSyncedTree(h);
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        // An unchanged tree may still yield items, but none of them may carry an action.
        for (const SyncFileItemPtr &item : std::as_const(h.items))
            QCOMPARE(item->_instruction, VAzerEnums::VAZER_INSTRUCTION_NONE);
        // Unchanged folders are not listed again.
        QCOMPARE(h.propfinds(), 1);

        // New on each side, changed on the server.
        h.writeLocal(QStringLiteral("A/newLocal"), "n");
        // This is found only if the insertion also changes the ETags of "A" and "A/B"; with the
        // old ones both folders would be skipped, as in the first run.
        h.remote().insertFile(QStringLiteral("A/B/newRemote"), "r");
        h.remote().modifyFile(QStringLiteral("top"), "changed", DiscoveryHarness::baseMtime + 10);
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(h.describe(QStringLiteral("A/newLocal")), QStringLiteral("NEW up"));
        QCOMPARE(h.describe(QStringLiteral("A/B/newRemote")), QStringLiteral("NEW down"));
        QCOMPARE(h.describe(QStringLiteral("top")), QStringLiteral("SYNC down"));
        QVERIFY(noRemovals(h));
    }

    // A listing that fails, is cut short or is refused never makes its content look deleted.
    void failingServerListing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<bool>("fatal");
        // Above 402 the folder is left out; up to 402 (and any unreadable reply) the run stops.
        QTest::newRow("server error") << 500 << false << false;
        QTest::newRow("payment required") << 402 << false << true;
        // Status 0 means no fault rule is added. The reply itself claims success with 207, so the
        // run has to notice the damage from the XML alone.
        QTest::newRow("truncated body") << 0 << true << true;
        QTest::newRow("forbidden") << 403 << false << false;
        QTest::newRow("not found") << 404 << false << false;
    }

    void failingServerListing()
    {
        QFETCH(int, status);
        QFETCH(bool, truncated);
        QFETCH(bool, fatal);
        DiscoveryHarness h;
        fillSyncedTree(h);
        // A changed on the server, so that it is listed; its local side changed too.
        h.remote().insertFile(QStringLiteral("A/new"), "n");
        // Without the server's listing nobody can tell whether this file is new or already there,
        // so it must not be planned as an upload.
        h.writeLocal(QStringLiteral("A/localNew"), "l");
        const QString davA = QStringLiteral("/remote.php/dav/files/alice/A");
        if (truncated) {
            // The body describes "A" completely and then breaks off inside the href of "a1". If
            // the part read so far were taken as the full listing, a1, a2 and B would look deleted
            // on the server.
            const QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>"
                                    "/remote.php/dav/files/alice/A/</d:href><d:propstat><d:prop><d:resourcetype>"
                                    "<d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                                    "</d:propstat></d:response><d:response><d:href>/remote.php/dav/files/alice/A/a1";
            // The route replaces the reply for "A" alone. The root is still listed normally, which
            // is how the run gets as far as "A".
            h.server().model.addRoute("PROPFIND", davA, [body](const ServerRequest &, ServerModel &) {
                ServerResponse r;
                r.status = 207;
                r.setBody(body, "application/xml; charset=utf-8");
                return r;
            });
        } else {
            h.server().faults.addStatus("PROPFIND", davA, status);
        }
        const bool ok = h.run();
        QCOMPARE(!ok, fatal);
        QVERIFY(noRemovals(h));
        // describe() gives "-" for a path with no planned item. Both new files must be missing
        // from the plan, the local one and the one on the server.
        QCOMPARE(h.describe(QStringLiteral("A/localNew")), QStringLiteral("-"));
        QCOMPARE(h.describe(QStringLiteral("A/new")), QStringLiteral("-"));
        // When the run goes on, the folder stays in the result as an ignored item with an error
        // text; only its content is left out.
        if (!fatal) {
            const SyncFileItemPtr dir = h.items.value(QStringLiteral("A"));
            QVERIFY(dir);
            QCOMPARE(dir->_instruction, VAzerEnums::VAZER_INSTRUCTION_IGNORE);
            QVERIFY(!dir->_errorString.isEmpty());
        }
    }

    void unreadableLocalFolder()
    {
        if (geteuid() == 0)
            QSKIP("root reads every directory");
        DiscoveryHarness h;
        fillSyncedTree(h);
        h.remote().insertFile(QStringLiteral("A/new"), "n");
        const QString localA = h.localRoot() + QStringLiteral("A");
        // With write permission alone the folder can be neither listed nor entered.
        QVERIFY(QFile::setPermissions(localA, QFileDevice::WriteOwner));
        const bool ok = h.run();
        // Restored before the first check, because a failing QVERIFY returns at once and would
        // leave behind a folder that cannot be cleaned up.
        QFile::setPermissions(localA, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY2(ok, qPrintable(h.fatalError));
        // An unreadable folder must not pass for an empty one, or a1, a2 and b1 would be planned
        // as removals on the server.
        QVERIFY(noRemovals(h));
        const SyncFileItemPtr dir = h.items.value(QStringLiteral("A"));
        QVERIFY(dir);
        QCOMPARE(dir->_instruction, VAzerEnums::VAZER_INSTRUCTION_IGNORE);
        QCOMPARE(dir->_errorString, QStringLiteral("Directory not accessible on client, permission denied"));
    }

    // Names from the server that would leave the folder become error items; their siblings
    // and everything outside the root stay as they are.
    void hostileServerNames()
    {
        DiscoveryHarness h;
        fillSyncedTree(h);
        h.remote().insertFile(QStringLiteral("A/new"), "n");
        // cleanPath() resolves the "..", which puts the file next to the sync root: a root of
        // /tmp/x/ gives /tmp/outside.
        const QString outside = QDir::cleanPath(h.localRoot() + QStringLiteral("../outside"));
        QFile guard(outside);
        QVERIFY(guard.open(QIODevice::WriteOnly));
        guard.write("keep");
        guard.close();

        // The real listing of A, with two hostile entries added.
        const QByteArray dir = "/remote.php/dav/files/alice/A/";
        // Builds one reply element from the metadata of an existing server item, with a freely
        // chosen href. ETag, id and date are the real ones, so a1, a2 and B still match the
        // journal. The path must exist on the server, as the item found is used without a null
        // check. The lambda refers to h and dir, so both must outlive the run.
        const auto entry = [&h, &dir](const QByteArray &href, const QString &path) -> QByteArray {
            const RemoteItem *item = h.remote().find(path);
            const QByteArray date
                    = QDateTime::fromSecsSinceEpoch(item->mtime, Qt::UTC).toString(Qt::RFC2822Date).toLatin1();
            return "<d:response><d:href>" + dir + href + "</d:href><d:propstat><d:prop>"
                    + (item->isDirectory ? QByteArray("<d:resourcetype><d:collection/></d:resourcetype>")
                                         : "<d:resourcetype/><d:getcontentlength>" + QByteArray::number(item->size())
                                       + "</d:getcontentlength>")
                    + "<d:getetag>\"" + item->etag + "\"</d:getetag><d:getlastmodified>" + date
                    + "</d:getlastmodified><qm:id>" + item->ocId() + "</qm:id><qm:fileid>"
                    + QByteArray::number(item->fileId) + "</qm:fileid><qm:permissions>" + item->permissions.toUtf8()
                    + "</qm:permissions></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        };
        h.server().model.addRoute("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"),
                                  [entry](const ServerRequest &, ServerModel &) {
                                      // "A" itself comes first, with nothing after the folder's
                                      // href, as a WebDAV listing also names the folder asked for.
                                      // The last two names are valid only while encoded: "x%2Fy"
                                      // decodes to "x/y", which would point into another folder,
                                      // and "%00" becomes a NUL character.
                                      const QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
                                                              "xmlns:qm=\"http://parvell.invalid/ns/server\">"
                                              + entry("", QStringLiteral("A")) + entry("a1", QStringLiteral("A/a1"))
                                              + entry("a2", QStringLiteral("A/a2")) + entry("B/", QStringLiteral("A/B"))
                                              + entry("new", QStringLiteral("A/new"))
                                              + entry("x%2Fy", QStringLiteral("A/new"))
                                              + entry("nul%00name", QStringLiteral("A/new")) + "</d:multistatus>";
                                      ServerResponse r;
                                      r.status = 207;
                                      r.setBody(body, "application/xml; charset=utf-8");
                                      return r;
                                  });
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QVERIFY(noRemovals(h));
        int refused = 0;
        for (const SyncFileItemPtr &item : std::as_const(h.items)) {
            QVERIFY2(!item->_file.contains(QStringLiteral(".."))
                             || item->_instruction == VAzerEnums::VAZER_INSTRUCTION_IGNORE,
                     qPrintable(item->_file));
            // Holds for the error items too: the decoded NUL must not reach any item's path.
            QVERIFY(!item->_file.contains(QChar(0)));
            if (item->_status == SyncFileItem::NormalError
                && item->_instruction == VAzerEnums::VAZER_INSTRUCTION_IGNORE)
                ++refused;
        }
        // Each of the two added names gives exactly one ignored item with an error. A lower count
        // would mean that a name was dropped silently or accepted.
        QCOMPARE(refused, 2);
        // The refused entries carry the same id and ETag as "A/new", and the genuine entry must
        // still be planned as a normal download.
        QCOMPARE(h.describe(QStringLiteral("A/new")), QStringLiteral("NEW down"));
        QVERIFY(guard.open(QIODevice::ReadOnly));
        QCOMPARE(guard.readAll(), QByteArray("keep"));
    }

    // Without the account's keys an encrypted folder is left out with an error: nothing inside
    // is uploaded in clear, downloaded or removed.
    void encryptedFolderLeftOut()
    {
        DiscoveryHarness h;
        fillSyncedTree(h);
        // insertDirectory() returns a reference to the new server item, so the flag is set on the
        // stored item itself.
        h.remote().insertDirectory(QStringLiteral("E")).encrypted = true;
        h.remote().insertFile(QStringLiteral("E/0f3a9c"), "ciphertext");
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(h.describe(QStringLiteral("E/0f3a9c")), QStringLiteral("-"));
        const SyncFileItemPtr dir = h.items.value(QStringLiteral("E"));
        QVERIFY(dir);
        QCOMPARE(dir->_instruction, VAzerEnums::VAZER_INSTRUCTION_ERROR);
        QVERIFY(!dir->_errorString.isEmpty());
        // The folder must not be created locally either, as it would then look like an ordinary
        // folder to later runs.
        QVERIFY(!QFileInfo::exists(h.localRoot() + QStringLiteral("E")));

        // Known and present locally: local files are not uploaded, server files not removed.
        h.mkdirLocal(QStringLiteral("E"));
        // A plain file in the local copy of the folder would normally be planned as NEW up, which
        // would put its readable content on the server.
        h.writeLocal(QStringLiteral("E/secret.txt"), "plain");
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QVERIFY(noRemovals(h));
        QCOMPARE(h.describe(QStringLiteral("E/secret.txt")), QStringLiteral("-"));
    }

    // An empty ETag says nothing: the folder is listed and the change below it is found.
    void emptyEtagIsListed()
    {
        DiscoveryHarness h;
        fillSyncedTree(h);
        h.remote().insertFile(QStringLiteral("A/B/hidden"), "h");
        // Cleared after the insertion, on both folders: "A" has to be listed before the run can
        // reach "A/B" at all.
        h.remote().find(QStringLiteral("A"))->etag.clear();
        h.remote().find(QStringLiteral("A/B"))->etag.clear();
        for (const QString &path : {QStringLiteral("A"), QStringLiteral("A/B")}) {
            SyncJournalFileRecord rec;
            QVERIFY(h.journal().getFileRecord(path, &rec));
            // The journal side is emptied as well, so that both ETags are equal. A plain
            // comparison would then call the folders unchanged and never find "hidden". The record
            // is read first and written back so that its other fields stay as they were.
            rec._etag.clear();
            QVERIFY(h.journal().setFileRecord(rec));
        }
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(h.describe(QStringLiteral("A/B/hidden")), QStringLiteral("NEW down"));
    }

    // "A/" and "A/B/" black-listed: "A/C" lies below "A/" and is not synced either.
    void nestedSelectiveSyncEntries()
    {
        DiscoveryHarness h;
        h.addSynced(QStringLiteral("top"), "t");
        h.remote().insertDirectory(QStringLiteral("A"));
        h.remote().insertFile(QStringLiteral("A/C/new"), "n");
        h.remote().insertFile(QStringLiteral("A/B/new"), "n");
        // The list is stored in the journal, where the run picks it up, and not set on the phase
        // directly.
        QVERIFY(h.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                                                 {QStringLiteral("A/"), QStringLiteral("A/B/")}));
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        for (const SyncFileItemPtr &item : std::as_const(h.items)) {
            // Only paths below "A" are checked. Items may exist for them, but none may be planned
            // as new.
            if (item->_file.startsWith(QStringLiteral("A/")))
                QVERIFY2(item->_instruction != VAzerEnums::VAZER_INSTRUCTION_NEW, qPrintable(item->_file));
        }
    }

    // A new server folder at or above the size limit waits for the user; a smaller one syncs.
    void bigNewFolders()
    {
        DiscoveryHarness h;
        h.addSynced(QStringLiteral("top"), "t");
        h.remote().insertFile(QStringLiteral("Big/f"), "0123456789");
        h.remote().insertFile(QStringLiteral("Small/f"), "0");
        // "Big" holds exactly 10 bytes and so meets the limit; "Small" holds one.
        h.options._newBigFolderSizeLimit = 10;
        QStringList bigFolders;
        // The signal is emitted while discovery runs, so the connection has to be made through
        // this hook; after run() it would be too late.
        h.configure = [&bigFolders](DiscoveryPhase &phase) {
            QObject::connect(&phase, &DiscoveryPhase::newBigFolder, &phase,
                             [&bigFolders](const QString &folder, bool) { bigFolders.append(folder); });
        };
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(bigFolders, QStringList{QStringLiteral("Big")});
        QCOMPARE(h.describe(QStringLiteral("Big/f")), QStringLiteral("-"));
        // The folder may still appear in the result, just not as a download.
        QVERIFY(h.describe(QStringLiteral("Big")) != QStringLiteral("NEW down"));
        QCOMPARE(h.describe(QStringLiteral("Small")), QStringLiteral("NEW down"));
        QCOMPARE(h.describe(QStringLiteral("Small/f")), QStringLiteral("NEW down"));
    }

    // Requested permanent deletions apply only to removals on the server.
    void permanentDeletionMarks()
    {
        DiscoveryHarness h;
        fillSyncedTree(h);
        // The two deletions go in opposite directions: "top" vanished locally and is to be removed
        // on the server, "A/a1" vanished on the server and is to be removed locally.
        h.removeLocal(QStringLiteral("top"));
        h.remote().remove(QStringLiteral("A/a1"));
        h.configure = [](DiscoveryPhase &phase) {
            // All three paths are requested, but only "top" may get the option. "gone" matches no
            // file and must not disturb the run.
            phase._permanentDeletionPaths = {QStringLiteral("top"), QStringLiteral("A/a1"), QStringLiteral("gone")};
        };
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(h.describe(QStringLiteral("top")), QStringLiteral("REMOVE up"));
        QCOMPARE(h.describe(QStringLiteral("A/a1")), QStringLiteral("REMOVE down"));
        // Reading the item directly is possible because describe() has just confirmed that it
        // exists; a missing path would give a null pointer.
        QCOMPARE(h.items.value(QStringLiteral("top"))->_synchronizationOptions,
                 SyncFileItem::SynchronizationOptions(SyncFileItem::WantsPermanentDeletion));
        QCOMPARE(h.items.value(QStringLiteral("A/a1"))->_synchronizationOptions,
                 SyncFileItem::SynchronizationOptions(SyncFileItem::NormalSynchronization));
        QVERIFY(h.phase()->_sawDownloadRemoval);
    }

    void parallelListingCap_data()
    {
        QTest::addColumn<int>("parallel");
        QTest::newRow("zero means one") << 0;
        QTest::newRow("two") << 2;
        QTest::newRow("six") << 6;
    }

    void parallelListingCap()
    {
        QFETCH(int, parallel);
        DiscoveryHarness h;
        // Eight folders beside each other under the root, D0 to D7, can all be listed at the same
        // time. With the root itself that makes the nine requests expected below.
        for (int i = 0; i < 8; ++i)
            h.remote().insertFile(QStringLiteral("D%1/f").arg(i), "x");
        FaultActions slow;
        // The delay keeps each request open long enough to overlap with others. If replies came at
        // once, a low count in flight would prove nothing about the cap.
        slow.delayMs = 20;
        h.server().faults.addActions("PROPFIND", QStringLiteral("*"), slow);
        h.options._parallelNetworkJobs = parallel;
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(h.propfinds(), 9);
        // A setting of 0 is treated as 1, so the run still makes progress, one listing at a time.
        QVERIFY(h.maxInFlight() <= std::max(1, parallel));
        // How many requests really overlap depends on timing, so the lower bound asks only for
        // some overlap and not for all six.
        if (parallel >= 6)
            QVERIFY(h.maxInFlight() >= 2);
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryRuns)
#include "testdiscoveryruns.moc"

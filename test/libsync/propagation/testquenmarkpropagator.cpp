/*
 * Tests how the propagator turns a list of sync items into a tree of jobs, and how it schedules,
 * ends and aborts them. Many tests call start() and inspect the pending jobs and tasks before the
 * event loop turns, so nothing has run yet. The scheduling tests put ScriptedJob objects into an
 * empty run and read what they write to a shared log. The remaining ones check job choice,
 * transfer and disk space limits, path conversion and file name clashes. A fresh Fixture for each
 * test or data row keeps runs apart.
 */
#include "envguard.h"
#include "ownprocess.h"
#include "propagatedirectory.h"
#include "propagateitemjob.h"
#include "propagaterootdirectory.h"
#include "propagationtestutil.h"
#include "updatee2eefoldermetadatajob.h"
#include "updatemigratede2eemetadatajob.h"
#include "utility.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace PropagationTest;

namespace {
using I = VAzerEnums::SyncInstructions;

// Returns the paths in the order the jobs are stored, which the deletion tests compare. Single
// item jobs are listed as well as folders, because a file that replaces a folder also waits among
// the deletions. Jobs of other types are skipped.
QStringList pendingDirectoryPaths(PropagatorCompositeJob &composite)
{
    QStringList paths;
    for (PropagatorJob *job : std::as_const(composite._pendingJobs)) {
        if (auto *dir = qobject_cast<PropagateDirectory *>(job))
            paths.append(dir->item()->_file);
        else if (auto *itemJob = qobject_cast<PropagateItemJob *>(job))
            paths.append(itemJob->item()->_file);
    }
    return paths;
}

// Looks at the direct jobs of the composite and does not descend, so a nested folder is reached
// level by level: first A, then A/B in the subJobs() of A. Returns null when no folder job has
// that path, which callers check before they go deeper or use as the test itself.
PropagateDirectory *pendingDirectory(PropagatorCompositeJob &composite, const QString &path)
{
    for (PropagatorJob *job : std::as_const(composite._pendingJobs)) {
        auto *dir = qobject_cast<PropagateDirectory *>(job);
        if (dir && dir->item()->_file == path)
            return dir;
    }
    return nullptr;
}

// Runs one scheduling pass at once, as the caller and the propagator share a thread. The method is
// looked up by its name at run time, so the compiler will not notice when it is renamed.
void runPass(QuenmarkPropagator *propagator)
{
    QMetaObject::invokeMethod(propagator, "scheduleNextJobImpl");
}
} // namespace

class TestQuenmarkPropagator : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> _fixture;
    // Scripted jobs hold a pointer to this list and append entries such as "start deletion", "end
    // deletion" or "abort 0". The tests read the order of events from it.
    QStringList _log;

    QuenmarkPropagator *propagator() { return _fixture->propagator.get(); }

    // Starts an empty run whose root then gets the given scripted jobs before the first pass.
    QList<ScriptedJob *> startWithJobs(int count)
    {
        // The run has to be started first, as the jobs are appended to its root job. No pass runs
        // before the event loop turns or runPass() is called, so the caller can still set flags
        // such as transfer, quick or endAtStart on the returned jobs.
        propagator()->start({});
        QList<ScriptedJob *> jobs;
        for (int i = 0; i < count; ++i) {
            jobs.append(new ScriptedJob(propagator(), QString::number(i), &_log));
            propagator()->rootJob()->appendJob(jobs.last());
        }
        return jobs;
    }

private Q_SLOTS:
    // Called before each test and before each data row, so limits, options and log entries of one
    // row do not reach the next.
    void init()
    {
        _fixture = std::make_unique<Fixture>();
        _log.clear();
    }

    void cleanup() { _fixture.reset(); }

    // Removing the folder takes its content along, so neither the removed file nor the new folder
    // inside it gets a job or task. The folder itself waits among the deferred deletions.
    void childrenOfARemovedFolderGetNoJob()
    {
        auto a = makeDir(QStringLiteral("A"), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up);
        propagator()->start({a, makeItem(QStringLiteral("A/b"), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up),
                             makeDir(QStringLiteral("A/c"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up)});
        PropagateRootDirectory *root = propagator()->rootJob();
        QVERIFY(root->subJobs()._pendingJobs.isEmpty());
        QVERIFY(root->subJobs()._pendingTasks.isEmpty());
        QCOMPARE(pendingDirectoryPaths(root->dirDeletionJobs()), QStringList{QStringLiteral("A")});
        // A, A/b and A/c: the children are still counted, although they have no jobs.
        QCOMPARE(a->_affectedItems, 3u);
    }

    // The items arrive as X, Y and the folder deletions are stored as Y, X.
    void deletionsStartInReverseOrder()
    {
        propagator()->start({makeDir(QStringLiteral("X"), I::VAZER_INSTRUCTION_REMOVE),
                             makeDir(QStringLiteral("Y"), I::VAZER_INSTRUCTION_REMOVE),
                             makeItem(QStringLiteral("z.txt"), I::VAZER_INSTRUCTION_REMOVE)});
        PropagateRootDirectory *root = propagator()->rootJob();
        QCOMPARE(pendingDirectoryPaths(root->dirDeletionJobs()),
                 (QStringList{QStringLiteral("Y"), QStringLiteral("X")}));
        // A plain file removal is an ordinary task.
        QCOMPARE(root->subJobs()._pendingTasks.size(), 1);
    }

    // While B is in conflict nothing below it may be propagated in this run. Its children are set
    // to NONE, visible here through the shared item pointers, and get no task. C lies outside B
    // and keeps its instruction.
    void childrenOfAConflictAreSkipped()
    {
        auto x = makeItem(QStringLiteral("B/x"), I::VAZER_INSTRUCTION_NEW);
        auto y = makeItem(QStringLiteral("B/y"), I::VAZER_INSTRUCTION_SYNC);
        auto after = makeItem(QStringLiteral("C"), I::VAZER_INSTRUCTION_NEW);
        propagator()->start({makeItem(QStringLiteral("B"), I::VAZER_INSTRUCTION_CONFLICT), x, y, after});
        QCOMPARE(x->_instruction, I::VAZER_INSTRUCTION_NONE);
        QCOMPARE(y->_instruction, I::VAZER_INSTRUCTION_NONE);
        QCOMPARE(after->_instruction, I::VAZER_INSTRUCTION_NEW);
        QCOMPARE(propagator()->rootJob()->subJobs()._pendingTasks.size(), 2); // B and C
    }

    // F changes from a folder to a file, so its job joins the deferred deletions instead of the
    // ordinary tasks. The removal of F/old.txt gets no job of its own, as the old folder goes as a
    // whole.
    void fileReplacingAFolderRunsWithTheDeletions()
    {
        propagator()->start({makeItem(QStringLiteral("F"), I::VAZER_INSTRUCTION_TYPE_CHANGE),
                             makeItem(QStringLiteral("F/old.txt"), I::VAZER_INSTRUCTION_REMOVE),
                             makeItem(QStringLiteral("G"), I::VAZER_INSTRUCTION_NEW)});
        PropagateRootDirectory *root = propagator()->rootJob();
        QCOMPARE(pendingDirectoryPaths(root->dirDeletionJobs()), QStringList{QStringLiteral("F")});
        QCOMPARE(root->subJobs()._pendingTasks.size(), 1);
        QCOMPARE(root->subJobs()._pendingTasks.first()->_file, QStringLiteral("G"));
    }

    // The tree of the whole run is built at once and waits for each folder's turn: its lists
    // hold their entries and no room beyond them.
    void jobTreeHoldsNoSpareRoom()
    {
        const auto files = [](const QString &folder, const QString &prefix, int count) {
            SyncFileItemVector items;
            for (int i = 0; i < count; ++i)
                items.append(makeItem(folder + prefix + QString::number(i), I::VAZER_INSTRUCTION_NEW));
            return items;
        };
        // Each folder comes before its content, and the files of A/B come before those of A
        // itself. The builder therefore has to return from A/B to A, then leave A for C, and at
        // last come back to the root for the z files.
        SyncFileItemVector items{makeDir(QStringLiteral("A"), I::VAZER_INSTRUCTION_NEW),
                                 makeDir(QStringLiteral("A/B"), I::VAZER_INSTRUCTION_NEW)};
        items += files(QStringLiteral("A/B/"), QStringLiteral("g"), 5);
        items += files(QStringLiteral("A/"), QStringLiteral("f"), 10);
        items.append(makeDir(QStringLiteral("C"), I::VAZER_INSTRUCTION_NEW));
        items += files(QStringLiteral("C/"), QStringLiteral("h"), 17);
        items += files(QString(), QStringLiteral("z"), 9);
        propagator()->start(std::move(items));

        PropagatorCompositeJob &root = propagator()->rootJob()->subJobs();
        PropagateDirectory *a = pendingDirectory(root, QStringLiteral("A"));
        PropagateDirectory *c = pendingDirectory(root, QStringLiteral("C"));
        // Checked before the search goes on inside A, which would otherwise use a null pointer.
        QVERIFY(a && c);
        PropagateDirectory *b = pendingDirectory(a->subJobs(), QStringLiteral("A/B"));
        QVERIFY(b);
        const QList<std::pair<PropagatorCompositeJob *, qsizetype>> tasks{
                {&root, 9}, {&a->subJobs(), 10}, {&b->subJobs(), 5}, {&c->subJobs(), 17}};
        // A list grown by single appends usually ends with room to spare, so equal size and
        // capacity show that it was trimmed or sized exactly. The folders at every level are
        // checked, as each is finished at a different point of the build.
        for (const auto &[composite, count] : tasks) {
            QCOMPARE(composite->_pendingTasks.size(), count);
            QCOMPARE(composite->_pendingTasks.capacity(), count);
            QCOMPARE(composite->_pendingJobs.capacity(), composite->_pendingJobs.size());
        }
    }

    // The remote file D has to make way before anything can be uploaded into a folder of that
    // name. The child is set to NONE and left to another sync, which the flag asks for. Dx shares
    // the first letter but not the "D/" prefix, so it must not be caught.
    void folderReplacingARemoteFileDefersItsChildren()
    {
        auto child = makeItem(QStringLiteral("D/a.txt"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
        auto sibling = makeItem(QStringLiteral("Dx"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up);
        propagator()->start(
                {makeDir(QStringLiteral("D"), I::VAZER_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up), child, sibling});
        QCOMPARE(child->_instruction, I::VAZER_INSTRUCTION_NONE);
        QCOMPARE(sibling->_instruction, I::VAZER_INSTRUCTION_NEW);
        QVERIFY(propagator()->_anotherSyncNeeded);
    }

    // The removal of P/Q turns the metadata update of its parent into NONE, so the new etag of P
    // is not recorded in this step. P still has to be in the job tree, even with nothing to do for
    // itself.
    void removalUnderAParentKeepsItsEtagUnrecorded()
    {
        auto parent = makeDir(QStringLiteral("P"), I::VAZER_INSTRUCTION_UPDATE_METADATA);
        propagator()->start({parent, makeDir(QStringLiteral("P/Q"), I::VAZER_INSTRUCTION_REMOVE)});
        QCOMPARE(parent->_instruction, I::VAZER_INSTRUCTION_NONE);
        QVERIFY(pendingDirectory(propagator()->rootJob()->subJobs(), QStringLiteral("P")));
    }

    // Works on the item list alone, without a run. A new folder to upload needs its parents on the
    // server, so both P and P/Q, not just the direct parent, change from a local removal to a new
    // folder going up. O has no new content and stays a removal.
    void newFolderInsideLocallyDeletedFolders()
    {
        auto p = makeDir(QStringLiteral("P"), I::VAZER_INSTRUCTION_REMOVE);
        auto q = makeDir(QStringLiteral("P/Q"), I::VAZER_INSTRUCTION_REMOVE);
        auto other = makeDir(QStringLiteral("O"), I::VAZER_INSTRUCTION_REMOVE);
        SyncFileItemVector items{other, p, q,
                                 makeDir(QStringLiteral("P/Q/R"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up)};
        QuenmarkPropagator::adjustDeletedFoldersWithNewChildren(items);
        for (const auto &ancestor : {p, q}) {
            QCOMPARE(ancestor->_instruction, I::VAZER_INSTRUCTION_NEW);
            QCOMPARE(ancestor->_direction, SyncFileItem::Up);
        }
        QCOMPARE(other->_instruction, I::VAZER_INSTRUCTION_REMOVE);
    }

    void filePatternKeepsTheMatchAndItsParents()
    {
        // The options are copied, changed and set again, and this has to happen before start(),
        // which applies the pattern while it builds the tree.
        SyncOptions options = propagator()->syncOptions();
        options.setFilePattern(QStringLiteral("c\\.txt"));
        propagator()->setSyncOptions(options);
        propagator()->start({makeDir(QStringLiteral("a"), I::VAZER_INSTRUCTION_NEW),
                             makeDir(QStringLiteral("a/b"), I::VAZER_INSTRUCTION_NEW),
                             makeItem(QStringLiteral("a/b/c.txt"), I::VAZER_INSTRUCTION_NEW),
                             makeItem(QStringLiteral("a/d.txt"), I::VAZER_INSTRUCTION_NEW),
                             makeItem(QStringLiteral("e.txt"), I::VAZER_INSTRUCTION_NEW)});
        // a and a/b do not match the pattern themselves but are kept because a/b/c.txt lies in
        // them. a/d.txt and e.txt are dropped, which leaves a single task in the innermost folder.
        PropagatorCompositeJob &top = propagator()->rootJob()->subJobs();
        QCOMPARE(pendingDirectoryPaths(top), QStringList{QStringLiteral("a")});
        QVERIFY(top._pendingTasks.isEmpty());
        PropagateDirectory *a = pendingDirectory(top, QStringLiteral("a"));
        QCOMPARE(pendingDirectoryPaths(a->subJobs()), QStringList{QStringLiteral("a/b")});
        QVERIFY(a->subJobs()._pendingTasks.isEmpty());
        QCOMPARE(pendingDirectory(a->subJobs(), QStringLiteral("a/b"))->subJobs()._pendingTasks.size(), 1);
    }

    // Maps instruction, direction and item type to the class of the created job. An empty class
    // name means that the factory returns no job.
    void jobFactory_data()
    {
        QTest::addColumn<SyncFileItemPtr>("item");
        QTest::addColumn<QString>("job");
        using D = SyncFileItem;
        QTest::newRow("local remove") << makeItem("a", I::VAZER_INSTRUCTION_REMOVE, D::Down) << "PropagateLocalRemove";
        QTest::newRow("remote delete") << makeItem("a", I::VAZER_INSTRUCTION_REMOVE, D::Up) << "PropagateRemoteDelete";
        QTest::newRow("remote move") << makeItem("a", I::VAZER_INSTRUCTION_RENAME, D::Up) << "PropagateRemoteMove";
        QTest::newRow("local rename") << makeItem("a", I::VAZER_INSTRUCTION_RENAME, D::Down) << "PropagateLocalRename";
        QTest::newRow("remote mkdir") << makeDir("a", I::VAZER_INSTRUCTION_NEW, D::Up) << "PropagateRemoteMkdir";
        QTest::newRow("local mkdir") << makeDir("a", I::VAZER_INSTRUCTION_NEW, D::Down) << "PropagateLocalMkdir";
        // A folder conflict has no direction and is still handled by the local mkdir job.
        QTest::newRow("folder conflict") << makeDir("a", I::VAZER_INSTRUCTION_CONFLICT, D::None)
                                         << "PropagateLocalMkdir";
        // Downloads and uploads share one job class here; transfersEndSoftlyUntilTheyExist() shows
        // how such an item ends.
        QTest::newRow("download") << makeItem("a", I::VAZER_INSTRUCTION_SYNC, D::Down)
                                  << "PropagateTransferUnavailable";
        QTest::newRow("upload") << makeItem("a", I::VAZER_INSTRUCTION_NEW, D::Up) << "PropagateTransferUnavailable";
        QTest::newRow("ignore") << makeItem("a", I::VAZER_INSTRUCTION_IGNORE) << "PropagateIgnoreJob";
        QTest::newRow("error") << makeItem("a", I::VAZER_INSTRUCTION_ERROR) << "PropagateIgnoreJob";
        QTest::newRow("vfs metadata") << makeItem("a", I::VAZER_INSTRUCTION_UPDATE_VFS_METADATA)
                                      << "PropagateVfsUpdateMetadataJob";
        QTest::newRow("encryption metadata")
                << makeDir("a", I::VAZER_INSTRUCTION_UPDATE_ENCRYPTION_METADATA) << "UpdateMigratedE2eeMetadataJob";
        // These four instructions yield no item job, so a caller of createJob() has to expect
        // null.
        QTest::newRow("nothing") << makeItem("a", I::VAZER_INSTRUCTION_NONE) << "";
        QTest::newRow("metadata") << makeDir("a", I::VAZER_INSTRUCTION_UPDATE_METADATA) << "";
        QTest::newRow("case clash") << makeItem("a", I::VAZER_INSTRUCTION_CASE_CLASH_CONFLICT) << "";
        QTest::newRow("stat error") << makeItem("a", I::VAZER_INSTRUCTION_STAT_ERROR) << "";
    }

    void jobFactory()
    {
        QFETCH(SyncFileItemPtr, item);
        QFETCH(QString, job);
        std::unique_ptr<PropagateItemJob> created(propagator()->createJob(item));
        // className() includes the namespace, and mid(5) cuts off the five characters of "HKV::".
        // A null job becomes an empty string, which equals the "" of the rows without a job.
        QCOMPARE(created ? QString::fromLatin1(created->metaObject()->className()).mid(5) : QString(), job);
    }

    // The first two columns say what each folder needs: "drop", "update" or "none". The expected
    // lines read "folder whose list holds the job: job class, item of the job", or "task" and a
    // path.
    void encryptedFolderMetadataJobs_data()
    {
        QTest::addColumn<QString>("topFolder");
        QTest::addColumn<QString>("nestedFolder");
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("anotherSync");
        const QString task = QStringLiteral("task E/a.txt");
        // No task line is expected: the file in E is held back until the dropped files are merged,
        // and another sync is requested for it.
        QTest::newRow("file drop") << "drop"
                                   << "none"
                                   << "2.0" << QStringList{"E: UpdateE2eeFolderMetadataJob E"} << true;
        QTest::newRow("update below 2.0")
                << "update"
                << "update"
                << "1.2"
                << QStringList{"E: UpdateE2eeFolderMetadataJob E", "E/S: UpdateE2eeFolderMetadataJob E/S", task}
                << false;
        // Both folders need the update, but there is one job, in E. The nested folder adds none of
        // its own.
        QTest::newRow("migration of a top-level folder and its nested one")
                << "update"
                << "update"
                << "2.0" << QStringList{"E: UpdateMigratedE2eeMetadataJob E", task} << false;
        // Just the nested folder needs the update. The job waits in the list of E/S, yet its item
        // is the top-level folder E.
        QTest::newRow("migration of a nested folder")
                << "none"
                << "update"
                << "2.0" << QStringList{"E/S: UpdateMigratedE2eeMetadataJob E", task} << false;
    }

    // The metadata jobs of encrypted folders go where their folder's work is: a file drop's
    // files wait for the merge, an update below interface 2.0 is each folder's own, and a
    // migration to 2.0 is one per top-level folder, which the nested folders join.
    void encryptedFolderMetadataJobs()
    {
        QFETCH(QString, topFolder);
        QFETCH(QString, nestedFolder);
        QFETCH(QString, apiVersion);
        QFETCH(QStringList, expected);
        QFETCH(bool, anotherSync);
        // The row gives the interface version as text. Its number decides whether the folders are
        // updated one by one or migrated together.
        const auto capability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(apiVersion.toDouble());
        const auto encrypted
                = [capability](const SyncFileItemPtr &item, const QString &mangledName, const QString &need) {
                      // All three items start as encrypted with the older 1.2 status, so the
                      // server capability of the row makes the difference between an update and a
                      // migration.
                      item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2;
                      item->_e2eEncryptionServerCapability = capability;
                      item->_e2eMangledName = mangledName;
                      item->_isFileDropDetected = need == QLatin1String("drop");
                      item->_isEncryptedMetadataNeedUpdate = need == QLatin1String("update");
                      return item;
                  };
        auto top = encrypted(makeDir(QStringLiteral("E"), I::VAZER_INSTRUCTION_NONE), QString(), topFolder);
        auto nested = encrypted(makeDir(QStringLiteral("E/S"), I::VAZER_INSTRUCTION_NONE), QStringLiteral("E/x1"),
                                nestedFolder);
        auto file = encrypted(makeItem(QStringLiteral("E/a.txt"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Down),
                              QStringLiteral("E/y1"), QStringLiteral("none"));
        propagator()->start({top, nested, file});

        QStringList found;
        // Collects the metadata jobs and the file tasks of one folder as text lines that can be
        // compared with the expected list.
        const auto describe = [&found](PropagateDirectory *dir) {
            for (PropagatorJob *job : std::as_const(dir->subJobs()._pendingJobs)) {
                SyncFileItemPtr item;
                if (auto *update = qobject_cast<UpdateE2eeFolderMetadataJob *>(job))
                    item = update->item();
                else if (auto *migration = qobject_cast<UpdateMigratedE2eeMetadataJob *>(job))
                    item = migration->item();
                // The item stays null for jobs of other types, such as the folder job of E/S in
                // the list of E, and these are left out.
                if (item) {
                    found.append(dir->item()->_file + QStringLiteral(": ")
                                 + QString::fromLatin1(job->metaObject()->className()).mid(5) + QLatin1Char(' ')
                                 + item->_file);
                }
            }
            for (const SyncFileItemPtr &task : std::as_const(dir->subJobs()._pendingTasks))
                found.append(QStringLiteral("task ") + task->_file);
        };
        PropagateDirectory *topJob = pendingDirectory(propagator()->rootJob()->subJobs(), QStringLiteral("E"));
        QVERIFY(topJob);
        PropagateDirectory *nestedJob = pendingDirectory(topJob->subJobs(), QStringLiteral("E/S"));
        QVERIFY(nestedJob);
        describe(topJob);
        describe(nestedJob);
        // Both lists are sorted because the test is about which folder holds which job, not about
        // the order in which they were found.
        found.sort();
        expected.sort();
        QCOMPARE(found, expected);
        // A folder with a need of its own ends as UPDATE_METADATA, for a file drop too. One
        // without stays NONE, even when a migration job for it was created by its nested folder,
        // as in the last row.
        QCOMPARE(top->_instruction,
                 topFolder == QLatin1String("none") ? I::VAZER_INSTRUCTION_NONE : I::VAZER_INSTRUCTION_UPDATE_METADATA);
        QCOMPARE(nested->_instruction,
                 nestedFolder == QLatin1String("none") ? I::VAZER_INSTRUCTION_NONE
                                                       : I::VAZER_INSTRUCTION_UPDATE_METADATA);
        QCOMPARE(propagator()->_anotherSyncNeeded, anotherSync);
    }

    // A path is inside when it starts with the folder name followed by a slash. So "ab" is not
    // inside "a", a folder is not inside itself, an empty folder name contains nothing, and upper
    // and lower case differ.
    void pathInsideDeletedDir_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("deletedDir");
        QTest::addColumn<bool>("inside");
        QTest::newRow("child") << "a/b"
                               << "a" << true;
        QTest::newRow("same prefix") << "ab"
                                     << "a" << false;
        QTest::newRow("itself") << "a"
                                << "a" << false;
        QTest::newRow("no folder") << "a/b"
                                   << "" << false;
        QTest::newRow("case differs") << "A/b"
                                      << "a" << false;
    }

    void pathInsideDeletedDir()
    {
        QFETCH(QString, path);
        QFETCH(QString, deletedDir);
        QFETCH(bool, inside);
        QCOMPARE(isPathInsideDeletedDir(path, deletedDir), inside);
    }

    // The transfer values fit half of the parallel jobs, rounded up, at least 1 and at most 3: 5
    // gives 3, 2 gives 1, and 7 gives 3 instead of 4. A positive rate limit in either direction
    // reduces them to 1. The hard maximum is the number of parallel jobs, but at least 1, so that
    // a setting of 0 cannot stop the run.
    void transferLimits_data()
    {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("downloadLimit");
        QTest::addColumn<int>("uploadLimit");
        QTest::addColumn<int>("transfers");
        QTest::addColumn<int>("hard");
        QTest::newRow("defaults") << 6 << 0 << 0 << 3 << 6;
        QTest::newRow("download limit") << 6 << 20 << 0 << 1 << 6;
        QTest::newRow("upload limit") << 6 << 0 << 20 << 1 << 6;
        // 0 or below means no limit, as everywhere else the limits are read.
        QTest::newRow("negative limits") << 6 << -1 << -75 << 3 << 6;
        QTest::newRow("no parallel jobs") << 0 << 0 << 0 << 1 << 1;
        QTest::newRow("one") << 1 << 0 << 0 << 1 << 1;
        QTest::newRow("two") << 2 << 0 << 0 << 1 << 2;
        QTest::newRow("five") << 5 << 0 << 0 << 3 << 5;
        QTest::newRow("seven") << 7 << 0 << 0 << 3 << 7;
    }

    void transferLimits()
    {
        QFETCH(int, parallel);
        QFETCH(int, downloadLimit);
        QFETCH(int, uploadLimit);
        SyncOptions options;
        options._parallelNetworkJobs = parallel;
        propagator()->setSyncOptions(options);
        propagator()->_downloadLimit = downloadLimit;
        propagator()->_uploadLimit = uploadLimit;
        QTEST(propagator()->maximumActiveTransferJob(), "transfers");
        QTEST(propagator()->hardMaximumActiveJob(), "hard");
    }

    // A limit counts when it is above zero. The last row needs 64 bits: 3 << 30 is 3221225472,
    // which would be -1073741824 in 32 bits, and 4 << 30 would lose all its set bits.
    void bandwidthManagerTakesTheLimits_data()
    {
        QTest::addColumn<qint64>("uploadLimit");
        QTest::addColumn<qint64>("downloadLimit");
        QTest::addColumn<bool>("uploadLimited");
        QTest::addColumn<bool>("downloadLimited");
        QTest::newRow("none") << qint64(0) << qint64(0) << false << false;
        QTest::newRow("both") << qint64(100000) << qint64(50000) << true << true;
        QTest::newRow("negative") << qint64(-75) << qint64(-1) << false << false;
        QTest::newRow("upload only") << qint64(20) << qint64(0) << true << false;
        // As 32-bit values these would be negative and 0: no limit at all.
        QTest::newRow("above 2 GiB/s") << (qint64(3) << 30) << (qint64(4) << 30) << true << true;
    }

    void bandwidthManagerTakesTheLimits()
    {
        // The engine writes the limits after constructing the propagator, before the event loop runs.
        Fixture fixture;
        QuenmarkPropagator *p = fixture.propagator.get();
        QFETCH(qint64, uploadLimit);
        QFETCH(qint64, downloadLimit);
        p->_uploadLimit = uploadLimit;
        p->_downloadLimit = downloadLimit;
        // Constructing the propagator does not hand over the limits, and neither does writing
        // them. They arrive when the event loop turns, so values written in between are still
        // taken.
        QVERIFY(!p->_bandwidthManager.usingAbsoluteUploadLimit());
        QVERIFY(!p->_bandwidthManager.usingAbsoluteDownloadLimit());
        QCoreApplication::processEvents();
        QTEST(p->_bandwidthManager.usingAbsoluteUploadLimit(), "uploadLimited");
        QTEST(p->_bandwidthManager.usingAbsoluteDownloadLimit(), "downloadLimited");
    }

    // The counts fit the transfer limit plus the quick jobs among that many first ones: 3 + 0, 3 +
    // 2 and 3 + 3. With a rate limit the base is 1, so even eight quick jobs give just 1 + 1 = 2.
    void quickTransfersLetMoreJobsRun_data()
    {
        QTest::addColumn<int>("downloadLimit");
        QTest::addColumn<int>("quick");
        QTest::addColumn<int>("started");
        QTest::newRow("none quick") << 0 << 0 << 3;
        QTest::newRow("two quick") << 0 << 2 << 5;
        QTest::newRow("all quick") << 0 << 3 << 6;
        QTest::newRow("limited") << 500 << 0 << 1;
        QTest::newRow("limited, quick") << 500 << 8 << 2;
    }

    void quickTransfersLetMoreJobsRun()
    {
        QFETCH(int, downloadLimit);
        QFETCH(int, quick);
        QFETCH(int, started);
        propagator()->_downloadLimit = downloadLimit;
        const QList<ScriptedJob *> jobs = startWithJobs(8);
        // The first jobs are the quick ones. The flags are set before the first pass, since the
        // scheduler reads them when it decides whether another job may start.
        for (int i = 0; i < jobs.size(); ++i) {
            jobs.at(i)->transfer = true;
            jobs.at(i)->quick = i < quick;
        }
        // One pass starts all that the limits allow.
        runPass(propagator());
        QCOMPARE(_log.size(), started);
        // No job has finished, so further passes must not start more, however often they come.
        for (int pass = 0; pass < 10; ++pass)
            runPass(propagator());
        QCOMPARE(_log.size(), started);
        QCOMPARE(propagator()->_activeJobList.size(), started);

        // One finished transfer makes room for one more.
        jobs.at(started - 1)->finish(SyncFileItem::Success);
        // The job that finished was the last one started. Where the quick jobs are fewer than
        // those started, they all stay active at the front, so the limit is unchanged and exactly
        // one place is free.
        for (int pass = 0; pass < 10; ++pass)
            runPass(propagator());
        // Filtered by "start", so that an entry for the end of the finished job is not counted.
        QCOMPARE(_log.filter(QStringLiteral("start")).size(), started + 1);
    }

    // These jobs leave the transfer flag alone, so the transfer limit does not hold them back.
    // With a hard maximum of 6, the eight jobs start as 6 in the first pass and 2 in the second.
    void localOperationsDoNotHoldTheScheduler()
    {
        const QList<ScriptedJob *> jobs = startWithJobs(8);
        // Jobs outside the active list never count; a pass starts at most the hard maximum,
        // so that many local jobs cannot hold the event loop, and the next pass the rest.
        runPass(propagator());
        QCOMPARE(_log.size(), propagator()->hardMaximumActiveJob());
        runPass(propagator());
        QCOMPARE(_log.size(), 8);
    }

    // A soft error of one child neither stops its sibling nor the deferred deletion. The root
    // keeps the error and reports it at the end, although the deletion that ran last was
    // successful.
    void rootReportsTheChildrensErrorAfterTheDeletions()
    {
        const QList<ScriptedJob *> jobs = startWithJobs(2);
        jobs.at(0)->endAtStart = SyncFileItem::SoftError;
        jobs.at(1)->endAtStart = SyncFileItem::Success;
        auto *deletion = new ScriptedJob(propagator(), QStringLiteral("deletion"), &_log);
        deletion->endAtStart = SyncFileItem::Success;
        propagator()->rootJob()->appendDirDeletionJob(deletion);

        // The spy is created before wait() turns the event loop, which is what starts the scripted
        // jobs.
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        QVERIFY(finished.wait());
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::SoftError);
        QCOMPARE(_log.last(), QStringLiteral("end deletion"));
    }

    // After a fatal error the run ends at once, with a single finished signal, and a deferred
    // deletion must not delete anything.
    void fatalErrorSkipsTheDeletions()
    {
        const QList<ScriptedJob *> jobs = startWithJobs(1);
        jobs.at(0)->endAtStart = SyncFileItem::FatalError;
        propagator()->rootJob()->appendDirDeletionJob(new ScriptedJob(propagator(), QStringLiteral("deletion"), &_log));

        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        QVERIFY(finished.wait());
        QCOMPARE(finished.count(), 1);
        QVERIFY(!_log.contains(QStringLiteral("start deletion")));
    }

    // The download ends with a soft error, creates no local file and still reports its item as
    // completed. The run finishes with the same status instead of hanging on the item.
    void transfersEndSoftlyUntilTheyExist()
    {
        auto download = makeItem(QStringLiteral("new.txt"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Down);
        QSignalSpy completed(propagator(), &QuenmarkPropagator::itemCompleted);
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        propagator()->start({download});
        QVERIFY(finished.wait());
        QCOMPARE(completed.count(), 1);
        QCOMPARE(download->_status, SyncFileItem::SoftError);
        QVERIFY(!QFileInfo::exists(_fixture->localPath + download->_file));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::SoftError);
    }

    // With no root job to stop, abort() emits finished before it returns, as the count is checked
    // without an event loop turn. A second call must not emit it again.
    void abortBeforeStart()
    {
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        propagator()->abort();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        propagator()->abort();
        QCOMPARE(finished.count(), 1);
    }

    void abortAnsweredInTime()
    {
        const QList<ScriptedJob *> jobs = startWithJobs(1);
        // Turns the event loop until the job has started, so that abort() meets a running job and
        // the log holds exactly its start entry.
        QTRY_COMPARE(_log.size(), 1);
        propagator()->setAbortTimeout(100);
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        // The second call must have no effect: the log ends with two abort entries, one from the
        // first call and one from the time-out, and finished is emitted once.
        propagator()->abort();
        propagator()->abort();
        // The root aborts on the next turn of the event loop, not inside the caller.
        QCOMPARE(_log.size(), 1);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(_log.last(), QStringLiteral("abort 0"));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        // The time-out still comes (its synchronous abort reaches the job) but emits nothing.
        QTRY_COMPARE(_log.filter(QStringLiteral("abort")).size(), 2);
        QCOMPARE(finished.count(), 1);
    }

    void abortNotAnsweredEndsAtTheTimeout()
    {
        const QList<ScriptedJob *> jobs = startWithJobs(1);
        // The job logs the abort but does not report back, so the run has to be ended by the
        // time-out.
        jobs.at(0)->answersAbort = false;
        QTRY_COMPARE(_log.size(), 1);
        propagator()->setAbortTimeout(200);
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        propagator()->abort();
        // The start entry plus the abort entry. The root is still waiting for the job's answer at
        // this point, so finished must not have been emitted.
        QTRY_COMPARE(_log.size(), 2);
        QCOMPARE(finished.count(), 0);
        QTRY_COMPARE(finished.count(), 1);
        // The synchronous abort of the time-out reached the job as well.
        QCOMPARE(_log.filter(QStringLiteral("abort")).size(), 2);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
    }

    // The critical limit is kept between 0 and the normal one: with a normal limit of 100 it drops
    // to 100, and -5 becomes 0. Text that is not a number, such as "lots", leaves the default of
    // 1000000000, while an explicit 0 is accepted.
    void freeSpaceLimits_data()
    {
        QTest::addColumn<QByteArray>("normal");
        QTest::addColumn<QByteArray>("critical");
        QTest::addColumn<qint64>("expectedNormal");
        QTest::addColumn<qint64>("expectedCritical");
        QTest::newRow("defaults") << QByteArray() << QByteArray() << 1000000000LL << 512000000LL;
        QTest::newRow("critical bounded by normal") << QByteArray("100") << QByteArray() << 100LL << 100LL;
        QTest::newRow("negative critical") << QByteArray() << QByteArray("-5") << 1000000000LL << 0LL;
        QTest::newRow("not a number") << QByteArray("lots") << QByteArray("7") << 1000000000LL << 7LL;
        QTest::newRow("zero") << QByteArray("0") << QByteArray("0") << 0LL << 0LL;
    }

    void freeSpaceLimits()
    {
        QFETCH(QByteArray, normal);
        QFETCH(QByteArray, critical);
        // The limits are read once per process.
        PARVELL_IN_OWN_PROCESS(
                {{"QUENMARK_FREE_SPACE_BYTES", normal}, {"QUENMARK_CRITICAL_FREE_SPACE_BYTES", critical}});
        QTEST(freeSpaceLimit(), "expectedNormal");
        QTEST(criticalFreeSpaceLimit(), "expectedCritical");
        // Changing the variable after the first read must have no effect: the value already read
        // is kept.
        qputenv("QUENMARK_FREE_SPACE_BYTES", "1");
        QTEST(freeSpaceLimit(), "expectedNormal");
    }

    void diskSpaceCheckCountsRunningDownloads()
    {
        // Both limits at the free space: the normal one then decides by what downloads still write.
        const qint64 free = Utility::freeDiskSpace(_fixture->localPath);
        QVERIFY(free > 1000000);
        // With 10 GB free, the normal limit is 5 GB and the critical one 0. Without pending
        // downloads the check passes. A download that still needs 10 GB leaves about nothing,
        // which is below the normal limit, so the space is low but not critical. The wide margin
        // absorbs small changes of the disk during the test.
        const QByteArray limit = QByteArray::number(free / 2);
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_FREE_SPACE_BYTES", limit}, {"QUENMARK_CRITICAL_FREE_SPACE_BYTES", "0"}});

        const QList<ScriptedJob *> jobs = startWithJobs(1);
        // The job has to be running, because the check adds up what active jobs still have to
        // write.
        QTRY_COMPARE(_log.size(), 1);
        QCOMPARE(propagator()->diskSpaceCheck(), QuenmarkPropagator::SpaceOk);
        jobs.at(0)->diskSpace = free;
        QCOMPARE(propagator()->diskSpaceCheck(), QuenmarkPropagator::SpaceLow);
    }

    void diskSpaceCritical()
    {
        // 9000000000000000000 is just below the largest qint64, about 9.22 * 10^18, so the value
        // can be read as a number and no real disk has that much space free.
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_FREE_SPACE_BYTES", "9000000000000000000"},
                                {"QUENMARK_CRITICAL_FREE_SPACE_BYTES", "9000000000000000000"}});
        QCOMPARE(propagator()->diskSpaceCheck(), QuenmarkPropagator::SpaceCritical);
    }

    // A remote root with and without a trailing slash must give the same full paths. The last
    // column is the way back: the root is cut off again, and the journal path equals the relative
    // one.
    void remotePaths_data()
    {
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("journalPath");
        QTest::newRow("root") << "/"
                              << "a/b.txt"
                              << "/a/b.txt"
                              << "a/b.txt";
        QTest::newRow("folder") << "/data"
                                << "a/b.txt"
                                << "/data/a/b.txt"
                                << "a/b.txt";
        QTest::newRow("folder with slash") << "/data/"
                                           << "x"
                                           << "/data/x"
                                           << "x";
    }

    void remotePaths()
    {
        QFETCH(QString, remoteRoot);
        QFETCH(QString, relative);
        QFETCH(QString, full);
        // The remote root is a constructor argument, so the test needs a propagator of its own. It
        // hides the member function of the same name and borrows the journal and the blacklist of
        // the fixture.
        QuenmarkPropagator propagator({}, _fixture->localPath, remoteRoot, _fixture->journal.get(),
                                      _fixture->bulkUploadBlackList);
        QCOMPARE(propagator.remotePath(), Utility::trailingSlashPath(remoteRoot));
        QCOMPARE(propagator.fullRemotePath(relative), full);
        QTEST(propagator.fulllRemotePathToPathInSyncJournalDb(full), "journalPath");
        QCOMPARE(propagator.fullLocalPath(relative), _fixture->localPath + relative);
    }

    // A clash is another entry in the same folder whose name differs just in case. The file itself
    // need not exist, as Photo.JPG against photo.jpg shows. Read as wildcards, "a*b" would match
    // axb, "a?c" would match abc and "[ab].txt" would match a.txt, and each would be a false
    // clash.
    void localFileNameClash_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("clash");
        QTest::newRow("alone") << QStringList{"x.txt", "y.txt"} << "x.txt" << false;
        QTest::newRow("case differs") << QStringList{"File.txt", "file.txt"} << "file.txt" << true;
        QTest::newRow("missing, other case exists") << QStringList{"Photo.JPG"} << "photo.jpg" << true;
        // The name is compared, never used as a wildcard filter.
        QTest::newRow("star") << QStringList{"a*b", "axb", "aXYZb"} << "a*b" << false;
        QTest::newRow("question mark") << QStringList{"a?c", "abc"} << "a?c" << false;
        QTest::newRow("bracket") << QStringList{"[ab].txt", "a.txt"} << "[ab].txt" << false;
        QTest::newRow("subfolder") << QStringList{"d/Readme", "d/README"} << "d/README" << true;
    }

    void localFileNameClash()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, file);
        // The variable selects the behaviour of a case-preserving system, so the result does not
        // depend on the machine that runs the test.
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_TEST_CASE_PRESERVING", "1"}});
        for (const QString &name : std::as_const(files))
            _fixture->dir.writeFile(QStringLiteral("sync/") + name, "x");
        QTEST(propagator()->localFileNameClash(file), "clash");
    }

    // The same pair of names that clashes above is fine here: where case matters, both files can
    // exist side by side.
    void noCaseClashCheckOnCaseSensitiveSystems()
    {
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_TEST_CASE_PRESERVING", "0"}});
        _fixture->dir.writeFile(QStringLiteral("sync/File.txt"), "x");
        _fixture->dir.writeFile(QStringLiteral("sync/file.txt"), "x");
        QVERIFY(!propagator()->localFileNameClash(QStringLiteral("file.txt")));
    }
};

// The application object provides the event loop that wait(), QTRY_COMPARE and the abort time-outs
// depend on.
QTEST_GUILESS_MAIN(TestQuenmarkPropagator)
#include "testquenmarkpropagator.moc"

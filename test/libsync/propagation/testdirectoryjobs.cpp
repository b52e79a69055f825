/*
 * Runs folder items through a real propagator and checks the order of the jobs, the folder on
 * disk, its journal row and the status reported. A test builds its items, and run() hands them to
 * the propagator; a callback can add scripted children to a folder's job before the first pass of
 * the event loop. Those children write into a shared log, which shows whether and when they ran.
 * The fixture and the log are renewed for each test, so nothing carries over from one to the next.
 */
#include "filesystem.h"
#include "propagatedirectory.h"
#include "propagaterootdirectory.h"
#include "propagationtestutil.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace HKV;
using namespace PropagationTest;

namespace {
using I = VAzerEnums::SyncInstructions;
// Lies in the past, so a folder just created has a later time. invalidServerTimeIsNotApplied()
// relies on this to tell the two apart.
constexpr qint64 serverTime = 1700000000;

// Etag and file id are derived from the path, so "D" gets "etag-D" and "id-D" and a row written
// for the wrong folder would show.
SyncFileItemPtr localFolder(const QString &path)
{
    auto item = makeDir(path, I::VAZER_INSTRUCTION_NEW, SyncFileItem::Down);
    item->_modtime = serverTime;
    item->_etag = "etag-" + path.toUtf8();
    item->_fileId = "id-" + path.toUtf8();
    return item;
}

// Reads the mode bit itself instead of trying to write, so the answer doesn't depend on the rights
// of the user running the test. A path that can't be read counts as not writable.
bool ownerMayWrite(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 && (st.st_mode & S_IWUSR);
}
} // namespace

class TestDirectoryJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> _fixture;
    QStringList _log;

    QuenmarkPropagator *propagator() { return _fixture->propagator.get(); }

    // Searches only the pending direct children of the root job, so it finds a top-level folder
    // before its job is started, which is why the tests call it from the callback of run(). It
    // returns null when no such job is waiting.
    PropagateDirectory *directoryJob(const QString &path)
    {
        for (PropagatorJob *job : std::as_const(propagator()->rootJob()->subJobs()._pendingJobs)) {
            auto *dir = qobject_cast<PropagateDirectory *>(job);
            if (dir && dir->item()->_file == path)
                return dir;
        }
        return nullptr;
    }

    // The child succeeds inside its own start(), so its "start" and "end" lines stand next to each
    // other in the log unless another job gets in between.
    ScriptedJob *addChild(PropagateDirectory *dir, const QString &name)
    {
        auto *job = new ScriptedJob(propagator(), name, &_log);
        job->endAtStart = SyncFileItem::Success;
        dir->appendJob(job);
        return job;
    }

    // Runs the items to the end; the propagator's result.
    SyncFileItem::Status run(SyncFileItemVector items, const std::function<void()> &beforeFirstPass = {})
    {
        // The spy is in place before start(), so an early end isn't missed.
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        propagator()->start(std::move(items));
        // At this point start() has built the job tree, but no job has run, as the event loop
        // hasn't turned yet. Children added now are therefore seen by the first pass.
        if (beforeFirstPass)
            beforeFirstPass();
        // NoStatus stands for a run that didn't end within five seconds; no test expects it, so a
        // hang fails the comparison.
        if (!finished.wait(5000))
            return SyncFileItem::NoStatus;
        return finished.first().first().value<SyncFileItem::Status>();
    }

    SyncJournalFileRecord record(const QString &path)
    {
        SyncJournalFileRecord rec;
        _fixture->journal->getFileRecord(path, &rec);
        return rec;
    }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<Fixture>();
        _log.clear();
    }

    void cleanup() { _fixture.reset(); }

    void childrenWaitForTheFolder()
    {
        auto folder = localFolder(QStringLiteral("D"));
        const QString path = _fixture->localPath + QStringLiteral("D");
        bool existedForChildren = false;
        const auto status = run({folder}, [&] {
            PropagateDirectory *dir = directoryJob(QStringLiteral("D"));
            // The folder is created by a first job of its own, which must be done before the
            // children begin.
            QVERIFY(dir->firstJob());
            for (const QString &name : {QStringLiteral("D/a"), QStringLiteral("D/b")}) {
                ScriptedJob *child = addChild(dir, name);
                // Looks at the disk at the moment a child ends. Each child overwrites the flag, so
                // the value checked below is that of the last one.
                connect(child, &PropagatorJob::finished, this,
                        [&, path] { existedForChildren = QFileInfo(path).isDir(); });
            }
        });
        QCOMPARE(status, SyncFileItem::Success);
        // The children run one after the other, in the order they were added: "D/b" starts only
        // after "D/a" has ended.
        QCOMPARE(_log, (QStringList{"start D/a", "end D/a", "start D/b", "end D/b"}));
        QVERIFY(existedForChildren);
        // The folder's bookkeeping comes after its children: server time, journal row, Vfs.
        QCOMPARE(FileSystem::getModTime(path), serverTime);
        QCOMPARE(record(QStringLiteral("D"))._etag, folder->_etag);
        QVERIFY(_fixture->vfs->converted.contains(path));
    }

    // However the run came to make a folder here, once its subtree is done the journal holds the
    // server's etag, not the marker of the creation: the next run need not list it again.
    void folderMadeLocallyIsRecordedWithItsEtag_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("fileInTheWay");
        QTest::newRow("new") << int(I::VAZER_INSTRUCTION_NEW) << false;
        // Only this row needs a file at the path before the run; the other two start with nothing
        // there.
        QTest::newRow("file became a folder") << int(I::VAZER_INSTRUCTION_TYPE_CHANGE) << true;
        QTest::newRow("conflict") << int(I::VAZER_INSTRUCTION_CONFLICT) << false;
    }
    void folderMadeLocallyIsRecordedWithItsEtag()
    {
        QFETCH(int, instruction);
        QFETCH(bool, fileInTheWay);
        const QString path = _fixture->localPath + QStringLiteral("F");
        if (fileInTheWay) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("was a file");
            file.close();
            // As the sync that last saw the file left it: only such a file is replaced.
            SyncJournalFileRecord synced;
            synced._path = "F";
            synced._type = VAzerEnums::ItemTypeFile;
            // Time and size are read back after the file is closed, so that the row matches what
            // is on disk. With a mismatch the file would look locally changed and would not be
            // replaced.
            synced._modtime = FileSystem::getModTime(path);
            synced._fileSize = FileSystem::getSize(path);
            QVERIFY(_fixture->journal->setFileRecord(synced));
        }
        auto folder = localFolder(QStringLiteral("F"));
        // The data column holds the instruction as an int, which is turned back into the enum
        // here.
        folder->_instruction = I(instruction);
        run({folder}, [&] { addChild(directoryJob(QStringLiteral("F")), QStringLiteral("F/a")); });
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(_log, (QStringList{"start F/a", "end F/a"}));
        QCOMPARE(record(QStringLiteral("F"))._etag, folder->_etag);
        QCOMPARE(record(QStringLiteral("F"))._fileId, folder->_fileId);
    }

    void conflictingFolderLetsItsChildrenRun()
    {
        auto folder = makeDir(QStringLiteral("C"), I::VAZER_INSTRUCTION_CONFLICT, SyncFileItem::None);
        folder->_modtime = serverTime;
        const auto status = run({folder}, [&] { addChild(directoryJob(QStringLiteral("C")), QStringLiteral("C/a")); });
        // The folder's item ends as a conflict, yet this doesn't count as a failure: the child
        // still runs and the whole run succeeds.
        QCOMPARE(folder->_status, SyncFileItem::Conflict);
        QCOMPARE(_log, (QStringList{"start C/a", "end C/a"}));
        QCOMPARE(status, SyncFileItem::Success);
    }

    void failedFirstJobEndsTheFolder()
    {
        // An item with the ERROR instruction makes the folder's first job fail. The child must
        // then never start, which the empty log shows, and the folder must be reported exactly
        // once.
        auto folder = makeDir(QStringLiteral("E"), I::VAZER_INSTRUCTION_ERROR);
        folder->_errorString = QStringLiteral("cannot");
        QSignalSpy completed(propagator(), &QuenmarkPropagator::itemCompleted);
        const auto status
                = run({folder}, [&] { addChild(directoryJob(QStringLiteral("E")), QStringLiteral("E/child")); });
        QCOMPARE(status, SyncFileItem::NormalError);
        QVERIFY(_log.isEmpty());
        QCOMPARE(completed.count(), 1);
        QCOMPARE(folder->_status, SyncFileItem::NormalError);
    }

    void invalidServerTimeIsNotApplied()
    {
        auto folder = localFolder(QStringLiteral("T"));
        // Zero is the invalid time. The folder is still created, but its item and the run both end
        // with an error.
        folder->_modtime = 0;
        const auto status = run({folder});
        QCOMPARE(folder->_status, SyncFileItem::NormalError);
        QCOMPARE(folder->_errorString, QStringLiteral("Error updating metadata due to invalid modification time"));
        QCOMPARE(status, SyncFileItem::NormalError);
        // The folder keeps the time it was created with; 1970 would be a lie.
        QVERIFY(FileSystem::getModTime(_fixture->localPath + QStringLiteral("T")) > serverTime);
    }

    void readOnlyShareIsMirrored()
    {
        auto folder = localFolder(QStringLiteral("R"));
        // The server grants nothing but "S", so the local folder has to lose its owner's write
        // bit.
        folder->_remotePerm = RemotePermissions::fromServerString(
                QStringLiteral("S"), RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty);
        QSignalSpy touched(propagator(), &QuenmarkPropagator::touchedFile);
        QCOMPARE(run({folder}), SyncFileItem::Success);
        const QString path = _fixture->localPath + QStringLiteral("R");
        QVERIFY(!ownerMayWrite(path));
        // The change of permissions must be announced for this path through touchedFile().
        QVERIFY(std::any_of(touched.cbegin(), touched.cend(),
                            [&](const QList<QVariant> &args) { return args.first().toString() == path; }));
        // Makes the folder writable again, so that no read-only folder is left when the scratch
        // folder is torn down.
        FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadWrite);
    }

    void folderWithACaseClashBelowIsNotRecorded()
    {
        auto outer = localFolder(QStringLiteral("O"));
        auto inner = localFolder(QStringLiteral("O/I"));
        auto clash = makeItem(QStringLiteral("O/I/x"), I::VAZER_INSTRUCTION_IGNORE);
        // The clash is set on the item beforehand, as if found earlier. It sits two levels down,
        // so the mark has to climb from "O/I/x" to "O/I" and on to "O".
        clash->_status = SyncFileItem::FileNameClash;
        QCOMPARE(run({outer, inner, clash}), SyncFileItem::Success);
        QVERIFY(inner->_hasCaseClashChild);
        QVERIFY(outer->_hasCaseClashChild);
        // Only the local mkdir's placeholder row: the next sync looks at both folders again.
        QCOMPARE(record(QStringLiteral("O/I"))._etag, QByteArray("_invalid_"));
        QCOMPARE(record(QStringLiteral("O"))._etag, QByteArray("_invalid_"));
    }

    void metadataFailures_data()
    {
        QTest::addColumn<Vfs::ConvertToPlaceholderResult>("answer");
        QTest::addColumn<QString>("vfsError");
        QTest::addColumn<SyncFileItem::Status>("itemStatus");
        QTest::addColumn<QString>("errorString");
        // The first row fails through the answer, with no error text, and is soft. The second
        // keeps the answer Ok and fails through the error, which is fatal and has its text
        // appended to the message.
        QTest::newRow("locked") << Vfs::ConvertToPlaceholderResult::Locked << QString() << SyncFileItem::SoftError
                                << "File is currently in use";
        QTest::newRow("vfs error") << Vfs::ConvertToPlaceholderResult::Ok << "no placeholder"
                                   << SyncFileItem::FatalError << "Error updating metadata: no placeholder";
    }

    void metadataFailures()
    {
        QFETCH(Vfs::ConvertToPlaceholderResult, answer);
        QFETCH(QString, vfsError);
        QFETCH(SyncFileItem::Status, itemStatus);
        auto folder = makeDir(QStringLiteral("M"), I::VAZER_INSTRUCTION_UPDATE_METADATA);
        folder->_modtime = serverTime;
        // UPDATE_METADATA expects the folder to exist already, so it is made here by hand.
        QDir().mkpath(_fixture->localPath + QStringLiteral("M"));
        // The folder's own job is the first one to convert: from then on the Vfs answers so.
        _fixture->vfs->answer = answer;
        _fixture->vfs->error = vfsError;
        const auto status = run({folder});
        QCOMPARE(folder->_status, itemStatus);
        // QTEST compares with the column of that name in the current row.
        QTEST(folder->_errorString, "errorString");
        // The run must not read as a success.
        QCOMPARE(status, itemStatus);
    }

    void folderMoveDropsTheOldRecords()
    {
        // "older" begins with the same letters as "old" but isn't below it. Its row must survive,
        // which a plain prefix match on "old" would not ensure.
        for (const char *path : {"old", "old/a.txt", "old/sub", "older"}) {
            SyncJournalFileRecord rec;
            rec._path = path;
            rec._type = VAzerEnums::ItemTypeFile;
            rec._etag = "e";
            rec._fileId = QByteArray("id-") + path;
            rec._modtime = serverTime;
            QVERIFY(_fixture->journal->setFileRecord(rec));
        }
        _fixture->dir.mkpath(QStringLiteral("sync/old"));
        auto folder = makeDir(QStringLiteral("old"), I::VAZER_INSTRUCTION_RENAME);
        folder->_renameTarget = QStringLiteral("new");
        folder->_discoveredPath = QStringLiteral("old");
        folder->_modtime = serverTime;
        folder->_etag = "e2";
        folder->_fileId = "id-old";
        QCOMPARE(run({folder}), SyncFileItem::Success);
        QVERIFY(QFileInfo(_fixture->localPath + QStringLiteral("new")).isDir());
        // The rows of the folder and of what lay below it are gone, while the new path has one.
        QVERIFY(!record(QStringLiteral("old")).isValid());
        QVERIFY(!record(QStringLiteral("old/sub")).isValid());
        QVERIFY(record(QStringLiteral("new")).isValid());
        QVERIFY(record(QStringLiteral("older")).isValid());
    }

    void rootAbortWaitsForBothComposites()
    {
        // The run starts empty and the job is appended before the event loop turns, so the run
        // still finds something to do.
        propagator()->start({});
        auto *running = new ScriptedJob(propagator(), QStringLiteral("r"), &_log);
        // The job neither ends nor answers the abort by itself, which leaves the moment of the
        // answer to the test.
        running->answersAbort = false;
        propagator()->rootJob()->appendJob(running);
        // Waits for the single line "start r"; the abort must meet a job that is already running.
        QTRY_COMPARE(_log.size(), 1);

        PropagateRootDirectory *root = propagator()->rootJob();
        QSignalSpy abortFinished(root, &PropagatorJob::abortFinished);
        root->abort(PropagatorJob::Asynchronous);
        // The root must keep quiet while a running job still owes its answer, and then pass it on
        // exactly once.
        QCOMPARE(abortFinished.count(), 0);
        Q_EMIT running->abortFinished();
        QCOMPARE(abortFinished.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryJobs)
#include "testdirectoryjobs.moc"

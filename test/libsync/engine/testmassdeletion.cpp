/*
 * Checks when a sync run stops to ask before it deletes files, and what the answer, its timing or
 * its absence does to the run. Each test builds a synced state in an EngineHarness, deletes on one
 * side and runs the engine; the harness passes the question to onMassDeletion together with a
 * callback, where true cancels the run and false lets it go on. Whether the engine asks depends on
 * settings stored through ConfigFile, which outlast a single test, so they are set before each one
 * and put back at the end. Some tests keep the callback to call it late, twice or after the engine
 * is gone, or change the journal while the question waits.
 */
#include "configfile.h"
#include "enginetestutil.h"
#include "filesystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace EngineTest;

namespace {
// The side on which the test deletes. The run would then delete on the other one, so Server leads
// to a question with direction Down and Local to one with direction Up.
enum class Where { Server, Local };

// Files below folder (empty: the root), each synced on both sides.
void addSyncedFiles(EngineHarness &h, const QString &folder, int count)
{
    // With dir and a count of 3 the files are dir/f0.txt to dir/f2.txt, with an empty folder
    // f0.txt to f2.txt. The tests spell these names out again when they remove or look for files,
    // so the pattern must stay in step with them.
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    for (int i = 0; i < count; ++i)
        h.addSynced(prefix + QStringLiteral("f%1.txt").arg(i), "x");
}

void removeOn(EngineHarness &h, Where where, const QString &path)
{
    if (where == Where::Server)
        QVERIFY(h.remote().remove(path));
    else
        h.removeLocal(path);
}

int localFileCount(const QString &root)
{
    int count = 0;
    // Hidden files count as well, so a temporary file left behind by a run would upset the
    // expected totals. Folders do not count.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}
} // namespace

class TestMassDeletion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Runs before each data row too, so a row that turns the prompt off or lowers the
        // threshold does not change the next one.
        ConfigFile config;
        config.setPromptDeleteFiles(true);
        config.setDeleteFilesThreshold(100);
    }
    // The defaults again, for whatever runs next in the same home.
    void cleanupTestCase()
    {
        ConfigFile config;
        config.setPromptDeleteFiles(false);
        config.setDeleteFilesThreshold(100);
    }

    void whenTheQuestionIsAsked_data()
    {
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<QString>("folder"); // where the files lie; removed as a whole when set
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("keepOne"); // an unchanged file beside them
        QTest::addColumn<int>("where");
        QTest::addColumn<bool>("asks");

        const int server = int(Where::Server);
        const int local = int(Where::Local);
        // Every file going is what an emptied local root or a server root listing empty look
        // like: asked whatever the setting.
        QTest::newRow("everything deleted, prompt off") << false << "" << 3 << false << server << true;
        QTest::newRow("everything deleted locally, prompt off") << false << "" << 1 << false << local << true;
        // 101 files are more than the threshold of 100, but with the prompt off the threshold does
        // not count, and keep.txt means that not every file goes.
        QTest::newRow("all but one deleted, prompt off") << false << "" << 101 << true << local << false;
        QTest::newRow("everything deleted") << true << "" << 3 << false << server << true;
        // The limit itself is still allowed: 100 deletions pass without a question, 101 in the
        // next row ask.
        QTest::newRow("threshold reached, not exceeded") << true << "" << 100 << true << server << false;
        QTest::newRow("threshold exceeded") << true << "" << 101 << true << local << true;
        // A removed folder stands for its files, and they count once, however many items the
        // discovery reports below it.
        QTest::newRow("folder of 60 files counts 60") << true << "dir" << 60 << true << server << false;
        QTest::newRow("deep folder counts every file") << true << "deep/a/b/c" << 101 << true << server << true;
        QTest::newRow("deep folder removed locally") << true << "deep/a/b/c" << 101 << true << local << true;
    }
    void whenTheQuestionIsAsked()
    {
        QFETCH(bool, prompt);
        QFETCH(QString, folder);
        QFETCH(int, files);
        QFETCH(bool, keepOne);
        QFETCH(int, where);
        QFETCH(bool, asks);

        ConfigFile().setPromptDeleteFiles(prompt);
        EngineHarness h;
        addSyncedFiles(h, folder, files);
        if (keepOne)
            h.addSynced(QStringLiteral("keep.txt"), "k");

        if (folder.isEmpty()) {
            for (int i = 0; i < files; ++i)
                removeOn(h, Where(where), QStringLiteral("f%1.txt").arg(i));
        } else {
            // Takes the first part of the path, deep for deep/a/b/c, so the whole tree goes in one
            // removal and the engine has to count the files below it.
            removeOn(h, Where(where), folder.section(QLatin1Char('/'), 0, 0));
        }

        SyncFileItem::Direction asked = SyncFileItem::None;
        h.onMassDeletion = [&asked](SyncFileItem::Direction direction, const std::function<void(bool)> &answer) {
            asked = direction;
            // Going on lets the run succeed in every row, so the checks on its result and on the
            // files left are the same whether it asked or not.
            answer(false);
        };
        QVERIFY(h.sync());
        QCOMPARE(h.massDeletionQuestions, asks ? 1 : 0);
        if (asks)
            QCOMPARE(asked, where == int(Where::Server) ? SyncFileItem::Down : SyncFileItem::Up);
        // Going on deletes on the other side too.
        QCOMPARE(localFileCount(h.localRoot()), keepOne ? 1 : 0);
    }

    // A command-line run cannot ask: it refuses to delete every file and says why, and below
    // that it deletes without asking.
    void commandLineRun_data()
    {
        QTest::addColumn<bool>("keepOne");
        QTest::addColumn<int>("where");
        QTest::newRow("everything deleted on the server") << false << int(Where::Server);
        QTest::newRow("everything deleted locally") << false << int(Where::Local);
        QTest::newRow("threshold exceeded") << true << int(Where::Server);
    }
    void commandLineRun()
    {
        QFETCH(bool, keepOne);
        QFETCH(int, where);
        EngineHarness h;
        // Starts from the options the engine already has, so that only the command-line flag
        // differs from the other tests.
        SyncOptions options = h.engine().syncOptions();
        options.setIsCmd(true);
        h.engine().setSyncOptions(options);
        addSyncedFiles(h, QString(), 101);
        if (keepOne)
            h.addSynced(QStringLiteral("keep.txt"), "k");
        for (int i = 0; i < 101; ++i)
            removeOn(h, Where(where), QStringLiteral("f%1.txt").arg(i));

        // With keep.txt 101 of 102 files go, and the run succeeds although the prompt is on and
        // the threshold is exceeded. Without it every file would go, and the run fails.
        QCOMPARE(h.sync(), keepOne);
        QCOMPARE(h.massDeletionQuestions, 0);
        // Requests go out only when the files were deleted locally and the run was not refused:
        // 101, one for each file. Files deleted on the server are removed from the local disk,
        // which sends no DELETE.
        QCOMPARE(h.server().log.count("DELETE"), where == int(Where::Local) && keepOne ? 101 : 0);
        if (keepOne) {
            QCOMPARE(localFileCount(h.localRoot()), 1);
            QVERIFY(h.syncErrors.isEmpty());
            return;
        }
        QCOMPARE(h.syncErrors.size(), 1);
        QVERIFY2(h.syncErrors.first().contains(QStringLiteral("command-line")), qPrintable(h.syncErrors.first()));
        // Nothing went on the other side either.
        if (where == int(Where::Server))
            QCOMPARE(localFileCount(h.localRoot()), 101);
        else
            QVERIFY(h.remote().contains(QStringLiteral("f0.txt")) && h.remote().contains(QStringLiteral("f100.txt")));
    }

    void answer_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("go on") << false;
        QTest::newRow("cancel") << true;
    }
    void answer()
    {
        QFETCH(bool, cancel);
        EngineHarness h;
        // These are all the files there are, so removing dir brings the question although 3 is far
        // below the threshold.
        addSyncedFiles(h, QStringLiteral("dir"), 3);
        QVERIFY(h.remote().remove(QStringLiteral("dir")));
        h.onMassDeletion
                = [cancel](SyncFileItem::Direction, const std::function<void(bool)> &answer) { answer(cancel); };

        QCOMPARE(h.sync(), !cancel);
        QCOMPARE(h.finishedCount, 1);
        QCOMPARE(QFileInfo::exists(h.localRoot() + QStringLiteral("dir/f0.txt")), cancel);
        // A cancelled run asks again next time.
        if (cancel) {
            // The files are still here and still gone on the server, so the next run meets the
            // same deletion, asks a second time and is cancelled by the same callback.
            QVERIFY(!h.sync());
            QCOMPARE(h.massDeletionQuestions, 2);
        }
    }

    // An answer belongs to its own run: the question of a run that was aborted must not decide
    // a later run, and a question is answered once.
    void lateAnswerOfAnAbortedRunIsIgnored()
    {
        EngineHarness h;
        addSyncedFiles(h, QStringLiteral("dir"), 3);
        QVERIFY(h.remote().remove(QStringLiteral("dir")));
        // Stores the callbacks unanswered so that the test picks the moment: index 0 belongs to
        // the aborted run, index 1 to the run after it.
        QList<std::function<void(bool)>> answers;
        h.onMassDeletion = [&answers](SyncFileItem::Direction, const std::function<void(bool)> &answer) {
            answers.append(answer);
        };

        h.engine().startSync();
        QTRY_COMPARE(answers.size(), 1);
        // Ends the run at once although its question is open; the count is checked without a turn
        // of the event loop.
        h.engine().abort();
        QCOMPARE(h.finishedCount, 1);
        QVERIFY(!h.lastSuccess);

        // The late answer comes while the next run is still discovering, and again while
        // that run waits for its own answer.
        h.engine().startSync();
        // The second run has not asked yet. If it took this false as its own answer, it would go
        // on later without waiting and delete dir.
        answers.at(0)(false);
        QVERIFY(h.engine().isRunActive());
        QTRY_COMPARE(answers.size(), 2);
        answers.at(0)(false);
        // Gives an answer that was wrongly accepted the chance to take effect before the checks
        // look for it.
        QCoreApplication::processEvents();
        QVERIFY(h.engine().isRunActive());
        QCOMPARE(h.finishedCount, 1);
        QVERIFY(QFileInfo::exists(h.localRoot() + QStringLiteral("dir/f0.txt")));

        answers.at(1)(true);
        QCOMPARE(h.finishedCount, 2);
        QVERIFY(!h.lastSuccess);
        // The opposite answer after the cancel must not revive the finished run or delete the
        // files after all.
        answers.at(1)(false);
        QCoreApplication::processEvents();
        QVERIFY(!h.engine().isRunActive());
        QVERIFY(QFileInfo::exists(h.localRoot() + QStringLiteral("dir/f0.txt")));
    }

    // While the question waits the journal idles, as between runs: a write through it (the file
    // manager's, say) after the user deleted its file lands in the file now at the path.
    void journalDeletedWhileTheQuestionWaits()
    {
        EngineHarness h;
        addSyncedFiles(h, QStringLiteral("dir"), 3);
        QVERIFY(h.remote().remove(QStringLiteral("dir")));
        std::function<void(bool)> answer;
        h.onMassDeletion = [&answer](SyncFileItem::Direction, const std::function<void(bool)> &a) { answer = a; };
        h.engine().startSync();
        // An empty std::function tests as false, so this waits until the question has arrived and
        // filled it.
        QTRY_VERIFY(answer);

        const QString dbPath = h.journal().databaseFilePath();
        // The empty suffix is the database itself, the others are the files SQLite keeps beside
        // it; all go, so nothing of the old journal is left at the path.
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(dbPath + QLatin1String(suffix));
        QVERIFY(!QFile::exists(dbPath));
        SyncJournalFileRecord written;
        written._path = "written";
        written._type = VAzerEnums::ItemTypeFile;
        written._etag = "etag";
        written._fileId = "id";
        written._inode = 1;
        written._modtime = DiscoveryTest::DiscoveryHarness::baseMtime;
        // The first write notices that its file is gone and fails; the same write then succeeds in
        // a new file at the same path. A caller has to reckon with that one failure.
        QVERIFY(!h.journal().setFileRecord(written));
        QVERIFY(h.journal().setFileRecord(written));

        answer(false);
        QVERIFY(h.waitForFinished());
        SyncJournalFileRecord read;
        // No file called written exists on either side, yet its record must still be there once
        // the resumed run has ended.
        QVERIFY(h.journal().getFileRecord(QByteArrayLiteral("written"), &read));
        QVERIFY(read.isValid());
        QVERIFY(QFile::exists(dbPath));
    }

    void answerAfterTheEngineIsGone()
    {
        // Declared outside the block so that it outlives the harness and its engine.
        std::function<void(bool)> late;
        {
            EngineHarness h;
            addSyncedFiles(h, QString(), 2);
            QVERIFY(h.remote().remove(QStringLiteral("f0.txt")));
            QVERIFY(h.remote().remove(QStringLiteral("f1.txt")));
            h.onMassDeletion
                    = [&late](SyncFileItem::Direction, const std::function<void(bool)> &answer) { late = answer; };
            h.engine().startSync();
            QTRY_VERIFY(late);
        }
        // The engine behind the callback is destroyed by now, so neither answer may reach into it;
        // the test passes if both calls simply return.
        late(false);
        late(true);
    }

    // Remnant read-only items leave the folder before propagation, inside a parent made writable
    // for the time; what the user wrote into them is kept in the trash. Going on after the
    // question leaves them in place.
    void remnantReadOnlyFolders_data()
    {
        QTest::addColumn<bool>("massDeletion");
        QTest::addColumn<bool>("readOnlyRemnant"); // the moved folder itself came from a read-only share
        QTest::newRow("moved to the trash") << false << false;
        QTest::newRow("read-only folder moved to the trash") << false << true;
        QTest::newRow("kept after the question") << true << false;
    }
    void remnantReadOnlyFolders()
    {
        QFETCH(bool, massDeletion);
        QFETCH(bool, readOnlyRemnant);
        // The desktop trash lies in the data home, with the trashed items themselves under files.
        // It is emptied first, so that what is found there afterwards comes from this row.
        const QString trash = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Trash");
        QVERIFY(QDir(trash).removeRecursively());
        EngineHarness h;
        // The remnant names begin with a dot. With hidden files ignored the run does not take them
        // for new local files to upload.
        h.engine().setIgnoreHiddenFiles(true);
        h.addSyncedDir(QStringLiteral("ro"));
        h.addSynced(QStringLiteral("ro/keep.txt"), "k");
        if (massDeletion) {
            // ro/keep.txt stays, so this is not a deletion of every file; the question comes from
            // the threshold, as the 2 files in gone are more than 1.
            ConfigFile().setDeleteFilesThreshold(1);
            addSyncedFiles(h, QStringLiteral("gone"), 2);
            QVERIFY(h.remote().remove(QStringLiteral("gone")));
            h.onMassDeletion = [](SyncFileItem::Direction, const std::function<void(bool)> &answer) { answer(false); };
        } else {
            h.addSynced(QStringLiteral("keep.txt"), "k");
        }
        h.writeLocal(QStringLiteral("ro/.remnant/inner.txt"), "edited inside");
        h.writeLocal(QStringLiteral("ro/.remnant.txt"), "edited file");
        const QString parent = h.localRoot() + QStringLiteral("ro");
        if (readOnlyRemnant)
            QVERIFY(FileSystem::setFolderPermissions(parent + QStringLiteral("/.remnant"),
                                                     FileSystem::FolderPermissions::ReadOnly));
        // Has to come after the files are written, because a read-only folder takes no new
        // entries.
        QVERIFY(FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadOnly));

        auto folder = SyncFileItemPtr::create();
        folder->_file = QStringLiteral("ro/.remnant");
        folder->_type = VAzerEnums::ItemTypeDirectory;
        auto file = SyncFileItemPtr::create();
        file->_file = QStringLiteral("ro/.remnant.txt");
        file->_type = VAzerEnums::ItemTypeFile;

        h.server().log.clear();
        // Returns while the run is still going, so both items are handed over before the event
        // loop takes it any further.
        h.engine().startSync();
        // As discovery reports them while the run lists the trees.
        QVERIFY(QMetaObject::invokeMethod(&h.engine(), "remnantReadOnlyFolderDiscovered",
                                          Q_ARG(HKV::SyncFileItemPtr, folder)));
        QVERIFY(QMetaObject::invokeMethod(&h.engine(), "remnantReadOnlyFolderDiscovered",
                                          Q_ARG(HKV::SyncFileItemPtr, file)));
        QVERIFY(h.waitForFinished());
        QCOMPARE(h.massDeletionQuestions, massDeletion ? 1 : 0);

        QCOMPARE(QFileInfo::exists(parent + QStringLiteral("/.remnant/inner.txt")), massDeletion);
        QCOMPARE(QFileInfo::exists(parent + QStringLiteral("/.remnant.txt")), massDeletion);
        QVERIFY(QFileInfo::exists(parent + QStringLiteral("/keep.txt")));
        QVERIFY(FileSystem::isFolderReadOnly(parent.toStdString()));
        const auto trashed = [&trash](const QString &name) {
            QFile file(trash + QStringLiteral("/files/") + name);
            // A file that cannot be opened reads as empty, which is the value expected when the
            // remnants stayed in place.
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QCOMPARE(trashed(QStringLiteral(".remnant/inner.txt")), massDeletion ? QByteArray() : "edited inside");
        QCOMPARE(trashed(QStringLiteral(".remnant.txt")), massDeletion ? QByteArray() : "edited file");
        if (!massDeletion) {
            // Moving the remnants away is the engine's own change, so their old paths count as
            // touched.
            QVERIFY(h.engine().wasFileTouched(parent + QStringLiteral("/.remnant")));
            QVERIFY(h.engine().wasFileTouched(parent + QStringLiteral("/.remnant.txt")));
        }
        // Writable again, or the harness could not remove the folder's content when it cleans up.
        QVERIFY(FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadWrite));
    }
};

QTEST_GUILESS_MAIN(TestMassDeletion)
#include "testmassdeletion.moc"

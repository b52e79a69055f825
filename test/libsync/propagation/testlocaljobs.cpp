/*
 * Runs the jobs that change the local side of a sync (remove, make folder, rename, conflict
 * copies, ignored items, placeholder marks) and checks their effect. A test typically writes files
 * under "sync/", adds the journal rows a former sync would have left, builds an item and hands a
 * job to runJob. It then compares the status with what is on disk, in the journal and, for
 * removals, in the trash. The fixture in _env is made anew for each test and data row, while the
 * trash lies outside it and is emptied separately. Order matters within a test: a row is recorded
 * before the file is edited "since discovery", and options are set before the job runs.
 */
#include "account.h"
#include "excludedfiles.h"
#include "filesystem.h"
#include "itemjobtestutil.h"
#include "networktestutil.h"
#include "ownprocess.h"
#include "propagateignorejob.h"
#include "propagationtestutil.h"
#include "propagatorcompositejob.h"
#include "propagatorjobs.h"
#include "utility.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace HKV;
using namespace PropagationTest;
using I = VAzerEnums::SyncInstructions;

namespace {

// The leading :: reaches the POSIX call; without it the name would be looked up here first and
// find this function itself. The target is stored in the link as given, so callers pass an
// absolute path.
bool symlink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    // lstat describes a link itself and not what it points to. The mask 07777 drops the file type
    // bits and keeps the permission bits. When the path cannot be read, the result has all bits
    // set, so a check that some bits are clear fails instead of passing by accident.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

QString trashFolder()
{
    // XDG_DATA_HOME is read at each call and has to be set by the environment the test runs in.
    // The trash has the freedesktop layout: the entry itself in "files", and a description of it
    // in "info" under the same name with ".trashinfo" added.
    return QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Trash");
}

// A Vfs whose placeholder mark cannot be updated.
class FailingMarkVfs : public RecordingVfs
{
public:
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &,
                                                                            const SyncFileItem &) override
    {
        // Returning a string where a Result is expected makes it the error case. The text has to
        // turn up unchanged in the item's _errorString.
        return QStringLiteral("the mark could not be written");
    }
};

} // namespace

// Qt Test runs the private slots as tests, in the order they are declared, and takes the rows of a
// test from the slot with the same name and "_data" added. The helpers above the slots section are
// therefore not run as tests themselves.
class TestLocalJobs : public ItemJobTestBase
{
    Q_OBJECT

    SyncFileItemPtr removal(const QString &file, VAzerEnums::ItemType type = VAzerEnums::ItemTypeFile)
    {
        auto item = makeItem(file, I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Down, type);
        // The entry is removed under the path discovery found it at. Only the rename tests give an
        // item two different paths.
        item->_discoveredPath = file;
        return item;
    }

    // The journal row of a local file as the sync that last saw it left it.
    void recordAsSynced(const QString &path) { addSyncedRecord(journal(), path, local(path)); }

    void setMoveToTrash(bool on)
    {
        // The options are copied, changed in one field and set as a whole, so that the others stay
        // as the fixture made them. Call this before the job runs.
        SyncOptions options = propagator()->syncOptions();
        options._moveFilesToTrash = on;
        propagator()->setSyncOptions(options);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The sync folders lie on the file system of the test home, whose trash is checked.
        const QString tmp = QDir::homePath() + QStringLiteral("/tmp");
        QDir().mkpath(tmp);
        // Qt takes its temporary folder from TMPDIR on Unix, so this has to happen before the
        // first fixture is made. Qt Test calls initTestCase once, ahead of the first init.
        qputenv("TMPDIR", QFile::encodeName(tmp));
    }

    void init()
    {
        _env = std::make_unique<ServerFixture>();
        // An entry left in the trash by an aborted earlier run would make the checks on
        // "files/victim" pass or fail for the wrong reason.
        QDir(trashFolder()).removeRecursively();
    }

    void cleanup()
    {
        _env.reset();
        // A test may leave a plain file where the trash folder belongs. QFile::remove deletes that
        // one, which removeRecursively would not, as it acts on folders only; on a real trash
        // folder with content the roles are reversed. The permissions come first so that the
        // content of a folder can be deleted.
        QFile::setPermissions(trashFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::remove(trashFolder());
        QDir(trashFolder()).removeRecursively();
    }

    void localRemove_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("trashSetting");
        QTest::addColumn<bool>("clientTrashOption");
        QTest::addColumn<bool>("inTrash");
        QTest::addColumn<bool>("placeholder");

        QTest::newRow("file") << false << true << false << false << false << false;
        // With nothing on disk the job still has to end in Success and drop the journal record.
        // The row "gone, trash on" checks that the trash setting does not turn the absent file
        // into an error.
        QTest::newRow("file already gone") << false << false << false << false << false << false;
        QTest::newRow("folder tree") << true << true << false << false << false << false;
        // The trash setting holds in every Vfs mode.
        QTest::newRow("file to trash") << false << true << true << false << true << false;
        QTest::newRow("folder to trash") << true << true << true << false << true << false;
        QTest::newRow("gone, trash on") << false << false << true << false << false << false;
        // The setting of the propagator is off here and only the item carries the request, so
        // either of the two is enough to send a file to the trash.
        QTest::newRow("item asks for the trash") << false << true << false << true << true << false;
        // A dehydrated placeholder holds nothing to keep.
        QTest::newRow("placeholder, trash on") << false << true << true << false << false << true;
    }

    void localRemove()
    {
        QFETCH(bool, folder);
        QFETCH(bool, exists);
        QFETCH(bool, trashSetting);
        QFETCH(bool, clientTrashOption);
        QFETCH(bool, inTrash);
        QFETCH(bool, placeholder);

        const QString name = QStringLiteral("victim");
        if (exists) {
            if (folder) {
                _env->fixture->dir.writeFile(QStringLiteral("sync/victim/a.txt"), "a");
                _env->fixture->dir.writeFile(QStringLiteral("sync/victim/sub/b.txt"), "b");
            } else {
                _env->fixture->dir.writeFile(QStringLiteral("sync/victim"), "content");
            }
        }
        // A file that exists gets a record made from its state on disk, so that the job finds it
        // unchanged since the last sync. For a folder, or a file that is not there, there is no
        // such state to take over, and a plain record does.
        if (exists && !folder)
            recordAsSynced(name);
        else
            addRecord(journal(), name, folder ? VAzerEnums::ItemTypeDirectory : VAzerEnums::ItemTypeFile);
        if (folder) {
            addRecord(journal(), QStringLiteral("victim/sub"), VAzerEnums::ItemTypeDirectory);
            if (exists) {
                recordAsSynced(QStringLiteral("victim/a.txt"));
                recordAsSynced(QStringLiteral("victim/sub/b.txt"));
            }
        }
        setMoveToTrash(trashSetting);
        // What makes the row "placeholder" differ is the type of the item alone. The file on disk
        // is an ordinary one with the 7 bytes "content", so the row shows that the job goes by the
        // item's type when it passes over the trash.
        auto item = removal(name,
                            folder                ? VAzerEnums::ItemTypeDirectory
                                    : placeholder ? VAzerEnums::ItemTypeVirtualFile
                                                  : VAzerEnums::ItemTypeFile);
        // This asks for the trash for this one item, without touching the setting of the
        // propagator.
        if (clientTrashOption)
            item->_synchronizationOptions = SyncFileItem::MoveToClientTrashBin;

        QCOMPARE(runJob(new PropagateLocalRemove(propagator(), item)), SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(local(name)));
        QVERIFY(!hasRecord(journal(), name));
        // Removing a folder has to take the records of everything below it along, two levels down
        // as well. For the rows with a single file there was no such record, and the check holds
        // by itself.
        QVERIFY(!hasRecord(journal(), QStringLiteral("victim/sub/b.txt")));
        // The entry and its description have to appear together or not at all: a file in "files"
        // without its ".trashinfo" could not be put back where it came from.
        QCOMPARE(QFileInfo::exists(trashFolder() + QStringLiteral("/files/victim")), inTrash);
        QCOMPARE(QFileInfo::exists(trashFolder() + QStringLiteral("/info/victim.trashinfo")), inTrash);
        if (inTrash && !folder)
            QCOMPARE(readAll(trashFolder() + QStringLiteral("/files/victim")), QByteArray("content"));
    }

    // Discovery removes a case-clash copy once its clash is gone; the journal holds no file record
    // of it, only the clash record that made it. The copy goes only as the client wrote it: one the
    // user wrote into, or one an older journal did not record, stays with its record. One without
    // any record stays too, and its name still keeps it out of the uploads.
    void caseClashCopyRemoval_data()
    {
        QTest::addColumn<bool>("clashRecord");
        QTest::addColumn<qint64>("recordedSize");
        QTest::addColumn<qint64>("recordedModtime");
        QTest::addColumn<QString>("keptBecause"); // empty: removed
        // The test writes "server's", 8 bytes, and sets its time to 1700000000. A record of 8
        // bytes at that time matches, and the copy goes. The next row records 1699999940, 60
        // seconds earlier, the one after it 3 bytes: each differs in one value only, which is
        // enough to keep the copy. The rows with -1 stand for a size and time that were not
        // recorded.
        const qint64 written = 1700000000;
        QTest::newRow("as written") << true << qint64(8) << written << QString();
        QTest::newRow("written into, same size")
                << true << qint64(8) << written - 60 << QStringLiteral("it was changed");
        QTest::newRow("written into, same time") << true << qint64(3) << written << QStringLiteral("it was changed");
        QTest::newRow("not recorded") << true << qint64(-1) << qint64(-1) << QStringLiteral("it is not known whether");
        QTest::newRow("no record at all")
                << false << qint64(-1) << qint64(-1) << QStringLiteral("it is not known whether");
    }
    void caseClashCopyRemoval()
    {
        QFETCH(bool, clashRecord);
        QFETCH(qint64, recordedSize);
        QFETCH(qint64, recordedModtime);
        QFETCH(QString, keptBecause);
        const QString copy = QStringLiteral("a (case clash from server).txt");
        // The time is set after the content is written, since writing would move it to the
        // present.
        QVERIFY(FileSystem::setModTime(_env->fixture->dir.writeFile(QStringLiteral("sync/") + copy, "server's"),
                                       1700000000));
        if (clashRecord) {
            ConflictRecord record;
            record.path = copy.toUtf8();
            record.initialBasePath = "A.txt";
            record.copySize = recordedSize;
            record.copyModtime = recordedModtime;
            journal()->setCaseConflictRecord(record);
        }
        auto item = removal(copy);
        // No file record is added for the copy, so the job can judge it by the clash record alone.
        // Keeping the copy is a soft error: the item was not carried out, but nothing failed.
        QCOMPARE(runJob(new PropagateLocalRemove(propagator(), item)),
                 keptBecause.isEmpty() ? SyncFileItem::Success : SyncFileItem::SoftError);
        QCOMPARE(QFileInfo::exists(local(copy)), !keptBecause.isEmpty());
        if (keptBecause.isEmpty())
            return;
        // A kept copy must be untouched, not just present under its name.
        QCOMPARE(readAll(local(copy)), QByteArray("server's"));
        QVERIFY2(item->_errorString.contains(QStringLiteral("was not removed: ") + keptBecause),
                 qPrintable(item->_errorString));
        if (!clashRecord)
            QVERIFY2(item->_errorString.endsWith(QStringLiteral("It stays here, and is not uploaded under this name")),
                     qPrintable(item->_errorString));
        // Its record, or its name, keeps it out of uploads; no follow-up run would decide otherwise.
        QCOMPARE(journal()->caseConflictRecordByPath(copy).isValid(), clashRecord);
        QVERIFY(!propagator()->_anotherSyncNeeded);
    }

    void failedTrashKeepsTheEntry()
    {
        // A trash that cannot be made: a plain file where its folder belongs.
        QVERIFY(QDir().mkpath(QFileInfo(trashFolder()).absolutePath()));
        // QFile does not create parent folders, which is why the path above the trash is made
        // first. Opening for writing is enough to create the empty file.
        QFile blocker(trashFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        _env->fixture->dir.writeFile(QStringLiteral("sync/only-here.txt"), "precious");
        addRecord(journal(), QStringLiteral("only-here.txt"));
        setMoveToTrash(true);
        auto item = removal(QStringLiteral("only-here.txt"));
        // A failed move to the trash must not fall back to deleting: the content on disk may be
        // the last there is. The record stays with the file, so journal and disk still agree after
        // the failed attempt.
        QCOMPARE(runJob(new PropagateLocalRemove(propagator(), item)), SyncFileItem::NormalError);
        QVERIFY(item->_errorString.contains(QStringLiteral("trash")));
        QCOMPARE(readAll(local(QStringLiteral("only-here.txt"))), QByteArray("precious"));
        QVERIFY(hasRecord(journal(), QStringLiteral("only-here.txt")));
    }

    void clientTrashBinEntriesInRemovedFolder()
    {
        _env->fixture->dir.writeFile(QStringLiteral("sync/gone/new-local.txt"), "mine");
        _env->fixture->dir.writeFile(QStringLiteral("sync/gone/old.txt"), "old");
        addRecord(journal(), QStringLiteral("gone"), VAzerEnums::ItemTypeDirectory);
        recordAsSynced(QStringLiteral("gone/old.txt"));
        auto item = removal(QStringLiteral("gone"), VAzerEnums::ItemTypeDirectory);
        auto job = new PropagateLocalRemove(propagator(), item);
        // The path is registered before the job runs, and as a full local path, unlike the paths
        // in the journal, which are relative to the sync folder. The file has no journal record,
        // so its content may exist nowhere else.
        job->willDeleteItemToClientTrashBin(propagator()->fullLocalPath(QStringLiteral("gone/new-local.txt")));
        QCOMPARE(runJob(job), SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("gone"))));
        // Only the registered file goes to the trash, by itself and not inside a "gone" folder.
        // Its sibling old.txt, which was synced before, is deleted outright.
        QCOMPARE(readAll(trashFolder() + QStringLiteral("/files/new-local.txt")), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(trashFolder() + QStringLiteral("/files/old.txt")));
        QVERIFY(!hasRecord(journal(), QStringLiteral("gone/old.txt")));
    }

    void partialFolderRemoval()
    {
        // The entry registered for the trash cannot go there and stays; its siblings go.
        QVERIFY(QDir().mkpath(QFileInfo(trashFolder()).absolutePath()));
        QFile blocker(trashFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        _env->fixture->dir.writeFile(QStringLiteral("sync/gone/keep/new-local.txt"), "mine");
        _env->fixture->dir.writeFile(QStringLiteral("sync/gone/sub/x.txt"), "x");
        _env->fixture->dir.writeFile(QStringLiteral("sync/gone/y.txt"), "y");
        // The folders and the two synced files get records, while new-local.txt gets none, as a
        // file that was not synced yet.
        for (const char *path : {"gone", "gone/keep", "gone/sub"})
            addRecord(journal(), QString::fromUtf8(path), VAzerEnums::ItemTypeDirectory);
        for (const char *path : {"gone/sub/x.txt", "gone/y.txt"})
            recordAsSynced(QString::fromUtf8(path));
        auto item = removal(QStringLiteral("gone"), VAzerEnums::ItemTypeDirectory);
        auto job = new PropagateLocalRemove(propagator(), item);
        job->willDeleteItemToClientTrashBin(propagator()->fullLocalPath(QStringLiteral("gone/keep/new-local.txt")));
        // One entry that cannot go makes the whole item an error, yet the removal does not stop
        // there: "gone/sub" and "gone/y.txt" are deleted and lose their records.
        QCOMPARE(runJob(job), SyncFileItem::NormalError);
        QCOMPARE(readAll(local(QStringLiteral("gone/keep/new-local.txt"))), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("gone/sub"))));
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("gone/y.txt"))));
        QVERIFY(!hasRecord(journal(), QStringLiteral("gone/sub")));
        QVERIFY(!hasRecord(journal(), QStringLiteral("gone/sub/x.txt")));
        QVERIFY(!hasRecord(journal(), QStringLiteral("gone/y.txt")));
        // The folders on the way to the entry that stayed are still on disk, so "gone" and
        // "gone/keep" keep their records. Dropping them would leave the journal out of step with
        // the disk.
        QVERIFY(hasRecord(journal(), QStringLiteral("gone")));
        QVERIFY(hasRecord(journal(), QStringLiteral("gone/keep")));
    }

    // A file saved into the folder after discovery is no file discovery decided to remove: it
    // stays, the folder's records go so that the next run uploads what is left, and the item
    // ends soft. A case-clash copy stays too, but its name keeps it out of that upload.
    void removalKeepsWhatDiscoveryDidNotSee_data()
    {
        QTest::addColumn<QStringList>("saved"); // empty: nothing saved since discovery
        QTest::addColumn<bool>("uploadConflictFiles");
        QTest::addColumn<QString>("said");
        const QString copy = QStringLiteral("gone/a (case clash from 2024-03-05 140709).txt");
        const QString uploaded
                = QStringLiteral("it holds files written since the sync started, which will be uploaded");
        const QString copies = QStringLiteral("it holds case-clash copies. They stay here, and are not uploaded under "
                                              "these names");
        QTest::newRow("nothing saved") << QStringList() << false << QString();
        QTest::newRow("new file") << QStringList{QStringLiteral("gone/new.txt")} << false << uploaded;
        QTest::newRow("edited file") << QStringList{QStringLiteral("gone/f.txt")} << false << uploaded;
        QTest::newRow("new file deeper") << QStringList{QStringLiteral("gone/sub/new.txt")} << false << uploaded;
        QTest::newRow("case-clash copy") << QStringList{copy} << false << copies;
        // With both kinds left behind, the files to be uploaded are named first and the copies
        // follow in a clause of their own. The test below relies on this order when it reads the
        // outcome from the beginning of the text.
        QTest::newRow("case-clash copy and new file") << QStringList{copy, QStringLiteral("gone/sub/new.txt")} << false
                                                      << uploaded
                        + QStringLiteral(", and case-clash copies, which stay here and are not uploaded under "
                                         "these names");
        // A server that takes conflict files takes the copy with the rest.
        QTest::newRow("case-clash copy, conflict files uploaded") << QStringList{copy} << true << uploaded;
        // The exclude list keeps these out of the uploads, as a case-clash copy's name does.
        const QString excluded
                = QStringLiteral("it holds files excluded from the sync. They stay here, and are not uploaded");
        QTest::newRow("excluded file") << QStringList{QStringLiteral("gone/~$f.docx")} << false << excluded;
        QTest::newRow("file in an excluded folder, deeper")
                << QStringList{QStringLiteral("gone/sub/cache/x.bin")} << false << excluded;
        // As soon as one file is to be uploaded, the text speaks of the upload only. The excluded
        // file still stays on disk, but is not mentioned, unlike a case-clash copy in the same
        // place.
        QTest::newRow("excluded file and new file")
                << QStringList{QStringLiteral("gone/~$f.docx"), QStringLiteral("gone/new.txt")} << false << uploaded;
    }
    void removalKeepsWhatDiscoveryDidNotSee()
    {
        QFETCH(QStringList, saved);
        QFETCH(bool, uploadConflictFiles);
        QFETCH(QString, said);
        if (uploadConflictFiles)
            _env->account->setCapabilities({{QStringLiteral("uploadConflictFiles"), true}});
        // The propagator gets a pointer to this local object, so it has to be in place until the
        // job has run.
        ExcludedFiles excludes(propagator()->localPath());
        // As the engine sets it up.
        excludes.setExcludeConflictFiles(!uploadConflictFiles);
        // The first pattern matches by name, as in "gone/~$f.docx". The second, with its slash at
        // the end, names a folder: "gone/sub/cache/x.bin" is excluded because of the folder it
        // lies in, not because of its own name.
        excludes.addManualExclude(QStringLiteral("~$*"));
        excludes.addManualExclude(QStringLiteral("cache/"));
        propagator()->setExcludedFiles(&excludes, false);
        _env->fixture->dir.writeFile(QStringLiteral("sync/gone/f.txt"), "f");
        _env->fixture->dir.writeFile(QStringLiteral("sync/gone/sub/g.txt"), "g");
        for (const char *path : {"gone", "gone/sub"})
            addRecord(journal(), QString::fromUtf8(path), VAzerEnums::ItemTypeDirectory);
        for (const char *path : {"gone/f.txt", "gone/sub/g.txt"})
            recordAsSynced(QString::fromUtf8(path));
        // The files are saved only after the records were taken, or the edit would count as
        // synced. For the row "edited file" this replaces the 1 byte of gone/f.txt by 21, so the
        // size alone tells the two apart, even if both were written within the same second.
        for (const QString &path : std::as_const(saved))
            _env->fixture->dir.writeFile(QStringLiteral("sync/") + path, "saved since discovery");

        auto item = removal(QStringLiteral("gone"), VAzerEnums::ItemTypeDirectory);
        const auto status = runJob(new PropagateLocalRemove(propagator(), item));
        // Where only copies that never go up stay, the folder stays the one the server deleted, so
        // that no later run makes it there again, empty.
        const bool onlyCopiesStay = said.startsWith(QStringLiteral("it holds case-clash copies"))
                || said.startsWith(QStringLiteral("it holds files excluded"));
        // What discovery did see and nobody touched goes in each row, whatever else stays in the
        // folder.
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("gone/sub/g.txt"))));
        // The expected text decides: for "excluded file" it begins with "it holds files excluded",
        // and the record stays. For "new file", and for the mixed rows, it begins with "it holds
        // files written", and the record goes so that the folder can be uploaded again. With
        // nothing saved the text is empty and the record goes with the folder.
        QCOMPARE(hasRecord(journal(), QStringLiteral("gone")), onlyCopiesStay);
        // A folder that stays with them keeps its record too: without it the next run would
        // take it for new and make it again on the server.
        const bool subStays = std::any_of(saved.cbegin(), saved.cend(), [](const QString &path) {
            return path.startsWith(QStringLiteral("gone/sub/"));
        });
        // Both conditions are needed. "file in an excluded folder, deeper" leaves something in
        // gone/sub that is not uploaded, so the record stays. "new file deeper" leaves something
        // there too, but it is to be uploaded, and the record goes. In "excluded file" nothing is
        // left in gone/sub, and the record goes as well.
        QCOMPARE(hasRecord(journal(), QStringLiteral("gone/sub")), onlyCopiesStay && subStays);
        QVERIFY(!hasRecord(journal(), QStringLiteral("gone/f.txt")));
        if (saved.isEmpty()) {
            QCOMPARE(status, SyncFileItem::Success);
            QVERIFY(!QFileInfo::exists(local(QStringLiteral("gone"))));
            return;
        }
        QCOMPARE(status, SyncFileItem::SoftError);
        // A follow-up run is asked for only where it has something to upload; for copies and
        // excluded files alone it would find the same state again.
        QCOMPARE(bool(propagator()->_anotherSyncNeeded), !onlyCopiesStay);
        for (const QString &path : std::as_const(saved))
            QCOMPARE(readAll(local(path)), QByteArray("saved since discovery"));
        // The original f.txt is removed in the rows that did not write to it; only "edited file"
        // keeps it, with the new content.
        QCOMPARE(QFileInfo::exists(local(QStringLiteral("gone/f.txt"))), saved.contains(QStringLiteral("gone/f.txt")));
        QCOMPARE(item->_errorString,
                 QStringLiteral("The folder %1 was not removed: %2")
                         .arg(QDir::toNativeSeparators(local(QStringLiteral("gone"))), said));
    }

    // Every local job against paths that lead out of the sync folder.
    void nothingOutsideTheSyncRoot_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        const int ignored = SyncFileItem::FileIgnored;
        const int error = SyncFileItem::NormalError;
        // Two ways out are told apart. A path with ".." is an error, since no entry of the sync
        // folder can have it. A path that leads through a symbolic link, or is the link itself,
        // ends as ignored.
        QTest::newRow("remove ..") << "remove"
                                   << "../outside/file.txt" << error;
        QTest::newRow("remove through link") << "remove"
                                             << "link/file.txt" << ignored;
        QTest::newRow("remove link folder") << "removedir"
                                            << "link" << ignored;
        QTest::newRow("mkdir ..") << "mkdir"
                                  << "../outside/new" << error;
        QTest::newRow("mkdir through link") << "mkdir"
                                            << "link/new" << ignored;
        QTest::newRow("rename to ..") << "rename"
                                      << "../outside/moved.txt" << error;
        QTest::newRow("rename through link") << "rename"
                                             << "link/moved.txt" << ignored;
    }

    void nothingOutsideTheSyncRoot()
    {
        QFETCH(QString, job);
        QFETCH(QString, path);
        QFETCH(int, status);
        const QString outsideFile = _env->fixture->dir.writeFile(QStringLiteral("outside/file.txt"), "outside");
        // The link lies in the sync folder and points to its neighbour "outside", so
        // "link/file.txt" and "../outside/file.txt" both reach the same file from there.
        QVERIFY(symlink(_env->fixture->dir.filePath(QStringLiteral("outside")), local(QStringLiteral("link"))));
        _env->fixture->dir.writeFile(QStringLiteral("sync/mine.txt"), "mine");
        // The listing is taken before the job runs, so that a folder or file made outside shows up
        // as a difference, as would one that is gone.
        const QStringList before
                = QDir(_env->fixture->dir.filePath(QStringLiteral("outside"))).entryList(QDir::AllEntries);

        PropagateItemJob *itemJob = nullptr;
        if (job == QLatin1String("remove")) {
            itemJob = new PropagateLocalRemove(propagator(), removal(path));
        } else if (job == QLatin1String("removedir")) {
            itemJob = new PropagateLocalRemove(propagator(), removal(path, VAzerEnums::ItemTypeDirectory));
        } else if (job == QLatin1String("mkdir")) {
            itemJob = new PropagateLocalMkdir(propagator(), makeDir(path, I::VAZER_INSTRUCTION_NEW));
        } else {
            // The source "mine.txt" is a proper file in the sync folder; only the target leads
            // out. The job therefore has to check where the file would go, and not just where it
            // comes from.
            auto item = makeItem(QStringLiteral("mine.txt"), I::VAZER_INSTRUCTION_RENAME);
            item->_discoveredPath = item->_file;
            item->_renameTarget = path;
            itemJob = new PropagateLocalRename(propagator(), item);
        }
        QCOMPARE(int(runJob(itemJob)), status);
        QCOMPARE(readAll(outsideFile), QByteArray("outside"));
        QCOMPARE(QDir(_env->fixture->dir.filePath(QStringLiteral("outside"))).entryList(QDir::AllEntries), before);
        // A refused rename must leave its source where it was, otherwise the file would be lost to
        // both places.
        QCOMPARE(readAll(local(QStringLiteral("mine.txt"))), QByteArray("mine"));
    }

    void localMkdir_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("fileInTheWay");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("conflictCopy");
        QTest::newRow("new") << int(I::VAZER_INSTRUCTION_NEW) << false << int(SyncFileItem::Success) << false;
        // The values are those of the row "new"; the folder that is already there is made in the
        // test, which recognises this row by its name.
        QTest::newRow("already there") << int(I::VAZER_INSTRUCTION_NEW) << false << int(SyncFileItem::Success) << false;
        QTest::newRow("file in the way") << int(I::VAZER_INSTRUCTION_NEW) << true << int(SyncFileItem::NormalError)
                                         << false;
        QTest::newRow("type change") << int(I::VAZER_INSTRUCTION_TYPE_CHANGE) << true << int(SyncFileItem::Success)
                                     << false;
        // The file was written after discovery decided to replace it: it stays.
        QTest::newRow("type change, file edited since")
                << int(I::VAZER_INSTRUCTION_TYPE_CHANGE) << true << int(SyncFileItem::SoftError) << false;
        QTest::newRow("conflict") << int(I::VAZER_INSTRUCTION_CONFLICT) << true << int(SyncFileItem::Conflict) << true;
    }

    void localMkdir()
    {
        QFETCH(int, instruction);
        QFETCH(bool, fileInTheWay);
        QFETCH(int, status);
        QFETCH(bool, conflictCopy);
        // The row is chosen by its tag, so the text has to match the one in the data function.
        // With a different text this row would just repeat "new".
        if (QTest::currentDataTag() == QLatin1String("already there"))
            _env->fixture->dir.mkpath(QStringLiteral("sync/parent/dir"));
        if (fileInTheWay)
            _env->fixture->dir.writeFile(QStringLiteral("sync/parent/dir"), "file");
        if (instruction == I::VAZER_INSTRUCTION_TYPE_CHANGE) {
            // The record is taken from the first content, "file" with 4 bytes. Only the row that
            // expects a soft error then writes 22 bytes over it, so that the job meets a file that
            // no longer matches its record.
            recordAsSynced(QStringLiteral("parent/dir"));
            if (status == SyncFileItem::SoftError)
                _env->fixture->dir.writeFile(QStringLiteral("sync/parent/dir"), "edited since discovery");
        }
        auto item = makeDir(QStringLiteral("parent/dir"), I(instruction));
        item->_etag = "server-etag";
        // The composite takes the follow-up jobs a conflict may bring. It is a local object that
        // the job refers to, so it has to exist as long as the job runs.
        PropagatorCompositeJob composite(propagator());
        auto job = new PropagateLocalMkdir(propagator(), item);
        // Replacing the file is allowed for a type change only. In the row "file in the way" the
        // same file on disk stops the job with an error, and in "conflict" it is moved aside under
        // another name.
        job->setDeleteExistingFile(instruction == I::VAZER_INSTRUCTION_TYPE_CHANGE);
        job->setAssociatedComposite(&composite);

        QCOMPARE(int(runJob(job)), status);
        SyncJournalFileRecord record;
        QVERIFY(journal()->getFileRecord(QStringLiteral("parent/dir"), &record));
        if (status == SyncFileItem::NormalError) {
            QVERIFY(item->_errorString.contains(QStringLiteral("Could not create folder")));
            QVERIFY(!record.isValid());
            return;
        }
        if (status == SyncFileItem::SoftError) {
            QCOMPARE(readAll(local(QStringLiteral("parent/dir"))), QByteArray("edited since discovery"));
            // The file was kept, so the path may still have its old file record or none, but must
            // not be recorded as a folder.
            QVERIFY(!record.isDirectory());
            QVERIFY(propagator()->_anotherSyncNeeded);
            return;
        }
        QVERIFY(QFileInfo(local(QStringLiteral("parent/dir"))).isDir());
        // The item carries "server-etag", but the record gets "_invalid_": the folder exists now,
        // while its content has not been brought over yet, and the record must not claim
        // otherwise.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        const QStringList copies = QDir(local(QStringLiteral("parent")))
                                           .entryList({QStringLiteral("dir (conflicted copy *")}, QDir::Files);
        // A conflict keeps the old file as exactly one copy beside the new folder. A type change
        // replaces the unchanged file without leaving a copy.
        QCOMPARE(copies.size(), conflictCopy ? 1 : 0);
    }

    void localMkdirPermissions()
    {
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders anyway");
        const QString parent = _env->fixture->dir.mkpath(QStringLiteral("sync/ro"));
        // Without write permission on the parent a new folder cannot be made in it. The job has to
        // lift this for the moment and put it back, which the attempt to make "other" checks
        // below.
        QVERIFY(QFile::setPermissions(parent, QFile::ReadOwner | QFile::ExeOwner));
        auto item = makeDir(QStringLiteral("ro/new"), I::VAZER_INSTRUCTION_NEW);
        item->_remotePerm = RemotePermissions::fromServerString(
                QStringLiteral("G"), RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty);
        QCOMPARE(runJob(new PropagateLocalMkdir(propagator(), item)), SyncFileItem::Success);
        QVERIFY(QFileInfo(local(QStringLiteral("ro/new"))).isDir());
        // The parent refuses writes again, the new folder has no write permission for anyone.
        QVERIFY(!QDir(parent).mkdir(QStringLiteral("other")));
        // The mask 0222 covers the write bits of owner, group and others: a mode of 0555 gives 0,
        // while 0755 would give 0200. If the folder could not be read, modeOf would give 0222 here
        // and the check would fail.
        QCOMPARE(int(modeOf(local(QStringLiteral("ro/new"))) & 0222), 0);
        // Write permission is given back so that the fixture can delete its folders afterwards.
        QFile::setPermissions(local(QStringLiteral("ro/new")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(parent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void localRenameFile()
    {
        _env->fixture->dir.writeFile(QStringLiteral("sync/a.txt"), "a");
        addRecord(journal(), QStringLiteral("a.txt"), VAzerEnums::ItemTypeFile, "SHA1:abc");
        auto item = makeItem(QStringLiteral("a.txt"), I::VAZER_INSTRUCTION_RENAME);
        item->_discoveredPath = item->_file;
        item->_renameTarget = QStringLiteral("sub/b.txt");
        // The target folder is made beforehand, so the test covers the move itself and not the
        // making of folders.
        _env->fixture->dir.mkpath(QStringLiteral("sync/sub"));
        QCOMPARE(runJob(new PropagateLocalRename(propagator(), item)), SyncFileItem::Success);
        QCOMPARE(readAll(local(QStringLiteral("sub/b.txt"))), QByteArray("a"));
        QVERIFY(!hasRecord(journal(), QStringLiteral("a.txt")));
        SyncJournalFileRecord record;
        QVERIFY(journal()->getFileRecord(QStringLiteral("sub/b.txt"), &record));
        // The checksum moves along with the row: a rename does not change the content, and losing
        // the value would mean working it out anew.
        QCOMPARE(record._checksumHeader, QByteArray("SHA1:abc"));

        // Already moved on disk (an interrupted run): only the journal follows.
        auto again = makeItem(QStringLiteral("sub/b.txt"), I::VAZER_INSTRUCTION_RENAME);
        // The source does not exist while the target does, which is how things look when a run
        // moved the file and stopped before it finished. The job has to accept this as done and
        // leave the file at the target alone.
        again->_discoveredPath = QStringLiteral("sub/gone.txt");
        again->_renameTarget = QStringLiteral("sub/b.txt");
        QCOMPARE(runJob(new PropagateLocalRename(propagator(), again)), SyncFileItem::Success);
        QCOMPARE(readAll(local(QStringLiteral("sub/b.txt"))), QByteArray("a"));
    }

    void localRenameBetweenReadOnlyFolders()
    {
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders anyway");
        _env->fixture->dir.writeFile(QStringLiteral("sync/from/f.txt"), "f");
        _env->fixture->dir.mkpath(QStringLiteral("sync/to"));
        // The execute bit stays on, as without it the files in the folder could not be reached at
        // all. A rename changes the entries of both folders, so the job needs write permission on
        // the source folder as well as on the target for a moment.
        const auto readOnly = QFile::ReadOwner | QFile::ExeOwner;
        const auto writable = readOnly | QFile::WriteOwner;
        for (const char *folder : {"from", "to"})
            QVERIFY(QFile::setPermissions(local(QString::fromUtf8(folder)), readOnly));
        addRecord(journal(), QStringLiteral("from/f.txt"));
        auto item = makeItem(QStringLiteral("from/f.txt"), I::VAZER_INSTRUCTION_RENAME);
        item->_discoveredPath = item->_file;
        item->_renameTarget = QStringLiteral("to/f.txt");
        QCOMPARE(runJob(new PropagateLocalRename(propagator(), item)), SyncFileItem::Success);
        QCOMPARE(readAll(local(QStringLiteral("to/f.txt"))), QByteArray("f"));
        // Both folders refuse writes again.
        QVERIFY(!QDir(local(QStringLiteral("from"))).mkdir(QStringLiteral("x")));
        QVERIFY(!QDir(local(QStringLiteral("to"))).mkdir(QStringLiteral("x")));
        for (const char *folder : {"from", "to"})
            QFile::setPermissions(local(QString::fromUtf8(folder)), writable);
    }

    void localRenameFolder()
    {
        _env->fixture->dir.writeFile(QStringLiteral("sync/A/x.txt"), "x");
        _env->fixture->dir.writeFile(QStringLiteral("sync/A/B/y.txt"), "y");
        addRecord(journal(), QStringLiteral("A"), VAzerEnums::ItemTypeDirectory);
        addRecord(journal(), QStringLiteral("A/x.txt"));
        addRecord(journal(), QStringLiteral("A/B"), VAzerEnums::ItemTypeDirectory);
        addRecord(journal(), QStringLiteral("A/B/y.txt"));
        // "A/B/" lies below the renamed folder and must follow it to "C/B/". "AB/" only begins
        // with the same letter: a comparison without the slash after "A" would turn it into "CB/"
        // and change the choice for an unrelated folder.
        QVERIFY(journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                                                {QStringLiteral("A/B/"), QStringLiteral("AB/")}));
        auto item = makeDir(QStringLiteral("A"), I::VAZER_INSTRUCTION_RENAME);
        item->_discoveredPath = item->_file;
        item->_renameTarget = QStringLiteral("C");
        QCOMPARE(runJob(new PropagateLocalRename(propagator(), item)), SyncFileItem::Success);

        QCOMPARE(readAll(local(QStringLiteral("C/B/y.txt"))), QByteArray("y"));
        // The rows of the whole tree have to leave their old paths, not just that of the folder,
        // since each row holds its full path.
        for (const char *gone : {"A", "A/x.txt", "A/B", "A/B/y.txt"})
            QVERIFY2(!hasRecord(journal(), QString::fromUtf8(gone)), gone);
        for (const char *moved : {"C/x.txt", "C/B", "C/B/y.txt"})
            QVERIFY2(hasRecord(journal(), QString::fromUtf8(moved)), moved);
        // The move is noted from old to new path, so that items which still name something below
        // "A" can be led to "C" in the same run.
        QCOMPARE(propagator()->_movedDirectories.value(QStringLiteral("A")), QStringLiteral("C"));
        bool ok = false;
        QStringList list = journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // Sorted, because the order in which the journal returns the entries is not what is
        // tested.
        list.sort();
        QCOMPARE(list, (QStringList{QStringLiteral("AB/"), QStringLiteral("C/B/")}));
    }

    void folderRenameKeepsOldRowsWhenNewOnesFail()
    {
        _env->fixture->dir.writeFile(QStringLiteral("sync/A/x.txt"), "x");
        addRecord(journal(), QStringLiteral("A"), VAzerEnums::ItemTypeDirectory);
        addRecord(journal(), QStringLiteral("A/x.txt"));
        // With this set, the fixture's Vfs refuses the placeholder for the new path, so writing
        // the rows under "C" fails after the folder was renamed. Old rows deleted before that
        // would leave the child with no row under either path.
        _env->fixture->vfs->error = QStringLiteral("placeholder refused");
        auto item = makeDir(QStringLiteral("A"), I::VAZER_INSTRUCTION_RENAME);
        item->_discoveredPath = item->_file;
        item->_renameTarget = QStringLiteral("C");
        QCOMPARE(runJob(new PropagateLocalRename(propagator(), item)), SyncFileItem::FatalError);
        QVERIFY(item->_errorString.contains(QStringLiteral("placeholder refused")));
        // The child is still findable under its old path.
        QVERIFY(hasRecord(journal(), QStringLiteral("A/x.txt")));
    }

    void caseClashes()
    {
        // The variable is set for a process of this test's own, so the other tests keep the usual
        // treatment of upper and lower case.
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_TEST_CASE_PRESERVING", "1"}});
        _env->fixture->dir.writeFile(QStringLiteral("sync/photo.jpg"), "existing");
        _env->fixture->dir.writeFile(QStringLiteral("sync/a.txt"), "renamed on the server");

        auto rename = makeItem(QStringLiteral("a.txt"), I::VAZER_INSTRUCTION_RENAME);
        rename->_discoveredPath = rename->_file;
        // "Photo.jpg" and the existing "photo.jpg" differ in case only. Moving there could
        // overwrite the other file, so the renamed one becomes a case-clash copy and both contents
        // survive.
        rename->_renameTarget = QStringLiteral("Photo.jpg");
        QCOMPARE(runJob(new PropagateLocalRename(propagator(), rename)), SyncFileItem::FileNameClash);
        QCOMPARE(readAll(local(QStringLiteral("photo.jpg"))), QByteArray("existing"));
        const QStringList copies
                = QDir(_env->fixture->localPath).entryList({QStringLiteral("* (case clash from *)*")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readAll(local(copies.first())), QByteArray("renamed on the server"));

        QCOMPARE(runJob(new PropagateLocalMkdir(propagator(),
                                                makeDir(QStringLiteral("PHOTO.jpg"), I::VAZER_INSTRUCTION_NEW))),
                 SyncFileItem::FileNameClash);
        // The journal knows "Photo.jpg" while the disk holds "photo.jpg". The removal is meant for
        // the former and must not delete the other file just because the file system takes the
        // names for the same.
        addRecord(journal(), QStringLiteral("Photo.jpg"));
        QCOMPARE(runJob(new PropagateLocalRemove(propagator(), removal(QStringLiteral("Photo.jpg")))),
                 SyncFileItem::FileNameClash);
        QCOMPARE(readAll(local(QStringLiteral("photo.jpg"))), QByteArray("existing"));
    }

    void createConflict()
    {
        const QString file = _env->fixture->dir.writeFile(QStringLiteral("sync/a/b.txt"), "local");
        // The copy is named after the modification time of the file, not the time of the run.
        // Fixing it at 1709303130 lets the test work out the same name further down.
        QVERIFY(FileSystem::setModTime(file, 1709303130));
        addRecord(journal(), QStringLiteral("a/b.txt"));
        auto item = makeItem(QStringLiteral("a/b.txt"), I::VAZER_INSTRUCTION_CONFLICT);
        item->_discoveredPath = item->_file;
        item->_previousModtime = 1000;
        // The spy has to exist before the conflict is made, since it sees only the signals sent
        // after that.
        QSignalSpy newItems(propagator(), &QuenmarkPropagator::newItem);
        PropagatorCompositeJob composite(propagator());
        QString error;
        QVERIFY2(propagator()->createConflict(item, &composite, &error), qPrintable(error));

        const QString expected = Utility::makeConflictFileName(QStringLiteral("a/b.txt"),
                                                               Utility::qDateTimeFromTime_t(1709303130), QString());
        QVERIFY(expected.startsWith(QStringLiteral("a/b (conflicted copy ")));
        QCOMPARE(readAll(local(expected)), QByteArray("local"));
        QVERIFY(!QFileInfo::exists(file));
        const ConflictRecord record = journal()->conflictRecord(expected.toUtf8());
        // The record ties the copy to the version it departed from: its path, etag, file id and
        // modification time. The 1000 comes from the item's _previousModtime and not from the
        // file, whose time is the one in the copy's name.
        QCOMPARE(record.initialBasePath, QByteArray("a/b.txt"));
        QCOMPARE(record.baseEtag, QByteArray("etag-a/b.txt"));
        QCOMPARE(record.baseFileId, QByteArray("id-a/b.txt"));
        QCOMPARE(record.baseModtime, qint64(1000));
        // Conflict files are not uploaded here, so no item is announced and no task queued. The
        // next run is still needed to deal with the path that has become free.
        QCOMPARE(newItems.size(), 0);
        QVERIFY(composite._pendingTasks.isEmpty());
        QVERIFY(propagator()->_anotherSyncNeeded);

        // Nothing to move aside: no copy, the reason.
        QVERIFY(!propagator()->createConflict(makeItem(QStringLiteral("missing.txt"), I::VAZER_INSTRUCTION_CONFLICT),
                                              &composite, &error));
        QVERIFY(error.contains(QStringLiteral("Impossible to get modification time")));
    }

    void createConflictUploaded()
    {
        // The uploading of conflict files is switched on for this test alone, in a process of its
        // own.
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_UPLOAD_CONFLICT_FILES", "1"}});
        // The name goes into a file name and is cleaned for it: the brackets become underscores
        // and the colon is dropped, so "team (a:b)" gives "team _ab_".
        _env->account->setDavDisplayName(QStringLiteral("team (a:b)"));
        _env->fixture->dir.writeFile(QStringLiteral("sync/b.txt"), "local");
        auto item = makeItem(QStringLiteral("b.txt"), I::VAZER_INSTRUCTION_CONFLICT);
        item->_previousSize = 42;
        QSignalSpy newItems(propagator(), &QuenmarkPropagator::newItem);
        PropagatorCompositeJob composite(propagator());
        QString error;
        QVERIFY2(propagator()->createConflict(item, &composite, &error), qPrintable(error));
        QCOMPARE(newItems.size(), 1);
        const auto conflictItem = newItems.first().first().value<SyncFileItemPtr>();
        QVERIFY2(conflictItem->_file.startsWith(QStringLiteral("b (conflicted copy team _ab_ ")),
                 qPrintable(conflictItem->_file));
        QCOMPARE(conflictItem->_direction, SyncFileItem::Up);
        QCOMPARE(conflictItem->_instruction, I::VAZER_INSTRUCTION_NEW);
        // The size is taken from the item's _previousSize, 42, and not from the disk, where
        // "local" has 5 bytes.
        QCOMPARE(conflictItem->_size, qint64(42));
        // Announcing the new item is not enough: its upload also has to be queued in the
        // composite, so that it is carried out in the same run.
        QCOMPARE(composite._pendingTasks.size(), 1);
    }

    void createCaseClashConflict()
    {
        _env->fixture->dir.writeFile(QStringLiteral("sync/Photo.JPG"), "existing");
        // The download waits under a temporary name beside the file it clashes with. The job turns
        // it into the copy, and the existing file must keep its content.
        const QString download = _env->fixture->dir.writeFile(QStringLiteral("sync/.Photo.JPG.~tmp"), "downloaded");
        QVERIFY(FileSystem::setModTime(download, 1700000123));
        auto item = makeItem(QStringLiteral("Photo.JPG"), I::VAZER_INSTRUCTION_NEW);
        const auto error = propagator()->createCaseClashConflict(item, download);
        QVERIFY(!error);
        const QStringList copies = QDir(_env->fixture->localPath)
                                           .entryList({QStringLiteral("Photo (case clash from *).JPG")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readAll(local(copies.first())), QByteArray("downloaded"));
        QCOMPARE(readAll(local(QStringLiteral("Photo.JPG"))), QByteArray("existing"));
        const ConflictRecord record = journal()->caseConflictRecordByPath(copies.first());
        QVERIFY(record.isValid());
        QCOMPARE(record.initialBasePath, QByteArray("Photo.JPG"));
        // What was written, to tell later whether the user changed it.
        QCOMPARE(record.copySize, qint64(10));
        QCOMPARE(record.copyModtime, qint64(1700000123));
    }

    void updateMetadataWritesUnderTheTarget()
    {
        _env->fixture->dir.writeFile(QStringLiteral("sync/new.txt"), "x");
        auto item = makeItem(QStringLiteral("old.txt"), I::VAZER_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("new.txt");
        // Only the target exists on disk, as after a finished rename. Row and placeholder
        // therefore have to be made for new.txt; using the item's old name would record a file
        // that is not there.
        QVERIFY(propagator()->updateMetadata(*item));
        QVERIFY(hasRecord(journal(), QStringLiteral("new.txt")));
        QVERIFY(!hasRecord(journal(), QStringLiteral("old.txt")));
        QCOMPARE(_env->fixture->vfs->converted, QStringList{local(QStringLiteral("new.txt"))});
    }

    void ignoreJob_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("statusBefore");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reportedAs");
        QTest::newRow("error") << int(I::VAZER_INSTRUCTION_ERROR) << int(SyncFileItem::NoStatus)
                               << int(SyncFileItem::NormalError) << "x.txt";
        QTest::newRow("ignore") << int(I::VAZER_INSTRUCTION_IGNORE) << int(SyncFileItem::NoStatus)
                                << int(SyncFileItem::FileIgnored) << "x.txt";
        // A clash found earlier keeps its status instead of becoming plain ignored, and is
        // reported as "X.txt", the original name from the clash record, rather than under the path
        // of the copy.
        QTest::newRow("name clash") << int(I::VAZER_INSTRUCTION_IGNORE) << int(SyncFileItem::FileNameClash)
                                    << int(SyncFileItem::FileNameClash) << "X.txt";
    }

    void ignoreJob()
    {
        QFETCH(int, instruction);
        QFETCH(int, statusBefore);
        QFETCH(int, status);
        QFETCH(QString, reportedAs);
        ConflictRecord record;
        record.path = "x.txt";
        record.initialBasePath = "X.txt";
        // The record is stored in each row, also for "error" and "ignore". These still have to be
        // reported as "x.txt", which shows that the status and not the mere presence of a record
        // leads to the other name.
        journal()->setCaseConflictRecord(record);
        auto item = makeItem(QStringLiteral("x.txt"), I(instruction));
        item->_status = SyncFileItem::Status(statusBefore);
        item->_errorString = QStringLiteral("own text");
        QCOMPARE(int(runJob(new PropagateIgnoreJob(propagator(), item))), status);
        QCOMPARE(item->_file, reportedAs);
        // A text the item already has must reach the user unchanged, and not be replaced by a
        // general one.
        QCOMPARE(item->_errorString, QStringLiteral("own text"));
    }

    void vfsMetadataUpdateFailureIsReported()
    {
        auto vfs = QSharedPointer<FailingMarkVfs>::create();
        SyncOptions options = propagator()->syncOptions();
        options._vfs = vfs;
        propagator()->setSyncOptions(options);
        auto item = makeItem(QStringLiteral("p.txt"), I::VAZER_INSTRUCTION_UPDATE_VFS_METADATA);
        // The failure is a soft error that carries the text from the Vfs, so that it is reported
        // and not swallowed.
        QCOMPARE(runJob(new PropagateVfsUpdateMetadataJob(propagator(), item)), SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("the mark could not be written"));

        // Without virtual files there is no mark to update.
        options._vfs = QSharedPointer<RecordingVfs>::create();
        propagator()->setSyncOptions(options);
        auto plain = makeItem(QStringLiteral("p.txt"), I::VAZER_INSTRUCTION_UPDATE_VFS_METADATA);
        QCOMPARE(runJob(new PropagateVfsUpdateMetadataJob(propagator(), plain)), SyncFileItem::Success);
    }

    void localFileIdFromFullId()
    {
        // The local part is at most the first 8 characters: "0000012345abcdef" gives "00000123". A
        // shorter id such as "1234" is returned whole, without being padded or read past its end.
        QCOMPARE(HKV::localFileIdFromFullId("0000012345abcdef"), QByteArray("00000123"));
        QCOMPARE(HKV::localFileIdFromFullId("1234"), QByteArray("1234"));
    }
};

// The guiless main starts an event loop application without a display, which is enough for jobs
// and signals. The moc output is included below because the class with Q_OBJECT is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestLocalJobs)
#include "testlocaljobs.moc"

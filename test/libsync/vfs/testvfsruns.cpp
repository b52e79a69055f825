#include "enginetestutil.h"
#include "filesystem.h"
#include "plugin.h"
#include "syncengine.h"
#include "vfsoff.h"
#include "vfstestutil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <sys/xattr.h>

using namespace VfsTest;
using HKV::PinState;
using HKV::SyncEngine;
using HKV::Vfs;
using VAzerEnums::ItemType;

namespace {

constexpr qint64 remoteMtime = 1690000000;

// A sync folder in a virtual-file mode: the engine harness's real parts (scratch folder,
// journal, test server) with the plug-in as the folder's strategy, started as a folder starts it.
class VfsFolder : public EngineTest::EngineHarness
{
public:
    explicit VfsFolder(Vfs::Mode mode)
    {
        useStrategy(HKV::createVfsFromPlugin(mode));
        if (vfs && vfs->mode() != Vfs::Off)
            vfs->setPinState(QString(), PinState::Unspecified);
    }

    void useStrategy(std::unique_ptr<Vfs> strategy) { vfs = startStrategy(std::move(strategy)); }

    // The local name of a remote file's placeholder.
    QString placeholder(const QString &path) const { return path + vfs->fileSuffix(); }
    QString local(const QString &path) const { return localRoot() + path; }
    bool isPlaceholder(const QString &path) const { return vfs->isDehydratedPlaceholder(local(placeholder(path))); }
    ItemType recordType(const QString &path)
    {
        HKV::SyncJournalFileRecord record;
        if (!journal().getFileRecord(path, &record) || !record.isValid())
            return ItemType::ItemTypeSkip;
        return record._type;
    }
    // What opening a placeholder does: its record asks the next run for the file's content.
    bool requestDownload(const QString &path)
    {
        HKV::SyncJournalFileRecord record;
        if (!journal().getFileRecord(placeholder(path), &record) || !record.isValid())
            return false;
        record._type = ItemType::ItemTypeVirtualFileDownload;
        return bool(journal().setFileRecord(record));
    }
    // Transfers and changes of the last run on the server.
    int serverChanges() const
    {
        const auto &log = const_cast<VfsFolder *>(this)->server().log;
        return log.count("PUT") + log.count("DELETE") + log.count("MOVE") + log.count("MKCOL");
    }

    QSharedPointer<Vfs> vfs;
};

// Every local file below root with its content, by relative path.
QMap<QString, QByteArray> localFiles(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(root.size()), readFile(path));
    }
    return files;
}

// Writes into the file in place, as an editor that keeps the file (and its marker) does, and
// gives it the modification time.
void writeInPlace(const QString &path, const QByteArray &content, QIODevice::OpenMode mode, qint64 mtime)
{
    QFile file(path);
    QVERIFY(file.open(mode));
    QCOMPARE(file.write(content), content.size());
    file.close();
    QVERIFY(HKV::FileSystem::setModTime(path, mtime));
}

} // namespace

class TestVfsRuns : public QObject
{
    Q_OBJECT

    static void addModeRows()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::newRow("suffix") << Vfs::WithSuffix;
        QTest::newRow("xattr") << Vfs::XAttr;
    }

    // A folder whose first run made placeholders of three remote files, of which the second run
    // hydrated the one pinned to stay local since.
    static void prepare(VfsFolder &f)
    {
        QVERIFY(f.vfs);
        f.remote().insertFile(QStringLiteral("a.txt"), "alpha", remoteMtime);
        f.remote().insertDirectory(QStringLiteral("docs"));
        f.remote().insertFile(QStringLiteral("docs/b.txt"), "bravo", remoteMtime);
        f.remote().insertFile(QStringLiteral("kept.txt"), "kept", remoteMtime);
        QVERIFY(f.sync());
        QVERIFY(f.isPlaceholder(QStringLiteral("kept.txt")));
        QCOMPARE(f.server().log.count("GET"), 0);

        QVERIFY(f.vfs->setPinState(f.placeholder(QStringLiteral("kept.txt")), PinState::AlwaysLocal));
        QVERIFY(f.sync());
        QCOMPARE(f.server().log.count("GET"), 1);
    }

    // The one conflict copy in the folder is of base and holds content; its path in *copy.
    static void verifyOnlyConflictCopy(VfsFolder &f, const QString &base, const QByteArray &content, QString *copy)
    {
        const auto files = localFiles(f.localRoot());
        QStringList copies;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (it.key().contains(QStringLiteral("conflicted copy")))
                copies.append(it.key());
        }
        QCOMPARE(copies.size(), 1);
        const QString stem = base.left(base.lastIndexOf(QLatin1Char('.')));
        QVERIFY2(copies.first().startsWith(stem + QStringLiteral(" (conflicted copy"))
                         && copies.first().endsWith(base.mid(stem.size())),
                 qPrintable(copies.first()));
        QCOMPARE(files.value(copies.first()), content);
        QCOMPARE(f.journal().conflictRecord(copies.first().toUtf8()).initialBasePath, base.toUtf8());
        *copy = copies.first();
    }

    // The folder of prepare(); null when it could not be made, the failure being reported.
    static std::unique_ptr<VfsFolder> prepared(Vfs::Mode mode)
    {
        auto folder = std::make_unique<VfsFolder>(mode);
        prepare(*folder);
        if (QTest::currentTestFailed())
            return {};
        return folder;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The harness's scratch folders go to the temporary folder: put it on the test home's
        // file system, which keeps extended attributes.
        qputenv("TMPDIR", QFile::encodeName(QDir::homePath()));
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    }

    void newRemoteFilesBecomePlaceholdersAndPinnedOnesFiles_data() { addModeRows(); }

    void newRemoteFilesBecomePlaceholdersAndPinnedOnesFiles()
    {
        QFETCH(Vfs::Mode, mode);
        const auto folder = prepared(mode);
        QVERIFY(folder);
        VfsFolder &f = *folder;

        for (const auto &path : {QStringLiteral("a.txt"), QStringLiteral("docs/b.txt")}) {
            QVERIFY2(f.isPlaceholder(path), qPrintable(path));
            QCOMPARE(readFile(f.local(f.placeholder(path))), QByteArray(" "));
            QCOMPARE(modTime(f.local(f.placeholder(path))), remoteMtime);
            QCOMPARE(f.recordType(f.placeholder(path)), ItemType::ItemTypeVirtualFile);
        }
        if (mode == Vfs::WithSuffix)
            QVERIFY(!QFile::exists(f.local(QStringLiteral("a.txt"))));
        QCOMPARE(readFile(f.local(QStringLiteral("kept.txt"))), QByteArray("kept"));
        QCOMPARE(f.recordType(QStringLiteral("kept.txt")), ItemType::ItemTypeFile);
        QCOMPARE(*f.vfs->pinState(QStringLiteral("kept.txt")), PinState::AlwaysLocal);

        // Placeholders are in sync: the next run changes nothing on either side.
        QVERIFY(f.sync());
        QCOMPARE(f.server().log.count("GET"), 0);
        QCOMPARE(f.serverChanges(), 0);
        QVERIFY(f.isPlaceholder(QStringLiteral("a.txt")));
    }

    void pinnedFolderIsHydrated_data() { addModeRows(); }

    void pinnedFolderIsHydrated()
    {
        QFETCH(Vfs::Mode, mode);
        const auto folder = prepared(mode);
        QVERIFY(folder);
        VfsFolder &f = *folder;

        QVERIFY(f.vfs->setPinState(QStringLiteral("docs"), PinState::AlwaysLocal));
        QVERIFY(f.sync());
        QCOMPARE(readFile(f.local(QStringLiteral("docs/b.txt"))), QByteArray("bravo"));
        QCOMPARE(modTime(f.local(QStringLiteral("docs/b.txt"))), remoteMtime);
        QCOMPARE(f.recordType(QStringLiteral("docs/b.txt")), ItemType::ItemTypeFile);
        QVERIFY(!f.vfs->isDehydratedPlaceholder(f.local(QStringLiteral("docs/b.txt"))));
        if (mode == Vfs::WithSuffix) {
            QVERIFY(!QFile::exists(f.local(QStringLiteral("docs/b.txt.parvell"))));
            QCOMPARE(f.recordType(QStringLiteral("docs/b.txt.parvell")), ItemType::ItemTypeSkip);
        }
        QVERIFY(f.isPlaceholder(QStringLiteral("a.txt")));
        QCOMPARE(f.serverChanges(), 0);
        QCOMPARE(*f.vfs->availability(QStringLiteral("docs"), Vfs::AvailabilityRecursivity::RecursiveAvailability),
                 HKV::VfsItemAvailability::AlwaysLocal);
    }

    // What the folder does when a placeholder is opened: the record asks for the download.
    void openedPlaceholderIsHydrated_data() { addModeRows(); }

    void openedPlaceholderIsHydrated()
    {
        QFETCH(Vfs::Mode, mode);
        const auto folder = prepared(mode);
        QVERIFY(folder);
        VfsFolder &f = *folder;

        QVERIFY(f.requestDownload(QStringLiteral("a.txt")));
        QVERIFY(f.sync());
        QCOMPARE(readFile(f.local(QStringLiteral("a.txt"))), QByteArray("alpha"));
        QCOMPARE(f.recordType(QStringLiteral("a.txt")), ItemType::ItemTypeFile);
        QVERIFY(f.isPlaceholder(QStringLiteral("docs/b.txt")));
        QCOMPARE(f.server().log.count("GET"), 1);
        QCOMPARE(f.serverChanges(), 0);
    }

    // In the suffix mode a placeholder renamed to the file's own name asks for its content.
    void placeholderRenamedToItsFileIsHydrated()
    {
        const auto folder = prepared(Vfs::WithSuffix);
        QVERIFY(folder);
        VfsFolder &f = *folder;

        QVERIFY(QFile::rename(f.local(QStringLiteral("a.txt.parvell")), f.local(QStringLiteral("a.txt"))));
        QVERIFY(f.sync());
        QCOMPARE(readFile(f.local(QStringLiteral("a.txt"))), QByteArray("alpha"));
        QCOMPARE(f.serverChanges(), 0);
        QCOMPARE(f.remote().find(QStringLiteral("a.txt"))->content, QByteArray("alpha"));
    }

    // A hydration cut short may leave the placeholder's record beside the file's: both take the
    // file's name, and the file's record, the later in path order, is the one the run goes by,
    // whichever of the two the journal wrote last.
    void staleRecordOfAPlaceholderBesideTheFile()
    {
        const auto folder = prepared(Vfs::WithSuffix);
        QVERIFY(folder);
        VfsFolder &f = *folder;
        HKV::SyncJournalFileRecord record;
        QVERIFY(f.journal().getFileRecord(QStringLiteral("kept.txt"), &record));
        QVERIFY(record.isValid());
        record._path = f.placeholder(QStringLiteral("kept.txt")).toUtf8();
        record._type = ItemType::ItemTypeVirtualFile;
        record._etag = "stale";
        QVERIFY(f.journal().setFileRecord(record));

        QVERIFY(f.sync());
        QCOMPARE(readFile(f.local(QStringLiteral("kept.txt"))), QByteArray("kept"));
        QVERIFY(!QFile::exists(f.local(f.placeholder(QStringLiteral("kept.txt")))));
        QCOMPARE(f.recordType(QStringLiteral("kept.txt")), ItemType::ItemTypeFile);
        QCOMPARE(f.server().log.count("GET"), 0);
        QCOMPARE(f.serverChanges(), 0);
    }

    void onlineOnlyFileIsDehydrated_data() { addModeRows(); }

    void onlineOnlyFileIsDehydrated()
    {
        QFETCH(Vfs::Mode, mode);
        const auto folder = prepared(mode);
        QVERIFY(folder);
        VfsFolder &f = *folder;

        QVERIFY(f.vfs->setPinState(QStringLiteral("kept.txt"), PinState::OnlineOnly));
        QVERIFY(f.sync());
        QVERIFY(f.isPlaceholder(QStringLiteral("kept.txt")));
        QCOMPARE(modTime(f.local(f.placeholder(QStringLiteral("kept.txt")))), remoteMtime);
        QCOMPARE(f.recordType(f.placeholder(QStringLiteral("kept.txt"))), ItemType::ItemTypeVirtualFile);
        QCOMPARE(*f.vfs->pinState(f.placeholder(QStringLiteral("kept.txt"))), PinState::OnlineOnly);
        if (mode == Vfs::WithSuffix)
            QVERIFY(!QFile::exists(f.local(QStringLiteral("kept.txt"))));
        QCOMPARE(f.serverChanges(), 0);
        QCOMPARE(f.remote().find(QStringLiteral("kept.txt"))->content, QByteArray("kept"));

        QVERIFY(f.sync());
        QCOMPARE(f.serverChanges(), 0);
        QCOMPARE(f.server().log.count("GET"), 0);
        QVERIFY(f.isPlaceholder(QStringLiteral("kept.txt")));
    }

    void renamesKeepPinStates_data() { addModeRows(); }

    void renamesKeepPinStates()
    {
        QFETCH(Vfs::Mode, mode);
        const auto folder = prepared(mode);
        QVERIFY(folder);
        VfsFolder &f = *folder;
        QVERIFY(f.vfs->setPinState(f.placeholder(QStringLiteral("a.txt")), PinState::OnlineOnly));

        // A placeholder and a hydrated file renamed locally, each with a state of its own.
        QVERIFY(QFile::rename(f.local(f.placeholder(QStringLiteral("a.txt"))),
                              f.local(f.placeholder(QStringLiteral("z.txt")))));
        QVERIFY(QFile::rename(f.local(QStringLiteral("kept.txt")), f.local(QStringLiteral("docs/kept.txt"))));
        QVERIFY(f.sync());

        QVERIFY(f.remote().contains(QStringLiteral("z.txt")));
        QVERIFY(!f.remote().contains(QStringLiteral("a.txt")));
        QCOMPARE(f.remote().find(QStringLiteral("docs/kept.txt"))->content, QByteArray("kept"));
        QCOMPARE(f.server().log.count("MOVE"), 2);
        QCOMPARE(f.server().log.count("PUT"), 0);

        QVERIFY(f.isPlaceholder(QStringLiteral("z.txt")));
        QCOMPARE(*f.vfs->pinState(f.placeholder(QStringLiteral("z.txt"))), PinState::OnlineOnly);
        QCOMPARE(rawPinState(f.journal(), f.placeholder(QStringLiteral("a.txt"))), PinState::Inherited);
        QCOMPARE(readFile(f.local(QStringLiteral("docs/kept.txt"))), QByteArray("kept"));
        QCOMPARE(*f.vfs->pinState(QStringLiteral("docs/kept.txt")), PinState::AlwaysLocal);
        QCOMPARE(rawPinState(f.journal(), QStringLiteral("kept.txt")), PinState::Inherited);

        // Renamed on the server: the local file follows with its state.
        QVERIFY(f.remote().rename(QStringLiteral("docs/kept.txt"), QStringLiteral("docs/moved.txt")));
        QVERIFY(f.sync());
        QCOMPARE(readFile(f.local(QStringLiteral("docs/moved.txt"))), QByteArray("kept"));
        QCOMPARE(*f.vfs->pinState(QStringLiteral("docs/moved.txt")), PinState::AlwaysLocal);
        QCOMPARE(f.server().log.count("GET"), 0);

        // Stable: nothing more to do.
        QVERIFY(f.sync());
        QCOMPARE(f.serverChanges(), 0);
        QCOMPARE(f.server().log.count("GET"), 0);
    }

    // A placeholder the user wrote into is no placeholder any more: when its file is hydrated the
    // content is kept as a conflict copy beside it, and never uploaded under the file's name.
    void writtenPlaceholderSurvivesHydration_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("mtime");
        QTest::newRow("untouched") << QByteArray(" ") << remoteMtime;
        QTest::newRow("appended, new mtime") << QByteArray(" my own words") << remoteMtime + 100;
        QTest::newRow("one byte, new mtime") << QByteArray("x") << remoteMtime + 100;
        QTest::newRow("rewritten, mtime kept") << QByteArray("my own words") << remoteMtime;
        QTest::newRow("emptied, mtime kept") << QByteArray() << remoteMtime;
    }

    void writtenPlaceholderSurvivesHydration()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, mtime);
        const auto folder = prepared(Vfs::WithSuffix);
        QVERIFY(folder);
        VfsFolder &f = *folder;
        const bool written = content != " " || mtime != remoteMtime;
        const QString placeholder = f.local(f.placeholder(QStringLiteral("a.txt")));
        writeInPlace(placeholder, content, QIODevice::WriteOnly | QIODevice::Truncate, mtime);

        // Discovery leaves a placeholder alone, written into or not.
        QVERIFY(f.sync());
        QCOMPARE(f.serverChanges(), 0);
        QCOMPARE(readFile(placeholder), content);

        QVERIFY(f.requestDownload(QStringLiteral("a.txt")));
        QVERIFY(f.sync());

        QCOMPARE(readFile(f.local(QStringLiteral("a.txt"))), QByteArray("alpha"));
        QCOMPARE(f.recordType(QStringLiteral("a.txt")), ItemType::ItemTypeFile);
        QVERIFY(!QFile::exists(placeholder));
        QCOMPARE(f.recordType(f.placeholder(QStringLiteral("a.txt"))), ItemType::ItemTypeSkip);

        const auto conflictCopies = [&f] {
            QStringList names;
            for (const auto &name : localFiles(f.localRoot()).keys()) {
                if (name.contains(QStringLiteral("conflicted copy")))
                    names.append(name);
            }
            return names;
        };
        const QStringList copies = conflictCopies();
        if (!written) {
            QVERIFY2(copies.isEmpty(), qPrintable(copies.join(QLatin1Char(' '))));
            QVERIFY(f.journal().conflictRecordPaths().isEmpty());
        } else {
            QCOMPARE(copies.size(), 1);
            const QString copy = copies.first();
            QVERIFY2(copy.startsWith(QStringLiteral("a (conflicted copy")) && copy.endsWith(QStringLiteral(".txt")),
                     qPrintable(copy));
            QCOMPARE(readFile(f.local(copy)), content);
            QCOMPARE(f.journal().conflictRecord(copy.toUtf8()).initialBasePath, QByteArray("a.txt"));
        }

        // Later runs keep both and never put the user's content under the file's name.
        QVERIFY(f.sync());
        QVERIFY(f.sync());
        QCOMPARE(readFile(f.local(QStringLiteral("a.txt"))), QByteArray("alpha"));
        QCOMPARE(f.remote().find(QStringLiteral("a.txt"))->content, QByteArray("alpha"));
        QCOMPARE(conflictCopies(), copies);
        if (written)
            QCOMPARE(readFile(f.local(copies.first())), content);
        QVERIFY(!f.remote().contains(f.placeholder(QStringLiteral("a.txt"))));
    }

    // Written to after discovery, while its download or its server deletion is under way, what
    // discovery saw as a placeholder (the placeholder itself, or in the suffix mode a file saved
    // under the file's name) is neither downloaded over nor deleted: the user's words stay, now
    // and in later runs, and the item fails soft unless they went aside as a conflict copy.
    void writtenAfterDiscoveryIsKept_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<bool>("serverDeletes");
        QTest::addColumn<bool>("done"); // the item is carried out with the words set aside
        QTest::newRow("suffix, download") << Vfs::WithSuffix << false << false;
        QTest::newRow("xattr, download") << Vfs::XAttr << false << false;
        QTest::newRow("suffix, server deletion") << Vfs::WithSuffix << true << true;
        QTest::newRow("xattr, server deletion") << Vfs::XAttr << true << false;
    }

    void writtenAfterDiscoveryIsKept()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(bool, serverDeletes);
        QFETCH(bool, done);
        const auto folder = prepared(mode);
        QVERIFY(folder);
        VfsFolder &f = *folder;
        if (serverDeletes)
            QVERIFY(f.remote().remove(QStringLiteral("a.txt")));
        else
            QVERIFY(f.requestDownload(QStringLiteral("a.txt")));
        const QString path = f.local(serverDeletes ? f.placeholder(QStringLiteral("a.txt")) : QStringLiteral("a.txt"));
        const auto writing = QObject::connect(&f.engine(), &SyncEngine::aboutToPropagate, &f.engine(), [&path] {
            writeInPlace(path, "my own words", QIODevice::WriteOnly | QIODevice::Truncate, remoteMtime + 100);
        });
        const auto keptWords = [&f] {
            const auto files = localFiles(f.localRoot());
            return std::count(files.cbegin(), files.cend(), QByteArray("my own words"));
        };

        QCOMPARE(f.sync(), done);
        QObject::disconnect(writing);
        QCOMPARE(keptWords(), 1);
        if (!serverDeletes) {
            QCOMPARE(readFile(path), QByteArray("my own words"));
            QCOMPARE(f.remote().find(QStringLiteral("a.txt"))->content, QByteArray("alpha"));
        }

        // Later runs keep the words, under the file's name or in a conflict copy beside it.
        f.sync();
        f.sync();
        QCOMPARE(keptWords(), 1);
    }

    // A file of the user's exclude list, written into a folder of placeholders after the sync that
    // finds the folder deleted on the server began, stays here; the placeholders go, and no run
    // makes the folder again on the server.
    void excludedFileInAFolderDeletedOnTheServer_data() { addModeRows(); }
    void excludedFileInAFolderDeletedOnTheServer()
    {
        QFETCH(Vfs::Mode, mode);
        const auto folder = prepared(mode);
        QVERIFY(folder);
        VfsFolder &f = *folder;
        f.engine().excludedFiles().addManualExclude(QStringLiteral("~$*"));
        QVERIFY(f.remote().remove(QStringLiteral("docs")));
        const QString lock = f.local(QStringLiteral("docs/~$b.docx"));
        const auto writing = QObject::connect(&f.engine(), &SyncEngine::aboutToPropagate, &f.engine(), [&lock] {
            writeInPlace(lock, "the editor's lock", QIODevice::WriteOnly, remoteMtime + 100);
        });
        f.sync();
        QObject::disconnect(writing);
        f.sync();
        QCOMPARE(readFile(lock), QByteArray("the editor's lock"));
        QVERIFY(!QFileInfo::exists(f.local(f.placeholder(QStringLiteral("docs/b.txt")))));
        QVERIFY(!f.remote().contains(QStringLiteral("docs")));
    }

    // Deleted on the server, a placeholder written into is kept as a conflict copy while an
    // untouched one goes.
    void writtenPlaceholderOfADeletedFileIsKept()
    {
        const auto folder = prepared(Vfs::WithSuffix);
        QVERIFY(folder);
        VfsFolder &f = *folder;
        const QString placeholder = f.local(f.placeholder(QStringLiteral("a.txt")));
        writeInPlace(placeholder, "my own words", QIODevice::Append, remoteMtime + 100);
        QVERIFY(f.remote().remove(QStringLiteral("a.txt")));
        QVERIFY(f.remote().remove(QStringLiteral("docs/b.txt")));
        QVERIFY(f.sync());

        QVERIFY(!QFile::exists(placeholder));
        QVERIFY(!QFile::exists(f.local(f.placeholder(QStringLiteral("docs/b.txt")))));
        QCOMPARE(f.recordType(f.placeholder(QStringLiteral("a.txt"))), ItemType::ItemTypeSkip);
        QString copy;
        verifyOnlyConflictCopy(f, QStringLiteral("a.txt"), " my own words", &copy);
        QVERIFY(!copy.isEmpty());

        QVERIFY(f.sync());
        QVERIFY(!f.remote().contains(QStringLiteral("a.txt")));
        QCOMPARE(readFile(f.local(copy)), QByteArray(" my own words"));
    }

    // The same when the server deletes the placeholder's folder: the folder stays, with the
    // user's words in a conflict copy, and an untouched placeholder beside it goes. A copy the
    // server does not take never makes the folder there again: the folder stays the deleted one.
    void writtenPlaceholderOfADeletedFolderIsKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<bool>("uploadConflicts");
        QTest::newRow("untouched") << QByteArray(" ") << remoteMtime << false;
        QTest::newRow("appended, new mtime") << QByteArray(" my own words") << remoteMtime + 100 << false;
        QTest::newRow("one byte, new mtime") << QByteArray("x") << remoteMtime + 100 << false;
        QTest::newRow("rewritten, mtime kept") << QByteArray("my own words") << remoteMtime << false;
        QTest::newRow("emptied, mtime kept") << QByteArray() << remoteMtime << false;
        QTest::newRow("appended, conflict copies uploaded") << QByteArray(" my own words") << remoteMtime + 100 << true;
    }

    void writtenPlaceholderOfADeletedFolderIsKept()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, mtime);
        QFETCH(bool, uploadConflicts);
        const auto folder = prepared(Vfs::WithSuffix);
        QVERIFY(folder);
        VfsFolder &f = *folder;
        if (uploadConflicts)
            f.account()->setCapabilities({{QStringLiteral("uploadConflictFiles"), true}});
        f.remote().insertFile(QStringLiteral("docs/c.txt"), "charlie", remoteMtime);
        QVERIFY(f.sync());
        const QString placeholder = f.local(f.placeholder(QStringLiteral("docs/b.txt")));
        writeInPlace(placeholder, content, QIODevice::WriteOnly | QIODevice::Truncate, mtime);
        QVERIFY(f.remote().remove(QStringLiteral("docs")));
        const bool written = content != " " || mtime != remoteMtime;
        QCOMPARE(f.sync(), !written);

        QVERIFY(!QFile::exists(placeholder));
        QVERIFY(!QFile::exists(f.local(f.placeholder(QStringLiteral("docs/c.txt")))));
        if (!written) {
            QVERIFY(!QFileInfo::exists(f.local(QStringLiteral("docs"))));
            return;
        }
        QString copy;
        verifyOnlyConflictCopy(f, QStringLiteral("docs/b.txt"), content, &copy);
        QVERIFY(!copy.isEmpty());
        const auto files = localFiles(f.localRoot());
        QCOMPARE(std::count_if(files.keyBegin(), files.keyEnd(),
                               [](const QString &path) { return path.startsWith(QStringLiteral("docs/")); }),
                 1);

        // The next runs leave the copy where it is; only a copy that goes up takes the folder along.
        QVERIFY(f.sync());
        QVERIFY(f.sync());
        QCOMPARE(readFile(f.local(copy)), content);
        QVERIFY(!f.remote().contains(QStringLiteral("docs/b.txt")));
        if (uploadConflicts) {
            QCOMPARE(f.remote().find(copy)->content, content);
            QCOMPARE(f.remote().children(QStringLiteral("docs")), QStringList{copy.mid(copy.indexOf('/') + 1)});
        } else {
            QVERIFY(!f.remote().contains(QStringLiteral("docs")));
            QCOMPARE(f.serverChanges(), 0);
        }
    }

    // A marked file written to holds the user's content now: the run takes it for a local change
    // of the file instead of a placeholder to keep or download over.
    void writtenPlaceholderIsALocalChange()
    {
        const auto folder = prepared(Vfs::XAttr);
        QVERIFY(folder);
        VfsFolder &f = *folder;
        const QString path = f.local(QStringLiteral("a.txt"));
        // Old enough to be uploaded at once.
        writeInPlace(path, "my own words", QIODevice::Append, remoteMtime + 100);
        QVERIFY(f.vfs->setPinState(QStringLiteral("a.txt"), PinState::AlwaysLocal));

        QVERIFY(f.sync());
        QCOMPARE(f.remote().find(QStringLiteral("a.txt"))->content, QByteArray(" my own words"));
        QCOMPARE(readFile(path), QByteArray(" my own words"));
        QCOMPARE(f.recordType(QStringLiteral("a.txt")), ItemType::ItemTypeFile);
        QCOMPARE(f.server().log.count("GET"), 0);

        QVERIFY(f.sync());
        QCOMPARE(f.serverChanges(), 0);
        QCOMPARE(f.server().log.count("GET"), 0);
        QCOMPARE(readFile(path), QByteArray(" my own words"));
    }

    // Switched out of virtual files, the folder forgets its placeholders and downloads the
    // remote files in full; a placeholder the user wrote into is kept, not wiped.
    void switchingOutOfVirtualFiles_data() { addModeRows(); }

    void switchingOutOfVirtualFiles()
    {
        QFETCH(Vfs::Mode, mode);
        const auto folder = prepared(mode);
        QVERIFY(folder);
        VfsFolder &f = *folder;
        const QString edited = f.local(f.placeholder(QStringLiteral("docs/b.txt")));
        writeInPlace(edited, "my own words", QIODevice::Append, remoteMtime + 100);

        SyncEngine::wipeVirtualFiles(f.localRoot(), f.journal(), *f.vfs);
        QVERIFY(!QFile::exists(f.local(f.placeholder(QStringLiteral("a.txt")))));
        QCOMPARE(readFile(edited), QByteArray(" my own words"));
        QCOMPARE(f.recordType(f.placeholder(QStringLiteral("a.txt"))), ItemType::ItemTypeSkip);
        QCOMPARE(f.recordType(QStringLiteral("kept.txt")), ItemType::ItemTypeFile);

        f.useStrategy(std::make_unique<HKV::VfsOff>());
        QVERIFY(f.sync());
        const auto files = localFiles(f.localRoot());
        QCOMPARE(files.value(QStringLiteral("a.txt")), QByteArray("alpha"));
        QCOMPARE(files.value(QStringLiteral("kept.txt")), QByteArray("kept"));
        QCOMPARE(files.value(QStringLiteral("docs/b.txt")), QByteArray("bravo"));
        // The user's words survive somewhere in the folder, and nothing is a placeholder.
        QVERIFY(std::any_of(files.cbegin(), files.cend(),
                            [](const QByteArray &content) { return content == " my own words"; }));
        QVERIFY(!files.values().contains(QByteArray(" ")));
        QCOMPARE(f.remote().find(QStringLiteral("a.txt"))->content, QByteArray("alpha"));
        QCOMPARE(f.remote().find(QStringLiteral("docs/b.txt"))->content, QByteArray("bravo"));
    }

    // A placeholder written into that kept the placeholder's size is told by its time.
    void wipingKeepsAWrittenPlaceholderOfOneByte_data() { addModeRows(); }

    void wipingKeepsAWrittenPlaceholderOfOneByte()
    {
        QFETCH(Vfs::Mode, mode);
        const auto folder = prepared(mode);
        QVERIFY(folder);
        VfsFolder &f = *folder;
        const QString edited = f.local(f.placeholder(QStringLiteral("a.txt")));
        writeInPlace(edited, "x", QIODevice::ReadWrite, remoteMtime + 100);

        SyncEngine::wipeVirtualFiles(f.localRoot(), f.journal(), *f.vfs);
        QCOMPARE(readFile(edited), QByteArray("x"));
        QVERIFY(!QFile::exists(f.local(f.placeholder(QStringLiteral("docs/b.txt")))));
    }

    // Switched into virtual files, a synced folder keeps its files until they are pinned online
    // only, and then turns them into placeholders without touching the server.
    void switchingIntoVirtualFiles_data() { addModeRows(); }

    void switchingIntoVirtualFiles()
    {
        QFETCH(Vfs::Mode, mode);
        VfsFolder f(Vfs::Off);
        f.remote().insertFile(QStringLiteral("a.txt"), "alpha", remoteMtime);
        f.remote().insertDirectory(QStringLiteral("docs"));
        f.remote().insertFile(QStringLiteral("docs/b.txt"), "bravo", remoteMtime);
        QVERIFY(f.sync());
        QCOMPARE(readFile(f.local(QStringLiteral("docs/b.txt"))), QByteArray("bravo"));

        f.useStrategy(HKV::createVfsFromPlugin(mode));
        QVERIFY(f.vfs);
        SyncEngine::switchToVirtualFiles(f.localRoot(), f.journal(), *f.vfs);
        f.vfs->setPinState(QString(), PinState::Unspecified);
        QVERIFY(f.sync());
        QCOMPARE(readFile(f.local(QStringLiteral("a.txt"))), QByteArray("alpha"));
        QCOMPARE(f.serverChanges(), 0);
        QCOMPARE(f.server().log.count("GET"), 0);

        f.vfs->setPinState(QString(), PinState::OnlineOnly);
        QVERIFY(f.sync());
        QVERIFY(f.isPlaceholder(QStringLiteral("a.txt")));
        QVERIFY(f.isPlaceholder(QStringLiteral("docs/b.txt")));
        QCOMPARE(f.serverChanges(), 0);
        QCOMPARE(f.remote().find(QStringLiteral("docs/b.txt"))->content, QByteArray("bravo"));
    }
};

QTEST_GUILESS_MAIN(TestVfsRuns)
#include "testvfsruns.moc"

/*
 * Exercises the two engine functions that turn virtual files off and on for a folder, calling them
 * directly without a sync run. A test fills a journal, lets the engine walk it with a vfs that
 * answers from a list, and then compares the journal with the files on disk or the recorded
 * conversions.
 */
#include "filesystem.h"
#include "propagationtestutil.h"
#include "scratchdir.h"
#include "syncengine.h"
#include "syncjournaldb.h"

#include <QFileInfo>
#include <QTest>

using namespace HKV;

namespace {
// Dehydrated placeholders are the files the test names.
class PlaceholderVfs : public PropagationTest::RecordingVfs
{
public:
    // Goes by exact match of the full path, so a file need not exist to count as dehydrated.
    bool isDehydratedPlaceholder(const QString &filePath) override { return dehydrated.contains(filePath); }
    QStringList dehydrated;
};

constexpr qint64 recordMtime = 1600000000;

void addRecord(SyncJournalDb &journal, const QString &path, VAzerEnums::ItemType type)
{
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = type;
    record._etag = "etag";
    record._fileId = path.toUtf8();
    record._modtime = recordMtime;
    // A failing QVERIFY returns just from this helper: the test is marked as failed, but the
    // caller runs on.
    QVERIFY(journal.setFileRecord(record));
}

// A sync root with a journal beside it.
struct Folder
{
    // Has to come first, as root and journal are initialized from it; the journal is also
    // destroyed before it.
    ParvellTest::ScratchDir dir;
    QString root = dir.path() + QLatin1Char('/');
    SyncJournalDb journal{dir.filePath(QStringLiteral("journal.db"))};
};

QStringList recordPaths(SyncJournalDb &journal)
{
    QStringList paths;
    // The empty path asks for everything below the root. A line joins path and etag, so one
    // comparison covers both.
    journal.getFilesBelowPath(QByteArray(), [&paths](const SyncJournalFileRecord &record) {
        paths.append(record.path() + QLatin1Char(' ') + QString::fromUtf8(record._etag));
    });
    return paths;
}
} // namespace

class TestVfsSwitch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wipeForgetsVirtualItems()
    {
        Folder folder;
        const QString &root = folder.root;
        SyncJournalDb &journal = folder.journal;
        addRecord(journal, QStringLiteral("dir"), VAzerEnums::ItemTypeDirectory);
        addRecord(journal, QStringLiteral("dir/plain.txt"), VAzerEnums::ItemTypeFile);
        addRecord(journal, QStringLiteral("dir/dehydrated"), VAzerEnums::ItemTypeVirtualFile);
        addRecord(journal, QStringLiteral("dir/hydrated"), VAzerEnums::ItemTypeVirtualFile);
        addRecord(journal, QStringLiteral("dir/downloading"), VAzerEnums::ItemTypeVirtualFileDownload);
        addRecord(journal, QStringLiteral("vdir"), VAzerEnums::ItemTypeVirtualDirectory);
        const QString dehydrated = folder.dir.writeFile(QStringLiteral("dir/dehydrated"), " ");
        // Gives the file the time its record holds; otherwise it would carry the time of writing.
        QVERIFY(FileSystem::setModTime(dehydrated, recordMtime));
        const QString hydrated = folder.dir.writeFile(QStringLiteral("dir/hydrated"), "content");
        folder.dir.writeFile(QStringLiteral("dir/plain.txt"), "plain");

        PlaceholderVfs vfs;
        // dir/downloading is listed but never written, so the wipe also meets a placeholder
        // missing on disk.
        vfs.dehydrated = {dehydrated, root + QStringLiteral("dir/downloading")};
        SyncEngine::wipeVirtualFiles(root, journal, vfs);

        // Only plain items stay, and the folder's etag is dropped for a full remote discovery.
        QCOMPARE(recordPaths(journal),
                 (QStringList{QStringLiteral("dir _invalid_"), QStringLiteral("dir/plain.txt etag")}));
        QVERIFY(!QFileInfo::exists(dehydrated));
        // Its record has the same type as the dehydrated one. The vfs's answer makes the
        // difference: the record goes, the content stays.
        QVERIFY(QFileInfo::exists(hydrated));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("dir/plain.txt")));
    }

    void switchConvertsEveryRecordButExcludeLists()
    {
        Folder folder;
        const QString &root = folder.root;
        SyncJournalDb &journal = folder.journal;
        addRecord(journal, QStringLiteral("a.txt"), VAzerEnums::ItemTypeFile);
        addRecord(journal, QStringLiteral("sub"), VAzerEnums::ItemTypeDirectory);
        addRecord(journal, QStringLiteral("sub/.sync-exclude.lst"), VAzerEnums::ItemTypeFile);
        // The mixed case checks that an exclude list is recognized whatever its spelling in
        // capitals.
        addRecord(journal, QStringLiteral("sub/Exclude.LST"), VAzerEnums::ItemTypeFile);
        addRecord(journal, QStringLiteral("sub/b.txt"), VAzerEnums::ItemTypeFile);

        PlaceholderVfs vfs;
        // A failing conversion is logged and the walk goes on.
        vfs.error = QStringLiteral("refused");
        SyncEngine::switchToVirtualFiles(root, journal, vfs);
        QCOMPARE(vfs.converted,
                 (QStringList{root + QStringLiteral("a.txt"), root + QStringLiteral("sub"),
                              root + QStringLiteral("sub/b.txt")}));
        // The journal is left as it was.
        QCOMPARE(recordPaths(journal).size(), 5);
        // Unlike the wipe, switching on must not invalidate the folder's etag.
        QVERIFY(!recordPaths(journal).contains(QStringLiteral("sub _invalid_")));
    }
};

QTEST_GUILESS_MAIN(TestVfsSwitch)
#include "testvfsswitch.moc"

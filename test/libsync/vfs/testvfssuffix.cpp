/*
 * Tests the virtual files plugin in suffix mode, where a dehydrated file is a one-byte placeholder
 * whose name ends in ".parvell". The tests load the plugin through a PluginFolder, set up files on
 * disk and records in its journal, call the plugin, and then read disk and journal back to judge
 * the result. They start with telling placeholders from other entries, go on to creating
 * placeholders and dehydrating files, and end with what a start does to records already in the
 * journal. Pin states matter for dehydration, because the placeholder gets a new name and a state
 * is stored by path.
 */
#include "logcapture.h"
#include "plugin.h"
#include "vazerenums.h"
#include "vfstestutil.h"

#include <QFile>
#include <QTest>

using namespace VfsTest;
using HKV::PinState;
using HKV::Vfs;
using VAzerEnums::ItemType;

// Qt Test runs the private slots in the order of declaration and pairs a slot with the one of the
// same name plus "_data", calling it once per table row. Renaming one of a pair without the other
// breaks that link.
class TestVfsSuffix : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    // Name ending and entry type decide here, not size: a suffixed file of 1 or 5000 bytes is
    // classified, a folder or link with the suffix is not.
    void classifiesListedEntries_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<ItemType>("type");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("classified");

        QTest::newRow("placeholder") << QByteArray("a.txt.parvell") << ItemType::ItemTypeFile << qint64(1) << true;
        // A hydrated file renamed to the suffixed name asks to be made virtual.
        QTest::newRow("suffixed file of any size")
                << QByteArray("a.txt.parvell") << ItemType::ItemTypeFile << qint64(5000) << true;
        // The suffix is compared by case, so this name counts as an ordinary file.
        QTest::newRow("suffix in other case")
                << QByteArray("a.txt.PARVELL") << ItemType::ItemTypeFile << qint64(1) << false;
        QTest::newRow("plain name") << QByteArray("a.txt") << ItemType::ItemTypeFile << qint64(1) << false;
        // The suffix has to end the name; a search anywhere in the name would wrongly turn this
        // file virtual.
        QTest::newRow("suffix inside the name")
                << QByteArray("a.parvell.txt") << ItemType::ItemTypeFile << qint64(1) << false;
        QTest::newRow("folder with the suffix")
                << QByteArray("photos.parvell") << ItemType::ItemTypeDirectory << qint64(4096) << false;
        QTest::newRow("link with the suffix")
                << QByteArray("link.parvell") << ItemType::ItemTypeSoftLink << qint64(1) << false;
    }

    // The plugin answers in two ways, by its return value and by rewriting the entry's type in
    // place. When it declines, the type must be the one that was passed in.
    void classifiesListedEntries()
    {
        QFETCH(QByteArray, name);
        QFETCH(ItemType, type);
        QFETCH(qint64, size);
        QFETCH(bool, classified);

        PluginFolder folder(Vfs::WithSuffix);
        QVERIFY(folder.vfs());
        vazer_file_stat_s entry;
        entry.path = name;
        entry.type = type;
        entry.size = size;
        // Set beforehand so that the last check can tell whether classifying an entry resets this
        // field.
        entry.hidden = true;
        QByteArray directory = QFile::encodeName(folder.root()).chopped(1);
        QCOMPARE(folder.vfs()->statTypeVirtualFile(&entry, &directory), classified);
        QCOMPARE(entry.type, classified ? ItemType::ItemTypeVirtualFile : type);
        QVERIFY(entry.hidden);
    }

    // Unlike in the listing test, size counts here: with the right name, one byte makes a
    // placeholder, while zero, two or eight bytes do not.
    void recognisesDehydratedPlaceholders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("dehydrated");

        QTest::newRow("one byte") << QStringLiteral("a.txt.parvell") << QByteArray(" ") << true;
        QTest::newRow("empty") << QStringLiteral("a.txt.parvell") << QByteArray() << false;
        // Written to since it was made: wiping virtual files must not delete it.
        QTest::newRow("edited") << QStringLiteral("a.txt.parvell") << QByteArray("my notes") << false;
        QTest::newRow("two bytes") << QStringLiteral("a.txt.parvell") << QByteArray("  ") << false;
        QTest::newRow("without suffix") << QStringLiteral("a.txt") << QByteArray(" ") << false;
    }

    void recognisesDehydratedPlaceholders()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, dehydrated);

        PluginFolder folder(Vfs::WithSuffix);
        QVERIFY(folder.vfs());
        const QString path = folder.writeLocal(name, content);
        QCOMPARE(folder.vfs()->isDehydratedPlaceholder(path), dehydrated);
        // Once the file is gone the answer must be false for each row, including the one that was
        // a placeholder a moment ago.
        QFile::remove(path);
        QVERIFY(!folder.vfs()->isDehydratedPlaceholder(path));
    }

    // The link bears the suffix and leads to a one-byte file, so a check that followed links would
    // accept it. Testing the target first shows that only the link itself causes the refusal.
    void linkIsNoPlaceholder()
    {
        PluginFolder folder(Vfs::WithSuffix);
        QVERIFY(folder.vfs());
        const QString target = folder.writeLocal(QStringLiteral("real.parvell"), " ");
        const QString link = folder.localPath(QStringLiteral("link.parvell"));
        QVERIFY(QFile::link(target, link));
        QVERIFY(folder.vfs()->isDehydratedPlaceholder(target));
        QVERIFY(!folder.vfs()->isDehydratedPlaceholder(link));
    }

    void createsPlaceholders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("existing"); // null: no file
        QTest::addColumn<qint64>("itemSize");
        QTest::addColumn<qint64>("itemMtime");
        QTest::addColumn<QString>("error"); // empty: success

        const qint64 mtime = PluginFolder::baseMtime;
        const QString name = QStringLiteral("docs/a.txt.parvell");
        const QString exists
                = QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
        QTest::newRow("new") << name << QByteArray() << qint64(10) << mtime << QString();
        // An empty but non-null array, so a file of zero bytes is written first; the null array in
        // the row above writes none.
        QTest::newRow("over an empty file") << name << QByteArray("") << qint64(10) << mtime << QString();
        QTest::newRow("over a placeholder") << name << QByteArray(" ") << qint64(10) << mtime << QString();
        // Ten bytes for an item of size 10 with the same time: the file holds the item's own
        // content and may be replaced. The next row changes only the item's size to 20, and the
        // same file must then be kept.
        QTest::newRow("over the item's own file")
                << name << QByteArray("0123456789") << qint64(10) << mtime << QString();
        QTest::newRow("over another file") << name << QByteArray("0123456789") << qint64(20) << mtime << exists;
        QTest::newRow("without suffix") << QStringLiteral("docs/a.txt") << QByteArray() << qint64(10) << mtime
                                        << QStringLiteral("vfs file isn't ending with suffix");
        QTest::newRow("without modification time")
                << name << QByteArray() << qint64(10) << qint64(0)
                << QStringLiteral("Error updating metadata due to invalid modification time");
    }

    // On success the file is one space with the item's modification time. On failure the disk must
    // look as it did before the call.
    void createsPlaceholders()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, existing);
        QFETCH(qint64, itemSize);
        QFETCH(qint64, itemMtime);
        QFETCH(QString, error);

        PluginFolder folder(Vfs::WithSuffix);
        QVERIFY(folder.vfs());
        // Makes sure the docs folder is there even in rows that write no file of their own.
        folder.writeLocal(QStringLiteral("docs/other"), "x");
        const QString full = folder.localPath(path);
        const qint64 existingMtime = PluginFolder::baseMtime;
        if (!existing.isNull())
            folder.writeLocal(path, existing, existingMtime);

        // Has to exist before the call, since the check at the end counts messages logged during
        // it.
        ParvellTest::LogCapture log;
        const auto result = folder.vfs()->createPlaceholder(remoteItem(path, itemSize, itemMtime));
        if (error.isEmpty()) {
            QVERIFY2(result, qPrintable(result.error()));
            QCOMPARE(readFile(full), QByteArray(" "));
            QCOMPARE(modTime(full), itemMtime);
            return;
        }
        QVERIFY(!result);
        QCOMPARE(result.error(), error);
        if (existing.isNull()) {
            QVERIFY(!QFile::exists(full));
        } else {
            QCOMPARE(readFile(full), existing);
            QCOMPARE(modTime(full), existingMtime);
        }
        // Only a path without the suffix trips an assertion, which must be logged exactly once
        // beside the returned error.
        if (!path.endsWith(QLatin1String(".parvell")))
            QCOMPARE(log.count(QtCriticalMsg, QStringLiteral("ASSERT")), 1);
    }

    void doesNotWriteThroughALink()
    {
        PluginFolder folder(Vfs::WithSuffix);
        QVERIFY(folder.vfs());
        ParvellTest::ScratchDir outside;
        const QString target = outside.writeFile(QStringLiteral("target"), " ");
        QVERIFY(QFile::link(target, folder.localPath(QStringLiteral("a.txt.parvell"))));

        QVERIFY(!folder.vfs()->createPlaceholder(remoteItem(QStringLiteral("a.txt.parvell"), 10, 1600000000)));
        // The target already holds a single space, so its content would look the same after a
        // write through the link. Only the modification time, 1600000000 in the item, would give
        // it away.
        QVERIFY(modTime(target) != 1600000000);
        QCOMPARE(readFile(target), QByteArray(" "));
    }

    // A state set on the file itself has to follow it to the placeholder's name; left under the
    // old path, it would no longer apply to the file.
    void dehydrationMovesTheExplicitPinState()
    {
        PluginFolder folder(Vfs::WithSuffix);
        QVERIFY(folder.vfs());
        auto item = folder.addSyncedFile(QStringLiteral("docs/a.txt"), "content");
        // In this mode the placeholder has another name than the file, and the item carries it as
        // its rename target.
        item._renameTarget = QStringLiteral("docs/a.txt.parvell");
        QVERIFY(folder.vfs()->setPinState(QStringLiteral("docs/a.txt"), PinState::OnlineOnly));

        const auto result = folder.vfs()->dehydratePlaceholder(item);
        QVERIFY2(result, qPrintable(result.error()));
        QVERIFY(!QFile::exists(folder.localPath(QStringLiteral("docs/a.txt"))));
        const QString placeholder = folder.localPath(QStringLiteral("docs/a.txt.parvell"));
        QCOMPARE(readFile(placeholder), QByteArray(" "));
        QCOMPARE(modTime(placeholder), PluginFolder::baseMtime);
        QCOMPARE(rawPinState(folder.journal(), QStringLiteral("docs/a.txt.parvell")), PinState::OnlineOnly);
        // Inherited means that the old path has no state of its own any more.
        QCOMPARE(rawPinState(folder.journal(), QStringLiteral("docs/a.txt")), PinState::Inherited);
    }

    // The file is kept local only through its folder. The placeholder would inherit that too and
    // be fetched again, so it gets an explicit Unspecified of its own, while the folder keeps its
    // state.
    void dehydrationDoesNotMarkForDownloadAgain()
    {
        PluginFolder folder(Vfs::WithSuffix);
        QVERIFY(folder.vfs());
        auto item = folder.addSyncedFile(QStringLiteral("docs/a.txt"), "content");
        item._renameTarget = QStringLiteral("docs/a.txt.parvell");
        QVERIFY(folder.vfs()->setPinState(QStringLiteral("docs"), PinState::AlwaysLocal));

        QVERIFY(folder.vfs()->dehydratePlaceholder(item));
        QCOMPARE(rawPinState(folder.journal(), QStringLiteral("docs/a.txt.parvell")), PinState::Unspecified);
        QCOMPARE(rawPinState(folder.journal(), QStringLiteral("docs")), PinState::AlwaysLocal);
    }

    // Renamed by the user to the suffixed name: the file is its own placeholder's place.
    void dehydrationInPlaceOfARenamedFile()
    {
        PluginFolder folder(Vfs::WithSuffix);
        QVERIFY(folder.vfs());
        // The journal still knows the file by its old name, while the item and the disk already
        // have the suffixed one.
        folder.addRecord(QStringLiteral("a.txt"), ItemType::ItemTypeFile, 7);
        auto item = remoteItem(QStringLiteral("a.txt.parvell"), 7);
        item._renameTarget = item._file;
        // Size and time of the file as it lies on disk: "content" is seven bytes.
        item._previousSize = 7;
        item._previousModtime = PluginFolder::baseMtime;
        const QString path = folder.writeLocal(QStringLiteral("a.txt.parvell"), "content");

        QVERIFY(folder.vfs()->dehydratePlaceholder(item));
        QCOMPARE(readFile(path), QByteArray(" "));
    }

    // Suffixed records typed as file or as awaiting dehydration have to go, in subfolders too.
    // Virtual files, folders and names without the suffix stay, so four of the six records are
    // left.
    void startForgetsRecordsOfRealFilesWithTheSuffix()
    {
        PluginFolder first(Vfs::WithSuffix);
        QVERIFY(first.vfs());
        first.addRecord(QStringLiteral("b.parvell"), ItemType::ItemTypeFile);
        first.addRecord(QStringLiteral("sub/e.parvell"), ItemType::ItemTypeVirtualFileDehydration);
        first.addRecord(QStringLiteral("c.parvell"), ItemType::ItemTypeVirtualFile);
        first.addRecord(QStringLiteral("d.parvell"), ItemType::ItemTypeVirtualFileDownload);
        first.addRecord(QStringLiteral("photos.parvell"), ItemType::ItemTypeDirectory);
        first.addRecord(QStringLiteral("f.txt"), ItemType::ItemTypeFile);

        // A second instance is started on the first one's parameters, and so on the same journal,
        // now that the records are in it.
        auto vfs = HKV::createVfsFromPlugin(Vfs::WithSuffix);
        vfs->start(first.vfs()->params());

        QStringList left;
        QVERIFY(first.journal().getFilesBelowPath(
                {}, [&](const HKV::SyncJournalFileRecord &record) { left.append(record.path()); }));
        // Makes the comparison independent of the order in which the journal hands out its
        // records.
        left.sort();
        QCOMPARE(left,
                 QStringList({QStringLiteral("c.parvell"), QStringLiteral("d.parvell"), QStringLiteral("f.txt"),
                              QStringLiteral("photos.parvell")}));
    }
};

// Runs without a GUI application, so no display is needed. The moc output is included below
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestVfsSuffix)
#include "testvfssuffix.moc"

/*
 * Holds the suffix and the xattr plug-in to one set of expectations: the mode is a data column,
 * and a slot's body branches only where the file suffix makes a difference. The first slot goes
 * through the plug-in loader itself. The others build a PluginFolder for the mode, stop if it has
 * no strategy, and call that strategy directly without a sync run. Results are then checked
 * through the returned value or error text and, where files matter, through what is on disk
 * afterwards.
 */
#include "plugin.h"
#include "vazerenums.h"
#include "vfstestutil.h"

#include <QFile>
#include <QJsonObject>
#include <QPluginLoader>
#include <QTest>

using namespace VfsTest;
using HKV::PinState;
using HKV::Vfs;
using VAzerEnums::ItemType;

// What the placeholder-file plug-ins have in common: the loader's contract, the journal's pin
// states, and the answers and checks that do not depend on how a placeholder is recognised.
class TestVfsPlugins : public QObject
{
    Q_OBJECT

    static void addPluginRows()
    {
        // The column's name and type have to match the QFETCH(Vfs::Mode, mode) of every slot whose
        // _data function calls this.
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::newRow("suffix") << Vfs::WithSuffix;
        QTest::newRow("xattr") << Vfs::XAttr;
    }

private Q_SLOTS:
    void meetsTheLoadersContract_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QString>("name");
        // moc stores the factory's class name in the plug-in's metadata, so renaming a factory
        // class fails its row.
        QTest::addColumn<QString>("factory");
        QTest::newRow("suffix") << Vfs::WithSuffix << QStringLiteral("suffix")
                                << QStringLiteral("SuffixVfsPluginFactory");
        QTest::newRow("xattr") << Vfs::XAttr << QStringLiteral("xattr") << QStringLiteral("XattrVfsPluginFactory");
    }

    void meetsTheLoadersContract()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(QString, name);
        QFETCH(QString, factory);

        QVERIFY(HKV::isVfsPluginAvailable(mode));
        // metaData() reads the JSON embedded in the library without loading it; instance() further
        // down is what loads it and creates the root object.
        QPluginLoader loader(HKV::pluginFileName(QStringLiteral("vfs"), name));
        const QJsonObject meta = loader.metaData();
        QCOMPARE(meta.value(QLatin1String("IID")).toString(), QStringLiteral("quenmark.PluginFactory"));
        QCOMPARE(meta.value(QLatin1String("className")).toString(), factory);
        // The whole object is compared, so an extra key fails as surely as a different version
        // string.
        const QJsonObject expected{{QStringLiteral("type"), QStringLiteral("vfs")},
                                   {QStringLiteral("version"), QStringLiteral("35.0.5")}};
        QCOMPARE(meta.value(QLatin1String("MetaData")).toObject(), expected);
        // The cast gives null both when the library does not load and when its root object does
        // not implement the interface.
        const auto pluginFactory = qobject_cast<HKV::PluginFactory *>(loader.instance());
        QVERIFY(pluginFactory);
        QVERIFY(pluginFactory->checkAvailability());
        QVERIFY(pluginFactory->prepare(QStringLiteral("/nowhere"), QUuid::createUuid()));

        // One factory, and a fresh strategy of the mode on every call, owned by the caller.
        const auto first = HKV::createVfsFromPlugin(mode);
        // Both strategies are alive at once, so different addresses prove different objects; a
        // destroyed first one could have had its address used again.
        const auto second = HKV::createVfsFromPlugin(mode);
        QVERIFY(first && second && first.get() != second.get());
        // A QObject parent would delete the strategy too, beside the pointer that owns it here.
        QVERIFY(!first->parent());
        QCOMPARE(first->mode(), mode);
    }

    void answersWithoutTouchingFiles_data() { addPluginRows(); }

    void answersWithoutTouchingFiles()
    {
        QFETCH(Vfs::Mode, mode);
        PluginFolder folder(mode);
        // QVERIFY returns from the slot on failure, which keeps the dereference below from meeting
        // a null strategy.
        QVERIFY(folder.vfs());
        Vfs &vfs = *folder.vfs();
        const QString path = folder.localPath(QStringLiteral("a.txt"));
        const auto item = remoteItem(QStringLiteral("a.txt"), 3);

        QCOMPARE(vfs.fileSuffix(), mode == Vfs::WithSuffix ? QStringLiteral(".parvell") : QString());
        QVERIFY(vfs.socketApiPinStateActionsShown());
        QVERIFY(!vfs.isHydrating());
        QVERIFY(!vfs.hydrateFile("id", path));
        QVERIFY(!vfs.needsMetadataUpdate(item));
        QVERIFY(vfs.isPlaceHolderInSync(path));
        // No mark to set in these modes: callers must not take it for success.
        QCOMPARE(vfs.updatePlaceholderMarkInSync(path, item).error(), QString());
        // Ok is answered although there is no file at path, so the result does not prove that a
        // placeholder exists; the next check shows that none was made.
        QCOMPARE(*vfs.convertToPlaceholder(path, item, path, Vfs::AllMetadata), Vfs::ConvertToPlaceholderResult::Ok);
        QVERIFY(!QFile::exists(path));
    }

    void pinStatesAndAvailabilityComeFromTheJournal_data() { addPluginRows(); }

    void pinStatesAndAvailabilityComeFromTheJournal()
    {
        QFETCH(Vfs::Mode, mode);
        PluginFolder folder(mode);
        QVERIFY(folder.vfs());
        Vfs &vfs = *folder.vfs();
        // The placeholder is docs/a.txt.parvell in the suffix mode and plain docs/a.txt in the
        // xattr mode, where the suffix is empty.
        const QString placeholder = QStringLiteral("docs/a.txt") + vfs.fileSuffix();
        folder.addRecord(placeholder, ItemType::ItemTypeVirtualFile);
        folder.addRecord(QStringLiteral("docs/b.txt"), ItemType::ItemTypeFile);

        // The file's own state has to be set before the folder's; the other way round it would be
        // the later one and stay AlwaysLocal.
        QVERIFY(vfs.setPinState(QStringLiteral("docs/b.txt"), PinState::AlwaysLocal));
        QVERIFY(vfs.setPinState(QStringLiteral("docs"), PinState::OnlineOnly));
        // A state set on a folder replaces those inside it.
        QCOMPARE(*vfs.pinState(QStringLiteral("docs/b.txt")), PinState::OnlineOnly);
        // Both files are pinned OnlineOnly by now, yet one record is virtual and the other a full
        // file: availability weighs the item types and not just the pin state.
        QCOMPARE(*vfs.availability(QStringLiteral("docs"), Vfs::AvailabilityRecursivity::NotRecursiveAvailability),
                 HKV::VfsItemAvailability::Mixed);
        QCOMPARE(*vfs.availability(placeholder, Vfs::AvailabilityRecursivity::RecursiveAvailability),
                 HKV::VfsItemAvailability::OnlineOnly);
        QCOMPARE(vfs.availability(QStringLiteral("nothing"), Vfs::AvailabilityRecursivity::RecursiveAvailability)
                         .error(),
                 Vfs::AvailabilityError::NoSuchItem);
    }

    void updatesTheModificationTime_data() { addPluginRows(); }

    void updatesTheModificationTime()
    {
        QFETCH(Vfs::Mode, mode);
        PluginFolder folder(mode);
        QVERIFY(folder.vfs());
        const QString path = folder.writeLocal(QStringLiteral("a.txt"), "content");
        // The size of 7 matches the seven bytes of "content"; the last argument is the
        // modification time the file should take.
        auto item = remoteItem(QStringLiteral("a.txt"), 7, 1600000000);
        QCOMPARE(*folder.vfs()->updateMetadata(item, path, {}), Vfs::ConvertToPlaceholderResult::Ok);
        QCOMPARE(modTime(path), 1600000000);
        QCOMPARE(readFile(path), QByteArray("content"));

        // A time of zero is refused before the file is touched, so it keeps the 1600000000 set
        // above.
        item._modtime = 0;
        QCOMPARE(folder.vfs()->updateMetadata(item, path, {}).error(),
                 QStringLiteral("Error updating metadata due to invalid modification time"));
        QCOMPARE(modTime(path), 1600000000);
    }

    void createsManyPlaceholdersUpToTheFirstError_data() { addPluginRows(); }

    void createsManyPlaceholdersUpToTheFirstError()
    {
        QFETCH(Vfs::Mode, mode);
        PluginFolder folder(mode);
        QVERIFY(folder.vfs());
        Vfs &vfs = *folder.vfs();
        QVERIFY(vfs.createPlaceholders({}));

        const QString suffix = vfs.fileSuffix();
        // The names carry the suffix already. Only the middle item is bad, with a modification
        // time of 0, so the items around it show where the batch stops.
        const QList<HKV::SyncFileItemPtr> items{
                HKV::SyncFileItemPtr::create(remoteItem(QStringLiteral("one") + suffix, 3)),
                HKV::SyncFileItemPtr::create(remoteItem(QStringLiteral("two") + suffix, 3, 0)),
                HKV::SyncFileItemPtr::create(remoteItem(QStringLiteral("three") + suffix, 3)),
        };
        QCOMPARE(vfs.createPlaceholders(items).error(),
                 QStringLiteral("Error updating metadata due to invalid modification time"));
        // Nothing is rolled back: the placeholder made before the error stays, the failing item
        // leaves no file behind, and the third is not created.
        QVERIFY(vfs.isDehydratedPlaceholder(folder.localPath(QStringLiteral("one") + suffix)));
        QVERIFY(!QFile::exists(folder.localPath(QStringLiteral("two") + suffix)));
        QVERIFY(!QFile::exists(folder.localPath(QStringLiteral("three") + suffix)));
    }

    // The local file may change between discovery and the dehydration; its new content exists
    // nowhere else.
    void dehydrationKeepsAChangedFile_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("mtime");
        for (const auto mode : {Vfs::WithSuffix, Vfs::XAttr}) {
            const QByteArray name = Vfs::modeToString(mode).toUtf8();
            // Each row changes one property only, so a check that looked at size alone or time
            // alone would fail one of them: here 16 bytes instead of 7 at the base time, below the
            // same 7 bytes a minute later.
            QTest::newRow(QByteArray(name + " other size").constData())
                    << mode << QByteArray("content and more") << PluginFolder::baseMtime;
            QTest::newRow(QByteArray(name + " other time").constData())
                    << mode << QByteArray("CONTENT") << PluginFolder::baseMtime + 60;
        }
    }

    void dehydrationKeepsAChangedFile()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(QByteArray, content);
        QFETCH(qint64, mtime);

        PluginFolder folder(mode);
        QVERIFY(folder.vfs());
        Vfs &vfs = *folder.vfs();
        // The item describes the file as synced; the write below comes after it, so item and disk
        // disagree as they would after a late edit.
        auto item = folder.addSyncedFile(QStringLiteral("a.txt"), "content");
        // In the suffix mode dehydration moves the file to a new name, a.txt to a.txt.parvell,
        // which the item has to carry. In the xattr mode the file keeps its name and no target is
        // set.
        if (!vfs.fileSuffix().isEmpty())
            item._renameTarget = item._file + vfs.fileSuffix();
        const QString path = folder.writeLocal(QStringLiteral("a.txt"), content, mtime);

        QCOMPARE(vfs.dehydratePlaceholder(item).error(),
                 QStringLiteral("The file changed since it was last synchronized and was not made virtual"));
        // Refusing is not enough: content and time must be the user's, and no placeholder may
        // stand at the destination.
        QCOMPARE(readFile(path), content);
        QCOMPARE(modTime(path), mtime);
        QVERIFY(!vfs.isDehydratedPlaceholder(folder.localPath(item.destination())));
    }
};

QTEST_GUILESS_MAIN(TestVfsPlugins)
#include "testvfsplugins.moc"

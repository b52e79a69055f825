/*
 * Checks the name handling of virtual-file modes, the fixed answers of the plain strategy, and the
 * pin state and availability lookups that a strategy makes in the sync journal. Most tests drive a
 * plain strategy directly, while the journal tests build a fixture that starts one on a fresh
 * database in a scratch folder. Starting comes first because it hands over the journal pointer,
 * and the last test pins down what journal calls do without it. Pin states are read both as stored
 * and as resolved through parent folders, so that a wrong row and a wrong lookup can be told
 * apart.
 */
#include "logcapture.h"
#include "scratchdir.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vazerenums.h"
#include "vfsoff.h"

#include <QLoggingCategory>
#include <QMetaEnum>
#include <QTest>

using namespace ParvellTest;
using HKV::PinState;
using HKV::Vfs;
using HKV::VfsItemAvailability;

namespace {

// The plain strategy, remembering what it was started with.
class RecordingVfs : public HKV::VfsOff
{
public:
    // One copy per start, so the size also tells how often startImpl ran.
    QList<HKV::VfsSetupParams> starts;

protected:
    // Reached through start(). A failed QCOMPARE returns from this method only, so the append is
    // skipped and the size check in startKeepsTheParameters fails as well.
    void startImpl(const HKV::VfsSetupParams &params) override
    {
        // The copy is in place before the strategy's own start runs.
        QCOMPARE(this->params().remotePath, params.remotePath);
        starts.append(params);
    }
};

// A strategy started on a real journal in a scratch folder.
struct JournalFixture
{
    JournalFixture()
        : db(dir.filePath(QStringLiteral(".sync_test.db")))
    {
        HKV::VfsSetupParams params;
        // Only the address is handed over, so the database must outlive the strategy's use of it.
        params.journal = &db;
        vfs.start(params);
    }

    // QVERIFY leaves just this helper when it fails: the test is marked as failed, but its
    // remaining lines still run.
    void addRecord(const QByteArray &path, VAzerEnums::ItemType type)
    {
        HKV::SyncJournalFileRecord record;
        record._path = path;
        record._type = type;
        // Incremented before use, so the first record gets inode 1 and file id "1oc", the second 2
        // and "2oc". No two records of a fixture share either.
        record._inode = ++inode;
        record._modtime = 1500000000;
        record._etag = "etag";
        record._fileId = QByteArray::number(inode) + "oc";
        QVERIFY(db.setFileRecord(record));
    }

    // Reads what is stored for exactly this path, without resolving through parents as
    // pinStateInDb does. A failed lookup becomes PinState(-1) instead of dereferencing an empty
    // result.
    PinState raw(const QByteArray &path)
    {
        const auto state = db.internalPinStates().rawForPath(path);
        return state ? *state : PinState(-1);
    }

    // The order of these members matters. The database path is built from dir, so dir must be
    // constructed first, and destruction in reverse order ends the strategy before the database
    // and the database before its folder.
    ScratchDir dir;
    HKV::SyncJournalDb db;
    HKV::VfsOff vfs;
    quint64 inode = 0;
};

} // namespace

class TestVfs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("brackwind.sync.database.info=false")); }

    void modeNames_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QString>("name");
        QTest::newRow("off") << Vfs::Off << QStringLiteral("off");
        QTest::newRow("suffix") << Vfs::WithSuffix << QStringLiteral("suffix");
        QTest::newRow("wincfapi") << Vfs::WindowsCfApi << QStringLiteral("wincfapi");
        QTest::newRow("xattr") << Vfs::XAttr << QStringLiteral("xattr");
        QTest::newRow("drasnel") << Vfs::Drasnel << QStringLiteral("drasnel");
    }

    void modeNames()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(QString, name);
        QCOMPARE(Vfs::modeToString(mode), name);
        // The result may be empty, so it is checked before it is dereferenced.
        const auto parsed = Vfs::modeFromString(name);
        QVERIFY(parsed);
        QCOMPARE(*parsed, mode);
        QVERIFY(Vfs::checkAvailability(QStringLiteral("/tmp"), mode));
    }

    void unknownModeNames_data()
    {
        QTest::addColumn<QString>("name");
        // Matching is case-sensitive, and the blank row below shows that names are not trimmed
        // either.
        QTest::newRow("capital") << QStringLiteral("Suffix");
        QTest::newRow("plug-in name") << QStringLiteral("cfapi");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << QStringLiteral(" xattr");
        // Settings hold the name; a number outside the enumeration is no mode either.
        QTest::newRow("number") << QStringLiteral("42");
        // Digits are refused even where they equal an enumerator's value, so a parser that falls
        // back to integer conversion would fail here.
        QTest::newRow("number of a mode") << QStringLiteral("3");
    }

    void unknownModeNames()
    {
        QFETCH(QString, name);
        QVERIFY(!Vfs::modeFromString(name));
    }

    void enumerationsAreRegistered()
    {
        // valueToKey returns null for a value the meta-object system does not know. It takes an
        // int, which is why the scoped enumeration below needs a cast and this one does not.
        QCOMPARE(QMetaEnum::fromType<Vfs::Mode>().valueToKey(Vfs::Drasnel), "Drasnel");
        QCOMPARE(QMetaEnum::fromType<Vfs::AvailabilityError>().valueToKey(int(Vfs::AvailabilityError::NoSuchItem)),
                 "NoSuchItem");
        QCOMPARE(Vfs::UpdateMetadataTypes(Vfs::DatabaseMetadata | Vfs::FileMetadata),
                 Vfs::UpdateMetadataTypes(Vfs::AllMetadata));
    }

    void plainStrategyAnswers()
    {
        HKV::VfsOff vfs;
        QCOMPARE(vfs.mode(), Vfs::Off);
        QVERIFY(vfs.fileSuffix().isEmpty());
        QVERIFY(!vfs.socketApiPinStateActionsShown());
        QVERIFY(!vfs.isHydrating());
        QVERIFY(vfs.isPlaceHolderInSync(QStringLiteral("/any/file")));
        QVERIFY(!vfs.isDehydratedPlaceholder(QStringLiteral("/any/file")));
        QVERIFY(!vfs.hydrateFile("fileid", QStringLiteral("/any/file")));

        // The type is set beforehand so that the check after the call can show it was left alone.
        vazer_file_stat_s entry;
        entry.type = VAzerEnums::ItemTypeFile;
        QByteArray directory("/any");
        QVERIFY(!vfs.statTypeVirtualFile(&entry, &directory));
        QCOMPARE(entry.type, VAzerEnums::ItemTypeFile);

        // Nothing is stored: every path stays always local, whatever was set.
        QVERIFY(vfs.setPinState(QStringLiteral("a"), PinState::OnlineOnly));
        for (const QString &path : {QString(), QStringLiteral("a"), QStringLiteral("a/b/c")}) {
            const auto pin = vfs.pinState(path);
            QVERIFY(pin);
            QCOMPARE(*pin, PinState::AlwaysLocal);
            for (const auto recursivity : {Vfs::AvailabilityRecursivity::RecursiveAvailability,
                                           Vfs::AvailabilityRecursivity::NotRecursiveAvailability}) {
                const auto availability = vfs.availability(path, recursivity);
                QVERIFY(availability);
                QCOMPARE(*availability, VfsItemAvailability::AlwaysLocal);
            }
        }
    }

    void startKeepsTheParameters()
    {
        RecordingVfs vfs;
        QCOMPARE(vfs.params().journal, nullptr);
        HKV::VfsSetupParams params;
        params.filesystemPath = QStringLiteral("/home/user/Parvell/");
        params.rootPath = HKV::FileSystem::Path(params.filesystemPath);
        params.remotePath = QStringLiteral("/remote/");
        params.multipleAccountsRegistered = true;
        vfs.start(params);
        // Changing the caller's struct after the start shows that the strategy holds its own copy
        // and no reference.
        params.remotePath = QStringLiteral("/changed/");

        QCOMPARE(vfs.starts.size(), 1);
        QCOMPARE(vfs.params().remotePath, QStringLiteral("/remote/"));
        QCOMPARE(vfs.params().root().toString(), QStringLiteral("/home/user/Parvell/"));
        QVERIFY(vfs.params().multipleAccountsRegistered);
    }

    void pinStatesInJournal()
    {
        JournalFixture fixture;
        auto &vfs = fixture.vfs;
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("a/b"), PinState::OnlineOnly));
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("a/b/c"), PinState::Excluded));
        // Shares its first letter with the folder "a" but lies outside it. It catches a match on
        // the bare prefix "a" where "a/" is needed.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("ab"), PinState::OnlineOnly));
        // Neither path looked up here has a state of its own, so the nearest parent decides:
        // "a/b/c/d" takes Excluded from "a/b/c", and "a/b/x" takes OnlineOnly from "a/b".
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("a/b/c/d")), PinState::Excluded);
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("a/b/x")), PinState::OnlineOnly);

        // A state set on a folder replaces every state stored inside it, and only there.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("a"), PinState::AlwaysLocal));
        QCOMPARE(fixture.raw("a"), PinState::AlwaysLocal);
        QCOMPARE(fixture.raw("a/b"), PinState::Inherited);
        QCOMPARE(fixture.raw("a/b/c"), PinState::Inherited);
        QCOMPARE(fixture.raw("ab"), PinState::OnlineOnly);
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("a/b/c")), PinState::AlwaysLocal);

        // Inherited stores nothing at all: the folder follows the root again.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("a"), PinState::Inherited));
        const auto rows = fixture.db.internalPinStates().rawList();
        QVERIFY(rows);
        QCOMPARE(rows->size(), 1);
        QCOMPARE(rows->first().first, QByteArray("ab"));
        // With no row left on the way up, the lookup ends at the root, whose default is
        // AlwaysLocal.
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("a")), PinState::AlwaysLocal);
        // The empty path addresses the root, so this changes the default that unpinned paths fall
        // back to.
        QVERIFY(vfs.setPinStateInDb(QString(), PinState::OnlineOnly));
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("a/b")), PinState::OnlineOnly);
    }

    void availabilityInJournal_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("pinPath");
        QTest::addColumn<PinState>("pin");
        QTest::addColumn<int>("expected"); // an availability, or -1 - the error
        // Errors are shifted below zero so that one int column can carry both kinds of result. An
        // error numbered 0 becomes -1 and one numbered 2 becomes -3; the test reverses it with -1
        // - (-3) = 2.
        const int noSuchItem = -1 - int(Vfs::AvailabilityError::NoSuchItem);
        const auto inherited = PinState::Inherited;
        QTest::newRow("no rows") << QByteArray("nothing") << QByteArray() << inherited << noSuchItem;
        // The folder has a record, but folders do not count as items: without a file below, there
        // is nothing to report on.
        QTest::newRow("folders only") << QByteArray("empty") << QByteArray() << inherited << noSuchItem;
        QTest::newRow("name prefix is no child") << QByteArray("hyd") << QByteArray() << inherited << noSuchItem;
        QTest::newRow("hydrated, default pin")
                << QByteArray("hydr") << QByteArray() << inherited << int(VfsItemAvailability::AlwaysLocal);
        QTest::newRow("hydrated, unspecified") << QByteArray("hydr") << QByteArray("hydr") << PinState::Unspecified
                                               << int(VfsItemAvailability::AllHydrated);
        // The folder resolves to AlwaysLocal but the file below it to OnlineOnly. Without one
        // common pin, the answer falls back to what is on disk.
        QTest::newRow("hydrated, pins below differ") << QByteArray("hydr") << QByteArray("hydr/f")
                                                     << PinState::OnlineOnly << int(VfsItemAvailability::AllHydrated);
        QTest::newRow("dehydrated, online only") << QByteArray("dehy") << QByteArray("dehy") << PinState::OnlineOnly
                                                 << int(VfsItemAvailability::OnlineOnly);
        // The default pin is AlwaysLocal, yet the content is absent, so pin and content disagree
        // and only the content is reported.
        QTest::newRow("dehydrated, default pin")
                << QByteArray("dehy") << QByteArray() << inherited << int(VfsItemAvailability::AllDehydrated);
        // Once hydrated and dehydrated files meet, the pin no longer matters, as this row and the
        // next show with opposite pins.
        QTest::newRow("both, pinned") << QByteArray("mixed") << QByteArray("mixed") << PinState::AlwaysLocal
                                      << int(VfsItemAvailability::Mixed);
        QTest::newRow("both, online only") << QByteArray("mixed") << QByteArray("mixed") << PinState::OnlineOnly
                                           << int(VfsItemAvailability::Mixed);
        QTest::newRow("whole tree") << QByteArray() << QByteArray() << inherited << int(VfsItemAvailability::Mixed);
    }

    void availabilityInJournal()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, pinPath);
        QFETCH(PinState, pin);
        QFETCH(int, expected);
        // Built anew for every data row, so a pin set for one row cannot leak into the next.
        JournalFixture fixture;
        for (const char *folder : {"empty", "hydr", "dehy", "mixed"})
            fixture.addRecord(folder, VAzerEnums::ItemTypeDirectory);
        fixture.addRecord("hydr/f", VAzerEnums::ItemTypeFile);
        fixture.addRecord("dehy/v", VAzerEnums::ItemTypeVirtualFile);
        fixture.addRecord("mixed/f", VAzerEnums::ItemTypeFile);
        fixture.addRecord("mixed/v", VAzerEnums::ItemTypeVirtualFile);
        // Inherited marks the rows that set no pin. Their pinPath is empty, which would otherwise
        // address the root.
        if (pin != PinState::Inherited)
            QVERIFY(fixture.vfs.setPinStateInDb(QString::fromUtf8(pinPath), pin));

        const auto availability = fixture.vfs.availabilityInDb(QString::fromUtf8(path));
        if (expected >= 0) {
            QVERIFY(availability);
            QCOMPARE(int(*availability), expected);
        } else {
            QVERIFY(!availability);
            QCOMPARE(int(availability.error()), -1 - expected);
        }
    }

    void availabilityWithoutDatabase()
    {
        ScratchDir dir;
        // The journal cannot be created in a folder that does not exist.
        HKV::SyncJournalDb db(dir.filePath(QStringLiteral("missing/.sync_test.db")));
        HKV::VfsOff vfs;
        HKV::VfsSetupParams params;
        params.journal = &db;
        vfs.start(params);
        LogCapture capture;
        const auto availability = vfs.availabilityInDb(QStringLiteral("a"));
        QVERIFY(!availability);
        // An unusable database must stay distinguishable from a path without items, which gives
        // NoSuchItem.
        QCOMPARE(availability.error(), Vfs::AvailabilityError::DbError);
        QVERIFY(!vfs.pinStateInDb(QStringLiteral("a")));
    }

    // Until start() runs, the journal pointer is null. Each call must then return a failure
    // instead of using it.
    void journalCallsBeforeStartAreRefused()
    {
        HKV::VfsOff vfs;
        LogCapture capture;
        QVERIFY(!vfs.setPinStateInDb(QStringLiteral("a"), PinState::OnlineOnly));
        QVERIFY(!vfs.pinStateInDb(QStringLiteral("a")));
        QCOMPARE(vfs.availabilityInDb(QStringLiteral("a")).error(), Vfs::AvailabilityError::DbError);
        // One logged assertion for each of the three calls above, so none of them fails silently.
        QCOMPARE(capture.count(QtCriticalMsg, QStringLiteral("ASSERT:")), 3);
    }
};

// Supplies a main() with a QCoreApplication, so the tests need no display. The moc include below
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestVfs)
#include "testvfs.moc"

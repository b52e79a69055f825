/*
 * Checks how SyncFileItem sorts, reports errors, reads server properties and converts to and from
 * journal records. The helpers in the unnamed namespace build items from a path or a property map,
 * and the slots compare the resulting fields with fixed values. Parsing cases with one size
 * property run as table rows, while the other fields are checked together on a few larger maps.
 * The journal slot follows one item into two kinds of record and back again. Slots share nothing
 * but a constant string, so their order does not matter.
 */
#include "scratchdir.h"
#include "syncfileitem.h"

#include <QFile>
#include <QTest>

using namespace HKV;
using namespace ParvellTest;
using Properties = QMap<QString, QString>;

namespace {

// Leaves the other fields at their defaults, so a comparison of two such items depends on the
// paths alone. An empty renameTarget stands for an item that is not renamed.
SyncFileItemPtr itemAt(const QString &file, const QString &renameTarget = {})
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_renameTarget = renameTarget;
    return item;
}

// Fixes the permission algorithm so that cases differ by their properties. fromProperties()
// compares the result with the default path "dir/f", so the two must change together.
SyncFileItemPtr fromProps(const Properties &props, const QString &path = QStringLiteral("dir/f"))
{
    return SyncFileItem::fromProperties(path, props,
                                        RemotePermissions::MountedPermissionAlgorithm::UseMountRootProperty);
}

// As the resourcetype value this makes an item a folder; without that key a file is expected.
const QString collection = QStringLiteral("<collection></collection>");

} // namespace

class TestSyncFileItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Compares all pairs in both directions and each path with itself, so the operator must also
    // return false for equal paths.
    void order()
    {
        // The slash has to sort before other characters, so that a folder is followed directly by
        // its contents. By plain character codes "A!" (0x21) and "A-b" (0x2D) would come before
        // "A/b" (0x2F) and split the folder "A" from its children. Case counts: "B" comes before
        // "a".
        const QStringList sorted{QStringLiteral("A"),  QStringLiteral("A/b"), QStringLiteral("A/b/c"),
                                 QStringLiteral("A!"), QStringLiteral("A-b"), QStringLiteral("Ab"),
                                 QStringLiteral("B"),  QStringLiteral("a")};
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            for (qsizetype j = 0; j < sorted.size(); ++j) {
                QCOMPARE(*itemAt(sorted.at(i)) < *itemAt(sorted.at(j)), i < j);
                // Comparing the shared pointers must give path order too, not the order of the
                // addresses they hold.
                QCOMPARE(itemAt(sorted.at(i)) < itemAt(sorted.at(j)), i < j);
            }
        }
        // The destination decides.
        QVERIFY(*itemAt(QStringLiteral("a"), QStringLiteral("z")) < *itemAt(QStringLiteral("zz")));
        QVERIFY(!(*itemAt(QStringLiteral("zz")) < *itemAt(QStringLiteral("a"), QStringLiteral("z"))));
    }

    // Changes one item step by step, so the checks depend on the state left by the lines before
    // them.
    void predicates()
    {
        SyncFileItem item;
        QCOMPARE(item._type, VAzerEnums::ItemTypeSkip);
        QCOMPARE(item._affectedItems, 1u);
        // -1 marks an unknown quota, which keeps it apart from a real value of 0.
        QCOMPARE(item._folderQuota.bytesUsed, -1);
        QCOMPARE(item._folderQuota.bytesAvailable, -1);
        QVERIFY(!item.hasErrorStatus());
        // An error text is enough to count as an error, with the status still at its default.
        item._errorString = QStringLiteral("x");
        QVERIFY(item.hasErrorStatus());
        item._errorString.clear();
        // The text was cleared first so that the status decides alone. A conflict is not an error,
        // a soft error is.
        item._status = SyncFileItem::Conflict;
        QVERIFY(!item.hasErrorStatus());
        item._status = SyncFileItem::SoftError;
        QVERIFY(item.hasErrorStatus());
        // Every status fits its bit-field.
        item._status = SyncFileItem::Success;
        QCOMPARE(item._status, SyncFileItem::Success);
        item._type = VAzerEnums::ItemTypeSkipError;
        // A field too narrow for the value would drop its high bits, and the value read back would
        // differ.
        QCOMPARE(item._type, VAzerEnums::ItemTypeSkipError);
        item._type = VAzerEnums::ItemTypeVirtualDirectory;
        QVERIFY(item.isDirectory());
        item._type = VAzerEnums::ItemTypeVirtualFile;
        QVERIFY(!item.isDirectory());

        SyncFileItem a;
        SyncFileItem b;
        a._file = QStringLiteral("x");
        b._file = QStringLiteral("y");
        a._discoveredPath = b._discoveredPath = QStringLiteral("p");
        // Equality does not look at _file: "x" and "y" sort as different, yet these items are
        // equal. Code that mixes operator< and operator== must allow for that.
        QVERIFY(a == b);
    }

    // Column names and types must match the QFETCH calls in fromProperties(), and a row has to
    // stream its values in column order. The item type travels as an int.
    void fromProperties_data()
    {
        QTest::addColumn<Properties>("props");
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("size");

        QTest::newRow("no resourcetype is a file")
                << Properties{{"size", "1024"}} << int(VAzerEnums::ItemTypeFile) << qint64(1024);
        QTest::newRow("folder ignores size") << Properties{{"resourcetype", collection}, {"size", "1024"}}
                                             << int(VAzerEnums::ItemTypeDirectory) << qint64(0);
        // 3000000000 does not fit 32 bits; a 32-bit parse gave 0.
        QTest::newRow("size above 2 GiB")
                << Properties{{"size", "3000000000"}} << int(VAzerEnums::ItemTypeFile) << qint64(3000000000LL);
        // 3000000000 still fits an unsigned 32-bit number, this value does not: its low 32 bits
        // alone would give 2147483648.
        QTest::newRow("size above 4 GiB")
                << Properties{{"size", "6442450944"}} << int(VAzerEnums::ItemTypeFile) << qint64(6442450944LL);
        // An unreadable size gives 0 and still yields a file item.
        QTest::newRow("size not a number") << Properties{{"size", "big"}} << int(VAzerEnums::ItemTypeFile) << qint64(0);
    }

    void fromProperties()
    {
        QFETCH(Properties, props);
        QFETCH(int, type);
        QFETCH(qint64, size);
        const auto item = fromProps(props);
        QCOMPARE(int(item->_type), type);
        QCOMPARE(item->_size, size);
        QCOMPARE(item->_file, QStringLiteral("dir/f"));
        QCOMPARE(item->_discoveredPath, item->_file);
        // Parsing describes what the server has; it leaves direction and instruction undecided.
        QCOMPARE(item->_direction, SyncFileItem::None);
        QCOMPARE(item->_instruction, VAzerEnums::VAZER_INSTRUCTION_NONE);
    }

    void fromPropertiesFields()
    {
        // Taken before parsing, so the check at the end shows that the timestamp was set by this
        // call. It uses >= because both can fall in the same millisecond.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        auto item = fromProps({{"id", "00000042abc"},
                               {"getetag", "W/\"e1-gzip\""},
                               {"checksums", "<checksum>MD5:aa SHA1:bb</checksum>"},
                               {"getlastmodified", "Thu, 01 Jan 2026 10:00:00 GMT"},
                               {"lock", "1"},
                               {"lock-owner", "bob"},
                               {"lock-owner-type", "4294967297"},
                               {"lock-time", "100"},
                               {"lock-timeout", "18446744073709551615"},
                               {"is-encrypted", "1"},
                               {"metadata-files-live-photo", "f.mov"},
                               {"share-types", ""},
                               {"permissions", "SDW"}});
        // The id is kept as text, leading zeros included.
        QCOMPARE(item->_fileId, QByteArray("00000042abc"));
        // The weak marker W/, the quotes and the -gzip suffix are all stripped: W/"e1-gzip"
        // becomes e1.
        QCOMPARE(item->_etag, QByteArray("e1"));
        // SHA1 is picked although MD5 stands first in the list.
        QCOMPARE(item->_checksumHeader, QByteArray("SHA1:bb"));
        // Without Qt::UTC the expected time would be local and shift with the time zone of the
        // machine.
        QCOMPARE(item->_modtime, QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC).toSecsSinceEpoch());
        QCOMPARE(item->_locked, SyncFileItemEnums::LockedItem);
        QCOMPARE(item->_lockOwnerId, QStringLiteral("bob"));
        // Numbers out of range read as unknown: no owner type cut to 32 bits, no wrapped timeout.
        QCOMPARE(item->_lockOwnerType, SyncFileItemEnums::UserLock);
        // The owner type above was 4294967297, which is 2^32 + 1; cut to 32 bits it would read as
        // 1, an AppLock.
        QCOMPARE(item->_lockTime, 100);
        // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit number; wrapped it would
        // be -1, and 0 is expected instead.
        QCOMPARE(item->_lockTimeout, 0);
        QCOMPARE(item->_e2eEncryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(item->_e2eEncryptionServerCapability, item->_e2eEncryptionStatus);
        QVERIFY(item->_isLivePhoto);
        QCOMPARE(item->_livePhotoFile, QStringLiteral("f.mov"));
        // The shared letter of the permission string counts even with empty share types.
        QVERIFY(item->_isShared);
        QVERIFY(item->_lastShareStateFetchedTimestamp >= before);

        // Just "1" was accepted as encrypted above, so "true" counts as not encrypted. Absent
        // permissions and etag leave the item unshared with an empty etag.
        item = fromProps({{"is-encrypted", "true"}, {"getlastmodified", "Thu, 01 Jan 1970 00:00:00 GMT"}});
        QCOMPARE(item->_e2eEncryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        QCOMPARE(item->_modtime, 0);
        QVERIFY(!item->_isShared);
        QVERIFY(item->_etag.isEmpty());

        // Quota: folders only, both keys needed.
        item = fromProps({{"resourcetype", collection}, {"quota-used-bytes", "5"}});
        QCOMPARE(item->_folderQuota.bytesUsed, -1);
        // A file ignores the quota even when both keys are there.
        item = fromProps({{"quota-used-bytes", "5"}, {"quota-available-bytes", "6"}});
        QCOMPARE(item->_folderQuota.bytesUsed, -1);
        item = fromProps({{"resourcetype", collection}, {"quota-used-bytes", "5"}, {"quota-available-bytes", "6"}});
        QCOMPARE(item->_folderQuota.bytesUsed, 5);
        QCOMPARE(item->_folderQuota.bytesAvailable, 6);
    }

    void journalRecords()
    {
        ScratchDir dir;
        const QString file = dir.path() + QStringLiteral("/f");
        QFile f(file);
        // The file has to exist on disk, because the inode is looked up through its path.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();

        SyncFileItem item;
        item._file = QStringLiteral("a");
        item._renameTarget = QStringLiteral("b");
        // A pending download is recorded as the plain file it will become.
        item._type = VAzerEnums::ItemTypeVirtualFileDownload;
        // A made-up number: a different inode in the record shows that it came from the disk.
        item._inode = 7;
        item._size = 5000000000LL;
        item._etag = "e";
        item._e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2;
        item._locked = SyncFileItemEnums::LockedItem;
        item._lockOwnerType = SyncFileItemEnums::TokenLock;

        SyncJournalFileRecord rec = item.toSyncJournalFileRecordWithInode(file);
        // The record is stored under the rename target, not the old name.
        QCOMPARE(rec._path, QByteArray("b"));
        QCOMPARE(rec._type, VAzerEnums::ItemTypeFile);
        QCOMPARE(rec._fileSize, 5000000000LL);
        QVERIFY(rec._inode != 7);
        QVERIFY(rec._lockstate._locked);
        QCOMPARE(rec._lockstate._lockOwnerType, 2);
        QCOMPARE(rec._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2);
        // A missing file keeps the item's inode.
        QCOMPARE(item.toSyncJournalFileRecordWithInode(file + QStringLiteral(".gone"))._inode, 7u);

        // Likewise, a pending dehydration is recorded as the virtual file that results from it.
        item._type = VAzerEnums::ItemTypeVirtualFileDehydration;
        rec = SyncFileItem::fromSyncFileItem(item);
        QCOMPARE(rec._type, VAzerEnums::ItemTypeVirtualFile);
        QCOMPARE(rec._inode, 7u);
        // The item is still locked, but this conversion does not carry the lock over, unlike
        // toSyncJournalFileRecordWithInode().
        QVERIFY(!rec._lockstate._locked);

        // The invalid variant reads back as Encrypted and is written as Encrypted again, so it
        // does not survive a round trip.
        rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid;
        rec._lockstate._locked = true;
        rec._lockstate._lockOwnerType = 1;
        rec._folderQuota.bytesUsed = 3;
        const SyncFileItemPtr back = SyncFileItem::fromSyncJournalFileRecord(rec);
        QCOMPARE(back->_file, QStringLiteral("b"));
        QCOMPARE(back->_e2eEncryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::Encrypted);
        QCOMPARE(back->_locked, SyncFileItemEnums::LockedItem);
        QCOMPARE(back->_lockOwnerType, SyncFileItemEnums::AppLock);
        QCOMPARE(back->_folderQuota.bytesUsed, 3);
        QCOMPARE(back->_instruction, VAzerEnums::VAZER_INSTRUCTION_NONE);
        // Unlike fromProperties(), reading a record leaves the discovered path empty.
        QVERIFY(back->_discoveredPath.isEmpty());
        QCOMPARE(EncryptionStatusEnums::toDbEncryptionStatus(back->_e2eEncryptionStatus),
                 EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted);

        // An owner type outside the known ones, cut to 32 bits or not, reads as unknown.
        for (const qint64 stored : {qint64(7), qint64(4294967297LL), qint64(-1)}) {
            // 4294967297 would pass for an AppLock if it were cut to 32 bits before the range
            // check.
            rec._lockstate._lockOwnerType = stored;
            QCOMPARE(SyncFileItem::fromSyncJournalFileRecord(rec)->_lockOwnerType, SyncFileItemEnums::UserLock);
        }
    }
};

// Needs no display. The moc include below is required because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestSyncFileItem)
#include "testsyncfileitem.moc"

/*
 * Checks how a sync result sums up a run from its completed items: counters, the first item of a
 * kind, flags and error texts. Two tests are table-driven: a _data function fills rows, and Qt
 * Test calls the function of the same name once per row. The item table gives each row a fresh
 * result, so nothing adds up between rows; adding up has a test of its own. The others cover
 * reset, timestamps and the passage through QVariant.
 */
#include "propagationtestutil.h"
#include "syncresult.h"

#include <QTest>

using namespace HKV;

namespace {
using I = VAzerEnums::SyncInstructions;

// The defaults describe a downloaded file without an error, so a row names just what differs. No
// transfer happens; status and instruction are simply set as given.
SyncFileItemPtr completed(const QString &file, SyncFileItem::Status status, I instruction,
                          SyncFileItem::Direction direction = SyncFileItem::Down,
                          VAzerEnums::ItemType type = VAzerEnums::ItemTypeFile, const QString &error = {})
{
    auto item = PropagationTest::makeItem(file, instruction, direction, type);
    item->_status = status;
    item->_errorString = error;
    return item;
}
} // namespace

class TestSyncResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultsAndReset()
    {
        SyncResult result;
        QCOMPARE(result.status(), SyncResult::Undefined);
        QVERIFY(!result.syncTime().isValid());
        QVERIFY(result.errorString().isEmpty());
        QVERIFY(!result.firstNewItem() && !result.firstErrorItem() && !result.firstLockedItem());
        QVERIFY(!result.hasUnresolvedConflicts());

        result.setFolder(QStringLiteral("alias"));
        result.appendErrorString(QStringLiteral("first"));
        result.appendErrorString(QStringLiteral("second"));
        // The single-text getter stays with the first error, however many follow.
        QCOMPARE(result.errorString(), QStringLiteral("first"));
        result.setStatus(SyncResult::Success);
        const QDateTime first = result.syncTime();
        QVERIFY(first.isValid());
        QCOMPARE(first.timeSpec(), Qt::UTC);
        // QDateTime counts in milliseconds, so two stamps taken in a row can be equal. Waiting for
        // the clock to move on keeps the strict comparison below from failing by chance.
        QTRY_VERIFY(QDateTime::currentDateTimeUtc() > first);
        // The same status is set again on purpose: the stamp must be renewed even when the status
        // does not change.
        result.setStatus(SyncResult::Success);
        QVERIFY(result.syncTime() > first);

        // Gives the result a counted item, so that the checks after reset() cannot pass merely
        // because nothing was ever set.
        result.processCompletedItem(completed(QStringLiteral("a"), SyncFileItem::Success, I::VAZER_INSTRUCTION_NEW));
        result.reset();
        QVERIFY(result.folder().isEmpty());
        QVERIFY(result.errorStrings().isEmpty());
        QCOMPARE(result.newItemCount(), 0);
        QVERIFY(!result.firstNewItem());
        QCOMPARE(result.status(), SyncResult::Undefined);
    }

    void statusStrings_data()
    {
        // The rows write the enum values out as numbers, which also allows one outside the enum.
        // Inserting a status in the middle would shift them.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("undefined") << 0 << "Undefined";
        QTest::newRow("prepare") << 2 << "Preparing to sync";
        QTest::newRow("abort requested") << 4 << "Sync request cancelled";
        QTest::newRow("problem") << 6 << "Success, some files were ignored.";
        QTest::newRow("paused") << 9 << "Sync paused";
        // A number without a status gives an empty text.
        QTest::newRow("out of range") << 42 << "";
    }
    void statusStrings()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        SyncResult result;
        result.setStatus(SyncResult::Status(status));
        QCOMPARE(result.statusString(), text);
    }

    // One completed item and what it counts: new/removed/updated/renamed/new conflicts/old
    // conflicts/errors/locked, then the unsynced and folder-structure flags.
    void countsOneItem_data()
    {
        QTest::addColumn<SyncFileItemPtr>("item");
        // The eight counters in the order in which countsOneItem() reads them. One list comparison
        // then also proves that the counters a row does not name stay at zero.
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<bool>("unsynced");
        QTest::addColumn<bool>("structure");

        using S = SyncFileItem;
        QTest::newRow("downloaded new file") << completed("n", S::Success, I::VAZER_INSTRUCTION_NEW)
                                             << QList<int>{1, 0, 0, 0, 0, 0, 0, 0} << false << false;
        QTest::newRow("type change counts as new") << completed("t", S::Success, I::VAZER_INSTRUCTION_TYPE_CHANGE)
                                                   << QList<int>{1, 0, 0, 0, 0, 0, 0, 0} << false << false;
        // Just the direction differs from the first row, and that alone keeps the new count at
        // zero.
        QTest::newRow("uploaded new file counts nothing") << completed("u", S::Success, I::VAZER_INSTRUCTION_NEW, S::Up)
                                                          << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << false << false;
        // The error wins over the instruction: position 6 becomes 1, while the updated count at
        // position 2 stays 0. File name and text are later expected joined as "a.txt: boom".
        QTest::newRow("normal error") << completed("a.txt", S::NormalError, I::VAZER_INSTRUCTION_SYNC, S::Down,
                                                   VAzerEnums::ItemTypeFile, "boom")
                                      << QList<int>{0, 0, 0, 0, 0, 0, 1, 0} << true << false;
        // Counted neither as an error nor as new, yet the item is still reported as unsynced.
        QTest::newRow("soft error counts nothing") << completed("s", S::SoftError, I::VAZER_INSTRUCTION_NEW)
                                                   << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << true << false;
        // A locked file was left as it was: locked, never also new, updated or removed.
        QTest::newRow("locked download counts as locked only")
                << completed("l", S::FileLocked, I::VAZER_INSTRUCTION_SYNC) << QList<int>{0, 0, 0, 0, 0, 0, 0, 1}
                << true << false;
        QTest::newRow("locked new download counts as locked only")
                << completed("l", S::FileLocked, I::VAZER_INSTRUCTION_NEW) << QList<int>{0, 0, 0, 0, 0, 0, 0, 1} << true
                << false;
        QTest::newRow("locked removal counts as locked only")
                << completed("l", S::FileLocked, I::VAZER_INSTRUCTION_REMOVE) << QList<int>{0, 0, 0, 0, 0, 0, 0, 1}
                << true << false;
        // With the same status in both rows, the instruction tells the conflicts apart: CONFLICT
        // counts at position 4, NONE at position 5.
        QTest::newRow("new conflict") << completed("c", S::Conflict, I::VAZER_INSTRUCTION_CONFLICT)
                                      << QList<int>{0, 0, 0, 0, 1, 0, 0, 0} << true << false;
        QTest::newRow("old conflict") << completed("c", S::Conflict, I::VAZER_INSTRUCTION_NONE)
                                      << QList<int>{0, 0, 0, 0, 0, 1, 0, 0} << true << false;
        // The status decides before the instruction, which alone would have counted at position 0.
        QTest::newRow("name clash is an old conflict") << completed("c", S::FileNameClash, I::VAZER_INSTRUCTION_NEW)
                                                       << QList<int>{0, 0, 0, 0, 0, 1, 0, 0} << true << false;
        // The rename goes upwards and counts nothing, but a folder still sets the structure flag.
        // The removal below sets it downwards too, while the plain file renamed after that leaves
        // it false.
        QTest::newRow("folder renamed up")
                << completed("d", S::Success, I::VAZER_INSTRUCTION_RENAME, S::Up, VAzerEnums::ItemTypeDirectory)
                << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << false << true;
        QTest::newRow("folder removed down")
                << completed("d", S::Success, I::VAZER_INSTRUCTION_REMOVE, S::Down, VAzerEnums::ItemTypeDirectory)
                << QList<int>{0, 1, 0, 0, 0, 0, 0, 0} << false << true;
        QTest::newRow("renamed down") << completed("r", S::Success, I::VAZER_INSTRUCTION_RENAME)
                                      << QList<int>{0, 0, 0, 1, 0, 0, 0, 0} << false << false;
        QTest::newRow("ignored by the user") << completed("i", S::NoStatus, I::VAZER_INSTRUCTION_IGNORE, S::None)
                                             << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << true << false;
        // Again the status overrides NEW: nothing is counted, but the item stays unsynced.
        QTest::newRow("file ignored status downwards counts nothing")
                << completed("i", S::FileIgnored, I::VAZER_INSTRUCTION_NEW) << QList<int>{0, 0, 0, 0, 0, 0, 0, 0}
                << true << false;
    }
    void countsOneItem()
    {
        QFETCH(SyncFileItemPtr, item);
        QFETCH(QList<int>, counts);
        QFETCH(bool, unsynced);
        QFETCH(bool, structure);

        SyncResult result;
        result.processCompletedItem(item);
        const QList<int> actual{result.newItemCount(),   result.removedItemCount(), result.updatedItemCount(),
                                result.renameCount(),    result.newConflictCount(), result.oldConflictCount(),
                                result.errorItemCount(), result.lockedItemCount()};
        QCOMPARE(actual, counts);
        QCOMPARE(result.hasUnsyncedItems(), unsynced);
        QCOMPARE(result.folderStructureChanged(), structure);
        // Needs no column, as it follows from both conflict counts: the "old conflict" row gives 0
        // + 1 > 0, so true.
        QCOMPARE(result.hasUnresolvedConflicts(), counts.at(4) + counts.at(5) > 0);

        // Every counted kind remembers this item as its first.
        const QList<SyncFileItemPtr> firsts{result.firstNewItem(),         result.firstRemovedItem(),
                                            result.firstUpdatedItem(),     result.firstRenameItem(),
                                            result.firstNewConflictItem(), SyncFileItemPtr(),
                                            result.firstErrorItem(),       result.firstLockedItem()};
        for (qsizetype i = 0; i < counts.size(); ++i) {
            // Old conflicts have no first item to compare. The null pointer at position 5 just
            // keeps the other indexes in step with the counts.
            if (i != 5)
                QCOMPARE(firsts.at(i), counts.at(i) ? item : SyncFileItemPtr());
        }
        // The expected text is fixed, so another NormalError row with a different name or message
        // would need this check changed.
        if (item->_status == SyncFileItem::NormalError)
            QCOMPARE(result.errorStrings(), QStringList{QStringLiteral("a.txt: boom")});
        else
            QVERIFY(result.errorStrings().isEmpty());
    }

    void firstItemIsKept()
    {
        SyncResult result;
        const auto first = completed(QStringLiteral("one"), SyncFileItem::Success, I::VAZER_INSTRUCTION_REMOVE);
        result.processCompletedItem(first);
        result.processCompletedItem(
                completed(QStringLiteral("two"), SyncFileItem::Success, I::VAZER_INSTRUCTION_REMOVE));
        QCOMPARE(result.removedItemCount(), 2);
        // The second removal raises the count to 2 but must not replace the remembered item.
        QCOMPARE(result.firstRemovedItem(), first);

        // The setter puts the count in directly: 3 without a single conflict item processed, and
        // that is enough to report unresolved conflicts.
        result.setOldConflictCount(3);
        QCOMPARE(result.oldConflictCount(), 3);
        QVERIFY(result.hasUnresolvedConflicts());
    }

    void travelsInQueuedSignals()
    {
        // A queued connection stores copies of its arguments through Qt's meta type system, so the
        // type has to be known there.
        QVERIFY(QMetaType::fromType<SyncResult>().isValid());
        SyncResult result;
        result.setFolder(QStringLiteral("f"));
        const QVariant copy = QVariant::fromValue(result);
        QCOMPARE(copy.value<SyncResult>().folder(), QStringLiteral("f"));
    }
};

QTEST_GUILESS_MAIN(TestSyncResult)
#include "testsyncresult.moc"

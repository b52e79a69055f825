/*
 * Checks how sync progress is counted, estimated and put into words. Items built by fileItem()
 * enter a ProgressInfo through adjustTotalsForFile(), then setProgressItem() while they run and
 * setProgressComplete() when they end, and the tests read file and byte counts back. Rates and
 * remaining times come from update() or updateEstimates(), called by hand with one call standing
 * for one second, so these tests need no clock. The last tests cover the texts and status kinds of
 * Progress and the signal of the shared ProgressDispatcher.
 */
#include "progressdispatcher.h"
#include "progressinfo.h"
#include "propagationtestutil.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace HKV;
using namespace PropagationTest;

namespace {
using I = VAzerEnums::SyncInstructions;

// Returns a copy of the item behind makeItem's pointer, since the calls under test are given plain
// items. Without further arguments the item is a file to download.
SyncFileItem fileItem(const QString &path, I instruction, qint64 size,
                      VAzerEnums::ItemType type = VAzerEnums::ItemTypeFile,
                      SyncFileItem::Direction direction = SyncFileItem::Down)
{
    SyncFileItem item = *makeItem(path, instruction, direction, type);
    item._size = size;
    return item;
}
} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. Tests that count build their own counter or ProgressInfo, so their order does not
// matter.
class TestProgressInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each update() mixes the latest step into the old rate, and the weight of the old rate grows
    // from update to update. The expected values fit weights of 0, 0.27, 0.459 and 0.5913.
    void counterRateIsSmoothed()
    {
        ProgressInfo::Progress counter;
        counter._total = 10000;
        // The first numbers are running totals, so the steps are 100, 200, 100 and 0. Second pair:
        // 0.27 * 100 + 0.73 * 200 = 173. Fourth pair: no step, so the rate only decays, 0.5913 *
        // 133.507 = 78.9427.
        const QList<QPair<qint64, double>> steps{{100, 100.0}, {300, 173.0}, {400, 133.507}, {400, 78.9427}};
        for (const auto &[completed, rate] : steps) {
            counter.setCompleted(completed);
            counter.update();
            QVERIFY2(qAbs(counter._progressPerSec - rate) < 0.001,
                     qPrintable(QString::number(counter._progressPerSec)));
        }
    }

    // setCompleted() clamps to _total: 80 of 50 is stored as 50, which keeps remaining() from
    // going below zero.
    void counterNeverPassesItsTotal()
    {
        ProgressInfo::Progress counter;
        counter._total = 50;
        counter.setCompleted(80);
        QCOMPARE(counter.completed(), 50);
        counter.update();
        // Going back lowers the last step too: no negative rate.
        counter.setCompleted(20);
        // Had this value stayed at 50, the next update() would measure a step of 20 - 50 = -30.
        QCOMPARE(counter._prevCompleted, 20);
        QCOMPARE(counter.remaining(), 30);
    }

    // The eta is in milliseconds but made of whole seconds: the remaining amount divided by the
    // rate, rounded, times 1000. A rate of zero gives 0 instead of a division by zero.
    void counterEstimates_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("completed");
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("bandwidth");
        QTest::addColumn<quint64>("eta");
        QTest::newRow("no rate") << 1000LL << 0LL << 0.0 << 0LL << quint64(0);
        QTest::newRow("ten seconds") << 1000LL << 0LL << 100.0 << 100LL << quint64(10000);
        // (250 - 100) / 100 is 1.5 s, rounded up to 2 s.
        QTest::newRow("rounded half up") << 250LL << 100LL << 100.0 << 100LL << quint64(2000);
        // The bandwidth loses its fraction, but the eta divides by the full rate: 100 / 2.9 =
        // 34.48, so 34 s. Dividing by 2 would give 50 s.
        QTest::newRow("rate truncated") << 100LL << 0LL << 2.9 << 2LL << quint64(34000);
        // The quotient is a thousand times the largest qint64, so the eta stops at that maximum
        // instead of wrapping.
        QTest::newRow("overflow") << std::numeric_limits<qint64>::max() << 0LL << 0.001 << 0LL
                                  << quint64(std::numeric_limits<qint64>::max());
    }

    // Writes the fields directly, so each row has exactly the rate it names and no smoothing takes
    // part.
    void counterEstimates()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, completed);
        QFETCH(double, rate);
        ProgressInfo::Progress counter;
        counter._total = total;
        counter._completed = completed;
        counter._progressPerSec = rate;
        const auto estimates = counter.estimates();
        QTEST(estimates.estimatedBandwidth, "bandwidth");
        QTEST(estimates.estimatedEta, "eta");
    }

    // The same expected pair serves for the totals and for the completed counts: an item left out
    // of the totals must be left out on completion too, or the done count would pass the total.
    void whatCounts_data()
    {
        QTest::addColumn<SyncFileItem>("item");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("download") << fileItem("a", I::VAZER_INSTRUCTION_NEW, 100) << 1LL << 100LL;
        QTest::newRow("conflict") << fileItem("a", I::VAZER_INSTRUCTION_CONFLICT, 100) << 1LL << 100LL;
        // From here to the move, items count as one file but no bytes, although each has a size of
        // 100.
        QTest::newRow("virtual file") << fileItem("a", I::VAZER_INSTRUCTION_NEW, 100, VAzerEnums::ItemTypeVirtualFile)
                                      << 1LL << 0LL;
        QTest::newRow("dehydration") << fileItem("a", I::VAZER_INSTRUCTION_SYNC, 100,
                                                 VAzerEnums::ItemTypeVirtualFileDehydration)
                                     << 1LL << 0LL;
        QTest::newRow("folder") << fileItem("a", I::VAZER_INSTRUCTION_NEW, 100, VAzerEnums::ItemTypeDirectory) << 1LL
                                << 0LL;
        QTest::newRow("move") << fileItem("a", I::VAZER_INSTRUCTION_RENAME, 100) << 1LL << 0LL;
        QTest::newRow("ignored") << fileItem("a", I::VAZER_INSTRUCTION_IGNORE, 100) << 0LL << 0LL;
        QTest::newRow("error") << fileItem("a", I::VAZER_INSTRUCTION_ERROR, 100) << 0LL << 0LL;
        QTest::newRow("metadata") << fileItem("a", I::VAZER_INSTRUCTION_UPDATE_METADATA, 100) << 0LL << 0LL;
        QTest::newRow("nothing") << fileItem("a", I::VAZER_INSTRUCTION_NONE, 100) << 0LL << 0LL;
        SyncFileItem removal = fileItem("d", I::VAZER_INSTRUCTION_REMOVE, 0, VAzerEnums::ItemTypeDirectory);
        // A folder removal counts what it affects, so 7 affected items make 7 files.
        removal._affectedItems = 7;
        QTest::newRow("folder removal") << removal << 7LL << 0LL;
    }

    void whatCounts()
    {
        QFETCH(SyncFileItem, item);
        ProgressInfo info;
        info.adjustTotalsForFile(item);
        QTEST(info.totalFiles(), "files");
        QTEST(info.totalSize(), "bytes");
        // 40 of 100 bytes are reported before the item completes. The download must end at its
        // full 100, not at 40 or 140.
        info.setProgressItem(item, 40);
        info.setProgressComplete(item);
        QTEST(info.completedFiles(), "files");
        QTEST(info.completedSize(), "bytes");
    }

    void itemsInFlight()
    {
        ProgressInfo info;
        const SyncFileItem a = fileItem("a", I::VAZER_INSTRUCTION_NEW, 100);
        const SyncFileItem b = fileItem("b", I::VAZER_INSTRUCTION_NEW, 1000);
        info.adjustTotalsForFile(a);
        info.adjustTotalsForFile(b);

        // Cut to the size of a, 100. Uncut, b's 300 would bring the sum below to 800 instead of
        // 400.
        info.setProgressItem(a, 500); // above its size
        QCOMPARE(info.completedSize(), 100);
        info.setProgressItem(b, 300);
        QCOMPARE(info.completedSize(), 400);
        QCOMPARE(info.currentFile(), 2);

        info.setProgressComplete(a);
        QCOMPARE(info._lastCompletedItem._file, QStringLiteral("a"));
        QCOMPARE(info.completedFiles(), 1);
        // Completion moves a's 100 bytes from the part in flight to the finished part, so the sum
        // stays 100 + 300.
        QCOMPARE(info.completedSize(), 400);
        // One completed item plus one in flight.
        QCOMPARE(info.currentFile(), 2);
        // The next report of any item empties the last completed one.
        info.setProgressItem(b, 301);
        QVERIFY(info._lastCompletedItem.isEmpty());

        info.reset();
        QCOMPARE(info.totalSize(), 0);
        QVERIFY(info._currentItems.isEmpty());
        QCOMPARE(info.status(), ProgressInfo::Starting);
    }

    // Many items in flight at once, as the uploads waiting for an encrypted folder's commit,
    // give their room back when they complete, the last ones still counted.
    void manyItemsInFlightLeave()
    {
        ProgressInfo info;
        QList<SyncFileItem> items;
        for (int i = 0; i < 5000; ++i) {
            items.append(fileItem(QStringLiteral("enc/%1").arg(i), I::VAZER_INSTRUCTION_NEW, 10,
                                  VAzerEnums::ItemTypeFile, SyncFileItem::Up));
            info.adjustTotalsForFile(items.last());
            info.setProgressItem(items.last(), 10);
        }
        const qsizetype fullCapacity = info._currentItems.capacity();
        QVERIFY(fullCapacity >= 5000);
        for (int i = 0; i < 4990; ++i)
            info.setProgressComplete(items.at(i));
        QCOMPARE(info._currentItems.size(), 10);
        // Ten of 5000 items are left. A container that keeps its room after removals would still
        // have the full capacity here.
        QVERIFY2(info._currentItems.capacity() < fullCapacity / 100,
                 qPrintable(QString::number(info._currentItems.capacity())));
        QCOMPARE(info.completedFiles(), 4990);
        // 4990 finished items give 49900 bytes and the ten in flight another 100: giving back room
        // must not lose their progress.
        QCOMPARE(info.completedSize(), 50000);
        for (int i = 4990; i < 5000; ++i) {
            QVERIFY(info._currentItems.contains(items.at(i)._file));
            info.setProgressComplete(items.at(i));
        }
        QVERIFY(info._currentItems.isEmpty());
        QCOMPARE(info.completedSize(), 50000);
    }

    // No rate has been measured yet. With just the totals known, 100 files and 20000000 bytes, the
    // estimate still has to come to 20 s.
    void optimisticEtaOfAFreshRecord()
    {
        ProgressInfo info;
        for (int i = 0; i < 100; ++i)
            info.adjustTotalsForFile(fileItem(QString::number(i), I::VAZER_INSTRUCTION_NEW, 200000));
        QCOMPARE(info.optimisticEta(), quint64(20000));
    }

    void onlyFoldersGiveTheFileEstimate()
    {
        ProgressInfo info;
        for (int i = 0; i < 4; ++i)
            info.adjustTotalsForFile(
                    fileItem(QString::number(i), I::VAZER_INSTRUCTION_NEW, 0, VAzerEnums::ItemTypeDirectory));
        // A separate item with the same path completes the first folder, without a
        // setProgressItem() before it.
        info.setProgressComplete(fileItem("0", I::VAZER_INSTRUCTION_NEW, 0, VAzerEnums::ItemTypeDirectory));
        info.updateEstimates();
        // One folder in the first second: 3 left at one a second.
        QCOMPARE(info.totalProgress().estimatedBandwidth, 1);
        QCOMPARE(info.totalProgress().estimatedEta, quint64(3000));
    }

    void slowBytesAreNotTrusted()
    {
        ProgressInfo info;
        const SyncFileItem big = fileItem("big", I::VAZER_INSTRUCTION_NEW, 20000000);
        info.adjustTotalsForFile(big);
        info.setProgressItem(big, 1);
        info.updateEstimates();
        // One byte a second: the byte estimate alone decides, and it is far off the best rates.
        QCOMPARE(info.totalProgress().estimatedEta, quint64(19999999000));
        QVERIFY(!info.trustEta());

        // 10000000 more bytes within one update lift the rate, and less than half of the file is
        // left.
        info.setProgressItem(big, 10000001);
        info.updateEstimates();
        QVERIFY(info.trustEta());
    }

    // Updates are off in a new ProgressInfo, and reset() has to stop them as well as empty the
    // record.
    void estimateTimer()
    {
        ProgressInfo info;
        QVERIFY(!info.isUpdatingEstimates());
        info.startEstimateUpdates();
        QVERIFY(info.isUpdatingEstimates());
        info.reset();
        QVERIFY(!info.isUpdatingEstimates());
    }

    // No translator is installed, so the source texts are expected. For virtual files and
    // dehydration the result follows the item type, while the action still says Downloading.
    void resultTexts_data()
    {
        QTest::addColumn<SyncFileItem>("item");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("action");
        QTest::newRow("upload") << fileItem("a", I::VAZER_INSTRUCTION_NEW, 1, VAzerEnums::ItemTypeFile,
                                            SyncFileItem::Up)
                                << "Uploaded"
                                << "Uploading";
        QTest::newRow("download") << fileItem("a", I::VAZER_INSTRUCTION_SYNC, 1) << "Downloaded"
                                  << "Downloading";
        QTest::newRow("virtual") << fileItem("a", I::VAZER_INSTRUCTION_NEW, 1, VAzerEnums::ItemTypeVirtualFile)
                                 << "Virtual file created"
                                 << "Downloading";
        QTest::newRow("dehydrated") << fileItem("a", I::VAZER_INSTRUCTION_SYNC, 1,
                                                VAzerEnums::ItemTypeVirtualFileDehydration)
                                    << "Replaced by virtual file"
                                    << "Downloading";
        QTest::newRow("removal") << fileItem("a", I::VAZER_INSTRUCTION_REMOVE, 1) << "Deleted"
                                 << "Deleting";
        SyncFileItem move = fileItem("a", I::VAZER_INSTRUCTION_RENAME, 1);
        // The result text names the target of the move, so the item needs one.
        move._renameTarget = QStringLiteral("b");
        QTest::newRow("move") << move << "Moved to b"
                              << "Moving";
        QTest::newRow("ignore") << fileItem("a", I::VAZER_INSTRUCTION_IGNORE, 1) << "Ignored"
                                << "Ignoring";
        QTest::newRow("stat error") << fileItem("a", I::VAZER_INSTRUCTION_STAT_ERROR, 1) << "Filesystem access error"
                                    << "Error";
        QTest::newRow("case clash") << fileItem("a", I::VAZER_INSTRUCTION_CASE_CLASH_CONFLICT, 1)
                                    << "Server version downloaded, copied changed local file into case conflict "
                                       "conflict file"
                                    << "Downloading";
        QTest::newRow("metadata") << fileItem("a", I::VAZER_INSTRUCTION_UPDATE_METADATA, 1) << "Updated local metadata"
                                  << "Updating local metadata";
        QTest::newRow("nothing") << fileItem("a", I::VAZER_INSTRUCTION_NONE, 1) << "Unknown"
                                 << "";
    }

    void resultTexts()
    {
        QFETCH(SyncFileItem, item);
        QTEST(Progress::asResultString(item), "result");
        QTEST(Progress::asActionString(item), "action");
    }

    void statusKinds()
    {
        QVERIFY(!Progress::isWarningKind(SyncFileItem::NoStatus));
        QVERIFY(Progress::isWarningKind(SyncFileItem::FatalError));
        QVERIFY(Progress::isWarningKind(SyncFileItem::BlacklistedError));
        QVERIFY(!Progress::isWarningKind(SyncFileItem::Success));
        QVERIFY(Progress::isIgnoredKind(SyncFileItem::FileIgnored));
        QVERIFY(!Progress::isIgnoredKind(SyncFileItem::FileLocked));
    }

    // An empty alias names no folder, so the report is dropped without a signal. The spy is
    // attached before the first call and would count a wrong one.
    void dispatcherNeedsAnAlias()
    {
        ProgressDispatcher *dispatcher = ProgressDispatcher::instance();
        QCOMPARE(ProgressDispatcher::instance(), dispatcher);
        QSignalSpy spy(dispatcher, &ProgressDispatcher::progressInfo);
        ProgressInfo info;
        dispatcher->setProgressInfo(QString(), info);
        QCOMPARE(spy.count(), 0);
        dispatcher->setProgressInfo(QStringLiteral("folder1"), info);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toString(), QStringLiteral("folder1"));
    }
};

// Runs the tests under a QCoreApplication, without a GUI. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProgressInfo)
#include "testprogressinfo.moc"

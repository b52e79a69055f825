/*
 * Makes the calls of a sync run on a LocalDiscoveryTracker by hand and checks which paths it then
 * holds for the next partial discovery. Paths enter through addTouchedPath, and starting a partial
 * run sets them aside as in progress. Completed items settle their paths or, when they failed,
 * collect them for the next run; slotSyncFinished then forgets what is still in progress after a
 * success and brings it back after a failure. No engine runs here, so each test chooses the order
 * of the calls itself.
 */
#include "localdiscoverytracker.h"
#include "propagationtestutil.h"

#include <QTest>

using namespace HKV;

namespace {
using Paths = std::set<QString>;

// The instruction matters for renames and for items without a status; the default, SYNC, leaves
// the outcome to the status.
SyncFileItemPtr completed(const QString &file, SyncFileItem::Status status,
                          VAzerEnums::SyncInstructions instruction = VAzerEnums::VAZER_INSTRUCTION_SYNC,
                          const QString &renameTarget = {})
{
    auto item = PropagationTest::makeItem(file, instruction);
    item->_status = status;
    item->_renameTarget = renameTarget;
    return item;
}
} // namespace

class TestLocalDiscoveryTracker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void collectsOncePerPath()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("b"));
        // The outer parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(tracker.localDiscoveryPaths(), (Paths{"a", "b"}));

        // A full run reads these paths anyway, so they are dropped at its start and not set aside
        // as in progress.
        tracker.startSyncFullDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
        // Nothing was in progress: a failed full run brings nothing back.
        tracker.slotSyncFinished(false);
        QVERIFY(tracker.localDiscoveryPaths().empty());
    }

    // A partial run over a and b in which only a is reported.
    void partialRunEnds_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<Paths>("afterwards");
        // No item names b during the run. After a success that means there was nothing to do for
        // it; after a failure it may not have been handled, so it has to be read again. The
        // completed a stays out in both cases.
        QTest::newRow("success forgets the unreported path") << true << Paths{};
        QTest::newRow("failure brings it back") << false << Paths{"b"};
    }
    void partialRunEnds()
    {
        QFETCH(bool, success);
        QFETCH(Paths, afterwards);

        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("b"));
        // Empties the collected set at once, which keeps touches that arrive during the run apart
        // from the paths the run is working on.
        tracker.startSyncPartialDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());

        tracker.slotItemCompleted(completed(QStringLiteral("a"), SyncFileItem::Success));
        tracker.slotSyncFinished(success);
        QCOMPARE(tracker.localDiscoveryPaths(), afterwards);

        // The in-progress set is gone: a second failure adds nothing.
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), afterwards);
    }

    void itemOutcomes_data()
    {
        QTest::addColumn<SyncFileItemPtr>("item");
        QTest::addColumn<Paths>("collected"); // localDiscoveryPaths right after the item
        QTest::addColumn<Paths>("afterFailure"); // after the run then fails

        using S = SyncFileItem;
        using I = VAzerEnums::SyncInstructions;
        // Each row starts with x and y in progress. The failed c was not among them and is
        // collected all the same; the failing run then adds x and y.
        QTest::newRow("failed item is collected at once")
                << completed("c", S::NormalError) << Paths{"c"} << Paths{"c", "x", "y"};
        QTest::newRow("soft error too") << completed("x", S::SoftError) << Paths{"x"} << Paths{"x", "y"};
        // The item names x as its file and y as its rename target, and it settles both, so the
        // failure has nothing left to bring back.
        QTest::newRow("rename strikes both ends")
                << completed("x", S::Success, I::VAZER_INSTRUCTION_RENAME, "y") << Paths{} << Paths{};
        // Without a status the instruction decides: NONE and UPDATE_METADATA settle the path,
        // while NEW means work that was not done, so its path is collected.
        QTest::newRow("unchanged item counts as synced")
                << completed("x", S::NoStatus, I::VAZER_INSTRUCTION_NONE) << Paths{} << Paths{"y"};
        QTest::newRow("metadata update counts as synced")
                << completed("y", S::NoStatus, I::VAZER_INSTRUCTION_UPDATE_METADATA) << Paths{} << Paths{"x"};
        QTest::newRow("no status with work is not synced")
                << completed("y", S::NoStatus, I::VAZER_INSTRUCTION_NEW) << Paths{"y"} << Paths{"x", "y"};
        QTest::newRow("conflict counts as synced") << completed("x", S::Conflict) << Paths{} << Paths{"y"};
        // Taking out a path that is not in progress changes nothing, and a success does not
        // collect it.
        QTest::newRow("path never collected") << completed("z", S::Success) << Paths{} << Paths{"x", "y"};
    }
    void itemOutcomes()
    {
        QFETCH(SyncFileItemPtr, item);
        QFETCH(Paths, collected);
        QFETCH(Paths, afterFailure);

        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("x"));
        tracker.addTouchedPath(QStringLiteral("y"));
        tracker.startSyncPartialDiscovery();
        tracker.slotItemCompleted(item);
        // Read before the run ends, so it shows what the item alone collected; paths still in
        // progress are not part of it.
        QCOMPARE(tracker.localDiscoveryPaths(), collected);
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), afterFailure);
    }

    void touchedDuringRunIsKeptForTheNext()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.startSyncPartialDiscovery();
        // The run may already have passed this path, so its success must not forget it as it
        // forgets its own unreported ones.
        tracker.addTouchedPath(QStringLiteral("new"));
        tracker.slotItemCompleted(completed(QStringLiteral("a"), SyncFileItem::Success));
        tracker.slotSyncFinished(true);
        QCOMPARE(tracker.localDiscoveryPaths(), (Paths{"new"}));
    }
};

QTEST_GUILESS_MAIN(TestLocalDiscoveryTracker)
#include "testlocaldiscoverytracker.moc"

/*
 * Checks how composite jobs start, finish and abort their children, mostly with ScriptedJobs that
 * write what happens to them into _log. The tests take the place of the scheduler and call
 * scheduleSelfOrChild() by hand: true means that the pass started a job, false that there was
 * nothing to start now. Since a composite may post its end to the event loop, some tests have to
 * process events before finished arrives.
 */
#include "propagatedirectory.h"
#include "propagationtestutil.h"
#include "propagatorcompositejob.h"

#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace PropagationTest;

// Needed for the list of child results that resultIsTheLastError() takes from its table.
Q_DECLARE_METATYPE(QList<HKV::SyncFileItem::Status>)

class TestJobModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> _fixture;
    QStringList _log;

    QuenmarkPropagator *propagator() { return _fixture->propagator.get(); }
    // Makes a job without an item. Tests either append it to a composite or delete it themselves.
    ScriptedJob *job(const QString &name) { return new ScriptedJob(propagator(), name, &_log); }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<Fixture>();
        _log.clear();
    }

    void cleanup() { _fixture.reset(); }

    // With no children there is no child whose end could finish the composite, so the scheduling
    // pass itself posts the finalize and returns false. Until the event loop delivers it, the
    // state is Running.
    void emptyCompositeFinishesOnce()
    {
        PropagatorCompositeJob composite(propagator());
        QSignalSpy finished(&composite, &PropagatorJob::finished);
        QVERIFY(!composite.scheduleSelfOrChild());
        QCOMPARE(composite.state(), PropagatorJob::Running);
        // A second pass posts a second finalize; only one emission may come of both.
        QVERIFY(!composite.scheduleSelfOrChild());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        // Gives the second posted finalize a chance to arrive; without this the count of 1 could
        // just mean that it was still queued.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!composite.scheduleSelfOrChild());
    }

    // NONE and UPDATE_METADATA yield no job. A pass keeps dropping such tasks until one gives a
    // job or the list is empty, so they do not cost a pass each.
    void tasksWithoutJobAreConsumedInOnePass()
    {
        PropagatorCompositeJob composite(propagator());
        composite.appendTask(makeItem(QStringLiteral("a"), VAzerEnums::VAZER_INSTRUCTION_NONE));
        composite.appendTask(makeItem(QStringLiteral("b"), VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA));
        composite.appendTask(makeItem(QStringLiteral("c"), VAzerEnums::VAZER_INSTRUCTION_IGNORE));
        composite.appendTask(makeItem(QStringLiteral("d"), VAzerEnums::VAZER_INSTRUCTION_NONE));
        QSignalSpy finished(&composite, &PropagatorJob::finished);

        // The ignore job of c is created and started; a and b are gone on the way.
        QVERIFY(composite.scheduleSelfOrChild());
        // Only d is left. The next pass drops it as well, finds nothing to start and returns
        // false.
        QCOMPARE(composite._pendingTasks.size(), 1);
        QVERIFY(!composite.scheduleSelfOrChild());
        QVERIFY(composite._pendingTasks.isEmpty());
        QTRY_COMPARE(finished.count(), 1);
    }

    void waitForFinishedBlocksSiblingsOnly()
    {
        PropagatorCompositeJob composite(propagator());
        auto *inner = new PropagatorCompositeJob(propagator());
        auto *blocker = job(QStringLiteral("blocker"));
        // The blocker sits one level down, so the test also covers how a block inside a child
        // composite reaches the outer one.
        blocker->scriptedParallelism = PropagatorJob::WaitForFinished;
        inner->appendJob(blocker);
        inner->appendJob(job(QStringLiteral("inner2")));
        composite.appendJob(inner);
        composite.appendJob(job(QStringLiteral("sibling")));

        QVERIFY(composite.scheduleSelfOrChild()); // blocker
        // A composite takes over the restriction of a running child; this is what keeps the
        // sibling from being started beside it.
        QCOMPARE(composite.parallelism(), PropagatorJob::WaitForFinished);
        // Nothing after the blocking job may start, inside or beside its composite.
        QVERIFY(!composite.scheduleSelfOrChild());
        QCOMPARE(_log, QStringList{QStringLiteral("start blocker")});

        // The end of the blocker lifts the block on both levels. Children that are already running
        // are asked first, so inner2 starts before the sibling.
        blocker->finish(SyncFileItem::Success);
        QVERIFY(composite.scheduleSelfOrChild()); // inner2, inside the running child composite
        QVERIFY(composite.scheduleSelfOrChild()); // sibling
        QCOMPARE(_log,
                 (QStringList{QStringLiteral("start blocker"), QStringLiteral("end blocker"),
                              QStringLiteral("start inner2"), QStringLiteral("start sibling")}));
    }

    // The last error wins regardless of how severe it is: NormalError followed by SoftError gives
    // SoftError. A later success does not clear an earlier error, so DetailError followed by
    // Success stays DetailError.
    void resultIsTheLastError_data()
    {
        QTest::addColumn<QList<SyncFileItem::Status>>("children");
        QTest::addColumn<SyncFileItem::Status>("result");
        using S = SyncFileItem;
        QTest::newRow("all fine") << QList<S::Status>{S::Success, S::Success} << S::Success;
        QTest::newRow("normal then soft") << QList<S::Status>{S::NormalError, S::SoftError} << S::SoftError;
        QTest::newRow("soft then normal") << QList<S::Status>{S::SoftError, S::NormalError} << S::NormalError;
        QTest::newRow("error then success") << QList<S::Status>{S::DetailError, S::Success} << S::DetailError;
        QTest::newRow("blacklisted") << QList<S::Status>{S::BlacklistedError} << S::BlacklistedError;
        QTest::newRow("conflict and locked are no errors")
                << QList<S::Status>{S::Conflict, S::FileLocked, S::FileNameClash, S::Restoration} << S::Success;
    }

    void resultIsTheLastError()
    {
        QFETCH(QList<SyncFileItem::Status>, children);
        QFETCH(SyncFileItem::Status, result);

        PropagatorCompositeJob composite(propagator());
        for (int i = 0; i < children.size(); ++i) {
            auto *child = job(QString::number(i));
            // Each child ends while it is being started, so the children finish in the order of
            // the list, on which the expected result depends.
            child->endAtStart = children.at(i);
            composite.appendJob(child);
        }
        QSignalSpy finished(&composite, &PropagatorJob::finished);
        while (composite.scheduleSelfOrChild()) { }
        // No event processing is needed here: the composite finishes together with its last child,
        // unlike the empty one above.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), result);
    }

    void caseClashOfADirectoryChildSticks()
    {
        PropagatorCompositeJob composite(propagator());
        auto clashing = makeDir(QStringLiteral("A"), VAzerEnums::VAZER_INSTRUCTION_NONE);
        // Only the first directory carries the flag. If the composite merely copied the value of
        // each finished child, the second directory would reset it.
        clashing->_hasCaseClashChild = true;
        auto *clashingDir = new PropagateDirectory(propagator(), clashing);
        auto *plainDir = new PropagateDirectory(propagator(),
                                                makeDir(QStringLiteral("B"), VAzerEnums::VAZER_INSTRUCTION_NONE));
        composite.appendJob(clashingDir);
        composite.appendJob(plainDir);
        QSignalSpy finished(&composite, &PropagatorJob::finished);
        // Scheduling alternates with event processing, because the end of a directory without
        // children may come only through the event loop.
        while (!finished.count()) {
            composite.scheduleSelfOrChild();
            QCoreApplication::processEvents();
        }
        QVERIFY(composite.sawCaseClash());
        QVERIFY(!composite.sawInvalidChar());
    }

    void asynchronousAbortWaitsForAllRunningJobs()
    {
        PropagatorCompositeJob composite(propagator());
        QList<ScriptedJob *> jobs;
        for (int i = 0; i < 3; ++i) {
            jobs.append(job(QString::number(i)));
            // The job notes the abort but does not confirm it, so the test decides when each
            // confirmation arrives.
            jobs.last()->answersAbort = false;
            composite.appendJob(jobs.last());
        }
        while (composite.scheduleSelfOrChild()) { }
        QCOMPARE(composite._runningJobs.size(), 3);

        QSignalSpy abortFinished(&composite, &PropagatorJob::abortFinished);
        composite.abort(PropagatorJob::Asynchronous);
        QCOMPARE(_log.filter(QStringLiteral("abort")).size(), 3);
        for (int i = 0; i < 3; ++i) {
            // Checked before each confirmation: after none, one and two of the three answers the
            // composite must still be waiting. Only the third brings its own signal, and just one.
            QCOMPARE(abortFinished.count(), 0);
            Q_EMIT jobs.at(i)->abortFinished();
        }
        QCOMPARE(abortFinished.count(), 1);
    }

    void abortWithoutRunningJobs()
    {
        PropagatorCompositeJob composite(propagator());
        QSignalSpy abortFinished(&composite, &PropagatorJob::abortFinished);
        // A synchronous abort sends no signal. An asynchronous one does so at once when nothing is
        // running, since its caller would otherwise wait for an answer that no child can give.
        composite.abort(PropagatorJob::Synchronous);
        QCOMPARE(abortFinished.count(), 0);
        composite.abort(PropagatorJob::Asynchronous);
        QCOMPARE(abortFinished.count(), 1);
    }

    void encryptedItemsRunOneAtATime()
    {
        auto plain = makeItem(QStringLiteral("plain/a.txt"), VAzerEnums::VAZER_INSTRUCTION_NEW);
        // The qualified call skips the override in ScriptedJob, which returns the scripted value,
        // and reaches the rule under test.
        QCOMPARE(ScriptedJob(propagator(), QStringLiteral("p"), &_log, plain).PropagateItemJob::parallelism(),
                 PropagatorJob::FullParallelism);

        auto encrypted = makeItem(QStringLiteral("e.txt"), VAzerEnums::VAZER_INSTRUCTION_NEW);
        encrypted->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        QCOMPARE(ScriptedJob(propagator(), QStringLiteral("e"), &_log, encrypted).PropagateItemJob::parallelism(),
                 PropagatorJob::WaitForFinished);

        // An ancestor that the journal knows as encrypted is enough.
        SyncJournalFileRecord folder;
        // The journal knows only the top folder. The item two levels below has no encryption
        // status set, so the lookup has to climb past secret/sub to find it.
        folder._path = "secret";
        folder._type = VAzerEnums::ItemTypeDirectory;
        folder._etag = "e1";
        folder._fileId = "f1";
        folder._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(_fixture->journal->setFileRecord(folder));
        auto below = makeItem(QStringLiteral("secret/sub/x.txt"), VAzerEnums::VAZER_INSTRUCTION_NEW);
        QCOMPARE(ScriptedJob(propagator(), QStringLiteral("b"), &_log, below).PropagateItemJob::parallelism(),
                 PropagatorJob::WaitForFinished);
    }

    void deletedJobLeavesTheActiveList()
    {
        auto *transfer = job(QStringLiteral("t"));
        // Marks the job as a transfer, which puts it on the propagator's active list once it
        // starts.
        transfer->transfer = true;
        QVERIFY(transfer->scheduleSelfOrChild());
        QCOMPARE(propagator()->_activeJobList.size(), 1);
        // The job is deleted while running and never reports an end, so its destruction alone has
        // to take it off the list; a leftover entry would keep counting as an active transfer.
        delete transfer;
        QVERIFY(propagator()->_activeJobList.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestJobModel)
#include "testjobmodel.moc"

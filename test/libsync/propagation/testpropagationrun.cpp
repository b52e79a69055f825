/*
 * Takes the propagator from start() to its finished signal, with jobs that change a test server's
 * tree and a local folder. One mixed run holds a new folder and a removal for each side; the test
 * then checks the order of the completed items, the final status and what exists on both sides.
 * init() builds a fresh ServerFixture for each test and cleanup() destroys it.
 */
#include "itemjobtestutil.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace PropagationTest;

// Whole runs of the propagator with its real jobs against the test server.
class TestPropagationRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture> _setup;

    QuenmarkPropagator *propagator() { return _setup->fixture->propagator.get(); }
    TestServer::RemoteTree &remote() { return _setup->server->files(); }
    QString local(const QString &relative) { return _setup->fixture->localPath + relative; }

private Q_SLOTS:
    void init() { _setup = std::make_unique<ServerFixture>(); }
    void cleanup() { _setup.reset(); }

    void mixedRunCompletesInOrder()
    {
        using I = VAzerEnums::SyncInstructions;
        // Up items act on the server and Down items on the local folder, so each removal needs its
        // target to exist on that side before the run.
        remote().insertDirectory(QStringLiteral("gone"));
        remote().insertFile(QStringLiteral("gone/x.txt"), "x");
        _setup->fixture->dir.writeFile(QStringLiteral("sync/old.txt"), "old");
        _setup->fixture->dir.mkpath(QStringLiteral("sync/newdir/sub"));
        // The last sync left old.txt as it is: only then does discovery remove it.
        addSyncedRecord(_setup->fixture->journal.get(), QStringLiteral("old.txt"), local(QStringLiteral("old.txt")));

        auto fromServer = makeDir(QStringLiteral("fromserver"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Down);
        fromServer->_modtime = 1700000000;
        auto gone = makeDir(QStringLiteral("gone"), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up);
        auto goneChild = makeItem(QStringLiteral("gone/x.txt"), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Up);
        SyncFileItemVector items{fromServer,
                                 gone,
                                 goneChild,
                                 makeDir(QStringLiteral("newdir"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up),
                                 makeDir(QStringLiteral("newdir/sub"), I::VAZER_INSTRUCTION_NEW, SyncFileItem::Up),
                                 makeItem(QStringLiteral("old.txt"), I::VAZER_INSTRUCTION_REMOVE, SyncFileItem::Down)};

        QStringList completed;
        connect(propagator(), &QuenmarkPropagator::itemCompleted, this,
                [&](const SyncFileItemPtr &item, ErrorCategory) { completed.append(item->_file); });
        // Both listeners are attached before start(), so that no early signal is missed.
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        // The list is moved away, but its items are shared pointers: gone still shows what the run
        // writes into it, which is read below.
        propagator()->start(std::move(items));
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);

        // A folder before its content, the deferred deletion after everything else, and the
        // child of the deleted folder never on its own.
        QCOMPARE(completed.size(), 5);
        QVERIFY(completed.indexOf(QStringLiteral("newdir")) < completed.indexOf(QStringLiteral("newdir/sub")));
        QCOMPARE(completed.last(), QStringLiteral("gone"));
        QVERIFY(!completed.contains(QStringLiteral("gone/x.txt")));
        // The folder itself plus gone/x.txt.
        QCOMPARE(gone->_affectedItems, 2u);

        QVERIFY(remote().isDirectory(QStringLiteral("newdir/sub")));
        QVERIFY(!remote().contains(QStringLiteral("gone")));
        QVERIFY(QFileInfo(local(QStringLiteral("fromserver"))).isDir());
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("old.txt"))));
    }
};

QTEST_GUILESS_MAIN(TestPropagationRun)
#include "testpropagationrun.moc"

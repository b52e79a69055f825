/*
 * Calls checkFiles() by hand, so each pass runs at a known point in the test. Paths enter through
 * addFile(), a pass emits fileUnlocked for those whose lock test says they are free, and a path
 * once announced is dropped until it is added again.
 */
#include "lockwatcher.h"
#include "logcapture.h"

#include <QSignalSpy>
#include <QTest>

using namespace HKV;

class TestLockWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyTickDoesNothing()
    {
        LockWatcher watcher;
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        ParvellTest::LogCapture log;
        watcher.checkFiles();
        QCOMPARE(unlocked.size(), 0);
        QCOMPARE(log.entries().size(), 0);
    }

    void releasedOnceThenForgotten()
    {
        LockWatcher watcher;
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.addFile(QStringLiteral("/a/doc.odt"));
        // Adding a path that is already waiting has no effect: the next pass still emits one
        // signal for it.
        watcher.addFile(QStringLiteral("/a/doc.odt"));
        watcher.checkFiles();
        QCOMPARE(unlocked.size(), 1);
        watcher.checkFiles();
        QCOMPARE(unlocked.size(), 1);
        watcher.addFile(QStringLiteral("/a/doc.odt"));
        watcher.checkFiles();
        QCOMPARE(unlocked.size(), 2);
    }

    void reportedOnlyAfterTheLockIsGone()
    {
        LockWatcher watcher;
        bool locked = true;
        // The lambda holds a reference, so flipping the variable below changes what later passes
        // see without setting a new test.
        watcher.setLockTest([&locked](const QString &) { return locked; });
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.addFile(QStringLiteral("/a/x.docx"));
        watcher.checkFiles();
        watcher.checkFiles();
        QCOMPARE(unlocked.size(), 0);
        locked = false;
        watcher.checkFiles();
        watcher.checkFiles();
        QCOMPARE(unlocked.size(), 1);
        QCOMPARE(unlocked.first().first().toString(), QStringLiteral("/a/x.docx"));
    }

    void receiverAddingDuringThePass()
    {
        LockWatcher watcher;
        QStringList seen;
        // The receiver runs inside checkFiles() and so changes the set of waiting paths while the
        // pass is still going on. A path added then waits for the next pass, which is why only
        // /first has been seen after the first one.
        connect(&watcher, &LockWatcher::fileUnlocked, this, [&](const QString &path) {
            seen.append(path);
            watcher.addFile(QStringLiteral("/new"));
        });
        watcher.addFile(QStringLiteral("/first"));
        watcher.checkFiles();
        QCOMPARE(seen, QStringList{QStringLiteral("/first")});
        watcher.checkFiles();
        QCOMPARE(seen, (QStringList{QStringLiteral("/first"), QStringLiteral("/new")}));
    }
};

QTEST_GUILESS_MAIN(TestLockWatcher)
#include "testlockwatcher.moc"

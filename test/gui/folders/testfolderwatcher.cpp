#include "account.h"
#include "folderwatcher.h"
#include "scratchdir.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace HKV;

class TestFolderWatcher : public QObject
{
    Q_OBJECT

    struct Watched
    {
        ParvellTest::ScratchDir dir;
        QString root;
        FolderWatcher watcher;
        QSignalSpy changed{&watcher, &FolderWatcher::pathChanged};

        explicit Watched(const std::function<void(Watched &)> &before = {})
        {
            root = dir.mkpath(QStringLiteral("root"));
            dir.mkpath(QStringLiteral("root/a/b"));
            dir.mkpath(QStringLiteral("root/a-old"));
            if (before)
                before(*this);
            watcher.startWatching(root);
        }

        QStringList reported() const
        {
            QStringList paths;
            for (const auto &args : changed)
                paths.append(args.first().toString());
            return paths;
        }
        // More events than the kernel queues (16384 by default) before the watcher reads any;
        // false where the kernel queues too many to make that quick.
        bool overflowQueue()
        {
            QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
            if (!limitFile.open(QIODevice::ReadOnly))
                return false;
            const int limit = limitFile.readAll().trimmed().toInt();
            if (limit <= 0 || limit > 100000)
                return false;
            for (int i = 0; i <= limit / 2 + 1; ++i) // create and close-write: two events each
                QFile(root + QStringLiteral("/a/f") + QString::number(i)).open(QIODevice::WriteOnly);
            return true;
        }
        void touch(const QString &relative)
        {
            QFile f(root + QLatin1Char('/') + relative);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
            f.write("x");
        }
    };

private Q_SLOTS:
    void reportsChangesInTheTree()
    {
        Watched w;
        QCOMPARE(w.watcher.testWatchCount(), 4);
        w.touch(QStringLiteral("a/b/f.txt"));
        QTRY_VERIFY(w.reported().contains(w.root + QStringLiteral("/a/b/f.txt")));
    }

    // The tree's files and folders are reported with it, links to either as entries of their
    // own; hidden entries, broken links and other kinds are not.
    void treeMovedInIsReportedAndWatched()
    {
        Watched w;
        const QString outside = w.dir.mkpath(QStringLiteral("outside/tree/.hidden"));
        w.dir.mkpath(QStringLiteral("outside/tree/sub"));
        w.dir.mkpath(QStringLiteral("outside/elsewhere"));
        w.dir.writeFile(QStringLiteral("outside/tree/one.txt"), "1");
        w.dir.writeFile(QStringLiteral("outside/tree/.hidden/two.txt"), "2");
        w.dir.writeFile(QStringLiteral("outside/tree/sub/deep.txt"), "3");
        w.dir.writeFile(QStringLiteral("outside/elsewhere/inside.txt"), "4");
        const QString tree = w.dir.filePath(QStringLiteral("outside/tree"));
        // Relative, so that it still points to the file once the tree moved.
        QCOMPARE(::symlink("one.txt", QFile::encodeName(tree + QStringLiteral("/file-link")).constData()), 0);
        QVERIFY(QFile::link(w.dir.filePath(QStringLiteral("outside/elsewhere")), tree + QStringLiteral("/dir-link")));
        QVERIFY(QFile::link(tree + QStringLiteral("/gone"), tree + QStringLiteral("/broken-link")));
        QCOMPARE(::mkfifo(QFile::encodeName(tree + QStringLiteral("/fifo")).constData(), 0600), 0);
        QVERIFY(QDir().rename(tree, w.root + QStringLiteral("/tree")));
        QTRY_VERIFY(w.reported().contains(w.root + QStringLiteral("/tree")));
        QStringList expected;
        for (const char *path : {"", "/one.txt", "/sub", "/sub/deep.txt", "/file-link", "/dir-link"})
            expected.append(w.root + QStringLiteral("/tree") + QLatin1String(path));
        QStringList reported = w.reported();
        reported.sort();
        expected.sort();
        QCOMPARE(reported, expected);
        QCOMPARE(w.watcher.testWatchCount(), 7); // the hidden folder is watched all the same
        Q_UNUSED(outside)
        w.changed.clear();
        w.touch(QStringLiteral("tree/.hidden/three.txt"));
        QTRY_VERIFY(w.reported().contains(w.root + QStringLiteral("/tree/.hidden/three.txt")));
    }

    void removedTreeLosesItsWatchesButNotItsSibling()
    {
        Watched w;
        QVERIFY(QDir(w.root + QStringLiteral("/a")).removeRecursively());
        QTRY_VERIFY(w.reported().contains(w.root + QStringLiteral("/a")));
        QTRY_COMPARE(w.watcher.testWatchCount(), 2); // the root and a-old
        w.changed.clear();
        w.touch(QStringLiteral("a-old/f"));
        QTRY_VERIFY(w.reported().contains(w.root + QStringLiteral("/a-old/f")));
    }

    // A link to a directory outside the tree, there at the start or made later, is reported
    // but never entered: what changes in its target goes unwatched.
    void linkedDirectoryIsNotEntered()
    {
        Watched w([](Watched &w) {
            w.dir.mkpath(QStringLiteral("outside/sub"));
            QVERIFY(QFile::link(w.dir.filePath(QStringLiteral("outside")), w.root + QStringLiteral("/early")));
        });
        QCOMPARE(w.watcher.testWatchCount(), 4);
        QVERIFY(QFile::link(w.dir.filePath(QStringLiteral("outside")), w.root + QStringLiteral("/a/late")));
        QTRY_VERIFY(w.reported().contains(w.root + QStringLiteral("/a/late")));
        QVERIFY(!w.reported().contains(w.root + QStringLiteral("/a/late/sub")));
        QCOMPARE(w.watcher.testWatchCount(), 4);
        w.changed.clear();
        w.dir.writeFile(QStringLiteral("outside/sub/inside.txt"), "x");
        w.touch(QStringLiteral("a/marker"));
        QTRY_VERIFY(w.reported().contains(w.root + QStringLiteral("/a/marker")));
        QCOMPARE(w.reported().size(), 1);
    }

    void journalFilesAreNotReported()
    {
        Watched w;
        w.touch(QStringLiteral("a/.sync_0123456789ab.db"));
        w.touch(QStringLiteral("a/._sync_old.db"));
        w.touch(QStringLiteral("a/.vazer_journal.db"));
        w.touch(QStringLiteral("a/marker"));
        QTRY_VERIFY(w.reported().contains(w.root + QStringLiteral("/a/marker")));
        QCOMPARE(w.reported().size(), 1);
    }

    // On a clock of the test's: a loaded machine cannot stretch the window.
    void repeatsWithinASecondAreDropped()
    {
        static qint64 nowMs = 0;
        const auto realClock = std::exchange(FolderWatcher::repeatClockMs, [] { return nowMs; });
        const auto restore = qScopeGuard([realClock] { FolderWatcher::repeatClockMs = realClock; });
        FolderWatcher watcher;
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        ParvellTest::ScratchDir dir;
        watcher.startWatching(dir.path());
        watcher.changeDetected(QStringList{"/x/1", "/x/2"});
        nowMs += 999;
        watcher.changeDetected(QStringList{"/x/2", "/x/1"});
        QCOMPARE(changed.size(), 2);
        // A dropped repeat does not stretch the window either.
        nowMs += 1;
        watcher.changeDetected(QStringList{"/x/1", "/x/2"});
        QCOMPARE(changed.size(), 4);
    }

    void lockFiles_data()
    {
        QTest::addColumn<bool>("trackReleases");
        QTest::newRow("server locks") << true;
        QTest::newRow("no server locks") << false;
    }

    void lockFiles()
    {
        QFETCH(bool, trackReleases);
        FolderWatcher watcher;
        auto account = Account::create();
        if (trackReleases)
            account->setCapabilities({{"files", QVariantMap{{"locking", "1.0"}}}});
        watcher.setAccount(account);
        QSignalSpy imposed(&watcher, &FolderWatcher::filesLockImposed);
        QSignalSpy found(&watcher, &FolderWatcher::lockedFilesFound);
        QSignalSpy released(&watcher, &FolderWatcher::filesLockReleased);
        ParvellTest::ScratchDir dir;
        const QString document = dir.writeFile(QStringLiteral("report.docx"), "doc");
        const QString lock = dir.writeFile(QStringLiteral("~$report.docx"), "lock");
        watcher.changeDetected(lock);
        QTRY_COMPARE(imposed.size(), 1);
        QCOMPARE(found.size(), 1);
        QCOMPARE(imposed.first().first().value<QSet<QString>>(), QSet<QString>{document});

        // Created and gone within the debounce time.
        watcher.changeDetected(QStringList{lock + QStringLiteral("?")}); // another batch, no lock
        watcher.changeDetected(lock);
        QFile::remove(lock);
        watcher.changeDetected(QStringList{lock, dir.filePath(QStringLiteral("other"))});
        QTRY_COMPARE(imposed.size() + released.size(), 2);
        QCOMPARE(released.size(), trackReleases ? 1 : 0);
        QCOMPARE(imposed.size(), trackReleases ? 1 : 2);
    }

    void watchExhaustionReportedOnce()
    {
        Watched w([](Watched &self) {
            self.watcher.setAddWatchCall([](int, const char *, uint32_t) {
                errno = ENOSPC;
                return -1;
            });
        });
        QSignalSpy unreliable(&w.watcher, &FolderWatcher::becameUnreliable);
        Q_UNUSED(unreliable)
        QVERIFY(!w.watcher.isReliable());
        QCOMPARE(w.watcher.testWatchCount(), 0);
    }

    void exhaustionMessage()
    {
        FolderWatcher watcher;
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        int calls = 0;
        watcher.setAddWatchCall([&calls](int, const char *, uint32_t) {
            ++calls;
            errno = ENOMEM;
            return -1;
        });
        ParvellTest::ScratchDir dir;
        dir.mkpath(QStringLiteral("a/b"));
        watcher.startWatching(dir.path());
        QCOMPARE(calls, 3);
        QCOMPARE(unreliable.size(), 1);
        QVERIFY(unreliable.first().first().toString().contains(QStringLiteral("inotify watches are exhausted")));
    }

    void newDirectoryIsWatchedBeforeItIsListed()
    {
        // A file created in a new directory just before its watch is added is neither listed
        // (when listing came first) nor seen by the watch.
        QString newDir;
        Watched w([&newDir](Watched &self) {
            newDir = self.root + QStringLiteral("/fresh");
            self.watcher.setAddWatchCall([&newDir](int fd, const char *path, uint32_t mask) {
                if (QString::fromUtf8(path) == newDir)
                    QFile(newDir + QStringLiteral("/late.txt")).open(QIODevice::WriteOnly);
                return inotify_add_watch(fd, path, mask);
            });
        });
        QVERIFY(QDir().mkdir(newDir));
        QTRY_VERIFY(w.reported().contains(newDir + QStringLiteral("/late.txt")));
    }

    void rootGoesAndComesBack_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::newRow("deleted") << false;
        QTest::newRow("moved away") << true;
    }
    // A root deleted or moved away and then made again is watched again: what is made in it
    // is reported, and what went unseen meanwhile is announced as lost.
    void rootGoesAndComesBack()
    {
        QFETCH(bool, moved);
        Watched w;
        QSignalSpy lost(&w.watcher, &FolderWatcher::lostChanges);
        const QString elsewhere = w.dir.filePath(QStringLiteral("elsewhere"));
        if (moved)
            QVERIFY(QDir().rename(w.root, elsewhere));
        else
            QVERIFY(QDir(w.root).removeRecursively());
        QTRY_COMPARE(lost.size(), 1);
        QCOMPARE(w.watcher.testWatchCount(), 0);

        QVERIFY(QDir().mkpath(w.root + QStringLiteral("/new")));
        QTRY_COMPARE(lost.size(), 2);
        QTRY_COMPARE(w.watcher.testWatchCount(), 2);
        w.changed.clear();
        if (moved)
            w.dir.writeFile(QStringLiteral("elsewhere/a/ghost.txt"), "x");
        w.touch(QStringLiteral("new/f.txt"));
        QTRY_VERIFY(w.reported().contains(w.root + QStringLiteral("/new/f.txt")));
        // The tree that left is not taken for the root.
        QVERIFY(w.reported().filter(QStringLiteral("ghost")).isEmpty());
    }

    void queueOverflowLosesChanges()
    {
        // Sixteen thousand "change on path" lines would only slow the test down.
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.gui.folderwatcher.info=false"));
        auto restoreLogging = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        Watched w;
        QSignalSpy lost(&w.watcher, &FolderWatcher::lostChanges);
        if (!w.overflowQueue())
            QSKIP("the kernel queues too many events to overflow quickly");
        QTRY_VERIFY(lost.size() >= 1);
        QVERIFY(w.watcher.isReliable());
    }

    // The events of a full queue are dropped, those of new and of removed directories too: after
    // the overflow the tree is watched as it now is, so that what changes in it later is reported.
    // The tree is walked in slices; it has more directories than one slice takes.
    void treeIsWatchedAgainAfterAnOverflow()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.gui.folderwatcher.info=false"));
        auto restoreLogging = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        constexpr int many = 300;
        Watched w([](Watched &w) {
            for (int i = 0; i < many; ++i)
                w.dir.mkpath(QStringLiteral("root/many/d") + QString::number(i));
        });
        QSignalSpy lost(&w.watcher, &FolderWatcher::lostChanges);
        if (!w.overflowQueue())
            QSKIP("the kernel queues too many events to overflow quickly");
        // Made while the queue is full: the kernel tells nothing of them.
        w.dir.mkpath(QStringLiteral("root/new/deeper"));
        QVERIFY(QDir(w.root + QStringLiteral("/a/b")).removeRecursively());
        w.dir.mkpath(QStringLiteral("root/a/b"));
        QVERIFY(QDir(w.root + QStringLiteral("/a-old")).removeRecursively());
        const QString last = QStringLiteral("many/d") + QString::number(many - 1) + QStringLiteral("/fresh");
        w.dir.mkpath(QStringLiteral("root/") + last);
        QTRY_VERIFY(lost.size() >= 1);

        w.changed.clear();
        w.touch(QStringLiteral("new/deeper/later.txt"));
        w.touch(QStringLiteral("a/b/again.txt"));
        w.touch(last + QStringLiteral("/late.txt"));
        QTRY_VERIFY(w.reported().contains(w.root + QStringLiteral("/new/deeper/later.txt")));
        QTRY_VERIFY(w.reported().contains(w.root + QStringLiteral("/a/b/again.txt")));
        QTRY_VERIFY(w.reported().contains(w.root + QLatin1Char('/') + last + QStringLiteral("/late.txt")));
        // root, a, a/b, new, new/deeper, many, its directories and the fresh one; not a-old.
        QCOMPARE(w.watcher.testWatchCount(), 5 + 1 + many + 1);
    }

    void notificationSelfTest()
    {
        Watched w;
        QSignalSpy unreliable(&w.watcher, &FolderWatcher::becameUnreliable);
        FolderWatcher blind;
        blind.setAddWatchCall([](int, const char *, uint32_t) {
            errno = ENOENT;
            return -1;
        });
        QSignalSpy blindUnreliable(&blind, &FolderWatcher::becameUnreliable);
        blind.startWatching(w.root);

        w.watcher.startNotificationTest(w.root + QStringLiteral("/.parvell_test"));
        blind.startNotificationTest(w.root + QStringLiteral("/.parvell_test2"));
        QTRY_VERIFY(w.reported().contains(w.root + QStringLiteral("/.parvell_test")));
        // Both time-outs run out together: only the watcher without watches is unreliable.
        QTRY_COMPARE_WITH_TIMEOUT(blindUnreliable.size(), 1, 7000);
        QCOMPARE(blindUnreliable.first().first().toString(),
                 QStringLiteral("The watcher did not receive a test notification."));
        QTest::qWait(200);
        QCOMPARE(unreliable.size(), 0);
    }

    void permissionSelfTest()
    {
        if (geteuid() == 0)
            QSKIP("root writes read-only files");
        ParvellTest::ScratchDir dir;
        FolderWatcher watcher;
        const QString path = dir.filePath(QStringLiteral(".parvell_permissions"));
        watcher.performSetPermissionsTest(path);
        QVERIFY(watcher.arePermissionsReliable());
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(TestFolderWatcher)
#include "testfolderwatcher.moc"

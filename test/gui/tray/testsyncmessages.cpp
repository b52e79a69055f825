#include "activitylistmodel.h"
#include "connectedaccount.h"
#include "folder.h"
#include "folderman.h"
#include "idlememorytrimmer.h"
#include "networktestutil.h"
#include "progressdispatcher.h"
#include "scratchdir.h"
#include "server.h"
#include "syncengine.h"
#include "user.h"
#include "utility.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <optional>

using namespace HKV;

namespace {

// A tray user with one folder of the folder manager, on the connected account of an in-process
// test server; its runs are real syncs.
struct Fixture : ParvellTest::ConnectedAccount
{
    ParvellTest::ScratchDir dir;
    QString localPath = dir.mkpath(QStringLiteral("sync")) + QLatin1Char('/');
    Folder *folder = nullptr;
    bool isCurrent = false;
    std::unique_ptr<User> user;

    explicit Fixture(bool withFolder = true)
    {
        if (withFolder)
            addFolder();
        user = std::make_unique<User>(state, isCurrent);
    }
    ~Fixture()
    {
        // A run still going would outlive its folder; the folder goes all the same.
        if (folder && !QTest::qWaitFor([this] { return !folder->isBusy(); }))
            QTest::qFail("the folder's run did not end", __FILE__, __LINE__);
        user.reset();
        if (folder)
            FolderMan::instance()->removeFolder(folder);
        NetworkTest::flushDeferredDeletes();
        SyncEngine::s_anySyncRunning = false;
    }

    void addFolder()
    {
        FolderDefinition definition;
        definition.alias = QStringLiteral("tray");
        definition.localPath = localPath;
        definition.journalPath = QStringLiteral(".sync_tray.db");
        definition.targetPath = QStringLiteral("/");
        folder = FolderMan::instance()->addFolder(state.data(), definition);
    }

    // Old enough for the upload's minimum age.
    void writeLocal(const QString &name, const QByteArray &content)
    {
        QFile file(dir.writeFile(QStringLiteral("sync/") + name, content));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }

    bool sync()
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        return finished.wait(30000);
    }

    // A copy: the model hands out its rows as a list of their own.
    std::optional<Activity> entryFor(const QString &file) const
    {
        for (const Activity &activity : user->activityModel()->activityList()) {
            if (activity.file == file)
                return activity;
        }
        return std::nullopt;
    }
};

} // namespace

class TestSyncMessages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each file a run moves gets its line, worded by who changed it; a file the server changed
    // and the client fetched gets none.
    void entriesOfARun()
    {
        Fixture f;
        f.writeLocal(QStringLiteral("mine.txt"), "made here");
        f.server->files().insertFile(QStringLiteral("theirs.txt"), "made there");
        QVERIFY(f.sync());

        const auto mine = f.entryFor(QStringLiteral("mine.txt"));
        QVERIFY(mine);
        QCOMPARE(mine->message, QStringLiteral("You created mine.txt"));
        QCOMPARE(mine->fileAction, QStringLiteral("file_created"));
        QCOMPARE(mine->folder, QStringLiteral("tray"));
        QCOMPARE(mine->accountId, f.account->id());
        QCOMPARE(mine->previews.size(), 1);
        QCOMPARE(mine->previews.first().mimeType, QStringLiteral("text/plain"));
        QVERIFY(mine->previews.first().source.endsWith(QStringLiteral("/filetypes/text.svg")));

        const auto theirs = f.entryFor(QStringLiteral("theirs.txt"));
        QVERIFY(theirs);
        QCOMPARE(theirs->message, QStringLiteral("Synced theirs.txt"));
        QCOMPARE(theirs->fileAction, QStringLiteral("file_created"));

        const auto rows = f.user->activityModel()->rowCount();
        f.server->files().insertFile(QStringLiteral("theirs.txt"), "changed there");
        QVERIFY(f.sync());
        QFile fetched(f.localPath + QStringLiteral("theirs.txt"));
        QVERIFY(fetched.open(QIODevice::ReadOnly));
        QCOMPARE(fetched.readAll(), QByteArray("changed there"));
        QCOMPARE(f.user->activityModel()->rowCount(), rows);
    }

    // The rows of a run keep one copy of the account's name and of the file type; once no sync
    // runs, the program trims what the run freed.
    void runEndReleasesMemory()
    {
        Fixture f;
        IdleMemoryTrimmer trimmer(0);
        QSignalSpy trimmed(&trimmer, &IdleMemoryTrimmer::trimmed);
        for (int i = 0; i < 20; ++i)
            f.writeLocal(QStringLiteral("file-%1.txt").arg(i), "x");
        QVERIFY(f.sync());

        const auto first = f.entryFor(QStringLiteral("file-0.txt"));
        const auto last = f.entryFor(QStringLiteral("file-19.txt"));
        QVERIFY(first && last);
        QCOMPARE(last->accName, f.account->displayName());
        QCOMPARE(last->accName.constData(), first->accName.constData());
        QCOMPARE(last->previews.first().mimeType.constData(), first->previews.first().mimeType.constData());
        QTRY_COMPARE(trimmed.size(), 1);
        QVERIFY(!trimmer.isTrimPending());

        // While a sync runs the trim waits for its end.
        SyncEngine::s_anySyncRunning = true;
        trimmer.trimIfIdle();
        SyncEngine::s_anySyncRunning = false;
        QCOMPARE(trimmed.size(), 1);
    }

    // An item's error stays listed until a later run of its folder gets past reconciling it; a
    // run that uploads the file leaves no entry behind.
    void errorEntriesClearedByTheNextRun()
    {
        Fixture f;
        f.writeLocal(QStringLiteral("refused.txt"), "not now");
        f.server->faults.addStatus("PUT", QStringLiteral("*refused.txt"), 403, {}, 1);
        QVERIFY(f.sync());
        auto entry = f.entryFor(QStringLiteral("refused.txt"));
        QVERIFY(entry);
        QCOMPARE(entry->type, Activity::SyncFileItemType);
        QVERIFY(f.user->activityModel()->errorList().contains(*entry));

        f.folder->slotWipeErrorBlacklist();
        f.folder->slotNextSyncFullLocalDiscovery();
        QVERIFY(f.sync());
        QVERIFY(f.server->files().find(QStringLiteral("refused.txt")));
        QVERIFY(f.user->activityModel()->errorList().isEmpty());
        entry = f.entryFor(QStringLiteral("refused.txt"));
        QVERIFY(entry);
        QCOMPARE(entry->message, QStringLiteral("You created refused.txt"));
    }

    // A server out of space fails the upload; the entry's action forces the folder's sync, and
    // that run uploads the file.
    void retryAllUploads()
    {
        Fixture f;
        f.writeLocal(QStringLiteral("big.txt"), "does not fit");
        f.server->faults.addStatus("PUT", QStringLiteral("*big.txt"), 507, {}, 1);
        QVERIFY(f.sync());
        QVERIFY(!f.server->files().find(QStringLiteral("big.txt")));

        const auto &rows = f.user->activityModel()->activityList();
        const auto it = std::find_if(rows.cbegin(), rows.cend(),
                                     [](const Activity &a) { return a.type == Activity::SyncResultType; });
        QVERIFY(it != rows.cend());
        QCOMPARE(it->links.size(), 1);
        QCOMPARE(it->links.first().label, QStringLiteral("Retry all uploads"));

        // The error is blacklisted and the folder paused: only a forced sync tries again.
        f.folder->setSyncPaused(true);
        QSignalSpy finished(f.folder, &Folder::syncFinished);
        f.user->activityModel()->slotTriggerAction(int(it - rows.cbegin()), 0);
        QVERIFY(!f.folder->syncPaused());
        QVERIFY(finished.wait(30000));
        QVERIFY(f.server->files().find(QStringLiteral("big.txt")));
    }

    // A conflict: the report for the file itself makes no entry, the one for its conflict copy
    // an entry offering to resolve it; at the end of the run each user reports its remaining
    // conflicts of that folder, another account's user an empty list.
    void conflictsReportedAtTheEnd()
    {
        Fixture f;
        Fixture other(false);
        f.writeLocal(QStringLiteral("both.txt"), "local version");
        f.server->files().insertFile(QStringLiteral("both.txt"), "server version");
        QObject context;
        QString copy;
        connect(ProgressDispatcher::instance(), &ProgressDispatcher::itemCompleted, &context,
                [&f, &copy](const QString &alias, const SyncFileItemPtr &item) {
                    if (item->_status != SyncFileItem::Conflict || Utility::isConflictFile(item->_file))
                        return;
                    QCOMPARE(f.user->activityModel()->errorList().size(), 0);
                    // Reported as an engine that names the copy reports it.
                    const auto copies = QDir(f.localPath).entryList({QStringLiteral("both*conflict*")}, QDir::Files);
                    QCOMPARE(copies.size(), 1);
                    copy = copies.first();
                    auto report = SyncFileItemPtr::create(*item);
                    report->_file = copy;
                    report->_discoveredPath = copy;
                    Q_EMIT ProgressDispatcher::instance()->itemCompleted(alias, report, ErrorCategory::NoError);
                });
        QSignalSpy reported(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts);
        QVERIFY(f.sync());
        QVERIFY(!copy.isEmpty());

        const ActivityList errors = f.user->activityModel()->errorList();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().file, copy);
        QCOMPARE(errors.first().links.size(), 1);
        QCOMPARE(errors.first().links.first().label, QStringLiteral("Resolve conflict"));
        QList<QStringList> lists;
        for (const auto &args : std::as_const(reported)) {
            QCOMPARE(args.at(0).toString(), QStringLiteral("tray"));
            lists.append(args.at(1).toStringList());
        }
        QCOMPARE(lists.size(), 2);
        QVERIFY(lists.contains(QStringList{copy}));
        QVERIFY(lists.contains(QStringList()));
        QVERIFY(other.user->activityModel()->errorList().isEmpty());
    }
};

QTEST_MAIN(TestSyncMessages)
#include "testsyncmessages.moc"

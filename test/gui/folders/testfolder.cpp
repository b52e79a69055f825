/*
 * Runs sync folders on real parts: each test builds a Fixture with a scratch tree, a journal and
 * an in-process server, makes a Folder from it, and then lets real runs go through, emits the
 * engine's signals itself or calls the folder's slots directly. Plain folders belong to the
 * FolderMan singleton and can be scheduled; subclasses belong to the fixture and start only
 * through startSync. Outcomes are read from signal spies, the journal, the server's request log,
 * captured log lines and visible windows. FolderMan, Logger, ProgressDispatcher and SyncEngine's
 * static members outlive a test, so the fixture waits for its runs and takes its folders out
 * before the next one begins.
 */
#include "account.h"
#include "accountstate.h"
#include "connectedaccount.h"
#include "folder.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "logcapture.h"
#include "logger.h"
#include "messageboxfit.h"
#include "networktestutil.h"
#include "progressdispatcher.h"
#include "registration.h"
#include "replygate.h"
#include "requestetagjob.h"
#include "scratchdir.h"
#include "server.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "vfsdownloaderrordialog.h"
#include "vfsoff.h"
#include "waitfor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

using namespace HKV;
using ParvellTest::LogCapture;

namespace {

// A folder on real parts: a scratch local tree with its journal, on the connected account of an
// in-process test server.
struct Fixture : ParvellTest::ConnectedAccount
{
    // A reference to the base's member and not a copy, so a later change of the base's state shows
    // here too.
    AccountStatePtr &accountState = state;
    // Must stay above localPath, whose initializer already makes a directory in it; members are
    // initialized in the order of declaration.
    ParvellTest::ScratchDir dir;
    // Ends in a slash because the tests append relative names straight to it.
    QString localPath = dir.mkpath(QStringLiteral("sync")) + QLatin1Char('/');
    FolderDefinition definition;
    // Not owned here: the manager holds these folders, and the destructor hands each one back
    // through removeFolder.
    QList<Folder *> managed;
    // Folders the manager does not know. The destructor of the fixture empties this list itself
    // instead of leaving it to member destruction.
    std::vector<std::unique_ptr<Folder>> owned;

    Fixture()
    {
        // The alias is also the key of the settings entry, which the tests read as
        // "Folders/f1/...". A second folder needs another alias and another local path.
        definition.alias = QStringLiteral("f1");
        definition.localPath = localPath;
        definition.journalPath = QStringLiteral(".sync_test.db");
        definition.targetPath = QStringLiteral("/");
    }
    ~Fixture()
    {
        // Derived destructors run before those of their bases, so the account and the server still
        // exist during this whole body.
        for (Folder *folder : std::as_const(managed)) {
            PARVELL_WAIT_FOR([folder] { return !folder->isBusy(); });
            FolderMan::instance()->removeFolder(folder);
        }
        // First wait for every owned folder, then destroy them together, so that none is deleted
        // in the middle of a run.
        for (auto &folder : owned)
            PARVELL_WAIT_FOR([&folder] { return !folder->isBusy(); });
        owned.clear();
        // Comes after the folders are gone, so that objects they left to deleteLater are deleted
        // now, while the account is still there, and not during the next test.
        NetworkTest::flushDeferredDeletes();
        // Static, hence shared by every engine in the process. A value left true by one test would
        // be seen by the next.
        SyncEngine::s_anySyncRunning = false;
    }

    // A folder of the manager, as the program has them, so that the scheduler runs it; other
    // classes are made here and are never scheduled. Both go before the account and the server.
    template<class FolderClass = Folder>
    FolderClass *makeFolder()
    {
        // Compares the exact type: a subclass takes the other branch even when it overrides
        // nothing, which is all that UnscheduledFolder needs to stay away from the scheduler.
        if constexpr (std::is_same_v<FolderClass, Folder>) {
            // The definition is read at this call, so a test changes f.definition before making
            // the folder, and may change it again to make a second one.
            Folder *folder = FolderMan::instance()->addFolder(accountState.data(), definition);
            managed.append(folder);
            return folder;
        } else {
            // The subclass starts with virtual files off; a test that wants another mode switches
            // it afterwards.
            auto *folder = new FolderClass(definition, accountState.data(), std::make_unique<VfsOff>());
            owned.emplace_back(folder);
            return folder;
        }
    }
    QString writeLocal(const QString &relative, const QByteArray &content)
    {
        // Writes below "sync/" whatever definition.localPath says. A test that moves the folder
        // elsewhere must write its files by other means. Returns the path of the file.
        return dir.writeFile(QStringLiteral("sync/") + relative, content);
    }
};

// A virtual-file switch whose plug-in is found but cannot be created.
class FolderWithBrokenPlugin : public Folder
{
public:
    using Folder::Folder;

protected:
    // Names a mode other than Off, so that switching virtual files on has something to try and
    // gets as far as createVfs.
    Vfs::Mode bestAvailableVfsMode() const override { return Vfs::XAttr; }
    std::unique_ptr<Vfs> createVfs(Vfs::Mode mode) const override
    {
        // Off still yields an object, because the folder must be able to fall back to it; any
        // other mode yields null, which is the failure under test.
        return mode == Vfs::Off ? std::make_unique<VfsOff>() : nullptr;
    }
};

// A folder that the manager never schedules: only the test starts its runs.
class UnscheduledFolder : public Folder
{
public:
    using Folder::Folder;
};

// Asks the kernel for the type of the file system at the path. A failing statfs counts as "no", so
// a mount whose helper has died may give false here; callers that care about that case also test
// whether the path is a directory.
bool isFuseMount(const QString &path)
{
    constexpr long fuseSuperMagic = 0x65735546;
    struct statfs st;
    return ::statfs(QFile::encodeName(path).constData(), &st) == 0 && st.f_type == fuseSuperMagic;
}

// Builds the item that an engine would report for one finished file, always as a download. Only
// NormalError carries an error text; for example, FileIgnored leaves it empty.
SyncFileItemPtr completedItem(const QString &file, SyncFileItem::Status status,
                              VAzerEnums::SyncInstructions instruction = VAzerEnums::VAZER_INSTRUCTION_NEW)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_status = status;
    item->_instruction = instruction;
    item->_direction = SyncFileItem::Down;
    if (status == SyncFileItem::NormalError)
        item->_errorString = QStringLiteral("broken");
    return item;
}

// Collects the second argument of each guiLog emission, which is the message text, in the order of
// emission.
QStringList guiMessages(const QSignalSpy &spy)
{
    QStringList messages;
    for (const auto &args : spy)
        messages.append(args.at(1).toString());
    return messages;
}

// Returns the first visible message box, or null when there is none. Hidden boxes are passed over,
// since a closed one may live on until the event loop deletes it. A test should have one box open
// at a time, as the order of top-level widgets is not fixed.
QMessageBox *openMessageBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Tells only about this moment. A run may take the folder out before the test looks, so tests that
// wait use QueueWatch or count the changes instead.
bool queued(Folder *folder)
{
    return FolderMan::instance()->scheduleQueue().contains(folder);
}

// Every folder that was in the queue at some change of it, also when a run took it out again.
struct QueueWatch
{
    // The pointers are only compared, never followed, so an entry may outlast its folder.
    QSet<Folder *> seen;
    // The lambda holds the address of this object, so a watch must stay where it was made and not
    // be copied. It looks at the whole queue at each change: a folder queued earlier is recorded
    // too if it is still waiting at the next change.
    QMetaObject::Connection connection
            = QObject::connect(FolderMan::instance(), &FolderMan::scheduleQueueChanged, [this] {
                  for (Folder *folder : FolderMan::instance()->scheduleQueue())
                      seen.insert(folder);
              });
    // The manager outlives the watch and would otherwise call into a destroyed object. The watches
    // are declared after the fixture, so they are gone before its folders are removed.
    ~QueueWatch() { QObject::disconnect(connection); }
};

} // namespace

// Qt Test calls the private slots by name: a slot ending in _data fills the table first, then the
// test runs once for each row with a fixture of its own. cleanup runs after each row, also after a
// failed one. A failing QVERIFY or QCOMPARE returns from the function, so whatever must be undone
// belongs in a destructor or a scope guard.
class TestFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // From here on QStandardPaths gives separate test locations instead of the user's own, so this
    // has to happen before a test asks for a path.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // A test may switch syncing off; the next one starts with the manager as the program has it.
    void cleanup() { FolderMan::instance()->setSyncEnabled(true); }

    // --- the object: path check, pause, status, ETag, summary, virtual files ---

    void localPathCheck_data()
    {
        // An empty message means that the path is accepted. Otherwise %1 stands for the local path
        // just as the definition gives it.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("directory") << "dir" << QString();
        QTest::newRow("missing") << "missing"
                                 << "Please choose a different location. The folder %1 doesn't exist.";
        QTest::newRow("file") << "file"
                              << "Please choose a different location. %1 isn't a valid folder.";
        // A link whose target is gone is reported like a missing folder and not like a wrong kind
        // of file, since testing for existence follows the link.
        QTest::newRow("dangling link") << "link"
                                       << "Please choose a different location. The folder %1 doesn't exist.";
    }
    void localPathCheck()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        Fixture f;
        // The "dir" row changes nothing and uses the directory the fixture made.
        if (kind == QLatin1String("missing")) {
            f.definition.localPath = f.dir.filePath(QStringLiteral("nothing/"));
        } else if (kind == QLatin1String("file")) {
            // No slash is added to the path of the file, and the expected message repeats it in
            // that form.
            f.definition.localPath = f.dir.writeFile(QStringLiteral("plain"), "x");
        } else if (kind == QLatin1String("link")) {
            const QString link = f.dir.filePath(QStringLiteral("link"));
            // QFile::link makes the link although its target was never created, which is what
            // leaves it dangling.
            QVERIFY(QFile::link(f.dir.filePath(QStringLiteral("gone")), link));
            f.definition.localPath = link;
        }
        // Has to exist before the folder is made, because the path check already logs while the
        // folder is being added.
        LogCapture log;
        Folder *folder = f.makeFolder();
        if (message.isEmpty()) {
            QCOMPARE(folder->syncResult().status(), SyncResult::NotYetStarted);
            // The folder keeps the canonical path, with links resolved, and a slash after it. The
            // scratch directory may itself be reached through a link, so comparing with the plain
            // localPath could fail.
            QCOMPARE(folder->path(), QFileInfo(f.localPath).canonicalFilePath() + QLatin1Char('/'));
            QVERIFY(folder->canSync());
            QVERIFY(QFile::exists(folder->journalDb()->databaseFilePath()));
        } else {
            QCOMPARE(folder->syncResult().status(), SyncResult::SetupError);
            QCOMPARE(folder->syncResult().errorStrings(), QStringList{message.arg(f.definition.localPath)});
            QVERIFY(!folder->canSync());
            // In this branch the kind is "missing", "link" or "file". The log line is expected for
            // the first two, so also for a path that is simply absent, and not for the plain file.
            QCOMPARE(log.contains(QStringLiteral("Broken symlink:")),
                     kind != QLatin1String("dir") && kind != QLatin1String("file"));
        }
    }

    void pauseSwitch()
    {
        Fixture f;
        Folder *folder = f.makeFolder();
        QStringList order;
        QObject listening; // goes before order, and before the folder's removal emits
        connect(folder, &Folder::syncPausedChanged, &listening, [&order] { order << "paused"; });
        connect(folder, &Folder::syncStateChange, &listening, [&order] { order << "state"; });
        connect(folder, &Folder::canSyncChanged, &listening, [&order] { order << "canSync"; });

        folder->setSyncPaused(true);
        // Listeners rely on this order: the pause is announced first, then the new status, then
        // that the folder cannot sync.
        QCOMPARE(order, (QStringList{"paused", "state", "canSync"}));
        QCOMPARE(folder->syncResult().status(), SyncResult::Paused);
        QVERIFY(!folder->canSync());
        auto settings = f.accountState->settings();
        // The pause is stored by the switch itself; the test never calls saveToSettings.
        QVERIFY(settings->value(QStringLiteral("Folders/f1/paused")).toBool());

        // Setting the same value again must emit nothing, so the list keeps its three entries.
        folder->setSyncPaused(true);
        QCOMPARE(order.size(), 3);
        folder->setSyncPaused(false);
        // Resuming starts from a blank result and does not bring back the one from before the
        // pause.
        QCOMPARE(folder->syncResult().status(), SyncResult::NotYetStarted);
        QVERIFY(folder->canSync());
    }

    // Terms to sign pause the folders; signed, they resume those they paused and no other.
    void termsOfServicePause()
    {
        Fixture f;
        Folder *running = f.makeFolder();
        // The same definition is used for a second folder; the first one keeps the values it was
        // made with.
        f.definition.alias = QStringLiteral("f2");
        f.definition.localPath = f.dir.mkpath(QStringLiteral("sync2")) + QLatin1Char('/');
        Folder *paused = f.makeFolder();
        paused->setSyncPaused(true);
        using Status = ConnectionValidator::Status;
        // Feeds the validator's result to the account state directly, so the server needs no terms
        // to sign.
        f.accountState->slotConnectionValidatorResult(Status::NeedToSignTermsOfService, {});
        QVERIFY(running->syncPaused());
        QVERIFY(paused->syncPaused());
        // A restart before signing must not find the terms' pause saved as the user's.
        auto settings = f.accountState->settings();
        // Both folders are paused now, but only f2 is stored as paused, because only that pause
        // came from the user.
        QVERIFY(!settings->value(QStringLiteral("Folders/f1/paused")).toBool());
        QVERIFY(settings->value(QStringLiteral("Folders/f2/paused")).toBool());
        f.accountState->slotConnectionValidatorResult(Status::Connected, {});
        QVERIFY(!running->syncPaused());
        QVERIFY(paused->syncPaused());

        // Paused by the user while the terms held it: the pause is the user's, saved and kept.
        f.accountState->slotConnectionValidatorResult(Status::NeedToSignTermsOfService, {});
        // The folder is already paused here, yet this call must not be dropped as a repeat: it
        // turns the terms' pause into the user's. That makes the difference to pauseSwitch, where
        // the second call changes nothing.
        running->setSyncPaused(true);
        QVERIFY(settings->value(QStringLiteral("Folders/f1/paused")).toBool());
        f.accountState->slotConnectionValidatorResult(Status::Connected, {});
        QVERIFY(running->syncPaused());
    }

    void silencedErrorsKeepTheTrueStatus()
    {
        Fixture f;
        Folder *folder = f.makeFolder();
        folder->setSilenceErrorsUntilNextSync(true);
        // Silencing holds back the report of an error and not the status, which the rest of the
        // program still has to see. The silenced rows of endStatus check the reporting side.
        folder->setSyncStatus(SyncResult::Error);
        QCOMPARE(folder->syncResult().status(), SyncResult::Error);
    }

    void remotePathNames_data()
    {
        // "/" and "" both mean the root and show the application's name. "/Docs/Work" loses its
        // first slash and shows as "Docs/Work".
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("shortName");
        QTest::newRow("root") << "/"
                              << "Parvell";
        QTest::newRow("empty") << ""
                               << "Parvell";
        QTest::newRow("two levels") << "/Docs/Work"
                                    << "Docs/Work";
    }
    void remotePathNames()
    {
        QFETCH(QString, target);
        QFETCH(QString, shortName);
        Fixture f;
        f.definition.targetPath = target;
        Folder *folder = f.makeFolder();
        QCOMPARE(folder->shortRemotePathOrAppName(), shortName);
        QCOMPARE(folder->vfs().params().displayName, shortName);
        // The virtual-file layer gets the remote path with a closing slash in every row: ""
        // becomes "/", "/" stays as it is, and "/Docs/Work" becomes "/Docs/Work/".
        QCOMPARE(folder->vfs().params().remotePath,
                 target.endsWith(QLatin1Char('/')) ? target : target + QLatin1Char('/'));
        QCOMPARE(folder->vfs().params().alias, QStringLiteral("f1"));
        // The same object and not a second one on the same file: the layer works on the folder's
        // own journal.
        QCOMPARE(folder->vfs().params().journal, folder->journalDb());
    }

    void vfsErrorIsASetupError()
    {
        Fixture f;
        Folder *folder = f.makeFolder();
        QVERIFY(folder->canSync());
        // Made after the folder, so that only the change caused by the error is counted.
        QSignalSpy canSyncChanged(folder, &Folder::canSyncChanged);
        const QString message = QStringLiteral("Unable to claim the sync root for files on demand");
        // Signals are public in Qt, so the test can emit the layer's error without a plug-in that
        // really fails.
        Q_EMIT folder->vfs().error(message);
        QCOMPARE(folder->syncResult().status(), SyncResult::SetupError);
        QVERIFY(folder->syncResult().errorStrings().contains(message));
        QVERIFY(!folder->canSync());
        QCOMPARE(canSyncChanged.size(), 1);
    }

    // The manager runs the ETag requests of the folders in its map.
    void etagCheck()
    {
        Fixture f;
        f.server->files().insertFile(QStringLiteral("a.txt"), "a");
        FolderMan *manager = FolderMan::instance();
        Folder *folder = f.makeFolder();
        QVERIFY(folder);
        FolderDefinition secondDefinition = f.definition;
        // The second folder has the same remote root, so one root ETag applies to both. It plays
        // the folder for which nothing has changed.
        secondDefinition.alias = QStringLiteral("f2");
        secondDefinition.localPath = f.dir.mkpath(QStringLiteral("second")) + QLatin1Char('/');
        Folder *second = manager->addFolder(f.accountState.data(), secondDefinition);
        QVERIFY(second);
        // Added through the manager directly, so it has to be listed here for the destructor to
        // remove it.
        f.managed.append(second);
        LogCapture log;
        QueueWatch watch;

        // First reply: always a change.
        folder->slotRunEtagJob();
        // Checked before the event loop runs again; the reply can only arrive there, so the job
        // must still be pending.
        QVERIFY(folder->pendingEtagJob());
        // A second request while one is pending is refused and only leaves a line in the log.
        folder->slotRunEtagJob();
        QVERIFY(log.contains(QStringLiteral("has ETag job queued, not trying to sync")));
        QTRY_VERIFY(!folder->pendingEtagJob());
        QVERIFY(watch.seen.contains(folder));

        // The ETag a run reported is no change.
        QByteArray rootEtag;
        // Asks for the root ETag independently of the folders, so that the second one can be given
        // the very value its next check will receive.
        auto *probe = new RequestEtagJob(f.account, QStringLiteral("/"), nullptr);
        connect(probe, &RequestEtagJob::etagRetrieved, probe, [&rootEtag](const QByteArray &etag) { rootEtag = etag; });
        probe->start();
        QTRY_VERIFY(!rootEtag.isEmpty());
        // Records the ETag as a run would. The check after it gets an equal one and must not queue
        // the folder.
        second->etagRetrievedFromSyncEngine(rootEtag, QDateTime::currentDateTimeUtc());
        second->slotRunEtagJob();
        QTRY_VERIFY(!second->pendingEtagJob());
        QVERIFY(!watch.seen.contains(second));

        // A failed request gives no reply; the next check makes a new one.
        TestServer::Fault fault;
        fault.verb = "PROPFIND";
        fault.status = 503;
        // Only one request fails; later ones get the server's normal answer.
        fault.times = 1;
        f.server->faults.add(fault);
        second->slotRunEtagJob();
        // A failure has to clear the pending job as well. If it stayed, each later check would be
        // refused as in the first part of this test.
        QTRY_VERIFY(!second->pendingEtagJob());
        QVERIFY(!watch.seen.contains(second));
        second->slotRunEtagJob();
        QVERIFY(second->pendingEtagJob());
        QTRY_VERIFY(!second->pendingEtagJob());
    }

    void summaryTexts_data()
    {
        QTest::addColumn<int>("conflicts");
        QTest::addColumn<int>("errors");
        QTest::addColumn<QStringList>("messages");
        // The text names the first file and counts the rest: three conflicts give "c0.txt and 2
        // other file(s)". A single file has wording of its own without a count.
        QTest::newRow("three conflicts") << 3 << 0 << QStringList{"c0.txt and 2 other file(s) have sync conflicts."};
        QTest::newRow("one error") << 0 << 1
                                   << QStringList{
                                              "e0.txt could not be synced due to an error. See the log for details."};
        QTest::newRow("two errors") << 0 << 2
                                    << QStringList{"e0.txt and 1 other file(s) could not be synced due to errors. See "
                                                   "the log for details."};
        QTest::newRow("only new files") << 0 << 0 << QStringList{};
    }
    void summaryTexts()
    {
        QFETCH(int, conflicts);
        QFETCH(int, errors);
        QFETCH(QStringList, messages);
        Fixture f;
        Folder *folder = f.makeFolder();
        // The items go straight into the folder's slot, so its result fills up without an engine
        // run.
        for (int i = 0; i < conflicts; ++i)
            folder->slotItemCompleted(completedItem(QStringLiteral("c%1.txt").arg(i), SyncFileItem::Conflict,
                                                    VAzerEnums::VAZER_INSTRUCTION_CONFLICT),
                                      ErrorCategory::NoError);
        for (int i = 0; i < errors; ++i)
            folder->slotItemCompleted(completedItem(QStringLiteral("e%1.txt").arg(i), SyncFileItem::NormalError),
                                      ErrorCategory::NoError);
        // Present in every row, so the rows with conflicts or errors also show that a plain new
        // file adds no message.
        folder->slotItemCompleted(completedItem(QStringLiteral("new.txt"), SyncFileItem::Success),
                                  ErrorCategory::NoError);
        // Starts listening only now, so that what is counted comes from the popup and not from the
        // items above.
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        folder->showSyncResultPopup();
        QCOMPARE(guiMessages(gui), messages);
    }

    // --- the run ---

    void realSyncRun()
    {
        Fixture f;
        f.server->files().insertFile(QStringLiteral("remote.txt"), "from the server");
        // Older than the minimum age for uploads.
        QFile written(f.writeLocal(QStringLiteral("local.txt"), "from here"));
        QVERIFY(written.open(QIODevice::ReadWrite));
        // Puts the file's time a minute back; a file written just now would be left for a later
        // run and the single PUT checked below would not happen.
        QVERIFY(written.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        written.close();
        Folder *folder = f.makeFolder();
        folder->setupFolderWatcher();

        // The run changes something, so the root ETag is compared again at once, and the change
        // starts a follow-up run by itself, which may begin before the test looks: what is checked
        // of each run is taken while it goes on.
        QSignalSpy started(folder, &Folder::syncStarted);
        QSignalSpy finished(folder, &Folder::syncFinished);
        QList<SyncResult::Status> states;
        QList<SyncResult::Status> firstRunStates;
        QObject listening;
        connect(folder, &Folder::syncStateChange, &listening,
                [&states, folder] { states.append(folder->syncResult().status()); });
        // Takes a copy of the states when the first run ends. The follow-up run goes on adding to
        // the list, so its last entry could by then belong to that run.
        connect(folder, &Folder::syncFinished, &listening, [&states, &firstRunStates] {
            if (firstRunStates.isEmpty())
                firstRunStates = states;
        });
        QStringList itemErrors;
        // Collects the error text of every item in both runs. Successful items add empty strings,
        // so the joined text is empty exactly when no item failed.
        connect(&folder->syncEngine(), &SyncEngine::itemCompleted, &listening,
                [&itemErrors](const SyncFileItemPtr &item) { itemErrors.append(item->_errorString); });
        // A start during the follow-up run changes nothing.
        LogCapture log;
        bool startedDuringRun = false;
        connect(&folder->syncEngine(), &SyncEngine::transmissionProgress, &listening,
                [folder, &started, &startedDuringRun] {
                    // Acts once, and only in the follow-up run: during the first run
                    // started.size() is 1, so the lambda returns early.
                    if (startedDuringRun || started.size() < 2 || !folder->isBusy())
                        return;
                    startedDuringRun = true;
                    folder->startSync();
                });
        folder->startSync();
        // startSync announces the run before it returns, so there is nothing to wait for.
        QCOMPARE(started.size(), 1);
        QCOMPARE(folder->syncResult().status(), SyncResult::SyncPrepare);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);

        // Read from the signal's argument, because folder->syncResult() may already describe the
        // follow-up run.
        const auto result = finished.first().first().value<SyncResult>();
        QCOMPARE(f.server->log.count("GET", QStringLiteral("remote.txt")), 1);
        QFile local(f.localPath + QStringLiteral("remote.txt"));
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), QByteArray("from the server"));
        QVERIFY2(itemErrors.join(QString()).isEmpty(), qPrintable(itemErrors.join(QLatin1Char(' '))));
        QCOMPARE(result.status(), SyncResult::Success);
        QCOMPARE(firstRunStates.first(), SyncResult::SyncPrepare);
        QVERIFY(firstRunStates.contains(SyncResult::SyncRunning));
        QCOMPARE(firstRunStates.last(), SyncResult::Success);
        QCOMPARE(folder->failedSyncsInARow(), 0);
        QVERIFY(f.server->log.count("PROPFIND") > 0);
        // One upload and one download show that neither file was transferred twice up to this
        // point.
        QCOMPARE(f.server->log.count("PUT", QStringLiteral("local.txt")), 1);
        QCOMPARE(f.server->files().find(QStringLiteral("local.txt"))->content, QByteArray("from here"));

        // Nothing in the test starts this run from outside: it follows from the ETag changed by
        // the first one.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
        QVERIFY(startedDuringRun);
        // Still two after the extra startSync: the call was refused and not put off until later.
        QCOMPARE(started.size(), 2);
        QVERIFY(log.contains(QStringLiteral("ERROR vazer is still running and new sync requested.")));
    }

    // The engine's end of a run, scripted through its own signals.
    void endStatus_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("runError");
        QTest::addColumn<int>("itemStatus");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("silenced");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("failedInARow");
        QTest::addColumn<int>("reportedErrors");
        // Tells the test to emit no item; it skips itemCompleted for a negative value.
        const int none = -1;
        QTest::newRow("clean") << true << QString() << none << false << false << int(SyncResult::Success) << 0 << 0;
        // The engine claims success here, yet the error text decides: the status is Error and the
        // failure is counted.
        QTest::newRow("run error") << true << "boom" << none << false << false << int(SyncResult::Error) << 1 << 1;
        // Without a text there is nothing to show, so the run counts as failed but no error is
        // reported.
        QTest::newRow("failed without a text")
                << false << QString() << none << false << false << int(SyncResult::Error) << 1 << 0;
        // An ignored file is a Problem and not a failure: the count of failed runs stays at 0.
        QTest::newRow("ignored item") << true << QString() << int(SyncFileItem::FileIgnored) << false << false
                                      << int(SyncResult::Problem) << 0 << 0;
        // The pause wins over a clean end. The run counts as not succeeded, so the count of
        // failures goes to 1.
        QTest::newRow("paused") << true << QString() << none << true << false << int(SyncResult::Paused) << 1 << 0;
        // Same status and count as the unsilenced run error; only the report is missing, 0 instead
        // of 1.
        QTest::newRow("silenced run error")
                << true << "boom" << none << false << true << int(SyncResult::Error) << 1 << 0;
        QTest::newRow("silenced item error") << true << QString() << int(SyncFileItem::NormalError) << false << true
                                             << int(SyncResult::Error) << 1 << 0;
    }
    void endStatus()
    {
        QFETCH(bool, success);
        QFETCH(QString, runError);
        QFETCH(int, itemStatus);
        QFETCH(bool, paused);
        QFETCH(bool, silenced);
        QFETCH(int, status);
        QFETCH(int, failedInARow);
        QFETCH(int, reportedErrors);
        Fixture f;
        Folder *folder = f.makeFolder();
        if (paused)
            folder->setSyncPaused(true);
        // Set before the engine's start signal and expected to hold until the end of this run.
        folder->setSilenceErrorsUntilNextSync(silenced);
        QSignalSpy reported(ProgressDispatcher::instance(), &ProgressDispatcher::syncError);
        QSignalSpy finished(folder, &Folder::syncFinished);

        SyncEngine &engine = folder->syncEngine();
        // No engine works here: the folder only sees its signals, in the order of a real run,
        // which is start, errors and items, finish.
        Q_EMIT engine.started();
        if (!runError.isEmpty())
            Q_EMIT engine.syncError(runError, ErrorCategory::GenericError);
        if (itemStatus >= 0)
            Q_EMIT engine.itemCompleted(completedItem(QStringLiteral("x.txt"), SyncFileItem::Status(itemStatus)),
                                        ErrorCategory::NoError);
        Q_EMIT engine.finished(success);
        // Waits instead of comparing at once, as the folder may announce the end only from the
        // event loop.
        QTRY_COMPARE(finished.size(), 1);

        QCOMPARE(int(folder->syncResult().status()), status);
        // The argument of the signal and the folder's own result must agree, since listeners may
        // use either.
        QCOMPARE(int(finished.first().first().value<SyncResult>().status()), status);
        QCOMPARE(folder->failedSyncsInARow(), failedInARow);
        QCOMPARE(reported.size(), reportedErrors);
        if (!runError.isEmpty())
            QVERIFY(folder->syncResult().errorStrings().contains(runError));
    }

    // --- reactions to local changes ---

    void burstOfLocalChangesIsOneScheduledSync()
    {
        Fixture f;
        Folder *folder = f.makeFolder();
        folder->setupFolderWatcher();
        // Without a watcher the writes below would go unnoticed and the test would only run into
        // its timeout.
        QVERIFY(folder->folderWatcher());
        // Counted as the folder enters the queue: the run that takes it out again may start
        // before the test looks.
        int queuings = 0;
        QObject listening;
        connect(FolderMan::instance(), &FolderMan::scheduleQueueChanged, &listening,
                [folder, &queuings, wasQueued = false]() mutable {
                    const bool isQueued = queued(folder);
                    // Counts the step from outside the queue to inside. Other changes while the
                    // folder waits, such as another folder joining, do not count.
                    if (isQueued && !wasQueued)
                        ++queuings;
                    wasQueued = isQueued;
                });
        QSignalSpy accepted(folder, &Folder::watchedFileChangedExternally);
        // The ten files are written without going back to the event loop here, so the watcher
        // meets them as one burst.
        for (int i = 0; i < 10; ++i)
            f.writeLocal(QStringLiteral("burst%1.txt").arg(i), "x");
        QTRY_VERIFY_WITH_TIMEOUT(queuings > 0, 10000);
        // At least ten and not exactly ten, because one write may be reported more than once.
        QVERIFY(accepted.size() >= 10);
        QCOMPARE(queuings, 1);
        // The watcher's own test files and the journal are not changes.
        for (const auto &args : accepted)
            QVERIFY(args.first().toString().contains(QStringLiteral("/burst")));
    }

    // The kernel drops the events of a burst that overflows its queue. When that happens while a
    // run reads the whole tree, the end of that run must not count as the full reading the lost
    // changes still need: the file made after the run's reading is uploaded by the next run.
    void changesLostDuringAFullRunAreReadNextRun()
    {
        QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        QVERIFY(limitFile.open(QIODevice::ReadOnly));
        const int limit = limitFile.readAll().trimmed().toInt();
        // The burst needs one call more than the queue can hold, which would take too long with a
        // very large limit.
        if (limit > 100000)
            QSKIP("the kernel queues too many events to overflow quickly");
        Fixture f;
        f.server->files().insertFile(QStringLiteral("remote.txt"), "from the server");
        // A folder on both sides that nothing reports: only a full reading looks into it.
        f.server->files().insertDirectory(QStringLiteral("quiet"));
        f.dir.mkpath(QStringLiteral("sync/quiet"));
        // The run's download waits until the watcher has read the overflow, so that it does so
        // while the run goes on.
        const auto gate = std::make_shared<TestServer::ReplyGate>();
        // Holds back one download, and with it the end of the run. The gate is shared by the
        // server and the watcher's listener below, hence the shared pointer.
        f.server->faults.addActions("GET", QStringLiteral("*/remote.txt"), {.gate = gate}, 1);
        Folder *folder = f.makeFolder();
        folder->setupFolderWatcher();
        const QString lostFile = f.localPath + QStringLiteral("quiet/missed.txt");
        // Journal-like names: the watcher and the run pass over them without a look.
        const QString noise[] = {f.writeLocal(QStringLiteral(".sync_noise_a.db"), "a"),
                                 f.writeLocal(QStringLiteral(".sync_noise_b.db"), "b")};

        QObject listening;
        bool lostDuringRun = false;
        // Opens the gate only once the loss has been noticed, so the run cannot end before that.
        // The flag stays true once set, even if a later loss comes between runs.
        connect(folder->folderWatcher(), &FolderWatcher::lostChanges, &listening, [&lostDuringRun, folder, gate] {
            lostDuringRun = lostDuringRun || folder->syncEngine().isSyncRunning();
            gate->open();
        });
        // Discovery is over and propagation has not begun, so this run has already read the tree
        // and cannot see a file made now. The loop blocks the event loop, so the watcher cannot
        // empty the queue meanwhile. With a limit of 16384 it makes 16385 events, alternating
        // between two files, and those of the new file come too late to fit. A failing QVERIFY
        // leaves only this lambda.
        connect(&folder->syncEngine(), &SyncEngine::aboutToPropagate, &listening, [&] {
            // Makes the burst happen in the first run only; in the next one the file is already
            // there.
            if (QFileInfo::exists(lostFile))
                return;
            // Alternating names: the kernel merges an event only into an equal last one.
            for (int i = 0; i <= limit; ++i)
                QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(noise[i % 2]).constData(), nullptr, 0) == 0);
            QFile written(lostFile);
            QVERIFY(written.open(QIODevice::WriteOnly));
            // Flushed before the time is set, because content written out later would renew the
            // modification time.
            QVERIFY(written.write("made while the queue was full") > 0 && written.flush());
            // Older than the minimum age for uploads.
            QVERIFY(written.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        });

        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.first().first().value<SyncResult>().status(), SyncResult::Success);
        QVERIFY(QFileInfo::exists(lostFile));
        QVERIFY2(lostDuringRun, "the overflow was not read while the run went on");
        // Shows that the first run really missed the file. Without this, the upload checked below
        // would prove nothing.
        QVERIFY(!f.server->files().find(QStringLiteral("quiet/missed.txt")));

        // The finish may be announced while the folder is still busy, and a start in that state is
        // refused.
        QTRY_VERIFY(!folder->isBusy());
        folder->startSync();
        // At least two, since the manager may start a run of its own as well.
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 2 && !folder->isBusy(), 30000);
        const auto *uploaded = f.server->files().find(QStringLiteral("quiet/missed.txt"));
        QVERIFY(uploaded);
        QCOMPARE(uploaded->content, QByteArray("made while the queue was full"));
    }

    // What the watcher reports of a run's own writes is read by the next run's local reading
    // when the file was changed once more; once the engine forgot its writes, what it wrote and
    // nobody changed since is not kept for that reading.
    void reportsOfOwnWritesAreReadWhenChanged_data()
    {
        QTest::addColumn<bool>("forgotten");
        QTest::newRow("the engine forgot its writes") << true;
        QTest::newRow("the next run comes first") << false;
    }
    void reportsOfOwnWritesAreReadWhenChanged()
    {
        QFETCH(bool, forgotten);
        // Every write of the engine stays its own until it forgets them.
        const auto realClock = std::exchange(SyncEngine::touchClockMs, [] { return qint64(1000000); });
        // Stands before the fixture, so the clock is put back after the folder is gone, and also
        // when a failed check returns early. The replacement always gives the same reading, so no
        // write grows old by itself.
        const auto restore = qScopeGuard([realClock] { SyncEngine::touchClockMs = realClock; });
        Fixture f;
        f.server->files().insertFile(QStringLiteral("a.txt"), "alpha");
        f.server->files().insertFile(QStringLiteral("b.txt"), "beta");
        // A managed folder would be queued by the change to b.txt below, and a run started that
        // way would upset the counts.
        auto *folder = f.makeFolder<UnscheduledFolder>();
        folder->setupFolderWatcher();
        QSignalSpy reported(folder->folderWatcher(), &FolderWatcher::pathChanged);
        // Counts the reports of exactly one path so far.
        const auto reportsOf = [&reported](const QString &path) {
            return std::count_if(reported.cbegin(), reported.cend(),
                                 [&path](const QList<QVariant> &args) { return args.first().toString() == path; });
        };
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.first().first().value<SyncResult>().status(), SyncResult::Success);
        const QString a = f.localPath + QStringLiteral("a.txt");
        const QString b = f.localPath + QStringLiteral("b.txt");
        // Both files must have been reported first. Otherwise a late report of the run's own write
        // could pass for the change made below.
        QTRY_VERIFY(reportsOf(a) > 0 && reportsOf(b) > 0);

        // Someone else writes b.txt while the engine still takes its reports for its own. A
        // report of a file the folder leaves out comes first, so that the watcher does not take
        // the one of b.txt for a repeat of the run's.
        const QString excluded = f.writeLocal(QStringLiteral("desktop.ini"), "x");
        QTRY_VERIFY(reportsOf(excluded) > 0);
        const auto before = reportsOf(b);
        QFile written(b);
        // Appends, so that the content becomes "beta and more" and its size differs from what the
        // run wrote.
        QVERIFY(written.open(QIODevice::Append));
        QVERIFY(written.write(" and more") > 0 && written.flush());
        // Older than the minimum age for uploads.
        QVERIFY(written.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        written.close();
        // The folder must have heard of the change before the next run starts, because that run
        // chooses what to read from the reports.
        QTRY_VERIFY(reportsOf(b) > before);

        SyncEngine &engine = folder->syncEngine();
        // As its timer does some time after the run.
        if (forgotten)
            QVERIFY(QMetaObject::invokeMethod(&engine, "slotClearTouchedFiles"));
        folder->startSync();
        QVERIFY(engine.shouldDiscoverLocally(QStringLiteral("b.txt")));
        // With the writes forgotten, a.txt is dropped from the reading, since it still is as the
        // run left it. When the next run comes first, the report is still kept and a.txt is read
        // again, which costs time but loses nothing. b.txt is read in both rows.
        QCOMPARE(engine.shouldDiscoverLocally(QStringLiteral("a.txt")), !forgotten);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
        const auto second = finished.last().first().value<SyncResult>();
        QVERIFY2(second.status() == SyncResult::Success, qPrintable(second.errorStrings().join(QLatin1Char(' '))));
        QCOMPARE(f.server->files().find(QStringLiteral("b.txt"))->content, QByteArray("beta and more"));
    }

    // A new item whose own path is black-listed is told to the user; one below a listed folder,
    // a known one, and a report of one that is gone again are not.
    void newItemOnTheBlackList_data()
    {
        // The message is the beginning of the text shown to the user; an empty one means that
        // nothing is shown.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("new folder") << "Listed"
                                    << "folder"
                                    << "The folder ";
        QTest::newRow("new file") << "Listed"
                                  << "file"
                                  << "The file ";
        QTest::newRow("gone again") << "Listed"
                                    << "gone"
                                    << "";
        QTest::newRow("below a listed folder") << "Listed/inner"
                                               << "file"
                                               << "";
        QTest::newRow("known") << "Listed"
                               << "known"
                               << "";
    }
    void newItemOnTheBlackList()
    {
        QFETCH(QString, item);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        Fixture f;
        Folder *folder = f.makeFolder();
        // Entries end in a slash, even though the listed item may turn out to be a file, as in the
        // "new file" row.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Listed/")});
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(f.localPath + item));
        else if (kind != QLatin1String("gone"))
            f.writeLocal(item, "x");
        // The record makes the item known. Its size of 9 and time of 1 do not fit the one-byte
        // file, so it is a changed file and not merely an untouched one.
        if (kind == QLatin1String("known")) {
            SyncJournalFileRecord record;
            record._path = item.toUtf8();
            record._type = VAzerEnums::ItemTypeFile;
            record._modtime = 1;
            record._fileSize = 9;
            QVERIFY(folder->journalDb()->setFileRecord(record));
        }
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        // Calls the slot directly, as if the watcher had reported the path; "gone" thus gets a
        // report although nothing is on the disk.
        folder->slotWatchedPathChanged(QString(f.localPath + item), Folder::ChangeReason::Other);
        QCOMPARE(gui.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QVERIFY(gui.first().at(1).toString().startsWith(message + f.localPath + item));
    }

    void encryptionReadyGoesThroughTheQueue()
    {
        Fixture f;
        Folder *folder = f.makeFolder();
        QueueWatch watch;
        Q_EMIT f.account->wantsFoldersSynced();
        // One pass of the event loop lets queued slots run. The folder must have entered the queue
        // by then, but not have started its engine directly.
        QCoreApplication::processEvents();
        QVERIFY(!folder->syncEngine().isSyncRunning());
        QVERIFY(watch.seen.contains(folder));
    }

    void lockResultsByRequest()
    {
        Fixture f;
        Folder *folder = f.makeFolder();
        // Both files exist on the server, locally and in the journal with the server's ETag, so
        // nothing but the lock differs between them.
        for (const QString name : {QStringLiteral("a.odt"), QStringLiteral("b.odt")}) {
            const QByteArray etag = f.server->files().insertFile(name, "doc").etag;
            f.writeLocal(name, "doc");
            SyncJournalFileRecord record;
            record._path = name.toUtf8();
            record._type = VAzerEnums::ItemTypeFile;
            record._modtime = 1700000000;
            record._etag = etag;
            record._fileId = "1";
            QVERIFY(folder->journalDb()->setFileRecord(record));
        }
        // Only the lock of a.odt is refused; b.odt gets the normal answer.
        TestServer::Fault refused;
        refused.verb = "LOCK";
        refused.path = QStringLiteral("/remote.php/dav/files/alice/a.odt");
        refused.status = 423;
        f.server->faults.add(refused);

        LogCapture log;
        QueueWatch watch;
        folder->slotLockedFilesFound({f.localPath + QStringLiteral("a.odt"), f.localPath + QStringLiteral("b.odt")});
        QTRY_COMPARE(f.server->log.count("LOCK"), 2);
        QTRY_VERIFY(watch.seen.contains(folder));
        // One refusal gives one warning. The loop below checks that it names a.odt, so each answer
        // has to be matched to its own request and not to the file asked for last.
        QTRY_COMPARE(log.count(QtWarningMsg, QStringLiteral("Failed to lock a file:")), 1);
        const auto failures = log.entries();
        for (const auto &entry : failures) {
            if (entry.message.contains(QStringLiteral("Failed to lock a file:")))
                QVERIFY2(entry.message.contains(QStringLiteral("a.odt")), qPrintable(entry.message));
        }
    }

    // --- clean-up, hydration, end-to-end removal ---

    // A long folder name in the question shows shortened in its middle, so that the box does
    // not cut it off at its edge.
    void massDeletionLongFolderName()
    {
        Fixture f;
        // The name has 216 characters: 14 before the repeated word, 22 times 9, and 4 at the end.
        // That is far too wide for the box but still allowed as a file name on common file
        // systems. The tag and the entity would change the text if it were shown as rich text.
        const QString name = QStringLiteral("<b>Lake &amp; %1 end").arg(QStringLiteral("Quarterly").repeated(22));
        f.definition.localPath = f.dir.mkpath(name) + QLatin1Char('/');
        Folder *folder = f.makeFolder();
        bool cancelled = false;
        // As the sync engine asks, having found every file deleted on the server.
        Q_EMIT folder->syncEngine().aboutToRemoveAllFiles(SyncFileItem::Down, [&](bool c) { cancelled = c; });
        // The box can be looked up here because the question does not block: the signal returns
        // while it is still open, and the answer comes later through the callback.
        QMessageBox *box = openMessageBox();
        QVERIFY(box);
        // The full name is absent, an ellipsis stands in it, and the end of the name is still
        // there, so the cut is in the middle.
        QVERIFY2(!box->text().contains(name) && box->text().contains(QChar(0x2026))
                         && box->text().contains(QLatin1String("erly end' folder")),
                 qPrintable(box->text()));
        // As the characters they are.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        const QString cut = ParvellTest::cutInMessageBox(box);
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
        // Closing without a choice must count as the harmless answer, so the callback gets true.
        box->reject();
        QVERIFY(cancelled);
    }

    void massDeletionAnswers_data()
    {
        // The second column is the value given to the callback: true stops the deletion. Closing
        // the box counts as restoring.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("proceed") << "proceed" << false;
        QTest::newRow("restore") << "restore" << true;
        QTest::newRow("closed") << "closed" << true;
    }
    void massDeletionAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(bool, cancel);
        Fixture f;
        Folder *folder = f.makeFolder();
        // One known file stands for the journal's content; whether it is still there afterwards
        // tells the two answers apart.
        SyncJournalFileRecord record;
        record._path = "kept.txt";
        record._type = VAzerEnums::ItemTypeFile;
        QVERIFY(folder->journalDb()->setFileRecord(record));

        QueueWatch watch;
        int calls = 0;
        bool cancelled = false;
        folder->slotAboutToRemoveAllFiles(SyncFileItem::Down, [&](bool c) {
            ++calls;
            cancelled = c;
        });
        // The folder is paused while the question is open, so no run can go ahead before the user
        // has decided.
        QVERIFY(folder->syncPaused());
        QMessageBox *box = openMessageBox();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Remove all files?"));
        if (answer == QLatin1String("closed")) {
            box->reject();
        } else {
            const QString label = answer == QLatin1String("proceed") ? QStringLiteral("Proceed with Deletion")
                                                                     : QStringLiteral("Restore Files to Server");
            QAbstractButton *button = nullptr;
            // Looked up by the visible text, so a changed label fails at the check below the loop.
            for (QAbstractButton *candidate : box->buttons()) {
                if (candidate->text() == label)
                    button = candidate;
            }
            QVERIFY(button);
            button->click();
        }
        // The callback must come exactly once, although a click on a button also closes the box.
        QCOMPARE(calls, 1);
        QCOMPARE(cancelled, cancel);
        QVERIFY(!folder->syncPaused());
        SyncJournalFileRecord after;
        QVERIFY(folder->journalDb()->getFileRecord(QStringLiteral("kept.txt"), &after));
        // Proceeding keeps the record. Restoring clears the journal, so the next run takes the
        // local files for new ones.
        QCOMPARE(after.isValid(), !cancel);
        // Unpausing queues any folder; a restore must queue it in every case.
        if (cancel)
            QVERIFY(watch.seen.contains(folder));
    }

    void wipeForRemoval()
    {
        Fixture f;
        Folder *folder = f.makeFolder();
        const QString db = folder->journalDb()->databaseFilePath();
        QVERIFY(QFile::exists(db));
        // Made by hand, as nothing else in this test creates such a file beside the database.
        QFile companion(db + QStringLiteral(".ctmp"));
        QVERIFY(companion.open(QIODevice::WriteOnly));
        companion.close();
        f.writeLocal(QStringLiteral("data.txt"), "kept");
        folder->wipeForRemoval();
        QVERIFY(!QFile::exists(db));
        // SQLite keeps its write-ahead log under this name; left behind, it could be taken up by a
        // new database at the same path.
        QVERIFY(!QFile::exists(db + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(db + QStringLiteral(".ctmp")));
        // Wiping takes away the folder's bookkeeping only; the user's files stay.
        QVERIFY(QFile::exists(f.localPath + QStringLiteral("data.txt")));
        // The virtual-file layer is let go as well. The folder object itself stays with the
        // manager until the fixture removes it.
        QVERIFY(!folder->hasVfs());
    }

    void hydrationKeepsTheRunStatus()
    {
        Fixture f;
        Folder *folder = f.makeFolder();
        QSignalSpy finished(folder, &Folder::syncFinished);
        QSignalSpy dialog(folder, &Folder::downloadErrorToShow);
        // Called directly, so no virtual file and no failing download are needed; code, status and
        // text come back in the message.
        folder->slotHydrationFailed(3, 404, QStringLiteral("gone"), QStringLiteral("doc.txt"));
        QCOMPARE(folder->syncResult().status(), SyncResult::Error);
        const QString text = QStringLiteral(
                "Virtual file download failed with code \"3\", status \"404\" and error message \"gone\"");
        QCOMPARE(folder->syncResult().errorStrings().last(), text);
        QCOMPARE(dialog.size(), 1);
        QCOMPARE(dialog.first().first().toString(), QStringLiteral("doc.txt"));
        // The user sees it in a window of its own, which goes when closed.
        QPointer<VfsDownloadErrorDialog> shown;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<VfsDownloadErrorDialog *>(widget); candidate && candidate->isVisible())
                shown = candidate;
        }
        QVERIFY(shown);
        QCOMPARE(shown->findChild<QLabel *>(QStringLiteral("moreDetailsLabel"))->text(), text);
        // Closing must also delete the window. The QPointer turns null when that happens, which
        // needs the event loop.
        shown->close();
        QTRY_VERIFY(!shown);

        // The end of a hydration is announced like the end of a run but must not replace the error
        // with a success.
        folder->slotHydrationDone();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(folder->syncResult().status(), SyncResult::Error);
    }

    void encryptedFoldersAreBlacklisted()
    {
        Fixture f;
        Folder *folder = f.makeFolder();
        SyncJournalDb &journal = *folder->journalDb();
        // "a", "a/b" and "c" are encrypted, "plain" is not. Each record is a directory with an id
        // of its own.
        for (const char *path : {"a", "a/b", "c", "plain"}) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = VAzerEnums::ItemTypeDirectory;
            record._fileId = path;
            if (qstrcmp(path, "plain") != 0)
                record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
            QVERIFY(journal.setFileRecord(record));
        }
        // Both lists start with an entry, so the test sees whether new ones are added or replace
        // what was there.
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist,
                                             {QStringLiteral("earlier/")}));
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("earlier/")}));

        QueueWatch watch;
        folder->removeLocalE2eFiles();
        bool ok = false;
        // The order of the entries does not matter, so they are compared sorted.
        auto sorted = [](QStringList list) {
            list.sort();
            return list;
        };
        // "a/b" does not appear because "a/" above it already covers it, and "plain" stays out as
        // it is not encrypted.
        QCOMPARE(sorted(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok)),
                 (QStringList{"a/", "c/", "earlier/"}));
        QCOMPARE(sorted(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok)),
                 (QStringList{"a/", "c/", "earlier/"}));
        QVERIFY(watch.seen.contains(folder));
    }

    void newBigFolder_data()
    {
        // "decided" is the list the folder is already on, if it is on one; only an undecided
        // folder leads to a question.
        QTest::addColumn<QString>("decided");
        QTest::addColumn<bool>("asked");
        QTest::newRow("undecided") << "" << true;
        QTest::newRow("white-listed") << "white" << false;
        QTest::newRow("black-listed by the user") << "black" << false;
    }
    void newBigFolder()
    {
        QFETCH(QString, decided);
        QFETCH(bool, asked);
        Fixture f;
        Folder *folder = f.makeFolder();
        SyncJournalDb &journal = *folder->journalDb();
        if (decided == QLatin1String("white"))
            journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("Big/")});
        if (decided == QLatin1String("black"))
            journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Big/")});
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        QSignalSpy discovered(folder, &Folder::newBigFolderDiscovered);
        // The slot is invoked by name, and a call that matches no slot gives false, so a renamed
        // slot fails here. The path is given as "Big", whereas the lists hold "Big/".
        QVERIFY(QMetaObject::invokeMethod(folder, "slotNewBigFolderDiscovered", Q_ARG(QString, QStringLiteral("Big")),
                                          Q_ARG(bool, false)));
        bool ok = false;
        QCOMPARE(gui.size(), asked ? 1 : 0);
        QCOMPARE(discovered.size(), asked ? 1 : 0);
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok)
                         .contains(QStringLiteral("Big/")),
                 asked);
        // An undecided folder is black-listed too, so that it is not downloaded before the user
        // answers. The user's own entry stays, and a white-listed folder is not added.
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok)
                         .contains(QStringLiteral("Big/")),
                 decided != QLatin1String("white"));
    }

    // --- settings entry and virtual-file switch ---

    void settingsEntry()
    {
        Fixture f;
        Folder *folder = f.makeFolder();
        folder->saveToSettings();
        auto settings = f.accountState->settings();
        QCOMPARE(settings->value(QStringLiteral("Folders/f1/localPath")).toString(), f.localPath);
        // Moves the entry to another settings group. The old one must go when saving, or the
        // folder would be found twice.
        folder->setSaveWithPlaceholders();
        folder->saveToSettings();
        settings = f.accountState->settings();
        QVERIFY(!settings->contains(QStringLiteral("Folders/f1/localPath")));
        QCOMPARE(settings->value(QStringLiteral("FoldersWithPlaceholders/f1/localPath")).toString(), f.localPath);
        // Has to erase from the group the folder is now saved in, not just from "Folders".
        folder->eraseFromSettings();
        settings = f.accountState->settings();
        QVERIFY(!settings->contains(QStringLiteral("FoldersWithPlaceholders/f1/localPath")));
    }

    void selectiveSyncLists()
    {
        Fixture f;
        Folder *folder = f.makeFolder();
        SyncJournalDb &journal = *folder->journalDb();
        bool ok = false;
        folder->moveToWhiteList(QStringLiteral("A"));
        // Adding twice gives two equal entries, since the list is not checked for duplicates.
        folder->moveToWhiteList(QStringLiteral("A"));
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), (QStringList{"A/", "A/"}));
        // Takes out both entries at once and accepts a path that already has its slash.
        folder->moveToBlackList(QStringLiteral("A/"));
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList{});
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("/Photos/")});
        // An entry with a leading slash is rewritten in the form the other lists use: "/Photos/"
        // becomes "Photos/".
        folder->fixLegacyBlackListPath(QStringLiteral("/Photos/"));
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList{"Photos/"});
    }

    // A helper that died without unmounting (killed, or its client crashed) leaves a mount that
    // answers nothing over the folder: it is released before the folder looks at its path, and
    // the folder is served again.
    void staleHelperMountIsReleased()
    {
        // The helper is expected beside the test program; if it is not there, the test is skipped
        // and does not fail.
        const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/drasnel");
        if (!QFileInfo::exists(helper) || ::access("/dev/fuse", R_OK | W_OK) != 0)
            QSKIP("no FUSE helper, or /dev/fuse cannot be used");
        // Extended attributes need the home's file system.
        ParvellTest::ScratchDir home(QDir::homePath());
        const QString root = QFileInfo(home.mkpath(QStringLiteral("sync"))).canonicalFilePath();
        // Declared after the scratch home and before the fixture: it runs once the folder is gone
        // but before the home is deleted, so nothing is mounted there at that time. A dead mount
        // shows as "not a directory" and a live one as a FUSE mount, so both are tested.
        const auto unmount = qScopeGuard([&root] {
            if (!QFileInfo(root).isDir() || isFuseMount(root))
                QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-uz"), root});
        });
        Fixture f;
        f.definition.localPath = root + QLatin1Char('/');
        f.definition.virtualFilesMode = Vfs::Drasnel;
        const QString owner = Theme::instance()->appName() + QLatin1Char(':')
                + f.accountState->account()->uuid().toString(QUuid::WithoutBraces);
        // Registered for the same owner that is then given to the helper, built from the
        // application's name and the account's id.
        QVERIFY(Drasnel::Registration::registerFilesystem(QFile::encodeName(root).toStdString(), owner.toStdString(),
                                                          std::nothrow));
        QProcess dead;
        dead.setProcessChannelMode(QProcess::ForwardedChannels);
        dead.start(helper,
                   {QStringLiteral("-f"), QStringLiteral("-i"), QString(), QStringLiteral("-o"), owner,
                    QStringLiteral("-s"), QStringLiteral("socket"), root});
        QVERIFY(QTest::qWaitFor([&root] { return isFuseMount(root); }, 10000));
        // Kills the process outright, so it gets no chance to unmount.
        dead.kill();
        QVERIFY(dead.waitForFinished(10000));
        // Confirms the starting point: the mount point cannot even be read as a directory now.
        QVERIFY(!QFileInfo(root).isDir());

        // Making the folder has to release the dead mount first. Otherwise its path check would
        // end in a SetupError.
        Folder *folder = f.makeFolder();
        QVERIFY(folder);
        QVERIFY2(folder->syncResult().status() != SyncResult::SetupError,
                 qPrintable(folder->syncResult().errorStrings().join(QLatin1Char('\n'))));
        // A FUSE mount again, and below also a readable directory, so it is served by a living
        // helper and not the old mount.
        QVERIFY(QTest::qWaitFor([&root] { return isFuseMount(root); }, 10000));
        QVERIFY(QFileInfo(root).isDir());
    }

    void vfsSwitchWithFailingPlugin()
    {
        Fixture f;
        // Not managed, so the plug-in fails only when the test asks for the switch.
        Folder *folder = f.makeFolder<FolderWithBrokenPlugin>();
        QSignalSpy reported(ProgressDispatcher::instance(), &ProgressDispatcher::syncError);
        folder->setVirtualFilesEnabled(true);
        // After the failure the folder must have a working layer again, and its definition must
        // say Off too, so that the failed mode is not saved.
        QVERIFY(folder->hasVfs());
        QCOMPARE(folder->vfs().mode(), Vfs::Off);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::Off);
        QVERIFY(!folder->virtualFilesEnabled());
        QCOMPARE(reported.size(), 1);
        // The folder still syncs (the queue resets the result before a run).
        QSignalSpy finished(folder, &Folder::syncFinished);
        // The queue never handles this folder, so the test resets the result itself; the failed
        // switch left an error in it.
        folder->resetSyncResult();
        folder->startSync();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
    }
};

// Creates the QApplication that the message boxes and dialogs need. The moc output is included
// after it because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestFolder)
#include "testfolder.moc"

/*
 * Drives the one FolderMan instance through loading folders from settings, queueing and starting
 * syncs, ETag polls, push notices, path checks, status summaries, removal, wiping and the socket
 * API. Accounts talk to an in-process server, and VirtualClock replaces the manager's time, so
 * delays of minutes are tested without waiting. The start timer does not go off within a test: a
 * test schedules folders, calls fireStart() and then waits for the folder's syncFinished signal.
 * Because the manager outlives the single tests, init() and cleanup() reset its state around each
 * of them.
 */
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "plugin.h"
#include "progressdispatcher.h"
#include "requestetagjob.h"
#include "scratchdir.h"
#include "server.h"
#include "socketapi.h"
#include "socketapitestutil.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "vfsoff.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

using namespace HKV;
using ParvellTest::LogCapture;

namespace {

// Time as the scheduler sees it: per-folder run history, delayed calls run by advance(), and
// timers that record their delay instead of firing.
class VirtualClock : public FolderMan::Clock
{
public:
    // The run record a test makes up for a folder, times in milliseconds. The order of the fields
    // matters, as periodicCheck() fills them by position.
    struct History
    {
        qint64 sinceLastSync = 0;
        qint64 lastDuration = 0;
        int failures = 0;
    };
    // Folders without an entry get the values of the real clock. Naming a folder with [] creates
    // its entry, so setting just the failures also makes the other two values 0 for it.
    QHash<const Folder *, History> history;
    // The last delay asked for per timer. The entry stays when the timer is stopped, so a reader
    // must check that the timer is active, as armedDelay() does.
    QHash<const QTimer *, qint64> armed;
    // Virtual milliseconds, moved by advance() alone; real time passing has no effect on it.
    qint64 now = 0;

    qint64 timeSinceLastSync(const Folder *folder) const override
    {
        return history.contains(folder) ? history.value(folder).sinceLastSync : Clock::timeSinceLastSync(folder);
    }
    qint64 lastSyncDuration(const Folder *folder) const override
    {
        return history.contains(folder) ? history.value(folder).lastDuration : Clock::lastSyncDuration(folder);
    }
    int failedSyncsInARow(const Folder *folder) const override
    {
        return history.contains(folder) ? history.value(folder).failures : Clock::failedSyncsInARow(folder);
    }
    // Stores the call with its absolute due time: a delay of 10000 asked for at now = 5000 is due
    // at 15000.
    void callAfter(std::chrono::milliseconds delay, QObject *context, std::function<void()> call) override
    {
        _calls.append({now + delay.count(), context, std::move(call)});
    }
    // The timer is really started, so that isActive() tells the manager it is armed, but with a
    // day's delay it cannot go off during a test. The delay the manager wanted is kept in armed.
    void startTimer(QTimer &timer, std::chrono::milliseconds delay) override
    {
        armed[&timer] = delay.count();
        timer.start(std::chrono::hours(24));
    }
    // Moves time forward and runs what has become due, in the order in which it was added and not
    // by due time. The size is read anew on each step, so a call that adds another one already due
    // has that one run too.
    void advance(qint64 ms)
    {
        now += ms;
        for (qsizetype i = 0; i < _calls.size();) {
            if (_calls.at(i).due > now) {
                ++i;
                continue;
            }
            // Taken out of the list before it runs, since the call may add to the list. The index
            // stays put because the next entry moves into this place.
            const Call call = _calls.takeAt(i);
            // The context is a QPointer and turns null when its object is deleted; the call is
            // then dropped, so it cannot touch a dead object.
            if (call.context)
                call.call();
        }
    }
    int pendingCalls() const { return int(_calls.size()); }

private:
    struct Call
    {
        qint64 due;
        QPointer<QObject> context;
        std::function<void()> call;
    };
    QList<Call> _calls;
};

// A connected account on the in-process test server; a managed one is known to the account
// manager, as the folder set-up needs.
struct TestAccount
{
    // Declared first and therefore destroyed last among the members, so the server still exists
    // while statePtr gives up the account.
    std::unique_ptr<TestServer::Server> server = std::make_unique<TestServer::Server>();
    // Holds the state of an account that is not managed. For a managed one it stays null and the
    // state comes from the account manager; code that serves both uses the plain pointer below.
    AccountStatePtr statePtr;
    AccountState *state = nullptr;
    bool managed = false;

    explicit TestAccount(bool managedAccount = false)
        : managed(managedAccount)
    {
        AccountPtr account = NetworkTest::inProcessAccount(*server);
        if (managed) {
            state = AccountManager::instance()->addAccount(account);
        } else {
            statePtr = AccountStatePtr(new AccountState(account));
            state = statePtr.data();
        }
        // Set by hand, without a connection check, so that folders of this account can sync at
        // once.
        state->setState(AccountState::Connected);
    }
    ~TestAccount()
    {
        // The order matters: folders use the account state, so they go before it. This unloads the
        // folders of all accounts, not just of this one.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        if (managed)
            AccountManager::instance()->removeAccountState(state);
        // Objects waiting in deleteLater() are destroyed here, while the server they may still use
        // exists.
        NetworkTest::flushDeferredDeletes();
    }
    AccountPtr account() const { return state->account(); }
};

} // namespace

class TestFolderMan : public QObject
{
    Q_OBJECT

    FolderMan *fm = nullptr;
    // Owned by the manager; this plain pointer is valid until init() hands over the next clock.
    VirtualClock *clock = nullptr;
    // Counts the calls of the restarter that init() installs in place of a real restart.
    int restarts = 0;
    std::unique_ptr<ParvellTest::ScratchDir> dir;

    // Creates the local directory under the scratch directory, named after the alias, and adds a
    // folder for it. The manager owns the result. The trailing slash on the local path is part of
    // the form folder definitions use.
    Folder *addFolder(TestAccount &account, const QString &alias, const QString &remote = QStringLiteral("/"))
    {
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = dir->mkpath(alias) + QLatin1Char('/');
        definition.targetPath = remote;
        Folder *folder = fm->addFolder(account.state, definition);
        Q_ASSERT(folder);
        return folder;
    }
    // Fires the armed start timer; false when none was armed.
    bool fireStart()
    {
        if (!fm->_startScheduledSyncTimer.isActive())
            return false;
        // Stopped first, as a timer that had gone off would be. A timer found active afterwards
        // was therefore armed by the slot or by what followed it.
        fm->_startScheduledSyncTimer.stop();
        fm->slotStartScheduledFolderSync();
        return true;
    }
    // Returns -1 when nothing is armed, because 0 is a real delay: that of an immediate start.
    qint64 armedDelay() const
    {
        return fm->_startScheduledSyncTimer.isActive() ? clock->armed.value(&fm->_startScheduledSyncTimer) : -1;
    }
    // Clears what an earlier test stored, so that setupFolders() sees just the folders written by
    // the current test. The sync() puts the empty state on disk at once.
    static void resetSettings()
    {
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        settings->clear();
        settings->sync();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes before the manager is created, so that whatever asks for standard paths from then
        // on gets the test locations and the user's own settings stay untouched.
        QStandardPaths::setTestModeEnabled(true);
        fm = FolderMan::instance();
        // The account code and the remote wipe reach it through its interface.
        QCOMPARE(FolderManInterface::instance(), fm);
    }
    void init()
    {
        resetSettings();
        dir = std::make_unique<ParvellTest::ScratchDir>();
        auto virtualClock = std::make_unique<VirtualClock>();
        // The pointer has to be taken before the move, which leaves the unique_ptr empty.
        clock = virtualClock.get();
        fm->setClock(std::move(virtualClock));
        fm->setSyncEnabled(true);
        restarts = 0;
        fm->setRestarter([this] { ++restarts; });
        // Drops the prompt a previous test may have installed; such a function can hold references
        // to local variables of that test.
        FolderMan::setJournalPrompt({});
    }
    void cleanup()
    {
        fm->unloadAndDeleteAllFolders();
        // These flags belong to the manager and the engine class, not to a folder, so unloading
        // the folders does not reset them. Qt Test calls cleanup() after a failed test as well,
        // and a run cut short there must not block the tests that follow.
        fm->_appRestartRequested = false;
        fm->_nextSyncStartsImmediately = false;
        SyncEngine::s_anySyncRunning = false;
    }

    // --- set-up from the settings file ---

    void setupFromSettings()
    {
        // Writes one settings entry for each case that set-up has to tell apart, loads them
        // together, and checks which folders appear, what was changed on the way and which entries
        // were left alone.
        TestAccount account(true);
        const QString id = account.account()->id();
        const QString local = dir->mkpath(QStringLiteral("docs")) + QLatin1Char('/');
        const QString moved = dir->mkpath(QStringLiteral("moved")) + QLatin1Char('/');
        const QString oldJournal = dir->writeFile(QStringLiteral("outside/old.db"), "journal");
        dir->writeFile(QStringLiteral("outside/old.db-wal"), "wal");
        {
            auto s = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            // Writes the keys of one folder below <account id>/<group>/<alias>/, with the two
            // paths first and then the keys special to the case.
            const auto folder = [&](const QString &group, const QString &alias, const QString &path,
                                    const QVariantMap &extra) {
                const QString base = id + QLatin1Char('/') + group + QLatin1Char('/') + alias + QLatin1Char('/');
                s->setValue(base + QStringLiteral("localPath"), path);
                s->setValue(base + QStringLiteral("targetPath"), QStringLiteral("/"));
                for (auto it = extra.cbegin(); it != extra.cend(); ++it)
                    s->setValue(base + it.key(), it.value());
            };
            folder(QStringLiteral("Folders"), QStringLiteral("docs"), local, {});
            folder(QStringLiteral("Folders"), QStringLiteral("movedjournal"), moved,
                   {{QStringLiteral("journalPath"), oldJournal}});
            // Version 14 is refused here, while version 13 a few lines below is still accepted.
            // The entry shares its local path with "docs", which does no harm as it is not loaded.
            folder(QStringLiteral("Folders"), QStringLiteral("future"), local, {{QStringLiteral("version"), 14}});
            folder(QStringLiteral("Folders"), QStringLiteral("windows"), dir->mkpath(QStringLiteral("win")),
                   {{QStringLiteral("virtualFilesMode"), QStringLiteral("wincfapi")}});
            folder(QStringLiteral("Multifolders"), QStringLiteral("multi"), dir->mkpath(QStringLiteral("multi")),
                   {{QStringLiteral("version"), 13}});
            // The two placeholder entries differ in the version: this one has none and counts as
            // written by an old version, the next one has version 2.
            folder(QStringLiteral("Multifolders"), QStringLiteral("placeholders"), dir->mkpath(QStringLiteral("ph")),
                   {{QStringLiteral("usePlaceholders"), true}});
            folder(QStringLiteral("Multifolders"), QStringLiteral("placeholders2"), dir->mkpath(QStringLiteral("ph2")),
                   {{QStringLiteral("usePlaceholders"), true}, {QStringLiteral("version"), 2}});
            folder(QStringLiteral("FoldersWithPlaceholders"), QStringLiteral("next"), local,
                   {{QStringLiteral("version"), 2}});
            // The version of the whole group, beside that of its folder. Nothing from this group
            // is loaded, and the end of the test expects it among the keys to delete.
            s->setValue(id + QStringLiteral("/FoldersWithPlaceholders/version"), 2);
            s->sync();
        }

        LogCapture log;
        QSignalSpy listChanged(fm, &FolderMan::folderListChanged);
        // Legacy placeholders need the suffix plug-in: suffix files, and online only at the root
        // unless a later version wrote the folder; without the plug-in they wait for it.
        const bool suffix = isVfsPluginAvailable(Vfs::WithSuffix);
        // The three are docs, movedjournal and multi; the two placeholder folders make five. The
        // entries future, windows and next are left out.
        QCOMPARE(fm->setupFolders(), suffix ? 5 : 3);
        QVERIFY(!listChanged.isEmpty());
        QStringList loaded{"docs", "movedjournal", "multi"};
        if (suffix)
            loaded << "placeholders"
                   << "placeholders2";
        QCOMPARE(fm->map().keys(), loaded);
        if (suffix) {
            Folder *placeholders = fm->folder(QStringLiteral("placeholders"));
            QCOMPARE(placeholders->definition().virtualFilesMode, Vfs::WithSuffix);
            // Only the folder an old version wrote is made online-only.
            QCOMPARE(log.count(QStringLiteral("Migrate: From usePlaceholders to PinState::OnlineOnly")), 1);
            // The empty path stands for the root of the folder.
            QCOMPARE(*placeholders->vfs().pinState(QString()), PinState::OnlineOnly);
        }
        QVERIFY(log.contains(QStringLiteral("is too new, ignoring")));
        QVERIFY(log.contains(QStringLiteral("Could not load plugin for mode")));

        // The default journal name, and the absolute one moved into the folder, stored at once.
        Folder *docs = fm->folder(QStringLiteral("docs"));
        QVERIFY(docs->definition().journalPath.startsWith(QLatin1String(".sync_")));
        Folder *movedFolder = fm->folder(QStringLiteral("movedjournal"));
        const QString newJournal = movedFolder->definition().journalPath;
        QVERIFY(newJournal.startsWith(QLatin1String(".sync_")));
        QVERIFY(!QFile::exists(oldJournal));
        // The write-ahead file beside the journal has to move with it under the new name, since
        // SQLite keeps changes there that are not yet in the main file.
        QVERIFY(QFile::exists(moved + newJournal + QStringLiteral("-wal")));
        {
            auto s = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            QCOMPARE(s->value(id + QStringLiteral("/Folders/movedjournal/journalPath")).toString(), newJournal);
            // Skipped settings stay untouched.
            QCOMPARE(s->value(id + QStringLiteral("/Folders/future/version")).toInt(), 14);
            QVERIFY(s->contains(id + QStringLiteral("/Folders/windows/localPath")));
        }

        // The too-new alias stays reserved; folders of the group "Folders" are scheduled.
        FolderDefinition definition;
        definition.alias = QStringLiteral("future");
        definition.localPath = dir->mkpath(QStringLiteral("other")) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        // The alias "future" is refused although no such folder is loaded, and the first free
        // number is used instead. Saved under "future", the new folder would overwrite the entry
        // of the later version.
        QCOMPARE(fm->addFolder(account.state, definition)->alias(), QStringLiteral("1"));
        QVERIFY(fm->scheduleQueue().contains(docs));

        // Both lists hold full key paths: the group that is too new as a whole is to be deleted,
        // and the single folder that is too new is to be ignored.
        QStringList deleteKeys, ignoreKeys;
        FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
        QCOMPARE(deleteKeys, QStringList{QStringLiteral("Accounts/%1/FoldersWithPlaceholders").arg(id)});
        QCOMPARE(ignoreKeys, QStringList{QStringLiteral("Accounts/%1/Folders/future").arg(id)});
    }

    void journalMoveFailureText()
    {
        // The move of a journal that cannot be renamed (a directory in the way) is reported.
        TestAccount account(true);
        const QString id = account.account()->id();
        const QString local = dir->mkpath(QStringLiteral("f")) + QLatin1Char('/');
        const QString oldJournal = dir->writeFile(QStringLiteral("outside/old.db"), "journal");
        {
            auto s = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            s->setValue(id + QStringLiteral("/Folders/f/localPath"), local);
            s->setValue(id + QStringLiteral("/Folders/f/targetPath"), QStringLiteral("/"));
            s->setValue(id + QStringLiteral("/Folders/f/journalPath"), oldJournal);
            s->sync();
        }
        // A directory in place of the new journal name makes the rename fail.
        FolderDefinition probe;
        probe.localPath = local;
        probe.targetPath = QStringLiteral("/");
        QDir().mkpath(local + probe.standardJournalName(account.account()));
        LogCapture log;
        // The folder is loaded even though its journal could not be moved; the loss is logged and
        // does not end the set-up.
        QCOMPARE(fm->setupFolders(), 1);
        QVERIFY(log.contains(QStringLiteral("One-time loss of sync settings possible.")));
    }

    void legacyImport()
    {
        // The settings hold no folders for this account, so set-up turns to older settings files
        // in the configuration directory.
        TestAccount account(true);
        const QString id = account.account()->id();
        const QString configDir = ConfigFile().configPath();
        QDir().mkpath(configDir);
        const QString local = dir->mkpath(QStringLiteral("legacy")) + QLatin1Char('/');
        // The extension is in capitals to show that the search for old files does not depend on
        // case.
        const QString cfg = configDir + QStringLiteral("/old.CFG");
        {
            QSettings legacy(cfg, QSettings::IniFormat);
            const QString base = QStringLiteral("Accounts/%1/Folders/A__SLASH__B/").arg(id);
            legacy.setValue(base + QStringLiteral("localPath"), local);
            legacy.setValue(base + QStringLiteral("targetPath"), QStringLiteral("/"));
            legacy.setValue(base + QStringLiteral("journalPath"), QStringLiteral(".sync_legacy.db"));
            legacy.setValue(base + QStringLiteral("blackList"), QStringList{QStringLiteral("/Photos/")});
            // An entry without a journal path is not imported, which is why setupFolders() returns
            // 1 for the two entries of this file.
            const QString incomplete = QStringLiteral("Accounts/%1/Folders/nojournal/").arg(id);
            legacy.setValue(incomplete + QStringLiteral("localPath"), local);
            legacy.setValue(incomplete + QStringLiteral("targetPath"), QStringLiteral("/"));
        }
        // Opening the file for writing is enough to create it with no content. It must be skipped
        // with a log message and not disturb the import of the other file.
        QFile(configDir + QStringLiteral("/empty.cfg")).open(QIODevice::WriteOnly);

        LogCapture log;
        QCOMPARE(fm->setupFolders(), 1);
        QVERIFY(log.contains(QStringLiteral("empty file:")));
        // The imported folder is looked up by the group name as it stands in the old file, not by
        // "A/B".
        Folder *folder = fm->folder(QStringLiteral("A__SLASH__B"));
        QVERIFY(folder);
        bool ok = false;
        // The excluded paths move from the settings into the folder's journal and lose their
        // leading slash there: "/Photos/" becomes "Photos/".
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                 QStringList{QStringLiteral("Photos/")});
        // After the import the list is gone from the old file. A new QSettings object is used to
        // look, as the one that wrote the keys has ended with its block.
        QVERIFY(!QSettings(cfg, QSettings::IniFormat)
                         .contains(QStringLiteral("Accounts/%1/Folders/A__SLASH__B/blackList").arg(id)));
        // The configuration directory is not part of the scratch directory, so these files would
        // stay and be found by the set-up of a later test.
        QFile::remove(cfg);
        QFile::remove(configDir + QStringLiteral("/empty.cfg"));
    }

    void ensureJournalGone()
    {
        // A journal that does not exist counts as gone.
        QVERIFY(FolderMan::ensureJournalGone(dir->filePath(QStringLiteral("none.db"))));
        if (geteuid() == 0)
            QSKIP("root removes files of read-only directories");
        const QString locked = dir->mkpath(QStringLiteral("locked"));
        const QString journal = dir->writeFile(QStringLiteral("locked/.sync_x.db"), "x");
        const auto readOnly = QFile::ReadOwner | QFile::ExeOwner;
        const auto writable = readOnly | QFile::WriteOwner;
        // On Unix, removing a file needs write permission on its directory, so locking the
        // directory is what makes the removal fail.
        QFile::setPermissions(locked, readOnly);
        // Retry after the user freed the file, then abort.
        int asked = 0;
        // Plays the user: it makes the directory writable and answers true, which asks for another
        // try. A wrong path would answer false and so make the call fail.
        FolderMan::setJournalPrompt([&](const QString &path) {
            ++asked;
            QFile::setPermissions(locked, writable);
            return path == journal;
        });
        QVERIFY(FolderMan::ensureJournalGone(journal));
        QCOMPARE(asked, 1);
        QVERIFY(!QFile::exists(journal));

        dir->writeFile(QStringLiteral("locked/.sync_x.db"), "x");
        QFile::setPermissions(locked, readOnly);
        // The answer false gives up, and the caller learns that the journal is still there.
        FolderMan::setJournalPrompt([](const QString &) { return false; });
        QVERIFY(!FolderMan::ensureJournalGone(journal));
        // Without write permission the scratch directory could not be emptied at the end of the
        // test.
        QFile::setPermissions(locked, writable);
    }

    // --- scheduling ---

    void startDelay_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("since");
        QTest::addColumn<bool>("immediate");
        QTest::addColumn<qint64>("delay");
        // The duration -1 stands for "no run yet" and is turned into nullopt by the test, which
        // leads to the shortest delay, 100 ms.
        QTest::newRow("no last run") << qint64(-1) << qint64(0) << false << qint64(100);
        // The delays follow 50 times the square root of the last duration in milliseconds. Here
        // that is 50 * 1 = 50, raised to the minimum of 100.
        QTest::newRow("1 ms run, just ended") << qint64(1) << qint64(0) << false << qint64(100);
        // The square root of 1000 is about 31.62, times 50 gives 1581.
        QTest::newRow("1 s run") << qint64(1000) << qint64(0) << false << qint64(1581);
        QTest::newRow("10 s run") << qint64(10000) << qint64(0) << false << qint64(5000);
        QTest::newRow("60 s run") << qint64(60000) << qint64(0) << false << qint64(12247);
        // 24 minutes are 1440000 ms with the square root 1200, so the formula reaches 60000
        // exactly.
        QTest::newRow("24 min run: the cap") << qint64(24 * 60000) << qint64(0) << false << qint64(60000);
        // Time already passed is taken off: 5000 - 3000 leaves 2000. In the next row 5000 - 10000
        // would be negative and 1 is used, so the minimum of 100 applies to the pause and not to
        // what is left of it.
        QTest::newRow("10 s run ended 3 s ago") << qint64(10000) << qint64(3000) << false << qint64(2000);
        QTest::newRow("10 s run ended 10 s ago") << qint64(10000) << qint64(10000) << false << qint64(1);
        QTest::newRow("immediate") << qint64(10000) << qint64(0) << true << qint64(0);
    }
    void startDelay()
    {
        QFETCH(qint64, duration);
        QFETCH(qint64, since);
        QFETCH(bool, immediate);
        QFETCH(qint64, delay);
        const auto last = duration < 0 ? std::nullopt : std::optional<qint64>(duration);
        QCOMPARE(FolderMan::startDelay(last, since, immediate), delay);
    }

    // The first two failures cause no wait. After that the wait grows in steps, 10 s from the
    // third, 30 s from the fifth and 60 s at the seventh.
    void backoff_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("delay");
        QTest::newRow("2 failures") << 2 << qint64(0);
        QTest::newRow("3 failures") << 3 << qint64(10000);
        QTest::newRow("4 failures") << 4 << qint64(10000);
        QTest::newRow("5 failures") << 5 << qint64(30000);
        QTest::newRow("6 failures") << 6 << qint64(30000);
        QTest::newRow("7 failures") << 7 << qint64(60000);
    }
    void backoff()
    {
        QFETCH(int, failures);
        QFETCH(qint64, delay);
        TestAccount account;
        Folder *folder = addFolder(account, QStringLiteral("a"));
        clock->history[folder].failures = failures;
        fm->scheduleFolder(folder);
        // With no back-off the folder is in the queue at once, and the rest of the test, which is
        // about delayed calls, does not apply.
        if (delay == 0) {
            QCOMPARE(fm->scheduleQueue(), QList<Folder *>{folder});
            return;
        }
        QVERIFY(fm->scheduleQueue().isEmpty());
        // With a delay of 10 s the first call is due at 10000 and the second, asked for at 5000,
        // at 15000. The advance to 10000 queues the folder, and the one to 20000 runs the second
        // call, which must not queue it twice.
        clock->advance(delay / 2);
        fm->scheduleFolder(folder); // a second delayed enqueue
        clock->advance(delay / 2);
        QCOMPARE(fm->scheduleQueue(), QList<Folder *>{folder});
        clock->advance(delay);
        QCOMPARE(fm->scheduleQueue(), QList<Folder *>{folder});
        QCOMPARE(clock->pendingCalls(), 0);

        // A delayed enqueue of a folder removed meanwhile does nothing.
        fm->unloadAndDeleteAllFolders();
        Folder *other = addFolder(account, QStringLiteral("b"));
        clock->history[other].failures = failures;
        fm->scheduleFolder(other);
        fm->removeFolder(other);
        clock->advance(delay);
        QVERIFY(fm->scheduleQueue().isEmpty());
    }

    void queueOrderAndStartTimer()
    {
        TestAccount account;
        Folder *a = addFolder(account, QStringLiteral("a"));
        Folder *b = addFolder(account, QStringLiteral("b"));
        QVERIFY(armedDelay() < 0); // empty queue, nothing armed
        fm->scheduleFolder(a);
        fm->scheduleFolder(b);
        // Asking again for a folder already in the queue neither adds it twice nor moves it, so a
        // stays in front of b.
        fm->scheduleFolder(a);
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *>{a, b}));
        QCOMPARE(armedDelay(), 100);
        // Moves b to the front; its old place in the queue is given up, so there are still two
        // entries.
        fm->scheduleFolderNext(b);
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *>{b, a}));

        // An armed timer keeps its delay; the immediate mark is used by the next computation.
        fm->scheduleFolderForImmediateSync(a);
        QCOMPARE(armedDelay(), 100);
        // Stopping the timer forces a new computation, which finds the immediate mark and gives 0
        // in place of 100.
        fm->_startScheduledSyncTimer.stop();
        fm->startScheduledSyncSoon();
        QCOMPARE(armedDelay(), 0);

        // Sync switched off: the queue waits; switched on, it starts again.
        fm->_startScheduledSyncTimer.stop();
        fm->setSyncEnabled(false);
        // Called directly, as if the timer had gone off: with sync disabled no folder may be taken
        // from the queue.
        fm->slotStartScheduledFolderSync();
        QCOMPARE(fm->scheduleQueue().size(), 2);
        fm->setSyncEnabled(true);
        // Back at 100, which shows that the immediate mark served for one start and was then used
        // up.
        QCOMPARE(armedDelay(), 100);

        // A folder outside the map that its owner deletes leaves the queue.
        FolderDefinition definition;
        definition.alias = QStringLiteral("outside");
        definition.localPath = dir->mkpath(QStringLiteral("outside")) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        // This folder belongs to the test and is not in the manager's map, so the manager learns
        // of its end through the object itself and not through removeFolder().
        auto outside = std::make_unique<Folder>(definition, account.state, std::make_unique<VfsOff>());
        fm->scheduleFolder(outside.get());
        QCOMPARE(fm->scheduleQueue().size(), 3);
        outside.reset();
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *>{b, a}));
        // Detaching a folder outside the map that shares an alias leaves the map's folder alone.
        definition.alias = QStringLiteral("a");
        // Has the same alias as the folder a in the map. Detaching must compare the objects; going
        // by the alias would remove the wrong one.
        outside = std::make_unique<Folder>(definition, account.state, std::make_unique<VfsOff>());
        fm->scheduleFolder(outside.get());
        fm->detachFolder(outside.get());
        QCOMPARE(fm->folder(QStringLiteral("a")), a);
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *>{b, a}));
        outside.reset();

        // A folder that cannot sync is not queued.
        fm->unloadAndDeleteAllFolders();
        Folder *paused = addFolder(account, QStringLiteral("p"));
        paused->setSyncPaused(true);
        fm->scheduleFolder(paused);
        QVERIFY(fm->scheduleQueue().isEmpty());
    }

    // Every run goes through the queue: one at a time, the running folder known to the manager.
    void oneSyncAtATime()
    {
        // Two folders sync the same server directory to different local ones, which makes it easy
        // to see at the end that both runs really took place.
        TestAccount account;
        account.server->files().insertFile(QStringLiteral("x.txt"), "x");
        Folder *a = addFolder(account, QStringLiteral("a"));
        Folder *b = addFolder(account, QStringLiteral("b"));
        QSignalSpy finishedA(a, &Folder::syncFinished);
        QSignalSpy finishedB(b, &Folder::syncFinished);
        // The listing of a's run waits, so that b is asked to start while a runs.
        const int stall = account.server->faults.addActions("PROPFIND", QStringLiteral("*"), {.delayMs = 300}, 1);
        Q_UNUSED(stall)

        fm->scheduleFolder(a);
        fm->scheduleFolder(b);
        QVERIFY(fireStart());
        // The manager names the current folder as soon as it has started it, while the folder
        // reports a running sync later; hence the waiting check below.
        QCOMPARE(fm->currentSyncFolder(), a);
        QTRY_VERIFY(a->isSyncRunning());
        QVERIFY(fm->anySyncRunning());
        // An ETag change of b schedules it again: it is queued, not started.
        fm->scheduleFolder(b);
        // No timer is armed while a runs, even though b is waiting. Calling the slot directly must
        // not start b either.
        QVERIFY(!fireStart());
        fm->slotStartScheduledFolderSync();
        QVERIFY(!b->isSyncRunning());
        QCOMPARE(fm->scheduleQueue(), QList<Folder *>{b});

        QTRY_COMPARE(finishedA.size(), 1);
        // When the signal arrives the manager has let go of a and armed the timer for the waiting
        // b, so the next start can be fired without scheduling again.
        QVERIFY(fm->currentSyncFolder() == nullptr);
        QVERIFY(fireStart());
        QCOMPARE(fm->currentSyncFolder(), b);
        QTRY_COMPARE(finishedB.size(), 1);
        QVERIFY(QFile::exists(a->path() + QStringLiteral("x.txt")));
        QVERIFY(QFile::exists(b->path() + QStringLiteral("x.txt")));
        QCOMPARE(fm->_lastSyncedFolder.data(), b);
    }

    void scheduledWhileFailing_data()
    {
        // The two rows use the two ways of asking for a folder again: scheduleFolder() and
        // scheduleFolderNext().
        QTest::addColumn<bool>("front");
        QTest::newRow("queued") << false;
        QTest::newRow("front of the queue") << true;
    }
    // A run asked for again while it fails keeps its errors: it ends failed, counts for the
    // back-off, and the run it queued starts afresh.
    void scheduledWhileFailing()
    {
        QFETCH(bool, front);
        TestAccount account;
        // A server without space for the upload fails the run while it goes on.
        const int fault = account.server->faults.addStatus("PUT", QStringLiteral("*"), 507);
        Folder *a = addFolder(account, QStringLiteral("a"));
        QFile upload(dir->writeFile(QStringLiteral("a/up.txt"), "up"));
        QVERIFY(upload.open(QIODevice::ReadWrite));
        QVERIFY(upload.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        upload.close();
        QSignalSpy finished(a, &Folder::syncFinished);
        int scheduledWhileRunning = 0;
        // An error reported during the run is the moment to ask for the folder again. Errors
        // reported when no run is going on are ignored, since scheduling then would not test the
        // case.
        const auto connection = connect(ProgressDispatcher::instance(), &ProgressDispatcher::syncError, this, [&] {
            if (!a->isSyncRunning())
                return;
            ++scheduledWhileRunning;
            front ? fm->scheduleFolderNext(a) : fm->scheduleFolder(a);
        });
        fm->scheduleFolder(a);
        QVERIFY(fireStart());
        QTRY_COMPARE(finished.size(), 1);
        // The connected function uses local variables by reference, and its context, the test
        // object, lives on after this test.
        disconnect(connection);
        // Guards against an empty success: without it the test could pass although no error came
        // up during the run.
        QVERIFY(scheduledWhileRunning > 0);
        QCOMPARE(a->syncResult().status(), SyncResult::Error);
        QVERIFY(!a->syncResult().errorStrings().isEmpty());
        // The failed run counts once, and the request made while it ran has left the folder in the
        // queue exactly once.
        QCOMPARE(a->failedSyncsInARow(), 1);
        QCOMPARE(fm->scheduleQueue(), QList<Folder *>{a});

        account.server->faults.remove(fault);
        a->slotWipeErrorBlacklist();
        QVERIFY(fireStart());
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(a->syncResult().status(), SyncResult::Success);
        QCOMPARE(a->failedSyncsInARow(), 0);
    }

    // A restart asked for during a run happens when the run ends, without waiting for an ETag job.
    void restartAfterRun()
    {
        TestAccount account;
        Folder *a = addFolder(account, QStringLiteral("a"));
        QSignalSpy finished(a, &Folder::syncFinished);
        fm->scheduleFolder(a);
        QVERIFY(fireStart());
        // The folder has been started, so the request has to be remembered until its run is over.
        fm->slotScheduleAppRestart();
        fm->slotRunOneEtagJob(); // no job, but a sync runs: no restart yet
        QCOMPARE(restarts, 0);
        QTRY_COMPARE(finished.size(), 1);
        // The end of the run alone sets off the restart, and it does so once.
        QCOMPARE(restarts, 1);
    }

    void etagJobsOneAtATime()
    {
        TestAccount account;
        // Requests that get no answer keep the ETag jobs unfinished, so the test can see which one
        // is under way.
        account.server->faults.addActions("PROPFIND", QStringLiteral("*"), {.stall = true});
        Folder *a = addFolder(account, QStringLiteral("a"));
        Folder *b = addFolder(account, QStringLiteral("b"));
        // b asks first, yet a's job is expected to run first: the order of asking does not decide.
        // Both folders hold a job at this point, but the manager sends one at a time.
        b->slotRunEtagJob();
        a->slotRunEtagJob();
        QVERIFY(a->pendingEtagJob() && b->pendingEtagJob());
        QTRY_COMPARE(fm->_runningEtagJob.data(), a->pendingEtagJob());
        // Gives b's job a chance to start beside the first one, which it must not take.
        QCoreApplication::processEvents();
        QCOMPARE(fm->_runningEtagJob.data(), a->pendingEtagJob());
        // Deleting the running job stands for its end and must let the manager go on to b's.
        delete a->pendingEtagJob();
        QTRY_COMPARE(fm->_runningEtagJob.data(), b->pendingEtagJob());

        // No poll for a queued folder, nor before the poll interval passed since its last run.
        LogCapture log;
        // The folder's last run is made to look 29 s old, which is still within the poll interval.
        clock->history[a].sinceLastSync = 29000;
        fm->runEtagJobIfPossible(a);
        QVERIFY(log.contains(QStringLiteral("Polltime not reached")));
        fm->scheduleFolder(b);
        fm->runEtagJobIfPossible(b);
        QVERIFY(log.contains(QStringLiteral("Folder is already scheduled")));
    }

    void periodicCheck_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("since");
        QTest::addColumn<bool>("scheduled");
        QTest::newRow("quiet") << 0 << qint64(60000) << false;
        // Two hours are 7200000 ms, so this is one millisecond more: a folder without failures is
        // then synced even if nothing is known to have changed.
        QTest::newRow("forced after 2 h") << 0 << qint64(7200001) << true;
        // The limit itself does not count: after one failure 10000 ms are not enough, while 10001
        // are. After two failures the wait is a minute.
        QTest::newRow("1 failure, 10 s") << 1 << qint64(10000) << false;
        QTest::newRow("1 failure, 10.001 s") << 1 << qint64(10001) << true;
        QTest::newRow("2 failures, 59 s") << 2 << qint64(59000) << false;
        QTest::newRow("2 failures, 61 s") << 2 << qint64(61000) << true;
        QTest::newRow("3 failures: no retry") << 3 << qint64(61000) << false;
    }
    void periodicCheck()
    {
        QFETCH(int, failures);
        QFETCH(qint64, since);
        QFETCH(bool, scheduled);
        TestAccount account;
        Folder *a = addFolder(account, QStringLiteral("a"));
        // Filled by position: time since the last run, its duration, failures in a row.
        clock->history[a] = {since, 1000, failures};
        fm->slotScheduleFolderByTime();
        // Long enough for a back-off to end. With three failures an enqueue would be held back for
        // 10 s and still show up by now, so a missing folder means that no retry was asked for.
        clock->advance(60000);
        QCOMPARE(fm->scheduleQueue().contains(a), scheduled);
    }

    void accountStateChanges()
    {
        TestAccount account;
        // The listings do not finish, so the run of a can end here only through the loss of the
        // connection.
        account.server->faults.addActions("PROPFIND", QStringLiteral("*"), {.stall = true});
        // The account is not managed, so the signal is connected by hand; the last line of the
        // test takes the connection away again.
        connect(account.state, &AccountState::stateChanged, fm, &FolderMan::slotAccountStateChanged);
        Folder *a = addFolder(account, QStringLiteral("a"));
        Folder *b = addFolder(account, QStringLiteral("b"));
        QSignalSpy finished(a, &Folder::syncFinished);
        fm->scheduleFolder(a);
        fm->scheduleFolder(b);
        QVERIFY(fireStart());
        QTRY_VERIFY(a->isSyncRunning());

        account.state->setState(AccountState::Disconnected);
        // Losing the connection empties the queue, which still held b, and the run of a is ended
        // although its request got no answer.
        QVERIFY(fm->scheduleQueue().isEmpty());
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!a->isSyncRunning());

        // The requests must be answered again before the account comes back, since that schedules
        // its folders.
        account.server->faults.clear();
        account.state->setState(AccountState::Connected);
        // Both folders return to the queue: b, which had not started, and a, whose run was cut
        // off.
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *>{a, b}));
        disconnect(account.state, nullptr, fm, nullptr);
    }

    // --- push notices ---

    void pushNotices()
    {
        TestAccount account;
        TestAccount other;
        // With sync off the queue fills but nothing is taken from it, so its content shows exactly
        // which folders a notice reached.
        fm->setSyncEnabled(false);
        Folder *a = addFolder(account, QStringLiteral("a"));
        Folder *b = addFolder(account, QStringLiteral("b"));
        Folder *c = addFolder(other, QStringLiteral("c"));

        // A notice without file ids concerns all folders of the account; c belongs to the other
        // account and stays out.
        fm->slotProcessFilesPushNotification(account.account().data());
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *>{a, b}));

        // Unloading also empties the queue, so the second part starts from nothing with new folder
        // objects.
        fm->unloadAndDeleteAllFolders();
        a = addFolder(account, QStringLiteral("a"));
        b = addFolder(account, QStringLiteral("b"));
        c = addFolder(other, QStringLiteral("c"));
        // The ids 11 and 22 are those of the folders' root directories on the server, which a
        // notice is matched against.
        a->rootFileIdReceivedFromSyncEngine(11, "inst");
        b->rootFileIdReceivedFromSyncEngine(22, "inst");
        // An empty list of ids matches no folder, so it must not be taken for a notice about
        // everything.
        fm->slotProcessFileIdsPushNotification(account.account().data(), {});
        QVERIFY(fm->scheduleQueue().isEmpty());
        fm->slotProcessFileIdsPushNotification(account.account().data(), {22});
        QCOMPARE(fm->scheduleQueue(), QList<Folder *>{b});
        // A folder whose root id is not known yet takes every notice of its account.
        fm->slotProcessFileIdsPushNotification(other.account().data(), {99});
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *>{b, c}));
    }

    // --- list operations, path checks, status ---

    // Relative to the scratch folder, which holds the folders "sync" and "sync2".
    void folderForPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("alias");

        QTest::newRow("the folder itself") << "sync"
                                           << "sync";
        QTest::newRow("the folder with a slash") << "sync/"
                                                 << "sync";
        QTest::newRow("a file below") << "sync/a/b.txt"
                                      << "sync";
        // "sync" is also the beginning of "sync2/a", so a match has to end at a slash or at the
        // end of the path.
        QTest::newRow("a name that begins with the other's") << "sync2/a"
                                                             << "sync2";
        QTest::newRow("the other folder itself") << "sync2"
                                                 << "sync2";
        QTest::newRow("a sibling beginning alike") << "sync3/a"
                                                   << "";
        QTest::newRow("a prefix of the name") << "syn"
                                              << "";
        QTest::newRow("another case") << "Sync/a"
                                      << "";
        // Resolves to the scratch directory itself, which lies above both folders and belongs to
        // neither.
        QTest::newRow("the folder above") << "sync/.."
                                          << "";
        QTest::newRow("a dot part") << "sync/./a"
                                    << "sync";
        QTest::newRow("up into the other") << "sync/../sync2/a"
                                           << "sync2";
        // "sync/a/../../x" goes up twice and becomes "x", next to the two folders.
        QTest::newRow("up out of both") << "sync/a/../../x"
                                        << "";
        QTest::newRow("a doubled slash") << "sync//a"
                                         << "sync";
        // Three dots are an ordinary file name, unlike "." and "..", and so is a name like "..a"
        // in the next row.
        QTest::newRow("a name of dots") << "sync/.../a"
                                        << "sync";
        QTest::newRow("a name beginning with dots") << "sync/..a"
                                                    << "sync";
    }

    void folderForPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, alias);
        TestAccount account;
        fm->setSyncEnabled(false);
        addFolder(account, QStringLiteral("sync"));
        addFolder(account, QStringLiteral("sync2"));
        // The scratch path is cleaned, but the row's part is added as it is, so that dots and
        // doubled slashes reach folderForPath() unresolved.
        const QString full = QDir::cleanPath(dir->path()) + QLatin1Char('/') + path;
        Folder *found = fm->folderForPath(full);
        QCOMPARE(found ? found->alias() : QString(), alias);
        // A caller that has made the path clean itself, as the file-manager socket does, gets the
        // same folder from the search that does not check it again.
        QCOMPARE(fm->folderForCleanPath(QDir::cleanPath(full)), found);
    }

    void aliasesAndLookups()
    {
        TestAccount account;
        fm->setSyncEnabled(false);
        QCOMPARE(addFolder(account, QStringLiteral("1"))->alias(), QStringLiteral("1"));
        QCOMPARE(addFolder(account, QStringLiteral("2"))->alias(), QStringLiteral("2"));
        FolderDefinition definition;
        definition.localPath = dir->mkpath(QStringLiteral("n")) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        definition.alias = QStringLiteral("1");
        // "1" is taken and so is "2", which makes "3" the next free number. A definition without
        // an alias, as below, is numbered in the same way and gets "4".
        QCOMPARE(fm->addFolder(account.state, definition)->alias(), QStringLiteral("3"));
        definition.alias = QString();
        definition.localPath = dir->mkpath(QStringLiteral("m")) + QLatin1Char('/');
        QCOMPARE(fm->addFolder(account.state, definition)->alias(), QStringLiteral("4"));

        Folder *sync = addFolder(account, QStringLiteral("sync"), QStringLiteral("/Photos"));
        QCOMPARE(fm->folderForPath(sync->cleanPath()), sync);
        QCOMPARE(fm->folderForPath(sync->cleanPath() + QStringLiteral("/")), sync);
        QCOMPARE(fm->folderForPath(sync->cleanPath() + QStringLiteral("/x/y")), sync);
        QCOMPARE(fm->folderForPath(sync->cleanPath() + QStringLiteral("2/x")), nullptr);
        QCOMPARE(fm->folder(QString()), nullptr);

        dir->writeFile(QStringLiteral("sync/a/b.txt"), "b");
        // The folder syncs "/Photos", so that part is replaced by the local path: "Photos/a/b.txt"
        // becomes "a/b.txt" inside the folder. The missing leading slash makes no difference.
        QCOMPARE(fm->localFilesForServerPath(QStringLiteral("Photos/a/b.txt")),
                 QStringList{sync->cleanPath() + QStringLiteral("/a/b.txt")});
        // Lies outside "/Photos", the one remote path synced here, so it has no local file.
        QVERIFY(fm->localFilesForServerPath(QStringLiteral("/Other/a/b.txt")).isEmpty());
    }

    void pathValidity()
    {
        TestAccount account;
        fm->setSyncEnabled(false);
        Folder *sync = addFolder(account, QStringLiteral("sync"));
        const QString inside = dir->mkpath(QStringLiteral("sync/inner"));
        QUrl url = account.account()->url();
        // The user name is part of what identifies an account in these checks: the same path is
        // judged differently below once the name is changed.
        url.setUserName(account.account()->credentials()->user());

        // The directory need not exist yet, as its parent does and is not synced.
        QCOMPARE(fm->checkPathValidityForNewFolder(dir->filePath(QStringLiteral("New")), url).first, FolderMan::Valid);
        QCOMPARE(fm->checkPathValidityForNewFolder(inside, url).first, FolderMan::InsideSyncFolder);
        QCOMPARE(fm->checkPathValidityForNewFolder(sync->cleanPath() + QStringLiteral("/missing"), url).first,
                 FolderMan::InvalidPath);
        QCOMPARE(fm->checkPathValidityForNewFolder(dir->path(), url).first, FolderMan::ContainsSyncFolder);
        // The folder's own journal lies in this directory and makes the path invalid before
        // accounts are compared. The files are removed next so that the comparison itself can be
        // tested.
        QCOMPARE(fm->checkPathValidityForNewFolder(sync->cleanPath(), url).first, FolderMan::InvalidPath);
        for (const QString &journal :
             QDir(sync->cleanPath()).entryList({QStringLiteral(".sync_*")}, QDir::Hidden | QDir::Files))
            QFile::remove(sync->cleanPath() + QLatin1Char('/') + journal);
        QCOMPARE(fm->checkPathValidityForNewFolder(sync->cleanPath(), url).first, FolderMan::SameFolderSameAccount);
        url.setUserName(QStringLiteral("someoneelse"));
        // With another user it is a different account, and two accounts may share a local
        // directory.
        QCOMPARE(fm->checkPathValidityForNewFolder(sync->cleanPath(), url).first, FolderMan::Valid);
        QVERIFY(FolderMan::pathValidityMessage(dir->writeFile(QStringLiteral("file")))
                        .contains(QStringLiteral("isn't a folder")));

        const QString base = dir->mkpath(QStringLiteral("Sync"));
        // The directory exists, so the flag false leads to the next free name, "Sync2". With true
        // an existing directory is acceptable and the name stays.
        QCOMPARE(fm->findFreeLocalFolderPath(base, url, false), base + QStringLiteral("2"));
        QCOMPARE(fm->findFreeLocalFolderPath(base, url, true), base);
        // A path inside a synced folder comes back unchanged; no number at its end would take it
        // out of that folder.
        QCOMPARE(fm->findFreeLocalFolderPath(inside + QStringLiteral("/x"), url, false), inside + QStringLiteral("/x"));

        // Two journals in one directory, with the two forms of name, mean that it does not belong
        // to a single account.
        dir->writeFile(QStringLiteral("two/.sync_a.db"));
        dir->writeFile(QStringLiteral("two/._sync_b.db"));
        QVERIFY(!FolderMan::checkPathLinkedToOneAccount(dir->filePath(QStringLiteral("two"))));
        QVERIFY(bool(FolderMan::checkPathLinkedToOneAccount(dir->filePath(QStringLiteral("sync")))));
    }

    void overallStatus_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("overall");
        QTest::newRow("none") << QList<int>{} << int(SyncResult::Undefined);
        // A single folder has its own rules: undefined counts as an error here, and a problem in
        // the next row as success.
        QTest::newRow("one undefined") << QList<int>{SyncResult::Undefined} << int(SyncResult::Error);
        QTest::newRow("one problem") << QList<int>{SyncResult::Problem} << int(SyncResult::Success);
        // With several folders the most pressing state wins: an error outweighs a running sync,
        // and a running sync outweighs success.
        QTest::newRow("running and failed")
                << QList<int>{SyncResult::SyncRunning, SyncResult::Error} << int(SyncResult::Error);
        QTest::newRow("not started twice")
                << QList<int>{SyncResult::NotYetStarted, SyncResult::NotYetStarted} << int(SyncResult::NotYetStarted);
        QTest::newRow("good and running")
                << QList<int>{SyncResult::Success, SyncResult::SyncRunning} << int(SyncResult::SyncRunning);
        // A requested abort is shown as paused, and that outweighs the folder that is in order.
        QTest::newRow("aborted and good")
                << QList<int>{SyncResult::SyncAbortRequested, SyncResult::Success} << int(SyncResult::Paused);
    }
    void overallStatus()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, overall);
        TestAccount account;
        fm->setSyncEnabled(false);
        QList<Folder *> folders;
        for (int status : statuses) {
            // Numbers from 10 on give the folders distinct aliases and local directories.
            Folder *f = addFolder(account, QString::number(folders.size() + 10));
            f->setSyncStatus(SyncResult::Status(status));
            folders.append(f);
        }
        SyncResult::Status status;
        // Starts as true, so the check for false below shows that the call really sets it.
        bool conflicts = true;
        const ProgressInfo *progress = nullptr;
        FolderMan::overallSyncStatus(folders, &status, &conflicts, &progress);
        QCOMPARE(int(status), overall);
        QVERIFY(!conflicts);
    }

    void overallStatusText()
    {
        // The arguments after the status are whether there are conflicts and whether sync is
        // paused.
        QCOMPARE(FolderMan::overallSyncStatusText(SyncResult::Undefined, false, false),
                 QStringLiteral("Undefined state."));
        QCOMPARE(FolderMan::overallSyncStatusText(SyncResult::Success, false, true),
                 QStringLiteral("Last sync was successful. (Sync is paused)"));
        QCOMPARE(FolderMan::overallSyncStatusText(SyncResult::Problem, true, false),
                 QStringLiteral("Sync finished with unresolved conflicts."));
        // An error has no text of its own here. When paused, the suffix alone remains, with its
        // leading space.
        QCOMPARE(FolderMan::overallSyncStatusText(SyncResult::Error, false, false), QString());
        QCOMPARE(FolderMan::overallSyncStatusText(SyncResult::Error, false, true), QStringLiteral(" (Sync is paused)"));
        QCOMPARE(FolderMan::overallSyncStatusText(SyncResult::SyncRunning, false, false),
                 QStringLiteral("Sync is running."));
    }

    // --- removal and wipe ---

    // The journal of a folder removed while it runs goes only once that run has ended, not when
    // a download on demand ends meanwhile.
    void removeRunningFolder()
    {
        TestAccount account;
        const int stall = account.server->faults.addActions("PROPFIND", QStringLiteral("*"), {.delayMs = 300}, 1);
        Q_UNUSED(stall)
        Folder *a = addFolder(account, QStringLiteral("a"));
        Folder *b = addFolder(account, QStringLiteral("b"));
        // Read while the folder exists, since the path is needed after the folder has been
        // deleted.
        const QString journal = a->journalDb()->databaseFilePath();
        QPointer<Folder> guard(a);
        QSignalSpy finishedB(b, &Folder::syncFinished);
        fm->scheduleFolder(a);
        fm->scheduleFolder(b);
        QVERIFY(fireStart());
        // Waits for the engine itself to run, so that the removal falls into the middle of a sync.
        QTRY_VERIFY(a->syncEngine().isSyncRunning());
        QVERIFY(QFile::exists(journal));

        fm->removeFolder(a);
        QCOMPARE(fm->map().keys(), QStringList{QStringLiteral("b")});
        // Stands for a download on demand that ends now. It must not be mistaken for the end of
        // the run, which would delete the folder and its journal too early.
        Q_EMIT a->vfs().doneHydrating();
        QCoreApplication::processEvents();
        QVERIFY(guard);
        QVERIFY(QFile::exists(journal));
        // The pointer turns null when the folder object is deleted, and by then the journal file
        // has to be gone as well.
        QTRY_VERIFY(!guard);
        QVERIFY(!QFile::exists(journal));
        QVERIFY(fm->currentSyncFolder() == nullptr);
        // The end of the removed folder's run has armed the timer for b, so the queue goes on.
        QVERIFY(fireStart());
        QTRY_COMPARE(finishedB.size(), 1);
    }

    // A wiped folder that runs loses its tree only once its run ended, whatever download on demand
    // ends meanwhile; the order ends after that, once.
    void wipeRunningFolder()
    {
        TestAccount account;
        account.server->faults.addActions("PROPFIND", QStringLiteral("*"), {.delayMs = 300}, 1);
        Folder *a = addFolder(account, QStringLiteral("a"));
        const QString data = dir->writeFile(QStringLiteral("a/data.txt"), "a");
        QSignalSpy done(fm, &FolderMan::wipeDone);
        fm->scheduleFolder(a);
        QVERIFY(fireStart());
        QTRY_VERIFY(a->syncEngine().isSyncRunning());

        fm->slotWipeFolderForAccount(account.state);
        // The folder leaves the map at once, while its files and the closing signal wait for the
        // run to end.
        QVERIFY(fm->map().isEmpty());
        Q_EMIT a->vfs().doneHydrating();
        QCoreApplication::processEvents();
        QVERIFY(done.isEmpty());
        QVERIFY(QFile::exists(data));
        QTRY_COMPARE(done.size(), 1);
        // The second value of the signal tells whether everything could be removed.
        QCOMPARE(done.first().at(1).toBool(), true);
        QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("a"))));
        QVERIFY(fm->currentSyncFolder() == nullptr);
        // Objects deleted late could still raise signals that end the wipe again, so they are
        // destroyed before the final count.
        NetworkTest::flushDeferredDeletes();
        QCOMPARE(done.size(), 1);
    }

    // The wipe reports whether every folder went, and leaves a tree another folder uses.
    void wipeForAccount()
    {
        TestAccount wiped;
        TestAccount kept;
        fm->setSyncEnabled(false);
        Folder *a = addFolder(wiped, QStringLiteral("a"));
        Folder *b = addFolder(wiped, QStringLiteral("b"));
        dir->writeFile(QStringLiteral("a/data.txt"), "a");
        dir->writeFile(QStringLiteral("b/data.txt"), "b");
        FolderDefinition shared;
        shared.alias = QStringLiteral("shared");
        // Uses the same local directory as b but belongs to the account that is kept, so wiping
        // the first account must not delete these files.
        shared.localPath = b->path();
        shared.targetPath = QStringLiteral("/");
        QVERIFY(fm->addFolder(kept.state, shared));

        QSignalSpy done(fm, &FolderMan::wipeDone);
        fm->slotWipeFolderForAccount(wiped.state);
        // No folder is running, so the wipe is complete when the call returns and no waiting is
        // needed.
        QCOMPARE(done.size(), 1);
        // Leaving b's tree in place for the other account does not count as a failure.
        QCOMPARE(done.first().at(1).toBool(), true);
        QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("a"))));
        QVERIFY(QFile::exists(dir->filePath(QStringLiteral("b/data.txt"))));
        QCOMPARE(fm->map().keys(), QStringList{QStringLiteral("shared")});
        Q_UNUSED(a)

        // The first folder's tree cannot be removed, the last one's can: the wipe failed.
        fm->unloadAndDeleteAllFolders();
        addFolder(wiped, QStringLiteral("c"));
        addFolder(wiped, QStringLiteral("d"));
        QStringList removed;
        // Replaces the deletion of directories: it records the name and reports failure for "c",
        // which the file system could not be made to do as simply.
        fm->setTreeRemover([&removed](const QString &path) {
            removed.append(QFileInfo(path).fileName());
            return !path.endsWith(QLatin1String("/c"));
        });
        done.clear();
        fm->slotWipeFolderForAccount(wiped.state);
        // Taken back before the test ends, because the function refers to the local list.
        fm->setTreeRemover({});
        // The failure of "c" does not stop the wipe, as "d" is still tried. The result is false
        // although the last removal succeeded.
        QCOMPARE(removed, (QStringList{"c", "d"}));
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(1).toBool(), false);
    }

    // --- the socket API ---

    // File managers learn the folders as they become able or unable to sync, get the status of
    // their files pushed and their views updated, until the folder goes.
    void socketApiFollowsTheFolders()
    {
        QVERIFY(fm->socketApi()->isListening());
        TestAccount account;
        ParvellTest::SocketApiClient client(fm->socketApi()->socketPath());
        // There are no folders yet, so a client that has just connected is told of none.
        QVERIFY(client.linesBeforeFence().isEmpty());

        Folder *folder = addFolder(account, QStringLiteral("docs"));
        const QString root = folder->cleanPath();
        QCOMPARE(folder->vfs().params().socketPath, fm->socketApi()->socketPath());
        QCOMPARE(client.linesBeforeFence(), QStringList{QStringLiteral("REGISTER_PATH:") + root});

        // Pushed for the directories the client asked about only.
        client.send(QByteArray("RETRIEVE_FILE_STATUS:") + QFile::encodeName(root + QStringLiteral("/a.txt")));
        QVERIFY(client.linesBeforeFence().size() == 1);
        auto &tracker = folder->syncEngine().syncFileStatusTracker();
        Q_EMIT tracker.fileStatusChanged(root + QStringLiteral("/a.txt"), SyncFileStatus(SyncFileStatus::StatusSync));
        // The client has asked nothing about "sub", so this change must not reach it.
        Q_EMIT tracker.fileStatusChanged(root + QStringLiteral("/sub/b.txt"),
                                         SyncFileStatus(SyncFileStatus::StatusSync));
        QCOMPARE(client.linesBeforeFence(),
                 QStringList{QStringLiteral("STATUS:SYNC:") + root + QStringLiteral("/a.txt")});

        // Paused, it cannot sync: withdrawn; scheduling it only redraws its view.
        // (Both kinds of announcement hold "REGISTER_PATH:".)
        const QString announcement = QStringLiteral("REGISTER_PATH:");
        folder->setSyncPaused(true);
        // "UNREGISTER_PATH:" contains "REGISTER_PATH:", so one filter finds both kinds and drops
        // other lines that a pause may send.
        QCOMPARE(client.linesBeforeFence().filter(announcement),
                 QStringList{QStringLiteral("UNREGISTER_PATH:") + root});
        fm->scheduleFolder(folder);
        QVERIFY(fm->scheduleQueue().isEmpty());
        QCOMPARE(client.linesBeforeFence(), QStringList{QStringLiteral("UPDATE_VIEW:") + root});
        folder->setSyncPaused(false);
        QCOMPARE(client.linesBeforeFence().filter(announcement), QStringList{QStringLiteral("REGISTER_PATH:") + root});

        // A new client learns the folders that can sync now.
        ParvellTest::SocketApiClient late(fm->socketApi()->socketPath());
        QCOMPARE(late.linesBeforeFence(), QStringList{QStringLiteral("REGISTER_PATH:") + root});

        // Both clients must hear that the folder is gone, whether they were connected before it
        // was added or joined later.
        fm->removeFolder(folder);
        QCOMPARE(client.linesBeforeFence().filter(announcement),
                 QStringList{QStringLiteral("UNREGISTER_PATH:") + root});
        QCOMPARE(late.linesBeforeFence().filter(announcement), QStringList{QStringLiteral("UNREGISTER_PATH:") + root});
    }
};

// Creates an application object with GUI support, unlike the guiless main of the folder definition
// tests.
QTEST_MAIN(TestFolderMan)
#include "testfolderman.moc"

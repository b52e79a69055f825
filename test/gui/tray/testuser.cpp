/*
 * Checks what a tray user makes of an account: its list of activities, pop-ups, alerts, sync icon,
 * quota warnings and team folders. Most tests build a Fixture with an in-process server, then
 * either hand data straight to the user's slots or let it fetch from the server and wait for the
 * fetch to end. Results are read from the activity model, from the logger's signal for pop-ups and
 * from the server's request log. Ages and intervals are tested by shifting the user's clock
 * instead of waiting; that shift is static, so the Fixture resets it when it goes.
 */
#include "activitylistmodel.h"
#include "configfile.h"
#include "connectedaccount.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "logcapture.h"
#include "logger.h"
#include "networktestutil.h"
#include "notificationendpoints.h"
#include "pushnotifications.h"
#include "pushserver.h"
#include "scratchdir.h"
#include "server.h"
#include "syncengine.h"
#include "user.h"

#include <QApplication>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace HKV;
using namespace std::chrono_literals;

namespace {

// A tray user of the connected account of an in-process test server, optionally with a sync
// folder of the folder manager.
struct Fixture : ParvellTest::ConnectedAccount
{
    // Members are destroyed after the destructor's body has run, so the folder is already removed
    // when this directory goes.
    ParvellTest::ScratchDir dir;
    // Stays null unless the test asked for a folder; the folder manager adds and removes it.
    Folder *folder = nullptr;
    bool isCurrent = false;
    // Held by pointer so that the destructor can end the user before the folder is removed.
    std::unique_ptr<User> user;
    // Starts to record before the constructor's body creates the user, so pop-ups from the user's
    // start are counted too. The logger is one for the whole process, but a new fixture begins
    // with an empty record.
    QSignalSpy popUps{Logger::instance(), &Logger::guiLog};

    explicit Fixture(bool withFolder = false)
    {
        if (withFolder) {
            FolderDefinition definition;
            // Tests pass this alias to the user's slots to say which folder an error or item
            // belongs to, so the two must stay the same.
            definition.alias = QStringLiteral("own");
            // Ends in a slash, because tests append a relative name directly to the folder's path.
            definition.localPath = dir.mkpath(QStringLiteral("sync")) + QLatin1Char('/');
            definition.journalPath = QStringLiteral(".sync_own.db");
            definition.targetPath = QStringLiteral("/");
            folder = FolderMan::instance()->addFolder(state.data(), definition);
        }
        // Created last, so that the user finds the folder already in place when there is one.
        user = std::make_unique<User>(state, isCurrent);
    }
    ~Fixture()
    {
        // The user goes first, so it does not have to react to its folder being removed; pending
        // deletes follow, and the clock is put back last.
        user.reset();
        if (folder)
            FolderMan::instance()->removeFolder(folder);
        NetworkTest::flushDeferredDeletes();
        // The shift belongs to the class and not to one user, so without this a test that moved
        // the clock by hours would affect the next one.
        User::setTimeShift(0ms);
    }

    ActivityListModel *model() const { return user->activityModel(); }

    // Builds a notification as if the server had sent it. The subject is what a pop-up shows as
    // its title: id 7 gives "Notice 7".
    Activity notification(qint64 id, const QString &objectType = QStringLiteral("files")) const
    {
        Activity activity;
        activity.type = Activity::NotificationType;
        activity.id = id;
        activity.objectType = objectType;
        activity.subject = QStringLiteral("Notice %1").arg(id);
        activity.accName = account->displayName();
        activity.accountId = account->id();
        // Gives the notification one action; the row "one without actions" takes it away again.
        ActivityLink dismiss;
        dismiss.label = QStringLiteral("Dismiss");
        dismiss.verb = "DELETE";
        dismiss.primary = true;
        activity.links.append(dismiss);
        return activity;
    }

    // Returns the ids in the order of the list. Entries of other types, such as errors, are passed
    // over.
    QList<qint64> listedNotifications() const
    {
        QList<qint64> ids;
        for (const Activity &activity : model()->activityList()) {
            if (activity.type == Activity::NotificationType)
                ids.append(activity.id);
        }
        return ids;
    }

    QStringList popUpTitles() const
    {
        QStringList titles;
        // The first argument of the signal is the title. The list covers the fixture's whole life,
        // so a repeated pop-up shows up as an extra title.
        for (const auto &args : popUps)
            titles.append(args.at(0).toString());
        return titles;
    }

    // Null when there is no error. The entry is meant for immediate use, before the model changes
    // again.
    const Activity *errorEntry() const
    {
        const auto &errors = model()->errorList();
        return errors.isEmpty() ? nullptr : &errors.first();
    }
};

// What the desktop was asked to open.
class Opened : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls this by its name through the meta-object, so it has to remain a slot
    // with this name and a QUrl argument.
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace

// Has no fields: server, account and user are locals of each test, so the tests do not depend on
// their order.
class TestUser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // What the tray shows of the account, and logging out and in; a public share link has no
    // user to log out or in.
    void accountAndLogin_data()
    {
        QTest::addColumn<bool>("publicLink");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("server");
        // Whether login() brings the account back after logout(). The logout itself is expected to
        // work in both rows.
        QTest::addColumn<bool>("signsIn");
        QTest::newRow("account") << false << "alice"
                                 << "parvell.test" << true;
        QTest::newRow("public share link") << true << "Public Share Link"
                                           << "parvell.test" << false;
    }
    void accountAndLogin()
    {
        QFETCH(bool, publicLink);
        QFETCH(QString, server);
        QFETCH(bool, signsIn);
        Fixture f;
        // The path below /s/ is what makes the account a public link. The host stays the same, so
        // server() is expected to give the same text in both rows.
        if (publicLink)
            f.account->setUrl(QUrl(QStringLiteral("https://parvell.test/s/Xy12")));
        QCOMPARE(f.user->name(), publicLink ? QStringLiteral("Public Share Link") : f.account->prettyName());
        QCOMPARE(f.user->server(), server);
        QCOMPARE(f.user->canLogout(), !publicLink);

        // Called even where canLogout() is false: a public link is signed out as well, but login()
        // then leaves it that way.
        f.user->logout();
        QVERIFY(f.state->isSignedOut());
        f.user->login();
        QCOMPARE(!f.state->isSignedOut(), signsIn);
    }

    // A folder the journal knows opens on this computer, any other one on the server's web
    // page; the server opens with its scheme.
    void openFolderLocallyOrInBrowser_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("expected"); // relative to the sync folder, or a full URL
        QTest::newRow("known") << "/Docs"
                               << "Docs";
        QTest::newRow("unknown") << "/Team/Shared"
                                 << "https://parvell.test/index.php/apps/files/?dir=/Team/Shared";
    }
    void openFolderLocallyOrInBrowser()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, expected);
        // The folder is needed because its journal decides between the two targets. It syncs the
        // server's root, so the remote path "/Docs" is "Docs" in the journal.
        Fixture f(true);
        Opened opened;
        // Local files are handed to the recorder, so no file manager starts on the machine that
        // runs the test.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        // Declared after the recorder and so run before it is destroyed; no handler is left that
        // points to a dead object.
        const auto restore = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
            Utility::setBrowserOpener({});
        });
        // Web pages take a different route from local files, so they are caught separately.
        // Returning true reports the page as opened.
        Utility::setBrowserOpener([&opened](const QUrl &url) {
            opened.open(url);
            return true;
        });
        // Makes "Docs" known to the journal without a sync; "Team/Shared" is not entered and thus
        // has to go to the browser.
        SyncJournalFileRecord record;
        record._path = "Docs";
        record._type = VAzerEnums::ItemTypeDirectory;
        record._fileId = "42";
        record._etag = "e";
        QVERIFY(f.folder->journalDb()->setFileRecord(record));

        f.user->openFolderLocallyOrInBrowser(remotePath);
        // Exactly one target is opened, never the local folder and the web page together.
        QCOMPARE(opened.urls.size(), 1);
        const QUrl url = opened.urls.first();
        if (url.isLocalFile())
            QCOMPARE(url.toLocalFile(), f.folder->path() + expected);
        else
            QCOMPARE(url.toString(), expected);
    }

    // The alert and the sync icon of an account, over its folder's last result, its list's
    // entries and its connection.
    void alertAndSyncStatus_data()
    {
        QTest::addColumn<int>("folderStatus"); // -1: no folder
        QTest::addColumn<int>("entryStatus"); // -1: no entry
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("ok");
        // Plain int constants, because the streamed type has to match the column's type; an enum
        // value would not.
        const int none = -1;
        const int success = SyncResult::Success;
        QTest::newRow("all well") << success << none << true << QString() << "ok" << true;
        QTest::newRow("no folder") << none << none << true << QString() << "pause" << false;
        QTest::newRow("folder in error") << int(SyncResult::Error) << none << true << "Some files couldn't be synced!"
                                         << "error" << false;
        // The two titles differ in "could not" and "couldn't": the first belongs to a warning, the
        // second to an error. The icon stays "ok" in both rows, as it follows the folder and not
        // the list's entries.
        QTest::newRow("a warning entry") << success << int(SyncFileItem::SoftError) << true
                                         << "Some files could not be synced!"
                                         << "ok" << true;
        QTest::newRow("an error entry") << success << int(SyncFileItem::NormalError) << true
                                        << "Some files couldn't be synced!"
                                        << "ok" << true;
        // The alert and the icon have different sources here: the entry's conflict outranks the
        // folder's error in the title, while the icon still shows that error.
        QTest::newRow("conflicts win") << int(SyncResult::Error) << int(SyncFileItem::Conflict) << true
                                       << "Sync conflicts"
                                       << "error" << false;
        QTest::newRow("syncing") << int(SyncResult::SyncRunning) << none << true << QString() << "sync" << false;
        QTest::newRow("paused") << int(SyncResult::Paused) << none << true << QString() << "pause" << false;
        // The folder is in error, yet no alert is expected: without a connection the icon says
        // "offline" and nothing else is reported.
        QTest::newRow("disconnected") << int(SyncResult::Error) << none << false << QString() << "offline" << false;
    }
    void alertAndSyncStatus()
    {
        QFETCH(int, folderStatus);
        QFETCH(int, entryStatus);
        QFETCH(bool, connected);
        QFETCH(QString, alert);
        QFETCH(QString, icon);
        QFETCH(bool, ok);
        Fixture f(folderStatus >= 0);
        if (f.folder) {
            // Sets the result without running a sync. The signal after it is emitted by hand, so
            // that listeners of the folder manager hear of the change.
            f.folder->setSyncStatus(SyncResult::Status(folderStatus));
            Q_EMIT FolderMan::instance()->folderSyncStateChange(f.folder);
        }
        if (entryStatus >= 0) {
            Activity entry;
            entry.type = Activity::SyncFileItemType;
            entry.syncFileItemStatus = SyncFileItem::Status(entryStatus);
            // The removal at the end of the test finds the entry by this id.
            entry.id = 5;
            entry.file = QStringLiteral("a.txt");
            entry.accName = f.account->displayName();
            f.model()->addErrorToActivityList(entry, ActivityListModel::SyncError);
        }
        // Comes after the folder's status and the entry, so the disconnected row tests that an
        // existing error is hidden.
        if (!connected)
            f.state->setState(AccountState::Disconnected);
        QCOMPARE(f.user->accountAlert().value(QStringLiteral("title")).toString(), alert);
        // Besides an empty title, the whole alert must be empty when there is nothing to tell; a
        // map with other keys but no title would fail.
        QCOMPARE(f.user->accountAlert().isEmpty(), alert.isEmpty());
        // Cuts the icon's URL down to its bare name: what follows the last slash, then what
        // precedes the first dot, so ".../error.svg" becomes "error".
        QCOMPARE(f.user->syncStatusIcon().toString().section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0),
                 icon);
        QCOMPARE(f.user->syncStatusOk(), ok);

        // A removed entry takes its share of the alert with it.
        if (entryStatus >= 0 && folderStatus == int(SyncResult::Success)) {
            // Built anew without file or status; type, id and account name are enough for the
            // removal. Rows whose folder is itself in error are left out, since their alert would
            // stay.
            Activity entry;
            entry.type = Activity::SyncFileItemType;
            entry.id = 5;
            entry.accName = f.account->displayName();
            f.model()->removeActivityFromActivityList(entry);
            // The alert may follow the removal with a delay, hence a wait and not a plain check.
            QTRY_VERIFY(f.user->accountAlert().isEmpty());
        }
    }

    // Every notification the server lists enters the list; whether it pops up is the server's
    // wish, the account's switch and what was announced before.
    void notificationsListedAndAnnounced_data()
    {
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<QList<qint64>>("silent"); // the server asks for no pop-up
        QTest::addColumn<bool>("withoutLinks");
        QTest::addColumn<bool>("desktopAllowed");
        // The pop-ups expected in order; several notifications to announce at once share a single
        // one with their number.
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("one") << QList<qint64>{1} << QList<qint64>{} << false << true << QStringList{"Notice 1"};
        QTest::newRow("one the server keeps quiet")
                << QList<qint64>{1} << QList<qint64>{1} << false << true << QStringList{};
        QTest::newRow("one without actions")
                << QList<qint64>{1} << QList<qint64>{} << true << true << QStringList{"Notice 1"};
        QTest::newRow("two") << QList<qint64>{1, 2} << QList<qint64>{} << false << true
                             << QStringList{"2 notification(s)"};
        // One of the two is quiet, which leaves a single notification to announce, so its own
        // title is expected and not a count.
        QTest::newRow("two, one quiet") << QList<qint64>{1, 2} << QList<qint64>{2} << false << true
                                        << QStringList{"Notice 1"};
        QTest::newRow("desktop notifications off, one")
                << QList<qint64>{1} << QList<qint64>{} << false << false << QStringList{};
        QTest::newRow("desktop notifications off, two")
                << QList<qint64>{1, 2} << QList<qint64>{} << false << false << QStringList{};
    }
    void notificationsListedAndAnnounced()
    {
        QFETCH(QList<qint64>, ids);
        QFETCH(QList<qint64>, silent);
        QFETCH(bool, withoutLinks);
        QFETCH(bool, desktopAllowed);
        QFETCH(QStringList, titles);
        Fixture f;
        f.state->setDesktopNotificationsAllowed(desktopAllowed);
        ActivityList received;
        for (qint64 id : std::as_const(ids)) {
            Activity activity = f.notification(id);
            // Set for each notification explicitly, so a row does not depend on the field's
            // default.
            activity.shouldNotify = !silent.contains(id);
            if (withoutLinks)
                activity.links.clear();
            received.append(activity);
        }
        // Given to the slot directly, as if a fetch had just delivered the list; the server takes
        // no part in this test.
        f.user->slotBuildNotificationDisplay(received);
        // Compared with the full list of ids in each row: being quiet or having pop-ups switched
        // off must not keep a notification out of the list.
        QCOMPARE(f.listedNotifications(), ids);
        QCOMPARE(f.popUpTitles(), titles);

        // The same list again changes nothing.
        f.user->slotBuildNotificationDisplay(received);
        // The spy is not cleared between the calls, so a second announcement would double the
        // titles.
        QCOMPARE(f.listedNotifications(), ids);
        QCOMPARE(f.popUpTitles(), titles);
    }

    // A call rings while it is less than two minutes old, on the user's clock; the server's
    // notification is listed either way.
    void callsRingForTwoMinutes_data()
    {
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("rings");
        // The rows sit on both sides of the limit of 120 seconds, with the limit itself no longer
        // ringing.
        QTest::newRow("119 s") << 119 << true;
        QTest::newRow("120 s") << 120 << false;
    }
    void callsRingForTwoMinutes()
    {
        QFETCH(int, age);
        QFETCH(bool, rings);
        Fixture f;
        // The server names whole seconds: the call starts at one, the user's clock is put a
        // little past the age.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Drops the milliseconds: a current time of 12:00:05.700 gives a start at 12:00:05.000.
        const QDateTime started = now.addMSecs(-now.time().msec());
        f.server->model.defaultUser().notifications.append(TestServer::notificationEntry(
                41, QStringLiteral("call"), QStringLiteral("room1"), QStringLiteral("Bob calls"), started));
        // With 700 ms dropped and an age of 119 s, the shift is 119000 - 700 + 300 = 118600 ms, so
        // the call is 119.3 s old on the user's clock. That leaves 0.7 s for the fetch before the
        // limit; in the other row it is 120.3 s old.
        User::setTimeShift(std::chrono::milliseconds(age * 1000 - started.msecsTo(now) + 300));
        ParvellTest::LogCapture log;
        // Set up before the fetch, so that the signal cannot be missed.
        QSignalSpy listed(f.model(), &ActivityListModel::activityListChanged);
        f.user->slotRefreshNotifications();
        QVERIFY(listed.wait());
        QTRY_VERIFY(!f.user->isNotificationFetchRunning());
        QCOMPARE(f.listedNotifications(), QList<qint64>{41});
        // The log line is the sign that the call was taken as ringing; exactly one is expected, or
        // none.
        QCOMPARE(log.count(QStringLiteral("Incoming call with id= 41")), rings ? 1 : 0);
    }

    // An action acts on the notification it was triggered on, whatever rows came or went in the
    // meantime, for this account only; one that cannot be sent is not counted as running, so
    // that fetching goes on.
    void notificationActions_data()
    {
        QTest::addColumn<QString>("link"); // empty: the action's own URL
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("ownAccount");
        QTest::addColumn<int>("row"); // -1: the row of notification 2
        // The status in the server's answer to the action: 100 accepts it and the row goes, 404
        // refuses it and the row stays.
        QTest::addColumn<int>("ocsStatus");
        QTest::addColumn<bool>("sent");
        // The ids left after the test itself has removed notification 1, which is why 1 is missing
        // in each row.
        QTest::addColumn<QList<qint64>>("remaining");
        const QString own;
        QTest::newRow("accepted") << own << QByteArray("POST") << true << -1 << 100 << true << QList<qint64>{3};
        QTest::newRow("refused") << own << QByteArray("POST") << true << -1 << 404 << true << QList<qint64>{2, 3};
        // The bracket of the IPv6 address is never closed, so QUrl finds the link invalid and
        // there is nothing to send.
        QTest::newRow("invalid link") << "http://[::1" << QByteArray("POST") << true << -1 << 100 << false
                                      << QList<qint64>{2, 3};
        // Verbs are compared with their case: "post" is not taken for "POST", and no request goes
        // out.
        QTest::newRow("verb in lower case")
                << own << QByteArray("post") << true << -1 << 100 << false << QList<qint64>{2, 3};
        QTest::newRow("another account") << own << QByteArray("POST") << false << -1 << 100 << false
                                         << QList<qint64>{2, 3};
        // Three notifications fill rows 0 to 2, so 3 is the first row that does not exist.
        QTest::newRow("row past the end")
                << own << QByteArray("POST") << true << 3 << 100 << false << QList<qint64>{2, 3};
    }
    void notificationActions()
    {
        QFETCH(QString, link);
        QFETCH(QByteArray, verb);
        QFETCH(bool, ownAccount);
        QFETCH(int, row);
        QFETCH(int, ocsStatus);
        QFETCH(bool, sent);
        QFETCH(QList<qint64>, remaining);
        Fixture f;
        auto &notifications = f.server->model.defaultUser().notifications;
        for (qint64 id : {1, 2, 3}) {
            auto entry = TestServer::notificationEntry(id, QStringLiteral("files"), QString::number(id),
                                                       QStringLiteral("Share %1").arg(id));
            // Each notification has its own action path, so the server's log shows which one was
            // acted on.
            const QString path = QStringLiteral("/actions/accept/%1").arg(id);
            entry.insert(QStringLiteral("actions"),
                         QJsonArray{TestServer::notificationAction(QStringLiteral("Accept"), path, "POST", true)});
            notifications.append(entry);
            f.server->model.notificationActions.append({"POST", path, false, ocsStatus, id});
        }
        QSignalSpy listed(f.model(), &ActivityListModel::activityListChanged);
        f.user->slotRefreshNotifications();
        QTRY_VERIFY(!f.user->isNotificationFetchRunning());
        QCOMPARE(f.listedNotifications(), (QList<qint64>{1, 2, 3}));

        // Notifications 1, 2 and 3 are in rows 0, 1 and 2, so row 1 holds notification 2.
        const int second = 1;
        // A copy, since the list changes further down while the values are still in use.
        const Activity notice = f.model()->activityList().at(second);
        const QString target = link.isEmpty() ? notice.links.first().link : link;
        // Emits the signal the model sends for a triggered action. A row of -1 stands for the row
        // of notification 2; other values are passed on as they are.
        Q_EMIT f.model()->sendNotificationRequest(ownAccount ? f.account->id() : QStringLiteral("other"), target, verb,
                                                  row < 0 ? second : row);
        // The row above goes while the request runs.
        f.model()->removeActivityFromActivityList(0);
        // Removing row 0 moved notification 2 from row 1 to row 0. An answer applied to the old
        // row number would now remove notification 3, which the comparison of the remaining ids
        // would show.
        QTRY_COMPARE(f.user->notificationRequestsRunning(), 0);
        QCOMPARE(f.server->log.count("POST", QStringLiteral("/actions/accept/2")), sent ? 1 : 0);
        QCOMPARE(f.listedNotifications(), remaining);

        // Read after the action is done, so that just the refresh below is counted. A request
        // wrongly left as running would hold that fetch back.
        const int fetches = f.server->log.count("GET", QStringLiteral("notifications"));
        f.user->slotRefreshNotifications();
        QTRY_VERIFY(!f.user->isNotificationFetchRunning());
        QCOMPARE(f.server->log.count("GET", QStringLiteral("notifications")), fetches + 1);
    }

    // Dismissing asks the server to drop the notification; the row goes once it has.
    void dismiss()
    {
        Fixture f;
        auto &notifications = f.server->model.defaultUser().notifications;
        for (qint64 id : {1, 2})
            notifications.append(TestServer::notificationEntry(id, QStringLiteral("files"), QString::number(id),
                                                               QStringLiteral("Share %1").arg(id)));
        f.user->slotRefreshNotifications();
        QTRY_VERIFY(!f.user->isNotificationFetchRunning());
        QCOMPARE(f.listedNotifications(), (QList<qint64>{1, 2}));

        // The argument is a row and not an id: row 1 holds notification 2, which is the one the
        // server is expected to be asked to delete.
        f.model()->slotTriggerDismiss(1);
        // The request counts as running as soon as the call returns; the next line waits until it
        // is finished.
        QCOMPARE(f.user->notificationRequestsRunning(), 1);
        QTRY_COMPARE(f.user->notificationRequestsRunning(), 0);
        QCOMPARE(f.server->log.count("DELETE", QStringLiteral("notifications/2")), 1);
        // The server has really dropped the notification, so the row has not just disappeared on
        // the client's side.
        QCOMPARE(f.server->model.defaultUser().notifications.size(), 1);
        QCOMPARE(f.listedNotifications(), QList<qint64>{1});
    }

    // Polling asks the server at most every 15 s.
    void pollingThrottled()
    {
        Fixture f;
        const auto fetches = [&f] { return f.server->log.count("GET", QStringLiteral("notifications")); };
        // Taken as a starting point, so the test does not depend on fetches made while the account
        // was being connected.
        const int before = fetches();
        f.user->slotRefresh();
        QTRY_VERIFY(!f.user->isNotificationFetchRunning());
        QCOMPARE(fetches(), before + 1);
        // The shift is counted from the real time and not from the shift before, so 14 s and 16 s
        // stand one second on either side of the limit. The time the test itself takes must stay
        // below that second here.
        User::setTimeShift(14s);
        f.user->slotRefresh();
        // Checked right after the call: a fetch would already count as running, so no waiting is
        // needed to show that there is none.
        QVERIFY(!f.user->isNotificationFetchRunning());
        QCOMPARE(fetches(), before + 1);
        User::setTimeShift(16s);
        f.user->slotRefresh();
        QTRY_VERIFY(!f.user->isNotificationFetchRunning());
        QCOMPARE(fetches(), before + 2);
    }

    // With the server's push service ready, notifications are fetched when it says so, and a
    // polling tick fetches none.
    void pushInsteadOfPolling()
    {
        // Builds its own server on a loopback connection in place of the Fixture, because the push
        // service has to be up before the user is created.
        TestServer::Server server;
        QVERIFY(server.startLoopback());
        TestServer::PushServer *push = server.startPush();
        QVERIFY(push);
        const AccountPtr account = NetworkTest::loopbackAccount(server);
        account->setPushNotificationsReconnectInterval(50);
        const AccountStatePtr state(new AccountState(account));
        // The user comes once the push service is ready and has told what changed meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(
                state->isConnected() && account->pushNotifications() && account->pushNotifications()->isReady(), 20000);
        const bool isCurrent = false;
        User user(state, isCurrent);
        // A minute is longer than the waits below, so a fetch seen there comes from the push
        // message and not from a timer.
        user.setNotificationRefreshInterval(60s);
        const auto fetches = [&server] { return server.log.count("GET", QStringLiteral("notifications")); };

        const int before = fetches();
        // Stands for a polling tick. With push ready it must not start a fetch, unlike the first
        // tick in pollingThrottled().
        user.slotRefresh();
        QVERIFY(!user.isNotificationFetchRunning());

        push->notifyNotification();
        // Asks for at least one new fetch and not for an exact number.
        QTRY_VERIFY_WITH_TIMEOUT(fetches() > before, 10000);
        QTRY_VERIFY(!user.isNotificationFetchRunning());
    }

    // A notification pops up once while the server lists it, however long that is; once the
    // server stops listing it, it is forgotten. The client's own notices may come again after
    // an hour.
    void announcedOnceWhileListed()
    {
        // The folder is needed for the client's own notice, which names it by its alias.
        Fixture f(true);
        f.user->slotBuildNotificationDisplay({f.notification(7)});
        QCOMPARE(f.popUps.size(), 1);
        // A notice from the client itself, not from the server; it makes the second pop-up and is
        // repeated after the clock has moved.
        f.user->slotAddErrorToGui(QStringLiteral("own"), SyncFileItem::NormalError, QStringLiteral("broken"),
                                  QStringLiteral("a.txt"), ErrorCategory::GenericError);
        QCOMPARE(f.popUps.size(), 2);

        // Two hours is past the hour after which the client's own notices may return. The server's
        // notification must stay quiet all the same, so the count holds at 2 and then rises to 3
        // for the notice.
        User::setTimeShift(2h);
        f.user->slotBuildNotificationDisplay({f.notification(7)});
        QCOMPARE(f.popUps.size(), 2);
        f.user->slotAddErrorToGui(QStringLiteral("own"), SyncFileItem::NormalError, QStringLiteral("broken"),
                                  QStringLiteral("a.txt"), ErrorCategory::GenericError);
        QCOMPARE(f.popUps.size(), 3);

        // An empty list means that the server no longer has the notification: its row goes and so
        // does the memory of having announced it.
        f.user->slotBuildNotificationDisplay({});
        QVERIFY(f.listedNotifications().isEmpty());
        f.user->slotBuildNotificationDisplay({f.notification(7)});
        QCOMPARE(f.popUpTitles().last(), QStringLiteral("Notice 7"));
        // Announced again although the clock has not moved since: what counts is that it left the
        // server's list in between.
        QCOMPARE(f.popUps.size(), 4);
    }

    // An error entry names the file it is about; one whose dialog would have no file, or one
    // outside its folder, offers no fix.
    void errorEntries_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("file");
        // Empty when the entry offers no action at all.
        QTest::addColumn<QByteArray>("verb");
        const auto conflict = int(SyncFileItem::Conflict);
        QTest::newRow("conflict") << conflict << "dir/a.txt"
                                  << "dir/a.txt" << QByteArray("FIX_CONFLICT_LOCALLY");
        QTest::newRow("case clash") << int(SyncFileItem::FileNameClash) << "A.txt"
                                    << "A.txt" << QByteArray("FIX_CONFLICT_LOCALLY");
        QTest::newRow("conflict without a file") << conflict << QString() << QString() << QByteArray();
        // The path leads out of the sync folder. The error is still listed, but with neither a
        // file nor a fix, so no dialog can be opened on a file elsewhere.
        QTest::newRow("conflict outside the folder") << conflict << "../a.txt" << QString() << QByteArray();
        // An absolute path is treated like one that leaves the folder, not as relative to it.
        QTest::newRow("conflict at an absolute path") << conflict << "/etc/passwd" << QString() << QByteArray();
        QTest::newRow("other error") << int(SyncFileItem::NormalError) << "a.txt"
                                     << "a.txt" << QByteArray();
    }
    void errorEntries()
    {
        QFETCH(int, status);
        QFETCH(QString, subject);
        QFETCH(QString, file);
        QFETCH(QByteArray, verb);
        Fixture f(true);
        f.user->slotAddErrorToGui(QStringLiteral("own"), SyncFileItem::Status(status), QStringLiteral("went wrong"),
                                  subject, ErrorCategory::GenericError);
        const Activity *entry = f.errorEntry();
        // An entry is expected in each row, also where the file is unknown: just the file and the
        // action are left out, never the error.
        QVERIFY(entry);
        QCOMPARE(entry->file, file);
        // Turns an entry without links into an empty verb, so that both cases fit one column.
        QCOMPARE(entry->links.isEmpty() ? QByteArray() : entry->links.first().verb, verb);
        QCOMPARE(f.model()->rowCount(), 1);
    }

    // The same for items of a run: a name the system refuses offers a rename only with a file.
    void invalidNameEntries_data()
    {
        QTest::addColumn<QString>("path");
        // How many actions the entry offers: the rename, or none.
        QTest::addColumn<int>("links");
        QTest::newRow("with a file") << "bad:name.txt" << 1;
        QTest::newRow("without a file") << QString() << 0;
    }
    void invalidNameEntries()
    {
        QFETCH(QString, path);
        QFETCH(int, links);
        Fixture f(true);
        // Built by hand with a status and an error text, as an item that a sync run has finished
        // with a refused name.
        auto item = SyncFileItemPtr::create();
        item->_file = path;
        item->_discoveredPath = path;
        item->_status = SyncFileItem::FileNameInvalid;
        item->_errorString = QStringLiteral("not allowed");
        item->_instruction = VAzerEnums::VAZER_INSTRUCTION_NEW;
        // Items of a run reach the user through this slot and not through slotAddErrorToGui(), so
        // the rule about missing files is tested on this path as well.
        f.user->slotItemCompleted(QStringLiteral("own"), item);
        const Activity *entry = f.errorEntry();
        QVERIFY(entry);
        QCOMPARE(entry->links.size(), links);
    }

    // An error reported for the windows lives ten minutes, checked once a minute.
    void errorEntriesExpire()
    {
        Fixture f(true);
        // The entry is made with the clock unshifted, so the shifts below are its age, give or
        // take the time the test takes.
        f.user->slotAddErrorToGui(QStringLiteral("own"), SyncFileItem::NormalError, QStringLiteral("broken"),
                                  QStringLiteral("a.txt"), ErrorCategory::GenericError);
        // Ten minutes are 600 s; one second less has to keep the entry.
        User::setTimeShift(599s);
        // Calls the check by name through the meta-object. The shift moves the user's clock but
        // not Qt's timers, so the check due once a minute would not come by itself in the test.
        QMetaObject::invokeMethod(f.user.get(), "slotCheckExpiredActivities");
        QCOMPARE(f.model()->errorList().size(), 1);
        User::setTimeShift(601s);
        QMetaObject::invokeMethod(f.user.get(), "slotCheckExpiredActivities");
        QVERIFY(f.model()->errorList().isEmpty());
        // The entry has to leave the rows on display as well as the separate list of errors.
        QCOMPARE(f.model()->rowCount(), 0);
    }

    // Each threshold warns once while the use rises past it; a fall re-arms it; no quota
    // withdraws the warning.
    void quotaWarnings_data()
    {
        QTest::addColumn<QList<int>>("percents"); // -1: the server reports no quota
        QTest::addColumn<QList<int>>("warnings");
        // 70 is below the thresholds, 85 passes 80, 91 passes 90, and the second 91 passes nothing
        // new, which gives two warnings.
        QTest::newRow("rising") << QList<int>{70, 85, 91, 91} << QList<int>{80, 90};
        QTest::newRow("falling and rising") << QList<int>{85, 50, 85} << QList<int>{80, 80};
        // From 10 to 96 several thresholds are passed at once, and a single warning for the
        // highest of them is expected.
        QTest::newRow("jump") << QList<int>{10, 96} << QList<int>{95};
        // A report without a quota re-arms the thresholds just as a fall does, so the second 85
        // warns again.
        QTest::newRow("no quota") << QList<int>{85, -1, 85} << QList<int>{80, 80};
    }
    void quotaWarnings()
    {
        QFETCH(QList<int>, percents);
        QFETCH(QList<int>, warnings);
        Fixture f;
        QStringList expected;
        for (int threshold : std::as_const(warnings))
            expected.append(QStringLiteral("Quota Warning - %1 percent or more storage in use").arg(threshold));
        // Grows by five minutes with each report, as a shift replaces the one before and does not
        // add to it.
        auto shift = 0min;
        for (int percent : std::as_const(percents)) {
            // Quota reports come minutes apart.
            User::setTimeShift(shift += 5min);
            // The row's -1 is just a marker; the signal then carries -3 as its second value.
            // Otherwise used and free space add up to 100, so 85 is sent as 85 and 15 and means 85
            // percent.
            if (percent < 0)
                Q_EMIT f.account->rootFolderQuotaChanged(10, -3);
            else
                Q_EMIT f.account->rootFolderQuotaChanged(percent, 100 - percent);
            // The warning is a row of its own while it holds.
            const auto &rows = f.model()->activityList();
            const auto warningRows = std::count_if(rows.cbegin(), rows.cend(), [](const Activity &a) {
                return a.type == Activity::OpenSettingsNotificationType;
            });
            // None without a quota, otherwise one as soon as a warning has popped up, and never
            // one per threshold. In "falling and rising" the row is still there at 50 percent: a
            // fall re-arms the warning but does not take its row away.
            QCOMPARE(warningRows, percent < 0 ? 0 : qsizetype(!f.popUps.isEmpty()));
        }
        QCOMPARE(f.popUpTitles(), expected);
    }

    // The team folders of the server, sorted by path, after the user's own sync folder; a
    // repeat of the same answer is no change, a failed fetch empties the list.
    void groupFolders()
    {
        Fixture f(true);
        // Shared is given first and with a doubled slash, so the test shows both the sorting and
        // the tidying of the path to "/Team/Shared".
        f.server->model.groupFolders = {{1, QStringLiteral("/Team//Shared"), {}}, {2, QStringLiteral("/Alpha"), {}}};
        QSignalSpy changed(f.user.get(), &User::groupFoldersChanged);
        f.user->slotFetchGroupFolders();
        QVERIFY(changed.wait());
        const QVariantList folders = f.user->groupFolders();
        // The user's own sync folder and the server's two team folders.
        QCOMPARE(folders.size(), 3);
        const auto own = folders.at(0).value<TrayFolderInfo>();
        QVERIFY(!own.isGroupFolder());
        QCOMPARE(own.fullPath, f.folder->path());
        const auto alpha = folders.at(1).value<TrayFolderInfo>();
        QCOMPARE(alpha.name, QStringLiteral("Alpha"));
        // A folder at the top has an empty parent; the parent of a deeper one is given without a
        // leading slash, as "Team" below.
        QCOMPARE(alpha.parentPath, QString());
        QCOMPARE(alpha.fullPath, QStringLiteral("/Alpha"));
        const auto shared = folders.at(2).value<TrayFolderInfo>();
        QCOMPARE(shared.name, QStringLiteral("Shared"));
        QCOMPARE(shared.parentPath, QStringLiteral("Team"));
        QCOMPARE(shared.fullPath, QStringLiteral("/Team/Shared"));
        QVERIFY(shared.isGroupFolder());

        f.user->slotFetchGroupFolders();
        // Two requests in total, counting the first fetch. This proves that the server was really
        // asked again before the missing signal is judged.
        QTRY_COMPARE(f.server->log.count("GET", QStringLiteral("groupfolders/folders")), 2);
        // Lets pending events run, so that a change signal caused by the second answer has a
        // chance to show up.
        QCoreApplication::processEvents();
        // The spy still holds the signal of the first fetch, so 1 means that the repeat added
        // none.
        QCOMPARE(changed.size(), 1);

        // From here on the server answers this request with an error status.
        f.server->faults.addStatus("GET", QStringLiteral("*groupfolders/folders"), 500);
        f.user->slotFetchGroupFolders();
        QVERIFY(changed.wait());
        // The list is empty as a whole: the user's own sync folder, first in it before, is gone as
        // well.
        QVERIFY(f.user->groupFolders().isEmpty());
    }
};

// The moc output included after this covers both QObject classes defined above, the test class and
// the recorder of opened URLs.
QTEST_MAIN(TestUser)
#include "testuser.moc"

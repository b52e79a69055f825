#include "activitylistmodel.h"
#include "logcapture.h"
#include "nativetraymenu.h"
#include "systray.h"
#include "traytestutil.h"
#include "user.h"
#include "usermodel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace HKV;
using namespace ParvellTest;

namespace {

// Stands for a separator both in the output of entries() and in the expected lists, so whole menus
// compare as string lists.
const QString separator = QStringLiteral("--");

// The visible entries of a menu: "--" for a separator, "text >" for a submenu, "(text)" for an
// entry that cannot be chosen.
QStringList entries(const QMenu *menu)
{
    // Hidden actions are left out, so a test that cares about them has to look them up with
    // findAction(). The submenu mark is added before the brackets, so a disabled submenu would
    // read "(text >)".
    QStringList list;
    for (const QAction *action : menu->actions()) {
        if (!action->isVisible())
            continue;
        if (action->isSeparator()) {
            list.append(separator);
            continue;
        }
        QString text = action->text();
        if (action->menu())
            text += QStringLiteral(" >");
        list.append(action->isEnabled() ? text : QStringLiteral("(%1)").arg(text));
    }
    return list;
}

QAction *findAction(const QMenu *menu, const QString &text)
{
    // Compares the exact text and returns the first match, hidden actions included. With entries
    // of equal text, the one higher in the menu wins, which matters when a menu is filled twice.
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

QAction *findActionStartingWith(const QMenu *menu, const QString &prefix)
{
    // For entries whose text ends in a relative time, which a test cannot predict exactly.
    for (QAction *action : menu->actions()) {
        if (action->text().startsWith(prefix))
            return action;
    }
    return nullptr;
}

// What the desktop was asked to open.
class Opened : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // Desktop services find this slot by its name, given as the string "open", so a rename here
    // would not be caught at compile time.
    void open(const QUrl &url) { urls.append(url); }
};

QMenu *accountSubmenu(const QMenu *menu, int row)
{
    int found = 0;
    for (const QAction *action : menu->actions()) {
        // The counter advances only on actions that have a submenu, because the increment sits
        // behind the &&. For row 1 of two accounts, the first submenu compares 0 with 1 and leaves
        // the counter at 1, and the second one matches. This relies on the account submenus coming
        // first in the menu, in model order.
        if (action->menu() && found++ == row)
            return action->menu();
    }
    return nullptr;
}

QVariantMap entryMap(std::initializer_list<std::pair<QString, QVariant>> values)
{
    QVariantMap map;
    // A key given twice keeps its last value. A key left out stays absent from the map, which is
    // how the tests express a notification without a date or title.
    for (const auto &[key, value] : values)
        map.insert(key, value);
    return map;
}

// An account of the manager whose connection check has ended, as connected or signed out.
struct MenuAccount : ManagedAccount
{
    explicit MenuAccount(bool connected = true)
    {
        // Waits up to 20 seconds for the check to end, since a result arriving later could
        // overwrite the state set below. A timeout only logs a warning and construction goes on,
        // so a later check in the test would be the one to fail.
        if (!QTest::qWaitFor([this] { return !state->isValidatorRunning(); }, 20000))
            qWarning("connection check still running");
        if (connected) {
            // The server's capabilities, as a connection check brings them.
            state->account()->setCapabilities(server->model.capabilities.toVariantMap());
            // Comes after the capabilities are set, so whatever reacts to the new connection state
            // already finds them on the account.
            state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        } else
            state->signOutByUser();
    }
    // Looked up on each call and not stored, since the row depends on which accounts the model
    // holds at that moment.
    int row() const { return UserModel::instance()->findUserIdForAccount(state); }
    User *user() const { return UserModel::instance()->user(row()); }
};

} // namespace

// Each private slot is a test run by Qt Test; a slot named with the suffix _data supplies the rows
// for the test of the same name. The tray pointer is set once before the first test and shared by
// the rest, so a test that changes the tray's open flag changes it for the ones after it.
class TestNativeTrayMenu : public QObject
{
    Q_OBJECT

    Systray *_tray = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // Redirects the standard paths to test locations. It has to come before the tray instance
        // is obtained, so that nothing created from there on resolves the user's real directories.
        QStandardPaths::setTestModeEnabled(true);
        _tray = Systray::instance();
    }

    void cleanup()
    {
        // Runs after each test and each data row, even a failed one that returned early. Closing
        // comes first, because a closed menu is deleted through the event loop; flushing then
        // completes such deletions before the next test starts. The last check makes sure that no
        // popup is carried over.
        NativeTrayMenu::close();
        NetworkTest::flushDeferredDeletes();
        QVERIFY(!NativeTrayMenu::openPopup());
    }

    // One submenu per account, titled with its name and server, then the global entries; no
    // separator before them without an account.
    void mainMenu_data()
    {
        QTest::addColumn<int>("accounts");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }
    void mainMenu()
    {
        QFETCH(int, accounts);
        // Held by pointer so that each account keeps its address while the vector grows. All of
        // them live until the test returns, which the model's row count depends on.
        std::vector<std::unique_ptr<MenuAccount>> made;
        for (int i = 0; i < accounts; ++i)
            made.push_back(std::make_unique<MenuAccount>());
        auto *model = UserModel::instance();
        // The model is shared by all tests, so this also shows that no account of an earlier test
        // is left in it, which would shift the rows below.
        QCOMPARE(model->count(), accounts);

        QMenu menu;
        NativeTrayMenu::populateMainMenu(&menu, _tray);
        QStringList expected;
        for (int row = 0; row < accounts; ++row) {
            // Name and server are read back from the model and not written out, so the expectation
            // holds for whatever the test account is called. It takes for granted that these
            // default texts are short enough to appear uncut.
            expected.append(QStringLiteral("%1 (%2) >")
                                    .arg(model->data(model->index(row), UserModel::NameRole).toString(),
                                         model->data(model->index(row), UserModel::ServerRole).toString()));
            QVERIFY(!accountSubmenu(&menu, row)->icon().isNull());
        }
        // With two accounts the list is two submenus, "--" and the three global entries, six in
        // all; with none it is the three global entries alone.
        if (accounts > 0)
            expected.append(separator);
        expected << QStringLiteral("Add account") << QStringLiteral("Settings") << QStringLiteral("Quit");
        QCOMPARE(entries(&menu), expected);
        QCOMPARE(menu.minimumWidth(), 320);
        // A QMenu shows no tool tips unless told to, and the full text of a shortened entry is
        // only found there.
        QVERIFY(menu.toolTipsVisible());
    }

    // A long name and server are each shortened in the middle: the name to its share of the
    // title, the server to what the name leaves.
    void longAccountTitle()
    {
        MenuAccount account;
        const QString name = QStringLiteral("Maximiliane Theodora Wilhelmina von und zu Longname-Hyphenated");
        account.state->account()->setDavDisplayName(name);
        account.state->account()->setUrl(
                QUrl(QStringLiteral("https://cloud.a-rather-long-department-name.some-university.example.org")));
        QMenu menu;
        NativeTrayMenu::populateMainMenu(&menu, _tray);
        // A submenu's title is the text of its menu action, which is the entry seen in the parent
        // menu.
        const QAction *title = accountSubmenu(&menu, account.row())->menuAction();
        const QString text = title->text();
        // Splits the title at its last " (", so brackets inside the name would do no harm. For
        // "Ann (host)" the position is 3: the first 3 characters give "Ann", and the text from 5
        // on without its last character gives "host".
        const int open = text.lastIndexOf(QStringLiteral(" ("));
        QVERIFY2(open > 0 && text.endsWith(QLatin1Char(')')), qPrintable(text));
        const QString shownName = text.left(open);
        const QString shownServer = text.mid(open + 2).chopped(1);
        const QFontMetrics metrics(menu.font());
        // The 262 pixels cover the whole title, so the width of the blank and the brackets comes
        // off before the name gets its 60 percent. If " ()" took 12 pixels, 250 would remain and
        // the name could take at most 150.
        const int room = 262 - metrics.horizontalAdvance(QStringLiteral(" ()"));
        QVERIFY(metrics.horizontalAdvance(shownName) <= int(0.6 * room));
        // The server fills the rest: its whole room but for less than a character.
        QVERIFY(metrics.horizontalAdvance(text) <= 262);
        // Shortening removes whole characters, so the title rarely hits the limit exactly. Twice
        // the average width is allowed as slack, because a single character can be wider than the
        // average.
        QVERIFY2(metrics.horizontalAdvance(text) > 262 - 2 * metrics.averageCharWidth(), qPrintable(text));
        for (const QString &part : {shownName, shownServer}) {
            // The ellipsis has to stand inside each part: at the start or the end it would mean
            // that the text was cut at one side and not in the middle.
            QVERIFY2(part.contains(QChar(0x2026)) && !part.startsWith(QChar(0x2026)) && !part.endsWith(QChar(0x2026)),
                     qPrintable(part));
        }
        QVERIFY(shownName.startsWith(QStringLiteral("Maxi")) && shownName.endsWith(QStringLiteral("nated")));
    }

    // A short name leaves its room to the server, which then shows whole where it fits.
    void shortNameLongServer()
    {
        MenuAccount account;
        account.state->account()->setDavDisplayName(QStringLiteral("Ann"));
        account.state->account()->setUrl(QUrl(QStringLiteral("https://files.physics.example.org")));
        QMenu menu;
        NativeTrayMenu::populateMainMenu(&menu, _tray);
        const QString server = UserModel::instance()
                                       ->data(UserModel::instance()->index(account.row()), UserModel::ServerRole)
                                       .toString();
        const QString whole = QStringLiteral("Ann (%1)").arg(server);
        const QFontMetrics metrics(menu.font());
        // The server takes more than a third of the title, and the whole title fits.
        QVERIFY2(metrics.horizontalAdvance(server) > 0.4 * 262 && metrics.horizontalAdvance(whole) < 262,
                 qPrintable(QStringLiteral("%1: %2 of %3")
                                    .arg(whole)
                                    .arg(metrics.horizontalAdvance(server))
                                    .arg(metrics.horizontalAdvance(whole))));
        QCOMPARE(accountSubmenu(&menu, account.row())->menuAction()->text(), whole);
    }

    // The pause and resume entries follow the folders' states, and act on every folder.
    void syncControl_data()
    {
        // The first column holds one flag per folder, in the order the folders are created, and
        // the last one holds their flags after the pick. An empty "picked" means that there is
        // nothing to trigger.
        QTest::addColumn<QList<bool>>("paused");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QList<bool>>("pausedAfter");
        // Object names identify the two entries, so their visible texts can change without
        // touching this test. They must match the names the menu gives its actions.
        const QString pause = QStringLiteral("trayPauseSyncAction");
        const QString resume = QStringLiteral("trayResumeSyncAction");
        QTest::newRow("no folder") << QList<bool>{} << QStringList{} << QString() << QList<bool>{};
        QTest::newRow("none paused") << QList<bool>{false, false} << QStringList{pause} << pause
                                     << QList<bool>{true, true};
        QTest::newRow("all paused") << QList<bool>{true, true} << QStringList{resume} << resume
                                    << QList<bool>{false, false};
        QTest::newRow("some paused, pause")
                << QList<bool>{true, false} << QStringList{pause, resume} << pause << QList<bool>{true, true};
        QTest::newRow("some paused, resume")
                << QList<bool>{false, true} << QStringList{pause, resume} << resume << QList<bool>{false, false};
    }
    void syncControl()
    {
        QFETCH(QList<bool>, paused);
        QFETCH(QStringList, offered);
        QFETCH(QString, picked);
        QFETCH(QList<bool>, pausedAfter);
        MenuAccount account;
        ScratchDir dir;
        QList<QPointer<Folder>> folders;
        for (int i = 0; i < paused.size(); ++i) {
            // Guarded pointers, so a folder deleted during the test would read as null and not
            // dangle. The list keeps the order of the flags, which the comparison at the end
            // depends on.
            folders.append(account.addFolder(dir, QStringLiteral("f%1").arg(i), paused.at(i)));
            QVERIFY(folders.last());
        }

        // Uses the real popup and not a plain menu, because picking an entry is also expected to
        // close it.
        QVERIFY(NativeTrayMenu::show(_tray, {}, Systray::WindowPosition::Default));
        QMenu *menu = NativeTrayMenu::openPopup();
        QVERIFY(menu);
        QStringList names;
        const auto actions = menu->actions();
        const int settings = actions.indexOf(findAction(menu, QStringLiteral("Settings")));
        const int addAccount = actions.indexOf(findAction(menu, QStringLiteral("Add account")));
        // Collects whatever stands between "Add account" and "Settings", by object name. With one
        // account the submenu is at 0, the separator at 1 and "Add account" at 2, so two offered
        // entries take 3 and 4 and "Settings" is at 5. Without a folder the two are neighbours and
        // the loop does not run. An unexpected unnamed entry would add an empty string and fail
        // the comparison.
        for (int i = addAccount + 1; i < settings; ++i)
            names.append(actions.at(i)->objectName());
        QCOMPARE(names, offered);
        if (picked.isEmpty())
            return;

        menu->findChild<QAction *>(picked)->trigger();
        // The menu is read through a plain pointer after the trigger, so this relies on a closed
        // popup being deleted only later, by the event loop.
        QVERIFY(!menu->isVisible());
        QList<bool> after;
        for (const auto &folder : folders)
            after.append(folder->syncPaused());
        QCOMPARE(after, pausedAfter);
    }

    // The global entries close the popup and reach the tray's signals; the settings open on
    // the next turn of the event loop.
    void globalEntries_data()
    {
        QTest::addColumn<QString>("entry");
        // Signals are stored in the form the SIGNAL macro produces, which the string constructor
        // of QSignalSpy expects. That lets a single test body cover all three.
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<bool>("deferred");
        QTest::newRow("add account") << "Add account" << QByteArray(SIGNAL(openAccountWizard())) << false;
        QTest::newRow("settings") << "Settings" << QByteArray(SIGNAL(openSettings())) << true;
        QTest::newRow("quit") << "Quit" << QByteArray(SIGNAL(shutdown())) << false;
    }
    void globalEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QByteArray, signal);
        QFETCH(bool, deferred);
        QVERIFY(NativeTrayMenu::show(_tray, {}, Systray::WindowPosition::Default));
        // Set by hand so that the check after the trigger sees the flag go back to false, and not
        // one that may have been false all along.
        _tray->setIsOpen(true);
        const QPointer<QMenu> menu = NativeTrayMenu::openPopup();
        // The spy must exist before the trigger, since the entries that are not deferred emit
        // during that call.
        QSignalSpy spy(_tray, signal.constData());
        findAction(menu, entry)->trigger();
        QVERIFY(!NativeTrayMenu::openPopup());
        QVERIFY(!_tray->isOpen());
        // A deferred entry must not have emitted yet when the trigger returns, and the polling
        // check below then gives the event loop its turn. For the others the count is already 1
        // and the second check passes at once.
        QCOMPARE(spy.size(), deferred ? 0 : 1);
        QTRY_COMPARE(spy.size(), 1);
        // The guarded pointer turns null when the menu is destroyed, which shows that a closed
        // popup does not pile up in memory.
        QTRY_VERIFY(menu.isNull());
    }

    // A popup lives until it hides: a new one replaces it, the tray's hideWindow closes it,
    // and either way the tray is no longer open and the menu goes.
    void popupLifecycle()
    {
        // Without a tray nothing is shown: the call reports failure and leaves no popup
        // registered.
        QVERIFY(!NativeTrayMenu::show(nullptr, {}, Systray::WindowPosition::Default));
        QVERIFY(!NativeTrayMenu::openPopup());

        QVERIFY(NativeTrayMenu::show(_tray, {}, Systray::WindowPosition::Default));
        const QPointer<QMenu> first = NativeTrayMenu::openPopup();
        QVERIFY(first && first->isVisible());
        QVERIFY(NativeTrayMenu::show(_tray, {}, Systray::WindowPosition::Default));
        const QPointer<QMenu> second = NativeTrayMenu::openPopup();
        // The comparison holds even if the first menu were already gone: its guarded pointer would
        // then be null, while the second one is not.
        QVERIFY(second && second != first && second->isVisible());
        QTRY_VERIFY(first.isNull());

        _tray->setIsOpen(true);
        _tray->hideWindow();
        QVERIFY(!_tray->isOpen());
        QVERIFY(!NativeTrayMenu::openPopup());
        QTRY_VERIFY(second.isNull());
    }

    void waylandPlatformName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("wayland");
        // The second row shows that case is ignored and that a longer platform name starting with
        // "wayland" still counts.
        QTest::newRow("wayland") << "wayland" << true;
        QTest::newRow("variant, upper case") << "Wayland-EGL" << true;
        QTest::newRow("xcb") << "xcb" << false;
        QTest::newRow("offscreen") << "offscreen" << false;
    }
    void waylandPlatformName()
    {
        QFETCH(QString, name);
        QFETCH(bool, wayland);
        QCOMPARE(NativeTrayMenu::isWaylandPlatform(name), wayland);
    }

    // An account's own entries by its connection, its alert and its activity.
    void accountMenu_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("publicLink");
        QTest::addColumn<bool>("syncError");
        QTest::addColumn<QStringList>("expected");
        // The three entries of an activity section without activities: the header and the
        // placeholder cannot be chosen, the last entry can.
        const QStringList activity{QStringLiteral("(Recent activity)"), QStringLiteral("(No recent activity)"),
                                   QStringLiteral("More activity\u2026")};
        const QStringList status{QStringLiteral("(User status)"), QStringLiteral("Busy")};
        // Status header, status, separator, "Local folder" and separator, five entries. With the
        // activity section a connected account shows eight, and an error puts a ninth in front of
        // them.
        const QStringList connected = status + QStringList{separator, QStringLiteral("Local folder"), separator};
        QTest::newRow("connected") << true << false << false << connected + activity;
        QTest::newRow("connected, with an error")
                << true << false << true
                << QStringList{QStringLiteral("Resolve: Some files couldn't be synced!")} + connected + activity;
        QTest::newRow("signed out") << false << false << false
                                    << QStringList{QStringLiteral("Local folder"), separator, QStringLiteral("Log in")};
        // Unlike an ordinary signed-out account, a public link is not offered "Log in", and the
        // separator before that entry goes with it.
        QTest::newRow("public link, signed out")
                << false << true << false << QStringList{QStringLiteral("Local folder")};
    }
    void accountMenu()
    {
        QFETCH(bool, connected);
        QFETCH(bool, publicLink);
        QFETCH(bool, syncError);
        QFETCH(QStringList, expected);
        MenuAccount account(connected);
        // A message of blanks shows the status itself.
        account.server->model.defaultUser().userStatus = QJsonObject{{QStringLiteral("status"), QStringLiteral("busy")},
                                                                     {QStringLiteral("message"), QStringLiteral("  ")}};
        // An address with the path "/s/" and a token makes the account count as a public link. It
        // has to be set before the menu is filled, since the entries are chosen at that time.
        if (publicLink)
            account.state->account()->setUrl(QUrl(QStringLiteral("https://parvell.test/s/Xy12")));
        User *user = account.user();
        if (connected) {
            // The status comes from the server, so the test waits until the model has it; filling
            // the menu earlier would show the previous status. A signed-out account skips this, as
            // its menu has no status section.
            account.user()->slotRefreshUserStatus();
            QTRY_COMPARE_WITH_TIMEOUT(user->status(), UserStatus::OnlineStatus::Busy, 20000);
        }
        if (syncError) {
            Activity entry;
            entry.type = Activity::SyncFileItemType;
            entry.syncFileItemStatus = SyncFileItem::NormalError;
            entry.id = 5;
            entry.file = QStringLiteral("a.txt");
            entry.accName = account.state->account()->displayName();
            user->activityModel()->addErrorToActivityList(entry, ActivityListModel::SyncError);
        }
        QMenu menu;
        NativeTrayMenu::populateAccountMenu(&menu, account.row(), false);
        QCOMPARE(entries(&menu), expected);
        // Search and the apps are built but not shown.
        QCOMPARE(bool(findAction(&menu, QStringLiteral("Search"))), connected);
        QCOMPARE(bool(findAction(&menu, QStringLiteral("Apps"))), connected);

        // The test has a single account, so the row after it is past the end of the model. Such a
        // row must leave the menu empty.
        QMenu outOfRange;
        NativeTrayMenu::populateAccountMenu(&outOfRange, account.row() + 1, false);
        QVERIFY(outOfRange.actions().isEmpty());
    }

    // "Local folder" makes the account the current one and opens its folder when it has one;
    // "Log in" signs a signed-out account in.
    void localFolderAndLogIn()
    {
        MenuAccount first;
        MenuAccount second(false);
        ScratchDir dir;
        // Only the second account gets a folder, so the first one covers the case where there is
        // nothing to open.
        Folder *folder = second.addFolder(dir, QStringLiteral("own"));
        QVERIFY(folder);
        Opened opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        // The handler refers to a local object, so it has to be removed on every way out of the
        // test, including the early return of a failed check.
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        auto *model = UserModel::instance();

        QMenu menu;
        NativeTrayMenu::populateAccountMenu(&menu, first.row(), false);
        findAction(&menu, QStringLiteral("Local folder"))->trigger();
        QCOMPARE(model->currentUserId(), first.row());
        QVERIFY(opened.urls.isEmpty());

        // The same menu is filled again. As findAction() returns the first match, this works only
        // because filling replaces the old entries; otherwise the "Local folder" of the first
        // account would be triggered.
        NativeTrayMenu::populateAccountMenu(&menu, second.row(), false);
        findAction(&menu, QStringLiteral("Local folder"))->trigger();
        QCOMPARE(model->currentUserId(), second.row());
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(folder->path())});

        QVERIFY(second.state->isSignedOut());
        NativeTrayMenu::populateAccountMenu(&menu, second.row(), false);
        findAction(&menu, QStringLiteral("Log in"))->trigger();
        QVERIFY(!second.state->isSignedOut());
    }

    // Notifications: none adds nothing, untitled ones are skipped, one with actions becomes a
    // submenu that opens it first and lists its labelled actions.
    void notificationsSection_data()
    {
        // An empty "submenu" column means that no notification of the row may become a submenu.
        QTest::addColumn<QVariantList>("notifications");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("submenu");
        const QStringList none;
        QTest::newRow("empty") << QVariantList{} << none << none;
        // The header and the separator depend on the list having entries, not on any of them being
        // shown: both stay although the two notifications are skipped for want of a title.
        QTest::newRow("all untitled") << QVariantList{entryMap({{"title", ""}, {"subtitle", "lost"}}),
                                                      entryMap({{"dateTime", "now"}})}
                                      << QStringList{QStringLiteral("(Notifications)"), separator} << none;
        // A date follows the title after " - " and a subtitle after ": ". The ampersand is doubled
        // because a single one in a menu text marks the shortcut letter and would not be
        // displayed.
        QTest::newRow("plain") << QVariantList{entryMap({{"title", "Share"}, {"dateTime", "2 min"}}),
                                               entryMap({{"title", "Alice"}, {"subtitle", "Hi & bye"}})}
                               << QStringList{QStringLiteral("(Notifications)"), QStringLiteral("Share - 2 min"),
                                              QStringLiteral("Alice: Hi && bye"), separator}
                               << none;
        // The second action has an empty label and is left out of the submenu, which then holds
        // "Open", a separator, "Accept" and "Dismiss".
        const QVariantList actions{entryMap({{"label", "Accept"}, {"actionType", "trigger"}, {"actionIndex", 0}}),
                                   entryMap({{"label", ""}, {"actionType", "trigger"}, {"actionIndex", 1}}),
                                   entryMap({{"label", "Dismiss"}, {"actionType", "dismiss"}, {"actionIndex", -1}})};
        QTest::newRow("with actions")
                << QVariantList{entryMap({{"title", "Invite"}, {"dateTime", "now"}, {"actions", actions}})}
                << QStringList{QStringLiteral("(Notifications)"), QStringLiteral("Invite - now >"), separator}
                << QStringList{QStringLiteral("Open"), separator, QStringLiteral("Accept"), QStringLiteral("Dismiss")};
    }
    void notificationsSection()
    {
        QFETCH(QVariantList, notifications);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, submenu);
        QMenu menu;
        // No account exists in this test, so the texts can only come from the list passed in.
        NativeTrayMenu::addNotificationsSection(&menu, 0, notifications);
        QCOMPARE(entries(&menu), expected);
        // Only direct children are counted, so the submenus are expected to be owned by the menu
        // they appear in.
        const auto submenus = menu.findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(submenus.size(), submenu.isEmpty() ? 0 : 1);
        if (!submenu.isEmpty())
            QCOMPARE(entries(submenus.first()), submenu);
    }

    // Recent activity: always its header and "More activity…", entries without a subtitle skipped.
    void recentActivitySection_data()
    {
        QTest::addColumn<QVariantList>("activities");
        QTest::addColumn<QStringList>("expected");
        const QString header = QStringLiteral("(Recent activity)");
        const QString more = QStringLiteral("More activity\u2026");
        QTest::newRow("empty") << QVariantList{} << QStringList{header, QStringLiteral("(No recent activity)"), more};
        // The middle entry has a title but no subtitle and is skipped. "Synced" has no date and so
        // gets no " - " after it.
        QTest::newRow("entries") << QVariantList{entryMap({{"subtitle", "You changed a.txt"}, {"dateTime", "1 h"}}),
                                                 entryMap({{"title", "b.txt"}}), entryMap({{"subtitle", "Synced"}})}
                                 << QStringList{header, QStringLiteral("You changed a.txt - 1 h"),
                                                QStringLiteral("Synced"), more};
    }
    void recentActivitySection()
    {
        QFETCH(QVariantList, activities);
        QFETCH(QStringList, expected);
        QMenu menu;
        NativeTrayMenu::addRecentActivitySection(&menu, 0, activities);
        QCOMPARE(entries(&menu), expected);
    }

    // Long texts give way at the right, a date stays whole, and the full text is the tool tip.
    void textFitting()
    {
        const QString longText = QStringLiteral("A notification text far too long for any tray menu entry, and more");
        QMenu menu;
        NativeTrayMenu::addRecentActivitySection(&menu, 0,
                                                 {entryMap({{"subtitle", longText}, {"dateTime", "3 days ago"}}),
                                                  entryMap({{"subtitle", "Short"}, {"dateTime", "now"}})});
        const auto actions = menu.actions();
        // Index 0 is the section's header, so the two activities are at 1 and 2.
        const QAction *dated = actions.at(1);
        QVERIFY(dated->text().endsWith(QStringLiteral("\u2026 - 3 days ago")));
        QCOMPARE(dated->toolTip(), longText + QStringLiteral(" - 3 days ago"));
        // Here the limit of 280 pixels covers the text together with its date, so the date's width
        // is taken from the room for the text.
        QVERIFY(QFontMetrics(menu.font()).horizontalAdvance(dated->text()) <= 280);
        QCOMPARE(actions.at(2)->text(), QStringLiteral("Short - now"));
        QCOMPARE(actions.at(2)->toolTip(), QStringLiteral("Short - now")); // Qt's default: the text
    }

    // A notification of the account's list, through the model: its action asks the server, its
    // dismissal deletes it there, and one that opens the settings does so on the next turn.
    void notificationsOfAnAccount()
    {
        MenuAccount account;
        User *user = account.user();
        const auto accountId = account.state->account()->id();
        // Builds a notification dated as many seconds ago as its id, which makes number 1 newer
        // than number 2 and fixes their order in the menu. An empty verb gives it no link and so
        // no "Accept" action.
        auto notice = [&](qint64 id, Activity::Type type, const QString &verb) {
            Activity activity;
            activity.type = type;
            activity.id = id;
            activity.objectType = QStringLiteral("files");
            activity.subject = QStringLiteral("Notice %1").arg(id);
            activity.accName = account.state->account()->displayName();
            activity.accountId = accountId;
            activity.dateTime = QDateTime::currentDateTime().addSecs(-id);
            if (!verb.isEmpty()) {
                ActivityLink link;
                link.label = QStringLiteral("Accept");
                link.link = account.state->account()->url().toString() + QStringLiteral("/accept/%1").arg(id);
                link.verb = verb.toLatin1();
                link.primary = true;
                activity.links.append(link);
            }
            return activity;
        };
        user->activityModel()->addNotificationToActivityList(
                notice(1, Activity::NotificationType, QStringLiteral("POST")));
        user->activityModel()->addNotificationToActivityList(notice(2, Activity::OpenSettingsNotificationType, {}));

        QMenu menu;
        NativeTrayMenu::populateAccountMenu(&menu, account.row(), false);
        const QStringList shown = entries(&menu);
        // Positions are taken relative to the header, so the entries above the section can change
        // without breaking the test.
        const int header = shown.indexOf(QStringLiteral("(Notifications)"));
        QVERIFY2(header >= 0, qPrintable(shown.join(QLatin1Char('|'))));
        QVERIFY(shown.at(header + 1).startsWith(QStringLiteral("Notice 1 - ")));
        QVERIFY(shown.at(header + 1).endsWith(QStringLiteral(" >")));
        QVERIFY(shown.at(header + 2).startsWith(QStringLiteral("Notice 2 - ")));

        QAction *withActions = findActionStartingWith(&menu, QStringLiteral("Notice 1"));
        QVERIFY(withActions && withActions->menu());
        QMenu *actions = withActions->menu();
        QVERIFY(actions);
        // The request is checked at the model's signal, by its first three arguments: the
        // account's id, the link and the verb. The link is compared by its end only, since the
        // server's address varies.
        QSignalSpy requests(user->activityModel(), &ActivityListModel::sendNotificationRequest);
        findAction(actions, QStringLiteral("Accept"))->trigger();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().at(0).toString(), accountId);
        QVERIFY(requests.first().at(1).toString().endsWith(QStringLiteral("/accept/1")));
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArray("POST"));

        QSignalSpy settings(_tray, &Systray::openSettings);
        LogCapture log;
        QAction *opensSettings = findActionStartingWith(&menu, QStringLiteral("Notice 2"));
        opensSettings->trigger();
        // Nothing may have been emitted when the trigger returns; the signal has to come from a
        // later turn of the event loop, as it does for the global "Settings" entry.
        QCOMPARE(settings.size(), 0);
        QTRY_COMPARE(settings.size(), 1);
        QVERIFY(!log.contains(QStringLiteral("activities window")));

        // Dismissing leaves the popup open and asks the server to drop the notification.
        QVERIFY(NativeTrayMenu::show(_tray, {}, Systray::WindowPosition::Default));
        QMenu *popup = NativeTrayMenu::openPopup();
        // The submenu is searched without having been opened, so the popup must fill its account
        // submenus when it is shown.
        QMenu *submenu = accountSubmenu(popup, account.row());
        QAction *notice1 = findActionStartingWith(submenu, QStringLiteral("Notice 1"));
        QMenu *noticeMenu = notice1 ? notice1->menu() : nullptr;
        QVERIFY(noticeMenu);
        findAction(noticeMenu, QStringLiteral("Dismiss"))->trigger();
        QCOMPARE(NativeTrayMenu::openPopup(), popup);
        // The deletion travels over the network, hence the long timeout. Exactly one request is
        // expected, so a repeated one would fail as well.
        QTRY_COMPARE_WITH_TIMEOUT(account.server->log.count("DELETE", QStringLiteral("notifications/1")), 1, 20000);
    }

    // The account's synced files are its recent activity, newest first, each with its time.
    void recentActivityOfAnAccount()
    {
        MenuAccount account;
        // The older item, 60 seconds old, is added before the one of 5 seconds, so the expected
        // order is the reverse of the order of insertion.
        for (const auto &[file, subject, age] :
             {std::tuple{"a.txt", "Uploaded", 60}, std::tuple{"b.txt", "Downloaded", 5}}) {
            Activity item;
            item.type = Activity::SyncFileItemType;
            item.syncFileItemStatus = SyncFileItem::Success;
            item.id = age;
            item.file = QString::fromLatin1(file);
            item.subject = QString::fromLatin1(subject);
            item.accName = account.state->account()->displayName();
            item.dateTime = QDateTime::currentDateTime().addSecs(-age);
            account.user()->activityModel()->addSyncFileItemToActivityList(item);
        }
        QMenu menu;
        NativeTrayMenu::populateAccountMenu(&menu, account.row(), false);
        const QStringList shown = entries(&menu);
        const int header = shown.indexOf(QStringLiteral("(Recent activity)"));
        // The section must be the last one and hold exactly four entries: header, two files and
        // "More activity…". With the header at index 5, the list would have 9 entries.
        QVERIFY2(header >= 0 && shown.size() == header + 4, qPrintable(shown.join(QLatin1Char('|'))));
        QVERIFY(shown.at(header + 1).startsWith(QStringLiteral("Downloaded - ")));
        QVERIFY(shown.at(header + 2).startsWith(QStringLiteral("Uploaded - ")));
        QCOMPARE(shown.at(header + 3), QStringLiteral("More activity\u2026"));
    }

    // A visible account submenu asks for fresh activity when it opens and follows its account's
    // list while shown; a hidden one is left alone until it is shown again.
    void visibleSubmenuFollowsTheModel()
    {
        MenuAccount account;
        User *user = account.user();
        QVERIFY(NativeTrayMenu::show(_tray, {}, Systray::WindowPosition::Default));
        _tray->setIsOpen(true);
        QMenu *submenu = accountSubmenu(NativeTrayMenu::openPopup(), account.row());
        QVERIFY(submenu);
        QVERIFY(!entries(submenu).contains(QStringLiteral("(Notifications)")));

        // Fetches made while the account connected are already in the log, so the test compares
        // with this count and not with zero.
        const int fetches = account.server->log.count("GET", QStringLiteral("activity"));
        submenu->popup(QPoint(10, 10));
        QVERIFY(submenu->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(account.server->log.count("GET", QStringLiteral("activity")) > fetches, 20000);
        // The preview's answer first: what it brings replaces the list's notifications.
        QTRY_VERIFY_WITH_TIMEOUT(!user->activityModel()->currentlyFetching(), 20000);

        Activity activity;
        activity.type = Activity::NotificationType;
        activity.id = 7;
        activity.subject = QStringLiteral("Seen while open");
        activity.accName = account.state->account()->displayName();
        activity.accountId = account.state->account()->id();
        user->activityModel()->addNotificationToActivityList(activity);
        // Polled, since the visible submenu may be rebuilt on a later turn and not inside the call
        // that changes the model.
        QTRY_VERIFY(entries(submenu).contains(QStringLiteral("(Notifications)")));

        submenu->hide();
        // Taken after hiding, so that it holds what the submenu showed last, including the first
        // notification. The next notification must leave these entries as they are.
        const QStringList before = entries(submenu);
        activity.id = 8;
        activity.subject = QStringLiteral("Seen later");
        user->activityModel()->addNotificationToActivityList(activity);
        QCOMPARE(entries(submenu), before);
    }

    // The apps submenu lists the server's web apps and opens the one picked; an account
    // without apps says so.
    void appsMenu()
    {
        MenuAccount withApps;
        MenuAccount without;
        // The server's answer has to be in place before the apps are fetched, and the fetch has to
        // end before the menu is filled from the account's list.
        withApps.server->model.navigationApps = QJsonArray{
                QJsonObject{{"id", "files"}, {"name", "Files"}, {"href", "/apps/files/"}, {"icon", "/icons/files.svg"}},
                QJsonObject{
                        {"id", "talk"}, {"name", "Talk & chat"}, {"href", "/apps/talk/"}, {"icon", "/icons/talk.svg"}}};
        withApps.state->fetchNavigationApps();
        QTRY_COMPARE_WITH_TIMEOUT(withApps.state->appList().size(), 2, 20000);

        QMenu menu;
        QVERIFY(NativeTrayMenu::populateAppsMenu(&menu, withApps.row()));
        QCOMPARE(entries(&menu), (QStringList{QStringLiteral("Files"), QStringLiteral("Talk && chat")}));
        for (const QAction *action : menu.actions())
            QVERIFY(!action->icon().isNull());
        Opened opened;
        // Both schemes are caught, so the test does not depend on which one the account's address
        // uses and no browser is started.
        for (const QString scheme : {QStringLiteral("http"), QStringLiteral("https")})
            QDesktopServices::setUrlHandler(scheme, &opened, "open");
        const auto unset = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
            QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        });
        menu.actions().at(1)->trigger();
        QCOMPARE(opened.urls.size(), 1);
        // Only the path is compared, because the server gives a relative address and the host in
        // front of it belongs to the test server.
        QVERIFY(opened.urls.first().path().endsWith(QStringLiteral("/apps/talk/")));

        // Reuses the menu that still holds two apps: the placeholder has to replace them, and the
        // result is false because there is nothing to pick.
        QVERIFY(!NativeTrayMenu::populateAppsMenu(&menu, without.row()));
        QCOMPARE(entries(&menu), QStringList{QStringLiteral("(No apps available)")});
    }

    // Where the popup goes on the screen of the tray icon: against the edge the icon is nearer,
    // centred on it, kept inside the available area; or in the area's centre.
    void popupPosition_data()
    {
        QTest::addColumn<QPoint>("iconCentre"); // relative to the area's top left
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("expected"); // x and y: "icon", "left", "right", "top", "bottom", "centre"
        // The icon is 5 pixels below the top edge and far from the sides, so the popup goes to the
        // top and is centred on it. In the corner rows centring would push the popup past the
        // side, so it is moved back to the area's edge. In the last row the icon's place is
        // ignored.
        QTest::newRow("top, middle") << QPoint(400, 5) << 0 << "icon top";
        QTest::newRow("top left corner") << QPoint(3, 3) << 0 << "left top";
        QTest::newRow("bottom right corner") << QPoint(795, 595) << 0 << "right bottom";
        QTest::newRow("centre requested") << QPoint(795, 595) << 1 << "centre centre";
    }
    void popupPosition()
    {
        QFETCH(QPoint, iconCentre);
        QFETCH(int, position);
        QFETCH(QString, expected);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The icon positions in the rows reach up to (795, 595), so a smaller area would put the
        // icon outside it.
        QVERIFY(area.width() >= 800 && area.height() >= 600);
        QMenu menu;
        NativeTrayMenu::populateMainMenu(&menu, _tray);
        const QSize size = menu.sizeHint();
        // The odd size makes the centre exact: for a centre at x = 400 the rectangle runs from 390
        // to 410.
        const QRect icon(area.topLeft() + iconCentre - QPoint(10, 10), QSize(21, 21));
        const QPoint point = NativeTrayMenu::popupPosition(&menu, icon, Systray::WindowPosition(position));

        const QStringList where = expected.split(QLatin1Char(' '));
        // QRect's right() is the last pixel inside, hence the + 1. In an area from 0 to 799, a
        // menu 320 wide goes to 799 - 320 + 1 = 480 and ends on pixel 799. Centred on an icon at x
        // = 400, it starts at 400 - 160 = 240.
        const QHash<QString, int> xs{{QStringLiteral("icon"), icon.center().x() - size.width() / 2},
                                     {QStringLiteral("left"), area.left()},
                                     {QStringLiteral("right"), area.right() - size.width() + 1},
                                     {QStringLiteral("centre"), area.center().x() - size.width() / 2}};
        const QHash<QString, int> ys{{QStringLiteral("top"), area.top()},
                                     {QStringLiteral("bottom"), area.bottom() - size.height() + 1},
                                     {QStringLiteral("centre"), area.center().y() - size.height() / 2}};
        QCOMPARE(point, QPoint(xs.value(where.at(0)), ys.value(where.at(1))));
        // Apart from the exact position, the whole popup has to lie inside the area, unless it is
        // taller than the area and cannot fit.
        QVERIFY(QRect(point, size).intersected(area) == QRect(point, size) || size.height() > area.height());
    }
};

// Supplies the main function with a QApplication, which the menus need as widgets. The generated
// moc file is included below because classes using Q_OBJECT are defined in this source file and
// not in a header.
QTEST_MAIN(TestNativeTrayMenu)
#include "testnativetraymenu.moc"

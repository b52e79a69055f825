/*
 * Drives quenmarkGui, the controller behind the tray, on a desktop set up by TrayDesktop, and
 * checks what the user gets to see: tray icon and tooltip, message boxes, desktop notifications,
 * the account wizard and the types open to QML. One controller and one tray serve all the tests,
 * so init clears the tooltip before each, and tests put back what they changed, such as an open
 * box or a URL handler. Accounts are made inside the tests and last no longer than them; several
 * tests rely on there being none, which the tray shows as "Please sign in".
 */
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "activitylistmodel.h"
#include "connectionvalidator.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "logcapture.h"
#include "logger.h"
#include "messageboxfit.h"
#include "networktestutil.h"
#include "notificationrecorder.h"
#include "ownprocess.h"
#include "progressdispatcher.h"
#include "progressinfo.h"
#include "qmlwarningguard.h"
#include "quenmarkgui.h"
#include "quenmarksetupwizard.h"
#include "scratchdir.h"
#include "server.h"
#include "sessionbus.h"
#include "statusnotifierwatcher.h"
#include "systray.h"
#include "theme.h"
#include "traytestutil.h"
#include "xserver.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace HKV;
using namespace ParvellTest;

namespace {

// The message box showing the text, among the open top-level widgets.
QMessageBox *messageBoxWithText(const QString &text)
{
    const auto widgets = QApplication::topLevelWidgets();
    for (auto *widget : widgets) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        // The visibility check passes over a closed box that has not been deleted yet. The text
        // must match in full, so a shortened one is not found; lockErrorLongFileName searches by
        // the start of the text instead.
        if (box && box->isVisible() && box->text() == text)
            return box;
    }
    return nullptr;
}

} // namespace

class TestQuenmarkGui : public QObject
{
    Q_OBJECT

    std::unique_ptr<TrayDesktop> _desktop;
    // Points into _desktop, so it is good only as long as that lives.
    StatusNotifierWatcher *_watcher = nullptr;
    std::unique_ptr<quenmarkGui> _gui;
    Systray *_tray = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // Moves the standard folders away from the user's own, so it has to come before code that
        // looks them up.
        QStandardPaths::setTestModeEnabled(true);
        _desktop = std::make_unique<TrayDesktop>();
        QString error;
        // The desktop runs before the controller is made, so that the tray icon finds its watcher
        // and the notifications their bus.
        QVERIFY2(_desktop->start(&error), qPrintable(error));
        _watcher = &_desktop->watcher;
        _gui = std::make_unique<quenmarkGui>(nullptr);
        _tray = Systray::instance();
    }
    void cleanupTestCase()
    {
        // The reverse of the set-up: the controller goes while the bus and the watcher are still
        // there.
        _gui.reset();
        _desktop.reset();
    }
    // An empty tooltip stands for "not computed yet"; progressRecomputes tells by it whether the
    // tray was recomputed.
    void init() { _tray->setToolTip(QString()); }

    // The icon and tooltip over the states of the accounts and folders. In the texts, %aN is
    // the display name of account N and %fN the display path of folder N.
    void overallStatus_data()
    {
        // "connected", "disconnected" or "signedout". overallStatus has no branch for the first:
        // it takes the account as ManagedAccount makes it.
        QTest::addColumn<QStringList>("accounts");
        // A status of SyncResult per folder of the first account; -1 is a paused folder.
        QTest::addColumn<QList<int>>("folders");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("toolTip");

        QTest::newRow("no account") << QStringList() << QList<int>() << "state-offline"
                                    << "Please sign in";
        QTest::newRow("connected without folders") << QStringList{"connected"} << QList<int>() << "state-pause"
                                                   << "Account synchronization is disabled";
        QTest::newRow("disconnected with two errors")
                << QStringList{"disconnected"} << QList<int>() << "state-offline"
                << "Disconnected from accounts:\n\nAccount %a0: Disconnected\nServer unreachable\nTry again later";
        // The connected account has a synced folder, yet the icon is offline and the text names
        // only the other account: an account that is offline outweighs the folders.
        QTest::newRow("signed out beside connected")
                << QStringList{"connected", "signedout"} << QList<int>{SyncResult::Success} << "state-offline"
                << "Disconnected from accounts:\n\nAccount %a1: Signed out";
        // With both folders paused the text has one line for the whole; with one paused beside a
        // synced one, in the last row, each folder gets its own.
        QTest::newRow("all folders paused") << QStringList{"connected"} << QList<int>{-1, -1} << "state-pause"
                                            << "Account synchronization is disabled";
        QTest::newRow("one folder synced") << QStringList{"connected"} << QList<int>{SyncResult::Success} << "state-ok"
                                           << "%f0: Last sync was successful.";
        QTest::newRow("one folder waiting")
                << QStringList{"connected"} << QList<int>{SyncResult::NotYetStarted} << "state-sync"
                << "%f0: Waiting to start syncing.";
        QTest::newRow("one folder running")
                << QStringList{"connected"} << QList<int>{SyncResult::SyncRunning} << "state-sync"
                << "%f0: Sync is running.";
        // The icon follows the failed folder, while the tooltip still has a line for both, in the
        // order they were added.
        QTest::newRow("an error wins") << QStringList{"connected"} << QList<int>{SyncResult::Success, SyncResult::Error}
                                       << "state-error"
                                       << "%f0: Last sync was successful.\n%f1: Sync failed.";
        QTest::newRow("paused beside synced")
                << QStringList{"connected"} << QList<int>{SyncResult::Success, -1} << "state-pause"
                << "%f0: Last sync was successful.\n%f1: Sync is paused. (Sync is paused)";
    }
    void overallStatus()
    {
        QFETCH(QStringList, accounts);
        QFETCH(QList<int>, folders);
        QFETCH(QString, icon);
        QFETCH(QString, toolTip);

        // Holds the accounts until the end of the test, as the status is computed over those that
        // exist at the time.
        std::vector<std::unique_ptr<ManagedAccount>> managed;
        for (const auto &kind : std::as_const(accounts)) {
            auto account = std::make_unique<ManagedAccount>();
            if (kind == QLatin1String("disconnected")) {
                // The two error texts passed with the result are the lines that the tooltip shows
                // below the account's own.
                account->state->slotConnectionValidatorResult(
                        ConnectionValidator::NotConfigured,
                        {QStringLiteral("Server unreachable"), QStringLiteral("Try again later")});
                // Checked on its own, so that a change in how results map to states does not first
                // show up as a wrong tooltip.
                QCOMPARE(account->state->state(), AccountState::Disconnected);
            } else if (kind == QLatin1String("signedout")) {
                account->state->signOutByUser();
            }
            // The size before the push is the index of this account: %a0 for the first, %a1 for
            // the second. Names and paths are known only at run time, hence the placeholders in
            // the rows.
            toolTip.replace(QStringLiteral("%a") + QString::number(managed.size()),
                            account->state->account()->displayName());
            managed.push_back(std::move(account));
        }
        ScratchDir dir;
        for (int i = 0; i < folders.size(); ++i) {
            // A negative status makes the folder paused, and it then gets no sync status. The
            // folders go to the first account, so a row with folders must also name an account.
            Folder *folder = managed.front()->addFolder(dir, QString::number(i), folders.at(i) < 0);
            QVERIFY(folder);
            if (folders.at(i) >= 0)
                folder->setSyncStatus(SyncResult::Status(folders.at(i)));
            toolTip.replace(QStringLiteral("%f") + QString::number(i), folder->displayLocalPath());
        }

        _gui->slotComputeOverallSyncStatus();
        QCOMPARE(_tray->toolTip(), toolTip);
        // QIcon has no comparison operator. Equal cache keys mean that both icons share their
        // data, so this counts on the theme handing out the same icon for the same name.
        QCOMPARE(_tray->icon().cacheKey(), Theme::instance()->themeIcon(icon, true).cacheKey());
    }

    // Propagation recomputes the tray at once, the end of a run two seconds later, and the
    // other phases not at all.
    void progressRecomputes_data()
    {
        // atOnce is what holds when the slot returns, later what comes true within the wait.
        // Propagation has both, since the text set at once still stands afterwards.
        QTest::addColumn<ProgressInfo::Status>("status");
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<bool>("later");
        QTest::newRow("starting") << ProgressInfo::Starting << false << false;
        QTest::newRow("discovery") << ProgressInfo::Discovery << false << false;
        QTest::newRow("propagation") << ProgressInfo::Propagation << true << true;
        QTest::newRow("done") << ProgressInfo::Done << false << true;
    }
    void progressRecomputes()
    {
        QFETCH(ProgressInfo::Status, status);
        QFETCH(bool, atOnce);
        QFETCH(bool, later);
        ProgressInfo progress;
        progress._status = status;
        _gui->slotUpdateProgress(QStringLiteral("f"), progress);
        // init left the tooltip empty and there is no account, so this text is there only if the
        // status was computed since.
        QCOMPARE(_tray->toolTip() == QLatin1String("Please sign in"), atOnce);
        // The recompute after Done is due in two seconds; the limit of 20 leaves room for a slow
        // machine.
        if (later)
            QTRY_COMPARE_WITH_TIMEOUT(_tray->toolTip(), QStringLiteral("Please sign in"), 20000);
    }

    // A run reports several times in one pass of the event loop: the first report recomputes
    // the tray at once, the others once together after the pass, so that the tray ends with the
    // last report; a pass with one report recomputes once.
    void propagationReportsOfAPassRecomputeTwice()
    {
        ProgressInfo progress;
        progress._status = ProgressInfo::Propagation;
        auto *dispatcher = ProgressDispatcher::instance();
        // The first report of this pass: the tooltip is compared right after it, with no event
        // loop in between.
        dispatcher->setProgressInfo(QStringLiteral("f"), progress);
        QCOMPARE(_tray->toolTip(), QStringLiteral("Please sign in"));
        // A marker: while it stands, nothing has recomputed the tray.
        _tray->setToolTip(QStringLiteral("stale"));
        // The event loop has not run since the first report, so these three belong to the same
        // pass. They leave the marker alone until QTRY_COMPARE lets the loop run.
        for (int i = 0; i < 3; ++i)
            dispatcher->setProgressInfo(QStringLiteral("f"), progress);
        QCOMPARE(_tray->toolTip(), QStringLiteral("stale"));
        QTRY_COMPARE(_tray->toolTip(), QStringLiteral("Please sign in"));

        // The loop has run in the meantime, so the next report is the first of a new pass and
        // takes effect at once again.
        _tray->setToolTip(QStringLiteral("stale"));
        dispatcher->setProgressInfo(QStringLiteral("f"), progress);
        QCOMPARE(_tray->toolTip(), QStringLiteral("Please sign in"));
        _tray->setToolTip(QStringLiteral("stale"));
        // One report leaves nothing to do after the pass; a second recompute would overwrite the
        // marker here.
        QCoreApplication::processEvents();
        QCOMPARE(_tray->toolTip(), QStringLiteral("stale"));
    }

    // A lock error of an account is shown to the user, as the text it is: the server's words
    // and the file's name may hold what looks like markup.
    void lockErrorIsShown()
    {
        ManagedAccount account;
        const QString error
                = QStringLiteral("The file <b>a</b><img src=\"x.png\">.txt is already locked by another user");
        // Emitting the account's own signal covers the way from there to the box. The box is
        // looked up right after, so it must be up by the time the signal returns.
        Q_EMIT account.state->account()->lockFileError(error);
        QMessageBox *box = messageBoxWithText(error);
        QVERIFY2(box, "no message box shows the lock error");
        QCOMPARE(box->icon(), QMessageBox::Warning);
        // With Qt::AutoText, the default, tags in the text could be rendered instead of shown.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        box->close();
    }

    // A long file name in the error shows shortened in its middle, so that the box does not cut
    // it off at its edge; the words around it stay whole.
    void lockErrorLongFileName()
    {
        ManagedAccount account;
        // Nine letters 22 times make 198 characters; with 8 for the marked-up start and 4 for the
        // suffix the name has 210, which still fits the usual limit of 255 for a file name.
        const QString name = QStringLiteral("<b>a</b>%1.txt").arg(QStringLiteral("Quarterly").repeated(22));
        Q_EMIT account.state->account()->lockFileError(
                QStringLiteral("The file %1 is already locked by another user").arg(name));
        QMessageBox *box = nullptr;
        // The shortened text is not known beforehand, so the box is found by its start, which a
        // cut in the middle leaves alone.
        QVERIFY(QTest::qWaitFor([&box] {
            const auto widgets = QApplication::topLevelWidgets();
            for (auto *widget : widgets) {
                auto *shown = qobject_cast<QMessageBox *>(widget);
                if (shown && shown->isVisible() && shown->text().startsWith(QLatin1String("The file <b>a</b>")))
                    box = shown;
            }
            return box != nullptr;
        }));
        const QString text = box->text();
        // The full name must be gone and an ellipsis, U+2026, be there instead. "rly.txt" is the
        // end of the last "Quarterly" with the suffix, so the name's tail and the words after it
        // are whole.
        QVERIFY2(!text.contains(name) && text.contains(QChar(0x2026))
                         && text.endsWith(QLatin1String("rly.txt is already locked by another user")),
                 qPrintable(text));
        // Empty if nothing is cut off; otherwise the text serves as the failure message.
        const QString cut = ParvellTest::cutInMessageBox(box);
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
        box->close();
    }

    // The logger's requests: a desktop notification and a message box.
    void loggerRequests()
    {
        // Listens on the test desktop's bus and is started before the post, so that the
        // notification is not missed.
        NotificationRecorder recorder(_desktop->bus.busAddress());
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        Logger::instance()->postGuiLog(QStringLiteral("Sync Activity"), QStringLiteral("a.txt has been added"));
        QVERIFY(recorder.waitForNotifications(1));
        QCOMPARE(recorder.notifications().first().summary, QStringLiteral("Sync Activity"));
        QCOMPARE(recorder.notifications().first().body, QStringLiteral("a.txt has been added"));

        Q_EMIT Logger::instance()->guiMessage(QStringLiteral("Title"), QStringLiteral("Something to read"));
        QMessageBox *box = messageBoxWithText(QStringLiteral("Something to read"));
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Title"));
        // Without this flag the box could open behind the windows of other programs.
        QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
        box->close();
    }

    // A click without any account opens the account wizard, and a second click brings the
    // same one to the front; opening the settings without an account starts a fresh one.
    void clickWithoutAccountStartsWizard()
    {
        // The wizard is expected only without an account, so one left over from an earlier test
        // should fail here and not further down.
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        LogCapture log;
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        // A QPointer turns null when its object is deleted; that is how the test sees later that
        // the old wizard is gone.
        QPointer<QuenmarkSetupWizard> first = QuenmarkSetupWizard::running();
        QVERIFY(first);
        QVERIFY(first->window() && first->window()->isVisible());
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        QCOMPARE(QuenmarkSetupWizard::running(), first.data());

        // Unlike a second click, this replaces the running wizard: running() gives the new one as
        // soon as the call returns, while the old one may go later, hence the wait for first to
        // turn null.
        _gui->slotOpenSettingsDialog();
        QVERIFY(log.contains(QStringLiteral("No configured folders yet, starting setup wizard")));
        QVERIFY(QuenmarkSetupWizard::running());
        QVERIFY(QuenmarkSetupWizard::running() != first.data());
        QTRY_VERIFY(!first);
        // Other activations, the context menu's request among them, start nothing.
        QPointer<QuenmarkSetupWizard> second = QuenmarkSetupWizard::running();
        _gui->slotTrayClicked(QSystemTrayIcon::Context);
        _gui->slotTrayClicked(QSystemTrayIcon::DoubleClick);
        QCOMPARE(QuenmarkSetupWizard::running(), second.data());
        // The capture began before the first click, so this covers the whole test and not just the
        // two activations above.
        QCOMPARE(log.count(QStringLiteral("account wizard")), 0);
        // Ends the second wizard and waits until it is deleted, so that it does not stay open for
        // the tests that follow.
        second->finishWizard(0);
        QTRY_VERIFY(!second);
        // The folder manager is shared, so syncing is left enabled for the later tests.
        FolderMan::instance()->setSyncEnabled(true);
    }

    // An account on a server older than the supported ones is told about it once, by a desktop
    // notification; a supported server gets none.
    void unsupportedServerVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("warned");
        QTest::newRow("unsupported") << "19.0.3" << true;
        QTest::newRow("supported") << "28.0.1" << false;
    }
    void unsupportedServerVersion()
    {
        QFETCH(QString, version);
        QFETCH(bool, warned);
        ManagedAccount account;
        const auto serverAccount = account.state->account();
        // The slot gets nothing but the account, so the version has to be set on it before the
        // call.
        serverAccount->setServerVersion(version);
        NotificationRecorder recorder(_desktop->bus.busAddress());
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        _gui->slotTrayMessageIfServerUnsupported(serverAccount);
        // A notification of our own closes the row: what came before it has arrived.
        _gui->slotShowTrayMessage(QStringLiteral("end"), QStringLiteral("end"));
        // The unsupported row gets the warning and the end mark, 2 in all, the supported one only
        // the mark. Waiting for the mark shows that no warning came without a fixed delay.
        QVERIFY(recorder.waitForNotifications(warned ? 2 : 1));
        const auto sent = recorder.notifications();
        QCOMPARE(sent.size(), warned ? 2 : 1);
        if (warned) {
            QCOMPARE(sent.first().summary, QStringLiteral("Unsupported Server Version"));
            QCOMPARE(sent.first().body,
                     QStringLiteral("The server on account %1 runs an unsupported version %2. Using this client with "
                                    "unsupported server versions is untested and potentially dangerous. Proceed at "
                                    "your own risk.")
                             .arg(serverAccount->displayName(), version));
        }
    }

    void termsOfService_data()
    {
        QTest::addColumn<AccountState::State>("state");
        // Doubles as a flag: 0 means that neither a notification nor an opened page is expected.
        QTest::addColumn<int>("notifications");
        QTest::newRow("must accept") << AccountState::NeedToSignTermsOfService << 1;
        QTest::newRow("connected") << AccountState::Connected << 0;
    }
    void termsOfService()
    {
        QFETCH(AccountState::State, state);
        QFETCH(int, notifications);
        ManagedAccount account;
        // QDesktopServices now calls openUrl on this object instead of starting a browser. Both
        // schemes are taken, so it does not matter which one the account's URL has.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        NotificationRecorder recorder(_desktop->bus.busAddress());
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        _gui->slotNeedToAcceptTermsOfService(account.state->account(), state);
        if (notifications) {
            QVERIFY(recorder.waitForNotifications(1));
            const auto sent = recorder.notifications().first();
            QCOMPARE(sent.summary, QStringLiteral("Terms of service"));
            QVERIFY(sent.body.contains(account.state->account()->url().toString()));
            QCOMPARE(_openedUrls, QList<QUrl>{account.state->account()->url()});
        } else {
            QVERIFY(_openedUrls.isEmpty());
        }
        // The handlers hold for the whole application; left in place they would catch the URLs
        // that later tests open.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // The list is a member and outlives the row, so the next one would otherwise start with
        // this URL in it.
        _openedUrls.clear();
    }

    // The file manager's requests reach the tray's openers, which open nothing for a path
    // outside every sync folder.
    void fileManagerRequestOutsideFolders_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("share") << "share"
                               << "Could not open file details dialog for";
        QTest::newRow("activity") << "activity"
                                  << "Could not open file details dialog for";
        QTest::newRow("file actions") << "actions"
                                      << "Could not open file actions dialog for";
    }
    void fileManagerRequestOutsideFolders()
    {
        QFETCH(QString, request);
        QFETCH(QString, refusal);
        ManagedAccount account;
        ScratchDir dir;
        // With a folder in place, the refusal must come from the path lying outside it and not
        // from there being no folder at all.
        QVERIFY(account.addFolder(dir, QStringLiteral("synced")));
        const QString outside = dir.writeFile(QStringLiteral("elsewhere/a.txt"));
        LogCapture log;
        if (request == QLatin1String("share"))
            _gui->slotShowShareDialog(outside, QStringLiteral("12"));
        else if (request == QLatin1String("activity"))
            _gui->slotShowFileActivityDialog(outside);
        else
            _gui->slotShowFileActionsDialog(outside);
        // QDebug puts quotes around a QString and a space between its arguments, hence both in the
        // expected text. Exactly one such warning may come.
        QCOMPARE(
                log.count(QtWarningMsg,
                          refusal + QStringLiteral(" \"") + outside + QStringLiteral("\" no responsible folder found")),
                1);
    }

    // QML reaches the program's own tray and theme as singletons of its module, and makes the
    // models it may make.
    void qmlTypes()
    {
        QmlWarningGuard qmlWarnings;
        // The tray's own engine, as the singletons in question are those that the program's QML
        // gets.
        QQmlComponent component(_tray->trayEngine());
        // The URL names no real file; it serves as the base for imports and as the place given in
        // error messages.
        component.setData("import QtQml\n"
                          "import brackwind.desktopclient 1.0\n"
                          "QtObject {\n"
                          "    property QtObject tray: Systray\n"
                          "    property QtObject theme: Theme\n"
                          "    property string title: Systray.windowTitle\n"
                          "    property QtObject model: ActivityListModel {}\n"
                          "}\n",
                          QUrl(QStringLiteral("file:///qmltypes.qml")));
        // create() leaves ownership to the caller, so the object is held in a unique_ptr.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // Compared by address: an object of the same type is not enough, it must be the one that
        // the C++ side uses.
        QCOMPARE(object->property("tray").value<QObject *>(), _tray);
        QCOMPARE(object->property("theme").value<QObject *>(), Theme::instance());
        QCOMPARE(object->property("title").toString(), QStringLiteral("Parvell"));
        QVERIFY(qobject_cast<ActivityListModel *>(object->property("model").value<QObject *>()));
    }

    void uncreatableQmlTypes_data()
    {
        QTest::addColumn<QString>("type");
        // A part of the error text that is enough to tell a deliberate refusal from, say, a syntax
        // error.
        QTest::addColumn<QString>("refusal");
        QTest::newRow("item model") << "QAbstractItemModel"
                                    << "QAbstractItemModel";
        QTest::newRow("token selector") << "ClientSideEncryptionTokenSelector"
                                        << "Access to the certificate selector";
    }
    void uncreatableQmlTypes()
    {
        QFETCH(QString, type);
        QFETCH(QString, refusal);
        QQmlComponent component(_tray->trayEngine());
        // %1 takes the type of the row, which for the first gives "property QtObject made:
        // QAbstractItemModel {}".
        component.setData(QStringLiteral("import QtQml\nimport brackwind.desktopclient 1.0\nQtObject { property "
                                         "QtObject made: %1 {} }\n")
                                  .arg(type)
                                  .toUtf8(),
                          QUrl(QStringLiteral("file:///uncreatable.qml")));
        std::unique_ptr<QObject> object(component.create());
        // create() returns null when the component has errors; the reason is then in
        // errorString().
        QVERIFY(!object);
        QVERIFY2(component.errorString().contains(refusal), qPrintable(component.errorString()));
    }

    // The controller shows the tray icon: on a desktop with a StatusNotifierWatcher it is a
    // StatusNotifierItem whose tooltip follows the overall status.
    void trayItemOnTheBus()
    {
        PARVELL_IN_X_PROCESS();
        const auto item = _watcher->waitForItem();
        QVERIFY2(item, "no tray item registered");
        _gui->slotComputeOverallSyncStatus();
        // The tooltip is read back over the bus, where it may arrive later than it was set, hence
        // the wait. The text is the one for no account.
        QTRY_COMPARE_WITH_TIMEOUT(_watcher->itemToolTip(*item), QStringLiteral("Please sign in"), 20000);
        const auto layout = _watcher->menuLayout(*item);
        QVERIFY2(layout, qPrintable(_watcher->errorString()));
        // The menu is read through the registered item, the way a desktop panel gets it.
        QVERIFY(StatusNotifierWatcher::findEntry(*layout, QStringLiteral("Add account")));
    }

public Q_SLOTS:
    // Called by name through the meta-object system, so it must stay a slot. Qt Test runs private
    // slots as tests, so as a public one it is not taken for a test.
    void openUrl(const QUrl &url) { _openedUrls.append(url); }

private:
    // Filled by openUrl; termsOfService compares it and clears it again.
    QList<QUrl> _openedUrls;
};

// Message boxes, the wizard and the tray need a full QApplication, which this macro makes.
QTEST_MAIN(TestQuenmarkGui)
#include "testquenmarkgui.moc"

/*
 * Drives the tray object from two sides: over D-Bus, where a status notifier watcher, a
 * notification recorder and a bus monitor see what it sends, and in process, through its methods,
 * context menu, QML engine and signals. initTestCase starts the desktop first and then stores the
 * watcher and the tray that the test functions share. Because it is the same tray throughout a
 * process, its QML engine and the popup's open flag carry over from one function to the next.
 * Accounts, folders and recorders are instead local to the function or data row that needs them.
 */
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "busmonitor.h"
#include "configfile.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "notificationrecorder.h"
#include "ownprocess.h"
#include "qmlwarningguard.h"
#include "scratchdir.h"
#include "server.h"
#include "sessionbus.h"
#include "statusnotifierwatcher.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "traytestutil.h"
#include "xserver.h"

#include <QAction>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace HKV;
using namespace ParvellTest;

// Gives qmlWarningsAreCaught a warning that comes from C++ and not from the QML engine.
Q_LOGGING_CATEGORY(lcTest, "brackwind.test.systray")

namespace {

// Finds the first entry whose text begins with the given words, or nullptr when there is none. A
// prefix is compared because the same entry reads "Pause sync" with one folder and "Pause sync for
// all" with several.
QAction *actionStartingWith(QMenu *menu, const QString &text)
{
    // A const local keeps the range-based loop from detaching the list.
    const auto actions = menu->actions();
    for (auto *action : actions) {
        if (action->text().startsWith(text))
            return action;
    }
    return nullptr;
}

} // namespace

class TestSystray : public QObject
{
    Q_OBJECT

    std::unique_ptr<TrayDesktop> _desktop;
    // Points into _desktop, so it is valid from a successful start until cleanupTestCase destroys
    // the desktop.
    StatusNotifierWatcher *_watcher = nullptr;
    // The shared instance; the test does not own it and does not delete it.
    Systray *_tray = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before anything asks for a standard path, so that settings and data land in
        // Qt's test locations and not in those of the user running the test.
        QStandardPaths::setTestModeEnabled(true);
        _desktop = std::make_unique<TrayDesktop>();
        QString error;
        // On failure this returns with _watcher and _tray still null. Qt Test then skips the test
        // functions, so none of them dereferences these pointers.
        QVERIFY2(_desktop->start(&error), qPrintable(error));
        _watcher = &_desktop->watcher;
        _tray = Systray::instance();
        // This picture is compiled into Qt's own resources, so the tray gets an icon without
        // depending on an installed icon theme.
        _tray->setIcon(QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/standardbutton-apply-16.png")));
    }
    void cleanupTestCase() { _desktop.reset(); }

    // The icon registers as a StatusNotifierItem; its context menu is reachable over D-Bus and
    // follows the accounts.
    void registersWithWatcher()
    {
        // The xcb platform's theme is the one that puts tray icons on D-Bus.
        PARVELL_IN_X_PROCESS();
        _tray->show();
        announceStep("waiting for the tray item");
        // The result is checked before it is dereferenced: it is empty when no item has
        // registered.
        const auto item = _watcher->waitForItem();
        QVERIFY2(item, "no tray item registered");
        QCOMPARE(_watcher->itemProperty(*item, QStringLiteral("Status")).toString(), QStringLiteral("Active"));

        // What comes back is a reading of the menu at this moment, not a live view. A later change
        // in the menu shows only after another call.
        auto layout = _watcher->menuLayout(*item);
        QVERIFY2(layout, qPrintable(_watcher->errorString()));
        QVERIFY(StatusNotifierWatcher::findEntry(*layout, QStringLiteral("Add account")));
        // The id found here is what addresses the entry when it is clicked over D-Bus. It is used
        // before layout is read again further down.
        const auto settings = StatusNotifierWatcher::findEntry(*layout, QStringLiteral("Settings"));
        QVERIFY(settings);
        QVERIFY(StatusNotifierWatcher::findEntry(*layout, QStringLiteral("Help")));
        QVERIFY(StatusNotifierWatcher::findEntry(*layout, QStringLiteral("Exit Parvell")));

        // The spy has to exist before the click, or a signal that arrives early would be missed.
        QSignalSpy openSettings(_tray, &Systray::openSettings);
        announceStep("waiting for the settings entry to act");
        QVERIFY2(_watcher->clickMenuEntry(*item, settings->id), qPrintable(_watcher->errorString()));
        // The click travels over the bus and back into this process, so the signal needs a running
        // event loop. The macro processes events while it waits, for at most 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(openSettings.count(), 1, 20000);

        // The first account turns "Add account" into the entry that opens the desktop window.
        ManagedAccount account;
        announceStep("waiting for the account's entry");
        // Every attempt reads the menu anew. A failed read counts as "not yet" and does not end
        // the wait. Once the entry is found, layout holds a reading that contains it, and the
        // check for "Add account" below looks at that same reading.
        QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    layout = _watcher->menuLayout(*item);
                    return layout && StatusNotifierWatcher::findEntry(*layout, QStringLiteral("Open Parvell Desktop"));
                }(),
                20000);
        QVERIFY(!StatusNotifierWatcher::findEntry(*layout, QStringLiteral("Add account")));
    }

    // Desktop notifications go to the session's notification service, always with the
    // program's own name and desktop entry, whatever the kind of message and its icon.
    void notify_data()
    {
        // The kind selects which method of the tray notify() calls, and body is the text expected
        // to reach the service, which differs from message where markup is escaped.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QSystemTrayIcon::MessageIcon>("icon");
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");

        // A service that offers "body" without "body-markup" gets the text unchanged, as the chat
        // row with its tags and ampersand shows.
        const QStringList plain{QStringLiteral("body")};
        QTest::newRow("information") << "message"
                                     << "Sync Activity"
                                     << "a.txt has been added" << QSystemTrayIcon::Information << plain
                                     << "a.txt has been added";
        QTest::newRow("warning") << "message"
                                 << "Lock"
                                 << "File is locked" << QSystemTrayIcon::Warning << plain << "File is locked";
        QTest::newRow("critical") << "message"
                                  << "Error"
                                  << "Disk full" << QSystemTrayIcon::Critical << plain << "Disk full";
        // Empty texts do not suppress the notification: one is still expected, with an empty
        // summary and body.
        QTest::newRow("empty texts") << "message"
                                     << ""
                                     << "" << QSystemTrayIcon::Information << plain << "";
        QTest::newRow("update offer") << "update"
                                      << "New version"
                                      << "Parvell 9 is out" << QSystemTrayIcon::Information << plain
                                      << "Parvell 9 is out";
        QTest::newRow("chat message") << "chat"
                                      << "Alice"
                                      << "<b>Hi</b> & bye" << QSystemTrayIcon::Information << plain
                                      << "<b>Hi</b> & bye";
        // A service that draws markup in the body gets a file name or server text escaped, so
        // that it shows as the characters it is and loads no image.
        const QStringList markup{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("body-images")};
        // Escaping happens once. The lone ampersand becomes an entity, but the ampersands of the
        // entities made from the angle brackets and quotes are not escaped again.
        QTest::newRow("markup service")
                << "message"
                << "Sync Activity"
                << "<b>Lake</b> & <img src=\"https://x.test/a.png\"> added" << QSystemTrayIcon::Information << markup
                << "&lt;b&gt;Lake&lt;/b&gt; &amp; &lt;img src=&quot;https://x.test/a.png&quot;&gt; added";
        // The title holds tags as well, yet notify() compares the summary with the title as given:
        // the body is escaped, the summary is not.
        QTest::newRow("markup service, chat")
                << "chat"
                << "<i>Alice</i>"
                << "<b>Hi</b>" << QSystemTrayIcon::Information << markup << "&lt;b&gt;Hi&lt;/b&gt;";
        // A service that cannot say what it draws may draw markup.
        QTest::newRow("capabilities refused")
                << "message"
                << "Sync Activity"
                << "<b>Lake</b> & Pond" << QSystemTrayIcon::Information << QStringList{QStringLiteral("refused")}
                << "&lt;b&gt;Lake&lt;/b&gt; &amp; Pond";
    }
    void notify()
    {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QSystemTrayIcon::MessageIcon, icon);
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        // Each row gets a recorder of its own, which must be set up and running before the tray
        // sends, since the tray may ask for the capabilities first.
        NotificationRecorder recorder(_desktop->bus.busAddress());
        recorder.setCapabilities(capabilities);
        // The single word "refused" is a marker of the test data, not a capability: it makes the
        // recorder turn down the question itself. For the other rows the comparison is false.
        recorder.setRefusesCapabilities(capabilities == QStringList{QStringLiteral("refused")});
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));

        // The icon column reaches the tray only through the last branch; the update and chat calls
        // take no icon.
        if (kind == QLatin1String("update"))
            _tray->showUpdateMessage(title, message, QUrl(QStringLiteral("https://example.org/download")));
        else if (kind == QLatin1String("chat"))
            _tray->showVarloMessage(title, message, QStringLiteral("7"), QStringLiteral("token"), {});
        else
            _tray->showMessage(title, message, icon);

        // Guards the next line as well, because first() must not be called on an empty list.
        QVERIFY(recorder.waitForNotifications(1));
        const auto sent = recorder.notifications().first();
        QCOMPARE(sent.appName, QStringLiteral("Parvell"));
        // In the notification protocol an id of 0 stands for a new notification, and any other
        // value names the one to replace.
        QCOMPARE(sent.replacesId, 0u);
        QCOMPARE(sent.appIcon, QStringLiteral("parvell.desktopclient.parvell"));
        QCOMPARE(sent.summary, title);
        QCOMPARE(sent.body, body);
        // Holds for the update and chat rows too: neither the download address nor the token turns
        // into a button.
        QCOMPARE(sent.actions, QStringList());
        // The whole map is compared, so an extra hint, for example an urgency for the critical
        // row, would fail the test.
        QCOMPARE(sent.hints,
                 (QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("parvell.desktopclient.parvell")}}));
        // In the protocol, -1 leaves it to the service how long the notification stays.
        QCOMPARE(sent.expireTimeout, -1);
    }

    // Nothing replaces an earlier notification: the same title twice is two notifications.
    void notifySameTitleTwice()
    {
        NotificationRecorder recorder(_desktop->bus.busAddress());
        QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
        _tray->showMessage(QStringLiteral("Sync Activity"), QStringLiteral("one"));
        _tray->showMessage(QStringLiteral("Sync Activity"), QStringLiteral("two"));
        QVERIFY(recorder.waitForNotifications(2));
        const auto sent = recorder.notifications();
        // Checked before at(0) and at(1) are read. The two bodies must also arrive in the order
        // they were sent.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).body, QStringLiteral("one"));
        QCOMPARE(sent.at(1).body, QStringLiteral("two"));
        QCOMPARE(sent.at(1).replacesId, 0u);
    }

    // Without a notification service the tray icon shows the message itself, with the
    // caller's icon, for ten seconds. The D-Bus tray icon of the xcb platform carries it.
    void balloonWithoutNotificationService_data()
    {
        QTest::addColumn<QSystemTrayIcon::MessageIcon>("icon");
        // The icon name that the tray icon is expected to send for the given kind of message.
        QTest::addColumn<QString>("iconName");
        QTest::newRow("information") << QSystemTrayIcon::Information << "dialog-information";
        QTest::newRow("warning") << QSystemTrayIcon::Warning << "dialog-warning";
        QTest::newRow("critical") << QSystemTrayIcon::Critical << "dialog-error";
    }
    void balloonWithoutNotificationService()
    {
        PARVELL_IN_X_PROCESS();
        QFETCH(QSystemTrayIcon::MessageIcon, icon);
        QFETCH(QString, iconName);
        _tray->show();
        // The balloon is carried by the registered item, so the message must not be sent before
        // the item is there.
        QVERIFY2(_watcher->waitForItem(), "no tray item registered");

        // No recorder runs here, so nothing answers the call. The monitor reads it off the bus
        // instead, whoever it is addressed to.
        BusMonitor monitor(_desktop->bus.busAddress(), QStringLiteral("type='method_call',member='Notify'"));
        // A call sent before the monitor listens would pass unseen.
        QVERIFY2(monitor.waitUntilReady(), qPrintable(monitor.errorString()));
        _tray->showMessage(QStringLiteral("Title"), QStringLiteral("Body"), icon);
        QVERIFY(monitor.waitForMessages(1));
        const auto calls = monitor.messages();
        // A second call here would mean that the program had sent its own notification besides the
        // balloon.
        QCOMPARE(calls.size(), 1);
        const QStringList arguments = calls.first().arguments;
        // Notify takes application name, replaced id, icon, summary, body, actions, hints and
        // timeout, in this order. That makes index 2 the icon, 3 and 4 the texts and 7 the
        // timeout.
        QCOMPARE(arguments.size(), 8);
        // Qt's balloon names the application as the program does: its ten seconds tell it apart
        // from the program's own notification, which never expires by itself.
        QCOMPARE(arguments.at(2), iconName);
        QCOMPARE(arguments.at(3), QStringLiteral("Title"));
        QCOMPARE(arguments.at(4), QStringLiteral("Body"));
        // Milliseconds, as text like the other arguments: 10000 is ten seconds.
        QCOMPARE(arguments.at(7), QStringLiteral("10000"));
    }

    void contextMenu_data()
    {
        // One flag per folder to create, so the length of the list is the number of folders.
        QTest::addColumn<QList<bool>>("paused");
        QTest::addColumn<QString>("pauseText");
        QTest::addColumn<bool>("pauseShown");
        QTest::addColumn<QString>("resumeText");
        QTest::addColumn<bool>("resumeShown");
        QTest::addColumn<Systray::SyncControlState>("state");

        // Without a folder both entries are hidden and keep the singular wording; "for all"
        // appears from two folders on.
        QTest::newRow("no folder") << QList<bool>{} << "Pause sync" << false << "Resume sync" << false
                                   << Systray::SyncControlState::Unavailable;
        QTest::newRow("one running") << QList<bool>{false} << "Pause sync" << true << "Resume sync" << false
                                     << Systray::SyncControlState::Pause;
        QTest::newRow("one paused") << QList<bool>{true} << "Pause sync" << false << "Resume sync" << true
                                    << Systray::SyncControlState::Resume;
        QTest::newRow("two running") << QList<bool>{false, false} << "Pause sync for all" << true
                                     << "Resume sync for all" << false << Systray::SyncControlState::Pause;
        // One folder still runs, so pausing is offered, and one is paused, so resuming is offered
        // too. This is the case in which both entries show.
        QTest::newRow("two mixed") << QList<bool>{true, false} << "Pause sync for all" << true << "Resume sync for all"
                                   << true << Systray::SyncControlState::PauseAndResume;
        QTest::newRow("three paused") << QList<bool>{true, true, true} << "Pause sync for all" << false
                                      << "Resume sync for all" << true << Systray::SyncControlState::Resume;
    }
    void contextMenu()
    {
        QFETCH(QList<bool>, paused);
        // Declared before the account so that it is destroyed after it: the directory outlives the
        // account whose folders lie in it.
        ScratchDir dir;
        ManagedAccount account;
        for (int i = 0; i < paused.size(); ++i) {
            // The index serves as the folder's name, which keeps the folders of one row apart in
            // the shared directory.
            auto *folder = account.addFolder(dir, QString::number(i));
            QVERIFY(folder);
            folder->setSyncPaused(paused.at(i));
        }

        QMenu *menu = _tray->trayContextMenu();
        QVERIFY(menu);
        // The menu is not popped up. Emitting the signal runs whatever is connected to it, as
        // opening the menu would, before the entries are read.
        Q_EMIT menu->aboutToShow();
        auto *pause = actionStartingWith(menu, QStringLiteral("Pause sync"));
        auto *resume = actionStartingWith(menu, QStringLiteral("Resume sync"));
        QVERIFY(pause && resume);
        QTEST(pause->text(), "pauseText");
        QTEST(pause->isVisible(), "pauseShown");
        // Visibility and enabled state are compared with the same column: a hidden entry must be
        // disabled as well.
        QTEST(pause->isEnabled(), "pauseShown");
        QTEST(resume->text(), "resumeText");
        QTEST(resume->isVisible(), "resumeShown");
        QTEST(resume->isEnabled(), "resumeShown");
        QTEST(_tray->syncControlState(), "state");
        // The account alone decides this entry, since it is also expected in the row without
        // folders.
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Open Parvell Desktop"));
    }

    // Pausing all stops a running sync; resuming only clears the flag; folders of an account
    // the manager no longer lists are left alone.
    void pauseAndResumeAll()
    {
        ScratchDir dir;
        ManagedAccount account;
        auto *folder = account.addFolder(dir, QStringLiteral("a"));
        QVERIFY(folder);

        _tray->setSyncIsPaused(true);
        QVERIFY(folder->syncPaused());
        // The state names what can be done next, not what is going on: with its one folder paused,
        // the tray offers Resume.
        QCOMPARE(_tray->syncControlState(), Systray::SyncControlState::Resume);
        _tray->setSyncIsPaused(false);
        QVERIFY(!folder->syncPaused());
        QCOMPARE(_tray->syncControlState(), Systray::SyncControlState::Pause);
    }

    // A lock error of an account, restored before the tray or added after it, reaches the
    // tray's error signal exactly once.
    void lockErrorsReachTheTray()
    {
        ManagedAccount account;
        QSignalSpy errors(_tray, &Systray::showErrorMessageDialog);
        Q_EMIT account.state->account()->lockFileError(QStringLiteral("File is locked by someone else"));
        // Compared without waiting, so the signal has to pass from the account to the tray
        // synchronously. A connection made twice would give 2.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("File is locked by someone else"));
    }

    void isOpenAlwaysNotifies()
    {
        QSignalSpy changed(_tray, &Systray::isOpenChanged);
        // Both calls must emit, even though the second one changes nothing, which gives the count
        // of 2.
        _tray->setIsOpen(false);
        _tray->setIsOpen(false);
        QCOMPARE(changed.count(), 2);
        QVERIFY(!_tray->isOpen());
        // Closing a closed popup changes nothing.
        _tray->hideWindow();
        QCOMPARE(changed.count(), 2);
        // Activities count as on screen while the popup is open.
        QVERIFY(!_tray->activitiesVisible());
        _tray->setIsOpen(true);
        QVERIFY(_tray->activitiesVisible());
        // Leaves the popup closed for the functions that run after this one.
        _tray->setIsOpen(false);
    }

    void engine()
    {
        _tray->createTrayEngine();
        QQmlApplicationEngine *engine = _tray->trayEngine();
        QVERIFY(engine);
        QVERIFY(engine->importPathList().contains(QStringLiteral("qrc:/qml/theme")));
        QVERIFY(engine->networkAccessManagerFactory());
        // A second call must keep the existing engine. The QML tests below rely on that when they
        // call createTrayEngine() without asking whether an engine exists.
        _tray->createTrayEngine();
        QCOMPARE(_tray->trayEngine(), engine);
    }

    // Each kind of QML warning in the tray's engine is caught by the guard that fails tests on
    // them; a clean document and the program's own messages are not.
    void qmlWarningsAreCaught_data()
    {
        QTest::addColumn<QByteArray>("document");
        // A fragment to look for in the caught warnings; empty means that none may be caught.
        QTest::addColumn<QString>("warning");

        QTest::newRow("type error") << QByteArray("import QtQuick\nItem { property int n: \"text\" }\n")
                                    << "int expected";
        // Width depends on height and height on width, so the bindings keep triggering each other.
        // In the clean row the width is a fixed 10, so the height simply follows it.
        QTest::newRow("binding loop") << QByteArray("import QtQuick\nItem { width: height + 1; height: width + 1 }\n")
                                      << "Binding loop";
        QTest::newRow("unresolved import") << QByteArray("import NoSuchModule\nItem {}\n") << "NoSuchModule";
        QTest::newRow("failed image request")
                << QByteArray("import QtQuick\nImage { source: \"image://nosuchprovider/a\" }\n") << "nosuchprovider";
        QTest::newRow("console warning") << QByteArray(
                "import QtQuick\nItem { Component.onCompleted: console.warn(\"careful\") }\n")
                                         << "careful";
        QTest::newRow("clean") << QByteArray("import QtQuick\nItem { width: 10; height: width }\n") << QString();
    }
    void qmlWarningsAreCaught()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, warning);
        _tray->createTrayEngine();
        ScratchDir dir;
        const QString file = dir.writeFile(QStringLiteral("Doc.qml"), document);
        // Has to be in place before load(), since most of the faults are reported while the
        // document loads.
        QmlWarningGuard guard;
        // Must not show up in the guard. In the clean row it would make the list of warnings
        // non-empty and fail the comparison.
        qCWarning(lcTest) << "a warning of the program itself";
        _tray->trayEngine()->load(QUrl::fromLocalFile(file));
        if (warning.isEmpty()) {
            // Gives warnings that are delivered through the event loop a chance to arrive before
            // the list is declared empty.
            QCoreApplication::processEvents();
            QCOMPARE(guard.takeWarnings(), QStringList());
        } else {
            // Polled because a warning may come after load() has returned. Joining the list lets
            // the fragment match in whichever warning holds it.
            QTRY_VERIFY_WITH_TIMEOUT(guard.warnings().join(QLatin1Char('\n')).contains(warning), 20000);
            // Takes the expected warnings out of the guard, which would otherwise fail the test
            // over them.
            guard.takeWarnings();
        }
        // The engine outlives the row, so its root objects are deleted here and do not pile up.
        // The list is a copy, which keeps the loop valid while objects go; a document that failed
        // to load adds none.
        const auto roots = _tray->trayEngine()->rootObjects();
        for (auto *root : roots)
            delete root;
    }

    // A window of a module: created and kept when it is one; otherwise nothing opens and the
    // opener says why.
    void moduleWindow_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("warning");

        QTest::newRow("window") << QByteArray("import QtQuick.Window\nWindow { property string localPath }\n") << true
                                << QString();
        QTest::newRow("not a window") << QByteArray("import QtQuick\nItem { property string localPath }\n") << false
                                      << "Unified sharing dialog resulted in creation of object that was not a window!";
        // The property has no value, so the document does not parse, and the warning is expected
        // to name the file.
        QTest::newRow("broken") << QByteArray("import QtQuick\nItem { nonsense: }\n") << false << "ShareDialog.qml";
        // Without one on disk, the module compiled into the program opens the dialog.
        QTest::newRow("the program's own") << QByteArray() << true << QString();
    }
    void moduleWindow()
    {
        // The engine keeps a module it has loaded once.
        PARVELL_IN_OWN_PROCESS({});
        QFETCH(QByteArray, document);
        QFETCH(bool, opens);
        QFETCH(QString, warning);
        // The program's module imports the types the program registers.
        registerTrayQmlTypes();
        _tray->createTrayEngine();
        // A fresh folder and engine cache per row: modules once loaded stay loaded.
        ScratchDir dir;
        if (!document.isEmpty()) {
            // The directories mirror the dotted module name, which is how the engine finds a
            // module below an import path. The qmldir maps the type ShareDialog to its file.
            dir.writeFile(QStringLiteral("brackwind/desktopclient/sharing/qmldir"),
                          "module brackwind.desktopclient.sharing\nShareDialog 1.0 ShareDialog.qml\n");
            dir.writeFile(QStringLiteral("brackwind/desktopclient/sharing/ShareDialog.qml"), document);
        }
        // A path added this way goes to the front of the list, so a module written to disk is
        // found before the one compiled in.
        _tray->trayEngine()->addImportPath(dir.path());
        _tray->trayEngine()->clearComponentCache();

        // The path includes the row's name, such as /tmp/parvell-test/window. It is the key by
        // which the dialog is raised and later found again.
        const QString path = QStringLiteral("/tmp/parvell-test/%1").arg(QString::fromLatin1(QTest::currentDataTag()));
        // Starts capturing before the dialog is created, as the warnings come from that call.
        LogCapture log;
        _tray->createUnifiedSharingDialog(AccountPtr(), path, QStringLiteral("42"), QStringLiteral("/a"));
        // Raising reports whether a dialog for this path exists, which tells if the call above
        // kept a window.
        QCOMPARE(_tray->raiseFileDetailDialogs(path), opens);
        if (!warning.isEmpty())
            QVERIFY2(log.count(QtWarningMsg, warning) > 0, qPrintable(warning));
        // Closes what the row opened. In the rows that open nothing, no window carries the path
        // and the loop does nothing.
        const auto windows = QGuiApplication::topLevelWindows();
        for (auto *window : windows) {
            if (window->property("localPath").toString() == path)
                _tray->destroyDialog(qobject_cast<QQuickWindow *>(window));
        }
    }
};

QTEST_MAIN(TestSystray)
#include "testsystray.moc"

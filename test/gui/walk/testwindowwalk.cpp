#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "accountwizardcontroller.h"
#include "activity.h"
#include "activitylistmodel.h"
#include "casefoldingmount.h"
#include "configfile.h"
#include "conflictrecord.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "guiutility.h"
#include "keyringsession.h"
#include "nativetraymenu.h"
#include "networktestutil.h"
#include "notificationendpoints.h"
#include "ownprocess.h"
#include "qmlwarningguard.h"
#include "quenmarkgui.h"
#include "quenmarksetupwizard.h"
#include "sampleaccount.h"
#include "socketapi.h"
#include "socketapitestutil.h"
#include "statusnotifierwatcher.h"
#include "syncjournaldb.h"
#include "systray.h"
#include "user.h"
#include "usermodel.h"
#include "utility.h"
#include "waitfor.h"
#include "windowwalker.h"
#include "xserver.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <memory>

using namespace HKV;
using namespace ParvellTest;
using Step = AccountWizardController::Step;
using namespace std::chrono_literals;

Q_IMPORT_QML_PLUGIN(brackwind_desktopclient_searchPlugin)

namespace {

// Where the program hands a URL to the desktop: kept, nothing opened.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

const QStringList urlSchemes{QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https"),
                             QStringLiteral("mailto")};

// A long part of a file or folder name, wider than any screen as one line: no window may grow
// wider than its screen for it.
QString longPart(int words)
{
    return QStringLiteral("Quarterly").repeated(words);
}

template<typename Window>
QList<Window *> shownWindowsOf()
{
    QList<Window *> found;
    if constexpr (std::is_same_v<Window, QWidget>) {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget *widget : widgets) {
            if (widget->isVisible() && !qobject_cast<QMenu *>(widget))
                found.append(widget);
        }
    } else {
        const auto windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows) {
            if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
                found.append(quick);
        }
    }
    return found;
}

// The window of the kind that the action opens; null when none did.
template<typename Window>
Window *opened(const std::function<void()> &action)
{
    const auto before = shownWindowsOf<Window>();
    action();
    Window *found = nullptr;
    if (!QTest::qWaitFor(
                [&] {
                    for (Window *window : shownWindowsOf<Window>()) {
                        if (!before.contains(window))
                            found = window;
                    }
                    return found != nullptr;
                },
                10000))
        return nullptr;
    return found;
}

// The desktop's tray host and the program's icon on it, where the platform has a tray (xcb
// with a StatusNotifierWatcher); none offscreen.
StatusNotifierWatcher *trayHost = nullptr;
std::optional<StatusNotifierWatcher::Item> trayIcon;

// The tray's popup, as a click on the icon opens it: the click the desktop's tray host passes
// on over D-Bus.
QMenu *openTrayMenu()
{
    NativeTrayMenu::close();
    if (!trayIcon || !trayHost->activate(*trayIcon))
        return nullptr;
    QMenu *menu = nullptr;
    if (!QTest::qWaitFor(
                [&menu] {
                    menu = NativeTrayMenu::openPopup();
                    return menu && menu->isVisible();
                },
                10000))
        return nullptr;
    return menu;
}

// An entry of the menu the tray icon exports, clicked as the tray host does.
void clickExportedEntry(const QString &label)
{
    const auto layout = trayIcon && trayHost->openMenu(*trayIcon) ? trayHost->menuLayout(*trayIcon) : std::nullopt;
    if (const auto entry = layout ? StatusNotifierWatcher::findEntry(*layout, label) : std::nullopt)
        trayHost->clickMenuEntry(*trayIcon, entry->id);
}

// An entry of the tray menu clicked; each step is an entry's text or "#N", the Nth entry one
// can click.
void clickTrayEntry(const QStringList &path)
{
    QMenu *menu = openTrayMenu();
    for (int step = 0; menu && step < path.size(); ++step) {
        QList<QAction *> entries = menu->actions();
        entries.removeIf([](QAction *a) { return !a->isVisible() || !a->isEnabled() || a->isSeparator(); });
        const QString &name = path.at(step);
        QAction *entry = nullptr;
        if (name.startsWith(QLatin1Char('#')))
            entry = entries.value(name.mid(1).toInt());
        for (QAction *candidate : std::as_const(entries)) {
            if (!entry && candidate->text() == name)
                entry = candidate;
        }
        if (!entry)
            return;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        menu = entry->menu();
        if (menu && !QTest::qWaitFor([menu] { return menu->isVisible(); }, 10000))
            return;
    }
}

// The settings window from the tray icon's menu, opened or, when open already, raised.
QWidget *openSettings()
{
    clickExportedEntry(QStringLiteral("Settings"));
    QWidget *settings = nullptr;
    if (!QTest::qWaitFor(
                [&settings] {
                    const auto widgets = QApplication::topLevelWidgets();
                    for (QWidget *widget : widgets) {
                        if (widget->isVisible() && widget->inherits("HKV::SettingsDialog"))
                            settings = widget;
                    }
                    return settings != nullptr;
                },
                10000))
        return nullptr;
    return settings;
}

// A button of the settings window's account page clicked.
QQuickWindow *fromAccountPage(const char *button)
{
    QWidget *settings = openSettings();
    auto *shortcut = settings ? settings->findChild<QPushButton *>(QLatin1String(button)) : nullptr;
    if (!shortcut)
        return nullptr;
    return opened<QQuickWindow>([shortcut] { QTest::mouseClick(shortcut, Qt::LeftButton); });
}

// A control of a Qt Quick window clicked on its middle, as the user does; false when the
// window shows no such control.
bool clickItem(QQuickWindow *window, const char *objectName)
{
    // Shown once what the window waits for arrived (a sync's end, a server's answer).
    QQuickItem *item = nullptr;
    if (!QTest::qWaitFor(
                [&] {
                    item = window->findChild<QQuickItem *>(QLatin1String(objectName));
                    return item && item->isVisible() && item->isEnabled();
                },
                20000))
        return false;
    QTest::mouseClick(window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    return true;
}

// A text typed into a field of a Qt Quick window, after a click into it.
bool typeInto(QQuickWindow *window, const char *objectName, const QString &text)
{
    window->requestActivate();
    if (!ParvellTest::waitForWindowActive(window) || !clickItem(window, objectName))
        return false;
    auto *field = window->findChild<QQuickItem *>(QLatin1String(objectName));
    if (!QTest::qWaitFor([field] { return field->hasActiveFocus(); }, 10000))
        return false;
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
    return field->property("text").toString() == text;
}

// The account wizard from the tray menu, led to the page as the user gets there: the address
// typed and sent, on a server that asks for a password the user name and password typed and
// sent. Its local folder, when the user chooses one, is localFolder.
QQuickWindow *openWizardAt(Step page, const QString &address, const QString &user, const QString &password,
                           const QString &localFolder)
{
    // The run a click before ended goes first.
    if (!QTest::qWaitFor([] { return !QuenmarkSetupWizard::running(); }, 10000))
        return nullptr;
    QQuickWindow *window = opened<QQuickWindow>([] { clickTrayEntry({QStringLiteral("Add account")}); });
    auto *wizard = QuenmarkSetupWizard::running();
    if (!window || !wizard)
        return nullptr;
    AccountWizardController *controller = wizard->controller();
    controller->setDirectoryChooser(
            [localFolder](const QString &, const QString &,
                          std::function<void(const QString &, const QByteArray &)> done) { done(localFolder, {}); });
    const auto reaches = [controller](Step step) {
        return QTest::qWaitFor([&] { return controller->currentStep() == step && !controller->busy(); }, 20000);
    };
    if (page == AccountWizardController::ServerStep)
        return window;
    if (!typeInto(window, "serverAddressField", address) || !clickItem(window, "serverLoginButton"))
        return nullptr;
    if (page == AccountWizardController::BrowserAuthStep)
        return reaches(page) ? window : nullptr;
    if (!reaches(AccountWizardController::BasicAuthStep) || !typeInto(window, "basicAuthUserField", user)
        || !typeInto(window, "basicAuthPasswordField", password))
        return nullptr;
    if (page == AccountWizardController::BasicAuthStep)
        return window;
    // The folder the user picks, so that an account set up syncs into the test's own folder.
    if (!clickItem(window, "mainButton") || !reaches(AccountWizardController::SyncOptionsStep)
        || !clickItem(window, "chooseLocalFolderButton"))
        return nullptr;
    return window;
}

// The row of the activity list about a sync problem of one of these statuses, clicked as the
// user does after scrolling it into sight; false when the list shows none.
bool clickProblemRow(QQuickWindow *window, const QList<SyncFileItem::Status> &statuses)
{
    auto *view = window->findChild<QQuickItem *>(QStringLiteral("activityListView"));
    const auto *model = view ? qvariant_cast<QAbstractItemModel *>(view->property("model")) : nullptr;
    for (int row = 0; model && row < model->rowCount(); ++row) {
        const auto activity = model->index(row, 0).data(ActivityListModel::ActivityRole).value<Activity>();
        if (activity.type != Activity::SyncFileItemType || !statuses.contains(activity.syncFileItemStatus))
            continue;
        // ListView.Contain
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 4));
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
        if (!item)
            return false;
        // Left of the middle: the row's own text, not the buttons at its end.
        QTest::mouseClick(window, Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 3, item->height() / 2)).toPoint());
        return true;
    }
    return false;
}

// The shown Qt Quick window that holds an item of this name, other than those of before; null
// when none shows up.
QQuickWindow *windowHolding(const char *objectName, const QList<QQuickWindow *> &before = {})
{
    QQuickWindow *found = nullptr;
    if (!QTest::qWaitFor(
                [&] {
                    for (QQuickWindow *shown : shownWindowsOf<QQuickWindow>()) {
                        if (!before.contains(shown) && shown->findChild<QQuickItem *>(QLatin1String(objectName)))
                            found = shown;
                    }
                    return found != nullptr;
                },
                20000))
        return nullptr;
    return found;
}

// The activities window, opened or, when open already, raised.
QQuickWindow *openActivities()
{
    clickTrayEntry({QStringLiteral("#0"), QStringLiteral("More activity\u2026")});
    return windowHolding("activityListView");
}

// The dialog a click on the activity list's row of a sync problem opens.
QWidget *openFromProblemRow(const QList<SyncFileItem::Status> &statuses)
{
    QQuickWindow *activities = openActivities();
    if (!activities)
        return nullptr;
    return opened<QWidget>([activities, statuses] { clickProblemRow(activities, statuses); });
}

} // namespace

// Every window and dialog opened the way a user reaches it, and each control in it activated
// once, against the sample account whose server texts hold markup: nothing may crash, print a
// QML warning or stay blank.
class TestWindowWalk : public QObject
{
    Q_OBJECT

    // The session's bus with the keychain the wizard keeps its login in, and a tray host.
    std::unique_ptr<KeyringSession> _keyring;
    std::unique_ptr<StatusNotifierWatcher> _watcher;
    std::unique_ptr<quenmarkGui> _gui;
    std::unique_ptr<SampleAccount> _sample;
    UrlRecorder _urls;
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;
    // The server's web root answers a browser as a login server does, not with a password
    // challenge: the wizard then logs in in the browser.
    int _webLogin = 0;

    QString syncedFile(const QString &name) const { return _sample->folder->cleanPath() + QLatin1Char('/') + name; }

    // The accounts a wizard set up go, as the user removes them, once its run has ended.
    void removeWizardAccounts()
    {
        PARVELL_WAIT_FOR([] { return !QuenmarkSetupWizard::running(); }, 10000);
        const auto states = AccountManager::instance()->accounts();
        for (const auto &state : states) {
            if (state.data() == _sample->state)
                continue;
            const auto folders = FolderMan::instance()->map().values();
            for (Folder *folder : folders) {
                if (folder->accountState() == state.data())
                    FolderMan::instance()->removeFolder(folder);
            }
            AccountManager::instance()->deleteAccount(state.data());
        }
        NetworkTest::flushDeferredDeletes();
    }

    static void closeWindows()
    {
        NativeTrayMenu::close();
        const auto windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows)
            window->close();
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->close();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The folder manager's socket lies in it: made before the folder manager.
        SocketApiFixture::prepareRuntimeDir();
        _keyring = std::make_unique<KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        _watcher = std::make_unique<StatusNotifierWatcher>(_keyring->busAddress());
        QVERIFY2(_watcher->start(), qPrintable(_watcher->errorString()));
        _gui = std::make_unique<quenmarkGui>(nullptr);
        // As the application does: what a file manager asks for over the socket opens here.
        _gui->followFileManagerRequests(FolderMan::instance()->socketApi());
        _sample = std::make_unique<SampleAccount>();
        const QString failure = _sample->setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        _sample->addMarkupTexts();
        _sample->addLongTexts();
        // The wizard reaches the sample's server as any server, over the network.
        QVERIFY(_sample->server.startLoopback());
        // The new account opened the tray's popup (without a tray, the settings), which the user
        // closes; the sample showed the tray as open to fetch its activities.
        closeWindows();
        Systray::instance()->setIsOpen(false);
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            trayIcon = _watcher->waitForItem();
            QVERIFY2(trayIcon, "the tray icon did not register with the desktop's tray");
            trayHost = _watcher.get();
        }

        // A file whose name the server forbids, made by the user and synced: the sync leaves
        // it out and lists it as a problem of the folder. Its name looks like markup too.
        _sample->server.model.setCapability(QStringLiteral("files/forbidden_filename_characters"),
                                            QJsonArray{QStringLiteral(":")});
        _sample->state->account()->setCapabilities(_sample->server.model.capabilities.toVariantMap());
        QFile refused(syncedFile(QStringLiteral("Documents/<b>Budget: 2026 %1.ods").arg(longPart(24))));
        QVERIFY(refused.open(QIODevice::WriteOnly));
        refused.close();
        QSignalSpy synced(_sample->folder, &Folder::syncFinished);
        FolderMan::instance()->forceSyncForFolder(_sample->folder);
        QVERIFY(waitFor([&synced] { return !synced.isEmpty(); }, 60000));
        Utility::setMessageBoxAnswerer(
                [](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons buttons) {
                    // The answer that changes nothing.
                    for (auto button : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Close})
                        if (buttons & button)
                            return button;
                    return QMessageBox::Ok;
                });
        // The folder wizard asks for a local folder: a new one beside the sample's.
        const QString newFolder = _sample->local.filePath(QStringLiteral("Projects"));
        QVERIFY(QDir().mkpath(newFolder));
        Utility::setDirectoryChooser([newFolder](QWidget *, const QString &, const QString &) { return newFolder; });
        Utility::setBrowserOpener([this](const QUrl &url) {
            _urls.open(url);
            return true;
        });
        for (const auto &scheme : urlSchemes)
            QDesktopServices::setUrlHandler(scheme, &_urls, "open");
    }
    void cleanupTestCase()
    {
        for (const auto &scheme : urlSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
        Utility::setBrowserOpener({});
        Utility::setDirectoryChooser({});
        Utility::setMessageBoxAnswerer({});
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->removeAccountState(_sample->state);
        NetworkTest::flushDeferredDeletes();
        _gui.reset();
        _sample.reset();
        trayIcon.reset();
        trayHost = nullptr;
        _watcher.reset();
        _keyring.reset();
    }
    void init()
    {
        // A click before may have signed the account out.
        _sample->state->setState(AccountState::Connected);
        _qmlWarnings = std::make_unique<QmlWarningGuard>();
    }
    void cleanup()
    {
        closeWindows();
        if (_webLogin)
            _sample->server.faults.remove(std::exchange(_webLogin, 0));
        removeWizardAccounts();
        User::setTimeShift(0ms);
        QCoreApplication::processEvents();
        _qmlWarnings.reset();
    }

    void walk_data()
    {
        QTest::addColumn<QString>("window");
        // The resolve-conflicts window last: its button resolves the conflict the rows before use.
        for (const char *window : {"tray menu",
                                   "tray menu over D-Bus",
                                   "activities",
                                   "user status",
                                   "assistant",
                                   "search",
                                   "settings",
                                   "folder wizard",
                                   "account wizard: server address",
                                   "account wizard: browser login",
                                   "account wizard: user name and password",
                                   "account wizard: sync options",
                                   "file details",
                                   "share dialog",
                                   "governance labels",
                                   "call notification",
                                   "conflict dialog",
                                   "invalid file name",
                                   "case clash",
                                   "download error",
                                   "resolve conflicts"})
            QTest::newRow(window) << QString::fromLatin1(window);
    }
    void walk()
    {
        QFETCH(QString, window);
        // A tray exists where the desktop has one: a window the user reaches from it is walked
        // again in a process of its own on an X server, whose tray that process's watcher hosts.
        const QStringList reachedElsewhere{QStringLiteral("file details"), QStringLiteral("share dialog"),
                                           QStringLiteral("governance labels"), QStringLiteral("download error")};
        if (!reachedElsewhere.contains(window) && !inOwnProcess()) {
            XServer x;
            QVERIFY2(x.isReady(), qPrintable(x.errorString()));
            QMap<QByteArray, QByteArray> environment{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x.display().toUtf8()}};
            // The client meets case clashes only where it takes the file system to ignore case,
            // which it reads once, as it starts.
            if (window == QLatin1String("case clash"))
                environment.insert("QUENMARK_TEST_CASE_PRESERVING", "1");
            const auto child = runInOwnProcess(currentTestCase(), environment, 600000);
            QVERIFY2(child.passed(), child.output.constData());
            return;
        }
        WindowWalker walker;
        // The end of the program, not of a window.
        walker.setSkippedTexts({QStringLiteral("Quit"), QStringLiteral("Exit Parvell")});
        Folder *folder = _sample->folder;
        const QDir local(folder->path());

        if (window == QLatin1String("tray menu")) {
            walker.walkMenu(window, &openTrayMenu);
        } else if (window == QLatin1String("tray menu over D-Bus")) {
            QVERIFY(trayIcon);
            walker.walkExportedMenu(window, *trayHost, *trayIcon);
        } else if (window == QLatin1String("activities")) {
            walker.walk(window, WindowWalker::QuickOpener(&openActivities));
        } else if (window == QLatin1String("user status")) {
            // The first entry of the account's menu: its status.
            walker.walk(window, WindowWalker::QuickOpener([] {
                            return opened<QQuickWindow>([] {
                                clickTrayEntry({QStringLiteral("#0"), QStringLiteral("#0")});
                            });
                        }));
        } else if (window == QLatin1String("assistant")) {
            walker.walk(window, WindowWalker::QuickOpener([] {
                            return opened<QQuickWindow>([] {
                                clickTrayEntry({QStringLiteral("#0"), QStringLiteral("Assistant")});
                            });
                        }));
        } else if (window == QLatin1String("search")) {
            walker.walk(window, WindowWalker::QuickOpener([] {
                            QQuickWindow *search = fromAccountPage("searchShortcutButton");
                            auto *input
                                    = search ? search->findChild<QQuickItem *>(QStringLiteral("searchInput")) : nullptr;
                            if (!input)
                                return search;
                            // Results to click: the user types a word.
                            QTest::mouseClick(
                                    search, Qt::LeftButton, {},
                                    input->mapToScene(QPointF(input->width() / 2, input->height() / 2)).toPoint());
                            for (const char key : {'p', 'l', 'a', 'n'})
                                QTest::keyClick(search, key);
                            PARVELL_WAIT_FOR([search] {
                                const auto lists
                                        = search->findChildren<QQuickItem *>(QStringLiteral("searchResultsList"));
                                return !lists.isEmpty() && lists.first()->property("count").toInt() > 0;
                            });
                            return search;
                        }));
        } else if (window == QLatin1String("settings")) {
            // A folder the sync holds back for the user to decide on, as it does a big one: the
            // account page names it.
            QVERIFY(folder->journalDb()->setSelectiveSyncList(
                    SyncJournalDb::SelectiveSyncUndecidedList,
                    {QStringLiteral("<b>Ann</b> big %1/").arg(longPart(24))}));
            walker.walk(window, WindowWalker::WidgetOpener(&openSettings));
        } else if (window == QLatin1String("folder wizard")) {
            walker.setKeptDialogClass(QStringLiteral("HKV::FolderWizard"));
            walker.walk(window, WindowWalker::WidgetOpener([] {
                            QWidget *settings = openSettings();
                            auto *folders = settings
                                    ? settings->findChild<QAbstractItemView *>(QStringLiteral("_folderList"))
                                    : nullptr;
                            if (!folders)
                                return static_cast<QWidget *>(nullptr);
                            // The last row of the folder list: "Add Folder Sync Connection".
                            auto *model = folders->model();
                            const QRect row = folders->visualRect(model->index(model->rowCount() - 1, 0));
                            const QPoint point(row.left() + 10, row.center().y());
                            return opened<QWidget>([folders, point] {
                                QCursor::setPos(folders->viewport()->mapToGlobal(point));
                                QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, point);
                            });
                        }));
        } else if (window.startsWith(QLatin1String("account wizard"))) {
            const QHash<QString, Step> pages{
                    {QStringLiteral("account wizard: server address"), AccountWizardController::ServerStep},
                    {QStringLiteral("account wizard: browser login"), AccountWizardController::BrowserAuthStep},
                    {QStringLiteral("account wizard: user name and password"), AccountWizardController::BasicAuthStep},
                    {QStringLiteral("account wizard: sync options"), AccountWizardController::SyncOptionsStep}};
            const Step page = pages.value(window);
            if (page == AccountWizardController::BrowserAuthStep)
                _webLogin = _sample->server.faults.addStatus("GET", QStringLiteral("/"), 200, "welcome");
            walker.setOnPage([page] {
                // Where a click that asks the server leads shows once the answer is there.
                // A click may end the wizard while its answer is awaited.
                const QPointer<QuenmarkSetupWizard> wizard = QuenmarkSetupWizard::running();
                return wizard && QTest::qWaitFor([wizard] { return !wizard || !wizard->controller()->busy(); }, 20000)
                        && wizard && wizard->controller()->currentStep() == page;
            });
            const auto &user = _sample->server.model.defaultUser();
            const QString address = _sample->server.loopbackUrl().toString();
            const QString localFolder = _sample->local.filePath(QStringLiteral("Wizard"));
            walker.walk(window, WindowWalker::QuickOpener([=, this] {
                            // A run may end in a new account, which the user removes before the next.
                            removeWizardAccounts();
                            return openWizardAt(page, address, user.id, user.password, localFolder);
                        }));
            if (page == AccountWizardController::SyncOptionsStep) {
                // The last click, "Done", sets up the account with its folder.
                QTRY_COMPARE_WITH_TIMEOUT(AccountManager::instance()->accounts().size(), 2, 20000);
                const auto folders = FolderMan::instance()->map().values();
                QVERIFY(std::any_of(folders.cbegin(), folders.cend(), [&](Folder *added) {
                    return added->accountState() != _sample->state && added->path().startsWith(localFolder);
                }));
            }
        } else if (window == QLatin1String("file details")) {
            // As a file manager asks for it: the socket command of its "Activity" entry.
            const QString path = syncedFile(QStringLiteral("Documents/Plan.odt"));
            SocketApiClient fileManager(FolderMan::instance()->socketApi()->socketPath());
            QVERIFY(QTest::qWaitFor([&fileManager] { return fileManager.isConnected(); }));
            walker.walk(window, WindowWalker::QuickOpener([&fileManager, path] {
                            return opened<QQuickWindow>([&] { fileManager.send("ACTIVITY:" + path.toUtf8()); });
                        }));
        } else if (window == QLatin1String("share dialog")) {
            // As a file manager asks for it: the socket command of its "Share" entry.
            const QString path = syncedFile(QStringLiteral("Notes.md"));
            SocketApiClient fileManager(FolderMan::instance()->socketApi()->socketPath());
            QVERIFY(QTest::qWaitFor([&fileManager] { return fileManager.isConnected(); }));
            walker.walk(window, WindowWalker::QuickOpener([&fileManager, path] {
                            return opened<QQuickWindow>([&] { fileManager.send("SHARE:" + path.toUtf8()); });
                        }));
        } else if (window == QLatin1String("governance labels")) {
            // As a file manager asks for it: the socket command of its "Apply Labels" entry, for
            // the file the sample's long label names are assigned to.
            const QString path = syncedFile(QStringLiteral("Documents/Plan.odt"));
            SocketApiClient fileManager(FolderMan::instance()->socketApi()->socketPath());
            QVERIFY(QTest::qWaitFor([&fileManager] { return fileManager.isConnected(); }));
            walker.walk(window, WindowWalker::QuickOpener([&fileManager, path] {
                            QQuickWindow *dialog = opened<QQuickWindow>(
                                    [&] { fileManager.send("FILES_GOVERNANCE_LABELS:" + path.toUtf8()); });
                            // Its choosers name the assigned labels once the server sent them.
                            auto *chooser = dialog ? dialog->findChild<QQuickItem *>(QStringLiteral("retentionLabels"))
                                                   : nullptr;
                            if (chooser)
                                PARVELL_WAIT_FOR([chooser] {
                                    return chooser->property("displayText")
                                            .toString()
                                            .contains(QLatin1String("Keep 30 years"));
                                });
                            return dialog;
                        }));
        } else if (window == QLatin1String("resolve conflicts")) {
            // The activities' button for the conflicts of the sync; resolved, they are gone.
            walker.setLastTexts({QStringLiteral("Resolve conflicts")});
            walker.walk(window, WindowWalker::QuickOpener([] {
                            QQuickWindow *activities = openActivities();
                            if (!activities)
                                return static_cast<QQuickWindow *>(nullptr);
                            return opened<QQuickWindow>(
                                    [activities] { clickItem(activities, "resolveConflictsButton"); });
                        }));
        } else if (window == QLatin1String("call notification")) {
            // A call comes with the server's notifications, fetched again when the user opens the
            // activities a while after the last fetch: each time a new call, which rings once. It
            // rings where the user lets the server's notifications show, which the settings walk
            // may have switched off.
            ConfigFile settings;
            settings.setOptionalServerNotifications(true);
            settings.setShowCallNotifications(true);
            auto &notifications = _sample->server.model.defaultUser().notifications;
            qint64 id = 100;
            auto later = 0ms;
            walker.walk(
                    window, WindowWalker::QuickOpener([&]() -> QQuickWindow * {
                        // A while later: past the time the tray lets pass between two fetches.
                        later += 20s;
                        User::setTimeShift(later);
                        auto call = TestServer::notificationEntry(
                                ++id, QStringLiteral("call"), QStringLiteral("k2x9"),
                                QStringLiteral("<img src=\"https://cloud.example.org/a.png\"><b>Ann</b> is calling"),
                                QDateTime::currentDateTimeUtc().addMSecs(later.count()));
                        call.insert(QStringLiteral("actions"),
                                    QJsonArray{TestServer::notificationAction(
                                            QStringLiteral("<b>Answer</b>"),
                                            QStringLiteral("https://cloud.example.org/call/k2x9"),
                                            QStringLiteral("WEB"), true)});
                        notifications.prepend(call);
                        // The activities window comes with the call's window, or is there already.
                        const auto before = shownWindowsOf<QQuickWindow>();
                        openActivities();
                        return windowHolding("declineCall", before);
                    }));
        } else if (window == QLatin1String("conflict dialog")) {
            // The conflict the first sync made, from its row of the activities.
            walker.setKeptDialogClass(QStringLiteral("HKV::ConflictDialog"));
            walker.walk(window,
                        WindowWalker::WidgetOpener([] { return openFromProblemRow({SyncFileItem::Conflict}); }));
        } else if (window == QLatin1String("invalid file name")) {
            // The file whose name the server forbids, from its row of the activities: the first sync
            // finds the name invalid, those after it blacklisted on the server.
            walker.setKeptDialogClass(QStringLiteral("HKV::InvalidFilenameDialog"));
            walker.walk(window, WindowWalker::WidgetOpener([] {
                            return openFromProblemRow(
                                    {SyncFileItem::FileNameInvalid, SyncFileItem::FileNameInvalidOnServer});
                        }));
        } else if (window == QLatin1String("download error")) {
            // Only the FUSE plug-in reports a download on demand that failed: a folder of virtual
            // files on a real mount of our helper, whose file a program reads while the server
            // breaks its answer off. The file stays a placeholder, to be read again.
            if (const QString reason = fuseUnusableReason(); !reason.isEmpty())
                QSKIP(qPrintable(reason));
            // No "/" in it: that would make a folder.
            const QString name = QStringLiteral("<b>Lake <img src=\"https:x.png\"> %1.bin").arg(longPart(22));
            _sample->server.files().insertFile(QStringLiteral("Downloads/") + name, QByteArray(5000, 'x'));
            FolderDefinition definition;
            definition.alias = QStringLiteral("Placeholders");
            definition.localPath = _sample->local.filePath(definition.alias) + QLatin1Char('/');
            QVERIFY(QDir().mkpath(definition.localPath));
            definition.targetPath = QStringLiteral("/Downloads");
            definition.virtualFilesMode = Vfs::Drasnel;
            Folder *placeholders = FolderMan::instance()->addFolder(_sample->state, definition);
            QVERIFY(placeholders);
            const auto removed = qScopeGuard([placeholders] { FolderMan::instance()->removeFolder(placeholders); });
            QVERIFY(QTest::qWaitFor([placeholders] { return isFuseMount(placeholders->cleanPath()); }, 10000));
            QSignalSpy synced(placeholders, &Folder::syncFinished);
            FolderMan::instance()->forceSyncForFolder(placeholders);
            QVERIFY(QTest::qWaitFor([&synced] { return !synced.isEmpty(); }, 30000));
            const QString path = placeholders->cleanPath() + QLatin1Char('/') + name;
            QVERIFY(placeholders->vfs().isDehydratedPlaceholder(path));
            walker.walk(window, WindowWalker::WidgetOpener([this, path] {
                            return opened<QWidget>([this, path] {
                                TestServer::FaultActions drop;
                                drop.drop = TestServer::FaultActions::Drop::InBody;
                                drop.dropAfterBodyBytes = 1000;
                                const int fault = _sample->server.faults.addActions("GET", {}, drop);
                                QProcess reader;
                                reader.start(QStringLiteral("cat"), {path});
                                PARVELL_WAIT_FOR([&reader] { return reader.state() == QProcess::NotRunning; }, 30000);
                                _sample->server.faults.remove(fault);
                            });
                        }));
        } else {
            // A folder of the server's photos on a disk that ignores case, as this process takes
            // the folder's disk to do (read once, at start): the server then gains a name that
            // differs from a synced file's only in case, and the sync keeps its download under a
            // case-clash name. Both names look like markup, which the dialog shows as it is.
            if (const QString reason = fuseUnusableReason(); !reason.isEmpty())
                QSKIP(qPrintable(reason));
            QVERIFY2(Utility::fsCasePreserving(), "the client does not take the disk to ignore case");
            const QString mountPoint = _sample->local.filePath(QStringLiteral("Folded"));
            const QString source = _sample->local.filePath(QStringLiteral("Folded source"));
            QVERIFY(QDir().mkpath(mountPoint) && QDir().mkpath(source));
            const CaseFoldingMount disk(mountPoint, source);
            QVERIFY(disk.isMounted());
            FolderDefinition definition;
            definition.alias = QStringLiteral("Folded");
            definition.localPath = mountPoint + QLatin1Char('/');
            definition.targetPath = QStringLiteral("/Photos");
            Folder *folded = FolderMan::instance()->addFolder(_sample->state, definition);
            QVERIFY(folded);
            // Gone, with its journal, before the disk is: after the run that may still go on.
            const auto removed = qScopeGuard([folded = QPointer<Folder>(folded)] {
                FolderMan::instance()->removeFolder(folded);
                waitFor(
                        [&folded] {
                            NetworkTest::flushDeferredDeletes();
                            return !folded;
                        },
                        60000);
            });
            // No "/" in them: that would make folders.
            const QString existing = QStringLiteral("<b>Pond &amp; Lake %1.jpg").arg(longPart(18));
            const QString clashing = QStringLiteral("<b>pond &amp; lake %1.jpg").arg(longPart(18));
            _sample->server.files().insertFile(QStringLiteral("Photos/") + existing, QByteArray(20000, 'p'));
            const QDir photos(mountPoint);
            // The first sync ends before the next is asked for, which it would otherwise swallow.
            QSignalSpy synced(folded, &Folder::syncFinished);
            FolderMan::instance()->forceSyncForFolder(folded);
            QVERIFY(waitFor([&synced] { return !synced.isEmpty(); }, 60000));
            QVERIFY(photos.exists(existing));
            _sample->server.files().insertFile(QStringLiteral("Photos/") + clashing, QByteArray(30000, 'l'));
            FolderMan::instance()->forceSyncForFolder(folded);
            ConflictRecord clash;
            QVERIFY(waitFor(
                    [&] {
                        clash = folded->journalDb()->caseConflictRecordByBasePath(clashing);
                        return clash.isValid();
                    },
                    60000));
            const QString copy = photos.filePath(QString::fromUtf8(clash.path));
            QVERIFY(QFileInfo::exists(copy));
            // Renaming ends the clash: the user does it last, with a name typed each time the
            // dialog opens.
            walker.setKeptDialogClass(QStringLiteral("HKV::CaseClashFilenameDialog"));
            walker.setLastTexts({QStringLiteral("Rename file")});
            walker.walk(window, WindowWalker::WidgetOpener([] {
                            QWidget *dialog = openFromProblemRow({SyncFileItem::FileNameClash});
                            auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"))
                                                : nullptr;
                            // Editable once the server said the file may be renamed.
                            if (name && QTest::qWaitFor([name] { return name->isEnabled(); }, 20000)) {
                                QTest::mouseClick(name, Qt::LeftButton);
                                QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
                                QTest::keyClicks(name, QStringLiteral("lake-2.jpg"));
                            }
                            return dialog;
                        }));
            // Each file opened by its button and by its link; the clashing one, renamed on the
            // server, comes back under its new name.
            QCOMPARE(_urls.urls.count(QUrl::fromLocalFile(photos.filePath(existing))), 2);
            QCOMPARE(_urls.urls.count(QUrl::fromLocalFile(copy)), 2);
            QVERIFY(_sample->server.files().contains(QStringLiteral("Photos/lake-2.jpg")));
            QVERIFY(!_sample->server.files().contains(QStringLiteral("Photos/") + clashing));
            QVERIFY(!QFileInfo::exists(copy));
            QVERIFY(waitFor([&photos] { return photos.exists(QStringLiteral("lake-2.jpg")); }, 60000));
        }
        QVERIFY2(walker.problems().isEmpty(), qPrintable(walker.problems().join(QLatin1Char('\n'))));
        QVERIFY2(walker.clicks() > 0, "nothing was clicked");
        const QStringList warnings = _qmlWarnings->takeWarnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestWindowWalk)
#include "testwindowwalk.moc"

/*
 * Builds the tray icon as a single object for the whole process, which owns the QML engine, the
 * context menu and the objects that createFromEngine() makes. Those objects are children of
 * _engineObjects, which the destructor frees before the engine. Until createTrayEngine() has run,
 * createFromEngine() returns null. Account changes rebuild the menu, pause requests go to the
 * folders of the listed accounts, and messages go to the desktop's notification service over D-Bus
 * or, without one, to the icon's balloon. _isOpen records whether the tray popup is showing.
 */
#include "systray.h"

#include "accessmanager.h"
#include "account.h"
#include "accountmanager.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "imageprovider.h"
#include "nativetraymenu.h"
#include "svgimageprovider.h"
#include "theme.h"
#include "trayimageprovider.h"
#include "usermodel.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMenu>
#include <QNetworkDiskCache>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QStandardPaths>

#include <utility>

namespace HKV {

// The threshold keeps debug output off until a logging rule turns it on, so the qCDebug lines that
// trace the dialogs are silent by default.
Q_LOGGING_CATEGORY(lcSystray, "brackwind.gui.systray", QtInfoMsg)

namespace {
const auto notificationsServiceC = QStringLiteral("org.freedesktop.Notifications");
const auto notificationsPathC = QStringLiteral("/org/freedesktop/Notifications");
// Sent both as the icon name and as the desktop-entry hint, so it has to match the names under
// which the icon and the desktop file are installed.
const auto desktopEntryC = QStringLiteral("parvell.desktopclient.parvell");
// Used for the balloon only; a notification sent over D-Bus leaves the display time to the
// service.
constexpr int balloonDurationMs = 10000;

// The account states of the account manager, for telling the folders of listed accounts.
QSet<const AccountState *> listedAccountStates()
{
    // The raw pointers are only compared with Folder::accountState() and not dereferenced, so the
    // set needs no share in the ownership of the states.
    QSet<const AccountState *> states;
    for (const auto &state : AccountManager::instance()->accounts())
        states.insert(state.data());
    return states;
}
} // namespace

AccessManagerFactory::~AccessManagerFactory() = default;

// The QML engine may call this from a loader thread as well, so it works on local objects only.
// The cache is a child of the manager and goes with it.
QNetworkAccessManager *AccessManagerFactory::create(QObject *parent)
{
    auto *manager = new AccessManager(parent);
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    manager->setCache(cache);
    return manager;
}

Systray *Systray::instance()
{
    static Systray *tray = nullptr;
    if (!tray) {
        // While the constructor runs, tray is still null, so nothing it calls may ask for
        // Systray::instance(): that would start building another tray.
        // SystrayInterface::instance() can be used there, as the constructor sets it first.
        tray = new Systray;
        // Destroyed while the application still has its windowing system: the QML engine keeps
        // objects in a heap of its own that only its destruction frees.
        qAddPostRoutine([] { delete std::exchange(tray, nullptr); });
    }
    return tray;
}

Systray::Systray()
    : QSystemTrayIcon(nullptr)
{
    SystrayInterface::setInstance(this);
    auto *accounts = AccountManager::instance();
    // The first menu entry depends on whether there are accounts, so each change rebuilds the
    // menu. The signals report later changes only, hence the direct call that follows.
    connect(accounts, &AccountManager::accountAdded, this, &Systray::setupContextMenu);
    connect(accounts, &AccountManager::accountRemoved, this, &Systray::setupContextMenu);
    setupContextMenu();

    connect(UserModel::instance(), &UserModel::addAccount, this, &Systray::openAccountWizard);

    // Accounts restored before this connection do not open the popup; only those added from now on
    // do.
    connect(accounts, &AccountManager::accountAdded, this, [this] { showTrayPopup(WindowPosition::Center); });

    // The accounts restored before the tray existed report their lock errors here as well as
    // those added later; Qt::UniqueConnection keeps an account from reporting twice.
    const auto forwardLockErrors = [this](AccountState *state) {
        // Qt::UniqueConnection does not work with lambdas, so the receiver has to stay a member
        // function; here it is the signal itself, which passes the error on.
        if (state && state->account())
            connect(state->account().data(), &Account::lockFileError, this, &Systray::showErrorMessageDialog,
                    Qt::UniqueConnection);
    };
    for (const auto &state : accounts->accounts())
        forwardLockErrors(state.data());
    connect(accounts, &AccountManager::accountAdded, this, forwardLockErrors);
}

Systray::~Systray()
{
    // Another object may have registered itself in the meantime; its registration is left alone.
    if (SystrayInterface::instance() == this)
        SystrayInterface::setInstance(nullptr);
    Utility::hideChildWindows(_engineObjects.get());
    // Freed in the body, while all members are alive: the destroyed handlers of the windows remove
    // entries from the window hashes, which are declared after _engineObjects and would be gone
    // first if this were left to member destruction.
    _engineObjects.reset();
    // The engine holds a plain pointer to _accessManagerFactory, which is declared after
    // _trayEngine and so must not be left to die before it.
    _trayEngine.reset();
    // The menu has no parent and setContextMenu() takes no ownership, so it is deleted here.
    delete _contextMenu;
}

QString Systray::windowTitle() const
{
    return Theme::instance()->appNameGUI();
}

bool Systray::useNormalWindow() const
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return true;
    return ConfigFile().showMainDialogAsNormalWindow();
}

void Systray::setIsOpen(bool isOpen)
{
    // The signal goes out even when the value stays the same; showTrayPopup() and hideWindow()
    // check _isOpen before they call this.
    _isOpen = isOpen;
    Q_EMIT isOpenChanged();
}

void Systray::openUrlInBrowser(const QUrl &url)
{
    Utility::openBrowser(url, nullptr);
}

void Systray::createTrayEngine()
{
    // A repeated call keeps the engine, since existing windows live in it.
    if (_trayEngine)
        return;
    _trayEngine = std::make_unique<QQmlApplicationEngine>();
    _trayEngine->setNetworkAccessManagerFactory(&_accessManagerFactory);
    _trayEngine->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
    _trayEngine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    // Where the compiled modules keep their files; Qt 6.4 does not look there by itself. Added
    // last, it is searched first, so no copy on disk can stand in for them.
    _trayEngine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine takes ownership of the providers and finds them by these names in image URLs, so
    // renaming one breaks the QML that asks for it.
    _trayEngine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
}

void Systray::create()
{
    hideWindow();
    Q_EMIT activated(QSystemTrayIcon::Unknown);
}

QMenu *Systray::trayContextMenu() const
{
    return _contextMenu.data();
}

void Systray::setupContextMenu()
{
    // Deletion is deferred because a rebuild may be set off while the old menu is open or still
    // handling one of its actions.
    if (_contextMenu)
        _contextMenu->deleteLater();
    _contextMenu = new QMenu;
    setContextMenu(_contextMenu);

    if (AccountManager::instance()->accounts().isEmpty()) {
        _contextMenu->addAction(tr("Add account"), this, &Systray::openAccountWizard);
    } else {
        _contextMenu->addAction(tr("Open %1 Desktop").arg(QStringLiteral("Parvell")), this,
                                [this] { showActivitiesWindow(-1); });
    }
    auto *pauseAction = _contextMenu->addAction(tr("Pause sync"), this, &Systray::slotPauseAllFolders);
    auto *resumeAction = _contextMenu->addAction(tr("Resume sync"), this, &Systray::slotUnpauseAllFolders);
    _contextMenu->addAction(tr("Settings"), this, &Systray::openSettings);
    _contextMenu->addAction(tr("Help"), this, &Systray::openHelp);
    _contextMenu->addAction(tr("Exit %1").arg(Theme::instance()->appNameGUI()), this, &Systray::shutdown);

    // The entries are worked out each time the menu opens, so folder changes need no rebuild. With
    // one folder paused and one running, allPaused is false and anyPaused true, and both entries
    // show; with no folders, both are hidden. The captured actions belong to the menu that emits
    // the signal.
    connect(_contextMenu, &QMenu::aboutToShow, this, [pauseAction, resumeAction] {
        const auto folders = FolderMan::instance()->map();
        bool allPaused = true;
        bool anyPaused = false;
        for (const auto *folder : folders) {
            allPaused = allPaused && folder->syncPaused();
            anyPaused = anyPaused || folder->syncPaused();
        }
        const bool several = folders.size() >= 2;
        pauseAction->setText(several ? tr("Pause sync for all") : tr("Pause sync"));
        pauseAction->setVisible(!allPaused);
        pauseAction->setEnabled(!allPaused);
        resumeAction->setText(several ? tr("Resume sync for all") : tr("Resume sync"));
        resumeAction->setVisible(anyPaused);
        resumeAction->setEnabled(anyPaused);
    });
}

void Systray::showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    const QDBusInterface notifications(notificationsServiceC, notificationsPathC, notificationsServiceC,
                                       QDBusConnection::sessionBus());
    if (!notifications.isValid()) {
        QSystemTrayIcon::showMessage(title, message, icon, balloonDurationMs);
        return;
    }
    // A service that takes markup in the body draws it, and the message holds file names and
    // server texts: its capabilities are asked for each batch of messages, since the service can
    // be replaced at any moment, and the messages leave in their order once it answers.
    _waitingNotifications.append({title, message});
    // Only the first waiting message asks the service. If three arrive before the answer, the
    // second and third find sizes 2 and 3 and return, and the one answer sends all three.
    if (_waitingNotifications.size() > 1)
        return;
    const auto capabilities = QDBusMessage::createMethodCall(notificationsServiceC, notificationsPathC,
                                                             notificationsServiceC, QStringLiteral("GetCapabilities"));
    // The call does not block the interface. If it fails or times out, the watcher still finishes,
    // with an invalid reply, so the waiting messages are sent all the same.
    auto *answer = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(capabilities), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        const QDBusPendingReply<QStringList> reply = *answer;
        // A service that does not say what it draws may draw markup.
        sendNotifications(!reply.isValid() || reply.value().contains(QStringLiteral("body-markup")));
    });
}

void Systray::sendNotifications(bool bodyTakesMarkup)
{
    // The list is emptied in the same step: if entries stayed behind, the next showMessage() would
    // see a size above 1 and no request would go out again.
    const auto waiting = std::exchange(_waitingNotifications, {});
    for (const auto &[title, message] : waiting) {
        auto call = QDBusMessage::createMethodCall(notificationsServiceC, notificationsPathC, notificationsServiceC,
                                                   QStringLiteral("Notify"));
        const QVariantMap hints{{QStringLiteral("desktop-entry"), desktopEntryC}};
        // D-Bus matches the argument types exactly, so the integers carry explicit widths. The 0
        // replaces no earlier notification and the -1 leaves the expiry to the service.
        call << QStringLiteral("Parvell") << quint32(0) << desktopEntryC << title
             << (bodyTakesMarkup ? Utility::escape(message) : message) << QStringList() << hints << qint32(-1);
        QDBusConnection::sessionBus().asyncCall(call);
    }
}

void Systray::showMessage(const QString &title, const QString &message)
{
    showMessage(title, message, QSystemTrayIcon::Information);
}

void Systray::showErrorMessage(const QString &error)
{
    Q_EMIT showErrorMessageDialog(error);
}

void Systray::showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    Q_UNUSED(webUrl)
    showMessage(title, message, QSystemTrayIcon::Information);
}

void Systray::showVarloMessage(const QString &title, const QString &message, const QString &replyTo,
                               const QString &token, AccountStatePtr accountState)
{
    Q_UNUSED(replyTo)
    Q_UNUSED(token)
    Q_UNUSED(accountState)
    showMessage(title, message, QSystemTrayIcon::Information);
}

void Systray::showWindow(WindowPosition position)
{
    Q_UNUSED(position)
    Q_EMIT openSettings();
}

void Systray::showWindow()
{
    showWindow(WindowPosition::Default);
}

void Systray::showTrayPopup(WindowPosition position)
{
    if (_isOpen)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showWindow(position);
        return;
    }
    // _isOpen turns true only if the menu was shown; after a failure the next attempt is not
    // blocked by the check above.
    if (NativeTrayMenu::show(this, geometry(), position))
        setIsOpen(true);
}

void Systray::showTrayPopup()
{
    showTrayPopup(WindowPosition::Default);
}

void Systray::hideWindow()
{
    if (!_isOpen)
        return;
    NativeTrayMenu::close();
    // Closing the menu may already have reset _isOpen, and a second setIsOpen(false) would emit
    // isOpenChanged() once more.
    if (_isOpen)
        setIsOpen(false);
}

void Systray::setSyncIsPaused(bool syncIsPaused)
{
    if (syncIsPaused)
        slotPauseAllFolders();
    else
        slotUnpauseAllFolders();
}

void Systray::slotPauseAllFolders()
{
    setPauseOnAllFoldersHelper(true);
}

void Systray::slotUnpauseAllFolders()
{
    setPauseOnAllFoldersHelper(false);
}

void Systray::setPauseOnAllFoldersHelper(bool pause)
{
    const auto states = listedAccountStates();
    const auto folders = FolderMan::instance()->map();
    for (auto *folder : folders) {
        // Folders whose account state is not in the account manager's list are left as they are.
        if (!states.contains(folder->accountState()))
            continue;
        // The pause flag is set before the running sync is terminated, so whatever reacts to its
        // end already finds the folder paused.
        folder->setSyncPaused(pause);
        if (pause)
            folder->slotTerminateSync();
    }
}

Systray::SyncControlState Systray::syncControlState() const
{
    const auto folders = FolderMan::instance()->map();
    if (folders.isEmpty())
        return SyncControlState::Unavailable;
    // One paused folder and one running give PauseAndResume, two paused give Resume, and two
    // running give Pause.
    bool anyPaused = false;
    bool anyRunning = false;
    for (const auto *folder : folders) {
        anyPaused = anyPaused || folder->syncPaused();
        anyRunning = anyRunning || !folder->syncPaused();
    }
    if (anyPaused && anyRunning)
        return SyncControlState::PauseAndResume;
    return anyPaused ? SyncControlState::Resume : SyncControlState::Pause;
}

bool Systray::activitiesVisible() const
{
    if (_isOpen)
        return true;
    // An entry can be a null pointer once its window is destroyed, or a window that was merely
    // hidden, so both are tested.
    return std::any_of(_activitiesWindows.cbegin(), _activitiesWindows.cend(),
                       [](const QPointer<QQuickWindow> &window) { return window && window->isVisible(); });
}

QQmlComponent *Systray::loadComponent(const QUrl &url, bool logErrorList)
{
    auto *component = new QQmlComponent(_trayEngine.get(), url);
    // The URLs passed in are resource URLs, which compile synchronously, so the error state is
    // final at this point. The returned component has no parent; createWithProperties() deletes
    // it.
    if (component->isError()) {
        qCWarning(lcSystray) << component->errorString();
        if (logErrorList)
            qCWarning(lcSystray) << component->errors();
        delete component;
        return nullptr;
    }
    return component;
}

QQmlComponent *Systray::loadComponent(const QString &module, const QString &typeName, bool logErrorList)
{
    // Qt 6.4 has no loading by module and type; a one-line document naming the type does it.
    auto *component = new QQmlComponent(_trayEngine.get());
    // For the search window the document reads "import brackwind.desktopclient.search", then
    // "SearchWindow {}" on the next line. The empty URL means that it has no location of its own
    // to resolve relative paths against.
    component->setData(QStringLiteral("import %1\n%2 {}\n").arg(module, typeName).toUtf8(), QUrl());
    if (component->isError()) {
        qCWarning(lcSystray) << component->errorString();
        if (logErrorList)
            qCWarning(lcSystray) << component->errors();
        delete component;
        return nullptr;
    }
    return component;
}

QObject *Systray::createWithProperties(QQmlComponent *component, const QVariantMap &properties)
{
    // Accepting null lets the callers pass on the result of loadComponent() unchecked.
    if (!component)
        return nullptr;
    // The properties are set before the object is completed, which is what lets QML declare them
    // as required. The component is no longer needed once the object exists.
    QObject *object = component->createWithInitialProperties(properties);
    delete component;
    // This is QObject's setParent(), so for a window it settles ownership only and does not embed
    // it in another window.
    if (object)
        object->setParent(_engineObjects.get());
    return object;
}

QObject *Systray::createFromEngine(const QUrl &url, const QVariantMap &properties, bool logErrorList)
{
    // Returns without logging; openers that want a warning about the lacking engine test for it
    // first.
    if (!_trayEngine)
        return nullptr;
    return createWithProperties(loadComponent(url, logErrorList), properties);
}

QObject *Systray::createFromEngine(const QString &module, const QString &typeName, const QVariantMap &properties,
                                   bool logErrorList)
{
    if (!_trayEngine)
        return nullptr;
    return createWithProperties(loadComponent(module, typeName, logErrorList), properties);
}

void Systray::showAndRaise(QQuickWindow *window)
{
    // Showing comes first, because a hidden window cannot be activated.
    window->show();
    window->raise();
    window->requestActivate();
}

void Systray::destroyDialog(QQuickWindow *window) const
{
    if (!window)
        return;
    // The object itself goes through deleteLater(), since the call may come from a handler of that
    // same window. A pointer to it therefore stays non-null until the event loop runs.
    window->hide();
    window->destroy();
    window->deleteLater();
}

} // namespace HKV

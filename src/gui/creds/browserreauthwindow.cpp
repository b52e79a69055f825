/*
 * Runs one browser re-login for an account: a controller performs the login, and a QML window
 * created in the tray's engine shows it. The constructor forwards the controller's two outcomes to
 * the signals of the same name and then tries to build the window; a failure there is only
 * recorded, and show() turns it into a queued cancelled(). The order of use is construction, the
 * caller's connections, then show(), which starts the controller.
 */
#include "browserreauthwindow.h"

#include "account.h"
#include "browserreauthcontroller.h"
#include "systrayinterface.h"
#include "theme.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QTimer>
#include <QWindow>

namespace HKV {

Q_LOGGING_CATEGORY(lcBrowserReAuth, "brackwind.gui.browserreauthwindow", QtInfoMsg)

namespace {
const QUrl windowUrlC(QStringLiteral("qrc:/qml/src/gui/wizard/qml/BrowserReAuthWindow.qml"));
constexpr int raiseAfterSettingsMs = 100;
} // namespace

// The window belongs to the account's credentials, which the account owns: the raw account
// pointer of the controller cannot outlive it.
BrowserReAuthWindow::BrowserReAuthWindow(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _controller(new BrowserReAuthController(account.data(), this))
{
    connect(_controller, &BrowserReAuthController::credentialsReady, this, &BrowserReAuthWindow::credentialsReady);
    connect(_controller, &BrowserReAuthController::cancelled, this, &BrowserReAuthWindow::cancelled);
    // Queued: receivers connected directly see the signal before the window goes.
    const auto closeAndGo = [this] {
        if (_window)
            _window->close();
        deleteLater();
    };
    connect(this, &BrowserReAuthWindow::credentialsReady, this, closeAndGo, Qt::QueuedConnection);
    connect(this, &BrowserReAuthWindow::cancelled, this, closeAndGo, Qt::QueuedConnection);

    const SystrayInterface *tray = SystrayInterface::instance();
    if (!tray) {
        qCWarning(lcBrowserReAuth) << "Cannot start browser re-authentication without the system tray.";
        _loadFailed = true;
        return;
    }
    QQmlApplicationEngine *engine = tray->trayEngine();
    if (!engine) {
        qCWarning(lcBrowserReAuth) << "Cannot start browser re-authentication without a QML engine.";
        _loadFailed = true;
        return;
    }
    // Errors are tested before and after creation, since a component that loaded well can still
    // fail while its object is made. The controller goes in as an initial property, so bindings
    // find it during creation.
    QQmlComponent component(engine, windowUrlC);
    QObject *object = nullptr;
    if (!component.isError())
        object = component.createWithInitialProperties(
                {{QStringLiteral("controller"), QVariant::fromValue(_controller)}});
    if (component.isError())
        qCWarning(lcBrowserReAuth) << "Failed to load QML browser re-authentication window:" << component.errors();
    // The cast gives null both for a failed creation and for a root object that is no window, so
    // one test covers both; only the second case leaves an object to delete.
    auto *window = qobject_cast<QWindow *>(object);
    if (!window) {
        if (object)
            object->deleteLater();
        _loadFailed = true;
        return;
    }
    _window = window;
    // QWindow has its own setParent() for window nesting; the cast selects QObject's, which sets
    // ownership only.
    static_cast<QObject *>(window)->setParent(this);
    window->setIcon(Theme::instance()->applicationIcon());
    // The window becoming active often means the user is back from the browser, so the login is
    // checked at once.
    connect(window, &QWindow::activeChanged, this, [this] {
        if (_window && _window->isActive())
            _controller->pollNow();
    });
    // By name: the application object lies above the credentials, which must not include it.
    if (auto *app = QCoreApplication::instance(); app && app->inherits("HKV::Application"))
        connect(app, SIGNAL(isShowingSettingsDialog()), this, SLOT(slotShowSettingsDialog()));
}

BrowserReAuthWindow::~BrowserReAuthWindow()
{
    // Children are destroyed in the base destructor, the controller first as it was created first.
    // Deleting the window here takes its QML away while the controller still exists.
    delete _window.data();
}

QWindow *BrowserReAuthWindow::window() const
{
    return _window.data();
}

QString BrowserReAuthWindow::infoText() const
{
    return _controller->infoText();
}

void BrowserReAuthWindow::setInfoText(const QString &text)
{
    _controller->setInfoText(text);
}

void BrowserReAuthWindow::show()
{
    if (_loadFailed || !_window) {
        // The caller connects after show() returns: report from the event loop, once.
        if (_cancelQueued)
            return;
        _cancelQueued = true;
        QMetaObject::invokeMethod(this, &BrowserReAuthWindow::cancelled, Qt::QueuedConnection);
        return;
    }
    _window->show();
    _window->raise();
    _window->requestActivate();
    _controller->start();
}

void BrowserReAuthWindow::slotShowSettingsDialog()
{
    // The delay lets the dialog come up first. With this object as context, the timer does nothing
    // once it is gone.
    QTimer::singleShot(raiseAfterSettingsMs, this, [this] {
        if (!_window)
            return;
        _window->show();
        _window->raise();
        _window->requestActivate();
    });
}

} // namespace HKV

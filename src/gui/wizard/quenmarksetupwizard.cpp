/*
 * Runs the account setup wizard as a QML window in the tray's engine. Both static entry points go
 * through begin(), which registers the wizard, connects the receiver and pauses sync, and then
 * through startOrGiveUp(), which reports 0 if no window came up. Once the window is shown, the
 * controller's finished signal, hiding the window and destroying it all lead to finishWizard(),
 * where _wizardDone lets only the first one through. The file-wide runningWizard pointer is what
 * keeps the runs from overlapping.
 */
#include "quenmarksetupwizard.h"

#include "accountwizardcontroller.h"
#include "folderman.h"
#include "systrayinterface.h"
#include "theme.h"

#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QWidget>
#include <QWindow>

namespace HKV {

Q_LOGGING_CATEGORY(lcWizard, "brackwind.gui.wizard", QtInfoMsg)

namespace {
const QUrl wizardWindowUrlC(QStringLiteral("qrc:/qml/src/gui/wizard/qml/AccountWizardWindow.qml"));
// A QPointer, because the wizard can also be deleted by its parent widget; the pointer then turns
// null by itself.
QPointer<QuenmarkSetupWizard> runningWizard;

QQmlApplicationEngine *trayEngine()
{
    const SystrayInterface *tray = SystrayInterface::instance();
    QQmlApplicationEngine *engine = tray ? tray->trayEngine() : nullptr;
    if (!engine)
        qCWarning(lcWizard) << "Cannot start QML account wizard without a QML engine.";
    return engine;
}
} // namespace

QuenmarkSetupWizard::QuenmarkSetupWizard(QObject *parent)
    : QObject(parent)
{ }

QuenmarkSetupWizard::~QuenmarkSetupWizard()
{
    // Only matters when the wizard is deleted without finishing, since finishWizard() has already
    // cleared the pointer.
    if (_window)
        _window->deleteLater();
}

QWindow *QuenmarkSetupWizard::window() const
{
    return _window.data();
}

QuenmarkSetupWizard *QuenmarkSetupWizard::running()
{
    return runningWizard;
}

QuenmarkSetupWizard *QuenmarkSetupWizard::begin(QObject *receiver, const char *slot, QWidget *parent)
{
    auto *wizard = new QuenmarkSetupWizard(parent);
    runningWizard = wizard;
    // Connected before the start is tried, so that a failed start reaches the receiver too. The
    // string form is needed because the slot arrives as a string.
    connect(wizard, SIGNAL(quenmarkWizardDone(int)), receiver, slot);
    // Until the receiver switches it on again, also after a failed start.
    FolderMan::instance()->setSyncEnabled(false);
    return wizard;
}

void QuenmarkSetupWizard::startOrGiveUp(QuenmarkSetupWizard *wizard, bool started)
{
    if (started)
        return;
    Q_EMIT wizard->quenmarkWizardDone(0);
    wizard->deleteLater();
    if (runningWizard == wizard)
        runningWizard.clear();
}

void QuenmarkSetupWizard::runWizard(QObject *receiver, const char *slot, QWidget *parent, bool reopen)
{
    if (runningWizard) {
        if (!reopen) {
            // The new receiver is not connected on this path; the running wizard reports only to
            // the one it was begun with.
            bringWizardToFrontIfVisible();
            return;
        }
        // The earlier receiver hears 0 first. If it switches sync on in response, begin() below
        // pauses it again for the new run.
        runningWizard->finishWizard(0);
    }
    auto *wizard = begin(receiver, slot, parent);
    startOrGiveUp(wizard, wizard->startQmlWizard());
}

void QuenmarkSetupWizard::runWizardForLoginFlow(QObject *receiver, const char *slot, const QUrl &serverUrl,
                                                QWidget *parent)
{
    if (runningWizard) {
        qCInfo(lcWizard) << "Restarting existing setup wizard for URI login flow.";
        runningWizard->finishWizard(0);
    }
    auto *wizard = begin(receiver, slot, parent);
    startOrGiveUp(wizard, wizard->startQmlWizardForLoginFlow(serverUrl));
}

bool QuenmarkSetupWizard::bringWizardToFrontIfVisible()
{
    QuenmarkSetupWizard *wizard = runningWizard;
    if (!wizard || !wizard->_window || wizard->_wizardDone)
        return false;
    if (!wizard->_window->isVisible()) {
        wizard->finishWizard(0);
        return false;
    }
    wizard->_window->show();
    wizard->_window->raise();
    wizard->_window->requestActivate();
    return true;
}

bool QuenmarkSetupWizard::startQmlWizard()
{
    if (!trayEngine())
        return false;
    _controller = new AccountWizardController(this);
    return showWindow();
}

bool QuenmarkSetupWizard::startQmlWizardForLoginFlow(const QUrl &serverUrl)
{
    if (!trayEngine())
        return false;
    _controller = new AccountWizardController(this);
    if (!_controller->selectServerUrl(serverUrl)) {
        qCWarning(lcWizard) << "Cannot start QML account wizard for URI login flow with an unconfigured server URL.";
        _controller->deleteLater();
        _controller = nullptr;
        return false;
    }
    // The server check runs while the window comes up.
    _controller->submitServerUrl();
    return showWindow();
}

// Creates the window, ties its end to the wizard and shows it. On failure the controller is
// dropped as well, and the caller reports the failed start.
bool QuenmarkSetupWizard::showWindow()
{
    QQmlComponent component(trayEngine(), wizardWindowUrlC);
    QObject *object = nullptr;
    // The controller goes in as an initial property so that the window's bindings already find it
    // when they are first evaluated.
    if (!component.isError())
        object = component.createWithInitialProperties(
                {{QStringLiteral("controller"), QVariant::fromValue(_controller)}});
    if (component.isError())
        qCWarning(lcWizard) << "Failed to load QML account wizard:" << component.errors();
    _window = qobject_cast<QWindow *>(object);
    // Also reached when the QML root is an object but not a window; that object has to be deleted
    // here.
    if (!_window) {
        if (object)
            object->deleteLater();
        _controller->deleteLater();
        _controller = nullptr;
        return false;
    }
    _window->setIcon(Theme::instance()->applicationIcon());
    _controller->setWizardWindow(_window);

    connect(_controller, &AccountWizardController::finished, this, &QuenmarkSetupWizard::finishWizard);
    connect(_window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            finishWithWindowResult();
    });
    // Covers a window deleted from elsewhere. _window is already null when this signal arrives.
    connect(_window, &QObject::destroyed, this, &QuenmarkSetupWizard::finishWithWindowResult);

    _window->show();
    _window->raise();
    _window->requestActivate();
    return true;
}

void QuenmarkSetupWizard::finishWithWindowResult()
{
    // Closing the window on the completed step counts as success, closing it on an earlier one as
    // giving up.
    const bool completed = _controller && _controller->currentStep() == AccountWizardController::CompletedStep;
    finishWizard(completed ? 1 : 0);
}

void QuenmarkSetupWizard::finishWizard(int result)
{
    if (_wizardDone)
        return;
    // Set before anything else: the receiver's slot may call back into the wizard, and the
    // window's later hide or destroyed signal must find the run ended.
    _wizardDone = true;
    if (auto *tray = SystrayInterface::instance())
        tray->setIsOpen(false);
    // Emitted while controller and window are still in place, so the receiver can use them in its
    // slot.
    Q_EMIT quenmarkWizardDone(result);
    if (_window) {
        _window->deleteLater();
        _window.clear();
    }
    // The slot may have started a new wizard meanwhile, and that one must stay registered.
    if (runningWizard == this)
        runningWizard.clear();
    deleteLater();
}

} // namespace HKV

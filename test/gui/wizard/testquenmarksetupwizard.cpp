#include "accountwizardcontroller.h"
#include "folderman.h"
#include "logcapture.h"
#include "qmlwarningguard.h"
#include "quenmarksetupwizard.h"
#include "server.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "waitfor.h"

#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;
using namespace ParvellTest;

namespace {

// The caller of a wizard: what it was told, in order.
class Receiver : public QObject
{
    Q_OBJECT
public:
    QList<int> results;
public Q_SLOTS:
    void done(int result) { results.append(result); }
};

const char *const doneSlot = SLOT(done(int));

} // namespace

class TestQuenmarkSetupWizard : public QObject
{
    Q_OBJECT

    std::unique_ptr<QmlWarningGuard> _qmlWarnings;

    // Runs a wizard for the receiver; its window, shown.
    QWindow *open(Receiver &receiver, bool reopen = true)
    {
        QuenmarkSetupWizard::runWizard(&receiver, doneSlot, nullptr, reopen);
        QuenmarkSetupWizard *wizard = QuenmarkSetupWizard::running();
        if (!wizard || !wizard->window() || !ParvellTest::waitForWindowExposed(wizard->window()))
            return nullptr;
        return wizard->window();
    }

    // The wizard's end is complete once its objects are gone.
    template<typename T>
    static bool gone(const QPointer<T> &object)
    {
        return QTest::qWaitFor([&] { return !object; }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        FolderMan::instance();
        registerTrayQmlTypes();
    }

    void init() { _qmlWarnings = std::make_unique<QmlWarningGuard>(); }

    void cleanup()
    {
        if (auto *wizard = QuenmarkSetupWizard::running())
            wizard->finishWizard(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _qmlWarnings.reset();
    }

    // Without the tray's engine nothing opens: the caller hears 0 before the call returns,
    // scheduling stays off for the caller to switch on, and the next request starts afresh.
    void noEngineEndsAtOnce()
    {
        QVERIFY(!Systray::instance()->trayEngine());
        FolderMan::instance()->setSyncEnabled(true);
        LogCapture log;
        Receiver receiver;
        QuenmarkSetupWizard::runWizard(&receiver, doneSlot, nullptr, false);
        QCOMPARE(receiver.results, QList<int>{0});
        QVERIFY(log.contains(QStringLiteral("Cannot start QML account wizard without a QML engine.")));
        QVERIFY(!QuenmarkSetupWizard::running());
        QVERIFY(!FolderMan::instance()->isSyncEnabled());
        QVERIFY(!QuenmarkSetupWizard::bringWizardToFrontIfVisible());

        Receiver second;
        QuenmarkSetupWizard::runWizardForLoginFlow(&second, doneSlot, QUrl(QStringLiteral("https://cloud.example")));
        QCOMPARE(second.results, QList<int>{0});
        QCOMPARE(receiver.results, QList<int>{0});
        Systray::instance()->createTrayEngine();
    }

    // An add-account request while a wizard is open ends that one (its caller hears 0) and
    // opens a fresh one; a request without reopening only brings the open one to the front.
    void reopenOrRaise()
    {
        Receiver first;
        QWindow *window = open(first);
        QVERIFY(window);
        QPointer<QuenmarkSetupWizard> running = QuenmarkSetupWizard::running();
        QVERIFY(!FolderMan::instance()->isSyncEnabled());

        Receiver raised;
        QuenmarkSetupWizard::runWizard(&raised, doneSlot, nullptr, false);
        QCOMPARE(QuenmarkSetupWizard::running(), running.data());
        QVERIFY(window->isVisible());
        QVERIFY(first.results.isEmpty());

        Receiver second;
        QWindow *secondWindow = open(second);
        QVERIFY(secondWindow);
        QCOMPARE(first.results, QList<int>{0});
        QVERIFY(QuenmarkSetupWizard::running() != running.data());
        QVERIFY(gone(running));
        QCOMPARE(QuenmarkSetupWizard::running()->controller()->currentStep(), AccountWizardController::ServerStep);
        QVERIFY(second.results.isEmpty());
        QVERIFY(raised.results.isEmpty());
    }

    // Hiding the window ends the run at once (with 0), so a later request without reopening
    // finds no wizard and starts one.
    void hidingTheWindowEndsTheRun()
    {
        Receiver first;
        QWindow *window = open(first);
        QVERIFY(window);
        QPointer<QuenmarkSetupWizard> running = QuenmarkSetupWizard::running();
        window->hide();
        QCOMPARE(first.results, QList<int>{0});
        QVERIFY(gone(running));

        Receiver second;
        QuenmarkSetupWizard::runWizard(&second, doneSlot, nullptr, false);
        QVERIFY(QuenmarkSetupWizard::running());
        QVERIFY(QuenmarkSetupWizard::bringWizardToFrontIfVisible());
    }

    // The close button: the window cancels its controller, and the caller hears 0 exactly
    // once although the cancel, the hiding and the window's deletion each end the run.
    void closeButtonEndsOnce()
    {
        Receiver receiver;
        QWindow *window = open(receiver);
        QVERIFY(window);
        QPointer<QuenmarkSetupWizard> running = QuenmarkSetupWizard::running();
        QPointer<AccountWizardController> controller = running->controller();
        QSignalSpy finished(controller.data(), &AccountWizardController::finished);
        window->close();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 0);
        QVERIFY(gone(running));
        QVERIFY(!controller);
        QCOMPARE(receiver.results, QList<int>{0});
        QVERIFY(!QuenmarkSetupWizard::running());
        QVERIFY(!QuenmarkSetupWizard::bringWizardToFrontIfVisible());
    }

    // A login link while a wizard is open: the open one ends, a new one starts with the
    // link's server already submitted.
    void loginLinkRestartsWithTheServer()
    {
        TestServer::Server server;
        QVERIFY(server.startLoopback());
        Receiver first;
        QVERIFY(open(first));
        LogCapture log;
        Receiver second;
        QuenmarkSetupWizard::runWizardForLoginFlow(&second, doneSlot, server.loopbackUrl());
        QVERIFY(log.contains(QStringLiteral("Restarting existing setup wizard for URI login flow.")));
        QCOMPARE(first.results, QList<int>{0});
        auto *wizard = QuenmarkSetupWizard::running();
        QVERIFY(wizard && wizard->window());
        QVERIFY(ParvellTest::waitForWindowExposed(wizard->window()));
        QCOMPARE(QUrl(wizard->controller()->serverUrl()).port(), server.loopbackUrl().port());
        // The check of the server started before the window was shown.
        QTRY_VERIFY(server.log.count("GET", QStringLiteral("status.php")) >= 1);
        QVERIFY(second.results.isEmpty());
    }
};

QTEST_MAIN(TestQuenmarkSetupWizard)
#include "testquenmarksetupwizard.moc"

#include "accountwizardcontroller.h"
#include "folderman.h"
#include "logcapture.h"
#include "qmlwarningguard.h"
#include "quenmarksetupwizard.h"
#include "server.h"
#include "systray.h"
#include "trayqmltypes.h"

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
        if (!wizard || !wizard->window() || !QTest::qWaitForWindowExposed(wizard->window()))
            return nullptr;
        return wizard->window();
    }

    // The wizard's end is complete once its objects are gone.
    static bool gone(const QPointer<QObject> &object)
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
};

QTEST_MAIN(TestQuenmarkSetupWizard)
#include "testquenmarksetupwizard.moc"

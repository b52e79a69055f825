#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "networktestutil.h"
#include "qmlwarningguard.h"
#include "server.h"
#include "systray.h"
#include "trayqmltypes.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;

namespace {

QQuickWindow *findShareDialog()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->findChild<QObject *>(QStringLiteral("sharingController")))
            return quick;
    }
    return nullptr;
}

} // namespace

class TestShareDialog : public QObject
{
    Q_OBJECT

    TestServer::Server _server;
    AccountState *_state = nullptr;
    std::unique_ptr<ParvellTest::QmlWarningGuard> _qmlWarnings;

private Q_SLOTS:
    void initTestCase()
    {
        _state = AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(_server));
        QTRY_VERIFY(!_state->isValidatorRunning());
        _state->setState(AccountState::Connected);
        registerTrayQmlTypes();
        Systray::instance()->createTrayEngine();
        QVERIFY(Systray::instance()->trayEngine());
    }

    void init() { _qmlWarnings = std::make_unique<ParvellTest::QmlWarningGuard>(); }
    void cleanup() { _qmlWarnings.reset(); }

    void moduleLoadsFromTheProgram()
    {
        Systray::instance()->createUnifiedSharingDialog(_state->account(), QStringLiteral("/tmp/A/report.txt"),
                                                        QStringLiteral("42"), QStringLiteral("/A/report.txt"));
        QQuickWindow *dialog = findShareDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // The dialog's own objects come from the module's file in the program's resources.
        QObject *controller = dialog->findChild<QObject *>(QStringLiteral("sharingController"));
        const QUrl url = qmlContext(controller)->baseUrl();
        QCOMPARE(url.scheme(), QStringLiteral("qrc"));
        QVERIFY2(url.path().startsWith(QStringLiteral("/qt/qml/brackwind/desktopclient/sharing/")),
                 qPrintable(url.toString()));
        QCOMPARE(dialog->property("localPath").toString(), QStringLiteral("/tmp/A/report.txt"));
        delete dialog;
    }
};

QTEST_MAIN(TestShareDialog)
#include "testsharedialog.moc"

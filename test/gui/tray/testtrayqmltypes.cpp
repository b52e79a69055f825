/*
 * Checks that registerTrayQmlTypes() makes the tray's C++ types usable from QML. Small documents
 * are built in memory by createQml() and run in one engine shared by the whole test; the objects
 * they produce are then compared with the C++ classes and instances expected behind them. Types
 * must be registered before a document imports them, so initTestCase() does that first.
 */
#include "activitylistmodel.h"
#include "callstatechecker.h"
#include "fileactionsmodel.h"
#include "notificationsoundplayer.h"
#include "qmlwarningguard.h"
#include "sortedactivitylistmodel.h"
#include "syncstatussummary.h"
#include "trayaccountappsmodel.h"
#include "trayqmltypes.h"
#include "traytestutil.h"
#include "usermodel.h"
#include "wheelhandler.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace HKV;
using namespace ParvellTest;

namespace {

// Builds a document from the common imports and the given body. Returns null when it does not
// compile or its root cannot be created, with the reason in error, which must not be null. The
// caller owns the root object and has to drop it before the engine.
std::unique_ptr<QObject> createQml(QQmlEngine &engine, const QByteArray &body, QString *error)
{
    QQmlComponent component(&engine);
    // The URL names no real file. It gives messages a file name and relative paths a base.
    component.setData("import QtQml\nimport QtQuick\nimport brackwind.desktopclient 1.0\n" + body,
                      QUrl(QStringLiteral("file:///types.qml")));
    // create() also runs Component.onCompleted, so its effects are visible as soon as this
    // function returns. The error text is read afterwards to include failures of the creation
    // itself.
    std::unique_ptr<QObject> object(component.create());
    *error = component.errorString();
    return object;
}

} // namespace

class TestTrayQmlTypes : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQmlEngine> _engine;
    // Renewed for each test function and data row, so nothing it holds carries over from one to
    // the next.
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;

private Q_SLOTS:
    void initTestCase()
    {
        // Comes first so that paths looked up from here on lead to the test locations and not to
        // the user's own settings and data.
        QStandardPaths::setTestModeEnabled(true);
        registerTrayQmlTypes();
        _engine = std::make_unique<QQmlEngine>();
    }
    // Runs after the last cleanup(), so the warning guard is gone before the engine is.
    void cleanupTestCase() { _engine.reset(); }
    void init() { _qmlWarnings = std::make_unique<QmlWarningGuard>(); }
    void cleanup() { _qmlWarnings.reset(); }

    void creatable_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("className");
        // The expected name comes from the class itself, so it includes the namespace and follows
        // a rename.
        QTest::newRow("summary") << QByteArray("SyncStatusSummary")
                                 << QByteArray(SyncStatusSummary::staticMetaObject.className());
        QTest::newRow("activities") << QByteArray("ActivityListModel")
                                    << QByteArray(ActivityListModel::staticMetaObject.className());
        QTest::newRow("sorted activities") << QByteArray("SortedActivityListModel")
                                           << QByteArray(SortedActivityListModel::staticMetaObject.className());
        // QtQuick has a WheelHandler of its own. Comparing class names shows that the program's
        // type is the one found.
        QTest::newRow("wheel handler") << QByteArray("WheelHandler")
                                       << QByteArray(WheelHandler::staticMetaObject.className());
        QTest::newRow("call checker") << QByteArray("CallStateChecker")
                                      << QByteArray(CallStateChecker::staticMetaObject.className());
        QTest::newRow("sound player") << QByteArray("NotificationSoundPlayer")
                                      << QByteArray(NotificationSoundPlayer::staticMetaObject.className());
        QTest::newRow("file actions") << QByteArray("FileActionsModel")
                                      << QByteArray(FileActionsModel::staticMetaObject.className());
    }
    void creatable()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, className);
        QString error;
        // The type under test is a property value and not the root, since a root of any type would
        // do for createQml() but the property shows that QML can nest it as a QtObject.
        auto object = createQml(*_engine, "QtObject { property QtObject made: " + type + " {} }\n", &error);
        QVERIFY2(object, qPrintable(error));
        auto *made = object->property("made").value<QObject *>();
        QVERIFY(made);
        QCOMPARE(QByteArray(made->metaObject()->className()), className);
    }

    // The user model and the apps model QML reaches are the program's own: picking a user
    // through QML makes it the current user of the program.
    void singletons()
    {
        ManagedAccount first;
        ManagedAccount second;
        // Two users are needed so that there is one to switch to. Anything but 2 means that other
        // accounts are present and the ids below would not fit.
        QCOMPARE(UserModel::instance()->rowCount(), 2);
        // Starts from user 0, so the 1 found at the end can only come from the QML document.
        UserModel::instance()->setCurrentUserId(0);
        QString error;
        auto object = createQml(*_engine,
                                "QtObject {\n"
                                "    property QtObject users: UserModel\n"
                                "    property QtObject apps: TrayAccountAppsModel\n"
                                "    Component.onCompleted: UserModel.currentUserId = 1\n"
                                "}\n",
                                &error);
        QVERIFY2(object, qPrintable(error));
        // Compares addresses: a second instance made for the engine would have the right type and
        // still fail here.
        QCOMPARE(object->property("users").value<QObject *>(), UserModel::instance());
        QCOMPARE(object->property("apps").value<QObject *>(), TrayAccountAppsModel::instance());
        QCOMPARE(UserModel::instance()->currentUserId(), 1);
    }
};

QTEST_MAIN(TestTrayQmlTypes)
#include "testtrayqmltypes.moc"

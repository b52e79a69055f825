#include "connectionvalidator.h"
#include "qmlwarningguard.h"
#include "traytestutil.h"
#include "unifiedsearchpeoplemodel.h"
#include "unifiedsearchresultslistmodel.h"
#include "usermodel.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QStandardPaths>
#include <QTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(brackwind_desktopclient_searchPlugin)

using namespace HKV;
using namespace ParvellTest;

// The search module as the program links it: found by its URI with no file on disk, its two
// models created by QML, the people model bound to the account the results model resolves.
class TestSearchModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void modelsComeFromTheModule()
    {
        ManagedAccount account;
        account.state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QmlWarningGuard warnings;
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQml
import brackwind.desktopclient.search 254.0
QtObject {
    property int userIndex: -1
    readonly property int results: UnifiedSearchResultsListModel.Results
    readonly property int nothingFound: UnifiedSearchResultsListModel.NothingFound
    property UnifiedSearchResultsListModel searchModel: UnifiedSearchResultsListModel {
        accountId: userIndex
    }
    property UnifiedSearchPeopleModel peopleModel: UnifiedSearchPeopleModel {
        accountState: searchModel.accountState
    }
})",
                          QUrl(QStringLiteral("qrc:/test/Window.qml")));
        std::unique_ptr<QObject> window(component.create());
        QVERIFY2(window, qPrintable(component.errorString()));
        QCOMPARE(window->property("results").toInt(), int(UnifiedSearchResultsListModel::SearchState::Results));
        QCOMPARE(window->property("nothingFound").toInt(),
                 int(UnifiedSearchResultsListModel::SearchState::NothingFound));
        auto *search = window->property("searchModel").value<UnifiedSearchResultsListModel *>();
        auto *people = window->property("peopleModel").value<UnifiedSearchPeopleModel *>();
        QVERIFY(search && people);
        QVERIFY(!people->accountState());

        window->setProperty("userIndex", UserModel::instance()->findUserIdForAccount(account.state));
        QCOMPARE(search->accountState(), account.state);
        QCOMPARE(people->accountState(), account.state);
        QVERIFY(people->errorString().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(search->providersReady() || !search->errorString().isEmpty(), 20000);
        window.reset();
        QVERIFY2(warnings.warnings().isEmpty(), qPrintable(warnings.warnings().join(QLatin1Char('\n'))));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestSearchModule test;
    return QTest::qExec(&test, argc, argv);
}

#include "testsearchmodule.moc"

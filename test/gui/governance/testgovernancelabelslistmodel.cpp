/*
 * Checks the list model behind the label dialog: its rows, the local selection, and how that
 * selection reaches the server. Once a model has an account, a label type and a file, it asks for
 * data; a fetch job answers and its reply fills the rows. Toggling changes rows locally until
 * apply() sends the differences and asks for a fresh list. The tests share one server, whose
 * labels, log and faults init() resets, and the last test runs the same cycle through the dialog
 * the tray opens.
 */
#include "governancelabeljobs.h"
#include "governancelabelslistmodel.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "qmlwarningguard.h"
#include "server.h"
#include "systray.h"
#include "trayqmltypes.h"

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;
using Governance::LabelType;
using Role = GovernanceLabelsListModel::LabelsListModelRoles;

// A list model fed as the dialog feeds it: each refresh it asks for fetches the available
// labels from the server and hands the reply back.
struct FedModel
{
    GovernanceLabelsListModel model;
    GetAvailableGovernanceLabels fetch;
    // The spies take the addresses of model and fetch, so they must be declared after both. They
    // are connected before the constructor's body runs, so the first refresh is already counted.
    QSignalSpy fetched{&fetch, &GovernanceNetworkJob::finished};
    QSignalSpy refreshes{&model, &GovernanceLabelsListModel::refreshAvailableLabelsData};
    QSignalSpy errors{&model, &GovernanceLabelsListModel::displayError};

    FedModel(const AccountPtr &account, LabelType type, const QString &fileId)
    {
        fetch.setAccount(account);
        // The signal carries the label type and the file id, and this overload of start() takes
        // both, so the fetch job itself needs nothing but an account.
        QObject::connect(&model, &GovernanceLabelsListModel::refreshAvailableLabelsData, &fetch,
                         qOverload<Governance::LabelType, const QString &>(&GetAvailableGovernanceLabels::start));
        QObject::connect(&fetch, &GovernanceNetworkJob::finished, &model,
                         &GovernanceLabelsListModel::setAvailableLabelsJsonData);
        // The setters come after the connections because the model asks for its data as soon as
        // the last of the three values is set, here by setEntityId(). Connected later, that
        // request would be lost.
        model.setAccount(account);
        model.setLabelType(type);
        model.setEntityId(fileId);
    }

    // Returns the ids of the selected rows in row order, read through the roles as a view would
    // read them.
    QStringList selected() const
    {
        QStringList ids;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            if (model.data(index, int(Role::SelectedRole)).toBool())
                ids.append(model.data(index, int(Role::IdRole)).toString());
        }
        return ids;
    }
};

class TestGovernanceLabelsListModel : public QObject
{
    Q_OBJECT

    TestServer::Server _server;
    AccountPtr _account;
    std::unique_ptr<ParvellTest::QmlWarningGuard> _qmlWarnings;

    TestServer::GovernanceLabels &labels() { return _server.model.governanceLabels; }
    // The digits name file 42, the one inserted in initTestCase() and the key under which init()
    // assigns labels.
    static QString fileId() { return QStringLiteral("00000042prvl"); }

    // Creating the pair starts the first fetch; null means it did not finish within ten seconds,
    // so callers verify the result first. When wait() returns, the model has its rows, because its
    // slot runs within the same emission that ends the wait.
    std::unique_ptr<FedModel> loaded(LabelType type)
    {
        auto fed = std::make_unique<FedModel>(_account, type, fileId());
        if (!fed->fetched.wait(10000))
            return nullptr;
        return fed;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _account = NetworkTest::inProcessAccount(_server);
        _server.files().insertFile(QStringLiteral("report.txt"), "x").fileId = 42;
        // The QML types are registered before the engine that is to load them is created;
        // testDialog() is the test that needs both.
        registerTrayQmlTypes();
        Systray::instance()->createTrayEngine();
    }

    void init()
    {
        // The offered labels are written anew for each test, with priority, description and colour
        // for sensitivity, which testRows() reads back.
        labels().offered[QStringLiteral("sensitivity")] = {
                {QStringLiteral("1"), QStringLiteral("Public"), 1, QStringLiteral("Anyone"), QStringLiteral("#00ff00")},
                {QStringLiteral("2"), QStringLiteral("Secret"), 2, QStringLiteral("Few"), QStringLiteral("#ff0000")}};
        labels().offered[QStringLiteral("retention")] = {{QStringLiteral("7"), QStringLiteral("Seven years")},
                                                         {QStringLiteral("8"), QStringLiteral("Ten years")}};
        labels().offered[QStringLiteral("hold")] = {{QStringLiteral("9"), QStringLiteral("Lawsuit")}};
        labels().assigned.clear();
        // Each test starts with retention label 7 assigned and label 8 free, while sensitivity and
        // hold have nothing assigned.
        labels().assigned[42][QStringLiteral("retention")] = {QStringLiteral("7")};
        _server.log.clear();
        _server.faults.clear();
        _qmlWarnings = std::make_unique<ParvellTest::QmlWarningGuard>();
    }
    void cleanup() { _qmlWarnings.reset(); }

    void testRows()
    {
        auto fed = loaded(LabelType::Sensitivity);
        QVERIFY(fed);
        // The tester checks the model's consistency when it is created, and again on changes for
        // as long as it lives.
        QAbstractItemModelTester tester(&fed->model);
        QCOMPARE(fed->model.rowCount(), 2);
        const QModelIndex first = fed->model.index(0);
        QCOMPARE(fed->model.data(first, int(Role::NameRole)), QVariant(QStringLiteral("Public")));
        QCOMPARE(fed->model.data(first, int(Role::PriorityRole)), QVariant(1));
        QCOMPARE(fed->model.data(first, int(Role::DescriptionRole)), QVariant(QStringLiteral("Anyone")));
        QCOMPARE(fed->model.data(first, int(Role::ColorRole)), QVariant(QStringLiteral("#00ff00")));
        // The model answers to its named roles and gives nothing for the display role.
        QCOMPARE(fed->model.data(first, Qt::DisplayRole), QVariant());
        QCOMPARE(fed->model.roleNames().value(int(Role::SelectedRole)), QByteArray("isSelected"));
        QVERIFY(!fed->model.isEmpty());
        QVERIFY(!fed->model.hasPendingChanges());
    }

    void testToggling()
    {
        auto fed = loaded(LabelType::Retention);
        QVERIFY(fed);
        // The selection comes from the reply: the server marks label 7 as assigned, so row 0
        // starts selected.
        QCOMPARE(fed->selected(), QStringList{QStringLiteral("7")});
        QSignalSpy changed(&fed->model, &QAbstractItemModel::dataChanged);
        fed->model.toggleLabel(1);
        QVERIFY(fed->model.hasPendingChanges());
        // Argument 2 of dataChanged is the list of roles: a toggle must announce the selected
        // state and nothing else.
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{int(Role::SelectedRole)});
        // The second toggle brings back the loaded state, so nothing is pending. What counts is
        // the difference from that state, not the number of toggles.
        fed->model.toggleLabel(1);
        QVERIFY(!fed->model.hasPendingChanges());

        ParvellTest::LogCapture log;
        // With two rows the valid indexes are 0 and 1, so -1 and 2 lie just outside on either
        // side. Both are logged and leave the selection as it was.
        fed->model.toggleLabel(-1);
        fed->model.toggleLabel(fed->model.rowCount());
        QCOMPARE(log.count(QStringLiteral("impossible to toggle the selected state of a label with invalid index")), 2);
        QCOMPARE(fed->selected(), QStringList{QStringLiteral("7")});

        // Row 0 goes off and row 1 on, which leaves just label 8 selected; reset() has to undo
        // both.
        fed->model.toggleLabel(0);
        fed->model.toggleLabel(1);
        fed->model.reset();
        QCOMPARE(fed->selected(), QStringList{QStringLiteral("7")});
        QVERIFY(!fed->model.hasPendingChanges());
        // Toggling and resetting stay local: no label may be assigned on the server before
        // apply().
        QVERIFY(_server.log.find("POST").isEmpty());
    }

    void testApplyNothing()
    {
        auto fed = loaded(LabelType::Retention);
        QVERIFY(fed);
        QSignalSpy busy(&fed->model, &GovernanceLabelsListModel::busyChanged);
        const int refreshes = int(fed->refreshes.size());
        fed->model.apply();
        // Busy goes on and off again within the call, since no event loop has run here; with no
        // change to send there is no reply to wait for.
        QCOMPARE(busy.size(), 2);
        QVERIFY(!fed->model.busy());
        QCOMPARE(fed->refreshes.size(), refreshes);
        // The one entry is the GET that loaded the list.
        QCOMPARE(_server.log.entries().size(), 1);
    }

    // One label given and one taken: one POST, one DELETE, then one fresh list with the
    // server's state.
    void testApply()
    {
        auto fed = loaded(LabelType::Retention);
        QVERIFY(fed);
        // Label 7 goes off and label 8 on, so one change of each kind is pending.
        fed->model.toggleLabel(0);
        fed->model.toggleLabel(1);
        // Clearing the log and the spies drops the traces of the first load, so the counts below
        // belong to apply() alone.
        _server.log.clear();
        fed->fetched.clear();
        fed->refreshes.clear();
        fed->model.apply();
        QVERIFY(fed->model.busy());
        QVERIFY(fed->fetched.wait(10000));
        QVERIFY(!fed->model.busy());
        // Two changes lead to a single refresh, so the model waits for both answers before it
        // asks.
        QCOMPARE(fed->refreshes.size(), 1);
        QCOMPARE(_server.log.count("POST", QStringLiteral("/FILES/42/RETENTION/8")), 1);
        QCOMPARE(_server.log.count("DELETE", QStringLiteral("/FILES/42/RETENTION/7")), 1);
        const auto entries = _server.log.entries();
        // The order of the POST and the DELETE is left open. The GET must be last, or the list
        // could show a state from before one of the changes.
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.last().verb, QByteArray("GET"));
        QCOMPARE(labels().assigned[42][QStringLiteral("retention")], QStringList{QStringLiteral("8")});
        QCOMPARE(fed->selected(), QStringList{QStringLiteral("8")});
        QVERIFY(!fed->model.hasPendingChanges());
        QVERIFY(fed->errors.isEmpty());
    }

    // A refused change shows its message; the fresh list then shows what the server keeps.
    void testApplyFails()
    {
        auto fed = loaded(LabelType::Retention);
        QVERIFY(fed);
        TestServer::Fault fault;
        fault.verb = "POST";
        // The fault matches the assignment of label 8 alone, so the fetch that follows still gets
        // a true answer.
        fault.path = QStringLiteral("*/RETENTION/8");
        fault.status = 403;
        fault.contentType = "application/json";
        // The message sits in the meta part of an OCS answer, from where it has to reach
        // displayError.
        fault.body
                = R"({"ocs":{"meta":{"status":"failure","statuscode":403,"message":"Labels are locked"},"data":[]}})";
        _server.faults.add(fault);
        fed->model.toggleLabel(1);
        fed->fetched.clear();
        fed->model.apply();
        QVERIFY(fed->fetched.wait(10000));
        QCOMPARE(fed->errors.size(), 1);
        QCOMPARE(fed->errors.first().first().toString(), QStringLiteral("Labels are locked"));
        // The user's choice of label 8 is given up: the fresh list replaces it with the server's
        // state, which still has label 7 alone.
        QCOMPARE(fed->selected(), QStringList{QStringLiteral("7")});
        QVERIFY(!fed->model.busy());
    }

    void testInvalidState()
    {
        GovernanceLabelsListModel model;
        QSignalSpy refreshes(&model, &GovernanceLabelsListModel::refreshAvailableLabelsData);
        ParvellTest::LogCapture log;
        model.setAccount(_account);
        model.setEntityId(fileId());
        // An account and a file without a label type are not enough: the model logs that and emits
        // nothing.
        QVERIFY(log.contains(QStringLiteral("cannot Q_EMIT refreshData signal from an invalid model state")));
        QCOMPARE(refreshes.size(), 0);
        // The missing third value triggers the refresh at once. FedModel sets the file last and
        // this test the type, so either of them can complete the state.
        model.setLabelType(LabelType::LegalHold);
        QCOMPARE(refreshes.size(), 1);
        QCOMPARE(refreshes.first(), (QVariantList{QVariant::fromValue(LabelType::LegalHold), fileId()}));
    }

    void testReplyWithoutData()
    {
        auto fed = loaded(LabelType::Sensitivity);
        QVERIFY(fed);
        ParvellTest::LogCapture log;
        // An answer with "ocs" but no "data" empties the list: the two rows loaded before must be
        // gone.
        fed->model.setAvailableLabelsJsonData(QJsonDocument::fromJson(R"({"ocs":{"meta":{}}})"));
        QVERIFY(log.contains(QStringLiteral("wrong format for reply")));
        QCOMPARE(fed->model.rowCount(), 0);
        QVERIFY(fed->model.isEmpty());
        // Without "ocs" nothing changes.
        fed->model.setAvailableLabelsJsonData(QJsonDocument::fromJson(R"({"other":1})"));
        QVERIFY(fed->model.isEmpty());
    }

    // The dialog opened by the tray: a label chosen and applied reaches the server.
    void testDialog()
    {
        Systray::instance()->createGovernanceLabelsDialog(_account, QStringLiteral("report.txt"), fileId());
        // Finds the window by its title, as creating the dialog returns nothing used here. The
        // result is null when there is no such window or it is not a Quick window.
        const auto dialog = [] {
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                if (window->title() == QLatin1String("Apply labels"))
                    return qobject_cast<QQuickWindow *>(window);
            }
            return static_cast<QQuickWindow *>(nullptr);
        };
        // The window is deleted after it closes, and the QPointer makes that visible at the end of
        // the test.
        QPointer<QQuickWindow> window = dialog();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        auto *sensitivity = window->findChild<GovernanceLabelsListModel *>(QStringLiteral("sensitivityModel"));
        auto *hold = window->findChild<GovernanceLabelsListModel *>(QStringLiteral("legalHoldModel"));
        QVERIFY(sensitivity && hold);
        // Each model fetches its own list, so both have to arrive before rows can be toggled.
        QTRY_VERIFY(!sensitivity->isEmpty() && !hold->isEmpty());
        auto *buttons = window->findChild<QQuickItem *>(QStringLiteral("governanceButtons"));
        // Nothing has been chosen yet, so there is nothing to apply and the buttons are off.
        QVERIFY(!buttons->isEnabled());
        QVERIFY(window->findChild<QQuickItem *>(QStringLiteral("sensitivityLabels"))->isEnabled());

        auto *sensitivityChooser = window->findChild<QQuickItem *>(QStringLiteral("sensitivityLabels"));
        QCOMPARE(sensitivityChooser->property("displayText").toString(), QStringLiteral("None"));
        // Row 1 is label 2, "Secret"; the chooser's text must follow the model although the change
        // did not come from the chooser.
        sensitivity->toggleLabel(1);
        QCOMPARE(sensitivityChooser->property("displayText").toString(), QStringLiteral("Secret"));
        hold->toggleLabel(0);
        QTRY_VERIFY(buttons->isEnabled());
        auto *apply = window->findChild<QQuickItem *>(QStringLiteral("applyButton"));
        // Taken before applying, so that the check below can tell the refresh from the first load.
        const int holdFetches = _server.log.count("GET", QStringLiteral("/hold/available"));
        // Emits the button's signal by name, which runs its handler without needing a pointer
        // event or a position on screen.
        QVERIFY(QMetaObject::invokeMethod(apply, "clicked"));
        QTRY_COMPARE(labels().assigned[42][QStringLiteral("hold")], QStringList{QStringLiteral("9")});
        QCOMPARE(labels().assigned[42][QStringLiteral("sensitivity")], QStringList{QStringLiteral("2")});
        // The buttons go off again once the fresh lists match the selection, and by then neither
        // model may still be busy.
        QTRY_VERIFY(!buttons->isEnabled() && !sensitivity->busy() && !hold->busy());
        // Applying one hold label must lead to exactly one more fetch of that list.
        QTRY_COMPARE(_server.log.count("GET", QStringLiteral("/hold/available")), holdFetches + 1);
        QVERIFY(window->findChild<QQuickItem *>(QStringLiteral("governanceError"))
                        ->property("text")
                        .toString()
                        .isEmpty());
        window->close();
        QTRY_VERIFY(!window);
    }
};

QTEST_MAIN(TestGovernanceLabelsListModel)
#include "testgovernancelabelslistmodel.moc"

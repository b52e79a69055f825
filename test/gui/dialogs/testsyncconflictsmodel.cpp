/*
 * Writes conflict files and their bases into a scratch sync folder, hands matching activities to
 * the conflicts model and checks its rows, its selection flags and what applying the choices does
 * to the files on disk. The last tests reach the model through the tray's window instead, with
 * mouse clicks and a key. One account serves all tests, while init and cleanup give each test
 * function and data row a folder of its own. Message boxes are answered from a queue: a test fills
 * _answers before it applies, then compares what _boxes recorded.
 */
#include "activity.h"
#include "conflictfiles.h"
#include "conflictrecord.h"
#include "connectionvalidator.h"
#include "guiutility.h"
#include "logcapture.h"
#include "qmlwarningguard.h"
#include "syncconflictsmodel.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "traytestutil.h"
#include "waitfor.h"

#include <QAbstractItemModelTester>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace HKV;
using namespace ParvellTest;
using Roles = SyncConflictsModel::SyncConflictRoles;

namespace {

constexpr int role(Roles r)
{
    return static_cast<int>(r);
}

// Returns the first Quick window with this title, or null. One left over from an earlier test
// would be found just as well, so the window tests wait until theirs is gone.
QQuickWindow *conflictsWindow()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (auto *window : windows) {
        if (auto quick = qobject_cast<QQuickWindow *>(window); quick && quick->title() == "Solve sync conflicts")
            return quick;
    }
    return nullptr;
}

// The items of that name below an item in the visual tree (delegates have no object parent).
void findItems(QQuickItem *item, const QString &objectName, QList<QQuickItem *> *found)
{
    // childItems() follows the visual parent, the only link that leads to a delegate.
    const auto children = item->childItems();
    for (auto *child : children) {
        if (child->objectName() == objectName)
            found->append(child);
        // Goes on below a match too and appends to what the list already holds, so one list can
        // collect from several roots.
        findItems(child, objectName, found);
    }
}

// A click in the middle of a control of the window, as a user's.
void click(QQuickWindow *window, const char *objectName)
{
    // findChild follows object parents, which is enough for the window's fixed controls; items
    // inside rows need findItems().
    auto item = window->findChild<QQuickItem *>(QLatin1String(objectName));
    // A failing QVERIFY2 returns from this helper only: the test is marked as failed, but its next
    // lines still run.
    QVERIFY2(item, objectName);
    QVERIFY2(item->isVisible() && item->width() > 0, objectName);
    // mouseClick() takes window coordinates, so the middle of the item is mapped to the scene. An
    // item of 80 by 20 at (10, 100) is clicked at (50, 110).
    QTest::mouseClick(window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// One message box that was asked for, kept for comparison after the run.
struct Box
{
    QString text;
    QMessageBox::StandardButtons buttons;
};

} // namespace

class TestSyncConflictsModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManagedAccount> _account;
    std::unique_ptr<ScratchDir> _dir;
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;
    // Set by init and deleted through FolderMan in cleanup, not by this class.
    Folder *_folder = nullptr;
    QList<Box> _boxes;
    // Handed out from the front, one per box. Once the list is empty, a box is answered with
    // NoButton.
    QList<QMessageBox::StandardButton> _answers;

    // A conflict file beside its base, both with their own content; returns the activity.
    Activity conflict(const QString &baseName, const QString &conflictName = {})
    {
        // Puts the marker between base name and suffix: for notes.txt the name is "notes", the
        // marker, then ".txt". A given conflictName is used as it stands, so a test can have a
        // name without a marker or with another base.
        const QString name = conflictName.isEmpty() ? QFileInfo(baseName).completeBaseName() + conflictMarker
                        + QLatin1Char('.') + QFileInfo(baseName).suffix()
                                                    : conflictName;
        // The first word of the content tells the versions apart, so a test can see which one
        // survived under which name.
        _dir->writeFile(QStringLiteral("f/") + baseName, "server " + baseName.toUtf8());
        _dir->writeFile(QStringLiteral("f/") + name, "local " + baseName.toUtf8());
        Activity activity;
        activity.type = Activity::SyncFileItemType;
        // Follows from the name, so the same conflict file gets the same id each time.
        activity.id = qHash(name);
        // Must equal the name that init gives to addFolder(), or the model finds no folder for the
        // row.
        activity.folder = QStringLiteral("f");
        activity.file = name;
        activity.syncFileItemStatus = SyncFileItem::Conflict;
        return activity;
    }
    QString path(const QString &name) const { return _dir->filePath(QStringLiteral("f/") + name); }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes before anything that could ask for a standard path, so settings go to the test
        // location and not to the user's own.
        QStandardPaths::setTestModeEnabled(true);
        Systray::instance()->createTrayEngine();
        registerTrayQmlTypes();
        _account = std::make_unique<ManagedAccount>();
        // Hands the state a validator result directly, so the account counts as connected without
        // a server to answer.
        _account->state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
    }
    void cleanupTestCase() { _account.reset(); }

    void init()
    {
        _dir = std::make_unique<ScratchDir>();
        _folder = _account->addFolder(*_dir, QStringLiteral("f"));
        QVERIFY(_folder);
        _boxes.clear();
        _answers.clear();
        // Takes the place of real boxes, which would wait for a person. The lambda holds this
        // object, so cleanup removes it again.
        Utility::setMessageBoxAnswerer(
                [this](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons buttons) {
                    _boxes.append({text, buttons});
                    return _answers.isEmpty() ? QMessageBox::NoButton : _answers.takeFirst();
                });
        // Created last here and reset first in cleanup, so it spans the test itself and neither
        // setup nor teardown.
        _qmlWarnings = std::make_unique<QmlWarningGuard>();
    }
    void cleanup()
    {
        _qmlWarnings.reset();
        Utility::setMessageBoxAnswerer({});
        // The folder is deleted before the scratch directory that holds its files. _folder would
        // point to a deleted object afterwards, hence the null.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        _folder = nullptr;
        _dir.reset();
    }

    // The base comes from the journal's conflict record first, else from the name; a row that
    // has no folder or no base is empty and never solved.
    void rows()
    {
        // The base was renamed since the conflict: only the journal knows it.
        const Activity recorded
                = conflict(QStringLiteral("renamed.txt"), QStringLiteral("original") + conflictMarker + ".txt");
        // The journal knows renamed.txt by its file id, and the conflict record names the base by
        // that id and not by a path. The lookup therefore still works after the renaming.
        SyncJournalFileRecord record;
        record._path = "renamed.txt";
        record._type = VAzerEnums::ItemTypeFile;
        record._fileId = "00000042ocid";
        QVERIFY(_folder->journalDb()->setFileRecord(record));
        ConflictRecord conflictRecord;
        conflictRecord.path = recorded.file.toUtf8();
        conflictRecord.baseFileId = record._fileId;
        _folder->journalDb()->setConflictRecord(conflictRecord);
        // The base that the conflict file's name suggests exists as well. A lookup by name would
        // succeed with the wrong file, and the checks on names and contents would notice.
        _dir->writeFile(QStringLiteral("f/original.txt"), "unrelated");

        const Activity byName = conflict(QStringLiteral("notes.txt"));
        // The same file as byName but in an unknown folder. The changed id keeps the two
        // activities distinct.
        Activity noFolder = byName;
        noFolder.folder = QStringLiteral("gone");
        noFolder.id += 1;
        // No marker and no record: no base, so the folder itself would be the "server version".
        const Activity noBase = conflict(QStringLiteral("x"), QStringLiteral("plain.txt"));

        SyncConflictsModel model;
        // Checks the model's signals and indexes for consistency at each change and reports a
        // breach as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        LogCapture log;
        model.setConflictActivities({recorded, byName, noFolder, noBase});
        // The same list again must do nothing: the reset count and the warning count below both
        // stay at 1.
        model.setConflictActivities({recorded, byName, noFolder, noBase});
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 4);
        // The model is a flat list, so a row has no children.
        QCOMPARE(model.rowCount(model.index(0)), 0);
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("no Folder instance for")), 1);

        const QModelIndex first = model.index(0);
        QCOMPARE(first.data(role(Roles::ExistingFileName)).toString(), QStringLiteral("renamed.txt"));
        // The URL is the image provider's prefix followed by the full local path, for either
        // version.
        QCOMPARE(first.data(role(Roles::ExistingPreviewUrl)).toUrl(),
                 QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + path("renamed.txt")));
        QCOMPARE(first.data(role(Roles::ConflictPreviewUrl)).toUrl(),
                 QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + path(recorded.file)));
        // "server renamed.txt" has 7 + 11 = 18 bytes.
        QCOMPARE(first.data(role(Roles::ExistingSize)).toString(), QLocale().formattedDataSize(18, 2));
        QCOMPARE(first.data(role(Roles::ConflictDate)).toString(),
                 QFileInfo(path(recorded.file)).lastModified().toString(Qt::TextDate));
        QCOMPARE(first.data(role(Roles::ExistingSelected)), QVariant(false));
        QCOMPARE(model.index(1).data(role(Roles::ExistingFileName)).toString(), QStringLiteral("notes.txt"));
        // Rows 2 and 3 are the one without a folder and the one without a base.
        for (int row : {2, 3}) {
            QCOMPARE(model.index(row).data(role(Roles::ExistingFileName)).toString(), QString());
            QCOMPARE(model.index(row).data(role(Roles::ConflictPreviewUrl)).toUrl(), QUrl());
        }
        // The names are what QML sees; 256 is Qt::UserRole, so the numbers also fix the order of
        // the roles.
        QCOMPARE(model.roleNames().value(256), QByteArray("existingFileName"));
        QCOMPARE(model.roleNames().value(264), QByteArray("conflictPreviewUrl"));

        // Every row's server version ticked, yet only the rows that know both files are solved:
        // the file of the row without a base stays.
        _answers = {QMessageBox::YesToAll};
        // Ticks rows 2 and 3 as well, so it is applySolution() that has to pass over them.
        model.selectAllExisting(true);
        model.applySolution();
        // Two local versions are deleted, but the single Yes to All covers both.
        QCOMPARE(_boxes.size(), 1);
        // Its row was ticked for the server version, which would delete this file if the row were
        // solved.
        QCOMPARE(contentOf(path("plain.txt")), QByteArray("local x"));
        QVERIFY(QFileInfo(_folder->path()).isDir());
        QVERIFY(!QFileInfo::exists(path(recorded.file)));
        QVERIFY(!QFileInfo::exists(path(byName.file)));
        QCOMPARE(contentOf(path("renamed.txt")), QByteArray("server renamed.txt"));
        QCOMPARE(contentOf(path("original.txt")), QByteArray("unrelated"));
        QCOMPARE(contentOf(path("notes.txt")), QByteArray("server notes.txt"));
    }

    // Ticking every row's server version ticks "all"; unticking one clears it; ticking it again
    // sets it again. Other roles are not written.
    void selection()
    {
        SyncConflictsModel model;
        model.setConflictActivities({conflict(QStringLiteral("a.txt")), conflict(QStringLiteral("b.txt")),
                                     conflict(QStringLiteral("c.txt"))});
        // The spies start after the rows are set, so they count only changes of selection.
        QSignalSpy allExisting(&model, &SyncConflictsModel::allExistingsSelectedChanged);
        QSignalSpy allConflicting(&model, &SyncConflictsModel::allConflictingSelectedChanged);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        model.selectAllExisting(true);
        QVERIFY(model.allExistingsSelected());
        QCOMPARE(allExisting.size(), 1);
        // One signal spans rows 0 to 2, not one signal per row.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(model.index(row).data(role(Roles::ExistingSelected)), QVariant(true));

        QVERIFY(model.setData(model.index(1), false, role(Roles::ExistingSelected)));
        QVERIFY(!model.allExistingsSelected());
        QCOMPARE(allExisting.size(), 2);
        QVERIFY(model.setData(model.index(1), true, role(Roles::ExistingSelected)));
        QVERIFY(model.allExistingsSelected());
        QCOMPARE(allExisting.size(), 3);

        // The local versions one by one: "all" only with the last of them.
        QVERIFY(model.setData(model.index(0), true, role(Roles::ConflictSelected)));
        QVERIFY(model.setData(model.index(2), true, role(Roles::ConflictSelected)));
        QVERIFY(!model.allConflictingSelected());
        QVERIFY(model.setData(model.index(1), true, role(Roles::ConflictSelected)));
        QVERIFY(model.allConflictingSelected());
        QCOMPARE(allConflicting.size(), 1);
        // Still 3: the two sides are independent, and a row may have both versions ticked, which
        // means keeping both.
        QCOMPARE(allExisting.size(), 3);

        // Only the two selection roles can be written. For others setData() returns false and the
        // value stays, as the last check shows.
        QVERIFY(!model.setData(model.index(0), QStringLiteral("x"), role(Roles::ExistingFileName)));
        QVERIFY(!model.setData(model.index(0), true, Qt::DisplayRole));
        QCOMPARE(model.index(0).data(role(Roles::ExistingFileName)).toString(), QStringLiteral("a.txt"));
    }

    // The three choices in one run; an unticked row is skipped. Yes to All, offered as soon as
    // the window has more than one row, covers the later deletions of the run.
    void applySeveralRows_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("one row") << 1 << QMessageBox::Yes;
        QTest::newRow("four rows, yes to all") << 4 << QMessageBox::YesToAll;
        QTest::newRow("four rows, yes") << 4 << QMessageBox::Yes;
    }
    void applySeveralRows()
    {
        QFETCH(int, rows);
        QFETCH(QMessageBox::StandardButton, answer);
        const QStringList names{"server.txt", "local.txt", "both.txt", "untouched.txt"};
        ActivityList activities;
        // The position decides the choice: row 0 keeps the server version, row 1 the local one,
        // row 2 both, and row 3 stays unticked.
        for (int i = 0; i < rows; ++i)
            activities.append(conflict(names.at(i)));
        SyncConflictsModel model;
        model.setConflictActivities(activities);
        model.setData(model.index(0), true, role(Roles::ExistingSelected));
        if (rows > 1) {
            model.setData(model.index(1), true, role(Roles::ConflictSelected));
            model.setData(model.index(2), true, role(Roles::ExistingSelected));
            model.setData(model.index(2), true, role(Roles::ConflictSelected));
        }
        // The second answer is a spare. A further box would be answered and recorded, and the
        // count of one would then fail.
        _answers = {answer, QMessageBox::Yes};
        model.applySolution();

        // Only row 0 deletes a local version, so only that one asks, whichever answer it gets.
        QCOMPARE(_boxes.size(), 1);
        QCOMPARE(_boxes.first().buttons,
                 QMessageBox::Yes | QMessageBox::No | (rows > 1 ? QMessageBox::YesToAll : QMessageBox::NoButton));
        QCOMPARE(contentOf(path("server.txt")), QByteArray("server server.txt"));
        QVERIFY(!QFileInfo::exists(path(activities.at(0).file)));
        if (rows == 1)
            return;
        // The local version replaces the base, and its conflict file is gone.
        QCOMPARE(contentOf(path("local.txt")), QByteArray("local local.txt"));
        QVERIFY(!QFileInfo::exists(path(activities.at(1).file)));
        // Keeping both leaves the server version under the base name and gives the local one a
        // number: both.txt and both_1.txt.
        QCOMPARE(contentOf(path("both.txt")), QByteArray("server both.txt"));
        QCOMPARE(contentOf(path("both_1.txt")), QByteArray("local both.txt"));
        QCOMPARE(contentOf(path("untouched.txt")), QByteArray("server untouched.txt"));
        QCOMPARE(contentOf(path(activities.at(3).file)), QByteArray("local untouched.txt"));
    }

    // Yes to All answered once deletes every later row's local version without asking again.
    void yesToAllCoversTheRun()
    {
        const Activity first = conflict(QStringLiteral("a.txt"));
        const Activity second = conflict(QStringLiteral("b.txt"));
        SyncConflictsModel model;
        model.setConflictActivities({first, second});
        model.selectAllExisting(true);
        // Only one answer is queued; a second box would get NoButton and raise the count.
        _answers = {QMessageBox::YesToAll};
        model.applySolution();
        QCOMPARE(_boxes.size(), 1);
        QVERIFY(!QFileInfo::exists(path(first.file)));
        QVERIFY(!QFileInfo::exists(path(second.file)));
        QCOMPARE(contentOf(path("b.txt")), QByteArray("server b.txt"));
    }

    // The window of the tray, driven through its own controls.
    void windowResolves()
    {
        const Activity first = conflict(QStringLiteral("a.txt"));
        const Activity second = conflict(QStringLiteral("b.txt"));
        Systray::instance()->createResolveConflictsDialog({first, second});
        // The QPointer turns null when the window is deleted, which is what the wait for !window
        // below relies on.
        QPointer<QQuickWindow> window = conflictsWindow();
        QVERIFY(window);
        QVERIFY(ParvellTest::waitForWindowExposed(window));
        auto headline = window->findChild<QQuickItem *>(QStringLiteral("headline"));
        QVERIFY(headline);
        QCOMPARE(headline->property("text").toString(), QStringLiteral("2 files in conflict"));
        // The window's own model, only read here; the changes come from the clicks.
        auto model = window->findChild<SyncConflictsModel *>(QStringLiteral("conflictsModel"));
        QVERIFY(model);

        // The second row lies below the small window's edge: a bar that stays says so.
        auto list = window->findChild<QQuickItem *>(QStringLiteral("conflictList"));
        QVERIFY(list);
        auto bar = window->findChild<QQuickItem *>(QStringLiteral("conflictScrollBar"));
        QVERIFY(bar);
        // The list gets its content height once its rows are laid out, so this has to wait for the
        // event loop.
        QTRY_VERIFY(list->property("contentHeight").toReal() > list->height());
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->property("policy").toInt(), 2); // ScrollBar.AlwaysOn
        // size is the visible share of the content; below 1 means that something lies outside.
        QVERIFY(bar->property("size").toReal() < 1);

        click(window, "allServerVersions");
        QTRY_VERIFY(model->allExistingsSelected());
        click(window, "allLocalVersions");
        QTRY_VERIFY(model->allConflictingSelected());
        // A row's own box: the server version of the first row unticked.
        QList<QQuickItem *> serverVersions;
        // Finds the server part of each row first and the box inside it second, so the local
        // version's box is not picked up.
        findItems(list, QStringLiteral("serverVersion"), &serverVersions);
        QList<QQuickItem *> serverBoxes;
        for (auto *item : std::as_const(serverVersions))
            findItems(item, QStringLiteral("selectItem"), &serverBoxes);
        // One box per row: the second row must have its delegate although it lies past the edge.
        QCOMPARE(serverBoxes.size(), 2);
        // The order of child items need not be that of the rows, so the boxes are sorted by their
        // height in the window.
        std::sort(serverBoxes.begin(), serverBoxes.end(),
                  [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
        const QPointF centre = serverBoxes.at(0)->mapToScene(
                QPointF(serverBoxes.at(0)->width() / 2, serverBoxes.at(0)->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        // After this click the first row has only its local version ticked, and the second still
        // has both.
        QTRY_VERIFY(!model->allExistingsSelected());
        QCOMPARE(model->index(0).data(role(Roles::ExistingSelected)), QVariant(false));
        QCOMPARE(model->index(1).data(role(Roles::ExistingSelected)), QVariant(true));

        click(window, "resolveButton");
        QTRY_VERIFY(!window);
        // The first row keeps the local version and the second keeps both, so no local version is
        // deleted and nothing is asked.
        QVERIFY(_boxes.isEmpty());
        QCOMPARE(contentOf(path("a.txt")), QByteArray("local a.txt"));
        QCOMPARE(contentOf(path("b.txt")), QByteArray("server b.txt"));
        QCOMPARE(contentOf(path("b_1.txt")), QByteArray("local b.txt"));
        QVERIFY(!QFileInfo::exists(path(first.file)));
        QVERIFY(!QFileInfo::exists(path(second.file)));
    }

    void windowClosesUntouched_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("close") << "close";
        QTest::newRow("close key") << "key";
    }
    // Ends the window in three ways and expects that none of them applies the choice made in it.
    void windowClosesUntouched()
    {
        QFETCH(QString, how);
        const Activity first = conflict(QStringLiteral("a.txt"));
        Systray::instance()->createResolveConflictsDialog({first});
        QPointer<QQuickWindow> window = conflictsWindow();
        QVERIFY(window);
        QVERIFY(ParvellTest::waitForWindowExposed(window));
        // Ticks a choice that would delete the local version if it were applied, so leaving the
        // file alone means something.
        click(window, "allServerVersions");
        if (how == QLatin1String("cancel"))
            click(window, "cancelButton");
        else if (how == QLatin1String("close"))
            window->close();
        else {
            // A key goes to the active window, so the window is activated first and the test waits
            // for it.
            window->requestActivate();
            QVERIFY(ParvellTest::waitForWindowActive(window));
            // QKeySequence::Close stands for the platform's own shortcut, so the keys sent differ
            // between systems.
            QTest::keySequence(window, QKeySequence::Close);
        }
        QTRY_VERIFY(!window);
        // Applying the server version would have asked before deleting; no box and an unchanged
        // local file show that nothing was started.
        QVERIFY(_boxes.isEmpty());
        QCOMPARE(contentOf(path(first.file)), QByteArray("local a.txt"));
    }
};

QTEST_MAIN(TestSyncConflictsModel)
#include "testsyncconflictsmodel.moc"

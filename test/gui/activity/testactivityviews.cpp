#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "activitylistmodel.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "layoutdirection.h"
#include "networktestutil.h"
#include "qmlwarningguard.h"
#include "quickitems.h"
#include "scratchdir.h"
#include "server.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "waitfor.h"

#include <QAbstractProxyModel>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>

#include <memory>

using namespace HKV;
using ParvellTest::shown;

namespace {

// Makes an action for a row. The verb matters to the tests: an action button's object name ends in
// it, as in activityActionButton_POST for the verb POST.
ActivityLink link(const char *verb, const QString &label)
{
    ActivityLink link;
    link.verb = verb;
    link.label = label;
    link.link = QStringLiteral("https://cloud.example.com/action/") + QString::fromLatin1(verb);
    return link;
}

// Where the item lies in its window.
QRectF sceneRect(const QQuickItem *item)
{
    // The item's full area, in the coordinates of the window. It can therefore be compared with
    // other items' areas and with a rectangle from 0,0 to the window's size.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// How the rows change under a pointer on its way.
enum RowChange { RowUnderPointerRemoved, EveryRowRemoved, RowArrivedAbove };

} // namespace

// Records the local files the desktop is asked to open.
class FileOpener : public QObject
{
    Q_OBJECT
public:
    // Grows over the whole run, so a test that counts entries clears it first.
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls its handler by name through the meta-object, so this has to stay a
    // slot with a single QUrl parameter.
    void open(const QUrl &url) { opened.append(url); }
};

class TestActivityViews : public QObject
{
    Q_OBJECT

    TestServer::Server _server;
    // Holds the local side of the sync folder, in its subdirectory a.
    ParvellTest::ScratchDir _dir;
    // Set in initTestCase and given back to the AccountManager in cleanupTestCase. The models and
    // row read it, so neither works outside that span.
    AccountState *_state = nullptr;
    FileOpener _fileOpener;
    // Filled by the browser opener that initTestCase installs; like the opened files, it is kept
    // from one test to the next.
    QList<QUrl> _browsed;
    // Members are destroyed in reverse order: the view, then its window, then the guard. cleanup
    // keeps to the same order by hand.
    std::unique_ptr<ParvellTest::QmlWarningGuard> _qmlWarnings;
    std::unique_ptr<QQuickWindow> _window;
    std::unique_ptr<QObject> _view;

    // The id also sets the age: id 0 is dated now and id 59 is 59 seconds old, so a smaller id is
    // a newer row. Message and subject differ by " in detail", which lets a test tell which of the
    // two a row displays.
    Activity row(Activity::Type type, qint64 id, const QString &subject) const
    {
        Activity activity;
        activity.type = type;
        activity.id = id;
        activity.accName = _state->account()->displayName();
        activity.accountId = _state->account()->id();
        activity.subject = subject;
        activity.message = subject + QStringLiteral(" in detail");
        activity.dateTime = QDateTime::currentDateTime().addSecs(-id);
        return activity;
    }

    // Calls the model's method by name, so the argument type has to be spelled with its namespace,
    // as the method is looked up by it. A failed lookup fails the test, but returns from this
    // helper alone.
    static void addActivities(ActivityListModel &model, const ActivityList &activities)
    {
        QVERIFY(QMetaObject::invokeMethod(&model, "addEntriesToActivityList", Q_ARG(HKV::ActivityList, activities)));
    }

    // One row of every kind: a server activity, a notification with actions, a chat message,
    // an error of a sync and an item of a sync.
    void fill(ActivityListModel &model)
    {
        // The ids 1 to 5 tell the rows apart later; testButtons recognises the notification by its
        // id 2. The rows enter through four different methods of the model, according to their
        // kind.
        addActivities(model, {row(Activity::ActivityType, 1, QStringLiteral("You changed a file"))});
        Activity notification = row(Activity::NotificationType, 2, QStringLiteral("Share offered"));
        // Action labels come from the server, markup and all.
        notification.links
                = {link("POST", QStringLiteral("<b>Accept</b>")), link("DELETE", QStringLiteral("<b>Decline</b>"))};
        model.addNotificationToActivityList(notification);
        // The conversation token is the key under which testReplyField registers the conversation
        // on the server. Another value here would leave its reply without a matching one.
        Activity chat = row(Activity::NotificationType, 3, QStringLiteral("Alice wrote"));
        chat.objectType = QStringLiteral("chat");
        chat.varloNotificationData.conversationToken = QStringLiteral("abc");
        chat.links = {link("REPLY", QStringLiteral("Reply")), link("WEB", QStringLiteral("View chat"))};
        model.addNotificationToActivityList(chat);
        model.addErrorToActivityList(row(Activity::SyncResultType, 4, QStringLiteral("Sync failed")),
                                     ActivityListModel::SyncError);
        model.addSyncFileItemToActivityList(row(Activity::SyncFileItemType, 5, QStringLiteral("Downloaded")));
    }

    // Returns null if the QML fails to load or the window isn't exposed in time, so callers check
    // the result before using it. A second call within a test replaces the view and the window of
    // the first.
    QQuickItem *showList(ActivityListModel *model, bool fileList = false)
    {
        QQmlComponent component(Systray::instance()->trayEngine(),
                                QUrl(QStringLiteral("qrc:/qml/src/gui/activity/qml/ActivityList.qml")));
        // Initial properties are set before the component is completed, so its bindings find the
        // model from the start.
        QObject *object = component.createWithInitialProperties(
                {{QStringLiteral("model"), QVariant::fromValue<QObject *>(model)},
                 {QStringLiteral("isFileActivityList"), fileList}});
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        // The view is owned here and not by the window: setParentItem below makes a visual parent,
        // which doesn't delete its child items.
        _view.reset(object);
        auto *item = qobject_cast<QQuickItem *>(object);
        _window = std::make_unique<QQuickWindow>();
        // Tall enough for the five rows of fill to be visible together, which testRows counts on.
        // Tests that send events to fixed points, such as 300,850, depend on this size too.
        _window->resize(600, 900);
        item->setParentItem(_window->contentItem());
        item->setSize(QSizeF(600, 900));
        _window->show();
        if (!ParvellTest::waitForWindowExposed(_window.get()))
            return nullptr;
        return item;
    }

    // The filled list with all its rows shown, in the active window, on a platform with hover
    // effects as a desktop's has (the offscreen one has none) until the test function ends.
    QQuickItem *showHoverableList(ActivityListModel &model)
    {
        // Switched on before the list is made. cleanup switches it off again, also when a test
        // stops at a failed check.
        QGuiApplication::styleHints()->setUseHoverEffects(true);
        fill(model);
        QQuickItem *list = showList(&model);
        // Rows get their items during layout, so the wait lasts until there are as many shown as
        // the model has. Hover is tried only afterwards, in an active window.
        if (!list || !QTest::qWaitFor([&] {
                return shown(list, QStringLiteral("activityContent")).size() == model.rowCount();
            })
            || !ParvellTest::waitForWindowActive(_window.get()))
            return nullptr;
        return list;
    }

    // Presses and releases at the item's centre, mapped to the window, so the click goes through
    // the window's normal event delivery and reaches whichever item lies on top there.
    static void click(QQuickWindow *window, QQuickItem *item)
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }
    void click(QQuickItem *item) { click(_window.get(), item); }

    // Unlike showList, this hands the window to the caller. Tests declare the model before the
    // window, so the window is destroyed first and doesn't outlive the rows it shows.
    std::unique_ptr<QQuickWindow> showWindow(ActivityListModel &model)
    {
        QQmlComponent component(Systray::instance()->trayEngine(),
                                QUrl(QStringLiteral("qrc:/qml/src/gui/activity/qml/ActivitiesWindow.qml")));
        const QVariantMap account{{QStringLiteral("name"), QStringLiteral("alice")},
                                  {QStringLiteral("server"), QStringLiteral("cloud.example.com")},
                                  {QStringLiteral("avatar"), QString()},
                                  {QStringLiteral("accentColor"), QColor(Qt::darkCyan)}};
        // The cast yields null both when nothing was created and when the object isn't a window;
        // the component's errors are then printed and the caller gets null.
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
                {{QStringLiteral("account"), account},
                 {QStringLiteral("activityModel"), QVariant::fromValue<QObject *>(&model)}})));
        if (!window) {
            qWarning() << component.errors();
            return nullptr;
        }
        window->show();
        if (!ParvellTest::waitForWindowExposed(window.get()))
            return nullptr;
        return window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The account talks to the server inside this process, so the tests need no network.
        _state = AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(_server));
        // The state is set by hand only once no validator runs, so that no check still under way
        // comes after it.
        QTRY_VERIFY(!_state->isValidatorRunning());
        _state->setState(AccountState::Connected);
        FolderDefinition definition;
        // Rows refer to the folder by this alias: a test that sets Activity::folder to "a" means
        // this folder. Its remote side is /A, which appears in the tool tip texts.
        definition.alias = QStringLiteral("a");
        definition.localPath = _dir.filePath(QStringLiteral("a")) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/A");
        // Each special part of the name has a meaning in a URL: "#" starts a fragment, "?" a
        // query, and "%20" stands for a space. A path pasted into a URL without escaping would
        // thus point to another file.
        _dir.writeFile(QStringLiteral("a/we#ird?%20name.txt"), "x");
        QVERIFY(FolderMan::instance()->addFolder(_state, definition));
        // The handler holds for the whole process: local files that would open in a desktop
        // program are recorded instead. It is taken back in cleanupTestCase.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &_fileOpener, "open");
        // Returning true reports the address as opened, while no browser starts. The lambda keeps
        // a pointer to this test object, so it must be unset before the object goes.
        Utility::setBrowserOpener([this](const QUrl &url) {
            _browsed.append(url);
            return true;
        });
        // The types have to be known before the engine loads QML that imports them, hence the
        // registration comes first.
        registerTrayQmlTypes();
        Systray::instance()->createTrayEngine();
        QVERIFY(Systray::instance()->trayEngine());
    }

    void cleanupTestCase()
    {
        // Both openers refer to members of this object and would otherwise stay installed in the
        // process after the tests.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        Utility::setBrowserOpener({});
        // Takes the setup down in reverse: the folder uses the account, so it goes before the
        // account's state does.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->removeAccountState(_state);
        // Objects released with deleteLater wait for the event loop, which no longer runs after
        // the last test, so they are deleted here.
        NetworkTest::flushDeferredDeletes();
    }

    // Runs before each test function and data row, so the guard is in place before any view is
    // made.
    void init() { _qmlWarnings = std::make_unique<ParvellTest::QmlWarningGuard>(); }

    void cleanup()
    {
        // Runs after failed tests too, so hover effects don't carry over into a test that didn't
        // ask for them.
        QGuiApplication::styleHints()->setUseHoverEffects(false);
        // The view's item lies in the window's content, so it goes first. The guard goes last and
        // is still there while both are torn down.
        _view.reset();
        _window.reset();
        _qmlWarnings.reset();
    }

    // Every row shows, with the buttons its kind offers.
    void testRows()
    {
        ActivityListModel model(_state);
        fill(model);
        QQuickItem *list = showList(&model);
        QVERIFY(list);
        // The count comes from the list itself and is there at once, whereas the row items counted
        // below may need a layout pass first, hence the retry there.
        QCOMPARE(list->property("count").toInt(), model.rowCount());
        QVERIFY(shown(list, QStringLiteral("noActivitiesPlaceholder")).isEmpty());
        QTRY_COMPARE(shown(list, QStringLiteral("activityContent")).size(), model.rowCount());
        QStringList titles;
        for (QQuickItem *title : shown(list, QStringLiteral("activityTextTitle")))
            titles.append(title->property("text").toString());
        // Sorted because this test is about which titles show, not their order. The sync error and
        // the sync item show their message, "Downloaded in detail" for one, while the other three
        // rows show their subject.
        titles.sort();
        QCOMPARE(titles,
                 (QStringList{QStringLiteral("Alice wrote"), QStringLiteral("Downloaded in detail"),
                              QStringLiteral("Share offered"), QStringLiteral("Sync failed in detail"),
                              QStringLiteral("You changed a file")}));
        // In fill one row has a POST action and one a REPLY action, so a count of 1 also shows
        // that a row doesn't take over the buttons of another.
        QCOMPARE(shown(list, QStringLiteral("activityActionButton_POST")).size(), 1);
        QCOMPARE(shown(list, QStringLiteral("activityActionButton_REPLY")).size(), 1);
        // Each row's icon stands beside its first line, centred on it, not below it.
        const QList<QQuickItem *> rows = shown(list, QStringLiteral("activityContent"));
        for (QQuickItem *row : rows) {
            QQuickItem *icon = shown(row, QStringLiteral("activityIcon")).value(0);
            QQuickItem *title = shown(row, QStringLiteral("activityTextTitle")).value(0);
            QVERIFY(icon && title);
            const qreal iconCentre = icon->mapToScene(QPointF(0, icon->height() / 2)).y();
            // Divides the height by the lines and takes half of one: a title 40 high with two
            // lines has its first line's centre at 10. The icon may be off by up to 2 pixels,
            // which leaves room for rounding.
            const qreal firstLineCentre
                    = title->mapToScene(QPointF(0, title->height() / title->property("lineCount").toInt() / 2)).y();
            QVERIFY2(qAbs(iconCentre - firstLineCentre) <= 2,
                     qPrintable(QStringLiteral("%1: %2 against %3")
                                        .arg(title->property("text").toString())
                                        .arg(iconCentre)
                                        .arg(firstLineCentre)));
        }
        QVERIFY(ParvellTest::markupDrawers(list, QStringLiteral("<b>")).isEmpty());
        // The reply field waits for its button.
        QVERIFY(shown(list, QStringLiteral("varloReplyTextFieldLoader")).isEmpty());
    }

    // A hovered row is the current one, highlighted, its text in the highlight's colour; back at
    // the top, no row is current and no text keeps that colour.
    void testHoveredRowAfterPositionAtTop()
    {
        ActivityListModel model(_state);
        QQuickItem *list = showHoverableList(model);
        QVERIFY(list);
        auto *view = list->findChild<QQuickItem *>(QStringLiteral("activityListView"));
        // Expected to be the row at index 0, which the check of currentIndex after the move
        // confirms.
        QQuickItem *row = shown(list, QStringLiteral("activityContent")).first();
        // Puts the pointer at a corner first, so that the next move is a real change of position
        // that enters the row.
        QTest::mouseMove(_window.get(), QPoint(1, 1));
        QTest::mouseMove(_window.get(), row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QTRY_COMPARE(view->property("currentIndex").toInt(), 0);
        // Gathers the title colours as a set: rows in the same colour count once, and a single
        // leftover in the highlight's colour makes the set differ.
        const auto titleColours = [&] {
            QSet<QRgb> colours;
            for (QQuickItem *title : shown(list, QStringLiteral("activityTextTitle")))
                colours.insert(title->property("color").value<QColor>().rgba());
            return colours;
        };
        const QRgb text = QGuiApplication::palette().color(QPalette::Text).rgba();
        const QRgb highlighted = QGuiApplication::palette().color(QPalette::HighlightedText).rgba();
        // A precondition of the colour checks: with equal colours in the palette they couldn't
        // tell a highlighted title from a plain one.
        QVERIFY(text != highlighted);
        QVERIFY(titleColours().contains(highlighted));
        // That text is drawn on the highlight, not on a row's own plain background over it.
        auto *current = view->property("currentItem").value<QQuickItem *>();
        auto *highlight = view->property("highlightItem").value<QQuickItem *>();
        QVERIFY(current && highlight);
        const QRgb highlightColour = highlight->property("color").value<QColor>().rgba();
        QVERIFY(highlightColour != QGuiApplication::palette().color(QPalette::Base).rgba());
        // Two pixels below the row's top edge, in its padding, where neither text nor icon covers
        // the background.
        const QPoint inPadding = current->mapToScene(QPointF(current->width() / 2, 2)).toPoint();
        // Reads the pixel from a rendered frame, as the items' properties don't tell which of them
        // is drawn on top. Grabbing again on each try lets the highlight reach the row.
        QTRY_COMPARE(_window->grabWindow().pixel(inPadding), highlightColour);

        // The result is checked without a retry: no row may be current as soon as the call
        // returns. The set with one colour then shows that no title kept the highlight's.
        QVERIFY(QMetaObject::invokeMethod(list, "positionAtTop"));
        QCOMPARE(view->property("currentIndex").toInt(), -1);
        QCOMPARE(titleColours(), QSet<QRgb>{text});
    }

    void testHoverWhileRowsChange_data()
    {
        // Stored as an int, which the data table knows without a meta type for the enum.
        QTest::addColumn<int>("change");
        QTest::newRow("the row under the pointer removed") << int(RowUnderPointerRemoved);
        QTest::newRow("every row removed") << int(EveryRowRemoved);
        QTest::newRow("a row arrived above") << int(RowArrivedAbove);
    }

    // The pointer reaches a row while the list's rows changed and the list was not laid out
    // anew: taking a row as the current one lays the list out first, which may release or move
    // the very row the pointer reached. The row under the pointer then is the one marked, and
    // it takes the focus, the list not scrolled to show all of it.
    void testHoverWhileRowsChange()
    {
        QFETCH(int, change);
        ActivityListModel model(_state);
        QQuickItem *list = showHoverableList(model);
        QVERIFY(list);
        auto *view = list->findChild<QQuickItem *>(QStringLiteral("activityListView"));
        QVERIFY(view);
        // Gives null for an index that has no item at the moment. underPointer below uses that as
        // the end of its loop.
        const auto rowAt = [view](int index) {
            QQuickItem *row = nullptr;
            QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, index));
            return row;
        };
        const auto centre
                = [](QQuickItem *row) { return row->mapToScene(QPointF(row->width() / 2, row->height() / 2)); };
        // What the pointer sends, delivered at once: the next frame's layout is not awaited.
        const auto moveTo = [this](const QPointF &at) {
            // Sent straight to the window with no button held, which makes it a hover. A helper
            // that runs the event loop in between would let the list catch up with its rows, and
            // the case under test would be gone.
            QMouseEvent move(QEvent::MouseMove, at, _window->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(_window.get(), &move);
        };
        QVERIFY(rowAt(0) && rowAt(1));
        // The second row shows only its top.
        list->setHeight(rowAt(0)->height() + 20);
        // Gives the list a current row before anything changes, so the later move is from one row
        // to another.
        moveTo(centre(rowAt(0)));
        QTRY_COMPARE(view->property("currentIndex").toInt(), 0);
        // Ten pixels into the second row, the middle of the strip left visible. With rows 60 high
        // and no gap between them, the list is 80 high and this point lies at 70. It is worked out
        // now, as the row may be gone after the change.
        const QPointF second = rowAt(1)->mapToScene(QPointF(rowAt(1)->width() / 2, 10));
        // The view shows the rows through a sorting proxy, so its index 1 isn't row 1 of the
        // model. Removing the second visible row needs mapToSource.
        auto *sorted = view->property("model").value<QAbstractProxyModel *>();
        QVERIFY(sorted);
        if (change == EveryRowRemoved) {
            model.removeActivitiesFromActivityList(model.activityList());
        } else if (change == RowUnderPointerRemoved) {
            model.removeActivityFromActivityList(sorted->mapToSource(sorted->index(1, 0)).row());
        } else {
            // Newer than the share offered, with the same buttons: it sorts first.
            Activity offer = row(Activity::NotificationType, 0, QStringLiteral("Another share offered"));
            offer.links = {link("POST", QStringLiteral("Accept")), link("DELETE", QStringLiteral("Decline"))};
            model.addNotificationToActivityList(offer);
            // Confirms that the new row sorts to the top. The former first row now has index 1, so
            // another row than before comes to lie under the noted point.
            QCOMPARE(sorted->index(0, 0).data(ActivityListModel::ActivityRole).value<Activity>().id, 0);
        }
        // No event loop has run since the rows changed, so the list still has its old layout when
        // the pointer arrives.
        moveTo(second);
        if (change == EveryRowRemoved) {
            QTRY_COMPARE(view->property("count").toInt(), 0);
            QCOMPARE(view->property("currentIndex").toInt(), -1);
            return;
        }
        // Looks up which row covers the noted point now, and gives -1 when none does. The answer
        // can change between two tries, because a pending layout moves the rows.
        const auto underPointer = [&] {
            for (int index = 0; QQuickItem *row = rowAt(index); ++index) {
                if (QRectF(row->mapToScene(QPointF()), row->size()).contains(second))
                    return index;
            }
            return -1;
        };
        QTRY_VERIFY(underPointer() >= 0 && view->property("currentIndex").toInt() == underPointer());
        // The second row is cut off at the list's lower edge. Bringing it fully into sight would
        // have moved the content away from 0.
        QCOMPARE(view->property("contentY").toReal(), 0.0);
        QQuickItem *current = rowAt(underPointer());
        QTRY_VERIFY(current->hasActiveFocus());
        // The range that keeps a row the keyboard reaches in sight still follows the list's size.
        list->setHeight(list->height() * 2);
        // Doubling the height has to move the end of the range along with it; a value fixed when
        // the pointer took the row would still hold the old height.
        QCOMPARE(view->property("preferredHighlightEnd").toReal(), list->height());
    }

    // A wheel over the list scrolls it and ends a scroll to the top under way.
    void testWheel()
    {
        ActivityListModel model(_state);
        ActivityList many;
        // Fifty rows, ids 10 to 59, are more than fit in 900 pixels, so the list can scroll.
        for (int id = 10; id < 60; ++id)
            many.append(row(Activity::ActivityType, id, QStringLiteral("Change %1").arg(id)));
        addActivities(model, many);
        QQuickItem *list = showList(&model);
        QVERIFY(list);
        QQuickItem *view = shown(list, QStringLiteral("activityListView")).value(0);
        QVERIFY(view);
        QVERIFY(view->property("atYBeginning").toBool());
        // The delta is in eighths of a degree, 120 for one notch of a common wheel and negative
        // for downwards: -360 is three notches down.
        const auto wheel = [this](int delta) {
            const QPointF at(200, 300);
            QWheelEvent event(at, _window->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(_window.get(), &event);
        };
        wheel(-360);
        QTRY_VERIFY(!view->property("atYBeginning").toBool());
        // Only starts the way back to the top. The property has to be true right after the call,
        // or the wheel that follows would have nothing to end.
        QVERIFY(QMetaObject::invokeMethod(list, "scrollToTop"));
        QVERIFY(list->property("scrollingToTop").toBool());
        // Delivered at once, so the scroll to the top must have ended when the handler returns,
        // without waiting for its natural end.
        wheel(-120);
        QVERIFY(!list->property("scrollingToTop").toBool());
    }

    void testEmptyList()
    {
        ActivityListModel model(_state);
        QQuickItem *list = showList(&model);
        QVERIFY(list);
        // The counterpart to testRows, where a filled list has to do without this placeholder.
        QCOMPARE(shown(list, QStringLiteral("noActivitiesPlaceholder")).size(), 1);
    }

    void testFileActivityListHasNoActions()
    {
        ActivityListModel model(_state);
        fill(model);
        QQuickItem *list = showList(&model, true);
        QVERIFY(list);
        // Waits until the rows are there. Before that no actions would be found in any case, and
        // the next check would pass without meaning.
        QTRY_COMPARE(shown(list, QStringLiteral("activityContent")).size(), model.rowCount());
        QVERIFY(shown(list, QStringLiteral("activityActions")).isEmpty());
    }

    void testButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("verb");
        QTest::newRow("action") << QStringLiteral("activityActionButton_POST") << QByteArray("POST");
        // The dismiss button isn't named after its verb, but has to send DELETE, the verb of the
        // notification's second action in fill.
        QTest::newRow("dismiss") << QStringLiteral("dismissActionButton") << QByteArray("DELETE");
    }

    // A button of a notification reaches the model with the notification's own row.
    void testButtons()
    {
        QFETCH(QString, button);
        ActivityListModel model(_state);
        fill(model);
        QQuickItem *list = showList(&model);
        QVERIFY(list);
        QTRY_VERIFY(!shown(list, button).isEmpty());
        // Of the signal's arguments, index 2 is the verb and index 3 the row, as read below.
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        QQuickItem *target = shown(list, button).first();
        click(target);
        QTRY_COMPARE(requests.size(), 1);
        QTEST(requests.first().at(2).toByteArray(), "verb");
        // The row has to be one of the model, not a position in the sorted view. Looking it up in
        // the model's own list must lead to id 2, the notification made by fill.
        const int row = requests.first().at(3).toInt();
        QCOMPARE(model.activityList().at(row).id, 2);
    }

    // The reply button opens the reply field, whose text goes to the chat of the row.
    void testReplyField()
    {
        // Registers the conversation that the chat row of fill belongs to, so that the server can
        // take the reply.
        _server.model.conversations[QStringLiteral("abc")] = {{QStringLiteral("alice")}, {}, {}};
        ActivityListModel model(_state);
        fill(model);
        QQuickItem *list = showList(&model);
        QVERIFY(list);
        QTRY_VERIFY(!shown(list, QStringLiteral("activityActionButton_REPLY")).isEmpty());
        click(shown(list, QStringLiteral("activityActionButton_REPLY")).first());
        QTRY_COMPARE(shown(list, QStringLiteral("varloReplyTextFieldLoader")).size(), 1);
        // The button makes way for the field it opened.
        QVERIFY(shown(list, QStringLiteral("activityActionButton_REPLY")).isEmpty());

        // Created after the field has opened, so the changes it counts come from sending and not
        // from opening.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        auto *loader = shown(list, QStringLiteral("varloReplyTextFieldLoader")).first();
        auto *field = loader->property("item").value<QQuickItem *>();
        QVERIFY(field);
        field->setProperty("text", QStringLiteral("on my way"));
        QVERIFY(QMetaObject::invokeMethod(field, "sendReplyMessage"));
        // The reply goes through the in-process server before the model changes its row, hence the
        // longer limit of ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 10000);
        QTRY_COMPARE(shown(list, QStringLiteral("talkReplyMessageSent")).size(), 1);
        QCOMPARE(shown(list, QStringLiteral("talkReplyMessageSent")).first()->property("text").toString(),
                 QStringLiteral("on my way"));
    }

    void testRowClicked_data()
    {
        QTest::addColumn<bool>("ownFile");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("opensFile");
        const auto weird = QStringLiteral("we#ird?%20name.txt");
        QTest::newRow("own file") << true << weird << true;
        QTest::newRow("another's file") << false << weird << true;
        // The path leads out of the sync folder. Even though the row counts as the user's own, no
        // local file may open, and the click falls back to the link.
        QTest::newRow("no local file") << true << QStringLiteral("../outside.txt") << false;
    }

    // A click on the user's own file opens that very file, whatever its name holds; any other
    // row goes to the model's default action, which opens the local file or else the link.
    void testRowClicked()
    {
        QFETCH(bool, ownFile);
        QFETCH(QString, file);
        QFETCH(bool, opensFile);
        ActivityListModel model(_state);
        Activity activity = row(Activity::NotificationType, 7, QStringLiteral("Edited"));
        activity.folder = QStringLiteral("a");
        activity.file = file;
        activity.link = QUrl(QStringLiteral("https://cloud.example.com/link"));
        activity.isCurrentUserFileActivity = ownFile;
        model.addNotificationToActivityList(activity);
        std::unique_ptr<QQuickWindow> window = showWindow(model);
        QVERIFY(window);
        QTRY_COMPARE(shown(window->contentItem(), QStringLiteral("activityTextTitle")).size(), 1);
        // Both logs are members that outlast a data row, so entries from an earlier click would
        // spoil the count below.
        _fileOpener.opened.clear();
        _browsed.clear();
        click(window.get(), shown(window->contentItem(), QStringLiteral("activityTextTitle")).first());
        // The sum over both logs shows that one click leads to one opening, whichever of the two
        // it is.
        QTRY_COMPARE(_fileOpener.opened.size() + _browsed.size(), 1);
        if (opensFile) {
            QCOMPARE(_fileOpener.opened.size(), 1);
            // The expected path is canonical, with symbolic links resolved, as a temporary
            // directory may be reached through one. Its special characters have to survive the
            // trip through the URL.
            QCOMPARE(_fileOpener.opened.first().toLocalFile(),
                     QFileInfo(_dir.filePath(QStringLiteral("a/") + file)).canonicalFilePath());
        } else {
            QCOMPARE(_browsed, QList<QUrl>{activity.link});
        }
    }

    // A control of the views, shown in the test's window.
    QObject *control(const char *file, const QVariantMap &properties)
    {
        // Qt Test runs slots that take no parameters, so this helper can stand among the tests
        // without being run as one. Ownership is as in showList: the object goes to _view, its
        // window to _window.
        QQmlComponent component(Systray::instance()->trayEngine(),
                                QUrl(QStringLiteral("qrc:/qml/src/gui/activity/qml/") + QLatin1String(file)));
        QObject *object = component.createWithInitialProperties(properties);
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        _view.reset(object);
        _window = std::make_unique<QQuickWindow>();
        _window->resize(400, 300);
        // A menu is a popup and not an item, so it can't be given a parent item by setParentItem.
        // Its own parent property ties it to the window instead.
        if (auto *item = qobject_cast<QQuickItem *>(object))
            item->setParentItem(_window->contentItem());
        else
            object->setProperty("parent", QVariant::fromValue(_window->contentItem()));
        _window->show();
        return ParvellTest::waitForWindowExposed(_window.get()) ? object : nullptr;
    }

    void testFileMenu_data()
    {
        QTest::addColumn<bool>("integration");
        QTest::newRow("with file actions") << true;
        QTest::newRow("without") << false;
    }

    // The file menu opens from its button and names the row's file in its requests.
    void testFileMenu()
    {
        QFETCH(bool, integration);
        const QString path = QStringLiteral("/home/alice/Parvell/a.txt");
        QObject *button = control("ActivityFileMenuButton.qml",
                                  {{QStringLiteral("filePath"), path},
                                   {QStringLiteral("serverHasIntegration"), integration},
                                   {QStringLiteral("itemFontPixelSize"), 12},
                                   {QStringLiteral("buttonWidth"), 42},
                                   {QStringLiteral("buttonHeight"), 32},
                                   {QStringLiteral("buttonIconSize"), 18}});
        QVERIFY(button);
        auto *menu = button->property("menu").value<QObject *>();
        QVERIFY(menu);
        click(qobject_cast<QQuickItem *>(button));
        // The menu may open with a transition, so its opened state is awaited.
        QTRY_VERIFY(menu->property("opened").toBool());
        auto *actions = menu->findChild<QQuickItem *>(QStringLiteral("fileActionsAction"));
        auto *details = menu->findChild<QQuickItem *>(QStringLiteral("fileDetailsAction"));
        QVERIFY(actions && details);
        // The entry for file actions shows just where the server has the integration, whereas the
        // details entry is used in both data rows.
        QCOMPARE(actions->isVisible(), integration);

        // The signal is declared in QML, so there is no C++ member to point to and the spy has to
        // name it by its signature.
        QSignalSpy detailsRequested(button, SIGNAL(fileDetailsRequested(QString)));
        // Invoking the signal stands for choosing the entry, without a click on an item that may
        // still be moving.
        QVERIFY(QMetaObject::invokeMethod(details, "triggered"));
        QCOMPARE(detailsRequested.size(), 1);
        QCOMPARE(detailsRequested.first().first().toString(), path);
    }

    void testContextMenu()
    {
        // The index 3 differs on purpose from the entry's position 0 in the menu: the signal has
        // to carry the action's index, and a position passed on in its place would be noticed.
        const QVariantList links{
                QVariantMap{{QStringLiteral("label"), QStringLiteral("Mute")}, {QStringLiteral("actionIndex"), 3}}};
        QObject *menu = control("ActivityItemContextMenu.qml", {{QStringLiteral("linksContextMenu"), links}});
        QVERIFY(menu);
        QSignalSpy triggered(menu, SIGNAL(menuEntryTriggered(int)));
        QVERIFY(QMetaObject::invokeMethod(menu, "open"));
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem *entry = nullptr;
        // Entries are built from the list of links, so the first one is fetched by position and
        // then recognised by its label.
        QVERIFY(QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, 0)));
        QVERIFY(entry);
        QCOMPARE(entry->property("text").toString(), QStringLiteral("Mute"));
        QVERIFY(QMetaObject::invokeMethod(entry, "triggered"));
        QCOMPARE(triggered.size(), 1);
        QCOMPARE(triggered.first().first().toInt(), 3);
    }

    // An empty reply is never sent.
    void testReplyFieldSendsText()
    {
        QObject *field = control("VarloReplyTextField.qml", {});
        QVERIFY(field);
        QSignalSpy sent(field, SIGNAL(sendReply(QString)));
        // The field still has no text here. The same call is made again below with a text, which
        // shows that the silence is due to the empty field.
        QVERIFY(QMetaObject::invokeMethod(field, "sendReplyMessage"));
        QVERIFY(sent.isEmpty());
        field->setProperty("text", QStringLiteral("thanks"));
        QVERIFY(QMetaObject::invokeMethod(field, "sendReplyMessage"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().first().toString(), QStringLiteral("thanks"));
    }

    void testConflictRows_data()
    {
        QTest::addColumn<int>("conflicts");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }

    // One conflict asks for its own dialog; with more, the tray's window of all conflicts opens
    // with every one of them.
    void testConflictRows()
    {
        QFETCH(int, conflicts);
        QList<ActivityListModel::FileProblemDialogRequest> requests;
        // The opener is shared by all models and writes to a local list, so it is unset again
        // right after the action and before the first check, which could leave the function early.
        ActivityListModel::setFileProblemDialogOpener(
                [&](const ActivityListModel::FileProblemDialogRequest &request) { requests.append(request); });
        ActivityListModel model(_state);
        for (int i = 0; i < conflicts; ++i) {
            Activity conflict = row(Activity::SyncFileItemType, 20 + i, QStringLiteral("Conflict"));
            conflict.syncFileItemStatus = SyncFileItem::Conflict;
            conflict.folder = QStringLiteral("a");
            // Each conflict gets a file name of its own, so two of them make two rows and not one.
            conflict.file = QStringLiteral("f%1 (conflicted copy 2026-01-02 030405).txt").arg(i);
            model.addSyncFileItemToActivityList(conflict);
        }
        model.slotTriggerDefaultAction(0);
        ActivityListModel::setFileProblemDialogOpener({});
        // One conflict gives one request and no window, two give no request and a window. The
        // checks cover both sides, so neither way can be taken in addition to the other.
        QCOMPARE(requests.size(), conflicts > 1 ? 0 : 1);
        QQuickWindow *all = nullptr;
        // The window is opened by the model's action and not handed back, so it is searched among
        // the top-level windows by its title.
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->title() == QLatin1String("Solve sync conflicts"))
                all = qobject_cast<QQuickWindow *>(window);
        }
        QCOMPARE(all != nullptr, conflicts > 1);
        if (all) {
            auto headline = all->findChild<QQuickItem *>(QStringLiteral("headline"));
            QVERIFY(headline);
            QCOMPARE(headline->property("text").toString(), QStringLiteral("%1 files in conflict").arg(conflicts));
            // Nothing in the test owns this window. Left open, it would be found again by a later
            // search for the title.
            delete all;
        }
        if (!requests.isEmpty())
            QCOMPARE(requests.first().kind, ActivityListModel::FileProblemDialogRequest::Conflict);
    }

    // The window shows the account's activities and the new-activities button only when the
    // list is scrolled away from its top.
    void testActivitiesWindow()
    {
        ActivityListModel model(_state);
        fill(model);
        std::unique_ptr<QQuickWindow> owned = showWindow(model);
        QQuickWindow *window = owned.get();
        QVERIFY(window);
        QList<QQuickItem *> lists = shown(window->contentItem(), QStringLiteral("activityList"));
        QCOMPARE(lists.size(), 1);
        // The window receives the account's rows through the model alone, so its list has to reach
        // the model's count.
        QTRY_COMPARE(lists.first()->property("count").toInt(), model.rowCount());
        QCOMPARE(window->property("headline").toString(), QStringLiteral("Activities"));
        // The program's window base: its close shortcut, no maximise button.
        QVERIFY(window->findChild<QObject *>(QStringLiteral("closeShortcut")));
        QVERIFY(!(window->flags() & Qt::WindowMaximizeButtonHint));

        auto *loader = window->findChild<QObject *>(QStringLiteral("newActivitiesButtonLoader"));
        QVERIFY(loader);
        // Stands in for a new activity from the server. The list is at its top, where the newest
        // rows are in sight, so the button must stay away.
        Q_EMIT model.interactiveActivityReceived();
        QVERIFY(!loader->property("active").toBool());

        ActivityList more;
        // Ids 10 to 59 make these rows older than the five of fill and give the list enough length
        // to be scrolled.
        for (int id = 10; id < 60; ++id)
            more.append(row(Activity::ActivityType, id, QStringLiteral("Older change %1").arg(id)));
        addActivities(model, more);
        auto *view = window->findChild<QQuickItem *>(QStringLiteral("activityListView"));
        QVERIFY(view);
        QTRY_COMPARE(view->property("count").toInt(), model.rowCount());
        // Moves the list without the pointer; leaving the top is the condition for the button to
        // show on the next signal.
        QVERIFY(QMetaObject::invokeMethod(view, "positionViewAtEnd"));
        QTRY_VERIFY(!view->property("atYBeginning").toBool());
        Q_EMIT model.interactiveActivityReceived();
        QVERIFY(loader->property("active").toBool());
        // Left alone, it fades away.
        QTRY_VERIFY_WITH_TIMEOUT(!loader->property("active").toBool(), 15000);
        // Shown again, the window starts at the top without it.
        Q_EMIT model.interactiveActivityReceived();
        // Starts this part with the button present, so that its absence after hiding and showing
        // the window means something.
        QVERIFY(loader->property("active").toBool());
        window->hide();
        window->show();
        QTRY_VERIFY(!loader->property("active").toBool());
        QTRY_VERIFY(view->property("atYBeginning").toBool());

        // Showing the window again went back to the top, so the list has to be scrolled away once
        // more before the button can return.
        QVERIFY(QMetaObject::invokeMethod(view, "positionViewAtEnd"));
        QTRY_VERIFY(!view->property("atYBeginning").toBool());
        Q_EMIT model.interactiveActivityReceived();
        QVERIFY(loader->property("active").toBool());
        // Clicking it goes back to the top and hides it.
        QTRY_VERIFY(loader->property("item").value<QQuickItem *>());
        // The loader's item may come later than its active flag, hence the wait before the click.
        // The button is gone at once, while the way back to the top may take a while.
        click(window, loader->property("item").value<QQuickItem *>());
        QVERIFY(!loader->property("active").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(view->property("atYBeginning").toBool(), 10000);
        window->close();
    }

    // An "&" in a server's action label is a character of the button, not the mark of a
    // keyboard shortcut: Alt and the letter after it press nothing.
    void testAmpersandInActionLabel()
    {
        ActivityListModel model(_state);
        Activity notification = row(Activity::NotificationType, 2, QStringLiteral("Share offered"));
        // Read as a shortcut mark, the "&" would turn the D after it into the letter for Alt+D,
        // the keys pressed further down.
        notification.links = {link("POST", QStringLiteral("Open R&D review"))};
        model.addNotificationToActivityList(notification);
        QQuickItem *list = showList(&model);
        QVERIFY(list);
        QQuickItem *button = nullptr;
        // The button is assigned anew on each try, and value(0) gives null while none is shown.
        // The extra parentheses make the assignment's result the condition.
        QTRY_VERIFY((button = shown(list, QStringLiteral("activityActionButton_POST")).value(0)));
        QList<QQuickItem *> labels;
        // Exactly one visible text may draw the label, and it must hold the "&" itself. A label
        // split at a mark or with the sign doubled would fail here.
        ParvellTest::collectItems(
                button, [](QQuickItem *item) { return item->inherits("QQuickText") && item->isVisible(); }, labels);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first()->property("text").toString(), QStringLiteral("Open R&D review"));
        // A screen reader reads it as shown.
        QQmlExpression accessibleName(qmlContext(button), button, QStringLiteral("Accessible.name"));
        QCOMPARE(accessibleName.evaluate().toString(), QStringLiteral("Open R&D review"));
        // Key events and shortcuts go to the active window, so without this the next check would
        // pass for the wrong reason.
        _window->requestActivate();
        QVERIFY(ParvellTest::waitForWindowActive(_window.get()));
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        QTest::keyClick(_window.get(), Qt::Key_D, Qt::AltModifier);
        // Lets events queued by the key press run before the requests are counted.
        QCoreApplication::processEvents();
        QCOMPARE(requests.size(), 0);
        // The button itself still acts.
        click(button);
        // Shows that the signal does reach the spy, so the count of 0 above came from the keys and
        // not from a dead button.
        QTRY_COMPARE(requests.size(), 1);
    }

    // Gives the test one run for each layout direction through the column "direction", which the
    // test fetches. Other layout tests below do the same.
    void testLongActionLabel_data() { ParvellTest::addLayoutDirectionRows(); }

    // A server's long action label is cut short on its button: the row's other action, its
    // time and its dismiss button stay in the window, and its subject keeps room to show.
    void testLongActionLabel()
    {
        QFETCH(Qt::LayoutDirection, direction);
        // Holds the direction for this scope; it has to be set before the window is made and
        // outlive it, which the order of the locals ensures.
        const ParvellTest::LayoutDirectionGuard layout(direction);
        ActivityListModel model(_state);
        Activity notification = row(Activity::NotificationType, 2, QStringLiteral("Share offered"));
        // Four times 42 characters make a label of 168, far wider than a row has room for, beside
        // a short one that needs little.
        notification.links = {link("POST", QStringLiteral("Accept the share and add it to your files ").repeated(4)),
                              link("WEB", QStringLiteral("Decline"))};
        model.addNotificationToActivityList(notification);
        std::unique_ptr<QQuickWindow> window = showWindow(model);
        QVERIFY(window);
        QTRY_VERIFY(!shown(window->contentItem(), QStringLiteral("activityActionButton_WEB")).isEmpty());
        QQuickItem *content = shown(window->contentItem(), QStringLiteral("activityContent")).value(0);
        QVERIFY(content);
        const QRectF inWindow(0, 0, window->width(), window->height());
        for (const char *name :
             {"activityActionButton_POST", "activityActionButton_WEB", "activityTextDateTime", "dismissActionButton"}) {
            QQuickItem *item = shown(content, QLatin1String(name)).value(0);
            QVERIFY2(item, name);
            // The width is checked as well, because an item squeezed to nothing would still count
            // as lying inside the window.
            QVERIFY2(item->width() > 0 && inWindow.contains(sceneRect(item)),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4 wide in a window %5 wide")
                                        .arg(QLatin1String(name))
                                        .arg(sceneRect(item).x())
                                        .arg(sceneRect(item).y())
                                        .arg(item->width())
                                        .arg(window->width())));
        }
        QQuickItem *decline = shown(content, QStringLiteral("activityActionButton_WEB")).first();
        // The short action keeps its natural width, so the long label alone gives way.
        QCOMPARE(decline->width(), decline->implicitWidth());
        // The long label ends in an ellipsis, on a button no wider than the room there is.
        QQuickItem *accept = shown(content, QStringLiteral("activityActionButton_POST")).first();
        QList<QQuickItem *> labels;
        ParvellTest::collectItems(
                accept, [](QQuickItem *item) { return item->inherits("QQuickText"); }, labels);
        QCOMPARE(labels.size(), 1);
        // The label's text stays complete in the property; truncated tells that less of it is
        // drawn.
        QTRY_VERIFY(labels.first()->property("truncated").toBool());
        QQuickItem *title = shown(content, QStringLiteral("activityTextTitle")).value(0);
        QVERIFY(title);
        // The subject has to keep at least a quarter of the row: 100 in a row 400 wide.
        QVERIFY2(title->width() >= content->width() / 4 && inWindow.contains(sceneRect(title)),
                 qPrintable(
                         QStringLiteral("the subject is %1 wide at %2").arg(title->width()).arg(sceneRect(title).x())));
    }

    void testTextsBesideTheIcon_data() { ParvellTest::addLayoutDirectionRows(); }

    // A row's title and its line below, in Latin script, start at the row's icon, mirrored too:
    // they sit nearer the icon than the time at the row's other end.
    void testTextsBesideTheIcon()
    {
        QFETCH(Qt::LayoutDirection, direction);
        const ParvellTest::LayoutDirectionGuard layout(direction);
        ActivityListModel model(_state);
        model.addNotificationToActivityList(row(Activity::NotificationType, 2, QStringLiteral("Share offered")));
        std::unique_ptr<QQuickWindow> window = showWindow(model);
        QVERIFY(window);
        QQuickItem *content = nullptr;
        // Waits for the row's item, as the window can be exposed before the list has made it.
        QTRY_VERIFY((content = shown(window->contentItem(), QStringLiteral("activityContent")).value(0)));
        QQuickItem *icon = shown(content, QStringLiteral("activityIcon")).value(0);
        QQuickItem *time = shown(content, QStringLiteral("activityTextDateTime")).value(0);
        QVERIFY(icon && time);
        const QRectF iconRect = sceneRect(icon);
        const QRectF timeRect = sceneRect(time);
        // The side is measured from the items and then compared with the direction, so the
        // distances below are taken on the sides that were really found.
        const bool iconLeft = iconRect.center().x() < timeRect.center().x();
        QCOMPARE(iconLeft, direction == Qt::LeftToRight);
        for (const char *name : {"activityTextTitle", "activityTextInfo"}) {
            QQuickItem *label = shown(content, QLatin1String(name)).value(0);
            QVERIFY2(label, name);
            // Where the text is drawn, not the room it may take.
            const QRectF text = label->mapRectToScene(label->boundingRect());
            // Distances between facing edges. With the icon from 10 to 42, the text from 50 to 200
            // and the time from 320, toIcon is 8 and toTime 120. Mirrored, left and right change
            // places, so both stay positive as long as nothing overlaps.
            const qreal toIcon = iconLeft ? text.left() - iconRect.right() : iconRect.left() - text.right();
            const qreal toTime = iconLeft ? timeRect.left() - text.right() : text.left() - timeRect.right();
            // A negative toIcon would mean that the text runs into the icon, so that is ruled out
            // before the two are compared.
            QVERIFY2(toIcon >= 0 && toIcon < toTime,
                     qPrintable(QStringLiteral("%1 from %2 to %3, the icon from %4 to %5, the time from %6 to %7")
                                        .arg(QLatin1String(name))
                                        .arg(text.left())
                                        .arg(text.right())
                                        .arg(iconRect.left())
                                        .arg(iconRect.right())
                                        .arg(timeRect.left())
                                        .arg(timeRect.right())));
        }
    }

    void testScrollBarBesideTheRows_data() { ParvellTest::addLayoutDirectionRows(); }

    // The scroll bar keeps to a strip of its own, on the right or, mirrored, on the left: it
    // lies over none of the rows' buttons.
    void testScrollBarBesideTheRows()
    {
        QFETCH(Qt::LayoutDirection, direction);
        const ParvellTest::LayoutDirectionGuard layout(direction);
        ActivityListModel model(_state);
        Activity offer = row(Activity::NotificationType, 2, QStringLiteral("Share offered"));
        offer.links = {link("POST", QStringLiteral("Accept")), link("WEB", QStringLiteral("Decline"))};
        model.addNotificationToActivityList(offer);
        Activity chat = row(Activity::NotificationType, 3, QStringLiteral("Alice wrote"));
        chat.objectType = QStringLiteral("chat");
        chat.varloNotificationData.conversationToken = QStringLiteral("abc");
        chat.links = {link("REPLY", QStringLiteral("Reply"))};
        model.addNotificationToActivityList(chat);
        ActivityList more;
        // The first two rows carry the buttons; these fifty make the list long enough to need a
        // scroll bar.
        for (int id = 10; id < 60; ++id)
            more.append(row(Activity::ActivityType, id, QStringLiteral("Older change %1").arg(id)));
        addActivities(model, more);
        std::unique_ptr<QQuickWindow> window = showWindow(model);
        QVERIFY(window);
        auto *bar = window->findChild<QQuickItem *>(QStringLiteral("activityListScrollBar"));
        QVERIFY(bar);
        // A bar without width would overlap nothing and let the checks below pass, so its size is
        // awaited too.
        QTRY_VERIFY(bar->isVisible() && bar->width() > 0);
        // Drawn on the side where the text ends.
        const QRectF barRect = sceneRect(bar);
        QCOMPARE(barRect.center().x() < window->width() / 2, direction == Qt::RightToLeft);
        for (const char *name : {"activityActionButton_WEB", "activityActionButton_REPLY", "dismissActionButton"}) {
            QQuickItem *button = nullptr;
            QTRY_VERIFY2((button = shown(window->contentItem(), QLatin1String(name)).value(0)), name);
            // Areas that merely touch at an edge don't count as intersecting, so a button may
            // reach right up to the bar's strip.
            QVERIFY2(!barRect.intersects(sceneRect(button)),
                     qPrintable(QStringLiteral("%1 from %2 to %3, the scroll bar from %4 to %5")
                                        .arg(QLatin1String(name))
                                        .arg(sceneRect(button).left())
                                        .arg(sceneRect(button).right())
                                        .arg(barRect.left())
                                        .arg(barRect.right())));
        }
    }

    void testLocationToolTip_data()
    {
        QTest::addColumn<QString>("folder");
        // Taken as markup, this name would lose its tag and the rest would show in bold.
        QTest::newRow("markup") << QStringLiteral("<b>x<");
        QTest::newRow("ampersand") << QStringLiteral("R&D");
    }

    // A hovered row names its file's folder in a tool tip, as the folder is named.
    void testLocationToolTip()
    {
        QFETCH(QString, folder);
        QGuiApplication::styleHints()->setUseHoverEffects(true);
        const QString file = folder + QStringLiteral("/plan.txt");
        // Creates the file below the local sync folder, so the row refers to one that exists.
        _dir.writeFile(QStringLiteral("a/") + file, "x");
        ActivityListModel model(_state);
        Activity synced = row(Activity::SyncFileItemType, 5, QStringLiteral("Downloaded"));
        synced.folder = QStringLiteral("a");
        synced.file = file;
        model.addSyncFileItemToActivityList(synced);
        QQuickItem *list = showList(&model);
        QVERIFY(list);
        QVERIFY(ParvellTest::waitForWindowActive(_window.get()));
        QQuickItem *title = nullptr;
        QTRY_VERIFY((title = shown(list, QStringLiteral("activityTextTitle")).value(0)));
        // From below the only row onto its text.
        QTest::mouseMove(_window.get(), QPoint(300, 850));
        QTest::mouseMove(_window.get(), title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint());
        const auto toolTips = [this] {
            QQuickItem *root = _window->contentItem();
            // A tool tip is a popup and isn't placed under the list. Starting from the topmost
            // item covers it, wherever in the window it is parented.
            while (root->parentItem())
                root = root->parentItem();
            QList<QQuickItem *> texts;
            ParvellTest::collectItems(
                    root,
                    [](QQuickItem *item) {
                        // Picks the tool tip out of the window's other texts by its beginning; the
                        // row's title "Downloaded in detail" doesn't start that way.
                        return item->inherits("QQuickText") && item->isVisible()
                                && item->property("text").toString().startsWith(QLatin1String("In "));
                    },
                    texts);
            return texts;
        };
        QTRY_COMPARE(toolTips().size(), 1);
        QQuickItem *toolTip = toolTips().first();
        // Built from the folder's remote name and the directory in the file's path: a/R&D/plan.txt
        // on disk gives "In A/R&D", without the file's name.
        QCOMPARE(toolTip->property("text").toString(), QStringLiteral("In A/") + folder);
        // The text alone would be equal even if it were drawn as markup, so the format is checked
        // as well.
        QCOMPARE(toolTip->property("textFormat").toInt(), int(Qt::PlainText));
    }

    void testLastRowClearOfScrollToTop_data() { ParvellTest::addLayoutDirectionRows(); }

    // Scrolled to its end, the list keeps room below its last row for the button that scrolls
    // back to the top: the button lies over none of the row's buttons and not over its time.
    void testLastRowClearOfScrollToTop()
    {
        QFETCH(Qt::LayoutDirection, direction);
        const ParvellTest::LayoutDirectionGuard layout(direction);
        ActivityListModel model(_state);
        ActivityList many;
        for (int id = 10; id < 60; ++id) {
            Activity change = row(Activity::ActivityType, id, QStringLiteral("Change %1").arg(id));
            // Makes these file rows, with the remote path of the file that initTestCase wrote, so
            // that they have the file menu button looked for at the end.
            change.objectType = QStringLiteral("files");
            change.file = QStringLiteral("/A/we#ird?%20name.txt");
            many.append(change);
        }
        addActivities(model, many);
        std::unique_ptr<QQuickWindow> window = showWindow(model);
        QVERIFY(window);
        auto *view = window->findChild<QQuickItem *>(QStringLiteral("activityListView"));
        auto *button = window->findChild<QQuickItem *>(QStringLiteral("scrollToTopButton"));
        QVERIFY(view && button);
        // The user drags the scroll bar to its end.
        auto *bar = window->findChild<QQuickItem *>(QStringLiteral("activityListScrollBar"));
        QVERIFY(bar);
        QTRY_VERIFY(bar->isVisible() && bar->height() > 0);
        const QRectF track = sceneRect(bar);
        // Two pixels below the track's top is on the handle while the list stands at its start.
        // Dragging 50 past the bottom takes the handle to its end wherever it was gripped.
        QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(track.center().x(), track.top() + 2));
        QTest::mouseMove(window.get(), QPoint(track.center().x(), track.bottom() + 50));
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, QPoint(track.center().x(), track.bottom() + 50));
        // Waits for the list to come to rest as well, since areas measured during a movement would
        // soon be out of date.
        QTRY_VERIFY(view->property("atYEnd").toBool() && !view->property("moving").toBool());
        QTRY_VERIFY(button->isVisible());
        QList<QQuickItem *> rows = shown(window->contentItem(), QStringLiteral("activityContent"));
        QVERIFY(!rows.isEmpty());
        // The lowest row on screen is found by its position, as the order in which the items are
        // listed need not follow it. The check above ensures there is one to point to.
        QQuickItem *last = *std::max_element(rows.cbegin(), rows.cend(), [](QQuickItem *a, QQuickItem *b) {
            return sceneRect(a).top() < sceneRect(b).top();
        });
        for (const char *name : {"fileMenuButton", "activityTextDateTime"}) {
            QQuickItem *part = shown(last, QLatin1String(name)).value(0);
            QVERIFY2(part, name);
            // Both areas are in window coordinates, so they compare directly although the button
            // and the row's parts have different parents.
            QVERIFY2(!sceneRect(button).intersects(sceneRect(part)),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5, the button at %6,%7 %8x%9")
                                        .arg(QLatin1String(name))
                                        .arg(sceneRect(part).x())
                                        .arg(sceneRect(part).y())
                                        .arg(sceneRect(part).width())
                                        .arg(sceneRect(part).height())
                                        .arg(sceneRect(button).x())
                                        .arg(sceneRect(button).y())
                                        .arg(sceneRect(button).width())
                                        .arg(sceneRect(button).height())));
        }
    }
};

// Windows, palette and style hints need a GUI application, which this macro creates before the
// tests run.
QTEST_MAIN(TestActivityViews)
#include "testactivityviews.moc"

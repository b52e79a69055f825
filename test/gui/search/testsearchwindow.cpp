/*
 * Drives the tray's real search window with simulated keys and clicks, against a test server whose
 * providers, users and faults each test can change. One connected account is made for the whole
 * run; before each test the providers, faults, recorded links and warning guard are reset, and
 * after it the window is closed and its destruction awaited. A test changes the server's model
 * first, then opens the window, waits for the model to have its providers and only then searches.
 * What is on screen is read through the object names of QML items, and the model through its
 * properties. Links the program opens are caught by URL handlers and kept in a list, so nothing
 * reaches the desktop.
 */
#include "connectionvalidator.h"
#include "qmlwarningguard.h"
#include "quickitems.h"
#include "searchendpoints.h"
#include "searchtestdata.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "traytestutil.h"
#include "unifiedsearchresultslistmodel.h"
#include "usermodel.h"
#include "waitfor.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

// The name is that of the plugin class, unquoted. The macro refers to the statically linked
// plugin, so the linker keeps it and the QML engine can find the module.
Q_IMPORT_QML_PLUGIN(brackwind_desktopclient_searchPlugin)

using namespace HKV;
using namespace ParvellTest;
using TestServer::SearchProvider;

namespace {

// For waits that depend on an answer of the server. The plain QTRY macros give up after Qt's
// default of five seconds.
constexpr int waitMs = 20000;

} // namespace

// The search window as the tray opens it, from the program's compiled module, against the test
// server's search providers: typed, walked with the keyboard and opened.
class TestSearchWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManagedAccount> _account;
    // Made anew in init() and dropped in cleanup() after the window is gone, so it covers the
    // window's whole life.
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;
    // Not owned. It turns null when the window is destroyed, which is how the tests tell a closed
    // window from a hidden one.
    QPointer<QQuickWindow> _window;
    // The links in the order they were opened. Tests compare the whole list, so a link opened
    // twice fails as well as a wrong one.
    QList<QUrl> _opened;

    // Valid only between initTestCase() and cleanupTestCase(), while the account exists.
    TestServer::Server &server() { return *_account->server; }
    // Looked up on each call and not stored, so it follows the present state of the user model.
    int userIndex() const { return UserModel::instance()->findUserIdForAccount(_account->state); }

    // Knows the search window by the results list inside it, not by title or class. Windows that
    // are not visible are passed over; null means there is none.
    QQuickWindow *findSearchWindow() const
    {
        const auto windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows) {
            auto *quick = qobject_cast<QQuickWindow *>(window);
            if (quick && quick->isVisible() && quick->findChild<QObject *>(QStringLiteral("searchResultsList")))
                return quick;
        }
        return nullptr;
    }

    // Opens the window for the test's account and waits until it is exposed. It returns null on
    // failure, so callers wrap it in QVERIFY; the helpers below use _window unchecked and need
    // this to have succeeded.
    QQuickWindow *open()
    {
        Systray::instance()->showSearchWindow(userIndex());
        // There is no wait before this lookup, so the window has to be visible when
        // showSearchWindow() returns. It is stored before the exposure check, so cleanup() closes
        // it even when that check fails.
        _window = findSearchWindow();
        if (!_window || !ParvellTest::waitForWindowExposed(_window.data()))
            return nullptr;
        return _window.data();
    }

    QObject *searchModel() const { return _window->property("searchModel").value<QObject *>(); }

    // The items now drawn under an object name. Tests take an empty list, or a null item(), as
    // proof that something is not on screen.
    QList<QQuickItem *> shown(const QString &name) const { return drawnItems(_window.data(), name); }
    QQuickItem *item(const QString &name) const
    {
        const auto found = shown(name);
        // With several items of one name this is the first only: for "searchResultRow" it is the
        // first result row.
        return found.isEmpty() ? nullptr : found.first();
    }
    // Keeps the order of shown(), so comparing the list checks order and number along with the
    // words.
    QStringList texts(const QString &name) const
    {
        QStringList list;
        const auto found = shown(name);
        for (QQuickItem *i : found)
            list.append(i->property("text").toString());
        return list;
    }

    void click(QQuickItem *target)
    {
        // A failed check leaves only this helper: the test is marked as failed, yet its remaining
        // lines still run.
        QVERIFY(target);
        // Where the target is once the layouts have placed it: they do so before a frame.
        QSignalSpy frame(_window.data(), &QQuickWindow::frameSwapped);
        // An idle window need not draw again, so a frame is asked for. The spy already exists by
        // then and cannot miss the swap.
        _window->update();
        QTRY_VERIFY(!frame.isEmpty());
        // Mouse events take window coordinates, which for a QQuickWindow are those of the scene.
        // An item of 40 by 20 at scene position (100, 50) is pressed at (120, 60).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(_window.data(), Qt::LeftButton, {}, centre.toPoint());
    }

    void type(const QString &text)
    {
        // The keys go to the window and so to whichever item has the focus; callers first make
        // sure it is the right field. Only Latin-1 text can be typed, since toLatin1() turns other
        // characters into 0.
        for (const QChar c : text)
            QTest::keyClick(_window.data(), c.toLatin1());
    }

    // Calls the model through its meta-object. Q_ARG carries the type's name as written, so the
    // enum is spelled with its namespace despite the using directive.
    void moveSelection(UnifiedSearchResultsListModel::SelectionDirection direction)
    {
        QMetaObject::invokeMethod(searchModel(), "moveSelection",
                                  Q_ARG(HKV::UnifiedSearchResultsListModel::SelectionDirection, direction));
    }

    // Both flags must be down, as the model first waits for the typing to end and then searches. A
    // model at rest meets this too, so callers also check for the results they expect.
    bool searchDone() const
    {
        QObject *model = searchModel();
        return model && !model->property("waitingForSearchTermEditEnd").toBool()
                && !model->property("isSearchInProgress").toBool();
    }

public Q_SLOTS:
    // QDesktopServices calls this by name, so it must stay a slot. It is public because QTest
    // takes private slots for its test functions.
    void openUrl(const QUrl &url) { _opened.append(url); }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes before the account is made, so that paths asked of QStandardPaths from then on are
        // test locations and not the user's own.
        QStandardPaths::setTestModeEnabled(true);
        _account = std::make_unique<ManagedAccount>();
        // Hands the state a successful result directly, so the account counts as connected without
        // waiting for a connection check.
        _account->state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        // "file" is caught along with the web schemes so that opening such a link would show up in
        // _opened; resultOfAnotherSchemeIsNotOpened() depends on it.
        for (const char *scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openUrl");
        // The types have to be registered before the engine loads QML that uses them. The engine
        // is made once and serves every test.
        registerTrayQmlTypes();
        Systray::instance()->createTrayEngine();
        QVERIFY(Systray::instance()->trayEngine());
    }
    void cleanupTestCase()
    {
        // The handlers point at this object, so they are taken back before it goes away.
        for (const char *scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        _account.reset();
    }

    // QTest runs this before each test function and again before each data row, so a row starts
    // with the same server as the first.
    void init()
    {
        // entries("report", 2) gives results titled "report 1" and "report 2", whose links end in
        // "/report/1" and "/report/2". Tests that need other providers replace this list before
        // open().
        server().model.searchProviders = {provider("files", "Files", entries("report", 2), 10),
                                          provider("mail", "Mail", entries("report mail", 2), 20)};
        // A fault that was added but not used up would otherwise hit a request of the next test.
        server().faults.clear();
        _opened.clear();
        _qmlWarnings = std::make_unique<QmlWarningGuard>();
    }
    void cleanup()
    {
        // The window is already gone when Escape closed it, as in providerFilterChip(), and was
        // not there at all if open() found none.
        if (_window) {
            _window->close();
            // Waiting for the destruction, not just the closing, keeps the old window out of the
            // next test and lets its last QML warnings fall under the guard.
            QTRY_VERIFY(!_window);
        }
        _qmlWarnings.reset();
    }

    // The window comes from the module in the program's resources, with no file on disk, and
    // a second request for the account raises the same window.
    void windowComesFromTheProgram()
    {
        QVERIFY(open());
        // The base URL of the list's context is that of the QML document that created it, so it
        // shows where the window was loaded from.
        const QUrl url = qmlContext(_window->findChild<QObject *>(QStringLiteral("searchResultsList")))->baseUrl();
        QCOMPARE(url.scheme(), QStringLiteral("qrc"));
        QVERIFY2(url.path().startsWith(QStringLiteral("/qt/qml/brackwind/desktopclient/search/")),
                 qPrintable(url.toString()));
        QCOMPARE(_window->property("accountId").toInt(), userIndex());
        QVERIFY(item(QStringLiteral("searchPlaceholderView")));
        // The placeholder is there at once, while the filters may come later and are waited for.
        QTRY_VERIFY(item(QStringLiteral("categoryFilterFlow")));
        QTRY_VERIFY(item(QStringLiteral("searchInput"))->hasActiveFocus());

        Systray::instance()->showSearchWindow(userIndex());
        QCOMPARE(findSearchWindow(), _window.data());
    }

    // From a typed term to an opened result, with the keyboard and with the mouse.
    void typedTermToOpenedResult()
    {
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("searchInput"))->hasActiveFocus());
        // Typing starts once the field has the focus and the model has its providers. Without the
        // focus the keys would go to another item.
        QTRY_VERIFY(searchModel()->property("providersReady").toBool());
        type(QStringLiteral("report"));
        // Checked without a wait: each key reaches the model's term at once, and only the search
        // itself is delayed.
        QCOMPARE(searchModel()->property("searchTerm").toString(), QStringLiteral("report"));
        QTRY_VERIFY_WITH_TIMEOUT(searchDone(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(texts(QStringLiteral("searchResultTitle")),
                                  QStringList({"report 1", "report 2", "report mail 1", "report mail 2"}), waitMs);
        // Both results of each provider fit, so the header is the bare name. With more to show it
        // reads "More from Files  →", as in detailViewLoadsMore().
        QCOMPARE(texts(QStringLiteral("providerHeaderRow")), QStringList({"Files", "Mail"}));
        // A header without more results than shown leads nowhere.
        QQuickItem *header = item(QStringLiteral("providerHeaderRow"));
        QVERIFY(!header->property("activeFocusOnTab").toBool());
        click(header);
        // Still the view of all providers, so the click on the header did not open the detail
        // view.
        QCOMPARE(_window->property("aggregateView").toBool(), true);

        // The first result is selected; Down walks to the second, Up stays on the first, and
        // Return opens the selected one.
        QCOMPARE(searchModel()->property("selectedRow").toInt(), 1);
        // Headers count as rows: 0 is "Files", 1 and 2 are its results, 3 is "Mail", 4 and 5 are
        // the mail results. The first result is therefore row 1, and Up must not move onto the
        // header.
        QTest::keyClick(_window.data(), Qt::Key_Up);
        QCOMPARE(searchModel()->property("selectedRow").toInt(), 1);
        QTest::keyClick(_window.data(), Qt::Key_Down);
        QCOMPARE(searchModel()->property("selectedRow").toInt(), 2);
        // Row 2 is "report 2", hence the link ending in "/report/2" below.
        QTest::keyClick(_window.data(), Qt::Key_Return);
        QCOMPARE(_opened,
                 QList<QUrl>(
                         {QUrl(_account->state->account()->url().toString() + QStringLiteral("/index.php/report/2"))}));
        // Opening a result leaves the term in the field, so the user can go on with the same
        // search.
        QCOMPARE(item(QStringLiteral("searchInput"))->property("text").toString(), QStringLiteral("report"));

        // Emptied so that the next comparison sees the mouse click alone.
        _opened.clear();
        const auto rows = shown(QStringLiteral("searchResultRow"));
        QCOMPARE(rows.size(), 4);
        // This list holds result rows without the headers, unlike the model's row numbers: index 2
        // is "report mail 1", the first result after the two files.
        click(rows.at(2));
        QCOMPARE(_opened,
                 QList<QUrl>({QUrl(_account->state->account()->url().toString()
                                   + QStringLiteral("/index.php/report mail/1"))}));

        // The clear button empties the term and brings the placeholder back.
        click(item(QStringLiteral("clearSearchButton")));
        QCOMPARE(searchModel()->property("searchTerm").toString(), QString());
        QTRY_VERIFY(item(QStringLiteral("searchPlaceholderView")));
    }

    void nothingFoundShowsTheTerm()
    {
        QVERIFY(open());
        QTRY_VERIFY(searchModel()->property("providersReady").toBool());
        // The term is markup on purpose: shown as rich text it would lose its tags and turn bold.
        searchModel()->setProperty("searchTerm", QStringLiteral("<b>zebra</b>"));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("nothingFoundView")), waitMs);
        QCOMPARE(item(QStringLiteral("nothingFoundQuery"))->property("text").toString(),
                 QStringLiteral("<b>zebra</b>"));
        // The text property returns the raw string whatever the format, so the comparison above
        // cannot tell whether the tags are drawn. The format settles that.
        QCOMPARE(item(QStringLiteral("nothingFoundQuery"))->property("textFormat").toInt(), int(Qt::PlainText));
    }

    // A link of a scheme other than the web's is not handed to the desktop.
    void resultOfAnotherSchemeIsNotOpened()
    {
        server().model.searchProviders = {provider("mail", "Mail", entries("report mail", 1), 20)};
        // Replaces the single entry with one whose link has the "file" scheme; title and subline
        // stay ordinary, so the row is listed like any other.
        server().model.searchProviders.first().entries[0] = QJsonObject{
                {"title", "report mail 1"}, {"subline", "in report"}, {"resourceUrl", "file:///etc/passwd"}};
        QVERIFY(open());
        QTRY_VERIFY(searchModel()->property("providersReady").toBool());
        searchModel()->setProperty("searchTerm", QStringLiteral("report"));
        QTRY_COMPARE_WITH_TIMEOUT(shown(QStringLiteral("searchResultRow")).size(), 1, waitMs);
        click(item(QStringLiteral("searchResultRow")));
        // Both ways of opening a result are tried on the same row, the mouse first and then the
        // keyboard.
        QTest::keyClick(_window.data(), Qt::Key_Return);
        // An opened link is recorded during the click or key press, as typedTermToOpenedResult()
        // shows, so an empty list can be checked at once.
        QVERIFY(_opened.isEmpty());
    }

    // One provider failing: the others' results stay, with a footer that asks it again.
    void partialFailureAsksTheFailedAgain()
    {
        // Only the search of the mail provider fails, and only once: the first request gets a 500
        // and the retry goes through.
        TestServer::Fault broken;
        broken.path = QStringLiteral("/ocs/v2.php/search/providers/mail/search");
        broken.status = 500;
        broken.times = 1;
        // Added before the search starts, as the fault has to be in place when the request
        // arrives.
        server().faults.add(broken);
        QVERIFY(open());
        QTRY_VERIFY(searchModel()->property("providersReady").toBool());
        searchModel()->setProperty("searchTerm", QStringLiteral("report"));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("partialFailureFooter")), waitMs);
        QCOMPARE(texts(QStringLiteral("providerHeaderRow")), QStringList({"Files"}));
        const auto buttons = namedItems(item(QStringLiteral("partialFailureFooter")), QString());
        QQuickItem *retry = nullptr;
        for (QQuickItem *candidate : buttons) {
            // A label inside the button can carry the same text, so the class decides. inherits()
            // goes by name and also accepts types derived from QQuickButton. If no button matches,
            // retry stays null and click() reports it.
            if (candidate->property("text").toString() == QLatin1String("Retry") && candidate->inherits("QQuickButton"))
                retry = candidate;
        }
        click(retry);
        // Mail takes its place after Files once its results are in, the same order as without a
        // failure.
        QTRY_COMPARE_WITH_TIMEOUT(texts(QStringLiteral("providerHeaderRow")), QStringList({"Files", "Mail"}), waitMs);
        QVERIFY(!item(QStringLiteral("partialFailureFooter")));
    }

    // The selected row is scrolled into view, as far as needed and no further.
    void selectionKeptInView()
    {
        server().model.searchProviders = {provider("files", "Files", entries("report", 25), 10)};
        QVERIFY(open());
        // At its smallest the window shows fewer rows than a page holds.
        _window->resize(_window->minimumSize());
        QTRY_VERIFY(searchModel()->property("providersReady").toBool());
        searchModel()->setProperty("searchTerm", QStringLiteral("report"));
        // searchDone() can also hold before the search has begun, so the header is asked for as
        // well: it appears only with results.
        QTRY_VERIFY_WITH_TIMEOUT(searchDone() && item(QStringLiteral("providerHeaderRow")), waitMs);
        QMetaObject::invokeMethod(searchModel(), "openProviderDetail", Q_ARG(QString, QStringLiteral("files")));
        QTRY_VERIFY(item(QStringLiteral("searchDetailHeader")));
        auto *list = _window->findChild<QQuickItem *>(QStringLiteral("searchResultsList"));
        QVERIFY(list);
        // True when the selected row lies wholly inside the list's visible part. A ListView has no
        // delegate for rows far outside it, and such a row counts as not in view.
        const auto selectedInView = [&] {
            const int row = searchModel()->property("selectedRow").toInt();
            QQuickItem *delegate = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, delegate), Q_ARG(int, row));
            if (!delegate)
                return false;
            // Delegate positions and contentY share the content's coordinates. With contentY 100
            // and a list 300 high, 100 to 400 is visible: a row at 340 that is 56 high ends at 396
            // and passes, one at 350 ends at 406 and does not.
            const qreal top = list->property("contentY").toReal();
            return delegate->y() >= top && delegate->y() + delegate->height() <= top + list->height();
        };
        // In the detail view the provider's header is not a row of the model, so the first result
        // is row 0 and not 1 as in the view of all providers.
        QTRY_COMPARE(searchModel()->property("selectedRow").toInt(), 0);
        // Compared with originY and not with 0, because a ListView may move the origin of its
        // content.
        QCOMPARE(list->property("contentY").toReal(), list->property("originY").toReal());

        moveSelection(UnifiedSearchResultsListModel::SelectionDirection::Last);
        // A page has ten results, rows 0 to 9. Row 10 is the paging row, and Last stops short of
        // it.
        QCOMPARE(searchModel()->property("selectedRow").toInt(), 9);
        QTRY_VERIFY(selectedInView());
        // Makes sure the list really scrolled; if all rows fitted, the check before it would hold
        // without any scrolling.
        QVERIFY(list->property("contentY").toReal() > list->property("originY").toReal());
        moveSelection(UnifiedSearchResultsListModel::SelectionDirection::First);
        QTRY_VERIFY(selectedInView());
        // Back at the exact top, not merely with the first row somewhere in view.
        QCOMPARE(list->property("contentY").toReal(), list->property("originY").toReal());
    }

    // A provider that cannot apply the date range is listed under its own heading, drawn lighter,
    // and its results still open.
    void partialMatches()
    {
        QJsonArray dated = entries("report", 1);
        // QJsonArray::at() gives a copy, so the changed object has to be written back into the
        // array.
        QJsonObject first = dated.at(0).toObject();
        // The present time, so that the entry falls within the "today" preset chosen below.
        first.insert("_date", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        dated[0] = first;
        // Files declares that it can filter by "since" and "until", Mail declares nothing. With a
        // date set, that difference makes Mail's result a partial match.
        server().model.searchProviders = {provider("files", "Files", dated, 10, QJsonArray{"since", "until"}),
                                          provider("mail", "Mail", entries("report mail", 1), 20)};
        QVERIFY(open());
        QTRY_VERIFY(searchModel()->property("providersReady").toBool());
        // Set before the term, so that the search already runs with the date range.
        QMetaObject::invokeMethod(searchModel(), "setDatePreset", Q_ARG(QString, QStringLiteral("today")));
        searchModel()->setProperty("searchTerm", QStringLiteral("report"));
        QTRY_COMPARE_WITH_TIMEOUT(texts(QStringLiteral("searchResultTitle")),
                                  QStringList({"report 1", "report mail 1"}), waitMs);
        QCOMPARE(texts(QStringLiteral("partialMatchesHeaderRow")), QStringList({QStringLiteral("Partial matches")}));
        const auto rows = shown(QStringLiteral("searchResultRow"));
        // The full match keeps its full opacity; only the row under the second heading is drawn
        // lighter.
        QCOMPARE(rows.at(0)->opacity(), 1.0);
        QCOMPARE(rows.at(1)->opacity(), 0.72);
        click(rows.at(1));
        QCOMPARE(_opened,
                 QList<QUrl>({QUrl(_account->state->account()->url().toString()
                                   + QStringLiteral("/index.php/report mail/1"))}));
    }

    // An account that is offline when the window opens: the reason, a read-only field, no filters.
    void offlineAccount()
    {
        _account->state->setState(AccountState::Disconnected);
        // The account is shared by all tests. The guard puts it back online even when a failed
        // check leaves this test early.
        const auto reconnect = qScopeGuard([this] { _account->state->setState(AccountState::Connected); });
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("searchErrorView")));
        QCOMPARE(item(QStringLiteral("searchErrorBox"))->property("text").toString(),
                 QStringLiteral("Search is unavailable while this account is offline."));
        // Kept across the reconnection below: the same field must become writable, without the
        // window being built anew.
        QQuickItem *input = item(QStringLiteral("searchInput"));
        QVERIFY(input->property("readOnly").toBool());
        QCOMPARE(input->property("placeholderText").toString(),
                 QStringLiteral("Search is available when this account is connected"));
        QVERIFY(!item(QStringLiteral("categoryFilterFlow")));
        // Asking again while still offline changes nothing: the same message stays.
        click(item(QStringLiteral("searchRetryButton")));
        QCOMPARE(item(QStringLiteral("searchErrorBox"))->property("text").toString(),
                 QStringLiteral("Search is unavailable while this account is offline."));

        // Back online, the providers are fetched and the filters show.
        _account->state->setState(AccountState::Connected);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("categoryFilterFlow")), waitMs);
        QVERIFY(!input->property("readOnly").toBool());
        QVERIFY(item(QStringLiteral("searchPlaceholderView")));
    }

    // One provider's detail view pages on through the paging row, and Back returns to all.
    void detailViewLoadsMore()
    {
        // With pages of ten, 25 results come as 10, 10 and 5, so the detail view has two pages to
        // load after the first.
        server().model.searchProviders = {provider("files", "Files", entries("report", 25), 10)};
        QVERIFY(open());
        QTRY_VERIFY(searchModel()->property("providersReady").toBool());
        searchModel()->setProperty("searchTerm", QStringLiteral("report"));
        // The arrow form of the header stands for more results than are shown, and this one can be
        // clicked, unlike the plain "Files" header.
        QTRY_COMPARE_WITH_TIMEOUT(texts(QStringLiteral("providerHeaderRow")),
                                  QStringList({QStringLiteral("More from Files  →")}), waitMs);
        click(item(QStringLiteral("providerHeaderRow")));
        QTRY_VERIFY(item(QStringLiteral("searchDetailHeader")));
        QCOMPARE(item(QStringLiteral("searchDetailProviderTitle"))->property("text").toString(),
                 QStringLiteral("Files"));
        // The filters belong to the view of all providers and are hidden in the detail view.
        QVERIFY(!item(QStringLiteral("categoryFilterFlow")));
        QTRY_COMPARE(texts(QStringLiteral("searchPagingLabel")), QStringList({QStringLiteral("Load more results")}));
        QCOMPARE(shown(QStringLiteral("searchResultRow")).size(), 10);

        click(item(QStringLiteral("searchPagingRow")));
        // Ten more results and a new paging row.
        QTRY_COMPARE_WITH_TIMEOUT(qobject_cast<QAbstractItemModel *>(searchModel())->rowCount(), 21, waitMs);

        // A failed page turns the row into its retry form, which asks again.
        TestServer::Fault broken;
        broken.path = QStringLiteral("/ocs/v2.php/search/providers/files/search");
        // Limits the fault to the third page, the one asked for when 20 results are loaded. Being
        // used up after one request, it lets the retry succeed.
        broken.queryItem = QStringLiteral("cursor=20");
        broken.status = 500;
        broken.times = 1;
        server().faults.add(broken);
        QObject *list = _window->findChild<QObject *>(QStringLiteral("searchResultsList"));
        // With 20 results the paging row may lie below the visible part, and click() needs an item
        // that is drawn.
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(item(QStringLiteral("searchPagingRow")));
        click(item(QStringLiteral("searchPagingRow")));
        QTRY_COMPARE_WITH_TIMEOUT(texts(QStringLiteral("searchPagingLabel")),
                                  QStringList({QStringLiteral("Retry loading more results")}), waitMs);
        // A disabled item takes no clicks, so the retry waits until the row can be pressed again.
        QTRY_VERIFY(item(QStringLiteral("searchPagingRow"))->isEnabled());
        click(item(QStringLiteral("searchPagingRow")));
        // The 20 results plus the last 5, and no paging row any more: 25 rows, where a remaining
        // paging row would make 26.
        QTRY_COMPARE_WITH_TIMEOUT(qobject_cast<QAbstractItemModel *>(searchModel())->rowCount(), 25, waitMs);
        // Scrolled to the end first; otherwise a paging row could be missing merely because it is
        // out of view.
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QVERIFY(!item(QStringLiteral("searchPagingRow")));

        click(item(QStringLiteral("searchDetailBackButton")));
        QTRY_VERIFY(!item(QStringLiteral("searchDetailHeader")));
        QTRY_VERIFY(item(QStringLiteral("searchInput"))->hasActiveFocus());
        QVERIFY(item(QStringLiteral("categoryFilterFlow")));
    }

    // An "&" in a name the server gives is a character of the control that shows it, not the
    // mark of a keyboard shortcut: Alt and the letter after it press nothing, a click does.
    void ampersandInServerNames_data()
    {
        // "control" is the object name of the item that must not be pressed by the keys, "label"
        // that of the text inside it, and "shown" the exact text a user sees there.
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shown");
        QTest::newRow("filter chip") << "activeFilterChip"
                                     << "wizardButtonText"
                                     << "R&D mail \u00d7";
        QTest::newRow("provider header") << "providerHeaderRow"
                                         << "providerHeaderText"
                                         << "More from R&D mail  \u2192";
        QTest::newRow("person") << "peopleRow"
                                << "peopleRowName"
                                << "R&D Dora";
    }
    void ampersandInServerNames()
    {
        QFETCH(QString, control);
        QFETCH(QString, label);
        // This local hides the member function shown(), so the helper of that name is called with
        // its namespace further down.
        QFETCH(QString, shown);
        server().model.addUser(QStringLiteral("dora"), QStringLiteral("x"), QStringLiteral("R&D Dora"));
        // "person" among the filters is for the people popup, and the 25 entries give the header
        // its "More from" form.
        server().model.searchProviders = {
                provider("mail", "R&D mail", entries("report mail", 25), 20, QJsonArray{"since", "until", "person"})};
        QVERIFY(open());
        QTRY_VERIFY(searchModel()->property("providersReady").toBool());
        // Each control is brought up in its own way: the chip by a filter, the header by a search,
        // the person by a lookup in the popup.
        if (control == QLatin1String("activeFilterChip")) {
            QMetaObject::invokeMethod(searchModel(), "toggleProviderFilter", Q_ARG(QString, QStringLiteral("mail")));
        } else if (control == QLatin1String("providerHeaderRow")) {
            searchModel()->setProperty("searchTerm", QStringLiteral("report"));
        } else {
            QTRY_VERIFY(item(QStringLiteral("peopleFilterButton"))
                        && item(QStringLiteral("peopleFilterButton"))->isEnabled());
            click(item(QStringLiteral("peopleFilterButton")));
            QTRY_VERIFY(item(QStringLiteral("peopleSearchField"))
                        && item(QStringLiteral("peopleSearchField"))->hasActiveFocus());
            type(QStringLiteral("dora"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(item(control), waitMs);
        QQuickItem *button = item(control);
        // Searches inside the control only, so equal labels elsewhere in the window do not count.
        const QList<QQuickItem *> labels = ParvellTest::shown(button, label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first()->property("text").toString(), shown);
        // A screen reader reads it as shown.
        QQmlExpression accessibleName(qmlContext(button), button, QStringLiteral("Accessible.name"));
        // The accessible name is an attached property, so it is read by evaluating an expression
        // in the control's own context. It must hold one "&": a doubled one is the way to escape a
        // shortcut mark and would be read out as two.
        QVERIFY(accessibleName.evaluate().toString().contains(QLatin1String("R&D ")));
        QVERIFY(!accessibleName.evaluate().toString().contains(QLatin1String("&&")));

        // The keys that press nothing reach the focused field as typing.
        QSignalSpy clicked(button, SIGNAL(clicked()));
        // The signal is connected by its text. If the control had no clicked(), the spy would stay
        // empty and the count of 0 below would prove nothing.
        QVERIFY(clicked.isValid());
        // Qt matches shortcuts for the active window, so in an inactive one the key press would
        // show nothing.
        _window->requestActivate();
        QVERIFY(ParvellTest::waitForWindowActive(_window.data()));
        // D is the letter after the "&" in "R&D", the one a shortcut mark would turn into Alt+D.
        QTest::keyClick(_window.data(), Qt::Key_D, Qt::AltModifier);
        // Lets events still queued run, so that a late click would be counted.
        QCoreApplication::processEvents();
        QCOMPARE(clicked.size(), 0);
    }

    // A provider picked in the Type menu shows as a chip; the chip removes it again.
    void providerFilterChip()
    {
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("typeFilterButton")));
        click(item(QStringLiteral("typeFilterButton")));
        QObject *menu = _window->findChild<QObject *>(QStringLiteral("typeFilterMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        // Escape closes the menu, not the window.
        QTest::keyClick(_window.data(), Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("opened").toBool());
        // The pointer is tested first, as a closed window is destroyed and leaves it null.
        QVERIFY(_window && _window->isVisible());

        // Goes through the model and not the menu, by the provider's id "mail"; the chip shows the
        // name "Mail".
        QMetaObject::invokeMethod(searchModel(), "toggleProviderFilter", Q_ARG(QString, QStringLiteral("mail")));
        QTRY_COMPARE(texts(QStringLiteral("activeFilterChip")), QStringList({QStringLiteral("Mail")}));
        QVERIFY(item(QStringLiteral("typeFilterButton"))->property("primary").toBool());
        // The cross is kept apart from the text, which is why the chip's text above is just "Mail"
        // while its label is drawn with the cross.
        QCOMPARE(item(QStringLiteral("activeFilterChip"))->property("textSuffix").toString(), QStringLiteral("×"));
        QVERIFY(item(QStringLiteral("activeFilterChip"))->property("tintIcon").toBool());
        click(item(QStringLiteral("activeFilterChip")));
        // The whole row of chips goes with its last chip, and the Type button loses its highlight.
        QTRY_VERIFY(!item(QStringLiteral("activeFilterFlow")));
        QVERIFY(!item(QStringLiteral("typeFilterButton"))->property("primary").toBool());

        // With nothing else open, Escape closes the window.
        QTest::keyClick(_window.data(), Qt::Key_Escape);
        // Closing destroys the window, so cleanup() finds nothing left to close.
        QTRY_VERIFY(!_window);
    }

    // The Type menu lists every provider, marks the selected ones, and scrolls beyond eight rows.
    void typeMenuRows_data()
    {
        // Two is a short menu, eight the largest that shows in full, and nine the first that has
        // to scroll.
        QTest::addColumn<int>("providers");
        QTest::newRow("two") << 2;
        QTest::newRow("eight") << 8;
        QTest::newRow("nine") << 9;
    }
    void typeMenuRows()
    {
        QFETCH(int, providers);
        server().model.searchProviders.clear();
        // Gives "app1" named "App 1" and so on; the number also goes in as the last argument, in
        // rising order.
        for (int i = 1; i <= providers; ++i) {
            server().model.searchProviders.append(
                    provider(QStringLiteral("app%1").arg(i), QStringLiteral("App %1").arg(i), entries("report", 1), i));
        }
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("typeFilterButton")));
        // "app2" exists in each data row, as the smallest has two providers.
        QMetaObject::invokeMethod(searchModel(), "toggleProviderFilter", Q_ARG(QString, QStringLiteral("app2")));
        QTRY_VERIFY(item(QStringLiteral("activeFilterChip")));
        click(item(QStringLiteral("typeFilterButton")));
        auto *menu = _window->findChild<QObject *>(QStringLiteral("typeFilterMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        QCOMPARE(menu->property("count").toInt(), providers);
        QStringList names;
        for (int i = 0; i < providers; ++i) {
            QQuickItem *entry = nullptr;
            // The menu is asked for its entries by index, so those scrolled out of sight are
            // checked as well.
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, i));
            QVERIFY(entry);
            names.append(entry->property("text").toString());
        }
        QCOMPARE(names.at(0), QStringLiteral("App 1"));
        // The mark is part of the entry's text; unselected entries such as "App 1" have no prefix.
        QCOMPARE(names.at(1), QStringLiteral("✓ App 2"));
        const qreal padding = menu->property("topPadding").toReal() + menu->property("bottomPadding").toReal();
        const qreal height = menu->property("height").toReal();
        // Nine rows are cut to 8 * 40 = 320 plus the padding. Two or eight rows take the height
        // the menu itself asks for.
        if (providers > 8)
            QCOMPARE(height, 8 * 40 + padding);
        else
            QCOMPARE(height, menu->property("implicitHeight").toReal());
        QTest::keyClick(_window.data(), Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("opened").toBool());
    }

    // A person looked up in the popup becomes the person filter; the popup's Escape closes only
    // the popup, and each opening starts afresh.
    void personFromThePeoplePopup()
    {
        server().model.addUser(QStringLiteral("bob"), QStringLiteral("x"), QStringLiteral("Bob Builder"));
        // The provider has to declare "person" as one of its filters; the test then waits for the
        // People button to be enabled.
        server().model.searchProviders.first().filters = QJsonArray{"since", "until", "person"};
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("peopleFilterButton")));
        QTRY_VERIFY(item(QStringLiteral("peopleFilterButton"))->isEnabled());
        click(item(QStringLiteral("peopleFilterButton")));
        QTRY_VERIFY(_window->property("peoplePopupOpened").toBool());
        QTRY_VERIFY(item(QStringLiteral("peopleSearchField"))->hasActiveFocus());
        QTest::keyClick(_window.data(), Qt::Key_Escape);
        // The window has to outlive this Escape, which the popup takes for itself.
        QTRY_VERIFY(!_window->property("peoplePopupOpened").toBool());
        QVERIFY(_window->isVisible());

        click(item(QStringLiteral("peopleFilterButton")));
        QTRY_VERIFY(_window->property("peoplePopupOpened").toBool());
        QTRY_VERIFY(item(QStringLiteral("peopleSearchField"))->hasActiveFocus());
        type(QStringLiteral("bob"));
        // The people model has the account the results model resolved after the window was made.
        QTRY_COMPARE_WITH_TIMEOUT(texts(QStringLiteral("peopleRowName")), QStringList({QStringLiteral("Bob Builder")}),
                                  waitMs);
        // An empty list could also come from a failed lookup, so the error label is checked next
        // to the names.
        QVERIFY(!item(QStringLiteral("peopleErrorLabel")));
        click(item(QStringLiteral("peopleRow")));
        QTRY_VERIFY(!_window->property("peoplePopupOpened").toBool());
        QTRY_COMPARE(texts(QStringLiteral("activeFilterChip")), QStringList({QStringLiteral("Bob Builder")}));
        // The person's avatar is not painted over in one colour.
        QVERIFY(!item(QStringLiteral("activeFilterChip"))->property("tintIcon").toBool());
        QVERIFY(item(QStringLiteral("peopleFilterButton"))->property("primary").toBool());
        // After a choice the focus is back in the search field, so typing can go on without a
        // click.
        QTRY_VERIFY(item(QStringLiteral("searchInput"))->hasActiveFocus());
    }

    // A custom range the model refuses keeps the dialog open with its error line; an accepted
    // one closes it and shows as a chip without an icon.
    void customDateRange_data()
    {
        QTest::addColumn<QString>("since");
        QTest::addColumn<QString>("until");
        QTest::addColumn<bool>("accepted");
        // The refused rows each break another rule: the end precedes the start, the end is
        // missing, and 30 February is no date.
        QTest::newRow("end before start") << "2026-03-10"
                                          << "2026-03-01" << false;
        QTest::newRow("empty end") << "2026-03-10"
                                   << "" << false;
        QTest::newRow("not a date") << "2026-02-30"
                                    << "2026-03-01" << false;
        // Start and end may be equal: the range then covers that one day.
        QTest::newRow("one day") << "2026-03-10"
                                 << "2026-03-10" << true;
    }
    void customDateRange()
    {
        QFETCH(QString, since);
        QFETCH(QString, until);
        QFETCH(bool, accepted);
        server().model.searchProviders.first().filters = QJsonArray{"since", "until"};
        QVERIFY(open());
        QTRY_VERIFY(item(QStringLiteral("dateFilterButton")));
        QTRY_VERIFY(item(QStringLiteral("dateFilterButton"))->isEnabled());
        // Opened through the window's own function, without a walk through the date menu.
        QMetaObject::invokeMethod(_window.data(), "openCustomRangeDialog");
        QTRY_VERIFY(_window->property("customRangeDialogOpened").toBool());
        QTRY_VERIFY(item(QStringLiteral("customSince")));
        // type() sends its keys to the focused item, so each field gets the focus before its date.
        item(QStringLiteral("customSince"))->forceActiveFocus();
        type(since);
        item(QStringLiteral("customUntil"))->forceActiveFocus();
        type(until);
        // Typing alone shows no error; the range is judged when Apply is pressed.
        QVERIFY(!item(QStringLiteral("customRangeError")));
        click(item(QStringLiteral("customRangeApplyButton")));
        if (!accepted) {
            QTRY_VERIFY(item(QStringLiteral("customRangeError")));
            QVERIFY(_window->property("customRangeDialogOpened").toBool());
            // A refused range must not leave a filter behind.
            QVERIFY(texts(QStringLiteral("activeFilterChip")).isEmpty());
            // Escape closes the dialog alone; the next opening has empty fields.
            QTest::keyClick(_window.data(), Qt::Key_Escape);
            QTRY_VERIFY(!_window->property("customRangeDialogOpened").toBool());
            QVERIFY(_window && _window->isVisible());
            QMetaObject::invokeMethod(_window.data(), "openCustomRangeDialog");
            QTRY_VERIFY(_window->property("customRangeDialogOpened").toBool());
            QTRY_VERIFY(item(QStringLiteral("customSince")));
            QCOMPARE(item(QStringLiteral("customSince"))->property("text").toString(), QString());
            QVERIFY(!item(QStringLiteral("customRangeError")));
            // The dialog is left open here; cleanup() closes the window with it.
            return;
        }
        QTRY_VERIFY(!_window->property("customRangeDialogOpened").toBool());
        QTRY_COMPARE(shown(QStringLiteral("activeFilterChip")).size(), 1);
        QCOMPARE(item(QStringLiteral("activeFilterChip"))->property("iconSource").toString(), QString());
        QVERIFY(item(QStringLiteral("dateFilterButton"))->property("primary").toBool());
    }
};

// The application object comes first, as windows need it, and being declared first it is destroyed
// after the test object. The exit code is that of qExec(), 0 when all tests pass.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestSearchWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "testsearchwindow.moc"

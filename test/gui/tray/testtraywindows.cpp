/*
 * Asks the tray singleton for its windows and dialogs and checks which top-level windows come up,
 * which are reused and which go away. Most tests swap a document of the program for a generated
 * one that carries a "probe" text, and then look for that text among the application's windows;
 * the edit and call dialogs are also run from their real documents. The tray, its QML engine, two
 * connected accounts and one sync folder are set up once and shared. A window left behind by one
 * test could therefore be reused or counted by the next, so the tests remove what they open, and
 * the document swaps are dropped after each run of a test function.
 */
#include "account.h"
#include "activity.h"
#include "connectionvalidator.h"
#include "folder.h"
#include "folderman.h"
#include "layoutdirection.h"
#include "logcapture.h"
#include "qmlwarningguard.h"
#include "quickitems.h"
#include "scratchdir.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "traytestutil.h"
#include "usermodel.h"
#include "waitfor.h"

#include <QFile>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <functional>
#include <memory>

using namespace HKV;
using namespace ParvellTest;

namespace {

// Every initial property an opener passes, so that a stand-in takes any of them.
const QByteArray propertiesC = "property var account; property var activityUser; property var activityModel;"
                               " property var syncStatusModel; property var accountId; property var userIndex;"
                               " property var accountState; property var varloNotificationData; property var links;"
                               " property var subject; property var link; property var fileName;"
                               " property var allConflicts; property var fileId; property var localPath;"
                               " property var remoteItemPath; property var shortLocalPath; property var remotePath;";

// Puts the test's documents in place of the program's own at their resource URLs.
class Redirect : public QQmlAbstractUrlInterceptor
{
public:
    // A URL without an entry comes back unchanged, so that imports and documents not under test
    // load as usual.
    QUrl intercept(const QUrl &url, DataType) override { return targets.value(url, url); }
    // Maps a resource URL to the local file that replaces it. The key has to equal the URL the
    // opener asks for, or the real document is loaded.
    QHash<QUrl, QUrl> targets;
};

// Finds windows by their "probe" property, hidden ones included, since topLevelWindows() lists
// those too. A window without the property yields an empty text and so never matches a non-empty
// probe.
QList<QQuickWindow *> probeWindows(const QString &probe)
{
    QList<QQuickWindow *> found;
    const auto windows = QGuiApplication::topLevelWindows();
    for (auto *window : windows) {
        // The cast gives null for a window that is not a Qt Quick one, and such a window is passed
        // over.
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && window->property("probe").toString() == probe)
            found.append(quick);
    }
    return found;
}

// The visible buttons below an item, in the visual tree (delegates have no object parent).
void visibleButtons(QQuickItem *item, QList<QQuickItem *> *found)
{
    const auto children = item->childItems();
    for (auto *child : children) {
        // An item that is not visible hides what lies below it, so its whole branch can be left
        // out.
        if (!child->isVisible())
            continue;
        // The button class is private to Qt Quick, so it is matched by its class name; inherits()
        // takes derived button types as well.
        if (child->inherits("QQuickAbstractButton"))
            found->append(child);
        // The search goes on below a button too, so a button nested in another item's content is
        // found at any depth.
        visibleButtons(child, found);
    }
}

} // namespace

// The tests address the accounts by user index: 0 is the first one, 1 the second, and 2 is the
// first index without a user.
class TestTrayWindows : public QObject
{
    Q_OBJECT

    Systray *_tray = nullptr;
    // The engine keeps a plain pointer to this member, and the engine belongs to the tray, which
    // outlives the test object. Hence cleanupTestCase() has to take it out again.
    Redirect _redirect;
    // Takes both the generated documents and the files of the sync folder "f".
    ScratchDir _dir;
    std::unique_ptr<ManagedAccount> _account;
    std::unique_ptr<ManagedAccount> _second;
    // A borrowed pointer, never deleted here; it is set once in initTestCase().
    Folder *_folder = nullptr;

    // Writes the document to a file and sends requests for the resource there. It has to be called
    // before the opener, which loads its document during the call.
    void redirect(const QString &resource, const QByteArray &document)
    {
        // The number of entries gives the name: 0.qml, then 1.qml. After cleanup() the count
        // starts at 0 again, so a later test writes over 0.qml.
        const QString name = QString::number(_redirect.targets.size()) + QStringLiteral(".qml");
        _redirect.targets.insert(QUrl(resource), QUrl::fromLocalFile(_dir.writeFile(name, document)));
        // The engine caches components by URL. Without this, a reused name such as 0.qml, or a
        // resource loaded earlier, could still give the old document.
        _tray->trayEngine()->clearComponentCache();
    }

    // The probe goes into a QML string literal without escaping, so it must hold no quotation
    // marks or backslashes. The window is not declared visible; showing it is left to the opener.
    static QByteArray windowDocument(const QString &probe)
    {
        return "import QtQuick\nimport QtQuick.Window\nWindow { property string probe: \"" + probe.toUtf8() + "\"; "
                + propertiesC + " }\n";
    }

    // Deletes the windows outright instead of closing them, so they are gone on return without a
    // turn of the event loop.
    void closeAll(const QString &probe)
    {
        const auto windows = probeWindows(probe);
        for (auto *window : windows)
            delete window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to come first, so that settings and data written by the tray and the accounts land
        // in Qt's test locations and not in the user's own.
        QStandardPaths::setTestModeEnabled(true);
        _tray = Systray::instance();
        // The engine must exist before the interceptor can be added to it below.
        _tray->createTrayEngine();
        registerTrayQmlTypes();
        _tray->trayEngine()->addUrlInterceptor(&_redirect);
        _account = std::make_unique<ManagedAccount>();
        _second = std::make_unique<ManagedAccount>();
        for (auto *account : {_account.get(), _second.get()}) {
            // Hands over the result of a connection check directly, so that the account counts as
            // connected without a check being run.
            account->state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
            account->state->account()->setCapabilities(
                    {{QStringLiteral("user_status"), QVariantMap{{QStringLiteral("enabled"), true}}}});
        }
        _folder = _account->addFolder(_dir, QStringLiteral("f"));
        QVERIFY(_folder);
        _dir.writeFile(QStringLiteral("f/a.txt"), "a");
    }
    void cleanupTestCase()
    {
        // Goes before the accounts are torn down, while the engine and this object are both still
        // alive.
        _tray->trayEngine()->removeUrlInterceptor(&_redirect);
        _second.reset();
        _account.reset();
    }
    // Qt Test runs this after each data row too, so a row of openers() starts without the document
    // of the row before.
    void cleanup() { _redirect.targets.clear(); }

    // Each opener with a stand-in of its window: a window opens; an object that is no window
    // and a document that does not load open nothing, and the opener says why.
    void openers_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("document"); // "window", "item" or "broken"
        // A text to look for in the captured warnings; when it is empty, the log is not examined.
        QTest::addColumn<QString>("warning");

        const struct
        {
            // Starts the row's tag, and openers() picks the function to call by this beginning. A
            // renamed entry needs its branch there renamed too.
            const char *name;
            const char *resource;
            // Null for an opener from which no particular message is expected; it turns into an
            // empty text, which switches the log check off.
            const char *notAWindow;
        } openers[] = {
                {"activities", "qrc:/qml/src/gui/activity/qml/ActivitiesWindow.qml",
                 "Activities window resulted in creation of object that was not a window!"},
                {"user status", "qrc:/qml/src/gui/UserStatusWindow.qml",
                 "User status window resulted in creation of object that was not a window!"},
                {"file details", "qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml",
                 "File details dialog window resulted in creation of object that was not a window!"},
                {"file actions", "qrc:/qml/src/gui/integration/FileActionsWindow.qml",
                 "File Actions dialog window resulted in creation of object that was not a window!"},
                {"resolve conflicts", "qrc:/qml/src/gui/ResolveConflictsDialog.qml", nullptr},
                {"governance labels", "qrc:/qml/src/gui/GovernanceLabelsDialog.qml", nullptr},
                {"call", "qrc:/qml/src/gui/tray/CallNotificationDialog.qml", nullptr},
                {"edit locally", "qrc:/qml/src/gui/tray/EditFileLocallyLoadingDialog.qml", nullptr},
                {"token discovery", "qrc:/qml/src/gui/tray/EncryptionTokenDiscoveryDialog.qml", nullptr},
        };
        // Nine openers with three documents each give 27 rows.
        for (const auto &opener : openers) {
            const QString name = QString::fromLatin1(opener.name);
            QTest::addRow("%s, window", opener.name) << opener.resource << "window" << QString();
            QTest::addRow("%s, not a window", opener.name)
                    << opener.resource << "item" << QString::fromLatin1(opener.notAWindow);
            // The broken document imports a module that does not exist, and the engine's error
            // names that module, so its name serves as the expected text.
            QTest::addRow("%s, broken", opener.name) << opener.resource << "broken"
                                                     << "NoSuchModuleHere";
        }
    }
    void openers()
    {
        QFETCH(QString, resource);
        QFETCH(QString, document);
        QFETCH(QString, warning);
        // The tag, such as "call, window", serves both as the window's marker and as the choice of
        // opener. Tags differ, so a window left over from another row is not counted.
        const QString probe = QString::fromLatin1(QTest::currentDataTag());
        if (document == QLatin1String("window"))
            redirect(resource, windowDocument(probe));
        else if (document == QLatin1String("item"))
            redirect(resource,
                     "import QtQuick\nItem { property string probe: \"" + probe.toUtf8() + "\"; " + propertiesC
                             + " }\n");
        else
            redirect(resource, "import NoSuchModuleHere\nItem {}\n");

        // Set again for each row, because userStatusWindowIsShared() empties the capabilities of
        // this same account for a while, and without user status no such window opens.
        _account->state->account()->setCapabilities(
                {{QStringLiteral("user_status"), QVariantMap{{QStringLiteral("enabled"), true}}}});
        const QString file = _folder->cleanPath() + QStringLiteral("/a.txt");
        Activity call;
        // The id comes from the tag because a call is shown once: with one fixed id, the later
        // call rows would get no dialog.
        call.id = qHash(probe);
        call.subject = probe;
        // Has to exist before open() runs, since the warnings are logged during that call.
        LogCapture log;
        const std::function<void()> open = [&] {
            if (probe.startsWith(QLatin1String("activities")))
                _tray->showActivitiesWindow(0);
            else if (probe.startsWith(QLatin1String("user status")))
                _tray->showUserStatusWindow(0);
            else if (probe.startsWith(QLatin1String("file details")))
                _tray->createFileDetailsDialog(file, {});
            else if (probe.startsWith(QLatin1String("file actions")))
                _tray->createFileActionsDialog(file);
            else if (probe.startsWith(QLatin1String("resolve conflicts")))
                _tray->createResolveConflictsDialog({});
            else if (probe.startsWith(QLatin1String("governance labels")))
                _tray->createGovernanceLabelsDialog(_account->state->account(), file, QStringLiteral("7"));
            else if (probe.startsWith(QLatin1String("call")))
                _tray->createCallDialog(call, AccountStatePtr(_account->state));
            else if (probe.startsWith(QLatin1String("edit locally")))
                _tray->createEditFileLocallyLoadingDialog(QStringLiteral("a.txt"));
            else
                _tray->createEncryptionTokenDiscoveryDialog();
        };
        open();
        const bool opens = document == QLatin1String("window");
        // Counted right after the call with no waiting, so the openers have to load their
        // documents and create the window synchronously.
        QCOMPARE(probeWindows(probe).size(), opens ? 1 : 0);
        if (!warning.isEmpty())
            QVERIFY2(log.count(QtWarningMsg, warning) > 0, qPrintable(warning));
        // Run for each row, whichever opener it used. A loading dialog that the tray still held
        // would be kept on the next request, as editLocallyDialog() shows, and the new row would
        // find no window of its own.
        _tray->destroyEditFileLocallyLoadingDialog();
        _tray->destroyEncryptionTokenDiscoveryDialog();
        closeAll(probe);
        // Objects given to deleteLater() go when this event is delivered; sending it here clears
        // them before the next row starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // One activities window per account, shown again on a second request; a window of its own
    // for another account.
    void activitiesWindowIsReused()
    {
        redirect(QStringLiteral("qrc:/qml/src/gui/activity/qml/ActivitiesWindow.qml"),
                 windowDocument(QStringLiteral("activities")));
        _tray->showActivitiesWindow(0);
        const auto first = probeWindows(QStringLiteral("activities"));
        QCOMPARE(first.size(), 1);
        // Hidden, not deleted: the window stays in the list of top-level windows, so the
        // comparison below can tell reuse from a new window.
        first.first()->hide();
        _tray->showActivitiesWindow(0);
        // The lists hold pointers, so equality means the very same window object and not just one
        // of the same kind.
        QCOMPARE(probeWindows(QStringLiteral("activities")), first);
        QVERIFY(first.first()->isVisible());
        _tray->showActivitiesWindow(1);
        QCOMPARE(probeWindows(QStringLiteral("activities")).size(), 2);

        // A window that went is forgotten: the next request makes a new one.
        delete first.first();
        // One window of the second account is left at this point, so a total of 2 shows that a new
        // one was made for the first.
        _tray->showActivitiesWindow(0);
        QCOMPARE(probeWindows(QStringLiteral("activities")).size(), 2);
        closeAll(QStringLiteral("activities"));
    }

    // A search window goes as soon as it is hidden, so the next request starts afresh.
    void searchWindowIsNew()
    {
        // The search window is found through a module import, not a resource URL, so a small
        // module on the import path stands in for it and redirect() is not used.
        ScratchDir modules;
        modules.writeFile(QStringLiteral("brackwind/desktopclient/search/qmldir"),
                          "module brackwind.desktopclient.search\nSearchWindow 1.0 SearchWindow.qml\n");
        modules.writeFile(QStringLiteral("brackwind/desktopclient/search/SearchWindow.qml"),
                          windowDocument(QStringLiteral("search")));
        _tray->trayEngine()->addImportPath(modules.path());
        _tray->showSearchWindow(0);
        auto windows = probeWindows(QStringLiteral("search"));
        QCOMPARE(windows.size(), 1);
        // Becomes null when the window is destroyed, which the wait below relies on.
        QPointer<QQuickWindow> first = windows.first();
        QCOMPARE(first->property("accountId").toInt(), 0);
        // Asked for while the first window is still open, so the count has to stay at 1.
        _tray->showSearchWindow(0);
        QCOMPARE(probeWindows(QStringLiteral("search")).size(), 1);
        first->close();
        // The window is destroyed from the event loop some time after close(), hence the wait of
        // up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!first, 10000);
        _tray->showSearchWindow(0);
        QCOMPARE(probeWindows(QStringLiteral("search")).size(), 1);
        closeAll(QStringLiteral("search"));
    }

    // The user-status window is one for all accounts; an index without a user, a negative one
    // included, and a server without user status open nothing.
    void userStatusWindowIsShared()
    {
        redirect(QStringLiteral("qrc:/qml/src/gui/UserStatusWindow.qml"), windowDocument(QStringLiteral("status")));
        {
            LogCapture log;
            // With two users the valid indexes are 0 and 1, so -1 and 2 test the nearest value on
            // either side.
            _tray->showUserStatusWindow(-1);
            _tray->showUserStatusWindow(2);
            QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Invalid user index for user status window:")), 2);
        }
        // A server without user status gets no window.
        const AccountPtr account = _account->state->account();
        account->setCapabilities({});
        _tray->showUserStatusWindow(0);
        QCOMPARE(probeWindows(QStringLiteral("status")).size(), 0);
        // Given back here, as the account is shared and the requests below need user status.
        account->setCapabilities({{QStringLiteral("user_status"), QVariantMap{{QStringLiteral("enabled"), true}}}});
        _tray->showUserStatusWindow(0);
        _tray->showUserStatusWindow(1);
        // The second request, for user 1, must move the open window to that user: one window is
        // left, and its userIndex is 1, not 0.
        const auto windows = probeWindows(QStringLiteral("status"));
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first()->property("userIndex").toInt(), 1);
        closeAll(QStringLiteral("status"));
    }

    // The progress dialog for local editing keeps the file it was opened for until it is closed.
    void editLocallyDialog()
    {
        QmlWarningGuard qmlWarnings;
        _tray->createEditFileLocallyLoadingDialog(QStringLiteral("first.txt"));
        // The dialog for the first file is still open, so this request must neither replace it nor
        // add another one.
        _tray->createEditFileLocallyLoadingDialog(QStringLiteral("second.txt"));
        QList<QQuickWindow *> dialogs;
        const auto windows = QGuiApplication::topLevelWindows();
        for (auto *window : windows) {
            // The real document has no probe, so the dialog is told from other windows by having a
            // fileName property at all.
            if (window->property("fileName").isValid())
                dialogs.append(qobject_cast<QQuickWindow *>(window));
        }
        QCOMPARE(dialogs.size(), 1);
        QPointer<QQuickWindow> dialog = dialogs.first();
        QCOMPARE(dialog->property("fileName").toString(), QStringLiteral("first.txt"));
        QVERIFY(dialog->isVisible());
        _tray->destroyEditFileLocallyLoadingDialog();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 10000);
        // The same request that changed nothing above opens a dialog now, because the first one
        // has been destroyed.
        _tray->createEditFileLocallyLoadingDialog(QStringLiteral("second.txt"));
        bool found = false;
        for (auto *window : QGuiApplication::topLevelWindows())
            found = found || window->property("fileName").toString() == QLatin1String("second.txt");
        QVERIFY(found);
        _tray->destroyEditFileLocallyLoadingDialog();
        // Created and destroyed with no event loop turn in between; the line after next then
        // delivers the pending deletes before the test ends.
        _tray->createEncryptionTokenDiscoveryDialog();
        _tray->destroyEncryptionTokenDiscoveryDialog();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // An incoming call in the real dialog: an answer button for the browser link only, a decline
    // button, one dialog per call however often it is announced, and declining closes it.
    void callDialog()
    {
        QmlWarningGuard qmlWarnings;
        Activity call;
        call.id = 4711;
        call.subject = QStringLiteral("Alice is calling");
        call.varloNotificationData.conversationToken = QStringLiteral("tok3n");
        ActivityLink answer;
        // The server names the button; its markup is text.
        answer.label = QStringLiteral("<b>Answer</b>");
        answer.link = QStringLiteral("https://example.com/call/tok3n");
        answer.verb = "WEB";
        ActivityLink dismiss;
        dismiss.label = QStringLiteral("Dismiss");
        // A link with this verb gets no button of its own: the list of buttons below holds the
        // answer and "Decline", but no "Dismiss".
        dismiss.verb = "POST";
        call.links = {answer, dismiss};
        _tray->createCallDialog(call, AccountStatePtr(_account->state));
        _tray->createCallDialog(call, AccountStatePtr(_account->state));

        QList<QQuickWindow *> dialogs;
        for (auto *window : QGuiApplication::topLevelWindows()) {
            // The subject identifies the dialog, as the real document carries no probe. Other
            // windows give an empty or different text.
            if (window->property("subject").toString() == call.subject)
                dialogs.append(qobject_cast<QQuickWindow *>(window));
        }
        QCOMPARE(dialogs.size(), 1);
        QPointer<QQuickWindow> dialog = dialogs.first();
        QVERIFY(dialog->isVisible());
        // The ring tone is one of the program's resources.
        const QUrl ringtone(dialog->property("ringtonePath").toString());
        QCOMPARE(ringtone.scheme(), QStringLiteral("qrc"));
        // QFile knows resources by a leading colon and not by the qrc scheme, so qrc:/x/y.wav has
        // to be looked up as :/x/y.wav.
        QVERIFY2(QFile::exists(QLatin1Char(':') + ringtone.path()), qPrintable(ringtone.toString()));
        QStringList buttons;
        QObject *decline = nullptr;
        QList<QQuickItem *> found;
        visibleButtons(dialog->contentItem(), &found);
        for (auto *item : std::as_const(found)) {
            buttons.append(item->property("text").toString());
            // Recognized by its object name, so the click below does not depend on the button's
            // label.
            if (item->objectName() == QLatin1String("declineCall"))
                decline = item;
        }
        // Sorted to make the comparison independent of where the buttons stand; "<" comes before
        // "D", which gives the expected order.
        buttons.sort();
        QCOMPARE(buttons, QStringList({QStringLiteral("<b>Answer</b>"), QStringLiteral("Decline")}));
        QVERIFY(markupDrawers(dialog->contentItem(), QStringLiteral("<b>")).isEmpty());
        QVERIFY(decline);
        // Emits the signal through the meta-object, so neither a mouse position nor an exposed
        // window is needed.
        QVERIFY(QMetaObject::invokeMethod(decline, "clicked"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 10000);
    }

    void callDialogLongTexts_data() { ParvellTest::addLayoutDirectionRows(); }

    // A caller's long name is broken over lines, not cut, and a long answer label gives way:
    // "Decline" stays whole.
    void callDialogLongTexts()
    {
        QFETCH(Qt::LayoutDirection, direction);
        // Holds the row's layout direction for the length of the test, so it has to be set before
        // the dialog is created.
        const ParvellTest::LayoutDirectionGuard layout(direction);
        QmlWarningGuard qmlWarnings;
        Activity call;
        // A call of its own for each row: one is shown once.
        call.id = 4712 + int(direction);
        const QString name = QStringLiteral("Maximilianetheodorawilhelminavonundzulongname");
        // The second QString argument is repeated as often as the direction's value says: none for
        // left to right (0), one "!" for right to left (1). The subjects thus differ, and the
        // search below cannot pick the other row's dialog.
        call.subject = name + QStringLiteral(" is calling") + QString(int(direction), QLatin1Char('!'));
        call.varloNotificationData.conversationToken = QStringLiteral("l0ng%1").arg(int(direction));
        ActivityLink answer;
        answer.label = QStringLiteral("Answer the call in the browser window");
        answer.link = QStringLiteral("https://example.com/call/l0ng");
        answer.verb = "WEB";
        call.links = {answer};
        _tray->createCallDialog(call, AccountStatePtr(_account->state));
        QPointer<QQuickWindow> dialog;
        for (auto *window : QGuiApplication::topLevelWindows()) {
            if (window->property("subject").toString() == call.subject)
                dialog = qobject_cast<QQuickWindow *>(window);
        }
        QVERIFY(dialog);
        // A failing check returns from the function at once; the guard closes the dialog on that
        // path too. It refers to the pointer declared above it, which outlives it.
        const auto closeDialog = qScopeGuard([&dialog] {
            if (dialog)
                dialog->close();
        });
        // Sizes and line breaks are read below, and they are settled only once the window has been
        // laid out and shown.
        QVERIFY(waitForWindowExposed(dialog.data()));
        QList<QQuickItem *> texts;
        collectItems(
                dialog->contentItem(),
                [](QQuickItem *item) { return item->inherits("QQuickText") && item->isVisible(); }, texts);
        QQuickItem *subject = nullptr;
        QQuickItem *declineLabel = nullptr;
        for (QQuickItem *text : std::as_const(texts)) {
            const QString shown = text->property("text").toString();
            if (shown == call.subject)
                subject = text;
            else if (shown == QLatin1String("Decline"))
                declineLabel = text;
        }
        QVERIFY(subject && declineLabel);
        // Every character of the name shows: the long word goes on over the next line.
        QVERIFY2(subject->property("contentWidth").toReal() <= subject->width() + 0.5
                         && !subject->property("truncated").toBool(),
                 qPrintable(QStringLiteral("%1 wide in %2")
                                    .arg(subject->property("contentWidth").toReal())
                                    .arg(subject->width())));
        // A name on one line would mean that it was shortened or that the dialog grew with it, and
        // then the line break would not be tested.
        QVERIFY(subject->property("lineCount").toInt() >= 2);
        QVERIFY(!declineLabel->property("truncated").toBool());
        auto *decline = dialog->findChild<QQuickItem *>(QStringLiteral("declineCall"));
        QVERIFY(decline);
        // The button's rectangle is put into window coordinates, so contains() fails as soon as
        // any edge of it sticks out of the dialog.
        const QRectF declineRect = decline->mapRectToScene(QRectF(0, 0, decline->width(), decline->height()));
        QVERIFY(QRectF(0, 0, dialog->width(), dialog->height()).contains(declineRect));
    }
};

// Supplies main() and runs the private slots as tests. The class is defined in a source file, so
// its moc output has to be included after it.
QTEST_MAIN(TestTrayWindows)
#include "testtraywindows.moc"

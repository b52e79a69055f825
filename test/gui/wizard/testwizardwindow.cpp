/*
 * Drives the account wizard's QML with synthetic mouse and key events and compares what it shows
 * with the state of a real AccountWizardController. A test gets its window either whole, from
 * wizardWindow() or windowOnStep(), or as a single view pasted into a small host window by host().
 * Both ways pass in the controller that init() made, and steps that need a server talk to a
 * loopback TestServer whose answers are set before the login starts. Theme, browser opener and
 * default TLS configuration are process-wide, so they are put back after use, and cleanup() takes
 * the objects down in a fixed order, QML first.
 */
#include "accountwizardcontroller.h"
#include "clientcertificates.h"
#include "guiutility.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"
#include "testcertificates.h"
#include "theme.h"
#include "waitfor.h"
#include "wizardqmltestutil.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QtQuickTest/quicktest.h>

using namespace HKV;
using namespace ParvellTest;

namespace {

const QUrl windowUrlC(QStringLiteral("qrc:/qml/src/gui/wizard/qml/AccountWizardWindow.qml"));

// Null counts as not shown, so a negated check also passes for an object that was not found.
// Callers that expect something hidden verify the pointer first.
bool isShown(QObject *object)
{
    return object && object->property("visible").toBool();
}

} // namespace

class TestWizardWindow : public QObject
{
    Q_OBJECT

    WizardQmlFixture _qml;
    // Made before the controller and reset last, so its lifetime spans both the loading and the
    // teardown of the QML.
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;
    // Some tests replace this controller after changing the theme. They do so before a window is
    // loaded, because a window keeps a plain pointer to it.
    std::unique_ptr<AccountWizardController> _controller;
    std::unique_ptr<TestServer::Server> _server;

    // Initial properties for the root object. The map carries a raw pointer and takes no
    // ownership, so _controller has to outlive whatever was created with it; cleanup() clears _qml
    // first for that reason.
    QVariantMap withController()
    {
        return {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(_controller.get())}};
    }

    // The wizard's window, shown and active.
    QQuickWindow *wizardWindow()
    {
        // The cast gives null both when loading failed and when the root object is not a window,
        // so callers need a single check.
        auto *window = qobject_cast<QQuickWindow *>(_qml.load(windowUrlC, withController()));
        if (!window)
            return nullptr;
        window->show();
        // Tests go on to send keys and to check active focus, so the window is handed out only
        // once it is active. A platform that refuses activation gives null here, not a puzzling
        // focus failure later.
        window->requestActivate();
        if (!ParvellTest::waitForWindowActive(window))
            return nullptr;
        return window;
    }

    // One view of the wizard in a styled window of its own, which hands it the controller.
    QQuickWindow *host(const QByteArray &view)
    {
        // The view's text is placed inside the window's braces, so it can refer to the id host,
        // and host.controller is how it reaches the controller. The property is required, so
        // creation depends on withController() supplying it. The closing brace stands on its own
        // line, so the view's text needs no particular ending.
        auto *window = qobject_cast<QQuickWindow *>(
                _qml.create("import QtQuick\nimport Style\nimport \"../..\"\n"
                            "WizardStyledWindow { id: host; width: 720; height: 520; visible: true\n"
                            "  required property QtObject controller\n"
                                    + view + "\n}",
                            withController()));
        // A window that could not be created skips the wait and is returned as null, like one that
        // is not exposed in time.
        if (window && !ParvellTest::waitForWindowExposed(window))
            return nullptr;
        return window;
    }

    // The wizard's window on the step the test server's answers lead to, reached as the user
    // does: the address typed and "Log in" pressed; with a password the credentials too.
    QQuickWindow *windowOnStep(AccountWizardController::Step step)
    {
        // A start page that asks for a password: the password login.
        _server->faults.addChallenge("GET", QStringLiteral("/"));
        // The challenge is registered before the window exists, because the answer to the first
        // request decides between password login and browser login.
        QQuickWindow *window = wizardWindow();
        if (!window)
            return nullptr;
        type(window, item(window, "serverAddressField"), _server->loopbackUrl().toString().toUtf8());
        click(window, item(window, "serverLoginButton"));
        // Whatever the target, the password step has to come first. For BasicAuthStep the function
        // ends here with the window; for SyncOptionsStep it goes on to send the credentials and
        // waits again. If the password step was not reached, the comparison with the current step
        // gives null unless the wizard already stands on the wanted one.
        if (!reaches(AccountWizardController::BasicAuthStep) || step == AccountWizardController::BasicAuthStep)
            return step == _controller->currentStep() ? window : nullptr;
        type(window, item(window, "basicAuthUserField"), "alice");
        type(window, item(window, "basicAuthPasswordField"), "secret");
        click(window, item(window, "mainButton"));
        return reaches(step) ? window : nullptr;
    }

    // The server's start page answers without a login, as one with browser login does.
    void offerBrowserLogin() { _server->faults.addStatus("GET", QStringLiteral("/"), 200, "<html>Log in</html>"); }

    // Being on the step is not enough: the controller must also have stopped being busy, or a test
    // would act while a request is still running. After 20 seconds it gives up and logs the actual
    // step and the error text, which the bare false in the caller's QVERIFY would not tell.
    bool reaches(AccountWizardController::Step step)
    {
        // qWaitFor keeps the event loop running between checks, which the controller's network
        // replies need to arrive.
        const bool reached
                = QTest::qWaitFor([&] { return _controller->currentStep() == step && !_controller->busy(); }, 20000);
        if (!reached)
            qWarning() << "on step" << _controller->currentStep() << "with" << _controller->errorText();
        return reached;
    }

    // The window as drawn, which must not be blank; tools/screenshots.sh keeps it as a PNG file
    // in the folder PARVELL_SCREENSHOT_DIR names.
    static QImage picture(QQuickWindow *window, const char *name)
    {
        // Pending layout work is finished before the grab, so the image does not show items at
        // their old places.
        if (!QQuickTest::qWaitForPolish(window))
            return {};
        // A failed grab gives an image without pixels. The loops below then collect no colours,
        // and it is rejected like a blank window.
        const QImage shot = window->grabWindow();
        QSet<QRgb> colours;
        // Every second pixel in both directions is enough to count colours and reads a quarter of
        // the image: for 720 by 420 pixels that is 360 * 210 = 75600 samples instead of 302400.
        for (int y = 0; y < shot.height(); y += 2) {
            for (int x = 0; x < shot.width(); x += 2)
                colours.insert(shot.pixel(x, y));
        }
        // The background, texts and fields: a blank or half-made window has a few colours only.
        if (colours.size() <= 10) {
            qWarning() << name << "is blank:" << colours.size() << "colours";
            return {};
        }
        // Unset and empty are the same here, and then no file is written. With a folder, the name
        // "server" becomes wizard-server.png, so names have to differ between tests or one picture
        // replaces another.
        const QByteArray folder = qgetenv("PARVELL_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            shot.save(QDir(QString::fromLocal8Bit(folder))
                              .filePath(QStringLiteral("wizard-%1.png").arg(QLatin1String(name))));
        return shot;
    }

    // In Qt Quick an item's visual parent and its QObject parent can differ, so a name not found
    // through child() is looked for again from the window's content item. The result can be null,
    // and it belongs to the QML, so it must not be kept once a page has been replaced.
    static QQuickItem *item(QQuickWindow *window, const char *name)
    {
        const QString objectName = QString::fromLatin1(name);
        if (auto *found = WizardQmlFixture::child<QQuickItem>(window, objectName))
            return found;
        return WizardQmlFixture::itemNamed(window->contentItem(), objectName);
    }

private Q_SLOTS:
    // Runs once before the first test, since the QML imports need the types registered before
    // anything is loaded.
    void initTestCase() { WizardQmlFixture::registerTypes(); }
    void init()
    {
        // Each test and each data row gets new objects, so a step, address or proxy setting left
        // by one cannot reach the next.
        _qmlWarnings = std::make_unique<QmlWarningGuard>();
        _controller = std::make_unique<AccountWizardController>();
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->startLoopback());
    }
    void cleanup()
    {
        // Back to the theme without a fixed server.
        Theme::instance()->setOverrideServerUrl(QString());
        // The theme is a singleton that outlives the test. Left forced, the address would be
        // picked up by the controller the next init() makes.
        Theme::instance()->setForceOverrideServerUrl(false);
        Theme::instance()->setStartLoginFlowAutomatically(false);
        // browserLoginStep() installs an opener that holds a reference to a local list. That list
        // is gone by now, so the opener must not stay behind.
        Utility::setBrowserOpener({});
        // The order matters: the window goes while the controller it points to still exists, then
        // the controller, then objects waiting for deferred deletion, and the server only after
        // its clients.
        _qml.clear();
        _controller.reset();
        NetworkTest::flushDeferredDeletes();
        _server.reset();
        _qmlWarnings.reset();
    }

    // Every page, footer and dialog is made against a real controller without a warning.
    void viewLoads_data()
    {
        // The view column holds QML source, not a file name: the type name followed by one of the
        // two bodies below, for example "ServerPage { id: view; ... }".
        QTest::addColumn<QByteArray>("view");
        QTest::addColumn<QByteArray>("shown");
        const QByteArray page
                = " { id: view; objectName: \"view\"; anchors.fill: parent; controller: host.controller }";
        // Dialogs are popups, which stay closed until opened and have no anchors.fill. They are
        // centred instead and open themselves on completion, or the visibility check in
        // viewLoads() would wait in vain.
        const QByteArray dialog = " { id: view; objectName: \"view\"; controller: host.controller; anchors.centerIn: "
                                  "parent; Component.onCompleted: open() }";
        for (const char *name :
             {"ServerPage", "BrowserAuthPage", "BasicAuthPage", "SyncOptionsPage", "BrowserAuthFooter"})
            QTest::newRow(name) << QByteArray(name) + page << QByteArray("view");
        for (const char *name : {"AdvancedOptionsDialog", "ProxySettingsDialog", "ClientCertificateDialog"})
            QTest::newRow(name) << QByteArray(name) + dialog << QByteArray("view");
    }
    void viewLoads()
    {
        QFETCH(QByteArray, view);
        QQuickWindow *window = host(view);
        QVERIFY(window);
        // Looked up as a plain QObject because a Qt Quick popup is not an item; item() would not
        // find the dialogs of this table.
        QObject *shown = WizardQmlFixture::child(window, QStringLiteral("view"));
        QVERIFY(shown);
        // Sizes come from layouts and, for dialogs, from opening, so they may still be zero right
        // after the window is exposed.
        QTRY_VERIFY(shown->property("width").toReal() > 0 && shown->property("height").toReal() > 0);
        QTRY_VERIFY(isShown(shown));
        WizardQmlFixture::verifyImagesLoaded(window->contentItem());
        // The labels of texts from the controller (named ones) never read markup.
        for (QQuickItem *text : WizardQmlFixture::items(window->contentItem(), "textFormat")) {
            // The object name is what marks a text for this check. Naming a label that is meant to
            // show rich text therefore makes the test fail, while unnamed labels may use any
            // format.
            if (!text->objectName().isEmpty())
                QVERIFY2(text->property("textFormat").toInt() == Qt::PlainText, qPrintable(text->objectName()));
        }
    }

    void wizardWindowLoads()
    {
        QQuickWindow *window = wizardWindow();
        QVERIFY(window);
        // 720 by 420 is the size for the address and credentials steps; syncOptionsStep() checks
        // that the height becomes 520 there and returns to 420.
        QCOMPARE(window->width(), 720);
        QCOMPARE(window->minimumWidth(), 720);
        QCOMPARE(window->height(), 420);
        QCOMPARE(window->title(), QString());
        QVERIFY(window->flags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!window->flags().testFlag(Qt::WindowMaximizeButtonHint));
        // The address can be typed at once.
        QTRY_VERIFY(item(window, "serverAddressField")->hasActiveFocus());
        WizardQmlFixture::verifyImagesLoaded(window->contentItem());
        const QImage shot = picture(window, "server");
        // A pixel near the corner stands for the background. A rejected picture is a null image
        // and has no white pixel to offer, so that failure shows up here as well.
        QCOMPARE(QColor(shot.pixel(2, 2)), QColor(QStringLiteral("#ffffff")));
    }

    // The close button, Escape and Ctrl+W all cancel the run, once.
    void closingCancels_data()
    {
        // The value only selects a branch in closingCancels(), where anything but "close" and
        // "escape" means Ctrl+W. A new row needs its own branch there.
        QTest::addColumn<QString>("how");
        QTest::newRow("close") << "close";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Ctrl+W") << "ctrl+w";
    }
    void closingCancels()
    {
        QFETCH(QString, how);
        QQuickWindow *window = wizardWindow();
        QVERIFY(window);
        // The spy is set up before the window is closed, as it records only signals emitted after
        // its creation.
        QSignalSpy finished(_controller.get(), &AccountWizardController::finished);
        if (how == QLatin1String("close"))
            window->close();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(window, Qt::Key_Escape);
        else
            QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        // Cancelling ends the run with the value 0, the same value the browser page's "Cancel"
        // gives in browserLoginStep().
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 0);
        QTRY_VERIFY(!window->isVisible());
        // Closing the window cancels the controller, and the controller's end closes the window.
        // Letting queued events run after the window is gone would reveal a second round of this,
        // which the first count alone could miss.
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
    }

    void noCancelAfterFinish()
    {
        QQuickWindow *window = wizardWindow();
        QVERIFY(window);
        QSignalSpy finished(_controller.get(), &AccountWizardController::finished);
        // Here the controller ends first, without the window being touched, so this covers the
        // opposite direction to closingCancels(). The signal is emitted within the call, hence the
        // plain comparison.
        _controller->cancel();
        QCOMPARE(finished.size(), 1);
        // The controller's end closes the window.
        QTRY_VERIFY(!window->isVisible());
        QVERIFY(window->property("controllerFinished").toBool());

        // The finished window is shown once more and closed by hand. With controllerFinished set,
        // this close must not cancel again, so the count stays at 1.
        window->show();
        QVERIFY(ParvellTest::waitForWindowExposed(window));
        window->close();
        QTRY_VERIFY(!window->isVisible());
        QCOMPARE(finished.size(), 1);
    }

    // The theme hides sign-up and self-hosting: the proxy button is the footer's only entry, and
    // the page has its own "Log in".
    void serverStepFooter()
    {
        QQuickWindow *window = wizardWindow();
        QVERIFY(window);
        // These items must exist and be invisible. Existence is checked on its own below, so that
        // a renamed button is reported by name and does not count as hidden. isVisible() also
        // takes hidden parents into account.
        const char *hidden[] = {"browserAuthFooter", "backButton",     "laterButton",  "advancedButton",
                                "signupButton",      "selfHostButton", "footerFiller", "mainButton"};
        for (const char *name : hidden) {
            QQuickItem *footerItem = item(window, name);
            QVERIFY2(footerItem, name);
            QVERIFY2(!footerItem->isVisible(), name);
        }
        QQuickItem *proxy = item(window, "proxyButton");
        QVERIFY(proxy && proxy->isVisible());
        QQuickItem *login = item(window, "serverLoginButton");
        QVERIFY(login && login->isVisible() && login->isEnabled());

        QObject *dialog = WizardQmlFixture::child(window, QStringLiteral("proxySettingsDialog"));
        QVERIFY(dialog);
        QVERIFY(!isShown(dialog));
        // Emits the button's signal directly, without a mouse event, so this checks what the
        // button is connected to and not whether it can be hit. openProxyDialog() covers the real
        // click.
        QVERIFY(QMetaObject::invokeMethod(proxy, "clicked"));
        QTRY_VERIFY(isShown(dialog));
    }

    // What the user types is the controller's address.
    void addressField()
    {
        QQuickWindow *window = wizardWindow();
        QVERIFY(window);
        QQuickItem *field = item(window, "serverAddressField");
        QVERIFY(field);
        // The key events go to the window, which passes them to the item with active focus, so the
        // field has to have it before typing starts.
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        for (const char c : QByteArrayLiteral("cloud.example.org"))
            QTest::keyClick(window, c);
        // The binding runs in both directions. Typing must reach the controller without a
        // confirming key, and the setter below must reach the field even though the user has
        // already edited it.
        QCOMPARE(_controller->serverUrl(), QStringLiteral("cloud.example.org"));
        // And what the controller holds is shown.
        _controller->setServerUrl(QStringLiteral("https://cloud.example.org"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("https://cloud.example.org"));
    }

    // A fixed server list replaces the address field; choosing an entry picks its server.
    void fixedServerList()
    {
        // A JSON list of two servers, forced by the theme, is what makes the wizard ask for a
        // choice. The markup in the first name is there for the check that names are shown
        // literally.
        Theme::instance()->setOverrideServerUrl(
                QStringLiteral("[{\"name\": \"Home <b>cloud</b>\", \"url\": \"https://home.example.org\"},"
                               " {\"name\": \"Work\", \"url\": \"https://work.example.org\"}]"));
        Theme::instance()->setForceOverrideServerUrl(true);
        // The controller from init() was made under the old theme, so a new one is needed after
        // the change. No window is loaded yet, so nothing points to the one destroyed here.
        _controller = std::make_unique<AccountWizardController>();
        QVERIFY(_controller->overrideServerSelectionRequired());
        QQuickWindow *window = wizardWindow();
        QVERIFY(window);
        QVERIFY(!item(window, "serverAddressField")->isVisible());
        QQuickItem *selector = item(window, "serverSelector");
        QVERIFY(selector && selector->isVisible());
        QCOMPARE(selector->property("count").toInt(), 2);

        click(window, selector);
        auto *popup = selector->property("popup").value<QObject *>();
        // A popup counts as opened only when its opening transition is over. Clicking an entry
        // before that could hit a place the entry has not reached yet.
        QTRY_VERIFY(popup->property("opened").toBool());
        auto *list = popup->property("contentItem").value<QQuickItem *>();
        // The list entries are recognised by having a "highlighted" property. They are created
        // with the popup, so the test waits until both are there before it collects them.
        QTRY_COMPARE(WizardQmlFixture::items(list, "highlighted").size(), 2);
        QList<QQuickItem *> entries = WizardQmlFixture::items(list, "highlighted");
        // The order in the item tree need not be the order on screen. After sorting by position,
        // entry 0 is the first server and entry 1 is "Work", which matches the index expected from
        // the controller.
        std::sort(entries.begin(), entries.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        // Names are shown as they are written.
        QCOMPARE(entries.at(0)->property("text").toString(), QStringLiteral("Home <b>cloud</b>"));
        click(window, entries.at(1));
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(_controller->overrideServerIndex(), 1);
        QCOMPARE(_controller->serverUrl(), QStringLiteral("https://work.example.org"));
        QCOMPARE(selector->property("displayText").toString(), QStringLiteral("Work"));
    }

    // A forced server with the automatic start is checked once, without a click.
    void startsLoginFlowAutomatically()
    {
        Theme::instance()->setOverrideServerUrl(_server->loopbackUrl().toString());
        Theme::instance()->setForceOverrideServerUrl(true);
        Theme::instance()->setStartLoginFlowAutomatically(true);
        // Reports success without starting a browser on the machine that runs the test.
        Utility::setBrowserOpener([](const QUrl &) { return true; });
        offerBrowserLogin();
        // Made after the three theme settings and after the server's answer is in place, because
        // the check may start as soon as the window is there.
        _controller = std::make_unique<AccountWizardController>();
        QVERIFY(_controller->startLoginFlowAutomatically());
        QQuickWindow *window = wizardWindow();
        QVERIFY(window);
        QVERIFY(reaches(AccountWizardController::BrowserAuthStep));
        // One request for status.php shows that the automatic start did not run twice, for
        // instance once for the window and once for the page.
        QCOMPARE(_server->log.count("GET", QStringLiteral("status.php")), 1);
        // By now the server page may be gone altogether or merely hidden; either will do.
        QVERIFY(!item(window, "serverAddressField") || !item(window, "serverAddressField")->isVisible());
    }

    // The browser login's page and footer: the link once the server made one, copied or opened
    // again; "Cancel" ends the run.
    void browserLoginStep()
    {
        QList<QUrl> opened;
        // The links are recorded instead of opened. Returning true tells the caller that the
        // browser was started.
        Utility::setBrowserOpener([&](const QUrl &url) {
            opened.append(url);
            return true;
        });
        offerBrowserLogin();
        QQuickWindow *window = wizardWindow();
        QVERIFY(window);
        type(window, item(window, "serverAddressField"), _server->loopbackUrl().toString().toUtf8());
        // Return in the address field has to do the same as the "Log in" button, which
        // windowOnStep() clicks.
        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY(reaches(AccountWizardController::BrowserAuthStep));
        QTRY_VERIFY(item(window, "browserAuthTitle"));
        QVERIFY(item(window, "browserAuthFooter")->isVisible());
        for (const char *name : {"backButton", "mainButton", "proxyButton"})
            QVERIFY2(!item(window, name)->isVisible(), name);
        // The step can be reached before the server has delivered the link. The first opening then
        // happens by itself, so the count is 1 before any button is pressed.
        QTRY_VERIFY(!_controller->loginUrl().isEmpty());
        QTRY_COMPARE(opened.size(), 1);

        QQuickItem *copy = item(window, "copyLinkButton");
        QQuickItem *open = item(window, "openBrowserButton");
        QQuickItem *cancel = item(window, "browserAuthCancelButton");
        QTRY_VERIFY(copy->isEnabled());
        QCOMPARE(open->property("shownText").toString(), QStringLiteral("Open \u2197"));
        // The widths are set by the layout, so they can be compared only after it has run.
        QVERIFY(QQuickTest::qWaitForPolish(window));
        // Equal shares, up to the layout's rounding.
        QVERIFY2(qAbs(copy->width() - open->width()) <= 1 && qAbs(cancel->width() - open->width()) <= 1,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(cancel->width()).arg(copy->width()).arg(open->width())));

        QVERIFY(!picture(window, "browser-login").isNull());
        click(window, copy);
        // Compared with the controller's link and not a fixed text, because the server makes the
        // link during the run.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), _controller->loginUrl().toString());
        click(window, open);
        QTRY_COMPARE(opened.size(), 2);

        QSignalSpy finished(_controller.get(), &AccountWizardController::finished);
        click(window, cancel);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 0);
        QTRY_VERIFY(!window->isVisible());
    }

    void syncOptionsServerLabel_data()
    {
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("shown");
        QTest::newRow("https and a trailing slash") << "https://cloud.example.org/"
                                                    << "cloud.example.org";
        QTest::newRow("http with port and path") << "http://host:8080/sub/"
                                                 << "host:8080/sub";
        QTest::newRow("one trailing slash only") << "https://host//"
                                                 << "host/";
        QTest::newRow("another scheme stays") << "ftp://host"
                                              << "ftp://host";
    }
    void syncOptionsServerLabel()
    {
        QFETCH(QString, serverUrl);
        QFETCH(QString, shown);
        _controller->setServerUrl(serverUrl);
        QQuickWindow *window = host("SyncOptionsPage { anchors.fill: parent; controller: host.controller }");
        QVERIFY(window);
        QQuickItem *label = item(window, "serverLabel");
        QVERIFY(label);
        QCOMPARE(label->property("text").toString(), shown);
    }

    // No display name yet: a placeholder circle without a letter.
    void avatarWithoutName()
    {
        // Nobody has logged in to this fresh controller, so there is neither a name nor a picture.
        // syncOptionsStep() covers the case with a name, where the placeholder carries its first
        // letter.
        QQuickWindow *window = host("SyncOptionsPage { anchors.fill: parent; controller: host.controller }");
        QVERIFY(window);
        QQuickItem *placeholder = item(window, "avatarPlaceholder");
        QQuickItem *initial = item(window, "avatarInitial");
        QVERIFY(placeholder && initial);
        QVERIFY(placeholder->isVisible());
        QCOMPARE(initial->property("text").toString(), QString());
        QVERIFY(!item(window, "avatarImage")->isVisible());
    }

    // The chosen folder is shown as it is named; a folder that is not empty is refused in the
    // error colour.
    void localFolderChoice_data()
    {
        // An empty error text means that the folder is accepted. localFolderChoice() derives the
        // label's visibility and the border colour from it as well.
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty folder") << "Sync" << false << "";
        // The slash in the closing tag makes this two nested folders. The label shows the whole
        // path, so both tags still stand complete in the text under test.
        QTest::newRow("markup in the name") << "<b>Sync</b> &amp;" << false << "";
        QTest::newRow("folder with a file") << "Full" << true << "Please choose an empty local sync folder.";
    }
    void localFolderChoice()
    {
        QFETCH(QString, folderName);
        QFETCH(bool, withFile);
        QFETCH(QString, error);
        ScratchDir scratch;
        const QString folder = scratch.mkpath(folderName);
        if (withFile)
            scratch.writeFile(folderName + QStringLiteral("/notes.txt"), "kept");
        int asked = 0;
        // Stands in for the system's folder dialog and answers within the call, so the results can
        // be compared without waiting. The lambda refers to locals of this test and is therefore
        // usable only while the test runs.
        _controller->setDirectoryChooser([&](const QString &, const QString &, auto done) {
            ++asked;
            done(folder, QByteArray());
        });
        QQuickWindow *window = host("SyncOptionsPage { anchors.fill: parent; controller: host.controller }");
        QVERIFY(window);
        QQuickItem *choose = item(window, "chooseLocalFolderButton");
        QVERIFY(choose && choose->isVisible() && choose->isEnabled());
        QVERIFY(QMetaObject::invokeMethod(choose, "clicked"));
        // Exactly one question per click; a button connected twice would ask for a folder twice.
        QCOMPARE(asked, 1);

        QQuickItem *label = item(window, "localFolderLabel");
        // The label uses the platform's separators while the scratch path uses slashes, so the
        // expected text is converted first.
        QCOMPARE(label->property("text").toString(), QDir::toNativeSeparators(folder));
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        QQuickItem *errorLabel = item(window, "localFolderError");
        QCOMPARE(errorLabel->property("text").toString(), error);
        QCOMPARE(errorLabel->isVisible(), !error.isEmpty());
        // The expected colours are read from the Style object the window itself uses, so a change
        // of the palette does not break this test; mixing up the two border roles does.
        QObject *style = WizardQmlFixture::evaluate(window, QStringLiteral("Style")).value<QObject *>();
        QVERIFY(style);
        // The border is a grouped property: first the border object is fetched, then the colour
        // from it.
        const QColor border = item(window, "localFolderBox")
                                      ->property("border")
                                      .value<QObject *>()
                                      ->property("color")
                                      .value<QColor>();
        QCOMPARE(border, style->property(error.isEmpty() ? "wizardRowBorder" : "wizardErrorBorder").value<QColor>());
        // The room left on the folder's disk is told either way.
        QVERIFY(item(window, "freeSpaceLabel")->isVisible());
    }

    // A row reacts only while enabled; its mark shows the choice only then.
    void optionRow_data()
    {
        // dotShown is true only for enabled and selected together. The fourth combination,
        // disabled and not selected, has no row.
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("dotShown");
        QTest::newRow("enabled") << true << false << false;
        QTest::newRow("enabled and selected") << true << true << true;
        QTest::newRow("disabled and selected") << false << true << false;
    }
    void optionRow()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, selected);
        QFETCH(bool, dotShown);
        // The two flags are written into the QML source as words, for example "enabled: true;
        // selected: false }", where the last brace closes the row. The clicks property is added to
        // this instance so that emitted clicks can be counted from outside.
        QQuickWindow *window = host(
                QByteArray("OptionRow { id: view; objectName: \"view\"; x: 20; y: 20; width: 400\n"
                           "  property int clicks: 0; onClicked: ++clicks\n"
                           "  title: \"Synchronize everything\"; description: \"Will require local storage\"\n")
                + "  enabled: " + (enabled ? "true" : "false") + "; selected: " + (selected ? "true" : "false") + " }");
        QVERIFY(window);
        QQuickItem *row = item(window, "view");
        QVERIFY(row);
        QCOMPARE(item(window, "radioDot")->isVisible(), dotShown);
        // The row must stay at least 56 high, whatever its texts need.
        QVERIFY(row->height() >= 56);
        // A real mouse event is sent here, because invoking the signal would reach a disabled row
        // too and the last row of the table would prove nothing.
        QTest::mouseClick(window, Qt::LeftButton, {},
                          row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QCOMPARE(row->property("clicks").toInt(), enabled ? 1 : 0);
    }

    // Virtual files are offered only where they can be used; choosing them is the controller's
    // mode.
    void virtualFilesOption()
    {
        QQuickWindow *window = host("SyncOptionsPage { anchors.fill: parent; controller: host.controller }");
        QVERIFY(window);
        QQuickItem *virtualFiles = item(window, "virtualFilesOption");
        QQuickItem *everything = item(window, "syncEverythingOption");
        QVERIFY(virtualFiles && everything);
        // Whether virtual files can be used depends on the machine, so visibility is compared with
        // the controller's answer. Where they cannot be used, the test ends after checking the
        // default choice.
        QCOMPARE(virtualFiles->isVisible(), _controller->canUseVirtualFiles());
        QVERIFY(everything->property("selected").toBool());
        QCOMPARE(everything->property("description").toString(), _controller->syncEverythingDescription());
        if (!_controller->canUseVirtualFiles())
            return;
        QCOMPARE(virtualFiles->property("title").toString(), QStringLiteral("Virtual files (beta)"));
        QTest::mouseClick(
                window, Qt::LeftButton, {},
                virtualFiles->mapToScene(QPointF(virtualFiles->width() / 2, virtualFiles->height() / 2)).toPoint());
        // The two options exclude each other: one click has to change the mode, select this row
        // and deselect the other.
        QCOMPARE(_controller->syncMode(), AccountWizardController::VirtualFiles);
        QVERIFY(virtualFiles->property("selected").toBool());
        QVERIFY(!everything->property("selected").toBool());
    }

    void secureConnectionDialog_data()
    {
        QTest::addColumn<bool>("retryHttpOnly");
        QTest::addColumn<QString>("text");
        // The flag decides two things that have to agree: whether the button for continuing
        // without encryption is shown, and whether the text mentions that way.
        QTest::newRow("certificate only")
                << false << "The secure connection failed. You can add a client certificate and try again.";
        QTest::newRow("retry without encryption")
                << true
                << "The secure connection failed. You can retry without encryption, or add a client certificate and "
                   "try again.";
    }
    void secureConnectionDialog()
    {
        QFETCH(bool, retryHttpOnly);
        QFETCH(QString, text);
        QQuickWindow *window = wizardWindow();
        QVERIFY(window);
        QObject *dialog = WizardQmlFixture::child(window, QStringLiteral("secureConnectionFailureDialog"));
        QVERIFY(dialog);
        // The signal is emitted by the test itself, so both forms of the dialog can be shown
        // without a server whose connection fails in the right way.
        Q_EMIT _controller->secureConnectionFailed(QStringLiteral("<b>cloud</b>.example.org"), retryHttpOnly);
        QTRY_VERIFY(isShown(dialog));
        // The host is shown as it is, never as markup.
        QCOMPARE(item(window, "secureConnectionTitle")->property("text").toString(),
                 QStringLiteral("Connect to <b>cloud</b>.example.org?"));
        QCOMPARE(item(window, "secureConnectionTitle")->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(item(window, "secureConnectionText")->property("text").toString(), text);
        QQuickItem *withoutTls = item(window, "withoutTlsButton");
        QQuickItem *cancel = item(window, "secureCancelButton");
        QQuickItem *certificate = item(window, "certificateButton");
        QVERIFY(withoutTls && cancel && certificate);
        QCOMPARE(withoutTls->isVisible(), retryHttpOnly);
        // One width for the buttons shown.
        QTRY_COMPARE(cancel->width(), certificate->width());
        if (retryHttpOnly)
            QCOMPARE(withoutTls->width(), certificate->width());

        QVERIFY(QMetaObject::invokeMethod(cancel, "clicked"));
        QTRY_VERIFY(!isShown(dialog));
    }

    // The proxy dialog, opened from the server page's footer as the user does.
    QQuickWindow *openProxyDialog(QObject **dialog)
    {
        // This helper and the three below stand among the private slots, but QtTest runs only
        // slots without parameters as tests, so they are not taken for one. Keep at least one
        // parameter when changing them.
        QQuickWindow *window = wizardWindow();
        if (!window)
            return nullptr;
        *dialog = WizardQmlFixture::child(window, QStringLiteral("proxySettingsDialog"));
        QQuickItem *proxy = item(window, "proxyButton");
        if (!*dialog || !proxy)
            return nullptr;
        click(window, proxy);
        // Opened alone is not enough: the height may still be changing, which moves the buttons at
        // the bottom away from where a click would go.
        if (!QTest::qWaitFor([&] { return (*dialog)->property("opened").toBool(); }) || !settled(*dialog))
            return nullptr;
        return window;
    }

    // The dialog's height follows its content in an animation: clicks wait for the layouts and
    // then for the animation's end.
    static bool settled(QObject *dialog)
    {
        auto *overlay = dialog->property("parent").value<QQuickItem *>();
        // The layouts come first, because implicitHeight is right only after they have run.
        // Waiting on the height alone could succeed at once against the old value.
        if (!QQuickTest::qWaitForPolish(overlay->window()))
            return false;
        return QTest::qWaitFor([dialog] {
            // This repeats the height the dialog is expected to take: its content's height, but at
            // most the parent's height less a margin of 12 above and below. In a parent of 420,
            // content of 300 gives 300 and content of 500 gives 396. If the dialog's own formula
            // changes, this one has to follow, or the wait runs into its timeout.
            const qreal target = std::min(dialog->property("implicitHeight").toReal(),
                                          dialog->property("parent").value<QQuickItem *>()->height() - 2 * 12);
            return qAbs(dialog->property("height").toReal() - target) < 0.5;
        });
    }

    // As a user does, the list of fields is scrolled to the target first.
    static void click(QQuickWindow *window, QQuickItem *target)
    {
        // Goes up through the visual parents and scrolls each scrolling area on the way, so that a
        // target inside nested ones comes into view too. The target must not be null.
        for (QQuickItem *view = target->parentItem(); view; view = view->parentItem()) {
            if (!view->inherits("QQuickFlickable"))
                continue;
            auto *content = view->property("contentItem").value<QQuickItem *>();
            // Measured within the scrolled content, so the value does not depend on how far the
            // view is scrolled at the moment.
            const qreal top = target->mapToItem(content, QPointF()).y();
            // Content smaller than the view would give a negative range, and std::clamp needs an
            // upper bound that is not below the lower one.
            const qreal range = std::max(0.0, view->property("contentHeight").toReal() - view->height());
            // Puts the target in the middle of the view as far as the range allows. With a view of
            // 200, content of 500 and a target of 40 at 300, the position is 300 - 80 = 220,
            // within 0 to 300. A target at 10 would give -70 and becomes 0.
            view->setProperty("contentY", std::clamp(top - (view->height() - target->height()) / 2, 0.0, range));
        }
        // The point is mapped after the scrolling, which has just moved the target within the
        // window.
        QTest::mouseClick(window, Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }

    // Sends one key per byte, so the text has to be plain ASCII. Existing text is not cleared: to
    // end up with exactly this text, the field must be empty before.
    static void type(QQuickWindow *window, QQuickItem *field, const QByteArray &text)
    {
        field->forceActiveFocus();
        for (const char c : text)
            QTest::keyClick(window, c);
    }

    // Escape in a dialog closes the dialog, not the wizard.
    void escapeClosesDialogOnly()
    {
        QObject *dialog = nullptr;
        QQuickWindow *window = openProxyDialog(&dialog);
        QVERIFY(window);
        QSignalSpy finished(_controller.get(), &AccountWizardController::finished);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // The first Escape must be used up by the dialog. The second one then reaches the wizard
        // and ends it, which also shows that the key works again once the dialog is gone.
        QCOMPARE(finished.size(), 0);
        QVERIFY(window->isVisible());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE(finished.size(), 1);
    }

    // "Done" waits for a usable manual proxy: a host, and with authentication both credentials.
    void proxyDialogValidity()
    {
        QObject *dialog = nullptr;
        QQuickWindow *window = openProxyDialog(&dialog);
        QVERIFY(window);
        QQuickItem *done = item(window, "proxyDoneButton");
        QVERIFY(done);
        // The mode at the start needs no host, so "Done" is available before anything is chosen.
        QVERIFY(done->isEnabled());

        click(window, item(window, "proxyMode2"));
        // Choices go into the dialog's draft properties first. The controller gets them with
        // "Done", which the comparisons at the end of this test and proxyDialogCancel() rely on.
        QCOMPARE(dialog->property("draftProxyMode").toInt(), 2);
        QTRY_VERIFY(item(window, "proxyHostField")->isVisible());
        // The host field makes the dialog taller. Each change of the visible fields is followed by
        // such a wait before the next click or measurement.
        QVERIFY(settled(dialog));
        QVERIFY(!done->isEnabled());
        type(window, item(window, "proxyHostField"), "proxy.example.org");
        QVERIFY(done->isEnabled());

        click(window, item(window, "proxyAuthenticationCheckBox"));
        QVERIFY(dialog->property("draftProxyAuthenticationRequired").toBool());
        QTRY_VERIFY(item(window, "proxyUserField")->isVisible());
        QVERIFY(settled(dialog));
        // The fields that appeared are in sight whole, neither cut to a sliver by the window's
        // edge nor by their neighbour.
        QQuickItem *fields = item(window, "proxyFields");
        QQuickItem *row = item(window, "proxyCredentialsRow");
        // The lower edge of the credentials row must lie within the visible part of the fields,
        // and the check after it does the same for the upper edge. Both are needed, as scrolling
        // too far would cut off the top.
        QTRY_VERIFY(row->mapToItem(fields, QPointF(0, row->height())).y() <= fields->height());
        QVERIFY(row->mapToItem(fields, QPointF(0, 0)).y() >= 0);
        // Two fields share the row, so neither can have much more than half. With a row of 400,
        // each has to be wider than 160, which leaves room for the spacing between them.
        QVERIFY(item(window, "proxyUserField")->width() > row->width() * 0.4);
        QVERIFY(item(window, "proxyPasswordField")->width() > row->width() * 0.4);
        QVERIFY(!done->isEnabled());
        type(window, item(window, "proxyUserField"), "carol");
        // A user name without a password is still incomplete, so the button has to stay disabled
        // between the two entries.
        QVERIFY(!done->isEnabled());
        type(window, item(window, "proxyPasswordField"), "pw");
        QVERIFY(done->isEnabled());
        QVERIFY(!picture(window, "proxy-settings").isNull());

        click(window, done);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(_controller->proxyMode(), 2);
        QCOMPARE(_controller->proxyHost(), QStringLiteral("proxy.example.org"));
        QVERIFY(_controller->proxyAuthenticationRequired());
        QCOMPARE(_controller->proxyUser(), QStringLiteral("carol"));
        QCOMPARE(_controller->proxyPassword(), QStringLiteral("pw"));
    }

    // "Cancel" leaves the controller as it was, and the next opening shows the controller's
    // values, not the abandoned edits.
    void proxyDialogCancel()
    {
        QObject *dialog = nullptr;
        QQuickWindow *window = openProxyDialog(&dialog);
        QVERIFY(window);
        // Watching the change signal also catches a dialog that writes to the controller and then
        // restores the old values, which comparing the values alone would miss.
        QSignalSpy changed(_controller.get(), &AccountWizardController::proxySettingsChanged);
        click(window, item(window, "proxyMode2"));
        QTRY_VERIFY(item(window, "proxyHostField")->isVisible());
        QVERIFY(settled(dialog));
        type(window, item(window, "proxyHostField"), "proxy.example.org");
        click(window, item(window, "proxyAuthenticationCheckBox"));
        QVERIFY(dialog->property("draftProxyAuthenticationRequired").toBool());
        QVERIFY(settled(dialog));
        click(window, item(window, "proxyCancelButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(_controller->proxyMode(), 0);
        QCOMPARE(_controller->proxyHost(), QString());
        QVERIFY(!_controller->proxyAuthenticationRequired());

        // The same dialog object is opened again, so the old draft would still be there if opening
        // did not load the controller's values.
        click(window, item(window, "proxyButton"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QVERIFY(settled(dialog));
        QVERIFY(item(window, "proxyMode0")->property("checked").toBool());
        QVERIFY(!item(window, "proxyMode2")->property("checked").toBool());
        QVERIFY(!item(window, "proxyHostField")->isVisible());
        QCOMPARE(item(window, "proxyHostField")->property("text").toString(), QString());
        QVERIFY(!item(window, "proxyAuthenticationCheckBox")->property("checked").toBool());
    }

    // The dialog opens on the controller's manual proxy; the system proxy then keeps the host.
    void proxyDialogShowsController()
    {
        // Set before the window is loaded, so the dialog has to take these values over when it
        // opens and not wait for a change signal.
        _controller->setProxyMode(2);
        _controller->setManualProxyType(1);
        _controller->setProxyHost(QStringLiteral("socks.example.org"));
        QObject *dialog = nullptr;
        QQuickWindow *window = openProxyDialog(&dialog);
        QVERIFY(window);
        QVERIFY(item(window, "proxyMode2")->property("checked").toBool());
        QCOMPARE(item(window, "proxyTypeComboBox")->property("currentIndex").toInt(), 1);
        QCOMPARE(item(window, "proxyHostField")->property("text").toString(), QStringLiteral("socks.example.org"));
        click(window, item(window, "proxyMode1"));
        QVERIFY(settled(dialog));
        click(window, item(window, "proxyDoneButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(_controller->proxyMode(), 1);
        // Leaving manual mode must not wipe the host, so that it is still there when the user
        // switches back.
        QCOMPARE(_controller->proxyHost(), QStringLiteral("socks.example.org"));
    }

    // The credentials step: its page, "Back" and "Connect" sharing the footer, "Connect" only
    // with a user name; "Back" returns to the address.
    void credentialsStep()
    {
        QQuickWindow *window = windowOnStep(AccountWizardController::BasicAuthStep);
        QVERIFY(window);
        QTRY_VERIFY(item(window, "basicAuthUserField"));
        QTRY_VERIFY(item(window, "basicAuthUserField")->hasActiveFocus());
        // The password goes to the server found, which a redirect may have made another one.
        QCOMPARE(item(window, "basicAuthHint")->property("text").toString(),
                 QStringLiteral("Enter the username and password for %1.").arg(_server->loopbackUrl().host()));
        QCOMPARE(window->height(), 420);
        QQuickItem *back = item(window, "backButton");
        QQuickItem *connect = item(window, "mainButton");
        QVERIFY(back->isVisible() && connect->isVisible());
        QCOMPARE(back->property("text").toString(), QStringLiteral("Back"));
        QCOMPARE(connect->property("text").toString(), QStringLiteral("Connect"));
        QVERIFY(!item(window, "proxyButton")->isVisible());
        QVERIFY(QQuickTest::qWaitForPolish(window));
        // Equal widths hold only while both buttons are visible and the layout has run, hence the
        // wait before it.
        QCOMPARE(back->width(), connect->width());
        QVERIFY(!connect->isEnabled());

        type(window, item(window, "basicAuthUserField"), "alice");
        QCOMPARE(_controller->basicAuthUser(), QStringLiteral("alice"));
        // A user name alone is enough; the password is still empty at this point. Whether the pair
        // is right is for the server to decide.
        QVERIFY(connect->isEnabled());
        QVERIFY(!picture(window, "credentials").isNull());

        click(window, back);
        // Going back needs no request, so the step changes within the click. The page itself is
        // replaced later, which is why the address field is waited for.
        QCOMPARE(_controller->currentStep(), AccountWizardController::ServerStep);
        QTRY_VERIFY(item(window, "serverAddressField"));
        QVERIFY(!back->isVisible());
    }

    // The page's last line keeps clear of the buttons, also with an error below the folder.
    void syncOptionsClearOfTheButtons()
    {
        // A folder with a file in it is chosen on purpose: it brings up the error line, which
        // makes the page as tall as this test needs.
        ScratchDir scratch;
        const QString folder = scratch.mkpath(QStringLiteral("Full"));
        scratch.writeFile(QStringLiteral("Full/notes.txt"), "kept");
        _controller->setDirectoryChooser([&](const QString &, const QString &, auto done) { done(folder, {}); });
        QQuickWindow *window = windowOnStep(AccountWizardController::SyncOptionsStep);
        QVERIFY(window);
        QTRY_VERIFY(item(window, "chooseLocalFolderButton"));
        click(window, item(window, "chooseLocalFolderButton"));
        QQuickItem *error = item(window, "localFolderError");
        QTRY_VERIFY(error->isVisible());
        // The distance from the lower edge of the error line to the upper edge of the button, in
        // window coordinates. An error ending at 455 and a button starting at 470 give 15, and a
        // negative value means overlap. It is a lambda so that each retry measures again.
        const auto gap = [&] {
            return item(window, "mainButton")->mapToScene(QPointF(0, 0)).y()
                    - error->mapToScene(QPointF(0, error->height())).y();
        };
        // A window manager resizes the window in its own time.
        QTRY_VERIFY2(gap() >= 8, qPrintable(QString::number(gap())));
    }

    // The sync options grow the window, "Done" waits for a usable local folder, and going back
    // shrinks the window again.
    void syncOptionsStep()
    {
        ScratchDir scratch;
        const QString folder = scratch.mkpath(QStringLiteral("Synced"));
        _controller->setDirectoryChooser([&](const QString &, const QString &, auto done) { done(folder, {}); });
        QQuickWindow *window = windowOnStep(AccountWizardController::SyncOptionsStep);
        QVERIFY(window);
        // The window manager's answer to an earlier size may still come in before the new one.
        QTRY_COMPARE(window->height(), 520);
        QTRY_VERIFY(item(window, "chooseLocalFolderButton"));
        // Taken from the controller, as the name comes from the server's answer to the login; the
        // initial checked below is derived from it.
        const QString name = _controller->userDisplayName();
        QVERIFY(!name.isEmpty());
        QCOMPARE(item(window, "userDisplayName")->property("text").toString(), name);
        // The server has no avatar for the user: the placeholder shows the initial.
        QCOMPARE(item(window, "avatarInitial")->property("text").toString(), name.left(1).toUpper());
        QQuickItem *cancel = item(window, "backButton");
        QQuickItem *done = item(window, "mainButton");
        QCOMPARE(cancel->property("text").toString(), QStringLiteral("Cancel"));
        QCOMPARE(done->property("text").toString(), QStringLiteral("Done"));
        QVERIFY(item(window, "laterButton")->isVisible());
        // Compared with the controller instead of a fixed value, as not each setup has advanced
        // options; the part further down that opens them is skipped on the same condition.
        QCOMPARE(item(window, "advancedButton")->isVisible(), _controller->hasAdvancedOptions());
        QCOMPARE(done->isEnabled(), _controller->canFinish());

        click(window, item(window, "chooseLocalFolderButton"));
        QTRY_COMPARE(_controller->localSyncFolder(), folder);
        QVERIFY(_controller->canFinish());
        QVERIFY(done->isEnabled());
        QVERIFY(!picture(window, "sync-options").isNull());

        if (_controller->hasAdvancedOptions()) {
            QObject *advanced = WizardQmlFixture::child(window, QStringLiteral("advancedOptionsDialog"));
            click(window, item(window, "advancedButton"));
            QTRY_VERIFY(advanced->property("opened").toBool());
            QVERIFY(!picture(window, "advanced-options").isNull());
            click(window, item(window, "advancedDoneButton"));
            QTRY_VERIFY(!advanced->property("visible").toBool());
        }

        // Called directly, because the footer's left button reads "Cancel" on this step and so
        // offers no way back to the address.
        _controller->goBack();
        QTRY_COMPARE(window->height(), 420);
        QTRY_VERIFY(item(window, "serverAddressField"));
    }

    // A server that wants a client certificate: the failure offers no plain http, the
    // certificate dialog keeps a wrong password's error in view, forgets the input when closed,
    // and with the right password the server is found.
    void clientCertificate()
    {
        ScratchDir scratch;
        TestServer::ClientCertificates certificates;
        QVERIFY2(certificates.generate(scratch.filePath(QStringLiteral("client"))),
                 qPrintable(certificates.errorString()));
        scratch.writeFile(QStringLiteral("bundle/client.pem"), certificates.certificate().toPem());
        scratch.writeFile(QStringLiteral("bundle/key.pem"), certificates.keyPem());
        scratch.writeFile(QStringLiteral("bundle/intermediate.pem"), certificates.intermediate().toPem());
        QString error;
        // Packs certificate, key and intermediate into one PKCS#12 file protected by the password
        // "right". The file names are relative to the bundle folder passed as the first argument,
        // so the three files have to be written before.
        QVERIFY2(TestServer::runOpenssl(
                         scratch.filePath(QStringLiteral("bundle")),
                         {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"),
                          QStringLiteral("client.pem"), QStringLiteral("-inkey"), QStringLiteral("key.pem"),
                          QStringLiteral("-certfile"), QStringLiteral("intermediate.pem"), QStringLiteral("-passout"),
                          QStringLiteral("pass:right"), QStringLiteral("-out"), QStringLiteral("client.p12")},
                         &error),
                 qPrintable(error));
        TestServer::Server server;
        QVERIFY(certificates.startLoopback(server, scratch.filePath(QStringLiteral("server"))));
        const QSslConfiguration defaultTls = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = defaultTls;
        // The test's own authority is added to the trusted ones, so that the server's certificate
        // is accepted and the missing client certificate is what makes the connection fail.
        trusting.setCaCertificates(trusting.caCertificates() << server.certificates().caCertificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
        // The default configuration holds for the whole process. The guard puts it back even when
        // a QVERIFY leaves the function early, so later tests do not run with the extra authority.
        const auto restoreTls = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(defaultTls); });
        _controller->setCertificateFileChooser(
                [&](auto done) { done(scratch.filePath(QStringLiteral("bundle/client.p12"))); });

        QQuickWindow *window = wizardWindow();
        QVERIFY(window);
        type(window, item(window, "serverAddressField"), server.loopbackUrl().toString().toUtf8());
        click(window, item(window, "serverLoginButton"));
        QObject *failure = WizardQmlFixture::child(window, QStringLiteral("secureConnectionFailureDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(failure->property("opened").toBool(), 20000);
        QVERIFY(!item(window, "withoutTlsButton")->isVisible());
        QVERIFY(!picture(window, "secure-connection-failed").isNull());
        QObject *dialog = WizardQmlFixture::child(window, QStringLiteral("clientCertificateDialog"));
        click(window, item(window, "certificateButton"));
        QTRY_VERIFY(!failure->property("visible").toBool());
        QTRY_VERIFY(dialog->property("opened").toBool());
        // No file has been chosen yet, so there is nothing to connect with.
        QVERIFY(!item(window, "certificateConnectButton")->isEnabled());

        click(window, item(window, "chooseCertificateButton"));
        QCOMPARE(item(window, "certificatePathField")->property("text").toString(),
                 scratch.filePath(QStringLiteral("bundle/client.p12")));
        type(window, item(window, "certificatePasswordField"), "wrong");
        QCOMPARE(_controller->clientCertificatePassword(), QStringLiteral("wrong"));
        click(window, item(window, "certificateConnectButton"));
        // A wrong password is noticed while the file is being opened, before any connection is
        // made, so the result can be checked right after the click.
        QVERIFY(dialog->property("visible").toBool());
        QQuickItem *errorLabel = item(window, "certificateError");
        QVERIFY(errorLabel->isVisible());
        QCOMPARE(errorLabel->property("text").toString(), _controller->clientCertificateError());
        // Without this check, an empty label and an empty error would pass the comparison above.
        QVERIFY(!_controller->clientCertificateError().isEmpty());
        QVERIFY(!picture(window, "client-certificate").isNull());

        click(window, item(window, "certificateCancelButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(_controller->clientCertificatePath(), QString());
        QCOMPARE(_controller->clientCertificatePassword(), QString());

        // Opens the dialog straight away, without going through another failed connection.
        _controller->useClientCertificateForSecureConnection();
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(item(window, "certificatePathField")->property("text").toString(), QString());
        QCOMPARE(item(window, "certificatePasswordField")->property("text").toString(), QString());
        click(window, item(window, "chooseCertificateButton"));
        // type() adds to what is in the field, so "right" comes out as the password only because
        // closing the dialog has emptied the field of "wrong".
        type(window, item(window, "certificatePasswordField"), "right");
        click(window, item(window, "certificateConnectButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // The dialog closes as soon as the certificate could be read. The server's name arrives
        // later with its answer, and a name that is not empty shows that the connection with the
        // certificate worked.
        QTRY_VERIFY_WITH_TIMEOUT(!_controller->serverDisplayName().isEmpty(), 20000);
    }

    // Unticking the size question disables the size box, whose value stays.
    void advancedOptions()
    {
        // Set before the dialog is created, so that it opens with the box ticked and with a size
        // of its own.
        _controller->setAskBeforeLargeFolders(true);
        _controller->setLargeFolderThresholdMb(750);
        QQuickWindow *window = host("AdvancedOptionsDialog { id: view; controller: host.controller; "
                                    "anchors.centerIn: parent; Component.onCompleted: open() }");
        QVERIFY(window);
        QQuickItem *box = item(window, "largeFolderCheckBox");
        QQuickItem *threshold = item(window, "largeFolderThreshold");
        QVERIFY(box && threshold);
        QTRY_VERIFY(threshold->isVisible());
        QVERIFY(threshold->isEnabled());
        QCOMPARE(threshold->property("value").toInt(), 750);
        QCOMPARE(threshold->property("displayText").toString(), QStringLiteral("750 MB"));

        // In Qt Quick Controls, toggle() changes the state without emitting toggled, which is
        // reserved for a change made by the user. The signal is therefore invoked separately, so
        // that the dialog's handler passes the new state to the controller.
        QVERIFY(QMetaObject::invokeMethod(box, "toggle"));
        QVERIFY(QMetaObject::invokeMethod(box, "toggled"));
        QVERIFY(!_controller->askBeforeLargeFolders());
        QVERIFY(!threshold->isEnabled());
        // Both sides are checked: neither the controller's threshold nor the number in the
        // disabled box may be reset by unticking.
        QCOMPARE(_controller->largeFolderThresholdMb(), 750);
        QCOMPARE(threshold->property("value").toInt(), 750);
    }
};

// The class with Q_OBJECT is declared in a source file, so the code moc generates for it has to be
// included here, after the declaration.
QTEST_MAIN(TestWizardWindow)
#include "testwizardwindow.moc"

#include "accountwizardcontroller.h"
#include "wizardqmltestutil.h"

#include <QQuickWindow>
#include <QSignalSpy>

using namespace HKV;
using namespace ParvellTest;

namespace {

const QUrl windowUrlC(QStringLiteral("qrc:/qml/src/gui/wizard/qml/AccountWizardWindow.qml"));

bool isShown(QObject *object)
{
    return object && object->property("visible").toBool();
}

} // namespace

class TestWizardWindow : public QObject
{
    Q_OBJECT

    WizardQmlFixture _qml;
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;
    std::unique_ptr<AccountWizardController> _controller;

    QVariantMap withController()
    {
        return {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(_controller.get())}};
    }

    // The wizard's window, shown and active.
    QQuickWindow *wizardWindow()
    {
        auto *window = qobject_cast<QQuickWindow *>(_qml.load(windowUrlC, withController()));
        if (!window)
            return nullptr;
        window->show();
        window->requestActivate();
        if (!QTest::qWaitForWindowActive(window))
            return nullptr;
        return window;
    }

    // One view of the wizard in a styled window of its own; its id is "view".
    QQuickWindow *host(const QByteArray &view)
    {
        auto *window = qobject_cast<QQuickWindow *>(
                _qml.create("import QtQuick\nimport \"../..\"\n"
                            "WizardStyledWindow { id: host; width: 720; height: 520; visible: true\n"
                            "  required property QtObject controller\n"
                                    + view + "\n}",
                            withController()));
        if (window && !QTest::qWaitForWindowExposed(window))
            return nullptr;
        return window;
    }

    static QQuickItem *item(QObject *root, const char *name)
    {
        return WizardQmlFixture::child<QQuickItem>(root, QString::fromLatin1(name));
    }

private Q_SLOTS:
    void initTestCase() { WizardQmlFixture::registerTypes(); }
    void init()
    {
        _qmlWarnings = std::make_unique<QmlWarningGuard>();
        _controller = std::make_unique<AccountWizardController>();
    }
    void cleanup()
    {
        _qml.clear();
        _controller.reset();
        _qmlWarnings.reset();
    }

    // Every page, footer and dialog is made against a real controller without a warning.
    void viewLoads_data()
    {
        QTest::addColumn<QByteArray>("view");
        QTest::addColumn<QByteArray>("shown");
        const QByteArray page
                = " { id: view; objectName: \"view\"; anchors.fill: parent; controller: host.controller }";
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
        QObject *shown = WizardQmlFixture::child(window, QStringLiteral("view"));
        QVERIFY(shown);
        QTRY_VERIFY(shown->property("width").toReal() > 0 && shown->property("height").toReal() > 0);
        QTRY_VERIFY(isShown(shown));
        WizardQmlFixture::verifyImagesLoaded(window->contentItem());
    }

    void wizardWindowLoads()
    {
        QQuickWindow *window = wizardWindow();
        QVERIFY(window);
        QCOMPARE(window->width(), 720);
        QCOMPARE(window->minimumWidth(), 720);
        QCOMPARE(window->height(), 420);
        QCOMPARE(window->title(), QString());
        QVERIFY(window->flags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!window->flags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(item(window, "serverAddressField"));
        WizardQmlFixture::verifyImagesLoaded(window->contentItem());
    }

    // The close button, Escape and Ctrl+W all cancel the run, once.
    void closingCancels_data()
    {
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
        QSignalSpy finished(_controller.get(), &AccountWizardController::finished);
        if (how == QLatin1String("close"))
            window->close();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(window, Qt::Key_Escape);
        else
            QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 0);
        QTRY_VERIFY(!window->isVisible());
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
    }

    void noCancelAfterFinish()
    {
        QQuickWindow *window = wizardWindow();
        QVERIFY(window);
        QSignalSpy finished(_controller.get(), &AccountWizardController::finished);
        _controller->cancel();
        QCOMPARE(finished.size(), 1);
        // The controller's end closes the window.
        QTRY_VERIFY(!window->isVisible());
        QVERIFY(window->property("controllerFinished").toBool());

        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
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
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        for (const char c : QByteArrayLiteral("cloud.example.org"))
            QTest::keyClick(window, c);
        QCOMPARE(_controller->serverUrl(), QStringLiteral("cloud.example.org"));
        // And what the controller holds is shown.
        _controller->setServerUrl(QStringLiteral("https://cloud.example.org"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("https://cloud.example.org"));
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
        QQuickWindow *window = host("SyncOptionsPage { anchors.fill: parent; controller: host.controller }");
        QVERIFY(window);
        QQuickItem *placeholder = item(window, "avatarPlaceholder");
        QQuickItem *initial = item(window, "avatarInitial");
        QVERIFY(placeholder && initial);
        QVERIFY(placeholder->isVisible());
        QCOMPARE(initial->property("text").toString(), QString());
        QVERIFY(!item(window, "avatarImage")->isVisible());
    }

    void secureConnectionDialog_data()
    {
        QTest::addColumn<bool>("retryHttpOnly");
        QTest::addColumn<QString>("text");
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

    // Unticking the size question disables the size box, whose value stays.
    void advancedOptions()
    {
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

        QVERIFY(QMetaObject::invokeMethod(box, "toggle"));
        QVERIFY(QMetaObject::invokeMethod(box, "toggled"));
        QVERIFY(!_controller->askBeforeLargeFolders());
        QVERIFY(!threshold->isEnabled());
        QCOMPARE(_controller->largeFolderThresholdMb(), 750);
        QCOMPARE(threshold->property("value").toInt(), 750);
    }
};

QTEST_MAIN(TestWizardWindow)
#include "testwizardwindow.moc"

/*
 * Loads QML views and a style singleton from resources into an engine, then checks colours, sizes,
 * texts and clicks through properties, found children and simulated mouse events. The small
 * QObject classes stand for the account, tray user and activity list that the views read. One path
 * reads the singleton itself, the other builds a snippet, and both go through one lazily made
 * engine, so a test sees one singleton. Palette, font and clipboard are application-wide and set
 * once up front, so a test that changes them has to put them back. Engine, window and created
 * objects live for a single test row, and the types registered with QML outlive them.
 */
#include "qmlwarningguard.h"
#include "syncstatussummary.h"
#include "theme.h"
#include "waitfor.h"
#include "wheelhandler.h"

#include <QClipboard>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <memory>

using namespace HKV;

namespace {

// The image providers of the tray's engine serve these URLs in the program; here any request
// gets a small image, so that a view's image requests succeed.
class PlainImages : public QQuickImageProvider
{
public:
    // The Image type makes the engine call requestImage rather than the pixmap or texture
    // variants.
    PlainImages()
        : QQuickImageProvider(QQuickImageProvider::Image)
    { }
    // Ignores both the id and the requested size, so a view cannot learn here whether an image
    // exists. Tests check the URL a view asks for instead of the pixels.
    QImage requestImage(const QString &, QSize *size, const QSize &) override
    {
        QImage image(8, 8, QImage::Format_ARGB32);
        // A new QImage has uninitialised pixels, so it has to be filled before it is handed out.
        image.fill(Qt::gray);
        // The engine learns the image's own size through this pointer.
        if (size)
            *size = image.size();
        return image;
    }
};

// The account whose colours the views show, as the tray's user model offers it to QML.
class ColouredUser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QColor accentColor MEMBER accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(QColor headerColor MEMBER headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(QColor headerTextColor MEMBER headerTextColor NOTIFY headerTextColorChanged)
public:
    // QML reads these members directly. Assigning one from C++ emits nothing, so bindings keep the
    // old colour until the matching signal is emitted by hand, as accountColours does.
    QColor accentColor;
    QColor headerColor;
    QColor headerTextColor;
Q_SIGNALS:
    void accentColorChanged();
    void headerColorChanged();
    void headerTextColorChanged();
};

// Takes the place of the user model singleton in QML. It starts with no account, and tests switch
// accounts through setCurrentUser while views or the style are alive.
class CurrentUser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *currentUser READ currentUser NOTIFY currentUserChanged)
public:
    QObject *currentUser() const { return _user; }
    void setCurrentUser(QObject *user)
    {
        // Only the pointer is kept. The caller owns the user and sets null again when done;
        // cleanup does so too, for a test that left early.
        _user = user;
        // Emitted even when the same user is set again, so bindings are evaluated anew after each
        // call.
        Q_EMIT currentUserChanged();
    }
Q_SIGNALS:
    void currentUserChanged();

private:
    QObject *_user = nullptr;
};

// What the sync status view reads of a tray user and of its activity list.
class TrayUser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasLocalFolder MEMBER hasLocalFolder CONSTANT)
    Q_PROPERTY(bool isConnected MEMBER isConnected CONSTANT)
    Q_PROPERTY(bool needsToSignTermsOfService MEMBER needsToSignTermsOfService CONSTANT)
public:
    // These properties are CONSTANT, so QML does not follow later changes. Set them before the
    // view is created.
    bool hasLocalFolder = true;
    bool isConnected = true;
    bool needsToSignTermsOfService = false;
    // Plain counters without a property: the view cannot see them, and a test reads them after a
    // click.
    int syncsForced = 0;
    int serverOpened = 0;
public Q_SLOTS:
    // A slot can be called by name from QML, which is how a button's handler reaches it.
    void forceSyncNow() { ++syncsForced; }
    void openServer() { ++serverOpened; }
};

// Like TrayUser, its flag is CONSTANT and has to be set before a view reads it.
class Activities : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasSyncConflicts MEMBER hasSyncConflicts CONSTANT)
public:
    bool hasSyncConflicts = false;
};

// Light text on a dark ground. Window and Base have the very values darkModeSwitch expects in dark
// mode for wizardWindowBackground (#202124) and wizardFieldBackground (#292a2d).
QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x20, 0x21, 0x24));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(0x29, 0x2a, 0x2d));
    palette.setColor(QPalette::Text, Qt::white);
    return palette;
}

// The resting state of the whole run: initTestCase sets it, and cleanup sets it again after each
// row, so a test may start from light mode.
QPalette lightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    return palette;
}

// Channels and alpha run from 0 to 1. The casts match fromRgbF, which takes float in Qt 6.
QColor rgba(double r, double g, double b, double a)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Colours compared as the 8-bit values a view draws.
bool sameColour(const QVariant &value, const QColor &expected)
{
    // QColor's own == also compares the colour model and 16-bit channels, so colours that reached
    // the same drawn value by different ways, say through darker() or a float alpha, could count
    // as different.
    return value.value<QColor>().rgba() == expected.rgba();
}

} // namespace

// A data-driven test runs init, one row and cleanup in turn, so everything held by the pointers
// below is new for each row. The user model is a plain member and lasts for the whole run, because
// the QML registration made once in initTestCase refers to it.
class TestStyle : public QObject
{
    Q_OBJECT

    CurrentUser _userModel;
    // Null until engine() is first called in a row, and null again after cleanup.
    std::unique_ptr<QQmlEngine> _engine;
    // Made in init, before any QML is loaded, so that it is in place from the first component on.
    std::unique_ptr<ParvellTest::QmlWarningGuard> _qmlWarnings;
    // Stays null until create() makes an item. Tests that click or send events therefore create
    // their view first.
    std::unique_ptr<QQuickWindow> _window;
    // Owns what create() returns. The raw pointers the tests hold are valid until cleanup.
    std::vector<std::unique_ptr<QObject>> _objects;

    // Both style() and create() use this engine. With an engine each, the Style object a test
    // changes would not be the one its views are bound to.
    QQmlEngine &engine()
    {
        if (!_engine) {
            _engine = std::make_unique<QQmlEngine>();
            // Lets "import Style" find its module among the resources.
            _engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
            // The engine takes ownership of a provider, so each name gets an instance of its own.
            _engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new PlainImages);
            _engine->addImageProvider(QStringLiteral("avatars"), new PlainImages);
        }
        return *_engine;
    }

    // The Style singleton of the engine.
    QObject *style()
    {
        // A singleton cannot be created directly from C++ here, so a small holder object imports
        // it and passes it out through a property.
        QQmlComponent component(&engine());
        component.setData("import QtQml\nimport Style\nQtObject { property var style: Style }", QUrl());
        std::unique_ptr<QObject> holder(component.create());
        if (!holder) {
            qWarning() << component.errors();
            return nullptr;
        }
        // The holder is deleted on return, but the singleton belongs to the engine, so the pointer
        // stays valid until cleanup resets the engine. Calling this again in the same row gives
        // the same object, which darkModeSwitch checks.
        return holder->property("style").value<QObject *>();
    }

    // A QML snippet, created in a shown window when it is an item.
    QObject *create(const QByteArray &qml, const QVariantMap &properties = {})
    {
        QQmlComponent component(&engine());
        // The URL names no real file; it sets the base for imports. "tray", "common" and
        // "activity/qml" resolve below qrc:/qml/src/gui/, and types in that directory itself, such
        // as ErrorBox, need no import.
        component.setData(qml, QUrl(QStringLiteral("qrc:/qml/src/gui/testsnippet.qml")));
        // Initial properties are set before the component completes, so its bindings and
        // completion handlers already see them. They also satisfy required properties, which a
        // setProperty afterwards would be too late for.
        QObject *object = component.createWithInitialProperties(properties);
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        // Taken over before anything else can fail, so the object is freed even when the test
        // returns at its next check.
        _objects.emplace_back(object);
        // A menu is a popup and not an item, so it gets no window from this function;
        // autoSizingMenu reads its width without one.
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            if (!_window) {
                _window = std::make_unique<QQuickWindow>();
                _window->resize(640, 480);
                // Showing does not wait for the window system. Tests that click wait for the
                // window to be exposed first.
                _window->show();
            }
            // This sets only the visual parent. Ownership stays with _objects. Several items
            // created in one test share this window and all lie at its top left corner.
            item->setParentItem(_window->contentItem());
        }
        return object;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Palette and font are fixed so that expected colours and sizes do not depend on the
        // desktop the test runs on.
        QGuiApplication::setPalette(lightPalette());
        QFont font = QGuiApplication::font();
        // Expected sizes rest on this: windowAccountHeaderTextWidth_data counts on an avatar of 33
        // at 10 px.
        font.setPixelSize(10);
        QGuiApplication::setFont(font);
        // The paste entry is enabled only with something to paste, and contextMenuEntries expects
        // it enabled in each editable row.
        QGuiApplication::clipboard()->setText(QStringLiteral("from the clipboard"));
        // Each test has an engine of its own; the singletons are the same objects in all of them.
        qmlRegisterSingletonType<Theme>("brackwind.desktopclient", 1, 0, "Theme", [](QQmlEngine *, QJSEngine *) {
            // An engine deletes the singletons it owns. Without this, the first cleanup would
            // delete the theme that later tests and C++ code still use.
            QQmlEngine::setObjectOwnership(Theme::instance(), QQmlEngine::CppOwnership);
            return Theme::instance();
        });
        qmlRegisterType<SyncStatusSummary>("brackwind.desktopclient", 1, 0, "SyncStatusSummary");
        qmlRegisterType<WheelHandler>("brackwind.desktopclient", 1, 0, "WheelHandler");
        // Static, so that the provider below can use it without capturing anything, and so that it
        // is still there when a later engine asks for the singleton.
        static CurrentUser *userModel = &_userModel;
        qmlRegisterSingletonType<CurrentUser>("brackwind.desktopclient", 1, 0, "UserModel",
                                              [](QQmlEngine *, QJSEngine *) {
                                                  // The model is a member of the test object and not
                                                  // allocated on its own, so an engine must never
                                                  // delete it.
                                                  QQmlEngine::setObjectOwnership(userModel, QQmlEngine::CppOwnership);
                                                  return userModel;
                                              });
    }

    // Runs before each row, so warnings of one row are not counted in the next.
    void init() { _qmlWarnings = std::make_unique<ParvellTest::QmlWarningGuard>(); }

    void cleanup()
    {
        // Runs after failed rows too. Objects go first, while the window that shows them and the
        // engine that runs their bindings still exist; the window follows, then the engine.
        _objects.clear();
        _window.reset();
        _engine.reset();
        // Restores light mode for a row that failed or ended in dark mode. The engine is gone by
        // now, so no binding has to follow the change.
        QGuiApplication::setPalette(lightPalette());
        _userModel.setCurrentUser(nullptr);
        // Released last, so that the guard is still in place while the QML objects and the engine
        // are torn down.
        _qmlWarnings.reset();
    }

    // --- the Style singleton ---

    void accountColours()
    {
        QObject *s = style();
        QVERIFY(s);
        // With no account the colours come from the theme. This is kept for comparison, since the
        // same value has to come back once the account is gone.
        const QColor blue = Theme::instance()->wizardHeaderBackgroundColor();
        QVERIFY(sameColour(s->property("accentColor"), blue));
        QVERIFY(sameColour(s->property("currentUserHeaderColor"), blue));
        QVERIFY(sameColour(s->property("currentUserHeaderTextColor"), Theme::instance()->wizardHeaderTitleColor()));

        ColouredUser user;
        user.accentColor = QColor(QStringLiteral("#123456"));
        user.headerColor = QColor(QStringLiteral("#204060"));
        user.headerTextColor = QColor(QStringLiteral("#fafafa"));
        // The style object already exists here, so the checks below show that its bindings follow
        // a change of account.
        _userModel.setCurrentUser(&user);
        QVERIFY(sameColour(s->property("accentColor"), user.accentColor));
        QVERIFY(sameColour(s->property("currentUserHeaderColor"), user.headerColor));
        QVERIFY(sameColour(s->property("currentUserHeaderTextColor"), user.headerTextColor));
        // darker(150) divides the brightness by 1.5: #204060 has a brightness of 96, which becomes
        // 64.
        QVERIFY(sameColour(s->property("adjustedCurrentUserHeaderColor"), user.headerColor.darker(150)));

        // The server's colours change under the same account.
        user.accentColor = QColor(QStringLiteral("#654321"));
        // The account object stays the same and currentUserChanged is not emitted, so the style
        // has to listen to the account's own signal.
        Q_EMIT user.accentColorChanged();
        QVERIFY(sameColour(s->property("accentColor"), user.accentColor));

        // Done before the local user is destroyed, and also the check that the theme colours come
        // back.
        _userModel.setCurrentUser(nullptr);
        QVERIFY(sameColour(s->property("accentColor"), blue));
        QVERIFY(sameColour(s->property("currentUserHeaderColor"), blue));
    }

    // Each row names one colour property and its value in either mode. The row name is mostly the
    // property itself, so a failure names the colour at once.
    void darkModeSwitch_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QColor>("dark");
        QTest::addColumn<QColor>("light");
        const struct
        {
            const char *name;
            const char *dark;
            const char *light;
        } fixed[] = {
                {"wizardWindowBackground", "#202124", "#ffffff"},
                {"wizardPrimaryText", "#f1f3f4", "#111111"},
                {"wizardDisabledText", "#8a949c", "#8a949c"},
                {"wizardFieldBackground", "#292a2d", "#ffffff"},
                {"wizardRowBackground", "#292d30", "#f5f8fa"},
                {"wizardRowBorder", "#3c454c", "#e1e8ee"},
                {"wizardRowDisabledBackground", "#252729", "#fafafa"},
                {"wizardRowDisabledBorder", "#343a3f", "#edf1f4"},
                {"wizardSelectedBackground", "#263b4a", "#eef5fb"},
                {"wizardSelectedBorder", "#365b73", "#d8e7f1"},
                {"wizardRadioAccent", "#4da3d4", "#0076b5"},
                {"wizardRadioDisabled", "#65727a", "#b7c0c7"},
                {"wizardSecondaryButtonBackground", "#303b43", "#e7eef4"},
                {"wizardSecondaryButtonPressed", "#394852", "#dce8f0"},
                {"wizardSecondaryButtonBorder", "#4a5963", "#d5e0e7"},
                {"wizardDisabledButtonBackground", "#292f33", "#eef3f7"},
                {"wizardDisabledButtonBorder", "#39434a", "#dde7ee"},
                {"wizardWarningBorder", "#d99832", "#b36b00"},
                {"wizardWarningText", "#f2b84b", "#8a5200"},
                {"wizardErrorBorder", "#e06c75", "#d84b4b"},
                {"wizardErrorText", "#ff7b86", "#b00020"},
                {"wizardAvatarPlaceholder", "#3b464d", "#dfe8ee"},
                {"wizardSelectedText", "#002B72", "#ffffff"},
                {"listItemHoverBackground", "#3a3a3a", "#f2f2f2"},
        };
        for (const auto &row : fixed)
            QTest::newRow(row.name) << QByteArray(row.name) << QColor(row.dark) << QColor(row.light);
        // The translucent colours are given as fractions, white in dark mode and black in light
        // mode, outside the table of opaque hex values.
        QTest::newRow("wizardSecondaryText")
                << QByteArray("wizardSecondaryText") << rgba(1, 1, 1, 0.68) << rgba(0, 0, 0, 0.62);
        QTest::newRow("wizardPlaceholderText")
                << QByteArray("wizardPlaceholderText") << rgba(1, 1, 1, 0.50) << rgba(0, 0, 0, 0.50);
        QTest::newRow("wizardFieldBorder")
                << QByteArray("wizardFieldBorder") << rgba(1, 1, 1, 0.24) << rgba(0, 0, 0, 0.24);
        // Through the theme's own dark-mode colour.
        const QColor darkBlue("#B2C5FF");
        // The primary button uses this pair as it is; its pressed state and the header colour
        // without an account are derived from it.
        const QColor lightBlue("#0b57d0");
        QTest::newRow("wizardPrimaryButtonBackground")
                << QByteArray("wizardPrimaryButtonBackground") << darkBlue << lightBlue;
        // darker(115) divides the brightness by 1.15, so the dark-mode blue goes from 255 to about
        // 221.
        QTest::newRow("wizardPrimaryButtonPressed")
                << QByteArray("wizardPrimaryButtonPressed") << darkBlue.darker(115) << lightBlue.darker(115);
        // The adjustment goes opposite ways: lighter in dark mode, darker in light mode. The dark
        // blue already has full brightness, so lighter(200) takes away its saturation instead and
        // yields white.
        QTest::newRow("adjustedCurrentUserHeaderColor without an account")
                << QByteArray("adjustedCurrentUserHeaderColor") << darkBlue.lighter(200) << lightBlue.darker(150);
    }
    void darkModeSwitch()
    {
        QFETCH(QByteArray, name);
        QFETCH(QColor, dark);
        QFETCH(QColor, light);
        QObject *s = style();
        QVERIFY(s);
        // Light mode is the precondition of the row; without it the switch below would not be a
        // change.
        QVERIFY(!s->property("darkMode").toBool());
        QVERIFY2(sameColour(s->property(name), light), qPrintable(s->property(name).value<QColor>().name()));

        // Set up before the palette changes, since a spy records only later signals. One palette
        // change has to give exactly one signal, although four colour roles differ.
        QSignalSpy themeSwitched(Theme::instance(), &Theme::darkModeChanged);
        QGuiApplication::setPalette(darkPalette());
        QCOMPARE(themeSwitched.size(), 1);
        // The same singleton, not a new one: open views follow without reopening.
        QCOMPARE(style(), s);
        QVERIFY(s->property("darkMode").toBool());
        QVERIFY2(sameColour(s->property(name), dark), qPrintable(s->property(name).value<QColor>().name()));

        // Switching back shows that the binding is still alive and was not replaced by a fixed
        // value.
        QGuiApplication::setPalette(lightPalette());
        QVERIFY(sameColour(s->property(name), light));
    }

    // The rows fit a factor of 1 + pixelSize / 100, capped at 2. At 12 px, 400 * 1.12 = 448 and a
    // header of 50 * 1.12 = 56; at 150 px the factor stays 2, giving 800 and 100. The avatar is 16
    // less than the header: 40 and 84.
    void scaledSizes_data()
    {
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<double>("variable400");
        QTest::addColumn<int>("trayWindowWidth");
        QTest::addColumn<int>("headerHeight");
        QTest::addColumn<int>("avatarSize");
        QTest::newRow("12 px") << 12 << 448.0 << 448 << 56 << 40;
        QTest::newRow("100 px, doubled") << 100 << 800.0 << 800 << 100 << 84;
        QTest::newRow("150 px, no more than doubled") << 150 << 800.0 << 800 << 100 << 84;
    }
    void scaledSizes()
    {
        QFETCH(int, pixelSize);
        QFETCH(double, variable400);
        QFETCH(int, trayWindowWidth);
        QFETCH(int, headerHeight);
        QFETCH(int, avatarSize);
        // Kept to be put back: the font belongs to the application, and cleanup does not restore
        // it.
        const QFont before = QGuiApplication::font();
        QFont font = before;
        font.setPixelSize(pixelSize);
        QGuiApplication::setFont(font);
        // The singleton is created by this call and takes the font in force at that moment, so the
        // font has to be set before it.
        QObject *s = style();
        // Restored before the first check, because a failing check returns from the function at
        // once. The expected values below are still those of the font that was set at creation.
        QGuiApplication::setFont(before);
        QVERIFY(s);
        QCOMPARE(s->property("pixelSize").toInt(), pixelSize);
        QCOMPARE(s->property("subLinePixelSize").toInt(), pixelSize - 2);
        QVariant scaled;
        // Functions written in QML without types take and return QVariant, and invokeMethod needs
        // these exact types to find them.
        QVERIFY(QMetaObject::invokeMethod(s, "variableSize", Q_RETURN_ARG(QVariant, scaled), Q_ARG(QVariant, 400)));
        QCOMPARE(scaled.toDouble(), variable400);
        QCOMPARE(s->property("trayWindowWidth").toInt(), trayWindowWidth);
        QCOMPARE(s->property("trayWindowHeaderHeight").toInt(), headerHeight);
        // Derived from the scaled header height.
        QCOMPARE(s->property("accountAvatarSize").toInt(), avatarSize);
        QCOMPARE(s->property("trayListItemIconSize").toInt(), avatarSize);
    }

    void writableSizesAreShared()
    {
        QObject *s = style();
        QVERIFY(s);
        // Created in the same engine as s, so the view's width is bound to that very object.
        QObject *view = create("import QtQuick\nimport Style\nItem { width: Style.trayWindowWidth }");
        QVERIFY(view);
        QVERIFY(s->setProperty("trayWindowWidth", 321));
        // Read without waiting: a binding is evaluated as soon as the property it reads changes.
        QCOMPARE(view->property("width").toInt(), 321);
        // setProperty returns false for a read-only property, but also for a name that is not
        // declared. The value check after it shows that the property exists and kept its 24.
        QVERIFY(!s->setProperty("wizardWindowMargin", 1));
        QCOMPARE(s->property("wizardWindowMargin").toInt(), 24);
    }

    // --- the shared controls ---

    void enforcedPlainText()
    {
        const QString warning
                = QStringLiteral("WARNING: this label was set to a non-plain text format. Resetting to plain text.");
        QObject *label = create("import QtQuick\nimport \"tray\"\n"
                                "EnforcedPlainTextLabel { textFormat: Text.RichText; text: \"<b>bold</b>\" }");
        QVERIFY(label);
        // Taken rather than just read, so that the next check again expects exactly one warning.
        QCOMPARE(_qmlWarnings->takeWarnings(), QStringList{warning});
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        // Only the format is reset. The tags stay in the text and are shown as written.
        QCOMPARE(label->property("text").toString(), QStringLiteral("<b>bold</b>"));

        // The format is also enforced when it changes later, not just at creation.
        QVERIFY(label->setProperty("textFormat", int(Qt::AutoText)));
        QCOMPARE(_qmlWarnings->takeWarnings(), QStringList{warning});
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));

        // A plain label says nothing.
        QVERIFY(create("import \"tray\"\nEnforcedPlainTextLabel { text: \"<i>x</i>\" }"));
        // Markup in the text alone is no reason to warn; only a format other than plain text is.
        QCOMPARE(_qmlWarnings->warnings(), QStringList());
    }

    void errorBox_data()
    {
        QTest::addColumn<bool>("showCloseButton");
        QTest::newRow("message only") << false;
        QTest::newRow("with title and close button") << true;
    }
    void errorBox()
    {
        QFETCH(bool, showCloseButton);
        // The text holds markup so that the later checks can tell whether it is kept and treated
        // as plain text.
        QObject *box = create("import QtQuick\nErrorBox { width: 300 }",
                              {{QStringLiteral("text"), QStringLiteral("Disk <b>full</b>")},
                               {QStringLiteral("showCloseButton"), showCloseButton}});
        QVERIFY(box);
        auto *title = box->findChild<QQuickItem *>(QStringLiteral("errorTitle"));
        auto *close = box->findChild<QQuickItem *>(QStringLiteral("closeButton"));
        auto *message = box->findChild<QQuickItem *>(QStringLiteral("errorMessage"));
        // findChild gives null for a missing name, so all three are checked before they are used.
        QVERIFY(title && close && message);
        QCOMPARE(title->isVisible(), showCloseButton);
        QCOMPARE(close->isVisible(), showCloseButton);
        QCOMPARE(close->isEnabled(), showCloseButton);
        QVERIFY(message->isVisible());
        QCOMPARE(message->property("text").toString(), QStringLiteral("Disk <b>full</b>"));
        QCOMPARE(message->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(sameColour(box->property("backgroundColor"), rgba(0.89, 0.18, 0.18, 1)));
        // The box has to leave room around its message. In the row with a title and a close button
        // it holds these as well.
        QVERIFY(box->property("implicitHeight").toDouble() > message->property("implicitHeight").toDouble());

        // The signal is declared in QML and has no C++ member function, so the spy needs the
        // string form.
        QSignalSpy closed(box, SIGNAL(closeButtonClicked()));
        QVERIFY(ParvellTest::waitForWindowExposed(_window.get()));
        // The click is sent in both rows. Without a close button it lands where the hidden button
        // would be and must not emit the signal.
        QTest::mouseClick(_window.get(), Qt::LeftButton, {},
                          close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint());
        QCOMPARE(closed.size(), showCloseButton ? 1 : 0);
    }

    void busyIndicatorSource_data()
    {
        QTest::addColumn<QString>("imageSource");
        QTest::addColumn<QString>("source");
        // The colour becomes part of the URL: red is appended as #ff0000, and the provider named
        // in the URL would do the recolouring.
        QTest::newRow("recoloured") << QString() << QStringLiteral("image://svgimage-custom-color/change.svg/#ff0000");
        QTest::newRow("another provider, as it is")
                << QStringLiteral("image://avatars/change") << QStringLiteral("image://avatars/change");
    }
    void busyIndicatorSource()
    {
        QFETCH(QString, imageSource);
        QFETCH(QString, source);
        // Only the colour is given in each row. An empty imageSource is left out altogether,
        // because passing an empty string would replace the indicator's default.
        QVariantMap properties{{QStringLiteral("color"), QColor(Qt::red)}};
        if (!imageSource.isEmpty())
            properties.insert(QStringLiteral("imageSource"), imageSource);
        QObject *indicator = create("import \"tray\"\nBWBusyIndicator {}", properties);
        QVERIFY(indicator);
        auto *image = indicator->property("contentItem").value<QQuickItem *>();
        QVERIFY(image);
        QCOMPARE(image->property("source").toUrl().toString(), source);
        // This is the size the indicator requests, not that of the image it gets, which is 8 by 8
        // here.
        QCOMPARE(image->property("sourceSize").toSize(), QSize(64, 64));
    }

    void progressBar_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("empty") << 0.0;
        QTest::newRow("half") << 0.5;
        QTest::newRow("full") << 1.0;
    }
    void progressBar()
    {
        QFETCH(double, value);
        QObject *bar = create("import \"tray\"\nBWProgressBar { width: 200 }", {{QStringLiteral("value"), value}});
        QVERIFY(bar);
        QVERIFY(sameColour(bar->property("fillColor"), Theme::instance()->wizardHeaderBackgroundColor()));
        // The content item leaves out the bar's padding, so the fill is measured against it and
        // not against the width of 200.
        auto *content = bar->property("contentItem").value<QQuickItem *>();
        auto *fill = bar->findChild<QQuickItem *>(QStringLiteral("progressFill"));
        QVERIFY(content && fill);
        // Without this, a content item of no width would let each row pass with a fill of no
        // width.
        QVERIFY(content->width() > 0);
        // At 0.5 the fill is half as wide as the content, at 0 it has no width and at 1 it covers
        // all of it.
        QCOMPARE(fill->width(), value * content->width());
        QCOMPARE(fill->height(), content->height());
    }

    // The menu is as wide as its widest entry plus that entry's padding on both sides. The test
    // makes one entry grow and then empties it, so the widest entry changes while the menu exists.
    void autoSizingMenu()
    {
        QObject *menu = create("import QtQuick.Controls\nimport \"tray\"\nAutoSizingMenu {\n"
                               "MenuItem { objectName: \"short\"; text: \"A\" }\n"
                               "MenuItem { objectName: \"growing\"; text: \"Somewhat longer\" } }");
        QVERIFY(menu);
        auto *shorter = menu->findChild<QQuickItem *>(QStringLiteral("short"));
        auto *growing = menu->findChild<QQuickItem *>(QStringLiteral("growing"));
        QVERIFY(shorter && growing);
        const qreal padding = growing->property("padding").toReal();
        // Implicit widths are read from the entries, so the test does not depend on the metrics of
        // the installed font.
        QCOMPARE(menu->property("width").toReal(), growing->implicitWidth() + 2 * padding);
        QVERIFY(growing->setProperty("text", QStringLiteral("A much, much longer entry than it was")));
        QCOMPARE(menu->property("width").toReal(), growing->implicitWidth() + 2 * padding);
        // With no text left, the entry "A" is the widest, so the menu has to shrink as well as
        // grow.
        QVERIFY(growing->setProperty("text", QString()));
        QCOMPARE(menu->property("width").toReal(), shorter->implicitWidth() + 2 * padding);
    }

    // Text typed in gives something to undo, and nothing was undone, so redo is off in each row. A
    // password can be replaced but not cut or copied. A read-only field leaves just copy and
    // select all.
    void contextMenuEntries_data()
    {
        QTest::addColumn<bool>("password");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("select");
        // Undo, redo, cut, copy, paste, delete, select all.
        QTest::addColumn<QList<bool>>("enabled");
        QTest::newRow("selection") << false << false << "hello" << true
                                   << QList<bool>{true, false, true, true, true, true, true};
        QTest::newRow("no selection") << false << false << "hello" << false
                                      << QList<bool>{true, false, false, false, true, false, true};
        QTest::newRow("empty") << false << false << "" << false
                               << QList<bool>{false, false, false, false, true, false, false};
        QTest::newRow("password with a selection")
                << true << false << "secret" << true << QList<bool>{true, false, false, false, true, true, true};
        QTest::newRow("read-only with a selection")
                << false << true << "hello" << true << QList<bool>{false, false, false, true, false, false, true};
    }
    void contextMenuEntries()
    {
        QFETCH(bool, password);
        QFETCH(bool, readOnly);
        QFETCH(QString, text);
        QFETCH(bool, select);
        QFETCH(QList<bool>, enabled);
        QObject *field = create("import QtQuick\nimport \"common\"\nBWContextMenuTextField { width: 200 }");
        QVERIFY(field);
        // Typed, so that it can be undone.
        if (!text.isEmpty())
            QVERIFY(QMetaObject::invokeMethod(field, "insert", Q_ARG(int, 0), Q_ARG(QString, text)));
        // 2 is TextInput.Password. Set from C++, the enum is passed as its number.
        if (password)
            QVERIFY(field->setProperty("echoMode", 2));
        // Set after the text was inserted, so the read-only row has an undo history and still
        // expects undo to be disabled.
        QVERIFY(field->setProperty("readOnly", readOnly));
        if (select)
            QVERIFY(QMetaObject::invokeMethod(field, "selectAll"));
        // The order has to match the list of expected states in the data function, since both are
        // read with the same index.
        const QStringList names{"undoItem",  "redoItem",   "cutItem",      "copyItem",
                                "pasteItem", "deleteItem", "selectAllItem"};
        for (int i = 0; i < names.size(); ++i) {
            auto *entry = field->findChild<QObject *>(names.at(i));
            QVERIFY2(entry, qPrintable(names.at(i)));
            QVERIFY2(entry->property("enabled").toBool() == enabled.at(i), qPrintable(names.at(i)));
        }
    }

    void contextMenuActions()
    {
        QObject *field = create("import QtQuick\nimport \"common\"\nBWContextMenuTextField { width: 200 }");
        QVERIFY(field);
        auto *item = qobject_cast<QQuickItem *>(field);
        QVERIFY(ParvellTest::waitForWindowExposed(_window.get()));
        QVERIFY(QMetaObject::invokeMethod(field, "insert", Q_ARG(int, 0), Q_ARG(QString, QStringLiteral("abcdef"))));
        // Selects from position 1 up to but not including 3, that is "bc", so deleting it leaves
        // "adef".
        QVERIFY(QMetaObject::invokeMethod(field, "select", Q_ARG(int, 1), Q_ARG(int, 3)));

        auto *menu = field->findChild<QObject *>(QStringLiteral("contextMenu"));
        QVERIFY(menu);
        // Opens the menu with the right button and clicks one of its entries.
        auto choose = [&](const QString &name) {
            QTest::mouseClick(_window.get(), Qt::RightButton, {}, item->mapToScene(QPointF(10, 5)).toPoint());
            // "opened" turns true once the opening transition is over. A click sent earlier could
            // reach an entry that has not taken its final place.
            if (!QTest::qWaitFor([menu] { return menu->property("opened").toBool(); }))
                return false;
            auto *entry = field->findChild<QQuickItem *>(name);
            QTest::mouseClick(_window.get(), Qt::LeftButton, {},
                              entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
            // Waits until the menu is gone, because the next right click has to reach the field
            // and not the open menu.
            return QTest::qWaitFor([menu] { return !menu->property("visible").toBool(); });
        };
        QVERIFY(choose(QStringLiteral("deleteItem")));
        QCOMPARE(field->property("text").toString(), QStringLiteral("adef"));
        // Each step builds on the one before: select all marks "adef", cut moves it to the
        // clipboard, and undo brings back just that cut and not the earlier deletion.
        QVERIFY(choose(QStringLiteral("selectAllItem")));
        QCOMPARE(field->property("selectedText").toString(), QStringLiteral("adef"));
        QVERIFY(choose(QStringLiteral("cutItem")));
        QCOMPARE(field->property("text").toString(), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("adef"));
        QVERIFY(choose(QStringLiteral("undoItem")));
        QCOMPARE(field->property("text").toString(), QStringLiteral("adef"));
        // Cut has replaced the clipboard text, which is shared by the whole run, so the text from
        // initTestCase is put back.
        QGuiApplication::clipboard()->setText(QStringLiteral("from the clipboard"));
    }

    // A view learns of a wheel turned over its list, which still scrolls, also with the pointer over
    // a row; a wheel elsewhere in the window is not the list's.
    void wheelHandler()
    {
        // The content is 1000 high in a list of 100, so there is room to scroll. The gray
        // rectangle covers it all and plays the row under the pointer.
        QObject *view = create("import QtQuick\nimport brackwind.desktopclient 1.0\n"
                               "Flickable {\n"
                               "    id: list\n"
                               "    property int wheels: 0\n"
                               "    width: 200; height: 100; contentHeight: 1000\n"
                               "    Rectangle { width: 200; height: 1000; color: \"gray\" }\n"
                               "    WheelHandler { target: list; onWheel: list.wheels += 1 }\n"
                               "}");
        QVERIFY(view);
        QVERIFY(ParvellTest::waitForWindowExposed(_window.get()));
        auto turn = [this](QPointF at) {
            // An angle of -120 is one notch of a common mouse wheel, 15 degrees in eighths, turned
            // towards the end of the list. There is no pixel delta, as with a plain mouse.
            QWheelEvent event(at, _window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            // sendEvent delivers at once, so the count can be checked straight after it.
            QGuiApplication::sendEvent(_window.get(), &event);
        };
        turn(QPointF(50, 50));
        QCOMPARE(view->property("wheels").toInt(), 1);
        // The scrolling may be animated, so the position is polled.
        QTRY_VERIFY(view->property("contentY").toReal() > 0);
        // y 300 is below the list, which ends at 100, but still inside the window of 480.
        turn(QPointF(50, 300));
        QCOMPARE(view->property("wheels").toInt(), 1);
    }

    // --- the sync status view ---

    void syncStatusView_data()
    {
        QTest::addColumn<bool>("withUser");
        QTest::addColumn<bool>("withActivities");
        QTest::addColumn<bool>("localFolder");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("terms");
        QTest::addColumn<bool>("conflicts");
        // Sync now, resolve conflicts, open browser, open settings.
        QTest::addColumn<QList<bool>>("shown");
        QTest::newRow("ready") << true << true << true << true << false << false
                               << QList<bool>{true, false, false, false};
        QTest::newRow("conflicts") << true << true << true << true << false << true
                                   << QList<bool>{false, true, false, false};
        QTest::newRow("no local folder") << true << true << false << true << false << false
                                         << QList<bool>{false, false, false, false};
        QTest::newRow("disconnected") << true << true << true << false << false << true
                                      << QList<bool>{false, false, false, false};
        QTest::newRow("terms of service")
                << true << true << true << false << true << false << QList<bool>{false, false, true, false};
        QTest::newRow("no activity list")
                << true << false << true << true << true << false << QList<bool>{false, false, true, false};
        QTest::newRow("no user") << false << true << true << true << false << true
                                 << QList<bool>{false, false, false, false};
    }
    void syncStatusView()
    {
        QFETCH(bool, withUser);
        QFETCH(bool, withActivities);
        QFETCH(bool, localFolder);
        QFETCH(bool, connected);
        QFETCH(bool, terms);
        QFETCH(bool, conflicts);
        QFETCH(QList<bool>, shown);
        // Filled in before the view is created, since the view does not follow later changes to
        // these CONSTANT properties.
        TrayUser user;
        user.hasLocalFolder = localFolder;
        user.isConnected = connected;
        user.needsToSignTermsOfService = terms;
        Activities activities;
        activities.hasSyncConflicts = conflicts;
        QVariantMap properties;
        // A missing user or list is left out of the map, so the view keeps its own default for it.
        if (withUser)
            properties.insert(QStringLiteral("user"), QVariant::fromValue<QObject *>(&user));
        if (withActivities)
            properties.insert(QStringLiteral("activityListModel"), QVariant::fromValue<QObject *>(&activities));
        // Without a summary of its own, the view shows a fresh one.
        QObject *view = create("import QtQuick\nimport \"activity/qml\"\nSyncStatus { width: 600 }", properties);
        QVERIFY(view);
        QCOMPARE(view->findChild<QObject *>(QStringLiteral("syncStatusText"))->property("text").toString(),
                 QStringLiteral("All synced!"));
        QVERIFY(!view->findChild<QQuickItem *>(QStringLiteral("syncStatusDetailText"))->isVisible());
        QVERIFY(!view->findChild<QQuickItem *>(QStringLiteral("syncProgressBar"))->isVisible());
        auto *icon = view->findChild<QQuickItem *>(QStringLiteral("syncIcon"));
        // The icon is a control whose content item is the image, so the source is read one level
        // further down.
        QCOMPARE(icon->property("contentItem").value<QQuickItem *>()->property("source").toUrl(),
                 Theme::instance()->syncStatusOk());
        QVERIFY(!icon->property("running").toBool());

        const QStringList buttons{"syncNowButton", "resolveConflictsButton", "openBrowserButton", "openSettingsButton"};
        for (int i = 0; i < buttons.size(); ++i) {
            auto *button = view->findChild<QQuickItem *>(buttons.at(i));
            QVERIFY2(button, qPrintable(buttons.at(i)));
            // A button that is not shown also has to be disabled, so both are compared with the
            // same flag.
            QVERIFY2(button->isVisible() == shown.at(i), qPrintable(buttons.at(i)));
            QVERIFY2(button->isEnabled() == shown.at(i), qPrintable(buttons.at(i)));
        }

        auto *syncNow = view->findChild<QQuickItem *>(QStringLiteral("syncNowButton"));
        QVERIFY(ParvellTest::waitForWindowExposed(_window.get()));
        // Clicked in each row, also where the button is hidden; there the count has to stay 0.
        QTest::mouseClick(_window.get(), Qt::LeftButton, {},
                          syncNow->mapToScene(QPointF(syncNow->width() / 2, syncNow->height() / 2)).toPoint());
        QCOMPARE(user.syncsForced, shown.at(0) ? 1 : 0);
    }

    void windowAccountHeader_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QVariantMap>("user");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("server");
        // The header gets a plain map here and reads its keys like properties. The name holds
        // markup to show that it is displayed as text.
        const QVariantMap account{
                {"name", "Ann <b>Lee</b>"}, {"server", "cloud.example.org"}, {"avatar", "image://avatars/7"}};
        QVariantMap withoutAvatar = account;
        withoutAvatar.insert(QStringLiteral("avatar"), QString());
        // The fallback picture follows the mode: the black one on a light ground, the white one on
        // a dark ground.
        QTest::newRow("no user, light") << false << QVariantMap() << "image://avatars/fallbackBlack" << QString()
                                        << QString();
        QTest::newRow("no user, dark") << true << QVariantMap() << "image://avatars/fallbackWhite" << QString()
                                       << QString();
        QTest::newRow("user") << false << account << "image://avatars/7"
                              << "Ann <b>Lee</b>"
                              << "cloud.example.org";
        // An empty avatar counts as none, while name and server are still shown.
        QTest::newRow("user without avatar, dark") << true << withoutAvatar << "image://avatars/fallbackWhite"
                                                   << "Ann <b>Lee</b>"
                                                   << "cloud.example.org";
    }
    void windowAccountHeader()
    {
        QFETCH(bool, dark);
        QFETCH(QVariantMap, user);
        QFETCH(QString, avatar);
        QFETCH(QString, name);
        QFETCH(QString, server);
        // Set before the header is created. cleanup returns to light mode, so the row does not
        // have to.
        QGuiApplication::setPalette(dark ? darkPalette() : lightPalette());
        QVariantMap properties{{QStringLiteral("title"), QStringLiteral("Activities")}};
        if (!user.isEmpty())
            properties.insert(QStringLiteral("user"), user);
        QObject *header = create("import QtQuick\nWindowAccountHeader { width: 600 }", properties);
        QVERIFY(header);
        QCOMPARE(header->property("avatarSource").toString(), avatar);
        auto *row = header->findChild<QQuickItem *>(QStringLiteral("accountRow"));
        auto *image = header->findChild<QQuickItem *>(QStringLiteral("avatar"));
        auto *nameLabel = header->findChild<QQuickItem *>(QStringLiteral("nameLabel"));
        auto *serverLabel = header->findChild<QQuickItem *>(QStringLiteral("serverLabel"));
        auto *title = header->findChild<QQuickItem *>(QStringLiteral("titleLabel"));
        QVERIFY(row && image && nameLabel && serverLabel && title);
        // Without a user the whole account row is hidden, and the title then takes the full width
        // of 600, as the last check shows.
        QCOMPARE(row->isVisible(), !user.isEmpty());
        QCOMPARE(image->property("source").toUrl().toString(), avatar);
        QCOMPARE(nameLabel->property("text").toString(), name);
        QCOMPARE(nameLabel->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(serverLabel->property("text").toString(), server);
        QCOMPARE(title->property("text").toString(), QStringLiteral("Activities"));
        // The same pair that darkModeSwitch_data lists for wizardPrimaryText.
        QVERIFY(sameColour(title->property("color"), dark ? QColor("#f1f3f4") : QColor("#111111")));
        // The title gives way to the account row.
        if (!user.isEmpty())
            QVERIFY(title->x() + title->width() <= row->x());
        else
            QCOMPARE(title->width(), 600.0);
    }

    void windowAccountHeaderTextWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("maximum");
        // 0.55 of the width, less the avatar (33 at 10 px) and the row spacing (10).
        QTest::newRow("wide") << 600 << 330 - 33 - 10;
        // 101 * 0.55 = 55.55 is rounded to 56 before the subtraction, which leaves 13.
        QTest::newRow("rounded") << 101 << 56 - 33 - 10;
        // 60 * 0.55 = 33 is less than the 43 for avatar and spacing. The result is held at 0 and
        // does not become -10.
        QTest::newRow("too narrow for any text") << 60 << 0;
    }
    void windowAccountHeaderTextWidth()
    {
        QFETCH(int, width);
        QFETCH(int, maximum);
        // The width is an initial property, so the limit is worked out from it from the start.
        QObject *header = create("import QtQuick\nWindowAccountHeader {}", {{QStringLiteral("width"), width}});
        QVERIFY(header);
        QCOMPARE(header->property("maximumAccountTextWidth").toInt(), maximum);
    }

    // Texts that fit are shown whole: no fraction of a pixel cuts them.
    void windowAccountHeaderKeepsTextsThatFit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("server");
        QTest::newRow("short name") << "Al"
                                    << "parvell.test";
        QTest::newRow("long name") << "Alice Example"
                                   << "parvell.test";
        QTest::newRow("odd widths") << "Wilhelmina"
                                    << "files.parvell.test:8443";
    }
    void windowAccountHeaderKeepsTextsThatFit()
    {
        QFETCH(QString, name);
        QFETCH(QString, server);
        // No avatar is given, so the row has the fallback picture, which takes up its space beside
        // the texts.
        const QVariantMap user{{QStringLiteral("name"), name}, {QStringLiteral("server"), server}};
        QObject *header
                = create("import QtQuick\nWindowAccountHeader { width: 600 }",
                         {{QStringLiteral("title"), QStringLiteral("Activities")}, {QStringLiteral("user"), user}});
        QVERIFY(header);
        for (const char *label : {"nameLabel", "serverLabel"}) {
            auto *item = header->findChild<QQuickItem *>(QLatin1String(label));
            QVERIFY(item);
            // Laid out on the window's next polish.
            QTRY_VERIFY2(!item->property("truncated").toBool(), label);
            // A label of no width would show nothing at all, so not being cut off is not enough.
            QVERIFY(item->width() > 0);
        }
    }
};

// Supplies main(), creates the application object and runs the private slots as tests. The classes
// with Q_OBJECT are defined in a .cpp, so moc's output has to be included after them.
QTEST_MAIN(TestStyle)
#include "teststyle.moc"

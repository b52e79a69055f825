/*
 * Puts small QML snippets with the wizard's controls into a shown window and checks their
 * properties, positions and reactions to mouse and keys. window() wraps a snippet in a
 * WizardStyledWindow and gives null on failure, so a test verifies its result before it looks up
 * items by objectName through WizardQmlFixture. Values that settle later through layout, loading
 * or transitions are awaited with the QTRY macros, the others compared at once. cleanup() clears
 * the fixture after each test and puts back the layout direction, which is global to the
 * application.
 */
#include "layoutdirection.h"
#include "waitfor.h"
#include "wizardqmltestutil.h"

#include <QColor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>

using namespace ParvellTest;

namespace {

// The object must not be null. A property that does not exist, or does not convert to a colour,
// gives an invalid QColor and no error.
QColor colourOf(QObject *object, const char *name)
{
    return object->property(name).value<QColor>();
}

// Reads the background through the meta-object, which needs none of Qt's private control classes.
// Gives null for a control without one.
QQuickItem *background(QObject *control)
{
    return control->property("background").value<QQuickItem *>();
}

} // namespace

class TestWizardControls : public QObject
{
    Q_OBJECT

    WizardQmlFixture _qml;
    // Reset after _qml.clear(), so it also covers the time in which the test's QML objects are
    // taken down.
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;

    // A shown styled window holding the given items.
    QQuickWindow *window(const QByteArray &items, const QByteArray &windowProperties = {})
    {
        // Window properties and items both land inside the window's braces, each on lines of their
        // own, so a caller's text needs no separator at its end. The cast gives null if nothing
        // was created or the object is not a window.
        auto *w = qobject_cast<QQuickWindow *>(
                _qml.create("import QtQuick\nimport QtQuick.Layouts\nimport Style\nimport \"../..\"\n"
                            "WizardStyledWindow { width: 400; height: 300; visible: true\n"
                            + windowProperties + "\n" + items + "\n}"));
        // A window that is not exposed in time is reported as null too, so one QVERIFY in the test
        // covers both failures.
        if (w && !ParvellTest::waitForWindowExposed(w))
            return nullptr;
        return w;
    }

private Q_SLOTS:
    // The snippets use these types, so they are registered before the first window is made.
    void initTestCase() { WizardQmlFixture::registerTypes(); }
    void init() { _qmlWarnings = std::make_unique<QmlWarningGuard>(); }
    void cleanup()
    {
        // Cleared before the direction changes back, so that the test's window is not laid out
        // anew on its way out.
        _qml.clear();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        _qmlWarnings.reset();
    }

    void buttonLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("suffix");
        // Text and suffix joined by one space. Without a suffix no space is left at the end, and
        // with neither of them the button shows its icon alone.
        QTest::addColumn<QString>("shown");
        QTest::newRow("text") << "Log in"
                              << ""
                              << "Log in";
        QTest::newRow("text and suffix") << "Sign up" << QStringLiteral("\u2197") << QStringLiteral("Sign up \u2197");
        QTest::newRow("icon alone") << ""
                                    << ""
                                    << "";
    }
    void buttonLabel()
    {
        QFETCH(QString, text);
        QFETCH(QString, suffix);
        QFETCH(QString, shown);
        QQuickWindow *w = window("WizardButton { objectName: \"button\"; width: 200\n"
                                 " iconSource: \"image://svgimage-custom-color/copy.svg/black\" }");
        QVERIFY(w);
        auto *button = WizardQmlFixture::child<QQuickItem>(w, QStringLiteral("button"));
        QVERIFY(button);
        // Set after the button exists, so the label, its visibility and the accessible name have
        // to follow the change.
        button->setProperty("text", text);
        button->setProperty("textSuffix", suffix);

        auto *label = WizardQmlFixture::child<QQuickItem>(button, QStringLiteral("wizardButtonText"));
        auto *icon = WizardQmlFixture::child<QQuickItem>(button, QStringLiteral("wizardButtonFollowingIcon"));
        QVERIFY(label && icon);
        QCOMPARE(label->isVisible(), !shown.isEmpty());
        QCOMPARE(label->property("text").toString(), shown);
        // A screen reader reads what the label shows.
        QCOMPARE(WizardQmlFixture::evaluate(button, QStringLiteral("Accessible.name")).toString(), shown);
        QVERIFY(icon->isVisible());
        if (shown.isEmpty()) {
            // Alone, the icon takes the whole width between the paddings: the button is 200 wide,
            // so a left padding of 10 would give 180. The left padding is counted for both sides.
            QTRY_COMPARE(icon->width(), button->width() - 2 * button->property("leftPadding").toReal());
        } else {
            // Beside a text the icon keeps a fixed width, whatever the width of the button.
            QTRY_COMPARE(icon->width(), 16.0);
            QVERIFY(label->width() > 0);
        }
    }

    void buttonColours_data()
    {
        QTest::addColumn<bool>("primary");
        QTest::addColumn<bool>("enabled");
        // The colour columns hold names of the button's own properties, not values, so the rows
        // stay true when the theme's colours change.
        QTest::addColumn<QByteArray>("restingColour");
        QTest::addColumn<QByteArray>("hoveredColour");
        // Only the secondary look has a border, and it keeps it when disabled.
        QTest::addColumn<int>("borderWidth");
        QTest::addColumn<int>("cursor");
        QTest::newRow("primary") << true << true << QByteArray("primaryColor") << QByteArray("primaryPressedColor") << 0
                                 << int(Qt::PointingHandCursor);
        QTest::newRow("secondary") << false << true << QByteArray("secondaryColor")
                                   << QByteArray("secondaryPressedColor") << 1 << int(Qt::PointingHandCursor);
        // A disabled button does not react to the pointer: both colour columns name the same
        // property and the cursor stays an arrow.
        QTest::newRow("disabled primary") << true << false << QByteArray("disabledColor") << QByteArray("disabledColor")
                                          << 0 << int(Qt::ArrowCursor);
        QTest::newRow("disabled secondary") << false << false << QByteArray("disabledColor")
                                            << QByteArray("disabledColor") << 1 << int(Qt::ArrowCursor);
    }
    void buttonColours()
    {
        QFETCH(bool, primary);
        QFETCH(bool, enabled);
        QFETCH(QByteArray, restingColour);
        QFETCH(QByteArray, hoveredColour);
        QFETCH(int, borderWidth);
        QFETCH(int, cursor);
        // Placed at 100,100 so that the point 10,10, used below as the pointer's start, lies
        // outside the button.
        QQuickWindow *w = window(QByteArray("WizardButton { objectName: \"button\"; text: \"Done\"; x: 100; y: 100\n")
                                 + " primary: " + (primary ? "true" : "false")
                                 + "; enabled: " + (enabled ? "true" : "false") + " }");
        QVERIFY(w);
        auto *button = WizardQmlFixture::child<QQuickItem>(w, QStringLiteral("button"));
        QVERIFY(button);
        QQuickItem *fill = background(button);
        QVERIFY(fill);
        // Compared before the mouse is moved onto the button, which would bring the hover colour.
        QCOMPARE(colourOf(fill, "color"), colourOf(button, restingColour.constData()));
        QCOMPARE(fill->property("border").value<QObject *>()->property("width").toInt(), borderWidth);
        auto *label = WizardQmlFixture::child<QQuickItem>(button, QStringLiteral("wizardButtonText"));
        // Disabled is tested first, so a disabled primary button gets the grey text and not the
        // white one. An enabled secondary button takes its text colour from the window's palette.
        const QColor expectedText = !enabled ? QColor(QStringLiteral("#8a949c"))
                : primary                    ? QColor(Qt::white)
                          : colourOf(w->contentItem()->property("palette").value<QObject *>(), "buttonText");
        QCOMPARE(colourOf(label, "color"), expectedText);

        // Starts outside the button, so that the next move really enters it.
        QTest::mouseMove(w, QPoint(10, 10));
        QTest::mouseMove(w, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        auto *hoverArea = WizardQmlFixture::child<QQuickItem>(button, QStringLiteral("wizardButtonHoverArea"));
        QVERIFY(hoverArea);
        // Hovering is awaited only for an enabled button. For a disabled one the cursor and the
        // fill below must simply stay as they are.
        if (enabled)
            QTRY_VERIFY(hoverArea->property("containsMouse").toBool());
        // Qt sets the cursor of the item under the pointer on the window, so it is read there and
        // not from the button.
        QTRY_COMPARE(int(w->cursor().shape()), cursor);
        QCOMPARE(colourOf(fill, "color"), colourOf(button, hoveredColour.constData()));
    }

    // The remaining controls, each with what sets it apart.
    void controlLooks_data()
    {
        QTest::addColumn<QByteArray>("control");
        // Evaluated on the control itself, so bare names such as height or background mean the
        // control's own properties.
        QTest::addColumn<QByteArray>("expression");
        // A QVariant, so that one column can hold numbers, strings and booleans. Numeric variants
        // compare by value, so the int 100 also matches a radius held as a double.
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("chip button is a pill") << QByteArray("WizardChipButton { text: \"Files\" }")
                                               << QByteArray("background.radius") << QVariant(100);
        QTest::newRow("chip button height") << QByteArray("WizardChipButton { text: \"Files\" }")
                                            << QByteArray("height === Style.wizardChipButtonHeight") << QVariant(true);
        // Qt.colorEqual compares the colours inside QML, so only a boolean has to come back to
        // C++.
        QTest::newRow("highlighted item delegate")
                << QByteArray("WizardItemDelegate { text: \"Row\"; highlighted: true }")
                << QByteArray("Qt.colorEqual(background.color, Style.wizardSelectedBackground)") << QVariant(true);
        // Also highlighted, to show that the border for disabled rows is used for a selected row
        // as well.
        QTest::newRow("disabled item delegate")
                << QByteArray("WizardItemDelegate { text: \"Row\"; highlighted: true; enabled: false }")
                << QByteArray("Qt.colorEqual(background.border.color, Style.wizardRowDisabledBorder)")
                << QVariant(true);
        // The snippet gives no accessible name, so the one that is read has to come from the
        // placeholder.
        QTest::newRow("text area is read by its placeholder")
                << QByteArray("WizardTextArea { placeholderText: \"Message\" }") << QByteArray("Accessible.name")
                << QVariant(QStringLiteral("Message"));
        QTest::newRow("text area height") << QByteArray("WizardTextArea {}") << QByteArray("height") << QVariant(64);
        QTest::newRow("text field is read by its placeholder")
                << QByteArray("WizardTextField { placeholderText: \"Server address\" }")
                << QByteArray("Accessible.name") << QVariant(QStringLiteral("Server address"));
        QTest::newRow("focused text field")
                << QByteArray("WizardTextField { focus: true }")
                << QByteArray("Qt.colorEqual(background.border.color, Style.bwBlue)") << QVariant(true);
    }
    void controlLooks()
    {
        QFETCH(QByteArray, control);
        QFETCH(QByteArray, expression);
        QFETCH(QVariant, expected);
        // Puts the objectName right after the first brace, so the rows need not carry it:
        // WizardTextArea {} becomes WizardTextArea { objectName: "control"; }. A snippet must
        // therefore contain a brace. The change is made to the fetched copy, not to the row.
        QQuickWindow *w = window(control.insert(control.indexOf('{') + 1, " objectName: \"control\"; "));
        QVERIFY(w);
        // focus: true gives a control active focus only in an active window; the row for the
        // focused text field depends on it.
        w->requestActivate();
        QVERIFY(ParvellTest::waitForWindowActive(w));
        auto *item = WizardQmlFixture::child<QQuickItem>(w, QStringLiteral("control"));
        QVERIFY(item);
        QTRY_COMPARE(WizardQmlFixture::evaluate(item, QString::fromLatin1(expression)), expected);
    }

    // A tinted icon is drawn recoloured, an untinted one as it is; the tint follows its colour.
    void iconTint_data()
    {
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("tint");
        QTest::addColumn<bool>("tinted");
        // Left without its closing brace, so that a row can end it either with the brace alone or
        // with tintIcon: true before it. The tint colour is set in both cases, which shows that a
        // colour alone does not tint.
        const QByteArray button
                = "WizardButton { objectName: \"control\"; text: \"Copy\"; iconBeforeText: true;"
                  " iconSource: \"image://svgimage-custom-color/copy.svg/black\"; iconTintColor: \"#ff0000\"";
        // Open at its end in the same way as the button above. The menu item takes its icon
        // through the grouped property icon.source.
        const QByteArray menuItem
                = "WizardMenuItem { objectName: \"control\"; text: \"Copy\";"
                  " icon.source: \"image://svgimage-custom-color/copy.svg/black\"; iconTintColor: \"#ff0000\"";
        QTest::newRow("button") << button + " }"
                                << "wizardButtonLeadingIcon"
                                << "wizardButtonLeadingIconTint" << false;
        QTest::newRow("tinted button") << button + "; tintIcon: true }"
                                       << "wizardButtonLeadingIcon"
                                       << "wizardButtonLeadingIconTint" << true;
        QTest::newRow("menu item") << menuItem + " }"
                                   << "wizardMenuItemIcon"
                                   << "wizardMenuItemIconTint" << false;
        QTest::newRow("tinted menu item") << menuItem + "; tintIcon: true }"
                                          << "wizardMenuItemIcon"
                                          << "wizardMenuItemIconTint" << true;
    }
    void iconTint()
    {
        QFETCH(QByteArray, control);
        QFETCH(QString, icon);
        QFETCH(QString, tint);
        QFETCH(bool, tinted);
        QQuickWindow *w = window(control);
        QVERIFY(w);
        auto *item = WizardQmlFixture::child<QQuickItem>(w, QStringLiteral("control"));
        QVERIFY(item);
        auto *plain = WizardQmlFixture::child<QQuickItem>(item, icon);
        auto *recoloured = WizardQmlFixture::child<QQuickItem>(item, tint);
        // Both items exist whether or not the icon is tinted; tintIcon only decides which of the
        // two is visible.
        QVERIFY(plain && recoloured);
        // Status 1 is Ready in QML's Image: the picture is loaded before anything else about it is
        // compared.
        QTRY_COMPARE(plain->property("status").toInt(), 1);
        QCOMPARE(plain->isVisible(), !tinted);
        QCOMPARE(recoloured->isVisible(), tinted);
        // Also checked in the rows without a tint: the hidden item holds the colour already.
        QCOMPARE(colourOf(recoloured, "color"), QColor(Qt::red));
        QCOMPARE(plain->width(), 16.0);
    }

    // Opens, closes and opens the menu again through its own toggle(), and checks its place under
    // the anchor while it is open.
    void menuToggle()
    {
        // The anchor is 180 wide and 36 high. The menu takes its width and position from it, and
        // its origin is away from the window's corner, so a position taken from the window would
        // show.
        QQuickWindow *w = window("Item { id: anchor; objectName: \"anchor\"; x: 40; y: 30; width: 180; height: 36 }\n"
                                 "WizardMenu { id: menu; objectName: \"menu\"; anchorItem: anchor\n"
                                 "  WizardMenuItem { text: \"Files\" }\n"
                                 "  WizardMenuItem { text: \"Talk\" }\n"
                                 "}");
        QVERIFY(w);
        auto *menu = WizardQmlFixture::child(w, QStringLiteral("menu"));
        auto *anchor = WizardQmlFixture::child<QQuickItem>(w, QStringLiteral("anchor"));
        QVERIFY(menu && anchor);
        QVERIFY(!menu->property("visible").toBool());

        QVERIFY(QMetaObject::invokeMethod(menu, "toggle"));
        // Waits for opened and not for visible: a popup is visible as soon as it starts to open,
        // but opened only once its enter transition is over and its geometry is final.
        QTRY_VERIFY(menu->property("opened").toBool());
        QCOMPARE(menu->property("width").toReal(), anchor->width());
        // The menu is a popup and not an item, so it cannot be mapped itself. The parent of its
        // content item is the item that is placed on the screen.
        auto *popupItem = menu->property("contentItem").value<QQuickItem *>()->parentItem();
        QVERIFY(popupItem);
        const QPointF topLeft = popupItem->mapToItem(anchor, QPointF(0, 0));
        // In the anchor's coordinates: left edges aligned and 5 below the bottom edge, so y is 36
        // + 5 = 41.
        QCOMPARE(topLeft, QPointF(0, anchor->height() + 5));

        QVERIFY(QMetaObject::invokeMethod(menu, "toggle"));
        // The reverse of opening: visible turns false only when the exit transition has ended, so
        // the next toggle meets a menu that is fully closed.
        QTRY_VERIFY(!menu->property("visible").toBool());
        // A third call shows that a menu closed by toggle() can be opened by it again.
        QVERIFY(QMetaObject::invokeMethod(menu, "toggle"));
        QTRY_VERIFY(menu->property("opened").toBool());
    }

    void styledWindow_data()
    {
        QTest::addColumn<bool>("minimizable");
        QTest::newRow("plain") << false;
        QTest::newRow("minimizable") << true;
    }
    void styledWindow()
    {
        QFETCH(bool, minimizable);
        // No items are needed here: the row only sets a property of the window itself.
        QQuickWindow *w = window({}, QByteArray("minimizable: ") + (minimizable ? "true" : "false"));
        QVERIFY(w);
        // Maximizing is left out in both rows, while the close button and the title are present in
        // both. Only the minimize button follows the property.
        QVERIFY(!w->flags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(w->flags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(w->flags().testFlag(Qt::WindowTitleHint));
        QCOMPARE(w->flags().testFlag(Qt::WindowMinimizeButtonHint), minimizable);

        // Shortcuts are matched for the active window only, so Ctrl+W would have no effect before
        // the activation.
        w->requestActivate();
        QVERIFY(ParvellTest::waitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
        // The window is only hidden; cleanup() still clears it through the fixture.
        QTRY_VERIFY(!w->isVisible());
    }

    void footerOrder_data() { ParvellTest::addLayoutDirectionRows(); }
    void footerOrder()
    {
        QFETCH(Qt::LayoutDirection, direction);
        // Set before the window is made, so that its first layout already uses the direction.
        // cleanup() sets it back for the tests that follow.
        QGuiApplication::setLayoutDirection(direction);
        QQuickWindow *w = window("WizardDialogFrame { anchors.fill: parent\n"
                                 "  footer: [ WizardButton { objectName: \"back\"; text: \"Back\" },\n"
                                 "            WizardButton { objectName: \"next\"; text: \"Next\"; primary: true } ]\n"
                                 "}");
        QVERIFY(w);
        auto *back = WizardQmlFixture::child<QQuickItem>(w, QStringLiteral("back"));
        auto *next = WizardQmlFixture::child<QQuickItem>(w, QStringLiteral("next"));
        QVERIFY(back && next);
        // The left edge in window coordinates, so the two buttons can be compared whatever items
        // they are nested in.
        const qreal backX = back->mapToScene(QPointF()).x();
        const qreal nextX = next->mapToScene(QPointF()).x();
        // The footer lists its buttons in reading order: Back comes first in both directions, on
        // the left in one and on the right in the other.
        if (direction == Qt::LeftToRight)
            QVERIFY2(backX < nextX, qPrintable(QStringLiteral("%1 %2").arg(backX).arg(nextX)));
        else
            QVERIFY2(backX > nextX, qPrintable(QStringLiteral("%1 %2").arg(backX).arg(nextX)));
        // The footer keeps its side and bottom margins either way.
        QCOMPARE(back->mapToScene(QPointF(0, back->height())).y(), w->height() - 24.0);
    }

    void footerHeight_data()
    {
        QTest::addColumn<QByteArray>("properties");
        QTest::addColumn<int>("height");
        // The row's y inside the footer: whatever stands above the buttons pushes them down by its
        // own height.
        QTest::addColumn<int>("rowTop");
        // 24 is the bottom margin that footerOrder() measures, which leaves 36 for the row of
        // buttons: 60 in all.
        QTest::newRow("default") << QByteArray() << 36 + 24 << 0;
        // The padding adds to the height and moves the row: 70 high, with the buttons starting at
        // 10.
        QTest::newRow("top padding") << QByteArray("footerTopPadding: 10") << 36 + 24 + 10 << 10;
        // The separator takes one pixel above the row: 61 high, with the buttons starting at 1.
        QTest::newRow("separator") << QByteArray("footerSeparatorVisible: true") << 36 + 24 + 1 << 1;
        // A hidden footer takes up no room at all. Its rowTop is a filler, as the test compares
        // the row only when the height is above 0.
        QTest::newRow("hidden") << QByteArray("footerVisible: false") << 0 << 0;
    }
    void footerHeight()
    {
        QFETCH(QByteArray, properties);
        QFETCH(int, height);
        QFETCH(int, rowTop);
        QQuickWindow *w = window("WizardDialogFrame { objectName: \"frame\"; anchors.fill: parent; " + properties
                                 + "\n  Rectangle { objectName: \"content\"; anchors.fill: parent }\n"
                                   "  footer: WizardButton { text: \"Done\" }\n}");
        QVERIFY(w);
        auto *footer = WizardQmlFixture::child<QQuickItem>(w, QStringLiteral("wizardDialogFooter"));
        auto *row = WizardQmlFixture::child<QQuickItem>(w, QStringLiteral("wizardDialogFooterRow"));
        auto *content = WizardQmlFixture::child<QQuickItem>(w, QStringLiteral("content"));
        QVERIFY(footer && row && content);
        // Awaited first, because the height of the content depends on it. In a window 300 high the
        // default footer of 60 leaves 240 for the content, and a hidden one leaves 300.
        QTRY_COMPARE(footer->height(), qreal(height));
        QCOMPARE(footer->isVisible(), height > 0);
        // The body takes the rest of the window.
        QCOMPARE(content->height(), w->height() - height);
        if (height > 0)
            QCOMPARE(row->y(), qreal(rowTop));
    }

    // Several entries of the box can be checked at once, which is separate from the one that is
    // current. The test follows the entries from a closed list through an open one and back.
    void comboBoxEntries()
    {
        QQuickWindow *w = window("WizardComboBox { objectName: \"box\"; x: 20; y: 20; width: 240\n"
                                 "  model: ListModel {\n"
                                 "    ListElement { name: \"Photos\"; isSelected: true }\n"
                                 "    ListElement { name: \"Work\"; isSelected: false }\n"
                                 "    ListElement { name: \"Music\"; isSelected: true }\n"
                                 "  }\n}");
        QVERIFY(w);
        auto *box = WizardQmlFixture::child<QQuickItem>(w, QStringLiteral("box"));
        QVERIFY(box);
        // The closed box shows its current entry, the first, although Music is selected as well.
        QCOMPARE(box->property("displayText").toString(), QStringLiteral("Photos"));
        auto *popup = box->property("popup").value<QObject *>();
        QVERIFY(popup);
        auto *list = popup->property("contentItem").value<QQuickItem *>();
        QVERIFY(list);
        // No entries exist while the list is closed.
        QCOMPARE(list->property("count").toInt(), 0);

        // The popup is held as a plain QObject, so its QML methods are called by name.
        QVERIFY(QMetaObject::invokeMethod(popup, "open"));
        QTRY_VERIFY(popup->property("opened").toBool());
        QTRY_COMPARE(list->property("count").toInt(), 3);
        QCOMPARE(popup->property("width").toReal(), box->width());
        // Made as the list grows to show them.
        QTRY_COMPARE(WizardQmlFixture::items(list, "checkState").size(), 3);
        QList<QQuickItem *> entries = WizardQmlFixture::items(list, "checkState");
        // Sorted by position, so the indexes below mean rows from top to bottom, whatever order
        // the items were found in.
        std::sort(entries.begin(), entries.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        QCOMPARE(entries.at(0)->property("text").toString(), QStringLiteral("Photos"));
        // The check marks follow isSelected in the model: on, off, on.
        QCOMPARE(entries.at(0)->property("checked").toBool(), true);
        QCOMPARE(entries.at(1)->property("checked").toBool(), false);
        QCOMPARE(entries.at(2)->property("checked").toBool(), true);
        QCOMPARE(entries.at(1)->height(), 40.0);
        // The current entry stands out in the theme's colour.
        QObject *style = WizardQmlFixture::evaluate(box, QStringLiteral("Style")).value<QObject *>();
        QVERIFY(style);
        // Entries 0 and 2 are both checked, but only entry 0 is current. The different backgrounds
        // show that the colour marks the current entry and not a checked one.
        QCOMPARE(colourOf(background(entries.at(0)), "color"), colourOf(style, "bwBlue"));
        QCOMPARE(colourOf(background(entries.at(2)), "color"), colourOf(style, "wizardFieldBackground"));

        QVERIFY(QMetaObject::invokeMethod(popup, "close"));
        QTRY_VERIFY(!popup->property("visible").toBool());
        // Closing lets the entries go again, so the next opening builds them anew from the model.
        QTRY_COMPARE(list->property("count").toInt(), 0);
    }

    void comboBoxListIsBounded()
    {
        // The 20 entries are appended when the box is complete, before the popup is opened, so its
        // height is worked out from the full list.
        QQuickWindow *w = window("WizardComboBox { objectName: \"box\"; width: 240\n"
                                 "  model: ListModel { id: entries }\n"
                                 "  Component.onCompleted: { for (let i = 0; i < 20; ++i)\n"
                                 "      entries.append({ name: \"Folder \" + i, isSelected: false }) }\n}");
        QVERIFY(w);
        auto *box = WizardQmlFixture::child<QQuickItem>(w, QStringLiteral("box"));
        QVERIFY(box);
        auto *popup = box->property("popup").value<QObject *>();
        QVERIFY(QMetaObject::invokeMethod(popup, "open"));
        QTRY_VERIFY(popup->property("opened").toBool());
        // All 20 entries at 40 each would need 800. The list stops at six rows plus a padding of 4
        // above and below: 6 * 40 + 2 * 4 = 248.
        QCOMPARE(popup->property("height").toReal(), 6 * 40.0 + 2 * 4);
    }
};

// Supplies main(), which runs each test once per row of its data function, with init() and
// cleanup() around each row.
QTEST_MAIN(TestWizardControls)
#include "testwizardcontrols.moc"

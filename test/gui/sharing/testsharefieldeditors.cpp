/*
 * Exercises the QML delegate that edits one sharing setting, by building it from a hand-made row
 * and driving it with real key and mouse events. The delegate is created in the tray's QML engine,
 * so that engine has to exist before the first test function runs. Each data row then gets a fresh
 * window and delegate, looks up the inner control by its object name, and judges the outcome by
 * the control's properties and by counting valueEdited signals. Text and date edits are reported
 * on an explicit commit, while a switch reports as soon as it is clicked.
 */
#include "propertymodel.h"
#include "qmlwarningguard.h"
#include "quickitems.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "waitfor.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;
using HKV::Gui::Sharing::PropertyModel;

namespace {

// A setting as the property model hands it to its editor; an invalid QVariant leaves the key
// out (an absent value), a null one is the server's null.
QVariantMap setting(int type, const QVariant &value, bool required = false, bool advanced = false)
{
    // These entries are defaults. Tests that need another label, property, placeholder or bound
    // insert over them afterwards, because inserting into a QVariantMap replaces the value of an
    // existing key.
    QVariantMap row{{QStringLiteral("label"), QStringLiteral("Expiry")},
                    {QStringLiteral("property"), QStringLiteral("QM\\Core\\Sharing\\Property\\ExpiryProperty")},
                    {QStringLiteral("type"), type},
                    {QStringLiteral("placeholder"), QString()},
                    {QStringLiteral("required"), required},
                    {QStringLiteral("advanced"), advanced},
                    {QStringLiteral("validValues"), QStringList()}};
    if (value.isValid())
        row.insert(QStringLiteral("value"), value);
    return row;
}

// A QVariant holding nullptr is null but still valid, so it passes the isValid() test in setting()
// and the key stays in the row. A default QVariant() is invalid and drops the key.
QVariant jsonNull()
{
    return QVariant::fromValue(nullptr);
}

// Searches depth first along the visual tree (childItems), not the QObject children, and returns
// the first match, which may be the root itself. The root must not be null; a name that is not
// found gives null.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

class TestShareFieldEditors : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::QmlWarningGuard> _qmlWarnings;
    // Declared before the delegate so that implicit destruction, which runs in reverse order, also
    // removes the delegate before the window it is displayed in.
    std::unique_ptr<QQuickWindow> _window;
    // The sole owner of the delegate: setParentItem() makes it a visual child of the window's
    // content item but does not hand over ownership.
    std::unique_ptr<QQuickItem> _delegate;

    // One editor in a window of its own, as a row of the property list shows it.
    QQuickItem *show(const QVariantMap &row)
    {
        // The component may go out of scope at the end of show(); the object it created lives on
        // in _delegate.
        QQmlComponent component(Systray::instance()->trayEngine());
        component.setData("import brackwind.desktopclient.sharing\nFieldDelegate {}\n", QUrl());
        // The row is passed as an initial property, so it is in place before creation completes
        // rather than assigned to a finished delegate. A failed creation, or a root that is not a
        // QQuickItem, gives null here.
        auto *delegate
                = qobject_cast<QQuickItem *>(component.createWithInitialProperties({{QStringLiteral("model"), row}}));
        if (!delegate) {
            qWarning() << component.errors();
            return nullptr;
        }
        // Ownership is taken before the window is made, so a later early return still leaves the
        // delegate for cleanup(). Resetting it first also means an earlier delegate would go
        // before its window is replaced.
        _delegate.reset(delegate);
        _window = std::make_unique<QQuickWindow>();
        _window->resize(500, 300);
        delegate->setParentItem(_window->contentItem());
        // The same width as the window; longLabel() measures the label's right edge against this
        // number.
        delegate->setWidth(500);
        _window->show();
        // Later steps send input to the window and wait for focus, which needs a window that is
        // really on screen. Callers wrap show() in QVERIFY, so null ends the test at once.
        if (!ParvellTest::waitForWindowExposed(_window.get()))
            return nullptr;
        return editor();
    }

    // Read afresh from the delegate on each call and valid only after a successful show(). If the
    // property holds no item the result is null, which control() must not pass on to findItem().
    QQuickItem *editor() const { return _delegate->property("item").value<QQuickItem *>(); }
    QQuickItem *control(const QString &name) const { return findItem(editor(), name); }

    // Types as a person does: the field takes the focus and receives the keys.
    void typeInto(QQuickItem *field, const QString &text)
    {
        // Key events go to the window, which delivers them to the item with active focus, so the
        // focus has to arrive before the first key is sent.
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        // Select all and Backspace empty the field first, so the text replaces the old content.
        // With an empty text this clearing is all that happens, which the empty rows of
        // dateValidity() rely on.
        QTest::keyClick(_window.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(_window.get(), Qt::Key_Backspace);
        // toLatin1() yields zero for characters outside Latin-1, so test texts have to stay within
        // that range.
        for (const QChar c : text)
            QTest::keyClick(_window.get(), c.toLatin1());
    }

    // The method is looked up by name at run time, so renaming it in the QML shows up here as a
    // failed check and not as a build error.
    void commit() { QVERIFY(QMetaObject::invokeMethod(_delegate.get(), "commit")); }

private Q_SLOTS:
    // Qt Test runs this once before all test functions, and show() depends on the engine created
    // here.
    void initTestCase()
    {
        registerTrayQmlTypes();
        Systray::instance()->createTrayEngine();
        QVERIFY(Systray::instance()->trayEngine());
    }

    void init() { _qmlWarnings = std::make_unique<ParvellTest::QmlWarningGuard>(); }
    void cleanup()
    {
        // The guard goes last so that it is still in place while the delegate and the window are
        // torn down.
        _delegate.reset();
        _window.reset();
        _qmlWarnings.reset();
    }

    void editorByType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("control");

        // The property name matters only for the String type: with the note property a String gets
        // the multiline editor, while a Password with the same property keeps the password editor.
        // The short name "note-property" must select the multiline editor too.
        const QString plain = QStringLiteral("QM\\Core\\Sharing\\Property\\LabelProperty");
        const QString note = QStringLiteral("QM\\Core\\Sharing\\Property\\NoteProperty");
        QTest::newRow("boolean") << int(PropertyModel::Boolean) << plain << "booleanFieldControl";
        QTest::newRow("date") << int(PropertyModel::Date) << plain << "dateFieldControl";
        QTest::newRow("enum") << int(PropertyModel::Enum) << plain << "enumFieldControl";
        QTest::newRow("password") << int(PropertyModel::Password) << plain << "passwordFieldControl";
        QTest::newRow("string") << int(PropertyModel::String) << plain << "optionalFieldControl";
        QTest::newRow("note") << int(PropertyModel::String) << note << "multilineFieldControl";
        QTest::newRow("short note name") << int(PropertyModel::String) << "note-property"
                                         << "multilineFieldControl";
        QTest::newRow("note of another type") << int(PropertyModel::Password) << note << "passwordFieldControl";
        QTest::newRow("unknown") << int(PropertyModel::Unknown) << plain << "unsupportedFieldNote";
    }

    void editorByType()
    {
        QFETCH(int, type);
        QFETCH(QString, property);
        QFETCH(QString, control);
        // Every type gets the same value "x", even the switch and the date, so the choice of
        // editor is shown not to depend on a fitting value.
        QVariantMap row = setting(type, QStringLiteral("x"));
        row.insert(QStringLiteral("property"), property);
        // The server names the setting and gives its hint, the editor's placeholder; their
        // markup is text, never tags.
        row.insert(QStringLiteral("label"), QStringLiteral("<b>Expiry</b><img src=\"https://elsewhere.test/x.png\">"));
        row.insert(QStringLiteral("placeholder"),
                   QStringLiteral("<b>Hint</b> &amp; <a href=\"https://elsewhere.test\">more</a>"));
        QVERIFY(show(row));
        // The local variable from QFETCH hides the method of the same name, hence the explicit
        // this.
        QVERIFY2(this->control(control), qPrintable(control));
        const auto drawers = ParvellTest::markupDrawers(_delegate.get(), QStringLiteral("<b>"));
        // The conditional keeps first() away from an empty list when the message is evaluated on a
        // passing check.
        QVERIFY2(drawers.isEmpty(), drawers.isEmpty() ? "" : drawers.first()->metaObject()->className());
    }

    void longLabel_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("boolean") << int(PropertyModel::Boolean);
        QTest::newRow("date") << int(PropertyModel::Date);
        QTest::newRow("enum") << int(PropertyModel::Enum);
        QTest::newRow("password") << int(PropertyModel::Password);
        QTest::newRow("string") << int(PropertyModel::String);
        QTest::newRow("unknown") << int(PropertyModel::Unknown);
    }

    // A server's long name of a setting ends in an ellipsis within the editor's width.
    void longLabel()
    {
        QFETCH(int, type);
        QVariantMap row = setting(type, QStringLiteral("x"));
        // 46 characters three times over make 138, far more than a 500 pixel row can show on one
        // line.
        const QString label = QStringLiteral("Expiry of the share for every recipient of it ").repeated(3);
        row.insert(QStringLiteral("label"), label);
        QVERIFY(show(row));
        QList<QQuickItem *> labels;
        // The text property keeps the full string even when the drawn text is elided, so an exact
        // comparison still finds the label. Exactly one match is required, so a label drawn twice
        // fails as well.
        ParvellTest::collectItems(
                _delegate.get(),
                [&label](QQuickItem *item) {
                    return item->inherits("QQuickText") && item->property("text").toString() == label;
                },
                labels);
        QCOMPARE(labels.size(), 1);
        QQuickItem *shown = labels.first();
        // Eliding is settled during layout, so the flag is polled instead of read once.
        QTRY_VERIFY(shown->property("truncated").toBool());
        const QRectF place = shown->mapRectToItem(_delegate.get(), QRectF(0, 0, shown->width(), shown->height()));
        // Two separate conditions: the drawn text must fit its item, and the item must end inside
        // the 500 pixel delegate. Half a pixel is allowed for fractional text metrics.
        QVERIFY2(shown->property("contentWidth").toReal() <= shown->width() + 0.5 && place.right() <= 500.5,
                 qPrintable(QStringLiteral("%1 wide in %2, ending at %3")
                                    .arg(shown->property("contentWidth").toReal())
                                    .arg(shown->width())
                                    .arg(place.right())));
    }

    // Only a real day in the strict form counts, and both bounds are days the user may choose.
    void dateValidity_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("minimum");
        QTest::addColumn<QVariant>("maximum");
        QTest::addColumn<bool>("required");
        QTest::addColumn<bool>("valid");

        // An invalid QVariant, which dateValidity() takes as "leave this bound out of the row".
        const QVariant none;
        QTest::newRow("a day") << "2026-02-28" << none << none << false << true;
        QTest::newRow("a day February lacks") << "2026-02-30" << none << none << false << false;
        QTest::newRow("a leap day") << "2028-02-29" << none << none << false << true;
        QTest::newRow("no leap day") << "2027-02-29" << none << none << false << false;
        QTest::newRow("digits left out") << "2026-2-3" << none << none << false << false;
        QTest::newRow("words") << "March 3, 2026" << none << none << false << false;
        QTest::newRow("a time of day") << "2026-03-03T10:00" << none << none << false << false;
        QTest::newRow("the first day allowed") << "2026-03-10" << QVariant("2026-03-10") << none << false << true;
        QTest::newRow("the day before") << "2026-03-09" << QVariant("2026-03-10") << none << false << false;
        QTest::newRow("the last day allowed") << "2026-03-20" << none << QVariant("2026-03-20") << false << true;
        QTest::newRow("the day after") << "2026-03-21" << none << QVariant("2026-03-20") << false << false;
        // A bound may carry a time, and only its day counts: 2026-03-10 is still allowed with a
        // minimum of 2026-03-10T00:00:00+00:00. A bound that cannot be read, such as "soon", makes
        // the typed day invalid instead of being ignored.
        QTest::newRow("bound with a time")
                << "2026-03-10" << QVariant("2026-03-10T00:00:00+00:00") << none << false << true;
        QTest::newRow("unreadable bound") << "2026-03-10" << QVariant("soon") << none << false << false;
        QTest::newRow("empty and optional") << "" << QVariant("2026-03-10") << none << false << true;
        QTest::newRow("empty and required") << "" << none << none << true << false;
    }

    void dateValidity()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, minimum);
        QFETCH(QVariant, maximum);
        QFETCH(bool, required);
        QFETCH(bool, valid);

        QVariantMap row = setting(PropertyModel::Date, jsonNull(), required);
        if (minimum.isValid())
            row.insert(QStringLiteral("minimum"), minimum);
        if (maximum.isValid())
            row.insert(QStringLiteral("maximum"), maximum);
        QVERIFY(show(row));
        QQuickItem *field = control(QStringLiteral("dateFieldControl"));
        QVERIFY(field);
        // Attached before typing, so a signal sent during typing would be counted along with the
        // one from commit().
        QSignalSpy edited(_delegate.get(), SIGNAL(valueEdited(QString, QString)));
        typeInto(field, text);
        QCOMPARE(field->property("valid").toBool(), valid);
        // An empty required field is invalid but shows no error text; the message appears only for
        // text that was typed and rejected.
        QCOMPARE(control(QStringLiteral("dateFieldError"))->isVisible(), !valid && !text.isEmpty());
        commit();
        // An empty optional field is valid yet sends nothing, as the row started from null and
        // nothing changed. So "2026-02-28" gives one signal, while "2026-02-30" and "" give none.
        QCOMPARE(edited.size(), valid && !text.isEmpty() ? 1 : 0);
    }

    // A field the user did not touch sends nothing, whatever the server holds: an absent
    // password the server never echoes must not be cleared, nor a number sent back as text.
    void untouchedFieldSendsNothing_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("control");

        QTest::newRow("absent password") << int(PropertyModel::Password) << QVariant() << "passwordFieldControl";
        QTest::newRow("null password") << int(PropertyModel::Password) << jsonNull() << "passwordFieldControl";
        QTest::newRow("absent text") << int(PropertyModel::String) << QVariant() << "optionalFieldControl";
        QTest::newRow("a number") << int(PropertyModel::String) << QVariant(5) << "optionalFieldControl";
        QTest::newRow("absent date") << int(PropertyModel::Date) << QVariant() << "dateFieldControl";
        // The date editor rejects a typed time of day, yet a stored value that has one must
        // survive an untouched commit without being sent back in a shortened form.
        QTest::newRow("a date and time") << int(PropertyModel::Date) << QVariant("2026-04-01T00:00:00+00:00")
                                         << "dateFieldControl";
    }

    void untouchedFieldSendsNothing()
    {
        QFETCH(int, type);
        QFETCH(QVariant, value);
        QFETCH(QString, control);

        QVERIFY(show(setting(type, value)));
        QSignalSpy edited(_delegate.get(), SIGNAL(valueEdited(QString, QString)));
        QQuickItem *field = this->control(control);
        QVERIFY(field);
        // Focus passing through the field ends its editing too.
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        // Moving the focus to the content item takes it off the field, so an edit wrongly reported
        // on losing focus would be counted too.
        _window->contentItem()->forceActiveFocus();
        commit();
        QCOMPARE(edited.size(), 0);

        // Shows that the zero above was not due to a dead signal or commit. The text is a valid
        // day, so the password, text and date editors can all accept it, and it must be reported
        // exactly once, property first and value second.
        typeInto(field, QStringLiteral("2026-05-02"));
        commit();
        QCOMPARE(edited.size(), 1);
        QCOMPARE(edited.at(0).at(0).toString(), QStringLiteral("QM\\Core\\Sharing\\Property\\ExpiryProperty"));
        QCOMPARE(edited.at(0).at(1).toString(), QStringLiteral("2026-05-02"));
    }

    // The server sends a switch's state as a boolean or as its text; a toggle reports the text.
    void booleanFromServer_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("checked");

        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("\"true\"") << QVariant("true") << true;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("\"false\"") << QVariant("false") << false;
        // Only the exact lower-case text "true" switches it on; "True", "1" and an absent value
        // all read as off.
        QTest::newRow("capitalised") << QVariant("True") << false;
        QTest::newRow("a digit") << QVariant("1") << false;
        QTest::newRow("absent") << QVariant() << false;
    }

    void booleanFromServer()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, checked);

        QVERIFY(show(setting(PropertyModel::Boolean, value)));
        QQuickItem *toggle = control(QStringLiteral("booleanFieldControl"));
        QVERIFY(toggle);
        QCOMPARE(toggle->property("checked").toBool(), checked);
        QSignalSpy edited(_delegate.get(), SIGNAL(valueEdited(QString, QString)));
        // mouseClick() expects window coordinates, so the centre is mapped from the switch to the
        // scene.
        const QPointF centre = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2));
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, centre.toPoint());
        QTRY_COMPARE(toggle->property("checked").toBool(), !checked);
        // No commit() is called here: the click alone must report, and only once. A row starting
        // from "True" is unchecked, so the click reports "true".
        QCOMPARE(edited.size(), 1);
        QCOMPARE(edited.at(0).at(1).toString(), checked ? QStringLiteral("false") : QStringLiteral("true"));
    }

    // After the server refused a change the editor shows what the server still holds.
    void refusedChangeShowsTheServerValue()
    {
        QVERIFY(show(setting(PropertyModel::String, QStringLiteral("Quarterly report"))));
        QQuickItem *field = control(QStringLiteral("optionalFieldControl"));
        typeInto(field, QStringLiteral("Annual report"));
        // Attached after typing, so only what commit() sends is counted.
        QSignalSpy edited(_delegate.get(), SIGNAL(valueEdited(QString, QString)));
        commit();
        QCOMPARE(edited.size(), 1);

        // The test never changes the row, so the model still holds "Quarterly report", just as
        // after a refusal. Resetting must also drop the pending edit: the second commit() leaves
        // the count at one.
        QVERIFY(QMetaObject::invokeMethod(_delegate.get(), "resetToModel"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("Quarterly report"));
        commit();
        QCOMPARE(edited.size(), 1);
    }
};

// The Q_OBJECT class is defined in this source file and not in a header, so its generated moc code
// is included after it.
QTEST_MAIN(TestShareFieldEditors)
#include "testsharefieldeditors.moc"

/*
 * Checks the look and behaviour of the small controls on the settings pages: the navigation entry,
 * the switch and the page styling. The navigation tests let a tool bar make the button and then
 * inspect it, or record the text it hands to the style. The switch tests paint into a transparent
 * image through render() and compare single pixels with the expected geometry. The styling tests
 * build a page with distinct starting values, so that a widget left alone can be told from one
 * that was restyled.
 */
#include "settingsstyle.h"
#include "settingsswitch.h"
#include "toolbuttonaction.h"
#include "waitfor.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QSpinBox>
#include <QStyleOptionToolButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace HKV;

namespace {

// Keeps the label text that the style is asked to draw for a tool button.
class LabelRecordingStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        if (control == CC_ToolButton) {
            // The cast gives null for an option of another type, and then the text kept so far
            // stays.
            if (const auto *button = qstyleoption_cast<const QStyleOptionToolButton *>(option))
                drawnText = button->text;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
    // Written while painting, where the style functions are const.
    mutable QString drawnText;
};

// Paints the switch alone: without the DrawWindowBackground flag the window background is left
// out, so a pixel the switch does not paint keeps alpha 0.
QImage render(SettingsSwitch &settingsSwitch)
{
    QImage image(settingsSwitch.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    settingsSwitch.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

} // namespace

class TestSettingsControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void navigationEntryOnlyOnToolBars()
    {
        // Declared before the widgets that show it, so it outlives them.
        ToolButtonAction action(QIcon(), QStringLiteral("General"));
        QToolBar toolBar;
        QMenu menu;
        QWidget plain;
        toolBar.addAction(&action);
        menu.addAction(&action);
        plain.addAction(&action);

        // The action makes its button for a tool bar; a menu or a plain widget that gets the same
        // action must be left without one.
        QVERIFY(menu.findChildren<QToolButton *>().isEmpty());
        QVERIFY(plain.findChildren<QToolButton *>().isEmpty());
        auto *button = qobject_cast<QToolButton *>(toolBar.widgetForAction(&action));
        QVERIFY(button);
        QCOMPARE(button->objectName(), QStringLiteral("settingsdialog_toolbutton_General"));
        QCOMPARE(button->defaultAction(), &action);
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QCOMPARE(button->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
        QCOMPARE(button->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }

    void navigationButtonKeepsItsFirstName()
    {
        ToolButtonAction action(QIcon(), QStringLiteral("alice@cloud.example"));
        action.setCheckable(true);
        QToolBar toolBar;
        toolBar.addAction(&action);
        // The button was named when the tool bar took the action, from the text of that moment. A
        // later text must not rename it, or whoever looks it up by name would lose it.
        action.setText(QStringLiteral("Alice"));
        auto *button = toolBar.widgetForAction(&action);
        QCOMPARE(button->objectName(), QStringLiteral("settingsdialog_toolbutton_alice@cloud.example"));

        // Checking the action checks the button, which triggers the action in turn.
        action.setChecked(true);
        QVERIFY(qobject_cast<QToolButton *>(button)->isChecked());
    }

    void navigationLabelIndentsEveryLine_data()
    {
        QTest::addColumn<QString>("iconText");
        QTest::addColumn<QString>("drawn");
        // Two spaces go before the text and again after a line break, so the second line of an
        // account label starts level with the first.
        QTest::newRow("one line") << QStringLiteral("General") << QStringLiteral("  General");
        QTest::newRow("account label") << QStringLiteral("Alice\ncloud.example:8443")
                                       << QStringLiteral("  Alice\n  cloud.example:8443");
    }

    void navigationLabelIndentsEveryLine()
    {
        QFETCH(QString, iconText);
        QFETCH(QString, drawn);
        ToolButtonAction action(QIcon(), QStringLiteral("entry"));
        action.setIconText(iconText);
        QToolBar toolBar;
        toolBar.addAction(&action);
        auto *button = toolBar.widgetForAction(&action);
        // Built from the style's name, which makes a separate base style. Handing over the
        // application's own style object would give the proxy ownership of it.
        LabelRecordingStyle style(QApplication::style()->name());
        button->setStyle(&style);
        button->resize(200, 48);
        // Paints at once, although the button was not shown; this is what fills drawnText.
        button->grab();
        QCOMPARE(style.drawnText, drawn);
        // The button does not own the style and lives on in the tool bar, which is destroyed after
        // the local style object. It must let go of the style here.
        button->setStyle(nullptr);
    }

    void switchMetrics()
    {
        SettingsSwitch settingsSwitch;
        // With equal hints and fixed policies a layout neither stretches the switch nor squeezes
        // it below its track of 30 by 16.
        QCOMPARE(settingsSwitch.sizeHint(), QSize(30, 16));
        QCOMPARE(settingsSwitch.minimumSizeHint(), QSize(30, 16));
        QVERIFY(settingsSwitch.isCheckable());
        QCOMPARE(settingsSwitch.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(settingsSwitch.cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(settingsSwitch.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(settingsSwitch.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        settingsSwitch.click();
        QVERIFY(settingsSwitch.isChecked());
    }

    void switchDrawsKnobAtItsEnd_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("track");
        QTest::addColumn<int>("trackAlpha");
        QTest::addColumn<int>("knobAlpha");
        QTest::newRow("on") << true << true << QColor(0, 103, 158) << 255 << 255;
        QTest::newRow("off") << false << true << QColor(107, 107, 107) << 255 << 255;
        // A disabled switch keeps its colours and fades instead: of 255, the track has about 45
        // percent when on (115) and 35 percent when off (89), and the knob 80 percent (204).
        QTest::newRow("on, disabled") << true << false << QColor(0, 103, 158) << 115 << 204;
        QTest::newRow("off, disabled") << false << false << QColor(107, 107, 107) << 89 << 204;
    }

    void switchDrawsKnobAtItsEnd()
    {
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        QFETCH(QColor, track);
        QFETCH(int, trackAlpha);
        QFETCH(int, knobAlpha);

        // Larger than its track, so the track must be centred: track from (10, 7) to (40, 23).
        SettingsSwitch settingsSwitch;
        settingsSwitch.setChecked(checked);
        settingsSwitch.setEnabled(enabled);
        settingsSwitch.resize(50, 30);
        const QImage image = render(settingsSwitch);

        // Outside the track nothing is drawn.
        QCOMPARE(qAlpha(image.pixel(5, 15)), 0);
        // With (5, 15) this covers both sides of the track; (25, 4) lies above its top edge at 7.
        QCOMPARE(qAlpha(image.pixel(45, 15)), 0);
        QCOMPARE(qAlpha(image.pixel(25, 4)), 0);

        // The knob sits right when on and left when off. The two points mirror each other about
        // the middle at x = 25, so one hits the knob and the other the bare track, both in the
        // middle row, 7 + 8 = 15.
        const QColor knobSide = image.pixelColor(checked ? 32 : 18, 15);
        const QColor otherSide = image.pixelColor(checked ? 18 : 32, 15);
        const QColor trackSeen = otherSide.toRgb();
        QVERIFY2(qAbs(trackSeen.alpha() - trackAlpha) <= 2, qPrintable(QString::number(trackSeen.alpha())));
        // pixelColor() gives the colour with the alpha taken out again.
        QVERIFY(qAbs(trackSeen.red() - track.red()) <= 4);
        // The image stores colours multiplied by their alpha. At alpha 89 one stored step is worth
        // 255 / 89, almost 3, when taken back, so a difference of up to 4 is rounding.
        QVERIFY(qAbs(trackSeen.green() - track.green()) <= 4);
        QVERIFY(qAbs(trackSeen.blue() - track.blue()) <= 4);

        // The knob is white, over the track.
        QVERIFY(knobSide.red() > 220);
        QVERIFY(knobSide.green() > 220);
        // A lower bound, as the track shows through from below and adds to the alpha: 204 over a
        // track of 115 gives about 204 + 115 * 51 / 255 = 227.
        QVERIFY(knobSide.alpha() >= knobAlpha - 3);
    }

    void switchFocusRingOnlyWithFocus()
    {
        QWidget window;
        auto *settingsSwitch = new SettingsSwitch(&window);
        // Exactly the size of the track, which therefore starts at (0, 0); just its rounded
        // corners leave pixels such as (0, 0) outside it.
        settingsSwitch->setGeometry(10, 10, 30, 16);
        auto *other = new QSpinBox(&window);
        other->setGeometry(10, 40, 60, 20);
        window.show();
        window.activateWindow();
        // hasFocus() is true only in the active window, so the focus steps below depend on this.
        QVERIFY(ParvellTest::waitForWindowActive(&window));

        // The switch may receive the focus when the window becomes active; the spin box takes it
        // first to get a picture without the ring.
        other->setFocus();
        QTRY_VERIFY(!settingsSwitch->hasFocus());
        const QImage unfocused = render(*settingsSwitch);
        settingsSwitch->setFocus();
        QTRY_VERIFY(settingsSwitch->hasFocus());
        const QImage focused = render(*settingsSwitch);

        // The ring runs one pixel inside the track's top edge, away from the knob.
        QVERIFY(unfocused.pixel(15, 1) != focused.pixel(15, 1));
        // The track's middle and the area outside the track stay as they were.
        QCOMPARE(focused.pixel(15, 8), unfocused.pixel(15, 8));
        QCOMPARE(focused.pixel(0, 0), unfocused.pixel(0, 0));
    }

    void polishTouchesOnlyGroupBoxes()
    {
        QWidget page;
        auto *pageLayout = new QVBoxLayout(&page);
        // The margins and spacings set here differ from the ones polishPage() hands out, so a
        // layout that was wrongly touched shows.
        pageLayout->setContentsMargins(3, 3, 3, 3);
        pageLayout->setSpacing(5);

        auto *box = new QGroupBox(&page);
        pageLayout->addWidget(box);
        auto *grid = new QGridLayout(box);
        grid->setContentsMargins(4, 4, 4, 4);
        grid->setSpacing(2);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(1, 1, 1, 1);
        grid->addLayout(row, 0, 0);
        auto *column = new QVBoxLayout;
        column->setContentsMargins(7, 7, 7, 7);
        column->setSpacing(7);
        grid->addLayout(column, 1, 0);
        auto *spinBox = new QSpinBox(box);
        row->addWidget(spinBox);
        auto *settingsSwitch = new SettingsSwitch(box);
        row->addWidget(settingsSwitch);

        const auto makeFrame = [](QWidget *parent, const QString &name) {
            auto *frame = new QFrame(parent);
            frame->setObjectName(name);
            frame->setFrameShape(QFrame::HLine);
            return frame;
        };
        // Of these three frames just this one ends in "Separator". The next has the word at the
        // front and the last writes it in lower case, and both must keep their line.
        auto *separator = makeFrame(box, QStringLiteral("updateControlsSeparator"));
        auto *prefixOnly = makeFrame(box, QStringLiteral("SeparatorLine"));
        auto *otherCase = makeFrame(box, QStringLiteral("updateControlsseparator"));
        column->addWidget(separator);
        column->addWidget(prefixOnly);
        column->addWidget(otherCase);

        // The same kinds of widget as in the box, but directly on the page, where they must stay
        // as they are.
        auto *outsideSpinBox = new QSpinBox(&page);
        pageLayout->addWidget(outsideSpinBox);
        auto *outsideSeparator = makeFrame(&page, QStringLiteral("outsideSeparator"));
        pageLayout->addWidget(outsideSeparator);

        // A null page is accepted and does nothing.
        SettingsStyle::polishPage(nullptr);
        SettingsStyle::polishPage(&page);

        // A grid keeps its values even inside a group box. The box layouts nested in it change:
        // the row gets margins of 12 and a spacing of 8, the column loses both.
        QCOMPARE(grid->contentsMargins(), QMargins(4, 4, 4, 4));
        QCOMPARE(grid->spacing(), 2);
        QCOMPARE(row->contentsMargins(), QMargins(12, 12, 12, 12));
        QCOMPARE(row->spacing(), 8);
        QCOMPARE(column->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(column->spacing(), 0);
        // Also a vertical box layout, but it belongs to the page and not to a group box.
        QCOMPARE(pageLayout->contentsMargins(), QMargins(3, 3, 3, 3));
        QCOMPARE(pageLayout->spacing(), 5);

        QCOMPARE(separator->frameShape(), QFrame::NoFrame);
        QCOMPARE(separator->minimumHeight(), 1);
        QCOMPARE(separator->maximumHeight(), 1);
        QCOMPARE(separator->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(prefixOnly->frameShape(), QFrame::HLine);
        QCOMPARE(otherCase->frameShape(), QFrame::HLine);
        QCOMPARE(outsideSeparator->frameShape(), QFrame::HLine);

        QCOMPARE(spinBox->minimumHeight(), 20);
        QCOMPARE(spinBox->maximumHeight(), 20);
        QCOMPARE(spinBox->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
        QCOMPARE(spinBox->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QVERIFY(outsideSpinBox->maximumHeight() != 20);

        // Minimum and maximum are the same, so the switch keeps its size and does not get the 20
        // pixel height of the spin box beside it.
        QCOMPARE(settingsSwitch->minimumSize(), QSize(30, 16));
        QCOMPARE(settingsSwitch->maximumSize(), QSize(30, 16));
    }

    void hintLabel()
    {
        QWidget parent;
        QFont parentFont = parent.font();
        // The label takes its font from the parent, so the size it starts from is 20 points, and
        // 20 * 0.9 gives the 18 expected below.
        parentFont.setPointSizeF(20);
        parent.setFont(parentFont);
        auto *label = new QLabel(QStringLiteral("Managed by your organization"), &parent);
        SettingsStyle::styleHintLabel(label);
        QVERIFY(label->font().italic());
        QCOMPARE(label->font().pointSizeF(), 18.0);
        QCOMPARE(label->contentsMargins(), QMargins(0, 0, 12, 0));
        QCOMPARE(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
        QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);

        // Without a parent the starting size is that of the application font.
        QLabel orphan;
        SettingsStyle::styleHintLabel(&orphan);
        QCOMPARE(orphan.font().pointSizeF(), QApplication::font().pointSizeF() * 0.9);
    }
};

QTEST_MAIN(TestSettingsControls)
#include "testsettingscontrols.moc"

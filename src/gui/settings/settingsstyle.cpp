/*
 * Gives the contents of a page's group boxes fixed margins, heights and size policies. polishPage
 * finds the widgets by type, and separators by object name, and passes them to the helpers. The
 * helpers set absolute values, so polishing a page again does not add up.
 */
#include "settingsstyle.h"

#include "settingsswitch.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

namespace HKV::SettingsStyle {

void polishPage(QWidget *page)
{
    if (!page)
        return;
    const auto groupBoxes = page->findChildren<QGroupBox *>();
    for (auto *box : groupBoxes) {
        applyBoxLayoutMetrics(box->layout());
        // The search also returns the box's own layout, which was handled above, hence the check
        // in the loop.
        const auto layouts = box->findChildren<QLayout *>();
        for (auto *layout : layouts) {
            if (layout != box->layout())
                applyBoxLayoutMetrics(layout);
        }
        const auto frames = box->findChildren<QFrame *>();
        for (auto *frame : frames) {
            if (isSeparatorName(frame))
                styleSeparator(frame);
        }
        const auto spinBoxes = box->findChildren<QSpinBox *>();
        for (auto *spinBox : spinBoxes)
            styleSpinBox(spinBox);
        const auto switches = box->findChildren<SettingsSwitch *>();
        for (auto *settingsSwitch : switches)
            settingsSwitch->setFixedSize(settingsSwitch->sizeHint());
    }
}

void applyBoxLayoutMetrics(QLayout *layout)
{
    if (!layout)
        return;
    // Rows carry the padding and the columns stacking them have none, so neighbouring rows are 24
    // pixels apart inside (12 + 12). Other layouts, such as grids, keep their metrics.
    if (qobject_cast<QHBoxLayout *>(layout)) {
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(8);
    } else if (qobject_cast<QVBoxLayout *>(layout)) {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
}

bool isSeparatorName(const QObject *object)
{
    // "proxySeparator" matches, "separator" does not.
    return object && object->objectName().endsWith(QLatin1String("Separator"), Qt::CaseSensitive);
}

void styleSeparator(QFrame *frame)
{
    // The frame stops drawing its own line and becomes a strip one pixel high.
    frame->setFrameShape(QFrame::NoFrame);
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    frame->setFixedHeight(1);
}

void styleSpinBox(QWidget *spinBox)
{
    spinBox->setMinimumHeight(20);
    spinBox->setMaximumHeight(20);
    spinBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void styleHintLabel(QLabel *label)
{
    // Starting from the parent's font keeps repeated calls stable: 10 pt gives 9 pt each time,
    // whereas starting from the label's own font would give 8.1 pt on the second call.
    QFont font = label->parentWidget() ? label->parentWidget()->font() : QApplication::font();
    font.setItalic(true);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setContentsMargins(0, 0, 12, 0);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

} // namespace HKV::SettingsStyle

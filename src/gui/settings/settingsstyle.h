#pragma once

class QFrame;
class QLabel;
class QLayout;
class QObject;
class QWidget;

namespace HKV {

// The common metrics of the settings pages, applied once a page's form is built (and again when
// the style changes). Only what lies inside the pages' group boxes is touched.
namespace SettingsStyle {
void polishPage(QWidget *page);
void applyBoxLayoutMetrics(QLayout *layout);
// The forms name their horizontal lines "...Separator".
bool isSeparatorName(const QObject *object);
void styleSeparator(QFrame *frame);
void styleSpinBox(QWidget *spinBox);
// An explanatory label beside a control, such as who manages an enforced setting.
void styleHintLabel(QLabel *label);
} // namespace SettingsStyle

} // namespace HKV

#pragma once

#include <QWizardPage>

class QLabel;

namespace HKV {

// A folder wizard page that shows its warnings as escaped text, or as a list when there are more.
class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

protected:
    QString formatWarnings(const QStringList &warnings) const;
    // The pale yellow (dark olive in dark mode) background of a warning label.
    static void applyWarningPalette(QLabel *label);
};

} // namespace HKV

/*
 * Turns plain warnings into markup for a rich-text label and gives such labels a background that
 * suits light or dark mode.
 */
#include "formatwarningswizardpage.h"

#include "theme.h"
#include "utility.h"

#include <QLabel>

namespace HKV {

QString FormatWarningsWizardPage::formatWarnings(const QStringList &warnings) const
{
    if (warnings.isEmpty())
        return {};
    if (warnings.size() == 1)
        return Utility::escape(warnings.first());
    QString result = QStringLiteral("<ul>");
    // Escaped one by one, so that the list tags stay markup while the warnings' own characters
    // show as text.
    for (const QString &warning : warnings)
        result += QStringLiteral("<li>%1</li>").arg(Utility::escape(warning));
    result += QStringLiteral("</ul>");
    return result;
}

void FormatWarningsWizardPage::applyWarningPalette(QLabel *label)
{
    // Starting from the label's own palette leaves its other colours unchanged.
    QPalette palette = label->palette();
    const QColor background = Theme::instance()->darkMode() ? QColor(63, 63, 0) : QColor(255, 255, 192);
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, background);
    label->setPalette(palette);
}

} // namespace HKV

/*
 * Supplies the wizard's example address; everything else comes from Theme.
 */
#include "brackwindtheme.h"

namespace HKV {

BrackwindTheme::BrackwindTheme() = default;

QString BrackwindTheme::wizardUrlHint() const
{
    return QStringLiteral("https://cloud.parvell.example");
}

} // namespace HKV

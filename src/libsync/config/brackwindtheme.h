#pragma once

#include "theme.h"

namespace HKV {

// The brand actually created by Theme::instance(); only the wizard's example address differs.
class PARVELLSYNC_EXPORT BrackwindTheme : public Theme
{
    Q_OBJECT
public:
    BrackwindTheme();
    QString wizardUrlHint() const override;
};

} // namespace HKV

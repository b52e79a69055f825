/*
 * Picks the name to show for an account that QML hands over inside a variant.
 */
#include "shareaccountnames.h"

#include "account.h"

namespace HKV::Gui::Sharing {

QString ShareAccountNames::owner(const QVariant &account) const
{
    const auto pointer = account.value<AccountPtr>();
    // A variant of another type also ends here, as value() then gives a null pointer.
    if (!pointer)
        return {};
    return pointer->davDisplayName().isEmpty() ? pointer->davUser() : pointer->davDisplayName();
}

} // namespace HKV::Gui::Sharing

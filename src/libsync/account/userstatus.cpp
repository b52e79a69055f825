/*
 * Implements the status value: its construction, its clear time and the theme image of its state.
 * The clear time is stored as std::optional and converted in clearAt() and setClearAt(), so
 * callers only ever handle Optional.
 */
#include "userstatus.h"

#include "theme.h"

namespace HKV {

UserStatus::UserStatus() = default;

UserStatus::UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
                       bool messagePredefined, const Optional<ClearAt> &clearAt)
    : _id(id)
    , _message(message)
    , _icon(icon)
    , _state(state)
    , _messagePredefined(messagePredefined)
{
    setClearAt(clearAt);
}

Optional<ClearAt> UserStatus::clearAt() const
{
    if (_clearAt)
        return *_clearAt;
    return {};
}

void UserStatus::setClearAt(const Optional<ClearAt> &clearAt)
{
    if (clearAt)
        _clearAt = *clearAt;
    else
        _clearAt.reset();
}

QUrl UserStatus::stateIcon() const
{
    const Theme *theme = Theme::instance();
    // Online leaves the switch and takes the image below, as does a value outside the enumeration,
    // so there is an answer for any state.
    switch (_state) {
    case OnlineStatus::Away:
        return theme->statusAwayImageSource();
    case OnlineStatus::DoNotDisturb:
        return theme->statusDoNotDisturbImageSource();
    case OnlineStatus::Busy:
        return theme->statusBusyImageSource();
    case OnlineStatus::Invisible:
    case OnlineStatus::Offline:
        return theme->statusInvisibleImageSource();
    case OnlineStatus::Online:
        break;
    }
    return theme->statusOnlineImageSource();
}

} // namespace HKV

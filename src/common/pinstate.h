#pragma once

#include "vazerlib.h"

#include <QObject>

// The one meta-object of the namespace HKV: enumerations of HKV itself are declared here.
namespace HKV {
Q_NAMESPACE_EXPORT(VAZER_EXPORT)

// Stored in the journal as its integer value.
enum class PinState {
    // The effective state is that of the nearest ancestor with a state of its own.
    Inherited = 0,
    AlwaysLocal = 1,
    OnlineOnly = 2,
    Unspecified = 3,
    Excluded = 4,
};
Q_ENUM_NS(PinState)

// The availability of an item or folder as the user interface shows it.
enum class VfsItemAvailability {
    AlwaysLocal = 0,
    AllHydrated = 1,
    Mixed = 2,
    AllDehydrated = 3,
    OnlineOnly = 4,
};
Q_ENUM_NS(VfsItemAvailability)

} // namespace HKV

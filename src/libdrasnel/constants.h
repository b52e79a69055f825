#pragma once

#include <cstdint>

namespace Drasnel::Constants {

// Names of the attributes shared with the FUSE helper.
inline constexpr char DataAttribute[] = "user.drasnel.data";
inline constexpr char RealSizeAttribute[] = "user.drasnel.realsize";
inline constexpr char RegistrationAttribute[] = "user.drasnel.registration";

// One byte each on disk. Values outside the named ones are read and carried unchanged.
enum class States : std::uint8_t {
    Hydrated = 0,
    Dehydrated = 1,
    Hydrating = 2,
};

// The pin state of a placeholder as the virtual-file plug-in stores it.
enum class PinStates : std::uint8_t {
    Unspecified = 0,
    OnlineOnly = 1,
    AlwaysLocal = 2,
    Inherited = 3,
    Excluded = 4,
};

} // namespace Drasnel::Constants

#pragma once

#include "vazerlib.h"

#include <QMetaEnum>
#include <QString>

#include <limits>
#include <optional>

namespace HKV {

// Numbers a server sends, read into what the client can hold. A value outside that reads as
// unknown, never as a wrapped, truncated or undefined one.
namespace Utility {

// A byte count (quota) sent as a decimal that may carry a fraction, truncated; negative counts
// pass through (-3 is "unlimited"); -1 when unknown.
VAZER_EXPORT qint64 serverByteCount(double value);
VAZER_EXPORT qint64 serverByteCount(const QString &value);

// Seconds (a time since the epoch or a duration) sent as a non-negative integer; 0 when unknown.
VAZER_EXPORT qint64 serverSeconds(const QString &value);

// Seconds from now until time + duration; nullopt when that does not fit 64 bits.
VAZER_EXPORT std::optional<qint64> secondsUntil(qint64 time, qint64 duration, qint64 now);
// Whole minutes from now until time + duration, 0 once it is past; nullopt beyond an int.
VAZER_EXPORT std::optional<int> minutesUntil(qint64 time, qint64 duration, qint64 now);

// The value of a registered enumeration that a number names; nullopt when it names none.
template<typename Enum>
std::optional<Enum> serverEnumValue(qint64 value)
{
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()
        || !QMetaEnum::fromType<Enum>().valueToKey(int(value)))
        return std::nullopt;
    return static_cast<Enum>(value);
}

template<typename Enum>
std::optional<Enum> serverEnumValue(const QString &value)
{
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? serverEnumValue<Enum>(number) : std::nullopt;
}

} // namespace Utility
} // namespace HKV

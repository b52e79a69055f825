#include "servernumbers.h"

#include <algorithm>
#include <cmath>

namespace HKV::Utility {

qint64 serverByteCount(double value)
{
    // Both bounds are exact doubles: -2^63 is the least qint64, 2^63 one past the greatest.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= limit || value < -limit)
        return -1;
    return static_cast<qint64>(value);
}

qint64 serverByteCount(const QString &value)
{
    // Counts are mostly plain integers, exact in a double up to fifteen digits: read without
    // the general number parser, which a listing pays for twice per folder.
    const bool negative = value.startsWith(QLatin1Char('-'));
    const QStringView digits = QStringView(value).sliced(negative ? 1 : 0);
    if (!digits.isEmpty() && digits.size() <= 15
        && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        qint64 number = 0;
        for (const QChar c : digits)
            number = number * 10 + (c.unicode() - u'0');
        return negative ? -number : number;
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? serverByteCount(number) : -1;
}

qint64 serverSeconds(const QString &value)
{
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok && number >= 0 ? number : 0;
}

std::optional<qint64> secondsUntil(qint64 time, qint64 duration, qint64 now)
{
    qint64 end = 0;
    qint64 remaining = 0;
    if (__builtin_add_overflow(time, duration, &end) || __builtin_sub_overflow(end, now, &remaining))
        return std::nullopt;
    return remaining;
}

std::optional<int> minutesUntil(qint64 time, qint64 duration, qint64 now)
{
    const std::optional<qint64> seconds = secondsUntil(time, duration, now);
    if (!seconds)
        return std::nullopt;
    const qint64 minutes = *seconds > 0 ? *seconds / 60 : 0;
    if (minutes > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(minutes);
}

} // namespace HKV::Utility

#pragma once

#include "parvellsynclib.h"

#include <QString>

#include <limits>

namespace HKV {

// The local time of a log line as "yyyy-MM-dd hh:mm:ss:zzz". A process logs thousands of lines
// a second, and the local date and time of a second are the same for every line in it: they
// are worked out once a second, the milliseconds for each line.
class PARVELLSYNC_EXPORT LogTimestamp
{
public:
    // The time of msecsSinceEpoch, as QDateTime gives it in local time for that format.
    QString format(qint64 msecsSinceEpoch);

private:
    qint64 _second = std::numeric_limits<qint64>::min();
    QString _secondText; // the date and time down to the second, with the colon after it
};

} // namespace HKV

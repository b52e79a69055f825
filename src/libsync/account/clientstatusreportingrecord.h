#pragma once

#include "parvellsynclib.h"

#include <QByteArray>

namespace HKV {

// One row of the client status store: how often a status occurred since the last report.
struct PARVELLSYNC_EXPORT ClientStatusReportingRecord
{
    QByteArray _name;
    int _status = -1;
    quint64 _count = 1;
    quint64 _lastOccurrence = 0; // milliseconds since the epoch, UTC

    bool isValid() const { return _status >= 0 && !_name.isEmpty() && _lastOccurrence > 0; }
};

} // namespace HKV

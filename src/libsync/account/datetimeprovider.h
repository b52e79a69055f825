#pragma once

#include "parvellsynclib.h"

#include <QDate>
#include <QDateTime>

namespace HKV {

// The clock of the user-status code: the system's, or a fixed one in tests.
class PARVELLSYNC_EXPORT DateTimeProvider
{
public:
    virtual ~DateTimeProvider();

    virtual QDateTime currentDateTime() const;
    virtual QDate currentDate() const;
};

} // namespace HKV

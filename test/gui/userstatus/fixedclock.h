#pragma once

#include "datetimeprovider.h"

namespace ParvellTest {

// A clock that always tells the same time.
class FixedClock : public HKV::DateTimeProvider
{
public:
    explicit FixedClock(const QDateTime &now)
        : _now(now)
    { }
    QDateTime currentDateTime() const override { return _now; }
    QDate currentDate() const override { return _now.date(); }

private:
    QDateTime _now;
};

} // namespace ParvellTest

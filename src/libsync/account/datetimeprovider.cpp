/*
 * Answers from the system clock in local time; subclasses can override both calls.
 */
#include "datetimeprovider.h"

namespace HKV {

DateTimeProvider::~DateTimeProvider() = default;

QDateTime DateTimeProvider::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

QDate DateTimeProvider::currentDate() const
{
    return QDate::currentDate();
}

} // namespace HKV

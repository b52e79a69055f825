/*
 * Keeps one calendar day and two bounds, and converts them to and from milliseconds and text. The
 * setters for milliseconds and text end in the QDate setters, which store the value and announce
 * the properties derived from it. A date outside the bounds is kept as it is and merely makes
 * validDate() false.
 */
#include "datefieldbackend.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace HKV::Quick {

namespace {
qint64 utcDayMsecs(const QDate &date)
{
    return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
}

// Every instant here is the start of a day in UTC (the share model's form): read back by its
// UTC day, so that a user west of UTC does not get the day before.
QDate utcDayOf(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc()).date();
}
} // namespace

// Widens a lone "yy" to "yyyy", since Qt would read "25" as 1925. The second format is copied
// after that step, so it has the long year too: "M/d/yy" gives "M/d/yyyy" and "MM/d/yyyy".
DateFieldBackend::DateFieldBackend(QObject *parent)
    : QObject(parent)
{
    _dateFormat = QLocale::system().dateFormat(QLocale::ShortFormat);
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)y{2}(?!y)"));
    if (const auto match = twoDigitYear.match(_dateFormat); match.hasMatch())
        _dateFormat.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("yyyy"));
    _leadingZeroDateFormat = _dateFormat;
    static const QRegularExpression singleMonth(QStringLiteral("(?<!M)M{1}(?!M)"));
    if (const auto match = singleMonth.match(_leadingZeroDateFormat); match.hasMatch())
        _leadingZeroDateFormat.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("MM"));
}

qint64 DateFieldBackend::dateMsecs() const
{
    return utcDayMsecs(_date);
}

QString DateFieldBackend::dateString() const
{
    return _date.isValid() ? _date.toString(_dateFormat) : QString();
}

qint64 DateFieldBackend::minimumDateMsecs() const
{
    return utcDayMsecs(_minimumDate);
}

qint64 DateFieldBackend::maximumDateMsecs() const
{
    return utcDayMsecs(_maximumDate);
}

// The bounds are inclusive. A bound that is unset, or not later than 1970-01-01 (0 ms), does not
// count, so 0 can be passed for "no limit".
bool DateFieldBackend::validDate() const
{
    bool valid = _date.isValid();
    if (_minimumDate.isValid() && minimumDateMsecs() > 0)
        valid = valid && _date >= _minimumDate;
    if (_maximumDate.isValid() && maximumDateMsecs() > 0)
        valid = valid && _date <= _maximumDate;
    return valid;
}

void DateFieldBackend::setDate(const QDate &date)
{
    if (_date == date)
        return;
    _date = date;
    Q_EMIT dateChanged();
    Q_EMIT dateMsecsChanged();
    Q_EMIT dateStringChanged();
    Q_EMIT validDateChanged();
}

// An instant within a day is cut to that day: 90000000 (25 hours) becomes 1970-01-02 and reads
// back as 86400000. If that day is already set, setDate() emits nothing.
void DateFieldBackend::setDateMsecs(qint64 dateMsecs)
{
    if (dateMsecs == this->dateMsecs())
        return;
    setDate(utcDayOf(dateMsecs));
}

// Text that fits neither format still goes to setDate(), as an invalid date. The field then has an
// empty dateString and validDate() is false, instead of silently keeping the former date.
void DateFieldBackend::setDateString(const QString &dateString)
{
    QDate date = QLocale::system().toDate(dateString, _dateFormat);
    if (!date.isValid())
        date = QLocale::system().toDate(dateString, _leadingZeroDateFormat);
    setDate(date);
}

// The date itself is not moved into the new bound. validDateChanged is emitted even if the verdict
// stays the same, as no former result is kept to compare with.
void DateFieldBackend::setMinimumDate(const QDate &minimumDate)
{
    if (_minimumDate == minimumDate)
        return;
    _minimumDate = minimumDate;
    Q_EMIT minimumDateChanged();
    Q_EMIT minimumDateMsecsChanged();
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setMinimumDateMsecs(qint64 minimumDateMsecs)
{
    if (minimumDateMsecs == this->minimumDateMsecs())
        return;
    setMinimumDate(utcDayOf(minimumDateMsecs));
}

void DateFieldBackend::setMaximumDate(const QDate &maximumDate)
{
    if (_maximumDate == maximumDate)
        return;
    _maximumDate = maximumDate;
    Q_EMIT maximumDateChanged();
    Q_EMIT maximumDateMsecsChanged();
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setMaximumDateMsecs(qint64 maximumDateMsecs)
{
    if (maximumDateMsecs == this->maximumDateMsecs())
        return;
    setMaximumDate(utcDayOf(maximumDateMsecs));
}

} // namespace HKV::Quick

/*
 * Exposes a single stored date to QML through several bindable properties, each with its own
 * change signal. The three date properties are views of one member, so writing one of them changes
 * the others as well. The bounds work alike in two forms, and the verdict on the date is computed
 * on reading rather than stored.
 */
#pragma once

#include <QDate>
#include <QObject>

namespace HKV::Quick {

// The date of a date input field as a date, as milliseconds (the share model's form of expiry
// dates) and as text in the user's short format, checked against optional bounds.
class DateFieldBackend : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QDate date READ date WRITE setDate NOTIFY dateChanged)
    Q_PROPERTY(qint64 dateMsecs READ dateMsecs WRITE setDateMsecs NOTIFY dateMsecsChanged)
    Q_PROPERTY(QString dateString READ dateString WRITE setDateString NOTIFY dateStringChanged)
    Q_PROPERTY(QDate minimumDate READ minimumDate WRITE setMinimumDate NOTIFY minimumDateChanged)
    Q_PROPERTY(qint64 minimumDateMsecs READ minimumDateMsecs WRITE setMinimumDateMsecs NOTIFY minimumDateMsecsChanged)
    Q_PROPERTY(QDate maximumDate READ maximumDate WRITE setMaximumDate NOTIFY maximumDateChanged)
    Q_PROPERTY(qint64 maximumDateMsecs READ maximumDateMsecs WRITE setMaximumDateMsecs NOTIFY maximumDateMsecsChanged)
    Q_PROPERTY(bool validDate READ validDate NOTIFY validDateChanged)

public:
    explicit DateFieldBackend(QObject *parent = nullptr);

    QDate date() const { return _date; }
    qint64 dateMsecs() const;
    QString dateString() const;
    QDate minimumDate() const { return _minimumDate; }
    qint64 minimumDateMsecs() const;
    QDate maximumDate() const { return _maximumDate; }
    qint64 maximumDateMsecs() const;
    bool validDate() const;

    // The format in which dateString is written and which is tried first when text is read.
    QString displayFormat() const { return _dateFormat; }
    // A fallback for reading text; it equals displayFormat() if the locale's format has no single
    // "M".
    QString leadingZeroFormat() const { return _leadingZeroDateFormat; }

public Q_SLOTS:
    void setDate(const QDate &date);
    void setDateMsecs(qint64 dateMsecs);
    // Replaces the date even when the text cannot be read, so a caller should check validDate
    // afterwards.
    void setDateString(const QString &dateString);
    void setMinimumDate(const QDate &minimumDate);
    void setMinimumDateMsecs(qint64 minimumDateMsecs);
    void setMaximumDate(const QDate &maximumDate);
    void setMaximumDateMsecs(qint64 maximumDateMsecs);

Q_SIGNALS:
    void dateChanged();
    void dateMsecsChanged();
    void dateStringChanged();
    void minimumDateChanged();
    void minimumDateMsecsChanged();
    void maximumDateChanged();
    void maximumDateMsecsChanged();
    void validDateChanged();

private:
    // Starts as today by the local clock, so a new object has a date before any setter has run.
    QDate _date = QDate::currentDate();
    // Both bounds start as invalid dates, which validDate() takes as no limit.
    QDate _minimumDate;
    QDate _maximumDate;
    QString _dateFormat;
    QString _leadingZeroDateFormat;
};

} // namespace HKV::Quick

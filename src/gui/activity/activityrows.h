#pragma once

#include "activity.h"

#include <QExplicitlySharedDataPointer>

namespace HKV {

// The rows of an activity list, kept compactly: a sync adds a row per file that differs from the
// row before only in its file, message, time, id and preview's file name, so such rows keep just
// those and share one record for all the rest. A row reads back as the record it was given.
class ActivityRows
{
public:
    qsizetype size() const { return _rows.size(); }
    bool isEmpty() const { return _rows.isEmpty(); }
    Activity at(qsizetype row) const;
    Activity::Type type(qsizetype row) const { return _rows.at(row).shape->record.type; }
    const QDateTime &dateTime(qsizetype row) const;
    bool isRecentActivity(qsizetype row) const;
    bool isNotification(qsizetype row) const;
    // Activity's equality (type, id and account name), without building the record.
    bool equals(qsizetype row, const Activity &activity) const;
    bool contains(const Activity &activity) const { return indexOf(activity) >= 0; }
    qsizetype indexOf(const Activity &activity) const;

    void append(const Activity &activity);
    void replace(qsizetype row, const Activity &activity);
    void remove(qsizetype row, qsizetype count);
    void clear() { _rows.clear(); }

    ActivityList toList() const;

private:
    // A record without the fields each row keeps for itself.
    struct Shape : QSharedData
    {
        Shape(Activity &&record, bool previewNamesFile)
            : record(std::move(record))
            , previewNamesFile(previewNamesFile)
        { }
        Activity record;
        // The one preview's file name is the last segment of the row's file.
        bool previewNamesFile = false;
    };
    struct Row
    {
        QExplicitlySharedDataPointer<Shape> shape;
        QString file;
        QString message;
        QDateTime dateTime;
        qint64 id = 0;
    };

    QList<Row> _rows;
};

} // namespace HKV

#pragma once

#include "activity.h"

#include <QExplicitlySharedDataPointer>

namespace HKV {

// The rows of an activity list, kept compactly: a sync adds a row per file that differs from the
// row before only in its file, message, time, id and preview's file name, so such rows keep just
// those and share one record for all the rest. A message that names the row's file around the
// same texts as the row before is made from the file. A row reads back as the record it was given.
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
    void clear();

    ActivityList toList() const;

private:
    // A record without the fields each row keeps for itself.
    struct Shape : QSharedData
    {
        Activity record;
        // The one preview's file name is the last segment of the row's file.
        bool previewNamesFile = false;
        // The message is the file's last segment between these texts.
        bool messageNamesFile = false;
        QString messageBefore;
        QString messageAfter;
    };
    struct Row
    {
        QExplicitlySharedDataPointer<Shape> shape;
        QDateTime dateTime;
        qint64 id = 0;
        // The file and then the message (unless the shape makes it) in _texts.
        qsizetype textOffset = 0;
        qint32 fileSize = 0;
        qint32 messageSize = 0;
    };

    // Adds the row's texts to _texts; shares the shape of the row before where it can.
    Row makeRow(const Activity &activity, const Row *before);
    QString file(const Row &row) const;
    void forget(const Row &row);

    QList<Row> _rows;
    // The texts of all rows, one after another: thousands of small strings made during a sync
    // would lie among the run's freed memory and keep its pages from going back to the system.
    QString _texts;
    // Characters in _texts that no row uses any more.
    qsizetype _unusedTexts = 0;
};

} // namespace HKV

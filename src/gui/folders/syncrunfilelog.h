#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QScopedPointer>
#include <QTextStream>

class QDateTime;

namespace HKV {

class SyncFileItem;

// The plain-text log of one folder's sync runs, in the application's data directory.
class SyncRunFileLog
{
public:
    SyncRunFileLog();

    // folderPath: absolute, with "/" separators and a trailing "/".
    void start(const QString &folderPath);
    void appendItem(const SyncFileItem &item);
    void appendLap(const QString &name);
    void finishRun();

    static QString dateTimeStr(const QDateTime &dateTime);
    // A field as written: "\" , "|" and line breaks escaped, so that a name can neither split
    // its line nor forge another.
    static QString escapedField(const QString &text);
    // Makes the logs and rotated copies in these directories the owner's alone: an earlier
    // version left them open to others, and a copy or a log moved away is not written again.
    static void closeToOthers(const QStringList &directories);

    static constexpr qint64 rotationSize = 10485760;

private:
    QScopedPointer<QFile> file;
    QTextStream out;
    QElapsedTimer totalTimer;
    QElapsedTimer lapTimer;
};

} // namespace HKV

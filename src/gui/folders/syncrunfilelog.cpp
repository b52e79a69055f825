/*
 * Writes a plain-text log of sync runs, with one file per folder. start() picks or creates the
 * file, rotates it when it has grown too large and starts both timers. appendItem() and
 * appendLap() then add lines through the shared stream until finishRun() closes the file; outside
 * that span they return without writing. The first line of a log holds the folder's path, and
 * start() reads it back to tell whether an existing file belongs to the folder at hand.
 * closeToOthers() stands apart and works on files found by name.
 */
#include "syncrunfilelog.h"

#include "filesystem.h"
#include "filesystembase.h"
#include "syncfileitem.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcSyncRunFileLog, "brackwind.gui.syncrunfilelog", QtInfoMsg)

namespace {

const QLatin1String logSuffix("_sync.log");

// Gives an empty string when the file cannot be opened or is empty. In start() that differs from a
// real folder path, so such a file counts as belonging to another folder and is not appended to.
QString readFirstLine(const QString &path)
{
    QFile candidate(path);
    if (!candidate.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcSyncRunFileLog) << "error while opening the file" << path;
        return {};
    }
    QTextStream in(&candidate);
    return in.readLine();
}

// The "Date" header of the item's last reply, cut to hh:mm:ss when it holds one.
QString timestampField(const SyncFileItem &item)
{
    const QString stamp = QString::fromLatin1(item._responseTimeStamp);
    if (stamp.size() > 6) {
        static const QRegularExpression time(QStringLiteral("(\\d\\d:\\d\\d:\\d\\d)"));
        const auto match = time.match(stamp);
        if (match.hasMatch())
            return match.captured(0);
    }
    return stamp;
}

// For appending, readable by the owner alone as the other logs are: the lines name the user's
// files. A file an earlier version left open to others is closed to them.
bool openOwnerOnly(QFile &file)
{
    // The mode given here applies just to a file that open() creates, so fchmod() below is what
    // narrows one that already exists. If that fails, the log is not opened at all rather than
    // written while others can read it.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) == 0
        && file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

} // namespace

SyncRunFileLog::SyncRunFileLog() = default;

QString SyncRunFileLog::dateTimeStr(const QDateTime &dateTime)
{
    return dateTime.toString(Qt::ISODate);
}

// The backslash is escaped too, so the result can be read back without doubt: a real line break
// becomes \n, while a backslash followed by the letter n becomes \\n. A name such as a|b is
// written as a\|b.
QString SyncRunFileLog::escapedField(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            escaped += QLatin1String("\\\\");
            break;
        case '|':
            escaped += QLatin1String("\\|");
            break;
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

void SyncRunFileLog::closeToOthers(const QStringList &directories)
{
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The second pattern matches the name start() gives a rotated log. Hidden files are listed as
    // well, since a folder name that begins with a dot yields a log name that does too.
    const QStringList patterns{QLatin1Char('*') + logSuffix, QLatin1Char('*') + logSuffix + QLatin1String(".1")};
    for (const QString &directory : directories) {
        const QDir dir(directory);
        // A link is left alone: what it points at need not be a log of ours.
        for (const QFileInfo &info : dir.entryInfoList(patterns, QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
            // Files that are already private are skipped. One with mode 0640 has the group read
            // bit set and becomes 0600.
            if (!(info.permissions() & others))
                continue;
            if (!QFile::setPermissions(info.filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                qCWarning(lcSyncRunFileLog) << "Could not close the log to others:" << info.filePath();
        }
    }
}

void SyncRunFileLog::start(const QString &folderPath)
{
    const QString logDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir(logDir).exists())
        QDir().mkpath(logDir);

    // The trailing slash leaves an empty last part, so the folder's own name is at n - 2.
    // "/home/ann/Docs/" splits into five parts, and parts.at(3) is "Docs".
    const QStringList parts = folderPath.split(QLatin1Char('/'));
    const qsizetype n = parts.size();
    QString baseName = n >= 2 ? parts.at(n - 2) : QString();
    QString logFile = logDir + QLatin1Char('/') + baseName + logSuffix;
    // Another folder of the same directory name owns the file: take one more parent's name.
    qsizetype depth = 2;
    // Ends at a name that is free or whose first line is this folder's path. For "/home/ann/Docs/"
    // the names tried are Docs, ann_Docs, home_ann_Docs and _home_ann_Docs; with the parts used
    // up, "_1" is appended on each further round, so the name keeps changing.
    while (QFile::exists(logFile) && readFirstLine(logFile) != folderPath) {
        ++depth;
        if (depth > n)
            baseName += QLatin1String("_1");
        else
            baseName = parts.at(n - depth) + QLatin1Char('_') + baseName;
        logFile = logDir + QLatin1Char('/') + baseName + logSuffix;
    }

    bool isNew = !QFile::exists(logFile);
    // Size is checked just here, so a log may grow past the limit during a run and is rotated at
    // the next start.
    if (!isNew && FileSystem::getSize(logFile) > rotationSize) {
        const QString rotated = logFile + QLatin1String(".1");
        // QFile::rename() does not overwrite, so the previous rotated copy has to go first. One
        // older generation is kept.
        QFile::remove(rotated);
        if (QFile::rename(logFile, rotated))
            QFile::setPermissions(rotated, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The log starts afresh after rotation and needs its header again; without the path on the
        // first line the next start() would not recognise it.
        isNew = true;
    }

    file.reset(new QFile(logFile));
    if (!openOwnerOnly(*file))
        qCWarning(lcSyncRunFileLog) << "error while opening the file" << logFile;
    out.setDevice(file.data());

    if (isNew) {
        // Must stay the first line and be exactly the path, because the search above compares it
        // with folderPath.
        out << folderPath << Qt::endl;
        out << "# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | "
               "errorString | http result code | other size | other modtime | X-Request-ID"
            << Qt::endl;
        FileSystem::setFileHidden(logFile, true);
    }

    totalTimer.start();
    lapTimer.start();
    out << "#=#=#=# Syncrun started " << dateTimeStr(QDateTime::currentDateTimeUtc()) << Qt::endl;
}

void SyncRunFileLog::appendItem(const SyncFileItem &item)
{
    if (item._direction == SyncFileItem::None || item._instruction == VAzerEnums::VAZER_INSTRUCTION_IGNORE)
        return;
    if (!file || !file->isOpen())
        return;

    // A rename shows both names, as in "a.txt -> b.txt". The joined text is escaped as one field
    // when written.
    const QString fileColumn = item._instruction == VAzerEnums::VAZER_INSTRUCTION_RENAME
            ? item._file + QLatin1String(" -> ") + item._renameTarget
            : item.destination();
    const QChar bar = QLatin1Char('|');
    // The order follows the header line in start(). The two bars in a row leave the duration
    // column empty, which keeps later values under their headings. Text fields are escaped,
    // numbers need no escaping, and Qt::endl flushes so that the line reaches the file at once.
    out << escapedField(timestampField(item)) << bar << bar << escapedField(fileColumn) << bar << int(item._instruction)
        << bar << int(item._direction) << bar << item._modtime << bar << escapedField(QString::fromUtf8(item._etag))
        << bar << item._size << bar << escapedField(QString::fromUtf8(item._fileId)) << bar << int(item._status) << bar
        << escapedField(item._errorString) << bar << item._httpErrorCode << bar << item._previousSize << bar
        << item._previousModtime << bar << escapedField(QString::fromUtf8(item._requestId)) << bar << Qt::endl;
}

void SyncRunFileLog::appendLap(const QString &name)
{
    if (!file || !file->isOpen())
        return;
    // restart() returns the time since the previous lap and begins the next one, while the total
    // runs on. Laps at 200 and 500 msec report 200 and then 300 as the last step.
    out << "#=#=#=#=# " << name << " " << dateTimeStr(QDateTime::currentDateTimeUtc())
        << " (last step: " << lapTimer.restart() << " msec, total: " << totalTimer.elapsed() << " msec)" << Qt::endl;
}

void SyncRunFileLog::finishRun()
{
    if (!file || !file->isOpen())
        return;
    out << "#=#=#=# Syncrun finished " << dateTimeStr(QDateTime::currentDateTimeUtc())
        << " (last step: " << lapTimer.elapsed() << " msec, total: " << totalTimer.elapsed() << " msec)" << Qt::endl;
    // Closing makes the isOpen() checks fail, so later items and laps are dropped until start()
    // opens a log again.
    file->close();
}

} // namespace HKV

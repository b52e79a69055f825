#pragma once

#include "logtimestamp.h"
#include "parvellsynclib.h"

#include <QFile>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QTextStream>

#include <memory>

namespace HKV {

// Messages of this category also go to the permanent-delete log; all of them pass.
PARVELLSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPermanentLog)

// The process-wide sink of every log message: the Qt message handler, the log files with their
// rotation and gzip compression, the crash ring and the permanent-delete log.
class PARVELLSYNC_EXPORT Logger : public QObject
{
    Q_OBJECT
public:
    enum LogType {
        Log = 0,
        DeleteLog = 1,
    };
    Q_ENUM(LogType)

    static Logger *instance();
    ~Logger() override;

    void doLog(QtMsgType type, const QMessageLogContext &context, const QString &message);

    // Empty when no file is open, also while writing to standard output ("-").
    QString logFile() const;
    void setLogFile(const QString &name);
    void setPermanentDeleteLogFile(const QString &name);

    // Rotated files older than this many hours are deleted; 0 or less keeps them for ever.
    void setLogExpire(int expire);
    // Without a log directory nothing is rotated.
    QString logDir() const;
    void setLogDir(const QString &dir);
    void setLogFlush(bool flush);
    void setLogDebug(bool debug);

    bool isLoggingToFile() const;

    // "Parvell-logdir" in the user's runtime directory, else in the log directory.
    QString temporaryFolderLogDirPath() const;
    // Creates that folder for this user alone (0700); false, with a warning, when it cannot be
    // made or an entry of that name is not this user's own folder (a link, another user's).
    bool createTemporaryFolderLogDir();
    // Selects the temporary log directory with debug logging and a 4-hour expiry; the caller
    // then opens a file there with enterNextLogFile().
    void setupTemporaryFolderLogDir();
    // Back to the directory, expiry and debug switch of before, with a new file there (none
    // when there was no directory).
    void disableTemporaryFolderLogDir();

    void setLogRules(const QSet<QString> &rules);
    void addLogRule(const QSet<QString> &rules);
    void removeLogRule(const QSet<QString> &rules);

    // Writes the last 20 lines to "Parvell-crash.log" in the user's runtime directory, else in
    // the log directory.
    void dumpCrashLog();

    void postGuiLog(const QString &title, const QString &message);
    void postGuiMessage(const QString &title, const QString &message);

public Q_SLOTS:
    void enterNextLogFile(const QString &baseFileName, HKV::Logger::LogType type);

Q_SIGNALS:
    void logWindowLog(const QString &line);
    void guiLog(const QString &title, const QString &message);
    void guiMessage(const QString &title, const QString &message);

private:
    Logger();

    void enterNextLogFileNoLock(const QString &baseFileName, LogType type);
    void setLogFileNoLock(const QString &name);
    void setPermanentDeleteLogFileNoLock(const QString &name);
    void openLogFileNoLock(QFile &file, QString &fileName, std::unique_ptr<QTextStream> &stream, const QString &name);
    void closeNoLock();
    QString perUserDirectoryNoLock() const;
    void restoreFullPattern();

    QFile _logFile;
    QString _logFileName; // the file is opened by descriptor, which keeps no name
    bool _doFileFlush = false;
    int _linesSinceFlush = 0;
    int _logExpire = 0;
    bool _logDebug = false;
    std::unique_ptr<QTextStream> _logstream;
    mutable QRecursiveMutex _mutex;
    QString _logDirectory;
    bool _temporaryFolderLogDir = false;
    struct LogSettings
    {
        QString directory;
        int expire = 0;
        bool debug = false;
    };
    LogSettings _beforeTemporaryFolder;
    QSet<QString> _logRules;
    QList<QString> _crashLog;
    int _crashLogIndex = 0;
    QFile _permanentDeleteLogFile;
    QString _permanentDeleteLogFileName;
    std::unique_ptr<QTextStream> _permanentDeleteLogStream;
    bool _openFailureReported = false;
    bool _ownTimestamp = false;
    LogTimestamp _timestamp; // under the mutex
};

} // namespace HKV

#include "logger.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace HKV {

Q_LOGGING_CATEGORY(lcPermanentLog, "brackwind.log.permanent", QtDebugMsg)
Q_LOGGING_CATEGORY(lcLogger, "brackwind.sync.logger", QtInfoMsg)

namespace {

constexpr int crashLogSize = 20;
constexpr qint64 linesPerLogFile = 50000;
constexpr qint64 maxPermanentDeleteLogSize = 10240;
constexpr int linesPerFlush = 10;
constexpr qint64 compressBlockSize = 1048576;

const QString mainLogName = QStringLiteral("brackwind.log");
const QString deleteLogName = QStringLiteral("permanent_delete.log");
const QString crashLogName = QStringLiteral("Parvell-crash.log");
const QString temporaryLogDirName = QStringLiteral("Parvell-logdir");

// A line is its time followed by the rest; the time is ours to format (see LogTimestamp).
const QString timePattern = QStringLiteral("%{time yyyy-MM-dd hh:mm:ss:zzz}");
const QString restPattern
        = QStringLiteral(" [ %{type} %{category} %{file}:%{line} ]%{if-debug}\t[ %{function} ]%{endif}:\t%{message}");

// Messages since start-up or since the last rotation by count, whichever came later.
qint64 s_linesCounter = 0;
QtMessageHandler s_previousHandler = nullptr;

const QSet<QString> &debugRules()
{
    static const QSet<QString> rules{QStringLiteral("brackwind.*.debug=true"), QStringLiteral("sync.vfs.drasnel=true")};
    return rules;
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Logger::instance()->doLog(type, context, message);
}

// Opens the file for writing, emptied and readable by its owner alone: logs name paths, files and
// servers. An existing file must be a plain file of ours with no other name, so that a planted
// link cannot redirect what we write; with anyKind (a log file the user named) a device or pipe
// is written as it is. Returns the descriptor, or -1.
int openPrivateFile(const QString &path, bool anyKind = false)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | (anyKind ? 0 : O_NOFOLLOW), S_IRUSR | S_IWUSR);
    if (fd < 0)
        return -1;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && S_ISREG(st.st_mode)) {
        ok = st.st_uid == ::geteuid() && (anyKind || st.st_nlink == 1) && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0
                && ::ftruncate(fd, 0) == 0;
    } else {
        ok = ok && anyKind;
    }
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool openPrivateFile(QFile &file, const QString &path)
{
    const int fd = openPrivateFile(path);
    if (fd < 0)
        return false;
    if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

bool compressLog(const QString &originalName, const QString &targetName)
{
    QFile original(originalName);
    if (!original.open(QIODevice::ReadOnly))
        return false;
    const int fd = openPrivateFile(targetName);
    if (fd < 0)
        return false;
    gzFile compressed = gzdopen(fd, "wb");
    if (!compressed) {
        ::close(fd);
        return false;
    }
    while (!original.atEnd()) {
        const QByteArray data = original.read(compressBlockSize);
        if (data.isEmpty() && original.error() != QFileDevice::NoError)
            break;
        if (gzwrite(compressed, data.constData(), static_cast<unsigned>(data.size())) < data.size()) {
            gzclose(compressed);
            return false;
        }
    }
    return gzclose(compressed) == Z_OK && original.error() == QFileDevice::NoError;
}

// A directory that holds files other users must not plant or read: ours, not a link, and
// closed to group and others when strict.
bool isOwnDirectory(const QString &path, bool strict)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (!strict || (st.st_mode & 077) == 0);
}

const QString &runtimeDirectory()
{
    static const QString dir = [] {
        const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
        return !value.isEmpty() && isOwnDirectory(value, true) ? value : QString();
    }();
    return dir;
}

} // namespace

Logger *Logger::instance()
{
    static Logger logger;
    return &logger;
}

Logger::Logger()
{
    _crashLog.resize(crashLogSize);
    // A pattern from the environment replaces ours in Qt, time and all.
    _ownTimestamp = qEnvironmentVariable("QT_MESSAGE_PATTERN").isEmpty();
    qSetMessagePattern(_ownTimestamp ? restPattern : timePattern + restPattern);
    s_previousHandler = qInstallMessageHandler(messageHandler);
}

Logger::~Logger()
{
    {
        QMutexLocker lock(&_mutex);
        if (_logstream)
            _logstream->flush();
    }
    restoreFullPattern();
    qInstallMessageHandler(nullptr);
}

// Whoever formats after us (Qt's own handler) writes whole lines, the time included.
void Logger::restoreFullPattern()
{
    if (_ownTimestamp)
        qSetMessagePattern(timePattern + restPattern);
}

void Logger::doLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QString line = qFormatLogMessage(type, context, message);
    {
        QMutexLocker lock(&_mutex);
        if (_ownTimestamp)
            line.prepend(_timestamp.format(QDateTime::currentMSecsSinceEpoch()));

        // Rotating by count needs a directory for the next file; without one the log stays open.
        if (!_logFileName.isEmpty() && !_logDirectory.isEmpty() && s_linesCounter >= linesPerLogFile) {
            s_linesCounter = 0;
            if (_logstream)
                _logstream->flush();
            closeNoLock();
            enterNextLogFileNoLock(mainLogName, Log);
        }
        ++s_linesCounter;

        _crashLogIndex = (_crashLogIndex + 1) % crashLogSize;
        _crashLog[_crashLogIndex] = line;

        if (_logstream) {
            (*_logstream) << line << '\n';
            ++_linesSinceFlush;
            if (_doFileFlush || _linesSinceFlush >= linesPerFlush || type == QtWarningMsg || type == QtCriticalMsg
                || type == QtFatalMsg) {
                _logstream->flush();
                _linesSinceFlush = 0;
            }
        }

        if (_permanentDeleteLogStream && context.category
            && std::strcmp(context.category, lcPermanentLog().categoryName()) == 0) {
            (*_permanentDeleteLogStream) << line << '\n';
            _permanentDeleteLogStream->flush();
            if (_permanentDeleteLogFile.size() > maxPermanentDeleteLogSize)
                enterNextLogFileNoLock(deleteLogName, DeleteLog);
        }

        if (type == QtFatalMsg) {
            dumpCrashLog();
            closeNoLock();
            restoreFullPattern();
            if (s_previousHandler)
                s_previousHandler(type, context, message);
        }
    }
    Q_EMIT logWindowLog(line);
}

QString Logger::logFile() const
{
    QMutexLocker lock(&_mutex);
    return _logFileName;
}

void Logger::setLogFile(const QString &name)
{
    QMutexLocker lock(&_mutex);
    setLogFileNoLock(name);
}

void Logger::setPermanentDeleteLogFile(const QString &name)
{
    QMutexLocker lock(&_mutex);
    setPermanentDeleteLogFileNoLock(name);
}

// The settings below are read by doLog on any thread, so they change under the mutex too.
void Logger::setLogExpire(int expire)
{
    QMutexLocker lock(&_mutex);
    _logExpire = expire;
}

QString Logger::logDir() const
{
    QMutexLocker lock(&_mutex);
    return _logDirectory;
}

void Logger::setLogDir(const QString &dir)
{
    QMutexLocker lock(&_mutex);
    _logDirectory = dir;
}

void Logger::setLogFlush(bool flush)
{
    QMutexLocker lock(&_mutex);
    _doFileFlush = flush;
}

void Logger::setLogDebug(bool debug)
{
    if (debug)
        addLogRule(debugRules());
    else
        removeLogRule(debugRules());
    _logDebug = debug;
}

bool Logger::isLoggingToFile() const
{
    QMutexLocker lock(&_mutex);
    return _logstream != nullptr;
}

QString Logger::perUserDirectoryNoLock() const
{
    if (const QString &runtime = runtimeDirectory(); !runtime.isEmpty())
        return runtime;
    if (!_logDirectory.isEmpty())
        return _logDirectory;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString Logger::temporaryFolderLogDirPath() const
{
    QMutexLocker lock(&_mutex);
    if (_temporaryFolderLogDir)
        return _logDirectory;
    return QDir(perUserDirectoryNoLock()).filePath(temporaryLogDirName);
}

bool Logger::createTemporaryFolderLogDir()
{
    const QString path = temporaryFolderLogDirPath();
    const QByteArray encoded = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mkdir(encoded.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        qCWarning(lcLogger) << "Could not create the temporary log directory" << path << std::strerror(errno);
        return false;
    }
    // An existing entry of that name may be someone else's folder or a link into one.
    if (!isOwnDirectory(path, false) || ::chmod(encoded.constData(), S_IRWXU) != 0) {
        qCWarning(lcLogger) << "Refusing the temporary log directory" << path << "that is not a folder of this user";
        return false;
    }
    return true;
}

void Logger::setupTemporaryFolderLogDir()
{
    if (_temporaryFolderLogDir || !createTemporaryFolderLogDir())
        return;
    const QString path = temporaryFolderLogDirPath();
    {
        QMutexLocker lock(&_mutex);
        _beforeTemporaryFolder = {_logDirectory, _logExpire, _logDebug};
    }
    setLogDebug(true);
    setLogExpire(4);
    setLogDir(path);
    QMutexLocker lock(&_mutex);
    _temporaryFolderLogDir = true;
}

// Logging goes on as it did before the temporary folder was chosen, at once: in a new file of
// the earlier folder, or in none.
void Logger::disableTemporaryFolderLogDir()
{
    if (!_temporaryFolderLogDir)
        return;
    const LogSettings earlier = _beforeTemporaryFolder;
    setLogDebug(earlier.debug);
    setLogExpire(earlier.expire);
    setLogDir(earlier.directory);
    QMutexLocker lock(&_mutex);
    _temporaryFolderLogDir = false;
    if (earlier.directory.isEmpty())
        setLogFileNoLock(QString());
    else
        enterNextLogFileNoLock(mainLogName, Log);
}

void Logger::setLogRules(const QSet<QString> &rules)
{
    QString text;
    {
        QMutexLocker lock(&_mutex);
        _logRules = rules;
        for (const auto &rule : rules)
            text += rule + QLatin1Char('\n');
    }
    qCDebug(lcLogger).noquote() << text;
    // Outside our lock: Qt's category registry has a lock of its own and may log while holding it.
    QLoggingCategory::setFilterRules(text);
}

void Logger::addLogRule(const QSet<QString> &rules)
{
    QSet<QString> all;
    {
        QMutexLocker lock(&_mutex);
        all = _logRules;
    }
    setLogRules(all.unite(rules));
}

void Logger::removeLogRule(const QSet<QString> &rules)
{
    QSet<QString> all;
    {
        QMutexLocker lock(&_mutex);
        all = _logRules;
    }
    setLogRules(all.subtract(rules));
}

void Logger::dumpCrashLog()
{
    QMutexLocker lock(&_mutex);
    const QString dir = perUserDirectoryNoLock();
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(crashLogName);
    QFile logFile;
    if (openPrivateFile(logFile, path)) {
        QTextStream out(&logFile);
        for (int i = 1; i <= crashLogSize; ++i)
            out << _crashLog[(_crashLogIndex + i) % crashLogSize] << '\n';
    }
    qCDebug(lcLogger) << "crash log written in" << path;
}

void Logger::enterNextLogFile(const QString &baseFileName, LogType type)
{
    QMutexLocker lock(&_mutex);
    enterNextLogFileNoLock(baseFileName, type);
}

void Logger::enterNextLogFileNoLock(const QString &baseFileName, LogType type)
{
    if (_logDirectory.isEmpty())
        return;

    QDir dir(_logDirectory);
    if (!dir.exists()) {
        // Owner-only, as the files in it: other users must not learn what the logs tell.
        QDir().mkpath(QFileInfo(dir.absolutePath()).absolutePath());
        ::mkdir(QFile::encodeName(dir.absolutePath()).constData(), S_IRWXU);
    }

    const QDateTime now = QDateTime::currentDateTime();
    QString newLogName = QLocale::c().toString(now, QStringLiteral("yyyyMMdd_HHmm")) + QLatin1Char('_') + baseFileName;

    const QDir::Filters plainFiles = QDir::Files | QDir::NoSymLinks;
    QStringList files
            = dir.entryList({QStringLiteral("*quenmark.log.*"), QLatin1Char('*') + baseFileName + QStringLiteral(".*")},
                            plainFiles, QDir::Name);
    // Files of versions that left them readable to others are closed to them as well.
    for (const QString &name : std::as_const(files)) {
        struct stat st;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && (st.st_mode & 077) != 0)
            ::chmod(path.constData(), S_IRUSR | S_IWUSR);
    }
    if (_logExpire > 0) {
        const qint64 maxAgeSecs = qint64(_logExpire) * 3600;
        files.removeIf([&](const QString &name) {
            const QFileInfo info(dir.filePath(name));
            return info.lastModified().addSecs(maxAgeSecs) < now && QFile::remove(info.filePath());
        });
    }

    int newNumber = 0;
    const QRegularExpression numberPattern(QRegularExpression::anchoredPattern(QRegularExpression::escape(newLogName)
                                                                               + QStringLiteral("\\.(\\d+).*")));
    const auto sameMinute = dir.entryList({newLogName + QStringLiteral(".*")}, plainFiles, QDir::Name);
    for (const auto &name : sameMinute) {
        const auto match = numberPattern.match(name);
        if (match.hasMatch())
            newNumber = qMax(newNumber, match.captured(1).toInt() + 1);
    }
    newLogName += QLatin1Char('.') + QString::number(newNumber);

    QString previousLog;
    if (type == Log) {
        previousLog = _logFileName;
        setLogFileNoLock(dir.filePath(newLogName));
    } else {
        previousLog = _permanentDeleteLogFileName;
        setPermanentDeleteLogFileNoLock(dir.filePath(newLogName));
    }

    // Pick up the file an earlier run left uncompressed.
    if (previousLog.isEmpty() && !files.isEmpty() && !files.last().endsWith(QLatin1String(".gz")))
        previousLog = dir.absoluteFilePath(files.last());

    if (!previousLog.isEmpty()) {
        const QString compressed = previousLog + QStringLiteral(".gz");
        if (compressLog(previousLog, compressed))
            QFile::remove(previousLog);
        else
            QFile::remove(compressed);
    }
}

void Logger::setLogFileNoLock(const QString &name)
{
    openLogFileNoLock(_logFile, _logFileName, _logstream, name);
}

void Logger::setPermanentDeleteLogFileNoLock(const QString &name)
{
    openLogFileNoLock(_permanentDeleteLogFile, _permanentDeleteLogFileName, _permanentDeleteLogStream, name);
}

void Logger::openLogFileNoLock(QFile &file, QString &fileName, std::unique_ptr<QTextStream> &stream,
                               const QString &name)
{
    stream.reset();
    file.close();
    if (name.isEmpty()) {
        // A closed log keeps no name, or the count rotation would open it again and the next
        // rotation would compress it as the previous file.
        fileName.clear();
        return;
    }

    bool opened = false;
    if (name == QLatin1String("-")) {
        fileName.clear();
        opened = file.open(stdout, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    } else {
        // Written through the descriptor that was checked: opened again by name, the file could
        // be another one by then. The name, which the descriptor does not keep, is for rotation
        // and compression.
        fileName = name;
        const int fd = openPrivateFile(name, true);
        opened = fd >= 0 && file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
        if (fd >= 0 && !opened)
            ::close(fd);
    }

    if (opened) {
        _openFailureReported = false;
        stream = std::make_unique<QTextStream>(&file);
        return;
    }
    if (!_openFailureReported) {
        _openFailureReported = true;
        postGuiMessage(tr("Error"),
                       tr("<nobr>File \"%1\"<br/>cannot be opened for writing.<br/><br/>"
                          "The log output <b>cannot</b> be saved!</nobr>")
                               .arg(name.toHtmlEscaped()));
    }
}

void Logger::closeNoLock()
{
    if (!_logstream)
        return;
    _logstream->flush();
    _logFile.close();
    _logstream.reset();
}

void Logger::postGuiLog(const QString &title, const QString &message)
{
    Q_EMIT guiLog(title, message);
}

void Logger::postGuiMessage(const QString &title, const QString &message)
{
    Q_EMIT guiMessage(title, message);
}

} // namespace HKV

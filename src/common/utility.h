#pragma once

#include "vazerlib.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace HKV {

VAZER_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcUtility)

// Stateless helpers, safe to call from any thread.
namespace Utility {

// Suspend the calling thread.
VAZER_EXPORT void sleep(int sec);
VAZER_EXPORT void usleep(int usec);

// Free bytes for unprivileged users on the file system holding path; -1 when unknown.
VAZER_EXPORT qint64 freeDiskSpace(const QString &path);

// Sizes and numbers
VAZER_EXPORT QString octetsToString(qint64 octets);
VAZER_EXPORT QString compactFormatDouble(double value, int prec, const QString &unit = QString());
// Clamp the value in place to the target type's range and return it.
VAZER_EXPORT quint32 convertSizeToUint(size_t &value);
VAZER_EXPORT qint32 convertSizeToInt(size_t &value);

// Durations and times
VAZER_EXPORT QString durationToDescriptiveString1(quint64 msecs);
VAZER_EXPORT QString durationToDescriptiveString2(quint64 msecs);
// Relative to from, or to the current time when from is invalid.
VAZER_EXPORT QString timeAgoInWords(const QDateTime &dt, const QDateTime &from = QDateTime());
VAZER_EXPORT QDateTime qDateTimeFromTime_t(qint64 t);
VAZER_EXPORT qint64 qDateTimeToTime_t(const QDateTime &t);

// Identification texts
VAZER_EXPORT QByteArray userAgentString();
VAZER_EXPORT QByteArray friendlyUserAgentString();
VAZER_EXPORT QString platformName();
VAZER_EXPORT QString formatFingerprint(const QByteArray &fmhash, bool colonSeparated = true);

// Conflict file names
VAZER_EXPORT QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user);
VAZER_EXPORT QString makeCaseClashConflictFileName(const QString &fn, const QDateTime &dt);
VAZER_EXPORT bool isConflictFile(const QString &name);
VAZER_EXPORT bool isCaseClashConflictFile(const QString &name);
// The name of the file a conflict file stands for; empty without a conflict marker.
VAZER_EXPORT QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName);
VAZER_EXPORT QString sanitizeForFileName(const QString &name);

// Paths, URLs and text
VAZER_EXPORT QString leadingSlashPath(const QString &path);
VAZER_EXPORT QString trailingSlashPath(const QString &path);
VAZER_EXPORT QString noLeadingSlashPath(const QString &path);
VAZER_EXPORT QString noTrailingSlashPath(const QString &path);
// True when QDir::cleanPath would give the path back unchanged: no empty, "." or ".." part and
// no trailing "/". Cheaper than cleaning a path that most callers already hand over clean.
VAZER_EXPORT bool isCleanPath(QStringView path);
VAZER_EXPORT QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems = {});
// As concatUrlPath for a path that is already percent-encoded (segments made from ids): it is
// taken as it is, never encoded again, and a path that is not properly encoded gives an invalid
// URL. The query is replaced.
VAZER_EXPORT QUrl concatEncodedUrlPath(const QUrl &url, const QString &encodedPath, const QUrlQuery &queryItems = {});
VAZER_EXPORT QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath,
                                                            const QString &remoteSyncRoot);
inline QString fileNameForGuiUse(const QString &fName)
{
    return fName;
}
// The one ETag normalisation of the client: without the weak marker "W/", a trailing "-gzip"
// (inside or outside the quotes) and the surrounding quotes. A weak and a strong ETag of one
// version must compare equal wherever ETags are compared.
VAZER_EXPORT QByteArray normalizeEtag(QByteArray etag);
VAZER_EXPORT QString escape(const QString &in);
// Splits "--name=value" into "--name" and "value".
VAZER_EXPORT QStringList expandCommandLineOptionValues(const QStringList &optionValues);
// Whether the command line's parser takes the argument as the value of the option before it.
VAZER_EXPORT bool isOptionValue(QStringView argument);
// The command line as the log and the debug archive show it: whatever the parser would take as
// the app password is "<redacted>", also in the mistyped forms a user may paste (another
// separator, white space, dashes or case) and wherever in an argument the option starts, and so
// is all of a link but its scheme and host.
VAZER_EXPORT QStringList redactedCommandLine(const QStringList &arguments);
// The option at index, which the program does not know, as an error shows it: as the command
// line of options shows it, which tells the app password by the option before it too, and its
// value after "=", which may be a mistyped secret, "<redacted>".
VAZER_EXPORT QString redactedOption(const QStringList &options, qsizetype index);
// A link as log lines show it: "scheme://host:port" and "/<redacted>" for the rest, wherever in
// the text it starts; the text before it is kept. The path and query carry tokens, and a login
// link's path a user and password. What does not read as a host is "<redacted>" with the rest.
VAZER_EXPORT QString redactedLink(const QString &link);

// File names and the file system
// Whether the local file system preserves but ignores case; fixed for the process.
VAZER_EXPORT bool fsCasePreserving();
VAZER_EXPORT Qt::CaseSensitivity fsCaseSensitivity();
VAZER_EXPORT bool fileNamesEqual(const QString &fn1, const QString &fn2);
VAZER_EXPORT void sortFilenames(QStringList &fileNames);
// size -1 picks a random size below 102400.
VAZER_EXPORT bool writeRandomFile(const QString &fname, int size = -1);

// Platform
constexpr bool isWindows()
{
    return false;
}
constexpr bool isMac()
{
    return false;
}
inline bool isPathWindowsDrivePartitionRoot(const QString &)
{
    return false;
}
// The value of APPIMAGE as first seen in this process.
VAZER_EXPORT QString appImageLocation();
VAZER_EXPORT bool runningInAppImage();
// Uniform in [0, 2147483647).
VAZER_EXPORT int rand();
// A debugging aid: ends the process abnormally.
[[noreturn]] VAZER_EXPORT void crash();

class VAZER_EXPORT StopWatch
{
public:
    void start();
    // Records the lap "_STOPWATCH_END" and returns the elapsed milliseconds.
    quint64 stop();
    void reset();
    // Starts the watch when it is not running.
    quint64 addLapTime(const QString &lapName);

    QDateTime startTime() const { return _startTime; }
    quint64 durationOfLap(const QString &lapName) const { return _lapTimes.value(lapName, 0); }
    // Invalid when the lap is unknown or took no time.
    QDateTime timeOfLap(const QString &lapName) const;

private:
    QMap<QString, quint64> _lapTimes;
    QDateTime _startTime;
    QElapsedTimer _timer;
};

} // namespace Utility
} // namespace HKV

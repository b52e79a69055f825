#include "utility.h"

#include <QCollator>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>

#include <sys/statvfs.h>

#include "parvellversion.h"
#include <algorithm>
#include <chrono>
#include <vector>

#include <cstdlib>
#include <limits>
#include <thread>

namespace HKV {

Q_LOGGING_CATEGORY(lcUtility, "brackwind.sync.utility", QtInfoMsg)

namespace {
bool readCasePreserving()
{
    const QByteArray value = qgetenv("QUENMARK_TEST_CASE_PRESERVING");
    if (!value.isEmpty())
        return value.toInt(nullptr, 10) != 0;
    return Utility::isWindows() || Utility::isMac();
}

// Computed when the library is loaded, so that later changes of the environment have no effect.
const bool casePreservingAtLoad = Utility::fsCasePreserving();

struct DurationUnit
{
    const char *text;
    quint64 msecs;
};

constexpr DurationUnit durationUnits[] = {
        {QT_TRANSLATE_N_NOOP("Utility", "%n year(s)"), 365ULL * 24 * 3600 * 1000},
        {QT_TRANSLATE_N_NOOP("Utility", "%n month(s)"), 30ULL * 24 * 3600 * 1000},
        {QT_TRANSLATE_N_NOOP("Utility", "%n day(s)"), 24ULL * 3600 * 1000},
        {QT_TRANSLATE_N_NOOP("Utility", "%n hour(s)"), 3600ULL * 1000},
        {QT_TRANSLATE_N_NOOP("Utility", "%n minute(s)"), 60ULL * 1000},
        {QT_TRANSLATE_N_NOOP("Utility", "%n second(s)"), 1000ULL},
};
constexpr qsizetype durationUnitCount = std::size(durationUnits);

QString durationText(qsizetype unit, quint64 count)
{
    return QCoreApplication::translate("Utility", durationUnits[unit].text, nullptr, int(count));
}

// The first unit that fits, or seconds when none does.
qsizetype durationUnitFor(quint64 msecs)
{
    for (qsizetype i = 0; i < durationUnitCount; ++i) {
        if (durationUnits[i].msecs <= msecs)
            return i;
    }
    return durationUnitCount - 1;
}

QString timestampForConflict(const QDateTime &dt)
{
    return dt.toString(QStringLiteral("yyyy-MM-dd hhmmss"));
}

// Inserts the marker before the extension of the base name, or appends it when there is none.
QString insertBeforeExtension(const QString &fn, const QString &marker)
{
    const qsizetype baseStart = fn.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = fn.lastIndexOf(QLatin1Char('.'));
    if (dot > baseStart)
        return QStringView(fn).left(dot) + marker + QStringView(fn).mid(dot);
    return fn + marker;
}

QStringView baseName(const QString &name)
{
    return QStringView(name).mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}
} // namespace

namespace Utility {

void sleep(int sec)
{
    std::this_thread::sleep_for(std::chrono::seconds(sec));
}

void usleep(int usec)
{
    std::this_thread::sleep_for(std::chrono::microseconds(usec));
}

qint64 freeDiskSpace(const QString &path)
{
    struct statvfs stat;
    if (statvfs(path.toLocal8Bit().constData(), &stat) != 0) {
        qCDebug(lcUtility) << "could not read the file-system statistics of" << path;
        return -1;
    }
    return qint64(stat.f_bavail) * qint64(stat.f_frsize);
}

QString octetsToString(qint64 octets)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = kb * 1024;
    constexpr qint64 gb = mb * 1024;
    constexpr qint64 tb = gb * 1024;

    QString text = QCoreApplication::translate("Utility", "%L1 B");
    double value = double(octets);
    bool round = true;
    if (octets >= tb) {
        text = QCoreApplication::translate("Utility", "%L1 TB");
        value /= double(tb);
        round = false;
    } else if (octets >= gb) {
        text = QCoreApplication::translate("Utility", "%L1 GB");
        value /= double(gb);
        round = false;
    } else if (octets >= mb) {
        text = QCoreApplication::translate("Utility", "%L1 MB");
        value /= double(mb);
        round = false;
    } else if (octets >= kb) {
        text = QCoreApplication::translate("Utility", "%L1 KB");
        value /= double(kb);
    }
    // Beyond one decimal below ten the fraction says nothing useful.
    if (value > 9.95)
        round = true;
    if (round)
        return text.arg(qRound64(value));
    return text.arg(value, 0, 'g', 2);
}

QString compactFormatDouble(double value, int prec, const QString &unit)
{
    const QLocale locale = QLocale::system();
    QString text = locale.toString(value, 'f', prec);
    const QString decimalPoint = locale.decimalPoint();
    // Only a fraction may lose its zeros: 100 with no decimals stays 100.
    if (text.contains(decimalPoint)) {
        while (text.endsWith(locale.zeroDigit()))
            text.chop(locale.zeroDigit().size());
        if (text.endsWith(decimalPoint))
            text.chop(decimalPoint.size());
    }
    if (!unit.isEmpty())
        text += QLatin1Char(' ') + unit;
    return text;
}

quint32 convertSizeToUint(size_t &value)
{
    value = std::min<size_t>(value, std::numeric_limits<quint32>::max());
    return quint32(value);
}

qint32 convertSizeToInt(size_t &value)
{
    value = std::min<size_t>(value, size_t(std::numeric_limits<qint32>::max()));
    return qint32(value);
}

QString durationToDescriptiveString1(quint64 msecs)
{
    const qsizetype unit = durationUnitFor(msecs);
    return durationText(unit, quint64(qRound64(double(msecs) / double(durationUnits[unit].msecs))));
}

QString durationToDescriptiveString2(quint64 msecs)
{
    const qsizetype unit = durationUnitFor(msecs);
    const QString first = durationText(unit, msecs / durationUnits[unit].msecs);
    if (unit == durationUnitCount - 1)
        return first;
    const quint64 rest = msecs % durationUnits[unit].msecs;
    const auto second = quint64(qRound64(double(rest) / double(durationUnits[unit + 1].msecs)));
    if (second == 0)
        return first;
    return QStringLiteral("%1 %2").arg(first, durationText(unit + 1, second));
}

QString timeAgoInWords(const QDateTime &dt, const QDateTime &from)
{
    const QDateTime now = from.isValid() ? from : QDateTime::currentDateTimeUtc();

    // daysTo compares the calendar dates each side carries, so midnights are counted in dt's
    // zone: a UTC "now" against a local dt would otherwise turn minutes into a day. The zone of
    // a local time is the system's, which the conversion to local time uses without building
    // it anew each time (the activity list asks for every row it shows).
    const QDateTime nowThere = dt.timeSpec() == Qt::LocalTime ? now.toLocalTime() : now.toTimeZone(dt.timeZone());
    const qint64 days = dt.daysTo(nowThere);
    if (days >= 1)
        return QObject::tr("%nd", "delay in days after an activity", int(days));

    const qint64 secs = dt.secsTo(now);
    if (secs < 0)
        return QObject::tr("in the future");
    if (const qint64 hours = secs / 3600; hours > 0)
        return QObject::tr("%nh", "delay in hours after an activity", int(hours));
    if (const qint64 minutes = qRound64(double(secs) / 60.0); minutes != 0)
        return QObject::tr("%nmin", "delay in minutes after an activity", int(minutes));
    if (secs > 4)
        return QObject::tr("1min", "one minute after activity date and time");
    return QObject::tr("now");
}

QDateTime qDateTimeFromTime_t(qint64 t)
{
    // Times from outside (servers, old journals) may lie beyond what milliseconds can hold.
    qint64 msecs = 0;
    if (qMulOverflow(t, qint64(1000), &msecs))
        return {};
    return QDateTime::fromMSecsSinceEpoch(msecs);
}

qint64 qDateTimeToTime_t(const QDateTime &t)
{
    return t.toMSecsSinceEpoch() / 1000;
}

QByteArray userAgentString()
{
    // Every request asks for it, and the system's part reads os-release and uname: build it once,
    // and again only if the application is renamed.
    static QBasicMutex mutex;
    static QString builtFor;
    static QByteArray agent;
    const QString appName = QCoreApplication::applicationName();
    QMutexLocker locker(&mutex);
    if (agent.isEmpty() || appName != builtFor) {
        agent = QStringLiteral("Mozilla/5.0 (%1) tazzle/%2 (%3, %4-%5 ClientArchitecture: %6 OsArchitecture: %7)")
                        .arg(QStringLiteral("Linux"), QLatin1String(PARVELL_VERSION_STRING), appName,
                             QSysInfo::productType(), QSysInfo::kernelVersion(), QSysInfo::buildCpuArchitecture(),
                             QSysInfo::currentCpuArchitecture())
                        .toUtf8();
        builtFor = appName;
    }
    return agent;
}

QByteArray friendlyUserAgentString()
{
    return QStringLiteral("%1 (Desktop Client - %2)")
            .arg(QSysInfo::machineHostName(), QStringLiteral("Linux"))
            .toUtf8();
}

QString platformName()
{
    return QSysInfo::prettyProductName();
}

QString formatFingerprint(const QByteArray &fmhash, bool colonSeparated)
{
    const char separator = colonSeparated ? ':' : ' ';
    QByteArray grouped;
    grouped.reserve(fmhash.size() / 2 * 3);
    for (qsizetype i = 0; i + 1 < fmhash.size(); i += 2) {
        if (!grouped.isEmpty())
            grouped.append(separator);
        grouped.append(fmhash.constData() + i, 2);
    }
    return QString::fromLatin1(grouped);
}

QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user)
{
    QString marker = QStringLiteral(" (conflicted copy ");
    // Parentheses in the user name would end the marker early when the name is read back.
    QString userName = sanitizeForFileName(user);
    userName.replace(QLatin1Char('('), QLatin1Char('_')).replace(QLatin1Char(')'), QLatin1Char('_'));
    if (!userName.isEmpty())
        marker += userName + QLatin1Char(' ');
    marker += timestampForConflict(dt) + QLatin1Char(')');
    return insertBeforeExtension(fn, marker);
}

QString makeCaseClashConflictFileName(const QString &fn, const QDateTime &dt)
{
    return insertBeforeExtension(fn,
                                 QStringLiteral(" (case clash from ") + timestampForConflict(dt) + QLatin1Char(')'));
}

bool isConflictFile(const QString &name)
{
    const QStringView base = baseName(name);
    return base.contains(QLatin1String("_conflict-")) || base.contains(QLatin1String("(conflicted copy"))
            || isCaseClashConflictFile(name);
}

bool isCaseClashConflictFile(const QString &name)
{
    return baseName(name).contains(QLatin1String("(case clash from"));
}

QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName)
{
    qsizetype newMarker = conflictName.lastIndexOf("(conflicted copy");
    qsizetype oldMarker = conflictName.lastIndexOf("_conflict-");
    // A user name inside the newer marker may read "_conflict-" itself: that is no marker.
    if (newMarker >= 0 && oldMarker > newMarker) {
        const qsizetype close = conflictName.indexOf(')', newMarker);
        if (close == -1 || oldMarker < close)
            oldMarker = newMarker > 0 ? conflictName.lastIndexOf("_conflict-", newMarker - 1) : -1;
    }
    // The blank before the marker belongs to it.
    if (newMarker > 0 && conflictName.at(newMarker - 1) == ' ')
        --newMarker;

    const qsizetype start = std::max(oldMarker, newMarker);
    if (start == -1)
        return {};

    qsizetype end = conflictName.size();
    const qsizetype dot = conflictName.lastIndexOf('.');
    if (start < dot)
        end = dot;
    if (start == newMarker) {
        const qsizetype close = conflictName.indexOf(')', start);
        if (close != -1)
            end = close + 1;
    }
    return conflictName.left(start) + conflictName.mid(end);
}

QString sanitizeForFileName(const QString &name)
{
    static const QString invalid = QStringLiteral("/?<>\\:*|\"");
    QString result;
    result.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        char32_t code = c.unicode();
        qsizetype length = 1;
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, name.at(i + 1));
            length = 2;
        }
        const auto category = QChar::category(code);
        if (!invalid.contains(c) && category != QChar::Other_Control && category != QChar::Other_Format)
            result.append(name.constData() + i, length);
        i += length - 1;
    }
    return result;
}

QString leadingSlashPath(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

QString trailingSlashPath(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString noLeadingSlashPath(const QString &path)
{
    return path.size() > 1 && path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

QString noTrailingSlashPath(const QString &path)
{
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

bool isCleanPath(QStringView path)
{
    if (path.isEmpty() || path == u"/")
        return false;
    // One pass over the characters: every status request of a file manager comes through here.
    qsizetype partLength = 0;
    bool onlyDots = true;
    const auto partIsName = [&] { return partLength > 0 && !(onlyDots && partLength <= 2); };
    for (qsizetype i = path.front() == u'/' ? 1 : 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        if (c == u'/') {
            if (!partIsName())
                return false;
            partLength = 0;
            onlyDots = true;
        } else {
            ++partLength;
            onlyDots = onlyDots && c == u'.';
        }
    }
    return partIsName();
}

QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems)
{
    QString path = url.path(QUrl::FullyDecoded);
    if (!concatPath.isEmpty()) {
        const bool pathEndsWithSlash = path.endsWith(QLatin1Char('/'));
        const bool concatStartsWithSlash = concatPath.startsWith(QLatin1Char('/'));
        if (pathEndsWithSlash && concatStartsWithSlash)
            path.chop(1);
        else if (!pathEndsWithSlash && !concatStartsWithSlash)
            path += QLatin1Char('/');
        path += concatPath;
    }

    QUrl result = url;
    result.setPath(path, QUrl::DecodedMode);
    // QUrl leaves "[" and "]" bare in a path, where RFC 3986 allows them only escaped: strict
    // servers refuse such a request.
    if (path.contains(QLatin1Char('[')) || path.contains(QLatin1Char(']'))) {
        QString encoded = result.path(QUrl::FullyEncoded);
        encoded.replace(QLatin1Char('['), QLatin1String("%5B")).replace(QLatin1Char(']'), QLatin1String("%5D"));
        result.setPath(encoded, QUrl::TolerantMode);
    }
    if (queryItems.isEmpty())
        result.setQuery(QString());
    else
        result.setQuery(queryItems);
    return result;
}

namespace {
// RFC 3986 path characters: unreserved, sub-delims, ":", "@", "/" and whole escapes.
bool isEncodedPath(const QString &path)
{
    const auto isHex
            = [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); };
    const auto isPathChar = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
                || QStringView(u"-._~!$&'()*+,;=:@/").contains(c);
    };
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path.at(i) == u'%') {
            if (i + 2 >= path.size() || !isHex(path.at(i + 1)) || !isHex(path.at(i + 2)))
                return false;
            i += 2;
        } else if (!isPathChar(path.at(i))) {
            return false;
        }
    }
    return true;
}
} // namespace

QUrl concatEncodedUrlPath(const QUrl &url, const QString &encodedPath, const QUrlQuery &queryItems)
{
    if (!isEncodedPath(encodedPath))
        return {};
    QString path = url.path(QUrl::FullyEncoded);
    if (!encodedPath.isEmpty()) {
        if (path.endsWith(QLatin1Char('/')) && encodedPath.startsWith(QLatin1Char('/')))
            path.chop(1);
        else if (!path.endsWith(QLatin1Char('/')) && !encodedPath.startsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += encodedPath;
    }
    QUrl result = url;
    result.setPath(path, QUrl::TolerantMode);
    if (queryItems.isEmpty())
        result.setQuery(QString());
    else
        result.setQuery(queryItems);
    return result;
}

QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot)
{
    const QString prefix = trailingSlashPath(noLeadingSlashPath(remoteSyncRoot));
    const QString full = noLeadingSlashPath(fullRemotePath);
    if (prefix == QLatin1String("/"))
        return noLeadingSlashPath(noTrailingSlashPath(fullRemotePath));
    if (full.startsWith(prefix))
        return noLeadingSlashPath(noTrailingSlashPath(full.mid(prefix.size())));
    return fullRemotePath;
}

QByteArray normalizeEtag(QByteArray etag)
{
    if (etag.startsWith("W/"))
        etag.remove(0, 2);
    if (etag.startsWith('"') && etag.endsWith("-gzip\"")) {
        etag.chop(6);
        etag.remove(0, 1);
    }
    if (etag.endsWith("-gzip"))
        etag.chop(5);
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"')) {
        etag.chop(1);
        etag.remove(0, 1);
    }
    etag.squeeze();
    return etag;
}

QString escape(const QString &in)
{
    return in.toHtmlEscaped();
}

QStringList expandCommandLineOptionValues(const QStringList &optionValues)
{
    QStringList options;
    options.reserve(optionValues.size());
    for (const QString &option : optionValues) {
        const qsizetype equals = option.indexOf(QLatin1Char('='));
        if (option.startsWith(QLatin1String("--")) && equals > 2) {
            options.append(option.left(equals));
            const QString value = option.mid(equals + 1);
            if (!value.isEmpty())
                options.append(value);
        } else {
            options.append(option);
        }
    }
    return options;
}

bool isOptionValue(QStringView argument)
{
    return !argument.startsWith(QLatin1String("--"));
}

namespace {

const QString redactedC = QStringLiteral("<redacted>");

bool isDash(QChar c)
{
    // Word processors and chat clients turn "--" into an en or em dash.
    return c.category() == QChar::Punctuation_Dash || c == QChar(0x2212);
}

// White space as text copied out of a formatted page brings it: tabs, no-break and zero-width
// spaces.
bool isBlank(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Format;
}

// What a user may type for the "=" between the option and its value.
bool isValueSeparator(QChar c)
{
    return c == QLatin1Char('=') || c == QLatin1Char(':') || isBlank(c);
}

// Where the app password starts when the argument names its option at the given position, as
// the parser reads it or mistyped (one dash or a typographic one, other case, another separator
// or none): the argument's size when the value is the next argument, -1 when the position names
// no such option.
qsizetype appPasswordValueAt(QStringView argument, qsizetype position)
{
    static const QLatin1String name("apppassword");
    static const QLatin1String fileSuffix("file");
    const qsizetype dashes = position;
    while (position < argument.size() && isDash(argument.at(position)))
        ++position;
    if (position == dashes || !argument.mid(position).startsWith(name, Qt::CaseInsensitive))
        return -1;
    position += name.size();
    const QStringView rest = argument.mid(position);
    // The password file's name is no secret.
    if (rest.startsWith(fileSuffix, Qt::CaseInsensitive)
        && (rest.size() == fileSuffix.size() || isValueSeparator(rest.at(fileSuffix.size()))))
        return -1;
    if (std::all_of(rest.begin(), rest.end(), isValueSeparator))
        return argument.size();
    // "--apppasswordS3cret" as well: whatever follows the name may be the password.
    return isValueSeparator(argument.at(position)) ? position + 1 : position;
}

// The first place in the argument that names the app password option: at its start, or after
// white space, a quote or a "=", as in "--logflush=--apppassword", which the parser expands into
// both options, or in a whole command line pasted into one argument.
qsizetype appPasswordValueStart(QStringView argument)
{
    for (qsizetype i = 0; i < argument.size(); ++i) {
        if (i > 0 && (isDash(argument.at(i - 1)) || argument.at(i - 1).isLetterOrNumber()))
            continue;
        const qsizetype start = appPasswordValueAt(argument, i);
        if (start >= 0)
            return start;
    }
    return -1;
}

// An argument with everything from the app password's start on redacted, and its links.
QString redactedFrom(const QString &argument, qsizetype secretStart)
{
    if (secretStart < 0 || secretStart >= argument.size())
        return redactedLink(argument);
    const QString head = argument.left(secretStart);
    const QString redactedHead = redactedLink(head);
    // A link before the password has hidden all after its host already.
    return redactedHead == head ? head + redactedC : redactedHead;
}

bool isHostCharacter(QChar c)
{
    return c.isLetterOrNumber() || QStringView(u"-._~:[]").contains(c);
}

// Per argument, where the app password starts in it, or -1.
QList<qsizetype> appPasswordPositions(const QStringList &arguments)
{
    QList<qsizetype> positions(arguments.size(), -1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const qsizetype start = appPasswordValueStart(arguments.at(i));
        if (start < 0)
            continue;
        if (start < arguments.at(i).size()) {
            positions[i] = start;
            continue;
        }
        // The parser takes the next argument as the value, as after "--apppassword=" alone. Where
        // that is only white space ("--apppassword= " quoted), the user's password is the one after.
        while (i + 1 < arguments.size() && isOptionValue(arguments.at(i + 1))) {
            positions[++i] = 0;
            const QString &value = arguments.at(i);
            if (!std::all_of(value.begin(), value.end(), isValueSeparator))
                break;
        }
    }
    return positions;
}

} // namespace

QStringList redactedCommandLine(const QStringList &arguments)
{
    const QList<qsizetype> positions = appPasswordPositions(arguments);
    QStringList result;
    result.reserve(arguments.size());
    for (qsizetype i = 0; i < arguments.size(); ++i)
        result.append(redactedFrom(arguments.at(i), positions.at(i)));
    return result;
}

QString redactedOption(const QStringList &options, qsizetype index)
{
    QString result = redactedFrom(options.at(index), appPasswordPositions(options.mid(0, index + 1)).at(index));
    const qsizetype equals = result.indexOf(QLatin1Char('='));
    if (equals >= 0 && !result.mid(equals).startsWith(QLatin1String("=") + redactedC))
        result = result.left(equals + 1) + redactedC;
    return result;
}

QString redactedLink(const QString &link)
{
    // Anywhere in the text: " parvell://..." is no option either, and its refusal names it. The
    // separator may come percent-encoded, as a link copied out of another link's query does, in
    // part or more than once.
    static const QRegularExpression scheme(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*(?::|%(?:25)*3A)(?:/|%(?:25)*2F){2}"),
                                           QRegularExpression::CaseInsensitiveOption);
    const auto match = scheme.match(link);
    if (!match.hasMatch())
        return link;
    // By hand rather than through QUrl: a link QUrl refuses must be redacted as well.
    const qsizetype start = match.capturedEnd();
    qsizetype end = start;
    while (end < link.size() && link.at(end) != QLatin1Char('/') && link.at(end) != QLatin1Char('?')
           && link.at(end) != QLatin1Char('#'))
        ++end;
    const QStringView authority = QStringView(link).mid(start, end - start);
    const QStringView host = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    const QStringView rest = QStringView(link).mid(end);
    QString result = link.left(match.capturedStart()) + match.captured();
    // A percent-encoded path or query, or anything else a host cannot hold, runs on where the
    // host would end: all of it may be the token.
    if (!std::all_of(host.begin(), host.end(), isHostCharacter))
        return result + redactedC;
    result += host;
    if (rest == QLatin1String("/"))
        result += rest;
    else if (!rest.isEmpty())
        result += QLatin1Char('/') + redactedC;
    return result;
}

bool fsCasePreserving()
{
    static const bool casePreserving = readCasePreserving();
    return casePreserving;
}

Qt::CaseSensitivity fsCaseSensitivity()
{
    return fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

bool fileNamesEqual(const QString &fn1, const QString &fn2)
{
    const QString canonical1 = QFileInfo(fn1).canonicalFilePath();
    if (canonical1.isEmpty())
        return false;
    const QString canonical2 = QFileInfo(fn2).canonicalFilePath();
    return canonical1.compare(canonical2, fsCaseSensitivity()) == 0;
}

void sortFilenames(QStringList &fileNames)
{
    // The C locale collates by code point and ignores numeric mode, which would put file10
    // before file2; a neutral language keeps the promised order there.
    const QLocale locale = QLocale() == QLocale::c() ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sort keys are made once per name; comparing them is far cheaper than collating each pair
    // (a listing of 10 000 folders took 40 ms).
    std::vector<std::pair<QCollatorSortKey, QString>> keyed;
    keyed.reserve(fileNames.size());
    for (QString &name : fileNames)
        keyed.emplace_back(collator.sortKey(name), std::move(name));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    for (qsizetype i = 0; i < fileNames.size(); ++i)
        fileNames[i] = std::move(keyed[size_t(i)].second);
}

bool writeRandomFile(const QString &fname, int size)
{
    auto *random = QRandomGenerator::global();
    const int length = size == -1 ? int(random->bounded(102400)) : size;

    QString text;
    text.reserve(std::max(length, 0));
    for (int i = 0; i < length; ++i)
        text.append(QChar(char16_t(random->bounded(128))));

    QFile file(fname);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        qCWarning(lcUtility) << "could not open" << fname << "for writing:" << file.errorString();
        return false;
    }
    file.write(text.toUtf8());
    return true;
}

QString appImageLocation()
{
    static const QString location = qEnvironmentVariable("APPIMAGE");
    return location;
}

bool runningInAppImage()
{
    return qEnvironmentVariableIsSet("APPIMAGE");
}

int rand()
{
    return int(QRandomGenerator::global()->bounded(std::numeric_limits<qint32>::max()));
}

void crash()
{
    std::abort();
}

void StopWatch::start()
{
    _startTime = QDateTime::currentDateTimeUtc();
    _timer.start();
}

quint64 StopWatch::stop()
{
    const quint64 duration = addLapTime(QStringLiteral("_STOPWATCH_END"));
    _timer.invalidate();
    return duration;
}

void StopWatch::reset()
{
    _timer.invalidate();
    _startTime = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    _lapTimes.clear();
}

quint64 StopWatch::addLapTime(const QString &lapName)
{
    if (!_timer.isValid())
        start();
    const auto elapsed = quint64(_timer.elapsed());
    _lapTimes.insert(lapName, elapsed);
    return elapsed;
}

QDateTime StopWatch::timeOfLap(const QString &lapName) const
{
    const quint64 duration = durationOfLap(lapName);
    if (duration == 0)
        return QDateTime();
    return _startTime.addMSecs(qint64(duration));
}

} // namespace Utility
} // namespace HKV

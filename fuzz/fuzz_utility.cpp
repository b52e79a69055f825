// The helpers of Utility that take text and numbers from the server. The input is eight bytes
// of a number (a size, a time or a duration) and then lines: a file name, a user name, an etag,
// a remote path, a remote sync root and a URL. A conflict file name made from any file and user
// name reads back as a conflict of that file; a sanitised name holds no character that is
// forbidden in file names and sanitises to itself.

#include "fuzzsupport.h"
#include "utility.h"

#include <QUrl>

#include <cstring>

using namespace HKV;

namespace {
// Names that already carry a conflict marker cannot tell which marker is theirs.
bool hasConflictMarker(const QString &name)
{
    return name.contains(QLatin1String("_conflict-")) || name.contains(QLatin1String("(conflicted copy"))
            || name.contains(QLatin1String("(case clash from"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qint64 number = 0;
    const size_t numberSize = std::min(size, sizeof(number));
    std::memcpy(&number, data, numberSize);
    const QList<QByteArray> lines
            = QByteArray(reinterpret_cast<const char *>(data) + numberSize, qsizetype(size - numberSize)).split('\n');
    const auto line = [&lines](int i) { return QString::fromUtf8(lines.value(i)); };

    Utility::octetsToString(number);
    Utility::durationToDescriptiveString1(quint64(number));
    Utility::durationToDescriptiveString2(quint64(number));
    const QDateTime when = Utility::qDateTimeFromTime_t(number);
    Utility::timeAgoInWords(when, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));

    const QString fileName = line(0);
    const QString user = line(1);
    const QDateTime conflictTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    if (!hasConflictMarker(fileName)) {
        const QString conflict = Utility::makeConflictFileName(fileName, conflictTime, user);
        FUZZ_CHECK(Utility::isConflictFile(conflict) && !Utility::isCaseClashConflictFile(conflict));
        FUZZ_CHECK(Utility::conflictFileBaseNameFromPattern(conflict.toUtf8()) == fileName.toUtf8());
        const QString caseClash = Utility::makeCaseClashConflictFileName(fileName, conflictTime);
        FUZZ_CHECK(Utility::isConflictFile(caseClash) && Utility::isCaseClashConflictFile(caseClash));
    }
    Utility::conflictFileBaseNameFromPattern(lines.value(0));

    const QString sanitized = Utility::sanitizeForFileName(user);
    for (const QChar c : QStringLiteral("/?<>\\:*|\""))
        FUZZ_CHECK(!sanitized.contains(c));
    FUZZ_CHECK(Utility::sanitizeForFileName(sanitized) == sanitized);

    Utility::normalizeEtag(lines.value(2));
    Utility::fullRemotePathToRemoteSyncRootRelative(line(3), line(4));
    Utility::concatUrlPath(QUrl(line(5)), line(3));
    return 0;
}

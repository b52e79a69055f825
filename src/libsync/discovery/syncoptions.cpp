#include "syncoptions.h"

#include "utility.h"
#include "vfsoff.h"

#include <QLoggingCategory>

#include <algorithm>
#include <optional>

namespace HKV {

namespace {

Q_LOGGING_CATEGORY(lcSyncOptions, "brackwind.sync.options", QtInfoMsg)

// A positive unsigned 32-bit number; nothing when the variable is unset or empty, and nothing
// but a warning for any other text: no chunk and no upload may take 0.
std::optional<quint32> readPositive32(const char *name)
{
    const QByteArray text = qgetenv(name);
    if (text.isEmpty())
        return {};
    bool ok = false;
    const quint32 value = text.toUInt(&ok);
    if (!ok || value == 0) {
        qCWarning(lcSyncOptions) << "Ignoring the invalid value of" << name << text;
        return {};
    }
    return value;
}

} // namespace

SyncOptions::SyncOptions()
    : _vfs(new VfsOff)
{ }

SyncOptions::~SyncOptions() = default;

void SyncOptions::setMinChunkSize(qint64 value)
{
    _minChunkSize = std::max(_minChunkSize, std::min(value, _maxChunkSize));
}

void SyncOptions::setMaxChunkSize(qint64 value)
{
    _maxChunkSize = std::max(_minChunkSize, std::min(value, _maxChunkSize));
}

void SyncOptions::fillFromEnvironmentVariables()
{
    if (const auto value = readPositive32("QUENMARK_CHUNK_SIZE"))
        _initialChunkSize = *value;
    // The bounds are taken as a pair: a minimum above the maximum is refused, as the setters
    // never let one come about.
    const auto minFromEnvironment = readPositive32("QUENMARK_MIN_CHUNK_SIZE");
    const auto maxFromEnvironment = readPositive32("QUENMARK_MAX_CHUNK_SIZE");
    const qint64 minChunkSize = minFromEnvironment ? qint64(*minFromEnvironment) : _minChunkSize;
    const qint64 maxChunkSize = maxFromEnvironment ? qint64(*maxFromEnvironment) : _maxChunkSize;
    if (minChunkSize <= maxChunkSize) {
        _minChunkSize = minChunkSize;
        _maxChunkSize = maxChunkSize;
    } else {
        qCWarning(lcSyncOptions) << "Ignoring the chunk size bounds of the environment: the minimum" << minChunkSize
                                 << "is above the maximum" << maxChunkSize;
    }
    if (const auto value = readPositive32("QUENMARK_TARGET_CHUNK_UPLOAD_DURATION"))
        _targetChunkUploadDuration = std::chrono::milliseconds(*value);

    bool ok = false;
    const int maxParallel = qEnvironmentVariableIntValue("QUENMARK_MAX_PARALLEL", &ok);
    if (ok && maxParallel > 0)
        _parallelNetworkJobs = maxParallel;
}

void SyncOptions::verifyChunkSizes()
{
    _minChunkSize = std::min(_minChunkSize, _initialChunkSize);
    _maxChunkSize = std::max(_maxChunkSize, _initialChunkSize);
}

void SyncOptions::setFilePattern(const QString &pattern)
{
    // The last path component, after a slash or a backslash or at the start.
    setPathPattern(QStringLiteral("(^|/|\\\\)") + pattern + QLatin1Char('$'));
}

void SyncOptions::setPathPattern(const QString &pattern)
{
    _fileRegex.setPatternOptions(Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption
                                                             : QRegularExpression::NoPatternOption);
    _fileRegex.setPattern(pattern);
}

} // namespace HKV

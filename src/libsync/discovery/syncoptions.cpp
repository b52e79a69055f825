#include "syncoptions.h"

#include "utility.h"
#include "vfsoff.h"

#include <algorithm>

namespace HKV {

namespace {

// An unsigned 32-bit number, 0 when the text is none; nothing when the variable is unset or empty.
bool readUnsigned32(const char *name, quint32 *value)
{
    const QByteArray text = qgetenv(name);
    if (text.isEmpty())
        return false;
    *value = text.toUInt();
    return true;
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
    quint32 value = 0;
    if (readUnsigned32("QUENMARK_CHUNK_SIZE", &value))
        _initialChunkSize = value;
    if (readUnsigned32("QUENMARK_MIN_CHUNK_SIZE", &value))
        _minChunkSize = value;
    if (readUnsigned32("QUENMARK_MAX_CHUNK_SIZE", &value))
        _maxChunkSize = value;
    if (readUnsigned32("QUENMARK_TARGET_CHUNK_UPLOAD_DURATION", &value))
        _targetChunkUploadDuration = std::chrono::milliseconds(value);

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

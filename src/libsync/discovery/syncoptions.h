#pragma once

#include "parvellsynclib.h"

#include <QRegularExpression>
#include <QSharedPointer>
#include <QString>

#include <chrono>

namespace HKV {

class Vfs;

// The options of one sync run. Copies share the virtual-file object.
class PARVELLSYNC_EXPORT SyncOptions
{
public:
    SyncOptions();
    ~SyncOptions();

    // A new server folder bigger than this waits for the user's confirmation; -1: no limit.
    qint64 _newBigFolderSizeLimit = -1;
    // New folders on the server's external storage wait for the user's confirmation.
    bool _confirmExternalStorage = false;
    // Local deletions go to the desktop's trash.
    bool _moveFilesToTrash = false;
    QSharedPointer<Vfs> _vfs;
    qint64 _initialChunkSize = 100LL * 1024 * 1024;
    // Chunk sizes are adapted so that one chunk takes about this long.
    std::chrono::milliseconds _targetChunkUploadDuration = std::chrono::minutes(1);
    int _parallelNetworkJobs = 6;

    qint64 minChunkSize() const { return _minChunkSize; }
    qint64 maxChunkSize() const { return _maxChunkSize; }
    // Both clamp into the current bounds.
    void setMinChunkSize(qint64 value);
    void setMaxChunkSize(qint64 value);

    // The QUENMARK_* overrides; they bypass the clamping, so call verifyChunkSizes() afterwards.
    // Values that are not positive 32-bit numbers, and a minimum above the maximum, are ignored.
    void fillFromEnvironmentVariables();
    // Widens the bounds so that they hold the initial chunk size.
    void verifyChunkSizes();

    // Invalid (the default) means: propagate every path.
    QRegularExpression fileRegex() const { return _fileRegex; }
    // The pattern must match a whole last path component.
    void setFilePattern(const QString &pattern);
    void setPathPattern(const QString &pattern);

    void setIsCmd(bool isCmd) { _isCmd = isCmd; }
    bool isCmd() const { return _isCmd; }

private:
    // "(" is no valid expression: no filter.
    QRegularExpression _fileRegex = QRegularExpression(QStringLiteral("("));
    qint64 _minChunkSize = 5LL * 1000 * 1000;
    qint64 _maxChunkSize = 5LL * 1000 * 1000 * 1000;
    bool _isCmd = false;
};

} // namespace HKV

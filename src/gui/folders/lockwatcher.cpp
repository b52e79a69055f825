/*
 * Holds a set of paths and runs the lock test on each at every timer tick; a path found unlocked
 * is signalled and dropped, the rest wait for the next tick.
 */
#include "lockwatcher.h"

#include "filesystembase.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcLockWatcher, "brackwind.gui.lockwatcher", QtInfoMsg)

LockWatcher::LockWatcher(QObject *parent)
    : QObject(parent)
    , _lockTest([](const QString &path) { return FileSystem::isFileLocked(path, FileSystem::LockMode::SharedRead); })
{
    connect(&pollTimer, &QTimer::timeout, this, &LockWatcher::checkFiles);
    pollTimer.start(pollIntervalMsec);
}

void LockWatcher::addFile(const QString &path)
{
    qCInfo(lcLockWatcher) << "Watching for lock of" << path << "being released";
    // A path added twice is still reported once, and one that isn't locked is reported at the next
    // check.
    watchedFiles.insert(path);
}

void LockWatcher::checkFiles()
{
    // Receivers may add files while the pass runs: it works on the set as it began.
    const QSet<QString> files = watchedFiles;
    QSet<QString> released;
    for (const QString &path : files) {
        if (!_lockTest(path)) {
            qCInfo(lcLockWatcher) << "Lock of" << path << "was released";
            Q_EMIT fileUnlocked(path);
            released.insert(path);
        }
    }
    // Taking out just the released paths keeps others that receivers added during the pass.
    watchedFiles.subtract(released);
}

} // namespace HKV

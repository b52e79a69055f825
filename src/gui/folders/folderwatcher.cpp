/*
 * Turns raw change reports for a folder tree into signals for paths and for office lock files. The
 * inotify side sits in a backend that startWatching creates; reported paths enter through
 * changeDetected, which drops a repeated batch, sorts lock files into imposed and released sets
 * and emits pathChanged for the rest of the work. The lock sets are shared with a debounce timer,
 * whose timeout hands them out and empties them. Two self-tests run beside this: one checks that a
 * touched file comes back as a notification, the other that read-only permissions take effect.
 */
#include "folderwatcher.h"

#include "account.h"
#include "capabilities.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "folderwatcher_linux.h"
#include "utility.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcFolderWatcher, "brackwind.gui.folderwatcher", QtInfoMsg)

qint64 (*FolderWatcher::repeatClockMs)() = [] {
    // A timer just started gives its own start time against the clock's fixed reference, so two
    // calls can be subtracted from each other.
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
};

namespace {

// Appends the paths of the files and folders in dir that are not hidden, a link to either
// included (what QDir lists for Dirs | Files), and the folders among them that are no link to
// directories. The entry types of readdir spare a stat of each plain entry.
void appendVisibleEntries(const QString &dir, QStringList &paths, QStringList &directories)
{
    // A directory that cannot be opened, for example one deleted meanwhile, adds nothing and the
    // walk goes on with the others.
    DIR *directory = opendir(QFile::encodeName(dir).constData());
    if (!directory)
        return;
    while (const dirent *entry = readdir(directory)) {
        const char *name = entry->d_name;
        if (name[0] == '.')
            continue;
        struct stat info;
        unsigned char type = entry->d_type;
        // Some file systems leave the entry type unset. The stat must not follow links here, or a
        // linked folder would pass for a real one and be descended into.
        if (type == DT_UNKNOWN) {
            if (fstatat(dirfd(directory), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : S_ISLNK(info.st_mode) ? DT_LNK : 0;
        }
        // A link counts as what it points to, a file or a folder, and is not descended into.
        if (type == DT_LNK
            && (fstatat(dirfd(directory), name, &info, 0) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))))
            continue;
        // Sockets, pipes and devices end here, as does the 0 given to an unrecognised mode above.
        if (type != DT_DIR && type != DT_REG && type != DT_LNK)
            continue;
        const QString path = dir + QLatin1Char('/') + QFile::decodeName(name);
        paths.append(path);
        if (type == DT_DIR)
            directories.append(path);
    }
    closedir(directory);
}

} // namespace

FolderWatcher::FolderWatcher(QObject *folder)
    : QObject(folder)
    , addWatchCall([](int fd, const char *path, uint32_t mask) { return inotify_add_watch(fd, path, mask); })
{
    lockChangeDebounceTimer.setInterval(500);
    lockChangeDebounceTimer.setSingleShot(true);
    connect(&lockChangeDebounceTimer, &QTimer::timeout, this, &FolderWatcher::lockChangeDebouncingTimerTimedOut);
    // A batch is a repeat only within a second of the last one: then the last one can go, which
    // may be a whole tree's paths.
    forgetLastReportTimer.setInterval(repeatWindowMs + 1);
    forgetLastReportTimer.setSingleShot(true);
    connect(&forgetLastReportTimer, &QTimer::timeout, this, [this] { lastReportedPaths.clear(); });
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::setAccount(const AccountPtr &newAccount)
{
    // Without this, capability changes of the previous account would still reach this watcher.
    if (account)
        disconnect(account.data(), nullptr, this, nullptr);
    account = newAccount;
    if (!account)
        return;
    connect(account.data(), &Account::capabilitiesChanged, this, &FolderWatcher::folderAccountCapabilitiesChanged);
    // The signal tells later changes only, so the present capabilities are read once by hand.
    folderAccountCapabilitiesChanged();
}

void FolderWatcher::startWatching(const QString &root)
{
    // Destroys the old backend before the new one is built; the assignment alone would have both
    // alive for a moment.
    backend.reset();
    backend = std::make_unique<FolderWatcherPrivate>(this, root);
    lastReportMs = repeatClockMs();
}

bool FolderWatcher::isPathIgnored(const QString &path) const
{
    return path.isEmpty();
}

int FolderWatcher::testWatchCount() const
{
    return backend ? backend->watchCount() : 0;
}

void FolderWatcher::startNotificationTest(const QString &path)
{
    testNotificationPath = path;
    startNotificationTestWhenReady();
}

// Retries every second until the backend is ready, since a change made before that could go
// unnoticed and fail the test wrongly.
void FolderWatcher::startNotificationTestWhenReady()
{
    if (!backend || !backend->ready) {
        QTimer::singleShot(1000, this, &FolderWatcher::startNotificationTestWhenReady);
        return;
    }

    const QString path = testNotificationPath;
    if (QFile::exists(path)) {
        // One more than the present time makes sure that the value really differs from the old
        // one.
        const auto mtime = FileSystem::getModTime(path);
        qCDebug(lcFolderWatcher) << "setModTime" << path << mtime + 1;
        FileSystem::setModTime(path, mtime + 1);
    } else {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
    }
    FileSystem::setFileHidden(path, true);

    // changeDetected empties testNotificationPath when the test path is reported. A path still set
    // after five seconds therefore means that no notification came through.
    QTimer::singleShot(5000, this, [this]() {
        if (!testNotificationPath.isEmpty())
            Q_EMIT becameUnreliable(tr("The watcher did not receive a test notification."));
        testNotificationPath.clear();
    });
}

// The file at this path is removed at the end, even if it existed before, so the path must be one
// that nobody needs. The test first makes the file writable if necessary, then sets it read-only
// and checks that the change shows.
void FolderWatcher::performSetPermissionsTest(const QString &path)
{
    permissionsReliable = true;
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
        file.write("test");
    }
    if (!FileSystem::isWritable(path)) {
        FileSystem::setFileReadOnly(path, false);
        if (!FileSystem::isWritable(path)) {
            qCWarning(lcFolderWatcher) << "Cannot make file readable: " << path;
            permissionsReliable = false;
            QFile::remove(path);
            return;
        }
    }
    FileSystem::setFileReadOnly(path, true);
    if (FileSystem::isWritable(path)) {
        qCWarning(lcFolderWatcher) << "Cannot make file read-only: " << path;
        permissionsReliable = false;
    }
    qCInfo(lcFolderWatcher) << "Permissions in file system for" << path
                            << (permissionsReliable ? "works as expected" : "are not reliable");
    FileSystem::setFileReadOnly(path, false);
    QFile::remove(path);
}

void FolderWatcher::slotLockFileDetectedExternally(const QString &path)
{
    qCInfo(lcFolderWatcher) << "Lock file detected externally, probably a newly-uploaded office file: " << path;
    changeDetected(path);
}

void FolderWatcher::changeDetected(const QString &path)
{
    QStringList paths{path};
    // A link to a folder is reported as a single path, which keeps the walk inside the tree and
    // free of cycles.
    if (FileSystem::isDir(path) && !FileSystem::isSymLink(path)) {
        // A tree moved in: every entry below it changed too.
        QStringList directories{path};
        while (!directories.isEmpty())
            appendVisibleEntries(directories.takeLast(), paths, directories);
    }
    changeDetected(paths);
}

void FolderWatcher::changeDetected(const QStringList &paths)
{
    // Compared as sets, so neither order nor duplicates within a batch matter. Only the latest
    // batch is remembered: A, B, A in quick succession is reported three times, A, A once.
    const QSet<QString> pathSet(paths.cbegin(), paths.cend());
    const qint64 now = repeatClockMs();
    // A dropped repeat leaves lastReportMs alone, so a steady stream of the same batch is still
    // reported again once the window since the last accepted one has passed.
    if (pathSet == lastReportedPaths && now - lastReportMs <= repeatWindowMs)
        return;
    lastReportedPaths = pathSet;
    lastReportMs = now;
    forgetLastReportTimer.start();

    QSet<QString> changedPaths;
    for (const QString &path : paths) {
        if (!testNotificationPath.isEmpty() && Utility::fileNamesEqual(path, testNotificationPath))
            testNotificationPath.clear();

        // A name that matches no lock-file pattern has no document to look for: a sync's own
        // storm of changes spares the look-up.
        const QString pattern = FileSystem::filePathLockFilePatternMatch(path);
        const FileSystem::FileLockingInfo lock
                = pattern.isEmpty() ? FileSystem::FileLockingInfo() : FileSystem::lockFileTargetFilePath(path, pattern);
        // Moving the path from one set to the other lets the latest event win: a document locked
        // and then released before the timeout is told as released only. Releases count only while
        // trackLockReleases is set.
        if (lock.type == FileSystem::FileLockingInfo::Type::Unlocked && !lock.path.isEmpty() && trackLockReleases) {
            imposedLocks.remove(lock.path);
            releasedLocks.insert(lock.path);
        } else if (lock.type == FileSystem::FileLockingInfo::Type::Locked && !lock.path.isEmpty()) {
            releasedLocks.remove(lock.path);
            imposedLocks.insert(lock.path);
        }
        if (!isPathIgnored(path))
            changedPaths.insert(path);
    }

    // Each further batch restarts the wait while a set is filled: batches at 0 ms and 300 ms lead
    // to one timeout at about 800 ms.
    if (!imposedLocks.isEmpty() || !releasedLocks.isEmpty())
        lockChangeDebounceTimer.start();

    // Most changes in a sync are the engine's own writes, four or so a file: the folder tells
    // the ones that count.
    for (const QString &path : std::as_const(changedPaths)) {
        qCDebug(lcFolderWatcher) << "change on path" << path;
        Q_EMIT pathChanged(path);
    }
}

void FolderWatcher::lockChangeDebouncingTimerTimedOut()
{
    if (!releasedLocks.isEmpty()) {
        // Copied and cleared before the signal, so that paths added by a slot that re-enters
        // changeDetected are kept for the next timeout.
        const QSet<QString> released = releasedLocks;
        releasedLocks.clear();
        Q_EMIT filesLockReleased(released);
    }
    if (!imposedLocks.isEmpty()) {
        const QSet<QString> imposed = imposedLocks;
        imposedLocks.clear();
        Q_EMIT filesLockImposed(imposed);
        Q_EMIT lockedFilesFound(imposed);
    }
}

void FolderWatcher::folderAccountCapabilitiesChanged()
{
    // Affects later events only; releases already collected are still emitted.
    trackLockReleases = account && account->capabilities().filesLockAvailable();
}

} // namespace HKV

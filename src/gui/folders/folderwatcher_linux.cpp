#include "folderwatcher_linux.h"

#include "filesystembase.h"
#include "folderwatcher.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace HKV {

Q_LOGGING_CATEGORY(lcFolderWatcherLinux, "brackwind.gui.folderwatcher", QtInfoMsg)

namespace {
constexpr uint32_t watchMask = IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE
        | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR;
constexpr qsizetype eventHeaderSize = sizeof(inotify_event);

bool isJournalFile(const char *name)
{
    return std::strncmp(name, "._sync_", 7) == 0 || std::strncmp(name, ".vazer_journal.db", 17) == 0
            || std::strncmp(name, ".sync_", 6) == 0;
}
} // namespace

FolderWatcherPrivate::FolderWatcherPrivate(FolderWatcher *parent, const QString &path)
    : parent(parent)
    , rootPath(path)
    , rootDir(QDir(path).absolutePath())
{
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd == -1) {
        qCWarning(lcFolderWatcherLinux) << "notify_init() failed: " << std::strerror(errno);
    } else {
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this,
                [this](QSocketDescriptor socket) { slotReceivedNotification(int(socket)); });
    }
    walkTimer.setInterval(0);
    connect(&walkTimer, &QTimer::timeout, this, &FolderWatcherPrivate::walkSlice);
    QMetaObject::invokeMethod(this, "slotAddFolderRecursive", Qt::AutoConnection, Q_ARG(QString, path));
}

FolderWatcherPrivate::~FolderWatcherPrivate()
{
    // Closing the descriptor ends its watches, the one above the root included.
    notifier.reset();
    if (fd != -1)
        close(fd);
}

void FolderWatcherPrivate::addWatch(const QString &path)
{
    if (path.isEmpty() || fd == -1)
        return;
    const int wd = parent->addWatchCall(fd, path.toUtf8().constData(), watchMask);
    if (wd >= 0) {
        descriptorToPath.insert(wd, path);
        pathToDescriptor.insert(path, wd);
        return;
    }
    if ((errno == ENOMEM || errno == ENOSPC) && parent->reliable) {
        parent->reliable = false;
        Q_EMIT parent->becameUnreliable(
                tr("This problem usually happens when the inotify watches are exhausted. Check the FAQ for details."));
    }
}

bool FolderWatcherPrivate::listSubfolders(const QString &dir, QStringList &subfolders)
{
    // The entry types of readdir spare a stat of every file in the tree; only a file system that
    // leaves them unknown is asked entry by entry.
    DIR *directory = opendir(QFile::encodeName(dir).constData());
    if (!directory) {
        qCDebug(lcFolderWatcherLinux) << "Non existing path coming in: " << QDir(dir).absolutePath();
        return false;
    }
    while (const dirent *entry = readdir(directory)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            isDirectory = fstatat(dirfd(directory), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        if (isDirectory)
            subfolders.append(dir + QLatin1Char('/') + QFile::decodeName(name));
    }
    closedir(directory);
    return true;
}

bool FolderWatcherPrivate::findFoldersBelow(const QString &dir, QStringList &fullList)
{
    QStringList children;
    bool ok = listSubfolders(dir, children);
    for (const QString &child : std::as_const(children)) {
        fullList.append(child);
        ok = findFoldersBelow(child, fullList) && ok;
    }
    return ok;
}

void FolderWatcherPrivate::slotAddFolderRecursive(const QString &path)
{
    if (pathToDescriptor.contains(path))
        return;
    qCDebug(lcFolderWatcherLinux) << "(+) Watcher:" << path;
    addWatch(QDir(path).absolutePath());

    QStringList allSubfolders;
    if (!findFoldersBelow(path, allSubfolders))
        qCWarning(lcFolderWatcherLinux) << "Could not traverse all sub folders";
    int subdirs = 0;
    for (const QString &subfolder : std::as_const(allSubfolders)) {
        const QDir folder(subfolder);
        if (folder.exists() && !pathToDescriptor.contains(folder.absolutePath())) {
            ++subdirs;
            if (parent->isPathIgnored(subfolder))
                qCDebug(lcFolderWatcherLinux) << "* Not adding" << folder.path();
            else
                addWatch(folder.absolutePath());
        } else {
            qCDebug(lcFolderWatcherLinux) << "    `-> discarded:" << folder.path();
        }
    }
    if (subdirs > 0)
        qCDebug(lcFolderWatcherLinux) << "    `-> and" << subdirs << "subdirectories";
}

void FolderWatcherPrivate::removeFoldersBelow(const QString &path)
{
    auto it = pathToDescriptor.find(path);
    if (it == pathToDescriptor.end())
        return;
    const QString pathSlash = path + QLatin1Char('/');
    // Keys below the path follow it in the map; siblings like "path-old" may sit in between.
    while (it != pathToDescriptor.end() && it.key().startsWith(path)) {
        if (it.key() != path && !it.key().startsWith(pathSlash)) {
            ++it;
            continue;
        }
        const int wd = it.value();
        inotify_rm_watch(fd, wd);
        descriptorToPath.remove(wd);
        qCDebug(lcFolderWatcherLinux) << "Removed watch for" << it.key();
        it = pathToDescriptor.erase(it);
    }
}

void FolderWatcherPrivate::watchTreeAgain()
{
    if (!walkQueue.empty()) {
        walkAgain = true;
        return;
    }
    walked.clear();
    walkQueue.push_back(rootDir);
    walkTimer.start();
}

void FolderWatcherPrivate::walkSlice()
{
    // Waiting for the root to come back: its return sets the watches up anew.
    if (ancestorWd >= 0 || !QFileInfo(rootDir).isDir()) {
        walkQueue.clear();
        walkAgain = false;
        walkTimer.stop();
        if (ancestorWd < 0)
            rootLost();
        return;
    }
    // The dropped events told of directories made, removed or replaced meanwhile: each directory
    // there now is watched, a replaced one by its new watch.
    constexpr int directoriesPerSlice = 256;
    for (int i = 0; i < directoriesPerSlice && !walkQueue.empty(); ++i) {
        const QString path = std::move(walkQueue.front());
        walkQueue.pop_front();
        QStringList children;
        if (!listSubfolders(path, children))
            continue;
        walked.insert(path);
        for (QString &child : children)
            walkQueue.push_back(std::move(child));
        if (path != rootDir && parent->isPathIgnored(path))
            continue;
        const int previous = pathToDescriptor.value(path, -1);
        addWatch(path);
        const int current = pathToDescriptor.value(path, -1);
        if (previous >= 0 && previous != current && descriptorToPath.value(previous) == path)
            descriptorToPath.remove(previous);
    }
    if (!walkQueue.empty())
        return;
    walkTimer.stop();
    // A watch the walk did not come by is of a directory that is gone, unless an event of the
    // walk's time set it up.
    for (auto it = pathToDescriptor.begin(); it != pathToDescriptor.end();) {
        if (walked.contains(it.key()) || QFileInfo(it.key()).isDir()) {
            ++it;
            continue;
        }
        inotify_rm_watch(fd, it.value());
        descriptorToPath.remove(it.value());
        it = pathToDescriptor.erase(it);
    }
    walked.clear();
    // Told once the tree is watched again, so that a full reading it asks for comes after.
    Q_EMIT parent->lostChanges();
    if (walkAgain) {
        walkAgain = false;
        watchTreeAgain();
    }
}

void FolderWatcherPrivate::slotReceivedNotification(int fd)
{
    std::vector<char> buffer(2048);
    ssize_t len = 0;
    while (true) {
        len = read(fd, buffer.data(), buffer.size());
        if (len < 0 && errno == EINVAL) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        break;
    }
    if (len < 0)
        return;

    for (qsizetype i = 0; i + eventHeaderSize <= len;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer.data() + i);
        i += eventHeaderSize + event->len;
        if (event->mask & IN_Q_OVERFLOW) {
            // The kernel dropped events: what changed meanwhile is unknown.
            qCWarning(lcFolderWatcherLinux) << "Inotify event queue overflowed, changes were lost";
            watchTreeAgain();
            continue;
        }
        if (event->wd >= 0 && event->wd == ancestorWd) {
            rootEvent(*event);
            continue;
        }
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) && event->wd >= 0
            && event->wd == pathToDescriptor.value(rootDir, -1)) {
            rootLost();
            continue;
        }
        if (event->len == 0 || event->wd < 0)
            continue;
        if (isJournalFile(event->name))
            continue;
        const auto dir = descriptorToPath.constFind(event->wd);
        if (dir == descriptorToPath.cend()) {
            qCDebug(lcFolderWatcherLinux) << "Ignoring event for unknown watch descriptor" << event->wd << event->name;
            continue;
        }
        const QString path = dir.value() + QLatin1Char('/') + QString::fromUtf8(event->name);

        // A new directory is watched before it is listed, so that nothing created inside it in
        // between goes unseen. The kernel says whether the entry is one (a link to one is not),
        // which spares a stat for every new file.
        if ((event->mask & (IN_MOVED_TO | IN_CREATE)) && (event->mask & IN_ISDIR) && QFileInfo(path).isDir()
            && !FileSystem::isSymLink(path) && !parent->isPathIgnored(path)) {
            slotAddFolderRecursive(path);
        }
        // Only a directory has entries to report with it; the kernel says which one is, which
        // spares a stat per event in a storm of file changes.
        if (event->mask & IN_ISDIR)
            parent->changeDetected(path);
        else
            parent->changeDetected(QStringList{path});
        if (event->mask & (IN_MOVED_FROM | IN_DELETE))
            removeFoldersBelow(path);
    }
}

void FolderWatcherPrivate::rootLost()
{
    qCWarning(lcFolderWatcherLinux) << "The watched folder went away:" << rootDir;
    // A tree moved away keeps its watches, which would report paths it no longer has.
    for (const int wd : std::as_const(pathToDescriptor))
        inotify_rm_watch(fd, wd);
    pathToDescriptor.clear();
    descriptorToPath.clear();
    Q_EMIT parent->lostChanges();
    waitForRoot();
}

void FolderWatcherPrivate::waitForRoot()
{
    if (ancestorWd >= 0)
        inotify_rm_watch(fd, ancestorWd);
    ancestorWd = -1;
    ancestorPath.clear();
    if (QFileInfo(rootDir).isDir()) {
        // Back: what was made in it before its watch is reported with it.
        slotAddFolderRecursive(rootDir);
        if (pathToDescriptor.contains(rootDir)) {
            qCInfo(lcFolderWatcherLinux) << "The watched folder is back:" << rootDir;
            Q_EMIT parent->lostChanges();
            parent->changeDetected(rootDir);
        }
        return;
    }
    QString above = rootDir;
    do {
        above = QFileInfo(above).path();
    } while (!QFileInfo(above).isDir() && above != QLatin1String("/"));
    const int wd = inotify_add_watch(fd, QFile::encodeName(above).constData(),
                                     IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) {
        qCWarning(lcFolderWatcherLinux) << "Cannot wait for the watched folder in" << above << std::strerror(errno);
        return;
    }
    ancestorWd = wd;
    ancestorPath = above;
    // It may have come back before the watch was set.
    if (QFileInfo(rootDir).isDir())
        waitForRoot();
}

void FolderWatcherPrivate::rootEvent(const inotify_event &event)
{
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        if (event.mask & IN_IGNORED)
            ancestorWd = -1;
        waitForRoot();
        return;
    }
    if (event.len == 0)
        return;
    const QString created = QDir(ancestorPath).filePath(QString::fromUtf8(event.name));
    if (created == rootDir || rootDir.startsWith(created + QLatin1Char('/')))
        waitForRoot();
}

} // namespace HKV

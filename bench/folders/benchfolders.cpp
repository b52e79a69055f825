// The folder watcher under an event storm, through the real path of the program: the folder's
// watcher on inotify, the folder's reaction to each reported path and its follow-up timer, and
// the folder manager's queue. Prints the time to register the tree's watches, the time from the
// last change to the last path reported and to the folder entering the queue, the longest gap
// of the event loop during the storm, and the time of the rescan that a lost change makes the
// folder's next sync do: the whole tree read by the discovery's local listing.
//
// Usage: benchfolders make-tree <folder> <folders> <files per folder>
//        benchfolders watch <folder> <changes per folder>
// The tree has 100 top folders with the rest below them; the changes rewrite the first files
// of every folder, from a thread of their own, as fast as it can.

#include "connectedaccount.h"
#include "discoverysinglelocaldirectoryjob.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "folderwatcher.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace HKV;

namespace {

constexpr int topFolders = 100;

double monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QStringList folderPaths(const QString &root, int folders)
{
    QStringList paths;
    const int perTop = folders / topFolders - 1;
    for (int top = 0; top < topFolders; ++top) {
        const QString topPath = root + QStringLiteral("/a%1").arg(top);
        paths.append(topPath);
        for (int below = 0; below < perTop; ++below)
            paths.append(topPath + QStringLiteral("/b%1").arg(below));
    }
    return paths;
}

// The storm rewrites the files' bytes in place: a truncation would make it wait for the disk.
bool writeFile(const QByteArray &path, const char *content, int flags = O_CREAT | O_TRUNC)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content, std::strlen(content)) == ssize_t(std::strlen(content));
    return ::close(fd) == 0 && ok;
}

int makeTree(const QString &root, int folders, int files)
{
    for (const QString &folder : folderPaths(root, folders)) {
        if (!QDir().mkpath(folder))
            return 1;
        for (int f = 0; f < files; ++f) {
            if (!writeFile(QFile::encodeName(folder + QStringLiteral("/f%1").arg(f)), "content\n"))
                return 1;
        }
    }
    return 0;
}

// Reads the whole tree below root (ending with "/") as the discovery's local listing does, folder by
// folder; the entries listed but the folder's own files at the top (its journal and the
// watcher's test file, all hidden), or -1 when a folder cannot be read.
qint64 rescan(const AccountPtr &account, const QString &root)
{
    qint64 entries = 0;
    QStringList pending{QString()};
    while (!pending.isEmpty()) {
        const QString relative = pending.takeLast();
        DiscoverySingleLocalDirectoryJob job(account, root, relative, {}, true);
        bool listed = false;
        QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::finished, [&](const QList<LocalInfo> &result) {
            listed = true;
            for (const LocalInfo &info : result) {
                if (!relative.isEmpty() || !info.name.startsWith(QLatin1Char('.')))
                    ++entries;
                if (info.isDirectory)
                    pending.append(relative.isEmpty() ? info.name : relative + QLatin1Char('/') + info.name);
            }
        });
        job.run();
        if (!listed)
            return -1;
    }
    return entries;
}

int watch(const QString &root, int changesPerFolder)
{
    QStandardPaths::setTestModeEnabled(true);
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    QStringList folders;
    for (const QString &entry : QDir(canonicalRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString top = canonicalRoot + QLatin1Char('/') + entry;
        folders.append(top);
        for (const QString &below : QDir(top).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            folders.append(top + QLatin1Char('/') + below);
    }
    QStringList changes;
    for (const QString &folder : std::as_const(folders)) {
        for (int f = 0; f < changesPerFolder; ++f)
            changes.append(folder + QStringLiteral("/f%1").arg(f));
    }

    // The registration alone, by the watcher the folder makes below: the median of three.
    std::vector<double> times;
    int watches = 0;
    for (int round = 0; round < 3; ++round) {
        FolderWatcher watcher;
        const double start = monotonicMs();
        watcher.startWatching(canonicalRoot);
        times.push_back(monotonicMs() - start);
        watches = watcher.testWatchCount();
    }
    std::sort(times.begin(), times.end());
    const double registration = times[1];

    ParvellTest::ConnectedAccount connected;
    FolderMan *manager = FolderMan::instance();
    // The queue is what is measured: no run starts from it.
    manager->setSyncEnabled(false);
    FolderDefinition definition;
    definition.alias = QStringLiteral("storm");
    definition.localPath = canonicalRoot + QLatin1Char('/');
    definition.journalPath = QStringLiteral(".sync_storm.db");
    definition.targetPath = QStringLiteral("/");
    const double start = monotonicMs();
    Folder *folder = manager->addFolder(connected.state.data(), definition);
    const double setUp = monotonicMs() - start;
    if (!folder || !folder->folderWatcher() || folder->folderWatcher()->testWatchCount() != watches)
        return 1;

    QSet<QString> reported;
    double lastReport = 0;
    bool lostChanges = false;
    QObject::connect(folder->folderWatcher(), &FolderWatcher::pathChanged, [&](const QString &path) {
        reported.insert(path);
        lastReport = monotonicMs();
    });
    QObject::connect(folder->folderWatcher(), &FolderWatcher::lostChanges, [&] { lostChanges = true; });

    // The longest gap between two ticks of a timer that asks for one every millisecond.
    double lastTick = 0;
    double longestGap = 0;
    double longestGapEnd = 0;
    double stormStart = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = monotonicMs();
        if (now - lastTick > longestGap) {
            longestGap = now - lastTick;
            longestGapEnd = now;
        }
        lastTick = now;
    });

    std::atomic<double> lastChange{0};
    std::atomic<bool> writeFailed{false};
    double queued = 0;
    QObject::connect(manager, &FolderMan::scheduleQueueChanged, [&] {
        if (queued == 0 && lastChange != 0 && manager->scheduleQueue().contains(folder)) {
            queued = monotonicMs();
            qApp->quit();
        }
    });

    // The self-tests' files settle before the storm.
    std::thread writer;
    bool queuedBefore = false;
    QTimer::singleShot(6000, [&] {
        reported.clear();
        queuedBefore = manager->scheduleQueue().contains(folder);
        stormStart = lastTick = monotonicMs();
        ticker.start();
        writer = std::thread([&] {
            for (const QString &path : std::as_const(changes)) {
                if (!writeFile(QFile::encodeName(path), "changed\n", 0))
                    writeFailed = true;
            }
            lastChange = monotonicMs();
        });
    });
    QTimer::singleShot(600000, qApp, &QCoreApplication::quit);
    qApp->exec();
    ticker.stop();
    if (writer.joinable())
        writer.join();

    const double rescanStart = monotonicMs();
    const qint64 rescanned = rescan(connected.account, canonicalRoot + QLatin1Char('/'));
    const double rescanMs = monotonicMs() - rescanStart;

    const QSet<QString> expected(changes.cbegin(), changes.cend());
    const qsizetype missing = (expected - reported).size();
    const qsizetype unexpected = (reported - expected).size();
    std::printf("directories %lld\nwatches %d\nchanges %lld\nreported %lld\nmissing %lld\nunexpected %lld\n"
                "lost_changes %d\n",
                static_cast<long long>(folders.size() + 1), watches, static_cast<long long>(changes.size()),
                static_cast<long long>((reported & expected).size()), static_cast<long long>(missing),
                static_cast<long long>(unexpected), lostChanges ? 1 : 0);
    std::printf("registration_ms %.1f\nfolder_setup_ms %.1f\nstorm_ms %.1f\nlast_report_ms %.1f\nqueued_ms %.1f\n"
                "longest_gap_ms %.1f\nlongest_gap_ends_ms %.1f\nrescan_entries %lld\nrescan_ms %.1f\n",
                registration, setUp, lastChange - stormStart, lastReport - lastChange, queued - lastChange, longestGap,
                longestGapEnd - stormStart, static_cast<long long>(rescanned), rescanMs);
    std::fflush(stdout);
    const bool ok = !writeFailed && !queuedBefore && queued != 0;
    manager->removeFolder(folder);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QLatin1String("make-tree"))
        return makeTree(args.at(2), args.at(3).toInt(), args.at(4).toInt());
    if (args.size() == 4 && args.at(1) == QLatin1String("watch"))
        return watch(args.at(2), args.at(3).toInt());
    std::fprintf(stderr,
                 "usage: benchfolders make-tree <folder> <folders> <files per folder>\n"
                 "       benchfolders watch <folder> <changes per folder>\n");
    return 2;
}

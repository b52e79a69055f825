#include "journalfilewatch.h"

#include <QHash>
#include <QLoggingCategory>

#include <cerrno>
#include <mutex>

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcJournalFileWatch, "brackwind.sync.database.filewatch", QtInfoMsg)

namespace {

// A removal or a replacement changes the file's link count (IN_ATTRIB: the open file itself is
// not deleted while SQLite holds it); a move or a deletion of the folder ends the path too.
constexpr uint32_t fileEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t folderEvents = IN_MOVE_SELF | IN_DELETE_SELF;

// File systems whose changes all pass through this kernel: on a network or FUSE file system
// another machine or the server may remove the file without an event here.
bool reportsEveryChange(const QByteArray &encodedPath)
{
    struct statfs info
    {
    };
    if (::statfs(encodedPath.constData(), &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53: // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0xF2F52010: // f2fs
    case 0x2FC12FC1: // zfs
        return true;
    default:
        return false;
    }
}

// The shared instance: a generation per watch, raised by every event of that watch.
class Watches
{
public:
    static Watches &instance()
    {
        static Watches watches;
        return watches;
    }

    // The watch of the path and its generation; -1 when the kernel cannot watch it.
    int add(const QByteArray &path, uint32_t events, quint64 *generation)
    {
        std::lock_guard lock(_mutex);
        if (_fd < 0)
            return -1;
        const int wd = ::inotify_add_watch(_fd, path.constData(), events | IN_MASK_ADD);
        if (wd < 0) {
            qCInfo(lcJournalFileWatch) << "The journal file is looked for at each use, it cannot be watched:" << path
                                       << strerror(errno);
            return -1;
        }
        Entry &entry = _entries[wd];
        ++entry.users;
        *generation = entry.generation;
        return wd;
    }

    void remove(int wd)
    {
        std::lock_guard lock(_mutex);
        const auto it = _entries.find(wd);
        if (it == _entries.end() || --it->users > 0)
            return;
        const bool live = !it->gone;
        _entries.erase(it);
        if (live)
            ::inotify_rm_watch(_fd, wd);
    }

    // The sum of the two watches' generations now (one read of the instance); 0 once the
    // kernel dropped either.
    quint64 generation(int first, int second)
    {
        std::lock_guard lock(_mutex);
        drain();
        quint64 sum = 0;
        for (const int wd : {first, second}) {
            const auto it = _entries.constFind(wd);
            if (it == _entries.cend() || it->gone)
                return 0;
            sum += it->generation;
        }
        return sum;
    }

private:
    Watches()
        : _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (_fd < 0)
            qCInfo(lcJournalFileWatch) << "Journal files are looked for at each use:" << strerror(errno);
    }

    struct Entry
    {
        quint64 generation = 1;
        int users = 0;
        bool gone = false;
    };

    void drain()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(_fd, buffer, sizeof(buffer));
            if (n <= 0)
                return;
            for (ssize_t offset = 0; offset < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                offset += ssize_t(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    // Events were lost: any file may have changed.
                    for (Entry &entry : _entries)
                        ++entry.generation;
                    continue;
                }
                const auto it = _entries.find(event->wd);
                if (it == _entries.end())
                    continue;
                ++it->generation;
                if (event->mask & IN_IGNORED)
                    it->gone = true;
            }
        }
    }

    std::mutex _mutex;
    int _fd;
    QHash<int, Entry> _entries;
};

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

} // namespace

JournalFileWatch::~JournalFileWatch()
{
    stop();
}

void JournalFileWatch::watch(const QByteArray &encodedPath)
{
    stop();
    if (!reportsEveryChange(encodedPath))
        return;
    Watches &watches = Watches::instance();
    quint64 fileGeneration = 0;
    quint64 folderGeneration = 0;
    _file = watches.add(encodedPath, fileEvents, &fileGeneration);
    _folder = _file < 0 ? -1 : watches.add(folderOf(encodedPath), folderEvents, &folderGeneration);
    if (_folder < 0) {
        stop();
        return;
    }
    _seen = fileGeneration + folderGeneration;
}

void JournalFileWatch::stop()
{
    Watches &watches = Watches::instance();
    if (_file >= 0)
        watches.remove(_file);
    if (_folder >= 0)
        watches.remove(_folder);
    _file = _folder = -1;
}

bool JournalFileWatch::unchanged()
{
    if (_file < 0)
        return false;
    // Generations only grow, so their sum changes with either.
    const quint64 generation = Watches::instance().generation(_file, _folder);
    if (generation == 0) {
        // The kernel dropped a watch (the file or folder is gone): nothing more will be reported.
        stop();
        return false;
    }
    if (generation == _seen)
        return true;
    _seen = generation;
    return false;
}

} // namespace HKV

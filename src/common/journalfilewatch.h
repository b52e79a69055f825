#pragma once

#include <QByteArray>

namespace HKV {

// Tells a journal without a system call whether its file may have been removed, replaced or
// moved since it last looked at the path: the kernel reports such changes of the file and of its
// folder to one inotify instance shared by all journals of the process. Where the kernel cannot
// watch the file (no instance left, a network file system), the journal looks at the path each
// time, as without a watch.
class JournalFileWatch
{
public:
    JournalFileWatch() = default;
    ~JournalFileWatch();
    JournalFileWatch(const JournalFileWatch &) = delete;
    JournalFileWatch &operator=(const JournalFileWatch &) = delete;

    // Watches the file at the path, which the caller has just found to be the one it opened.
    void watch(const QByteArray &encodedPath);
    void stop();

    // False when something may have happened to the file or its folder since watch() or the last
    // call that returned false; the caller then looks at the path itself.
    bool unchanged();

private:
    int _file = -1;
    int _folder = -1;
    quint64 _seen = 0;
};

} // namespace HKV

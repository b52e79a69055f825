// Preloaded into the engine's benchmark by counts.sh: counts the bytes written to the journal and
// its write-ahead log without tracing the process, whose timing a tracer would change, and with
// it how a run's writes fall into commits. Appends the total to the file JOURNAL_WRITES_OUT names
// when the process ends.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long long> journalBytes{0};

bool endsWith(const char *name, size_t length, const char *suffix)
{
    const size_t suffixLength = std::strlen(suffix);
    return length >= suffixLength && std::memcmp(name + length - suffixLength, suffix, suffixLength) == 0;
}

// SQLite writes the journal and its log by pwrite64 alone, at a few calls a commit.
bool isJournal(int fd)
{
    char link[64];
    char name[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, name, sizeof name);
    return length > 0 && (endsWith(name, size_t(length), ".db") || endsWith(name, size_t(length), ".db-wal"));
}

struct Report
{
    ~Report()
    {
        const char *out = std::getenv("JOURNAL_WRITES_OUT");
        if (!out)
            return;
        if (FILE *file = std::fopen(out, "a")) {
            std::fprintf(file, "%lld\n", journalBytes.load());
            std::fclose(file);
        }
    }
} report;

} // namespace

// Exported whatever the tree's default visibility, to take the place of the C library's.
extern "C" __attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void *buffer, size_t count,
                                                                   off_t offset)
{
    using Write = ssize_t (*)(int, const void *, size_t, off_t);
    static const auto next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "pwrite64"));
    const ssize_t written = next(fd, buffer, count, offset);
    if (written > 0 && isJournal(fd))
        journalBytes += written;
    return written;
}

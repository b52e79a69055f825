// Linked into every test program. When the application ends, Qt releases its thread pool's
// threads and waits for them, but QThread::wait() returns before a thread has run its
// thread-local destructors. A thread that used OpenSSL frees its error queue in one of them,
// unless OpenSSL's own exit handler has deleted their key first: then the queue is lost, and
// the leak check at exit reports it, the more often the busier the machine. So the program
// waits, at exit and before OpenSSL's handler, until those threads are gone.

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The name Qt gives its thread pools' threads.
constexpr char pooledThreadName[] = "Thread (pooled)";

bool pooledThreadsLeft()
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (const dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
        const int file = open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue; // the thread has just ended
        char name[32] = {};
        const ssize_t size = read(file, name, sizeof name - 1);
        close(file);
        if (size > 0 && std::strncmp(name, pooledThreadName, sizeof pooledThreadName - 1) == 0) {
            found = true;
            break;
        }
    }
    closedir(tasks);
    return found;
}

void waitForPooledThreads()
{
    // A pool the test leaked keeps its threads: the leak check then reports the pool itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pooledThreadsLeft() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Exit handlers run last registered first: this one is registered as the application ends,
// after OpenSSL has registered its own on first use.
void waitAtExit()
{
    std::atexit(waitForPooledThreads);
}

void registerWaitAtExit()
{
    qAddPostRoutine(waitAtExit);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerWaitAtExit)

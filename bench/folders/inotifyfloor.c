/* The floor for the folder watcher: plain inotify_add_watch on every directory of a tree (the
 * watcher's mask, found with opendir/readdir), then the same storm of rewrites (bytes rewritten
 * in place) from a child process while this one drains the events. Prints the directory and
 * watch counts, the registration time (median of three), the events seen and the time from the
 * last change to the last event.
 * Usage: inotifyfloor <folder> <changes per folder> */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MASK                                                                                                           \
    (IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF  \
     | IN_UNMOUNT | IN_ONLYDIR)

static char **dirs;
static size_t dirCount, dirCapacity;

static double monotonicMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

/* Watches the directory and everything below it; returns the watches added. */
static long watchTree(int fd, const char *path)
{
    long watches = inotify_add_watch(fd, path, MASK) >= 0;
    if (dirCount == dirCapacity) {
        dirCapacity = dirCapacity ? dirCapacity * 2 : 1024;
        dirs = realloc(dirs, dirCapacity * sizeof *dirs);
    }
    dirs[dirCount++] = strdup(path);
    DIR *dir = opendir(path);
    if (!dir)
        return watches;
    struct dirent *entry;
    while ((entry = readdir(dir))) {
        if (entry->d_type != DT_DIR || !strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        char child[4096];
        snprintf(child, sizeof child, "%s/%s", path, entry->d_name);
        watches += watchTree(fd, child);
    }
    closedir(dir);
    return watches;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: inotifyfloor <folder> <changes per folder>\n");
        return 2;
    }
    const int perFolder = atoi(argv[2]);
    /* The median of three registrations; the last one stays for the storm. */
    double times[3];
    int fd = -1;
    long watches = 0;
    for (int round = 0; round < 3; ++round) {
        if (fd >= 0)
            close(fd);
        for (size_t d = 0; d < dirCount; ++d)
            free(dirs[d]);
        dirCount = 0;
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) {
            perror("inotify_init1");
            return 1;
        }
        const double start = monotonicMs();
        watches = watchTree(fd, argv[1]);
        times[round] = monotonicMs() - start;
    }
    const double registration = times[0] + times[1] + times[2] - fmin(times[0], fmin(times[1], times[2]))
            - fmax(times[0], fmax(times[1], times[2]));

    int timing[2];
    if (pipe(timing) != 0)
        return 1;
    const double stormStart = monotonicMs();
    const pid_t child = fork();
    if (child == 0) {
        long changes = 0;
        /* The root holds no files of the storm: the changes go to the folders below it. */
        for (size_t d = 1; d < dirCount; ++d) {
            for (int f = 0; f < perFolder; ++f) {
                char file[4096];
                snprintf(file, sizeof file, "%s/f%d", dirs[d], f);
                const int out = open(file, O_WRONLY | O_CLOEXEC);
                if (out < 0 || write(out, "changed\n", 8) != 8 || close(out) != 0)
                    _exit(1);
                ++changes;
            }
        }
        const double end = monotonicMs();
        if (write(timing[1], &end, sizeof end) != sizeof end)
            _exit(1);
        _exit(0);
    }

    const long expected = (long)(dirCount - 1) * perFolder;
    long events = 0;
    int overflow = 0;
    double lastEvent = 0, lastChange = 0;
    char buffer[65536] __attribute__((aligned(__alignof__(struct inotify_event))));
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {timing[0], POLLIN, 0}};
    while (events < expected || lastChange == 0) {
        if (poll(fds, 2, 10000) <= 0)
            break;
        if (fds[1].revents & POLLIN) {
            if (read(timing[0], &lastChange, sizeof lastChange) != sizeof lastChange)
                break;
            fds[1].fd = -1;
        }
        const ssize_t len = read(fd, buffer, sizeof buffer);
        for (ssize_t i = 0; i < len;) {
            const struct inotify_event *event = (const struct inotify_event *)(buffer + i);
            if (event->mask & IN_Q_OVERFLOW)
                overflow = 1;
            if (event->mask & IN_CLOSE_WRITE)
                ++events;
            i += (ssize_t)sizeof *event + event->len;
        }
        if (len > 0)
            lastEvent = monotonicMs();
    }
    int status = 0;
    waitpid(child, &status, 0);
    printf("directories %zu\nwatches %ld\nchanges %ld\nevents %ld\noverflow %d\n", dirCount, watches, expected, events,
           overflow);
    printf("registration_ms %.1f\nstorm_ms %.1f\nlast_event_ms %.1f\n", registration, lastChange - stormStart,
           fmax(0, lastEvent - lastChange));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

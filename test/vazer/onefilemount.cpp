#include "onefilemount.h"

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse.h>

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace ParvellTest {

namespace {

OneFileMount::Served &served()
{
    return *static_cast<OneFileMount::Served *>(fuse_get_context()->private_data);
}

const QByteArray &servedName()
{
    return served().name;
}

int getAttributes(const char *path, struct stat *st, fuse_file_info *)
{
    std::memset(st, 0, sizeof(*st));
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (path[0] == '/' && servedName() == path + 1) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        return 0;
    }
    return -ENOENT;
}

int readDirectory(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    for (const char *name : {".", "..", servedName().constData()})
        fill(buffer, name, nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int openDirectory(const char *, fuse_file_info *)
{
    ++served().openDirectories;
    return 0;
}

int releaseDirectory(const char *, fuse_file_info *)
{
    --served().openDirectories;
    return 0;
}

} // namespace

OneFileMount::OneFileMount(const QString &mountPoint, const QByteArray &name)
{
    _served.name = name;
    fuse_operations operations{};
    operations.getattr = &getAttributes;
    operations.readdir = &readDirectory;
    operations.opendir = &openDirectory;
    operations.releasedir = &releaseDirectory;
    std::vector<char *> argv{const_cast<char *>("onefilemount"), const_cast<char *>("-o"),
                             const_cast<char *>("fsname=onefilemount")};
    fuse_args args = FUSE_ARGS_INIT(int(argv.size()), argv.data());
    _session = fuse_new(&args, &operations, sizeof(operations), &_served);
    fuse_opt_free_args(&args);
    if (!_session)
        return;
    if (fuse_mount(_session, QFile::encodeName(mountPoint).constData()) != 0)
        return;
    _mounted = true;
    _loop = std::thread([session = _session] { fuse_loop(session); });
}

OneFileMount::~OneFileMount()
{
    if (!_session)
        return;
    if (_mounted) {
        // A handle the kernel has not released by the unmount stays allocated in libfuse.
        for (int waited = 0; _served.openDirectories > 0 && waited < 10000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fuse_exit(_session);
        // The kernel ends the connection with the mount, which wakes the loop.
        fuse_unmount(_session);
        _loop.join();
    }
    fuse_destroy(_session);
}

} // namespace ParvellTest

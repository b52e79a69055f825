/*
 * Serves a FUSE tree with a root folder and one empty regular file in it. OneFileMount hands
 * FuseMount the callbacks and its Served state; the callbacks fetch the file's name from that
 * state, so lookup and listing agree.
 */
#include "onefilemount.h"

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse.h>

#include <cerrno>
#include <cstring>

namespace ParvellTest {

namespace {

const QByteArray &servedName()
{
    return FuseMount::state<OneFileMount::Served>().name;
}

int getAttributes(const char *path, struct stat *st, fuse_file_info *)
{
    std::memset(st, 0, sizeof(*st));
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    // path + 1 skips the leading slash, so with the name "x" just "/x" fits; st_size stays zero
    // from the memset.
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
    FuseMount::opened();
    return 0;
}

fuse_operations operations()
{
    fuse_operations served{};
    served.getattr = &getAttributes;
    served.readdir = &readDirectory;
    served.opendir = &openDirectory;
    served.releasedir = &FuseMount::released;
    return served;
}

} // namespace

// _served is constructed before _mount, which takes its address, and is destroyed after it.
OneFileMount::OneFileMount(const QString &mountPoint, const QByteArray &name)
    : _served(name)
    , _mount(mountPoint, operations(), &_served, "onefilemount")
{ }

} // namespace ParvellTest

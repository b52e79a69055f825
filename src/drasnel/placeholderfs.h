#pragma once

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse.h>

#include "hydrationrequester.h"

#include <memory>
#include <optional>
#include <string>

namespace DrasnelHelper {

// The FUSE file system mounted over a sync root. It passes every request through to the folder
// underneath, reached through a descriptor opened before the mount hid it, and presents the
// placeholders of that folder:
// - a dehydrated placeholder (an empty file whose record says dehydrated) shows the size it
//   stands for; once it has content of its own it shows that content's size;
// - opening one in a way that keeps its content first has its content hydrated;
// - "user.drasnel.realsize" of a file with a record tells the size of the content on disk.
//   The helper keeps that attribute: it cannot be set or removed through the mount.
class PlaceholderFs
{
public:
    // Takes ownership of rootFd, a directory descriptor of the folder.
    PlaceholderFs(int rootFd, std::unique_ptr<HydrationRequester> requester);
    ~PlaceholderFs();
    PlaceholderFs(const PlaceholderFs &) = delete;
    PlaceholderFs &operator=(const PlaceholderFs &) = delete;

    // The operations table; each operation finds this object as the private data of the fuse
    // instance.
    static const fuse_operations &operations();

    // The parts of the operations that need this object's state. Results are those of FUSE:
    // 0 or a length on success, minus the error number on failure.
    int getattr(const char *path, struct stat *st, fuse_file_info *fi);
    int open(const char *path, fuse_file_info *fi);
    int getxattr(const char *path, const char *name, char *value, size_t size);
    int setxattr(const char *path, const char *name, const char *value, size_t size, int flags);
    int listxattr(const char *path, char *list, size_t size);
    int removexattr(const char *path, const char *name);

    int rootFd() const { return _rootFd; }

private:
    // An entry for the attribute calls, which have no *at forms: a path through the
    // descriptor's magic link, which leads under the mount.
    std::string underlyingPath(const char *path) const;
    // The record of a dehydrated placeholder at path, when it is one.
    std::optional<Drasnel::PlaceHolderAttributes> dehydratedRecord(const char *path, const struct stat &st) const;
    // The size on disk of a regular file that carries a record.
    std::optional<off_t> recordedFileSize(const char *path) const;
    static bool isRealSize(const char *name);

    const int _rootFd;
    const std::string _rootLink;
    const std::unique_ptr<HydrationRequester> _requester;
};

} // namespace DrasnelHelper

/*
 * Wraps the Linux calls for extended attributes that do not follow links, and folds their -1 and
 * errno into a single return value. CPP::getxattr() builds on the plain wrapper and grows its
 * buffer until the value fits.
 */
#include "xattr.h"

#include <cerrno>

#include <sys/xattr.h>

namespace Drasnel::Xattr {

namespace {

std::int32_t result(ssize_t rc)
{
    // errno has to be read before another library call can change it, so the wrappers pass the raw
    // return value straight in.
    return rc < 0 ? -errno : static_cast<std::int32_t>(rc);
}

} // namespace

std::int32_t getxattr(const std::filesystem::path &path, const char *name, void *buffer, std::size_t size)
{
    return result(::lgetxattr(path.c_str(), name, buffer, size));
}

std::int32_t setxattr(const std::filesystem::path &path, const char *name, const void *value, std::size_t size,
                      int flags)
{
    return result(::lsetxattr(path.c_str(), name, value, size, flags));
}

std::int32_t listxattr(const std::filesystem::path &path, char *buffer, std::size_t size)
{
    return result(::llistxattr(path.c_str(), buffer, size));
}

std::int32_t removexattr(const std::filesystem::path &path, const char *name)
{
    return result(::lremovexattr(path.c_str(), name));
}

std::optional<std::string> CPP::getxattr(const std::filesystem::path &path, std::string_view name)
{
    constexpr std::size_t step = 255;
    std::string buffer(step, '\0');
    for (;;) {
        // A value of 300 bytes fails with ERANGE at 255, fits at 510, and the buffer is then cut
        // to 300.
        const std::int32_t rc = Xattr::getxattr(path, name.data(), buffer.data(), buffer.size());
        if (rc >= 0) {
            buffer.resize(static_cast<std::size_t>(rc));
            return buffer;
        }
        if (rc != -ERANGE)
            return std::nullopt;
        // The value grew or is longer than the buffer: try again with more room.
        buffer.resize(buffer.size() + step, '\0');
    }
}

} // namespace Drasnel::Xattr

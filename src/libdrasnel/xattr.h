#pragma once

#include "drasnellib.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The only place where libdrasnel and its tools touch extended attributes. Every call acts on
// the path itself and never follows a symbolic link at its end. Results are a length (or 0)
// on success and minus the error number on failure; nothing throws.
namespace Drasnel::Xattr {

DRASNEL_EXPORT std::int32_t getxattr(const std::filesystem::path &path, const char *name, void *buffer,
                                     std::size_t size);
// flags are those of setxattr(2): 0 creates or replaces.
DRASNEL_EXPORT std::int32_t setxattr(const std::filesystem::path &path, const char *name, const void *value,
                                     std::size_t size, int flags);
// The names come back NUL-separated.
DRASNEL_EXPORT std::int32_t listxattr(const std::filesystem::path &path, char *buffer, std::size_t size);
DRASNEL_EXPORT std::int32_t removexattr(const std::filesystem::path &path, const char *name);

namespace CPP {
// The whole value, however long; no value when it cannot be read for any reason (a missing
// attribute, a missing file, a file system without attributes). name must be NUL-terminated.
DRASNEL_EXPORT std::optional<std::string> getxattr(const std::filesystem::path &path, std::string_view name);
} // namespace CPP

} // namespace Drasnel::Xattr

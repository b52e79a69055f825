#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The extended-attribute calls of the placeholder-attribute mode. Names are used as UTF-8.
// Apart from supportsxattr, nothing follows a symbolic link at the end of the path.
namespace HKV::FileSystem::Xattr {

// False only when the file system says it has no extended attributes; a missing path is true.
bool supportsxattr(const QString &path);
// No value when the attribute cannot be read or is empty.
std::optional<QByteArray> getxattr(const QString &path, const QString &name);
Result<void, QString> setxattr(const QString &path, const QString &name, const QByteArray &value);

} // namespace HKV::FileSystem::Xattr

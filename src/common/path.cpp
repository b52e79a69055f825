/*
 * Converts between Qt strings and the stored native path, and runs joins and existence checks on
 * that path directly.
 */
#include "path.h"

#include "filesystembase.h"

#include <QDebug>

#include <system_error>

namespace HKV::FileSystem {

Path::Path(QStringView path)
    : _path(toFilesystemPath(path.toString()))
{ }

Path::Path(const std::filesystem::path &path)
    : _path(path)
{ }

Path::Path(std::filesystem::path &&path)
    : _path(std::move(path))
{ }

Path Path::relative(QAnyStringView path)
{
    return Path(QtPrivate::toFilesystemPath(path.toString()));
}

// An absolute right-hand side replaces the left one, as std::filesystem defines it: "/a" joined
// with "/b" gives "/b".
Path Path::operator/(const std::filesystem::path &other) const
{
    return Path(_path / other);
}

Path Path::operator/(QStringView other) const
{
    return Path(_path / relative(other).get());
}

QString Path::toString() const
{
    return _path.empty() ? QString() : fromFilesystemPath(_path);
}

bool Path::exists() const
{
    if (_path.empty())
        return false;
    std::error_code ec;
    // The overload with an error code does not throw, and a missing file sets no error, so the
    // branch below sees only real failures such as a directory that may not be searched.
    const bool result = std::filesystem::exists(_path, ec);
    if (ec) {
        qCCritical(lcFileSystem) << "Error checking existence of" << _path.native().c_str() << ec.value()
                                 << QString::fromStdString(ec.message());
        return false;
    }
    return result;
}

QDebug operator<<(QDebug debug, const Path &path)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "Path(" << path.toString() << ")";
    return debug;
}

} // namespace HKV::FileSystem

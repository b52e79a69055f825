/*
 * Bridges Qt strings and byte arrays to the Drasnel attribute calls and hands failures back as an
 * empty optional or a Result with error text; only the support probe calls the system directly.
 */
#include "xattrfilesystem.h"

#include "filesystembase.h"
#include "xattr.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/xattr.h>

namespace HKV::FileSystem::Xattr {

namespace {

QString errorText(int errorNumber)
{
    return QString::fromUtf8(std::strerror(errorNumber));
}

} // namespace

// A null buffer of size 0 asks just for the length of the list, so nothing is copied.
bool supportsxattr(const QString &path)
{
    // listxattr, unlike the other calls here, follows a link: the folder's file system counts.
    return ::listxattr(QFile::encodeName(path).constData(), nullptr, 0) >= 0 || errno != EOPNOTSUPP;
}

std::optional<QByteArray> getxattr(const QString &path, const QString &name)
{
    const auto value = Drasnel::Xattr::CPP::getxattr(toFilesystemPath(path), name.toUtf8().toStdString());
    if (!value || value->empty())
        return std::nullopt;
    return QByteArray(value->data(), qsizetype(value->size()));
}

Result<void, QString> setxattr(const QString &path, const QString &name, const QByteArray &value)
{
    // Flags of 0 create the attribute or replace an existing one.
    const int rc = Drasnel::Xattr::setxattr(toFilesystemPath(path), name.toUtf8().constData(), value.constData(),
                                            std::size_t(value.size()), 0);
    // Failure comes back as a negated errno value: -13 gives the text for 13, EACCES.
    if (rc < 0)
        return errorText(-rc);
    return {};
}

} // namespace HKV::FileSystem::Xattr

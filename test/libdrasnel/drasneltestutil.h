#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <vector>

#include <sys/xattr.h>

// Small conversions between the Qt side of the tests and libdrasnel's plain C++ types.
namespace DrasnelTest {

// Scratch folders go below the test's own home in the build tree: extended attributes need a
// real file system there, which the system's temporary folder need not be.
inline QString scratchParent()
{
    return QDir::homePath();
}

inline std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

inline std::vector<std::uint8_t> bytes(const QByteArray &data)
{
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

inline std::vector<std::uint8_t> hex(const char *text)
{
    return bytes(QByteArray::fromHex(text));
}

inline QByteArray toHex(const std::vector<std::uint8_t> &data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size())).toHex(' ').toUpper();
}

// The attribute's value, or a null QByteArray when it cannot be read; does not follow links.
inline QByteArray attribute(const QString &path, const char *name)
{
    const QByteArray file = QFile::encodeName(path);
    const ssize_t length = ::lgetxattr(file.constData(), name, nullptr, 0);
    if (length < 0)
        return {};
    QByteArray value(length, '\0');
    return ::lgetxattr(file.constData(), name, value.data(), value.size()) == length ? value : QByteArray();
}

inline bool setAttribute(const QString &path, const char *name, const QByteArray &value)
{
    return ::lsetxattr(QFile::encodeName(path).constData(), name, value.constData(), value.size(), 0) == 0;
}

} // namespace DrasnelTest

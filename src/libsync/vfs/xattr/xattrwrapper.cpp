#include "xattrwrapper.h"

#include <QByteArray>
#include <QFile>

#include <optional>

#include <sys/xattr.h>

namespace HKV::XAttrWrapper {

namespace {

constexpr char markerName[] = "user.brackwind.hydrate_exec";
constexpr char markerValue[] = "Parvell";
// A longer value is no marker of ours, and is not read.
constexpr qsizetype maxValueSize = 256;

std::optional<QByteArray> xattrGet(const QByteArray &path, const char *name, qsizetype maxSize)
{
    QByteArray value(maxSize, Qt::Uninitialized);
    const ssize_t length = ::getxattr(path.constData(), name, value.data(), size_t(value.size()));
    if (length < 0)
        return std::nullopt;
    value.truncate(length);
    return value;
}

bool xattrSet(const QByteArray &path, const char *name, const QByteArray &value)
{
    return ::setxattr(path.constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

} // namespace

bool hasBrackwindPlaceholderAttributes(const QString &path)
{
    const auto value = xattrGet(QFile::encodeName(path), markerName, maxValueSize);
    if (!value || value->isEmpty())
        return false;
    // The value ends in the zero byte that terminated the text when it was written.
    return value->chopped(1) == markerValue;
}

Result<void, QString> addBrackwindPlaceholderAttributes(const QString &path)
{
    // The text with its terminating zero byte.
    const QByteArray value(markerValue, sizeof(markerValue));
    if (!xattrSet(QFile::encodeName(path), markerName, value))
        return QStringLiteral("Failed to set the extended attribute");
    return {};
}

} // namespace HKV::XAttrWrapper

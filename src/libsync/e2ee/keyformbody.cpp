#include "keyformbody.h"

#include "utility.h"

#include <QString>
#include <QUrlQuery>

#include <algorithm>

namespace HKV {

// Written into a buffer of its final size: a metadata document of a large folder runs to
// megabytes, and is not held once more as text or in a buffer three times its size.
QByteArray keyFormBody(const QByteArray &name, const QByteArray &value)
{
    const auto unreserved = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
                || c == '_' || c == '~';
    };
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    qsizetype size = name.size() + 1;
    for (const char c : value)
        size += unreserved(c) ? 1 : 3;
    QByteArray body(size, Qt::Uninitialized);
    char *out = std::copy(name.cbegin(), name.cend(), body.data());
    *out++ = '=';
    for (const char c : value) {
        if (unreserved(c)) {
            *out++ = c;
            continue;
        }
        *out++ = '%';
        *out++ = hexDigits[uchar(c) >> 4];
        *out++ = hexDigits[uchar(c) & 0xf];
    }
    return body;
}

QUrl keyRequestUrl(const QUrl &accountUrl, const QString &path)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    return Utility::concatUrlPath(accountUrl, path, query);
}

} // namespace HKV

#pragma once

#include <QString>
#include <QUrl>

namespace HKV {

// A server-supplied text (token, user id) as one percent-encoded URL path segment. Empty for
// texts that cannot be one segment: "." and ".." stay unreserved under encoding and would climb
// the path, so they are refused like an empty text.
inline QString encodedPathSegment(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return {};
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace HKV

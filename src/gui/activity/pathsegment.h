#pragma once

#include <QByteArray>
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

// An encoded path with one more segment that is already percent-encoded (by
// encodedPathSegment()), for jobs that send their path as encoded. Strict: the segment must be
// one segment encoded exactly once, so that it is neither encoded again ("%40" becoming "%2540")
// nor able to move the request; empty for anything else (a raw blank or "/", a stray "%",
// "." and ".." however written).
inline QString withEncodedPathSegment(const QString &encodedPath, const QString &encodedSegment)
{
    static const QByteArray allowed = QByteArrayLiteral("-._~!$&'()*+,;=:@");
    const auto isHex = [&encodedSegment](qsizetype at) {
        return at < encodedSegment.size()
                && QByteArrayLiteral("0123456789abcdefABCDEF")
                           .contains(
                                   char(encodedSegment.at(at).unicode() < 0x80 ? encodedSegment.at(at).unicode() : 0));
    };
    if (encodedSegment.isEmpty())
        return {};
    for (qsizetype i = 0; i < encodedSegment.size(); ++i) {
        const QChar c = encodedSegment.at(i);
        if (c == QLatin1Char('%')) {
            if (!isHex(i + 1) || !isHex(i + 2))
                return {};
            i += 2;
        } else if (c.unicode() > 0x7f || !(c.isLetterOrNumber() || allowed.contains(char(c.unicode())))) {
            return {};
        }
    }
    const QByteArray decoded = QByteArray::fromPercentEncoding(encodedSegment.toLatin1());
    if (decoded == "." || decoded == "..")
        return {};
    if (encodedPath.endsWith(QLatin1Char('/')))
        return encodedPath + encodedSegment;
    return encodedPath + QLatin1Char('/') + encodedSegment;
}

} // namespace HKV

/*
 * Holds the request and response helpers on which the front ends and endpoints rely. Headers are
 * an ordered list that may hold a name more than once, and the lookup, test, removal and
 * replacement functions all compare names without regard to case.
 */
#include "serverexchange.h"

namespace HKV::TestServer {

// The first match wins. A missing header and one with an empty value both come back empty;
// hasHeader() tells them apart.
QByteArray headerValue(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

bool hasHeader(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void removeHeader(HeaderList &headers, const QByteArray &name)
{
    headers.removeIf([&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Replaces every header of that name and puts the new one at the end. A header meant to occur
// several times has to be appended to the list directly.
void setHeader(HeaderList &headers, const QByteArray &name, const QByteArray &value)
{
    removeHeader(headers, name);
    headers.append({name, value});
}

QStringList ServerRequest::pathSegments() const
{
    QStringList segments;
    // Splitting before decoding is what keeps an encoded slash inside its segment: "/a%2Fb/c"
    // gives "a/b" and "c". Empty parts are dropped, so "//a/" gives just "a".
    const QStringList encoded = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : encoded)
        segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));
    return segments;
}

void ServerResponse::setBody(const QByteArray &data, const QByteArray &contentType)
{
    // Offset and length are reset along with the data, since a byte range left from an earlier
    // body would cut the new one wrongly. An empty content type leaves an existing Content-Type
    // header in place.
    bodyData = data;
    bodyOffset = 0;
    bodyLength = -1;
    if (!contentType.isEmpty())
        setHeader(headers, "Content-Type", contentType);
}

QByteArray ServerResponse::reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 423:
        return "Locked";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 507:
        return "Insufficient Storage";
    default:
        // Keeps the phrase non-empty for status codes not listed above.
        return "Status";
    }
}

} // namespace HKV::TestServer

/*
 * Decides whether a URL named by the server may be fetched, and keeps its query out of log lines.
 * accept() tests for the account's own origin first and asks namesLocalNetwork() only about other
 * https hosts. Both logging functions rely on one request attribute, so their output matches.
 */
#include "directdownloadurl.h"

#include "httplogger.h"

#include <QHostAddress>
#include <QNetworkRequest>

namespace HKV::DirectDownloadUrl {

bool namesLocalNetwork(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive)) {
        return true;
    }
    QHostAddress address;
    if (!address.setAddress(host))
        return false; // a name: only its resolution could tell
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also of an IPv4-mapped IPv6 address
    if (isV4)
        address = QHostAddress(v4);
    const auto inSubnet = [&address](const char *subnet) {
        return address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(subnet)));
    };
    return address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast()
            || address.isMulticast() || address.isBroadcast() || inSubnet("0.0.0.0/8") || inSubnet("10.0.0.0/8")
            || inSubnet("100.64.0.0/10") || inSubnet("172.16.0.0/12") || inSubnet("192.168.0.0/16")
            || address == QHostAddress::AnyIPv6;
}

std::optional<QUrl> accept(const QString &text, const QUrl &accountUrl)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // Ports compare as written: an explicit 443 differs from none (-1), so such a URL must pass
    // the https test below.
    const bool ownOrigin = scheme == accountUrl.scheme().toLower()
            && url.host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0 && url.port(-1) == accountUrl.port(-1);
    if (ownOrigin && (scheme == QLatin1String("https") || scheme == QLatin1String("http")))
        return url;
    // Elsewhere only https, and not this computer or its network, which a server must not
    // make the client send requests to.
    if (scheme == QLatin1String("https") && !namesLocalNetwork(url.host()))
        return url;
    return std::nullopt;
}

QString forLog(const QUrl &url)
{
    // Never sent; it only carries the attribute to loggedUrl().
    QNetworkRequest request;
    markForRedactedLogging(request);
    return HttpLogger::loggedUrl(request, url);
}

void markForRedactedLogging(QNetworkRequest &request)
{
    request.setAttribute(HttpLogger::RedactQueryAttribute, true);
}

} // namespace HKV::DirectDownloadUrl

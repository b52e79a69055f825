#include "directdownloadurl.h"

#include "httplogger.h"

#include <QNetworkRequest>

namespace HKV::DirectDownloadUrl {

std::optional<QUrl> accept(const QString &text, const QUrl &accountUrl)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url;
    const bool ownOrigin = scheme == accountUrl.scheme().toLower()
            && url.host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0 && url.port(-1) == accountUrl.port(-1);
    if (ownOrigin && scheme == QLatin1String("http"))
        return url;
    return std::nullopt;
}

QString forLog(const QUrl &url)
{
    QNetworkRequest request;
    markForRedactedLogging(request);
    return HttpLogger::loggedUrl(request, url);
}

void markForRedactedLogging(QNetworkRequest &request)
{
    request.setAttribute(HttpLogger::RedactQueryAttribute, true);
}

} // namespace HKV::DirectDownloadUrl

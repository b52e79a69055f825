/*
 * Hands the scheme's default to QUrl::port(), which returns it only if the URL names no port
 * itself.
 */
#include "effectiveport.h"

#include <QUrl>

namespace HKV {

int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return url.port(443);
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return url.port(80);
    return url.port(-1);
}

} // namespace HKV

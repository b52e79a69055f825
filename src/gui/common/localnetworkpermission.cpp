/*
 * Answers a permission request before request() returns, without looking at the URL; a null
 * context or an empty callback gets no answer, and deniedText() only supplies wording.
 */
#include "localnetworkpermission.h"

#include <QCoreApplication>

namespace HKV {

void LocalNetworkPermission::request(const QUrl &url, QObject *context,
                                     const std::function<void(bool denied)> &callback)
{
    Q_UNUSED(url)
    if (context && callback)
        callback(false);
}

QString LocalNetworkPermission::deniedText()
{
    return QCoreApplication::translate("LocalNetworkPermission",
                                       "Local Network access is disabled. Enable it to connect to the server.");
}

} // namespace HKV

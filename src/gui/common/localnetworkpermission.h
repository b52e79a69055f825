#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace HKV {

// Access to servers on the local network. This platform asks nobody: access is never denied.
class LocalNetworkPermission
{
public:
    LocalNetworkPermission() = delete;

    // Calls back at once with false (not denied) when context is set; nothing without it.
    static void request(const QUrl &url, QObject *context, const std::function<void(bool denied)> &callback);
    static QString deniedText();
};

} // namespace HKV

#pragma once

#include <QString>
#include <QUrl>

namespace HKV {

// The program's own "parvell://" links, from a web page or another program: "open" hands a file
// to local editing, "login" starts the account wizard against a server, after asking the user.
class UriSchemeHandler
{
public:
    enum class Action {
        Invalid = 0,
        Open = 1,
        Login = 2,
    };

    struct UriRequest
    {
        Action action = Action::Invalid;
        QUrl url;
        QUrl serverUrl;
        QString errorMessage;
    };

    // Checks and classifies without acting.
    static UriRequest parseUri(const QUrl &url);
    // True when the link was handed on; a refusal is logged and shown as a notification.
    static bool handleUri(const QUrl &url);
};

} // namespace HKV

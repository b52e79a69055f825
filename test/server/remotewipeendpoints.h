#pragma once

#include "serverexchange.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace HKV::TestServer {

class ServerModel;

// Remote wipe ("/index.php/core/wipe/check" and ".../success"), without authentication: the
// form field "token" names the device by its app password. A check answers {"wipe": true} for
// an app password whose wipe was ordered and 404 for any other; a confirmation ends the order.
struct RemoteWipeEndpoint
{
    QStringList ordered; // app passwords whose devices are to be wiped
    QStringList checked; // the token of every check, in order
    QStringList confirmed; // the token of every confirmation, in order

    // Orders the wipe of the device that holds this app password of the user; from now on the
    // server refuses the app password. False when the user has no such app password.
    bool order(ServerModel &model, const QString &user, const QString &appPassword);
};

// Nothing for any other path; path is the decoded path below the server's base path.
std::optional<ServerResponse> remoteWipeEndpoint(ServerModel &model, const ServerRequest &request, const QString &path);

} // namespace HKV::TestServer

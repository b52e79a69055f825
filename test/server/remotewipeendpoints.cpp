/*
 * Moves an app password through a remote wipe: order() takes it from the user's list into ordered,
 * checks then find it there, and a confirmation takes it out, after which a check gets 404 again.
 */
#include "remotewipeendpoints.h"

#include "ocsresponse.h"
#include "servermodel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace HKV::TestServer {

bool RemoteWipeEndpoint::order(ServerModel &model, const QString &user, const QString &appPassword)
{
    auto *u = model.user(user);
    if (!u || !u->appPasswords.removeAll(appPassword))
        return false;
    // Reached only if the password was the user's, so a second order for it returns false and adds
    // no duplicate.
    ordered.append(appPassword);
    return true;
}

std::optional<ServerResponse> remoteWipeEndpoint(ServerModel &model, const ServerRequest &request, const QString &path)
{
    const bool check = path == QLatin1String("/index.php/core/wipe/check");
    if (!check && path != QLatin1String("/index.php/core/wipe/success"))
        return std::nullopt;
    if (request.verb != "POST")
        return jsonResponse(QJsonDocument(QJsonObject{{"error", "Method not allowed"}}), 405);

    const QString token
            = QUrlQuery(QString::fromLatin1(request.body)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    // Recorded before the lookup, so tokens without an order show up in the lists too.
    auto &wipe = model.remoteWipe;
    (check ? wipe.checked : wipe.confirmed).append(token);
    if (!wipe.ordered.contains(token))
        return jsonResponse(QJsonDocument(QJsonObject()), 404);
    if (check)
        return jsonResponse(QJsonDocument(QJsonObject{{"wipe", true}}));
    wipe.ordered.removeAll(token);
    return jsonResponse(QJsonDocument(QJsonObject()));
}

} // namespace HKV::TestServer

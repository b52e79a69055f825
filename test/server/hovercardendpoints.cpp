/*
 * Answers a request for a user's hovercard from the server model. A request with another prefix or
 * verb is passed over with nullopt; from there on the result is an OCS answer, either the card or
 * a 404.
 */
#include "hovercardendpoints.h"

#include "protocolhandler.h"

namespace HKV::TestServer {

std::optional<ServerResponse> hovercardEndpoint(ServerModel &model, const ServerRequest &request,
                                                const QString &ocsPath, bool v1)
{
    if (!ocsPath.startsWith(QLatin1String("hovercard/v1/")) || request.verb != "GET")
        return std::nullopt;
    // base path segments, "ocs", "v2.php", "hovercard", "v1", then exactly the user id
    const QStringList segments
            = request.pathSegments().mid(model.basePath.split(QLatin1Char('/'), Qt::SkipEmptyParts).size());
    // With an empty base path, "/ocs/v2.php/hovercard/v1/alice" gives five segments. A further
    // slash gives six and gets the 404 for an invalid query, not a lookup of the wrong name.
    if (segments.size() != 5)
        return ProtocolHandler::ocsAnswer(v1, 404, v1 ? 998 : 404, QJsonArray(), QStringLiteral("Invalid query"));
    const ServerModel::User *user = model.user(segments.last());
    if (!user)
        return ProtocolHandler::ocsAnswer(v1, 404, v1 ? 998 : 404, QJsonArray(), QStringLiteral("No such user"));
    return ProtocolHandler::ocsAnswer(v1, 200, v1 ? 100 : 200,
                                      QJsonObject{{QStringLiteral("userId"), user->id},
                                                  {QStringLiteral("displayName"), user->displayName},
                                                  {QStringLiteral("actions"), user->hovercardActions}});
}

} // namespace HKV::TestServer

/*
 * Confirms an edit-locally token against the user's own map. The path prefix decides whether the
 * request belongs here; verb, token and path must then all agree with one entry, and each mismatch
 * gets the same 404, so the answer does not tell which check failed.
 */
#include "editlocallyendpoints.h"

#include "protocolhandler.h"

#include <QUrlQuery>

namespace HKV::TestServer {

std::optional<ServerResponse> editLocallyEndpoint(ServerModel::User &user, const ServerRequest &request,
                                                  const QString &ocsPath, bool v1)
{
    const QLatin1String prefix("apps/files/api/v1/openlocaleditor/");
    if (!ocsPath.startsWith(prefix))
        return std::nullopt;
    // Takes the whole rest of the path, so a further segment ends up in the token and is refused
    // below by its slash.
    const QString token = ocsPath.mid(prefix.size());
    QUrlQuery parameters(request.url);
    // The network stack sends the query of a POST without a body as a form body instead.
    if (parameters.isEmpty() && request.header("Content-Type").startsWith("application/x-www-form-urlencoded"))
        parameters = QUrlQuery(QString::fromUtf8(request.body));
    const QString path = parameters.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    const auto issued = user.editLocallyTokens.constFind(token);
    if (request.verb != "POST" || token.contains(QLatin1Char('/')) || issued == user.editLocallyTokens.cend()
        || *issued != path) {
        return ProtocolHandler::ocsAnswer(v1, 404, v1 ? 998 : 404, QJsonArray(), QStringLiteral("Invalid token"));
    }
    // Repeating the confirmation finds no entry and gets the 404.
    user.editLocallyTokens.erase(issued);
    return ProtocolHandler::ocsAnswer(v1, 200, v1 ? 100 : 200, QJsonArray());
}

} // namespace HKV::TestServer

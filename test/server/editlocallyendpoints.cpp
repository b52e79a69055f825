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
    const QString token = ocsPath.mid(prefix.size());
    const QString path = QUrlQuery(request.url).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    const auto issued = user.editLocallyTokens.constFind(token);
    if (request.verb != "POST" || token.contains(QLatin1Char('/')) || issued == user.editLocallyTokens.cend()
        || *issued != path) {
        return ProtocolHandler::ocsAnswer(v1, 404, v1 ? 998 : 404, QJsonArray(), QStringLiteral("Invalid token"));
    }
    user.editLocallyTokens.erase(issued);
    return ProtocolHandler::ocsAnswer(v1, 200, v1 ? 100 : 200, QJsonArray());
}

} // namespace HKV::TestServer

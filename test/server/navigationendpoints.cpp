/*
 * Answers the GET of the app menu: the stored list is copied entry by entry, root-relative links
 * get a prefix, and the result goes out in the OCS envelope with an entity tag.
 */
#include "navigationendpoints.h"

#include "ocsresponse.h"
#include "servermodel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace HKV::TestServer {

std::optional<ServerResponse> navigationAppsEndpoint(ServerModel &model, const ServerRequest &request,
                                                     const QString &ocsPath, bool v1)
{
    if (ocsPath != QLatin1String("core/navigation/apps") || request.verb != "GET")
        return std::nullopt;

    const bool absolute = QUrlQuery(request.url).queryItemValue(QStringLiteral("absolute")) == QLatin1String("true");
    QUrl base = request.url;
    base.setPath(model.basePath);
    base.setQuery(QString());
    const QString prefix = absolute ? base.toString(QUrl::FullyEncoded) : model.basePath;

    QJsonArray apps;
    for (const auto &value : std::as_const(model.navigationApps)) {
        QJsonObject app = value.toObject();
        for (const char *key : {"href", "icon"}) {
            const QString link = app.value(QLatin1String(key)).toString();
            // With base path "/cloud", "/apps/files" becomes "/cloud/apps/files"; a full URL or a
            // missing link stays as it is.
            if (link.startsWith(QLatin1Char('/')))
                app.insert(QLatin1String(key), QString(prefix + link));
        }
        apps.append(app);
    }

    // The tag is taken from the stored list, not from the rewritten copy, so absolute and relative
    // answers share it.
    const QByteArray etag = etagOf(QJsonDocument(model.navigationApps).toJson(QJsonDocument::Compact));
    if (auto unchanged = notModified(request, etag))
        return *unchanged;
    ServerResponse response = ocsResponse(v1, 200, v1 ? 100 : 200, apps);
    response.headers.append({"ETag", etag});
    return response;
}

} // namespace HKV::TestServer

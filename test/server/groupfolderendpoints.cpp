/*
 * Lists the model's group folders for one exact path, in an OCS envelope although the path is not
 * below the OCS ones; the v1 flag is therefore passed as false throughout.
 */
#include "groupfolderendpoints.h"

#include "ocsresponse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace HKV::TestServer {

std::optional<ServerResponse> groupFolderEndpoint(ServerModel &model, const ServerModel::User &user,
                                                  const ServerRequest &request, const QString &path)
{
    if (path != QLatin1String("/index.php/apps/groupfolders/folders"))
        return std::nullopt;
    const bool json = wantsOcsJson(request);
    // Checked ahead of the verb, and answered as plain JSON outside the envelope.
    if (model.requireOcsApiHeader && request.header("OCS-APIREQUEST") != "true")
        return jsonResponse(QJsonDocument(QJsonObject{{QStringLiteral("message"), "CSRF check failed"}}), 412);
    if (request.verb != "GET")
        return ocsStatusAnswer(false, 405, QJsonArray(), QStringLiteral("Only GET"), json);

    const bool applicable = QUrlQuery(request.url).queryItemValue(QStringLiteral("applicable")) == QLatin1String("1");
    QJsonObject folders;
    for (const ServerModel::GroupFolder &folder : std::as_const(model.groupFolders)) {
        // The user filter works only with "applicable=1"; a folder without listed users then
        // counts for everyone.
        if (applicable && !folder.users.isEmpty() && !folder.users.contains(user.id))
            continue;
        // Keyed by the id as text, so ids must be unique: a second folder with id 7 would replace
        // the first.
        folders.insert(QString::number(folder.id),
                       QJsonObject{{QStringLiteral("id"), folder.id},
                                   {QStringLiteral("mount_point"), folder.mountPoint},
                                   {QStringLiteral("groups"), QJsonObject()},
                                   {QStringLiteral("quota"), -3},
                                   {QStringLiteral("size"), 0},
                                   {QStringLiteral("acl"), false}});
    }
    // An empty result is sent as an array, not an empty object, so the type of the data depends on
    // whether a folder was found.
    return ocsStatusAnswer(false, 200, folders.isEmpty() ? QJsonValue(QJsonArray()) : QJsonValue(folders), {}, json);
}

} // namespace HKV::TestServer

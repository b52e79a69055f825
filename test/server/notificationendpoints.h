#pragma once

#include "servermodel.h"

#include <QDateTime>

#include <optional>

namespace HKV::TestServer {

// The notifications app ("apps/notifications/api/v1/" and ".../api/v2/" below "ocs/v2.php/"):
// GET "notifications" lists ServerModel::User::notifications with an ETag of the list (unless
// ServerModel::notificationsEtag is off) and answers 304 with no body for an "If-None-Match"
// that names it; GET "notifications/<id>" one of them; DELETE "notifications/<id>" dismisses
// it (404 for an unknown id), DELETE "notifications" all. Answers in XML unless the request
// asks for JSON. Nothing for other paths.
std::optional<ServerResponse> notificationEndpoint(ServerModel &model, ServerModel::User &user,
                                                   const ServerRequest &request, const QString &ocsPath, bool v1);

// The action URLs of ServerModel::notificationActions, at their paths below the base path
// (path is that path): the action's verb answers the OCS envelope with its status code and
// settles its notification, any other verb 405. Under "/ocs/" the OCS request header is needed.
std::optional<ServerResponse> notificationActionEndpoint(ServerModel &model, ServerModel::User &user,
                                                         const ServerRequest &request, const QString &path);

// One notification as the list answers it, for tests to add to a user's notifications. The
// chat app's objects are "chat" (objectId "<token>/<message id>"), "call" and "room".
QJsonObject notificationEntry(qint64 id, const QString &objectType, const QString &objectId, const QString &subject,
                              const QDateTime &when = QDateTime::currentDateTimeUtc());
// One of its actions ("actions" array): type is the verb ("GET", "POST", "DELETE", "WEB").
QJsonObject notificationAction(const QString &label, const QString &link, const QString &type, bool primary = false);

} // namespace HKV::TestServer

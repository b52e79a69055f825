#pragma once

#include "servermodel.h"

#include <QDateTime>

#include <optional>

namespace HKV::TestServer {

// The activity app's stream ("apps/activity/api/v2/activity" below "ocs/v2.php/", also with a
// filter segment such as "/all" or "/filter"): the user's ServerModel::User::activities, newest
// "activity_id" first (oldest first with "sort" = "asc"), those below the "since" id when it is not 0, at most "limit"
// (default 50); "object_type" and "object_id" narrow it to one object. A page with nothing left answers 304 with no
// body; a full page names the next one in "Link" and "X-Activity-Last-Given".
std::optional<ServerResponse> activityEndpoint(ServerModel::User &user, const ServerRequest &request,
                                               const QString &ocsPath, bool v1);

// One entry as the stream answers it, for tests to add to a user's activities.
QJsonObject activityEntry(qint64 id, const QString &type, const QString &subject,
                          const QDateTime &when = QDateTime::currentDateTimeUtc(), const QString &objectName = {});

} // namespace HKV::TestServer

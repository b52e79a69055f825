#pragma once

#include "serverexchange.h"

#include <QString>

#include <optional>

namespace HKV::TestServer {

class ServerModel;

// The navigation menu ("core/navigation/apps" below "ocs/v2.php/"): the apps of
// ServerModel::navigationApps, their links absolute with "absolute=true"; an ETag of the
// list, and 304 with no body for an "If-None-Match" that names it. Nothing for other paths.
std::optional<ServerResponse> navigationAppsEndpoint(ServerModel &model, const ServerRequest &request,
                                                     const QString &ocsPath, bool v1);

} // namespace HKV::TestServer

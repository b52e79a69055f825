#pragma once

#include "servermodel.h"

#include <optional>

namespace HKV::TestServer {

// The OCS hovercard of a user ("hovercard/v1/<user id>" below "ocs/v2.php/"), its actions taken
// from ServerModel::User::hovercardActions. The user id is one path segment, decoded on its
// own; nothing for any other OCS path.
std::optional<ServerResponse> hovercardEndpoint(ServerModel &model, const ServerRequest &request,
                                                const QString &ocsPath, bool v1);

} // namespace HKV::TestServer

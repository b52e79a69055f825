#pragma once

#include "servermodel.h"

#include <optional>

namespace HKV::TestServer {

// The confirmation of an edit-locally link ("apps/files/api/v1/openlocaleditor/<token>" below
// "ocs/v2.php/", POST, query item "path"): 200 for a token of the user's
// ServerModel::User::editLocallyTokens issued for that path, which is then used up; 404
// otherwise. Nothing for any other OCS path.
std::optional<ServerResponse> editLocallyEndpoint(ServerModel::User &user, const ServerRequest &request,
                                                  const QString &ocsPath, bool v1);

} // namespace HKV::TestServer

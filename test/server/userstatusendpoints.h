#pragma once

#include "servermodel.h"

#include <optional>

namespace HKV::TestServer {

// The OCS user-status interface ("apps/user_status/api/v1/..." below "ocs/v2.php/"): the user's
// status and message, kept in ServerModel::User::userStatus, and the predefined messages.
// Nothing for any other OCS path.
std::optional<ServerResponse> userStatusEndpoint(ServerModel &model, ServerModel::User &user,
                                                 const ServerRequest &request, const QString &ocsPath, bool v1);

} // namespace HKV::TestServer

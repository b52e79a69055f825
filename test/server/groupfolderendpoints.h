#pragma once

#include "servermodel.h"

#include <optional>

namespace HKV::TestServer {

// The group-folders app at "index.php/apps/groupfolders/folders" below the base path (path is
// the path below it): GET with the OCS request header lists ServerModel::groupFolders as an
// object by id (an empty list is the empty array, as the app answers it), with "applicable=1"
// only those that apply to the user. Nothing for other paths.
std::optional<ServerResponse> groupFolderEndpoint(ServerModel &model, const ServerModel::User &user,
                                                  const ServerRequest &request, const QString &path);

} // namespace HKV::TestServer

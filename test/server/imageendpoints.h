#pragma once

#include "servermodel.h"

#include <optional>

namespace HKV::TestServer {

// A user's avatar (ServerModel::User::avatar) at "index.php/avatar/<user id>/<size>" and
// "remote.php/dav/avatars/<user id>/<size>.png" below the base path, the user id one segment
// decoded on its own; the size must be a number and is not applied. Nothing for other paths.
std::optional<ServerResponse> avatarEndpoint(ServerModel &model, const ServerRequest &request);

// The server's public images (ServerModel::icons) at "icons/<name>" below the base path, served
// without authentication as a web server serves its image folder. Nothing for other paths.
std::optional<ServerResponse> iconEndpoint(ServerModel &model, const ServerRequest &request);

// The theming app's file-type icons (ServerModel::fileTypeIcons) at
// "index.php/apps/theming/img/core/filetypes/<name>" below the base path, public as the app
// serves them. Nothing for other paths.
std::optional<ServerResponse> fileTypeIconEndpoint(ServerModel &model, const ServerRequest &request);

} // namespace HKV::TestServer

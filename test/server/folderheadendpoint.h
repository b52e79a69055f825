#pragma once

#include "serverexchange.h"

#include <QString>

#include <optional>

namespace HKV::TestServer {

class RemoteTree;

// HEAD of a folder in a user's files: 200 without content, as a WebDAV server answers for an
// existing collection (the client asks so whether a folder exists). Nothing for other requests.
std::optional<ServerResponse> folderHeadEndpoint(const RemoteTree &tree, const ServerRequest &request,
                                                 const QString &path);

} // namespace HKV::TestServer

#pragma once

#include "servermodel.h"

#include <optional>

namespace HKV::TestServer {

// The chat app ("apps/tovalk/api/..." below "ocs/v2.php/"), on ServerModel::conversations:
// - POST "v1/chat/<token>" with "message" and "replyTo" (form body or query, as OCS reads them)
//   keeps the message and answers 201 with it; 404 for a conversation the user is not in, 400
//   for an empty message or a "replyTo" that names no message of it, 413 past 32000 characters;
// - GET "v4/call/<token>" (servers from version 22 on) or "v1/call/<token>" (older ones) lists
//   the participants in its call, by "actorId" or by "userId".
// The token is one path segment, decoded on its own. Nothing for other paths.
std::optional<ServerResponse> chatEndpoint(ServerModel &model, ServerModel::User &user, const ServerRequest &request,
                                           const QString &ocsPath, bool v1);

} // namespace HKV::TestServer

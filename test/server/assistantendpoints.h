#pragma once

#include "servermodel.h"

#include <optional>

namespace HKV::TestServer {

// The task-processing interface ("taskprocessing/..." below "ocs/v2.php/") and the assistant
// app's chat interface ("apps/assistant/chat/..."), on ServerModel::User::assistant. A task
// completes after AssistantData::taskListsUntilDone task lists, an answer is generated after
// AssistantData::checksUntilAnswer checks. Nothing for any other OCS path.
std::optional<ServerResponse> assistantEndpoint(ServerModel::User &user, const ServerRequest &request,
                                                const QString &ocsPath, bool v1);

} // namespace HKV::TestServer

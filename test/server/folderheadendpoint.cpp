/*
 * Answers HEAD for an existing folder with a bare 200 and leaves files, missing paths and other
 * verbs to the caller by returning nothing.
 */
#include "folderheadendpoint.h"

#include "remotetree.h"

namespace HKV::TestServer {

std::optional<ServerResponse> folderHeadEndpoint(const RemoteTree &tree, const ServerRequest &request,
                                                 const QString &path)
{
    if (request.verb != "HEAD")
        return std::nullopt;
    const RemoteItem *item = tree.find(path);
    if (!item || !item->isDirectory)
        return std::nullopt;
    ServerResponse response;
    response.status = 200;
    return response;
}

} // namespace HKV::TestServer

#pragma once

#include "placeholderattributes.h"

#include <filesystem>
#include <memory>
#include <string>

namespace DrasnelHelper {

struct Config;

// Asks the sync client to download the content of a dehydrated placeholder. The file system
// calls it when a process opens a placeholder whose content it needs, on the FUSE worker
// thread of that request, and serves the open only once it returns true.
//
// The client writes the content through the mount itself (other worker threads serve those
// writes), so an implementation must not hold locks that those requests need.
class HydrationRequester
{
public:
    virtual ~HydrationRequester() = default;

    // Blocks until the content is in place (true) or the request failed (false).
    // relativePath is relative to the sync root; record is the placeholder's record.
    virtual bool hydrate(const std::filesystem::path &relativePath, const Drasnel::PlaceHolderAttributes &record) = 0;
};

// The requester for a client listening on socketPath, serving the sync root folder: each
// hydration is one V2/HYDRATE_FILE request on a connection of its own, answered within the
// configured timeout. A client that is gone, is another user, answers late or reports an error
// fails the request.
std::unique_ptr<HydrationRequester> createHydrationRequester(const std::string &socketPath,
                                                             const std::filesystem::path &folder, const Config &config);

} // namespace DrasnelHelper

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

// The requester for a client listening on socketPath.
//
// Requests over the client's socket interface are not spoken yet: until they are, the
// returned requester refuses every hydration, and such opens fail with EIO. Only this
// function has to change to plug the socket requester in.
std::unique_ptr<HydrationRequester> createHydrationRequester(const std::string &socketPath, const Config &config);

} // namespace DrasnelHelper

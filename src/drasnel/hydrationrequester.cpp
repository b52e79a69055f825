#include "hydrationrequester.h"

#include "helperlog.h"
#include "options.h"

namespace DrasnelHelper {

namespace {

class UnavailableHydrationRequester : public HydrationRequester
{
public:
    bool hydrate(const std::filesystem::path &relativePath, const Drasnel::PlaceHolderAttributes &record) override
    {
        Log::warning("cannot hydrate " + relativePath.string() + " (file id " + record.fileid
                     + "): hydration requests are not available");
        return false;
    }
};

} // namespace

std::unique_ptr<HydrationRequester> createHydrationRequester(const std::string &socketPath, const Config &config)
{
    Log::debug("hydration requests would go to " + socketPath + ", waiting up to "
               + std::to_string(config.hydrationTimeoutSeconds) + " s");
    return std::make_unique<UnavailableHydrationRequester>();
}

} // namespace DrasnelHelper

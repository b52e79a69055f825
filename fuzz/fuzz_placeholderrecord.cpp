// Any bytes in a placeholder record or registration attribute: the std::nothrow decoders
// throw nothing, the throwing ones raise only the JSON library's errors, and whatever decodes
// survives a round trip through its encoding.

#include "placeholderattributes.h"
#include "registration.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

using Drasnel::PlaceHolderAttributes;
using Drasnel::Registration;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);

    std::string errorText;
    const auto record = PlaceHolderAttributes::fromData("/fuzz", bytes, std::nothrow, &errorText);
    check(record.isOk() == (!bytes.empty() && errorText.empty()));
    if (record) {
        const auto again = PlaceHolderAttributes::fromData("/fuzz", record.toData());
        check(again.isOk() && again.etag == record.etag && again.fileid == record.fileid && again.size == record.size
              && again.state == record.state && again.pinstate == record.pinstate);
    }

    const auto registration = Registration::fromData("/fuzz", bytes, std::nothrow);
    if (registration) {
        const auto again = Registration::fromData("/fuzz", registration.toData());
        check(again.isOk() && again.owner() == registration.owner() && again.version == registration.version);
    }

    try {
        check(PlaceHolderAttributes::fromData("/fuzz", bytes).isOk() == record.isOk());
    } catch (const nlohmann::json::exception &) {
        check(!record.isOk());
    }
    try {
        check(Registration::fromData("/fuzz", bytes).isOk() == registration.isOk());
    } catch (const nlohmann::json::exception &) {
        check(!registration.isOk());
    }
    return 0;
}

/*
 * Converts a file's placeholder record to and from MessagePack bytes and checks a decoded record
 * against the disk. fromAttributes() reads the attribute through Xattr and hands its bytes to
 * fromData(), which fetches each field by key; toData() goes the other way. The std::nothrow
 * overloads lead to the same decoding and measuring code, but turn its expected exceptions into an
 * invalid record or an empty result. For a dehydrated record validate() also calls realSize(),
 * which looks at the path afresh each time.
 */
#include "placeholderattributes.h"

#include "msgpackdecoder_p.h"
#include "xattr.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace Drasnel {

// Leaves valid at its initial false, so this builds the empty record that the decoders return when
// there is nothing to decode.
PlaceHolderAttributes::PlaceHolderAttributes(std::filesystem::path path)
    : path(std::move(path))
{ }

PlaceHolderAttributes::PlaceHolderAttributes(std::filesystem::path path, std::string etag, std::string fileid,
                                             std::uint64_t size, Constants::States state, Constants::PinStates pinstate)
    : path(std::move(path))
    , etag(std::move(etag))
    , fileid(std::move(fileid))
    , size(size)
    , state(state)
    , pinstate(pinstate)
    , valid(true)
{ }

PlaceHolderAttributes PlaceHolderAttributes::create(std::filesystem::path path, std::string etag, std::string fileid,
                                                    std::uint64_t size)
{
    return {std::move(path),
            std::move(etag),
            std::move(fileid),
            size,
            Constants::States::Dehydrated,
            Constants::PinStates::Inherited};
}

std::vector<std::uint8_t> PlaceHolderAttributes::toData() const
{
    // Unsigned numbers, so that the encoder picks the shortest unsigned forms; the JSON
    // library keeps the keys in ascending order, which is the order of the format.
    const nlohmann::json record = {
            {"etag", etag},
            {"fileid", fileid},
            {"pinstate", static_cast<std::uint64_t>(pinstate)},
            {"size", size},
            {"state", static_cast<std::uint64_t>(state)},
    };
    return nlohmann::json::to_msgpack(record);
}

PlaceHolderAttributes PlaceHolderAttributes::fromData(std::filesystem::path path, const std::vector<std::uint8_t> &data)
{
    if (data.empty())
        return PlaceHolderAttributes(std::move(path));
    const nlohmann::json record = decodeMsgPack(data);
    // Each lookup raises at once, in the order of the format's description.
    auto etag = record.at("etag").get<std::string>();
    auto fileid = record.at("fileid").get<std::string>();
    // A stored -1 arrives here as 18446744073709551615, which is above the limit of
    // 9223372036854775807 tested next.
    const auto size = integerValue<std::uint64_t>(record.at("size"));
    // No file is that large; the helper would show the size as negative (a negative number
    // written as unsigned ends here too).
    if (size > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        throw nlohmann::json::type_error::create(302, "size out of range", &record.at("size"));
    const auto state = integerValue<std::uint8_t>(record.at("state"));
    const auto pinstate = integerValue<std::uint8_t>(record.at("pinstate"));
    return {std::move(path),
            std::move(etag),
            std::move(fileid),
            size,
            static_cast<Constants::States>(state),
            static_cast<Constants::PinStates>(pinstate)};
}

PlaceHolderAttributes PlaceHolderAttributes::fromData(std::filesystem::path path, const std::vector<std::uint8_t> &data,
                                                      std::nothrow_t, std::string *errorText)
{
    try {
        // Passes a copy of path, not a move: the catch block still needs it for the empty record.
        return fromData(path, data);
    } catch (const nlohmann::json::exception &e) {
        if (errorText)
            *errorText = e.what();
        return PlaceHolderAttributes(std::move(path));
    }
}

std::optional<PlaceHolderAttributes> PlaceHolderAttributes::fromAttributes(const std::filesystem::path &path)
{
    const auto value = Xattr::CPP::getxattr(path, Constants::DataAttribute);
    if (!value)
        return std::nullopt;
    return fromData(path, std::vector<std::uint8_t>(value->begin(), value->end()));
}

std::optional<PlaceHolderAttributes> PlaceHolderAttributes::fromAttributes(const std::filesystem::path &path,
                                                                           std::nothrow_t, std::string *errorText)
{
    const auto value = Xattr::CPP::getxattr(path, Constants::DataAttribute);
    if (!value)
        return std::nullopt;
    return fromData(path, std::vector<std::uint8_t>(value->begin(), value->end()), std::nothrow, errorText);
}

std::int64_t PlaceHolderAttributes::realSize() const
{
    // The attribute wins over the file's own size: a text of "4096" gives 4096 without measuring
    // the file.
    if (const auto text = Xattr::CPP::getxattr(path, Constants::RealSizeAttribute))
        return std::stoll(*text);
    return static_cast<std::int64_t>(std::filesystem::file_size(path));
}

std::optional<std::int64_t> PlaceHolderAttributes::realSize(std::nothrow_t) const
{
    try {
        return realSize();
    } catch (const std::logic_error &) { // std::invalid_argument, std::out_of_range
        return std::nullopt;
    } catch (const std::filesystem::filesystem_error &) {
        return std::nullopt;
    }
}

bool PlaceHolderAttributes::validate() const
{
    if (!valid)
        return false;
    // A hydrated record passes with size 0 and fails with size 10. A dehydrated one may carry size
    // 10, but realSize() must be 0. Other states have no rule and pass.
    switch (state) {
    case Constants::States::Hydrated:
        return size == 0;
    case Constants::States::Dehydrated:
        return realSize() == 0;
    default:
        return true;
    }
}

bool PlaceHolderAttributes::validate(std::nothrow_t) const
{
    // An empty optional compares unequal to 0, so a size that cannot be determined gives false.
    // The cases left for validate() below do not reach realSize() and so cannot raise its
    // exceptions.
    if (valid && state == Constants::States::Dehydrated)
        return realSize(std::nothrow) == 0;
    return validate();
}

} // namespace Drasnel

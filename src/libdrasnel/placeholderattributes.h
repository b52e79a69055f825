#pragma once

#include "constants.h"
#include "drasnellib.h"

#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace Drasnel {

// The placeholder record of one file, kept as MessagePack in its "user.drasnel.data"
// attribute. The FUSE helper reads and writes the same bytes, so toData() is a byte-exact
// contract with it.
//
// Decoding raises the JSON library's exceptions (parse_error, type_error, out_of_range) for
// bytes that are not a record. The attribute can be written by any local process: callers
// that must not stop on such bytes use the std::nothrow overloads, which give a record that
// is not valid instead.
class DRASNEL_EXPORT PlaceHolderAttributes
{
public:
    PlaceHolderAttributes(std::filesystem::path path, std::string etag, std::string fileid, std::uint64_t size,
                          Constants::States state, Constants::PinStates pinstate);

    // A dehydrated placeholder whose pin state is inherited.
    static PlaceHolderAttributes create(std::filesystem::path path, std::string etag, std::string fileid,
                                        std::uint64_t size);

    std::vector<std::uint8_t> toData() const;

    // Empty bytes give the empty record (not valid) for the path.
    static PlaceHolderAttributes fromData(std::filesystem::path path, const std::vector<std::uint8_t> &data);
    // As above, but bytes that cannot be decoded give the empty record as well; the reason goes
    // to errorText when one is given.
    static PlaceHolderAttributes fromData(std::filesystem::path path, const std::vector<std::uint8_t> &data,
                                          std::nothrow_t, std::string *errorText = nullptr);

    // No value when the attribute cannot be read.
    static std::optional<PlaceHolderAttributes> fromAttributes(const std::filesystem::path &path);
    static std::optional<PlaceHolderAttributes> fromAttributes(const std::filesystem::path &path, std::nothrow_t,
                                                               std::string *errorText = nullptr);

    // The size of the content on disk: "user.drasnel.realsize" when present, else the size of
    // the file. Raises std::invalid_argument or std::out_of_range for an unreadable real-size
    // text and std::filesystem::filesystem_error when there is no regular file to measure.
    std::int64_t realSize() const;
    std::optional<std::int64_t> realSize(std::nothrow_t) const;

    // Whether state and sizes agree: a hydrated record stands for no size of its own, a
    // dehydrated one has no content on disk. Raises what realSize() raises.
    bool validate() const;
    // A record whose real size cannot be determined fails.
    bool validate(std::nothrow_t) const;

    bool isOk() const { return valid; }
    explicit operator bool() const { return valid; }

    std::filesystem::path path; // never stored in the attribute
    std::string etag;
    std::string fileid;
    std::uint64_t size = 0; // the server's size while dehydrated; 0 once hydrated
    Constants::States state = Constants::States::Hydrated;
    Constants::PinStates pinstate = Constants::PinStates::Inherited;
    bool valid = false;

private:
    explicit PlaceHolderAttributes(std::filesystem::path path);
};

} // namespace Drasnel

#pragma once

#include "drasnellib.h"

#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace Drasnel {

// The claim of a sync root, kept as MessagePack in the root's "user.drasnel.registration"
// attribute. The owner is opaque text, compared byte for byte. A registration is usable
// exactly when its error is empty.
//
// Decoding raises the JSON library's exceptions for bytes that are not a registration; the
// std::nothrow overloads give a registration with an error text instead, which counts as
// unusable like any other.
class DRASNEL_EXPORT Registration
{
public:
    explicit Registration(std::filesystem::path path);
    Registration(std::filesystem::path path, std::string owner);

    std::vector<std::uint8_t> toData() const;

    static Registration fromData(std::filesystem::path path, const std::vector<std::uint8_t> &data);
    static Registration fromData(std::filesystem::path path, const std::vector<std::uint8_t> &data, std::nothrow_t);
    static Registration fromAttributes(const std::filesystem::path &path);
    static Registration fromAttributes(const std::filesystem::path &path, std::nothrow_t);

    // Claims path for owner unless another owner holds it; the result carries the reason when
    // the claim failed. Claiming again for the same owner rewrites the claim. Of two owners
    // claiming an unclaimed root at once, one wins; a claim that cannot be read is not replaced.
    static Registration registerFilesystem(const std::filesystem::path &path, const std::string &owner);
    // As above; a registration that cannot be decoded is unusable and is replaced by the claim.
    static Registration registerFilesystem(const std::filesystem::path &path, const std::string &owner, std::nothrow_t);
    // Removes the claim of registration's path when registration's owner holds it.
    static bool unregisterFilesystem(const Registration &registration);

    const std::string &owner() const { return _owner; }
    const std::string &error() const { return _error; }
    bool isOk() const { return _error.empty(); }
    explicit operator bool() const { return isOk(); }

    std::filesystem::path path;
    std::int32_t version = 0;

private:
    static Registration withError(std::filesystem::path path, std::string error);
    template<typename Read>
    static Registration claim(const std::filesystem::path &path, const std::string &owner, Read read);

    std::string _owner;
    std::string _error;
};

} // namespace Drasnel

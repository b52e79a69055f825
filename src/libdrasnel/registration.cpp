/*
 * Claims a sync root for one owner by writing a small MessagePack record into an extended
 * attribute, and reads or removes that claim. Both registerFilesystem() overloads run the same
 * claim() loop and differ in the reader they pass in, which decides whether undecodable bytes
 * raise or come back as an error text. Outcomes travel in the returned object: an empty error text
 * means success, so a failed claim is an ordinary Registration that carries a message.
 */
#include "registration.h"

#include "constants.h"
#include "msgpackdecoder_p.h"
#include "xattr.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <iostream>

#include <sys/xattr.h>

namespace Drasnel {

namespace {

// claim() compares against this text to tell an unclaimed root from a claim it cannot use, so
// fromAttributes() and claim() must share the one constant.
const char noRegistration[] = "No registration info found";

} // namespace

Registration::Registration(std::filesystem::path path)
    : path(std::move(path))
{ }

Registration::Registration(std::filesystem::path path, std::string owner)
    : path(std::move(path))
    , _owner(std::move(owner))
{ }

Registration Registration::withError(std::filesystem::path path, std::string error)
{
    Registration registration(std::move(path));
    registration._error = std::move(error);
    return registration;
}

std::vector<std::uint8_t> Registration::toData() const
{
    const nlohmann::json record = {
            {"owner", _owner},
            {"version", version},
    };
    return nlohmann::json::to_msgpack(record);
}

Registration Registration::fromData(std::filesystem::path path, const std::vector<std::uint8_t> &data)
{
    // An attribute that exists but holds no bytes gets a different text from a missing one, so
    // claim() does not take the root for unclaimed.
    if (data.empty())
        return withError(std::move(path), "Invalid path");
    const nlohmann::json record = decodeMsgPack(data);
    Registration registration(std::move(path), record.at("owner").get<std::string>());
    registration.version = integerValue<std::int32_t>(record.at("version"));
    return registration;
}

Registration Registration::fromData(std::filesystem::path path, const std::vector<std::uint8_t> &data, std::nothrow_t)
{
    try {
        // path is copied here because the catch block still needs it.
        return fromData(path, data);
    } catch (const nlohmann::json::exception &e) {
        return withError(std::move(path), std::string("Invalid registration info: ") + e.what());
    }
}

Registration Registration::fromAttributes(const std::filesystem::path &path)
{
    const auto value = Xattr::CPP::getxattr(path, Constants::RegistrationAttribute);
    if (!value)
        return withError(path, noRegistration);
    return fromData(path, std::vector<std::uint8_t>(value->begin(), value->end()));
}

Registration Registration::fromAttributes(const std::filesystem::path &path, std::nothrow_t)
{
    const auto value = Xattr::CPP::getxattr(path, Constants::RegistrationAttribute);
    if (!value)
        return withError(path, noRegistration);
    return fromData(path, std::vector<std::uint8_t>(value->begin(), value->end()), std::nothrow);
}

template<typename Read>
Registration Registration::claim(const std::filesystem::path &path, const std::string &owner, Read read)
{
    // The claim is made with XATTR_CREATE: of two owners that both found the root unclaimed,
    // only one can write it. A root claimed or released in between is looked at again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The state is read anew on each attempt, since a previous write may have failed just
        // because that state had changed.
        const Registration current = read();
        if (current.isOk() && current._owner != owner) {
            // The result keeps the other owner's name and version, so the caller can see who holds
            // the path as well as the message.
            Registration taken = current;
            taken._error
                    = "Failed to register Drasnel. The path '" + path.string() + "' is owned by: " + current._owner;
            return taken;
        }
        // Only a missing attribute reads as "no registration"; an unreadable one is there as well
        // and must not be overwritten blindly.
        const bool unclaimed = !current.isOk() && current._error == noRegistration;
        Registration registration(path, owner);
        const auto data = registration.toData();
        // The flag repeats what was just read: CREATE fails with EEXIST if someone claimed the
        // root meanwhile, REPLACE fails with ENODATA if the claim has gone.
        const int flags = unclaimed ? XATTR_CREATE : XATTR_REPLACE;
        const int rc = Xattr::setxattr(path, Constants::RegistrationAttribute, data.data(), data.size(), flags);
        if (rc == 0)
            return registration;
        // These two errors mean that the read is outdated, so another round can succeed. Any other
        // error, such as missing permission, would come back the same, so the loop ends.
        if (rc != -EEXIST && rc != -ENODATA)
            break;
    }
    Registration failed(path, owner);
    failed._error = "Failed to register Drasnel";
    return failed;
}

Registration Registration::registerFilesystem(const std::filesystem::path &path, const std::string &owner)
{
    return claim(path, owner, [&path] { return fromAttributes(path); });
}

Registration Registration::registerFilesystem(const std::filesystem::path &path, const std::string &owner,
                                              std::nothrow_t)
{
    return claim(path, owner, [&path] { return fromAttributes(path, std::nothrow); });
}

// Reads the attribute again and does not rely on the object passed in, which may be older than the
// claim now on disk.
bool Registration::unregisterFilesystem(const Registration &registration)
{
    // Another owner's claim stays, and so does one that cannot be read as anybody's.
    const Registration current = fromAttributes(registration.path, std::nothrow);
    if (current.isOk() && current._owner == registration._owner
        && Xattr::removexattr(registration.path, Constants::RegistrationAttribute) == 0)
        return true;
    std::cerr << "Failed to unregister Drasnel" << std::endl;
    return false;
}

} // namespace Drasnel

#include "registration.h"

#include "constants.h"
#include "msgpackdecoder_p.h"
#include "xattr.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace Drasnel {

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
        return fromData(path, data);
    } catch (const nlohmann::json::exception &e) {
        return withError(std::move(path), std::string("Invalid registration info: ") + e.what());
    }
}

Registration Registration::fromAttributes(const std::filesystem::path &path)
{
    const auto value = Xattr::CPP::getxattr(path, Constants::RegistrationAttribute);
    if (!value)
        return withError(path, "No registration info found");
    return fromData(path, std::vector<std::uint8_t>(value->begin(), value->end()));
}

Registration Registration::fromAttributes(const std::filesystem::path &path, std::nothrow_t)
{
    const auto value = Xattr::CPP::getxattr(path, Constants::RegistrationAttribute);
    if (!value)
        return withError(path, "No registration info found");
    return fromData(path, std::vector<std::uint8_t>(value->begin(), value->end()), std::nothrow);
}

Registration Registration::claim(const std::filesystem::path &path, const std::string &owner,
                                 const Registration &current)
{
    if (current.isOk() && current._owner != owner) {
        Registration taken = current;
        taken._error = "Failed to register Drasnel. The path '" + path.string() + "' is owned by: " + current._owner;
        return taken;
    }
    Registration registration(path, owner);
    const auto data = registration.toData();
    if (Xattr::setxattr(path, Constants::RegistrationAttribute, data.data(), data.size(), 0) != 0)
        registration._error = "Failed to register Drasnel";
    return registration;
}

Registration Registration::registerFilesystem(const std::filesystem::path &path, const std::string &owner)
{
    return claim(path, owner, fromAttributes(path));
}

Registration Registration::registerFilesystem(const std::filesystem::path &path, const std::string &owner,
                                              std::nothrow_t)
{
    return claim(path, owner, fromAttributes(path, std::nothrow));
}

bool Registration::unregisterFilesystem(const Registration &registration)
{
    if (Xattr::removexattr(registration.path, Constants::RegistrationAttribute) == 0)
        return true;
    std::cerr << "Failed to unregister Drasnel" << std::endl;
    return false;
}

} // namespace Drasnel

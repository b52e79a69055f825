#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace DrasnelHelper {

// The command line the sync client starts the helper with:
//     drasnel [-d] -f -i <config> -o <owner> -s <socket> <folder>
struct Options
{
    bool debug = false; // -d: log every FUSE request
    bool foreground = false; // -f: stay attached (the client always passes it)
    std::string configFile; // -i: may be empty when the client found no configuration
    std::string owner; // -o: the owner that must have claimed the folder
    std::string socketPath; // -s: the client's socket, through which hydrations are requested
    std::filesystem::path folder; // the sync root to mount over
};

// What the configuration file may set. Unknown keys are ignored so that newer files work.
struct Config
{
    // How long a reader waits for the client to hydrate a placeholder.
    int hydrationTimeoutSeconds = 300;
};

// Parses argv; on failure returns no value and sets error to a one-line reason.
std::optional<Options> parseOptions(int argc, char *argv[], std::string *error);

// An empty file name gives the defaults. The file must hold one JSON object.
std::optional<Config> readConfig(const std::string &fileName, std::string *error);

inline constexpr char usage[] = "usage: drasnel [-d] -f -i <config> -o <owner> -s <socket> <folder>";

} // namespace DrasnelHelper

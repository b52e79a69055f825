/*
 * Turns the command line into Options and the JSON configuration file into Config. Both functions
 * report bad input alike, with an empty optional and a text in error, and leave error untouched on
 * success. The command line comes first, because -i names the file to read.
 */
#include "options.h"

#include <nlohmann/json.hpp>

#include <fstream>

#include <unistd.h>

namespace DrasnelHelper {

std::optional<Options> parseOptions(int argc, char *argv[], std::string *error)
{
    Options options;
    bool haveConfig = false;
    bool haveOwner = false;
    bool haveSocket = false;
    // '+': stop at the first operand, so that a folder named like an option stays the folder
    // when it comes last; ':': report a missing argument apart from an unknown option.
    opterr = 0;
    optind = 1;
    int option;
    while ((option = ::getopt(argc, argv, "+:dfi:o:s:")) != -1) {
        switch (option) {
        case 'd':
            options.debug = true;
            break;
        case 'f':
            options.foreground = true;
            break;
        case 'i':
            options.configFile = optarg;
            haveConfig = true;
            break;
        case 'o':
            options.owner = optarg;
            haveOwner = true;
            break;
        case 's':
            options.socketPath = optarg;
            haveSocket = true;
            break;
        case ':':
            *error = std::string("option -") + char(optopt) + " needs an argument";
            return std::nullopt;
        default:
            *error = std::string("unknown option -") + char(optopt);
            return std::nullopt;
        }
    }
    // Flags record what was given, since an empty value differs from a missing option: -i ""
    // passes and later yields the defaults, while leaving out -i is refused.
    if (!haveConfig || !haveOwner || !haveSocket) {
        *error = "the options -i, -o and -s are required";
        return std::nullopt;
    }
    if (options.owner.empty()) {
        *error = "the owner must not be empty";
        return std::nullopt;
    }
    // optind is now the index of the first operand. For "drasnel -f -i c -o me -s sock dir" argc
    // is 9 and optind 8, which leaves exactly one.
    if (argc - optind != 1) {
        *error = "exactly one folder is required";
        return std::nullopt;
    }
    options.folder = argv[optind];
    return options;
}

std::optional<Config> readConfig(const std::string &fileName, std::string *error)
{
    Config config;
    if (fileName.empty())
        return config;
    std::ifstream file(fileName);
    if (!file) {
        *error = "cannot read the configuration file " + fileName;
        return std::nullopt;
    }
    // Parsing does not throw; broken JSON gives a discarded value, which fails the object test
    // below.
    const auto json = nlohmann::json::parse(file, nullptr, false);
    if (!json.is_object()) {
        *error = "the configuration file " + fileName + " does not hold a JSON object";
        return std::nullopt;
    }
    if (const auto it = json.find("hydrationTimeoutSeconds"); it != json.end()) {
        // The type test comes first, so get() sees integers only; 300.0 and "300" are refused. The
        // upper bound also makes the later conversion to int lossless.
        if (!it->is_number_integer() || it->get<long long>() <= 0 || it->get<long long>() > 86400) {
            *error = "hydrationTimeoutSeconds must be a whole number of seconds from 1 to 86400";
            return std::nullopt;
        }
        config.hydrationTimeoutSeconds = it->get<int>();
    }
    return config;
}

} // namespace DrasnelHelper

// drasnel: the FUSE helper of the placeholder-attribute virtual-file mode. The sync client
// claims a sync root and starts the helper on it; the helper mounts itself over the folder
// and serves its files and placeholder records until it is told to end (SIGTERM, SIGINT or
// SIGHUP), then unmounts.

#include "helperlog.h"
#include "options.h"
#include "placeholderfs.h"
#include "registration.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace DrasnelHelper;

namespace {

int fail(const std::string &message)
{
    Log::warning(message);
    return 1;
}

// Serves the folder until the session ends; returns the exit status.
int serve(const fs::path &folder, const Options &options, PlaceholderFs &fileSystem, const char *programName)
{
    std::vector<std::string> arguments = {programName, "-o", "fsname=drasnel,subtype=drasnel,default_permissions"};
    if (options.debug)
        arguments.push_back("-d");
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());

    fuse *session = fuse_new(&args, &PlaceholderFs::operations(), sizeof(fuse_operations), &fileSystem);
    // The library may have grown the list on the heap; the session keeps copies of its own.
    fuse_opt_free_args(&args);
    if (!session)
        return fail("cannot set up the file system");
    // Before the mount: an end asked for while mounting (the client's end, for one) must still
    // unmount, not kill the helper over a mount nobody serves.
    if (fuse_set_signal_handlers(fuse_get_session(session)) != 0) {
        fuse_destroy(session);
        return fail("cannot install the signal handlers");
    }
    if (fuse_mount(session, folder.c_str()) != 0) {
        fuse_remove_signal_handlers(fuse_get_session(session));
        fuse_destroy(session);
        return fail("cannot mount " + folder.string());
    }
    if (!options.foreground)
        fuse_daemonize(0);
    Log::info("serving " + folder.string());
    fuse_loop_config *loopConfig = fuse_loop_cfg_create();
    const int rc = fuse_loop_mt(session, loopConfig);
    fuse_loop_cfg_destroy(loopConfig);
    // The library reports an end by signal as the signal's number: that is the asked-for end.
    const int status = rc == 0 || rc == SIGTERM || rc == SIGINT || rc == SIGHUP ? 0 : 1;
    fuse_remove_signal_handlers(fuse_get_session(session));
    fuse_unmount(session);
    fuse_destroy(session);
    Log::info("unmounted " + folder.string());
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    std::string error;
    const auto options = parseOptions(argc, argv, &error);
    if (!options) {
        std::cerr << "drasnel: " << error << '\n' << usage << std::endl;
        return 2;
    }
    Log::setDebugEnabled(options->debug);

    const auto config = readConfig(options->configFile, &error);
    if (!config)
        return fail(error);

    std::error_code ec;
    const fs::path folder = fs::canonical(options->folder, ec);
    if (ec || !fs::is_directory(folder, ec))
        return fail(options->folder.string() + " is not a folder");

    // Only a folder that this owner has claimed is served, so that two clients never serve
    // one folder.
    const auto registration = Drasnel::Registration::fromAttributes(folder, std::nothrow);
    if (!registration)
        return fail(folder.string() + " is not claimed: " + registration.error());
    if (registration.owner() != options->owner)
        return fail(folder.string() + " is claimed by " + registration.owner() + ", not by " + options->owner);

    // The log goes to the client's error output, which may close before the helper ends: a
    // write there must fail, not end the helper with the mount left unserved over the folder.
    ::signal(SIGPIPE, SIG_IGN);
    // Modes of new files arrive with the caller's umask applied; do not apply ours on top.
    ::umask(0);
    // Opened before the mount, so that the folder underneath stays reachable.
    const int rootFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return fail("cannot open " + folder.string());
    PlaceholderFs fileSystem(rootFd, createHydrationRequester(options->socketPath, folder, *config));
    return serve(folder, *options, fileSystem, argv[0]);
}

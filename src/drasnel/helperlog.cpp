#include "helperlog.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace DrasnelHelper::Log {

namespace {

std::atomic<bool> s_debug = false;

void write(std::string_view level, std::string_view message)
{
    // One write per line, so that lines of FUSE worker threads do not interleave.
    std::string line = "drasnel[" + std::string(level) + "] " + std::string(message) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void setDebugEnabled(bool enabled)
{
    s_debug = enabled;
}

bool debugEnabled()
{
    return s_debug;
}

void debug(std::string_view message)
{
    if (s_debug)
        write("debug", message);
}

void info(std::string_view message)
{
    write("info", message);
}

void warning(std::string_view message)
{
    write("warning", message);
}

} // namespace DrasnelHelper::Log

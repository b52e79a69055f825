#pragma once

#include <string_view>

// The helper's own messages, one line each on standard error (the sync client forwards them to
// its own standard error). Debug lines appear only with -d.
namespace DrasnelHelper::Log {

void setDebugEnabled(bool enabled);
bool debugEnabled();

void debug(std::string_view message);
void info(std::string_view message);
void warning(std::string_view message);

} // namespace DrasnelHelper::Log

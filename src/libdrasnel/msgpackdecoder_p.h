#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace Drasnel {

// Decodes exactly one MessagePack value, the whole input; raises the JSON library's
// parse_error for malformed or trailing bytes. The value may be nested only a few levels
// deep: the library's reader recurses once per level, and an attribute of a few kilobytes of
// nested arrays would otherwise overflow the stack of whichever thread reads it.
nlohmann::json decodeMsgPack(const std::vector<std::uint8_t> &bytes);

} // namespace Drasnel

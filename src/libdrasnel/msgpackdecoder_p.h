#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <vector>

namespace Drasnel {

// Decodes exactly one MessagePack value, the whole input; raises the JSON library's
// parse_error for malformed or trailing bytes. The value may be nested only a few levels
// deep: the library's reader recurses once per level, and an attribute of a few kilobytes of
// nested arrays would otherwise overflow the stack of whichever thread reads it.
nlohmann::json decodeMsgPack(const std::vector<std::uint8_t> &bytes);

// The value as an integer of type T. A floating-point value is taken as before, but raises the
// JSON library's type_error when it is not finite or out of T's range: converting it would be
// undefined.
template<typename T>
T integerValue(const nlohmann::json &value)
{
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!(number >= double(std::numeric_limits<T>::min()) && number < double(std::numeric_limits<T>::max())))
            throw nlohmann::json::type_error::create(302, "number out of range", &value);
    }
    return value.get<T>();
}

} // namespace Drasnel

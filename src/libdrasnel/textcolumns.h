#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Column padding for the stat tool's table. Widths are display columns: a wide character or
// an emoji (East Asian width W or F) counts two, as terminals draw them.
namespace Drasnel::TextColumns {

std::size_t displayWidth(std::string_view utf8);

// Text longer than the width is returned whole.
std::string alignLeft(std::string_view text, std::size_t width);
std::string alignRight(std::string_view text, std::size_t width);
// An odd padding puts the extra space on the right.
std::string alignCenter(std::string_view text, std::size_t width);

} // namespace Drasnel::TextColumns

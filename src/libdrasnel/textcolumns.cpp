/*
 * Pads UTF-8 text to a number of terminal columns. The three align functions measure the text with
 * displayWidth() and add the missing spaces on one side or both. displayWidth() decodes one code
 * point at a time and asks isWide() whether it takes two columns.
 */
#include "textcolumns.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace Drasnel::TextColumns {

namespace {

// Code points drawn two columns wide (East Asian width W or F), sorted.
constexpr std::pair<char32_t, char32_t> wideRanges[] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
        {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
        {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
        {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
        {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
        {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
        {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
        {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
        {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
        {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
        {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F64F},
        {0x1F680, 0x1F6FF}, {0x1F900, 0x1FAFF}, {0x20000, 0x3FFFD},
};

bool isWide(char32_t c)
{
    // Finds the first range that starts after c, so the one before it is the only range that can
    // hold c; this relies on the table being sorted without overlaps. For 0x231C the search stops
    // at 0x2329, and the range before ends at 0x231B, so it is narrow. Below 0x1100 there is no
    // earlier range.
    const auto it = std::upper_bound(std::begin(wideRanges), std::end(wideRanges), c,
                                     [](char32_t value, const auto &range) { return value < range.first; });
    return it != std::begin(wideRanges) && c <= std::prev(it)->second;
}

std::string spaces(std::size_t count)
{
    return std::string(count, ' ');
}

} // namespace

std::size_t displayWidth(std::string_view utf8)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The high bits of the first byte give the length of the sequence; 0 marks a byte that
        // cannot start one, such as a stray continuation byte.
        const std::size_t length = lead < 0x80 ? 1
                : (lead >> 5) == 0x6           ? 2
                : (lead >> 4) == 0xE           ? 3
                : (lead >> 3) == 0x1E          ? 4
                                               : 0;
        if (length == 0 || i + length > utf8.size()) {
            // Not UTF-8: one column per byte, as a terminal shows a replacement character.
            ++width;
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the first byte, and each further byte adds six. E6 97
        // A5 gives 0x6, then 0x197, then 0x65E5, which lies in 0x4E00 to 0x9FFF and so counts two
        // columns.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        width += isWide(c) ? 2 : 1;
        i += length;
    }
    return width;
}

std::string alignLeft(std::string_view text, std::size_t width)
{
    const std::size_t used = displayWidth(text);
    return std::string(text) + spaces(used < width ? width - used : 0);
}

std::string alignRight(std::string_view text, std::size_t width)
{
    const std::size_t used = displayWidth(text);
    return spaces(used < width ? width - used : 0) + std::string(text);
}

std::string alignCenter(std::string_view text, std::size_t width)
{
    const std::size_t used = displayWidth(text);
    const std::size_t padding = used < width ? width - used : 0;
    // With 5 columns to fill, 2 go to the left and 3 to the right.
    return spaces(padding / 2) + std::string(text) + spaces(padding - padding / 2);
}

} // namespace Drasnel::TextColumns

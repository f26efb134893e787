// Where a GBK character ends, for the console's own sources (the dialogue's
// cuts and the Windows console's output pieces).
#pragma once

#include <cstddef>
#include <string_view>

namespace console {

// A GBK character is a lead byte 0x81-0xFE with a trail byte 0x40-0xFE
// (not 0x7F); every other byte stands alone.  The length of the character
// that starts at `at`.
inline std::size_t gbk_char_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x81 || lead > 0xFE || at + 1 >= text.size()) return 1;
    const auto trail = static_cast<unsigned char>(text[at + 1]);
    return (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) ? 2 : 1;
}

}  // namespace console

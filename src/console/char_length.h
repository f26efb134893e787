// Where a character ends, in GBK and in UTF-8, for the console's own sources
// (the dialogue's cuts, the conversions, the Windows console's output
// pieces).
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

// The length of the UTF-8 sequence a lead byte starts: 1 for ASCII and for
// a byte that starts none.
inline std::size_t utf8_lead_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// The length of the UTF-8 character, or of the broken sequence, that starts
// `bytes` (not empty): at least 1, and never past a byte that cannot
// continue it.  Whether a whole sequence encodes a character is left to the
// converter.
inline std::size_t utf8_sequence_length(std::string_view bytes) {
    const std::size_t length = utf8_lead_length(static_cast<unsigned char>(bytes[0]));
    for (std::size_t i = 1; i < length; ++i) {
        if (i == bytes.size() || (static_cast<unsigned char>(bytes[i]) & 0xC0U) != 0x80U) return i;
    }
    return length;
}

}  // namespace console

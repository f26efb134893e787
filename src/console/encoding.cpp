// The parts of the conversions that need no platform: UTF-8 validation, and
// the strict forms, each the platform's loop with its replacement.

#include "console/encoding.h"

namespace console::encoding {
namespace {

// A position past the end counts as no continuation, so a sequence cut off by the end of the input
// is refused without reading beyond it.
bool continues(std::string_view bytes, std::size_t at) {
    return at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0U) == 0x80U;
}

// Length of the valid UTF-8 character at `at`, or 0 when none starts there.
std::size_t utf8_character(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    char32_t code_point = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms, so the overlong
    // test below need not look at length 2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07U;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!continues(bytes, at + i)) return 0;
        code_point = (code_point << 6U) | (static_cast<unsigned char>(bytes[at + i]) & 0x3FU);
    }
    // The lead byte alone cannot rule these out: E0 9F BF decodes to 0x7FF, which fits in two
    // bytes, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
    const bool overlong = (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (overlong || surrogate || code_point > 0x10FFFF) return 0;
    return length;
}

}  // namespace

// Steps by whole characters, so the result never falls inside one: 'a' followed by E4 BD gives 1.
std::size_t valid_utf8_prefix(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = utf8_character(bytes, at);
        if (length == 0) break;
        at += length;
    }
    return at;
}

Decoded gbk_to_utf8(std::string_view gbk) {
    Converted converted = convert_gbk_to_utf8(gbk, kReplacementCharacter);
    return {std::move(converted.text), converted.complete()};
}

// Only the failure record matters here, so the replacement is empty and the converted text is
// dropped.
bool is_gbk(std::string_view bytes) { return is_ascii(bytes) || convert_gbk_to_utf8(bytes, "").complete(); }

// With kStop the text holds just what precedes the failure.
Encoded utf8_to_gbk(std::string_view utf8) {
    Converted converted = convert_utf8_to_gbk(utf8, kStop);
    return {std::move(converted.text), converted.failed_at, converted.failed_length};
}

std::string utf8_to_gbk_replacing(std::string_view utf8) { return convert_utf8_to_gbk(utf8, "?").text; }

}  // namespace console::encoding

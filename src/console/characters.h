// The classes of single bytes the program's rules name, the same for GBK,
// UTF-8 and ASCII (none of them uses these bytes inside a character).
#pragma once

namespace console {

// White space as the dialogue's reads take it between words and numbers:
// a word can never hold one.
constexpr bool is_white(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A C0 control or DEL: a byte a terminal would obey rather than show.
constexpr bool is_control(int c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace console

// The classes of single bytes the program's rules name, the same for GBK,
// UTF-8 and ASCII (none of them uses the bytes below 0x80 inside a
// character).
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

// A byte a terminal obeys when it stands alone (outside a GBK character):
// a C0 control, DEL, or C1 (0x80-0x9F, which an 8-bit terminal takes as
// ESC sequences: 0x9B is CSI).
constexpr bool is_terminal_control(unsigned char byte) { return is_control(byte) || (byte >= 0x80 && byte <= 0x9F); }

}  // namespace console

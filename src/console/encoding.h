// Strict conversions between GBK, the text of the records, and UTF-8, the
// text of most files and terminals elsewhere.
//
// The terminal's conversions put a '?' for what they cannot convert, since a
// screen must go on.  These say what could not be converted instead, so that
// an import can refuse a character the records cannot hold and an export can
// warn about bytes that are not GBK.  Both platforms agree on what GBK is:
// the characters of the GBK code page, without its user-defined areas
// (encoding_posix.cpp: iconv; encoding_windows.cpp: code page 936).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace console::encoding {

struct Decoded {
    std::string utf8;
    bool valid = true;  // false when some byte was not part of a GBK character
};

// GBK as UTF-8.  Each byte that is not part of a GBK character becomes
// U+FFFD, and the result says so.
Decoded gbk_to_utf8(std::string_view gbk);

// True when every byte is ASCII, which GBK and UTF-8 write alike: such a
// text needs no conversion (most book numbers, dates and usernames).
inline bool is_ascii(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// True when every byte is part of a GBK character (ASCII included).
bool is_gbk(std::string_view bytes);

// Length of the longest start of `bytes` that is valid UTF-8: no broken,
// overlong or cut-off sequence, no surrogate, nothing past U+10FFFF.
std::size_t valid_utf8_prefix(std::string_view bytes);
inline bool is_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

struct Encoded {
    std::string gbk;
    // Where the first character GBK cannot hold starts in the input, and its
    // length (an invalid UTF-8 sequence counts as such a character); a
    // length of 0 means every character was converted.
    std::size_t failed_at = 0;
    std::size_t failed_length = 0;
    bool ok() const { return failed_length == 0; }
};

// UTF-8 as GBK, up to the first character GBK has no bytes for.
Encoded utf8_to_gbk(std::string_view utf8);

// For showing text only: UTF-8 as GBK with '?' for each character GBK
// cannot hold.
std::string utf8_to_gbk_replacing(std::string_view utf8);

}  // namespace console::encoding

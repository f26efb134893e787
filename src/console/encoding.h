// The conversions between GBK, the text of the records, and UTF-8, the text
// of most files and terminals elsewhere.
//
// Each direction is one loop per platform (encoding_posix.cpp: iconv;
// encoding_windows.cpp: code page 936), and the caller says what a
// character it cannot convert becomes: the terminal's conversions put a
// '?' there, since a screen must go on; an export puts U+FFFD and warns; an
// import stops at it, to refuse the character by name.  Both platforms
// agree on what GBK is: the characters of the GBK code page, without its
// user-defined areas, each of which converts back to the same bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace console::encoding {

// What a UTF-8 file may start with to say that it is UTF-8 (Excel and WPS
// take a CSV file for UTF-8 only with it).
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// What a character that cannot be converted becomes: these bytes in its
// place, or, with kStop, the end of the conversion.
using Replacement = std::optional<std::string_view>;
inline constexpr Replacement kStop = std::nullopt;

// Whether a UTF-8 sequence that the input ends inside is converted (as a
// character that cannot be, at the end of the text) or left for more input
// to finish (the terminal reads in pieces).
enum class CutOffEnd { converted, left };

struct Converted {
    std::string text;
    std::size_t taken = 0;  // bytes of the input converted or replaced
    // Where the first character that could not be converted starts in the
    // input, and its length: a byte that starts no GBK character, a
    // character GBK has no bytes for, or a broken UTF-8 sequence (as far as
    // it goes).  A length of 0: every character was converted.
    std::size_t failed_at = 0;
    std::size_t failed_length = 0;
    bool complete() const { return failed_length == 0; }
};

// GBK as UTF-8; each byte that starts no GBK character is replaced on its
// own (the next one is looked at afresh).
Converted convert_gbk_to_utf8(std::string_view gbk, std::string_view replacement);

// UTF-8 as GBK.
Converted convert_utf8_to_gbk(std::string_view utf8, Replacement replacement,
                              CutOffEnd cut_off_end = CutOffEnd::converted);

// GB18030, the character set Chinese spreadsheets save text in (GBK is a
// part of it), as UTF-8; each byte that starts no GB18030 character is
// replaced on its own.
Converted convert_gb18030_to_utf8(std::string_view gb18030, Replacement replacement);

// --- The strict forms ------------------------------------------------------------

struct Decoded {
    std::string utf8;
    bool valid = true;  // false when some byte was not part of a GBK character
};

// GBK as UTF-8, U+FFFD for each byte that is not part of a GBK character,
// and the result says so.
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
// cannot hold and each broken sequence.
std::string utf8_to_gbk_replacing(std::string_view utf8);

}  // namespace console::encoding

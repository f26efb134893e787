// The conversion loops through the system's code page 936, one character at
// a time.
//
// Code page 936 gives its user-defined areas private-use characters and
// turns a few pairs it does not define into a default character; GBK, as
// iconv on the other platforms has it, has neither.  So a GBK character is
// one that converts to a character outside the private-use area and back to
// the same bytes.

#include <windows.h>

#include "console/char_length.h"
#include "console/code_page_windows.h"
#include "console/encoding.h"

namespace console::encoding {
namespace {

// The character of one GBK sequence (one or two bytes), or false.
bool gbk_to_wide(std::string_view gbk, std::wstring& wide) {
    wchar_t place[2];
    const int length = MultiByteToWideChar(code_page::kGbk, MB_ERR_INVALID_CHARS, gbk.data(),
                                           static_cast<int>(gbk.size()), place, 2);
    if (length != 1 || code_page::private_use(place[0])) return false;
    std::string back;
    if (!code_page::wide_char_to_gbk(std::wstring_view(place, 1), back) || back != gbk) return false;
    wide.push_back(place[0]);
    return true;
}

// One valid UTF-8 character as GBK, appended; false when GBK has none.
bool utf8_char_to_gbk(std::string_view character, std::string& gbk) {
    wchar_t place[2];
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, character.data(),
                                          static_cast<int>(character.size()), place, 2);
    return units > 0 && code_page::wide_char_to_gbk(std::wstring_view(place, static_cast<std::size_t>(units)), gbk);
}

constexpr UINT kGb18030 = 54936;

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// The length of the GB18030 sequence at `at`: two bytes (a lead 0x81-0xFE
// and a trail 0x40-0xFE but 0x7F), four (lead, digit, lead, digit), or 1
// for a byte that starts none.
std::size_t gb18030_sequence_length(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const std::size_t left = bytes.size() - at;
    if (left < 2 || !in(byte(0), 0x81, 0xFE)) return 1;
    if (in(byte(1), 0x40, 0xFE) && byte(1) != 0x7F) return 2;
    if (left >= 4 && in(byte(1), 0x30, 0x39) && in(byte(2), 0x81, 0xFE) && in(byte(3), 0x30, 0x39)) return 4;
    return 1;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): where and how long, as Converted has them
void note_failure(Converted& converted, std::size_t at, std::size_t length) {
    if (!converted.complete()) return;
    converted.failed_at = at;
    converted.failed_length = length;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the text, then what replaces in it
Converted convert_gbk_to_utf8(std::string_view gbk, std::string_view replacement) {
    if (is_ascii(gbk)) return {std::string(gbk), gbk.size(), 0, 0};
    Converted converted;
    std::wstring wide;  // what converted since the last replacement
    const auto flush = [&] {
        converted.text += code_page::wide_to_utf8(wide);
        wide.clear();
    };
    std::size_t at = 0;
    while (at < gbk.size()) {
        const auto byte = static_cast<unsigned char>(gbk[at]);
        if (byte < 0x80) {
            wide.push_back(static_cast<wchar_t>(byte));
            ++at;
            continue;
        }
        const std::size_t length = gbk_char_length(gbk, at);
        if (gbk_to_wide(gbk.substr(at, length), wide)) {
            at += length;
            continue;
        }
        flush();
        note_failure(converted, at, 1);
        converted.text += replacement;
        ++at;
    }
    flush();
    converted.taken = at;
    return converted;
}

Converted convert_gb18030_to_utf8(std::string_view gb18030, Replacement replacement) {
    Converted converted;
    std::wstring wide;
    std::size_t at = 0;
    while (at < gb18030.size()) {
        const auto byte = static_cast<unsigned char>(gb18030[at]);
        if (byte < 0x80) {
            wide.push_back(static_cast<wchar_t>(byte));
            ++at;
            continue;
        }
        // GBK's characters as GBK has them (the euro sign 0x80 included);
        // the rest through code page 54936, which some systems lack (Wine):
        // there only GBK's part of GB18030 is read.
        const std::size_t gbk_length = gbk_char_length(gb18030, at);
        if (gbk_to_wide(gb18030.substr(at, gbk_length), wide)) {
            at += gbk_length;
            continue;
        }
        const std::size_t length = gb18030_sequence_length(gb18030, at);
        wchar_t place[2];
        const int units = length == 1 ? 0
                                      : MultiByteToWideChar(kGb18030, MB_ERR_INVALID_CHARS, gb18030.data() + at,
                                                            static_cast<int>(length), place, 2);
        if (units > 0) {
            wide.append(place, static_cast<std::size_t>(units));
            at += length;
            continue;
        }
        converted.text += code_page::wide_to_utf8(wide);
        wide.clear();
        note_failure(converted, at, 1);
        if (!replacement) break;
        converted.text += *replacement;
        ++at;
    }
    converted.text += code_page::wide_to_utf8(wide);
    converted.taken = at;
    return converted;
}

Converted convert_utf8_to_gbk(std::string_view utf8, Replacement replacement, CutOffEnd cut_off_end) {
    if (is_ascii(utf8)) return {std::string(utf8), utf8.size(), 0, 0};
    Converted converted;
    converted.text.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        const std::string_view rest = utf8.substr(at);
        const auto lead = static_cast<unsigned char>(rest[0]);
        if (lead < 0x80) {
            converted.text.push_back(static_cast<char>(lead));
            ++at;
            continue;
        }
        const std::size_t lead_length = utf8_lead_length(lead);
        std::size_t length = lead_length;  // a character GBK lacks
        if (valid_utf8_prefix(rest.substr(0, lead_length)) == lead_length) {
            if (utf8_char_to_gbk(rest.substr(0, lead_length), converted.text)) {
                at += lead_length;
                continue;
            }
        } else {
            length = utf8_sequence_length(rest);  // a broken sequence
            if (cut_off_end == CutOffEnd::left && length == rest.size() && length < lead_length) break;
        }
        note_failure(converted, at, length);
        if (!replacement) break;
        converted.text += *replacement;
        at += length;
    }
    converted.taken = at;
    return converted;
}

}  // namespace console::encoding

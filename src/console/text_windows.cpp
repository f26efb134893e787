// Character set conversions on Windows, through the system's own: code page
// 936 for GBK, CP_UTF8 for UTF-8, both by way of wide (UTF-16) text.  What
// cannot be converted becomes '?' as on POSIX: one for each broken UTF-8
// sequence, one for each byte that starts no GBK character.

#include <windows.h>

#include <string>

#include "console/char_length.h"
#include "console/code_page_windows.h"
#include "console/terminal.h"
#include "console/terminal_windows.h"

namespace console::terminal {
namespace {

using code_page::private_use;

// One GBK character as wide text; false when GBK has no such character.
bool gbk_char_to_wide(std::string_view gbk, std::wstring& wide) {
    wchar_t place[2];
    const int length = MultiByteToWideChar(code_page::kGbk, MB_ERR_INVALID_CHARS, gbk.data(),
                                           static_cast<int>(gbk.size()), place, 2);
    if (length <= 0 || private_use(place[0])) return false;
    wide.append(place, static_cast<std::size_t>(length));
    return true;
}

// One UTF-8 sequence as wide text; false when it encodes no character
// (overlong, a surrogate, past U+10FFFF, cut short).
bool utf8_sequence_to_wide(std::string_view utf8, std::wstring& wide) {
    wchar_t place[2];
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), place, 2);
    if (length <= 0) return false;
    wide.append(place, static_cast<std::size_t>(length));
    return true;
}

}  // namespace

namespace windows {

std::string wide_to_gbk(std::wstring_view wide) {
    std::string gbk;
    gbk.reserve(wide.size() * 2);
    std::size_t at = 0;
    while (at < wide.size()) {
        if (wide[at] < 0x80) {
            gbk.push_back(static_cast<char>(wide[at++]));
            continue;
        }
        const bool pair = at + 1 < wide.size() && wide[at] >= 0xD800 && wide[at] <= 0xDBFF &&
                          wide[at + 1] >= 0xDC00 && wide[at + 1] <= 0xDFFF;
        const std::size_t length = pair ? 2 : 1;
        if (!code_page::wide_char_to_gbk(wide.substr(at, length), gbk)) gbk.push_back('?');
        at += length;
    }
    return gbk;
}

}  // namespace windows

// Sequence by sequence, so that a broken one becomes one '?' and never
// takes the bytes after it along (the whole-text conversion of some
// systems does).
std::string utf8_to_gbk(std::string_view utf8, std::string& pending, bool at_end) {
    const std::string input = pending + std::string(utf8);
    pending.clear();
    std::string gbk;
    gbk.reserve(input.size());
    std::string_view rest(input);
    while (!rest.empty()) {
        const auto lead = static_cast<unsigned char>(rest[0]);
        if (lead < 0x80) {
            gbk.push_back(static_cast<char>(lead));
            rest.remove_prefix(1);
            continue;
        }
        const std::string_view sequence = rest.substr(0, utf8_sequence_length(rest));
        const bool cut = sequence.size() == rest.size() && sequence.size() < utf8_lead_length(lead);
        if (cut && !at_end) {
            pending.assign(sequence);  // the rest comes with the next read
            break;
        }
        std::wstring wide;
        if (utf8_sequence_to_wide(sequence, wide)) {
            gbk += windows::wide_to_gbk(wide);
        } else {
            gbk.push_back('?');
        }
        rest.remove_prefix(sequence.size());
    }
    return gbk;
}

std::string gbk_to_utf8(std::string_view gbk) {
    std::wstring wide;
    wide.reserve(gbk.size());
    std::size_t at = 0;
    while (at < gbk.size()) {
        const auto byte = static_cast<unsigned char>(gbk[at]);
        if (byte < 0x80) {
            wide.push_back(static_cast<wchar_t>(byte));
            ++at;
            continue;
        }
        const std::size_t length = gbk_char_length(gbk, at);
        if (gbk_char_to_wide(gbk.substr(at, length), wide)) {
            at += length;
        } else {
            // Not a character: this byte alone becomes '?', the next one is
            // looked at afresh.
            wide.push_back(L'?');
            ++at;
        }
    }
    return code_page::wide_to_utf8(wide);
}

}  // namespace console::terminal

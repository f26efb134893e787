// The strict conversions through the system's code page 936, one character
// at a time.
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

using code_page::private_use;
using code_page::wide_to_utf8;

constexpr wchar_t kReplacement = 0xFFFD;

// The character of one GBK sequence (one or two bytes), or false.
bool gbk_to_wide(std::string_view gbk, std::wstring& wide) {
    wchar_t place[2];
    const int length = MultiByteToWideChar(code_page::kGbk, MB_ERR_INVALID_CHARS, gbk.data(),
                                           static_cast<int>(gbk.size()), place, 2);
    if (length != 1 || private_use(place[0])) return false;
    std::string back;
    if (!code_page::wide_char_to_gbk(std::wstring_view(place, 1), back) || back != gbk) return false;
    wide.push_back(place[0]);
    return true;
}

std::wstring utf8_to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                            wide.data(), length);
    }
    return wide;
}

bool high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// How many UTF-8 bytes the character of `units` UTF-16 units starting with
// `first` takes.
std::size_t utf8_length(wchar_t first, std::size_t units) {
    if (units == 2) return 4;
    if (first < 0x80) return 1;
    if (first < 0x800) return 2;
    return 3;
}

}  // namespace

Decoded gbk_to_utf8(std::string_view gbk) {
    if (is_ascii(gbk)) return {std::string(gbk), true};
    Decoded decoded;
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
        if (gbk_to_wide(gbk.substr(at, length), wide)) {
            at += length;
            continue;
        }
        // The byte that starts no character stands for itself alone; the
        // next one is looked at afresh.
        wide.push_back(kReplacement);
        decoded.valid = false;
        ++at;
    }
    decoded.utf8 = wide_to_utf8(wide);
    return decoded;
}

Encoded utf8_to_gbk(std::string_view utf8) {
    Encoded encoded;
    const std::size_t valid = valid_utf8_prefix(utf8);
    const std::wstring wide = utf8_to_wide(utf8.substr(0, valid));
    std::size_t from = 0;  // where the current character starts in `utf8`
    std::size_t at = 0;
    while (at < wide.size()) {
        const std::size_t units = high_surrogate(wide[at]) && at + 1 < wide.size() ? 2 : 1;
        const std::size_t length = utf8_length(wide[at], units);
        if (wide[at] < 0x80) {
            encoded.gbk.push_back(static_cast<char>(wide[at]));
        } else if (!code_page::wide_char_to_gbk(std::wstring_view(wide).substr(at, units), encoded.gbk)) {
            encoded.failed_at = from;
            encoded.failed_length = length;
            return encoded;
        }
        from += length;
        at += units;
    }
    if (valid < utf8.size()) {
        encoded.failed_at = valid;
        encoded.failed_length = 1;
    }
    return encoded;
}

}  // namespace console::encoding

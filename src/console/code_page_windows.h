// Code page 936 (GBK) through the system's own conversions, a character at
// a time; used by the conversion loops (encoding_windows.cpp), the
// console's input (text_windows.cpp) and library-data's system side.
// Included only by *_windows.cpp files.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace console::code_page {

inline constexpr UINT kGbk = 936;

// Code page 936 gives the user-defined GBK areas private-use characters;
// GBK proper, as iconv has it on the other platforms, has none.
inline bool private_use(wchar_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// One character (a surrogate pair included) as GBK, appended; false when
// GBK has none.
inline bool wide_char_to_gbk(std::wstring_view wide, std::string& gbk) {
    if (wide.empty() || private_use(wide[0])) return false;
    char place[8];
    BOOL defaulted = FALSE;
    const int length = WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                           place, sizeof place, nullptr, &defaulted);
    if (length <= 0 || defaulted != FALSE) return false;
    gbk.append(place, static_cast<std::size_t>(length));
    return true;
}

inline std::string wide_to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string(wide.size(), '?');
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

}  // namespace console::code_page

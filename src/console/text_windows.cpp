// Wide text as the console's input gives it, converted to GBK by the
// console's one loop (encoding_windows.cpp), by way of UTF-8.

#include <string>

#include "console/code_page_windows.h"
#include "console/encoding.h"
#include "console/terminal_windows.h"

namespace console::terminal::windows {

// A lone surrogate comes out of wide_to_utf8 as U+FFFD, which GBK lacks: a
// '?' like any other character GBK cannot hold.
std::string wide_to_gbk(std::wstring_view wide) {
    return encoding::convert_utf8_to_gbk(code_page::wide_to_utf8(wide), "?").text;
}

}  // namespace console::terminal::windows

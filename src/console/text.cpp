// The terminal's conversions: the console's one loop each way, with a '?'
// for what cannot be converted.

#include <string>

#include "console/encoding.h"
#include "console/terminal.h"

namespace console::terminal {

std::string utf8_to_gbk(std::string_view utf8, std::string& pending, bool at_end) {
    const std::string input = pending + std::string(utf8);
    encoding::Converted converted = encoding::convert_utf8_to_gbk(
        input, "?", at_end ? encoding::CutOffEnd::converted : encoding::CutOffEnd::left);
    pending = input.substr(converted.taken);
    return std::move(converted.text);
}

std::string gbk_to_utf8(std::string_view gbk) { return encoding::convert_gbk_to_utf8(gbk, "?").text; }

}  // namespace console::terminal

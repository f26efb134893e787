// Character set conversions on POSIX, through iconv.

#include <string>

#include "console/char_length.h"
#include "console/iconv_posix.h"
#include "console/terminal.h"

namespace console::terminal {
namespace {

// Converts `in`; an incomplete character at its end is left in `rest`
// unless `at_end`, when it becomes '?'.  `skip` gives the length of the
// character to replace when a sequence cannot be converted.
std::string convert(Iconv& converter, std::string_view in, std::string& rest, bool at_end,
                    std::size_t (*skip)(std::string_view)) {
    if (!converter.valid()) return std::string(in);
    std::string out;
    out.reserve(in.size() * 2);
    while (!in.empty()) {
        const Iconv::Taken taken = converter.convert(in, out);
        in.remove_prefix(taken.bytes);
        if (in.empty()) break;
        if (taken.cut_off && !at_end) {
            rest.assign(in);
            break;
        }
        // Not convertible (or cut off at the very end): one '?' for it.
        out.push_back('?');
        in.remove_prefix(skip(in));
    }
    return out;
}

// A byte GBK cannot start a character with is replaced on its own.
std::size_t one_byte(std::string_view) { return 1; }

}  // namespace

std::string utf8_to_gbk(std::string_view utf8, std::string& pending, bool at_end) {
    static Iconv converter("GBK", "UTF-8");
    std::string input = pending + std::string(utf8);
    pending.clear();
    // One '?' for each broken sequence, as the Windows build has it.
    return convert(converter, input, pending, at_end, utf8_sequence_length);
}

std::string gbk_to_utf8(std::string_view gbk) {
    static Iconv converter("UTF-8", "GBK");
    std::string rest;
    return convert(converter, gbk, rest, true, one_byte);
}

}  // namespace console::terminal

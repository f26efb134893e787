// Character set conversions on POSIX, through iconv.

#include <iconv.h>

#include <cerrno>
#include <string>

#include "console/char_length.h"
#include "console/terminal.h"

namespace console::terminal {
namespace {

// One iconv conversion; bytes it cannot convert become '?'.
class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts `in`; an incomplete character at its end is left in `rest`
    // unless `at_end`, when it becomes '?'.  `skip` gives the length of the
    // character to replace when a sequence cannot be converted.
    std::string convert(std::string_view in, std::string& rest, bool at_end,
                        std::size_t (*skip)(std::string_view)) {
        std::string out;
        if (!valid()) {
            out.assign(in);
            return out;
        }
        out.reserve(in.size() * 2);
        // iconv wants non-const pointers; it only reads the input.
        std::string input(in);
        char* source = input.data();
        std::size_t source_left = input.size();
        char chunk[256];
        while (source_left > 0) {
            char* target = chunk;
            std::size_t target_left = sizeof chunk;
            const std::size_t result = iconv(handle_, &source, &source_left, &target, &target_left);
            out.append(chunk, sizeof chunk - target_left);
            if (result != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) continue;
            if (errno == EINVAL && !at_end) {
                rest.assign(source, source_left);
                break;
            }
            // Not convertible (or cut off at the very end): one '?' for it.
            const std::size_t length = skip(std::string_view(source, source_left));
            out.push_back('?');
            source += length;
            source_left -= length;
            iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t handle_;
};

// A byte GBK cannot start a character with is replaced on its own.
std::size_t one_byte(std::string_view) { return 1; }

}  // namespace

std::string utf8_to_gbk(std::string_view utf8, std::string& pending, bool at_end) {
    static Converter converter("GBK", "UTF-8");
    std::string input = pending + std::string(utf8);
    pending.clear();
    // One '?' for each broken sequence, as the Windows build has it.
    return converter.convert(input, pending, at_end, utf8_sequence_length);
}

std::string gbk_to_utf8(std::string_view gbk) {
    static Converter converter("UTF-8", "GBK");
    std::string rest;
    return converter.convert(gbk, rest, true, one_byte);
}

}  // namespace console::terminal

// The strict conversions through iconv, whose "GBK" is the GBK code page
// without its user-defined areas.

#include <iconv.h>

#include <array>
#include <cerrno>

#include "console/char_length.h"
#include "console/encoding.h"

namespace console::encoding {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One direction of conversion, opened on first use and kept for the run.
class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of `in` as it can, appending to `out`; returns how
    // many bytes of `in` were taken.  It stops before a sequence it cannot
    // convert (or one cut off at the end).
    std::size_t convert(std::string_view in, std::string& out) {
        if (!valid()) return 0;
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        // iconv wants a non-const pointer; it only reads the input.
        std::string input(in);
        char* source = input.data();
        std::size_t source_left = input.size();
        std::array<char, 1024> chunk{};
        while (source_left > 0) {
            char* target = chunk.data();
            std::size_t target_left = chunk.size();
            const std::size_t result = iconv(handle_, &source, &source_left, &target, &target_left);
            out.append(chunk.data(), chunk.size() - target_left);
            if (result != static_cast<std::size_t>(-1)) break;
            if (errno != E2BIG) break;
        }
        return input.size() - source_left;
    }

private:
    iconv_t handle_;
};

Converter& from_gbk() {
    static Converter converter("UTF-8", "GBK");
    return converter;
}

Converter& to_gbk() {
    static Converter converter("GBK", "UTF-8");
    return converter;
}

}  // namespace

Decoded gbk_to_utf8(std::string_view gbk) {
    Decoded decoded;
    decoded.utf8.reserve(gbk.size() * 3 / 2);
    while (!gbk.empty()) {
        const std::size_t taken = from_gbk().convert(gbk, decoded.utf8);
        gbk.remove_prefix(taken);
        if (gbk.empty()) break;
        // The byte that starts no character stands for itself alone; the
        // next one is looked at afresh.
        decoded.utf8 += kReplacement;
        decoded.valid = false;
        gbk.remove_prefix(1);
    }
    return decoded;
}

Encoded utf8_to_gbk(std::string_view utf8) {
    Encoded encoded;
    const std::size_t valid = valid_utf8_prefix(utf8);
    const std::size_t taken = to_gbk().convert(utf8.substr(0, valid), encoded.gbk);
    if (taken < valid) {
        encoded.failed_at = taken;
        encoded.failed_length = utf8_lead_length(static_cast<unsigned char>(utf8[taken]));
    } else if (valid < utf8.size()) {
        encoded.failed_at = valid;
        encoded.failed_length = 1;
    }
    return encoded;
}

}  // namespace console::encoding

// The strict conversions through iconv, whose "GBK" is the GBK code page
// without its user-defined areas.

#include "console/char_length.h"
#include "console/encoding.h"
#include "console/iconv_posix.h"

namespace console::encoding {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One direction of conversion each, opened on first use and kept for the run.
Iconv& from_gbk() {
    static Iconv converter("UTF-8", "GBK");
    return converter;
}

Iconv& to_gbk() {
    static Iconv converter("GBK", "UTF-8");
    return converter;
}

}  // namespace

Decoded gbk_to_utf8(std::string_view gbk) {
    if (is_ascii(gbk)) return {std::string(gbk), true};
    Decoded decoded;
    decoded.utf8.reserve(gbk.size() * 3 / 2);
    while (!gbk.empty()) {
        const std::size_t taken = from_gbk().convert(gbk, decoded.utf8).bytes;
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
    const std::size_t taken = to_gbk().convert(utf8.substr(0, valid), encoded.gbk).bytes;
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

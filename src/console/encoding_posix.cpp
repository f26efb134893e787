// The conversion loops through iconv, whose "GBK" is the GBK code page
// without its user-defined areas.  iconv converts a run of text at once and
// stops before what it cannot convert; the loop decides what that is and
// goes on after it.

#include "console/char_length.h"
#include "console/encoding.h"
#include "console/iconv_posix.h"

namespace console::encoding {
namespace {

// One direction of conversion each, opened on first use and kept for the run.
Iconv& from_gbk() {
    static Iconv converter("UTF-8", "GBK");
    return converter;
}

Iconv& to_gbk() {
    static Iconv converter("GBK", "UTF-8");
    return converter;
}

Iconv& from_gb18030() {
    static Iconv converter("UTF-8", "GB18030");
    return converter;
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
    converted.text.reserve(gbk.size() * 3 / 2);
    std::size_t at = 0;
    while (at < gbk.size()) {
        at += from_gbk().convert(gbk.substr(at), converted.text).bytes;
        if (at == gbk.size()) break;
        note_failure(converted, at, 1);
        converted.text += replacement;
        ++at;
    }
    converted.taken = at;
    return converted;
}

Converted convert_gb18030_to_utf8(std::string_view gb18030, Replacement replacement) {
    Converted converted;
    converted.text.reserve(gb18030.size() * 3 / 2);
    std::size_t at = 0;
    while (at < gb18030.size()) {
        at += from_gb18030().convert(gb18030.substr(at), converted.text).bytes;
        if (at == gb18030.size()) break;
        // What GBK has, GB18030 has too, but for the euro sign of the GBK
        // code page (0x80): GBK's character, as everywhere else.
        const std::size_t length = gbk_char_length(gb18030, at);
        if (from_gbk().convert(gb18030.substr(at, length), converted.text).bytes == length) {
            at += length;
            continue;
        }
        note_failure(converted, at, 1);
        if (!replacement) break;
        converted.text += *replacement;
        ++at;
    }
    converted.taken = at;
    return converted;
}

Converted convert_utf8_to_gbk(std::string_view utf8, Replacement replacement, CutOffEnd cut_off_end) {
    if (is_ascii(utf8)) return {std::string(utf8), utf8.size(), 0, 0};
    Converted converted;
    converted.text.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        // Only valid UTF-8 reaches iconv, so that what is refused does not
        // depend on how lenient its decoder is.
        const std::size_t valid = valid_utf8_prefix(utf8.substr(at));
        const std::size_t taken = to_gbk().convert(utf8.substr(at, valid), converted.text).bytes;
        at += taken;
        if (at == utf8.size()) break;
        const std::string_view rest = utf8.substr(at);
        const std::size_t lead_length = utf8_lead_length(static_cast<unsigned char>(rest[0]));
        std::size_t length = lead_length;  // a character GBK lacks
        if (taken == valid) {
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

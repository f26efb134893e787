#include "data_tool/message.h"

#include "console/characters.h"
#include "console/encoding.h"

namespace data_tool {

Message& Message::operator<<(FixedText text) {
    text_ += text.utf8;
    return *this;
}

Message& Message::operator<<(const Message& other) {
    text_ += other.text_;
    return *this;
}

Message& Message::record(std::string_view gbk) {
    text_ += shown_safely(console::encoding::gbk_to_utf8(gbk).utf8);
    return *this;
}

Message& Message::text(std::string_view utf8) {
    // Bytes that are not UTF-8 are shown as U+FFFD, one for each.
    std::string valid;
    while (!utf8.empty()) {
        const std::size_t length = console::encoding::valid_utf8_prefix(utf8);
        valid += utf8.substr(0, length);
        if (length == utf8.size()) break;
        valid += "\xEF\xBF\xBD";
        utf8.remove_prefix(length + 1);
    }
    text_ += shown_safely(valid);
    return *this;
}

namespace {

// The characters a terminal obeys or that reorder what follows them, by
// their UTF-8 bytes: C1 controls (U+0080-U+009F) and the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069).  The
// length of the one at the start of `text`, or 0.
std::size_t control_length(std::string_view text) {
    const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U; };
    if (console::is_control(at(0))) return 1;
    if (at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return 2;
    if (at(0) == 0xD8 && at(1) == 0x9C) return 2;
    if (at(0) == 0xE2 && at(1) == 0x80 && (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xAA && at(2) <= 0xAE))) {
        return 3;
    }
    if (at(0) == 0xE2 && at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9) return 3;
    return 0;
}

}  // namespace

std::string shown_safely(std::string_view utf8) {
    std::string shown;
    shown.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::size_t control = control_length(utf8);
        if (control > 0) {
            shown.push_back('?');
            utf8.remove_prefix(control);
        } else {
            shown.push_back(utf8.front());
            utf8.remove_prefix(1);
        }
    }
    return shown;
}

}  // namespace data_tool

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

std::string shown_safely(std::string_view utf8) {
    std::string shown;
    shown.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // U+0080 to U+009F are C2 80 to C2 9F.
        const bool c1 = byte == 0xC2 && i + 1 < utf8.size() &&
                        static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
        if (console::is_control(byte)) {
            shown.push_back('?');
        } else if (c1) {
            shown.push_back('?');
            ++i;
        } else {
            shown.push_back(utf8[i]);
        }
    }
    return shown;
}

}  // namespace data_tool

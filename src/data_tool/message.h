// What library-data says to the person: lines built from its own Chinese
// texts, numbers, and text taken from the records or from the person's
// files, which is shown safely (a control byte as '?', bytes that are not
// text as U+FFFD), so that no record can drive the terminal.
//
// A message is held as UTF-8 and converted for the terminal as the program
// converts its own output when it is written (say.h).
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "console/console.h"

namespace data_tool {

using console::FixedText;
using namespace console::literals;

class Message {
public:
    Message() = default;
    explicit Message(FixedText text) { *this << text; }

    // The program's own words.
    Message& operator<<(FixedText text);
    template <std::integral Number>
    Message& operator<<(Number number) {
        text_ += std::to_string(number);
        return *this;
    }
    Message& operator<<(const Message& other);

    // Text from the records (GBK), shown safely.
    Message& record(std::string_view gbk);
    // Text from the person's files or command line (UTF-8), shown safely.
    Message& text(std::string_view utf8);

    const std::string& utf8() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

// The name of a file (UTF-8), shown safely.
inline Message file_name(std::string_view name) { return Message().text(name); }

// `utf8` with every control character (C0, DEL and C1) and every
// bidirectional control (U+202E and its kin) as '?'.
std::string shown_safely(std::string_view utf8);

}  // namespace data_tool

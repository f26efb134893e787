// The grammar of the numbers a person types, shared by the dialogue's reads
// (which take them from the input stream) and by library-data's import
// (which takes them from a spreadsheet's cells), so that both accept the
// same texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace console::numbers {

// Far longer than any number the program needs.  A longer text is no
// number, and is decided so without holding it whole: no run of digits,
// however long, makes a reader hold more than this.
inline constexpr std::size_t kLongestNumber = 1000;

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The length of the price at the start of a text that `at(i)` gives one
// character at a time (any value that is no digit, sign, point or 'e' past
// its end): an optional sign, digits with an optional decimal point (at
// least one digit), and an exponent when digits follow its 'e' and sign.
// Empty when there is none or it is longer than kLongestNumber; `at` is
// never asked for more than one place past that bound.
template <typename CharAt>
std::optional<std::size_t> price_length(CharAt at) {
    const auto digits_from = [&at](std::size_t from) {
        std::size_t end = from;
        while (end <= kLongestNumber && is_digit(at(end))) ++end;
        return end - from;
    };
    std::size_t length = (at(0) == '+' || at(0) == '-') ? 1 : 0;
    std::size_t digits = digits_from(length);
    length += digits;
    if (length <= kLongestNumber && at(length) == '.') {
        ++length;
        const std::size_t decimals = digits_from(length);
        length += decimals;
        digits += decimals;
    }
    if (digits == 0) return std::nullopt;
    if (length <= kLongestNumber && (at(length) == 'e' || at(length) == 'E')) {
        std::size_t exponent = length + 1;
        if (at(exponent) == '+' || at(exponent) == '-') ++exponent;
        const std::size_t exponent_digits = digits_from(exponent);
        if (exponent_digits > 0) length = exponent + exponent_digits;
    }
    if (length > kLongestNumber) return std::nullopt;
    return length;
}

// The value of a text price_length measured whole, rounded correctly (so a
// price written with enough digits reads back as the same double); empty
// when it is not finite.
std::optional<double> price_value(std::string_view text);

// `text` as a price when the whole of it is one.
std::optional<double> price_from_text(std::string_view text);

}  // namespace console::numbers

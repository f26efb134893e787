/*
 * Turns typed text into a finite double in two steps: the shared grammar must first cover the
 * whole text, then the standard library computes the value.
 */
#include "console/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace console::numbers {

std::optional<double> price_value(std::string_view text) {
    // from_chars rounds correctly on every platform; it takes no '+'.
    const std::string_view unsigned_text = text.starts_with('+') ? text.substr(1) : text;
    double value = 0;
    const auto [end, error] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Too large is not finite; too small is what strtod gives.
        value = std::strtod(std::string(text).c_str(), nullptr);
    } else if (error != std::errc() || end != unsigned_text.data() + unsigned_text.size()) {
        return std::nullopt;
    }
    // An overflow such as 1e999 comes back from strtod as infinity and ends here, as do the "inf"
    // and "nan" that from_chars accepts.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> price_from_text(std::string_view text) {
    const std::optional<std::size_t> length = price_length([text](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
    });
    // A partial match is refused: "1e" measures 1 of its 2 characters, since no digit follows the
    // 'e'.
    if (!length || *length != text.size()) return std::nullopt;
    return price_value(text);
}

}  // namespace console::numbers

// The password hash: PBKDF2-HMAC-SHA256 over the password's bytes with a
// random salt, and its text form in library.conf.
#include "password/admin_password.h"

#include <string>

namespace admin {

namespace {

// The stored form is this prefix, the iteration count, '$', the salt in hex, '$' and the digest in
// hex. Changing it would make parse_hash refuse the lines already stored.
constexpr std::string_view hash_prefix = "$pbkdf2-sha256$";
constexpr std::string_view hex_digits = "0123456789abcdef";

// Gives 0 to 15 for a digit, so 'b' is 'b' - 'a' + 10 = 11; -1 lies outside that range and lets
// decode_hex tell a bad character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // uppercase too: the stored form is lowercase only
}

// Two digits make one byte: "3f" gives 3 * 16 + 15 = 63. On false, `out` may already hold the
// bytes before the bad digit, so the caller must drop it, as parse_hash does.
template <std::size_t N>
bool decode_hex(std::string_view text, std::array<unsigned char, N>& out) {
    if (text.size() != 2 * N) return false;
    for (std::size_t i = 0; i < N; ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

// Writes the high half first and keeps leading zeros: 10 becomes "0a", so N bytes take exactly the
// 2 * N digits decode_hex insists on.
template <std::size_t N>
void append_hex(std::string& out, const std::array<unsigned char, N>& bytes) {
    for (const unsigned char byte : bytes) {
        out += hex_digits[byte >> 4U];
        out += hex_digits[byte & 0x0FU];
    }
}

// Plain decimal without sign or leading zero, in [1, max_iterations].
std::optional<unsigned> parse_iterations(std::string_view text) {
    constexpr std::size_t max_digits = 8;  // max_iterations has eight
    if (text.empty() || text.size() > max_digits || text.front() == '0') return std::nullopt;
    // Eight digits give at most 99999999, which fits a 32-bit unsigned, so the value cannot wrap
    // before the range check below.
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max_iterations) return std::nullopt;
    return value;
}

}  // namespace

std::string format_hash(const PasswordHash& hash) {
    std::string text(hash_prefix);
    text += std::to_string(hash.iterations);
    text += '$';
    append_hex(text, hash.salt);
    text += '$';
    append_hex(text, hash.digest);
    return text;
}

std::optional<PasswordHash> parse_hash(std::string_view text) {
    if (!text.starts_with(hash_prefix)) return std::nullopt;
    text.remove_prefix(hash_prefix.size());

    const std::size_t first_dollar = text.find('$');
    if (first_dollar == std::string_view::npos) return std::nullopt;
    const std::optional<unsigned> iterations = parse_iterations(text.substr(0, first_dollar));
    if (!iterations) return std::nullopt;
    text.remove_prefix(first_dollar + 1);

    const std::size_t second_dollar = text.find('$');
    if (second_dollar == std::string_view::npos) return std::nullopt;
    PasswordHash hash;
    hash.iterations = *iterations;
    // Anything after the digest makes its length wrong, so it is refused too.
    if (!decode_hex(text.substr(0, second_dollar), hash.salt) ||
        !decode_hex(text.substr(second_dollar + 1), hash.digest)) {
        return std::nullopt;
    }
    return hash;
}

// Derives a digest from the typed password with the stored salt and count. A failed derivation
// skips the comparison and counts as no match; the derived bytes are wiped either way.
bool hash_matches(const PasswordHash& hash, std::string_view typed) {
    std::array<unsigned char, digest_size> derived{};
    const bool matches = pbkdf2_sha256(typed, hash.salt, hash.iterations, derived) &&
                         equal_in_constant_time(derived, hash.digest);
    cleanse(derived);
    return matches;
}

std::optional<PasswordHash> make_hash(std::string_view password, unsigned iterations) {
    // A hash that parse_hash would refuse is of no use.
    if (iterations == 0 || iterations > max_iterations) return std::nullopt;
    PasswordHash hash;
    hash.iterations = iterations;
    // The salt must be filled first because the derivation reads it. Being random, it gives equal
    // passwords different stored texts.
    if (!random_bytes(hash.salt) ||
        !pbkdf2_sha256(password, hash.salt, iterations, hash.digest)) {
        return std::nullopt;
    }
    return hash;
}

}  // namespace admin

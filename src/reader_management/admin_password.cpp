// The portable part of the administrator password: the hash's text form and
// the admin_password line of library.conf.
#include "admin_password.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace admin {

namespace {

constexpr std::string_view hash_prefix = "$pbkdf2-sha256$";
constexpr std::string_view hex_digits = "0123456789abcdef";
constexpr std::string_view blanks = " \t";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // uppercase too: the stored form is lowercase only
}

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
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max_iterations) return std::nullopt;
    return value;
}

std::string_view trim_blanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// One line of the file with its line end ("\n", "\r\n" or none at the end).
struct Line {
    std::string_view content;
    std::string_view end;
};

// Calls `visit(line)` for each line; stops early when it returns false.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::size_t length = newline == std::string_view::npos ? text.size() : newline;
        std::size_t end_length = newline == std::string_view::npos ? 0 : 1;
        if (length > 0 && text[length - 1] == '\r') {
            --length;
            ++end_length;
        }
        if (!visit(Line{text.substr(0, length), text.substr(length, end_length)})) return;
        text.remove_prefix(length + end_length);
    }
}

// The value of a line "admin_password = VALUE", blanks allowed around the
// key, the '=' and the value; empty for any other line.
std::optional<std::string_view> admin_value(std::string_view content) {
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    if (trim_blanks(content.substr(0, equals)) != conf_key) return std::nullopt;
    return trim_blanks(content.substr(equals + 1));
}

// The whole file; empty text for a file that does not exist, nothing for
// one that exists but cannot be read (it must not be overwritten then).
std::optional<std::string> read_conf_text(const std::filesystem::path& conf) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(conf, error);
    if (status.type() == std::filesystem::file_type::not_found) return std::string();
    if (!std::filesystem::is_regular_file(status)) return std::nullopt;
    std::ifstream in(conf, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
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
    if (!random_bytes(hash.salt) ||
        !pbkdf2_sha256(password, hash.salt, iterations, hash.digest)) {
        return std::nullopt;
    }
    return hash;
}

std::optional<PasswordHash> read_configured_hash(const std::filesystem::path& conf) {
    const std::optional<std::string> text = read_conf_text(conf);
    if (!text) return std::nullopt;
    std::optional<PasswordHash> hash;
    for_each_line(*text, [&hash](const Line& line) {
        const std::optional<std::string_view> value = admin_value(line.content);
        if (!value) return true;
        hash = parse_hash(*value);
        return false;  // the first admin_password line decides
    });
    return hash;
}

bool admin_password_matches(std::string_view typed) {
    const std::optional<PasswordHash> hash = read_configured_hash();
    return hash && hash_matches(*hash, typed);
}

std::string with_admin_password(std::string_view conf_text, const PasswordHash& hash) {
    std::string setting(conf_key);
    setting += " = ";
    setting += format_hash(hash);

    std::string result;
    result.reserve(conf_text.size() + setting.size() + 1);
    bool placed = false;
    for_each_line(conf_text, [&](const Line& line) {
        if (!admin_value(line.content)) {
            result += line.content;
            result += line.end;
        } else if (!placed) {
            result += setting;
            result += line.end.empty() ? std::string_view("\n") : line.end;
            placed = true;
        }
        return true;
    });
    if (!placed) {
        if (!result.empty() && result.back() != '\n') result += '\n';
        result += setting;
        result += '\n';
    }
    return result;
}

bool set_admin_password(std::string_view password, const std::filesystem::path& conf) {
    const std::optional<std::string> text = read_conf_text(conf);
    if (!text) return false;
    const std::optional<PasswordHash> hash = make_hash(password);
    if (!hash) return false;
    return replace_file_atomically(conf, with_admin_password(*text, *hash));
}

}  // namespace admin

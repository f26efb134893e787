// The setting file library.conf: its admin_password line, found and
// replaced among whatever other lines the file holds.
#include "password/admin_password.h"

#include <string>

#include "files/files.h"

namespace admin {

namespace {

constexpr std::string_view blanks = " \t";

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

// library.conf up to one byte past the limit, which tells a file that is
// too long from one that is just long enough.
files::FileRead read_conf() { return files::read_file(conf_file_name, conf_size_limit + 1); }

bool too_long(const files::FileRead& conf) { return conf.bytes.size() > conf_size_limit; }

}  // namespace

std::optional<PasswordHash> configured_hash(std::string_view conf_text) {
    std::optional<PasswordHash> hash;
    for_each_line(conf_text, [&hash](const Line& line) {
        const std::optional<std::string_view> value = admin_value(line.content);
        if (!value) return true;
        hash = parse_hash(*value);
        return false;  // the first admin_password line decides
    });
    return hash;
}

std::optional<PasswordHash> read_configured_hash() {
    const files::FileRead conf = read_conf();
    if (conf.state != files::FileState::read || too_long(conf)) return std::nullopt;
    return configured_hash(conf.bytes);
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

Stored set_admin_password(std::string_view password) {
    const files::FileRead conf = read_conf();
    // A file not read whole must not be replaced by what was read of it.
    if (conf.state == files::FileState::unreadable) return Stored::unreadable;
    if (too_long(conf)) return Stored::too_long;
    const std::optional<PasswordHash> hash = make_hash(password);
    if (!hash) return Stored::cannot_hash;

    files::Save save;
    const files::WriteOutcome written =
        save.write(conf_file_name, with_admin_password(conf.bytes, *hash), files::Access::owner_only);
    if (written.result != files::Written::ok) return Stored::cannot_write;
    return save.commit() == files::Committed::saved ? Stored::yes : Stored::cannot_write;
}

}  // namespace admin

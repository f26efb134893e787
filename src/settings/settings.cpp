/*
 * Finds, checks and rewrites "key = value" lines in the text of library.conf. A lookup goes from
 * read_conf through first_value to value_of, which gives a number in range or the fallback; an
 * update goes through with_line, which builds the new text, and save_conf, which puts it in place.
 * Both match lines with value_in_line, so the line a lookup takes is the one an update replaces.
 * Nothing is cached, and the views handed out point into the caller's text, which must outlive
 * them.
 */
#include "settings/settings.h"

#include <charconv>

namespace settings {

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
        // The '\r' moves from the content to the end: "a=1\r\n" starts with length 4 and
        // end_length 1 and comes out as 3 and 2.
        if (length > 0 && text[length - 1] == '\r') {
            --length;
            ++end_length;
        }
        if (!visit(Line{text.substr(0, length), text.substr(length, end_length)})) return;
        text.remove_prefix(length + end_length);
    }
}

// The value of `content` when it is a line of `key`.
std::optional<std::string_view> value_in_line(std::string_view content, std::string_view key) {
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    if (trim_blanks(content.substr(0, equals)) != key) return std::nullopt;
    // "key =" gives an empty value, not nullopt, so it still counts as a line of the key.
    return trim_blanks(content.substr(equals + 1));
}

// Plain decimal digits only: no sign, no blanks inside, no leading '+'.
std::optional<long> whole_number(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Too many digits for a long end here as an error, not as a wrapped number.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

Conf read_conf() {
    files::FileRead read = files::read_file(conf_file_name, conf_size_limit + 1);
    Conf conf;
    conf.state = read.state;
    conf.too_long = read.bytes.size() > conf_size_limit;
    // A file that is too long keeps state `read` with an empty text, so look at too_long before
    // building a new file from it.
    if (read.state == files::FileState::read && !conf.too_long) conf.text = std::move(read.bytes);
    return conf;
}

std::optional<std::string_view> first_value(std::string_view conf_text, std::string_view key) {
    std::optional<std::string_view> found;
    for_each_line(conf_text, [&](const Line& line) {
        found = value_in_line(line.content, key);
        return !found;
    });
    return found;
}

Value value_of(std::string_view conf_text, const Setting& setting) {
    const std::optional<std::string_view> text = first_value(conf_text, setting.key);
    if (!text) return {setting.fallback, Source::built_in};
    const std::optional<long> number = whole_number(*text);
    // The first line decides even when it is bad: "max_books = 49" is below the minimum of 50 and
    // gives the fallback, whatever a later line says.
    if (!number || *number < setting.minimum || *number > setting.maximum) {
        return {setting.fallback, Source::malformed};
    }
    return {*number, Source::file};
}

Value read(const Setting& setting) { return value_of(read_conf().text, setting); }

std::string with_line(std::string_view conf_text, std::string_view key, std::string_view value) {
    std::string setting(key);
    setting += " = ";
    setting += value;

    std::string result;
    result.reserve(conf_text.size() + setting.size() + 1);
    bool placed = false;
    for_each_line(conf_text, [&](const Line& line) {
        if (!value_in_line(line.content, key)) {
            result += line.content;
            result += line.end;
        } else if (!placed) {
            result += setting;
            // The new line keeps the old one's end, so a file with "\r\n" stays that way.
            result += line.end.empty() ? std::string_view("\n") : line.end;
            placed = true;
        }
        return true;
    });
    if (!placed) {
        // Without this, an unended last line "a = 1" would run together with the appended setting.
        if (!result.empty() && result.back() != '\n') result += '\n';
        result += setting;
        result += '\n';
    }
    return result;
}

Saved save_conf(std::string_view text) {
    files::Save save;
    const files::WriteOutcome written = save.write(conf_file_name, text, files::Access::owner_only);
    if (written.result != files::Written::ok) return Saved::cannot_write;
    if (save.commit() != files::Committed::saved) return Saved::cannot_write;
    // Reached only after the commit succeeded; it has no say in the result.
    files::remove_leftover_temporaries(conf_file_name);
    return Saved::yes;
}

}  // namespace settings

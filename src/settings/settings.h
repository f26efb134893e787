// The installation's settings: the file library.conf in the working
// directory, lines of the form "key = value".
//
// One bounded reader and one writer that keeps every line it does not own,
// for every program and every setting.  Each numeric setting's name, range
// and default is declared once below; the administrator password's line is
// parsed by src/password, through the same line helpers.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "files/files.h"

namespace settings {

inline constexpr std::string_view conf_file_name = files::kSettingFile;
// A setting file longer than this is not one this program wrote or a person
// would: it holds no valid setting, and it is never read further.
inline constexpr std::size_t conf_size_limit = 64 * 1024;

// A whole-number setting: its key, the range a value must lie in, and the
// value in force without a valid line.
struct Setting {
    std::string_view key;
    long minimum;
    long maximum;
    long fallback;
};

inline constexpr Setting max_books{"max_books", 50, 100000, 50};
inline constexpr Setting max_readers{"max_readers", 50, 10000, 50};
inline constexpr Setting keep_backups{"keep_backups", 0, 365, 30};
inline constexpr std::array<Setting, 3> all_settings{max_books, max_readers, keep_backups};

// Where a value in force comes from.
enum class Source {
    built_in,   // no line of the key (or no readable library.conf)
    file,       // the first line of the key, a whole number in range
    malformed,  // a line of the key whose value is not a whole number in
                // range: the fallback is in force
};

struct Value {
    long value;
    Source source;
};

// library.conf read up to one byte past the limit, which tells a file that
// is too long from one that is just long enough.
struct Conf {
    files::FileState state = files::FileState::missing;
    std::string text;  // empty unless state is read and the file not too long
    bool too_long = false;
};
Conf read_conf();

// The value of `setting` in a setting file's text: its first line decides.
Value value_of(std::string_view conf_text, const Setting& setting);

// The value of `setting` in library.conf now (the fallback when the file is
// missing, unreadable or too long).
Value read(const Setting& setting);

// The value of the first line "key = VALUE" (blanks allowed around the key,
// the '=' and the value); empty when there is no such line.
std::optional<std::string_view> first_value(std::string_view conf_text, std::string_view key);

// `conf_text` with the first line of `key` replaced by "key = value"
// (appended when there is none, later lines of the key dropped, so no stale
// value stays behind); every other line kept as it was, in order.
std::string with_line(std::string_view conf_text, std::string_view key, std::string_view value);

enum class Saved { yes, cannot_write };

// Replaces library.conf with `text`, whole or not at all, readable and
// writable by its owner only.
Saved save_conf(std::string_view text);

}  // namespace settings

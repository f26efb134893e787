// What the tests of library-data share: its spreadsheets as texts and the
// whole state of a data folder, to show that a command changed nothing.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace testing_support {

// The byte-order mark a UTF-8 export starts with.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The rows, each ended by CRLF as a spreadsheet ends them.
std::string csv_rows(std::initializer_list<std::string_view> rows);

// Every entry of the directory: a file's bytes, or a mark for anything
// else ("<directory>", "<other>").
std::map<std::string, std::string> folder_contents(const std::filesystem::path& dir);

// The last line of `text` (without its line end).
std::string last_line(std::string_view text);

}  // namespace testing_support

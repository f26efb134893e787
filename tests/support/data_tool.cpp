/*
 * Builds CRLF spreadsheet texts, takes a snapshot of a folder as a name-to-bytes map that two
 * calls can compare, and picks out a text's last line.
 */
#include "support/data_tool.h"

#include <fstream>
#include <sstream>

namespace testing_support {

std::string csv_rows(std::initializer_list<std::string_view> rows) {
    std::string text;
    for (const std::string_view row : rows) {
        text += row;
        text += "\r\n";
    }
    return text;
}

std::map<std::string, std::string> folder_contents(const std::filesystem::path& dir) {
    std::map<std::string, std::string> contents;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Links are tested first because is_regular_file() follows them: a link to a file is
        // marked "<other>" and its target is not read.
        if (entry.is_symlink() || !entry.is_regular_file()) {
            contents[name] = entry.is_directory() ? "<directory>" : "<other>";
            continue;
        }
        std::ifstream file(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        contents[name] = bytes.str();
    }
    return contents;
}

std::string last_line(std::string_view text) {
    // Drops one line end at most: "a\nb\n" gives "b", "a\n\n" gives "".
    if (text.ends_with('\n')) text.remove_suffix(1);
    const std::size_t start = text.rfind('\n');
    return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

}  // namespace testing_support

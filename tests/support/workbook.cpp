/*
 * Reads a workbook's XML by running unzip once for each archive member and picking out cells with
 * regular expressions, without an XML parser. read_workbook fetches the sheet, workbook and styles
 * parts first and gives up unless all three arrive. It then builds two tables, shared strings and
 * bold flags by cell format, before walking the cells, because a cell holds only indexes into
 * them. The patterns expect attributes in a fixed order, such as r first in a cell, so this suits
 * the output under test rather than arbitrary workbooks.
 */
#include "support/workbook.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>

#include "support/library_run.h"

namespace testing_support {
namespace {

// One member of the zip archive, as unzip -p gives it (run directly, no
// shell between).
std::optional<std::string> member(const std::filesystem::path& file, const std::string& name) {
    // Both ends are close-on-exec, so unzip inherits only the copy that dup2 puts on its standard
    // output.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "unzip", option = "-p", archive = file.string(), wanted = name;
    char* argv[] = {program.data(), option.data(), archive.data(), wanted.data(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, "unzip", &actions, nullptr, argv, environ);
    // The parent's write end has to be closed before the read loop: while it is open, read never
    // reports the end of the data.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string bytes;
    char buffer[65536];
    ssize_t got = 0;
    // The pipe is drained before waitpid, since unzip would block on a full pipe and never exit.
    while (spawned == 0 && (got = ::read(out[0], buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    // A failed spawn leaves no child to wait for, so that test comes first. A non-zero exit, as
    // for a name the archive lacks, discards the bytes already read.
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return bytes;
}

std::string unescaped(std::string text) {
    // The ampersand comes last, so text is unescaped only once: "&amp;lt;" becomes "&lt;", not
    // "<".
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : kEntities) {
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
            text.replace(at, std::strlen(entity), character);
        }
    }
    return text;
}

// Base 26 with digits 1 to 26, then shifted to count from 0: "A" is 0, "Z" is 25, "AA" is 1 * 26 +
// 1 - 1 = 26. Needs at least one capital letter, or the subtraction wraps.
std::size_t column_index(const std::string& letters) {
    std::size_t index = 0;
    for (const char letter : letters) index = index * 26 + static_cast<std::size_t>(letter - 'A' + 1);
    return index - 1;
}

// The bold flag of each cell format (cellXfs), by index.
std::vector<bool> bold_formats(const std::string& styles) {
    std::vector<bool> fonts;
    const std::string::size_type fonts_at = styles.find("<fonts");
    const std::string::size_type fonts_end = styles.find("</fonts>");
    if (fonts_at == std::string::npos || fonts_end == std::string::npos) return {};
    const std::string font_list = styles.substr(fonts_at, fonts_end - fonts_at);
    // An empty "<font/>" must match too: it adds a plain entry and keeps later fonts at their
    // right index.
    static const std::regex kFont("<font>(.*?)</font>|<font/>");
    for (auto it = std::sregex_iterator(font_list.begin(), font_list.end(), kFont); it != std::sregex_iterator(); ++it) {
        fonts.push_back((*it)[1].str().find("<b/>") != std::string::npos);
    }
    std::vector<bool> formats;
    // Only this section is cut out, because cellStyleXfs holds xf elements as well, and counting
    // those would shift the format indexes.
    const std::string::size_type xfs_at = styles.find("<cellXfs");
    const std::string::size_type xfs_end = styles.find("</cellXfs>");
    if (xfs_at == std::string::npos || xfs_end == std::string::npos) return {};
    const std::string xf_list = styles.substr(xfs_at, xfs_end - xfs_at);
    static const std::regex kXf("<xf [^>]*fontId=\"(\\d+)\"");
    for (auto it = std::sregex_iterator(xf_list.begin(), xf_list.end(), kXf); it != std::sregex_iterator(); ++it) {
        const std::size_t font = std::stoul((*it)[1].str());
        formats.push_back(font < fonts.size() && fonts[font]);
    }
    return formats;
}

}  // namespace

std::optional<ReadWorkbook> read_workbook(const std::filesystem::path& file) {
    const std::optional<std::string> sheet = member(file, "xl/worksheets/sheet1.xml");
    const std::optional<std::string> workbook = member(file, "xl/workbook.xml");
    const std::optional<std::string> styles = member(file, "xl/styles.xml");
    if (!sheet || !workbook || !styles) {
        ADD_FAILURE() << file << " is not a workbook unzip can read";
        return std::nullopt;
    }
    // A workbook without texts has no shared strings.
    const std::string strings = member(file, "xl/sharedStrings.xml").value_or("");

    ReadWorkbook read;
    read.sheet_xml = *sheet;
    read.styles_xml = *styles;
    static const std::regex kSheetName("<sheet name=\"([^\"]*)\"");
    std::smatch found;
    if (std::regex_search(*workbook, found, kSheetName)) read.sheet_name = unescaped(found[1].str());

    std::vector<std::string> shared;
    // One entry per item, even an empty one, keeps positions equal to the indexes in the cells. An
    // item split into several runs of formatted text is joined into one string.
    static const std::regex kItem("<si>(.*?)</si>");
    static const std::regex kText("<t(?: [^>]*)?>(.*?)</t>|<t(?: [^>]*)?/>");
    for (auto it = std::sregex_iterator(strings.begin(), strings.end(), kItem); it != std::sregex_iterator(); ++it) {
        const std::string item = (*it)[1].str();
        std::string text;
        for (auto t = std::sregex_iterator(item.begin(), item.end(), kText); t != std::sregex_iterator(); ++t) {
            text += unescaped((*t)[1].str());
        }
        shared.push_back(text);
    }

    const std::vector<bool> bold = bold_formats(*styles);
    // Groups are column letters, row number, remaining attributes and content. A self-closed cell
    // leaves the content empty and so ends up blank.
    static const std::regex kCell("<c r=\"([A-Z]+)(\\d+)\"([^>]*?)(?:/>|>(.*?)</c>)");
    static const std::regex kType(" t=\"([a-zA-Z]+)\"");
    static const std::regex kStyle(" s=\"(\\d+)\"");
    static const std::regex kValue("<v>(.*?)</v>");
    for (auto it = std::sregex_iterator(sheet->begin(), sheet->end(), kCell); it != std::sregex_iterator(); ++it) {
        const std::size_t row = std::stoul((*it)[2].str()) - 1;
        const std::size_t column = column_index((*it)[1].str());
        const std::string attributes = (*it)[3].str();
        const std::string content = (*it)[4].str();
        SheetCell cell;
        std::smatch part;
        // A cell without a t attribute is a number by the format's default.
        const std::string type = std::regex_search(attributes, part, kType) ? part[1].str() : "n";
        const bool has_value = std::regex_search(content, part, kValue);
        const std::string value = has_value ? part[1].str() : "";
        // Tested before the type, so a cell that carries only a style is blank.
        if (!has_value) {
            cell.type = SheetCell::Type::blank;
        } else if (type == "s") {
            cell.type = SheetCell::Type::text;
            const std::size_t index = std::stoul(value);
            // An index past the table gives a marker that shows up in a failed comparison.
            cell.value = index < shared.size() ? shared[index] : "<missing shared string>";
        } else if (type == "n") {
            cell.type = SheetCell::Type::number;
            cell.value = value;
        } else {
            cell.type = SheetCell::Type::text;  // an inline or formula string: not what the program writes
            cell.value = "<" + type + ">" + unescaped(value);
        }
        // Rows and columns the sheet skips are filled with default cells, which are blank. With
        // "C2" alone, rows has two entries: an empty one, then one of three cells, the first two
        // blank.
        if (read.rows.size() <= row) read.rows.resize(row + 1);
        if (read.rows[row].size() <= column) read.rows[row].resize(column + 1);
        read.rows[row][column] = cell;
        if (row == 0) {
            // A missing s attribute means format 0. Columns skipped in row 1 keep an empty string
            // here, neither "bold" nor "plain".
            const std::size_t style = std::regex_search(attributes, part, kStyle) ? std::stoul(part[1].str()) : 0;
            if (read.styles.size() <= column) read.styles.resize(column + 1);
            read.styles[column] = style < bold.size() && bold[style] ? "bold" : "plain";
        }
    }
    return read;
}

std::optional<ReadWorkbook> read_workbook_bytes(const std::string& bytes) {
    const LibraryDir scratch;
    scratch.write("read.xlsx", bytes);
    return read_workbook(scratch.path() / "read.xlsx");
}

std::string shown(const std::vector<SheetCell>& row) {
    std::string text;
    for (const SheetCell& cell : row) {
        // Each cell adds some text, "blank" included, so only the first goes without a separator:
        // "text B1 | number 2 | blank".
        if (!text.empty()) text += " | ";
        text += cell.type == SheetCell::Type::text ? "text " + cell.value
                : cell.type == SheetCell::Type::number ? "number " + cell.value
                                                       : "blank";
    }
    return text;
}

}  // namespace testing_support

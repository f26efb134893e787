#include "data_tool/xlsx.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <memory>

#include "data_tool/export.h"
#include "data_tool/system.h"

namespace data_tool::xlsx {
namespace {

// Named in every cell, so that a spreadsheet shows the Chinese texts in a
// font that has them (every Chinese Windows has it; others substitute one).
constexpr const char* kFont = "宋体";
// Room beside the longest text: the header's autofilter button.
constexpr std::size_t kPadding = 3;
// Wider than a screen helps nobody (and 255 is the format's limit).
constexpr std::size_t kWidest = 80;

char32_t code_point_at(std::string_view utf8, std::size_t at, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    length = lead < 0xE0 ? (lead < 0x80 ? 1 : 2) : (lead < 0xF0 ? 3 : 4);
    length = std::min(length, utf8.size() - at);
    char32_t value = length == 1 ? lead : lead & (0x7FU >> length);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6U) | (static_cast<unsigned char>(utf8[at + i]) & 0x3FU);
    return value;
}

bool wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000;
}

struct WorkbookCloser {
    void operator()(lxw_workbook* workbook) const { (void)workbook_close(workbook); }
};

}  // namespace

std::size_t display_width(std::string_view utf8) {
    std::size_t width = 0;
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::size_t length = 1;
        width += wide(code_point_at(utf8, at, length)) ? 2 : 1;
        at += length;
    }
    return width;
}

std::optional<std::string> workbook(const Grid& grid) {
    // libxlsxwriter writes a workbook only to a file it names, and its parts
    // to temporary files before it zips them: both in a folder of our own.
    system::ScratchFolder scratch;
    if (!scratch.made()) return std::nullopt;
    const std::string file = scratch.file();
    std::string temporaries = scratch.library_temporaries();
    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    // Each created new (O_EXCL) and removed at once, by the library.
    options.tmpdir = temporaries.empty() ? nullptr : temporaries.data();
    std::unique_ptr<lxw_workbook, WorkbookCloser> book(workbook_new_opt(file.c_str(), &options));
    if (!book) return std::nullopt;
    lxw_worksheet* sheet = workbook_add_worksheet(book.get(), grid.sheet_name.c_str());
    lxw_format* heading = workbook_add_format(book.get());
    lxw_format* text = workbook_add_format(book.get());
    lxw_format* number = workbook_add_format(book.get());
    if (sheet == nullptr || heading == nullptr || text == nullptr || number == nullptr) return std::nullopt;
    for (lxw_format* format : {heading, text, number}) format_set_font_name(format, kFont);
    format_set_bold(heading);
    format_set_num_format(heading, "@");
    // A text cell stays text when it is edited: 0012 is not made 12.
    format_set_num_format(text, "@");

    bool written = true;
    const auto check = [&written](lxw_error error) { written = written && error == LXW_NO_ERROR; };
    std::vector<std::size_t> widths(grid.headings.size(), 0);
    for (std::size_t column = 0; column < grid.headings.size(); ++column) {
        check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(column), grid.headings[column].c_str(), heading));
        widths[column] = display_width(grid.headings[column]);
    }
    lxw_row_t row = 0;
    for (const std::vector<Cell>& cells : grid.rows) {
        ++row;
        for (std::size_t column = 0; column < cells.size() && column < widths.size(); ++column) {
            const Cell& cell = cells[column];
            const auto at = static_cast<lxw_col_t>(column);
            if (cell.is_number) {
                check(worksheet_write_number(sheet, row, at, cell.number, number));
                widths[column] = std::max(widths[column], price_text(cell.number).size());
            } else {
                check(worksheet_write_string(sheet, row, at, cell.text.c_str(), text));
                widths[column] = std::max(widths[column], display_width(cell.text));
            }
        }
    }
    for (std::size_t column = 0; column < widths.size(); ++column) {
        const auto at = static_cast<lxw_col_t>(column);
        const std::size_t width = std::min(widths[column] + kPadding, kWidest);
        check(worksheet_set_column(sheet, at, at, static_cast<double>(width), nullptr));
    }
    if (!widths.empty()) {
        worksheet_freeze_panes(sheet, 1, 0);
        check(worksheet_autofilter(sheet, 0, 0, row, static_cast<lxw_col_t>(widths.size() - 1)));
    }
    const lxw_error closed = workbook_close(book.release());
    if (!written || closed != LXW_NO_ERROR) return std::nullopt;
    return scratch.take_file();
}

}  // namespace data_tool::xlsx

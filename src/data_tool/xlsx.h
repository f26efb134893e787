// An Office Open XML workbook (.xlsx) of one sheet, made by libxlsxwriter:
// the header row bold and frozen with an autofilter on it, every text a
// text cell exactly as given, every number a number cell, the columns as
// wide as their longest text, and a font that has the Chinese characters.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace data_tool::xlsx {

struct Cell {
    bool is_number = false;
    std::string text;  // UTF-8
    double number = 0;

    static Cell of_text(std::string text) { return {false, std::move(text), 0}; }
    static Cell of_number(double number) { return {true, {}, number}; }
};

struct Grid {
    std::string sheet_name;             // UTF-8
    std::vector<std::string> headings;  // UTF-8
    std::vector<std::vector<Cell>> rows;
};

// The workbook's bytes; empty when it could not be made (no room for its
// scratch files, or the library failed).
std::optional<std::string> workbook(const Grid& grid);

// How many columns `utf8` takes in a spreadsheet's default font: a Chinese
// (or other wide) character two, any other character one.
std::size_t display_width(std::string_view utf8);

}  // namespace data_tool::xlsx

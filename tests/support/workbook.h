// A workbook (.xlsx) read back as a spreadsheet reads it: unzipped with
// unzip(1), its first sheet's cells with their types, the shared strings
// resolved.  For the tests only; the program writes workbooks through
// libxlsxwriter and never reads one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct SheetCell {
    enum class Type { text, number, blank } type = Type::blank;
    std::string value;  // the text, or the number as the sheet writes it

    bool operator==(const SheetCell&) const = default;
};

inline SheetCell text_cell(std::string value) { return {SheetCell::Type::text, std::move(value)}; }
inline SheetCell number_cell(std::string value) { return {SheetCell::Type::number, std::move(value)}; }
inline SheetCell blank_cell() { return {}; }

struct ReadWorkbook {
    std::string sheet_name;
    std::vector<std::vector<SheetCell>> rows;  // row 1 first; cells from column A, gaps as blanks
    std::vector<std::string> styles;           // of row 1's cells: "bold" when its font is bold
    std::string sheet_xml;                     // the first sheet's XML, as written
    std::string styles_xml;
};

// Empty (and the test failed) when the file is not a workbook unzip can read.
std::optional<ReadWorkbook> read_workbook(const std::filesystem::path& file);
std::optional<ReadWorkbook> read_workbook_bytes(const std::string& bytes);

// How a test prints a row of cells.
std::string shown(const std::vector<SheetCell>& row);

}  // namespace testing_support

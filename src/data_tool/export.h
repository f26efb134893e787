// Export: the tables for a spreadsheet, as a workbook or as CSV, a header
// row and one row per book, reader or loan entry.
#pragma once

#include <string>
#include <vector>

#include "catalogue/book.h"
#include "data_tool/columns.h"
#include "readers/user.h"

namespace data_tool {

enum class Format {
    csv,
    xlsx,  // an Office Open XML workbook: texts as text cells, numbers as numbers
};

enum class Encoding {
    utf8,  // with a byte-order mark, so that spreadsheets see UTF-8
    gbk,   // the records' own bytes, no mark
};

// What an export writes.  A workbook is always Unicode: its encoding is not
// asked.
struct Form {
    Format format = Format::csv;
    Encoding encoding = Encoding::utf8;  // of a CSV
};

// A text field whose bytes are not all GBK, written to UTF-8 with U+FFFD
// in their place.
struct BadText {
    bool reader = false;   // a reader's record (a loan entry included), or a book's
    int record = 0;        // the book's or reader's place in its table, from 1
    std::string key;       // its number or username (GBK, as stored)
    int loan = 0;          // for a loan entry, its place among the reader's, from 1
    std::string loan_key;  // and the number of its book
    Column column = Column::number;
};

struct Exported {
    std::string bytes;
    std::vector<BadText> bad_text;  // in UTF-8 exports and workbooks only
    bool made = true;               // false when the workbook could not be made
};

Exported export_books(const std::vector<Book>& books, Form form);
Exported export_readers(const std::vector<User>& readers, Form form);
Exported export_loans(const std::vector<User>& readers, Form form);

// How an export writes a price: the shortest plain decimal that reads back
// as the same double (35, 35.5, 100000; never an exponent).
std::string price_text(double price);

// True for a text that a spreadsheet would take for a formula, or that
// starts with the apostrophe that marks one as text: it is written with one
// more apostrophe in front.
bool needs_apostrophe(std::string_view text);

}  // namespace data_tool

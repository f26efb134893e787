// Import: a book list or a class roster, as a spreadsheet saves it, checked
// row by row against the rules the dialogue keeps, and turned into new
// records only when every row passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "catalogue/book.h"
#include "data_tool/message.h"
#include "readers/user.h"

namespace data_tool {

// What the file's bytes are taken to be.
enum class Source {
    detect,  // UTF-8 when the whole file is valid UTF-8, GB18030 (GBK's superset) otherwise
    utf8,    // with or without a byte-order mark
    gbk,
};

struct Problem {
    std::size_t line = 0;  // where its row starts; 0 for the file as a whole
    Message text;          // the whole line to show, its place included
};

template <typename Record>
struct ImportPlan {
    // The header row is missing or wrong (or the file is not text in the
    // encoding asked for): no row was checked.
    bool file_refused = false;
    std::vector<Problem> problems;  // in the order of the file
    std::size_t rows_with_problems = 0;
    std::vector<Record> added;      // the new records, when there is no problem

    bool accepted() const { return problems.empty(); }
};

// `file` checked as a list of books to add to `catalogue`, which may hold
// `capacity` books.
ImportPlan<Book> plan_book_import(std::string_view file, Source source, const std::vector<Book>& catalogue,
                                  std::size_t capacity);

// `file` checked as a list of readers to add to `readers`, which may hold
// `capacity` readers.
ImportPlan<User> plan_reader_import(std::string_view file, Source source, const std::vector<User>& readers,
                                    std::size_t capacity);

// A whole number in 0..2147483647 ("12", also "12.0" as a spreadsheet may
// write it).
std::optional<std::int32_t> stock_from_text(std::string_view text);

}  // namespace data_tool

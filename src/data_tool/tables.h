// The two tables as the program loads them, held as one record per slot up
// to the count: the catalogue (Book) and the readers (User), the records the
// program itself declares, filled by the files layer's own code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/book.h"
#include "console/console.h"
#include "files/files.h"
#include "files/table.h"
#include "readers/user.h"

namespace data_tool {

// How large the program lets each table be now: the settings in force in
// library.conf, and the most the settings allow.
files::TableSize book_table_size();
files::TableSize reader_table_size();

// The table the program loads from a count file and a record file as read:
// sized as the program sizes it, the count clamped to that size, the
// records filled as far as the record file's bytes go (a last cut-off
// record too), the rest empty.
inline std::vector<Book> load_books(const files::FileRead& count_file, const files::FileRead& record_file) {
    return files::table_as_loaded<Book>(count_file, record_file, book_table_size());
}
inline std::vector<User> load_readers(const files::FileRead& count_file, const files::FileRead& record_file) {
    return files::table_as_loaded<User>(count_file, record_file, reader_table_size());
}

// The capacity in force of a table whose record file was read as
// `record_file` (files::capacity_in_force).
std::size_t capacity_in_force(files::TableSize size, const files::FileRead& record_file, std::size_t record_size);

// The bytes of a table's files as the program saves them.
template <typename Record>
std::string record_file(const std::vector<Record>& table) {
    return std::string(reinterpret_cast<const char*>(table.data()), table.size() * sizeof(Record));
}
std::string count_file(std::size_t count);

// The loan entries in use, as every loan screen walks them: loan_count kept
// inside 0..MAX_LOANS.
int loans_in_use(const User& reader);

// A text field's bytes up to its first NUL (the whole field when it has
// none), as the program shows it.
using console::field;

}  // namespace data_tool

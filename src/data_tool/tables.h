// The two tables as the program loads them, held as one record per slot up
// to the count: the catalogue (Book) and the readers (User), the records the
// program itself declares, filled by the files layer's own code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "files/files.h"
#include "files/table.h"
#include "readers/readers.h"

namespace data_tool {

// The table the program loads from a count file and a record file as read:
// the count clamped to the table, the slots filled as far as the record
// file's bytes go (a last cut-off record too), the rest empty.
template <typename Record, std::size_t Capacity>
std::vector<Record> records_from_files(const files::FileRead& count_file, const files::FileRead& record_file) {
    struct Slots {
        Record slot[Capacity];
    };
    const auto slots = std::make_unique<Slots>();  // every byte zero, as a fresh table
    std::int32_t count = 0;
    files::fill_table(count_file, record_file, slots->slot, count);
    return std::vector<Record>(slots->slot, slots->slot + count);
}

inline std::vector<Book> load_books(const files::FileRead& count_file, const files::FileRead& record_file) {
    return records_from_files<Book, MAX_BOOKS>(count_file, record_file);
}
inline std::vector<User> load_readers(const files::FileRead& count_file, const files::FileRead& record_file) {
    return records_from_files<User, MAX_USERS>(count_file, record_file);
}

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

// The two tables as the program loads them, held as one record per slot up
// to the count: the catalogue (Book) and the readers (User), the records the
// program itself declares.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "readers/readers.h"

namespace data_tool {

// The bytes of a table's two files as read: the count file's and the record
// file's (empty when missing).
struct TableBytes {
    std::string_view count;
    std::string_view records;
};

// The count the program takes from a count file: its four bytes, or 0 for
// a file that is missing or short, clamped to 0..capacity.
std::int32_t stored_count(std::string_view count_bytes, std::int32_t capacity);

// The table the program loads from `bytes`: `count` slots, filled from the
// record file as far as its bytes go, the part of a last cut-off record
// included; the slots past its end empty.
template <typename Record, std::int32_t Capacity>
std::vector<Record> load_table(const TableBytes& bytes) {
    static_assert(std::is_trivially_copyable_v<Record>);
    std::vector<Record> table(static_cast<std::size_t>(stored_count(bytes.count, Capacity)));
    const std::size_t length = std::min(bytes.records.size(), table.size() * sizeof(Record));
    std::memcpy(static_cast<void*>(table.data()), bytes.records.data(), length);
    return table;
}

inline std::vector<Book> load_books(const TableBytes& bytes) { return load_table<Book, MAX_BOOKS>(bytes); }
inline std::vector<User> load_readers(const TableBytes& bytes) { return load_table<User, MAX_USERS>(bytes); }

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

// A table of fixed-size records with its count, as both the catalogue and
// the reader table are kept: a 4-byte little-endian count file and a record
// file of `count` records back to back.  What the files hold goes in and
// out here; saying anything about it is the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "files/damage.h"
#include "files/files.h"

namespace files {

struct TableLoad {
    FileState count = FileState::missing;
    FileState records = FileState::missing;
    // A file that exists but could not be read: the table in memory is not
    // what the folder holds, and saving it would destroy that file.
    bool unreadable() const { return count == FileState::unreadable || records == FileState::unreadable; }
    TableDamage damage;  // what was wrong with what the files hold
};

// Fills `count` and `table` from what the two files hold.  A count file
// that is not exactly 4 bytes leaves `count` as it was; a count out of
// 0..Capacity is clamped; a short record file fills the slots as far as
// its bytes go, the last one partly, and the rest stay as they were.
template <typename Record, std::size_t Capacity>
void fill_table(const FileRead& count_file, const FileRead& record_file, Record (&table)[Capacity],
                std::int32_t& count) {
    static_assert(std::is_trivially_copyable_v<Record>);
    if (count_file.state == FileState::read && count_file.bytes.size() == sizeof count) {
        std::memcpy(&count, count_file.bytes.data(), sizeof count);
    }
    if (count < 0) count = 0;
    if (count > static_cast<std::int32_t>(Capacity)) count = static_cast<std::int32_t>(Capacity);
    if (record_file.state != FileState::read) return;
    const std::size_t wanted = static_cast<std::size_t>(count) * sizeof(Record);
    std::memcpy(static_cast<void*>(table), record_file.bytes.data(), std::min(wanted, record_file.bytes.size()));
}

// Reads the two files, the record file only as far as the count needs.
// The count file is read one byte past its size, so that a longer one is
// told as damage; the count is taken from its first four bytes as always.
template <typename Record, std::size_t Capacity>
TableLoad load_table(std::string_view count_file, std::string_view record_file, Record (&table)[Capacity],
                     std::int32_t& count) {
    const FileRead stored_count = read_file(count_file, sizeof count + 1);
    const FileRead as_used{stored_count.state, stored_count.bytes.substr(0, sizeof count)};
    fill_table(as_used, FileRead{}, table, count);  // the count, clamped
    const FileRead records = read_file(record_file, static_cast<std::size_t>(count) * sizeof(Record));
    fill_table(FileRead{}, records, table, count);
    return {stored_count.state, records.state,
            table_damage(stored_count, records, count, sizeof(Record), Capacity)};
}

// The bytes the two files get.
template <typename Record, std::size_t Capacity>
std::string_view record_bytes(const Record (&table)[Capacity], std::int32_t count) {
    return {reinterpret_cast<const char*>(table), static_cast<std::size_t>(count) * sizeof(Record)};
}

inline std::string_view count_bytes(const std::int32_t& count) {
    return {reinterpret_cast<const char*>(&count), sizeof count};
}

}  // namespace files

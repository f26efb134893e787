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

#include "files/files.h"

namespace files {

struct TableLoad {
    FileState count = FileState::missing;
    FileState records = FileState::missing;
    // A file that exists but could not be read: the table in memory is not
    // what the folder holds, and saving it would destroy that file.
    bool unreadable() const { return count == FileState::unreadable || records == FileState::unreadable; }
    // The two files hold exactly the table loaded: the count as it stands
    // and count whole records, not a byte more.  Only then may a save
    // write just what changed since.
    bool exact = false;
};

inline std::string_view count_bytes(const std::int32_t& count) {
    return {reinterpret_cast<const char*>(&count), sizeof count};
}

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
template <typename Record, std::size_t Capacity>
TableLoad load_table(std::string_view count_file, std::string_view record_file, Record (&table)[Capacity],
                     std::int32_t& count) {
    // A byte past the count, or past the records, shows a file longer
    // than the table; the count is read from the first four bytes alone.
    FileRead stored_count = read_file(count_file, sizeof count + 1);
    const bool count_exact = stored_count.bytes.size() == sizeof count;
    if (!count_exact) stored_count.bytes.resize(std::min(stored_count.bytes.size(), sizeof count));
    fill_table(stored_count, FileRead{}, table, count);  // the count, clamped
    const std::size_t wanted = static_cast<std::size_t>(count) * sizeof(Record);
    const FileRead records = read_file(record_file, wanted + 1);
    fill_table(FileRead{}, records, table, count);
    TableLoad load{stored_count.state, records.state};
    load.exact = stored_count.state == FileState::read && count_exact && stored_count.bytes == count_bytes(count) &&
                 records.state == FileState::read && records.bytes.size() == wanted;
    return load;
}

// The bytes the two files get.
template <typename Record, std::size_t Capacity>
std::string_view record_bytes(const Record (&table)[Capacity], std::int32_t count) {
    return {reinterpret_cast<const char*>(table), static_cast<std::size_t>(count) * sizeof(Record)};
}


}  // namespace files

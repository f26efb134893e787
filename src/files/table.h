// A table of fixed-size records with its count, as both the catalogue and
// the reader table are kept: a 4-byte little-endian count file and a record
// file of `count` records back to back.  What the files hold goes in and
// out here; saying anything about it is the caller's business.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "files/damage.h"
#include "files/files.h"

namespace files {

// How many slots a table may have: its setting, and the most any table of
// its kind may have.
struct TableSize {
    std::size_t setting;
    std::size_t most;
};

// The slots a table gets at load.  The setting never loses a record: a
// record file that holds more whole records than the setting allows (a
// larger setting wrote it) gets a slot for each, up to the most.
inline std::size_t capacity_in_force(TableSize size, std::size_t whole_records) {
    return std::min(std::max(size.setting, whole_records), size.most);
}

// A stored count as the table takes it: inside 0..capacity.
inline std::int32_t clamped_count(std::int32_t count, std::size_t capacity) {
    return std::clamp(count, std::int32_t{0}, static_cast<std::int32_t>(capacity));
}

// The slots of a table, sized at load and indexed as a plain array.  Slots
// kept across a resize keep their bytes; new ones are zero, as a fresh
// table's.
template <typename Record>
class Table {
    static_assert(std::is_trivially_copyable_v<Record>);

public:
    // No slots until the first load sizes it.
    Table() = default;

    Record& operator[](std::size_t index) { return slots_[index]; }
    const Record& operator[](std::size_t index) const { return slots_[index]; }

    // The number of slots, which a count never exceeds.
    std::int32_t capacity() const { return static_cast<std::int32_t>(slots_.size()); }
    void set_capacity(std::size_t capacity) { slots_.resize(capacity); }

    // The first `count` slots as the record file holds them.
    std::span<char> bytes(std::int32_t count) {
        return {reinterpret_cast<char*>(slots_.data()), static_cast<std::size_t>(count) * sizeof(Record)};
    }
    std::string_view bytes(std::int32_t count) const {
        return {reinterpret_cast<const char*>(slots_.data()), static_cast<std::size_t>(count) * sizeof(Record)};
    }

    // `capacity` slots, every one zero: a fresh table, for a run of the
    // program in a process that ran it before (the tests).
    void clear(std::size_t capacity) { slots_.assign(capacity, Record{}); }

private:
    std::vector<Record> slots_;
};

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
    TableDamage damage;  // what was wrong with what the files hold
};

inline std::string_view count_bytes(const std::int32_t& count) {
    return {reinterpret_cast<const char*>(&count), sizeof count};
}

// The count a count file holds: `count` as it was unless the file is
// exactly 4 bytes.
inline void take_count(const FileRead& count_file, std::int32_t& count) {
    if (count_file.state == FileState::read && count_file.bytes.size() == sizeof count) {
        std::memcpy(&count, count_file.bytes.data(), sizeof count);
    }
}

// Fills `count` and `table` from the two files, the record file read
// straight into the slots.  A count file that is not exactly 4 bytes leaves
// `count` as it was; the table gets capacity_in_force() slots; the count is
// clamped to them; a short record file fills the slots as far as its bytes
// go, the last one partly, and the rest stay as they were.  The count file
// is read one byte past its size, so that a longer one is told as damage;
// the count is taken from its first four bytes as always.
template <typename Record>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a table's two files, in the order of kDataFiles
TableLoad load_table(std::string_view count_file, std::string_view record_file, TableSize size,
                     Table<Record>& table, std::int32_t& count) {
    // A byte past the count shows a count file longer than one; the count
    // is read from the first four bytes alone.
    FileRead stored_count = read_file(count_file, sizeof count + 1);
    const FileRead count_as_read = stored_count;  // for the damage, a longer file whole
    const bool count_exact = stored_count.bytes.size() == sizeof count;
    if (!count_exact) stored_count.bytes.resize(std::min(stored_count.bytes.size(), sizeof count));
    take_count(stored_count, count);
    std::size_t record_file_size = 0;
    const auto room = [&](std::size_t file_size) {
        record_file_size = file_size;
        table.set_capacity(capacity_in_force(size, file_size / sizeof(Record)));
        count = clamped_count(count, static_cast<std::size_t>(table.capacity()));
        return table.bytes(count);
    };
    // One byte past the largest table shows a record file longer than any.
    const ReadInto records = read_file_into(record_file, size.most * sizeof(Record) + 1, room);
    if (records.state != FileState::read) room(0);
    TableLoad load;
    load.count = stored_count.state;
    load.records = records.state;
    const std::size_t wanted = static_cast<std::size_t>(count) * sizeof(Record);
    load.exact = stored_count.state == FileState::read && count_exact && stored_count.bytes == count_bytes(count) &&
                 records.state == FileState::read && record_file_size == wanted && records.bytes == wanted;
    load.damage = table_damage(count_as_read, records.state, records.bytes, count, sizeof(Record),
                               static_cast<std::size_t>(table.capacity()));
    return load;
}

// The same from files already read (for library-data): the records, up to
// the count, as the program would hold them.
template <typename Record>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a table's two files, in the order of kDataFiles
std::vector<Record> table_as_loaded(const FileRead& count_file, const FileRead& record_file, TableSize size) {
    std::int32_t count = 0;
    take_count(count_file, count);
    const std::size_t held = record_file.state == FileState::read ? record_file.bytes.size() : 0;
    count = clamped_count(count, capacity_in_force(size, held / sizeof(Record)));
    std::vector<Record> records(static_cast<std::size_t>(count));
    if (!records.empty() && held > 0) {
        std::memcpy(static_cast<void*>(records.data()), record_file.bytes.data(),
                    std::min(records.size() * sizeof(Record), held));
    }
    return records;
}

}  // namespace files

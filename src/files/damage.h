// Damage a load meets in a table's two files: a count file that is not
// exactly 4 bytes, a stored count outside what the table can hold, or a
// record file shorter than the count needs.  The load still does what it
// always did with such files (table.h); this only says what was wrong, from
// the bytes the load read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/files.h"

namespace files {

enum class Damage { none, count_size, count_range, records_short };

struct TableDamage {
    Damage damage = Damage::none;
    std::size_t count_file_size = 0;  // count_size: the bytes read (one past 4 at most)
    std::int64_t stored = 0;          // count_range, records_short: the count the file holds
    std::size_t held = 0;             // records_short: the whole records the record file holds
    std::size_t capacity = 0;         // what the table can hold
};

// `count_file` read up to 5 bytes, `record_bytes` of the record file read
// (as far as the count needs, or further); `count` is the count the load
// arrived at, `capacity` the slots the table got.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): sizes of one table
TableDamage table_damage(const FileRead& count_file, FileState record_state, std::size_t record_bytes,
                         std::int32_t count, std::size_t record_size, std::size_t capacity);

}  // namespace files

/*
 * Names the first damage found in a table's two files, testing the count file before the record
 * file, and returns at once on a bad count, so one result never mixes two kinds.
 */
#include "files/damage.h"

#include <cstring>

namespace files {

TableDamage table_damage(const FileRead& count_file, FileState record_state, std::size_t record_bytes,
                         std::int32_t count, std::size_t record_size, std::size_t capacity) {
    TableDamage found;
    found.capacity = capacity;
    if (count_file.state == FileState::read) {
        if (count_file.bytes.size() != sizeof(std::int32_t)) {
            found.damage = Damage::count_size;
            found.count_file_size = count_file.bytes.size();
            return found;
        }
        std::int32_t stored = 0;
        std::memcpy(&stored, count_file.bytes.data(), sizeof stored);
        found.stored = stored;
        // The sign is tested first, since a negative count cast to an unsigned size would become
        // huge.
        if (stored < 0 || static_cast<std::size_t>(stored) > capacity) {
            found.damage = Damage::count_range;
            return found;
        }
    }
    // A record file that cannot be read is said otherwise; a missing one
    // holds no records.
    if (record_state == FileState::unreadable || count <= 0 || record_size == 0) return found;
    // Division drops a partial last record: 700 bytes of 280-byte records hold 2, so a count of 3
    // is short.
    const std::size_t held = record_state == FileState::read ? record_bytes / record_size : 0;
    if (held < static_cast<std::size_t>(count)) {
        found.damage = Damage::records_short;
        found.stored = count;
        found.held = held;
    }
    return found;
}

}  // namespace files

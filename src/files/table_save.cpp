/*
 * Works out which records of a table differ from its files and writes just those, or the whole
 * files when their contents are not known to match. TableChanges collects marks between saves and
 * turns them into byte ranges; TableSave hands these to the underlying save and remembers each
 * table it took. The marks are forgotten only once commit reports the files saved, so a failed
 * commit leaves them for the next attempt.
 */
#include "files/table_save.h"

#include <algorithm>

namespace files {

void TableChanges::loaded(const TableLoad& load, std::int32_t count) {
    whole_ = !load.exact;
    stored_count_ = count;
    marked_.clear();
    from_ = SIZE_MAX;
}

std::vector<Range> TableChanges::changed_records(std::int32_t count, std::size_t record_size) const {
    const auto records = static_cast<std::size_t>(std::max(count, 0));
    std::vector<std::size_t> indices;
    for (const std::size_t index : marked_) {
        // A marked record may have been removed since; its index then lies past the end of the
        // table and is dropped.
        if (index < records) indices.push_back(index);
    }
    // Records past the stored ones are new, marked or not.
    const std::size_t first_new = std::min(from_, static_cast<std::size_t>(std::max(stored_count_, 0)));
    // With 5 records stored, 7 now, a mark on 1 and from_ at 3, this adds 3 to 6, giving 1, 3, 4,
    // 5, 6.
    for (std::size_t index = first_new; index < records; ++index) indices.push_back(index);
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());

    // Neighbours written as one range.
    std::vector<Range> ranges;
    for (const std::size_t index : indices) {
        const std::size_t offset = index * record_size;
        // Relies on the indices being sorted and distinct: with 10-byte records, 1, 3 and 4 become
        // {10, 10} and {30, 20}.
        if (!ranges.empty() && ranges.back().offset + ranges.back().length == offset) {
            ranges.back().length += record_size;
        } else {
            ranges.push_back({offset, record_size});
        }
    }
    return ranges;
}

void TableChanges::saved(std::int32_t count) {
    whole_ = false;
    stored_count_ = count;
    marked_.clear();
    from_ = SIZE_MAX;
}

TableOutcome TableSave::save(const TableImage& table, TableChanges& changes) {
    TableOutcome outcome;
    // A file that could not be read is not replaced by what was not read
    // from it.
    if (table.unreadable) {
        save_.abandon();
        outcome.result = TableOutcome::Result::refused;
        return outcome;
    }
    const std::vector<Range> changed = changes.changed_records(table.count, table.record_size);
    const bool count_changed = changes.whole() || table.count != changes.stored_count();
    if (changes.whole() || !changed.empty() || count_changed) {
        const WriteOutcome written = changes.whole() ? save_.write(table.record_file, table.records)
                                                     : save_.update(table.record_file, table.records, changed);
        if (written.result == Written::cannot_open) {
            save_.abandon();
            outcome.result = TableOutcome::Result::refused;
            return outcome;
        }
        if (written.result == Written::write_failed) {
            const std::size_t all = static_cast<std::size_t>(std::max(table.count, 0));
            // Five records of 100 bytes with 250 bytes written give 2 whole and 3 failed; a failed
            // write counts as at least 1.
            const std::size_t whole = written.bytes_written / table.record_size;
            outcome.records_failed = true;
            outcome.failed_records = all > whole ? all - whole : 1;
            reported_ = true;
        }
    }
    if (count_changed) {
        const std::string_view count = count_bytes(table.count);
        outcome.count = changes.whole() ? save_.write(table.count_file, count).result
                                        : save_.update(table.count_file, count, {{0, count.size()}}).result;
        if (outcome.count != Written::ok) reported_ = true;
    }
    // The pointer is kept until commit, so the caller's TableChanges must live that long.
    written_.emplace_back(&changes, table.count);
    return outcome;
}

Committed TableSave::commit() {
    const Committed committed = save_.commit();
    if (committed == Committed::saved) {
        for (const auto& [changes, count] : written_) changes->saved(count);
    }
    written_.clear();
    return committed;
}

}  // namespace files

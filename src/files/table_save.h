// The tables' side of a save: which records of a table changed since its
// files were last loaded or saved, and one save of every table changed at
// a save point.  Both tables use it alike; it says nothing itself, and
// returns what happened for the dialogue (or another caller) to put into
// words.
//
//     files::TableSave save;
//     const files::TableOutcome books = save.save(catalogue_image, catalogue_changes);
//     const files::TableOutcome readers = save.save(reader_image, reader_changes);
//     save.commit();      // both tables' files, or none
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "files/files.h"
#include "files/table.h"

namespace files {

// What a table's files hold compared with the table: unknown (the files
// are written whole), or the count and records of the last load or save
// but for the records marked since.
class TableChanges {
public:
    // After a load: the files may be written in part only when they held
    // exactly the table loaded (TableLoad::exact).
    void loaded(const TableLoad& load, std::int32_t count);

    // The record at `index` changed, or was added.
    void mark(std::size_t index) { marked_.push_back(index); }
    // Every record from `index` on: a removal moves them all.
    void mark_from(std::size_t index) { from_ = std::min(from_, index); }

    // What a save of `count` records of `record_size` bytes must write of
    // the record file: the marked records and any that are new.
    std::vector<Range> changed_records(std::int32_t count, std::size_t record_size) const;
    bool whole() const { return whole_; }
    std::int32_t stored_count() const { return stored_count_; }

    // The files now hold the table of `count` records.
    void saved(std::int32_t count);

private:
    bool whole_ = true;
    std::int32_t stored_count_ = 0;
    std::vector<std::size_t> marked_;
    std::size_t from_ = SIZE_MAX;
};

// A table as it is saved: its two files' names and its records.
struct TableImage {
    std::string_view count_file;
    std::string_view record_file;
    std::string_view records;  // `count` records back to back
    std::size_t record_size = 0;
    std::int32_t count = 0;
    bool unreadable = false;  // a file of it could not be read at its load
};

struct TableOutcome {
    enum class Result {
        written,  // into the save, or nothing to write
        refused,  // the save is over, every old file stands: a file could
                  // not be read at the load (saving would destroy it), or
                  // the record file cannot be opened for writing
    } result = Result::written;
    // Records that did not reach the disk whole, when the record file's
    // write failed; the save then changes nothing.
    std::size_t failed_records = 0;
    bool records_failed = false;
    Written count = Written::ok;  // the count file's write
};

class TableSave {
public:
    TableOutcome save(const TableImage& table, TableChanges& changes);

    // Puts every table's files in place, or none.  `reported` is true when
    // a table's outcome already named a failure.
    Committed commit();
    bool failure_reported() const { return reported_; }

    // Leaves every old file as it is.
    void abandon() { save_.abandon(); }

private:
    Save save_;
    std::vector<std::pair<TableChanges*, std::int32_t>> written_;
    bool reported_ = false;
};

}  // namespace files

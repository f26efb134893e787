// The table files as the dialogue sees them: loading and saving the
// catalogue and the reader table with the messages and consequences the
// program gives, on top of the silent files layer.
//
// A save of a table writes its record file, then its count file, into the
// open SaveBatch (the flow's save point puts both tables in one), or into
// a save of its own that is put in place at once.  Every failure is
// reported as the dialogue reports it, and then nothing of the save is put
// in place: the old files all stand and the tables stay as they are in
// memory, so the next save writes them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "files/files.h"
#include "files/table.h"

namespace tables {

// Runs the recovery before a load and says what it found; ends the program
// when an interrupted save could not be finished.
void recover_before_loading();

// A table's two files.
struct TableFiles {
    std::string_view count_file;
    std::string_view record_file;
};

// Says which file could not be read; `unreadable` remembers whether the
// table may be saved.
void report_load(const files::TableLoad& load, bool& unreadable);

// Writes one table's two files into the current save, saying what failed.
// Ends the program (every old file kept) when the record file cannot be
// opened for writing or the table could not be read at its load.
struct TableBytes {
    std::string_view records;
    std::size_t record_size;
    std::int32_t count;
};
void save_files(const TableFiles& names, const TableBytes& table, bool unreadable);

// The flow's save point: every table saved while it is open goes into one
// save, put in place by commit().  Without a batch each table's save is put
// in place at once.
class SaveBatch {
public:
    SaveBatch();
    ~SaveBatch();
    SaveBatch(const SaveBatch&) = delete;
    SaveBatch& operator=(const SaveBatch&) = delete;

    // Puts everything in place, or nothing; a decided save whose rename
    // failed ends the program after "不能打开文件!" (the next start
    // finishes it).
    void commit();

private:
    files::Save save_;
};

// Sizes the table and fills it from its files (files::load_table).
template <typename Record>
void load(const TableFiles& names, files::TableSize size, files::Table<Record>& table, std::int32_t& count,
          bool& unreadable) {
    recover_before_loading();
    report_load(files::load_table(names.count_file, names.record_file, size, table, count), unreadable);
}

template <typename Record>
void save(const TableFiles& names, const files::Table<Record>& table, std::int32_t count, bool unreadable) {
    save_files(names, {table.bytes(count), sizeof(Record), count}, unreadable);
}

}  // namespace tables

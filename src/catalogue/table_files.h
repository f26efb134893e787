// The table files as the dialogue sees them: loading the catalogue and the
// reader table with the messages and consequences the program gives, and
// the words for what a save of them did, on top of the silent files layer
// (files/table.h, files/table_save.h).
//
// A table's save writes what changed of its record file, then of its count
// file, into the files::TableSave it is given (the flow's save point puts
// both tables in one).  Every failure is reported as the dialogue reports
// it, and then nothing of the save is put in place: the old files all
// stand and the tables stay as they are in memory, their changes still
// marked, so the next save writes them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "files/files.h"
#include "files/table.h"
#include "files/table_save.h"

namespace tables {

// Runs the recovery before a load and says what it found; ends the program
// when an interrupted save could not be finished.
void recover_before_loading();

// A table's two file names, and how its records are counted in a message.
struct TableFileNames {
    std::string_view count_file;
    std::string_view record_file;
    console::FixedText counted;  // "本图书", "位读者"
    console::FixedText each;     // "本", "位"
};

// Says which file could not be read, and what damage the files hold (with
// the snapshot to restore, when there is one); `unreadable` remembers
// whether the table may be saved.
void report_load(const TableFileNames& names, const files::TableLoad& load, bool& unreadable);

// Names a snapshot to bring back when a load found damage: its name
// (UTF-8), or empty.  Set by the flow, which knows the snapshots.
using RestoreAdvice = std::string (*)();
void set_restore_advice(RestoreAdvice advice);

// What the flow does once a recovery has left the files as they are to be
// read (the day's snapshot): called at the end of each recovery before a
// load, so that a start lists the folder once for both.
using AfterRecovery = void (*)();
void set_after_recovery(AfterRecovery after);

// Says what a table's save did.  Ends the program (every old file kept)
// when the save was refused: a file of the table could not be read at its
// load, or its record file cannot be opened for writing.
void report_save(const files::TableOutcome& outcome);

// Puts the save in place, or nothing, saying so; a decided save that could
// not be finished ends the program after "不能打开文件!" (the next start
// finishes it).
void put_in_place(files::TableSave& save);

// Sizes the table and fills it from its files (files::load_table), and
// notes what the files hold for the saves to come.
template <typename Record>
void load(const TableFileNames& names, files::TableSize size, files::Table<Record>& table, std::int32_t& count,
          bool& unreadable, files::TableChanges& changes) {
    recover_before_loading();
    const files::TableLoad load = files::load_table(names.count_file, names.record_file, size, table, count);
    changes.loaded(load, count);
    report_load(names, load, unreadable);
}

template <typename Record>
files::TableOutcome save(files::TableSave& save, const TableFileNames& names, const files::Table<Record>& table,
                         std::int32_t count, bool unreadable, files::TableChanges& changes) {
    return save.save({names.count_file, names.record_file, table.bytes(count), sizeof(Record), count, unreadable},
                     changes);
}

}  // namespace tables

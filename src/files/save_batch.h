// Saving the tables so that their files change together.
//
// A save of a table writes and syncs the temporaries of its record file and
// its count file; nothing is renamed yet.  Without an open batch the two are
// then put in place at once.  Inside a SaveBatch every save only writes its
// temporaries, and commit() puts all of them in place together.
//
// Putting several files in place: a commit record ("library.commit.tmp")
// naming each temporary with its size and checksum is written and synced,
// the temporaries are renamed back to back, the directory is synced and the
// record removed.  A crash before the record is whole leaves every old file
// (the temporaries are ignored); a crash after it may leave some files
// renamed and some not, and the next load finishes the renames first
// (finish_interrupted_save).  So a load always sees the state before a save
// or the state after it.
#pragma once

#include <string_view>

namespace files {

class SaveBatch {
public:
    SaveBatch();
    // Removes the temporaries of a batch that was not committed.
    ~SaveBatch();
    SaveBatch(const SaveBatch&) = delete;
    SaveBatch& operator=(const SaveBatch&) = delete;

    // Puts every saved file in place.  A record file that cannot be renamed
    // ends the program after "不能打开文件!" (its count file and every file
    // after it keep their old versions, no temporary stays); a count file
    // that cannot be renamed gives "不能打开文件!" and the rest goes on.
    void commit();
};

// For save_table: a table whose temporaries hold `records` and `count` (the
// count file's only when `count_file` is not null) joins the open batch, or
// is put in place at once when none is open.
void stage_table(const char* record_file, std::string_view records, const char* count_file,
                 std::string_view count);

// Removes every temporary written and not yet put in place; called before a
// failed save ends the program.
void discard_staged();

// Completes the renames of a save that a crash interrupted after its commit
// record was whole, and forgets an undecided one.  Called before the data
// files are read.
void finish_interrupted_save();

}  // namespace files

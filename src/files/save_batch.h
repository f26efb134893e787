// Saving the tables so that their files change together.
//
// A save of a table writes and syncs the temporaries of its record file and
// its count file; nothing is renamed yet.  Without an open batch the two are
// then put in place at once.  Inside a SaveBatch every save only writes its
// temporaries, and commit() renames all of them back to back and syncs the
// directory once: a crash before the first rename leaves every old file, one
// after the last leaves every new one, and only the few microseconds between
// the renames can leave some files old and some new (in rename order:
// record file before count file, tables in the order they were saved).
#pragma once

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

// For save_table: a table whose temporaries are written (the count file's
// only when `count_file` is not null) joins the open batch, or is put in
// place at once when none is open.
void stage_table(const char* record_file, const char* count_file);

// Removes every temporary written and not yet put in place; called before a
// failed save ends the program.
void discard_staged();

}  // namespace files

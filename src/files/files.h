// The data files: whole-file reads, crash-safe replacement, and the lock
// that keeps a second copy of the program out of the data directory.
//
// A file is replaced in two halves: the new bytes go to a temporary file
// beside the old one ("NAME.tmp") and are synced, then the temporary is
// renamed over the old file and the directory is synced.  Until the rename
// the old file is untouched, so a crash leaves either the old file or the
// new one.  How the halves of a table's two files are put together is in
// save_batch.h.  files_posix.cpp and files_windows.cpp each provide the
// platform functions below; the fault hook is common (save_batch.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace files {

// Up to `limit` bytes of the file, or nothing when it cannot be opened.
std::optional<std::string> read_file(const char* name, std::size_t limit);

enum class Replaced {
    yes,
    cannot_replace,  // the file could not be created or put in place
    write_failed,    // the bytes could not all be written and synced
};

struct Replacement {
    Replaced result;
    std::size_t bytes_written;  // how far the write got before it failed
};

// Writes and syncs the temporary file of `name`.  `yes` means it is ready to
// be put in place; on failure no temporary stays behind.
Replacement write_temporary(const char* name, std::string_view bytes);

// Renames the temporary of `name` over `name`.  False when it could not be
// renamed; the temporary is then removed and `name` is untouched.
bool put_in_place(const char* name);

// Removes the temporary of `name`, if there is one.
void remove_temporary(const char* name);

// Makes the renames done so far durable.  A directory that cannot be synced
// only makes them less durable; the old files are gone either way.
void sync_directory();

// --- The lock ----------------------------------------------------------------

// Takes the lock file of the working directory for the whole run.  False
// when another copy of the program holds it.
bool lock_data_directory();

// Test seam: gives the lock back, so that one process can run the program
// several times (the program itself keeps it until it ends).
void unlock_data_directory();

// --- Test seam: faults -------------------------------------------------------
// Every step of a replacement asks the fault hook first, and a hook that
// answers true makes that step fail as the system would.  The step names the
// data file it works on; the directory sync names ".".
enum class Step { create, write, sync, close, rename, sync_directory };
using FaultHook = bool (*)(Step step, const char* name);
void set_fault_hook(FaultHook hook);

// Asked by the platform functions before each step.
bool fails(Step step, const char* name);

}  // namespace files

// The data files: whole-file reads, crash-safe replacement, and the lock
// that keeps a second copy of the program out of the data directory.
// files_posix.cpp and files_windows.cpp each provide all of it.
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

// Replaces `name` with `bytes` so that a crash leaves either the old file or
// the new one: a temporary file in the same directory is written and synced,
// renamed over `name`, and the directory is synced.  On failure the old file
// is untouched and no temporary file stays behind.
Replacement replace_file(const char* name, std::string_view bytes);

// Takes the lock file of the working directory for the whole run.  False
// when another copy of the program holds it.
bool lock_data_directory();

// Test seam: every step of a replacement asks the fault hook first, and a
// hook that answers true makes that step fail as the system would.
enum class Step { create, write, sync, close, rename, sync_directory };
using FaultHook = bool (*)(Step step, const char* name);
void set_fault_hook(FaultHook hook);

}  // namespace files

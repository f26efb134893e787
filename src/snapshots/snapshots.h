// Snapshots: copies of the four data files kept in the folder 备份 inside
// the data folder, so that yesterday's library can be brought back.
//
//   备份/2026-12-24                    the day's first start (daily)
//   备份/2026-12-24 093000 导入前       before library-data import writes
//   备份/2026-12-24 093000 恢复前       before library-data restore writes
//
// Each is written into a fresh temporary folder beside it
// ("NAME.XXXXXX.tmp"), synced, then renamed into place, so a snapshot is
// always whole; a temporary left by a crash is removed by the next
// snapshot.  A snapshot folder is this program's own only when it is a
// folder of this user's holding nothing but the four files, each a regular
// file of this user's: any other entry under a snapshot's name is named to
// the caller, never read, written or removed.
//
// Like src/files, this room reports and never speaks.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"

namespace snapshots {

inline constexpr std::string_view kFolder = files::kSnapshotFolder;  // 备份
inline constexpr std::string_view kBeforeImport = "\xE5\xAF\xBC\xE5\x85\xA5\xE5\x89\x8D";   // 导入前
inline constexpr std::string_view kBeforeRestore = "\xE6\x81\xA2\xE5\xA4\x8D\xE5\x89\x8D";  // 恢复前
inline constexpr std::string_view kOutsidePrefix =
    "\xE5\x9B\xBE\xE4\xB9\xA6\xE7\xAE\xA1\xE7\x90\x86\xE7\xB3\xBB\xE7\xBB\x9F\xE5\xA4\x87\xE4\xBB\xBD";  // 图书管理系统备份

// The four data files in the order of files::kDataFiles; a file that is
// not there stays `missing`.
using Files = std::array<files::FileRead, files::kDataFiles.size()>;

// No data file of a table of the largest capacity is longer: a longer one
// is not copied whole, and so not copied at all.
inline constexpr std::size_t kLargestFile = std::size_t{64} << 20U;

// The working directory's four files, each read up to kLargestFile + 1.
Files read_data_files();

// True when no file is there at all.
bool none_present(const Files& data);

// --- The clock ------------------------------------------------------------------

// The local date and time; LIBRARY_NOW="YYYY-MM-DD HHMMSS" in the
// environment sets it (the tests' clock).
struct Stamp {
    int year, month, day, hour, minute, second;
};
Stamp now();
std::string day_name(const Stamp& stamp);   // "2026-12-24"
std::string time_name(const Stamp& stamp);  // "2026-12-24 093000"

// --- Taking a snapshot ----------------------------------------------------------

enum class Taken {
    written,          // a new snapshot: `name`
    unchanged,        // the newest snapshot (`name`) holds the same bytes
    exists,           // today's is there already
    nothing_to_copy,  // none of the four files is in the folder
    switched_off,     // keep_backups = 0 (daily snapshots only)
    failed,
};

enum class Failure {
    none,
    data_unreadable,  // a data file is not a regular file we may read, or too long
    folder_refused,   // 备份 is a link, not a folder, or not this user's
    cannot_write,     // the folder or a file could not be created, written or synced
};

struct Outcome {
    Taken taken = Taken::failed;
    Failure failure = Failure::none;
    std::string name;  // UTF-8, inside 备份
    // Entries under 备份 with a snapshot's name that are not this
    // program's own: "备份/NAME", UTF-8.
    std::vector<std::string> foreign;
};

// The day's snapshot, when today has none yet; older daily snapshots past
// the newest keep_backups (library.conf) are removed.
Outcome take_daily();

enum class Event { before_import, before_restore };

// A snapshot before library-data writes, its kind kept at the newest
// keep_backups too (30 when daily snapshots are off).
Outcome take_before(Event event);

// --- Reading them back ----------------------------------------------------------

struct Listing {
    bool folder_refused = false;
    std::vector<std::string> snapshots;  // this program's own, newest first (UTF-8)
    std::vector<std::string> foreign;
};

// Every own snapshot's name; read_named reads one (they are read one at a
// time, so that the memory taken is one snapshot's, however many there are).
Listing list();

enum class Found {
    ok,
    missing,        // no such snapshot or folder
    refused,        // not this program's own snapshot, or not a folder we may open
    not_a_snapshot, // a folder holding none of the four files
};

// The snapshot `name` under 备份.
Found read_named(std::string_view name, Files& files);
// The folder at `path` (a copy on a USB stick): its four files; anything
// else in it is not looked at.
Found read_path(std::string_view path, Files& files);

// Whether the tables' files hold no damage a load would find (files::table_damage).
bool sound(const Files& files);

// The newest own snapshot that is sound and differs from `current`: its
// name, or empty.
std::string newest_sound_other_than(const Files& current);

// --- A copy outside the data folder -------------------------------------------------

enum class Copied { ok, nothing_to_copy, data_unreadable, folder_missing, cannot_write, verify_failed };

struct CopyOutcome {
    Copied result = Copied::cannot_write;
    std::string name;  // "图书管理系统备份 YYYY-MM-DD HHMMSS"
};

// Copies `data` into a new folder inside the person's folder `path`, then
// reads the copy back and compares it byte for byte.
CopyOutcome copy_to(std::string_view path, const Files& data);

}  // namespace snapshots

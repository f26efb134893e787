// The data files: reads of regular files only, the one crash-safe save
// every file of the project goes through (only what changed, written in
// place through a redo record, or a file replaced whole), recovery of a
// save a crash interrupted, and the lock that keeps a second copy out of
// the data directory.
//
// This layer reports and never speaks: every call returns what happened,
// and the dialogue (or library-data) turns that into its own words.  The
// save recipe and its crash argument are in save.cpp; files_posix.cpp and
// files_windows.cpp hold each platform's side (platform.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// --- The data files ----------------------------------------------------------

struct DataFile {
    std::string_view name;
    std::size_t largest;  // the largest size the largest table gives it
};

// The four files of the two tables.  The record sizes are those of the
// catalogue and the reader table, and the largest tables those the
// settings allow (both checked where the tables are declared).
inline constexpr std::size_t kBookRecordSize = 280;
inline constexpr std::size_t kUserRecordSize = 5688;
inline constexpr std::size_t kMostBooks = 100000;
inline constexpr std::size_t kMostReaders = 10000;
inline constexpr std::array<DataFile, 4> kDataFiles{{
    {"num.txt", 4},
    {"bookdate.txt", kMostBooks * kBookRecordSize},
    {"usernum.txt", 4},
    {"userdate.txt", kMostReaders * kUserRecordSize},
}};

// --- Reading -----------------------------------------------------------------

enum class FileState {
    read,        // a regular file, read
    missing,     // no entry of that name
    unreadable,  // an entry that is not a regular file we may read: a
                 // symlink, directory, FIFO, device, or a file we lack
                 // permission for; never opened in a way that could block
};

struct FileRead {
    FileState state = FileState::missing;
    std::string bytes;  // up to the limit asked for
};

// Up to `limit` bytes of the regular file `name` in the working directory,
// opened without following a symlink and without blocking.
FileRead read_file(std::string_view name, std::size_t limit);

// The same read straight into the caller's memory, for the tables, which
// are sized by their record file: `room` is told the file's size (at most
// `limit`) and gives the place for its first bytes, which is filled as far
// as the file goes.  A read that fails part-way leaves that place zero and
// the file unreadable.
struct ReadInto {
    FileState state = FileState::missing;
    std::size_t bytes = 0;  // how many bytes were read into the place
};
using Room = std::function<std::span<char>(std::size_t size)>;
ReadInto read_file_into(std::string_view name, std::size_t limit, const Room& room);

// --- Saving ------------------------------------------------------------------

// Who may read a file the save creates.  `data`: a file of this user's own
// that it replaces passes on its read and write bits (and group), never an
// execute, setuid, setgid or sticky bit; a new one, or one replacing a
// stranger's file, gets 0660 less the umask (on Windows the folder's
// inherited access list, whatever it replaces).  `owner_only`: mode 0600 (on
// Windows an access list for the current user alone), whatever it was.
enum class Access { data, owner_only };

enum class Written {
    ok,            // the temporary holds every byte, synced
    cannot_open,   // the file could not be opened for writing: its entry is
                   // not a regular file this user may write, or no
                   // temporary could be created beside it
    write_failed,  // the bytes could not all be written and synced
};

struct WriteOutcome {
    Written result = Written::ok;
    std::size_t bytes_written = 0;  // how far the write got
};

enum class Committed {
    saved,            // every file of the save is in place
    nothing_changed,  // a step before the decision failed (or the save was
                      // abandoned): every old file stands, no temporary left
    unfinished,       // decided, but a step after it failed (a write in
                      // place, a sync, a rename): the commit record stays,
                      // so the next recovery finishes the save
};

// A part of a file's new bytes that differs from what the file holds.
struct Range {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// One save: every file written to it is put in place together, or none.
//
//     files::Save save;
//     save.write("bookdate.txt", records);              // replaced whole
//     save.update("num.txt", count, {{0, 4}});          // only what changed
//     save.commit();                                    // all, or nothing
//
// A save whose commit() is never called (or that abandon() ends) changes
// nothing and leaves nothing behind.  The recipe is in save.cpp.
class Save {
public:
    Save();
    ~Save();
    Save(const Save&) = delete;
    Save& operator=(const Save&) = delete;

    // `name` gets `bytes`, through a temporary written and synced now.
    // Writing the same name again replaces what the save would put there.
    WriteOutcome write(std::string_view name, std::string_view bytes, Access access = Access::data);

    // `name` gets `bytes`, of which only `changed` differs from what the
    // file holds now (a file that grows has its new end among them).  Written
    // in place at commit() when the file may be (platform.h); otherwise as
    // write() does.  The changed bytes are copied: `bytes` may change after.
    WriteOutcome update(std::string_view name, std::string_view bytes, const std::vector<Range>& changed,
                        Access access = Access::data);

    // True once a write of this save failed: commit() will change nothing.
    bool failed() const { return failed_; }

    // Puts every file in place: nothing_changed when a write had failed.
    Committed commit();

    // Removes every temporary of the save; the old files stand.
    void abandon();

    struct Pending;

private:
    Committed commit_alone();
    void remove_own_leftovers(std::string_view base, std::string_view kept);

    std::vector<Pending> pending_;
    bool failed_ = false;
};

// --- Outputs -----------------------------------------------------------------

enum class Output {
    written,       // the file holds every byte, synced, in place
    own_name,      // one of the program's own names (or one of its files
                   // under another name): never created nor replaced
    not_a_file,    // a link, directory, FIFO or device stands at the name
    not_writable,  // a file this user may not write, or no file can be
                   // created beside it (no such folder, no permission)
    in_use,        // another program holds the file open (Windows)
    write_failed,  // the bytes could not all be written (a full disk)
};

// Writes `bytes` as the whole of the file at `path` (a path as the person
// gave it: the locale's bytes on POSIX, UTF-8 on Windows): through a fresh
// temporary beside it, renamed over the name, so that no link is ever
// written through and a failed write leaves an old file as it was.  The
// file gets the permissions a data file would (0660 less the umask).
Output write_output(std::string_view path, std::string_view bytes);

// --- Recovery ----------------------------------------------------------------

struct Recovery {
    bool finished = false;     // an interrupted save was completed
    bool mismatched = false;   // a whole commit record named files that matched
                               // neither their temporary nor the file in
                               // place: those were left as they are
    bool unfinished = false;   // the save could not be finished now (a rename,
                               // a write or a sync failed); its record stays
                               // for the next recovery
    // Entries of the names the saves use that are not this user's own
    // regular files (or that others may write): left alone, and given here
    // only the first time a recovery of this process finds them, so that
    // each is named once.  The first kForeignNamed are in name order.
    std::vector<std::string> foreign;
};

// How many foreign entries a message names before it only counts the rest.
inline constexpr std::size_t kForeignNamed = 20;

// Finishes or discards a save a crash interrupted, then removes every
// temporary and commit record of this user's own that is left.  Called
// before the data files are read.
Recovery recover();

// What the four data files would hold after recover(), computed without
// writing anything: for export, a dry run and a read-only folder.
struct RecoveredFiles {
    std::array<FileRead, kDataFiles.size()> files;  // in the order of kDataFiles
    Recovery recovery;                              // what recover() would do
};
// `wanted` says which of the files to read (in the order of kDataFiles);
// the others are left missing and empty.
using WantedFiles = std::array<bool, kDataFiles.size()>;
inline constexpr WantedFiles kAllDataFiles{true, true, true, true};
RecoveredFiles read_as_recovered(const WantedFiles& wanted = kAllDataFiles);

// The entries the saves use (commit records, temporaries) present in the
// working directory now: for `library-data check`.
struct Leftover {
    enum class Kind { commit_record, temporary } kind = Kind::temporary;
    std::string name;
    bool ours;  // a regular file of this user's that nobody else may write
};
std::vector<Leftover> find_leftovers();

// Removes this user's own temporaries of `name` that an interrupted save
// left (those of library.conf, whose saves take no lock, so that only the
// next save of the file itself may tell a leftover from a save at work);
// entries others may write stay.
void remove_leftover_temporaries(std::string_view name);

// --- The lock ----------------------------------------------------------------

enum class Lock {
    taken,
    held_elsewhere,     // the dialogue program holds it
    held_by_data_tool,  // library-data holds it (an import, an export, ...)
    failed,             // it could not be opened or locked for another
                        // reason (not a regular file, no permission, ...)
    absent,             // for the shared lock only: there is no library.lock
};

inline constexpr std::string_view kLockFile = "library.lock";

// The setting file beside the data files, saved through a Save as they are.
inline constexpr std::string_view kSettingFile = "library.conf";

// The folder of the snapshots beside the data files (备份, in UTF-8).
inline constexpr std::string_view kSnapshotFolder = "\xE5\xA4\x87\xE4\xBB\xBD";

// Every file the program keeps in the working directory under a name of
// its own.
inline constexpr std::array<std::string_view, kDataFiles.size() + 2> kFolderFiles{
    kDataFiles[0].name, kDataFiles[1].name, kDataFiles[2].name, kDataFiles[3].name, kLockFile, kSettingFile};

// Who takes the lock exclusively.  The holder's name is written into
// library.lock while it holds it, so that a refused program can say who
// is in the way; only library-data ever takes the lock shared.
enum class Holder { program, data_tool };

// Takes library.lock of the working directory exclusively for the whole
// run, creating it when missing.
Lock lock_data_directory(Holder holder = Holder::program);

// A shared lock on an existing library.lock opened read-only, for the whole
// run (library-data's reads); never creates the file (`absent` when there
// is none).
Lock lock_data_directory_shared();

// Whether a program holds library.lock now, without creating it or keeping
// a lock: `held_elsewhere`, `held_by_data_tool` (an exclusive holder only),
// `absent`, `taken` (nobody holds it, or only readers), `failed`.
Lock probe_lock();

// Test seam: gives the lock back, so that one process can run the program
// several times (the program itself keeps it until it ends).
void unlock_data_directory();

// --- Test seam: every operation of a save ------------------------------------
// Each step of a save or a recovery that changes the directory asks the
// hook first: a hook that answers true makes that step fail as the system
// would.  The hook also sees what the step does, so a test can record a
// save and replay it.
enum class Step {
    create,          // `name`: a temporary (or commit record) created empty
    write,           // `bytes` appended to `name`
    open,            // `name`, an existing file, opened to be written in place
    write_at,        // `bytes` written over `name` at `offset`
    truncate,        // `name` cut (or extended) to `offset` bytes
    sync,            // `name`'s bytes made durable
    close,           // `name` closed
    rename,          // `name` renamed over `target`
    remove,          // `name` removed
    sync_directory,  // the directory's entries made durable
};

struct Operation {
    Step step;
    std::string_view name;
    std::string_view target;  // rename only
    std::string_view bytes;   // write and write_at only
    std::uint64_t offset = 0;  // write_at and truncate only
};

using Hook = bool (*)(const Operation& operation);
void set_hook(Hook hook);

}  // namespace files

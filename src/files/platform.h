// The platform's side of the files layer, used only inside src/files:
// files_posix.cpp and files_windows.cpp each provide all of it.  The save
// recipe and the recovery (save.cpp, recovery.cpp) are written once above
// these calls, and the test hook is asked there, never here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/commit_record.h"
#include "files/files.h"


namespace files::platform {

// What stands at a data file's name before a save replaces it.
struct Target {
    enum class Kind { missing, replaceable, refused } kind = Kind::missing;
    // The permissions to give the new file (POSIX: the read and write bits
    // and the group of an old file of this user's own, or 0660 less the
    // umask for a new one or a stranger's).
    unsigned mode = 0;
    long long group = -1;
};

// A file being written: created new, written, synced, closed.
class NewFile {
public:
    enum class Created { ok, exists, failed };

    NewFile() = default;
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates `name`, which must not exist (no link is followed).  A data
    // file gets the permissions `target` asks for, but for write access of
    // group and others, which only apply_access gives once it is in place
    // (a recovery trusts no file others may write); `target` then says
    // what is left to give.  The setting file is readable by this user alone.
    Created create(std::string_view name, Access access, Target& target);
    std::size_t write(std::string_view bytes);  // how many bytes were written
    bool sync();
    bool close();

private:
    std::intptr_t handle_ = -1;
};

// An existing file written in place: only a regular file of this user's
// with one link that this user may write (a second link would carry the
// writes into a file somewhere else), and on POSIX with only read and
// write bits.  Anything else is replaced whole, by the mode rule of a new
// file.
class FileInPlace {
public:
    FileInPlace() = default;
    ~FileInPlace();
    FileInPlace(const FileInPlace&) = delete;
    FileInPlace& operator=(const FileInPlace&) = delete;

    // False, with nothing open, when `name` is not such a file.
    bool open(std::string_view name);
    // Whether writes up to `end` can be made: inside the process's file
    // size limit, with the disk space past the file's end reserved (where
    // the file system can), so that a full disk fails the save before it
    // is decided and not after.
    bool reserve(std::uint64_t end);
    bool write_at(std::uint64_t offset, std::string_view bytes);
    bool truncate(std::uint64_t size);
    bool sync();
    bool close();

private:
    std::intptr_t handle_ = -1;
};

// Missing, or a regular file this user may write (found without opening
// anything that could block), or anything else: refused.
Target inspect_target(std::string_view name);

// Renames `from` over `to`, as durably as the platform allows by itself.
bool rename(std::string_view from, std::string_view to);

// Gives the file just put in place at `name` what create() left out of
// its permissions.
void apply_access(std::string_view name, Access access, const Target& target);

bool remove(std::string_view name);

// What stands at an output's path before write_output replaces it, found
// without following a link or opening anything that could block.
enum class OutputEntry {
    missing,     // nothing (or nothing that can be looked at)
    regular,     // a regular file
    not_a_file,  // a link, directory, FIFO, device, ...
    in_use,      // a file another program holds open against replacement
    own_file,    // one of the folder's own files under another name
};
OutputEntry inspect_output(std::string_view path);

// Makes the directory's entries (creations, renames, removals) durable.
// A file system that has no such sync counts as done.
bool sync_directory();

// Every name in the working directory.
std::vector<std::string> list_directory();

// True for a regular file of this user's, with one link, that nobody else
// may write: the only kind of leftover a recovery may trust, rename or
// remove.
bool is_own_private_file(std::string_view name);

}  // namespace files::platform

namespace files {

// Asked by save.cpp and recovery.cpp before each step that changes the
// directory (set_hook); true makes the step fail.
bool hook_fails(const Operation& operation);

// The directory changes of saves and recoveries, each asking the hook first.
bool remove_entry(std::string_view name);
bool rename_entry(std::string_view from, std::string_view to);
bool sync_entries();

// A file written in place by a save or a recovery, each step asking the
// hook first.
class InPlace {
public:
    bool open(std::string_view name);
    bool reserve(std::uint64_t end) { return file_.reserve(end); }
    bool write_at(std::uint64_t offset, std::string_view bytes);
    bool truncate(std::uint64_t size);
    bool sync();
    bool close();

private:
    std::string name_;
    platform::FileInPlace file_;
};

// Writes the ranges over an open file, cuts it to `size` and syncs it: a
// save's writes in place, and a recovery's replay of them.
bool write_ranges(InPlace& file, const std::vector<commit_record::Range>& ranges, std::uint64_t size);

}  // namespace files

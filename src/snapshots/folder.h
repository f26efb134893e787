// The folders of the snapshots, used only inside src/snapshots:
// folder_posix.cpp and folder_windows.cpp each provide all of it.
//
// A Folder is an open folder; every name given to it is one entry inside
// it (UTF-8, no separator).  Nothing here follows a link inside a folder
// or opens anything that could block, and every file it creates is new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/files.h"

namespace snapshots::platform {

// The local date and time now.
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime local_time();

// Removes the empty subfolder `name` of the working directory.
bool remove_folder_here(std::string_view name);

// A system handle (a POSIX descriptor, a Windows HANDLE), closed when it
// goes; each platform's file provides close().
class Held {
public:
    static constexpr std::intptr_t kNone = -1;

    Held() = default;
    explicit Held(std::intptr_t handle) : handle_(handle) {}
    ~Held() { (void)close(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held(Held&& other) noexcept : handle_(other.release()) {}
    Held& operator=(Held&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.release();
        }
        return *this;
    }

    std::intptr_t get() const { return handle_; }
    bool valid() const { return handle_ != kNone; }
    std::intptr_t release() { return std::exchange(handle_, kNone); }
    // Closes it now: false when the system said the close failed.
    bool close();

private:
    std::intptr_t handle_ = kNone;
};

// A regular file held open to be read in pieces: a snapshot is copied and
// compared a piece at a time, so that the memory it takes is one piece
// however long the files are.
class OpenFile {
public:
    friend class NewFile;
    // `read` once it is open; `missing`, or `unreadable` for anything that
    // is not a regular file this user may read.
    files::FileState state() const { return state_; }
    // Its length when it was opened.
    std::uint64_t size() const { return size_; }
    // Fills `into` as far as the file goes from where the last read ended:
    // how many bytes, fewer than asked only at the end; nullopt when a read
    // failed.
    std::optional<std::size_t> read(std::span<char> into);

private:
    friend class Folder;
    Held handle_;
    files::FileState state_ = files::FileState::missing;
    std::uint64_t size_ = 0;
};

// A file created new, written in pieces, and made durable by `finish`.
class NewFile {
public:
    bool made() const { return handle_.valid(); }
    bool append(std::string_view bytes);
    // Appends the rest of `source`, in the system where it can copy from
    // file to file itself: false when a read or a write failed, or when
    // `source` holds more than `limit` bytes.
    bool append_from(OpenFile& source, std::size_t limit);
    // Syncs and closes the file: false when any write or this failed.
    bool finish();

private:
    friend class Folder;
    Held handle_;
    bool failed_ = false;
};

class Folder {
public:
    enum class Opened {
        ok,
        missing,  // no entry of that name
        refused,  // a link, not a folder, not this user's, or not openable
    };
    enum class Entry {
        missing,
        own_file,    // a regular file of this user's
        own_folder,  // a folder of this user's (not a link)
        other,       // anything else: a link, a FIFO, another user's entry
    };

    // The subfolder `name` of the working directory, which must be a folder
    // of this user's, reached without following a link.
    Opened open_here(std::string_view name);
    // The subfolder `name` of `parent`, on the same terms.
    Opened open_in(const Folder& parent, std::string_view name);
    // A folder the person named by its path (links on the way are theirs
    // to choose): any folder this user may open.
    Opened open_path(std::string_view path);

    // Creates the subfolder `name` (0770 less the umask); false when it
    // exists or cannot be made.
    bool make_here(std::string_view name) const;  // in the working directory
    bool make(std::string_view name) const;        // inside this folder

    std::vector<std::string> names() const;
    Entry entry(std::string_view name) const;

    // The regular file `name` inside, opened for reading without following
    // a link and without blocking.
    OpenFile open_file(std::string_view name) const;
    // Creates `name` new (0660 less the umask), never through a link.
    NewFile create(std::string_view name) const;

    // Makes the folder's entries durable.
    bool sync() const;
    // Renames the entry `from` inside to `to` inside, never replacing one.
    bool rename(std::string_view from, std::string_view to) const;
    bool remove_file(std::string_view name) const;
    bool remove_folder(std::string_view name) const;

private:
    Held handle_;       // POSIX: the folder's descriptor
    std::string path_;  // Windows: its path, UTF-8, ending in '\'
};

}  // namespace snapshots::platform

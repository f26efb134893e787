// The snapshot folders on POSIX systems.  Each folder is held open and
// every entry is reached through its descriptor, so that a link planted on
// the way, or a folder renamed under us, can never send a write elsewhere.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "os/posix_io.h"
#include "snapshots/folder.h"

namespace snapshots::platform {
namespace {

using posix_io::Descriptor;

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// An empty Held gives -1, which the system calls refuse. That is not AT_FDCWD, so an unopened
// folder never stands in for the working directory.
int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// Opens `name` inside `at` as a folder of this user's, no link followed.
Folder::Opened open_folder(int at, std::string_view name, Held& handle) {
    Descriptor folder(::openat(at, std::string(name).c_str(), kOpenFolder));
    // A link or a plain file fails with an error other than ENOENT and so comes out as refused,
    // not missing.
    if (!folder.valid()) return errno == ENOENT ? Folder::Opened::missing : Folder::Opened::refused;
    struct stat status {};
    // The checks ask the open descriptor, not the name, so what was checked is what gets used even
    // if the name is changed meanwhile.
    if (::fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != posix_io::effective_user()) {
        return Folder::Opened::refused;
    }
    // Only success touches `handle`: the assignment closes the folder it held before, and
    // release() keeps `folder` from closing the new one.
    handle = Held(folder.release());
    return Folder::Opened::ok;
}

}  // namespace

LocalTime local_time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0: March 2024 is held as 124 and 2.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

bool remove_folder_here(std::string_view name) { return ::unlinkat(AT_FDCWD, std::string(name).c_str(), AT_REMOVEDIR) == 0; }

bool Held::close() {
    if (!valid()) return true;
    // The handle is emptied before the close, so a failed close is not tried again on a number the
    // system may have given to another file.
    return ::close(static_cast<int>(release())) == 0;
}

Folder::Opened Folder::open_here(std::string_view name) { return open_folder(AT_FDCWD, name, handle_); }

Folder::Opened Folder::open_in(const Folder& parent, std::string_view name) {
    return open_folder(fd_of(parent.handle_.get()), name, handle_);
}

Folder::Opened Folder::open_path(std::string_view path) {
    // Unlike kOpenFolder this has no O_NOFOLLOW, and no owner check follows, since the person
    // chose the path.
    Descriptor folder(::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!folder.valid()) return errno == ENOENT ? Opened::missing : Opened::refused;
    handle_ = Held(folder.release());
    return Opened::ok;
}

bool Folder::make_here(std::string_view name) const { return ::mkdirat(AT_FDCWD, std::string(name).c_str(), 0770) == 0; }

bool Folder::make(std::string_view name) const { return ::mkdirat(fd_of(handle_.get()), std::string(name).c_str(), 0770) == 0; }

std::vector<std::string> Folder::names() const {
    std::vector<std::string> found;
    // A second descriptor: readdir owns the one it is given.
    const int copy = ::openat(fd_of(handle_.get()), ".", kOpenFolder);
    if (copy < 0) return found;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        // The descriptor passes to the listing only when fdopendir succeeds, hence the close by
        // hand here. The answer is then the same as for an empty folder.
        return found;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") found.emplace_back(name);
    }
    ::closedir(listing);
    return found;
}

Folder::Entry Folder::entry(std::string_view name) const {
    struct stat status {};
    if (::fstatat(fd_of(handle_.get()), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that cannot be examined counts as `other`, so it is not taken for a free name.
        return errno == ENOENT ? Entry::missing : Entry::other;
    }
    if (status.st_uid != posix_io::effective_user()) return Entry::other;
    if (S_ISREG(status.st_mode)) return Entry::own_file;
    if (S_ISDIR(status.st_mode)) return Entry::own_folder;
    return Entry::other;
}

std::optional<std::size_t> OpenFile::read(std::span<char> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        // One read may give fewer bytes than asked, so the loop goes on until `into` is full or a
        // read gives 0. That lets callers take a short count as the end of the file.
        const ssize_t got = ::read(fd_of(handle_.get()), into.data() + done, into.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool NewFile::append(std::string_view bytes) {
    // A failure sticks: later appends write nothing, and finish() reports it.
    failed_ = failed_ || posix_io::write_all(fd_of(handle_.get()), bytes) != bytes.size();
    return !failed_;
}

bool NewFile::append_from(OpenFile& source, std::size_t limit) {
    const auto fail = [this] {
        failed_ = true;
        return false;
    };
    // In the kernel, page cache to page cache; a file system that cannot
    // (or two that cannot together) gets the copy through a buffer.
    std::size_t copied = 0;
    for (;;) {
        constexpr std::size_t kMostAtOnce = std::size_t{1} << 30U;
        // Null offsets make both files' own positions move along. Asking for one byte past the
        // limit shows a source that is too long: with limit 10 and 10 copied, 1 more is asked for;
        // getting it fails the copy, getting 0 ends it.
        const ssize_t got = ::copy_file_range(fd_of(source.handle_.get()), nullptr, fd_of(handle_.get()), nullptr,
                                              std::min(limit - copied + 1, kMostAtOnce), 0);
        if (got < 0 && errno == EINTR) continue;
        // Falls back only while nothing is copied, when both positions are still where they began.
        // The same error later fails the copy.
        if (got < 0 && copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            break;
        }
        if (got < 0) return fail();
        // The source has ended, but an append that failed earlier still makes the answer false.
        if (got == 0) return !failed_;
        copied += static_cast<std::size_t>(got);
        if (copied > limit) return fail();
    }
    std::vector<char> piece(std::size_t{64} * 1024);
    for (;;) {
        const std::optional<std::size_t> got = source.read(piece);
        if (!got) return fail();
        copied += *got;
        if (copied > limit || !append({piece.data(), *got})) return fail();
        // A short piece is the end. A source of 100 KiB takes two rounds, 64 and 36; one of
        // exactly 64 KiB needs a second round that reads 0.
        if (*got < piece.size()) return !failed_;
    }
}

bool NewFile::finish() {
    const bool synced = !failed_ && handle_.valid() && ::fsync(fd_of(handle_.get())) == 0;
    // close() stands first so that the file is closed even when the sync failed. For a file that
    // was never made, close() gives true and `synced` makes the answer false.
    return handle_.close() && synced;
}

OpenFile Folder::open_file(std::string_view name) const {
    OpenFile opened;
    Descriptor file(
        ::openat(fd_of(handle_.get()), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) {
        opened.state_ = errno == ENOENT ? files::FileState::missing : files::FileState::unreadable;
        return opened;
    }
    struct stat status {};
    // O_NONBLOCK let the open of a FIFO return at once; this check then turns it away, and `file`
    // closes it.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        opened.state_ = files::FileState::unreadable;
        return opened;
    }
    opened.state_ = files::FileState::read;
    // The length at this moment only: a file that grows or shrinks afterwards gives read() a
    // different number of bytes.
    opened.size_ = static_cast<std::uint64_t>(status.st_size);
    opened.handle_ = Held(file.release());
    return opened;
}

NewFile Folder::create(std::string_view name) const {
    NewFile made;
    const int file = ::openat(fd_of(handle_.get()), std::string(name).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0660);
    // With O_EXCL a name already taken, even by a link, makes the open fail, and made() then stays
    // false.
    if (file >= 0) made.handle_ = Held(file);
    return made;
}

// Syncing a file does not cover its name in the folder; that takes this sync of the folder itself.
bool Folder::sync() const { return ::fsync(fd_of(handle_.get())) == 0; }

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): from, then to, as rename(2) takes them
bool Folder::rename(std::string_view from, std::string_view to) const {
    const int at = fd_of(handle_.get());
    const std::string source(from);
    const std::string target(to);
    if (::renameat2(at, source.c_str(), at, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two errors can mean that the flag or the call is not supported. Others, such as
    // EEXIST for a taken name, are final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: the check and the rename are apart,
    // but both inside this user's own folder.
    struct stat status {};
    // errno is looked at only when fstatat failed. Only a definite ENOENT lets the rename go on; a
    // target that exists or cannot be examined stops it.
    if (::fstatat(at, target.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
    return ::renameat(at, source.c_str(), at, target.c_str()) == 0;
}

bool Folder::remove_file(std::string_view name) const {
    return ::unlinkat(fd_of(handle_.get()), std::string(name).c_str(), 0) == 0;
}

bool Folder::remove_folder(std::string_view name) const {
    // Fails while the folder still holds an entry, so its files have to be removed first.
    return ::unlinkat(fd_of(handle_.get()), std::string(name).c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace snapshots::platform

// The data files on POSIX systems.  Nothing here follows a symbolic link
// or opens anything that could block: a data folder may be shared with
// others, who could plant links or FIFOs under any name.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "files/files.h"
#include "files/names.h"
#include "files/platform.h"
#include "os/posix_io.h"

namespace files {
namespace {

using posix_io::Descriptor;

std::string path(std::string_view name) { return std::string(name); }

// Opens a regular file for reading without following a link and without
// blocking (a FIFO would block a plain open for ever).
Descriptor open_regular(std::string_view name, FileState& state) {
    Descriptor file(::open(path(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) {
        state = errno == ENOENT ? FileState::missing : FileState::unreadable;
        return file;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        state = FileState::unreadable;
        file.reset();
        return file;
    }
    state = FileState::read;
    return file;
}

// fsync, again when a signal interrupted it.
bool sync_descriptor(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The lock of the data directory, open for the whole run.
Descriptor g_lock;

}  // namespace

FileRead read_file(std::string_view name, std::size_t limit) {
    FileRead result;
    const Descriptor file = open_regular(name, result.state);
    if (!file.valid()) return result;
    // Read in pieces, so that the memory taken follows the file's real size
    // and never the limit alone; room for the size it has now is made at
    // once (one byte more shows a file that grew).
    struct stat status {};
    if (::fstat(file.get(), &status) == 0 && status.st_size >= 0) {
        result.bytes.reserve(std::min(limit, static_cast<std::size_t>(status.st_size) + 1));
    }
    std::size_t done = 0;
    while (done < limit) {
        constexpr std::size_t piece = std::size_t{64} * 1024;
        std::size_t wanted = std::min(piece, limit - done);
        // Within the room made for the file's size, which a bigger piece
        // would move whole.
        if (result.bytes.capacity() > done) wanted = std::min(wanted, result.bytes.capacity() - done);
        result.bytes.resize(done + wanted);
        const ssize_t got = ::read(file.get(), result.bytes.data() + done, result.bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.state = FileState::unreadable;  // a directory's read, an I/O error
            result.bytes.clear();
            return result;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    result.bytes.resize(done);
    return result;
}

ReadInto read_file_into(std::string_view name, std::size_t limit, const Room& room) {
    ReadInto result;
    const Descriptor file = open_regular(name, result.state);
    if (!file.valid()) return result;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        result.state = FileState::unreadable;
        return result;
    }
    const std::span<char> place = room(std::min(static_cast<std::size_t>(status.st_size), limit));
    while (result.bytes < place.size()) {
        const ssize_t got = ::read(file.get(), place.data() + result.bytes, place.size() - result.bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            std::fill(place.begin(), place.end(), '\0');
            return {FileState::unreadable, 0};
        }
        if (got == 0) break;
        result.bytes += static_cast<std::size_t>(got);
    }
    return result;
}

namespace platform {

NewFile::~NewFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

NewFile::Created NewFile::create(std::string_view name, Access access, Target& target) {
    const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return errno == EEXIST ? Created::exists : Created::failed;
    handle_ = fd;
    if (access == Access::data) {
        // The group first: a group that cannot be set must not get the
        // bits meant for another group.
        if (target.group >= 0 && static_cast<gid_t>(target.group) != ::getegid() &&
            ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(target.group)) != 0) {
            target.mode &= 0700U;
        }
        const mode_t waiting = target.mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
        if (waiting != 0600U) ::fchmod(fd, waiting);
    }
    return Created::ok;
}

std::size_t NewFile::write(std::string_view bytes) { return posix_io::write_all(static_cast<int>(handle_), bytes); }

bool NewFile::sync() { return sync_descriptor(static_cast<int>(handle_)); }

bool NewFile::close() {
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    return ::close(fd) == 0;
}

FileInPlace::~FileInPlace() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool FileInPlace::open(std::string_view name) {
    // lstat first: a FIFO or a device is never opened at all.
    struct stat named {};
    if (::lstat(path(name).c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    Descriptor file(::open(path(name).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    // The file opened is the one looked at, regular, this user's, with one
    // link and only read and write bits (a replacement drops the others);
    // being open for writing shows the user may write it.
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_dev != named.st_dev || status.st_ino != named.st_ino || status.st_uid != posix_io::effective_user() ||
        status.st_nlink != 1 || (status.st_mode & 07111U) != 0) {
        return false;
    }
    handle_ = file.release();
    return true;
}

bool FileInPlace::reserve(std::uint64_t end) {
    const int fd = static_cast<int>(handle_);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && end > limit.rlim_cur) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (end <= size) return true;
    // Blocks past the end, the size unchanged: the file's bytes stay as
    // they are until the save is decided.
    while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size), static_cast<off_t>(end - size)) != 0) {
        if (errno == EINTR) continue;
        return errno == EOPNOTSUPP || errno == ENOSYS;  // nothing to reserve with: the write will tell
    }
    return true;
}

bool FileInPlace::write_at(std::uint64_t offset, std::string_view bytes) {
    const int fd = static_cast<int>(handle_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool FileInPlace::truncate(std::uint64_t size) {
    while (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool FileInPlace::sync() { return sync_descriptor(static_cast<int>(handle_)); }

bool FileInPlace::close() {
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    return ::close(fd) == 0;
}

Target inspect_target(std::string_view name) {
    Target target;
    struct stat status {};
    if (::lstat(path(name).c_str(), &status) != 0) {
        if (errno != ENOENT) target.kind = Target::Kind::refused;
        target.mode = 0660U & ~current_umask();
        return target;
    }
    // lstat first: the access probe must never touch a FIFO or a link.
    if (!S_ISREG(status.st_mode) ||
        ::faccessat(AT_FDCWD, path(name).c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        target.kind = Target::Kind::refused;
        return target;
    }
    target.kind = Target::Kind::replaceable;
    // Only read and write bits ever pass on: a planted setuid or executable
    // file must not come back as this user's program.  A stranger's file
    // passes on nothing, neither its bits nor its group.
    if (status.st_uid == posix_io::effective_user()) {
        target.mode = status.st_mode & 0666U;
        target.group = status.st_gid;
    } else {
        target.mode = 0660U & ~current_umask();
    }
    return target;
}

bool rename(std::string_view from, std::string_view to) { return ::rename(path(from).c_str(), path(to).c_str()) == 0; }

void apply_access(std::string_view name, Access access, const Target& target) {
    // Only write access for group or others is left, and only for a data file.
    if (access != Access::data || (target.mode & (S_IWGRP | S_IWOTH)) == 0) return;
    FileState state = FileState::missing;
    const Descriptor file = open_regular(name, state);
    if (file.valid()) ::fchmod(file.get(), target.mode);
}

bool remove(std::string_view name) { return ::unlink(path(name).c_str()) == 0; }

OutputEntry inspect_output(std::string_view path) {
    struct stat status {};
    if (::lstat(std::string(path).c_str(), &status) != 0) return OutputEntry::missing;
    if (!S_ISREG(status.st_mode)) return OutputEntry::not_a_file;
    for (const std::string_view own : kFolderFiles) {
        struct stat kept {};
        if (::lstat(std::string(own).c_str(), &kept) == 0 && kept.st_dev == status.st_dev &&
            kept.st_ino == status.st_ino) {
            return OutputEntry::own_file;
        }
    }
    return OutputEntry::regular;
}

bool sync_directory() {
    const Descriptor directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return false;
    // EINVAL: a file system that cannot sync a directory (some network and
    // FUSE file systems), where there is nothing more to make durable.
    return sync_descriptor(directory.get()) || errno == EINVAL;
}

std::vector<std::string> list_directory() {
    std::vector<std::string> names;
    DIR* directory = ::opendir(".");
    if (directory == nullptr) return names;
    while (const dirent* entry = ::readdir(directory)) names.emplace_back(entry->d_name);
    ::closedir(directory);
    return names;
}

bool is_own_private_file(std::string_view name) {
    // One link only: a second name elsewhere may be a stranger's hard link
    // to our file (where protected_hardlinks is off), through which they
    // could change it after we looked.
    struct stat status {};
    return ::lstat(path(name).c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == posix_io::effective_user() &&
           status.st_nlink == 1 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace platform

// --- The lock ----------------------------------------------------------------

namespace {

constexpr std::string_view kDataToolName = "library-data";

// Who holds the lock `file` could not get.  Only library-data takes it
// shared: when a shared lock can be had beside the holders, they are such
// readers.  An exclusive holder wrote its name into the file.
Lock holder(int file, bool wanted_exclusive) {
    if (wanted_exclusive && ::flock(file, LOCK_SH | LOCK_NB) == 0) {
        ::flock(file, LOCK_UN);
        return Lock::held_by_data_tool;
    }
    std::array<char, 16> text{};
    const ssize_t got = ::pread(file, text.data(), text.size(), 0);
    const bool data_tool = got >= static_cast<ssize_t>(kDataToolName.size()) &&
                           std::string_view(text.data(), kDataToolName.size()) == kDataToolName;
    return data_tool ? Lock::held_by_data_tool : Lock::held_elsewhere;
}

Lock lock_descriptor(Descriptor& file, int operation) {
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return Lock::failed;
    while (::flock(file.get(), operation | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? holder(file.get(), operation == LOCK_EX) : Lock::failed;
    }
    return Lock::taken;
}

Descriptor open_lock(int flags) {
    return Descriptor(::open(std::string(kLockFile).c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                             0660));
}

}  // namespace

namespace {

// library-data's name comes off again as it ends, so that a run leaves
// the lock file as it found it.
void clear_holder_name() {
    const bool cleared = g_lock.valid() && ::ftruncate(g_lock.get(), 0) == 0;
    (void)cleared;
}

}  // namespace

Lock lock_data_directory(Holder who) {
    Descriptor file = open_lock(O_RDWR | O_CREAT);
    const Lock lock = lock_descriptor(file, LOCK_EX);
    if (lock != Lock::taken) return lock;
    // The name of library-data while it holds the lock, for whoever is
    // refused meanwhile; an empty file stands for the program (a name left
    // by a library-data that was killed is taken off).  A name that cannot
    // be written leaves the lock a lock.
    struct stat status {};
    if (who == Holder::data_tool) {
        const bool named = ::ftruncate(file.get(), 0) == 0 &&
                           ::pwrite(file.get(), kDataToolName.data(), kDataToolName.size(), 0) ==
                               static_cast<ssize_t>(kDataToolName.size());
        if (named) (void)std::atexit(clear_holder_name);
    } else if (::fstat(file.get(), &status) == 0 && status.st_size > 0) {
        const bool emptied = ::ftruncate(file.get(), 0) == 0;
        (void)emptied;
    }
    g_lock = std::move(file);  // kept open, and so locked, until the process ends
    return lock;
}

Lock lock_data_directory_shared() {
    Descriptor file = open_lock(O_RDONLY);
    if (!file.valid() && errno == ENOENT) return Lock::absent;
    const Lock lock = lock_descriptor(file, LOCK_SH);
    if (lock == Lock::taken) g_lock = std::move(file);
    return lock;
}

Lock probe_lock() {
    Descriptor file = open_lock(O_RDONLY);
    if (!file.valid() && errno == ENOENT) return Lock::absent;
    return lock_descriptor(file, LOCK_SH);  // released when `file` closes
}

void unlock_data_directory() { g_lock.reset(); }

}  // namespace files

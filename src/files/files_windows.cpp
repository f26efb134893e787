// The data files on Windows.  As on POSIX nothing here follows a link:
// symbolic links and junctions (name-surrogate reparse points) are refused
// like any file that cannot be opened, and so is anything that is not a
// disk file.  Other reparse points, such as the placeholders of a folder a
// cloud service keeps in sync, are ordinary files.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/names.h"
#include "files/platform.h"
#include "os/windows_io.h"

namespace files {
namespace {

using windows_io::Handle;

// Names and paths are UTF-8 here (the data folder's own names are plain
// ASCII; an output's path is the person's, UTF-8 from the wide command line).
using windows_io::narrow;
using windows_io::wide;

bool is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

// An opened handle is a plain disk file: no directory, link or device.
bool is_plain_file(HANDLE file) {
    if (GetFileType(file) != FILE_TYPE_DISK) return false;
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info) == 0) return false;
    return (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !is_link(info.FileAttributes, info.ReparseTag);
}

bool missing_error(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Shared for writing and deleting: a file being read never keeps another
// program from replacing it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The token's information of `kind` (TokenUser, TokenOwner).
std::vector<unsigned char> token_information(TOKEN_INFORMATION_CLASS kind) {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return {};
    DWORD size = 0;
    (void)GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> information(size);
    if (size == 0 || GetTokenInformation(token, kind, information.data(), size, &size) == 0) information.clear();
    CloseHandle(token);
    return information;
}

std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(sid, &text) == 0) return {};
    std::wstring copy = text;
    LocalFree(text);
    return copy;
}

// The security descriptor that stands for mode 0600: a protected access
// list (nothing inherited from the folder) that lets in only this user, to
// read, write and replace the file, and the system (as root on POSIX).
class OwnerOnly {
public:
    OwnerOnly() {
        const std::vector<unsigned char> user = token_information(TokenUser);
        const std::wstring sid = user.empty() ? std::wstring() : sid_text(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
        const std::wstring text = L"D:P(A;;FRFWSD;;;" + sid + L")(A;;FA;;;SY)";
        if (sid.empty() || ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                                &descriptor_, nullptr) == 0) {
            descriptor_ = nullptr;
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~OwnerOnly() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    bool valid() const { return descriptor_ != nullptr; }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// The lock of the data directory, open for the whole run.
Handle g_lock;

// Whether `file`'s owner is this user (platform::is_own_private_file).
bool owned_by_user(HANDLE file);

}  // namespace

FileRead read_file(std::string_view name, std::size_t limit) {
    FileRead result;
    const Handle file(CreateFileW(wide(name).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        result.state = missing_error(GetLastError()) ? FileState::missing : FileState::unreadable;
        return result;
    }
    if (!is_plain_file(file.get())) {
        result.state = FileState::unreadable;
        return result;
    }
    result.state = FileState::read;
    // Room for the size the file has now, made at once.
    if (LARGE_INTEGER size{}; GetFileSizeEx(file.get(), &size) != 0 && size.QuadPart >= 0) {
        result.bytes.reserve(std::min(limit, static_cast<std::size_t>(size.QuadPart) + 1));
    }
    std::size_t done = 0;
    while (done < limit) {
        constexpr std::size_t piece = std::size_t{64} * 1024;
        std::size_t wanted = std::min(piece, limit - done);
        // Within the room made for the file's size, which a bigger piece
        // would move whole.
        if (result.bytes.capacity() > done) wanted = std::min(wanted, result.bytes.capacity() - done);
        result.bytes.resize(done + wanted);
        DWORD got = 0;
        if (ReadFile(file.get(), result.bytes.data() + done, static_cast<DWORD>(result.bytes.size() - done), &got,
                     nullptr) == 0) {
            result.state = FileState::unreadable;
            result.bytes.clear();
            return result;
        }
        if (got == 0) break;
        done += got;
    }
    result.bytes.resize(done);
    return result;
}

ReadInto read_file_into(std::string_view name, std::size_t limit, const Room& room) {
    ReadInto result;
    const Handle file(CreateFileW(wide(name).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        result.state = missing_error(GetLastError()) ? FileState::missing : FileState::unreadable;
        return result;
    }
    LARGE_INTEGER size{};
    if (!is_plain_file(file.get()) || GetFileSizeEx(file.get(), &size) == 0 || size.QuadPart < 0) {
        result.state = FileState::unreadable;
        return result;
    }
    result.state = FileState::read;
    const std::span<char> place = room(std::min(static_cast<std::size_t>(size.QuadPart), limit));
    while (result.bytes < place.size()) {
        constexpr std::size_t piece = std::size_t{1} << 20U;
        DWORD got = 0;
        if (ReadFile(file.get(), place.data() + result.bytes,
                     static_cast<DWORD>(std::min(piece, place.size() - result.bytes)), &got, nullptr) == 0) {
            std::fill(place.begin(), place.end(), '\0');
            return {FileState::unreadable, 0};
        }
        if (got == 0) break;
        result.bytes += got;
    }
    return result;
}

namespace platform {

NewFile::~NewFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

NewFile::Created NewFile::create(std::string_view name, Access access, Target& /*target*/) {
    // A data file takes the folder's inherited access list, as any file
    // created there; the setting file gets its own.  Nothing of the file
    // it replaces passes on: neither its access list nor its attributes
    // (the new file is a plain one, FILE_ATTRIBUTE_NORMAL).
    OwnerOnly owner_only;
    if (access == Access::owner_only && !owner_only.valid()) return Created::failed;
    const HANDLE file = CreateFileW(wide(name).c_str(), GENERIC_WRITE, 0,
                                    access == Access::owner_only ? owner_only.attributes() : nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Created::exists : Created::failed;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return Created::ok;
}

std::size_t NewFile::write(std::string_view bytes) {
    return windows_io::write_all(reinterpret_cast<HANDLE>(handle_), bytes);
}

bool NewFile::sync() { return FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)) != 0; }

bool NewFile::close() {
    const auto file = reinterpret_cast<HANDLE>(handle_);
    handle_ = -1;
    return CloseHandle(file) != 0;
}

FileInPlace::~FileInPlace() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FileInPlace::open(std::string_view name) {
    Handle file(CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid() || !is_plain_file(file.get())) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file.get(), &information) == 0 || information.nNumberOfLinks != 1 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 || !owned_by_user(file.get())) {
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file.release());
    return true;
}

bool FileInPlace::reserve(std::uint64_t end) {
    const auto file = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) == 0) return false;
    if (end <= static_cast<std::uint64_t>(size.QuadPart)) return true;
    // The clusters past the end, the file's size unchanged.
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(end);
    if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) != 0) return true;
    return GetLastError() != ERROR_DISK_FULL;  // nothing to reserve with elsewhere: the write will tell
}

bool FileInPlace::write_at(std::uint64_t offset, std::string_view bytes) {
    const auto file = reinterpret_cast<HANDLE>(handle_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFU);
        at.OffsetHigh = static_cast<DWORD>(position >> 32U);
        constexpr std::size_t piece = std::size_t{1} << 30U;
        DWORD written = 0;
        if (WriteFile(file, bytes.data() + done, static_cast<DWORD>(std::min(piece, bytes.size() - done)), &written,
                      &at) == 0 ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

bool FileInPlace::truncate(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool FileInPlace::sync() { return FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)) != 0; }

bool FileInPlace::close() {
    const auto file = reinterpret_cast<HANDLE>(handle_);
    handle_ = -1;
    return CloseHandle(file) != 0;
}

Target inspect_target(std::string_view name) {
    Target target;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(wide(name).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        if (!missing_error(GetLastError())) target.kind = Target::Kind::refused;
        return target;
    }
    FindClose(search);
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 ||
        is_link(found.dwFileAttributes, found.dwReserved0)) {
        target.kind = Target::Kind::refused;
        return target;
    }
    // Where the plain write could open it: the file itself, not a link.
    const Handle file(CreateFileW(wide(name).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // A scanner holding the file for a moment only delays the move.
    const bool writable = file.valid() ? is_plain_file(file.get()) : GetLastError() == ERROR_SHARING_VIOLATION;
    target.kind = writable ? Target::Kind::replaceable : Target::Kind::refused;
    return target;
}

// Renames `from` over `to`.  MOVEFILE_WRITE_THROUGH is documented for a
// move made as a copy and a delete only; the rename's durability comes from
// the directory flush after it (sync_directory).  Another program that has
// the old file open without allowing its deletion, or with a range of it
// locked (a virus scanner, a backup, an indexer), blocks the rename for a
// moment; that is waited out for up to ten seconds, as PostgreSQL's
// pgrename does.
bool rename(std::string_view from, std::string_view to) {
    constexpr int attempts = 100;
    constexpr DWORD pause_ms = 100;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
            0) {
            return true;
        }
        const DWORD error = GetLastError();
        const bool held_by_another =
            error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        if (attempt == attempts || !held_by_another) return false;
        Sleep(pause_ms);
    }
}

// The access list was given when the temporary was created; the move keeps it.
void apply_access(std::string_view, Access, const Target&) {}

bool remove(std::string_view name) { return DeleteFileW(wide(name).c_str()) != 0; }

namespace {

// The volume and index that name a file, whatever name leads to it.
bool same_file(HANDLE file, std::string_view other) {
    const Handle kept(CreateFileW(wide(other).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION two{};
    return kept.valid() && GetFileInformationByHandle(file, &one) != 0 &&
           GetFileInformationByHandle(kept.get(), &two) != 0 &&
           one.dwVolumeSerialNumber == two.dwVolumeSerialNumber && one.nFileIndexHigh == two.nFileIndexHigh &&
           one.nFileIndexLow == two.nFileIndexLow;
}

}  // namespace

OutputEntry inspect_output(std::string_view path) {
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return OutputEntry::not_a_file;
    }
    // Opened for deletion, as the rename will need it: a spreadsheet that
    // has the file open refuses that.  A device (NUL, COM1) opens too and
    // shows itself by its type.
    const Handle file(CreateFileW(name.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return OutputEntry::in_use;
        return attributes == INVALID_FILE_ATTRIBUTES ? OutputEntry::missing : OutputEntry::regular;
    }
    if (!is_plain_file(file.get())) return OutputEntry::not_a_file;
    for (const std::string_view own : kFolderFiles) {
        if (same_file(file.get(), own)) return OutputEntry::own_file;
    }
    return OutputEntry::regular;
}

// The folder opened as a directory and flushed: on NTFS this commits the
// journal that holds every create, move and removal before it (save.cpp).
// A file system that cannot flush a directory (FAT, many network shares)
// has no such journal, and that counts as done.
bool sync_directory() {
    const Handle directory(CreateFileW(L".", GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (directory.valid() && FlushFileBuffers(directory.get()) != 0) return true;
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER ||
           error == ERROR_NOT_SUPPORTED;
}

std::vector<std::string> list_directory() {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(L"*", &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        names.push_back(narrow(found.cFileName));
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return names;
}

bool is_own_private_file(std::string_view name) {
    const Handle file(CreateFileW(wide(name).c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid() || !is_plain_file(file.get())) return false;
    // One link only: another name of the file may be someone else's way in.
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file.get(), &information) == 0 || information.nNumberOfLinks != 1) return false;
    return owned_by_user(file.get());
}

}  // namespace platform

namespace {

bool owned_by_user(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // The owner of what this user creates: the user, or for an
    // administrator the Administrators group the token names instead.
    const std::vector<unsigned char> user = token_information(TokenUser);
    const std::vector<unsigned char> default_owner = token_information(TokenOwner);
    const bool own = owner != nullptr &&
                     ((!user.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) ||
                      (!default_owner.empty() &&
                       EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(default_owner.data())->Owner)));
    LocalFree(descriptor);
    return own;
}

}  // namespace


// --- The lock ----------------------------------------------------------------

namespace {

constexpr std::string_view kDataToolName = "library-data";

// The locked range: one byte far past the holder's name at the start of
// the file, so that the name stays readable by those refused (an older
// release's lock of the whole file still overlaps it).
OVERLAPPED lock_range() {
    OVERLAPPED range{};
    range.OffsetHigh = 0x40000000;
    return range;
}

// Who holds the lock `file` could not get.  Only library-data takes it
// shared: when a shared lock can be had beside the holders, they are such
// readers.  An exclusive holder wrote its name into the file.
Lock holder(HANDLE file, bool wanted_exclusive) {
    OVERLAPPED range = lock_range();
    if (wanted_exclusive && LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range) != 0) {
        range = lock_range();
        UnlockFileEx(file, 0, 1, 0, &range);
        return Lock::held_by_data_tool;
    }
    std::array<char, 16> text{};
    OVERLAPPED start{};
    DWORD got = 0;
    const bool read = ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, &start) != 0;
    const bool data_tool = read && got >= kDataToolName.size() &&
                           std::string_view(text.data(), kDataToolName.size()) == kDataToolName;
    return data_tool ? Lock::held_by_data_tool : Lock::held_elsewhere;
}

Lock lock_handle(Handle& file, DWORD flags) {
    if (!file.valid() || !is_plain_file(file.get())) return Lock::failed;
    OVERLAPPED range = lock_range();
    if (LockFileEx(file.get(), flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range) != 0) return Lock::taken;
    if (GetLastError() != ERROR_LOCK_VIOLATION) return Lock::failed;
    return holder(file.get(), (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0);
}

Handle open_lock(DWORD access, DWORD disposition) {
    // Shared access, so that a second copy opens the file and then finds
    // the range locked.
    return Handle(CreateFileW(wide(kLockFile).c_str(), access, kShareAll, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

void unlock(Handle& file) {
    OVERLAPPED range = lock_range();
    UnlockFileEx(file.get(), 0, 1, 0, &range);
}

}  // namespace

namespace {

// library-data's name comes off again as it ends, so that a run leaves
// the lock file as it found it.
void clear_holder_name() {
    if (g_lock.valid() && SetFilePointer(g_lock.get(), 0, nullptr, FILE_BEGIN) == 0) SetEndOfFile(g_lock.get());
}

}  // namespace

Lock lock_data_directory(Holder who) {
    Handle file = open_lock(GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    const Lock lock = lock_handle(file, LOCKFILE_EXCLUSIVE_LOCK);
    if (lock != Lock::taken) return lock;
    // The name of library-data while it holds the lock, for whoever is
    // refused meanwhile; an empty file stands for the program (a name left
    // by a library-data that was killed is taken off).  A name that cannot
    // be written leaves the lock a lock.
    const bool emptied = SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(file.get()) != 0;
    if (who == Holder::data_tool && emptied) {
        OVERLAPPED start{};
        DWORD written = 0;
        if (WriteFile(file.get(), kDataToolName.data(), static_cast<DWORD>(kDataToolName.size()), &written, &start) != 0) {
            (void)std::atexit(clear_holder_name);
        }
    }
    g_lock = std::move(file);  // kept open, and so locked, until the process ends
    return lock;
}

Lock lock_data_directory_shared() {
    Handle file = open_lock(GENERIC_READ, OPEN_EXISTING);
    if (!file.valid() && missing_error(GetLastError())) return Lock::absent;
    const Lock lock = lock_handle(file, 0);
    if (lock == Lock::taken) g_lock = std::move(file);
    return lock;
}

Lock probe_lock() {
    Handle file = open_lock(GENERIC_READ, OPEN_EXISTING);
    if (!file.valid() && missing_error(GetLastError())) return Lock::absent;
    const Lock lock = lock_handle(file, 0);
    if (lock == Lock::taken) unlock(file);
    return lock;
}

void unlock_data_directory() {
    if (!g_lock.valid()) return;
    unlock(g_lock);
    g_lock.reset();
}

}  // namespace files

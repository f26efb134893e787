// The snapshot folders on Windows.  A folder is held by its path; every
// entry on it is looked at without following a symbolic link or junction
// (name-surrogate reparse points are refused, as in src/files), and every
// file is created new.  The access list of what is created is the one the
// data folder passes on, as for the data files themselves.

#include <windows.h>

#include <string>
#include <vector>

#include "os/windows_io.h"
#include "snapshots/folder.h"

namespace snapshots::platform {
namespace {

using windows_io::Handle;

using windows_io::narrow;
using windows_io::wide;

bool missing_error(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The tag means something only when the attribute is set. Reparse points that do not stand for
// another name, such as cloud storage placeholders, are treated as ordinary entries.
bool is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What stands at `path`, looked at without following a link.
Folder::Entry look(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    // The search reports the entry itself, not a link's target, and puts the reparse tag in
    // dwReserved0.
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return missing_error(GetLastError()) ? Folder::Entry::missing : Folder::Entry::other;
    FindClose(search);
    // Must come before the folder test: a junction carries the directory attribute too and would
    // pass as own_folder.
    if (is_link(found.dwFileAttributes, found.dwReserved0)) return Folder::Entry::other;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Folder::Entry::own_folder;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return Folder::Entry::other;
    return Folder::Entry::own_file;
}

Folder::Opened open_folder(const std::string& path, std::string& held) {
    switch (look(wide(path))) {
    case Folder::Entry::missing:
        return Folder::Opened::missing;
    case Folder::Entry::own_folder:
        // A held path ends in '\', so the other methods can add an entry's name straight to it. On
        // failure `held` keeps its old value.
        held = path + "\\";
        return Folder::Opened::ok;
    default:
        return Folder::Opened::refused;
    }
}

}  // namespace

LocalTime local_time() {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    // SYSTEMTIME holds the full year and counts months from 1, so nothing is added here.
    return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

bool remove_folder_here(std::string_view name) { return RemoveDirectoryW(wide(name).c_str()) != 0; }

Folder::Opened Folder::open_here(std::string_view name) { return open_folder(std::string(name), path_); }

Folder::Opened Folder::open_in(const Folder& parent, std::string_view name) {
    // `parent` must have been opened: its path_ already ends in the separator this relies on.
    return open_folder(parent.path_ + std::string(name), path_);
}

Folder::Opened Folder::open_path(std::string_view path) {
    std::string given(path);
    // "D:\copy\\" is cut to "D:\copy", while "E:\" keeps its separator for the step below. A lone
    // "\" is left as it is.
    while (given.size() > 1 && (given.back() == '\\' || given.back() == '/') && given[given.size() - 2] != ':') {
        given.pop_back();
    }
    // A drive's root ("E:\") is a folder FindFirstFile does not list.
    if (given.size() >= 2 && given[given.size() - 1] == '\\' && given[given.size() - 2] == ':') given.pop_back();
    // "E:\" arrives here as "E:", and a plain "E:" is taken the same way: both mean the drive's
    // root and are held as "E:\".
    if (given.size() == 2 && given[1] == ':') {
        const DWORD attributes = GetFileAttributesW(wide(given + "\\").c_str());
        // Any error counts as missing here, whatever its code, unlike the check for ordinary paths
        // below.
        if (attributes == INVALID_FILE_ATTRIBUTES) return Opened::missing;
        path_ = given + "\\";
        return Opened::ok;
    }
    const DWORD attributes = GetFileAttributesW(wide(given).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return missing_error(GetLastError()) ? Opened::missing : Opened::refused;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Opened::refused;
    // "." becomes ".\", so entries of the working directory are reached by the same joining of
    // names.
    path_ = given + "\\";
    return Opened::ok;
}

bool Folder::make_here(std::string_view name) const { return CreateDirectoryW(wide(name).c_str(), nullptr) != 0; }

bool Folder::make(std::string_view name) const {
    return CreateDirectoryW(wide(path_ + std::string(name)).c_str(), nullptr) != 0;
}

std::vector<std::string> Folder::names() const {
    std::vector<std::string> found;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(wide(path_ + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    // FindFirstFileW has already delivered the first entry, so it is handled before the next one
    // is asked for.
    do {
        const std::string name = narrow(entry.cFileName);
        // A name that narrow() turns into an empty string is left out, as it could not be used to
        // reach the entry.
        if (name != "." && name != ".." && !name.empty()) found.push_back(name);
    } while (FindNextFileW(search, &entry) != 0);
    FindClose(search);
    return found;
}

Folder::Entry Folder::entry(std::string_view name) const { return look(wide(path_ + std::string(name))); }

namespace {

HANDLE handle_of(const Held& held) { return reinterpret_cast<HANDLE>(held.get()); }  // NOLINT(performance-no-int-to-ptr)
// INVALID_HANDLE_VALUE is -1, the same as Held::kNone, so an invalid handle makes an empty Held.
Held hold(HANDLE handle) { return Held(reinterpret_cast<std::intptr_t>(handle)); }

}  // namespace

bool Held::close() {
    if (!valid()) return true;
    // release() empties the Held first, so a second close() does nothing and reports true.
    return CloseHandle(reinterpret_cast<HANDLE>(release())) != 0;  // NOLINT(performance-no-int-to-ptr)
}

std::optional<std::size_t> OpenFile::read(std::span<char> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        DWORD got = 0;
        // The length is cast to a 32-bit DWORD, so `into` must stay below 4 GiB.
        if (ReadFile(handle_of(handle_), into.data() + done, static_cast<DWORD>(into.size() - done), &got, nullptr) ==
            0) {
            return std::nullopt;
        }
        // A read that succeeds with 0 bytes is the end of the file, so a count below into.size()
        // tells the caller there is no more.
        if (got == 0) break;
        done += got;
    }
    return done;
}

bool NewFile::append(std::string_view bytes) {
    // Once failed_ is set nothing more is written, and finish() will answer false.
    failed_ = failed_ || windows_io::write_all(handle_of(handle_), bytes) != bytes.size();
    return !failed_;
}

bool NewFile::append_from(OpenFile& source, std::size_t limit) {
    std::vector<char> piece(std::size_t{256} * 1024);
    std::size_t copied = 0;
    for (;;) {
        const std::optional<std::size_t> got = source.read(piece);
        copied += got.value_or(0);
        // The limit is checked before the append, so the piece that passes it is not written. With
        // a limit of 300 KiB, a source of 512 KiB writes 256, then fails when the count reaches
        // 512.
        if (!got || copied > limit || !append({piece.data(), *got})) {
            failed_ = true;
            return false;
        }
        // read() fills the piece except at the end, so a short one, or an empty one after an exact
        // multiple of 256 KiB, finishes the copy.
        if (*got < piece.size()) return !failed_;
    }
}

bool NewFile::finish() {
    const bool flushed = !failed_ && handle_.valid() && FlushFileBuffers(handle_of(handle_)) != 0;
    // The flush needs the open handle and so comes before the close, which happens whether or not
    // the flush worked.
    return handle_.close() && flushed;
}

OpenFile Folder::open_file(std::string_view name) const {
    OpenFile opened;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, which lets the check
    // below see it and refuse it.
    Handle file(CreateFileW(wide(path_ + std::string(name)).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        opened.state_ = missing_error(GetLastError()) ? files::FileState::missing : files::FileState::unreadable;
        return opened;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    LARGE_INTEGER size{};
    // Asked first because a name can also open a device or a pipe, which is not a disk file. The
    // later questions go to the same open handle, so the answers belong to the file that will be
    // read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &info, sizeof info) == 0 ||
        (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || is_link(info.FileAttributes, info.ReparseTag) ||
        GetFileSizeEx(file.get(), &size) == 0) {
        opened.state_ = files::FileState::unreadable;
        return opened;
    }
    opened.state_ = files::FileState::read;
    opened.size_ = static_cast<std::uint64_t>(size.QuadPart);
    // release() hands the handle over; without it `file` would close it on return.
    opened.handle_ = hold(file.release());
    return opened;
}

NewFile Folder::create(std::string_view name) const {
    NewFile made;
    // Share mode 0 keeps others from opening the file until finish() closes it. CREATE_NEW fails
    // when the name is taken, and made() then stays false.
    const HANDLE file = CreateFileW(wide(path_ + std::string(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) made.handle_ = hold(file);
    return made;
}

// Each move below is written through: nothing is left to sync.
bool Folder::sync() const { return true; }

bool Folder::rename(std::string_view from, std::string_view to) const {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists. The write-through flag
    // makes the call wait until the move is on disk, which sync() counts on.
    return MoveFileExW(wide(path_ + std::string(from)).c_str(), wide(path_ + std::string(to)).c_str(),
                       MOVEFILE_WRITE_THROUGH) != 0;
}

bool Folder::remove_file(std::string_view name) const {
    return DeleteFileW(wide(path_ + std::string(name)).c_str()) != 0;
}

bool Folder::remove_folder(std::string_view name) const {
    // Succeeds only on an empty folder, so the files inside must go first through remove_file.
    return RemoveDirectoryW(wide(path_ + std::string(name)).c_str()) != 0;
}

}  // namespace snapshots::platform

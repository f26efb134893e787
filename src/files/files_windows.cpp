// The data files on Windows.

#include <windows.h>

#include <algorithm>
#include <string>

#include "files/files.h"

namespace files {
namespace {

// A file handle that closes itself.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE handle_;
};

// The data file names are plain ASCII; the wide API takes them as they are.
std::wstring wide(const std::string& name) { return std::wstring(name.begin(), name.end()); }
std::wstring path_of(const char* name) { return wide(name); }
std::wstring temporary_of(const char* name) { return wide(std::string(name) + ".tmp"); }

constexpr DWORD kLargestWrite = 1U << 30U;

std::size_t write_all(HANDLE file, std::string_view bytes, const char* name, bool& ok) {
    std::size_t done = 0;
    ok = true;
    while (done < bytes.size()) {
        if (fails(Step::write, name)) {
            ok = false;
            return done;
        }
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, kLargestWrite));
        DWORD written = 0;
        if (WriteFile(file, bytes.data() + done, chunk, &written, nullptr) == 0 || written == 0) {
            ok = false;
            return done;
        }
        done += written;
    }
    return done;
}

// The lock of the data directory, open for the whole run.
HANDLE g_lock = INVALID_HANDLE_VALUE;

}  // namespace

std::optional<std::string> read_file(const char* name, std::size_t limit) {
    // Shared for writing and deleting: a file being read never keeps
    // another program from replacing it.
    const Handle file(CreateFileW(path_of(name).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string bytes(limit, '\0');
    std::size_t done = 0;
    while (done < limit) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(limit - done, kLargestWrite));
        DWORD got = 0;
        if (ReadFile(file.get(), bytes.data() + done, chunk, &got, nullptr) == 0 || got == 0) break;
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

Replacement write_temporary(const char* name, std::string_view bytes) {
    const std::wstring temporary = temporary_of(name);
    if (fails(Step::create, name)) return {Replaced::cannot_replace, 0};
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return {Replaced::cannot_replace, 0};

    bool ok = false;
    const std::size_t written = write_all(file.get(), bytes, name, ok);
    if (ok && (fails(Step::sync, name) || FlushFileBuffers(file.get()) == 0)) ok = false;
    const bool closed = CloseHandle(file.release()) != 0 && !fails(Step::close, name);
    if (!ok || !closed) {
        DeleteFileW(temporary.c_str());
        return {Replaced::write_failed, written};
    }
    return {Replaced::yes, written};
}

namespace {

// Renames `from` over `to`; write-through: the call returns once the rename
// is on the disk.  Another program that has the old file open without
// allowing its deletion (a virus scanner, a backup) blocks the rename for a
// moment; that is waited out for up to a second.  A directory in the way
// stays in the way.
bool move_over(const std::wstring& from, const std::wstring& to) {
    constexpr int attempts = 20;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            return true;
        }
        const DWORD error = GetLastError();
        const DWORD target = GetFileAttributesW(to.c_str());
        const bool directory = target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (attempt == attempts || directory ||
            (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
            return false;
        }
        Sleep(50);
    }
}

}  // namespace

bool put_in_place(const char* name) {
    const std::wstring temporary = temporary_of(name);
    if (fails(Step::rename, name) || !move_over(temporary, path_of(name))) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

void remove_temporary(const char* name) { DeleteFileW(temporary_of(name).c_str()); }

void sync_directory() {
    // Each rename was written through already (MOVEFILE_WRITE_THROUGH);
    // Windows has no directory sync beyond that.
    (void)fails(Step::sync_directory, ".");
}

bool lock_data_directory() {
    // Kept open (and so locked) until the process ends.  Shared access, so
    // that a second copy opens the file and then finds the range locked.
    const HANDLE file = CreateFileW(L"library.lock", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;  // a directory we cannot write to fails at the first save instead
    OVERLAPPED whole{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole) != 0) {
        g_lock = file;
        return true;
    }
    const bool held_elsewhere = GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(file);
    return !held_elsewhere;
}

void unlock_data_directory() {
    if (g_lock == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole{};
    UnlockFileEx(g_lock, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(g_lock);
    g_lock = INVALID_HANDLE_VALUE;
}

}  // namespace files

// library-data's system needs on Windows.  The command line and every path
// are UTF-16 to the system; here they are UTF-8, and turned back into
// UTF-16 for each call, so that a file named in Chinese is found whatever
// the system's ANSI code page.  A CSV file is opened with the program the
// system associates with it (ShellExecuteW).

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <array>
#include <cstdio>
#include <string>

#include "console/code_page_windows.h"
#include "data_tool/system.h"
#include "os/windows_io.h"

namespace data_tool::system {
namespace {

using windows_io::wide;

// Converts in two calls, the first only measuring: one UTF-16 unit such as 中 needs three bytes.
// The length is passed explicitly, so no closing NUL is counted. Empty text returns early because
// the call treats a length of 0 as an error; a failed conversion gives an empty string.
std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string converted(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), length,
                            nullptr, nullptr);
    }
    return converted;
}

// GetConsoleMode succeeds only on a console handle, so a file or a pipe answers false.
bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

// In text mode the C runtime would write each "\n" to stderr as "\r\n".
void start() {
    (void)_setmode(_fileno(stderr), _O_BINARY);
}

// Ignores argv, which holds the ANSI code page's version of the arguments, and splits the UTF-16
// command line instead. The array is one block, released with LocalFree once its strings are
// copied.
std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> found;
    int count = 0;
    LPWSTR* given = CommandLineToArgvW(GetCommandLineW(), &count);
    if (given == nullptr) return found;
    for (int i = 1; i < count; ++i) found.push_back(utf8(given[i]));
    LocalFree(given);
    return found;
}

// Paths are already UTF-8 here.
std::string path_text(std::string_view path) { return std::string(path); }

bool output_is_terminal() { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)); }

bool write_output(std::string_view bytes) {
    return windows_io::write_all(GetStdHandle(STD_OUTPUT_HANDLE), bytes) == bytes.size();
}

void write_error(std::string_view bytes) {
    // A file or pipe gets the bytes unchanged; for a console they are decoded to UTF-16 first.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!is_console(error)) {
        (void)windows_io::write_all(error, bytes);
        return;
    }
    // The console shows the characters whatever its code page.
    const std::wstring text = wide(bytes, console::code_page::kGbk);
    DWORD written = 0;
    WriteConsoleW(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

UserFile read_user_file(std::string_view path, std::size_t limit) {
    UserFile file;
    const std::wstring name = wide(path);
    // Asked before opening, because CreateFileW without backup semantics refuses a directory with
    // an access error, which would end up as unreadable.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        file.state = Read::not_a_file;
        return file;
    }
    // Sharing all three kinds of access lets a file be read while another program has it open for
    // writing, provided that program shares reading. If it does not, the open fails with a sharing
    // violation, reported as in_use.
    const windows_io::Handle handle(CreateFileW(name.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
        // Fetched before any other system call can replace it.
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            file.state = Read::missing;
        } else if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            file.state = Read::in_use;
        } else {
            file.state = Read::unreadable;
        }
        return file;
    }
    std::array<char, 65536> buffer{};
    for (;;) {
        DWORD got = 0;
        // The end of a file is a successful read of 0 bytes, but a pipe whose writer has closed
        // makes ReadFile fail.
        if (ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) == 0) {
            if (GetLastError() == ERROR_BROKEN_PIPE) break;  // the end of a pipe
            file.state = Read::unreadable;
            return file;
        }
        if (got == 0) break;
        file.bytes.append(buffer.data(), got);
        // Exactly `limit` bytes pass. The check follows each append, so an oversized file is given
        // up within one buffer of the limit.
        if (file.bytes.size() > limit) {
            file.state = Read::too_large;
            file.bytes.clear();
            return file;
        }
    }
    file.state = Read::ok;
    return file;
}

// In the account's own temporary folder, under a name tried until one is
// new: CreateDirectoryW fails on any entry already there.
ScratchFolder::ScratchFolder() {
    std::array<wchar_t, MAX_PATH + 1> temporary{};
    const DWORD length = GetTempPathW(static_cast<DWORD>(temporary.size()), temporary.data());
    // A result as large as the buffer is the size needed, not a path. Returning here leaves path_
    // empty, so made() is false.
    if (length == 0 || length >= temporary.size()) return;
    // GetTempPathW ends its path with a backslash, so the name follows directly. Process 4120 at
    // tick 9000 tries "library-data-4120-9000-0" first, then the same with "-1".
    const std::wstring base = std::wstring(temporary.data(), length) + L"library-data-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = base + L"-" + std::to_wstring(attempt);
        if (CreateDirectoryW(name.c_str(), nullptr) != 0) {
            path_ = utf8(name);
            return;
        }
        // Only a name already taken is worth another attempt; any other error ends the search with
        // path_ empty.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
}

// RemoveDirectoryW takes only an empty folder, so the file is deleted first.
ScratchFolder::~ScratchFolder() {
    if (!made()) return;
    (void)DeleteFileW(wide(file()).c_str());
    (void)RemoveDirectoryW(wide(path_).c_str());
}

std::string ScratchFolder::file() const { return path_ + "\\workbook"; }

// The system's: each created new and deleted when closed (_O_TEMPORARY).
std::string ScratchFolder::library_temporaries() const { return {}; }

std::optional<std::string> ScratchFolder::take_file() {
    if (!made()) return std::nullopt;
    const std::wstring name = wide(file());
    // Stays nullopt if the file cannot be opened, and is reset if a read fails midway; an empty
    // file gives an empty string.
    std::optional<std::string> bytes;
    {
        // The inner block closes the handle before DeleteFileW, which would fail while it is open
        // because deletion is not shared. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather
        // than its target.
        const windows_io::Handle handle(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (handle.valid()) {
            bytes.emplace();
            std::array<char, 65536> buffer{};
            for (;;) {
                DWORD got = 0;
                if (ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) == 0) {
                    bytes.reset();
                    break;
                }
                if (got == 0) break;
                bytes->append(buffer.data(), got);
            }
        }
    }
    (void)DeleteFileW(name.c_str());
    return bytes;
}

std::string full_path(std::string_view path) {
    const std::wstring name = wide(path);
    // The first call returns the size with the closing NUL, the second the length without it:
    // "C:\a.csv" gives 9, then 8. So a second result not below the first means the path did not
    // fit, and the path is returned as given.
    const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (length == 0) return std::string(path);
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) return std::string(path);
    full.resize(written);
    return utf8(full);
}

Opened open_with_program(std::string_view path) {
    // The shell wants COM; an association may be carried out through it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring name = wide(full_path(path));
    // ShellExecuteW returns a number dressed as a handle: above 32 is success, anything lower an
    // error code such as SE_ERR_NOASSOC.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", name.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Only a successful CoInitializeEx may be balanced; it fails when the thread already uses
    // another COM model.
    if (SUCCEEDED(com)) CoUninitialize();
    if (result > 32) return Opened::opened;
    return result == SE_ERR_NOASSOC ? Opened::no_program : Opened::failed;
}

ChosenFolder choose_folder() {
    // The new dialog style set below needs COM in a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BROWSEINFOW browse{};
    browse.lpszTitle = L"\x8BF7\x9009\x62E9\x8981\x5B58\x653E\x5907\x4EFD\x7684\x6587\x4EF6\x5939\xFF08\x6BD4\x5982U\x76D8\xFF09";  // 请选择要存放备份的文件夹（比如U盘）
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    ChosenFolder chosen;
    // Set beforehand, so closing the dialog and picking something without a file system path both
    // come back as cancelled.
    chosen.state = ChosenFolder::State::cancelled;
    if (PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&browse); list != nullptr) {
        std::array<wchar_t, MAX_PATH> path{};
        if (SHGetPathFromIDListW(list, path.data()) != 0) {
            chosen.state = ChosenFolder::State::chosen;
            chosen.path = utf8(path.data());
        }
        // The shell allocated the list and leaves it to the caller to free, whether or not it gave
        // a path.
        CoTaskMemFree(list);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return chosen;
}

}  // namespace data_tool::system

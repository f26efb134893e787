// The console on Windows: which standard streams are consoles, the code
// pages, reading input, and the console modes of a key wait and of a
// secret.  Output, clearing and colours are in output_windows.cpp,
// conversions in text.cpp and encoding_windows.cpp, the control handler in
// signals_windows.cpp.
//
// Inside the program every text is GBK, and the console is switched to code
// page 936 for the run, so bytes pass unchanged both ways.  Standard input
// and output are binary: a redirected run reads and writes exactly the bytes
// the POSIX build does ("\n" line ends, Ctrl-Z a byte).

#include <windows.h>

#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/code_page_windows.h"
#include "console/terminal.h"
#include "console/terminal_windows.h"

namespace console::terminal {
namespace {

HANDLE g_input = INVALID_HANDLE_VALUE;
HANDLE g_output = INVALID_HANDLE_VALUE;
bool g_input_is_terminal = false;
bool g_output_is_terminal = false;
bool g_window_of_its_own = false;

// What the console was like at start.  Written before the flag that says it
// is to be put back; the flags are read by the control handler's thread.
DWORD g_original_mode = 0;
UINT g_original_input_cp = 0;
UINT g_original_output_cp = 0;
std::atomic<bool> g_code_pages_set{false};
std::atomic<bool> g_mode_changed{false};

// Console input: a line end split over two reads, the start of a line (for
// the Ctrl-Z line), and an end already seen.
bool g_carriage_return_pending = false;
bool g_at_line_start = true;
bool g_input_ended = false;

void restore_at_exit() { restore(); }

// Standard input as the console hands it over: "\r\n" becomes "\n", and a
// line that holds only Ctrl-Z ends the input.
std::size_t read_console(char* buffer, std::size_t capacity) {
    for (;;) {
        // Room for a carriage return held over from the last read.
        const std::size_t room = g_carriage_return_pending ? capacity - 1 : capacity;
        DWORD got = 0;
        SetLastError(ERROR_SUCCESS);
        const bool read = ReadFile(g_input, buffer, static_cast<DWORD>(std::min<std::size_t>(room, 1U << 30U)),
                                   &got, nullptr) != 0;
        if (!read || got == 0) {
            // Ctrl-C interrupts the read; the system is ending the program
            // then (without a save, as a signal does on POSIX), unless Ctrl-C
            // is ignored, when reading simply goes on.
            if (GetLastError() == ERROR_OPERATION_ABORTED) {
                Sleep(100);
                continue;
            }
            // A line that starts with Ctrl-Z reads as nothing, and a console
            // that cannot be read is gone: either way, the end.
            g_input_ended = true;
            return 0;
        }
        const std::string_view line(buffer, got);
        if (g_at_line_start && !g_carriage_return_pending && (line == "\x1a\r\n" || line == "\x1a")) {
            g_input_ended = true;
            return 0;
        }
        std::string converted;
        converted.reserve(got + 1);
        if (g_carriage_return_pending && line.front() != '\n') converted.push_back('\r');
        g_carriage_return_pending = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '\r') {
                converted.push_back(line[i]);
            } else if (i + 1 == line.size()) {
                g_carriage_return_pending = true;  // its "\n" may come next
            } else if (line[i + 1] != '\n') {
                converted.push_back('\r');
            }
        }
        std::memset(buffer, 0, got);  // it may have been a secret
        if (converted.empty()) continue;
        g_at_line_start = converted.back() == '\n';
        // With echo off the console does not show the line end either; the
        // person still sees the line taken.
        if (g_mode_changed && g_output_is_terminal && g_at_line_start) windows::write_console("\n");
        std::memcpy(buffer, converted.data(), converted.size());
        const std::size_t length = converted.size();
        std::fill(converted.begin(), converted.end(), '\0');
        return length;
    }
}

}  // namespace

void start() {
    // Binary streams: no "\r\n" for "\n", no end of input at a Ctrl-Z byte.
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
    g_input = GetStdHandle(STD_INPUT_HANDLE);
    g_output = GetStdHandle(STD_OUTPUT_HANDLE);
    // GetConsoleMode, not _isatty: the null device counts as a character
    // device, but only a console has a mode.
    DWORD mode = 0;
    g_input_is_terminal = GetConsoleMode(g_input, &g_original_mode) != 0;
    g_output_is_terminal = GetConsoleMode(g_output, &mode) != 0;
    // A console no other process is attached to was made for this program
    // (a double-click, a Start-menu entry) and closes with it.
    DWORD processes[2];
    g_window_of_its_own = g_input_is_terminal && GetConsoleProcessList(processes, 2) == 1;
    windows::note_original_colours();
    if (g_input_is_terminal || g_output_is_terminal) {
        g_original_input_cp = GetConsoleCP();
        g_original_output_cp = GetConsoleOutputCP();
        g_code_pages_set = true;  // first, so a Ctrl-C in between still restores
        SetConsoleCP(code_page::kGbk);
        SetConsoleOutputCP(code_page::kGbk);
    }
    windows::install_control_handler();
    // An exit that bypasses end_program still leaves the console as found.
    (void)std::atexit(restore_at_exit);
}

bool input_is_terminal() { return g_input_is_terminal; }
bool output_is_terminal() { return g_output_is_terminal; }
bool window_closes_at_end() { return g_window_of_its_own; }

// The console speaks code page 936 for the whole run: GBK as it is.
bool speaks_utf8() { return false; }

std::size_t read_input(char* buffer, std::size_t capacity) {
    if (g_input_ended || capacity < 2) return 0;
    if (g_input_is_terminal) return read_console(buffer, capacity);
    DWORD got = 0;
    // A pipe whose writer is gone reports an error: the end, as on POSIX.
    if (ReadFile(g_input, buffer, static_cast<DWORD>(std::min<std::size_t>(capacity, 1U << 30U)), &got,
                 nullptr) == 0) {
        return 0;
    }
    return got;
}

KeyWait::KeyWait() {
    if (!g_input_is_terminal) return;
    // Keys typed ahead wait in the console's input buffer, not yet shown
    // (the console echoes a line only as it is read).  They are taken out
    // and shown now, so that only a key pressed after the prompt ends the
    // wait.  A backspace takes back a character of its own line.
    std::wstring typed;
    std::size_t line_start = 0;
    DWORD waiting = 0;
    while (GetNumberOfConsoleInputEvents(g_input, &waiting) != 0 && waiting > 0) {
        INPUT_RECORD records[64];
        DWORD got = 0;
        if (ReadConsoleInputW(g_input, records, 64, &got) == 0 || got == 0) break;
        for (DWORD i = 0; i < got; ++i) {
            if (records[i].EventType != KEY_EVENT) continue;
            const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
            const wchar_t c = key.uChar.UnicodeChar;
            if (key.bKeyDown == 0 || c == 0) continue;
            for (WORD repeat = 0; repeat < std::max<WORD>(key.wRepeatCount, 1); ++repeat) {
                if (c == L'\r') {
                    typed.push_back(L'\n');
                    line_start = typed.size();
                } else if (c != L'\b') {
                    typed.push_back(c);
                } else if (typed.size() > line_start) {
                    const wchar_t last = typed.back();
                    typed.pop_back();
                    const bool low_half = last >= 0xDC00 && last <= 0xDFFF;
                    if (low_half && typed.size() > line_start) typed.pop_back();
                }
            }
        }
    }
    typed_before_ = windows::wide_to_gbk(typed);
    if (g_output_is_terminal) windows::write_console(typed_before_);
    waiting_ = true;
}

void KeyWait::key() {
    if (!waiting_) return;
    // An arrow or function key comes as two codes; both belong to the key.
    const wint_t first = _getwch();
    if (first == 0 || first == 0xE0) (void)_getwch();
}

KeyWait::~KeyWait() = default;

EchoOff::EchoOff() {
    if (!g_input_is_terminal) return;
    g_mode_changed = true;  // first, so a Ctrl-C in between still restores
    SetConsoleMode(g_input, g_original_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
}

EchoOff::~EchoOff() {
    if (g_mode_changed.exchange(false)) SetConsoleMode(g_input, g_original_mode);
}

void restore() {
    windows::colours_back();
    windows::console_back();
    windows::title_back();
}

namespace windows {

HANDLE input_handle() { return g_input; }
HANDLE output_handle() { return g_output; }

void console_back() {
    if (g_mode_changed.exchange(false)) SetConsoleMode(g_input, g_original_mode);
    if (g_code_pages_set.exchange(false)) {
        if (g_original_input_cp != 0) SetConsoleCP(g_original_input_cp);
        if (g_original_output_cp != 0) SetConsoleOutputCP(g_original_output_cp);
    }
}

}  // namespace windows

}  // namespace console::terminal

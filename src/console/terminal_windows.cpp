// The console on Windows: the console API for code pages, colours,
// clearing, key waits and echo, and the system's code page 936 conversions.
//
// Inside the program every text is GBK, and the console is switched to code
// page 936 for the run, so bytes pass unchanged both ways.  Whatever the
// program changes (code pages, colours, input mode) is noted so that every
// way out, Ctrl-C, Ctrl-Break and closing the window included, puts it back.
// Standard input and output are binary: a redirected run reads and writes
// exactly the bytes the POSIX build does ("\n" line ends, Ctrl-Z a byte).

#include <windows.h>

#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/terminal.h"

namespace console::terminal {
namespace {

constexpr UINT kGbkCodePage = 936;
constexpr WORD kColours = 0x79;  // "color 79": light blue on light grey
constexpr std::size_t kConsoleChunk = 8192;  // large console writes can fail

HANDLE g_input = INVALID_HANDLE_VALUE;
HANDLE g_output = INVALID_HANDLE_VALUE;
bool g_input_is_terminal = false;
bool g_output_is_terminal = false;

// What the console was like at start.  Written before the flag that says it
// is to be put back; the flags are read by the control handler's thread.
DWORD g_original_mode = 0;
UINT g_original_input_cp = 0;
UINT g_original_output_cp = 0;
WORD g_original_attributes = 0;
bool g_have_original_attributes = false;
std::atomic<bool> g_code_pages_set{false};
std::atomic<bool> g_mode_changed{false};
std::atomic<bool> g_colours_set{false};

// Console input: a line end split over two reads, the start of a line (for
// the Ctrl-Z line), and an end already seen.
bool g_carriage_return_pending = false;
bool g_at_line_start = true;
bool g_input_ended = false;

// A GBK character is a lead byte 0x81-0xFE with a trail byte 0x40-0xFE
// (not 0x7F); every other byte stands alone.
std::size_t gbk_char_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x81 || lead > 0xFE || at + 1 >= text.size()) return 1;
    const auto trail = static_cast<unsigned char>(text[at + 1]);
    return (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) ? 2 : 1;
}

void write_handle(HANDLE handle, const char* data, std::size_t length) {
    while (length > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1U << 30U));
        DWORD written = 0;
        if (WriteFile(handle, data, chunk, &written, nullptr) == 0 || written == 0) {
            return;  // nowhere left to report it
        }
        data += written;
        length -= written;
    }
}

// To the console in pieces that end on character boundaries, so that no
// piece leaves half a GBK character for the next.
void write_console(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = start;
        while (end < bytes.size()) {
            const std::size_t length = gbk_char_length(bytes, end);
            if (end + length - start > kConsoleChunk) break;
            end += length;
        }
        write_handle(g_output, bytes.data() + start, end - start);
        start = end;
    }
}

DWORD whole_buffer(const CONSOLE_SCREEN_BUFFER_INFO& info) {
    return static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
}

// Gives every cell of the console, and the text still to come, `attributes`.
void colour_console(WORD attributes) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(g_output, &info) == 0) return;
    DWORD done = 0;
    FillConsoleOutputAttribute(g_output, attributes, whole_buffer(info), COORD{0, 0}, &done);
    SetConsoleTextAttribute(g_output, attributes);
}

// Puts back what the program changed; safe from the control handler's thread
// and more than once.
void restore_console() {
    if (g_mode_changed.exchange(false)) SetConsoleMode(g_input, g_original_mode);
    if (g_colours_set.exchange(false) && g_have_original_attributes) {
        colour_console(g_original_attributes);
    }
    if (g_code_pages_set.exchange(false)) {
        if (g_original_input_cp != 0) SetConsoleCP(g_original_input_cp);
        if (g_original_output_cp != 0) SetConsoleOutputCP(g_original_output_cp);
    }
}

// Ctrl-C, Ctrl-Break, closing the window, logging off: the console as found,
// then the system's own handling (which ends the program).
BOOL WINAPI on_control(DWORD) {
    restore_console();
    return FALSE;
}

void restore_at_exit() { restore(); }

// Code page 936 gives the user-defined GBK areas private-use characters;
// GBK proper, as the POSIX build converts it, has neither.
bool private_use(wchar_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// Code page 936 to wide and back, one character at a time; false when GBK
// has no such character.
bool gbk_to_wide(std::string_view gbk, std::wstring& wide) {
    wchar_t place[2];
    const int length = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(),
                                           static_cast<int>(gbk.size()), place, 2);
    if (length <= 0 || private_use(place[0])) return false;
    wide.append(place, static_cast<std::size_t>(length));
    return true;
}

bool wide_to_gbk(std::wstring_view wide, std::string& gbk) {
    if (wide.empty() || private_use(wide[0])) return false;
    char place[8];
    BOOL defaulted = FALSE;
    const int length =
        WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                            place, sizeof place, nullptr, &defaulted);
    if (length <= 0 || defaulted != FALSE) return false;
    gbk.append(place, static_cast<std::size_t>(length));
    return true;
}

// Wide text as GBK, '?' for what GBK cannot hold.
std::string wide_text_to_gbk(std::wstring_view wide) {
    std::string gbk;
    std::size_t at = 0;
    while (at < wide.size()) {
        const bool pair = at + 1 < wide.size() && wide[at] >= 0xD800 && wide[at] <= 0xDBFF &&
                          wide[at + 1] >= 0xDC00 && wide[at + 1] <= 0xDFFF;
        const std::size_t length = pair ? 2 : 1;
        if (!wide_to_gbk(wide.substr(at, length), gbk)) gbk.push_back('?');
        at += length;
    }
    return gbk;
}

void append_utf16(char32_t code_point, std::wstring& wide) {
    if (code_point >= 0x10000) {
        code_point -= 0x10000;
        wide.push_back(static_cast<wchar_t>(0xD800 + (code_point >> 10U)));
        wide.push_back(static_cast<wchar_t>(0xDC00 + (code_point & 0x3FFU)));
    } else {
        wide.push_back(static_cast<wchar_t>(code_point));
    }
}

void append_utf8(char32_t code_point, std::string& out) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6U)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3FU)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12U)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3FU)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18U)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3FU)));
    }
}

// One step of UTF-8 decoding at the start of `bytes`.
struct Utf8Step {
    enum Kind { character, broken, incomplete } kind;
    std::size_t length;  // bytes taken: the character or the broken sequence
    char32_t code_point;
};

// The sequence's length comes from its lead byte; it is broken at the first
// byte that cannot continue it, and a complete sequence that encodes no
// character (overlong, surrogate, past U+10FFFF) is broken as a whole.
Utf8Step utf8_step(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return {Utf8Step::character, 1, lead};
    std::size_t length = 1;
    char32_t code_point = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07U;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0FU;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1FU;
    } else {
        return {Utf8Step::broken, 1, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == bytes.size()) return {Utf8Step::incomplete, i, 0};
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0U) != 0x80U) return {Utf8Step::broken, i, 0};
        code_point = (code_point << 6U) | (next & 0x3FU);
    }
    const bool overlong = (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (overlong || surrogate || code_point > 0x10FFFF) return {Utf8Step::broken, length, 0};
    return {Utf8Step::character, length, code_point};
}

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
        if (g_mode_changed && g_output_is_terminal && g_at_line_start) write_console("\n");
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
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (g_output_is_terminal && GetConsoleScreenBufferInfo(g_output, &info) != 0) {
        g_original_attributes = info.wAttributes;
        g_have_original_attributes = true;
    }
    if (g_input_is_terminal || g_output_is_terminal) {
        g_original_input_cp = GetConsoleCP();
        g_original_output_cp = GetConsoleOutputCP();
        g_code_pages_set = true;  // first, so a Ctrl-C in between still restores
        SetConsoleCP(kGbkCodePage);
        SetConsoleOutputCP(kGbkCodePage);
    }
    SetConsoleCtrlHandler(on_control, TRUE);
    // An exit that bypasses end_program still leaves the console as found.
    (void)std::atexit(restore_at_exit);
}

bool input_is_terminal() { return g_input_is_terminal; }
bool output_is_terminal() { return g_output_is_terminal; }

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

void write_output(std::string_view bytes) {
    if (g_output_is_terminal) {
        write_console(bytes);
    } else {
        write_handle(g_output, bytes.data(), bytes.size());
    }
}

std::string utf8_to_gbk(std::string_view utf8, std::string& pending, bool at_end) {
    std::string input = pending + std::string(utf8);
    pending.clear();
    std::string gbk;
    gbk.reserve(input.size());
    std::string_view rest(input);
    while (!rest.empty()) {
        const Utf8Step step = utf8_step(rest);
        if (step.kind == Utf8Step::incomplete && !at_end) {
            pending.assign(rest);
            break;
        }
        if (step.kind == Utf8Step::character && step.code_point < 0x80) {
            gbk.push_back(static_cast<char>(step.code_point));
        } else {
            std::wstring wide;
            if (step.kind == Utf8Step::character) append_utf16(step.code_point, wide);
            if (wide.empty() || !wide_to_gbk(wide, gbk)) gbk.push_back('?');
        }
        rest.remove_prefix(step.length);
    }
    return gbk;
}

std::string gbk_to_utf8(std::string_view gbk) {
    std::string utf8;
    utf8.reserve(gbk.size() * 3 / 2);
    std::size_t at = 0;
    while (at < gbk.size()) {
        const auto byte = static_cast<unsigned char>(gbk[at]);
        if (byte < 0x80) {
            utf8.push_back(static_cast<char>(byte));
            ++at;
            continue;
        }
        const std::size_t length = gbk_char_length(gbk, at);
        std::wstring wide;
        if (!gbk_to_wide(gbk.substr(at, length), wide)) {
            // Not a character: this byte alone becomes '?', the next one
            // is looked at afresh.
            utf8.push_back('?');
            ++at;
            continue;
        }
        for (const wchar_t unit : wide) append_utf8(static_cast<char32_t>(unit), utf8);
        at += length;
    }
    return utf8;
}

void clear() {
    if (!g_output_is_terminal) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(g_output, &info) == 0) return;
    DWORD done = 0;
    FillConsoleOutputCharacterW(g_output, L' ', whole_buffer(info), COORD{0, 0}, &done);
    FillConsoleOutputAttribute(g_output, info.wAttributes, whole_buffer(info), COORD{0, 0}, &done);
    SetConsoleCursorPosition(g_output, COORD{0, 0});
}

void set_colours() {
    const char* no_colour = std::getenv("NO_COLOR");
    if (!g_output_is_terminal || !g_have_original_attributes ||
        (no_colour != nullptr && no_colour[0] != '\0')) {
        return;
    }
    g_colours_set = true;  // first, so a Ctrl-C in between still resets them
    colour_console(kColours);
}

void sleep_for(int milliseconds) {
    if (!g_output_is_terminal || milliseconds <= 0) return;
    Sleep(static_cast<DWORD>(milliseconds));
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
    typed_before_ = wide_text_to_gbk(typed);
    if (g_output_is_terminal) write_console(typed_before_);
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

void restore() { restore_console(); }

}  // namespace console::terminal

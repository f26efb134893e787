// Output on Windows: standard output, written to the console in whole GBK
// characters, and the console services through the console API (clearing,
// the colours of "color 79", sleeping).

#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "console/char_length.h"
#include "console/terminal.h"
#include "console/terminal_windows.h"
#include "os/windows_io.h"

namespace console::terminal {
namespace {

constexpr WORD kColours = 0x79;              // "color 79": light blue on light grey
constexpr std::size_t kConsoleChunk = 8192;  // large console writes can fail

// The console's own colours, noted at start; the flag says they are to be
// put back, and is read by the control handler's thread.
WORD g_original_attributes = 0;
bool g_have_original_attributes = false;
std::atomic<bool> g_colours_set{false};

DWORD whole_buffer(const CONSOLE_SCREEN_BUFFER_INFO& info) {
    return static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
}

// Gives every cell of the console, and the text still to come, `attributes`.
void colour_console(WORD attributes) {
    const HANDLE output = windows::output_handle();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(output, &info) == 0) return;
    DWORD done = 0;
    FillConsoleOutputAttribute(output, attributes, whole_buffer(info), COORD{0, 0}, &done);
    SetConsoleTextAttribute(output, attributes);
}

}  // namespace

void write_output(std::string_view bytes) {
    if (output_is_terminal()) {
        windows::write_console(bytes);
    } else {
        (void)windows_io::write_all(windows::output_handle(), bytes);
    }
}

void clear() {
    if (!output_is_terminal()) return;
    const HANDLE output = windows::output_handle();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(output, &info) == 0) return;
    DWORD done = 0;
    FillConsoleOutputCharacterW(output, L' ', whole_buffer(info), COORD{0, 0}, &done);
    FillConsoleOutputAttribute(output, info.wAttributes, whole_buffer(info), COORD{0, 0}, &done);
    SetConsoleCursorPosition(output, COORD{0, 0});
}

void set_colours() {
    const char* no_colour = std::getenv("NO_COLOR");
    if (!output_is_terminal() || !g_have_original_attributes ||
        (no_colour != nullptr && no_colour[0] != '\0')) {
        return;
    }
    g_colours_set = true;  // first, so a Ctrl-C in between still resets them
    colour_console(kColours);
}

// Putting the console's own colours back repaints every cell already.
void clear_in_own_colours() { windows::colours_back(); }

void sleep_for(int milliseconds) {
    if (!output_is_terminal() || milliseconds <= 0) return;
    Sleep(static_cast<DWORD>(milliseconds));
}

namespace windows {

void note_original_colours() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (output_is_terminal() && GetConsoleScreenBufferInfo(output_handle(), &info) != 0) {
        g_original_attributes = info.wAttributes;
        g_have_original_attributes = true;
    }
}

void colours_back() {
    if (g_colours_set.exchange(false) && g_have_original_attributes) colour_console(g_original_attributes);
}

// No piece leaves half a GBK character for the next.
void write_console(std::string_view gbk) {
    std::size_t start = 0;
    while (start < gbk.size()) {
        std::size_t end = start;
        while (end < gbk.size()) {
            const std::size_t length = gbk_char_length(gbk, end);
            if (end + length - start > kConsoleChunk) break;
            end += length;
        }
        (void)windows_io::write_all(output_handle(), gbk.substr(start, end - start));
        start = end;
    }
}

}  // namespace windows

}  // namespace console::terminal

// The console window's title on Windows: the console's own title is noted
// before the program's is set, and put back at the end and by the control
// handler (signals_windows.cpp).

#include <windows.h>

#include <atomic>
#include <iterator>
#include <string>

#include "console/terminal.h"
#include "console/terminal_windows.h"
#include "os/windows_io.h"

namespace console::terminal {
namespace {

// Long enough for any title a console shows; a longer one is cut, which
// only the window's caption would show.
wchar_t g_original_title[1024] = {};
std::atomic<bool> g_title_set{false};


}  // namespace

void set_title(std::string_view utf8) {
    if (!output_is_terminal() || g_title_set) return;
    const std::wstring title = windows_io::wide(utf8);
    if (title.empty()) return;
    // A console without a title of its own keeps the program's.
    if (GetConsoleTitleW(g_original_title, static_cast<DWORD>(std::size(g_original_title))) == 0) {
        g_original_title[0] = L'\0';
    }
    g_title_set = g_original_title[0] != L'\0';  // first, so a Ctrl-C in between still puts it back
    SetConsoleTitleW(title.c_str());
}

namespace windows {

void title_back() {
    if (g_title_set.exchange(false)) SetConsoleTitleW(g_original_title);
}

}  // namespace windows

}  // namespace console::terminal

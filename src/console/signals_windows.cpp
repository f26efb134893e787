// The Windows counterpart of signals: the console's control events (Ctrl-C,
// Ctrl-Break, closing the window, logging off or shutting down) put the
// console back as found, then the system's own handling ends the program.
// The handler runs on a thread of its own, so everything it calls is safe
// there and more than once.

#include <windows.h>

#include "console/terminal_windows.h"

namespace console::terminal::windows {
namespace {

BOOL WINAPI on_control(DWORD) {
    colours_back();
    console_back();
    title_back();
    return FALSE;
}

}  // namespace

void install_control_handler() { SetConsoleCtrlHandler(on_control, TRUE); }

}  // namespace console::terminal::windows

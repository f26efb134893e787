// What the Windows sources of the console share: terminal_windows.cpp
// (start, code pages, input, key wait, echo), output_windows.cpp (writing,
// clearing, colours), text_windows.cpp (typed wide text as GBK) and
// signals_windows.cpp (the control handler).  Included only by those.
//
// Whatever the program changes on the console (code pages, input mode,
// colours) is noted, so that every way out can put it back.  The functions
// marked "any thread" may run on the control handler's thread, more than
// once.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace console::terminal::windows {

// terminal_windows.cpp
HANDLE input_handle();
HANDLE output_handle();
void console_back();  // any thread: input mode and code pages as found

// output_windows.cpp
void note_original_colours();  // at start, before anything is written
void colours_back();           // any thread: the console's own colours
// GBK bytes to the console in pieces that end on character boundaries.
void write_console(std::string_view gbk);

// title_windows.cpp
void title_back();  // any thread: the console's own title, if changed

// text_windows.cpp: wide text as GBK, '?' for what GBK cannot hold.
std::string wide_to_gbk(std::wstring_view wide);

// signals_windows.cpp: Ctrl-C, Ctrl-Break, closing the window, logging off.
void install_control_handler();

}  // namespace console::terminal::windows

// What the POSIX sources of the terminal share: terminal_posix.cpp (modes,
// key wait, echo), output_posix.cpp (writing, clearing, colours) and
// signals_posix.cpp.  Included only by those.
//
// Whatever the program changes on the terminal (its settings, its colours)
// is noted in a flag, so that every way out can put it back.  The functions
// marked "signal-safe" touch only those flags, copies of settings made
// before their flag was set, tcsetattr and write(2).
#pragma once

namespace console::terminal::posix {

// terminal_posix.cpp: the settings.
void settings_back_for_signal();   // signal-safe: the settings as found, if changed
void settings_again_after_stop();  // signal-safe: the program's changed settings, if any

// output_posix.cpp: whether escape sequences may be written at all (a
// terminal, and not TERM=dumb), and the colours.
bool takes_escapes();
void colours_back_for_signal();    // signal-safe: the terminal's own colours, if changed
void colours_again_after_stop();   // signal-safe: the program's colours, if they were set
void colours_back();               // the terminal's own colours; forgets they were set

// title_posix.cpp: the window's title.
void title_back_for_signal();      // signal-safe: the terminal's own title, if changed
void title_again_after_stop();     // signal-safe: the program's title, if it was set
void title_back();                 // the terminal's own title; forgets it was set

// signals_posix.cpp: handlers for every signal that ends or stops the
// program, installed once by terminal::start().
void install_signal_handlers();

}  // namespace console::terminal::posix

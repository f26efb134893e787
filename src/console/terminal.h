// The platform's side of the console, used by the dialogue layer
// (dialogue.cpp) and by library-data, which writes its messages to standard
// error in the terminal's character set and may wait for a key before it
// ends (src/data_tool/say.cpp).  Each platform provides all of it, by concern: modes, key
// wait and echo in terminal_*.cpp, writing and the console services in
// output_*.cpp, conversions in text.cpp (on the loops of encoding_*.cpp), signals (or the console's control
// handler) in signals_*.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace console::terminal {

// Locale, character set, which standard streams are terminals, signal
// handlers (and an exit handler) that restore the terminal.
void start();

bool input_is_terminal();
bool output_is_terminal();

// True when the window the program runs in closes as it ends, with nothing
// left behind to read: on Windows a console of the program's own (a
// double-click, a Start-menu entry) from which it also reads; elsewhere a
// terminal that the desktop entry opened for the program (it says so with
// LIBRARY_DESKTOP_ENTRY=1), both standard streams on it.
bool window_closes_at_end();

// True when the terminal's character set is UTF-8: the dialogue then
// converts its output from GBK and its input to GBK.  Any other character
// set gets the bytes unchanged.
bool speaks_utf8();

// Raw bytes from standard input; 0 at end of input.
std::size_t read_input(char* buffer, std::size_t capacity);

// Raw bytes to standard output, all of them.
void write_output(std::string_view bytes);

// Character set conversions, whatever the terminal speaks.  A character GBK
// cannot hold, and a byte that starts no character, becomes one '?'.
// `pending` carries an incomplete character at the end of `utf8` over to the
// next call; with `at_end` it becomes '?' instead.
std::string utf8_to_gbk(std::string_view utf8, std::string& pending, bool at_end);
std::string gbk_to_utf8(std::string_view gbk);

// Console services.  Each writes through write_output itself, and only when
// standard output is a terminal.
void clear();
// Unless NO_COLOR is set to a non-empty value.  The first call also paints
// the whole window in them, as every later clear does.
void set_colours();
void sleep_for(int milliseconds);

// For a run that ends on a cleared screen: the terminal's own colours back
// first, then the window cleared in them, so that nothing of the program's
// colours is left behind.
void clear_in_own_colours();

// The window's title while the program runs (UTF-8, converted for the
// terminal), only when standard output is a terminal; restore() gives the
// window its own title back.
void set_title(std::string_view utf8);

// A wait for one key read directly from the terminal, without echo, in three
// steps: the constructor sets aside what was typed before (typed_before(),
// raw terminal bytes, which stay in the input stream), the caller then
// writes its prompt, and key() takes the key, which enters no stream.  The
// destructor restores the terminal.  When standard input is not a terminal
// nothing is set aside and key() returns at once.
class KeyWait {
public:
    KeyWait();
    ~KeyWait();
    KeyWait(const KeyWait&) = delete;
    KeyWait& operator=(const KeyWait&) = delete;

    const std::string& typed_before() const { return typed_before_; }
    void key();

private:
    std::string typed_before_;
    bool waiting_ = false;
};

// Echo off for a secret; the destructor turns it back on.  Signals that end
// or suspend the program turn it back on first.
class EchoOff {
public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

// Terminal settings and colours back as the program found them.
void restore();

}  // namespace console::terminal

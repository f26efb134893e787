// The platform's side of the console, used only by the dialogue layer
// (dialogue.cpp).  terminal_posix.cpp and terminal_windows.cpp each provide
// all of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace console::terminal {

// Locale, character set, which standard streams are terminals, signal
// handlers that restore the terminal.
void start();

bool input_is_terminal();
bool output_is_terminal();

// Raw bytes from standard input; 0 at end of input.
std::size_t read_input(char* buffer, std::size_t capacity);

// Raw bytes to standard output, all of them.
void write_output(std::string_view bytes);

// Character set conversions.  to_gbk turns a fixed text (UTF-8) into GBK.
// The input and output conversions are the identity unless the terminal
// speaks another character set than GBK.
std::string to_gbk(std::string_view utf8);
std::string gbk_to_terminal(std::string_view gbk);

// Converts terminal input to GBK.  `pending` carries an incomplete character
// from one call to the next; at end of input, call with `at_end` to flush it.
std::string terminal_to_gbk(std::string_view bytes, std::string& pending, bool at_end);

// Console services.  Each writes through write_output itself.
void clear();
void set_colours();
void sleep_for(int milliseconds);

// Waits for one key read directly from the terminal.  Bytes that were typed
// before the wait began are handed back so they stay in the input stream.
std::string wait_for_key();

// Echo off for a secret; the returned guard turns it back on.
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

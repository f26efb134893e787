// The console: everything the screens say to and read from the person.
//
// Inside the program every text is GBK: the fixed texts (written in this
// source as UTF-8 and converted once, on first use), the fields the person
// types and the records on disk.  Column widths therefore count GBK bytes.
// Only this layer knows the terminal: its character set (a UTF-8 terminal
// gets UTF-8 and its input is turned into GBK), whether it is a terminal at
// all (no clearing, colours, key waits or pauses for scripted runs), its
// settings and colours (restored on every way out of the program).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// A fixed text of the program, written in the source as UTF-8: "..."_t.
struct FixedText {
    std::string_view utf8;
};

inline namespace literals {
constexpr FixedText operator""_t(const char* text, std::size_t length) {
    return FixedText{std::string_view(text, length)};
}
}  // namespace literals

// The GBK bytes of a fixed text, converted once and kept for the whole run.
std::string_view gbk(FixedText text);

// --- Start and end -----------------------------------------------------------

// Sets up the console: locale and character set, signal handlers that put the
// terminal back before the signal takes effect.  Call once, first thing.
void start();

// Called when a read finds the input stream closed, just before the program
// ends with exit code 0.  The flow uses it to save what has been completed.
using EndOfInputHandler = void (*)();
void set_end_of_input_handler(EndOfInputHandler handler);

// Flushes the output, restores the terminal and ends the program.  Output
// written since the program last waited for the person or cleared the
// screen (a message it ends after) is first kept on screen by
// keep_window_open().
[[noreturn]] void end_program(int exit_code = 0);

// When the program's window closes as it ends (on Windows: a console of its
// own, from a double-click or a Start-menu entry, that is also its input),
// the key wait of pause_screen, so that the last message can be read.
// Anywhere else, nothing.
void keep_window_open();

// What every read does when it finds the input stream closed: runs the
// end-of-input handler and ends the program with exit code 0.
[[noreturn]] void input_closed();

// --- Writing -----------------------------------------------------------------
// Output is collected and reaches the terminal before every read, pause,
// sleep and at the end of the program.  The fixed texts are written as they
// are; the field writers (write_gbk, and write_cell with bytes) show every
// control byte (0x00-0x1F, 0x7F, and 0x80-0x9F outside a GBK character) as
// '?' when the output is a terminal, so that no record can send the
// terminal commands.  A pipe or a file gets the
// bytes unchanged.

void write_text(FixedText text);        // the text, nothing added
void write_line(FixedText text);        // the text and a line feed
void write_lines(std::initializer_list<FixedText> texts);  // each as a line
void write_gbk(std::string_view bytes);  // GBK bytes of a field
void write_newline();
void flush();

// Table cells in the manner of printf's "%-Ns", "%-N.2f" and "%-Nd": the
// value left-justified and filled with blanks to `width` bytes; a wider
// value is written whole.
void write_cell(std::string_view gbk_bytes, int width);
void write_cell(FixedText heading, int width);
void write_price_cell(double price, int width);
void write_int_cell(int value, int width);
void write_int(int value);                   // "%d"
void write_repeated(char c, int count);      // a rule of hyphens

// The text of a fixed-size record field: its bytes up to the first NUL, or
// the whole field when it holds none.
template <std::size_t N>
std::string_view field(const char (&bytes)[N]) {
    std::size_t length = 0;
    while (length < N && bytes[length] != '\0') ++length;
    return std::string_view(bytes, length);
}

// --- Reading -----------------------------------------------------------------
// All reads take from one stream of GBK bytes.  A read that finds the stream
// closed ends the program (after the end-of-input handler).

// Skips white space and reads an optionally signed decimal number.  Empty
// when the input is not a number, does not fit 32 bits or is longer than
// 1000 characters (leading zeros included; it is not held whole); then
// nothing but the white space is taken (the caller decides whether to drop
// the line).
std::optional<int> read_number();

// Skips white space and reads a plain decimal number with a finite value.
// Empty when there is none, or when its text is longer than 1000
// characters; the text then stays in the stream.
std::optional<double> read_price();

// Skips white space and stores the next word (up to white space) in `place`
// with a terminating NUL.  A word too long for the place is cut to
// capacity - 1 bytes, never inside a two-byte GBK character; the rest of the
// word is read and thrown away.
void read_word(char* place, std::size_t capacity);
template <std::size_t N>
void read_word(char (&place)[N]) {
    read_word(place, N);
}

// The next character of the stream, a line end included.
char read_char();

// Reads up to the next line end, which is taken and dropped.  Cut like
// read_word when too long; the rest of the line is thrown away.
void read_line(char* place, std::size_t capacity);

// Throws away the rest of the current input line, its line end included.
void skip_line();

// read_number until the number lies in [lowest, highest]; for anything else
// the error line is written and, when it was not a number, the rest of the
// input line is thrown away.
int read_choice(int lowest, int highest, FixedText error_line);

// Reads a whole line without echo when the input is a terminal (echo comes
// back on every path, signals included).  Returns false at end of input
// without ending the program: the caller wipes and decides.
bool read_secret_line(std::string& line);

// Overwrites a secret so it does not linger in memory.
void wipe(std::string& secret);

// --- Console services --------------------------------------------------------

void clear_screen();
void pause_screen();
void sleep_ms(int milliseconds);
void set_console_colour();
// The window's title while the program runs, on a terminal only; it is
// given back when the program ends.
void set_window_title(FixedText title);

}  // namespace console

// The dialogue primitives: the output buffer, the one input stream every
// screen reads from, and the reads and cells the screens are built of.
// All bytes here are GBK; the terminal layer converts at the edges.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "console/char_length.h"
#include "console/characters.h"
#include "console/console.h"
#include "console/console_testing.h"
#include "console/numbers.h"
#include "console/terminal.h"

namespace console {
namespace {

constexpr int kEnd = -1;
constexpr std::size_t kSecretCapacity = 50;  // as the cancellation screen's line
using numbers::is_digit;
using numbers::kLongestNumber;

std::string g_output;
EndOfInputHandler g_end_of_input = nullptr;
// From the terminal at start(); seams for tests.
bool g_utf8_terminal = false;
bool g_output_to_terminal = false;
bool g_window_closes_at_end = false;
// Output written since the program last waited for the person or cleared
// the screen: what they have not had a chance to read yet.
bool g_unread_output = false;
// Nothing written since the screen was last cleared.
bool g_screen_cleared = false;

// Test seams; unset in the program.
testing::InputSource g_input_source = nullptr;
testing::OutputSink g_output_sink = nullptr;
testing::EndHook g_end_hook = nullptr;

std::size_t read_raw(char* buffer, std::size_t capacity) {
    if (g_input_source != nullptr) return g_input_source(buffer, capacity);
    return terminal::read_input(buffer, capacity);
}

// The input stream: GBK bytes not yet read start at `next`.
struct InputStream {
    std::string bytes;
    std::size_t next = 0;
    std::string incomplete;  // the start of a character the terminal has not finished
    bool closed = false;
};
InputStream g_input;

void append_input(std::string_view gbk_bytes) {
    if (g_input.next == g_input.bytes.size()) {
        g_input.bytes.clear();
        g_input.next = 0;
    } else if (g_input.next > 4096) {
        g_input.bytes.erase(0, g_input.next);
        g_input.next = 0;
    }
    g_input.bytes.append(gbk_bytes);
}

// Terminal bytes as GBK; an incomplete character waits for the next call.
std::string from_terminal(std::string_view bytes, bool at_end) {
    if (!g_utf8_terminal) return std::string(bytes);
    return terminal::utf8_to_gbk(bytes, g_input.incomplete, at_end);
}

// Reads more from the terminal; false once the stream is closed and empty.
bool fill() {
    if (g_input.closed) return false;
    flush();
    g_unread_output = false;  // the person reads while the program waits
    char raw[4096];
    for (;;) {
        const std::size_t got = read_raw(raw, sizeof raw);
        if (got == 0) {
            g_input.closed = true;
            const std::string tail = from_terminal({}, true);
            append_input(tail);
            return !tail.empty();
        }
        std::string converted = from_terminal(std::string_view(raw, got), false);
        std::memset(raw, 0, got);  // it may have been a secret
        append_input(converted);
        const bool any = !converted.empty();
        wipe(converted);
        if (any) return true;
    }
}

// The byte `ahead` places into the stream, or kEnd when the stream ends first.
int peek(std::size_t ahead = 0) {
    while (g_input.next + ahead >= g_input.bytes.size()) {
        if (!fill()) return kEnd;
    }
    return static_cast<unsigned char>(g_input.bytes[g_input.next + ahead]);
}

void take(std::size_t count = 1) { g_input.next += count; }

[[noreturn]] void end_of_input() {
    // Once only, should the handler itself meet the end of input.
    const EndOfInputHandler handler = std::exchange(g_end_of_input, nullptr);
    if (handler != nullptr) handler();
    end_program(0);
}


// Skips white space; a stream that ends first ends the program.
void skip_white() {
    for (;;) {
        const int c = peek();
        if (c == kEnd) end_of_input();
        if (!is_white(c)) return;
        take();
    }
}

// Stores `text` cut to capacity - 1 bytes on a character boundary.
void store_cut(std::string_view text, char* place, std::size_t capacity) {
    std::size_t kept = 0;
    while (kept < text.size()) {
        const std::size_t length = gbk_char_length(text, kept);
        if (kept + length > capacity - 1) break;
        kept += length;
    }
    std::memcpy(place, text.data(), kept);
    place[kept] = '\0';
}

// Takes bytes until `stop` says so or the stream ends, keeping at most
// `keep` of them; the rest is read and thrown away.
template <typename Stop>
std::string take_until(std::size_t keep, Stop stop) {
    std::string kept;
    for (;;) {
        const int c = peek();
        if (c == kEnd || stop(c)) return kept;
        if (kept.size() < keep) kept.push_back(static_cast<char>(c));
        take();
    }
}

void wipe_consumed_input() {
    std::memset(g_input.bytes.data(), 0, g_input.next);
}

void append_output(std::string_view bytes) {
    g_output.append(bytes);
    g_unread_output = true;
    g_screen_cleared = false;
    if (g_output.size() > 65536) flush();
}

// A record field on its way to a terminal: a control byte in it would be
// obeyed (an escape sequence can retitle the window, clear or hide the
// screen, write the clipboard), so each is shown as '?'.  The field is
// walked by GBK characters: a byte of 0x80-0x9F inside one (as its lead or
// trail) is no control, and no character is cut.  Pipes and files get the
// bytes.
void append_field(std::string_view bytes) {
    if (!g_output_to_terminal) {
        append_output(bytes);
        return;
    }
    std::string shown(bytes);
    for (std::size_t at = 0; at < shown.size();) {
        const std::size_t length = gbk_char_length(shown, at);
        if (length == 1 && is_terminal_control(static_cast<unsigned char>(shown[at]))) shown[at] = '?';
        at += length;
    }
    append_output(shown);
}

void append_padding(std::size_t written, int width) {
    if (static_cast<int>(written) < width) {
        append_output(std::string(static_cast<std::size_t>(width) - written, ' '));
    }
}

}  // namespace

std::string_view gbk(FixedText text) {
    bool ascii = true;
    for (const char c : text.utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return text.utf8;
    // Keyed by the text itself: equal texts share one conversion, and the
    // map's nodes never move, so the views stay valid for the whole run.
    static std::map<std::string, std::string, std::less<>> converted;
    auto found = converted.find(text.utf8);
    if (found == converted.end()) {
        std::string rest;
        found = converted.emplace(text.utf8, terminal::utf8_to_gbk(text.utf8, rest, true)).first;
    }
    return found->second;
}

void start() {
    terminal::start();
    g_utf8_terminal = terminal::speaks_utf8();
    g_output_to_terminal = terminal::output_is_terminal();
    g_window_closes_at_end = terminal::window_closes_at_end();
}

void set_end_of_input_handler(EndOfInputHandler handler) { g_end_of_input = handler; }

void keep_window_open() {
    if (g_window_closes_at_end) pause_screen();
}

void end_program(int exit_code) {
    // A message the program ends after stays until the person has read it;
    // a screen just cleared (the exit choices) has none.
    if (g_unread_output) keep_window_open();
    flush();
    // A run that ends on a cleared screen leaves the window in the
    // terminal's own colours, not in the program's.
    if (g_screen_cleared) terminal::clear_in_own_colours();
    terminal::restore();
    if (g_end_hook != nullptr) g_end_hook(exit_code);
    std::exit(exit_code);
}

// --- Writing -----------------------------------------------------------------

void flush() {
    if (g_output.empty()) return;
    const std::string converted = g_utf8_terminal ? terminal::gbk_to_utf8(g_output) : std::string();
    const std::string_view bytes = g_utf8_terminal ? std::string_view(converted) : g_output;
    if (g_output_sink != nullptr) {
        g_output_sink(bytes);
    } else {
        terminal::write_output(bytes);
    }
    g_output.clear();
}

void write_gbk(std::string_view bytes) { append_field(bytes); }
void write_text(FixedText text) { append_output(gbk(text)); }
void write_newline() { append_output("\n"); }
void write_line(FixedText text) {
    write_text(text);
    write_newline();
}
void write_lines(std::initializer_list<FixedText> texts) {
    for (const FixedText text : texts) write_line(text);
}

void write_cell(std::string_view gbk_bytes, int width) {
    append_field(gbk_bytes);
    append_padding(gbk_bytes.size(), width);
}
void write_cell(FixedText heading, int width) {
    const std::string_view text = gbk(heading);
    append_output(text);
    append_padding(text.size(), width);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): printf's value and width, as declared
void write_price_cell(double price, int width) {
    char digits[400];  // the widest double with two decimals fits
    const int length = std::snprintf(digits, sizeof digits, "%.2f", price);
    if (length < 0) return;
    append_output(std::string_view(digits, static_cast<std::size_t>(length)));
    append_padding(static_cast<std::size_t>(length), width);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): printf's value and width, as declared
void write_int_cell(int value, int width) {
    const std::string digits = std::to_string(value);
    append_output(digits);
    append_padding(digits.size(), width);
}
void write_int(int value) { append_output(std::to_string(value)); }
void write_repeated(char c, int count) {
    if (count > 0) append_output(std::string(static_cast<std::size_t>(count), c));
}

// --- Reading -----------------------------------------------------------------

std::optional<int> read_number() {
    skip_white();
    const bool negative = peek() == '-';
    std::size_t length = (negative || peek() == '+') ? 1 : 0;
    if (!is_digit(peek(length))) return std::nullopt;
    // The magnitude, held at 2^31 + 1 once it is past any 32-bit value so it
    // cannot grow while the digits go on.
    constexpr long long kPastLimit = 2147483649LL;
    long long magnitude = 0;
    for (int c = peek(length); is_digit(c); c = peek(++length)) {
        if (length == kLongestNumber) return std::nullopt;  // one digit too many
        magnitude = std::min(magnitude * 10 + (c - '0'), kPastLimit);
    }
    const long long value = negative ? -magnitude : magnitude;
    // Too big counts as not a number: like one, it stays in the stream.
    if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
    take(length);
    return static_cast<int>(value);
}

std::optional<double> read_price() {
    skip_white();
    const std::optional<std::size_t> length = numbers::price_length([](std::size_t ahead) { return peek(ahead); });
    if (!length) return std::nullopt;
    const std::optional<double> value = numbers::price_value(std::string_view(g_input.bytes).substr(g_input.next, *length));
    if (!value) return std::nullopt;
    take(*length);
    return value;
}

void read_word(char* place, std::size_t capacity) {
    skip_white();
    const std::string word = take_until(capacity, is_white);
    store_cut(word, place, capacity);
}

char read_char() {
    const int c = peek();
    if (c == kEnd) end_of_input();
    take();
    return static_cast<char>(c);
}

void read_line(char* place, std::size_t capacity) {
    if (peek() == kEnd) end_of_input();
    const std::string line = take_until(capacity, [](int c) { return c == '\n'; });
    if (peek() == '\n') take();
    store_cut(line, place, capacity);
}

void skip_line() {
    for (int c = peek(); c != kEnd; c = peek()) {
        take();
        if (c == '\n') return;
    }
}

int read_choice(int lowest, int highest, FixedText error_line) {
    for (;;) {
        const std::optional<int> choice = read_number();
        if (choice && *choice >= lowest && *choice <= highest) return *choice;
        write_line(error_line);
        if (!choice) skip_line();
    }
}

bool read_secret_line(std::string& line) {
    wipe(line);
    flush();
    const terminal::EchoOff quiet;
    if (peek() == kEnd) return false;
    std::string typed = take_until(kSecretCapacity, [](int c) { return c == '\n'; });
    if (peek() == '\n') take();
    std::vector<char> place(kSecretCapacity);
    store_cut(typed, place.data(), place.size());
    line.assign(place.data());
    std::memset(place.data(), 0, place.size());
    wipe(typed);
    wipe_consumed_input();
    return true;
}

void wipe(std::string& secret) {
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = '\0';
    secret.clear();
}

[[noreturn]] void input_closed() { end_of_input(); }

// --- Console services --------------------------------------------------------

void clear_screen() {
    flush();
    terminal::clear();
    g_unread_output = false;
    g_screen_cleared = true;
}

void pause_screen() {
    flush();
    {
        // What was typed before the prompt is not the key: it joins the
        // stream, and only a key pressed after the prompt ends the wait.
        terminal::KeyWait wait;
        append_input(from_terminal(wait.typed_before(), false));
        write_text("请按任意键继续. . ."_t);
        flush();
        wait.key();
    }
    write_newline();
    g_unread_output = false;  // read before the key
}

void sleep_ms(int milliseconds) {
    flush();
    terminal::sleep_for(milliseconds);
}

void set_console_colour() {
    flush();
    terminal::set_colours();
}

void set_window_title(FixedText title) {
    flush();
    terminal::set_title(title.utf8);
}

namespace testing {

void set_input_source(InputSource source) { g_input_source = source; }
void set_output_sink(OutputSink sink) { g_output_sink = sink; }
void set_end_hook(EndHook hook) { g_end_hook = hook; }
void set_utf8_terminal(bool utf8) { g_utf8_terminal = utf8; }
void set_output_to_terminal(bool terminal) { g_output_to_terminal = terminal; }
void set_window_closes_at_end(bool closes) { g_window_closes_at_end = closes; }

void reset() {
    g_output.clear();
    g_input = InputStream{};
    g_end_of_input = nullptr;
    g_unread_output = false;
    g_screen_cleared = false;
}

}  // namespace testing

}  // namespace console

// Output on POSIX: standard output, and the console services a terminal
// gets through escape sequences (clearing, colours).

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "console/terminal.h"
#include "console/terminal_posix.h"
#include "os/posix_io.h"

namespace console::terminal {
namespace {

constexpr std::string_view kColours = "\x1b[94;47m";
constexpr std::string_view kResetColours = "\x1b[0m";
constexpr std::string_view kClear = "\x1b[H\x1b[2J\x1b[3J";

volatile std::sig_atomic_t g_colours_set = 0;

}  // namespace

// TERM=dumb says the terminal takes no escape sequences.
bool posix::takes_escapes() {
    const char* term = std::getenv("TERM");
    return output_is_terminal() && (term == nullptr || std::string_view(term) != "dumb");
}

void write_output(std::string_view bytes) { (void)posix_io::write_all(STDOUT_FILENO, bytes); }

void clear() {
    if (posix::takes_escapes()) write_output(kClear);
}

void set_colours() {
    const char* no_colour = std::getenv("NO_COLOR");
    if (!posix::takes_escapes() || (no_colour != nullptr && no_colour[0] != '\0')) return;
    const bool first = g_colours_set == 0;
    g_colours_set = 1;  // first, so a signal in between still resets them
    write_output(kColours);
    // A terminal fills cleared cells with the colours in force: the window
    // is painted whole, not only the cells that text is written to.
    if (first) write_output(kClear);
}

void clear_in_own_colours() {
    if (g_colours_set == 0) return;
    posix::colours_back();
    clear();
}

void sleep_for(int milliseconds) {
    if (!output_is_terminal() || milliseconds <= 0) return;
    struct timespec rest {};
    rest.tv_sec = milliseconds / 1000;
    rest.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

namespace posix {

void colours_back_for_signal() {
    if (g_colours_set != 0) (void)posix_io::write_all(STDOUT_FILENO, kResetColours);
}

void colours_again_after_stop() {
    if (g_colours_set != 0) (void)posix_io::write_all(STDOUT_FILENO, kColours);
}

void colours_back() {
    if (g_colours_set == 0) return;
    write_output(kResetColours);
    g_colours_set = 0;
}

}  // namespace posix

}  // namespace console::terminal

// Output on POSIX: standard output, and the console services a terminal
// gets through escape sequences (clearing, colours).

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "console/posix_io.h"
#include "console/terminal.h"
#include "console/terminal_posix.h"

namespace console::terminal {
namespace {

constexpr std::string_view kColours = "\x1b[94;47m";
constexpr std::string_view kResetColours = "\x1b[0m";
constexpr std::string_view kClear = "\x1b[H\x1b[2J\x1b[3J";

volatile std::sig_atomic_t g_colours_set = 0;

// A terminal that takes escape sequences: TERM=dumb says it takes none.
bool takes_escapes() {
    const char* term = std::getenv("TERM");
    return output_is_terminal() && (term == nullptr || std::string_view(term) != "dumb");
}

}  // namespace

void write_output(std::string_view bytes) { (void)posix_io::write_all(STDOUT_FILENO, bytes); }

void clear() {
    if (takes_escapes()) write_output(kClear);
}

void set_colours() {
    const char* no_colour = std::getenv("NO_COLOR");
    if (!takes_escapes() || (no_colour != nullptr && no_colour[0] != '\0')) return;
    g_colours_set = 1;  // first, so a signal in between still resets them
    write_output(kColours);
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

// The terminal window's title on POSIX: the title stack of xterm and the
// terminals that follow it (VTE, Konsole, ...).  The terminal's own title is
// pushed before the program's is set and popped at the end, so the window
// reads as it did before; a terminal without the stack simply keeps the
// program's title until the shell sets its own.  Signals give the title
// back like the colours (signals_posix.cpp).

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "console/terminal.h"
#include "console/terminal_posix.h"
#include "os/posix_io.h"

namespace console::terminal {
namespace {

constexpr std::string_view kPushTitle = "\x1b[22;0t";
constexpr std::string_view kPopTitle = "\x1b[23;0t";

// The whole sequence that sets the title, kept for a continue after a stop
// (a signal handler may only write bytes prepared before).
char g_set_sequence[256] = {};
std::size_t g_set_length = 0;
volatile std::sig_atomic_t g_title_set = 0;

}  // namespace

void set_title(std::string_view utf8) {
    if (!posix::takes_escapes() || g_title_set != 0) return;
    std::string title = speaks_utf8() ? std::string(utf8) : [&] {
        std::string rest;
        return utf8_to_gbk(utf8, rest, true);
    }();
    // No byte of the title may end the sequence early.
    for (char& c : title) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    const std::string sequence = std::string(kPushTitle) + "\x1b]0;" + title + "\x07";
    if (sequence.size() > sizeof g_set_sequence) return;
    std::copy(sequence.begin(), sequence.end(), g_set_sequence);
    g_set_length = sequence.size();
    g_title_set = 1;  // first, so a signal in between still gives it back
    write_output(sequence);
}

namespace posix {

void title_back() {
    if (g_title_set == 0) return;
    write_output(kPopTitle);
    g_title_set = 0;
}

void title_back_for_signal() {
    if (g_title_set != 0) (void)posix_io::write_all(STDOUT_FILENO, kPopTitle);
}

void title_again_after_stop() {
    if (g_title_set != 0) {
        (void)posix_io::write_all(STDOUT_FILENO, std::string_view(g_set_sequence, g_set_length));
    }
}

}  // namespace posix

}  // namespace console::terminal

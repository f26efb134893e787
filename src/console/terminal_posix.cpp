// The console on POSIX systems: a terminal driven by escape sequences and
// termios, and iconv for terminals that do not speak GBK.
//
// Raw terminal handling stays in this file.  Whatever the program changes
// (settings for a key wait or a secret, colours) is noted in a flag so that
// every way out, signals included, can put the terminal back.

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console/terminal.h"

namespace console::terminal {
namespace {

constexpr std::string_view kColours = "\x1b[94;47m";
constexpr std::string_view kResetColours = "\x1b[0m";
constexpr std::string_view kClear = "\x1b[H\x1b[2J\x1b[3J";

bool g_input_is_terminal = false;
bool g_output_is_terminal = false;
bool g_terminal_speaks_utf8 = false;

// State the signal handlers read: plain flags and termios copies.  A copy is
// complete before the flag that announces it is set (see apply()).
struct termios g_original_settings {};
volatile std::sig_atomic_t g_have_original_settings = 0;
volatile std::sig_atomic_t g_settings_changed = 0;
volatile std::sig_atomic_t g_colours_set = 0;
// Settings to put back after a suspension (key wait or secret in progress).
struct termios g_changed_settings {};

void write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report it
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Async-signal-safe: only tcsetattr and write.
void restore_from_signal() {
    if (g_settings_changed != 0 && g_have_original_settings != 0) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_original_settings);
    }
    if (g_colours_set != 0) {
        write_all(STDOUT_FILENO, kResetColours.data(), kResetColours.size());
    }
}

void set_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// Lets the signal, blocked while its handler runs, take effect now.
void raise_unblocked(int signal_number) {
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::kill(::getpid(), signal_number);
}

void on_ending_signal(int signal_number) {
    restore_from_signal();
    set_handler(signal_number, SIG_DFL);
    raise_unblocked(signal_number);
}

void on_suspend(int signal_number) {
    const int saved_errno = errno;
    restore_from_signal();
    set_handler(signal_number, SIG_DFL);
    raise_unblocked(signal_number);  // stops here until continued
    set_handler(signal_number, on_suspend);
    // Continued: take the terminal back as it was before the suspension.
    if (g_settings_changed != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_changed_settings);
    if (g_colours_set != 0) write_all(STDOUT_FILENO, kColours.data(), kColours.size());
    errno = saved_errno;
}

// A signal the program was started with ignored stays ignored.
void install(int signal_number, void (*handler)(int)) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
    set_handler(signal_number, handler);
}

// Applies changed settings and remembers them for a suspension.
void apply(const struct termios& settings) {
    g_changed_settings = settings;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_settings_changed = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

void put_back_settings() {
    if (g_settings_changed == 0) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_original_settings);
    g_settings_changed = 0;
}

void restore_at_exit() { restore(); }

// One iconv conversion; bytes it cannot convert become '?'.
class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts `in`; an incomplete character at its end is left in `rest`
    // unless `at_end`, when it becomes '?'.  `skip` gives the length of the
    // character to replace when a sequence cannot be converted.
    std::string convert(std::string_view in, std::string& rest, bool at_end,
                        std::size_t (*skip)(std::string_view)) {
        std::string out;
        if (!valid()) {
            out.assign(in);
            return out;
        }
        out.reserve(in.size() * 2);
        // iconv wants non-const pointers; it only reads the input.
        std::string input(in);
        char* source = input.data();
        std::size_t source_left = input.size();
        char chunk[256];
        while (source_left > 0) {
            char* target = chunk;
            std::size_t target_left = sizeof chunk;
            const std::size_t result = iconv(handle_, &source, &source_left, &target, &target_left);
            out.append(chunk, sizeof chunk - target_left);
            if (result != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) continue;
            if (errno == EINVAL && !at_end) {
                rest.assign(source, source_left);
                break;
            }
            // Not convertible (or cut off at the very end): one '?' for it.
            const std::size_t length = skip(std::string_view(source, source_left));
            out.push_back('?');
            source += length;
            source_left -= length;
            iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t handle_;
};

// Length of the UTF-8 character, or of the broken sequence, that starts
// `bytes`: at least 1, and never past a byte that cannot continue it.
std::size_t utf8_length(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == bytes.size() || (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) return i;
    }
    return length;
}

// A byte GBK cannot start a character with is replaced on its own.
std::size_t one_byte(std::string_view) { return 1; }

bool is_utf8_codeset(const char* codeset) {
    return codeset != nullptr &&
           (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
}

}  // namespace

void start() {
    // Without the locale the codeset is that of "C": bytes pass unchanged.
    // Only the character type is taken from the environment: the codeset is
    // all the program asks of the locale, every other category (numbers
    // above all) stays "C", and loading them all would cost every start.
    (void)std::setlocale(LC_CTYPE, "");
    g_terminal_speaks_utf8 = is_utf8_codeset(nl_langinfo(CODESET));
    g_input_is_terminal = ::isatty(STDIN_FILENO) == 1;
    g_output_is_terminal = ::isatty(STDOUT_FILENO) == 1;
    if (g_input_is_terminal && ::tcgetattr(STDIN_FILENO, &g_original_settings) == 0) {
        g_have_original_settings = 1;
    }
    install(SIGINT, on_ending_signal);
    install(SIGHUP, on_ending_signal);
    install(SIGTERM, on_ending_signal);
    install(SIGQUIT, on_ending_signal);
    install(SIGABRT, on_ending_signal);
    install(SIGTSTP, on_suspend);
    // An exit that bypasses end_program still leaves the terminal as found.
    (void)std::atexit(restore_at_exit);
}

bool input_is_terminal() { return g_input_is_terminal; }
bool output_is_terminal() { return g_output_is_terminal; }
bool speaks_utf8() { return g_terminal_speaks_utf8; }

std::size_t read_input(char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return 0;  // an unreadable stream ends like a closed one
    }
}

void write_output(std::string_view bytes) { write_all(STDOUT_FILENO, bytes.data(), bytes.size()); }

std::string utf8_to_gbk(std::string_view utf8, std::string& pending, bool at_end) {
    static Converter converter("GBK", "UTF-8");
    std::string input = pending + std::string(utf8);
    pending.clear();
    return converter.convert(input, pending, at_end, utf8_length);
}

std::string gbk_to_utf8(std::string_view gbk) {
    static Converter converter("UTF-8", "GBK");
    std::string rest;
    return converter.convert(gbk, rest, true, one_byte);
}

void clear() {
    if (g_output_is_terminal) write_output(kClear);
}

void set_colours() {
    const char* no_colour = std::getenv("NO_COLOR");
    if (!g_output_is_terminal || (no_colour != nullptr && no_colour[0] != '\0')) return;
    g_colours_set = 1;  // first, so a signal in between still resets them
    write_output(kColours);
}

void sleep_for(int milliseconds) {
    if (!g_output_is_terminal || milliseconds <= 0) return;
    struct timespec rest {};
    rest.tv_sec = milliseconds / 1000;
    rest.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

KeyWait::KeyWait() {
    if (!g_input_is_terminal || g_have_original_settings == 0) return;
    struct termios raw = g_original_settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // TCSANOW: switching must not throw away what was typed ahead, which
    // non-canonical reads now hand over, a partial line included.
    apply(raw);
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) break;
        typed_before_.append(buffer, static_cast<std::size_t>(got));
    }
    raw.c_cc[VMIN] = 1;
    apply(raw);
    waiting_ = true;
}

void KeyWait::key() {
    if (!waiting_) return;
    char buffer[256];
    for (;;) {  // one read takes all bytes of the key (an escape sequence too)
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got >= 0 || errno != EINTR) break;
    }
}

KeyWait::~KeyWait() { put_back_settings(); }

EchoOff::EchoOff() {
    if (!g_input_is_terminal || g_have_original_settings == 0) return;
    struct termios quiet = g_original_settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    apply(quiet);
}

EchoOff::~EchoOff() { put_back_settings(); }

void restore() {
    put_back_settings();
    if (g_colours_set != 0) {
        write_output(kResetColours);
        g_colours_set = 0;
    }
}

}  // namespace console::terminal

// The terminal on POSIX systems: which standard streams are terminals, the
// locale's character set, reading input, and the termios settings of a key
// wait and of a secret.  Output and colours are in output_posix.cpp,
// character set conversions in text.cpp and encoding_posix.cpp, signals in
// signals_posix.cpp.

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/terminal.h"
#include "console/terminal_posix.h"

namespace console::terminal {
namespace {

bool g_input_is_terminal = false;
bool g_output_is_terminal = false;
bool g_terminal_speaks_utf8 = false;

// State the signal handlers read: plain flags and termios copies, changed
// only with signals held (see apply()).
struct termios g_original_settings {};
volatile std::sig_atomic_t g_have_original_settings = 0;
volatile std::sig_atomic_t g_settings_changed = 0;
// The settings of the key wait or secret in progress, for after a stop.
struct termios g_changed_settings {};

// Signals wait while the settings and their flag change together: a
// continue between the two would take back settings just put back.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

// Applies changed settings and remembers them for a stop.
void apply(const struct termios& settings) {
    const SignalsHeld held;
    g_changed_settings = settings;
    g_settings_changed = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

void put_back_settings() {
    if (g_settings_changed == 0) return;
    const SignalsHeld held;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_original_settings);
    g_settings_changed = 0;
}

void restore_at_exit() { restore(); }

bool is_utf8_codeset(const char* codeset) {
    return codeset != nullptr &&
           (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
}

// The locale the environment names for the character type, as setlocale
// would choose it: LC_ALL, else LC_CTYPE, else LANG.
const char* named_locale() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return nullptr;
}

// A locale's codeset from its name alone ("zh_CN.UTF-8@euro" says UTF-8):
// for a locale that is named but not installed here.
bool named_utf8(const char* locale) {
    if (locale == nullptr) return false;
    const std::string_view name(locale);
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string codeset(name.substr(dot + 1, name.find('@', dot) - dot - 1));
    return is_utf8_codeset(codeset.c_str());
}

// Descriptors 0, 1 and 2 open on the null device when the program was
// started with one of them closed: else the first file it opens (its lock)
// would get that number, and the dialogue would be written into it.
void make_sure_of_standard_descriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: this very descriptor.
        const int null = ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null == descriptor) continue;
        if (null >= 0) ::close(null);
        std::_Exit(EXIT_FAILURE);  // nothing is safe to open now
    }
}

}  // namespace

void start() {
    make_sure_of_standard_descriptors();
    // Without the locale the codeset is that of "C": bytes pass unchanged.
    // Only the character type is taken from the environment: the codeset is
    // all the program asks of the locale, every other category (numbers
    // above all) stays "C", and loading them all would cost every start.
    // A UTF-8 locale that is named but not installed still means a UTF-8
    // terminal: its name says so.
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        g_terminal_speaks_utf8 = is_utf8_codeset(nl_langinfo(CODESET));
    } else {
        g_terminal_speaks_utf8 = named_utf8(named_locale());
    }
    g_input_is_terminal = ::isatty(STDIN_FILENO) == 1;
    g_output_is_terminal = ::isatty(STDOUT_FILENO) == 1;
    if (g_input_is_terminal && ::tcgetattr(STDIN_FILENO, &g_original_settings) == 0) {
        g_have_original_settings = 1;
    }
    posix::install_signal_handlers();
    // An exit that bypasses end_program still leaves the terminal as found.
    (void)std::atexit(restore_at_exit);
}

bool input_is_terminal() { return g_input_is_terminal; }
bool output_is_terminal() { return g_output_is_terminal; }
bool speaks_utf8() { return g_terminal_speaks_utf8; }

// A terminal window started from a shell outlives the program.  One that
// the desktop entry opened closes with it; only the entry sets the variable.
bool window_closes_at_end() {
    const char* desktop_entry = std::getenv("LIBRARY_DESKTOP_ENTRY");
    return g_input_is_terminal && g_output_is_terminal && desktop_entry != nullptr &&
           std::string_view(desktop_entry) == "1";
}

std::size_t read_input(char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return 0;  // an unreadable stream ends like a closed one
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
    posix::colours_back();
    posix::title_back();
}

namespace posix {

void settings_back_for_signal() {
    if (g_settings_changed != 0 && g_have_original_settings != 0) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_original_settings);
    }
}

void settings_again_after_stop() {
    if (g_settings_changed != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_changed_settings);
}

}  // namespace posix

}  // namespace console::terminal

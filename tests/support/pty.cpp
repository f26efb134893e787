/*
 * Runs a program on a pseudo-terminal as an interactive shell would, so a test can type keys,
 * watch output and terminal settings, send signals and learn how it ended. Three processes take
 * part: the test, holding both ends of the terminal; a session leader; and the program, the
 * leader's child. Since the program is not the test's own child, its pid and later its wait status
 * come back through a pipe, in that order. pump moves terminal output into output_, and the waits
 * for text, settings and exit call it so that a full terminal does not block the program.
 */
#include "support/pty.h"
#include "support/library_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as "wait for ever".
int milliseconds_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Carries on after short writes and interruptions; another error ends the write without telling
// the caller. It uses nothing but write, so the forked leader may call it too.
void write_whole(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// The program starts with every signal at its default action and none
// blocked, as from an interactive shell, whatever the test run itself was
// started with (a background job of a script has SIGINT and SIGQUIT
// ignored, nohup SIGHUP); then `ignored` ignored.  Async-signal-safe.
void start_signals(const std::vector<int>& ignored) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGUSR1,
                                    SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGABRT}) {
        // Chosen afresh for each signal, so one ignored signal does not affect the next. Numbers
        // in `ignored` that are missing from the list above have no effect.
        action.sa_handler = SIG_DFL;
        for (const int ignore : ignored) {
            if (ignore == signal_number) action.sa_handler = SIG_IGN;
        }
        sigaction(signal_number, &action, nullptr);
    }
    // Ignored signals and the blocked mask both survive exec, which is why they must be reset
    // here, before it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The session leader's part, after fork: only async-signal-safe calls.
[[noreturn]] void lead_session(int slave, int master, int status_pipe, const char* directory,
                               char* const* argv, char* const* envp, const std::vector<int>& ignored) {
    ::close(master);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    // If the test run had a standard descriptor closed, the slave may itself be 0, 1 or 2 and must
    // then stay open.
    if (slave > STDERR_FILENO) ::close(slave);

    // The second fork keeps the session leader apart from the program, which becomes an ordinary
    // job with a parent to collect its status.
    const pid_t program = ::fork();
    if (program == 0) {
        // A job of its own in the foreground, as a shell would make it.
        ::close(status_pipe);
        ::setpgid(0, 0);
        // Setting the foreground group from a background one raises SIGTTOU, whose default action
        // would stop this process before exec. Blocked, the call goes through. start_signals must
        // come after it, since that unblocks SIGTTOU and restores its default action.
        sigset_t ttou, previous;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &previous);
        ::tcsetpgrp(STDIN_FILENO, ::getpid());
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        start_signals(ignored);
        // Signals that dump core end it without writing one.
        const struct rlimit no_core {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (::chdir(directory) != 0) ::_exit(126);
        ::execve(argv[0], argv, envp);
        ::_exit(127);
    }
    // The leader stays out of the job's way, as a shell does.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal_number : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP}) {
        sigaction(signal_number, &ignore, nullptr);
    }
    ::setpgid(program, program);
    // First message: the pid, sent once the job's group has been set from this side too. A failed
    // fork sends -1, which the constructor turns into an exception.
    write_whole(status_pipe, &program, sizeof program);
    int status = 0;
    if (program > 0) {
        // Without WUNTRACED this returns when the program ends, not when it is merely stopped.
        while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Second message: the raw wait status, which wait_for_exit decodes.
    write_whole(status_pipe, &status, sizeof status);
    ::_exit(0);
}

}  // namespace

PtySession::PtySession(const std::filesystem::path& directory, const std::string& program,
                       const std::map<std::string, std::string>& environment, const std::vector<int>& ignored)
    : PtySession(directory, std::vector<std::string>{program}, environment, ignored) {}

PtySession::PtySession(const std::filesystem::path& directory, const std::vector<std::string>& command,
                       const std::map<std::string, std::string>& environment, const std::vector<int>& ignored) {
    // TERM is only a default: the test's `environment` can replace it, or remove it with "".
    std::vector<std::string> entries = child_environment(environment, {{"TERM", "xterm"}});
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The texts and pointer lists are made before fork, because the child must not allocate. They
    // have to stay unchanged until then.
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string directory_text = directory.string();

    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    leader_ = ::fork();
    if (leader_ < 0) throw std::runtime_error("fork");
    if (leader_ == 0) {
        ::close(pipe_ends[0]);
        lead_session(slave_, master_, pipe_ends[1], directory_text.c_str(), argv.data(), envp.data(), ignored);
    }
    ::close(pipe_ends[1]);
    status_pipe_ = pipe_ends[0];
    // The slave stays open here too, so the terminal outlives the program
    // and its settings can be read after it ended.
    pid_t started = -1;
    std::size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Waits up to ten seconds in all for the whole pid. End of file, an error or the deadline
    // leaves `got` short, and the constructor throws.
    while (got < sizeof started) {
        pollfd ready{status_pipe_, POLLIN, 0};
        if (::poll(&ready, 1, milliseconds_left(deadline)) <= 0) break;
        const ssize_t n = ::read(status_pipe_, reinterpret_cast<char*>(&started) + got, sizeof started - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != sizeof started || started <= 0) throw std::runtime_error("program did not start");
    program_ = started;
}

// Asking for the status first avoids signalling a pid that was already reaped and may belong to
// another process. Killing the program also lets the leader's wait return, so the waitpid on the
// leader can finish.
PtySession::~PtySession() {
    // Still running (its status not yet reported): killed, stopped or not.
    if (!status_ && program_ > 0 && !read_status(0)) ::kill(program_, SIGKILL);
    if (leader_ > 0) {
        int status = 0;
        ::waitpid(leader_, &status, 0);
    }
    for (const int fd : {master_, slave_, status_pipe_}) {
        if (fd >= 0) ::close(fd);
    }
}

struct termios PtySession::settings() const {
    // Zeroed first, so a failed query gives all-zero settings rather than random ones.
    struct termios now {};
    ::tcgetattr(slave_, &now);
    return now;
}

// stty describes the terminal on its standard input, so it is given the slave there. A failed pipe
// or fork, or a non-zero exit, gives an empty string.
std::string PtySession::stty_all() const {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(slave_, STDIN_FILENO);
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::execl("/bin/stty", "stty", "-a", static_cast<char*>(nullptr));
        ::execlp("stty", "stty", "-a", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    std::string listing;
    char buffer[4096];
    // Reads to end of file before reaping, so stty cannot hang on a full pipe.
    for (;;) {
        const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        listing.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? listing : std::string();
}

void PtySession::set_settings(const struct termios& settings) const {
    ::tcsetattr(slave_, TCSANOW, &settings);
}

bool PtySession::wait_for_settings(const std::function<bool(const struct termios&)>& wanted,
                                   int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Tested before the clock, so even a timeout of 0 gets one look.
        if (wanted(settings())) return true;
        if (milliseconds_left(deadline) == 0) return false;
        // Serves as the pause between looks, 10 ms at most, while still taking in output.
        pump(10);
    }
}

// Keys enter at the master and pass through the terminal's own processing: "\x03" raises SIGINT in
// the foreground job if the settings have ISIG on, and is plain input otherwise.
void PtySession::type(std::string_view keys) const { write_whole(master_, keys.data(), keys.size()); }

// Waits up to `timeout_ms` for the first bytes, then takes whatever else is there. The master is
// non-blocking, so the read that finds nothing ends the loop. False means nothing was added to
// output_.
bool PtySession::pump(int timeout_ms) {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) <= 0) return false;
    bool any = false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) break;
        output_.append(buffer, static_cast<std::size_t>(got));
        any = true;
    }
    return any;
}

bool PtySession::wait_for(std::string_view bytes, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Each search starts after the previous match, so repeated waits find successive
        // occurrences. With output "> a> ", waiting for "> " twice matches at 0 and then at 3,
        // moving found_end_ to 2 and then 5. A timeout leaves found_end_ where it was, and text
        // split over two reads is still found.
        const std::size_t at = output_.find(bytes, found_end_);
        if (at != std::string::npos) {
            found_end_ = at + bytes.size();
            return true;
        }
        const int left = milliseconds_left(deadline);
        if (left == 0) return false;
        pump(left);
    }
}

void PtySession::send_signal(int signal_number) const {
    // Once the status is known the pid may have been reused, so nothing is sent. The signal goes
    // to the program alone, not its process group.
    if (!status_ && program_ > 0) ::kill(program_, signal_number);
}

bool PtySession::wait_until_stopped(bool stopped, int timeout_ms) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const std::string path = "/proc/" + std::to_string(program_) + "/stat";
    for (;;) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        // pid (name) state ...: the state follows the last ')'.
        const std::size_t close = line.rfind(')');
        // For "412 (a) b) T" the last ')' is at 9 and the state at 11. If the process is gone the
        // line is empty, neither answer is given, and the wait runs to its deadline.
        if (close != std::string::npos && close + 2 < line.size()) {
            const char state = line[close + 2];
            if ((state == 'T') == stopped) return true;
        }
        if (milliseconds_left(deadline) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool PtySession::read_status(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    std::size_t got = 0;
    while (got < sizeof status) {
        // The terminal is watched along with the pipe: a program blocked on writing output would
        // never end, and its status would never come.
        pollfd ready[2] = {{status_pipe_, POLLIN, 0}, {master_, POLLIN, 0}};
        if (::poll(ready, 2, milliseconds_left(deadline)) <= 0) return false;
        if (ready[1].revents != 0) pump(0);
        if (ready[0].revents == 0) continue;
        const ssize_t n = ::read(status_pipe_, reinterpret_cast<char*>(&status) + got, sizeof status - got);
        // End of file here means the leader went away without reporting a status.
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    status_ = status;
    return true;
}

std::optional<PtyExit> PtySession::wait_for_exit(int timeout_ms) {
    // The status is read from the pipe once and kept, so later calls answer from status_.
    if (!status_ && !read_status(timeout_ms)) return std::nullopt;
    // Output written just before the end may still be in the terminal; it is taken in before
    // returning, so output_ holds it too.
    while (pump(0)) {
    }
    PtyExit exit;
    if (WIFEXITED(*status_)) exit.exit_code = WEXITSTATUS(*status_);
    if (WIFSIGNALED(*status_)) exit.signal = WTERMSIG(*status_);
    return exit;
}

}  // namespace testing_support

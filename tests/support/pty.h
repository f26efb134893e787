// Running the built program on a pseudo-terminal, started the way a shell
// starts a job: in a process group of its own that owns the terminal, below
// a small session leader, so that stop signals really stop it.  Every wait
// is bounded in time; whatever is still running at the end is killed.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct PtyExit {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
};

class PtySession {
public:
    // Starts `program` in `directory` on a fresh terminal.  The environment
    // is ours without locale, colour and terminal settings, then LC_ALL=C,
    // TERM=xterm and `environment` (a value of "" removes the variable).
    // Every signal starts at its default action but those `ignored` (as
    // nohup starts a program with SIGHUP ignored).
    PtySession(const std::filesystem::path& directory, const std::string& program,
               const std::map<std::string, std::string>& environment = {}, const std::vector<int>& ignored = {});
    // The same with a whole command line: the program and its arguments.
    PtySession(const std::filesystem::path& directory, const std::vector<std::string>& command,
               const std::map<std::string, std::string>& environment = {}, const std::vector<int>& ignored = {});
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // The terminal settings as the program sees them.
    struct termios settings() const;
    // Every setting of the terminal as `stty -a` lists it (empty when stty
    // could not be run).
    std::string stty_all() const;
    // Sets the terminal's settings from outside, as a shell does when a job
    // stops.
    void set_settings(const struct termios& settings) const;
    // Waits until the settings satisfy `wanted`; false on timeout.
    bool wait_for_settings(const std::function<bool(const struct termios&)>& wanted,
                           int timeout_ms = 10000);

    // Keys typed at the terminal.
    void type(std::string_view keys) const;

    // Reads output until `bytes` appear after everything an earlier wait
    // found; false on timeout.
    bool wait_for(std::string_view bytes, int timeout_ms = 10000);
    // Everything the terminal showed so far (with its "\r\n" line ends),
    // and the part after the last text wait_for found.
    const std::string& output() const { return output_; }
    std::string output_after_last_found() const { return output_.substr(found_end_); }
    std::size_t end_of_last_found() const { return found_end_; }

    // The program's process: signals, and whether it is stopped.
    void send_signal(int signal_number) const;
    bool wait_until_stopped(bool stopped, int timeout_ms = 10000) const;

    // Waits for the program to end and reads the rest of its output; empty
    // on timeout.
    std::optional<PtyExit> wait_for_exit(int timeout_ms = 20000);

private:
    // Reads what the terminal has; waits up to `timeout_ms` for the first
    // bytes.  False when nothing came.
    bool pump(int timeout_ms);
    bool read_status(int timeout_ms);

    int master_ = -1;
    int slave_ = -1;
    int status_pipe_ = -1;
    pid_t leader_ = -1;
    pid_t program_ = -1;
    std::optional<int> status_;
    std::string output_;
    std::size_t found_end_ = 0;
};

}  // namespace testing_support

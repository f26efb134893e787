/*
 * Starts a program in a throwaway directory, feeds it input and collects what it wrote, how it
 * ended and its peak memory. A LibraryDir makes the directory and removes it with its contents
 * when destroyed; its run methods choose program, arguments and time limit and meet in
 * run_program. That builds the environment and argument list, forks, serves three pipes from one
 * poll loop until both outputs close or time runs out, and reaps the child last. Output stays raw
 * bytes; gbk, utf8 and Run::text convert on request.
 */
#include "support/library_run.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace testing_support {
namespace {

std::string convert(const char* to, const char* from, std::string_view in) {
    iconv_t handle = iconv_open(to, from);
    if (handle == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
    std::string input(in);
    // Sized for growth: a GBK pair of 2 bytes can become 3 bytes in UTF-8, well within four per
    // input byte. The loop below therefore needs no path for a full buffer.
    std::string out(input.size() * 4 + 16, '\0');
    char* source = input.data();
    std::size_t source_left = input.size();
    char* target = out.data();
    std::size_t target_left = out.size();
    // On failure iconv leaves `source` at the offending byte, with what came before already
    // converted. One byte is replaced and conversion resumes after it, so "a\xFFb" gives "a?b".
    while (source_left > 0) {
        if (iconv(handle, &source, &source_left, &target, &target_left) != static_cast<std::size_t>(-1)) {
            break;
        }
        // Bytes that do not convert show as '?', as on a terminal.
        *target++ = '?';
        --target_left;
        ++source;
        --source_left;
    }
    iconv_close(handle);
    out.resize(out.size() - target_left);
    return out;
}

std::string from_environment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

}  // namespace

std::string gbk(std::string_view text) { return convert("GBK", "UTF-8", text); }
std::string utf8(std::string_view text) { return convert("UTF-8", "GBK", text); }

std::vector<std::string> child_environment(const std::map<std::string, std::string>& environment,
                                           const std::map<std::string, std::string>& defaults) {
    // A map keeps one value per name, so each later layer replaces the earlier one, and the
    // entries come out sorted by name.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string name(text.substr(0, equals));
        if (name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") || name == "NO_COLOR") continue;
        variables[name] = std::string(text.substr(equals + 1));
    }
    // Set before the two layers below, so either can choose another locale; an `environment` value
    // of "" for LC_ALL removes even this one.
    variables["LC_ALL"] = "C";
    for (const auto& [name, value] : defaults) variables[name] = value;
    for (const auto& [name, value] : environment) {
        if (value.empty()) {
            variables.erase(name);
        } else {
            variables[name] = value;
        }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return entries;
}

std::string program_path() { return from_environment("LIBRARY_PROGRAM", LIBRARY_PROGRAM); }
std::string passwd_program_path() {
    return from_environment("LIBRARY_PASSWD_PROGRAM", LIBRARY_PASSWD_PROGRAM);
}
std::string data_program_path() { return from_environment("LIBRARY_DATA_PROGRAM", LIBRARY_DATA_PROGRAM); }

LibraryDir::LibraryDir() : LibraryDir(std::filesystem::temp_directory_path()) {}

LibraryDir::LibraryDir(const std::filesystem::path& parent) {
    std::string pattern = (parent / "library-test-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so `pattern` holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

LibraryDir::~LibraryDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void LibraryDir::write(const std::string& name, std::string_view bytes) const {
    std::ofstream file(path_ / name, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> LibraryDir::read(const std::string& name) const {
    std::ifstream file(path_ / name, std::ios::binary);
    // A file that cannot be opened gives nullopt, an empty one an empty string, so a test can tell
    // them apart.
    if (!file) return std::nullopt;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool LibraryDir::exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

Run LibraryDir::run(std::string_view input, const std::map<std::string, std::string>& environment,
                    int timeout_seconds) const {
    return run_program(program_path(), input, environment, timeout_seconds);
}

Run LibraryDir::run_passwd(std::string_view input, const std::vector<std::string>& arguments) const {
    return run_program(passwd_program_path(), input, {}, 120, arguments);
}

Run LibraryDir::run_data(const std::vector<std::string>& arguments, std::string_view input,
                         const std::map<std::string, std::string>& environment) const {
    return run_program(data_program_path(), input, environment, 120, arguments);
}

Run LibraryDir::run_program(const std::string& program, std::string_view input,
                            const std::map<std::string, std::string>& environment,
                            int timeout_seconds, const std::vector<std::string>& program_arguments) const {
    // The pointers in `envp` and `argv` point into these strings, so `entries` and `arguments`
    // must not change once the pointers are taken. Both lists are finished before fork, which
    // leaves the child nothing to allocate.
    std::vector<std::string> entries = child_environment(environment);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> arguments;
    // With a runner, it becomes argv[0] and the program its first argument. execve does no PATH
    // search and runs after chdir, so a relative path would be looked up in the test's directory.
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        arguments.emplace_back(runner);
    }
    arguments.push_back(program);
    arguments.insert(arguments.end(), program_arguments.begin(), program_arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the program; dup2 clears the flag on the
    // copies at 0, 1 and 2. Were in[1] to leak into the program, it would never see the end of its
    // own input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (chdir(path_.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent gives up the child's ends: while it held out[1] or err[1] open, the reads below
    // could never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Non-blocking, so a large input cannot stall the parent in write while the child is itself
    // stuck writing output nobody reads.
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    Run run;
    std::size_t sent = 0;
    int to_child = in[1];
    // With nothing to send, closing at once gives the child end of file on its first read.
    if (input.empty()) {
        close(to_child);
        to_child = -1;
    }
    bool out_open = true, err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    // A child that exits without reading all its input makes write fail with EPIPE instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    // The loop is driven by the outputs, not by the child's exit: it goes on until both have
    // reached end of file, so output still in the pipes is not lost.
    while (out_open || err_open) {
        pollfd fds[3];
        nfds_t count = 0;
        if (out_open) fds[count++] = {out[0], POLLIN, 0};
        if (err_open) fds[count++] = {err[0], POLLIN, 0};
        if (to_child >= 0) fds[count++] = {to_child, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is worked out anew each round. A poll that times out leaves each revents
        // at 0, and the next round ends here. The killed child then reports SIGKILL in `signal`,
        // with exit_code still -1.
        if (left.count() <= 0) {
            run.timed_out = true;
            kill(child, SIGKILL);
            break;
        }
        if (poll(fds, count, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == to_child) {
                const ssize_t written = ::write(to_child, input.data() + sent, input.size() - sent);
                if (written > 0) sent += static_cast<std::size_t>(written);
                // An error such as EPIPE means the child no longer reads: the rest of the input
                // counts as sent, which closes the pipe. EAGAIN only means the pipe is full, so
                // the next poll waits for room.
                if (written < 0 && errno != EAGAIN) sent = input.size();
                if (sent == input.size()) {
                    close(to_child);
                    to_child = -1;
                }
                continue;
            }
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            std::string& sink = fds[i].fd == out[0] ? run.output : run.errors;
            if (got > 0) {
                sink.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                (fds[i].fd == out[0] ? out_open : err_open) = false;
            }
        }
    }
    if (to_child >= 0) close(to_child);
    close(out[0]);
    close(err[0]);
    int status = 0;
    rusage usage{};
    // wait4 reaps the child like waitpid but also returns the resource usage of this one child,
    // where the peak memory comes from.
    wait4(child, &status, 0, &usage);
    run.peak_resident_kib = usage.ru_maxrss;  // kilobytes on Linux
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

}  // namespace testing_support

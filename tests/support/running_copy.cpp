/*
 * Runs the program as a child process with a pipe on its input and another on its output. wait_for
 * gathers output in seen_ until a text turns up, finish sends the last input and collects the exit
 * code, and the destructor kills and reaps a child that finish has not collected.
 */
#include "support/running_copy.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/library_run.h"

namespace testing_support {

RunningCopy::RunningCopy(const std::filesystem::path& directory) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> arguments;
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        arguments.emplace_back(runner);
    }
    arguments.push_back(program_path());
    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, which must not grow or change from here
    // to execv.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    (void)std::fflush(nullptr);
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork");
    if (child_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(in[0]);
        ::close(in[1]);
        ::close(out[0]);
        ::close(out[1]);
        // Status 126 means the directory could not be entered and 127 that execv failed; finish
        // returns either like an exit code of the program.
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        ::setenv("LC_ALL", "C", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
}

RunningCopy::~RunningCopy() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
}

bool RunningCopy::wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // seen_ is searched from its start, so a text that came earlier is found without reading, and
    // one split over two reads is found too.
    while (seen_.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{output_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

int RunningCopy::finish(const std::string& input) {
    if (::write(input_, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return -1;
    ::close(input_);
    input_ = -1;
    // Drains the output so that the program cannot block on a full pipe; the loop ends when
    // wait_for meets the end of output or its time limit.
    while (wait_for("\x01never")) {
    }
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support

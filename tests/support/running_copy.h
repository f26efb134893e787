// The program running in a directory with its input kept open, so that a
// test can do something beside it (start a second copy, run library-data)
// while it holds the directory's lock.  LIBRARY_RUNNER, when set, runs it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testing_support {

class RunningCopy {
public:
    // Starts the program in `directory` in the C locale (it speaks GBK).
    explicit RunningCopy(const std::filesystem::path& directory);
    // Kills it if it is still running.
    ~RunningCopy();
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    // Reads the output until `text` has appeared (or 30 s have passed).
    bool wait_for(const std::string& text);

    // Types the rest of the session, closes the input and waits for the
    // end: the exit code, -1 when it did not exit normally.
    int finish(const std::string& input);

private:
    pid_t child_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string seen_;
};

}  // namespace testing_support

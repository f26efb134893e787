// The program against limits of its input and of its system: a run of
// digits of 200 MB at a prompt (generated here and piped in, never held in a
// file) costs no more memory than a short session, and a write past the file
// size limit fails as a write instead of ending the program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "support/library_run.h"
#include "support/screens.h"

namespace {

using testing_support::gbk;
using testing_support::LibraryDir;

using Clock = std::chrono::steady_clock;

bool under_a_runner() {
    const char* runner = std::getenv("LIBRARY_RUNNER");
    return runner != nullptr && runner[0] != '\0';
}

// The built program started in `dir` with pipes for its standard input and
// output, and, when given, a file size limit in bytes.
class Program {
public:
    Program(const LibraryDir& dir, std::optional<rlim_t> file_size_limit = std::nullopt) {
        std::vector<std::string> entries = testing_support::child_environment({});
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = testing_support::program_path();
        char* argv[] = {program.data(), nullptr};
        const std::string directory = dir.path().string();
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            // The default action for SIGXFSZ, whatever this test program has.
            (void)signal(SIGXFSZ, SIG_DFL);
            if (file_size_limit) {
                const struct rlimit limit {*file_size_limit, *file_size_limit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (chdir(directory.c_str()) != 0) _exit(126);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        fcntl(input_, F_SETFL, O_NONBLOCK);
        fcntl(output_, F_SETFL, O_NONBLOCK);
        (void)signal(SIGPIPE, SIG_IGN);
    }
    ~Program() {
        close_input();
        if (output_ >= 0) close(output_);
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& output() const { return output_text_; }

    // Writes `bytes` whole, reading output meanwhile; false on timeout or
    // when the program stopped reading.
    bool write(std::string_view bytes, Clock::time_point deadline) {
        while (!bytes.empty()) {
            if (!wait_ready(deadline, true)) return false;
            const ssize_t written = ::write(input_, bytes.data(), bytes.size());
            if (written < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (written > 0) bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    // Reads output until each of `texts` has appeared, in this order.
    bool wait_for(const std::vector<std::string>& texts, Clock::time_point deadline) {
        std::size_t from = 0;
        for (const std::string& text : texts) {
            for (;;) {
                const std::size_t at = output_text_.find(text, from);
                if (at != std::string::npos) {
                    from = at + text.size();
                    break;
                }
                if (!wait_ready(deadline, false)) return false;
            }
        }
        return true;
    }

    // The peak resident size of the program since it started, in KiB: the
    // high-water mark of its own memory, which (unlike the rusage of a
    // child) leaves out the copy of this test program it was forked from.
    long peak_kib() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
        }
        return -1;
    }

    void close_input() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }

    // Closes the input, reads the rest of the output and waits for the end.
    bool finish(Clock::time_point deadline) {
        close_input();
        while (output_ >= 0) {
            if (!wait_ready(deadline, false)) return false;
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
        return true;
    }
    int exit_code() const { return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1; }
    int signal_number() const { return status_ && WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0; }

private:
    // Waits for output (read at once) or, with `writing`, for room in the
    // input pipe; false on timeout or when the input can no longer be
    // written.
    bool wait_ready(Clock::time_point deadline, bool writing) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2];
        nfds_t count = 0;
        if (output_ >= 0) fds[count++] = {output_, POLLIN, 0};
        if (writing) fds[count++] = {input_, POLLOUT, 0};
        if (count == 0) return false;
        if (poll(fds, count, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        if (output_ >= 0 && fds[0].revents != 0) {
            char buffer[65536];
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got > 0) {
                output_text_.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(output_);
                output_ = -1;
            }
        }
        return !writing || (fds[count - 1].revents & (POLLERR | POLLHUP)) == 0;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string output_text_;
    std::optional<int> status_;
};

// --- Memory ------------------------------------------------------------------

struct Prompt {
    const char* name;
    std::string before;              // typed up to the prompt
    std::string after;               // typed after the run of digits
    std::vector<std::string> shown;  // UTF-8 texts the program shows once it read everything
};

void PrintTo(const Prompt& prompt, std::ostream* out) { *out << prompt.name; }

struct Session {
    long peak_kib = -1;
    int exit_code = -1;
    std::string output;
};

// Types `before`, `digits` digits (made here, a mebibyte at a time) and
// `after`; once the program has shown `shown` it waits for more input, and
// its peak is read before its input is closed.
Session run_with_digits(const Prompt& prompt, std::size_t digits) {
    LibraryDir dir;
    Program program(dir);
    Session session;
    if (!program.started()) return session;
    const auto deadline = Clock::now() + std::chrono::seconds(240);
    const std::string block(std::size_t{1} << 20U, '7');
    bool typed = program.write(prompt.before, deadline);
    for (std::size_t left = digits; typed && left > 0;) {
        const std::size_t piece = std::min(left, block.size());
        typed = program.write(std::string_view(block).substr(0, piece), deadline);
        left -= piece;
    }
    typed = typed && program.write(prompt.after, deadline);
    std::vector<std::string> shown;
    for (const std::string& text : prompt.shown) shown.push_back(gbk(text));
    if (typed && program.wait_for(shown, deadline)) session.peak_kib = program.peak_kib();
    if (program.finish(deadline)) session.exit_code = program.exit_code();
    session.output = testing_support::utf8(program.output());
    return session;
}

class LongNumberTest : public ::testing::TestWithParam<Prompt> {};

// The short session types a run of 2,000 digits: also no number, so both
// take the same path through the dialogue.
TEST_P(LongNumberTest, TwoHundredMegabytesOfDigitsCostNoMoreMemoryThanAShortSession) {
    if (LIBRARY_SANITIZED) GTEST_SKIP() << "the sanitizers' own memory makes the figures incomparable";
    if (under_a_runner()) GTEST_SKIP() << "/proc shows the runner (Wine), not the program";
    const Prompt& prompt = GetParam();
    const Session short_session = run_with_digits(prompt, 2000);
    ASSERT_GT(short_session.peak_kib, 0) << short_session.output;
    const Session long_session = run_with_digits(prompt, std::size_t{200} << 20U);
    ASSERT_GT(long_session.peak_kib, 0) << long_session.output.substr(0, 4000);
    EXPECT_EQ(short_session.exit_code, 0);
    EXPECT_EQ(long_session.exit_code, 0);
    std::cout << "peak resident size: " << short_session.peak_kib << " KiB for 2000 digits, "
              << long_session.peak_kib << " KiB for 200 MiB of digits\n";
    EXPECT_LE(long_session.peak_kib, short_session.peak_kib + 1024);
    EXPECT_EQ(long_session.output, short_session.output) << "the same dialogue";
}

// Built before the tests run: a failure to build it fails the test program.
// NOLINTNEXTLINE(cert-err58-cpp)
const Prompt kPrompts[] = {
    {"MainMenuChoice", testing_support::kRegisterAndSignIn, "\n3\n",
     {"输入有误！请重新输入:", "4.退出登录"}},
    {"Price", testing_support::kRegisterAndSignIn + "1\n2\nb1\nt\na\np\nd\n", "\nt2\na2\np2\nd2\n5\nN\n",
     {"录入成功!", "请选择需要的项目："}},
    {"PasswordLine", testing_support::kRegisterAndSignIn + "3\n2\n", "\n", {"密码错误！", "0.退出"}},
};

INSTANTIATE_TEST_SUITE_P(AtEachKindOfRead, LongNumberTest, ::testing::ValuesIn(kPrompts),
                         [](const auto& info) { return std::string(info.param.name); });

// --- File size -----------------------------------------------------------------

// A 22nd book makes the catalogue file of 5,880 bytes one of 6,160, past a
// limit of 6,000; the reader file of one reader (5,688 bytes) stays below it.
TEST(FileSizeLimit, AWritePastTheLimitFailsAsAWriteAndTheProgramGoesOn) {
    if (under_a_runner()) GTEST_SKIP() << "file size limits and SIGXFSZ are POSIX matters";
    LibraryDir dir;
    std::vector<testing_support::Book> books;
    for (int i = 0; i < 21; ++i) books.push_back({"B" + std::to_string(i), "T", "A", "P", "D", 1.0});
    testing_support::write_catalogue(dir, books);
    const std::optional<std::string> before = dir.read("bookdate.txt");
    ASSERT_TRUE(before.has_value());

    Program program(dir, 6000);
    ASSERT_TRUE(program.started());
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    ASSERT_TRUE(program.write(testing_support::kRegisterAndSignIn + "1\n2\nB21\nt\na\np\nd\n1\nN\n0\n0\n", deadline));
    ASSERT_TRUE(program.finish(deadline));
    EXPECT_EQ(program.signal_number(), 0) << "ended by a signal";
    EXPECT_EQ(program.exit_code(), 0);
    EXPECT_NE(program.output().find(gbk("写入文件错误!")), std::string::npos) << program.output();
    EXPECT_EQ(dir.read("bookdate.txt"), before);
}

}  // namespace

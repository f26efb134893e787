// The program start, the main menu and its save point, and the dialogue
// conventions as the screens show them: the built program runs in a fresh
// directory with a typed script, and the tests check the exact texts and the
// data files it leaves.
#include "support/screens.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

using namespace testing_support;

// What the program wrote from the end of the first sign-in on.
std::string after_sign_in(const Session& run) {
    const std::string text = run.text();
    const std::size_t signed_in = text.find(kSignedIn);
    return signed_in == std::string::npos ? text : text.substr(signed_in + kSignedIn.size());
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The program running in `dir` with its standard input held open, so that a
// second copy can be started beside it.
class HeldOpen {
public:
    HeldOpen(const LibraryDir& dir, const std::vector<std::string>& arguments) {
        std::vector<std::string> command;
        if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
            command.emplace_back(runner);
        }
        command.push_back(testing_support::program_path());
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& part : command) argv.push_back(part.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables{"LC_ALL=C"};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (!text.starts_with("LC_") && !text.starts_with("LANG")) variables.emplace_back(text);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);

        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~HeldOpen() {
        if (input_ >= 0) close(input_);
        if (output_ >= 0) close(output_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    // Reads the output until it holds `gbk_text`; false after 30 s or when
    // the output ends first.
    bool wait_for(const std::string& gbk_text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (output_text_.find(gbk_text) == std::string::npos) {
            if (!read_some(deadline)) return false;
        }
        return true;
    }

    // Types `input`, closes the input and waits for the end; the exit code.
    int finish(std::string_view input) {
        if (::write(input_, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
            return -1;
        }
        close(input_);
        input_ = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (read_some(deadline)) {
        }
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& output() const { return output_text_; }

private:
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{output_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0) return false;
        output_text_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string output_text_;
};

TEST(Flow, FirstStartInAnEmptyDirectory) {
    const LibraryDir dir;
    const Session run = dir.run(kRegisterAndSignIn + "1\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    const std::string text = run.text();
    // The two counts, then the reader files' messages and the sign-in menu.
    EXPECT_TRUE(text.starts_with("00" + kFilesMissing + kSignInMenu)) << text;
    // The catalogue files are missing too; the first action creates them.
    EXPECT_EQ(after_sign_in(run), kFilesMissing + kMainMenu + kCatalogueMenu + kMainMenu);
    EXPECT_EQ(dir.read("num.txt"), le32(0));
    EXPECT_EQ(dir.read("bookdate.txt"), "");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"bookdate.txt", "library.lock",
                                                            "num.txt", "userdate.txt",
                                                            "usernum.txt"}));
}

TEST(Flow, ChoosingZeroLeavesTheCatalogueFilesUntouched) {
    // 51 is clamped when loading and the file has bytes beyond it: any save
    // would change both files.
    const LibraryDir full;
    std::string records;
    for (int i = 0; i < 51; ++i) {
        // A number and a title, every other byte zero.
        records += book_record(Book{"N" + std::to_string(i), "T", "", "", "", 0, 0, 0});
    }
    records += "trailing";
    write_catalogue(full, {records}, 51);
    Session run = full.run(kRegisterAndSignIn + "0\n1\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(after_sign_in(run), kMainMenu);
    EXPECT_EQ(full.read("num.txt"), le32(51));
    EXPECT_EQ(full.read("bookdate.txt"), records);

    const LibraryDir empty;
    run = empty.run(kRegisterAndSignIn + "0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(empty.exists("num.txt"));
    EXPECT_FALSE(empty.exists("bookdate.txt"));
}

TEST(Flow, MenuReadsNumbersOnlyWithinRange) {
    const LibraryDir dir;
    // Refused: out of range, past 32 bits (4294967297 would wrap to 1), and
    // a line that is no number, which is dropped whole ("x 1").  Then blanks
    // and empty lines before 1, and 1abc: the next read sees abc.
    const Session run = dir.run(kRegisterAndSignIn +
                                "4\n-1\n2147483648\n4294967297\n99999999999999999999\nx 1\n"
                                "\n\n  1\n0\n1abc\n1B1\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    std::string refusals;
    for (int i = 0; i < 6; ++i) refusals += kMainMenuError;
    // "1B1" at the catalogue menu queries B1.
    EXPECT_EQ(after_sign_in(run), kFilesMissing + kMainMenu + refusals + kCatalogueMenu +
                                      kMainMenu + kCatalogueMenu + kMenuError +
                                      "请输入你要查询的图书编号\n" + kNoSuchBook + kCatalogueMenu +
                                      kMainMenu);
}

TEST(Flow, EndOfInputSavesOnlyOnceTheCatalogueIsLoaded) {
    // Input ends in the sign-in stage: the catalogue was not loaded.
    const LibraryDir signing_in;
    Session run = signing_in.run("2\nli\nLi\nc1\n001\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(signing_in.exists("usernum.txt"));
    EXPECT_FALSE(signing_in.exists("num.txt"));
    EXPECT_FALSE(signing_in.exists("bookdate.txt"));

    // Input ends at the main menu: both tables are saved on the way out.
    const LibraryDir at_menu;
    at_menu.write("num.txt", le32(-3));
    run = at_menu.run(kRegisterAndSignIn);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(after_sign_in(run), kOpenFailed + "数据文件 num.txt 已损坏：它记着 -3 本图书，不在 0 到 50 之间。\n" + kMainMenu);
    EXPECT_EQ(at_menu.read("num.txt"), le32(0));
    EXPECT_EQ(at_menu.read("bookdate.txt"), "");
}

TEST(Flow, LogOutRestartsAHundredTimesWithTheSameData) {
    const LibraryDir dir;
    std::string script = kRegisterAndSignIn + "1\n2\nB1\nT\nA\nP\nD\n3\nN\n0\n";
    for (int i = 0; i < 100; ++i) script += "3\n4\n1\nli\n";
    const Session run = dir.run(script + "1\n5\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    const std::string text = run.text();
    // Each restart writes the counts held in memory, one book and one reader.
    EXPECT_EQ(occurrences(text, sign_in_screen(1, 1)), 100U) << text.substr(0, 4000);
    EXPECT_TRUE(text.ends_with(kSignedIn + kMainMenu + kCatalogueMenu + kListHeading +
                               "B1      T          A          P          D              3.00      "
                               "1         1         \n" +
                               kPause + kCatalogueMenu + kMainMenu))
        << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    EXPECT_EQ(dir.read("num.txt"), le32(1));
    EXPECT_EQ(dir.read("usernum.txt"), le32(1));
}

TEST(Flow, SecondCopyIsTurnedAwayAndArgumentsAreIgnored) {
    const LibraryDir dir;
    HeldOpen first(dir, {"--help", "-x", "data"});
    ASSERT_TRUE(first.wait_for(gbk(kSignInMenu))) << testing_support::utf8(first.output());
    EXPECT_EQ(testing_support::utf8(first.output()), "00" + kFilesMissing + kSignInMenu);
    EXPECT_TRUE(dir.exists("library.lock"));

    const Session second = dir.run(kRegisterAndSignIn + "1\n0\n0\n");
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.text(), "系统正在运行中，请勿重复打开！\n");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"library.lock"});

    EXPECT_EQ(first.finish(kRegisterAndSignIn + "0\n"), 0);
    EXPECT_TRUE(dir.exists("usernum.txt"));
}

}  // namespace

// The program started by its desktop entry, through the entry's own command
// line, on a terminal the entry opened for it: that window closes as the
// program ends, so a message the program ends on waits for a key.  Started
// from a shell, or with its input redirected, the same message ends the
// program at once, as it always did.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/library_run.h"
#include "support/pty.h"

namespace {

using testing_support::gbk;
using testing_support::LibraryDir;
using testing_support::PtySession;

constexpr std::string_view kPrompt = "请按任意键继续. . .";
const std::filesystem::path kDataFolder = "图书管理系统数据";

// The Exec= line of the desktop entry, as a menu runs it.
std::string exec_line() {
    std::ifstream entry(LIBRARY_DESKTOP_ENTRY_FILE);
    std::string line;
    while (std::getline(entry, line)) {
        if (line.starts_with("Exec=")) return line.substr(5);
    }
    return {};
}

// The entry's command split as the shell splits it (it has no field codes
// or escapes), with `library` found on PATH: the one built beside the tests.
std::vector<std::string> entry_command() {
    return {"/bin/sh", "-c", "eval \"set -- $1\" && exec \"$@\"", "sh", exec_line()};
}

class DesktopEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
            GTEST_SKIP() << "the Linux desktop entry";
        }
        ASSERT_FALSE(exec_line().empty()) << LIBRARY_DESKTOP_ENTRY_FILE;
        std::filesystem::create_directory(home.path() / kDataFolder);
    }

    // A menu's environment: the user's home, a PATH with the programs.
    std::map<std::string, std::string> environment() const {
        const std::string programs = std::filesystem::path(testing_support::program_path()).parent_path();
        return {{"HOME", home.path().string()}, {"PATH", programs + ":/usr/bin:/bin"}};
    }

    std::filesystem::path data() const { return home.path() / kDataFolder; }

    LibraryDir home;
};

// Another copy holds the data folder's lock, as a running program does.
class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& folder)
        : fd_(::open((folder / "library.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    ~HeldLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

private:
    int fd_;
};

// Both messages the program ends on before its dialogue begins; the third,
// "不能打开文件!", goes the same way through the same end.
struct Refusal {
    const char* name;
    const char* message;
    void (*arrange)(const std::filesystem::path& data, std::optional<HeldLock>& lock);
};

const Refusal kRefusals[] = {
    {"SecondCopy", "系统正在运行中，请勿重复打开！",
     [](const std::filesystem::path& data, std::optional<HeldLock>& lock) {
         lock.emplace(data);
         ASSERT_TRUE(lock->held());
     }},
    {"UnusableLock", "无法使用锁文件 library.lock，程序不能运行！",
     [](const std::filesystem::path& data, std::optional<HeldLock>&) {
         std::filesystem::create_directory(data / "library.lock");
     }},
};

class RefusalTest : public DesktopEntryTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, FromTheDesktopEntryTheMessageStaysUntilAKey) {
    std::optional<HeldLock> lock;
    ASSERT_NO_FATAL_FAILURE(GetParam().arrange(data(), lock));
    PtySession session(home.path(), entry_command(), environment());
    ASSERT_TRUE(session.wait_for(gbk(GetParam().message))) << session.output();
    ASSERT_TRUE(session.wait_for(gbk(kPrompt))) << session.output();
    // The window stays: the program waits, well past the time a window
    // that closed at once would have taken.
    EXPECT_FALSE(session.wait_for_exit(500).has_value()) << session.output();
    session.type("x");
    const auto exit = session.wait_for_exit();
    ASSERT_TRUE(exit.has_value()) << session.output();
    EXPECT_EQ(exit->exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(data() / "num.txt"));
}

// From a shell on a terminal the same refusal ends the program at once.
TEST_P(RefusalTest, FromAShellTheProgramEndsAfterTheMessage) {
    std::optional<HeldLock> lock;
    ASSERT_NO_FATAL_FAILURE(GetParam().arrange(data(), lock));
    PtySession session(data(), testing_support::program_path(), environment());
    const auto exit = session.wait_for_exit();
    ASSERT_TRUE(exit.has_value()) << session.output();
    EXPECT_EQ(exit->exit_code, 0);
    EXPECT_NE(session.output().find(gbk(GetParam().message)), std::string::npos) << session.output();
    EXPECT_EQ(session.output().find(gbk(kPrompt)), std::string::npos) << session.output();
}

// With the input redirected there is nobody at a terminal to press a key:
// the entry's command gives exactly the message, nothing else.
TEST_P(RefusalTest, TheEntrysCommandWithRedirectedInputDoesNotWait) {
    std::optional<HeldLock> lock;
    ASSERT_NO_FATAL_FAILURE(GetParam().arrange(data(), lock));
    const std::vector<std::string> command = entry_command();
    const testing_support::Run run = home.run_program(
        command[0], "x\n", environment(), 30, std::vector<std::string>(command.begin() + 1, command.end()));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, gbk(std::string(GetParam().message) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(BothRefusals, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Leaving through the menu ends on a cleared screen, with nothing to read:
// the window closes at once, as the person asked.
TEST_F(DesktopEntryTest, LeavingThroughTheMenuDoesNotWait) {
    PtySession session(home.path(), entry_command(), environment());
    ASSERT_TRUE(session.wait_for(gbk("0.退出"))) << session.output();
    session.type("0\n");
    const auto exit = session.wait_for_exit(2000);
    ASSERT_TRUE(exit.has_value()) << session.output();
    EXPECT_EQ(exit->exit_code, 0);
    EXPECT_EQ(session.output().find(gbk(kPrompt)), std::string::npos) << session.output();
}

}  // namespace

// The program on a real (pseudo-)terminal: colours, clearing, the key wait
// of pause_screen, the password read without echo, and record fields that
// cannot send the terminal commands.  Signals: terminal_signals_test.cpp.

#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>

#include "support/library_run.h"
#include "support/pty.h"
#include "support/pty_screens.h"
#include "support/screens.h"

namespace {

using testing_support::gbk;
using testing_support::LibraryDir;
using testing_support::PtySession;
using testing_support::cooked;
using testing_support::sign_in_on;
using testing_support::to_key_wait;
using testing_support::to_password;

constexpr std::string_view kColours = "\x1b[94;47m";
constexpr std::string_view kResetColours = "\x1b[0m";
constexpr std::string_view kClear = "\x1b[H\x1b[2J\x1b[3J";
// The window's title: the terminal's own pushed, the program's set (GBK,
// as the C locale gets every text), the terminal's popped at the end.
const std::string kTitle = "\x1b[22;0t\x1b]0;" + gbk("图书管理系统") + "\x07";
constexpr std::string_view kTitleBack = "\x1b[23;0t";

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
            GTEST_SKIP() << "POSIX terminals only";
        }
    }

    PtySession start(const std::map<std::string, std::string>& environment = {}) const {
        return PtySession(dir.path(), testing_support::program_path(), environment);
    }

    void write_conf(std::string_view password) const {
        const std::string line = testing_support::password_line(password);
        ASSERT_FALSE(line.empty());
        dir.write("library.conf", line);
    }

    LibraryDir dir;
};

// The title first; the colours paint the whole first screen, as every
// later clear does; at the end the colours are reset before the last clear,
// so the window is left in the terminal's own colours, and its title is
// given back.
TEST_F(TerminalTest, ColoursClearingAndTitleOnATerminal) {
    // Left from the sign-in menu, and from the main menu.
    for (const bool signed_in : {false, true}) {
        SCOPED_TRACE(signed_in ? "main menu" : "sign-in menu");
        LibraryDir fresh;
        PtySession session(fresh.path(), testing_support::program_path());
        const struct termios before = session.settings();
        if (signed_in) {
            ASSERT_NO_FATAL_FAILURE(sign_in_on(session));
        }
        ASSERT_TRUE(session.wait_for(gbk("0.退出")));
        session.type("0\n");
        const auto exit = session.wait_for_exit();
        ASSERT_TRUE(exit.has_value()) << session.output();
        EXPECT_EQ(exit->exit_code, 0);
        const std::string& output = session.output();
        EXPECT_TRUE(output.starts_with(kTitle + std::string(kColours) + std::string(kClear) + "00")) << output;
        EXPECT_TRUE(output.ends_with(std::string(kClear) + std::string(kResetColours) + std::string(kClear) +
                                     std::string(kTitleBack)))
            << output;
        EXPECT_EQ(output.find(kTitleBack), output.size() - kTitleBack.size()) << output;
        EXPECT_EQ(session.settings().c_lflag, before.c_lflag);
    }
}

TEST_F(TerminalTest, NoColoursWithNoColor) {
    PtySession session = start({{"NO_COLOR", "1"}});
    ASSERT_TRUE(session.wait_for(gbk("登录系统")));
    session.type("0\n");
    const auto exit = session.wait_for_exit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->exit_code, 0);
    const std::string& output = session.output();
    EXPECT_TRUE(output.starts_with(kTitle + "00")) << output;
    EXPECT_EQ(output.find("\x1b[94"), std::string::npos);
    EXPECT_EQ(output.find(kResetColours), std::string::npos);
    EXPECT_TRUE(output.ends_with(std::string(kClear) + std::string(kTitleBack))) << output;
}

// A pipe or a file gets no title, no colours and no clearing: the bytes
// of the dialogue alone.
TEST_F(TerminalTest, RedirectedOutputGetsNoEscapeSequences) {
    const testing_support::Run run = dir.run(testing_support::kRegisterAndSignIn + "0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.output.starts_with("00")) << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
}

// The key is neither echoed nor read; a partial line typed before the wait
// stays in the stream and is completed after it.
TEST_F(TerminalTest, KeyWaitSwallowsTheKeyAndKeepsWhatWasTypedBefore) {
    PtySession session = start();
    const struct termios before = session.settings();
    ASSERT_NO_FATAL_FAILURE(sign_in_on(session));
    ASSERT_NO_FATAL_FAILURE(to_key_wait(session, "0"));
    const std::size_t prompt_end = session.end_of_last_found();
    session.type("x");
    ASSERT_TRUE(session.wait_for(kClear));
    EXPECT_TRUE(cooked(session.settings()));
    // The line end after the prompt comes directly: the key was not echoed.
    EXPECT_EQ(session.output().substr(prompt_end, 2 + kClear.size()), "\r\n" + std::string(kClear));
    // "0" and this line end leave the catalogue menu; an "x" in the stream
    // would make the main menu refuse the next line.
    session.type("\n");
    ASSERT_TRUE(session.wait_for(gbk("欢迎进入图书管理系统")));
    session.type("0\n");
    const auto exit = session.wait_for_exit();
    ASSERT_TRUE(exit.has_value()) << session.output();
    EXPECT_EQ(exit->exit_code, 0);
    EXPECT_EQ(session.output().find(gbk("输入有误")), std::string::npos);
    EXPECT_EQ(session.settings().c_lflag, before.c_lflag);
}

TEST_F(TerminalTest, PasswordIsReadWithoutEcho) {
    ASSERT_NO_FATAL_FAILURE(write_conf("secret"));
    PtySession session = start();
    ASSERT_NO_FATAL_FAILURE(sign_in_on(session));
    ASSERT_NO_FATAL_FAILURE(to_password(session));
    session.type("secret\n");
    ASSERT_TRUE(session.wait_for(gbk("是否注销当前用户？(Y/N)"))) << session.output();
    EXPECT_EQ(session.output().find("secret"), std::string::npos);
    ASSERT_TRUE(session.wait_for_settings(cooked));
    session.type("n\n3\n");
    ASSERT_TRUE(session.wait_for(gbk("欢迎进入图书管理系统")));
    session.type("0\n");
    const auto exit = session.wait_for_exit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->exit_code, 0);
    EXPECT_TRUE(cooked(session.settings()));
}

// A record's control bytes reach a terminal as '?', planted in the file or
// typed; the file keeps them, and a pipe gets them unchanged.
TEST_F(TerminalTest, ControlBytesInFieldsAreShownAsQuestionMarks) {
    const testing_support::Book planted{"B1", "T\x1b]0;owned\x07", "A\x1b[2J", "P\x7f", "D", 1.5};
    testing_support::write_catalogue(dir, {planted});
    PtySession session = start();
    ASSERT_NO_FATAL_FAILURE(sign_in_on(session));
    session.type("1\n");
    ASSERT_TRUE(session.wait_for(gbk("请选择需要的项目：")));
    session.type("2\nB2\nE\x1b[31m\nA2\nP2\nD2\n2\nN\n");
    ASSERT_TRUE(session.wait_for(gbk("录入成功!")));
    ASSERT_TRUE(session.wait_for(gbk("请按任意键继续. . .")));
    ASSERT_TRUE(session.wait_for_settings(testing_support::waiting_for_key));
    session.type("x");
    ASSERT_TRUE(session.wait_for(gbk("请选择需要的项目：")));
    session.type("5\n");
    const std::size_t listing_start = session.end_of_last_found();
    ASSERT_TRUE(session.wait_for(gbk("请按任意键继续. . .")));
    const std::string listing =
        session.output().substr(listing_start, session.end_of_last_found() - listing_start);
    EXPECT_NE(listing.find("B1      T?]0;owned?A?[2J      P?         D          "), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("B2      E?[31m     A2         P2"), std::string::npos) << listing;
    for (const std::string_view raw : {"\x1b]", "\x07", "\x7f", "\x1b[31m"}) {
        EXPECT_EQ(listing.find(raw), std::string::npos) << listing;
    }
    ASSERT_TRUE(session.wait_for_settings(testing_support::waiting_for_key));
    session.type("x");
    ASSERT_TRUE(session.wait_for(gbk("请选择需要的项目：")));
    session.type("0\n");
    ASSERT_TRUE(session.wait_for(gbk("欢迎进入图书管理系统")));
    session.type("0\n");
    const auto exit = session.wait_for_exit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->exit_code, 0);

    // Saved as they came: the planted record byte for byte, the typed title
    // with its escape byte.
    const std::optional<std::string> books = dir.read("bookdate.txt");
    ASSERT_TRUE(books.has_value());
    ASSERT_EQ(books->size(), 2 * testing_support::kBookRecord);
    EXPECT_EQ(books->substr(0, testing_support::kBookRecord), testing_support::book_record(planted));
    EXPECT_NE(books->find("E\x1b[31m", testing_support::kBookRecord), std::string::npos);

    // Through a pipe the listing carries the bytes unchanged.
    LibraryDir piped;
    testing_support::write_catalogue(piped, {planted});
    const testing_support::Run run = piped.run(testing_support::kRegisterAndSignIn + "1\n5\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.output.find("B1      T\x1b]0;owned\x07" "A\x1b[2J      P\x7f         "), std::string::npos)
        << run.output;
}


// A terminal that says it takes no escape sequences gets none: no colours,
// no clearing, nothing to reset at the end.
TEST_F(TerminalTest, NoEscapesForADumbTerminal) {
    PtySession session = start({{"TERM", "dumb"}});
    ASSERT_TRUE(session.wait_for(gbk("登录系统")));
    session.type("0\n");
    const auto exit = session.wait_for_exit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->exit_code, 0);
    EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << session.output();
    EXPECT_TRUE(session.output().starts_with("00")) << session.output();
}

// A locale that is named but not installed here: its name decides, so a
// UTF-8 one still gets UTF-8 and anything else the bytes as they are.
TEST_F(TerminalTest, ALocaleNamedButNotInstalledIsTakenAtItsName) {
    const struct {
        std::map<std::string, std::string> environment;
        bool utf8;
    } cases[] = {
        {{{"LC_ALL", ""}, {"LANG", "xx_XX.UTF-8"}}, true},
        {{{"LC_ALL", ""}, {"LC_CTYPE", "xx_XX.utf8@euro"}, {"LANG", "xx_XX.GBK"}}, true},
        {{{"LC_ALL", "xx_XX.utf8"}, {"LANG", "C"}}, true},
        {{{"LC_ALL", ""}, {"LANG", "xx_XX.GBK"}}, false},
        {{{"LC_ALL", ""}, {"LANG", "xx_XX"}}, false},
    };
    for (const auto& each : cases) {
        const testing_support::Run run = dir.run("0\n", each.environment);
        EXPECT_EQ(run.exit_code, 0);
        const std::string menu = "登录系统";
        EXPECT_NE(run.output.find(each.utf8 ? menu : gbk(menu)), std::string::npos)
            << (each.utf8 ? "UTF-8" : "GBK") << " wanted for " << each.environment.rbegin()->second;
    }
}

}  // namespace

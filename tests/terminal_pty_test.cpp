// The program on a real (pseudo-)terminal: colours, clearing, the key wait
// of pause_screen, the password read without echo, and the terminal put back
// on every way out, signals included.

#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "password/admin_password.h"
#include "support/library_run.h"
#include "support/pty.h"

namespace {

using testing_support::gbk;
using testing_support::LibraryDir;
using testing_support::PtySession;

constexpr std::string_view kColours = "\x1b[94;47m";
constexpr std::string_view kResetColours = "\x1b[0m";
constexpr std::string_view kClear = "\x1b[H\x1b[2J\x1b[3J";

bool cooked(const struct termios& settings) {
    return (settings.c_lflag & ICANON) != 0 && (settings.c_lflag & ECHO) != 0;
}
bool waiting_for_key(const struct termios& settings) {
    return (settings.c_lflag & ICANON) == 0 && (settings.c_lflag & ECHO) == 0;
}
bool echo_off(const struct termios& settings) {
    return (settings.c_lflag & ICANON) != 0 && (settings.c_lflag & ECHO) == 0;
}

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

    // Registers li and signs in: the main menu is on the screen.
    static void sign_in(PtySession& session) {
        ASSERT_TRUE(session.wait_for(gbk("登录系统")));
        session.type("2\nli\nn\nc\n1\n");
        ASSERT_TRUE(session.wait_for(gbk("注册成功！")));
        session.type("1\nli\n");
        ASSERT_TRUE(session.wait_for(gbk("欢迎进入图书管理系统")));
    }

    // From the main menu to the catalogue listing's key wait; `typed_ahead`
    // is typed together with the choice, before the wait begins.
    static void to_key_wait(PtySession& session, std::string_view typed_ahead) {
        session.type("1\n");
        ASSERT_TRUE(session.wait_for(gbk("请选择需要的项目：")));
        session.type("5\n" + std::string(typed_ahead));
        ASSERT_TRUE(session.wait_for(gbk("请按任意键继续. . .")));
        ASSERT_TRUE(session.wait_for_settings(waiting_for_key));
    }

    // From the main menu to the administrator password prompt, echo off.
    static void to_password(PtySession& session) {
        session.type("3\n");
        ASSERT_TRUE(session.wait_for(gbk("4.退出登录")));
        session.type("2\n");
        ASSERT_TRUE(session.wait_for(gbk("请输入管理员密码")));
        ASSERT_TRUE(session.wait_for_settings(echo_off));
    }

    void write_conf(std::string_view password) const {
        const auto hash = admin::make_hash(password, 1000);
        ASSERT_TRUE(hash.has_value());
        dir.write(std::string(admin::conf_file_name), "admin_password = " + admin::format_hash(*hash) + "\n");
    }

    LibraryDir dir;
};

TEST_F(TerminalTest, ColoursAndClearingOnATerminal) {
    PtySession session = start();
    const struct termios before = session.settings();
    ASSERT_TRUE(session.wait_for(gbk("登录系统")));
    session.type("0\n");
    const auto exit = session.wait_for_exit();
    ASSERT_TRUE(exit.has_value()) << session.output();
    EXPECT_EQ(exit->exit_code, 0);
    const std::string& output = session.output();
    EXPECT_TRUE(output.starts_with(std::string(kColours) + "00")) << output;
    EXPECT_NE(output.find(kClear), std::string::npos);
    EXPECT_TRUE(output.ends_with(kResetColours)) << output;
    EXPECT_EQ(session.settings().c_lflag, before.c_lflag);
}

TEST_F(TerminalTest, NoColoursWithNoColor) {
    PtySession session = start({{"NO_COLOR", "1"}});
    ASSERT_TRUE(session.wait_for(gbk("登录系统")));
    session.type("0\n");
    const auto exit = session.wait_for_exit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->exit_code, 0);
    const std::string& output = session.output();
    EXPECT_TRUE(output.starts_with("00")) << output;
    EXPECT_EQ(output.find("\x1b[94"), std::string::npos);
    EXPECT_EQ(output.find(kResetColours), std::string::npos);
    EXPECT_NE(output.find(kClear), std::string::npos);
}

// The key is neither echoed nor read; a partial line typed before the wait
// stays in the stream and is completed after it.
TEST_F(TerminalTest, KeyWaitSwallowsTheKeyAndKeepsWhatWasTypedBefore) {
    PtySession session = start();
    const struct termios before = session.settings();
    sign_in(session);
    to_key_wait(session, "0");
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
    write_conf("secret");
    PtySession session = start();
    sign_in(session);
    to_password(session);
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

// Suspended while the password is read: the terminal echoes while the
// program is stopped, and echo goes off again when it continues.
TEST_F(TerminalTest, SuspensionDuringThePasswordRestoresEchoWhileStopped) {
    write_conf("secret");
    PtySession session = start();
    sign_in(session);
    to_password(session);
    session.type("\x1a");  // Ctrl-Z
    ASSERT_TRUE(session.wait_until_stopped(true));
    EXPECT_TRUE(cooked(session.settings()));
    EXPECT_TRUE(session.wait_for(kResetColours)) << session.output_after_last_found();
    session.send_signal(SIGCONT);
    ASSERT_TRUE(session.wait_until_stopped(false));
    ASSERT_TRUE(session.wait_for_settings(echo_off));
    EXPECT_TRUE(session.wait_for(kColours));
    session.type("secret\n");
    ASSERT_TRUE(session.wait_for(gbk("是否注销当前用户？(Y/N)"))) << session.output();
    EXPECT_EQ(session.output().find("secret"), std::string::npos);
    session.type("n\n3\n");
    ASSERT_TRUE(session.wait_for(gbk("欢迎进入图书管理系统")));
    session.type("0\n");
    const auto exit = session.wait_for_exit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->exit_code, 0);
    EXPECT_TRUE(cooked(session.settings()));
}

// A signal that ends the program puts the settings and colours back first,
// then ends it as it would have anyway.
TEST_F(TerminalTest, EndingSignalsRestoreTheTerminal) {
    struct Case {
        const char* name;
        bool at_password;  // else at a key wait
        int signal_number;
        const char* keys;  // typed to raise it, or sent directly when empty
    };
    const Case cases[] = {
        {"Ctrl-C at a key wait", false, SIGINT, "\x03"},
        {"SIGTERM at a key wait", false, SIGTERM, ""},
        {"Ctrl-C at the password", true, SIGINT, "\x03"},
        {"SIGHUP at the password", true, SIGHUP, ""},
    };
    write_conf("secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryDir fresh;
        fresh.write(std::string(admin::conf_file_name), *dir.read(std::string(admin::conf_file_name)));
        PtySession session(fresh.path(), testing_support::program_path());
        const struct termios before = session.settings();
        sign_in(session);
        if (c.at_password) {
            to_password(session);
        } else {
            to_key_wait(session, "");
        }
        if (std::string_view(c.keys).empty()) {
            session.send_signal(c.signal_number);
        } else {
            session.type(c.keys);
        }
        const auto exit = session.wait_for_exit();
        ASSERT_TRUE(exit.has_value());
        EXPECT_EQ(exit->signal, c.signal_number);
        EXPECT_EQ(session.settings().c_lflag, before.c_lflag);
        EXPECT_TRUE(session.output_after_last_found().ends_with(kResetColours))
            << session.output_after_last_found();
    }
}

}  // namespace

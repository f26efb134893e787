// Signals on a pseudo-terminal, at the two places the program changes the
// terminal's mode: the password prompt (echo off) and a key wait (raw, no
// echo).  Whatever ends the program from outside leaves every setting of the
// terminal as it was before (stty -a) and its colours reset; a stop gives the
// terminal back for its time, and a continue takes the program's mode again.

#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <ostream>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "support/library_run.h"
#include "support/pty.h"
#include "support/pty_screens.h"

namespace {

using testing_support::gbk;
using testing_support::LibraryDir;
using testing_support::PtySession;

constexpr std::string_view kColours = "\x1b[94;47m";
constexpr std::string_view kResetColours = "\x1b[0m";
constexpr std::string_view kTitleBack = "\x1b[23;0t";

enum class Place { password, key_wait };

std::string place_name(Place place) { return place == Place::password ? "AtThePassword" : "AtAKeyWait"; }

// The program at `place`, started on a fresh terminal whose settings are
// listed before anything happens.
class AtAPlace {
public:
    explicit AtAPlace(Place place, const std::vector<int>& ignored = {})
        : place_(place), session_(dir_.path(), testing_support::program_path(), {}, ignored) {
        before_ = session_.stty_all();
        original_ = session_.settings();
    }

    // Call through ASSERT_NO_FATAL_FAILURE.
    void go() {
        ASSERT_FALSE(before_.empty()) << "stty -a gave nothing";
        ASSERT_NO_FATAL_FAILURE(testing_support::sign_in_on(session_));
        if (place_ == Place::password) {
            ASSERT_NO_FATAL_FAILURE(testing_support::to_password(session_));
        } else {
            ASSERT_NO_FATAL_FAILURE(testing_support::to_key_wait(session_));
        }
    }

    // The mode the program keeps the terminal in at its place.
    using Mode = bool (*)(const struct termios&);
    Mode mode() const {
        return place_ == Place::password ? testing_support::echo_off : testing_support::waiting_for_key;
    }

    // Leaves the place (a password line, a key) and the program (0 at the
    // main menu); the exit code.
    int finish() {
        if (place_ == Place::password) {
            session_.type("secret\n");
            EXPECT_TRUE(session_.wait_for(gbk("密码错误！"))) << session_.output();
        } else {
            session_.type("x");
            EXPECT_TRUE(session_.wait_for(gbk("请选择需要的项目："))) << session_.output();
            session_.type("0\n");
        }
        EXPECT_TRUE(session_.wait_for(gbk("欢迎进入图书管理系统"))) << session_.output();
        session_.type("0\n");
        const auto exit = session_.wait_for_exit();
        return exit ? exit->exit_code : -1;
    }

    PtySession& session() { return session_; }
    const std::string& stty_before() const { return before_; }
    const struct termios& original() const { return original_; }

private:
    Place place_;
    LibraryDir dir_;
    PtySession session_;
    std::string before_;
    struct termios original_ {};
};

class SignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
            GTEST_SKIP() << "POSIX signals and terminals only";
        }
    }
};

// --- Signals that end the program --------------------------------------------

struct Ending {
    const char* name;
    int signal_number;
    const char* keys;  // typed at the terminal to raise it; empty: sent by kill
    bool fault = false;  // one the sanitizers catch for themselves
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }
void PrintTo(Place place, std::ostream* out) { *out << place_name(place); }

const Ending kEnding[] = {
    {"Hangup", SIGHUP, ""},          {"CtrlC", SIGINT, "\x03"},       {"CtrlBackslash", SIGQUIT, "\x1c"},
    {"Terminate", SIGTERM, ""},      {"User1", SIGUSR1, ""},          {"User2", SIGUSR2, ""},
    {"Alarm", SIGALRM, ""},          {"BrokenPipe", SIGPIPE, ""},     {"CpuLimit", SIGXCPU, ""},
    {"VirtualAlarm", SIGVTALRM, ""}, {"Profiling", SIGPROF, ""},      {"Io", SIGIO, ""},
    {"Power", SIGPWR, ""},           {"BadSystemCall", SIGSYS, ""},   {"Trap", SIGTRAP, ""},
    {"StackFault", SIGSTKFLT, ""},
    // The faults, sent from outside: the same resets, then the default action.
    {"Segfault", SIGSEGV, "", true},       {"BusError", SIGBUS, "", true},
    {"FloatingPoint", SIGFPE, "", true},   {"IllegalInstruction", SIGILL, "", true},
};

class EndingSignalTest : public SignalTest, public ::testing::WithParamInterface<std::tuple<Ending, Place>> {};

TEST_P(EndingSignalTest, LeavesTheTerminalAsItWasAndEndsByTheSignal) {
    const auto& [ending, place] = GetParam();
#ifdef LIBRARY_SANITIZE
    if (ending.fault) GTEST_SKIP() << "the sanitizers handle the faults themselves";
#endif
    AtAPlace program(place);
    ASSERT_NO_FATAL_FAILURE(program.go());
    if (std::string_view(ending.keys).empty()) {
        program.session().send_signal(ending.signal_number);
    } else {
        program.session().type(ending.keys);
    }
    const auto exit = program.session().wait_for_exit();
    ASSERT_TRUE(exit.has_value()) << "still running";
    EXPECT_EQ(exit->signal, ending.signal_number);
    EXPECT_EQ(program.session().stty_all(), program.stty_before());
    EXPECT_TRUE(program.session().output_after_last_found().ends_with(std::string(kResetColours) +
                                                                       std::string(kTitleBack)))
        << program.session().output_after_last_found();
}

INSTANTIATE_TEST_SUITE_P(EverySignal, EndingSignalTest,
                         ::testing::Combine(::testing::ValuesIn(kEnding),
                                            ::testing::Values(Place::password, Place::key_wait)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    place_name(std::get<1>(info.param));
                         });

// --- Stops and continues -----------------------------------------------------

class StopTest : public SignalTest, public ::testing::WithParamInterface<Place> {};

// Ctrl-Z: the terminal as it was for the time of the stop, the program's
// mode and colours again once continued; a second Ctrl-Z as the first.
TEST_P(StopTest, CtrlZGivesTheTerminalBackUntilContinued) {
    AtAPlace program(GetParam());
    ASSERT_NO_FATAL_FAILURE(program.go());
    PtySession& session = program.session();
    for (const int stop : {1, 2}) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        session.type("\x1a");
        ASSERT_TRUE(session.wait_until_stopped(true));
        EXPECT_EQ(session.stty_all(), program.stty_before());
        EXPECT_TRUE(session.wait_for(std::string(kResetColours) + std::string(kTitleBack)))
            << session.output_after_last_found();
        session.send_signal(SIGCONT);
        ASSERT_TRUE(session.wait_until_stopped(false));
        EXPECT_TRUE(session.wait_for_settings(program.mode()));
        EXPECT_TRUE(session.wait_for(std::string(kColours) + "\x1b[22;0t\x1b]0;"));
    }
    EXPECT_EQ(program.finish(), 0);
    EXPECT_EQ(session.output().find("secret"), std::string::npos);  // no echo after the stop either
    EXPECT_EQ(session.stty_all(), program.stty_before());
}

// A stop the program cannot see coming (SIGSTOP), during which the shell
// sets the terminal its own way: the continue still takes the program's mode.
TEST_P(StopTest, ContinueTakesTheModeAgainAfterAStopFromOutside) {
    AtAPlace program(GetParam());
    ASSERT_NO_FATAL_FAILURE(program.go());
    PtySession& session = program.session();
    session.send_signal(SIGSTOP);
    ASSERT_TRUE(session.wait_until_stopped(true));
    session.set_settings(program.original());
    ASSERT_TRUE(testing_support::cooked(session.settings()));
    session.send_signal(SIGCONT);
    ASSERT_TRUE(session.wait_until_stopped(false));
    EXPECT_TRUE(session.wait_for_settings(program.mode()));
    EXPECT_EQ(program.finish(), 0);
    EXPECT_EQ(session.stty_all(), program.stty_before());
}

INSTANTIATE_TEST_SUITE_P(BothPlaces, StopTest, ::testing::Values(Place::password, Place::key_wait),
                         [](const auto& info) { return place_name(info.param); });

// --- A signal that is ignored ------------------------------------------------

// SIGXFSZ would end the program in the middle of a save; ignored, a write
// past the file size limit fails as a write instead (console_limits_test).
TEST_F(SignalTest, FileSizeSignalIsIgnored) {
    AtAPlace program(Place::key_wait);
    ASSERT_NO_FATAL_FAILURE(program.go());
    program.session().send_signal(SIGXFSZ);
    EXPECT_FALSE(program.session().wait_for_exit(300).has_value()) << "ended by SIGXFSZ";
    EXPECT_TRUE(program.mode()(program.session().settings()));
    EXPECT_EQ(program.finish(), 0);
    EXPECT_EQ(program.session().stty_all(), program.stty_before());
}

// Started with SIGHUP ignored (nohup), the program keeps it ignored and
// runs on after a hangup.
TEST_F(SignalTest, HangupIgnoredAtTheStartStaysIgnored) {
    AtAPlace program(Place::key_wait, {SIGHUP});
    ASSERT_NO_FATAL_FAILURE(program.go());
    program.session().send_signal(SIGHUP);
    EXPECT_FALSE(program.session().wait_for_exit(300).has_value()) << "ended by SIGHUP";
    EXPECT_TRUE(program.mode()(program.session().settings()));
    EXPECT_EQ(program.finish(), 0);
    EXPECT_EQ(program.session().stty_all(), program.stty_before());
}

}  // namespace

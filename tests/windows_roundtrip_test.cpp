// The data files move between the Linux and the Windows build unchanged.
// One library's life is split into sessions; each session is run by either
// build in the same directory, and every mix must show the same screens and
// leave the same file bytes as the Linux build alone.  A library.conf made by
// either build's library-passwd opens the other build's cancellation.
//
// Needs the Windows build: `make test-windows` sets LIBRARY_PROGRAM,
// LIBRARY_PASSWD_PROGRAM and LIBRARY_RUNNER for it (the Linux build is the one
// built beside the tests).
#include "support/library_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testing_support::gbk;
using testing_support::LibraryDir;
using Session = testing_support::Run;

const char* const kDataFiles[] = {"num.txt", "bookdate.txt", "usernum.txt", "userdate.txt"};

const char* windows_runner() {
    const char* runner = std::getenv("LIBRARY_RUNNER");
    return runner != nullptr && runner[0] != '\0' ? runner : nullptr;
}

enum class Build { linux_build, windows_build };

// Runs one of the builds in `dir`.  The Linux build is started without the
// runner, which the support code takes from the environment.
class Builds {
public:
    Builds() {
        if (const char* runner = windows_runner()) runner_ = runner;
    }

    Session library(Build build, const LibraryDir& dir, std::string_view utf8_script) const {
        if (build == Build::windows_build) return dir.run(gbk(utf8_script));
        const WithoutRunner native(runner_);
        return dir.run_program(LIBRARY_PROGRAM, gbk(utf8_script), {}, 60);
    }

    Session passwd(Build build, const LibraryDir& dir, const std::string& script) const {
        if (build == Build::windows_build) return dir.run_passwd(script);
        const WithoutRunner native(runner_);
        return dir.run_program(LIBRARY_PASSWD_PROGRAM, script, {}, 120);
    }

private:
    class WithoutRunner {
    public:
        explicit WithoutRunner(const std::string& runner) : runner_(runner) {
            unsetenv("LIBRARY_RUNNER");
        }
        ~WithoutRunner() { setenv("LIBRARY_RUNNER", runner_.c_str(), 1); }
        WithoutRunner(const WithoutRunner&) = delete;
        WithoutRunner& operator=(const WithoutRunner&) = delete;

    private:
        const std::string& runner_;
    };

    std::string runner_;
};

// What a session leaves: its screens, its exit code and the data files.
struct Outcome {
    std::string output;
    int exit_code = -1;
    std::map<std::string, std::string> files;
};

Outcome outcome(const Session& run, const LibraryDir& dir) {
    Outcome result{run.output, run.exit_code, {}};
    for (const char* name : kDataFiles) result.files[name] = dir.read(name).value_or("(missing)");
    return result;
}

// A reader registers and enters two books with Chinese texts and a price
// that no binary fraction holds exactly (0.1); the next sessions borrow, list, return and
// register a second reader, each ending at an exit choice or the end of the
// input.
constexpr std::string_view kSessions[] = {
    "2\nli\n李雷\n三年二班\n20230001\n1\nli\n"
    "1\n2\nB1\n三国演义\n罗贯中\n人民文学\n1999.01.01\n35.5\nY\n"
    "B2\n红楼梦\n曹雪芹\n作家出版社\n2005.10.01\n0.1\nN\n5\n0\n"
    "2\n1\nB1\nY\n0\n0\n",
    "1\nli\n1\n5\n1\nB1\nN\n0\n3\n1\n1\n3\n2\n1\nB2\nY\n2\nB1\n0\n0\n",
    "2\nwang\n王芳\n一年一班\n20230002\n1\nwang\n3\n1\n1\n4\n1\nli\n3\n1\n1\n3\n1\n5\n0\n",
};

TEST(WindowsRoundTrip, DataFilesCarryOverBothWaysByteForByte) {
    if (windows_runner() == nullptr) GTEST_SKIP() << "needs the Windows build (make test-windows)";
    const Builds builds;
    constexpr Build L = Build::linux_build;
    constexpr Build W = Build::windows_build;

    std::vector<Outcome> expected;
    {
        const LibraryDir dir;
        for (const std::string_view session : kSessions) {
            expected.push_back(outcome(builds.library(L, dir, session), dir));
        }
    }
    // The reference itself did what the sessions say.
    EXPECT_NE(expected[0].output.find(gbk("借阅成功！")), std::string::npos);
    EXPECT_NE(expected[1].output.find(gbk("还书成功！")), std::string::npos);
    EXPECT_NE(expected[2].output.find(gbk("王芳\t一年一班\t20230002\twang")), std::string::npos);
    EXPECT_EQ(expected[2].files["usernum.txt"], std::string("\x02\0\0\0", 4));

    for (const std::vector<Build>& order : {std::vector<Build>{W, L, W}, std::vector<Build>{L, W, L}}) {
        const LibraryDir dir;
        for (std::size_t i = 0; i < std::size(kSessions); ++i) {
            SCOPED_TRACE("session " + std::to_string(i + 1) + " run by the " +
                         (order[i] == W ? "Windows" : "Linux") + " build");
            const Outcome got = outcome(builds.library(order[i], dir, kSessions[i]), dir);
            EXPECT_EQ(got.exit_code, expected[i].exit_code);
            EXPECT_TRUE(got.output == expected[i].output) << testing_support::utf8(got.output);
            for (const char* name : kDataFiles) {
                EXPECT_TRUE(got.files.at(name) == expected[i].files.at(name)) << name;
            }
        }
    }
}

TEST(WindowsRoundTrip, PasswordSetOnOneSystemCancelsOnTheOther) {
    if (windows_runner() == nullptr) GTEST_SKIP() << "needs the Windows build (make test-windows)";
    const Builds builds;
    struct Case {
        Build setter;
        Build user;
    };
    const std::string cancel = "1\nli\n3\n2\nsecret7\ny\n0\n";
    for (const Case c : {Case{Build::linux_build, Build::windows_build},
                         Case{Build::windows_build, Build::linux_build}}) {
        SCOPED_TRACE(c.setter == Build::linux_build ? "set on Linux" : "set on Windows");
        const LibraryDir dir;
        ASSERT_EQ(builds.library(c.user, dir, kSessions[0]).exit_code, 0);
        ASSERT_EQ(builds.passwd(c.setter, dir, "secret7\nsecret7\n").exit_code, 0);

        const Session wrong = builds.library(c.user, dir, "1\nli\n3\n2\nsecret8\n0\n");
        EXPECT_NE(wrong.text().find("密码错误！"), std::string::npos) << wrong.text();
        EXPECT_EQ(dir.read("usernum.txt"), std::string("\x01\0\0\0", 4));

        const Session right = builds.library(c.user, dir, cancel);
        EXPECT_NE(right.text().find("注销成功！请重新登陆！"), std::string::npos) << right.text();
        EXPECT_EQ(dir.read("usernum.txt"), std::string("\0\0\0\0", 4));
    }
}

}  // namespace

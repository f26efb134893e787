// One copy per data directory: while the program runs, a second copy
// started in the same directory says so in one line, touches no data file
// and ends with exit code 0; once the first has ended, a copy runs normally.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "../fuzz/records.h"
#include "../fuzz/session.h"
#include "support/library_run.h"
#include "support/running_copy.h"

using testing_support::gbk;
using testing_support::LibraryDir;
using testing_support::RunningCopy;

namespace {

struct Stamp {
    ino_t inode;
    off_t size;
    bool operator==(const Stamp&) const = default;
};

std::vector<std::optional<Stamp>> stamps(const std::filesystem::path& directory) {
    std::vector<std::optional<Stamp>> all;
    for (const char* name : session::data_files) {
        struct stat status {};
        if (::stat((directory / name).c_str(), &status) == 0) {
            all.push_back(Stamp{status.st_ino, status.st_size});
        } else {
            all.push_back(std::nullopt);
        }
    }
    return all;
}

std::string sign_in_menu() { return gbk("        0.退出           \n"); }

TEST(SecondCopy, RefusedWhileTheFirstRunsWithoutTouchingAnyFile) {
    const LibraryDir dir;
    const records::Library& library = records::sample_library();
    dir.write("num.txt", library.num);
    dir.write("bookdate.txt", library.bookdate);
    dir.write("usernum.txt", library.usernum);
    dir.write("userdate.txt", library.userdate);
    RunningCopy first(dir.path());
    ASSERT_TRUE(first.wait_for(sign_in_menu()));

    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner == nullptr || runner[0] == '\0') {
        // The lock is really held: nobody else can take it now.
        const int probe = ::open((dir.path() / "library.lock").c_str(), O_RDWR);
        ASSERT_GE(probe, 0);
        EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        ::close(probe);
    }

    const auto before = stamps(dir.path());
    // A session that would save at once if it ran.
    const testing_support::Run second = dir.run("1\nli\n1\n2\nX1\nt\na\np\nd\n1\nN\n0\n0\n");
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.output, gbk("系统正在运行中，请勿重复打开！\n"));
    EXPECT_TRUE(stamps(dir.path()) == before) << "a data file was replaced";
    for (const char* name : session::data_files) EXPECT_FALSE(dir.exists(std::string(name) + ".tmp"));
    EXPECT_TRUE(dir.read("bookdate.txt") == library.bookdate);

    // The first copy goes on and saves; then a new copy runs normally.
    EXPECT_EQ(first.finish("1\nli\n1\n2\nX1\nt\na\np\nd\n1\nN\n0\n0\n"), 0);
    EXPECT_EQ(dir.read("bookdate.txt")->size(), 280U * 8);
    const testing_support::Run third = dir.run("1\nli\n1\n5\n0\n0\n");
    EXPECT_EQ(third.exit_code, 0);
    EXPECT_NE(third.text().find("欢迎进入图书管理系统!"), std::string::npos);
}

TEST(SecondCopy, RefusedBeforeReadingAnything) {
    // An empty directory: the first copy is at its sign-in menu, having
    // found no files; a second copy says nothing about files and creates none.
    const LibraryDir dir;
    RunningCopy first(dir.path());
    ASSERT_TRUE(first.wait_for(sign_in_menu()));
    const testing_support::Run second = dir.run("2\nli a b c\n1\nli\n0\n");
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.output, gbk("系统正在运行中，请勿重复打开！\n"));
    for (const char* name : session::data_files) EXPECT_FALSE(dir.exists(name)) << name;
    EXPECT_EQ(first.finish("0\n"), 0);
}

}  // namespace

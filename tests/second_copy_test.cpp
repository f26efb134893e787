// One copy per data directory: while the program runs, a second copy
// started in the same directory says so in one line, touches no data file
// and ends with exit code 0; once the first has ended, a copy runs normally.
// A lock that cannot be used for any other reason (not a regular file, no
// permission) stops the program the same way, with a line of its own.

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
#include <fstream>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/records.h"
#include "support/session.h"
#include "support/library_run.h"
#include "support/pty.h"
#include "support/running_copy.h"
#include "support/scratch.h"

using testing_support::gbk;
using testing_support::Entry;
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
    EXPECT_EQ(session::leftovers(dir.path()), std::vector<std::string>{});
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

class UnusableLock : public testing::TestWithParam<Entry> {};

TEST_P(UnusableLock, EndsAtOnceTouchingNothing) {
    const Entry planted = GetParam();
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "links, FIFOs and accounts of a POSIX system";
    }
    if (testing_support::needs_other_account(planted) && !testing_support::runs_as_other_account()) {
        GTEST_SKIP() << testing_support::kNeedsRoot;
    }
    const testing_support::Scratch scratch;
    const LibraryDir dir(scratch.path());
    scratch.hand_over(dir.path());
    const records::Library& library = records::sample_library();
    const std::string_view bytes[] = {library.num, library.bookdate, library.usernum, library.userdate};
    for (std::size_t i = 0; i < 4; ++i) {
        dir.write(session::data_files[i], bytes[i]);
        scratch.hand_over(dir.path() / session::data_files[i]);
    }
    testing_support::plant(planted, dir.path() / "library.lock", scratch, "someone else's\n");
    const testing_support::Tree around = testing_support::snapshot(scratch.path(), dir.path());
    const testing_support::Tree before = testing_support::snapshot(dir.path());

    // A session that would save at once if it ran.
    const testing_support::Run run = scratch.run(dir, "1\nli\n2\n1\nB2\nY\n0\n0\n", 5);
    EXPECT_FALSE(run.timed_out) << "still running after 5 s";
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.output == gbk("无法使用锁文件 library.lock，程序不能运行！\n"))
        << "it wrote " << run.output.size() << " bytes, beginning:\n" << run.text().substr(0, 300);
    EXPECT_EQ(testing_support::differences(before, testing_support::snapshot(dir.path())), "") << "in the folder";
    EXPECT_EQ(testing_support::differences(around, testing_support::snapshot(scratch.path(), dir.path())), "")
        << "outside the folder";
}

INSTANTIATE_TEST_SUITE_P(Entries, UnusableLock,
                         testing::Values(Entry::directory, Entry::link_to_file, Entry::dangling_link,
                                         Entry::link_to_directory, Entry::link_to_dev_zero, Entry::fifo,
                                         Entry::locked_out_file, Entry::unreadable_file),
                         [](const testing::TestParamInfo<Entry>& info) {
                             return std::string(testing_support::entry_name(info.param));
                         });


// Each refusal names who holds the lock: a library-data that waits for a
// key at its end (--wait) holds it, exclusively for an import and shared
// for an export, and the program and a second library-data say so, not
// that the program runs.
TEST(LockHolder, EachRefusalNamesWhoHoldsTheLock) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "a POSIX terminal holds library-data at its end";
    }
    const LibraryDir dir;
    dir.write("books.csv", "编号,书名\r\nB1,数据结构\r\n");
    for (const std::string command : {"import books books.csv", "export books"}) {
        SCOPED_TRACE(command);
        const std::filesystem::path script = dir.path() / "holder";
        std::ofstream(script) << "#!/bin/sh\nexec " << testing_support::data_program_path() << " " << command
                              << " --wait\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        testing_support::PtySession holder(dir.path(), script.string());
        ASSERT_TRUE(holder.wait_for(gbk("按任意键结束"))) << holder.output();

        const testing_support::Run program = dir.run("0\n");
        EXPECT_EQ(program.exit_code, 0);
        EXPECT_EQ(program.text(), "library-data 正在使用这个文件夹（导入或导出），请等它结束后再打开！\n");
        const testing_support::Run second = dir.run_data({"import", "books", "books.csv"});
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_EQ(testing_support::utf8(second.errors), "另一个 library-data 正在使用这个文件夹。请等它结束，再导入。\n");

        holder.type("x");
        const auto exit = holder.wait_for_exit();
        ASSERT_TRUE(exit.has_value());
        EXPECT_EQ(exit->exit_code, 0);
        std::filesystem::remove(script);
    }
    // Once it has ended the lock file is as the program leaves it, and the
    // program runs.
    EXPECT_TRUE(dir.read("library.lock") == "");
    EXPECT_NE(dir.run("0\n").text().find("登录系统"), std::string::npos);

    // And while the program runs, library-data names the program.
    RunningCopy first(dir.path());
    ASSERT_TRUE(first.wait_for(sign_in_menu()));
    const testing_support::Run refused = dir.run_data({"import", "books", "books.csv"});
    EXPECT_EQ(testing_support::utf8(refused.errors), "图书管理程序正在使用这个文件夹。请先退出图书管理程序，再导入。\n");
    EXPECT_EQ(first.finish("0\n"), 0);
}

// Started with standard output (or input, or error) closed, the program
// must not hand that descriptor to the first file it opens: the dialogue
// would be written into library.lock.  They are opened on the null device.
TEST(ClosedDescriptors, TheDialogueNeverLandsInAFileOfTheFolder) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "POSIX descriptors";
    }
    const records::Library& library = records::sample_library();
    for (const char* closing : {"1>&-", "2>&- 1>&-", "0<&-"}) {
        SCOPED_TRACE(closing);
        const LibraryDir dir;
        dir.write("num.txt", library.num);
        dir.write("bookdate.txt", library.bookdate);
        dir.write("usernum.txt", library.usernum);
        dir.write("userdate.txt", library.userdate);
        const testing_support::Run run = dir.run_program(
            "/bin/sh", "1\nli\n0\n0\n", {}, 20, {"-c", std::string("exec \"$0\" ") + closing, testing_support::program_path()});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(dir.read("library.lock") == "") << *dir.read("library.lock");
        EXPECT_TRUE(dir.read("userdate.txt") == library.userdate);
        EXPECT_EQ(session::leftovers(dir.path()), std::vector<std::string>{});
    }
}

}  // namespace

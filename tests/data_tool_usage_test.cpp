// library-data's command line: wrong usage is exit status 2 with a line
// saying what is wrong, and touches nothing; --help, --version and --wait;
// messages in the terminal's character set.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/data_tool.h"
#include "support/library_run.h"
#include "support/pty.h"
#include "support/screens.h"

namespace {

using testing_support::folder_contents;
using testing_support::LibraryDir;
using testing_support::Session;
using testing_support::utf8;

// Runs the built library-data tool and checks its exit status, its two output streams and the
// folder it ran in. Each test makes its own LibraryDir, so the tests share no data and can run in
// any order. Plain runs go through run_data, which hands back a finished Session; the test that
// needs a terminal drives a PtySession step by step. The Misuse rows feed the parameterised
// WrongUsage test, and the Usage tests cover what a row cannot express, such as input, locale and
// key presses.
struct Misuse {
    std::vector<std::string> arguments;
    // The first line of the error text, without its line end; the test adds that and the usage
    // hint.
    std::string said;
};

class WrongUsage : public testing::TestWithParam<Misuse> {};

TEST_P(WrongUsage, IsExitStatusTwoWithWhatIsWrong) {
    const LibraryDir dir;
    const Session run = dir.run_data(GetParam().arguments);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, "");
    // The whole stream is compared, so a second complaint or a missing line end fails too. For
    // {"check", "now"} it must be 多余的参数“now”, a line end, the usage hint and a last line end.
    EXPECT_EQ(utf8(run.errors), GetParam().said + "\n用法见 library-data --help\n");
    EXPECT_TRUE(folder_contents(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, WrongUsage,
    testing::Values(
        Misuse{{}, "缺少命令：export、import、check、config、backups、restore 或 backup"},
        Misuse{{"list"}, "不认识的命令“list”：命令是 export、import、check、config、backups、restore 或 backup"},
        Misuse{{"export"}, "缺少要导出的内容：books、readers 或 loans"},
        Misuse{{"export", "users"}, "不认识的“users”：能导出的是 books、readers 或 loans"},
        Misuse{{"export", "books", "--encoding", "latin1"}, "--encoding 的值“latin1”不对：导出可用 utf-8 或 gbk"},
        Misuse{{"export", "books", "--encoding=auto"}, "--encoding 的值“auto”不对：导出可用 utf-8 或 gbk"},
        Misuse{{"export", "books", "--encoding"}, "选项 --encoding 后面缺少值"},
        Misuse{{"export", "books", "--output"}, "选项 --output 后面缺少值"},
        Misuse{{"export", "books", "--dry-run"}, "选项 --dry-run 只能用于 import 和 restore"},
        Misuse{{"export", "books", "extra"}, "多余的参数“extra”"},
        Misuse{{"export", "books", "--open"}, "选项 --open 要和 --output 一起用"},
        Misuse{{"export", "books", "--format", "ods"}, "--format 的值“ods”不对：可用 xlsx 或 csv"},
        Misuse{{"export", "books", "--format", "xlsx", "--encoding", "gbk"},
               "选项 --encoding 只用于 CSV：工作簿（xlsx）总是用 Unicode 保存文字"},
        Misuse{{"export", "loans", "--encoding=utf-8", "--output", "借阅.XLSX"},
               "选项 --encoding 只用于 CSV：工作簿（xlsx）总是用 Unicode 保存文字"},
        Misuse{{"import", "books", "a.csv", "--format", "csv"}, "选项 --format 只能用于 export"},
        Misuse{{"import", "readers"}, "缺少要导入的文件（在 Windows 上，可以把 CSV 文件拖到“导入”快捷方式上）"},
        Misuse{{"import", "loans", "x.csv"},
               "借阅记录不能导入：借书和还书请在图书管理程序中办理；能导入的是 books 或 readers"},
        Misuse{{"import", "books", "a.csv", "--encoding", "latin1"},
               "--encoding 的值“latin1”不对：导入可用 auto、utf-8 或 gbk"},
        Misuse{{"import", "books", "a.csv", "--output", "x"}, "选项 --output 只能用于 export"},
        Misuse{{"import", "books", "a.csv", "b.csv"}, "多余的参数“b.csv”"},
        Misuse{{"check", "now"}, "多余的参数“now”"},
        Misuse{{"check", "--fast"}, "不认识的选项“--fast”"},
        Misuse{{"check", "--encoding", "gbk"}, "选项 --encoding 只能用于 export 和 import"},
        Misuse{{"check", "--wait=yes"}, "选项 --wait 不带值"}));

TEST(Usage, HelpListsEveryCommandWithExamples) {
    const LibraryDir dir;
    for (const char* option : {"--help", "-h"}) {
        // "export" alone is a mistake, a row above shows, so this also checks that asking for help
        // wins over the missing table name.
        const Session run = dir.run_data({"export", option});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.errors, "");
        const std::string help = utf8(run.output);
        for (const char* text : {"export books", "export readers", "export loans", "import books", "import readers",
                                 "  check", "例子：", "library-data export books --output 图书.csv",
                                 "library-data import readers 名单.csv --dry-run", "--wait", "--open"}) {
            EXPECT_NE(help.find(text), std::string::npos) << text;
        }
    }
    const Session version = dir.run_data({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // Just the prefix is compared, so a new version number does not break the test.
    EXPECT_TRUE(version.output.starts_with("library-data ")) << version.output;
    EXPECT_TRUE(folder_contents(dir.path()).empty());
}

TEST(Usage, WaitReturnsAtOnceWhenNoTerminalIsThereToPressAKey) {
    const LibraryDir dir;
    // A fresh start's folder: both tables empty, so check finds it sound.
    dir.write("num.txt", std::string(4, '\0'));
    // Four zero bytes are a 32-bit count of 0.
    dir.write("usernum.txt", std::string(4, '\0'));
    // Here --wait stands before the command, and the input is not a terminal. The empty output
    // below shows that no key prompt was printed.
    const Session run = dir.run_data({"--wait", "check"}, "x\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");
    const Session wrong = dir.run_data({"import", "books", "--wait"});
    EXPECT_EQ(wrong.exit_code, 2);
}

// The import shortcuts run `import TABLE --wait` with the dropped file last:
// opened without one, they say what to do instead of the usage line.  The
// same without --wait is a mistake on a command line, told as one.
TEST(Usage, AnImportShortcutOpenedWithoutAFileSaysToDropOne) {
    const LibraryDir dir;
    for (const char* table : {"readers", "books"}) {
        const Session run = dir.run_data({"import", table, "--wait"});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(utf8(run.errors), "请把 CSV 文件拖到这个图标上。\n");
    }
    EXPECT_TRUE(folder_contents(dir.path()).empty());
}

// On a terminal, as in the window of a shortcut, the message waits for a key.
TEST(Usage, WithoutAFileTheMessageWaitsForAKeyOnATerminal) {
    // A non-empty LIBRARY_RUNNER means the program is started through another one; unset and empty
    // both let the test go on.
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "POSIX terminals only";
    }
    const LibraryDir dir;
    testing_support::PtySession session(
        dir.path(), {testing_support::data_program_path(), "import", "readers", "--wait"});
    ASSERT_TRUE(session.wait_for(testing_support::gbk("请把 CSV 文件拖到这个图标上。"))) << session.output();
    ASSERT_TRUE(session.wait_for(testing_support::gbk("按任意键结束……"))) << session.output();
    // No value means the program is still running. This has to come before the key is typed, since
    // an exit after it would not show that the program had waited.
    EXPECT_FALSE(session.wait_for_exit(500).has_value());
    // No line end follows, so the program must react to the single key.
    session.type("x");
    const auto exit = session.wait_for_exit();
    // Stops the test here if there was no exit, because the next line reads through the optional.
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->exit_code, 2);
}

TEST(Usage, OptionsEndAtADoubleHyphen) {
    const LibraryDir dir;
    // Before the double hyphen, --roster.csv would be an unknown option and give status 2, like
    // --fast in the table. After it, it is a file name, and the missing file gives status 1.
    const Session run = dir.run_data({"import", "readers", "--", "--roster.csv"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(utf8(run.errors).starts_with("找不到文件 --roster.csv。\n")) << utf8(run.errors);
}

TEST(Usage, AUtf8LocaleGetsUtf8Messages) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "the Windows build writes GBK to a pipe whatever the Unix locale";
    }
    const LibraryDir dir;
    const Session run = dir.run_data({"list"}, {}, {{"LC_ALL", "C.UTF-8"}});
    // The bytes are compared as they came, without utf8(), because the encoding itself is what is
    // tested.
    EXPECT_EQ(run.errors, "不认识的命令“list”：命令是 export、import、check、config、backups、restore 或 backup\n用法见 library-data --help\n");
}

}  // namespace

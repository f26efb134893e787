// library-data check on data folders: sound ones say nothing, each kind of
// damage is one line naming file, record and field, what the dialogue
// itself makes in normal use is only a note, and check never writes.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/data_tool.h"
#include "support/library_run.h"
#include "support/running_copy.h"
#include "support/screens.h"

namespace {

using testing_support::Book;
using testing_support::folder_contents;
using testing_support::gbk;
using testing_support::le32;
using testing_support::LibraryDir;
using testing_support::Reader;
using testing_support::Session;
using testing_support::utf8;

const Book kB1{"B1", "数据结构", "严蔚敏", "清华大学出版社", "1997.04.01", 35, 3, 2};
const Book kB2{"B2", "算法", "某人", "某社", "2001", 20, 1, 1};
// li holds a book since deleted from the catalogue: not a fault.
const Book kDeleted{"B7", "旧书", "某人", "某社", "1990", 5, 1, 1};
const Reader kLi{"li", "李雷", "三年二班", "2024001", {kB1, kDeleted}, 2};
const Reader kHan{"han", "韩梅梅", "三年二班", "2024002"};

void sound_folder(const LibraryDir& dir) {
    testing_support::write_catalogue(dir, {kB1, kB2});
    testing_support::write_readers(dir, {kLi, kHan});
}

Session check(const LibraryDir& dir) {
    const auto before = folder_contents(dir.path());
    Session run = dir.run_data({"check"});
    EXPECT_EQ(folder_contents(dir.path()), before) << "check wrote something";
    EXPECT_EQ(run.errors, "");
    return run;
}

TEST(Check, SaysNothingOfSoundFolders) {
    const LibraryDir empty;
    const Session nothing = check(empty);
    EXPECT_EQ(nothing.exit_code, 0);
    EXPECT_EQ(nothing.output, "");

    const LibraryDir dir;
    sound_folder(dir);
    // A book whose current stock is above its total, as returns can make it.
    testing_support::write_catalogue(dir, {kB1, {"B2", "算法", "某人", "某社", "2001", 20, 1, 4}});
    const Session sound = check(dir);
    EXPECT_EQ(sound.exit_code, 0);
    EXPECT_EQ(sound.output, "");

    // And a folder the program itself wrote, with one table only.
    const LibraryDir used;
    EXPECT_EQ(used.run(gbk("2\nli 李雷 三年二班 2024001\n0\n")).exit_code, 0);
    ASSERT_TRUE(used.exists("userdate.txt"));
    EXPECT_EQ(check(used).output, "");
}

struct Damage {
    const char* name;
    std::function<void(const LibraryDir&)> damage;
    std::vector<std::string> lines;
    int exit_code = 1;
};

std::string readers_with(const std::function<void(std::string&)>& change) {
    std::string bytes = reader_record(kLi);
    change(bytes);
    return bytes + reader_record(kHan);
}

class CheckFinds : public testing::TestWithParam<Damage> {};

TEST_P(CheckFinds, OneLinePerFindingNamingFileRecordAndField) {
    const LibraryDir dir;
    sound_folder(dir);
    GetParam().damage(dir);
    const Session run = check(dir);
    std::string expected;
    for (const std::string& line : GetParam().lines) expected += line + "\n";
    EXPECT_EQ(utf8(run.output), expected);
    EXPECT_EQ(run.exit_code, GetParam().exit_code);
}

const std::string kUnreadable = "：存在，但不是可以读取的普通文件（可能是链接、文件夹，或没有读取权限），程序不会读它，也不会保存这个表";

INSTANTIATE_TEST_SUITE_P(
    Folders, CheckFinds,
    testing::Values(
        Damage{"ShortCountFile", [](const LibraryDir& dir) { dir.write("num.txt", std::string("\x02\0\0", 3)); },
               {"num.txt：有 3 个字节，应当正好是 4 个字节",
                "bookdate.txt：有 560 个字节，但 num.txt 记着 0 本图书，应当正好是 0 个字节"}},
        Damage{"CountOutOfRange", [](const LibraryDir& dir) { dir.write("usernum.txt", le32(51)); },
               {"usernum.txt：记的数量是 51，应在 0 到 50 之间"}},
        Damage{"CountFileMissingBesideItsRecords",
               [](const LibraryDir& dir) { std::filesystem::remove(dir.path() / "num.txt"); },
               {"num.txt：文件不存在，但 bookdate.txt 存在，程序会把这个表当作空的"}},
        Damage{"RecordFileShorterThanItsCount",
               [](const LibraryDir& dir) { dir.write("bookdate.txt", book_record(kB1) + book_record(kB2).substr(0, 140)); },
               {"bookdate.txt：有 420 个字节，但 num.txt 记着 2 本图书，应当正好是 560 个字节"}},
        Damage{"RecordFileMissingThoughCounted",
               [](const LibraryDir& dir) { std::filesystem::remove(dir.path() / "userdate.txt"); },
               {"userdate.txt：文件不存在，但 usernum.txt 记着 2 位读者，它们都会是空的"}},
        // 51 whole records: the table gets a slot for each, as a larger
        // setting would have written it.
        Damage{"RecordFileLongerThanAFullTable",
               [](const LibraryDir& dir) { dir.write("bookdate.txt", std::string(280 * 51, '\0')); },
               {"bookdate.txt：有 14280 个字节，但 num.txt 记着 2 本图书，应当正好是 560 个字节",
                "bookdate.txt，第 1 本图书，“编号”：是空的，这本书无法查到",
                "bookdate.txt，第 2 本图书，“编号”：是空的，这本书无法查到"}},
        // A setting that is no whole number in range is one finding; the
        // table keeps the size it has without it.
        Damage{"SettingThatIsNoNumberInRange",
               [](const LibraryDir& dir) { dir.write("library.conf", "max_books = 2000\nmax_readers = 三千\n"); },
               {"library.conf：max_readers 的值“三千”不是 50 到 10000 之间的整数，程序按默认值 50 算"}},
        Damage{"SettingFileThatCannotBeRead",
               [](const LibraryDir& dir) { std::filesystem::create_directory(dir.path() / "library.conf"); },
               {"library.conf：存在，但不是可以读取的普通文件（可能是链接、文件夹，或没有读取权限），"
                "程序不会读它，所有设置都按默认值"}},
        Damage{"SettingOutOfRange",
               [](const LibraryDir& dir) { dir.write("library.conf", "keep_backups = 366\n"); },
               {"library.conf：keep_backups 的值“366”不是 0 到 365 之间的整数，程序按默认值 30 算"}},
        // The count is measured against the capacity in force: the setting.
        Damage{"CountAboveTheSetting",
               [](const LibraryDir& dir) {
                   dir.write("library.conf", "max_books = 60\n");
                   dir.write("num.txt", le32(61));
               },
               {"num.txt：记的数量是 61，应在 0 到 60 之间"}},
        Damage{"TextWithoutNul",
               [](const LibraryDir& dir) {
                   std::string record = book_record(kB2);
                   record.replace(50, 50, std::string(50, 'x'));
                   testing_support::write_catalogue(dir, {book_record(kB1), record}, 2);
               },
               {"bookdate.txt，第 2 本图书（编号 B2），“书名”：没有结束用的 NUL 字节，占满了整个位置"}},
        Damage{"LoanTextWithoutNul",
               [](const LibraryDir& dir) {
                   dir.write("userdate.txt", readers_with([](std::string& li) { li.replace(80 + 280 + 100, 50, std::string(50, 'a')); }));
               },
               {"userdate.txt，第 1 位读者（用户名 li）的第 2 条借阅（编号 B7），“作者”：没有结束用的 NUL 字节，占满了整个位置"}},
        Damage{"UsernamesThatRepeat", [](const LibraryDir& dir) { testing_support::write_readers(dir, {kLi, kHan, kHan}); },
               {"userdate.txt，第 3 位读者（用户名 han），“用户名”：与第 2 位读者的用户名相同，这一位无法登录"}},
        Damage{"EmptyKeys",
               [](const LibraryDir& dir) {
                   testing_support::write_catalogue(dir, {{"", "无号", "a", "p", "d", 1, 1, 1}});
                   testing_support::write_readers(dir, {{"", "无名", "c", "n"}});
               },
               {"bookdate.txt，第 1 本图书，“编号”：是空的，这本书无法查到",
                "userdate.txt，第 1 位读者，“用户名”：是空的，这位读者无法登录"}},
        Damage{"StockBelowZero",
               [](const LibraryDir& dir) { testing_support::write_catalogue(dir, {kB1, {"B2", "算法", "某人", "某社", "2001", 20, -2, -1}}); },
               {"bookdate.txt，第 2 本图书（编号 B2），“总库存”：是 -2，不能小于 0",
                "bookdate.txt，第 2 本图书（编号 B2），“当前库存”：是 -1，不能小于 0"}},
        Damage{"LoanCountOutOfRange",
               [](const LibraryDir& dir) { dir.write("userdate.txt", readers_with([](std::string& li) { li.replace(5680, 4, le32(21)); })); },
               {"userdate.txt，第 1 位读者（用户名 li），“借阅数量”：是 21，应在 0 到 20 之间"}},
        Damage{"LoanEntryPastTheCount",
               [](const LibraryDir& dir) {
                   dir.write("userdate.txt", readers_with([](std::string& li) { li.replace(80 + 4 * 280 + 270, 1, "\x01"); }));
               },
               {"userdate.txt，第 1 位读者（用户名 li）的第 5 条借阅：借阅数量只有 2，这一条却不是空的"}},
        Damage{"LeftoversOfAnInterruptedSave",
               [](const LibraryDir& dir) {
                   dir.write("bookdate.txt.Ab3xY9.tmp", book_record(kB1));
                   dir.write("library.commit.tmp", "");
               },
               {"bookdate.txt.Ab3xY9.tmp：一次被中断的保存留下的临时文件，下次启动图书管理程序时会自动完成或撤销那次保存并删除它",
                "library.commit.tmp：一次被中断的保存留下的提交记录，下次启动图书管理程序时会自动完成或撤销那次保存并删除它"}},
        Damage{"DataFileThatIsADirectory",
               [](const LibraryDir& dir) {
                   std::filesystem::remove(dir.path() / "bookdate.txt");
                   std::filesystem::create_directory(dir.path() / "bookdate.txt");
               },
               {"bookdate.txt" + kUnreadable}},
        Damage{"LockThatCannotBeTaken",
               [](const LibraryDir& dir) { std::filesystem::create_directory(dir.path() / "library.lock"); },
               {"library.lock：无法打开或锁定（可能是文件夹、链接，或没有权限），图书管理程序将无法在这里启动"}},
        // What the dialogue makes in normal use: notes, exit status 0.
        Damage{"BookNumbersThatRepeat",
               [](const LibraryDir& dir) { testing_support::write_catalogue(dir, {kB1, kB2, kB1}); },
               {"注意：bookdate.txt，第 3 本图书（编号 B1），“编号”：与第 1 本图书的编号相同（修改图书时可能出现），查询时只会找到第一本"},
               0},
        Damage{"TextThatIsNotGbk",
               [](const LibraryDir& dir) {
                   std::string han = reader_record(kHan);
                   han.replace(20, 3, "\xFF\xFE\0", 3);
                   dir.write("userdate.txt", reader_record(kLi) + han);
               },
               {"注意：userdate.txt，第 2 位读者（用户名 han），“姓名”：含有不是 GBK 编码的字节，显示出来会是乱码"},
               0}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST(CheckBesideTheProgram, SaysTheProgramRunsAndCountsNoneOfItsTemporaries) {
    const LibraryDir dir;
    sound_folder(dir);
    testing_support::RunningCopy program(dir.path());
    ASSERT_TRUE(program.wait_for(gbk("        0.退出           \n")));
    // As the running program's save would have it for a moment.
    dir.write("userdate.txt.Qw12Er.tmp", reader_record(kHan));
    const Session run = check(dir);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(utf8(run.output),
              "注意：图书管理程序正在这个文件夹中运行，检查的是此刻磁盘上的文件，它正在使用的临时文件不算问题\n");
    EXPECT_EQ(program.finish("0\n"), 0);
}

}  // namespace

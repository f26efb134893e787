// library-data check on data folders: sound ones say nothing; damage is
// told as a summary, then each kind of it once, its records counted and
// named by place and key, with a line of advice; what the dialogue itself
// makes in normal use is only a note; and check never writes.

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

// Book fields run number, title, author, publisher, date, a further number, then total stock and
// current stock. The StockBelowZero case shows the last two: -2 and -1 come out as the total and
// the current stock.
const Book kB1{"B1", "数据结构", "严蔚敏", "清华大学出版社", "1997.04.01", 35, 3, 2};
const Book kB2{"B2", "算法", "某人", "某社", "2001", 20, 1, 1};
// li holds a book since deleted from the catalogue: not a fault.
const Book kDeleted{"B7", "旧书", "某人", "某社", "1990", 5, 1, 1};
// The closing 2 is the stored loan count and matches the two loans listed. Cases that dirty a
// later slot rely on it: the third and fifth entries count as unused only because the count stays
// 2.
const Reader kLi{"li", "李雷", "三年二班", "2024001", {kB1, kDeleted}, 2};
const Reader kHan{"han", "韩梅梅", "三年二班", "2024002"};

// Baseline for the damage cases: two books and two readers with matching count files. A case then
// overwrites only what it wants broken, so the rest of the folder adds no findings of its own.
// Keep both tables at two records, because many expected lines quote that count or a 560-byte
// catalogue.
void sound_folder(const LibraryDir& dir) {
    testing_support::write_catalogue(dir, {kB1, kB2});
    testing_support::write_readers(dir, {kLi, kHan});
}

// Every run in this suite goes through here, so the read-only promise is tested for sound, damaged
// and in-use folders alike. The exit code is left to the caller, because it differs between faults
// and notes.
Session check(const LibraryDir& dir) {
    const auto before = folder_contents(dir.path());
    Session run = dir.run_data({"check"});
    EXPECT_EQ(folder_contents(dir.path()), before) << "check wrote something";
    // Findings belong in the normal output. Nothing may appear here even when the folder is
    // damaged.
    EXPECT_EQ(run.errors, "");
    return run;
}

TEST(Check, AFolderWithoutDataFilesIsSaidToBeNoneAndAFreshOneIsSound) {
    const LibraryDir empty;
    const Session nothing = check(empty);
    EXPECT_EQ(nothing.exit_code, 1);
    // The folder's full path, as the system writes it.
    EXPECT_TRUE(utf8(nothing.output).starts_with("这里没有图书管理程序的数据文件："));
    // Only the last path component is compared, so the test does not depend on how the system
    // spells the leading directories.
    EXPECT_TRUE(utf8(nothing.output).ends_with(empty.path().filename().string() + "\n")) << utf8(nothing.output);
    // What the program leaves at its first start with nobody registered.
    const LibraryDir fresh;
    // Four zero bytes are a count of 0, which agrees with the empty record file written next. The
    // catalogue files are both absent, and that pair must pass as sound too: a missing count file
    // is a fault only beside its record file.
    fresh.write("usernum.txt", std::string(4, '\0'));
    fresh.write("userdate.txt", "");
    const Session sound = check(fresh);
    EXPECT_EQ(sound.exit_code, 0);
    EXPECT_EQ(sound.output, "");
}

TEST(Check, SaysNothingOfSoundFolders) {

    const LibraryDir dir;
    sound_folder(dir);
    // A book whose current stock is above its total, as returns can make it.
    testing_support::write_catalogue(dir, {kB1, {"B2", "算法", "某人", "某社", "2001", 20, 1, 4}});
    // The second catalogue replaced the first one while the readers stayed, so the only oddity
    // left is B2 with 4 copies in stock against a total of 1.
    const Session sound = check(dir);
    EXPECT_EQ(sound.exit_code, 0);
    EXPECT_EQ(sound.output, "");

    // Full tables: 50 books, 50 readers holding 20 loans each.
    const LibraryDir full;
    std::vector<Book> books;
    // Numbers B0 to B49 are all different, so no repeat note can appear, and 50 is the default
    // capacity. A limit test that is off by one would report this table.
    for (int i = 0; i < 50; ++i) books.push_back({"B" + std::to_string(i), "书", "某人", "某社", "2001", 1, 20, 0});
    // Copies of B0 to B19 fill all 20 loan slots of each reader. With a loan count of 20 there is
    // no unused slot left, so this also tests the upper end of the loan range.
    const std::vector<Book> twenty(books.begin(), books.begin() + 20);
    std::vector<Reader> readers;
    for (int i = 0; i < 50; ++i) readers.push_back({"r" + std::to_string(i), "名", "班", "1", twenty, 20});
    testing_support::write_catalogue(full, books);
    testing_support::write_readers(full, readers);
    const Session full_tables = check(full);
    EXPECT_EQ(full_tables.exit_code, 0);
    EXPECT_EQ(utf8(full_tables.output), "");

    // And a folder the program itself wrote, with one table only.
    const LibraryDir used;
    // Registers one reader through the dialogue and leaves with 0. The files are then the
    // program's own output and not built by the test helpers, which would show a disagreement
    // between the two layouts.
    EXPECT_EQ(used.run(gbk("2\nli 李雷 三年二班 2024001\n0\n")).exit_code, 0);
    // Without this stop, a registration that saved nothing would leave the next check looking at
    // the wrong kind of folder.
    ASSERT_TRUE(used.exists("userdate.txt"));
    EXPECT_EQ(check(used).output, "");
}

// One row of the table below. The name becomes part of the test name, so it must be unique and
// hold only letters, digits or underscores. The lines are the complete expected output in order,
// without their newlines. The exit code defaults to 1, and rows that yield only notes set it to 0.
struct Damage {
    const char* name;
    std::function<void(const LibraryDir&)> damage;
    std::vector<std::string> lines;
    int exit_code = 1;
};

// Builds a two-reader file in which only li's raw bytes are altered. The change must keep the
// record's length: han's record would otherwise shift, and the file would no longer fit the count
// of 2 left by the sound folder.
std::string readers_with(const std::function<void(std::string&)>& change) {
    // This helper has no using-declaration above. It is found through the namespace of its
    // argument's type, and book_record is found the same way.
    std::string bytes = reader_record(kLi);
    change(bytes);
    return bytes + reader_record(kHan);
}

class CheckFinds : public testing::TestWithParam<Damage> {};

// The sound folder is written first, since the damage edits or removes files it expects to be
// there. The whole output is compared, so an extra finding fails a case just as a missing one
// does.
TEST_P(CheckFinds, ASummaryThenEachKindOnceWithItsAdvice) {
    const LibraryDir dir;
    sound_folder(dir);
    GetParam().damage(dir);
    const Session run = check(dir);
    std::string expected;
    for (const std::string& line : GetParam().lines) expected += line + "\n";
    EXPECT_EQ(utf8(run.output), expected);
    EXPECT_EQ(run.exit_code, GetParam().exit_code);
}

// Follows a data file's name. The unreadable setting file has its own wording, because there the
// consequence is default settings and not a table that goes unsaved.
const std::string kUnreadable = "：存在，但不是可以读取的普通文件（可能是链接、文件夹，或没有读取权限），程序不会读它，也不会保存这个表";
// Shared by faults in the files themselves: wrong lengths, bad counts and missing files. Faults
// inside single records use the advice texts below or one of their own.
const std::string kDamaged = "  建议：数据文件已损坏：请先不要启动图书管理程序，从备份恢复数据文件，或请人帮忙";
const std::string kRestore = "  建议：请从备份恢复数据文件，或请人帮忙";
const std::string kEmptyRecords = "  建议：这些多半是空的记录：请从备份恢复数据文件，或请人帮忙删除它们";
const std::string kSettingAdvice = "  建议：用 library-data config 重新设置它，或在 library.conf 中改正这一行";

INSTANTIATE_TEST_SUITE_P(
    Folders, CheckFinds,
    testing::Values(
        Damage{"ShortCountFile", [](const LibraryDir& dir) { dir.write("num.txt", std::string("\x02\0\0", 3)); },
               {"发现 2 类问题：num.txt 已损坏；bookdate.txt 的长度不对。",
                "num.txt：有 3 个字节，应当正好是 4 个字节", kDamaged,
                "bookdate.txt：有 560 个字节，但 num.txt 记着 0 本图书，应当正好是 0 个字节", kDamaged}},
        Damage{"CountOutOfRange", [](const LibraryDir& dir) { dir.write("usernum.txt", le32(51)); },
               {"发现 1 类问题：usernum.txt 记的数量不对。", "usernum.txt：记的数量是 51，应在 0 到 50 之间", kDamaged}},
        Damage{"CountFileMissingBesideItsRecords",
               [](const LibraryDir& dir) { std::filesystem::remove(dir.path() / "num.txt"); },
               {"发现 1 类问题：num.txt 不见了。", "num.txt：文件不存在，但 bookdate.txt 存在，程序会把这个表当作空的",
                kDamaged}},
        // The cut record is checked as far as it goes: its number is empty.
        Damage{"RecordFileShorterThanItsCount",
               [](const LibraryDir& dir) {
                   // One whole record of 280 bytes plus 140 bytes of the next makes 420, against 2
                   // x 280 = 560 expected. The cut falls inside the author field, which starts at
                   // byte 100, so the empty number at the front is still there to be found.
                   dir.write("bookdate.txt", book_record(kB1) + book_record(Book{"", "算法", "某人", "某社", "2001", 20, 1, 1}).substr(0, 140));
               },
               {"发现 2 类问题：bookdate.txt 的长度不对；图书的编号是空的。",
                "bookdate.txt：有 420 个字节，但 num.txt 记着 2 本图书，应当正好是 560 个字节", kDamaged,
                "第 2 本图书：编号是空的，无法查到", kEmptyRecords}},
        Damage{"RecordFileMissingThoughCounted",
               [](const LibraryDir& dir) { std::filesystem::remove(dir.path() / "userdate.txt"); },
               {"发现 1 类问题：userdate.txt 不见了。", "userdate.txt：文件不存在，但 usernum.txt 记着 2 位读者，它们都会是空的",
                kDamaged}},
        // 51 whole records: the table gets a slot for each, as a larger
        // setting would have written it.
        Damage{"RecordFileLongerThanAFullTable",
               [](const LibraryDir& dir) { dir.write("bookdate.txt", std::string(280 * 51, '\0')); },
               {"发现 2 类问题：bookdate.txt 的长度不对；图书的编号是空的。",
                "bookdate.txt：有 14280 个字节，但 num.txt 记着 2 本图书，应当正好是 560 个字节", kDamaged,
                "第 1 到第 2 本图书：编号是空的，无法查到（共 2 本）", kEmptyRecords}},
        // A setting that is no whole number in range is one finding; the
        // table keeps the size it has without it.
        Damage{"SettingThatIsNoNumberInRange",
               [](const LibraryDir& dir) { dir.write("library.conf", "max_books = 2000\nmax_readers = 三千\n"); },
               {"发现 1 类问题：设置 max_readers 的值不对。",
                "library.conf：max_readers 的值“三千”不是 50 到 10000 之间的整数，程序按默认值 50 算", kSettingAdvice}},
        Damage{"SettingFileThatCannotBeRead",
               [](const LibraryDir& dir) { std::filesystem::create_directory(dir.path() / "library.conf"); },
               {"发现 1 类问题：library.conf 无法读取。",
                "library.conf：存在，但不是可以读取的普通文件（可能是链接、文件夹，或没有读取权限），"
                "程序不会读它，所有设置都按默认值",
                "  建议：把它换成普通的设置文件（或删掉它），再运行 library-passwd 设置管理员密码"}},
        Damage{"SettingOutOfRange",
               [](const LibraryDir& dir) { dir.write("library.conf", "keep_backups = 366\n"); },
               {"发现 1 类问题：设置 keep_backups 的值不对。",
                "library.conf：keep_backups 的值“366”不是 0 到 365 之间的整数，程序按默认值 30 算", kSettingAdvice}},
        // The count is measured against the capacity in force: the setting.
        Damage{"CountAboveTheSetting",
               [](const LibraryDir& dir) {
                   // 60 lies above the default of 50, so the range 0 to 60 in the message proves
                   // that the setting was read.
                   dir.write("library.conf", "max_books = 60\n");
                   // 61 is the first value past the limit. The record file still holds 560 bytes,
                   // yet no length finding is expected: a count out of range is not used to judge
                   // the length.
                   dir.write("num.txt", le32(61));
               },
               {"发现 1 类问题：num.txt 记的数量不对。", "num.txt：记的数量是 61，应在 0 到 60 之间", kDamaged}},
        Damage{"TextWithoutNul",
               [](const LibraryDir& dir) {
                   // The title occupies bytes 50 to 99 of a book record. Filling all 50 with x
                   // leaves no terminating zero, while the neighbouring fields stay intact.
                   std::string record = book_record(kB2);
                   record.replace(50, 50, std::string(50, 'x'));
                   // The raw form of the helper takes ready-made records, and the count is passed
                   // separately. A damaged record can therefore be stored under a correct count.
                   testing_support::write_catalogue(dir, {book_record(kB1), record}, 2);
               },
               {"发现 1 类问题：图书的书名没有正常结束。",
                "第 2 本图书（编号 B2）：书名没有正常结束，占满了它的位置（文件可能已损坏）",
                "  建议：在图书管理程序中修改这些图书，重新输入书名"}},
        Damage{"LoanTextWithoutNul",
               [](const LibraryDir& dir) {
                   // Loans have the layout of book records. The offset skips 80 bytes of reader
                   // fields and the first 280-byte loan, then 100 bytes to the author: 460 in all,
                   // inside the loan of B7.
                   dir.write("userdate.txt", readers_with([](std::string& li) { li.replace(80 + 280 + 100, 50, std::string(50, 'a')); }));
               },
               {"发现 1 类问题：借阅记录的作者没有正常结束。",
                "第 1 位读者（用户名 li）的第 2 条借阅（编号 B7）：作者没有正常结束，占满了它的位置（文件可能已损坏）",
                "  建议：还书后重新借阅，借阅记录就会换成图书现在的内容"}},
        Damage{"UsernamesThatRepeat", [](const LibraryDir& dir) { testing_support::write_readers(dir, {kLi, kHan, kHan}); },
               {"发现 1 类问题：有用户名相同的读者。", "第 3 位读者（用户名 han）：用户名与第 2 位读者的相同，这一位无法登录",
                "  建议：请人帮忙删除多出来的读者记录，或让这位读者用新的用户名重新注册"}},
        Damage{"EmptyKeys",
               [](const LibraryDir& dir) {
                   // Only the key is empty and the other fields are filled in, so a record counts
                   // as faulty by its key alone. The same goes for the reader below.
                   testing_support::write_catalogue(dir, {{"", "无号", "a", "p", "d", 1, 1, 1}});
                   testing_support::write_readers(dir, {{"", "无名", "c", "n"}});
               },
               {"发现 2 类问题：图书的编号是空的；读者的用户名是空的。", "第 1 本图书：编号是空的，无法查到", kEmptyRecords,
                "第 1 位读者：用户名是空的，无法登录", kEmptyRecords}},
        // Many records with one fault: one line, their places as runs.
        Damage{"ManyEmptyUsernames",
               [](const LibraryDir& dir) {
                   std::vector<Reader> readers = {kLi, kHan};
                   // Fills places 3 to 50 with identical empty readers. They are expected as empty
                   // usernames only, so empty keys must not be reported as repeats of one another
                   // as well.
                   readers.resize(50, Reader{"", "", "", ""});
                   // Index 5 is the sixth reader. Giving it a name splits the run into 3 to 5 and
                   // 7 to 50, that is 3 + 44 = 47 records, which tests both the grouping and the
                   // total.
                   readers[5].username = "x";
                   testing_support::write_readers(dir, readers);
               },
               {"发现 1 类问题：读者的用户名是空的。", "第 3 到第 5、第 7 到第 50 位读者：用户名是空的，无法登录（共 47 位）",
                kEmptyRecords}},
        Damage{"StockBelowZero",
               [](const LibraryDir& dir) { testing_support::write_catalogue(dir, {kB1, {"B2", "算法", "某人", "某社", "2001", 20, -2, -1}}); },
               {"发现 2 类问题：图书的总库存小于 0；图书的当前库存小于 0。", "第 2 本图书（编号 B2）：总库存是 -2，不能小于 0",
                "  建议：在图书管理程序中修改这些图书，重新输入总库存", "第 2 本图书（编号 B2）：当前库存是 -1，不能小于 0",
                "  建议：在图书管理程序中修改这些图书，重新输入当前库存"}},
        Damage{"LoanCountOutOfRange",
               [](const LibraryDir& dir) { dir.write("userdate.txt", readers_with([](std::string& li) { li.replace(5680, 4, le32(21)); })); },
               {"发现 1 类问题：读者的借阅数量不对。", "第 1 位读者（用户名 li）：借阅数量是 21，应在 0 到 20 之间", kRestore}},
        Damage{"LoanEntryPastTheCount",
               [](const LibraryDir& dir) {
                   // Four loans of 280 bytes are skipped, so byte 270 of the fifth entry is
                   // changed. A single nonzero byte late in an entry must be enough, even though
                   // its number is still empty.
                   dir.write("userdate.txt", readers_with([](std::string& li) { li.replace(80 + 4 * 280 + 270, 1, "\x01"); }));
               },
               {"发现 1 类问题：有多出来的借阅记录。", "第 1 位读者（用户名 li）的第 5 条借阅：借阅数量只有 2，这一条却不是空的",
                kRestore}},
        // The first entry past the count, right after the last one in use.
        Damage{"FirstUnusedLoanEntryNotEmpty",
               [](const LibraryDir& dir) {
                   // Offset 80 + 560 + 279 is the very last byte of the third entry. A scan that
                   // starts one entry late or stops one byte early would miss it.
                   dir.write("userdate.txt", readers_with([](std::string& li) { li.replace(80 + 2 * 280 + 279, 1, "\x01"); }));
               },
               {"发现 1 类问题：有多出来的借阅记录。", "第 1 位读者（用户名 li）的第 3 条借阅：借阅数量只有 2，这一条却不是空的",
                kRestore}},
        Damage{"LeftoversOfAnInterruptedSave",
               [](const LibraryDir& dir) {
                   // Two leftovers with different name patterns, one with a random middle part and
                   // one without, must be gathered into a single finding that counts 2 files.
                   dir.write("bookdate.txt.Ab3xY9.tmp", book_record(kB1));
                   dir.write("library.commit.tmp", "");
               },
               {"发现 1 类问题：上次保存被中断。",
                "bookdate.txt.Ab3xY9.tmp、library.commit.tmp：一次被中断的保存留下的文件（共 2 个文件）",
                "  建议：不用处理：下次启动图书管理程序时，会自动完成或撤销那次保存，并删除这些文件"}},
        Damage{"TemporaryOfTheSettingFile",
               [](const LibraryDir& dir) { dir.write("library.conf.Qw12Er.tmp", "admin_password = x\n"); },
               {"发现 1 类问题：设置管理员密码时留下了临时文件。",
                "library.conf.Qw12Er.tmp：设置管理员密码（library-passwd）被中断时留下的临时文件",
                "  建议：确认此刻没有人在设置管理员密码后，可以删除这些文件"}},
        Damage{"DataFileThatIsADirectory",
               [](const LibraryDir& dir) {
                   // The regular file has to go first, because a directory cannot be created under
                   // a name already taken by a file. The count file still says 2, but the table is
                   // reported only as unreadable, not as missing or short.
                   std::filesystem::remove(dir.path() / "bookdate.txt");
                   std::filesystem::create_directory(dir.path() / "bookdate.txt");
               },
               {"发现 1 类问题：有数据文件无法读取。", "bookdate.txt" + kUnreadable,
                "  建议：把它换回普通的数据文件（例如从备份恢复），或请管理电脑的人检查权限"}},
        Damage{"LockThatCannotBeTaken",
               [](const LibraryDir& dir) { std::filesystem::create_directory(dir.path() / "library.lock"); },
               {"发现 1 类问题：library.lock 无法使用。",
                "library.lock：无法打开或锁定（可能是文件夹、链接，或没有权限），图书管理程序将无法在这里启动",
                "  建议：把 library.lock 删掉（程序会重新创建它），或请管理电脑的人检查它的权限"}},
        // What the dialogue makes in normal use: notes, exit status 0.
        Damage{"BookNumbersThatRepeat",
               [](const LibraryDir& dir) { testing_support::write_catalogue(dir, {kB1, kB2, kB1}); },
               {"没有发现问题，有 1 条提示：有编号相同的图书。",
                "注意：第 3 本图书（编号 B1）：编号与第 1 本图书的相同（修改图书时可能出现），查询时只会找到第一本",
                "  建议：在图书管理程序中修改后面那本书的编号，两本书就都能查到"},
               0},
        Damage{"TextThatIsNotGbk",
               [](const LibraryDir& dir) {
                   std::string han = reader_record(kHan);
                   // The name starts at byte 20, after the 20-byte username. FF cannot begin a GBK
                   // character, and the zero ends the name right after the two bad bytes. The
                   // explicit length of 3 is needed, since a plain literal would be taken only up
                   // to that zero.
                   han.replace(20, 3, "\xFF\xFE\0", 3);
                   dir.write("userdate.txt", reader_record(kLi) + han);
               },
               {"没有发现问题，有 1 条提示：读者的姓名含有乱码。",
                "注意：第 2 位读者（用户名 han）：姓名含有无法识别的字符，显示出来会是乱码", kRestore},
               0},
        // A fault and a note: the summary counts the fault, then the note.
        Damage{"AFaultAndANote",
               [](const LibraryDir& dir) { testing_support::write_catalogue(dir, {kB1, kB1, {"B3", "书", "", "", "", 1, -1, 0}}); },
               {"发现 1 类问题：图书的总库存小于 0。另有 1 条提示。", "第 3 本图书（编号 B3）：总库存是 -1，不能小于 0",
                "  建议：在图书管理程序中修改这些图书，重新输入总库存",
                "注意：第 2 本图书（编号 B1）：编号与第 1 本图书的相同（修改图书时可能出现），查询时只会找到第一本",
                "  建议：在图书管理程序中修改后面那本书的编号，两本书就都能查到"}}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST(CheckBesideTheProgram, SaysTheProgramRunsAndCountsNoneOfItsTemporaries) {
    const LibraryDir dir;
    sound_folder(dir);
    // Declared after the folder, so the running copy is destroyed before the directory it works
    // in.
    testing_support::RunningCopy program(dir.path());
    // The menu must be up before the temporary is written. Startup clears leftovers of an
    // interrupted save, so a file written earlier could be gone before the check sees it.
    ASSERT_TRUE(program.wait_for(gbk("        0.退出           \n")));
    // As the running program's save would have it for a moment.
    dir.write("userdate.txt.Qw12Er.tmp", reader_record(kHan));
    // With no program running, a name of this kind would be reported as an interrupted save with
    // exit status 1. Here the program waits at its menu, so the before-and-after comparison still
    // holds.
    const Session run = check(dir);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(utf8(run.output), "没有发现问题，有 1 条提示：图书管理程序正在运行。\n"
                                "注意：图书管理程序正在这个文件夹中运行，检查的是此刻磁盘上的文件，它正在使用的临时文件不算问题\n"
                                "  建议：要检查完整的结果，请先退出图书管理程序，再检查一次\n");
    // Leaves through the menu, which shows that the check did not disturb the running copy.
    EXPECT_EQ(program.finish("0\n"), 0);
}

}  // namespace

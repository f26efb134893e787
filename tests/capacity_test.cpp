// The tables' capacity: the max_books and max_readers settings of
// library.conf raise it, a record file holding more keeps its records, a
// full table is refused at the capacity in force; library-data config lists
// and saves the settings, and import fills up to the capacity.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/data_tool.h"
#include "support/library_run.h"
#include "support/screens.h"

namespace {

using testing_support::Book;
using testing_support::book_record;
using testing_support::csv_rows;
using testing_support::folder_contents;
using testing_support::kBookRecord;
using testing_support::kReaderRecord;
using testing_support::le32;
using testing_support::LibraryDir;
using testing_support::Reader;
using testing_support::reader_records;
using testing_support::Session;
using testing_support::utf8;

// The numbers C0, C1 and so on are distinct, and none equals NEW1 or NEW2, so a later entry of
// those two can fail for want of room but not as a duplicate.
std::vector<Book> numbered_books(int count) {
    std::vector<Book> made;
    for (int i = 0; i < count; ++i) made.push_back(Book{"C" + std::to_string(i), "T", "A", "P", "D", 1});
    return made;
}

// The result depends on the count alone, so a test can call this again to build the records it
// expects to find. The names u0, u1 and so on clash with none of the new0, new1 and so on that the
// tests register or import.
std::vector<Reader> numbered_readers(int count) {
    std::vector<Reader> made;
    for (int i = 0; i < count; ++i) made.push_back(Reader{"u" + std::to_string(i), "N", "C", "S"});
    return made;
}

// Two entries at the catalogue menu (the script stops at the number when
// the table is full), then out.
std::string two_entries() {
    // On a full table the first 2 is refused before a number is read, and the menu reads the lines
    // meant for the fields. It refuses NEW1, T, A, P and D; the price 1 then opens the query,
    // which takes N as a book number, finds none and returns to the menu. The next 2 is therefore
    // a menu choice again, and each entry yields its own refusal.
    return testing_support::kRegisterAndSignIn + "1\n2\nNEW1\nT\nA\nP\nD\n1\nN\n2\nNEW2\nT\nA\nP\nD\n1\nN\n0\n0\n";
}

TEST(Capacity, EntriesAndRegistrationsAreRefusedAtTheCapacityInForce) {
    // Where a setting is given and 50 is still the expected count, the value is not valid and the
    // default of 50 applies: "52 books" is not wholly a number, 100001 is above the range and 49
    // below it.
    struct Case {
        const char* conf;
        int books;   // in the folder
        int stored;  // in num.txt after the two entries
    };
    // 51 books stand for a folder a larger setting wrote: without a valid
    // setting its capacity is its 51 records.
    for (const Case c : {Case{"max_books = 52\n", 50, 52}, Case{"max_books = 52\n", 51, 52},
                         Case{"max_books = 1000\n", 50, 52}, Case{"", 50, 50}, Case{"", 51, 51},
                         Case{"max_books = 52 books\n", 50, 50}, Case{"max_books = 100001\n", 50, 50},
                         Case{"max_books = 49\n", 50, 50}}) {
        SCOPED_TRACE(std::string(c.conf) + std::to_string(c.books) + " books");
        const LibraryDir dir;
        // The empty text stands for a folder with no library.conf at all, not for an empty file.
        if (*c.conf != '\0') dir.write("library.conf", c.conf);
        testing_support::write_catalogue(dir, numbered_books(c.books));
        const Session run = testing_support::session(dir, two_entries());
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(dir.read("num.txt"), le32(c.stored));
        // The record file ends with the last stored record. Slots that are free under a larger
        // capacity, such as 1000, take no room in it.
        EXPECT_EQ(dir.read("bookdate.txt").value_or("").size(), static_cast<std::size_t>(c.stored) * kBookRecord);
        // Of the two entries, stored - books went in and the rest were refused. With 51 books and
        // a capacity of 52, one goes in and 2 - (52 - 51) = 1 is refused.
        const int refused = 2 - (c.stored - c.books);
        std::size_t found = 0;
        for (std::size_t at = 0; (at = run.text().find("图书已满，无法录入！", at)) != std::string::npos; ++at) ++found;
        EXPECT_EQ(found, static_cast<std::size_t>(refused));
    }
}

TEST(Capacity, ReaderTableGrowsToItsSettingAndKeepsALargerFileWhole) {
    struct Case {
        const char* conf;
        int readers;
        int stored;  // after two registrations
    };
    // The capacity is the larger of the setting and the records on file. A setting of 50 with 53
    // readers gives 53 and refuses both registrations; 60 with 53 leaves room for both, hence 55.
    for (const Case c : {Case{"admin_password = x\nmax_readers = 51\n", 50, 51}, Case{"", 50, 50},
                         Case{"max_readers = 50\n", 53, 53}, Case{"max_readers = 60\n", 53, 55}}) {
        SCOPED_TRACE(std::string(c.conf) + std::to_string(c.readers) + " readers");
        const LibraryDir dir;
        if (*c.conf != '\0') dir.write("library.conf", c.conf);
        testing_support::write_readers(dir, numbered_readers(c.readers));
        const Session run = testing_support::session(
            dir, testing_support::registration({"new1", "N", "C", "S"}) +
                     testing_support::registration({"new2", "N", "C", "S"}) + "0\n");
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(dir.read("usernum.txt"), le32(c.stored));
        std::vector<Reader> expected = numbered_readers(c.readers);
        // Registrations are stored in the order typed, so a single free slot goes to new1 and new2
        // is the one refused.
        if (c.stored > c.readers) expected.push_back({"new1", "N", "C", "S"});
        if (c.stored > c.readers + 1) expected.push_back({"new2", "N", "C", "S"});
        EXPECT_TRUE(dir.read("userdate.txt") == reader_records(expected));
        // True when at least one of the two was turned away; the number of refusals is not checked
        // here.
        const bool refused = c.stored < c.readers + 2;
        EXPECT_EQ(run.text().find("读者已满，无法注册！") != std::string::npos, refused);
    }
}

// --- library-data config -----------------------------------------------------

TEST(Config, ListsEachSettingInForceWithWhereItComesFrom) {
    const LibraryDir dir;
    // The first line of a repeated key counts, so max_readers is 3000 and not 7. The word "soon"
    // is no integer, which puts keep_backups back to its default.
    dir.write("library.conf", "admin_password = x\nmax_readers = 3000\nkeep_backups = soon\nmax_readers = 7\n");
    testing_support::write_catalogue(dir, numbered_books(51));
    const Session run = dir.run_data({"config"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(utf8(run.output),
              "max_books = 50（默认值），但数据文件里有 51 本图书，程序按 51 算\n"
              "max_readers = 3000（来自 library.conf）\n"
              "keep_backups = 30（默认值：library.conf 里的“soon”不是 0 到 365 之间的整数）\n");
}

TEST(Config, SavesTheValuesKeepingEveryOtherLine) {
    const LibraryDir dir;
    dir.write("library.conf", "# 管理员密码\nadmin_password = x\nmax_books = 100\nother = 1\nmax_books = 7\n");
    testing_support::write_catalogue(dir, numbered_books(60));
    // Values are normalised before saving: the leading zero of 02000 and the blanks around 300
    // must not reach the file.
    const Session run = dir.run_data({"config", "max_books=02000", "max_readers= 300 ", "keep_backups=0"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(utf8(run.errors),
              "已保存 library.conf：max_books = 2000，max_readers = 300，keep_backups = 0。图书管理程序下次启动时生效。\n");
    // The first max_books line is rewritten where it stands and its later duplicate dropped. Keys
    // the file lacked are appended in argument order, and the comment and the unknown key stay.
    EXPECT_EQ(dir.read("library.conf"),
              "# 管理员密码\nadmin_password = x\nmax_books = 2000\nother = 1\nmax_readers = 300\nkeep_backups = 0\n");
    struct stat status {};
    ASSERT_EQ(::stat((dir.path() / "library.conf").c_str(), &status), 0);
    // The mask takes in the special bits as well as the permissions, so the mode must be exactly
    // read and write for the owner.
    EXPECT_EQ(status.st_mode & 07777, 0600U);
}

TEST(Config, RefusesAValueOutOfRangeOrUnderATablesCountAndChangesNothing) {
    // Exit code 1 goes with a known setting whose value is refused, 2 with an argument that is not
    // a known name followed by an equals sign. 55 and 51 lie within the allowed ranges and fail
    // only against the 60 books and 52 readers on file.
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string said;
    };
    const Case cases[] = {
        {{"config", "max_books=55"}, 1, "max_books 不能设为 55：现在已有 60 本图书。没有修改设置。"},
        {{"config", "max_readers=51"}, 1, "max_readers 不能设为 51：现在已有 52 位读者。没有修改设置。"},
        // One bad value keeps the good ones before it out too.
        {{"config", "keep_backups=3", "max_readers=10001"}, 1,
         "max_readers 的值“10001”不对：应是 50 到 10000 之间的整数。没有修改设置。"},
        {{"config", "max_books=2千"}, 1, "max_books 的值“2千”不对：应是 50 到 100000 之间的整数。没有修改设置。"},
        {{"config", "max_books="}, 1, "max_books 的值“”不对：应是 50 到 100000 之间的整数。没有修改设置。"},
        {{"config", "colour=red"}, 2,
         "不认识的设置“colour=red”：可以设置的是 max_books=数量、max_readers=数量 和 keep_backups=天数\n"
         "用法见 library-data --help"},
        {{"config", "max_books"}, 2,
         "不认识的设置“max_books”：可以设置的是 max_books=数量、max_readers=数量 和 keep_backups=天数\n"
         "用法见 library-data --help"},
    };
    for (const Case& c : cases) {
        // In each case the last argument is the one refused, so it names the case.
        SCOPED_TRACE(c.arguments.back());
        const LibraryDir dir;
        dir.write("library.conf", "admin_password = x\nmax_books = 80\n");
        testing_support::write_catalogue(dir, numbered_books(60));
        testing_support::write_readers(dir, numbered_readers(52));
        // Taken after the setup and before the run, so the comparison covers the data files as
        // well as library.conf.
        const auto before = folder_contents(dir.path());
        const Session run = dir.run_data(c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(utf8(run.errors), c.said + "\n");
        EXPECT_EQ(folder_contents(dir.path()), before);
    }
}

TEST(Config, LibraryPasswdKeepsTheCapacityLines) {
    const LibraryDir dir;
    dir.write("library.conf", "max_books = 2000\nmax_readers = 300\n");
    EXPECT_EQ(dir.run_passwd("secret\nsecret\n").exit_code, 0);
    const std::string conf = dir.read("library.conf").value_or("");
    // The new password line follows the existing ones. Only the text up to its equals sign is
    // compared, not the stored value.
    EXPECT_TRUE(conf.starts_with("max_books = 2000\nmax_readers = 300\nadmin_password = ")) << conf;
}

// --- Import up to the capacity ------------------------------------------------

TEST(Capacity, ImportFillsUpToTheCapacityInForceAndRefusesTheWholeFileBeyondIt) {
    const auto roster = [](int rows) {
        std::string csv = "用户名\r\n";
        for (int i = 0; i < rows; ++i) csv += "new" + std::to_string(i) + "\r\n";
        return csv;
    };
    const LibraryDir dir;
    dir.write("library.conf", "max_readers = 60\n");
    testing_support::write_readers(dir, numbered_readers(8));
    dir.write("roster.csv", roster(53));
    const auto before = dir.read("userdate.txt");
    const Session refused = dir.run_data({"import", "readers", "roster.csv"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(utf8(refused.errors),
              "第 54 行：放不下：读者最多 60 位，现有 8 位，还能添加 52 位，文件里有 53 位\n"
              "共有 1 行有问题。没有导入任何内容，数据文件保持原样。\n");
    // The 52 rows that would have fitted are not stored either: count and records stay as they
    // were.
    EXPECT_EQ(dir.read("usernum.txt"), le32(8));
    EXPECT_TRUE(dir.read("userdate.txt") == before);

    // One row fewer fills the table exactly, 8 + 52 = 60, which shows that the limit itself is
    // still allowed.
    dir.write("roster.csv", roster(52));
    const Session filled = dir.run_data({"import", "readers", "roster.csv"});
    EXPECT_EQ(filled.exit_code, 0);
    EXPECT_EQ(utf8(filled.errors), "已导入 52 位读者，读者现在共有 60 位。\n");
    EXPECT_EQ(dir.read("usernum.txt"), le32(60));
    EXPECT_EQ(dir.read("userdate.txt").value_or("").size(), 60 * kReaderRecord);
}

}  // namespace

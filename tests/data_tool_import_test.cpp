// library-data import, run as a teacher would run it on files saved by a
// spreadsheet: the records it adds byte for byte, every refused input with
// the line it names and every file as it was, the dry run that writes
// nothing, export -> import -> export giving the same CSV, and the lock of
// a running program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files/commit_record.h"
#include "support/data_tool.h"
#include "support/library_run.h"
#include "support/running_copy.h"
#include "support/screens.h"

namespace {

using testing_support::Book;
using testing_support::csv_rows;
using testing_support::folder_contents;
using testing_support::gbk;
using testing_support::kByteOrderMark;
using testing_support::last_line;
using testing_support::le32;
using testing_support::LibraryDir;
using testing_support::Reader;
using testing_support::Session;
using testing_support::utf8;

const std::string kNothingImported = "没有导入任何内容，数据文件保持原样。";

// A new book as import makes it (and as the dialogue fills a fresh slot).
std::string new_book(const Book& book) { return book_record(book); }
std::string new_reader(const Reader& reader) { return reader_record(reader); }

Session import(const LibraryDir& dir, const std::string& table, const std::string& csv,
           std::vector<std::string> options = {}) {
    dir.write("import.csv", csv);
    std::vector<std::string> arguments = {"import", table, "import.csv"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return dir.run_data(arguments);
}

TEST(Import, AddsTheReadersOfASpreadsheetsUtf8FileWithAMark) {
    const LibraryDir dir;
    const std::string roster = std::string(kByteOrderMark) + csv_rows({"用户名,姓名,班级,学号", "li,李雷,三年二班,2024001",
                                                                       "han,韩梅梅,三年二班,2024002"});
    const Session run = import(dir, "readers", roster);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(utf8(run.errors), "已导入 2 位读者，读者现在共有 2 位。\n");
    EXPECT_EQ(dir.read("usernum.txt"), le32(2));
    EXPECT_EQ(dir.read("userdate.txt"), new_reader({"li", "李雷", "三年二班", "2024001"}) +
                                            new_reader({"han", "韩梅梅", "三年二班", "2024002"}));
}

TEST(Import, AddsTheBooksOfAGbkFileAfterThoseThereWithTheirBytesKept) {
    const LibraryDir dir;
    // Filler bytes and bytes after the NULs as a file written elsewhere may
    // hold them: an import keeps them as they are.
    const std::string kept = testing_support::book_record({"A1", "旧书", "某人", "某社", "1990", 12, 2, 2}, 7);
    testing_support::write_catalogue(dir, {kept}, 1);
    const std::string list = gbk(csv_rows({"书名,编号,价格,总库存,作者,出版社,出版日期",
                                           "数据结构,B1,35,3,严蔚敏,清华大学出版社,1997.04.01",
                                           "算法导论,B2,128.5,,,机械工业出版社,"}));
    const Session run = import(dir, "books", list);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(utf8(run.errors), "已导入 2 本图书，图书现在共有 3 本。\n");
    EXPECT_EQ(dir.read("num.txt"), le32(3));
    // 总库存 3 without 当前库存: 3 on the shelf; neither: one copy, as entered.
    EXPECT_EQ(dir.read("bookdate.txt"), kept + new_book({"B1", "数据结构", "严蔚敏", "清华大学出版社", "1997.04.01", 35, 3, 3}) +
                                            new_book({"B2", "算法导论", "", "机械工业出版社", "", 128.5, 1, 1}));
}

TEST(Import, TakesQuotedCommasDoubledQuotesBlanksAndTheExportsApostrophes) {
    const LibraryDir dir;
    const std::string list = csv_rows({"编号,书名,作者,出版社,当前库存,总库存", "\"  B1 \",\"Hello, \"\"World\"\"\",'=1+2,''x,7,2",
                                       "'@B2,War and Peace,'-,'plain,,"});
    const Session run = import(dir, "books", list);
    EXPECT_EQ(run.exit_code, 0) << utf8(run.errors);
    // A key loses its outer blanks; a text keeps its blanks; one apostrophe
    // comes off before = + - @ ' only; a 当前库存 above 总库存 stands.
    EXPECT_EQ(dir.read("bookdate.txt"), new_book({"B1", "Hello, \"World\"", "=1+2", "'x", "", 0, 2, 7}) +
                                            new_book({"@B2", "War and Peace", "-", "'plain", "", 0, 1, 1}));
}

TEST(Import, SkipsBlankLinesAndEmptyRowsAndCountsThemInLineNumbers) {
    const LibraryDir dir;
    const std::string roster = "\r\n" + csv_rows({"用户名,姓名", "", "li,李雷", ",", "\"\",\"\"", "bad name,x", ""});
    const Session run = import(dir, "readers", roster);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(utf8(run.errors), "第 7 行，“用户名”：“bad name”中间有空格：图书管理程序里无法输入这样的用户名\n共有 1 "
                                "行有问题。" + kNothingImported + "\n");
    EXPECT_EQ(import(dir, "readers", "\r\n" + csv_rows({"用户名,姓名", "", "li,李雷", ",", ""})).exit_code, 0);
    EXPECT_EQ(dir.read("userdate.txt"), new_reader({"li", "李雷", "", ""}));
}

TEST(Import, RefusesALineBreakInAQuotedCellNamingTheLineItsRowStartsOn) {
    const LibraryDir dir;
    const std::string list = csv_rows({"编号,书名", "B1,一", "B2,\"二\r\n行\"", "B3,三", "B3,四"});
    const Session run = import(dir, "books", list);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(utf8(run.errors), "第 3 行，“书名”：含有换行、制表符之类的控制字符，这里不能有\n"
                                "第 6 行，“编号”：“B3”与第 5 行重复\n"
                                "共有 2 行有问题。" + kNothingImported + "\n");
    EXPECT_TRUE(folder_contents(dir.path()).size() <= 2);  // import.csv and the lock
    EXPECT_FALSE(dir.exists("bookdate.txt"));
}

struct Refusal {
    const char* name;
    const char* table;
    std::string csv;
    std::vector<std::string> options;
    std::vector<std::string> lines;  // what it says, the summary last
};

const Book kThere{"B9", "已有", "某人", "某社", "1999", 9, 1, 1};
const Reader kLi{"li", "李雷", "三年二班", "2024001"};

std::string readers_of(std::size_t count) {
    std::string csv = csv_rows({"用户名"});
    for (std::size_t i = 1; i <= count; ++i) csv += csv_rows({"r" + std::to_string(i)});
    return csv;
}

const std::string kRowsWithProblems1 = "共有 1 行有问题。" + kNothingImported;
const std::string kFileRefused = "文件有误，没有检查其中的数据行。" + kNothingImported;

class ImportRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(ImportRefuses, SaysWhatAndWhereAndChangesNothing) {
    const LibraryDir dir;
    testing_support::write_catalogue(dir, {kThere});
    testing_support::write_readers(dir, {kLi});
    dir.write("library.lock", "");
    dir.write("import.csv", GetParam().csv);
    const auto before = folder_contents(dir.path());
    std::vector<std::string> arguments = {"import", GetParam().table, "import.csv"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    for (const bool dry_run : {false, true}) {
        if (dry_run) arguments.emplace_back("--dry-run");
        const Session run = dir.run_data(arguments);
        EXPECT_EQ(run.exit_code, 1);
        std::string expected;
        for (const std::string& line : GetParam().lines) expected += line + "\n";
        EXPECT_EQ(utf8(run.errors), expected);
        EXPECT_EQ(folder_contents(dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ImportRefuses,
    testing::Values(
        Refusal{"TitleLongerThanItsPlace", "books", csv_rows({"编号,书名", "B1," + std::string("一二三四五六七八九十") + "一二三四五六七八九十一二三四五"}), {},
                {"第 2 行，“书名”：太长：最多 49 个字节（一个汉字占 2 个字节），这里有 50 个字节", kRowsWithProblems1}},
        Refusal{"BookNumberLongerThanTheQueryReads", "books", csv_rows({"编号,书名", "B234567890123456789X,t"}), {},
                {"第 2 行，“编号”：太长：最多 19 个字节（一个汉字占 2 个字节），这里有 20 个字节", kRowsWithProblems1}},
        Refusal{"ReaderFieldLongerThanItsPlace", "readers", csv_rows({"用户名,班级", "wang,一二三四五六七八九十"}), {},
                {"第 2 行，“班级”：太长：最多 19 个字节（一个汉字占 2 个字节），这里有 20 个字节", kRowsWithProblems1}},
        Refusal{"KeyWithABlankInside", "books", csv_rows({"编号,书名", "B 1,t"}), {},
                {"第 2 行，“编号”：“B 1”中间有空格：图书管理程序里无法输入这样的编号", kRowsWithProblems1}},
        Refusal{"ControlCharacter", "readers", csv_rows({"用户名,姓名", "wang,王\t五"}), {},
                {"第 2 行，“姓名”：含有换行、制表符之类的控制字符，这里不能有", kRowsWithProblems1}},
        Refusal{"CharacterGbkCannotHold", "books", csv_rows({"编号,书名", "B1,笑😀"}), {},
                {"第 2 行，“书名”：“?”不能存进数据文件（GBK 里没有这个字），请换成同音字或拼音后再导入", kRowsWithProblems1}},
        Refusal{"NeitherUtf8NorGb18030", "readers", gbk("用户名,姓名\r\nwang,王") + "\xFF\r\n", {},
                {"第 2 行，“姓名”：含有既不是 UTF-8 也不是 GB18030 编码的字节", kRowsWithProblems1}},
        Refusal{"EmptyKey", "readers", csv_rows({"用户名,姓名", "  ,王五"}), {},
                {"第 2 行，“用户名”：不能为空", kRowsWithProblems1}},
        Refusal{"KeyRepeatedInTheFile", "readers", csv_rows({"用户名", "wang", "zhao", "wang"}), {},
                {"第 4 行，“用户名”：“wang”与第 2 行重复", kRowsWithProblems1}},
        Refusal{"KeyAlreadyInTheTable", "books", csv_rows({"编号,书名", "B9,t"}), {},
                {"第 2 行，“编号”：“B9”已经是图书中某本书的编号", kRowsWithProblems1}},
        Refusal{"PriceTheDialogueWouldNotTake", "books", csv_rows({"编号,书名,价格", "B1,t,35元", "B2,t,1e999"}), {},
                {"第 2 行，“价格”：“35元”不是价格：应是一个数，例如 35 或 35.5",
                 "第 3 行，“价格”：“1e999”不是价格：应是一个数，例如 35 或 35.5", "共有 2 行有问题。" + kNothingImported}},
        Refusal{"StockThatIsNoWholeNumber", "books", csv_rows({"编号,书名,总库存,当前库存", "B1,t,-1,'3"}), {},
                {"第 2 行，“总库存”：“-1”不是库存数：应是 0 到 2147483647 之间的整数",
                 "第 2 行，“当前库存”：“'3”不是库存数：应是 0 到 2147483647 之间的整数", kRowsWithProblems1}},
        Refusal{"ReaderWithLoans", "readers", csv_rows({"用户名,借阅数量", "wang,2"}), {},
                {"第 2 行，“借阅数量”：“2”：导入的读者不能带着借阅，借阅数量应为 0 或留空（借书请在图书管理程序中办理）",
                 kRowsWithProblems1}},
        Refusal{"ReaderWithLoansThatAreNoNumber", "readers", csv_rows({"用户名,借阅数量", "wang,两本"}), {},
                {"第 2 行，“借阅数量”：“两本”：导入的读者不能带着借阅，借阅数量应为 0 或留空（借书请在图书管理程序中办理）",
                 kRowsWithProblems1}},
        Refusal{"MoreRowsThanFreePlaces", "readers", readers_of(50), {},
                {"第 51 行：放不下：读者最多 50 位，现有 1 位，还能添加 49 位，文件里有 50 位", kRowsWithProblems1}},
        Refusal{"MoreValuesThanColumnsPastAThousand", "readers", csv_rows({"用户名", "wang" + std::string(1500, ',') + "x"}), {},
                {"第 2 行：这一行有 1501 个值，比表头的 1 列多", kRowsWithProblems1}},
        Refusal{"HeaderOfTooManyColumns", "readers", csv_rows({"用户名" + std::string(1000, ','), "wang"}), {},
                {"第 1 行：表头有 1001 列，太多了；能用的列名有：用户名,姓名,班级,学号,借阅数量", kFileRefused}},
        Refusal{"UnclosedQuote", "books", csv_rows({"编号,书名", "B1,\"t", "B2,u"}), {},
                {"第 2 行：引号没有配对：这一行开始的带引号的内容直到文件末尾都没有结束", kRowsWithProblems1}},
        Refusal{"UnknownColumn", "books", csv_rows({"编号,书名,备注", "B1,t,x"}), {},
                {"第 1 行：表头中的“备注”不是这里能用的列名；能用的列名有：编号,书名,作者,出版社,出版日期,价格,总库存,当前库存",
                 kFileRefused}},
        Refusal{"RepeatedColumn", "readers", csv_rows({"用户名,姓名,姓名", "wang,a,b"}), {},
                {"第 1 行：表头中的“姓名”列出现了不止一次", kFileRefused}},
        Refusal{"MissingRequiredColumn", "books", csv_rows({"编号,作者", "B1,a"}), {},
                {"第 1 行：表头中缺少必需的“书名”列", kFileRefused}},
        Refusal{"ReaderRosterGivenAsBooks", "books", csv_rows({"用户名,姓名", "wang,a"}), {},
                {"第 1 行：表头中的“用户名”不是这里能用的列名；能用的列名有：编号,书名,作者,出版社,出版日期,价格,总库存,当前库存",
                 "第 1 行：表头中的“姓名”不是这里能用的列名；能用的列名有：编号,书名,作者,出版社,出版日期,价格,总库存,当前库存",
                 "第 1 行：表头中缺少必需的“编号”列", "第 1 行：表头中缺少必需的“书名”列", kFileRefused}},
        Refusal{"NoHeader", "readers", "\r\n\r\n", {},
                {"文件里没有表头行：第一行应是各列的名称，例如 用户名,姓名,班级,学号,借阅数量", kFileRefused}},
        Refusal{"WorkbookInsteadOfCsv", "readers", std::string("PK\x03\x04\x14\0\x06\0", 8) + "[Content_Types].xml", {},
                {"这是 Excel 或 WPS 的工作簿文件，不是 CSV 文件。请在 Excel 或 WPS 中用“另存为”，选“CSV UTF-8（逗号分隔）”保存后再导入",
                 kFileRefused}},
        Refusal{"Utf16Text", "readers", std::string("\xFF\xFEu\0s\0", 6), {},
                {"这个文件是 UTF-16 编码的（例如 Excel 的“Unicode 文本”）。请在 Excel 或 WPS 中用“另存为”，"
                 "选“CSV UTF-8（逗号分隔）”保存后再导入",
                 kFileRefused}},
        Refusal{"NotUtf8ThoughSaidToBe", "readers", "用户名\r\nwang\r\n\xD5\xC5\r\n", {"--encoding", "utf-8"},
                {"第 3 行：文件不是有效的 UTF-8 文本（如果它是 GBK 编码的，请加上 --encoding gbk）", kFileRefused}},
        Refusal{"NotGbkThoughSaidToBe", "readers", gbk("用户名,姓名\r\nwang,王") + "\xFF\r\n", {"--encoding", "gbk"},
                {"第 2 行，“姓名”：含有不是 GBK 编码的字节", kRowsWithProblems1}}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A roster a Chinese spreadsheet saved as "CSV": GB18030, whose characters
// outside GBK the data files cannot hold (䶮 in a pair that GBK leaves to
// its users).  On a UTF-8 terminal the refusal
// names the character itself; with it replaced, the roster imports.
TEST(ImportGb18030, NamesTheCharacterGbkLacksAndTakesTheRosterOnceItIsReplaced) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "locales are a POSIX matter, and Wine has no code page 54936 (GB18030)";
    }
    const LibraryDir dir;
    std::string roster = gbk("用户名,姓名,班级\r\n");
    for (int i = 1; i <= 17; ++i) roster += gbk("s" + std::to_string(i) + ",学生,三年二班\r\n");
    const std::string with_yan = roster + gbk("liu,刘") + "\xFE\x9F" + gbk(",三年二班\r\n");
    dir.write("名单.csv", with_yan);
    const Session refused = dir.run_data({"import", "readers", "名单.csv"}, {}, {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.errors, "第 19 行，“姓名”：“䶮”不能存进数据文件（GBK 里没有这个字），请换成同音字或拼音后再导入\n"
                              "共有 1 行有问题。" + kNothingImported + "\n");
    EXPECT_FALSE(dir.exists("userdate.txt"));

    dir.write("名单.csv", roster + gbk("liu,刘岩,三年二班\r\n"));
    const Session taken = dir.run_data({"import", "readers", "名单.csv"}, {}, {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(taken.exit_code, 0) << taken.errors;
    EXPECT_EQ(taken.errors, "已导入 18 位读者，读者现在共有 18 位。\n");
    const std::optional<std::string> records = dir.read("userdate.txt");
    ASSERT_TRUE(records);
    EXPECT_EQ(records->substr(17 * testing_support::kReaderRecord),
              new_reader({"liu", "刘岩", "三年二班", ""}));
}

// A file that breaks a rule on every line is told so twenty times for each
// rule, the rest counted, the rows past the free places once.
TEST(ImportRefuses, AtMostTwentyProblemsOfEachKindTheRestCounted) {
    const LibraryDir dir;
    std::string roster = csv_rows({"用户名,姓名"});
    for (int i = 0; i < 30; ++i) roster += csv_rows({"r" + std::to_string(i) + " x,"});
    for (int i = 0; i < 25; ++i) roster += csv_rows({"s" + std::to_string(i) + ",王\t五"});
    const Session run = import(dir, "readers", roster);
    EXPECT_EQ(run.exit_code, 1);
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        expected += "第 " + std::to_string(i + 2) + " 行，“用户名”：“r" + std::to_string(i) +
                    " x”中间有空格：图书管理程序里无法输入这样的用户名\n";
    }
    for (int i = 0; i < 20; ++i) expected += "第 " + std::to_string(i + 32) + " 行，“姓名”：含有换行、制表符之类的控制字符，这里不能有\n";
    expected += "第 52 行：放不下：读者最多 50 位，现有 0 位，还能添加 50 位，文件里有 55 位\n"
                "另有 10 处与第 2 行同类的问题，不再一一列出\n"
                "另有 5 处与第 32 行同类的问题，不再一一列出\n"
                "共有 55 行有问题。" + kNothingImported + "\n";
    EXPECT_EQ(utf8(run.errors), expected);
}

TEST(ImportRefuses, AFileThatCannotBeReadAndADataFileThatCannotBeRead) {
    const LibraryDir dir;
    const Session missing = dir.run_data({"import", "readers", "roster.csv"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(utf8(missing.errors), "找不到文件 roster.csv。\n" + kNothingImported + "\n");
    std::filesystem::create_directory(dir.path() / "roster");
    EXPECT_EQ(utf8(dir.run_data({"import", "readers", "roster"}).errors),
              "roster 是文件夹，不是文件。\n" + kNothingImported + "\n");

    std::filesystem::create_directory(dir.path() / "usernum.txt");
    const auto before = folder_contents(dir.path());
    const Session unreadable = import(dir, "readers", csv_rows({"用户名", "wang"}));
    EXPECT_EQ(unreadable.exit_code, 1);
    EXPECT_EQ(last_line(utf8(unreadable.errors)),
              "usernum.txt 存在，但不是可以读取的普通文件（可能是链接、文件夹，或没有读取权限），所以没有导入。");
    auto after = folder_contents(dir.path());
    after.erase("library.lock");
    auto expected = before;
    expected["import.csv"] = csv_rows({"用户名", "wang"});
    EXPECT_EQ(after, expected);
}

TEST(ImportDryRun, ChecksAgainstTheFolderAndWritesNothing) {
    const LibraryDir dir;
    testing_support::write_readers(dir, {kLi});
    dir.write("import.csv", csv_rows({"用户名,姓名", "wang,王五", "zhao,赵六"}));
    const auto before = folder_contents(dir.path());
    const Session run = dir.run_data({"import", "readers", "import.csv", "--dry-run"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(utf8(run.errors), "检查通过：可以导入 2 位读者（这是试运行，什么也没有写入）。\n");
    EXPECT_EQ(folder_contents(dir.path()), before);  // no lock file either

    dir.write("import.csv", csv_rows({"用户名", "li"}));
    EXPECT_EQ(dir.run_data({"import", "readers", "import.csv", "--dry-run"}).exit_code, 1);
}

TEST(ImportRoundTrip, ExportImportExportGivesTheSameCsv) {
    const LibraryDir first;
    testing_support::write_catalogue(
        first, {{"B1", "数据结构", "严蔚敏", "清华大学出版社", "1997.04.01", 35, 3, 2},
                {"B2", "Hello, \"World\"", "=1+2", "'quoted", "-", 0.1, 1, 7},
                {"@B3", "+86", "", "a,b", "", 123456.789, 2147483647, 0}});
    testing_support::write_readers(first, {{"li", "李雷", "三年二班", "2024001"}, {"han", "韩梅梅", "@x", "'0012"}});
    for (const char* encoding : {"utf-8", "gbk"}) {
        const LibraryDir second;
        for (const char* table : {"books", "readers"}) {
            const std::string csv = first.run_data({"export", table, "--encoding", encoding}).output;
            const Session imported = import(second, table, csv);
            EXPECT_EQ(imported.exit_code, 0) << table << " " << encoding << ": " << utf8(imported.errors);
            EXPECT_EQ(second.run_data({"export", table, "--encoding", encoding}).output, csv) << table << " " << encoding;
        }
        EXPECT_EQ(second.read("bookdate.txt"), first.read("bookdate.txt"));
        EXPECT_EQ(second.read("userdate.txt"), first.read("userdate.txt"));
    }
}

TEST(ImportLocked, RefusedWhileTheProgramRunsAndDoneOnceItHasEnded) {
    const LibraryDir dir;
    testing_support::write_readers(dir, {kLi});
    testing_support::RunningCopy program(dir.path());
    ASSERT_TRUE(program.wait_for(gbk("        0.退出           \n")));
    dir.write("import.csv", csv_rows({"用户名", "wang"}));
    const auto before = folder_contents(dir.path());
    const Session refused = dir.run_data({"import", "readers", "import.csv"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(utf8(refused.errors), "图书管理程序正在使用这个文件夹。请先退出图书管理程序，再导入。\n");
    EXPECT_EQ(folder_contents(dir.path()), before);
    EXPECT_EQ(dir.run_data({"import", "readers", "import.csv", "--dry-run"}).exit_code, 1);

    EXPECT_EQ(program.finish("0\n"), 0);
    EXPECT_EQ(dir.run_data({"import", "readers", "import.csv"}).exit_code, 0);
    EXPECT_EQ(dir.read("userdate.txt"), new_reader(kLi) + new_reader({"wang", "", "", ""}));
}

TEST(ImportAfterACrash, ExportAndDryRunSeeTheSaveFinishedAndAnImportFinishesIt) {
    // A save of the catalogue decided (its record is whole) but not yet put
    // in place when the machine went down: the old files have one book, the
    // temporaries two.
    const LibraryDir dir;
    const Book first{"B1", "一", "", "", "", 1, 1, 1};
    const Book second{"B2", "二", "", "", "", 2, 1, 1};
    testing_support::write_catalogue(dir, {first});
    const std::string records = new_book(first) + new_book(second);
    dir.write("bookdate.txt.Ab12Cd.tmp", records);
    dir.write("num.txt.Ef34Gh.tmp", le32(2));
    namespace record = files::commit_record;
    dir.write("library.commit.Ij56Kl.tmp",
              record::format({1,
                              {{"bookdate.txt", "bookdate.txt.Ab12Cd.tmp", records.size(), record::hash(records), {}},
                               {"num.txt", "num.txt.Ef34Gh.tmp", 4, record::hash(le32(2)), {}}}}));
    dir.write("import.csv", csv_rows({"编号,书名", "B3,三"}));
    const auto crashed = folder_contents(dir.path());

    const Session exported = dir.run_data({"export", "books"});
    EXPECT_EQ(exported.exit_code, 0);
    EXPECT_EQ(exported.output, std::string(kByteOrderMark) + csv_rows({"编号,书名,作者,出版社,出版日期,价格,总库存,当前库存",
                                                                       "B1,一,,,,1,1,1", "B2,二,,,,2,1,1"}));
    EXPECT_EQ(utf8(exported.errors), "注意：上次保存被中断过；这里用的是那次保存完成后的数据，下次启动图书管理程序时会把它完成。\n");
    const Session dry = dir.run_data({"import", "books", "import.csv", "--dry-run"});
    EXPECT_EQ(dry.exit_code, 0);
    EXPECT_EQ(last_line(utf8(dry.errors)), "检查通过：可以导入 1 本图书（这是试运行，什么也没有写入）。");
    EXPECT_EQ(folder_contents(dir.path()), crashed);

    const Session imported = dir.run_data({"import", "books", "import.csv"});
    EXPECT_EQ(imported.exit_code, 0);
    EXPECT_EQ(utf8(imported.errors), "注意：已完成上次被中断的保存。\n已导入 1 本图书，图书现在共有 3 本。\n");
    EXPECT_EQ(dir.read("bookdate.txt"), records + new_book({"B3", "三", "", "", "", 0, 1, 1}));
    EXPECT_EQ(dir.read("num.txt"), le32(3));
    EXPECT_EQ(testing_support::names_in(dir.path()),
              (std::set<std::string>{"bookdate.txt", "num.txt", "import.csv", "library.lock", "备份"}));
    // The snapshot before the import holds the files as the recovery left them.
    const std::set<std::string> snapshots = testing_support::names_in(dir.path() / "备份");
    ASSERT_EQ(snapshots.size(), 1U);
    EXPECT_TRUE(snapshots.begin()->ends_with(" 导入前")) << *snapshots.begin();
    EXPECT_EQ(dir.read("备份/" + *snapshots.begin() + "/num.txt"), le32(2));
    EXPECT_EQ(dir.read("备份/" + *snapshots.begin() + "/bookdate.txt"), records);
}

TEST(ImportSaveFails, AFullDiskIsReportedAndEveryFileStaysAsItWas) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "the file-size limit is a POSIX resource limit";
    }
    const LibraryDir dir;
    testing_support::write_readers(dir, {kLi});
    std::string roster = csv_rows({"用户名"});
    for (int i = 1; i <= 20; ++i) roster += csv_rows({"r" + std::to_string(i)});
    dir.write("import.csv", roster);
    dir.write("library.lock", "");
    const auto before = folder_contents(dir.path());
    // 60 blocks of 512 bytes hold the roster's 21 records of 5688 bytes no
    // more; SIGXFSZ ignored makes the write fail as on a full disk.
    const LibraryDir tools;
    tools.write("limited", "#!/bin/sh\ntrap '' XFSZ\nulimit -f 60\nexec \"$LIBRARY_UNDER_LIMIT\" \"$@\"\n");
    std::filesystem::permissions(tools.path() / "limited", std::filesystem::perms::owner_all);
    const Session run = dir.run_program((tools.path() / "limited").string(), "",
                                        {{"LIBRARY_UNDER_LIMIT", testing_support::data_program_path()}}, 60,
                                        {"import", "readers", "import.csv"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(utf8(run.errors), "写入 userdate.txt 时出错（磁盘可能已满）。\n保存失败。" + kNothingImported + "\n");
    // Beside the old files, only the snapshot taken before the import.
    auto expected = before;
    expected["备份"] = folder_contents(dir.path())["备份"];
    EXPECT_EQ(folder_contents(dir.path()), expected);
    EXPECT_EQ(testing_support::names_in(dir.path() / "备份").size(), 1U);
}

TEST(ImportThenTheProgram, AnImportedReaderSignsInAndBorrowsAnImportedBook) {
    const LibraryDir dir;
    ASSERT_EQ(import(dir, "readers", csv_rows({"用户名,姓名,班级,学号", "li,李雷,三年二班,2024001"})).exit_code, 0);
    ASSERT_EQ(import(dir, "books", csv_rows({"编号,书名,总库存", "B1,数据结构,2"})).exit_code, 0);
    const Session session = dir.run(gbk("1\nli\n2\n1\nB1\nY\n0\n0\n"));
    EXPECT_NE(session.text().find("借阅成功！"), std::string::npos) << session.text();
    const Session loans = dir.run_data({"export", "loans"});
    EXPECT_EQ(loans.output, std::string(kByteOrderMark) +
                                csv_rows({"用户名,姓名,班级,学号,编号,书名,作者,出版社,出版日期,价格",
                                          "li,李雷,三年二班,2024001,B1,数据结构,,,,0"}));
}

}  // namespace

// library-data export, run as a teacher would run it in a data folder:
// the CSV of known files byte for byte in both encodings, the workbook read
// back cell by cell, the files read exactly as the program reads them, text
// that is not GBK never dropped silently, and the refusals that leave
// everything as it was.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "support/data_tool.h"
#include "support/library_run.h"
#include "support/running_copy.h"
#include "support/screens.h"
#include "support/workbook.h"

namespace {

using testing_support::Book;
using testing_support::csv_rows;
using testing_support::folder_contents;
using testing_support::gbk;
using testing_support::kByteOrderMark;
using testing_support::LibraryDir;
using testing_support::Reader;
using testing_support::Session;
using testing_support::utf8;

// Texts a spreadsheet would take for formulas, quotes and commas, a
// current stock above the total.
const Book kStructures{"B1", "数据结构", "严蔚敏", "清华大学出版社", "1997.04.01", 35, 3, 2};
const Book kHello{"B2", "Hello, \"World\"", "=1+2", "'quoted", "-", 35.5, 1, 1};
const Book kHome{"@home", "+86", "", "a\"b", "2001", 0.1, 0, 5};

const std::string kBookHeader = "编号,书名,作者,出版社,出版日期,价格,总库存,当前库存";
const std::string kBooks = csv_rows({kBookHeader, "B1,数据结构,严蔚敏,清华大学出版社,1997.04.01,35,3,2",
                                     "B2,\"Hello, \"\"World\"\"\",'=1+2,''quoted,'-,35.5,1,1",
                                     "'@home,'+86,,\"a\"\"b\",2001,0.1,0,5"});

const Reader kLi{"li", "李雷", "三年二班", "2024001", {kStructures, kHello}, 2};
const Reader kHan{"han", "韩梅梅", "三年二班", "=SUM(A1)"};

const std::string kReaderHeader = "用户名,姓名,班级,学号,借阅数量";
const std::string kReaders =
    csv_rows({kReaderHeader, "li,李雷,三年二班,2024001,2", "han,韩梅梅,三年二班,'=SUM(A1),0"});

const std::string kLoanHeader = "用户名,姓名,班级,学号,编号,书名,作者,出版社,出版日期,价格";
const std::string kLoans =
    csv_rows({kLoanHeader, "li,李雷,三年二班,2024001,B1,数据结构,严蔚敏,清华大学出版社,1997.04.01,35",
              "li,李雷,三年二班,2024001,B2,\"Hello, \"\"World\"\"\",'=1+2,''quoted,'-,35.5"});

class Export : public testing::Test {
protected:
    void SetUp() override {
        write_catalogue(dir, {kStructures, kHello, kHome});
        write_readers(dir, {kLi, kHan});
    }

    Session run(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "export");
        return dir.run_data(arguments);
    }

    LibraryDir dir;
};

TEST_F(Export, WritesEachTableAsCsvInUtf8WithAMarkByteForByte) {
    const struct {
        const char* table;
        const std::string& csv;
    } tables[] = {{"books", kBooks}, {"readers", kReaders}, {"loans", kLoans}};
    for (const auto& each : tables) {
        const auto before = folder_contents(dir.path());
        const Session exported = run({each.table});
        EXPECT_EQ(exported.exit_code, 0) << each.table;
        EXPECT_EQ(exported.output, std::string(kByteOrderMark) + each.csv) << each.table;
        EXPECT_EQ(exported.errors, "") << each.table;
        // Nothing written, not even the lock file.
        EXPECT_EQ(folder_contents(dir.path()), before) << each.table;
    }
}

TEST_F(Export, WritesGbkWithoutAMarkWhenAsked) {
    EXPECT_EQ(run({"books", "--encoding", "gbk"}).output, gbk(kBooks));
    EXPECT_EQ(run({"readers", "--encoding=GBK"}).output, gbk(kReaders));
    EXPECT_EQ(run({"loans", "--encoding", "gbk"}).output, gbk(kLoans));
    EXPECT_EQ(run({"loans", "--encoding", "utf-8"}).output, std::string(kByteOrderMark) + kLoans);
}

TEST_F(Export, WritesToTheFileNamedAndSaysSo) {
    const Session exported = run({"books", "--output", "books.csv"});
    EXPECT_EQ(exported.exit_code, 0);
    EXPECT_EQ(exported.output, "");
    EXPECT_EQ(utf8(exported.errors), "已导出 3 本图书，写入了 books.csv。\n");
    EXPECT_EQ(dir.read("books.csv"), std::string(kByteOrderMark) + kBooks);

    // A Chinese name, as the Start-menu entry gives it, and again over it,
    // as that entry does every time.  (The name is shown in the locale's
    // bytes, which the C locale takes as they are.)
    EXPECT_EQ(run({"books", "--output", "图书.csv"}).exit_code, 0);
    write_catalogue(dir, {kHome});
    EXPECT_EQ(run({"books", "--output", "图书.csv"}).exit_code, 0);
    EXPECT_EQ(dir.read("图书.csv"),
              std::string(kByteOrderMark) + csv_rows({kBookHeader, "'@home,'+86,,\"a\"\"b\",2001,0.1,0,5"}));
}

TEST_F(Export, WithOpenSaysWhereTheFileIsWhenNoProgramOpensIt) {
    const Session exported = run({"readers", "--output", "读者.csv", "--open"});
    EXPECT_EQ(exported.exit_code, 0);
    EXPECT_EQ(dir.read("读者.csv"), std::string(kByteOrderMark) + kReaders);
    const std::string said = utf8(exported.errors);
    EXPECT_TRUE(said.starts_with("已导出 2 位读者，写入了 ")) << said;
    // No program for CSV here (none on Linux, none in a fresh Wine prefix):
    // the full path is shown instead.
    const std::string where = testing_support::last_line(said);
    EXPECT_NE(where.find("文件在："), std::string::npos) << said;
    EXPECT_TRUE(where.ends_with(".csv")) << said;
}

TEST(ExportFresh, AFreshFolderGivesTheHeaderRowAloneAndGainsNoFile) {
    const LibraryDir dir;
    EXPECT_EQ(dir.run_data({"export", "books"}).output, std::string(kByteOrderMark) + csv_rows({kBookHeader}));
    EXPECT_EQ(dir.run_data({"export", "readers"}).output, std::string(kByteOrderMark) + csv_rows({kReaderHeader}));
    const Session loans = dir.run_data({"export", "loans"});
    EXPECT_EQ(loans.exit_code, 0);
    EXPECT_EQ(loans.output, std::string(kByteOrderMark) + csv_rows({kLoanHeader}));
    EXPECT_TRUE(folder_contents(dir.path()).empty());
}

TEST(ExportAsLoaded, ACutRecordFileIsUsedAsFarAsItsBytesGoAndCountsAreClamped) {
    const LibraryDir dir;
    // Three books counted; the file holds the first and 60 bytes of the
    // second: its number and the start of its title.
    const std::string records = book_record(kStructures) + book_record(kHello).substr(0, 60);
    testing_support::write_catalogue(dir, {records}, 3);
    EXPECT_EQ(dir.run_data({"export", "books"}).output,
              std::string(kByteOrderMark) + csv_rows({kBookHeader, "B1,数据结构,严蔚敏,清华大学出版社,1997.04.01,35,3,2",
                                                      "B2,\"Hello, \"\"Wo\",,,,0,0,0", ",,,,,0,0,0"}));

    // A count past the table's 50 slots gives 50 rows; a negative one none.
    dir.write("usernum.txt", testing_support::le32(99));
    dir.write("userdate.txt", reader_record(kHan));
    const std::string readers = dir.run_data({"export", "readers"}).output;
    EXPECT_EQ(std::count(readers.begin(), readers.end(), '\n'), 51);
    EXPECT_TRUE(readers.find("han,韩梅梅,三年二班,'=SUM(A1),0\r\n,,,,0\r\n") != std::string::npos);
    dir.write("usernum.txt", testing_support::le32(-4));
    EXPECT_EQ(dir.run_data({"export", "readers"}).output, std::string(kByteOrderMark) + csv_rows({kReaderHeader}));
}

TEST(ExportNotGbk, BytesThatAreNotGbkBecomeTheReplacementCharacterWithAWarning) {
    const LibraryDir dir;
    std::string record = book_record(kStructures);
    record.replace(50, 4, "ab\xFF\0", 4);  // the title: "ab" and a byte GBK has no character for
    testing_support::write_catalogue(dir, {record}, 1);
    Reader reader = kLi;
    reader.loans = {kStructures, kHello};
    std::string reader_bytes = reader_record(reader);
    reader_bytes.replace(80 + 100, 3, "\x81\x7F\0", 3);  // the first loan's author
    reader_bytes.replace(20, 3, "\xFF\xFE\0", 3);       // the reader's name, on both loans' rows
    dir.write("usernum.txt", testing_support::le32(1));
    dir.write("userdate.txt", reader_bytes);

    const Session books = dir.run_data({"export", "books"});
    EXPECT_EQ(books.exit_code, 0);
    EXPECT_EQ(books.output, std::string(kByteOrderMark) +
                                csv_rows({kBookHeader, "B1,ab\xEF\xBF\xBD,严蔚敏,清华大学出版社,1997.04.01,35,3,2"}));
    // In the C locale the terminal takes GBK: U+FFFD shows as '?'.
    EXPECT_EQ(utf8(books.errors), "警告：第 1 本图书（编号 B1）的“书名”含有不是 GBK 编码的字节，导出时写成了 ?\n");

    const Session loans = dir.run_data({"export", "loans"});
    EXPECT_NE(loans.output.find(",B1,数据结构,\xEF\xBF\xBD\x7F,"), std::string::npos);
    // The reader's name is warned about once, not once for each loan.
    EXPECT_EQ(utf8(loans.errors),
              "警告：第 1 位读者（用户名 li）的“姓名”含有不是 GBK 编码的字节，导出时写成了 ?\n"
              "警告：第 1 位读者（用户名 li）的第 1 条借阅（编号 B1）的“作者”含有不是 GBK 编码的字节，导出时写成了 ?\n");

    // GBK output passes the bytes as they are, with nothing to warn about.
    const Session raw = dir.run_data({"export", "books", "--encoding", "gbk"});
    EXPECT_NE(raw.output.find("\r\nB1,ab\xFF,"), std::string::npos);
    EXPECT_EQ(raw.errors, "");
}

TEST_F(Export, RefusesWhenAFileOfItsTableCannotBeRead) {
    std::filesystem::remove(dir.path() / "bookdate.txt");
    std::filesystem::create_directory(dir.path() / "bookdate.txt");
    const Session books = run({"books", "--output", "图书.csv"});
    EXPECT_EQ(books.exit_code, 1);
    EXPECT_EQ(books.output, "");
    EXPECT_EQ(utf8(books.errors),
              "bookdate.txt 存在，但不是可以读取的普通文件（可能是链接、文件夹，或没有读取权限），所以没有导出。\n");
    EXPECT_FALSE(dir.exists("图书.csv"));
    // The reader table's files are sound: its exports go on.
    EXPECT_EQ(run({"readers"}).output, std::string(kByteOrderMark) + kReaders);
    EXPECT_EQ(run({"loans"}).exit_code, 0);
}

TEST_F(Export, RefusesWhileTheProgramRunsInTheFolder) {
    testing_support::RunningCopy program(dir.path());
    ASSERT_TRUE(program.wait_for(gbk("        0.退出           \n")));
    const auto before = folder_contents(dir.path());
    const Session exported = run({"loans", "--output", "借阅.csv"});
    EXPECT_EQ(exported.exit_code, 1);
    EXPECT_EQ(utf8(exported.errors), "图书管理程序正在使用这个文件夹。请先退出图书管理程序，再导出。\n");
    EXPECT_EQ(folder_contents(dir.path()), before);
    EXPECT_EQ(program.finish("0\n"), 0);
    EXPECT_EQ(run({"loans"}).output, std::string(kByteOrderMark) + kLoans);
}

TEST_F(Export, NeverOverwritesTheProgramsOwnFilesNorWritesWhereItCannot) {
    const auto before = folder_contents(dir.path());
    for (const char* name : {"num.txt", "./userdate.txt"}) {
        const Session refused = run({"books", "--output", name});
        EXPECT_EQ(refused.exit_code, 1) << name;
        EXPECT_EQ(utf8(refused.errors), "不能导出到 " + std::string(name) + "：那是图书管理程序自己的文件。\n");
    }
    // The snapshots' folder, before any snapshot exists: no file may take
    // its name.  (The name is shown in the locale's encoding, not checked.)
    const Session snapshots = run({"books", "--output", "备份"});
    EXPECT_EQ(snapshots.exit_code, 1);
    EXPECT_NE(utf8(snapshots.errors).find("那是图书管理程序自己的文件"), std::string::npos) << utf8(snapshots.errors);
    const Session nowhere = run({"books", "--output", "no-such-folder/books.csv"});
    EXPECT_EQ(nowhere.exit_code, 1);
    EXPECT_EQ(utf8(nowhere.errors), "无法创建或写入 no-such-folder/books.csv（文件夹不存在，或没有权限）。\n");
    EXPECT_EQ(folder_contents(dir.path()), before);
}

}  // namespace

// --- Workbooks -----------------------------------------------------------------

namespace workbook {

using testing_support::blank_cell;
using testing_support::number_cell;
using testing_support::read_workbook;
using testing_support::ReadWorkbook;
using testing_support::SheetCell;
using testing_support::text_cell;

// What a spreadsheet turns into numbers or formulas when it reads a CSV:
// leading zeros, a date with a trailing zero, a formula's first character.
const Book kTyped{"0012", "=1+2的秘密", "-佚名", "@某社", "2020.10", 19.99, 12, 0};
const Reader kZhao{"zhao", "赵六", "'一班", "0012", {kTyped}, 1};

std::vector<SheetCell> texts(std::initializer_list<std::string> values) {
    std::vector<SheetCell> cells;
    for (const std::string& value : values) cells.push_back(value.empty() ? blank_cell() : text_cell(value));
    return cells;
}

std::vector<SheetCell> row(std::vector<SheetCell> cells, std::initializer_list<std::string> numbers) {
    for (const std::string& number : numbers) cells.push_back(number_cell(number));
    return cells;
}

// A number as the shortest decimal that reads back as the same double, so
// that the comparison is of values, not of how the library spells them.
std::vector<std::vector<SheetCell>> normalised(std::vector<std::vector<SheetCell>> rows) {
    for (auto& cells : rows) {
        for (SheetCell& cell : cells) {
            if (cell.type != SheetCell::Type::number) continue;
            char digits[32];
            const auto end = std::to_chars(digits, digits + sizeof digits, std::stod(cell.value)).ptr;
            cell.value.assign(digits, end);
        }
    }
    return rows;
}

class ExportWorkbook : public testing::Test {
protected:
    void SetUp() override {
        write_catalogue(dir, {kStructures, kTyped, kHome});
        write_readers(dir, {kZhao, kHan});
    }

    std::optional<ReadWorkbook> exported(const std::string& table, const std::string& file) const {
        const Session run = dir.run_data({"export", table, "--output", file});
        EXPECT_EQ(run.exit_code, 0) << utf8(run.errors);
        return read_workbook(dir.path() / file);
    }

    LibraryDir dir;
};

TEST_F(ExportWorkbook, EveryCellHasTheTypeAndValueOfItsField) {
    const std::vector<SheetCell> book_header = texts({"编号", "书名", "作者", "出版社", "出版日期", "价格", "总库存", "当前库存"});
    const std::vector<SheetCell> reader_header = texts({"用户名", "姓名", "班级", "学号", "借阅数量"});
    std::vector<SheetCell> loan_header = texts({"用户名", "姓名", "班级", "学号"});
    loan_header.insert(loan_header.end(), book_header.begin(), book_header.begin() + 6);
    std::vector<SheetCell> loan = texts({"zhao", "赵六", "'一班", "0012", "0012", "=1+2的秘密", "-佚名", "@某社", "2020.10"});
    loan.push_back(number_cell("19.99"));
    const struct {
        std::string table, file, sheet;
        std::vector<std::vector<SheetCell>> rows;
    } tables[] = {
        {"books", "图书.xlsx", "图书",
         {book_header, row(texts({"B1", "数据结构", "严蔚敏", "清华大学出版社", "1997.04.01"}), {"35", "3", "2"}),
          row(texts({"0012", "=1+2的秘密", "-佚名", "@某社", "2020.10"}), {"19.99", "12", "0"}),
          row(texts({"@home", "+86", "", "a\"b", "2001"}), {"0.1", "0", "5"})}},
        {"readers", "读者.xlsx", "读者",
         {reader_header, row(texts({"zhao", "赵六", "'一班", "0012"}), {"1"}),
          row(texts({"han", "韩梅梅", "三年二班", "=SUM(A1)"}), {"0"})}},
        {"loans", "借阅.xlsx", "借阅", {loan_header, loan}},
    };
    for (const auto& each : tables) {
        const std::optional<ReadWorkbook> read = exported(each.table, each.file);
        ASSERT_TRUE(read) << each.table;
        EXPECT_EQ(read->sheet_name, each.sheet);
        const auto rows = normalised(read->rows);
        ASSERT_EQ(rows.size(), each.rows.size()) << each.table;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(shown(rows[i]), shown(each.rows[i])) << each.table << ", row " << i + 1;
        }
    }
}

TEST_F(ExportWorkbook, TheHeaderRowIsBoldFrozenAndFilteredAndTheColumnsFitTheirTexts) {
    const std::optional<ReadWorkbook> read = exported("books", "图书.xlsx");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->styles, std::vector<std::string>(8, "bold"));
    EXPECT_NE(read->sheet_xml.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
              std::string::npos);
    EXPECT_NE(read->sheet_xml.find("<autoFilter ref=\"A1:H4\"/>"), std::string::npos);
    EXPECT_NE(read->styles_xml.find("<name val=\"宋体\"/>"), std::string::npos);

    // Each column's longest text, a Chinese character counted as two:
    // @home, =1+2的秘密, 严蔚敏, 清华大学出版社, 1997.04.01, 19.99, 总库存, 当前库存.
    const std::vector<double> longest = {5, 10, 6, 14, 10, 5, 6, 8};
    static const std::regex kColumn("<col min=\"(\\d+)\" max=\"\\1\" width=\"([0-9.]+)\"");
    std::vector<double> widths;
    for (auto it = std::sregex_iterator(read->sheet_xml.begin(), read->sheet_xml.end(), kColumn);
         it != std::sregex_iterator(); ++it) {
        widths.push_back(std::stod((*it)[2].str()));
    }
    ASSERT_EQ(widths.size(), longest.size());
    const double room = widths[0] - longest[0];
    EXPECT_GT(room, 0);
    for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_DOUBLE_EQ(widths[i] - longest[i], room) << "column " << i + 1;
}

TEST_F(ExportWorkbook, TheFormatIsAskedOrTakenFromTheFileNameAndCsvStaysAsItWas) {
    // To standard output, which is no terminal here.
    const Session piped = dir.run_data({"export", "readers", "--format", "xlsx"});
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.errors, "");
    const std::optional<ReadWorkbook> from_output = testing_support::read_workbook_bytes(piped.output);
    const std::optional<ReadWorkbook> from_file = exported("readers", "名单.XLSX");
    ASSERT_TRUE(from_output && from_file);
    EXPECT_EQ(from_output->rows, from_file->rows);
    EXPECT_EQ(from_output->rows.size(), 3U);

    // CSV when asked, whatever the name; CSV by default.
    const Session csv = dir.run_data({"export", "readers", "--format", "csv", "--output", "表格.xlsx"});
    EXPECT_EQ(csv.exit_code, 0);
    const std::string roster = std::string(kByteOrderMark) +
                               csv_rows({kReaderHeader, "zhao,赵六,''一班,0012,1", "han,韩梅梅,三年二班,'=SUM(A1),0"});
    EXPECT_EQ(dir.read("表格.xlsx"), roster);
    EXPECT_EQ(dir.run_data({"export", "readers"}).output, roster);
}

TEST(ExportWorkbookNotGbk, BytesThatAreNotGbkBecomeTheReplacementCharacterWithTheCsvsWarning) {
    const LibraryDir dir;
    std::string record = book_record(kStructures);
    record.replace(50, 4, "ab\xFF\0", 4);  // the title: "ab" and a byte GBK has no character for
    testing_support::write_catalogue(dir, {record}, 1);
    const Session run = dir.run_data({"export", "books", "--output", "b.xlsx"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(utf8(run.errors), "警告：第 1 本图书（编号 B1）的“书名”含有不是 GBK 编码的字节，导出时写成了 ?\n"
                                "已导出 1 本图书，写入了 b.xlsx。\n");
    const std::optional<ReadWorkbook> read = read_workbook(dir.path() / "b.xlsx");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->rows.size(), 2U);
    EXPECT_EQ(read->rows[1][1], text_cell("ab\xEF\xBF\xBD"));
}

// A workbook has no number for infinity: such a price (in a file made
// elsewhere) is a text cell, and the workbook stays one a spreadsheet opens.
TEST(ExportWorkbookAsLoaded, APriceThatIsNoNumberIsWrittenAsTheCsvWritesIt) {
    const LibraryDir dir;
    Book endless = kStructures;
    endless.price = std::numeric_limits<double>::infinity();
    write_catalogue(dir, {endless});
    ASSERT_EQ(dir.run_data({"export", "books", "--output", "b.xlsx"}).exit_code, 0);
    const std::optional<ReadWorkbook> read = read_workbook(dir.path() / "b.xlsx");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->rows.size(), 2U);
    EXPECT_EQ(shown(read->rows[1]), shown(row(texts({"B1", "数据结构", "严蔚敏", "清华大学出版社", "1997.04.01", "inf"}),
                                              {"3", "2"})));
}

// The workbook is made in a folder of the run's own in the temporary
// folder, which is gone afterwards; without one, nothing is written.
TEST(ExportWorkbookScratch, LeavesNothingInTheTemporaryFolderAndRefusesWithoutOne) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "TMPDIR is a POSIX matter";
    }
    const LibraryDir dir;
    write_catalogue(dir, {kStructures});
    const LibraryDir temporary;
    const Session made =
        dir.run_data({"export", "books", "--output", "b.xlsx"}, {}, {{"TMPDIR", temporary.path().string()}});
    EXPECT_EQ(made.exit_code, 0);
    EXPECT_TRUE(read_workbook(dir.path() / "b.xlsx"));
    EXPECT_TRUE(folder_contents(temporary.path()).empty());

    const auto before = folder_contents(dir.path());
    const Session refused =
        dir.run_data({"export", "books", "--output", "c.xlsx"}, {}, {{"TMPDIR", (temporary.path() / "gone").string()}});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(utf8(refused.errors), "无法生成工作簿（临时文件夹可能不能写，或磁盘已满），什么也没有写。\n");
    EXPECT_EQ(folder_contents(dir.path()), before);
}

}  // namespace workbook

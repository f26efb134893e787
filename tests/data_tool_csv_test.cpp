// The CSV reader and writer of library-data on the cases of RFC 4180, on
// what spreadsheets write besides (LF line ends, blank lines), and on the
// broken quoting they never write but a hand-edited file may hold.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_tool/csv.h"

namespace {

using data_tool::csv::read;
using data_tool::csv::Row;
using data_tool::csv::Syntax;
using data_tool::csv::Writer;
using Fields = std::vector<std::string>;

std::vector<Fields> fields_of(const std::vector<Row>& rows) {
    std::vector<Fields> all;
    for (const Row& row : rows) all.push_back(row.fields);
    return all;
}

std::vector<std::size_t> lines_of(const std::vector<Row>& rows) {
    std::vector<std::size_t> lines;
    for (const Row& row : rows) lines.push_back(row.line);
    return lines;
}

struct ReadCase {
    const char* name;
    std::string text;
    std::vector<Fields> rows;
    std::vector<std::size_t> lines;
};

class CsvRead : public testing::TestWithParam<ReadCase> {};

TEST_P(CsvRead, GivesTheFieldsAndTheLineEachRowStartsOn) {
    const std::vector<Row> rows = read(GetParam().text);
    EXPECT_EQ(fields_of(rows), GetParam().rows);
    EXPECT_EQ(lines_of(rows), GetParam().lines);
    for (const Row& row : rows) EXPECT_EQ(row.syntax, Syntax::ok) << "line " << row.line;
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4180AndSpreadsheets, CsvRead,
    testing::Values(
        // RFC 4180, 2.1 to 2.7.
        ReadCase{"RecordsEndInCrlf", "aaa,bbb,ccc\r\nzzz,yyy,xxx\r\n",
                 {{"aaa", "bbb", "ccc"}, {"zzz", "yyy", "xxx"}}, {1, 2}},
        ReadCase{"LastRecordWithoutLineEnd", "aaa,bbb,ccc\r\nzzz,yyy,xxx", {{"aaa", "bbb", "ccc"}, {"zzz", "yyy", "xxx"}},
                 {1, 2}},
        ReadCase{"SpacesBelongToTheField", "aaa , bbb,ccc \r\n", {{"aaa ", " bbb", "ccc "}}, {1}},
        ReadCase{"QuotedFields", "\"aaa\",\"bbb\",\"ccc\"\r\nzzz,yyy,xxx\r\n",
                 {{"aaa", "bbb", "ccc"}, {"zzz", "yyy", "xxx"}}, {1, 2}},
        ReadCase{"LineBreakCommaAndQuoteInsideQuotes", "\"aaa\",\"b\r\nbb\",\"c,cc\"\r\nzzz,yyy,xxx\r\n",
                 {{"aaa", "b\r\nbb", "c,cc"}, {"zzz", "yyy", "xxx"}}, {1, 3}},
        ReadCase{"DoubledQuote", "\"aaa\",\"b\"\"bb\",\"ccc\"\r\n", {{"aaa", "b\"bb", "ccc"}}, {1}},
        // What spreadsheets and editors write besides.
        ReadCase{"LfLineEnds", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        ReadCase{"BlankLinesAreRowsOfOneEmptyField", "a\r\n\r\n\nb\r\n", {{"a"}, {""}, {""}, {"b"}}, {1, 2, 3, 4}},
        ReadCase{"EmptyFieldsAtEitherEnd", ",a,\r\n\"\",,\"\"\r\n", {{"", "a", ""}, {"", "", ""}}, {1, 2}},
        ReadCase{"QuoteInsideAnUnquotedFieldStands", "5\"disk,a\"b\r\n", {{"5\"disk", "a\"b"}}, {1}},
        ReadCase{"LoneCarriageReturnIsPartOfTheField", "a\rb,c\r\n", {{"a\rb", "c"}}, {1}},
        ReadCase{"LineCountAfterSeveralQuotedBreaks", "h\r\n\"1\n2\n3\",x\r\n\"4\r\n5\"\r\nlast\r\n",
                 {{"h"}, {"1\n2\n3", "x"}, {"4\r\n5"}, {"last"}}, {1, 2, 5, 7}},
        ReadCase{"NothingAtAll", "", {}, {}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(CsvRead, AnUnclosedQuoteTakesTheRestOfTheFileAndMarksItsRow) {
    const std::vector<Row> rows = read("a,b\r\nc,\"d\r\ne,f\r\n");
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[1].line, 2U);
    EXPECT_EQ(rows[1].syntax, Syntax::unclosed_quote);
    EXPECT_EQ(rows[1].fields, (Fields{"c", "d\r\ne,f\r\n"}));
}

TEST(CsvRead, TextAfterAClosingQuoteMarksTheRowAndReadingGoesOn) {
    const std::vector<Row> rows = read("\"ab\"c,d\r\ne\r\n");
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].syntax, Syntax::text_after_quote);
    EXPECT_EQ(rows[0].fields, (Fields{"abc", "d"}));
    EXPECT_EQ(rows[1].syntax, Syntax::ok);
    EXPECT_EQ(rows[1].fields, Fields{"e"});
}

TEST(CsvRead, EmptyRowsAreThoseOfEmptyFieldsOnly) {
    const std::vector<Row> rows = read("\r\n,,\r\n\"\"\r\n, \r\n");
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_TRUE(rows[0].empty());
    EXPECT_TRUE(rows[1].empty());
    EXPECT_TRUE(rows[2].empty());
    EXPECT_FALSE(rows[3].empty());
}

// A row keeps its first thousand fields; the rest are counted, and whether
// one of them holds text is told.
TEST(CsvRead, ARowKeepsAThousandFieldsAndCountsTheRest) {
    const std::vector<Row> rows = read(std::string(1500, ',') + "\n" + std::string(1200, ',') + "x\n");
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].fields.size(), 1000U);
    EXPECT_EQ(rows[0].width, 1501U);
    EXPECT_FALSE(rows[0].text_past_kept);
    EXPECT_TRUE(rows[0].empty());
    EXPECT_EQ(rows[1].width, 1201U);
    EXPECT_TRUE(rows[1].text_past_kept);
    EXPECT_FALSE(rows[1].empty());
    EXPECT_EQ(rows[1].line, 2U);
}

TEST(CsvWrite, QuotesOnlyWhatMustBeQuotedAndEndsRowsWithCrlf) {
    std::string bytes;
    Writer writer(bytes);
    for (const char* field : {"plain", "", "a,b", "say \"hi\"", "two\nlines", "cr\rhere", "  spaced  ", "'=1+2"}) {
        writer.field(field);
    }
    writer.end_row();
    writer.field("next");
    writer.end_row();
    EXPECT_EQ(bytes,
              "plain,,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\rhere\",  spaced  ,'=1+2\r\n"
              "next\r\n");
}

TEST(CsvWrite, WhatIsWrittenReadsBackAsItWas) {
    const std::vector<Fields> rows = {{"编号", "书名"}, {"B\"1\"", "a,b\r\nc"}, {"", "\"\""}, {"\xB1\xE0", "x"}};
    std::string bytes;
    Writer writer(bytes);
    for (const Fields& row : rows) {
        for (const std::string& field : row) writer.field(field);
        writer.end_row();
    }
    EXPECT_EQ(fields_of(read(bytes)), rows);
}

}  // namespace

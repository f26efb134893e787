// The pieces of library-data that decide about text: the strict GBK and
// UTF-8 conversions (which must say what they could not convert), the
// dialogue's price rule as import applies it to a cell, the stock rule, and
// the price text of an export reading back as the same double.

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <optional>
#include <string>

#include "console/encoding.h"
#include "data_tool/export.h"
#include "data_tool/import.h"
#include "data_tool/message.h"

namespace {

namespace encoding = console::encoding;

constexpr const char* kReplacement = "\xEF\xBF\xBD";

struct GbkCase {
    const char* name;
    std::string gbk;
    std::string utf8;
    bool valid;
};

class GbkToUtf8 : public testing::TestWithParam<GbkCase> {};

TEST_P(GbkToUtf8, ReplacesEachByteThatIsNotGbkAndSaysSo) {
    const encoding::Decoded decoded = encoding::gbk_to_utf8(GetParam().gbk);
    EXPECT_EQ(decoded.utf8, GetParam().utf8);
    EXPECT_EQ(decoded.valid, GetParam().valid);
    EXPECT_EQ(encoding::is_gbk(GetParam().gbk), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GbkToUtf8,
    testing::Values(GbkCase{"AsciiAndChinese", "B7 \xB1\xE0\xBA\xC5", "B7 编号", true},
                    GbkCase{"EuroSignOfTheCodePage", "\x80", "€", true},
                    GbkCase{"ByteThatStartsNothing", "a\xFF" "b", std::string("a") + kReplacement + "b", false},
                    GbkCase{"LeadByteAtTheEnd", "a\xB1", std::string("a") + kReplacement, false},
                    GbkCase{"LeadWithoutTrailKeepsTheNextByte", "\x81\x7F", std::string(kReplacement) + "\x7F", false},
                    GbkCase{"UserDefinedArea", "\xAA\xA1", std::string(kReplacement) + kReplacement, false},
                    GbkCase{"Empty", "", "", true}),
    [](const testing::TestParamInfo<GbkCase>& info) { return info.param.name; });

TEST(Utf8ToGbk, ConvertsWhatGbkHolds) {
    const encoding::Encoded encoded = encoding::utf8_to_gbk("B7 编号 €");
    EXPECT_TRUE(encoded.ok());
    EXPECT_EQ(encoded.gbk, "B7 \xB1\xE0\xBA\xC5 \x80");
}

TEST(Utf8ToGbk, NamesTheFirstCharacterGbkLacks) {
    // U+1F600 and U+E000 (private use) have no GBK bytes; neither has an
    // invalid sequence.
    const struct {
        std::string utf8;
        std::size_t at, length;
    } cases[] = {{"ab😀c😀", 2, 4}, {"书\xEE\x80\x80", 3, 3}, {"ok\xC3", 2, 1}, {"\xED\xA0\x80", 0, 1}};
    for (const auto& each : cases) {
        const encoding::Encoded encoded = encoding::utf8_to_gbk(each.utf8);
        EXPECT_FALSE(encoded.ok()) << each.utf8;
        EXPECT_EQ(encoded.failed_at, each.at) << each.utf8;
        EXPECT_EQ(encoded.failed_length, each.length) << each.utf8;
    }
    EXPECT_EQ(encoding::utf8_to_gbk_replacing("a😀书"), "a?\xCA\xE9");
}

TEST(Utf8Validity, RefusesBrokenOverlongSurrogateAndOutOfRangeSequences) {
    EXPECT_TRUE(encoding::is_utf8("plain 中文 😀"));
    for (const char* broken : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\x80",
                               "\xFF"}) {
        EXPECT_FALSE(encoding::is_utf8(broken)) << broken;
    }
    EXPECT_EQ(encoding::valid_utf8_prefix("中文\xC3(x"), 6U);
}

TEST(PriceRule, TakesWhatTheDialoguesPriceEntryTakes) {
    const struct {
        const char* text;
        double value;
    } taken[] = {{"35", 35},      {"35.5", 35.5}, {"+1", 1},       {"-2.5", -2.5}, {".5", 0.5},
                 {"5.", 5},       {"1e3", 1000},  {"1.5E-2", 0.015}, {"0012", 12}, {"1e-400", 0}};
    for (const auto& each : taken) {
        EXPECT_EQ(data_tool::price_from_text(each.text), std::optional<double>(each.value)) << each.text;
    }
    for (const char* refused : {"", "abc", "1e", "1e+", "e5", ".", "+", "1,5", "35元", "'35", "1e400", "inf", "nan",
                                "0x10", " 35", "35 ", "--1"}) {
        EXPECT_FALSE(data_tool::price_from_text(refused)) << refused;
    }
    EXPECT_FALSE(data_tool::price_from_text(std::string(1001, '1')));
}

TEST(PriceRule, AnExportedPriceReadsBackAsTheSameDouble) {
    for (const double price : {35.0, 35.5, 100000.0, 0.1, 19.99, 1e-7, 123456789.125, 1e22, -0.0, DBL_MAX,
                               DBL_TRUE_MIN}) {
        const std::string text = data_tool::price_text(price);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        const std::optional<double> back = data_tool::price_from_text(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(std::memcmp(&*back, &price, sizeof price), 0) << text;
    }
    EXPECT_EQ(data_tool::price_text(35), "35");
    EXPECT_EQ(data_tool::price_text(35.5), "35.5");
    EXPECT_EQ(data_tool::price_text(100000), "100000");
}

TEST(StockRule, TakesWholeNumbersOfThirtyTwoBits) {
    const struct {
        const char* text;
        std::int32_t value;
    } taken[] = {{"0", 0}, {"12", 12}, {"007", 7}, {"12.0", 12}, {"12.00", 12}, {"+5", 5}, {"2147483647", 2147483647}};
    for (const auto& each : taken) {
        EXPECT_EQ(data_tool::stock_from_text(each.text), std::optional<std::int32_t>(each.value)) << each.text;
    }
    for (const char* refused : {"", "-1", "2147483648", "1.5", "abc", "1e3", " 1", ".0", "'3"}) {
        EXPECT_FALSE(data_tool::stock_from_text(refused)) << refused;
    }
}

}  // namespace

namespace {

// What reaches a terminal from a person's file or a record: every C0, DEL
// and C1 control and every bidirectional control becomes one '?'; the
// characters just beside those ranges, and Chinese, pass.
TEST(ShownSafely, ControlsAndBidirectionalControlsBecomeQuestionMarks) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"a\u202Eb", "a?b"},                  // right-to-left override
        {"\u202A\u202B\u202C\u202D", "????"},  // embeddings and pops
        {"\u2066x\u2067\u2068\u2069", "?x???"},  // isolates
        {"\u200E\u200F\u061C", "???"},          // marks
        {"\xC2\x9B" "31m\xC2\x80\xC2\x9F", "?31m??"},  // C1, CSI among them
        {"\x1b[2J\x7f\t", "?[2J??"},
        {"\u2029\u202F\u2065\u00A0\u061B", "\u2029\u202F\u2065\u00A0\u061B"},  // beside the ranges
        {"数据结构", "数据结构"},
    };
    for (const auto& each : cases) EXPECT_EQ(data_tool::shown_safely(each.text), each.shown) << each.text;
}

// A text a spreadsheet could run as a formula gets an apostrophe: the
// formula characters, the apostrophe itself, and a leading TAB or CR,
// which some spreadsheets drop before they read the rest.
TEST(FormulaGuard, MarksEveryTextThatCouldStartAFormula) {
    for (const char* text : {"=1+2", "+86", "-", "@home", "'q", "\t=1+2", "\r=1+2", "\tplain"}) {
        EXPECT_TRUE(data_tool::needs_apostrophe(text)) << text;
    }
    for (const char* text : {"", "a=1", " =1", "\n=1", "数据"}) EXPECT_FALSE(data_tool::needs_apostrophe(text)) << text;
}

}  // namespace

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
#include "console/numbers.h"
#include "console/terminal.h"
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

std::string with_question_marks(std::string text) {
    for (std::size_t at = text.find(kReplacement); at != std::string::npos; at = text.find(kReplacement, at)) {
        text.replace(at, std::strlen(kReplacement), "?");
    }
    return text;
}

// The terminal's conversion is the same loop: it differs only in putting
// '?' where the strict one puts U+FFFD.
TEST_P(GbkToUtf8, ReplacesEachByteThatIsNotGbkAndSaysSo) {
    const encoding::Decoded decoded = encoding::gbk_to_utf8(GetParam().gbk);
    EXPECT_EQ(decoded.utf8, GetParam().utf8);
    EXPECT_EQ(decoded.valid, GetParam().valid);
    EXPECT_EQ(encoding::is_gbk(GetParam().gbk), GetParam().valid);
    EXPECT_EQ(console::terminal::gbk_to_utf8(GetParam().gbk), with_question_marks(GetParam().utf8));
}

// Every pair the conversion takes for a GBK character comes back as the
// same bytes, and the terminal shows the same characters.
TEST(GbkToUtf8, EveryCharacterItTakesConvertsBackToItsOwnBytes) {
    int characters = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            const encoding::Decoded decoded = encoding::gbk_to_utf8(pair);
            const std::string shown = console::terminal::gbk_to_utf8(pair);
            EXPECT_EQ(shown, with_question_marks(decoded.utf8)) << lead << " " << trail;
            if (!decoded.valid) continue;
            ++characters;
            const encoding::Encoded back = encoding::utf8_to_gbk(decoded.utf8);
            EXPECT_TRUE(back.ok() && back.gbk == pair) << lead << " " << trail;
        }
    }
    // GBK's 21,003 hanzi alone: a loop that took nothing would pass the rest.
    EXPECT_GT(characters, 21003);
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
    // invalid sequence, which counts as far as it goes (an encoded surrogate
    // is one such sequence), as it is one '?' on the terminal.
    const struct {
        std::string utf8;
        std::size_t at, length;
    } cases[] = {{"ab😀c😀", 2, 4}, {"书\xEE\x80\x80", 3, 3}, {"ok\xC3", 2, 1}, {"\xED\xA0\x80", 0, 3}, {"a\xFF\xFE", 1, 1}};
    for (const auto& each : cases) {
        const encoding::Encoded encoded = encoding::utf8_to_gbk(each.utf8);
        EXPECT_FALSE(encoded.ok()) << each.utf8;
        EXPECT_EQ(encoded.failed_at, each.at) << each.utf8;
        EXPECT_EQ(encoded.failed_length, each.length) << each.utf8;
    }
    EXPECT_EQ(encoding::utf8_to_gbk_replacing("a😀书"), "a?\xCA\xE9");
    EXPECT_EQ(encoding::utf8_to_gbk_replacing("\xED\xA0\x80|\xFF\xFE|\xE4\xB8"), "?|??|?");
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
        EXPECT_EQ(console::numbers::price_from_text(each.text), std::optional<double>(each.value)) << each.text;
    }
    for (const char* refused : {"", "abc", "1e", "1e+", "e5", ".", "+", "1,5", "35元", "'35", "1e400", "inf", "nan",
                                "0x10", " 35", "35 ", "--1"}) {
        EXPECT_FALSE(console::numbers::price_from_text(refused)) << refused;
    }
    EXPECT_FALSE(console::numbers::price_from_text(std::string(1001, '1')));
}

TEST(PriceRule, AnExportedPriceReadsBackAsTheSameDouble) {
    for (const double price : {35.0, 35.5, 100000.0, 0.1, 19.99, 1e-7, 123456789.125, 1e22, -0.0, DBL_MAX,
                               DBL_TRUE_MIN}) {
        const std::string text = data_tool::price_text(price);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        const std::optional<double> back = console::numbers::price_from_text(text);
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

// A roster saved as GBK and read as GB18030 keeps its bytes: each GBK
// character is the same character in GB18030, and comes back through the
// strict conversion as it was.
TEST(Gb18030ToUtf8, EveryGbkCharacterReadsAsItselfAndConvertsBackToItsBytes) {
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            const encoding::Decoded as_gbk = encoding::gbk_to_utf8(pair);
            if (!as_gbk.valid) continue;
            const encoding::Converted as_gb18030 = encoding::convert_gb18030_to_utf8(pair, encoding::kStop);
            EXPECT_TRUE(as_gb18030.complete()) << lead << " " << trail;
            EXPECT_EQ(as_gb18030.text, as_gbk.utf8) << lead << " " << trail;
        }
    }
}

TEST(Gb18030ToUtf8, TakesWhatGbkLacksAndStopsAtWhatIsNoCharacter) {
    // 䶮 (U+4DAE) where GBK has a user-defined pair, 𠀀 (U+20000) in four
    // bytes: GB18030 characters both, GBK characters neither.
    const encoding::Converted outside_gbk =
        encoding::convert_gb18030_to_utf8("\xFE\x9F\x95\x32\x82\x36" "a", encoding::kStop);
    EXPECT_TRUE(outside_gbk.complete());
    EXPECT_EQ(outside_gbk.text, "䶮𠀀a");
    EXPECT_FALSE(encoding::is_gbk("\xFE\x9F"));
    const encoding::Converted broken = encoding::convert_gb18030_to_utf8("\xD5\xC5\xFF\x82\x35", encoding::kStop);
    EXPECT_EQ(broken.text, "张");
    EXPECT_EQ(broken.failed_at, 2U);
    EXPECT_EQ(broken.failed_length, 1U);
    // A four-byte sequence cut off at the end: its lead byte is replaced and
    // the digit after it stands for itself.
    EXPECT_EQ(encoding::convert_gb18030_to_utf8("\xD5\xC5\xFF\x82\x35", "?").text, "张??5");
    // The GBK code page's euro sign, which GB18030 spells otherwise.
    EXPECT_EQ(encoding::convert_gb18030_to_utf8("\x80", encoding::kStop).text, "€");
}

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

// The dialogue primitives inside one process: input fed from a buffer in
// chunks, output captured, and the end of the program turned into an
// exception so that it can be observed.  A few checks at the end run the
// real program on a UTF-8 locale.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_testing.h"
#include "console/numbers.h"
#include "readers/readers.h"
#include "support/library_run.h"

namespace {

using namespace console::literals;
using testing_support::gbk;

struct Ended {
    int exit_code;
};

struct Feed {
    std::string bytes;
    std::size_t at = 0;
    std::size_t chunk = 0;  // bytes handed over per read; 0: as many as asked
};
Feed g_feed;
std::string g_output;
int g_handler_calls = 0;

std::size_t source(char* buffer, std::size_t capacity) {
    std::size_t count = std::min(capacity, g_feed.bytes.size() - g_feed.at);
    if (g_feed.chunk != 0) count = std::min(count, g_feed.chunk);
    std::copy_n(g_feed.bytes.data() + g_feed.at, count, buffer);
    g_feed.at += count;
    return count;
}

void sink(std::string_view bytes) { g_output.append(bytes); }

[[noreturn]] void end_hook(int exit_code) { throw Ended{exit_code}; }

// The end-of-input handler leaves a mark in the output, which end_program
// must still flush.
void handler() {
    ++g_handler_calls;
    console::write_gbk("<saved>");
}

// Chunk sizes every table runs with: one byte at a time splits every
// two-byte character, three splits some.
constexpr std::size_t kChunks[] = {0, 1, 2, 3};

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        console::testing::reset();
        console::testing::set_input_source(source);
        console::testing::set_output_sink(sink);
        console::testing::set_end_hook(end_hook);
        console::testing::set_utf8_terminal(false);
        console::set_end_of_input_handler(handler);
        g_feed = Feed{};
        g_output.clear();
        g_handler_calls = 0;
    }
    void TearDown() override {
        console::testing::reset();
        console::testing::set_input_source(nullptr);
        console::testing::set_output_sink(nullptr);
        console::testing::set_end_hook(nullptr);
        console::testing::set_utf8_terminal(false);
        console::testing::set_output_to_terminal(false);
        console::testing::set_window_closes_at_end(false);
    }

    // Starts the stream afresh with `bytes`.
    static void feed(std::string bytes, std::size_t chunk = 0) {
        console::testing::reset();
        console::set_end_of_input_handler(handler);
        g_feed = Feed{std::move(bytes), 0, chunk};
        g_output.clear();
        g_handler_calls = 0;
    }

    // Everything left in the stream, up to its end (which ends the program).
    static std::string rest() {
        std::string left;
        try {
            for (;;) left.push_back(console::read_char());
        } catch (const Ended& ended) {
            EXPECT_EQ(ended.exit_code, 0);
        }
        return left;
    }

    // Runs `read`, expecting it to end the program at the end of input after
    // the end-of-input handler.
    template <typename Read>
    static void expect_end_of_input(Read read) {
        bool ended = false;
        try {
            read();
        } catch (const Ended& end) {
            ended = true;
            EXPECT_EQ(end.exit_code, 0);
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(g_handler_calls, 1);
        EXPECT_TRUE(g_output.ends_with("<saved>")) << g_output;
    }
};

TEST_F(ConsoleTest, ReadNumberTakesASignedNumberAndLeavesWhatFollows) {
    struct Case {
        std::string input;
        std::optional<int> number;
        std::string left;
    };
    const std::vector<Case> cases = {
        {"42\n", 42, "\n"},
        {"\n\n  \t-17 x\n", -17, " x\n"},
        {"+5\n", 5, "\n"},
        {"007\n", 7, "\n"},
        {"2abc\n", 2, "abc\n"},
        {"0x1A\n", 0, "x1A\n"},
        {"2147483647\n", INT_MAX, "\n"},
        {"-2147483648\n", INT_MIN, "\n"},
        // Not 32-bit numbers: not numbers at all, left in the stream.
        {"2147483648\n", std::nullopt, "2147483648\n"},
        {"-2147483649\n", std::nullopt, "-2147483649\n"},
        {"99999999999999999999999\n", std::nullopt, "99999999999999999999999\n"},
        {"-\n", std::nullopt, "-\n"},
        {"- 5\n", std::nullopt, "- 5\n"},
        {"+\n", std::nullopt, "+\n"},
        {"abc\n", std::nullopt, "abc\n"},
        {"  .5\n", std::nullopt, ".5\n"},
        {"12", 12, ""},  // a number at the very end is still read
    };
    for (const std::size_t chunk : kChunks) {
        for (const Case& c : cases) {
            SCOPED_TRACE("input \"" + c.input + "\", chunk " + std::to_string(chunk));
            feed(c.input, chunk);
            EXPECT_EQ(console::read_number(), c.number);
            EXPECT_EQ(rest(), c.left);
        }
    }
}

TEST_F(ConsoleTest, ReadChoiceWritesTheErrorLineForEachBadEntry) {
    const auto error = "输入有误！请重新输入:"_t;
    const std::string error_line = gbk("输入有误！请重新输入:") + "\n";
    struct Case {
        std::string input;
        int lowest, highest;
        int choice;
        int error_lines;
        std::string left;
    };
    const std::vector<Case> cases = {
        {"2\n", 0, 3, 2, 0, "\n"},
        {"\n\n  2\n", 0, 3, 2, 0, "\n"},
        {"2abc\n", 0, 3, 2, 0, "abc\n"},
        // Out of range: the rest of the line is still read.
        {"5 7 -1 3\n", 0, 3, 3, 3, "\n"},
        // Not a number: the rest of its line is thrown away, numbers too.
        {"abc 1\n2\n", 1, 3, 2, 1, "\n"},
        {"x\ny\n1\n", 1, 3, 1, 2, "\n"},
        {"2147483648 1\n3\n", 0, 3, 3, 1, "\n"},
        {"0\n4\n", 1, 4, 4, 1, "\n"},  // the reader management menu refuses 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\"");
        feed(c.input, 1);
        EXPECT_EQ(console::read_choice(c.lowest, c.highest, error), c.choice);
        std::string expected;
        for (int i = 0; i < c.error_lines; ++i) expected += error_line;
        EXPECT_EQ(g_output, expected);
        EXPECT_EQ(rest(), c.left);
    }
}

TEST_F(ConsoleTest, ReadPriceTakesOnlyAPlainFiniteDecimalNumber) {
    struct Case {
        std::string input;
        std::optional<double> price;
        std::string left;
    };
    const std::vector<Case> cases = {
        {"12.5\n", 12.5, "\n"},
        {"-3 4\n", -3.0, " 4\n"},
        {"+.5\n", 0.5, "\n"},
        {"\n  7.\n", 7.0, "\n"},
        {"1e3\n", 1000.0, "\n"},
        {"2.5E-1x", 0.25, "x"},
        {"1.e2\n", 100.0, "\n"},
        {"3.14abc\n", 3.14, "abc\n"},
        {"0x10\n", 0.0, "x10\n"},
        // An exponent without digits is not part of the number.
        {"1e\n", 1.0, "e\n"},
        {"1e+\n", 1.0, "e+\n"},
        {"5e-x\n", 5.0, "e-x\n"},
        // Not numbers: the text stays for the following reads.
        {".\n", std::nullopt, ".\n"},
        {"-.e5\n", std::nullopt, "-.e5\n"},
        {"nan\n", std::nullopt, "nan\n"},
        {"inf\n", std::nullopt, "inf\n"},
        {"-infinity\n", std::nullopt, "-infinity\n"},
        {"1e999\n", std::nullopt, "1e999\n"},
        {"-1e999\n", std::nullopt, "-1e999\n"},
        {"abc\n", std::nullopt, "abc\n"},
    };
    for (const std::size_t chunk : kChunks) {
        for (const Case& c : cases) {
            SCOPED_TRACE("input \"" + c.input + "\", chunk " + std::to_string(chunk));
            feed(c.input, chunk);
            EXPECT_EQ(console::read_price(), c.price);
            EXPECT_EQ(rest(), c.left);
        }
    }
    // The same grammar on a whole text, as an import takes a cell: a price
    // only when the read took all of it.
    for (const Case& c : cases) {
        const std::size_t first = c.input.find_first_not_of(" \n");
        const std::string text = c.input.substr(first, c.input.find_last_not_of(" \n") + 1 - first);
        EXPECT_EQ(console::numbers::price_from_text(text), c.left == "\n" ? c.price : std::nullopt) << text;
    }
}

// A number text of up to 1000 characters is read as any other; a longer
// one is no number, however it would read, and stays in the stream whole.
TEST_F(ConsoleTest, NumberTextsLongerThanAThousandCharactersAreNoNumbers) {
    const auto zeros = [](std::size_t count) { return std::string(count, '0'); };
    struct Case {
        std::string text;  // followed by "\n" in the stream
        std::optional<double> number;
    };
    const std::vector<Case> numbers = {
        {zeros(998) + "35", 35},
        {zeros(999) + "35", std::nullopt},
        {"-" + zeros(997) + "35", -35},
        {"+" + zeros(998) + "35", std::nullopt},
    };
    const std::vector<Case> prices = {
        {zeros(997) + "3.5", 3.5},
        {zeros(998) + "3.5", std::nullopt},
        {"1." + zeros(998), 1.0},
        {"1." + zeros(999), std::nullopt},
        {"1e" + zeros(997) + "5", 1e5},
        {"1e" + zeros(998) + "5", std::nullopt},
        {"-2E+" + zeros(995) + "1", -20},
        {std::string(1001, '9'), std::nullopt},
    };
    for (const std::size_t chunk : kChunks) {
        for (const bool price : {false, true}) {
            for (const Case& c : price ? prices : numbers) {
                SCOPED_TRACE((price ? "read_price, " : "read_number, ") + std::to_string(c.text.size()) +
                             " characters ending in " + c.text.substr(c.text.size() - 3) + ", chunk " +
                             std::to_string(chunk));
                feed(c.text + "\n", chunk);
                const std::optional<double> read =
                    price ? console::read_price() : std::optional<double>(console::read_number());
                EXPECT_EQ(read, c.number);
                EXPECT_EQ(rest(), c.number ? "\n" : c.text + "\n");
            }
        }
    }
    // A million leading zeros: no 35, and the menu's next line is read.
    feed(zeros(1000000) + "35\n2\n");
    EXPECT_EQ(console::read_choice(0, 3, "输入有误！"_t), 2);
    EXPECT_EQ(g_output, gbk("输入有误！") + "\n");
}

// On a terminal a field's control bytes are shown as '?', and only a
// field's: the fixed texts, their line ends and tabs, and GBK characters
// pass as they are.  A C1 byte (0x80-0x9F: 0x9B is CSI to an 8-bit
// terminal) is a control when it stands alone, not as a GBK character's
// lead or trail byte.  Off a terminal every byte passes.
TEST_F(ConsoleTest, ControlBytesOfFieldsAreShownAsQuestionMarksOnATerminal) {
    const std::string field = "a\x1b]52;c;eA==\x07" + gbk("书") + std::string("\0\x7f\t\r\n", 5) +
                              "\x9b" "2J\x80\x81\x80\x9b\x9b" "z\x9d";
    const auto written = [&field] {
        g_output.clear();
        console::write_gbk(field);
        console::write_cell(field, 30);
        console::write_cell("编号\t"_t, 8);
        console::write_line("\t作者\n"_t);
        console::write_price_cell(1.5, 6);
        console::flush();
        return g_output;
    };
    const std::string fixed = gbk("编号") + "\t   " + gbk("\t作者\n") + "\n" + "1.50  ";
    EXPECT_EQ(written(), field + field + std::string(30 - field.size(), ' ') + fixed);
    console::testing::set_output_to_terminal(true);
    const std::string shown = "a?]52;c;eA==?" + gbk("书") + "??????2J?\x81\x80\x9b\x9bz?";
    EXPECT_EQ(written(), shown + shown + std::string(30 - shown.size(), ' ') + fixed);
}

// A window of its own closes as the program ends: whatever the person has
// not had a chance to read yet gets the key wait first.
TEST_F(ConsoleTest, EndProgramKeepsAnUnreadMessageOnScreen) {
    const std::string wait = gbk("请按任意键继续. . .") + "\n";
    const auto ended = [](auto steps) {
        try {
            steps();
            console::end_program(0);
        } catch (const Ended&) {
        }
        return g_output;
    };
    console::testing::set_window_closes_at_end(true);
    feed("1\n");
    EXPECT_EQ(ended([] { console::write_line("系统正在运行中，请勿重复打开！"_t); }),
              gbk("系统正在运行中，请勿重复打开！") + "\n" + wait);
    feed("1\n");
    EXPECT_EQ(ended([] {
                  console::write_line("0.退出"_t);
                  (void)console::read_number();
                  console::clear_screen();
              }),
              gbk("0.退出") + "\n");
    feed("1\n");
    EXPECT_EQ(ended([] {
                  console::write_line("0.退出"_t);
                  (void)console::read_number();
              }),
              gbk("0.退出") + "\n");
    // Once kept open, the window needs no second wait.
    feed("");
    EXPECT_EQ(ended([] {
                  console::write_line("不能打开文件!"_t);
                  console::keep_window_open();
              }),
              gbk("不能打开文件!") + "\n" + wait);
    // What the end-of-input handler writes is a message too.
    feed("");
    EXPECT_EQ(ended([] { console::read_char(); }), "<saved>" + wait);
    // Anywhere else the program simply ends.
    console::testing::set_window_closes_at_end(false);
    feed("");
    EXPECT_EQ(ended([] { console::write_line("不能打开文件!"_t); }), gbk("不能打开文件!") + "\n");
}

// A lead byte 0x81-0xFE and a trail byte 0x40-0xFE (not 0x7F) make one
// character, which a cut never splits.
TEST_F(ConsoleTest, ReadWordAndReadLineCutOnCharacterBoundaries) {
    struct Case {
        std::string input;
        std::size_t capacity;
        std::string word;  // what read_word stores
        std::string left;  // what it leaves
    };
    const std::vector<Case> cases = {
        {"abcd efg", 5, "abcd", " efg"},
        {"  \n\tabcdefgh ij", 5, "abcd", " ij"},
        {"abcde\n", 5, "abcd", "\n"},
        {gbk("中文") + "\n", 5, gbk("中文"), "\n"},
        {gbk("中文字") + " x", 5, gbk("中文"), " x"},
        {"a" + gbk("中文") + "\n", 5, "a" + gbk("中"), "\n"},
        {gbk("一二三四五六七八九十") + "\n", 20, gbk("一二三四五六七八九"), "\n"},
        {"ab\x81\x40" "cd\n", 4, "ab", "\n"},
        {"ab\x81\x30" "cd\n", 4, "ab\x81", "\n"},    // 0x30 is no trail byte
        {"ab\x81\x7f" "cd\n", 4, "ab\x81", "\n"},    // nor is 0x7F
        {"\x81\x81\x81\x81\n", 4, "\x81\x81", "\n"},  // pairs counted from the start
        {"\x80\x80\x80\x80\n", 4, "\x80\x80\x80", "\n"},
        {"last", 20, "last", ""},
    };
    for (const std::size_t chunk : kChunks) {
        for (const Case& c : cases) {
            SCOPED_TRACE("read_word, case " + std::to_string(&c - cases.data()) + ", chunk " +
                         std::to_string(chunk));
            feed(c.input, chunk);
            std::vector<char> place(c.capacity + 1, '#');
            console::read_word(place.data(), c.capacity);
            EXPECT_EQ(std::string(place.data()), c.word);
            EXPECT_EQ(place[c.capacity], '#');  // nothing written past the place
            EXPECT_EQ(rest(), c.left);
        }
    }

    const std::vector<Case> lines = {
        {"hello world\nnext", 6, "hello", "next"},
        {"hello\nnext", 6, "hello", "next"},
        {" two words \nnext", 20, " two words ", "next"},
        {"\nnext", 20, "", "next"},
        {gbk("读者管理界面") + "\n", 12, gbk("读者管理界"), ""},
        {"x" + gbk("读者管理界面") + "\nnext", 12, "x" + gbk("读者管理界"), "next"},
        {"end", 20, "end", ""},
    };
    for (const std::size_t chunk : kChunks) {
        for (const Case& c : lines) {
            SCOPED_TRACE("read_line, case " + std::to_string(&c - lines.data()) + ", chunk " +
                         std::to_string(chunk));
            feed(c.input, chunk);
            std::vector<char> place(c.capacity + 1, '#');
            console::read_line(place.data(), c.capacity);
            EXPECT_EQ(std::string(place.data()), c.word);
            EXPECT_EQ(place[c.capacity], '#');
            EXPECT_EQ(rest(), c.left);
        }
    }
}

TEST_F(ConsoleTest, ReadCharTakesEveryByteLineEndsIncluded) {
    feed("\nY" + gbk("是"), 1);
    EXPECT_EQ(console::read_char(), '\n');
    EXPECT_EQ(console::read_char(), 'Y');
    EXPECT_EQ(console::read_char(), gbk("是")[0]);
    EXPECT_EQ(console::read_char(), gbk("是")[1]);
    expect_end_of_input([] { console::read_char(); });
}

TEST_F(ConsoleTest, EveryReadEndsTheProgramAtTheEndOfInput) {
    char place[20];
    const std::vector<std::pair<std::string, std::function<void()>>> reads = {
        {"read_number", [] { console::read_number(); }},
        {"read_price", [] { console::read_price(); }},
        {"read_word", [&place] { console::read_word(place); }},
        {"read_line", [&place] { console::read_line(place, sizeof place); }},
        {"read_char", [] { console::read_char(); }},
        {"read_choice", [] { console::read_choice(0, 3, "输入有误！"_t); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        feed("");
        expect_end_of_input(read);
    }
    // White space alone is no entry either (read_line and read_char take it).
    for (const auto& [name, read] : reads) {
        if (name == "read_line" || name == "read_char") continue;
        SCOPED_TRACE(name + " after white space");
        feed(" \n\t\n", 1);
        expect_end_of_input(read);
    }
    // A bad entry, then the end: the error line, then the end.
    feed("abc\n");
    expect_end_of_input([] { console::read_choice(0, 3, "输入有误！"_t); });
    EXPECT_EQ(g_output, gbk("输入有误！") + "\n<saved>");
    // A line without its line end is read; the next read ends.
    feed("tail");
    console::read_line(place, sizeof place);
    EXPECT_STREQ(place, "tail");
    EXPECT_EQ(g_handler_calls, 0);
    expect_end_of_input([&place] { console::read_line(place, sizeof place); });
}

TEST_F(ConsoleTest, ReadSecretLineReportsTheEndWithoutEndingTheProgram) {
    feed("secret word\n" + std::string(60, 'p') + "\n");
    std::string line = "old";
    ASSERT_TRUE(console::read_secret_line(line));
    EXPECT_EQ(line, "secret word");
    ASSERT_TRUE(console::read_secret_line(line));
    EXPECT_EQ(line, std::string(49, 'p'));  // a 50-byte place
    EXPECT_FALSE(console::read_secret_line(line));
    EXPECT_EQ(line, "");
    EXPECT_EQ(g_handler_calls, 0);
}

TEST_F(ConsoleTest, SkipLineDropsTheRestOfTheLineWithItsLineEnd) {
    feed("rest of line\nnext\n", 1);
    console::skip_line();
    EXPECT_EQ(rest(), "next\n");
}

TEST_F(ConsoleTest, EndProgramFlushesAndEndsWithItsExitCode) {
    console::write_text("unsaid"_t);
    try {
        console::end_program(3);
        FAIL() << "end_program returned";
    } catch (const Ended& ended) {
        EXPECT_EQ(ended.exit_code, 3);
    }
    EXPECT_EQ(g_output, "unsaid");
    EXPECT_EQ(g_handler_calls, 0);  // only the end of input runs the handler
}

TEST_F(ConsoleTest, CellsAreFilledToTheirWidthInGbkBytes) {
    const auto cell = [](auto write) {
        g_output.clear();
        write();
        console::flush();
        return g_output;
    };
    EXPECT_EQ(cell([] { console::write_cell("编号"_t, 8); }), gbk("编号") + "    ");
    EXPECT_EQ(cell([] { console::write_cell("出版日期"_t, 15); }), gbk("出版日期") + "       ");
    EXPECT_EQ(cell([] { console::write_cell(gbk("书"), 11); }), gbk("书") + std::string(9, ' '));
    EXPECT_EQ(cell([] { console::write_cell("abc", 3); }), "abc");
    EXPECT_EQ(cell([] { console::write_cell("", 2); }), "  ");
    // Wider than the column: written whole, never cut.
    EXPECT_EQ(cell([] { console::write_cell(gbk("中华人民共和国"), 11); }), gbk("中华人民共和国"));
    // A field without a NUL ends with the field.
    const char full[4] = {'a', 'b', 'c', 'd'};
    const char short_one[4] = {'a', '\0', 'c', 'd'};
    EXPECT_EQ(console::field(full), "abcd");
    EXPECT_EQ(console::field(short_one), "a");
    EXPECT_EQ(cell([&full] { console::write_cell(console::field(full), 6); }), "abcd  ");

    // "%-10.2f", "%-10d" and "%d".
    EXPECT_EQ(cell([] { console::write_price_cell(12.5, 10); }), "12.50     ");
    EXPECT_EQ(cell([] { console::write_price_cell(0.0, 10); }), "0.00      ");
    EXPECT_EQ(cell([] { console::write_price_cell(-3.456, 10); }), "-3.46     ");
    EXPECT_EQ(cell([] { console::write_price_cell(2.675, 10); }), "2.67      ");  // binary 2.67499..
    EXPECT_EQ(cell([] { console::write_price_cell(1234567.891, 10); }), "1234567.89");
    EXPECT_EQ(cell([] { console::write_price_cell(1e20, 10); }), "100000000000000000000.00");
    char widest[400];
    (void)std::snprintf(widest, sizeof widest, "%-10.2f", -1.7976931348623157e308);
    EXPECT_EQ(cell([] { console::write_price_cell(-1.7976931348623157e308, 10); }), widest);
    EXPECT_EQ(cell([] { console::write_int_cell(-5, 10); }), "-5        ");
    EXPECT_EQ(cell([] { console::write_int_cell(INT_MIN, 10); }), "-2147483648");
    EXPECT_EQ(cell([] { console::write_int(INT_MAX); }), "2147483647");
    EXPECT_EQ(cell([] { console::write_repeated('-', 82); }), std::string(82, '-'));
    EXPECT_EQ(cell([] { console::write_repeated('-', -1); }), "");
}

TEST_F(ConsoleTest, FixedTextsAreConvertedToGbkOnce) {
    const std::string_view first = console::gbk("请按任意键继续. . ."_t);
    EXPECT_EQ(first, gbk("请按任意键继续. . ."));
    EXPECT_EQ(console::gbk("请按任意键继续. . ."_t).data(), first.data());
    EXPECT_EQ(console::gbk("0.退出\n"_t), gbk("0.退出\n"));
    EXPECT_EQ(console::gbk("---------"_t), "---------");
    // Texts that are equal but lie at different places convert alike.
    const std::string copy = "图书";
    EXPECT_EQ(console::gbk(console::FixedText{copy}), gbk("图书"));
    // Written: a text as it is, a line with one line feed more.
    console::write_text("书名"_t);
    console::write_line("\t作者\n"_t);
    console::write_newline();
    console::flush();
    EXPECT_EQ(g_output, gbk("书名\t作者\n\n\n"));
}

// Standard input and output are no terminals here.
TEST_F(ConsoleTest, ConsoleServicesOffATerminal) {
    feed("typed ahead\n");
    const auto began = std::chrono::steady_clock::now();
    console::clear_screen();
    console::set_console_colour();
    console::sleep_ms(2000);
    EXPECT_EQ(g_output, "");
    console::pause_screen();
    console::flush();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    EXPECT_EQ(g_output, gbk("请按任意键继续. . .") + "\n");
    EXPECT_EQ(rest(), "typed ahead\n");
}

// What a UTF-8 terminal types reaches the stream as GBK, however the reads
// split its characters; what GBK cannot hold becomes '?'.
TEST_F(ConsoleTest, Utf8TerminalInputBecomesGbk) {
    console::testing::set_utf8_terminal(true);
    struct Case {
        std::string input;
        std::string line;
        std::string left;
    };
    const std::vector<Case> cases = {
        {"张三\n", gbk("张三"), ""},
        {"a😀b\nnext", "a?b", "next"},
        {"x\xff\xfey\n", "x??y", ""},
        {"\xe4\xb8\n" "next", "?", "next"},   // a cut character keeps its line end
        {"ab\xe4\nnext", "ab?", "next"},
        {"\xc3(\n", "?(", ""},
        {"ok\xe4\xb8", "ok?", ""},            // cut off by the end of input
    };
    for (const std::size_t chunk : kChunks) {
        for (const Case& c : cases) {
            SCOPED_TRACE("input \"" + c.input + "\", chunk " + std::to_string(chunk));
            feed(c.input, chunk);
            char place[50];
            console::read_line(place, sizeof place);
            EXPECT_EQ(std::string(place), c.line);
            EXPECT_EQ(rest(), c.left);
        }
    }
}

TEST_F(ConsoleTest, Utf8TerminalOutputComesFromGbk) {
    console::testing::set_utf8_terminal(true);
    console::write_cell("编号"_t, 8);
    console::write_gbk(gbk("张三"));
    console::write_gbk("\x81");  // a lead byte without its trail
    console::write_newline();
    console::flush();
    EXPECT_EQ(g_output, "编号    张三?\n");
}

// --- The real program on a UTF-8 locale ------------------------------------

User read_reader(const testing_support::LibraryDir& dir, int index) {
    const std::optional<std::string> bytes = dir.read("userdate.txt");
    User reader{};
    const std::size_t at = static_cast<std::size_t>(index) * sizeof(User);
    if (bytes && bytes->size() >= at + sizeof(User)) std::memcpy(&reader, bytes->data() + at, sizeof reader);
    return reader;
}

TEST(Utf8Locale, TypedTextIsStoredAsGbkAndTheScreenIsUtf8) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "locales are a POSIX matter";
    }
    testing_support::LibraryDir dir;
    // Registers a reader typed in UTF-8: a Chinese username, an emoji name,
    // a class with a byte that is no UTF-8; then ends.
    const testing_support::Run run =
        dir.run("2\n张三\n😀\nA\xff" "1\n2024\n0\n", {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.output.find("登录系统"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("注册成功！"), std::string::npos);
    const User reader = read_reader(dir, 0);
    EXPECT_EQ(console::field(reader.username), gbk("张三"));
    EXPECT_EQ(console::field(reader.name), "?");
    EXPECT_EQ(console::field(reader.class_name), "A?1");
    EXPECT_EQ(console::field(reader.student_no), "2024");

    // On the C locale the same bytes pass unchanged, both ways.
    testing_support::LibraryDir plain;
    const testing_support::Run raw = plain.run("2\n" + gbk("张三") + "\nn\nc\n1\n0\n");
    EXPECT_EQ(raw.exit_code, 0);
    EXPECT_NE(raw.output.find(gbk("登录系统")), std::string::npos);
    EXPECT_EQ(console::field(read_reader(plain, 0).username), gbk("张三"));
}

}  // namespace

// library.conf's whole-number settings: which line decides, what counts as
// a value, and that a rewrite keeps every line it does not own.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using settings::Source;

TEST(Settings, ValueOfATextTakesTheFirstLineOfItsKeyWhenItIsAWholeNumberInRange) {
    struct Case {
        std::string text;
        long value;
        Source source;
    };
    // An absent key and a rejected value both yield the default 50, so only the source tells them
    // apart. The duplicate case needs it too: its first line says 50, the same as the default. The
    // accepted range is 50 to 100000, tested at both ends and one step outside each.
    const Case cases[] = {
        {"", 50, Source::built_in},
        {"admin_password = x\n", 50, Source::built_in},
        {"max_books = 2000\n", 2000, Source::file},
        {"  max_books\t=\t 2000 \r\n", 2000, Source::file},
        {"max_books=100000", 100000, Source::file},
        {"max_books = 50\nmax_books = 900\n", 50, Source::file},
        {"max_books = 49\n", 50, Source::malformed},
        {"max_books = 100001\n", 50, Source::malformed},
        {"max_books = +2000\n", 50, Source::malformed},
        {"max_books = -2000\n", 50, Source::malformed},
        {"max_books = 20 00\n", 50, Source::malformed},
        {"max_books = 2000x\n", 50, Source::malformed},
        {"max_books =\n", 50, Source::malformed},
        {"max_books = 99999999999999999999999\n", 50, Source::malformed},
        {"max_books = 0x7d0\n", 50, Source::malformed},
        {"max_bookss = 2000\n", 50, Source::built_in},
        {"# max_books = 2000\n", 50, Source::built_in},
    };
    for (const Case& c : cases) {
        const settings::Value value = settings::value_of(c.text, settings::max_books);
        EXPECT_EQ(value.value, c.value) << c.text;
        EXPECT_EQ(value.source, c.source) << c.text;
    }
    // Zero is a valid setting here and must not be mistaken for an absent key, which gives 30.
    EXPECT_EQ(settings::value_of("keep_backups = 0\n", settings::keep_backups).value, 0);
    EXPECT_EQ(settings::value_of("", settings::keep_backups).value, 30);
}

TEST(Settings, ALineIsReplacedInPlaceAndEveryOtherLineKept) {
    const std::string before = "admin_password = $h\r\n# note\nmax_books = 60\nmax_books = 70\nother";
    // The first max_books line takes the new value and the later duplicate, 70, is dropped; the
    // CRLF ending and the unterminated last line stay as they were.
    EXPECT_EQ(settings::with_line(before, "max_books", "2000"),
              "admin_password = $h\r\n# note\nmax_books = 2000\nother");
    // A key not yet present goes at the end. "other" has no newline, so one is added first, or the
    // two lines would run together.
    EXPECT_EQ(settings::with_line(before, "max_readers", "300"),
              "admin_password = $h\r\n# note\nmax_books = 60\nmax_books = 70\nother\nmax_readers = 300\n");
    EXPECT_EQ(settings::with_line("", "keep_backups", "7"), "keep_backups = 7\n");
}

}  // namespace

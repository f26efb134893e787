// Readers and the sign-in stage end to end: the built program runs in a
// fresh directory with a typed script; the tests check the exact texts it
// writes and the exact bytes of "usernum.txt" and "userdate.txt".
#include "support/screens.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace testing_support;

// Built before the tests run, as the texts are.
// NOLINTBEGIN(cert-err58-cpp)
const Reader kLi{"li", "李四", "三年二班", "20230001"};
// NOLINTEND(cert-err58-cpp)

TEST(SignIn, FirstStartRefusesSignInThenRegistersAndSignsIn) {
    const LibraryDir dir;
    const Session run = session(dir, "1\n" + registration(kLi) + "1\nli\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    // The two counts, then the reader files' messages, then the menu; the
    // catalogue's messages come once the stage has ended.
    EXPECT_EQ(run.text(), "00" + kFilesMissing + kSignInMenu + kNoReaders + kSignInMenu +
                              kRegisterPrompts + kRegistered + kSignInMenu + kSignedIn +
                              kFilesMissing + kMainMenu);
    EXPECT_EQ(dir.read("usernum.txt"), le32(1));
    EXPECT_EQ(dir.read("userdate.txt"), reader_record(kLi));
    // Main menu 0 saves nothing, and no main-menu action wrote the catalogue.
    EXPECT_FALSE(dir.exists("num.txt"));
    EXPECT_FALSE(dir.exists("bookdate.txt"));
}

TEST(SignIn, UsernamesMatchExactlyAndDuplicatesAreRefused) {
    const LibraryDir dir;
    const Reader twin{"li", "王五", "三年三班", "20230009"};
    // A duplicate registration, then the sign-in menu's 0: what the stage
    // saved after each action is all there is.
    Session run = session(dir, registration(kLi) + registration(twin) + "0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), "00" + kFilesMissing + kSignInMenu + kRegisterPrompts + kRegistered +
                              kSignInMenu + kRegisterPrompts + kUsernameTaken + kSignInMenu);
    EXPECT_EQ(dir.read("usernum.txt"), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(dir.read("userdate.txt"), reader_record(kLi));

    // The next start finds li; Li, l and li2 are other names until Li is
    // registered.  "x" and "3" are no choices of this menu.
    const Reader upper{"Li", "李六", "三年四班", "20230002"};
    const Reader third{"wang", "王", "C3", "123456789012345678901234"};
    run = session(dir, "x 1\n3\n1\nLi\n1\nl\n1\nli2\n" + registration(upper) + registration(third) +
                           "1\nLi\n3\n1\n1\n3\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    const std::string text = run.text();
    const std::string stage = "00" + kSignInMenu + kMenuError + kMenuError + kAskUsername +
                              kUnknownReader + kSignInMenu + kAskUsername + kUnknownReader +
                              kSignInMenu + kAskUsername + kUnknownReader + kSignInMenu +
                              kRegisterPrompts + kRegistered + kSignInMenu + kRegisterPrompts +
                              kRegistered + kSignInMenu + kSignedIn + kFilesMissing + kMainMenu;
    EXPECT_EQ(text.substr(0, stage.size()), stage);
    // Li is the reader signed in, not li.
    EXPECT_NE(text.find("李六\t三年四班\t20230002\tLi\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("李四\t"), std::string::npos) << text;

    // Three readers: 3 as four little-endian bytes, 3 * 5688 record bytes.
    // A word longer than its 20-byte field keeps 19 bytes and its NUL.
    EXPECT_EQ(dir.read("usernum.txt"), std::string("\x03\0\0\0", 4));
    const std::string stored = dir.read("userdate.txt").value_or("");
    ASSERT_EQ(stored.size(), 17064U);
    const Reader third_stored{"wang", "王", "C3", "1234567890123456789"};
    EXPECT_EQ(stored, reader_records({kLi, upper, third_stored}));
}

TEST(SignIn, FiftiethReaderIsTheLastRegistered) {
    const LibraryDir dir;
    std::vector<Reader> readers;
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        readers.push_back(Reader{"u" + n, "N" + n, "C" + n, "S" + n});
    }
    write_readers(dir, {readers.begin(), readers.end() - 1});
    // The refusal comes before any prompt, so the next thing typed is the
    // menu's next choice.
    const Session run = session(dir, registration(readers.back()) + "2\n1\nu49\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), "00" + kSignInMenu + kRegisterPrompts + kRegistered + kSignInMenu +
                              kReadersFull + kSignInMenu + kSignedIn + kFilesMissing + kMainMenu);
    EXPECT_EQ(dir.read("usernum.txt"), le32(50));
    EXPECT_TRUE(dir.read("userdate.txt") == reader_records(readers)) << "userdate.txt differs";
}

TEST(SignIn, StoredCountOutsideTheTableIsClamped) {
    std::vector<Reader> readers;
    for (int i = 0; i < 51; ++i) readers.push_back(Reader{"u" + std::to_string(i), "N", "C", "S"});
    const std::vector<Reader> fifty(readers.begin(), readers.end() - 1);
    // Without a setting the table has 50 slots, or one for each whole
    // record of a longer file.
    struct Case {
        const std::vector<Reader>& in_file;
        std::int32_t stored;
        std::int32_t loaded;
        std::string shown;  // after signing in as u50, the 51st reader
    };
    const Case cases[] = {{fifty, 51, 50, kAskUsername + kUnknownReader + kSignInMenu},
                          {fifty, 1000000, 50, kAskUsername + kUnknownReader + kSignInMenu},
                          {readers, 1000000, 51, kSignedIn + kFilesMissing + kMainMenu},
                          // No readers: u50 is typed at the menu.
                          {readers, -1, 0, kNoReaders + kSignInMenu + kMenuError}};
    // Said at the load, in one line: the count and the slots the table got.
    const auto damage = [](std::int32_t stored, std::size_t in_file) {
        return "数据文件 usernum.txt 已损坏：它记着 " + std::to_string(stored) + " 位读者，不在 0 到 " +
               std::to_string(std::max<std::size_t>(50, in_file)) + " 之间。\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in_file.size()) + " readers, count " + std::to_string(c.stored));
        const LibraryDir dir;
        dir.write("usernum.txt", le32(c.stored));
        dir.write("userdate.txt", reader_records(c.in_file));
        const Session run = session(dir, "1\nu50\n0\n");
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.text(), "00" + damage(c.stored, c.in_file.size()) + kSignInMenu + c.shown);
        EXPECT_EQ(dir.read("usernum.txt"), le32(c.loaded));
        EXPECT_TRUE(dir.read("userdate.txt") ==
                    reader_records({readers.begin(), readers.begin() + c.loaded}));
    }
}

TEST(SignIn, EndOfInputSavesOnlyWhatTheStageSaved) {
    // Trailing bytes in "bookdate.txt" would go with any save of the
    // catalogue, which the sign-in stage must not make.
    const std::string catalogue = std::string(kBookRecord, '\0') + "trailing";
    const Reader wang{"wang", "王", "C2", "S2"};
    struct Case {
        std::string script;
        std::vector<Reader> saved;
    };
    const Case cases[] = {
        {"", {kLi}},
        {"2\nwang\n王\n", {kLi}},           // a registration cut short is not made
        {registration(wang), {kLi, wang}},  // a whole one was saved at once
        {registration(wang) + "1\nnobody\n1\n", {kLi, wang}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const LibraryDir dir;
        write_readers(dir, {kLi});
        write_catalogue(dir, {catalogue}, 1);
        const Session run = session(dir, c.script);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(dir.read("usernum.txt"), le32(static_cast<std::int32_t>(c.saved.size())));
        EXPECT_TRUE(dir.read("userdate.txt") == reader_records(c.saved));
        EXPECT_EQ(dir.read("num.txt"), le32(1));
        EXPECT_TRUE(dir.read("bookdate.txt") == catalogue);
    }
}

}  // namespace

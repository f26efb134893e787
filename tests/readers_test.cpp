// Readers and the sign-in stage end to end: the built program runs in a
// fresh directory with a typed script; the tests check the exact texts it
// writes and the exact bytes of "usernum.txt" and "userdate.txt".
#include "support/library_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using testing_support::gbk;
using testing_support::LibraryDir;
using Session = testing_support::Run;

constexpr std::size_t kUser = 5688;

// Each text followed by a line end, as the program writes its lines.
std::string lines(std::initializer_list<const char*> texts) {
    std::string all;
    for (const char* text : texts) all += std::string(text) + "\n";
    return all;
}

// The texts and records the tests expect, built before the tests run: a
// failure to build them fails the test program.
// NOLINTBEGIN(cert-err58-cpp)
const std::string kNoFiles = lines({"不能打开文件!", "文件打开失败！请重试..."});
const std::string kSignInMenu =
    lines({"\n\n", "         登录系统        \n", "-------------------------  ",
           "        1.登录           \n", "        2.注册           \n",
           "        0.退出           \n"});
const std::string kSignInError = lines({"输入有误！请重新输入！"});
const std::string kNoReaders = lines({"登录错误！请先注册！\n"});
const std::string kAskUsername = lines({"\n\n", "请输入用户名："});
const std::string kSignedIn = lines({"    登录成功！\n"});
const std::string kUnknown = lines({"登录错误！请重新输入！\n"});
const std::string kRegisterPrompts = lines({"\n"}) + "用户名：姓名：班级：学号:";
const std::string kRegistered = lines({"注册成功！"});
const std::string kTaken = lines({"该用户名已被注册！\n"});
const std::string kFull = lines({"\n", "读者已满，无法注册！"});
const std::string kMainMenu =
    lines({"      欢迎进入图书管理系统!     ", "---------------------------------",
           "请选择你想要进行的操作!\n", "1:图书资料管理", "2:借阅管理", "3:读者管理", "0.退出\n"});

struct Reader {
    std::string username, name, class_name, student_no;
};

std::string le32(std::int32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// A reader's 5688-byte record without loans: the four texts in GBK, every
// other byte zero.
std::string record(const Reader& reader) {
    std::string bytes(kUser, '\0');
    const std::string* texts[] = {&reader.username, &reader.name, &reader.class_name,
                                  &reader.student_no};
    for (std::size_t i = 0; i < 4; ++i) bytes.replace(i * 20, gbk(*texts[i]).size(), gbk(*texts[i]));
    return bytes;
}

std::string records(const std::vector<Reader>& readers) {
    std::string all;
    for (const Reader& reader : readers) all += record(reader);
    return all;
}

void write_readers(const LibraryDir& dir, const std::vector<Reader>& readers) {
    dir.write("usernum.txt", le32(static_cast<std::int32_t>(readers.size())));
    dir.write("userdate.txt", records(readers));
}

std::string registration(const Reader& reader) {
    return "2\n" + reader.username + "\n" + reader.name + "\n" + reader.class_name + "\n" +
           reader.student_no + "\n";
}

// The console speaks GBK in the C locale, so the script is typed in GBK.
Session session(const LibraryDir& dir, const std::string& utf8_script) {
    return dir.run(gbk(utf8_script));
}

const Reader kLi{"li", "李四", "三年二班", "20230001"};
// NOLINTEND(cert-err58-cpp)

TEST(SignIn, FirstStartRefusesSignInThenRegistersAndSignsIn) {
    const LibraryDir dir;
    const Session run = session(dir, "1\n" + registration(kLi) + "1\nli\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    // The two counts, then the reader files' messages, then the menu; the
    // catalogue's messages come once the stage has ended.
    EXPECT_EQ(run.text(), "00" + kNoFiles + kSignInMenu + kNoReaders + kSignInMenu +
                              kRegisterPrompts + kRegistered + kSignInMenu + kAskUsername +
                              kSignedIn + kNoFiles + kMainMenu);
    EXPECT_EQ(dir.read("usernum.txt"), le32(1));
    EXPECT_EQ(dir.read("userdate.txt"), record(kLi));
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
    EXPECT_EQ(run.text(), "00" + kNoFiles + kSignInMenu + kRegisterPrompts + kRegistered +
                              kSignInMenu + kRegisterPrompts + kTaken + kSignInMenu);
    EXPECT_EQ(dir.read("usernum.txt"), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(dir.read("userdate.txt"), record(kLi));

    // The next start finds li; Li, l and li2 are other names until Li is
    // registered.  "x" and "3" are no choices of this menu.
    const Reader upper{"Li", "李六", "三年四班", "20230002"};
    const Reader third{"wang", "王", "C3", "123456789012345678901234"};
    run = session(dir, "x 1\n3\n1\nLi\n1\nl\n1\nli2\n" + registration(upper) + registration(third) +
                           "1\nLi\n3\n1\n1\n3\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    const std::string text = run.text();
    const std::string stage = "00" + kSignInMenu + kSignInError + kSignInError + kAskUsername + kUnknown + kSignInMenu + kAskUsername + kUnknown +
                              kSignInMenu + kAskUsername + kUnknown + kSignInMenu +
                              kRegisterPrompts + kRegistered + kSignInMenu + kRegisterPrompts +
                              kRegistered + kSignInMenu + kAskUsername + kSignedIn + kNoFiles +
                              kMainMenu;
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
    EXPECT_EQ(stored, records({kLi, upper, third_stored}));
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
                              kFull + kSignInMenu + kAskUsername + kSignedIn + kNoFiles +
                              kMainMenu);
    EXPECT_EQ(dir.read("usernum.txt"), le32(50));
    EXPECT_TRUE(dir.read("userdate.txt") == records(readers)) << "userdate.txt differs";
}

TEST(SignIn, StoredCountOutsideTheTableIsClamped) {
    std::vector<Reader> readers;
    for (int i = 0; i < 51; ++i) readers.push_back(Reader{"u" + std::to_string(i), "N", "C", "S"});
    const std::vector<Reader> fifty(readers.begin(), readers.end() - 1);
    struct Case {
        std::int32_t stored;
        std::int32_t loaded;
        std::string shown;  // after signing in as u50, whom no 50-slot table holds
    };
    const Case cases[] = {{51, 50, kAskUsername + kUnknown + kSignInMenu},
                          {1000000, 50, kAskUsername + kUnknown + kSignInMenu},
                          // No readers: u50 is typed at the menu.
                          {-1, 0, kNoReaders + kSignInMenu + kSignInError}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const LibraryDir dir;
        dir.write("usernum.txt", le32(c.stored));
        dir.write("userdate.txt", records(readers));
        const Session run = session(dir, "1\nu50\n0\n");
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.text(), "00" + kSignInMenu + c.shown);
        EXPECT_EQ(dir.read("usernum.txt"), le32(c.loaded));
        EXPECT_TRUE(dir.read("userdate.txt") ==
                    records({fifty.begin(), fifty.begin() + c.loaded}));
    }
}

TEST(SignIn, EndOfInputSavesOnlyWhatTheStageSaved) {
    // Trailing bytes in "bookdate.txt" would go with any save of the
    // catalogue, which the sign-in stage must not make.
    const std::string catalogue = std::string(280, '\0') + "trailing";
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
        dir.write("num.txt", le32(1));
        dir.write("bookdate.txt", catalogue);
        const Session run = session(dir, c.script);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(dir.read("usernum.txt"), le32(static_cast<std::int32_t>(c.saved.size())));
        EXPECT_TRUE(dir.read("userdate.txt") == records(c.saved));
        EXPECT_EQ(dir.read("num.txt"), le32(1));
        EXPECT_TRUE(dir.read("bookdate.txt") == catalogue);
    }
}

}  // namespace

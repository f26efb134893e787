// Reader management end to end: the built program runs in a fresh directory
// holding a catalogue, readers and (mostly) a library.conf with the
// administrator password; the tests check the exact texts of the reader
// management screens and the exact bytes of the reader files they leave.
#include "support/library_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "reader_management/admin_password.h"

namespace {

using testing_support::gbk;
using testing_support::LibraryDir;
using Session = testing_support::Run;

constexpr std::size_t kBook = 280;
constexpr std::size_t kUser = 5688;

std::string lines(std::initializer_list<const char*> texts) {
    std::string all;
    for (const char* text : texts) all += std::string(text) + "\n";
    return all;
}

// The texts and records the tests expect, built before the tests run: a
// failure to build them fails the test program.
// NOLINTBEGIN(cert-err58-cpp)
const std::string kSignInMenu =
    lines({"\n\n", "         登录系统        \n", "-------------------------  ",
           "        1.登录           \n", "        2.注册           \n",
           "        0.退出           \n"});
const std::string kAskUsername = lines({"\n\n", "请输入用户名："});
const std::string kSignedIn = lines({"    登录成功！\n"});
const std::string kUnknown = lines({"登录错误！请重新输入！\n"});
const std::string kNoReaders = lines({"登录错误！请先注册！\n"});
const std::string kRegistered = lines({"\n"}) + "用户名：姓名：班级：学号:" + lines({"注册成功！"});
const std::string kMainMenu =
    lines({"      欢迎进入图书管理系统!     ", "---------------------------------",
           "请选择你想要进行的操作!\n", "1:图书资料管理", "2:借阅管理", "3:读者管理", "0.退出\n"});

const std::string kManagementMenu =
    lines({"   ", "---------欢迎进入读者管理界面---------", "    ", "         1.读者信息",
           "         2.注销用户", "         3.返回图书管理界面", "         4.退出登录"});
const std::string kMenuError = lines({"输入有误！请重新输入！"});
const std::string kAskPassword = lines({"请输入管理员密码"});
const std::string kWrongPassword = lines({"密码错误！"});
const std::string kConfirm = lines({"    ", "  是否注销当前用户？(Y/N)"});
const std::string kCancelled = lines({"注销成功！请重新登陆！\n"});
const std::string kDeclined = lines({"注销失败！", "   1.返回读者管理界面", "   2.退出登录"});

struct Book {
    std::string number, title, author, publisher, pub_date;
    double price = 0;
    std::int32_t total = 1, current = 1;
};

struct Reader {
    std::string username, name, class_name, student_no;
    std::vector<Book> loans;
    std::int32_t loans_made = 0;
};

std::string le32(std::int32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// A book record: as a loan entry (stocks 0, loan mark 1) or as in the
// catalogue.
std::string book_record(const Book& book, bool loan) {
    std::string bytes(kBook, '\0');
    const std::string* texts[] = {&book.number, &book.title, &book.author, &book.publisher,
                                  &book.pub_date};
    for (std::size_t i = 0; i < 5; ++i) bytes.replace(i * 50, gbk(*texts[i]).size(), gbk(*texts[i]));
    std::memcpy(bytes.data() + 256, &book.price, 8);
    bytes.replace(264, 4, le32(loan ? 0 : book.total));
    bytes.replace(268, 4, le32(loan ? 0 : book.current));
    bytes.replace(272, 4, le32(loan ? 1 : 0));
    return bytes;
}

std::string user_record(const Reader& reader) {
    std::string bytes(kUser, '\0');
    const std::string* texts[] = {&reader.username, &reader.name, &reader.class_name,
                                  &reader.student_no};
    for (std::size_t i = 0; i < 4; ++i) bytes.replace(i * 20, gbk(*texts[i]).size(), gbk(*texts[i]));
    for (std::size_t i = 0; i < reader.loans.size(); ++i) {
        bytes.replace(80 + i * kBook, kBook, book_record(reader.loans[i], true));
    }
    bytes.replace(5680, 4, le32(static_cast<std::int32_t>(reader.loans.size())));
    bytes.replace(5684, 4, le32(reader.loans_made));
    return bytes;
}

std::string user_records(const std::vector<Reader>& readers) {
    std::string all;
    for (const Reader& reader : readers) all += user_record(reader);
    return all;
}

std::string cell(const std::string& utf8, std::size_t width) {
    const std::size_t bytes = gbk(utf8).size();
    return utf8 + std::string(bytes < width ? width - bytes : 0, ' ');
}

// The information screen of `reader`, up to its choice.
std::string information(const Reader& reader) {
    std::string text = lines({"   \n\n", "   1.返回读者管理界面", "   2.退出登录", "\n"}) +
                       lines({"姓名\t班级\t学号\t用户名"}) + reader.name + "\t" + reader.class_name +
                       "\t" + reader.student_no + "\t" + reader.username + "\n" + lines({"    "}) +
                       lines({"你当前已借书本信息如下：\n"}) + std::string(26, '-') + "\n" +
                       "编号    书名       作者       出版社     出版日期       价格      \n";
    for (const Book& book : reader.loans) {
        char price[64];
        const int length = std::snprintf(price, sizeof price, "%.2f", book.price);
        text += cell(book.number, 8) + cell(book.title, 11) + cell(book.author, 11) +
                cell(book.publisher, 11) + cell(book.pub_date, 15) +
                cell(std::string(price, length > 0 ? static_cast<std::size_t>(length) : 0), 10) +
                "\n";
    }
    return text;
}

const Book kSanguo{"B1", "三国演义", "罗贯中", "人民文学", "1999.01.01", 35, 1, 0};
const Book kTitle2{"B2", "Title2", "Author2", "Pub2", "2000.02.02", 12.5, 2, 1};
const Reader kLi{"li", "李四", "三年二班", "20230001", {kSanguo, kTitle2}, 4};
const Reader kWang{"wang", "王五", "三年三班", "20230002", {}, 0};
const Reader kZhao{"zhao", "赵六", "三年四班", "20230003", {}, 2};
const std::string kPassword = "abcdef";
// NOLINTEND(cert-err58-cpp)

// The line of library.conf that sets `password`, hashed cheaply.
std::string password_line(const std::string& password) {
    const auto hash = admin::make_hash(password, 1000);
    if (!hash) {
        ADD_FAILURE() << "no hash";
        return {};
    }
    return "admin_password = " + admin::format_hash(*hash) + "\n";
}

// A directory with two books (B2 with one copy out), the three readers and
// the password kPassword.
struct Library {
    LibraryDir dir;
    std::string bookdate = book_record(kSanguo, false) + book_record(kTitle2, false);

    Library() {
        dir.write("num.txt", le32(2));
        dir.write("bookdate.txt", bookdate);
        dir.write("usernum.txt", le32(3));
        dir.write("userdate.txt", user_records({kLi, kWang, kZhao}));
        dir.write("library.conf", "# administrator\n" + password_line(kPassword));
    }

    Session run(const std::string& utf8_script) const { return dir.run(gbk(utf8_script)); }
};

// The first start up to the main menu, with the data files there.
std::string first_start() { return "00" + kSignInMenu + kAskUsername + kSignedIn + kMainMenu; }
// A restart shows the counts held in memory: 2 books and `readers` readers.
std::string restart(int readers) { return "2" + std::to_string(readers) + kSignInMenu; }

TEST(ReaderManagement, InformationScreensAndMenuRefusals) {
    const Library library;
    // 0 and 5 are no choices of the menu, nor is "abc"; 7 none of the
    // information screen.  Log-out from the menu, then from the information
    // screen.
    const Session run = library.run("1\nli\n3\n0\n5\nabc\n1\n7\n1\n4\n1\nwang\n3\n1\n2\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), first_start() + kManagementMenu + kMenuError + kMenuError + kMenuError +
                              information(kLi) + kMenuError + kManagementMenu + restart(3) +
                              kAskUsername + kSignedIn + kMainMenu + kManagementMenu +
                              information(kWang) + restart(3));
    // The columns count GBK bytes; a price of 35 is "35.00" and five blanks.
    EXPECT_NE(run.output.find(gbk("B1      三国演义   罗贯中     人民文学   1999.01.01     "
                                  "35.00     \n")),
              std::string::npos);
    EXPECT_TRUE(library.dir.read("userdate.txt") == user_records({kLi, kWang, kZhao}));
    EXPECT_TRUE(library.dir.read("bookdate.txt") == library.bookdate);
}

TEST(ReaderManagement, CancellationRefusedWithoutTheRightPassword) {
    struct Case {
        const char* what;
        std::string conf;  // empty: no library.conf
        std::string typed;
    };
    const std::string right = password_line(kPassword);
    const Case cases[] = {
        {"wrong", right, "abcdeg"},
        {"trailing blank", right, "abcdef "},
        {"leading blank", right, " abcdef"},
        {"other case", right, "ABCDEF"},
        {"empty", right, ""},
        {"no library.conf", "", kPassword},
        {"no admin_password line", "other = 1\n", kPassword},
        {"plain value", "admin_password = abcdef\n", kPassword},
        {"uppercase hex", "admin_password = $pbkdf2-sha256$1000$" + std::string(32, 'A') + "$" +
                              std::string(64, 'A') + "\n",
         kPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Library library;
        if (c.conf.empty()) {
            std::filesystem::remove(library.dir.path() / "library.conf");
        } else {
            library.dir.write("library.conf", c.conf);
        }
        const Session run = library.run("1\nli\n3\n2\n" + c.typed + "\n0\n");
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.text(), first_start() + kManagementMenu + kAskPassword + kWrongPassword +
                                  kMainMenu);
        EXPECT_TRUE(library.dir.read("userdate.txt") == user_records({kLi, kWang, kZhao}));
    }
}

TEST(ReaderManagement, CancellationRemovesTheReaderAndRestarts) {
    for (const char* yes : {"y", "Y"}) {
        SCOPED_TRACE(yes);
        const Library library;
        // li is cancelled; li can no longer sign in but can register anew.
        const Session run = library.run("1\nli\n3\n2\n" + kPassword + "\n" + yes +
                                        "\n1\nli\n1\nzhao\n3\n1\n2\n2\nli\n王七\n三年五班\n"
                                        "20230007\n1\nli\n3\n1\n1\n3\n0\n");
        EXPECT_EQ(run.exit_code, 0);
        const Reader li_again{"li", "王七", "三年五班", "20230007", {}, 0};
        EXPECT_EQ(run.text(), first_start() + kManagementMenu + kAskPassword + kConfirm +
                                  kCancelled + restart(2) + kAskUsername + kUnknown +
                                  kSignInMenu + kAskUsername + kSignedIn + kMainMenu +
                                  kManagementMenu + information(kZhao) + restart(2) +
                                  kRegistered + kSignInMenu + kAskUsername + kSignedIn +
                                  kMainMenu + kManagementMenu + information(li_again) +
                                  kManagementMenu + kMainMenu);
        // The readers after li moved up whole; the new li came last.  The
        // books li held stay out of the catalogue's stock.
        EXPECT_EQ(library.dir.read("usernum.txt"), le32(3));
        EXPECT_TRUE(library.dir.read("userdate.txt") == user_records({kWang, kZhao, li_again}));
        EXPECT_TRUE(library.dir.read("bookdate.txt") == library.bookdate);
    }
}

TEST(ReaderManagement, CancellingTheOnlyReaderLeavesNoneToSignIn) {
    const LibraryDir dir;
    dir.write("library.conf", password_line(kPassword));
    const Session run =
        dir.run(gbk("2\nli\n李四\n三年二班\n20230001\n1\nli\n3\n2\n" + kPassword + "\nY\n1\n0\n"));
    EXPECT_EQ(run.exit_code, 0);
    const std::string missing = lines({"不能打开文件!", "文件打开失败！请重试..."});
    EXPECT_EQ(run.text(), "00" + missing + kSignInMenu + kRegistered + kSignInMenu + kAskUsername +
                              kSignedIn + missing + kMainMenu + kManagementMenu + kAskPassword +
                              kConfirm + kCancelled + "00" + kSignInMenu + kNoReaders +
                              kSignInMenu);
    EXPECT_EQ(dir.read("usernum.txt"), le32(0));
    EXPECT_EQ(dir.read("userdate.txt"), "");
    // No main-menu action was completed: the catalogue was never written.
    EXPECT_FALSE(dir.exists("num.txt"));
    EXPECT_FALSE(dir.exists("bookdate.txt"));
}

TEST(ReaderManagement, DeclinedCancellationOffersTwoChoices) {
    struct Case {
        std::string typed;  // the answer, its line end and what follows
        std::string shown;  // after the two-choice prompt
    };
    const Case cases[] = {
        {"n\n1\n3\n0\n", kManagementMenu + kMainMenu},  // the menu once more
        {"N\n2\n0\n", restart(3)},                       // log-out
        {"x\n7\n0\n", kMainMenu},                        // any other number
        {"n\n-1\n0\n", kMainMenu},
        // Not a number: the rest of the line goes too, so the 1 is not seen.
        {"n\nabc 1\n0\n", kMainMenu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const Library library;
        const Session run = library.run("1\nli\n3\n2\n" + kPassword + "\n" + c.typed);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.text(), first_start() + kManagementMenu + kAskPassword + kConfirm +
                                  kDeclined + c.shown);
        EXPECT_TRUE(library.dir.read("userdate.txt") == user_records({kLi, kWang, kZhao}));
        EXPECT_TRUE(library.dir.read("bookdate.txt") == library.bookdate);
    }
}

}  // namespace

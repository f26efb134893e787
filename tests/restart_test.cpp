// Log-out and the restart of the start sequence end to end: the built
// program runs in a fresh directory; thousands of log-outs and screen
// switches run in one session under a small stack, and the tests check the
// exact texts and which data files the restarts write.
#include "support/library_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "reader_management/admin_password.h"

namespace fs = std::filesystem;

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
const std::string kSignedIn = lines({"\n\n", "请输入用户名：", "    登录成功！\n"});
const std::string kMainMenu =
    lines({"      欢迎进入图书管理系统!     ", "---------------------------------",
           "请选择你想要进行的操作!\n", "1:图书资料管理", "2:借阅管理", "3:读者管理", "0.退出\n"});
const std::string kManagementMenu =
    lines({"   ", "---------欢迎进入读者管理界面---------", "    ", "         1.读者信息",
           "         2.注销用户", "         3.返回图书管理界面", "         4.退出登录"});
const std::string kLoanMenu = lines({"\n\n\n", "     借阅管理    \n", "-------------------",
                                     "     1.借书        ", "     2.还书        ",
                                     "     0.退出        "});

struct Book {
    std::string number, title, author, publisher, pub_date;
    double price = 0;
    std::int32_t total = 1, current = 1;
};

struct Reader {
    std::string username, name, class_name, student_no;
    std::vector<Book> loans;
};

std::string le32(std::int32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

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

std::string user_records(const std::vector<Reader>& readers) {
    std::string all;
    for (const Reader& reader : readers) {
        std::string bytes(kUser, '\0');
        const std::string* texts[] = {&reader.username, &reader.name, &reader.class_name,
                                      &reader.student_no};
        for (std::size_t i = 0; i < 4; ++i) {
            bytes.replace(i * 20, gbk(*texts[i]).size(), gbk(*texts[i]));
        }
        for (std::size_t i = 0; i < reader.loans.size(); ++i) {
            bytes.replace(80 + i * kBook, kBook, book_record(reader.loans[i], true));
        }
        const auto loans = static_cast<std::int32_t>(reader.loans.size());
        bytes.replace(5680, 4, le32(loans));
        bytes.replace(5684, 4, le32(loans));
        all += bytes;
    }
    return all;
}

std::string cell(const std::string& utf8, std::size_t width) {
    const std::size_t bytes = gbk(utf8).size();
    return utf8 + std::string(bytes < width ? width - bytes : 0, ' ');
}

std::string price_cell(double price) {
    char digits[64];
    const int length = std::snprintf(digits, sizeof digits, "%.2f", price);
    return cell(std::string(digits, length > 0 ? static_cast<std::size_t>(length) : 0), 10);
}

std::string information(const Reader& reader) {
    std::string text = lines({"   \n\n", "   1.返回读者管理界面", "   2.退出登录", "\n"}) +
                       lines({"姓名\t班级\t学号\t用户名"}) + reader.name + "\t" + reader.class_name +
                       "\t" + reader.student_no + "\t" + reader.username + "\n" + lines({"    "}) +
                       lines({"你当前已借书本信息如下：\n"}) + std::string(26, '-') + "\n" +
                       "编号    书名       作者       出版社     出版日期       价格      \n";
    for (const Book& book : reader.loans) {
        text += cell(book.number, 8) + cell(book.title, 11) + cell(book.author, 11) +
                cell(book.publisher, 11) + cell(book.pub_date, 15) + price_cell(book.price) + "\n";
    }
    return text;
}

std::string borrowing(const Book& book) {
    return lines({"请输入你要借的书本编号：", "该书本信息如下：\n"}) +
           "书名       作者       出版社     出版日期       价格      总库存    当前库存  \n" +
           std::string(82, '-') + "\n" + cell(book.title, 11) + cell(book.author, 11) +
           cell(book.publisher, 11) + cell(book.pub_date, 15) + price_cell(book.price) +
           cell(std::to_string(book.total), 10) + cell(std::to_string(book.current), 10) + "\n" +
           "请按任意键继续. . .\n" + std::string(48, '-') + "\n" +
           lines({"是否借阅该书？(Y/N)", "借阅成功！\n"});
}

const Book kSanguo{"B1", "三国演义", "罗贯中", "人民文学", "1999.01.01", 35, 1, 1};
const Reader kLi{"li", "李四", "三年二班", "20230001", {}};
const Reader kWang{"wang", "王五", "三年三班", "20230002", {}};
// NOLINTEND(cert-err58-cpp)

// One book and the readers li and wang.  "bookdate.txt" carries bytes past
// its one record: any save of the catalogue would drop them.
struct Library {
    LibraryDir dir;
    std::string bookdate = book_record(kSanguo, false) + "trailing bytes";

    Library() {
        dir.write("num.txt", le32(1));
        dir.write("bookdate.txt", bookdate);
        dir.write("usernum.txt", le32(2));
        dir.write("userdate.txt", user_records({kLi, kWang}));
    }

    Session run(const std::string& utf8_script) const { return dir.run(gbk(utf8_script)); }

    // Runs the program with its stack limited to 128 KiB: ten times what a
    // session needs, far less than thousands of nested screens would.  Under a runner (a Windows
    // build) the program keeps the stack its executable asks for.
    Session run_on_small_stack(const std::string& utf8_script) const {
        const char* runner = std::getenv("LIBRARY_RUNNER");
        if (runner != nullptr && runner[0] != '\0') return run(utf8_script);
        const fs::path wrapper = dir.path() / "small-stack.sh";
        dir.write(wrapper.filename().string(), "#!/bin/sh\nulimit -s 128 || exit 125\nexec '" +
                                                   testing_support::program_path() + "'\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        return dir.run_program(wrapper.string(), gbk(utf8_script), {}, 240);
    }
};

TEST(Restart, ThousandsOfLogOutsUnderASmallStack) {
    const Library library;
    // li logs out from the menu, wang from the information screen; each
    // restart writes the counts held in memory (1 book, 2 readers).
    const std::string restart = "12" + kSignInMenu;
    std::string script;
    std::string expected = "00" + kSignInMenu;
    for (int i = 0; i < 1000; ++i) {
        script += "1\nli\n3\n4\n1\nwang\n3\n1\n2\n";
        expected += kSignedIn + kMainMenu + kManagementMenu + restart + kSignedIn + kMainMenu +
                    kManagementMenu + information(kWang) + restart;
    }
    const Session run = library.run_on_small_stack(script + "1\nli\n3\n1\n1\n3\n0\n");
    EXPECT_EQ(run.signal, 0);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    // The program is as it was at the first start: li still signs in as li.
    expected += kSignedIn + kMainMenu + kManagementMenu + information(kLi) + kManagementMenu +
                kMainMenu;
    const std::string text = run.text();
    EXPECT_TRUE(text == expected) << "the output differs from " << text.size() << " bytes on at "
                                  << std::mismatch(text.begin(), text.end(), expected.begin(),
                                                   expected.end())
                                             .first -
                                         text.begin();
    EXPECT_TRUE(library.dir.read("userdate.txt") == user_records({kLi, kWang}));
    // Only the main menu's 3 at the end saved the catalogue.
    EXPECT_TRUE(library.dir.read("bookdate.txt") == book_record(kSanguo, false));
}

TEST(Restart, ThousandsOfScreenSwitchesUnderASmallStack) {
    const Library library;
    const auto hash = admin::make_hash("abcdef", 1000);
    ASSERT_TRUE(hash);
    library.dir.write("library.conf", "admin_password = " + admin::format_hash(*hash) + "\n");
    // Information screen and back, 3000 times; a declined cancellation and
    // back, 300 times; then back to the main menu.
    std::string script = "1\nli\n3\n";
    std::string expected = "00" + kSignInMenu + kSignedIn + kMainMenu + kManagementMenu;
    for (int i = 0; i < 3000; ++i) {
        script += "1\n1\n";
        expected += information(kLi) + kManagementMenu;
        if (i % 10 != 0) continue;
        script += "2\nabcdef\nn\n1\n";
        expected += lines({"请输入管理员密码", "    ", "  是否注销当前用户？(Y/N)", "注销失败！",
                           "   1.返回读者管理界面", "   2.退出登录"}) +
                    kManagementMenu;
    }
    const Session run = library.run_on_small_stack(script + "3\n0\n");
    EXPECT_EQ(run.signal, 0);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    expected += kMainMenu;
    const std::string text = run.text();
    EXPECT_TRUE(text == expected) << "the output differs from " << text.size() << " bytes on at "
                                  << std::mismatch(text.begin(), text.end(), expected.begin(),
                                                   expected.end())
                                             .first -
                                         text.begin();
}

TEST(Restart, LoanMadeBeforeALogOutIsThereAfterItAndAtTheNextStart) {
    const Library library;
    Book lent = kSanguo;
    const Reader li_with_loan{"li", "李四", "三年二班", "20230001", {kSanguo}};
    // Borrow, log out, sign in again: the record and the stock were reread.
    Session run = library.run("1\nli\n2\n1\nB1\nY\n0\n3\n4\n1\nli\n3\n1\n1\n3\n2\n1\nB1\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), "00" + kSignInMenu + kSignedIn + kMainMenu + kLoanMenu +
                              borrowing(lent) + kLoanMenu + kMainMenu + kManagementMenu + "12" +
                              kSignInMenu + kSignedIn + kMainMenu + kManagementMenu +
                              information(li_with_loan) + kManagementMenu + kMainMenu +
                              kLoanMenu + lines({"请输入你要借的书本编号：", "库存不足！\n"}) +
                              kLoanMenu + kMainMenu);
    lent.current = 0;
    EXPECT_TRUE(library.dir.read("bookdate.txt") == book_record(lent, false));
    EXPECT_TRUE(library.dir.read("userdate.txt") == user_records({li_with_loan, kWang}));

    run = library.run("1\nli\n3\n1\n2\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), "00" + kSignInMenu + kSignedIn + kMainMenu + kManagementMenu +
                              information(li_with_loan) + "12" + kSignInMenu);
}

TEST(Restart, SignInStageOfARestartDoesNotWriteTheCatalogue) {
    const std::string registration = "2\nzhao\n赵六\n三年四班\n20230003\n";
    const Reader zhao{"zhao", "赵六", "三年四班", "20230003", {}};
    struct Case {
        const char* what;
        std::string script;  // the input ends in the restart's sign-in stage
        std::vector<Reader> readers;
    };
    const Case cases[] = {
        {"log-out from the menu", "1\nli\n3\n4\n", {kLi, kWang}},
        {"log-out from the information screen", "1\nli\n3\n1\n2\n1\n", {kLi, kWang}},
        {"registration after a log-out", "1\nli\n3\n4\n" + registration + "1\nnobody\n",
         {kLi, kWang, zhao}},
        {"declined cancellation, then log-out", "1\nli\n3\n2\nabcdef\nn\n2\n2\nzhao\n",
         {kLi, kWang}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Library library;
        const auto hash = admin::make_hash("abcdef", 1000);
        ASSERT_TRUE(hash);
        library.dir.write("library.conf", "admin_password = " + admin::format_hash(*hash) + "\n");
        const Session run = library.run(c.script);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_NE(run.text().find("12" + kSignInMenu), std::string::npos);
        EXPECT_TRUE(library.dir.read("userdate.txt") == user_records(c.readers));
        EXPECT_TRUE(library.dir.read("bookdate.txt") == library.bookdate);
        EXPECT_EQ(library.dir.read("num.txt"), le32(1));
    }
}

}  // namespace

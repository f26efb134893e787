// Loans end to end: the built program runs in a fresh directory holding a
// catalogue and readers; a signed-in reader borrows and returns by a typed
// script, and the tests check the exact texts and the exact bytes of the
// reader record's loan entries and of the catalogue's stock.
#include "support/library_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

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
const std::string kMainMenu =
    lines({"      欢迎进入图书管理系统!     ", "---------------------------------",
           "请选择你想要进行的操作!\n", "1:图书资料管理", "2:借阅管理", "3:读者管理", "0.退出\n"});
// From the first start to the main menu, the reader and catalogue files
// being there.
const std::string kSignedIn =
    "00" + kSignInMenu + lines({"\n\n", "请输入用户名：", "    登录成功！\n"}) + kMainMenu;

const std::string kLoanMenu = lines({"\n\n\n", "     借阅管理    \n", "-------------------",
                                     "     1.借书        ", "     2.还书        ",
                                     "     0.退出        "});
const std::string kLoanMenuError = lines({"输入错误！请重新输入！"});
const std::string kAskBorrow = lines({"请输入你要借的书本编号："});
const std::string kNotInCatalogue = lines({"暂无该图书信息！\n"});
const std::string kNoStock = lines({"库存不足！\n"});
const std::string kHeld = lines({"你已借阅了该书籍，无法继续借阅！"});
const std::string kLimit = lines({"借阅数量已达上限！"});
const std::string kBorrowed = lines({"借阅成功！\n"});
const std::string kNothingOnLoan = lines({"当前无已借书本！\n"});
const std::string kAskReturn = lines({"请选择要还书本的编号：\n"});
const std::string kWrongReturn = lines({"你的输入有误！\n"});
const std::string kReturned = lines({"还书成功！\n"});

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

void put_texts(std::string& bytes, const Book& book) {
    const std::string* texts[] = {&book.number, &book.title, &book.author, &book.publisher,
                                  &book.pub_date};
    for (std::size_t i = 0; i < 5; ++i) {
        const std::string text = gbk(*texts[i]);
        bytes.replace(i * 50, text.size(), text);
        bytes[i * 50 + text.size()] = '\0';
    }
    std::memcpy(bytes.data() + 256, &book.price, 8);
}

// A catalogue record.  A non-zero `noise` fills the filler bytes and the
// bytes after each text's NUL with arbitrary values, as a file may hold.
std::string catalogue_record(const Book& book, std::uint32_t noise = 0) {
    std::string bytes(kBook, '\0');
    for (char& byte : bytes) {
        if (noise == 0) break;
        noise = noise * 1103515245U + 12345U;
        byte = static_cast<char>(noise >> 16);
    }
    put_texts(bytes, book);
    bytes.replace(264, 4, le32(book.total));
    bytes.replace(268, 4, le32(book.current));
    bytes.replace(272, 4, le32(0));
    return bytes;
}

// A loan entry made from `book`: its texts and price, stocks 0, loan mark 1,
// every other byte zero.
std::string loan_entry(const Book& book) {
    std::string bytes(kBook, '\0');
    put_texts(bytes, book);
    bytes.replace(272, 4, le32(1));
    return bytes;
}

std::string user_record(const Reader& reader) {
    std::string bytes(kUser, '\0');
    const std::string* texts[] = {&reader.username, &reader.name, &reader.class_name,
                                  &reader.student_no};
    for (std::size_t i = 0; i < 4; ++i) bytes.replace(i * 20, gbk(*texts[i]).size(), gbk(*texts[i]));
    for (std::size_t i = 0; i < reader.loans.size(); ++i) {
        bytes.replace(80 + i * kBook, kBook, loan_entry(reader.loans[i]));
    }
    bytes.replace(5680, 4, le32(static_cast<std::int32_t>(reader.loans.size())));
    bytes.replace(5684, 4, le32(reader.loans_made));
    return bytes;
}

void write_readers(const LibraryDir& dir, const std::vector<Reader>& readers) {
    std::string all;
    for (const Reader& reader : readers) all += user_record(reader);
    dir.write("usernum.txt", le32(static_cast<std::int32_t>(readers.size())));
    dir.write("userdate.txt", all);
}

// Writes the catalogue and gives back "bookdate.txt" as written.
std::string write_catalogue(const LibraryDir& dir, const std::vector<Book>& books) {
    std::string all;
    for (std::size_t i = 0; i < books.size(); ++i) {
        all += catalogue_record(books[i], static_cast<std::uint32_t>(i + 1));
    }
    dir.write("num.txt", le32(static_cast<std::int32_t>(books.size())));
    dir.write("bookdate.txt", all);
    return all;
}

// "bookdate.txt" as written by write_catalogue with book `index` now having
// `current` copies on the shelf: nothing else in the file may change.
void set_current(std::string& bookdate, std::size_t index, std::int32_t current) {
    bookdate.replace(index * kBook + 268, 4, le32(current));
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

// What borrowing shows of `book` before asking.
std::string offer(const Book& book) {
    return lines({"该书本信息如下：\n"}) +
           "书名       作者       出版社     出版日期       价格      总库存    当前库存  \n" +
           std::string(82, '-') + "\n" + cell(book.title, 11) + cell(book.author, 11) +
           cell(book.publisher, 11) + cell(book.pub_date, 15) + price_cell(book.price) +
           cell(std::to_string(book.total), 10) + cell(std::to_string(book.current), 10) + "\n" +
           "请按任意键继续. . .\n" + std::string(48, '-') + "\n" + lines({"是否借阅该书？(Y/N)"});
}

std::string loan_list(const std::vector<Book>& loans) {
    std::string text = lines({"你当前已借书本信息如下：\n"}) + std::string(26, '-') + "\n" +
                       "编号    书名       作者       出版社     出版日期       价格      \n";
    for (const Book& book : loans) {
        text += cell(book.number, 8) + cell(book.title, 11) + cell(book.author, 11) +
                cell(book.publisher, 11) + cell(book.pub_date, 15) + price_cell(book.price) + "\n";
    }
    return text;
}

Session session(const LibraryDir& dir, const std::string& utf8_script) {
    return dir.run(gbk(utf8_script));
}

const Book kSanguo{"B1", "三国演义", "罗贯中", "人民文学", "1999.01.01", 35, 1, 1};
const Book kTitle2{"B2", "Title2", "Author2", "Pub2", "2000.02.02", 12.5, 3, 2};
const Book kTitle3{"B3", "Title3", "Author3", "Pub3", "2001", 8, 2, 2};
const Reader kLi{"li", "李四", "三年二班", "20230001", {}, 5};
const Reader kWang{"wang", "王五", "三年三班", "20230002", {kTitle3}, 1};
// NOLINTEND(cert-err58-cpp)

TEST(Loans, BorrowingCopiesTheBookAndBothFilesChangeTogether) {
    const LibraryDir dir;
    std::string bookdate = write_catalogue(dir, {kSanguo, kTitle2, kTitle3});
    write_readers(dir, {kLi, kWang});
    const Session run = session(dir, "1\nli\n2\n1\nB1\nY\n1\nB2\nY\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), kSignedIn + kLoanMenu + kAskBorrow + offer(kSanguo) + kBorrowed +
                              kLoanMenu + kAskBorrow + offer(kTitle2) + kBorrowed + kLoanMenu +
                              kMainMenu);

    const std::string stored = dir.read("userdate.txt").value_or("");
    ASSERT_EQ(stored.size(), 2 * kUser);
    // The entries are clean copies: texts up to their NUL and the price;
    // stocks 0, loan mark 1, none of the catalogue record's other bytes.
    EXPECT_EQ(stored.substr(80, kBook), loan_entry(kSanguo));
    EXPECT_EQ(stored.substr(360, kBook), loan_entry(kTitle2));
    EXPECT_EQ(stored.substr(360 + 264, 12), le32(0) + le32(0) + le32(1));
    EXPECT_EQ(stored.substr(640, 5680 - 640), std::string(5680 - 640, '\0'));
    EXPECT_EQ(stored.substr(5680, 4), le32(2));
    EXPECT_EQ(stored.substr(5684, 4), le32(7));
    Reader after = kLi;
    after.loans = {kSanguo, kTitle2};
    after.loans_made = 7;
    EXPECT_TRUE(stored == user_record(after) + user_record(kWang));

    set_current(bookdate, 0, 0);
    set_current(bookdate, 1, 1);
    EXPECT_TRUE(dir.read("bookdate.txt") == bookdate);
    EXPECT_EQ(dir.read("num.txt"), le32(3));
}

TEST(Loans, InputEndingInTheLoanMenuKeepsTheLoanAndTheStockTogether) {
    const LibraryDir dir;
    std::string bookdate = write_catalogue(dir, {kSanguo});
    write_readers(dir, {kLi});
    const Session run = session(dir, "1\nli\n2\n1\nB1\nY\n");
    EXPECT_EQ(run.exit_code, 0);
    Reader after = kLi;
    after.loans = {kSanguo};
    after.loans_made = 6;
    EXPECT_TRUE(dir.read("userdate.txt") == user_record(after));
    set_current(bookdate, 0, 0);
    EXPECT_TRUE(dir.read("bookdate.txt") == bookdate);
}

TEST(Loans, RefusedAndDeclinedBorrowingChangesNothing) {
    const LibraryDir dir;
    const Book empty{"B0", "Empty", "A0", "P0", "D0", 3, 1, 0};
    // The reader holds B5 from a book since deleted; the catalogue's B5 now
    // is another book with copies on the shelf.
    const Book old_b5{"B5", "Old", "OldA", "OldP", "1990", 4, 1, 1};
    const Book new_b5{"B5", "New", "NewA", "NewP", "2020", 6, 2, 2};
    const std::string bookdate = write_catalogue(dir, {kSanguo, empty, new_b5});
    Reader li = kLi;
    li.loans = {old_b5, empty};
    write_readers(dir, {li});
    const std::string userdate = dir.read("userdate.txt").value_or("");

    // 5 is no loan choice; B9 is in no catalogue; B0's only copy is the
    // reader's own, and the stock comes first; only "Y" borrows.
    const Session run =
        session(dir, "1\nli\n2\n5\n1\nB9\n1\nB0\n1\nB5\n1\nB1\ny\n1\nB1\nN\n1\nB1\n\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), kSignedIn + kLoanMenu + kLoanMenuError + kAskBorrow + kNotInCatalogue +
                              kLoanMenu + kAskBorrow + kNoStock + kLoanMenu + kAskBorrow + kHeld +
                              kLoanMenu + kAskBorrow + offer(kSanguo) + kLoanMenu + kAskBorrow +
                              offer(kSanguo) + kLoanMenu + kAskBorrow + offer(kSanguo) +
                              kLoanMenu + kMainMenu);
    EXPECT_TRUE(dir.read("userdate.txt") == userdate);
    EXPECT_TRUE(dir.read("bookdate.txt") == bookdate);
}

TEST(Loans, ReturningMovesTheLaterLoansUpAndTheNextLoanFollowsThem) {
    const LibraryDir dir;
    const Book other{"B7", "Other", "A7", "P7", "D7", 1, 1, 1};
    std::string bookdate = write_catalogue(dir, {kSanguo, kTitle2, kTitle3, other});
    write_readers(dir, {kLi});
    // Nothing to return; borrow B1 and B2; B7 is not on loan, B9 in no
    // catalogue; return B1; B9 again to see the list; borrow B3.
    const Session run = session(dir,
                                "1\nli\n2\n2\n1\nB1\nY\n1\nB2\nY\n2\nB7\n2\nB9\n2\nB1\n2\nB9\n"
                                "1\nB3\nY\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    const std::string both = loan_list({kSanguo, kTitle2});
    EXPECT_EQ(run.text(),
              kSignedIn + kLoanMenu + kNothingOnLoan + kLoanMenu + kAskBorrow + offer(kSanguo) +
                  kBorrowed + kLoanMenu + kAskBorrow + offer(kTitle2) + kBorrowed + kLoanMenu +
                  both + kAskReturn + kWrongReturn + kLoanMenu + both + kAskReturn +
                  kWrongReturn + kLoanMenu + both + kAskReturn + kReturned + kLoanMenu +
                  loan_list({kTitle2}) + kAskReturn + kWrongReturn + kLoanMenu + kAskBorrow +
                  offer(kTitle3) + kBorrowed + kLoanMenu + kMainMenu);
    // The columns count GBK bytes; a price of 35 is "35.00" and five blanks.
    EXPECT_NE(run.output.find(gbk("B1      三国演义   罗贯中     人民文学   1999.01.01     "
                                  "35.00     \n")),
              std::string::npos);

    const std::string stored = dir.read("userdate.txt").value_or("");
    ASSERT_EQ(stored.size(), kUser);
    EXPECT_EQ(stored.substr(80, kBook), loan_entry(kTitle2));
    EXPECT_EQ(stored.substr(360, kBook), loan_entry(kTitle3));
    Reader after = kLi;
    after.loans = {kTitle2, kTitle3};
    after.loans_made = 8;
    EXPECT_TRUE(stored == user_record(after));
    set_current(bookdate, 1, 1);
    set_current(bookdate, 2, 1);
    EXPECT_TRUE(dir.read("bookdate.txt") == bookdate);

    // Next start: a third loan, then the first of three goes back; the two
    // after it keep their order.
    const Session next = session(dir, "1\nli\n2\n1\nB7\nY\n2\nB2\n2\nB9\n0\n0\n");
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.text(), kSignedIn + kLoanMenu + kAskBorrow + offer(other) + kBorrowed +
                               kLoanMenu + loan_list({kTitle2, kTitle3, other}) + kAskReturn +
                               kReturned + kLoanMenu + loan_list({kTitle3, other}) + kAskReturn +
                               kWrongReturn + kLoanMenu + kMainMenu);
    after.loans = {kTitle3, other};
    after.loans_made = 9;
    EXPECT_TRUE(dir.read("userdate.txt") == user_record(after));
    set_current(bookdate, 1, 2);
    set_current(bookdate, 3, 0);
    EXPECT_TRUE(dir.read("bookdate.txt") == bookdate);
}

TEST(Loans, ReturnGoesByTheNumberTheCatalogueHasNow) {
    const LibraryDir dir;
    // B8 has left the catalogue; B6 is another book by now, with its one
    // copy on the shelf.
    const Book gone{"B8", "Gone", "A8", "P8", "D8", 2, 1, 1};
    const Book old_b6{"B6", "Old", "A6", "P6", "D6", 3, 1, 1};
    const Book new_b6{"B6", "New", "N6", "Q6", "E6", 9, 1, 1};
    std::string bookdate = write_catalogue(dir, {new_b6});
    Reader li = kLi;
    li.loans = {gone, old_b6};
    write_readers(dir, {li});
    const Session run = session(dir, "1\nli\n2\n2\nB8\n2\nB6\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), kSignedIn + kLoanMenu + loan_list({gone, old_b6}) + kAskReturn +
                              kWrongReturn + kLoanMenu + loan_list({gone, old_b6}) + kAskReturn +
                              kReturned + kLoanMenu + kMainMenu);
    li.loans = {gone};
    EXPECT_TRUE(dir.read("userdate.txt") == user_record(li));
    // Above its total stock: nothing ties the return to the book lent.
    set_current(bookdate, 0, 2);
    EXPECT_TRUE(dir.read("bookdate.txt") == bookdate);
}

TEST(Loans, TwentyFirstLoanIsRefused) {
    const LibraryDir dir;
    std::vector<Book> books;
    std::string script = "1\nli\n2\n";
    std::string expected = kSignedIn + kLoanMenu;
    for (int i = 0; i < 21; ++i) {
        const std::string n = std::to_string(i);
        books.push_back(Book{"N" + n, "T" + n, "A" + n, "P" + n, "D" + n, i + 0.5, 1, 1});
        script += "1\nN" + n + "\nY\n";
        expected += kAskBorrow + (i < 20 ? offer(books.back()) + kBorrowed : kLimit) + kLoanMenu;
    }
    std::string bookdate = write_catalogue(dir, books);
    write_readers(dir, {kLi});
    const Session run = session(dir, script + "0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    // The refusal comes before the book is shown, so the "Y" meant for the
    // question reaches the loan menu.
    EXPECT_EQ(run.text(), expected + kLoanMenuError + kMainMenu);

    Reader after = kLi;
    after.loans.assign(books.begin(), books.end() - 1);
    after.loans_made = 25;
    EXPECT_TRUE(dir.read("userdate.txt") == user_record(after));
    for (std::size_t i = 0; i < 20; ++i) set_current(bookdate, i, 0);
    EXPECT_TRUE(dir.read("bookdate.txt") == bookdate);
}

}  // namespace

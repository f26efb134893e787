// What the end-to-end tests expect of the program: its screens and messages
// as named texts (UTF-8, as Run::text() gives them), the scripts that type at
// it, and the bytes of the data files it reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/library_run.h"

namespace testing_support {

// A run of the program under the name the tests use: inside a TEST, Run is
// testing::Test::Run.
using Session = Run;

// Each text followed by a line end, as the program writes its lines.
std::string lines(std::initializer_list<std::string_view> texts);

// The texts are built before the tests run: a failure to build them fails
// the test program.  Being inline, each is built before any constant of a
// test file that includes this header and builds on it.
// NOLINTBEGIN(cert-err58-cpp)

// --- Start and sign-in stage -------------------------------------------------

inline const std::string kCannotOpen = "不能打开文件!\n";
inline const std::string kOpenFailed = "文件打开失败！请重试...\n";
// A start that finds a table's two files missing.
inline const std::string kFilesMissing = kCannotOpen + kOpenFailed;
inline const std::string kSignInMenu =
    lines({"\n\n", "         登录系统        \n", "-------------------------  ",
           "        1.登录           \n", "        2.注册           \n",
           "        0.退出           \n"});
// The sign-in, catalogue and reader management menus refuse a choice so.
inline const std::string kMenuError = lines({"输入有误！请重新输入！"});
inline const std::string kNoReaders = lines({"登录错误！请先注册！\n"});
inline const std::string kAskUsername = lines({"\n\n", "请输入用户名："});
inline const std::string kUnknownReader = lines({"登录错误！请重新输入！\n"});
// The username asked for and accepted.
inline const std::string kSignedIn = kAskUsername + lines({"    登录成功！\n"});
inline const std::string kRegisterPrompts = lines({"\n"}) + "用户名：姓名：班级：学号:";
inline const std::string kRegistered = lines({"注册成功！"});
inline const std::string kUsernameTaken = lines({"该用户名已被注册！\n"});
inline const std::string kReadersFull = lines({"\n", "读者已满，无法注册！"});
// A start, the first or one after a log-out: the counts of books and readers
// held in memory, then the sign-in menu.
std::string sign_in_screen(int books, int readers);

// --- Main menu ---------------------------------------------------------------

inline const std::string kMainMenu =
    lines({"      欢迎进入图书管理系统!     ", "---------------------------------",
           "请选择你想要进行的操作!\n", "1:图书资料管理", "2:借阅管理", "3:读者管理", "0.退出\n"});
inline const std::string kMainMenuError = "输入有误！请重新输入:\n";
// The first start up to the main menu, the data files being there.
inline const std::string kFirstSignIn = "00" + kSignInMenu + kSignedIn + kMainMenu;

// --- Catalogue ---------------------------------------------------------------

inline const std::string kCatalogueMenu =
    "1.查询\n2.录入\n3.修改\n4.删除\n5.显示所有图书信息\n0.退出\n---------\n请选择需要的项目：";
inline const std::string kPause = "请按任意键继续. . .\n";
inline const std::string kNoSuchBook = "暂无图书信息！\n\n";
inline const std::string kFieldPrompts =
    "请输入书名:\n请输入作者：\n请输入出版社:\n请输入出版日期（格式：1999.01.01）:\n请输入价格:\n";
inline const std::string kEntryPrompts =
    "请输入书本编号:\n" + kFieldPrompts + "是否继续录入?(Y/N)\n";
inline const std::string kEntered = "录入成功!\n" + kPause;
// Above one book's columns, and above the listing's.
inline const std::string kBookHeading =
    "书名       作者       出版社     出版日期       价格      总库存    当前库存  \n" +
    std::string(82, '-') + "\n";
inline const std::string kListHeading = "编号    " + kBookHeading;

// --- Loans -------------------------------------------------------------------

inline const std::string kLoanMenu =
    lines({"\n\n\n", "     借阅管理    \n", "-------------------", "     1.借书        ",
           "     2.还书        ", "     0.退出        "});
inline const std::string kLoanMenuError = lines({"输入错误！请重新输入！"});
inline const std::string kAskBorrow = lines({"请输入你要借的书本编号："});
inline const std::string kNotInCatalogue = lines({"暂无该图书信息！\n"});
inline const std::string kNoStock = lines({"库存不足！\n"});
inline const std::string kAlreadyHeld = lines({"你已借阅了该书籍，无法继续借阅！"});
inline const std::string kLoanLimit = lines({"借阅数量已达上限！"});
inline const std::string kBorrowed = lines({"借阅成功！\n"});
inline const std::string kNothingOnLoan = lines({"当前无已借书本！\n"});
inline const std::string kAskReturn = lines({"请选择要还书本的编号：\n"});
inline const std::string kWrongReturn = lines({"你的输入有误！\n"});
inline const std::string kReturned = lines({"还书成功！\n"});

// --- Reader management -------------------------------------------------------

inline const std::string kManagementMenu =
    lines({"   ", "---------欢迎进入读者管理界面---------", "    ", "         1.读者信息",
           "         2.注销用户", "         3.返回图书管理界面", "         4.退出登录"});
inline const std::string kAskPassword = lines({"请输入管理员密码"});
inline const std::string kWrongPassword = lines({"密码错误！"});
inline const std::string kConfirmCancel = lines({"    ", "  是否注销当前用户？(Y/N)"});
inline const std::string kCancelled = lines({"注销成功！请重新登陆！\n"});
inline const std::string kDeclined =
    lines({"注销失败！", "   1.返回读者管理界面", "   2.退出登录"});

// NOLINTEND(cert-err58-cpp)

// --- What the tests put in the files -----------------------------------------

// A book as the tests type and store it (UTF-8 texts).
struct Book {
    std::string number, title, author, publisher, pub_date;
    double price = 0;
    std::int32_t total = 1, current = 1;
};

struct Reader {
    std::string username, name, class_name, student_no;
    std::vector<Book> loans{};
    std::int32_t loans_made = 0;
};

// --- Scripts -----------------------------------------------------------------

// Registering `reader` at the sign-in menu.
std::string registration(const Reader& reader);
// Signing in as `username` at the sign-in menu.
std::string sign_in(std::string_view username);
// Registers the reader li and signs in as li: the main menu follows.
// NOLINTNEXTLINE(cert-err58-cpp)
inline const std::string kRegisterAndSignIn =
    registration({"li", "Li", "c1", "001"}) + sign_in("li");

// Runs the program in the C locale, where the console speaks GBK: the script
// is typed in GBK.
Session session(const LibraryDir& dir, std::string_view utf8_script);

// --- Screens showing books ---------------------------------------------------

// `utf8` and the blanks that fill `width` bytes of GBK, as the columns count.
std::string cell(std::string_view utf8, std::size_t width);
// The price with two decimals in its 10-byte column.
std::string price_cell(double price);
// One book under kBookHeading, then the key wait.
std::string book_view(const Book& book);
// What borrowing shows of `book` before asking.
std::string loan_offer(const Book& book);
// A reader's loans as the loan menu and the information screen list them.
std::string loan_list(const std::vector<Book>& loans);
// The information screen of `reader`, up to its choice.
std::string information(const Reader& reader);

// --- Bytes of the data files -------------------------------------------------

constexpr std::size_t kBookRecord = 280;
constexpr std::size_t kReaderRecord = 5688;

std::string le32(std::int32_t value);
std::string double_bytes(double value);

// The catalogue record of `book`.  With a non-zero `noise` the filler bytes
// and the bytes after each text's NUL hold arbitrary values, as a file
// written elsewhere may.
std::string book_record(const Book& book, std::uint32_t noise = 0);
// A loan entry made from `book`: its texts and price, stocks 0, loan mark 1,
// every other byte zero.
std::string loan_entry(const Book& book);
// The reader's record: the four texts in GBK, the loan entries, the number
// of loans and `loans_made`; every other byte zero.
std::string reader_record(const Reader& reader);
std::string reader_records(const std::vector<Reader>& readers);

// "num.txt" holding `count` and "bookdate.txt" the records joined.
void write_catalogue(const LibraryDir& dir, const std::vector<std::string>& records,
                     std::int32_t count);
void write_catalogue(const LibraryDir& dir, const std::vector<Book>& books);
void write_readers(const LibraryDir& dir, const std::vector<Reader>& readers);

// The line of library.conf that sets `password`, hashed cheaply; empty (and
// the test failed) when no hash could be made.
std::string password_line(std::string_view password);

// The names of the entries in `dir`.
std::set<std::string> names_in(const std::filesystem::path& dir);

}  // namespace testing_support

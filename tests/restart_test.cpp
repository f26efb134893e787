// Log-out and the restart of the start sequence end to end: the built
// program runs in a fresh directory; thousands of log-outs and screen
// switches run in one session under a small stack, and the tests check the
// exact texts and which data files the restarts write.
#include "support/screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace testing_support;

// Built before the tests run, as the texts are.
// NOLINTBEGIN(cert-err58-cpp)
const Book kSanguo{"B1", "三国演义", "罗贯中", "人民文学", "1999.01.01", 35, 1, 1};
const Reader kLi{"li", "李四", "三年二班", "20230001"};
const Reader kWang{"wang", "王五", "三年三班", "20230002"};
// NOLINTEND(cert-err58-cpp)

// Where `text` first differs from `expected`, for a failure's message.
std::string first_difference(const std::string& text, const std::string& expected) {
    const auto at = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end()).first;
    return "the output differs from " + std::to_string(text.size()) + " bytes on at " +
           std::to_string(at - text.begin());
}

// One book and the readers li and wang.  "bookdate.txt" carries bytes past
// its one record: any save of the catalogue would drop them.
struct Library {
    LibraryDir dir;
    std::string bookdate = book_record(kSanguo) + "trailing bytes";

    Library() {
        write_catalogue(dir, {bookdate}, 1);
        write_readers(dir, {kLi, kWang});
    }

    Session run(const std::string& utf8_script) const { return session(dir, utf8_script); }

    // Runs the program with its stack limited to 128 KiB: ten times what a
    // session needs, far less than thousands of nested screens would.  Under
    // a runner (a Windows build) the program keeps the stack its executable
    // asks for, and the test says so (skip_unless_small_stack).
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

// Under a runner everything was checked but the stack's size: say so
// rather than pass.
void skip_unless_small_stack() {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "checked with the Windows executable's own stack, not under a 128 KiB limit";
    }
}

TEST(Restart, ThousandsOfLogOutsUnderASmallStack) {
    const Library library;
    // li logs out from the menu, wang from the information screen; each
    // restart writes the counts held in memory (1 book, 2 readers).
    const std::string restart = sign_in_screen(1, 2);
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
    EXPECT_TRUE(text == expected) << first_difference(text, expected);
    EXPECT_TRUE(library.dir.read("userdate.txt") == reader_records({kLi, kWang}));
    // Only the main menu's 3 at the end saved the catalogue.
    EXPECT_TRUE(library.dir.read("bookdate.txt") == book_record(kSanguo));
    skip_unless_small_stack();
}

TEST(Restart, ThousandsOfScreenSwitchesUnderASmallStack) {
    const Library library;
    const std::string password = password_line("abcdef");
    ASSERT_FALSE(password.empty());
    library.dir.write("library.conf", password);
    // Information screen and back, 3000 times; a declined cancellation and
    // back, 300 times; then back to the main menu.
    std::string script = "1\nli\n3\n";
    std::string expected = kFirstSignIn + kManagementMenu;
    for (int i = 0; i < 3000; ++i) {
        script += "1\n1\n";
        expected += information(kLi) + kManagementMenu;
        if (i % 10 != 0) continue;
        script += "2\nabcdef\nn\n1\n";
        expected += kAskPassword + kConfirmCancel + kDeclined + kManagementMenu;
    }
    const Session run = library.run_on_small_stack(script + "3\n0\n");
    EXPECT_EQ(run.signal, 0);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    expected += kMainMenu;
    const std::string text = run.text();
    EXPECT_TRUE(text == expected) << first_difference(text, expected);
    skip_unless_small_stack();
}

TEST(Restart, LoanMadeBeforeALogOutIsThereAfterItAndAtTheNextStart) {
    const Library library;
    Book lent = kSanguo;
    const Reader li_with_loan{"li", "李四", "三年二班", "20230001", {kSanguo}, 1};
    // Borrow, log out, sign in again: the record and the stock were reread.
    Session run = library.run("1\nli\n2\n1\nB1\nY\n0\n3\n4\n1\nli\n3\n1\n1\n3\n2\n1\nB1\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), kFirstSignIn + kLoanMenu + kAskBorrow + loan_offer(lent) + kBorrowed +
                              kLoanMenu + kMainMenu + kManagementMenu + sign_in_screen(1, 2) +
                              kSignedIn + kMainMenu + kManagementMenu + information(li_with_loan) +
                              kManagementMenu + kMainMenu + kLoanMenu + kAskBorrow + kNoStock +
                              kLoanMenu + kMainMenu);
    lent.current = 0;
    EXPECT_TRUE(library.dir.read("bookdate.txt") == book_record(lent));
    EXPECT_TRUE(library.dir.read("userdate.txt") == reader_records({li_with_loan, kWang}));

    run = library.run("1\nli\n3\n1\n2\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(),
              kFirstSignIn + kManagementMenu + information(li_with_loan) + sign_in_screen(1, 2));
}

TEST(Restart, SignInStageOfARestartDoesNotWriteTheCatalogue) {
    const Reader zhao{"zhao", "赵六", "三年四班", "20230003"};
    struct Case {
        const char* what;
        std::string script;  // the input ends in the restart's sign-in stage
        std::vector<Reader> readers;
    };
    const Case cases[] = {
        {"log-out from the menu", "1\nli\n3\n4\n", {kLi, kWang}},
        {"log-out from the information screen", "1\nli\n3\n1\n2\n1\n", {kLi, kWang}},
        {"registration after a log-out",
         "1\nli\n3\n4\n" + registration(zhao) + "1\nnobody\n",
         {kLi, kWang, zhao}},
        {"declined cancellation, then log-out",
         "1\nli\n3\n2\nabcdef\nn\n2\n2\nzhao\n",
         {kLi, kWang}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Library library;
        const std::string password = password_line("abcdef");
        ASSERT_FALSE(password.empty());
        library.dir.write("library.conf", password);
        const Session run = library.run(c.script);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_NE(run.text().find(sign_in_screen(1, 2)), std::string::npos);
        EXPECT_TRUE(library.dir.read("userdate.txt") == reader_records(c.readers));
        EXPECT_TRUE(library.dir.read("bookdate.txt") == library.bookdate);
        EXPECT_EQ(library.dir.read("num.txt"), le32(1));
    }
}

}  // namespace

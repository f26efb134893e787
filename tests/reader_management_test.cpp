// Reader management end to end: the built program runs in a fresh directory
// holding a catalogue, readers and (mostly) a library.conf with the
// administrator password; the tests check the exact texts of the reader
// management screens and the exact bytes of the reader files they leave.
#include "support/screens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace testing_support;

// Built before the tests run, as the texts are.
// NOLINTBEGIN(cert-err58-cpp)
const Book kSanguo{"B1", "三国演义", "罗贯中", "人民文学", "1999.01.01", 35, 1, 0};
const Book kTitle2{"B2", "Title2", "Author2", "Pub2", "2000.02.02", 12.5, 2, 1};
const Reader kLi{"li", "李四", "三年二班", "20230001", {kSanguo, kTitle2}, 4};
const Reader kWang{"wang", "王五", "三年三班", "20230002", {}, 0};
const Reader kZhao{"zhao", "赵六", "三年四班", "20230003", {}, 2};
const std::string kPassword = "abcdef";
// NOLINTEND(cert-err58-cpp)

// A directory with two books (B2 with one copy out), the three readers and
// the password kPassword.
struct Library {
    LibraryDir dir;
    std::string bookdate = book_record(kSanguo) + book_record(kTitle2);

    Library() {
        write_catalogue(dir, {bookdate}, 2);
        write_readers(dir, {kLi, kWang, kZhao});
        dir.write("library.conf", "# administrator\n" + password_line(kPassword));
    }

    Session run(const std::string& utf8_script) const { return session(dir, utf8_script); }
};

TEST(ReaderManagement, InformationScreensAndMenuRefusals) {
    const Library library;
    // 0 and 5 are no choices of the menu, nor is "abc"; 7 none of the
    // information screen.  Log-out from the menu, then from the information
    // screen.
    const Session run = library.run("1\nli\n3\n0\n5\nabc\n1\n7\n1\n4\n1\nwang\n3\n1\n2\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), kFirstSignIn + kManagementMenu + kMenuError + kMenuError + kMenuError +
                              information(kLi) + kMenuError + kManagementMenu +
                              sign_in_screen(2, 3) + kSignedIn + kMainMenu + kManagementMenu +
                              information(kWang) + sign_in_screen(2, 3));
    // The columns count GBK bytes; a price of 35 is "35.00" and five blanks.
    EXPECT_NE(run.output.find(gbk("B1      三国演义   罗贯中     人民文学   1999.01.01     "
                                  "35.00     \n")),
              std::string::npos);
    EXPECT_TRUE(library.dir.read("userdate.txt") == reader_records({kLi, kWang, kZhao}));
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
        EXPECT_EQ(run.text(),
                  kFirstSignIn + kManagementMenu + kAskPassword + kWrongPassword + kMainMenu);
        EXPECT_TRUE(library.dir.read("userdate.txt") == reader_records({kLi, kWang, kZhao}));
    }
}

TEST(ReaderManagement, CancellationRemovesTheReaderAndRestarts) {
    for (const char* yes : {"y", "Y"}) {
        SCOPED_TRACE(yes);
        const Library library;
        // li is cancelled; li can no longer sign in but can register anew.
        const Reader li_again{"li", "王七", "三年五班", "20230007", {}, 0};
        const Session run =
            library.run("1\nli\n3\n2\n" + kPassword + "\n" + yes + "\n1\nli\n1\nzhao\n3\n1\n2\n" +
                        registration(li_again) + "1\nli\n3\n1\n1\n3\n0\n");
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.text(), kFirstSignIn + kManagementMenu + kAskPassword + kConfirmCancel +
                                  kCancelled + sign_in_screen(2, 2) + kAskUsername +
                                  kUnknownReader + kSignInMenu + kSignedIn + kMainMenu +
                                  kManagementMenu + information(kZhao) + sign_in_screen(2, 2) +
                                  kRegisterPrompts + kRegistered + kSignInMenu + kSignedIn +
                                  kMainMenu + kManagementMenu + information(li_again) +
                                  kManagementMenu + kMainMenu);
        // The readers after li moved up whole; the new li came last.  The
        // books li held stay out of the catalogue's stock.
        EXPECT_EQ(library.dir.read("usernum.txt"), le32(3));
        EXPECT_TRUE(library.dir.read("userdate.txt") == reader_records({kWang, kZhao, li_again}));
        EXPECT_TRUE(library.dir.read("bookdate.txt") == library.bookdate);
    }
}

TEST(ReaderManagement, CancellingTheOnlyReaderLeavesNoneToSignIn) {
    const LibraryDir dir;
    dir.write("library.conf", password_line(kPassword));
    const Session run =
        session(dir, registration(kLi) + "1\nli\n3\n2\n" + kPassword + "\nY\n1\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), "00" + kFilesMissing + kSignInMenu + kRegisterPrompts + kRegistered +
                              kSignInMenu + kSignedIn + kFilesMissing + kMainMenu +
                              kManagementMenu + kAskPassword + kConfirmCancel + kCancelled + "00" +
                              kSignInMenu + kNoReaders + kSignInMenu);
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
        {"N\n2\n0\n", sign_in_screen(2, 3)},            // log-out
        {"x\n7\n0\n", kMainMenu},                       // any other number
        {"n\n-1\n0\n", kMainMenu},
        // Not a number: the rest of the line goes too, so the 1 is not seen.
        {"n\nabc 1\n0\n", kMainMenu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const Library library;
        const Session run = library.run("1\nli\n3\n2\n" + kPassword + "\n" + c.typed);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.text(), kFirstSignIn + kManagementMenu + kAskPassword + kConfirmCancel +
                                  kDeclined + c.shown);
        EXPECT_TRUE(library.dir.read("userdate.txt") == reader_records({kLi, kWang, kZhao}));
        EXPECT_TRUE(library.dir.read("bookdate.txt") == library.bookdate);
    }
}

// library.conf is read up to a small bound at each cancellation attempt:
// a 200 MB file costs no more memory than a short one, and (being no valid
// setting, though it starts with the right line) matches no password.
TEST(ReaderManagement, AHugeLibraryConfIsNoSettingAndCostsNoMemory) {
#ifdef LIBRARY_SANITIZE
    GTEST_SKIP() << "the sanitizers' shadow memory and quarantine make resident sizes incomparable";
#endif
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "under Wine the measured child is the runner and Wine's own memory, "
                        "not the program";
    }
    // The right password is typed at both; only the short file holds
    // another, so both attempts are refused.
    const std::string script = "1\nli\n3\n2\n" + kPassword + "\n0\n";
    const std::string refused = kFirstSignIn + kManagementMenu + kAskPassword + kWrongPassword + kMainMenu;
    const Library short_conf;
    short_conf.dir.write("library.conf", password_line("ghijkl"));
    const Session baseline = short_conf.run(script);
    ASSERT_EQ(baseline.text(), refused);

    const Library huge_conf;
    const std::filesystem::path conf = huge_conf.dir.path() / "library.conf";
    constexpr std::uintmax_t kHugeSize = std::uintmax_t{200} * 1024 * 1024;
    // Sparse: the right line, then zero bytes up to the size.
    huge_conf.dir.write("library.conf", password_line(kPassword));
    std::filesystem::resize_file(conf, kHugeSize);
    const Session huge = huge_conf.run(script);
    EXPECT_EQ(huge.exit_code, 0);
    EXPECT_EQ(huge.text(), refused);
    EXPECT_TRUE(huge_conf.dir.read("userdate.txt") == reader_records({kLi, kWang, kZhao}));

    constexpr long kSlackKib = 1024;
    EXPECT_LE(huge.peak_resident_kib, baseline.peak_resident_kib + kSlackKib)
        << "short session " << baseline.peak_resident_kib << " KiB";
}

}  // namespace

// Loans end to end: the built program runs in a fresh directory holding a
// catalogue and readers; a signed-in reader borrows and returns by a typed
// script, and the tests check the exact texts and the exact bytes of the
// reader record's loan entries and of the catalogue's stock.
#include "support/screens.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace testing_support;

// Writes the catalogue, arbitrary filler in its records, and gives back
// "bookdate.txt" as written.
std::string write_filled_catalogue(const LibraryDir& dir, const std::vector<Book>& books) {
    std::vector<std::string> records;
    std::string all;
    for (std::size_t i = 0; i < books.size(); ++i) {
        records.push_back(book_record(books[i], static_cast<std::uint32_t>(i + 1)));
        all += records.back();
    }
    write_catalogue(dir, records, static_cast<std::int32_t>(books.size()));
    return all;
}

// "bookdate.txt" as written by write_filled_catalogue with book `index` now
// having `current` copies on the shelf: nothing else in the file may change.
void set_current(std::string& bookdate, std::size_t index, std::int32_t current) {
    bookdate.replace(index * kBookRecord + 268, 4, le32(current));
}

// Built before the tests run, as the texts are.
// NOLINTBEGIN(cert-err58-cpp)
const Book kSanguo{"B1", "三国演义", "罗贯中", "人民文学", "1999.01.01", 35, 1, 1};
const Book kTitle2{"B2", "Title2", "Author2", "Pub2", "2000.02.02", 12.5, 3, 2};
const Book kTitle3{"B3", "Title3", "Author3", "Pub3", "2001", 8, 2, 2};
const Reader kLi{"li", "李四", "三年二班", "20230001", {}, 5};
const Reader kWang{"wang", "王五", "三年三班", "20230002", {kTitle3}, 1};
// NOLINTEND(cert-err58-cpp)

TEST(Loans, BorrowingCopiesTheBookAndBothFilesChangeTogether) {
    const LibraryDir dir;
    std::string bookdate = write_filled_catalogue(dir, {kSanguo, kTitle2, kTitle3});
    write_readers(dir, {kLi, kWang});
    const Session run = session(dir, "1\nli\n2\n1\nB1\nY\n1\nB2\nY\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), kFirstSignIn + kLoanMenu + kAskBorrow + loan_offer(kSanguo) + kBorrowed +
                              kLoanMenu + kAskBorrow + loan_offer(kTitle2) + kBorrowed + kLoanMenu +
                              kMainMenu);

    const std::string stored = dir.read("userdate.txt").value_or("");
    ASSERT_EQ(stored.size(), 2 * kReaderRecord);
    // The entries are clean copies: texts up to their NUL and the price;
    // stocks 0, loan mark 1, none of the catalogue record's other bytes.
    EXPECT_EQ(stored.substr(80, kBookRecord), loan_entry(kSanguo));
    EXPECT_EQ(stored.substr(360, kBookRecord), loan_entry(kTitle2));
    EXPECT_EQ(stored.substr(360 + 264, 12), le32(0) + le32(0) + le32(1));
    EXPECT_EQ(stored.substr(640, 5680 - 640), std::string(5680 - 640, '\0'));
    EXPECT_EQ(stored.substr(5680, 4), le32(2));
    EXPECT_EQ(stored.substr(5684, 4), le32(7));
    Reader after = kLi;
    after.loans = {kSanguo, kTitle2};
    after.loans_made = 7;
    EXPECT_TRUE(stored == reader_record(after) + reader_record(kWang));

    set_current(bookdate, 0, 0);
    set_current(bookdate, 1, 1);
    EXPECT_TRUE(dir.read("bookdate.txt") == bookdate);
    EXPECT_EQ(dir.read("num.txt"), le32(3));
}

TEST(Loans, InputEndingInTheLoanMenuKeepsTheLoanAndTheStockTogether) {
    const LibraryDir dir;
    std::string bookdate = write_filled_catalogue(dir, {kSanguo});
    write_readers(dir, {kLi});
    const Session run = session(dir, "1\nli\n2\n1\nB1\nY\n");
    EXPECT_EQ(run.exit_code, 0);
    Reader after = kLi;
    after.loans = {kSanguo};
    after.loans_made = 6;
    EXPECT_TRUE(dir.read("userdate.txt") == reader_record(after));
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
    const std::string bookdate = write_filled_catalogue(dir, {kSanguo, empty, new_b5});
    Reader li = kLi;
    li.loans = {old_b5, empty};
    write_readers(dir, {li});
    const std::string userdate = dir.read("userdate.txt").value_or("");

    // 5 is no loan choice; B9 is in no catalogue; B0's only copy is the
    // reader's own, and the stock comes first; only "Y" borrows.
    const Session run =
        session(dir, "1\nli\n2\n5\n1\nB9\n1\nB0\n1\nB5\n1\nB1\ny\n1\nB1\nN\n1\nB1\n\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), kFirstSignIn + kLoanMenu + kLoanMenuError + kAskBorrow + kNotInCatalogue +
                              kLoanMenu + kAskBorrow + kNoStock + kLoanMenu + kAskBorrow +
                              kAlreadyHeld + kLoanMenu + kAskBorrow + loan_offer(kSanguo) +
                              kLoanMenu + kAskBorrow + loan_offer(kSanguo) + kLoanMenu +
                              kAskBorrow + loan_offer(kSanguo) + kLoanMenu + kMainMenu);
    EXPECT_TRUE(dir.read("userdate.txt") == userdate);
    EXPECT_TRUE(dir.read("bookdate.txt") == bookdate);
}

TEST(Loans, ReturningMovesTheLaterLoansUpAndTheNextLoanFollowsThem) {
    const LibraryDir dir;
    const Book other{"B7", "Other", "A7", "P7", "D7", 1, 1, 1};
    std::string bookdate = write_filled_catalogue(dir, {kSanguo, kTitle2, kTitle3, other});
    write_readers(dir, {kLi});
    // Nothing to return; borrow B1 and B2; B7 is not on loan, B9 in no
    // catalogue; return B1; B9 again to see the list; borrow B3.
    const Session run = session(dir,
                                "1\nli\n2\n2\n1\nB1\nY\n1\nB2\nY\n2\nB7\n2\nB9\n2\nB1\n2\nB9\n"
                                "1\nB3\nY\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    const std::string both = loan_list({kSanguo, kTitle2});
    EXPECT_EQ(run.text(), kFirstSignIn + kLoanMenu + kNothingOnLoan + kLoanMenu + kAskBorrow +
                              loan_offer(kSanguo) + kBorrowed + kLoanMenu + kAskBorrow +
                              loan_offer(kTitle2) + kBorrowed + kLoanMenu + both + kAskReturn +
                              kWrongReturn + kLoanMenu + both + kAskReturn + kWrongReturn +
                              kLoanMenu + both + kAskReturn + kReturned + kLoanMenu +
                              loan_list({kTitle2}) + kAskReturn + kWrongReturn + kLoanMenu +
                              kAskBorrow + loan_offer(kTitle3) + kBorrowed + kLoanMenu + kMainMenu);
    // The columns count GBK bytes; a price of 35 is "35.00" and five blanks.
    EXPECT_NE(run.output.find(gbk("B1      三国演义   罗贯中     人民文学   1999.01.01     "
                                  "35.00     \n")),
              std::string::npos);

    const std::string stored = dir.read("userdate.txt").value_or("");
    ASSERT_EQ(stored.size(), kReaderRecord);
    EXPECT_EQ(stored.substr(80, kBookRecord), loan_entry(kTitle2));
    EXPECT_EQ(stored.substr(360, kBookRecord), loan_entry(kTitle3));
    Reader after = kLi;
    after.loans = {kTitle2, kTitle3};
    after.loans_made = 8;
    EXPECT_TRUE(stored == reader_record(after));
    set_current(bookdate, 1, 1);
    set_current(bookdate, 2, 1);
    EXPECT_TRUE(dir.read("bookdate.txt") == bookdate);

    // Next start: a third loan, then the first of three goes back; the two
    // after it keep their order.
    const Session next = session(dir, "1\nli\n2\n1\nB7\nY\n2\nB2\n2\nB9\n0\n0\n");
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.text(), kFirstSignIn + kLoanMenu + kAskBorrow + loan_offer(other) + kBorrowed +
                               kLoanMenu + loan_list({kTitle2, kTitle3, other}) + kAskReturn +
                               kReturned + kLoanMenu + loan_list({kTitle3, other}) + kAskReturn +
                               kWrongReturn + kLoanMenu + kMainMenu);
    after.loans = {kTitle3, other};
    after.loans_made = 9;
    EXPECT_TRUE(dir.read("userdate.txt") == reader_record(after));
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
    std::string bookdate = write_filled_catalogue(dir, {new_b6});
    Reader li = kLi;
    li.loans = {gone, old_b6};
    write_readers(dir, {li});
    const Session run = session(dir, "1\nli\n2\n2\nB8\n2\nB6\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), kFirstSignIn + kLoanMenu + loan_list({gone, old_b6}) + kAskReturn +
                              kWrongReturn + kLoanMenu + loan_list({gone, old_b6}) + kAskReturn +
                              kReturned + kLoanMenu + kMainMenu);
    li.loans = {gone};
    EXPECT_TRUE(dir.read("userdate.txt") == reader_record(li));
    // Above its total stock: nothing ties the return to the book lent.
    set_current(bookdate, 0, 2);
    EXPECT_TRUE(dir.read("bookdate.txt") == bookdate);
}

TEST(Loans, TwentyFirstLoanIsRefused) {
    const LibraryDir dir;
    std::vector<Book> books;
    std::string script = "1\nli\n2\n";
    std::string expected = kFirstSignIn + kLoanMenu;
    for (int i = 0; i < 21; ++i) {
        const std::string n = std::to_string(i);
        books.push_back(Book{"N" + n, "T" + n, "A" + n, "P" + n, "D" + n, i + 0.5, 1, 1});
        script += "1\nN" + n + "\nY\n";
        expected +=
            kAskBorrow + (i < 20 ? loan_offer(books.back()) + kBorrowed : kLoanLimit) + kLoanMenu;
    }
    std::string bookdate = write_filled_catalogue(dir, books);
    write_readers(dir, {kLi});
    const Session run = session(dir, script + "0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    // The refusal comes before the book is shown, so the "Y" meant for the
    // question reaches the loan menu.
    EXPECT_EQ(run.text(), expected + kLoanMenuError + kMainMenu);

    Reader after = kLi;
    after.loans.assign(books.begin(), books.end() - 1);
    after.loans_made = 25;
    EXPECT_TRUE(dir.read("userdate.txt") == reader_record(after));
    for (std::size_t i = 0; i < 20; ++i) set_current(bookdate, i, 0);
    EXPECT_TRUE(dir.read("bookdate.txt") == bookdate);
}

}  // namespace

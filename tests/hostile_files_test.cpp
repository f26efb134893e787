// The real program started on hostile data files: empty, truncated,
// oversized, random bytes, negative and huge counts, counts that disagree
// with the record file's length, text fields without a NUL, extreme stocks,
// prices and loan counts.  Each time it must start, show what it can, read
// nothing beyond a table or a field (the sanitizer build would stop it), and
// leave a consistent state when it saves.  Beside them: hostile commit
// records, which must change no file at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/records.h"
#include "support/session.h"
#include "support/library_run.h"

using testing_support::LibraryDir;
using testing_support::Run;

namespace {

// The two ends of the 32-bit range. One step past either, such as adding a loan at kMax or taking
// a copy at kMin, is signed overflow, which C++ leaves undefined.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Random bytes, the same for the same seed.
struct Seed {
    unsigned value;
};
std::string random_bytes(std::size_t size, Seed seed) {
    // The standard fixes the output sequence of mt19937, so a seed gives the same bytes on every
    // platform, not just on every run.
    std::mt19937 random(seed.value);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same files every run
    std::string bytes(size, '\0');
    // One draw per byte, of which the low 8 bits are kept. A longer string therefore begins with
    // the bytes of a shorter one made from the same seed.
    for (char& c : bytes) c = static_cast<char>(random() & 0xFFU);
    return bytes;
}

// Joins whole copies with nothing between them, as the record files hold their records. A count of
// zero or less gives an empty string.
std::string repeated(const std::string& bytes, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += bytes;
    return all;
}

template <typename Record>
std::string bytes_of(const Record& record) {
    // The explicit length keeps the NULs inside the record; without it the string would end at the
    // first one. The padding bytes are copied too, so the result is exactly one slot of a record
    // file: 280 bytes for a Book, 5688 for a User.
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Gives 0 for an absent file and for one that is not exactly 4 bytes long, so a result of 0 does
// not by itself prove that a zero was stored.
std::int32_t count_in(const std::optional<std::string>& file) {
    std::int32_t count = 0;
    // Copied with memcpy because the string's bytes need not be aligned for a 32-bit integer. The
    // bytes are taken in the machine's own order.
    if (file && file->size() == 4) std::memcpy(&count, file->data(), 4);
    return count;
}

// A book whose text fields all lack their NUL: every byte of each is the
// field's letter.
Book unterminated_book() {
    // The braces zero whatever is not set below, so the record is the same on every run.
    Book book{};
    std::memset(book.number, 'N', sizeof book.number);
    std::memset(book.title, 'T', sizeof book.title);
    std::memset(book.author, 'A', sizeof book.author);
    std::memset(book.publisher, 'P', sizeof book.publisher);
    std::memset(book.pub_date, 'D', sizeof book.pub_date);
    book.price = 7;
    book.total_stock = 1;
    book.current_stock = 1;
    return book;
}

// A reader li holding B0, and the book B0.
std::string li() { return bytes_of(records::reader("li", {records::book("B0", "title", 10.5, 2)})); }
// Has the same number, title and price as the loan that li() holds, so a visit that returns B0
// finds the book in the catalogue.
std::string book_b0() { return bytes_of(records::book("B0", "title", 10.5, 2)); }

// Signs in as li, lists the catalogue, queries B0, shows the reader's
// information and loans, returns B0 and borrows it again, and ends after the
// save.  Lines meant for screens the files do not lead to are refused at the
// menus and do no harm.
constexpr std::string_view kVisit = "1\nli\n1\n5\n1\nB0\nN\n0\n3\n1\n1\n3\n2\n2\nB0\n1\nB0\nY\n0\n0\n";
// The same for a reader table no one can sign in to: register first.
constexpr std::string_view kRegisterAndVisit = "2\nzz n c s\n1\nzz\n1\n5\n1\nB0\nN\n0\n3\n1\n1\n3\n2\n1\nB0\nY\n0\n0\n";

using Check = std::function<void(const Run&, const LibraryDir&)>;

// One set of data files, the input typed at the program and what to expect of it. The script is a
// view, so it must point at text that outlives cases(), as the string literals used here do.
struct Case {
    const char* what;
    // Without a value the file is not created at all; an empty string creates a file of zero
    // bytes. The first two cases differ in just this.
    std::optional<std::string> num, bookdate, usernum, userdate;
    std::string_view script;
    Check check;  // what was shown and saved, beyond the common checks
};

std::vector<Case> cases() {
    // The sample holds seven books and three readers, so its record files are 7 * 280 and 3 * 5688
    // bytes long. The cuts and sizes below are worked out from these numbers.
    const records::Library& s = records::sample_library();
    std::vector<Case> all;
    all.push_back({"every file empty", "", "", "", "", kRegisterAndVisit, nullptr});
    all.push_back({"no files at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, kRegisterAndVisit,
                   nullptr});
    // The counts promise seven books and three readers, but no record file exists to back them.
    all.push_back({"only the count files", s.num, std::nullopt, s.usernum, std::nullopt, kRegisterAndVisit,
                   nullptr});
    // The count files keep 2 and 3 of their 4 bytes while the record files stay whole. The one
    // reader expected after the save is zz, whom the script registers.
    all.push_back({"count files cut short", s.num.substr(0, 2), s.bookdate, s.usernum.substr(0, 3), s.userdate,
                   kRegisterAndVisit, [](const Run& run, const LibraryDir& dir) {
                       // A count that is not 4 bytes is no count: the tables start empty.
                       EXPECT_NE(run.text().find("注册成功！"), std::string::npos);
                       EXPECT_EQ(count_in(dir.read("usernum.txt")), 1);
                       EXPECT_EQ(count_in(dir.read("num.txt")), 0);
                   }});
    // The first four bytes are still a valid count, followed by 4 bytes in one file and 100 in the
    // other. The outcome is left open beyond the common checks.
    all.push_back({"count files too long", s.num + "junk", s.bookdate, s.usernum + std::string(100, '\x7f'),
                   s.userdate, kRegisterAndVisit, nullptr});
    // Leaves 940 bytes of books, which is three whole records and 100 bytes of the fourth, and
    // 9688 bytes of readers, which is one whole record and 4000 bytes of the second.
    all.push_back({"record files cut inside a record", s.num, s.bookdate.substr(0, std::size_t{280} * 3 + 100), s.usernum,
                   s.userdate.substr(0, 5688 + 4000), kVisit, [](const Run&, const LibraryDir& dir) {
                       // The bytes that are there load, the last record's
                       // first bytes included; the counts stand and the rest
                       // stays empty.
                       const records::Library& sample = records::sample_library();
                       const auto books = dir.read("bookdate.txt");
                       // ASSERT leaves this lambda before the empty optional is dereferenced. It
                       // ends the check of this case alone; the loop over the cases goes on.
                       ASSERT_TRUE(books);
                       // The saved length follows the count of seven, not the 940 bytes that were
                       // loaded.
                       EXPECT_EQ(books->size(), 280U * 7);
                       EXPECT_TRUE(books->substr(std::size_t{280} * 3, 280) ==
                                   sample.bookdate.substr(std::size_t{280} * 3, 100) + std::string(180, '\0'))
                           << "the fourth book";
                       // Books five to seven had no bytes in the file, so their slots must be
                       // saved as zeros and not as leftover memory.
                       EXPECT_TRUE(books->substr(std::size_t{280} * 4) == std::string(std::size_t{280} * 3, '\0'));
                       const auto readers = dir.read("userdate.txt");
                       ASSERT_TRUE(readers);
                       EXPECT_EQ(readers->size(), 5688U * 3);
                       EXPECT_TRUE(readers->substr(5688, 5688) == sample.userdate.substr(5688, 4000) + std::string(1688, '\0'))
                           << "the second reader";
                   }});
    // Both counts say 1, while the files hold all the sample's records and another 1048576 random
    // bytes. The save must write one record per file and drop the rest.
    all.push_back({"record files much longer than the counts", records::count_bytes(1),
                   s.bookdate + random_bytes(1 << 20, Seed{1}), records::count_bytes(1),
                   s.userdate + random_bytes(1 << 20, Seed{2}), kVisit, [](const Run&, const LibraryDir& dir) {
                       EXPECT_EQ(dir.read("bookdate.txt")->size(), 280U);
                       EXPECT_EQ(dir.read("userdate.txt")->size(), 5688U);
                   }});
    // The reader count is a true 3 so that the random reader records lie within it and are used as
    // readers. The 17 and 5 extra bytes make both files end inside a record.
    all.push_back({"random bytes in the records", random_bytes(4, Seed{3}), random_bytes(280 * 9 + 17, Seed{4}),
                   records::count_bytes(3), random_bytes(5688 * 3 + 5, Seed{6}), kRegisterAndVisit, nullptr});
    // Neither count file is 4 bytes long, the books end before one whole record, and 40000 bytes
    // of readers are seven records and 184 bytes of an eighth.
    all.push_back({"random bytes of random lengths", random_bytes(7, Seed{7}), random_bytes(123, Seed{8}), random_bytes(1, Seed{9}),
                   random_bytes(40000, Seed{10}), kRegisterAndVisit, nullptr});
    // kMin is tried beside -1 because it has no positive counterpart in 32 bits, so code that
    // negates it overflows.
    all.push_back({"negative counts", records::count_bytes(-1), s.bookdate, records::count_bytes(kMin), s.userdate,
                   kRegisterAndVisit, [](const Run&, const LibraryDir& dir) {
                       // The negative count must be replaced by 0 and not written back. The reader
                       // count becomes 1 through the registration in the script.
                       EXPECT_EQ(count_in(dir.read("num.txt")), 0);
                       EXPECT_EQ(count_in(dir.read("usernum.txt")), 1);
                   }});
    // A length worked out from kMax in 32 bits would overflow: 2147483647 * 280 is about 6 *
    // 10^11. All sixty books and readers are alike, so the visit also runs over duplicate numbers
    // and user names.
    all.push_back({"huge counts over full tables", records::count_bytes(kMax), repeated(book_b0(), 60),
                   records::count_bytes(51), repeated(li(), 60), kVisit, [](const Run& run, const LibraryDir& dir) {
                       // 60 whole records give 60 slots: the huge count is
                       // clamped to them, 51 fits.
                       EXPECT_EQ(count_in(dir.read("num.txt")), 60);
                       EXPECT_EQ(count_in(dir.read("usernum.txt")), 51);
                       EXPECT_EQ(dir.read("bookdate.txt")->size(), 280U * 60);
                       EXPECT_NE(run.text().find("借阅成功！"), std::string::npos);
                   }});
    // A count somewhat above the records present is kept, not cut down to them: one book under a
    // count of 40 is saved as 40 slots, 11200 bytes.
    all.push_back({"counts above the records there are", records::count_bytes(40), book_b0(), records::count_bytes(30),
                   li(), kVisit, [](const Run&, const LibraryDir& dir) {
                       EXPECT_EQ(count_in(dir.read("num.txt")), 40);
                       EXPECT_EQ(dir.read("bookdate.txt")->size(), 280U * 40);
                       // The length of 3 makes the comparison include the NUL after B0, so a
                       // number that runs on would fail.
                       EXPECT_EQ(dir.read("bookdate.txt")->substr(0, 3), std::string("B0\0", 3));
                   }});
    {
        // The user name keeps its NUL, since the script has to sign in as li. The reader's other
        // text fields are filled below, and the loan is an unterminated book as well.
        User reader = records::reader("li", {unterminated_book()});
        std::memset(reader.name, 'M', sizeof reader.name);
        std::memset(reader.class_name, 'C', sizeof reader.class_name);
        std::memset(reader.student_no, 'S', sizeof reader.student_no);
        User nameless = reader;
        // The second record covers the remaining field, the user name. It stands behind li, so a
        // search that reads every name meets it without the sign-in depending on it.
        std::memset(nameless.username, 'U', sizeof nameless.username);
        all.push_back({"text fields without a NUL", records::count_bytes(2), bytes_of(unterminated_book()) + book_b0(),
                       records::count_bytes(2), bytes_of(reader) + bytes_of(nameless), kVisit,
                       [](const Run& run, const LibraryDir&) {
                           // Each field shows its own 50 (or 20) bytes, then the next field.
                           const std::string row = std::string(50, 'N') + std::string(50, 'T') + std::string(50, 'A') +
                                                   std::string(50, 'P') + std::string(50, 'D') + "7.00";
                           // The row is compared as one piece: a field that ran past its end would
                           // put extra letters between its own and the next field's, or before the
                           // price.
                           EXPECT_NE(run.output.find(row), std::string::npos);
                           const std::string person = std::string(20, 'M') + "\t" + std::string(20, 'C') + "\t" +
                                                      std::string(20, 'S') + "\tli\n";
                           EXPECT_NE(run.output.find(person), std::string::npos);
                       }});
    }
    {
        User many = records::reader("li", {records::book("B0", "t", 1, 1)});
        // The record holds one real loan, but its count claims 2147483647, far beyond the loans it
        // has room for.
        many.loan_count = kMax;
        User negative = records::reader("wang");
        // The negative count belongs to a reader who does not sign in, so it has to survive
        // loading and saving without any action on that record.
        negative.loan_count = -7;
        all.push_back({"loan counts out of range", s.num, s.bookdate, records::count_bytes(2),
                       bytes_of(many) + bytes_of(negative), kVisit, [](const Run&, const LibraryDir& dir) {
                           User reader{};
                           std::memcpy(static_cast<void*>(&reader), dir.read("userdate.txt")->data(), sizeof reader);
                           // The count goes from kMax to 20 on loading, to 19 with the return and
                           // back to 20 with the new loan. The script returns first, which frees a
                           // place for the loan.
                           EXPECT_EQ(reader.loan_count, 20);  // clamped; one returned, one borrowed
                       }});
    }
    {
        // The price is not a number, and the stock fields contradict each other: the current stock
        // is the largest value and the total the smallest.
        Book extreme = records::book("B0", "t", std::numeric_limits<double>::quiet_NaN(), 0);
        extreme.current_stock = kMax;
        extreme.total_stock = kMin;
        extreme.loan_mark = kMax;
        // With two decimals this price takes 309 digits before the point, far more than a buffer
        // sized for ordinary prices. Its stock of 1 allows exactly one loan.
        const Book huge = records::book("B1", "t", 1e308, 1);
        Book empty = records::book("B2", "t", -std::numeric_limits<double>::infinity(), 1);
        // A negative stock must count as none. Lowering it by one would overflow.
        empty.current_stock = kMin;
        User holder = records::reader("li", {records::book("B0", "t", 1, 1)});
        // The borrowing of B1 would raise this total past the end of the range, so it has to stay
        // at kMax.
        holder.loans_made = kMax;
        holder.loans[1].loan_mark = kMax;  // beyond the loans in use: where the next loan goes
        // The script tries B2 and is refused, borrows B1, then returns B0. The order matters: B0
        // is still held when B1 is borrowed, so the new loan lands in loans[1], whose mark is
        // already kMax.
        all.push_back({"stocks, prices and marks at their extremes", records::count_bytes(3),
                       bytes_of(extreme) + bytes_of(huge) + bytes_of(empty), records::count_bytes(1),
                       bytes_of(holder), "1\nli\n1\n5\n0\n2\n1\nB2\n1\nB1\nY\n2\nB0\n0\n3\n1\n1\n3\n0\n",
                       [](const Run& run, const LibraryDir& dir) {
                           EXPECT_NE(run.text().find("库存不足！"), std::string::npos);
                           EXPECT_NE(run.text().find("借阅成功！"), std::string::npos);
                           EXPECT_NE(run.text().find("还书成功！"), std::string::npos);
                           Book saved[3]{};
                           std::memcpy(static_cast<void*>(saved), dir.read("bookdate.txt")->data(), sizeof saved);
                           EXPECT_EQ(saved[0].current_stock, kMax);  // a return cannot raise it further
                           // Went from 1 to 0 with the loan of B1.
                           EXPECT_EQ(saved[1].current_stock, 0);
                           // The refused loan must leave the stock as it was.
                           EXPECT_EQ(saved[2].current_stock, kMin);
                           User reader{};
                           std::memcpy(static_cast<void*>(&reader), dir.read("userdate.txt")->data(), sizeof reader);
                           EXPECT_EQ(reader.loans_made, kMax);
                           // The loan of B1 was made in slot 1 and moved down to slot 0 when B0
                           // was returned. Its mark came along and was not raised past kMax.
                           EXPECT_EQ(reader.loans[0].loan_mark, kMax);
                           // One loan at the start, two after borrowing B1, one after returning
                           // B0.
                           EXPECT_EQ(reader.loan_count, 1);
                       }});
    }
    return all;
}

// Runs each case in a folder of its own. The checks use EXPECT, so one failing case does not keep
// the later ones from running, and SCOPED_TRACE adds the case's name to its failures.
TEST(HostileFiles, ProgramStartsShowsWhatItCanAndSavesConsistently) {
    std::size_t tried = 0;
    for (const Case& hostile : cases()) {
        SCOPED_TRACE(hostile.what);
        const LibraryDir dir;
        // Paired by index with session::data_files, so the order here must match the order of the
        // names there.
        const std::optional<std::string>* files[] = {&hostile.num, &hostile.bookdate, &hostile.usernum,
                                                     &hostile.userdate};
        for (std::size_t i = 0; i < 4; ++i) {
            if (*files[i]) dir.write(session::data_files[i], **files[i]);
        }
        const testing_support::Run run = dir.run(std::string(hostile.script));
        ++tried;
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_code, 0);
        // Any output here fails the case, even when the program ends normally.
        EXPECT_EQ(run.errors, "");
        EXPECT_NE(run.text().find("欢迎进入图书管理系统!"), std::string::npos) << "never reached the main menu";
        // Saved whole, and nothing temporary left.
        EXPECT_EQ(session::inconsistency(dir.path()), "");
        // Comes after the common checks, and a case without expectations of its own leaves it
        // null. Calling an empty std::function would throw.
        if (hostile.check) hostile.check(run, dir);
    }
    std::printf("hostile file sets tried: %zu\n", tried);
}

// --- Commit records -------------------------------------------------------------
// A record planted in the folder with temporaries beside it: only a whole
// record naming the four data files, each with a temporary in the folder that
// matches its size and checksum, may change a file.  Everything else changes
// nothing: every data file, library.conf and everything beside the folder
// keep their bytes, the program reaches its sign-in menu, and the record and
// the temporaries of the saves are gone.

// The catalogue after a save that entered one more book.
std::string new_bookdate() { return records::sample_library().bookdate + book_b0(); }
// Has to agree with new_bookdate(): the sample's seven books and the one appended make 8, or 2240
// bytes.
std::string new_num() { return records::count_bytes(8); }

struct Planted {
    std::string name;  // in the folder; "../NAME" beside it
    std::string bytes;
    // The value unknown is no real set of permissions, so it can mark a file whose mode is left
    // alone.
    std::filesystem::perms mode = std::filesystem::perms::unknown;  // when given
};

// `value` + 2^64 in decimal: a number that wraps to `value` in 64 bits.
std::string past_64_bits(std::uint64_t value) {
    // The sum needs more than 64 bits: for the value 5 it is 18446744073709551621, which unchecked
    // 64-bit arithmetic would read as 5 again.
    unsigned __int128 big = (static_cast<unsigned __int128>(1) << 64U) + value;
    std::string digits;
    // The lowest digit comes out first, so each is put in front of the others. std::to_string has
    // no overload for 128-bit integers.
    for (; big > 0; big /= 10) digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(big % 10)));
    return digits;
}

// Every case starts from the sample library; planted lists what is added to it before the program
// starts.
struct RecordCase {
    const char* what;
    std::vector<Planted> planted;
    bool finished;  // the record is whole and good: the catalogue is the new one
    // The default lets a case leave this out, which means that no temporary may remain.
    std::vector<std::string> kept{};  // planted *.tmp files not the saves' own, left alone
};

std::vector<RecordCase> record_cases() {
    using session::listed;
    const std::string books = new_bookdate();
    const std::string count = new_num();
    std::string altered = books;
    // Flips one bit in the second book, at its byte 20. The length stays the same, so the size
    // check passes and the checksum has to catch it.
    altered[300] = static_cast<char>(altered[300] ^ 1);
    // Differs from the library.conf that the test writes, so an overwrite would show.
    const std::string conf = "admin_password = planted\n";
    std::vector<RecordCase> all;
    // Lists two of the four data files. The reader files are not named and must keep their bytes
    // even though the record is carried out.
    all.push_back({"a whole record and its temporaries",
                   {{"library.commit.Q1w2E3.tmp", session::commit_record({listed("bookdate.txt", "bookdate.txt.R4t5Y6.tmp", books),
                                                                   listed("num.txt", "num.txt.U7i8O9.tmp", count)})},
                    {"bookdate.txt.R4t5Y6.tmp", books},
                    {"num.txt.U7i8O9.tmp", count}},
                   true});
    // This form of record is given no names for the temporaries: each one is the data file's name
    // with .tmp added.
    all.push_back({"a whole record of the earlier release",
                   {{"library.commit.tmp", session::legacy_commit_record({listed("bookdate.txt", "", books),
                                                                          listed("num.txt", "", count)})},
                    {"bookdate.txt.tmp", books},
                    {"num.txt.tmp", count}},
                   true});
    {
        session::Listed huge = listed("bookdate.txt", "bookdate.txt.R4t5Y6.tmp", books);
        // The checksum stays right and only the size is wrong. A program that reserved or read
        // that many bytes before looking at the real file would fail or run out of time.
        huge.size = 100000000000000ULL;
        all.push_back({"a size of 10^14",
                       {{"library.commit.Q1w2E3.tmp", session::commit_record({huge})}, {"bookdate.txt.R4t5Y6.tmp", books}},
                       false});
        all.push_back({"a size of 10^14 in a record of the earlier release",
                       {{"library.commit.tmp", session::legacy_commit_record({huge})}, {"bookdate.txt.tmp", books}},
                       false});
    }
    // The size and checksum are right, so the name alone has to get the record refused. The
    // temporary does not belong to a save of the data files and is left where it is.
    all.push_back({"library.conf named",
                   {{"library.commit.Q1w2E3.tmp",
                     session::commit_record({listed("library.conf", "library.conf.A1s2D3.tmp", conf)})},
                    {"library.conf.A1s2D3.tmp", conf}},
                   false,
                   {"library.conf.A1s2D3.tmp"}});
    all.push_back({"library.conf named in a record of the earlier release",
                   {{"library.commit.tmp", session::legacy_commit_record({listed("library.conf", "", conf)})},
                    {"library.conf.tmp", conf}},
                   false,
                   {"library.conf.tmp"}});
    // The temporary lies inside the folder and matches, but the target is outside. A file x
    // appearing beside the folder fails the test.
    all.push_back({"a name outside the folder",
                   {{"library.commit.Q1w2E3.tmp", session::commit_record({listed("../x", "x.F4g5H6.tmp", count)})},
                    {"x.F4g5H6.tmp", count}},
                   false,
                   {"x.F4g5H6.tmp"}});
    // Adding .tmp to the listed name leads to a file that really exists beside the folder. It must
    // neither be moved to ../x nor be deleted in the clean-up.
    all.push_back({"a name outside the folder in a record of the earlier release",
                   {{"library.commit.tmp", session::legacy_commit_record({listed("../x", "", count)})},
                    {"../x.tmp", count}},
                   false});
    // Here the target is a proper data file and the source lies outside. The planted file must
    // stay in its place with its bytes.
    all.push_back({"a temporary outside the folder",
                   {{"library.commit.Q1w2E3.tmp",
                     session::commit_record({listed("num.txt", "../num.txt.J7k8L9.tmp", count)})},
                    {"../num.txt.J7k8L9.tmp", count}},
                   false});
    all.push_back({"a temporary whose bytes do not match its checksum",
                   {{"library.commit.Q1w2E3.tmp",
                     session::commit_record({listed("bookdate.txt", "bookdate.txt.R4t5Y6.tmp", books)})},
                    {"bookdate.txt.R4t5Y6.tmp", altered}},
                   false});
    all.push_back({"a temporary whose bytes do not match its checksum, earlier release",
                   {{"library.commit.tmp", session::legacy_commit_record({listed("bookdate.txt", "", books)})},
                    {"bookdate.txt.tmp", altered}},
                   false});
    // The first 2240 bytes match the listed checksum and one more follows, so a check that read
    // just the listed length would accept the file.
    all.push_back({"a temporary of another size than listed",
                   {{"library.commit.Q1w2E3.tmp",
                     session::commit_record({listed("bookdate.txt", "bookdate.txt.R4t5Y6.tmp", books)})},
                    {"bookdate.txt.R4t5Y6.tmp", books + "x"}},
                   false});
    {
        std::string cut = session::commit_record({listed("bookdate.txt", "bookdate.txt.R4t5Y6.tmp", books),
                                                  listed("num.txt", "num.txt.U7i8O9.tmp", count)});
        // Swaps one digit for another that is certain to differ: 0 becomes 1, and anything else
        // becomes 0. The temporaries stay right, so the end line is the sole reason to refuse.
        cut[cut.size() - 3] = cut[cut.size() - 3] == '0' ? '1' : '0';  // the end line's checksum
        all.push_back({"a record whose end line does not match it",
                       {{"library.commit.Q1w2E3.tmp", cut}, {"bookdate.txt.R4t5Y6.tmp", books}, {"num.txt.U7i8O9.tmp", count}},
                       false});
    }
    {
        // Written in place: the new book at the old end, the count.
        const std::size_t end = records::sample_library().bookdate.size();
        // Gives the file's final size and the range to write: 280 bytes at offset 1960, ending
        // exactly at 2240.
        const session::InPlace book{"bookdate.txt", books.size(), {{end, books.substr(end)}}};
        const session::InPlace counted{"num.txt", 4, {{0, count}}};
        // No temporaries are planted, since the record carries the new bytes itself. The 7 is its
        // sequence number.
        all.push_back({"a whole record written in place", {{"library.commit.Q1w2E3.tmp",
                                                            session::in_place_record(7, {book, counted})}},
                       true});
        // Two records, the older one last by name: applied by their numbers.
        const session::InPlace older_count{"num.txt", 4, {{0, records::count_bytes(7)}}};
        // By name, number 9 comes before number 8. In that order the older record would put the
        // count back to 7 beside eight books; by number, 8 is applied first and 9 leaves the count
        // at 8.
        all.push_back({"two records, applied in the order of their sequence numbers",
                       {{"library.commit.A1s2D3.tmp", session::in_place_record(9, {book, counted})},
                        {"library.commit.Z1x2C3.tmp", session::in_place_record(8, {older_count})}},
                       true});
        session::InPlace past = book;
        // The final size is now 1960, where the range begins. The range for num.txt in the same
        // record is good but must not be applied either, so the count stays 7.
        past.size = end;  // the range lies past the file's final size
        all.push_back({"a range past the file's final size",
                       {{"library.commit.Q1w2E3.tmp", session::in_place_record(7, {past, counted})}}, false});
        std::string wrong = session::in_place_record(7, {book, counted});
        const std::size_t at = wrong.find(books.substr(end, 8));
        // Turns the B of the book's number into a C. The next step cuts off the old end line and
        // seals the record again, so that the range's own checksum is what fails.
        wrong[at] = static_cast<char>(wrong[at] ^ 1);  // a range's bytes unlike its checksum (the end line resealed)
        wrong = session::sealed(wrong.substr(0, wrong.rfind("end ")));
        all.push_back({"a range whose bytes do not match its checksum", {{"library.commit.Q1w2E3.tmp", wrong}}, false});
        all.push_back({"a record writing library.conf in place",
                       {{"library.commit.Q1w2E3.tmp",
                         session::in_place_record(7, {{"library.conf", conf.size(), {{0, conf}}}})}},
                       false});
        // The existing file is 4 bytes long, like the count that would be written, so a write
        // would show in its bytes and not in its length.
        all.push_back({"a record writing outside the folder in place",
                       {{"library.commit.Q1w2E3.tmp", session::in_place_record(7, {{"../x", 4, {{0, count}}}})},
                        {"../x", "xxxx"}},
                       false});
    }
    // Each line is good by itself and either temporary would give the new catalogue. The repeated
    // name alone has to make the whole record count for nothing.
    all.push_back({"a data file named twice",
                   {{"library.commit.Q1w2E3.tmp", session::commit_record({listed("bookdate.txt", "bookdate.txt.R4t5Y6.tmp", books),
                                                                   listed("bookdate.txt", "bookdate.txt.Z1x2C3.tmp", books)})},
                    {"bookdate.txt.R4t5Y6.tmp", books},
                    {"bookdate.txt.Z1x2C3.tmp", books}},
                   false});
    {
        // Sizes and checksums that wrap to the right ones in 64 bits.
        const session::Listed right = listed("bookdate.txt", "bookdate.txt.R4t5Y6.tmp", books);
        // Written by hand because the helper takes sizes and checksums as 64-bit numbers, which
        // cannot hold the overflowing values.
        const std::string line_start = "library commit 2\nbookdate.txt bookdate.txt.R4t5Y6.tmp ";
        // The size 2240 is written as 18446744073709553856. The record is sealed with a matching
        // end line, so nothing but this number is wrong.
        all.push_back({"a size that overflows",
                       {{"library.commit.Q1w2E3.tmp", session::sealed(line_start + past_64_bits(right.size) + " " +
                                                                      std::to_string(right.hash) + "\n")},
                        {"bookdate.txt.R4t5Y6.tmp", books}},
                       false});
        all.push_back({"a checksum that overflows",
                       {{"library.commit.Q1w2E3.tmp", session::sealed(line_start + std::to_string(right.size) + " " +
                                                                      past_64_bits(right.hash) + "\n")},
                        {"bookdate.txt.R4t5Y6.tmp", books}},
                       false});
    }
    // The temporary's name has the form a save uses, but for num.txt. Its size and checksum match,
    // so the refusal rests on the name, and the file is still cleared away.
    all.push_back({"a temporary of another file's name",
                   {{"library.commit.Q1w2E3.tmp", session::commit_record({listed("bookdate.txt", "num.txt.U7i8O9.tmp", books)})},
                    {"num.txt.U7i8O9.tmp", books}},
                   false});
    // The bytes match the record; the write permission for group and others is what rules the file
    // out. It is also left in the folder and not cleared away.
    all.push_back({"a temporary others may write, named by a record of ours",
                   {{"library.commit.Q1w2E3.tmp", session::commit_record({listed("bookdate.txt", "bookdate.txt.R4t5Y6.tmp", books)})},
                    {"bookdate.txt.R4t5Y6.tmp", books, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                           std::filesystem::perms::group_write | std::filesystem::perms::others_write}},
                   false,
                   {"bookdate.txt.R4t5Y6.tmp"}});
    // The dash is neither a letter nor a digit, so the name is not one a save makes. The file is
    // therefore not used and not removed.
    all.push_back({"a temporary whose random part is not the saves' own",
                   {{"library.commit.Q1w2E3.tmp", session::commit_record({listed("bookdate.txt", "bookdate.txt.R4t5Y-.tmp", books)})},
                    {"bookdate.txt.R4t5Y-.tmp", books}},
                   false,
                   {"bookdate.txt.R4t5Y-.tmp"}});
    {
        // The checksum reads the bytes past the last whole 8 too.
        std::string last_changed = books + "xyz";
        // Has to be taken before the last byte is changed, so that it describes the text ending in
        // z. The 2243 bytes are 280 groups of 8 and 3 more, and the change falls in those 3.
        const session::Listed listed_books = listed("bookdate.txt", "bookdate.txt.R4t5Y6.tmp", last_changed);
        last_changed.back() = 'w';
        all.push_back({"a temporary that differs in its last byte only",
                       {{"library.commit.Q1w2E3.tmp", session::commit_record({listed_books})},
                        {"bookdate.txt.R4t5Y6.tmp", last_changed}},
                       false});
    }
    // Both names have the form a save uses, so the files must be gone afterwards although nothing
    // in them can be read as a record.
    all.push_back({"a record of random bytes",
                   {{"library.commit.Q1w2E3.tmp", random_bytes(300, Seed{11})},
                    {"bookdate.txt.R4t5Y6.tmp", random_bytes(280, Seed{12})}},
                   false});
    all.push_back({"a record of random bytes, earlier release",
                   {{"library.commit.tmp", random_bytes(300, Seed{13})}, {"bookdate.txt.tmp", random_bytes(280, Seed{14})}},
                   false});
    return all;
}

TEST(HostileFiles, CommitRecordsChangeNothingUnlessWholeAndMatching) {
    const records::Library& sample = records::sample_library();
    const std::string conf = "admin_password = x\n";
    const char* runner = std::getenv("LIBRARY_RUNNER");
    // A variable that is set but empty counts as no runner.
    const bool through_runner = runner != nullptr && runner[0] != '\0';
    for (const RecordCase& hostile : record_cases()) {
        SCOPED_TRACE(hostile.what);
        const bool with_mode = std::any_of(hostile.planted.begin(), hostile.planted.end(), [](const Planted& planted) {
            return planted.mode != std::filesystem::perms::unknown;
        });
        // A mode Wine does not keep: on Windows who may write is an access list.
        if (with_mode && through_runner) continue;
        // The folder inside one of its own, so that a name outside it lands there.
        const LibraryDir around;
        // Declared after the folder around it, so it is destroyed first, while the outer folder
        // still exists.
        const LibraryDir dir(around.path());
        dir.write("library.conf", conf);
        for (std::size_t i = 0; i < 4; ++i) {
            // In the order of session::data_files, with which it is paired by index.
            const std::string_view bytes[] = {sample.num, sample.bookdate, sample.usernum, sample.userdate};
            dir.write(session::data_files[i], std::string(bytes[i]));
        }
        // What was planted beside the folder, with the leading "../" taken off, for the comparison
        // at the end.
        std::vector<std::pair<std::string, std::string>> beside;
        for (const Planted& planted : hostile.planted) {
            if (planted.name.starts_with("../")) {
                around.write(planted.name.substr(3), planted.bytes);
                beside.emplace_back(planted.name.substr(3), planted.bytes);
            } else {
                dir.write(planted.name, planted.bytes);
                if (planted.mode != std::filesystem::perms::unknown) {
                    std::filesystem::permissions(dir.path() / planted.name, planted.mode);
                }
            }
        }

        // Ends at the sign-in menu: the readers' load has run, nothing saved.
        const testing_support::Run run = dir.run("0\n", {}, 10);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_NE(run.text().find("登录系统"), std::string::npos) << run.text();

        // This and the next check use the same flag, so both files must be new or both old. A new
        // count beside the old catalogue fails. EXPECT_TRUE keeps the binary contents out of the
        // failure message.
        EXPECT_TRUE(dir.read("num.txt") == (hostile.finished ? new_num() : sample.num));
        EXPECT_TRUE(dir.read("bookdate.txt") == (hostile.finished ? new_bookdate() : sample.bookdate));
        EXPECT_TRUE(dir.read("usernum.txt") == sample.usernum);
        EXPECT_TRUE(dir.read("userdate.txt") == sample.userdate);
        EXPECT_TRUE(dir.read("library.conf") == conf);
        // Temporaries listed in kept are allowed to remain; any other one is reported by name.
        EXPECT_EQ(session::leftovers(dir.path(), hostile.kept), std::vector<std::string>{});
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(around.path())) {
            names.insert(entry.path().filename().string());
        }
        // The outer folder may hold the library folder and the files planted beside it. Comparing
        // whole sets catches a file that was created there as well as one that vanished.
        std::set<std::string> wanted = {dir.path().filename().string()};
        for (const auto& [name, bytes] : beside) {
            wanted.insert(name);
            EXPECT_TRUE(around.read(name) == bytes) << name;
        }
        EXPECT_EQ(names, wanted) << "beside the folder";
    }
}

}  // namespace

// The real program started on hostile data files: empty, truncated,
// oversized, random bytes, negative and huge counts, counts that disagree
// with the record file's length, text fields without a NUL, extreme stocks,
// prices and loan counts, and a damaged commit record.  Each time it must
// start, show what it can, read nothing beyond a table or a field (the
// sanitizer build would stop it), and leave a consistent state when it saves.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../fuzz/records.h"
#include "../fuzz/session.h"
#include "support/library_run.h"

using testing_support::LibraryDir;
using testing_support::Run;

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Random bytes, the same for the same seed.
struct Seed {
    unsigned value;
};
std::string random_bytes(std::size_t size, Seed seed) {
    std::mt19937 random(seed.value);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same files every run
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFFU);
    return bytes;
}

std::string repeated(const std::string& bytes, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += bytes;
    return all;
}

template <typename Record>
std::string bytes_of(const Record& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

std::int32_t count_in(const std::optional<std::string>& file) {
    std::int32_t count = 0;
    if (file && file->size() == 4) std::memcpy(&count, file->data(), 4);
    return count;
}

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return hash;
}

// A book whose text fields all lack their NUL: every byte of each is the
// field's letter.
Book unterminated_book() {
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
std::string book_b0() { return bytes_of(records::book("B0", "title", 10.5, 2)); }

// Signs in as li, lists the catalogue, queries B0, shows the reader's
// information and loans, returns B0 and borrows it again, and ends after the
// save.  Lines meant for screens the files do not lead to are refused at the
// menus and do no harm.
constexpr std::string_view kVisit = "1\nli\n1\n5\n1\nB0\nN\n0\n3\n1\n1\n3\n2\n2\nB0\n1\nB0\nY\n0\n0\n";
// The same for a reader table no one can sign in to: register first.
constexpr std::string_view kRegisterAndVisit = "2\nzz n c s\n1\nzz\n1\n5\n1\nB0\nN\n0\n3\n1\n1\n3\n2\n1\nB0\nY\n0\n0\n";

using Check = std::function<void(const Run&, const LibraryDir&)>;

struct Case {
    const char* what;
    std::optional<std::string> num, bookdate, usernum, userdate;
    std::string_view script;
    Check check;                                  // what was shown and saved, beyond the common checks
    std::optional<std::string> commit_record{};  // "library.commit.tmp", with a stray bookdate.txt.tmp
};

std::vector<Case> cases() {
    const records::Library& s = records::sample_library();
    std::vector<Case> all;
    all.push_back({"every file empty", "", "", "", "", kRegisterAndVisit, nullptr});
    all.push_back({"no files at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, kRegisterAndVisit,
                   nullptr});
    all.push_back({"only the count files", s.num, std::nullopt, s.usernum, std::nullopt, kRegisterAndVisit,
                   nullptr});
    all.push_back({"count files cut short", s.num.substr(0, 2), s.bookdate, s.usernum.substr(0, 3), s.userdate,
                   kRegisterAndVisit, [](const Run& run, const LibraryDir& dir) {
                       // A count that is not 4 bytes is no count: the tables start empty.
                       EXPECT_NE(run.text().find("注册成功！"), std::string::npos);
                       EXPECT_EQ(count_in(dir.read("usernum.txt")), 1);
                       EXPECT_EQ(count_in(dir.read("num.txt")), 0);
                   }});
    all.push_back({"count files too long", s.num + "junk", s.bookdate, s.usernum + std::string(100, '\x7f'),
                   s.userdate, kRegisterAndVisit, nullptr});
    all.push_back({"record files cut inside a record", s.num, s.bookdate.substr(0, std::size_t{280} * 3 + 100), s.usernum,
                   s.userdate.substr(0, 5688 + 4000), kVisit, [](const Run&, const LibraryDir& dir) {
                       // The bytes that are there load, the last record's
                       // first 100 included; the counts stand and the rest
                       // stays empty.
                       const auto books = dir.read("bookdate.txt");
                       ASSERT_TRUE(books);
                       EXPECT_EQ(books->size(), 280U * 7);
                       const std::string cut = records::sample_library().bookdate.substr(std::size_t{280} * 3, 100);
                       EXPECT_EQ(books->substr(std::size_t{280} * 3, 280), cut + std::string(180, '\0'));
                       EXPECT_EQ(books->substr(std::size_t{280} * 4), std::string(std::size_t{280} * 3, '\0'));
                   }});
    all.push_back({"record files much longer than the counts", records::count_bytes(1),
                   s.bookdate + random_bytes(1 << 20, Seed{1}), records::count_bytes(1),
                   s.userdate + random_bytes(1 << 20, Seed{2}), kVisit, [](const Run&, const LibraryDir& dir) {
                       EXPECT_EQ(dir.read("bookdate.txt")->size(), 280U);
                       EXPECT_EQ(dir.read("userdate.txt")->size(), 5688U);
                   }});
    all.push_back({"random bytes in the records", random_bytes(4, Seed{3}), random_bytes(280 * 9 + 17, Seed{4}),
                   records::count_bytes(3), random_bytes(5688 * 3 + 5, Seed{6}), kRegisterAndVisit, nullptr});
    all.push_back({"random bytes of random lengths", random_bytes(7, Seed{7}), random_bytes(123, Seed{8}), random_bytes(1, Seed{9}),
                   random_bytes(40000, Seed{10}), kRegisterAndVisit, nullptr});
    all.push_back({"negative counts", records::count_bytes(-1), s.bookdate, records::count_bytes(kMin), s.userdate,
                   kRegisterAndVisit, [](const Run&, const LibraryDir& dir) {
                       EXPECT_EQ(count_in(dir.read("num.txt")), 0);
                       EXPECT_EQ(count_in(dir.read("usernum.txt")), 1);
                   }});
    all.push_back({"huge counts over full tables", records::count_bytes(kMax), repeated(book_b0(), 60),
                   records::count_bytes(51), repeated(li(), 60), kVisit, [](const Run& run, const LibraryDir& dir) {
                       // Clamped to the 50 slots.
                       EXPECT_EQ(count_in(dir.read("num.txt")), 50);
                       EXPECT_EQ(count_in(dir.read("usernum.txt")), 50);
                       EXPECT_EQ(dir.read("bookdate.txt")->size(), 280U * 50);
                       EXPECT_NE(run.text().find("借阅成功！"), std::string::npos);
                   }});
    all.push_back({"counts above the records there are", records::count_bytes(40), book_b0(), records::count_bytes(30),
                   li(), kVisit, [](const Run&, const LibraryDir& dir) {
                       EXPECT_EQ(count_in(dir.read("num.txt")), 40);
                       EXPECT_EQ(dir.read("bookdate.txt")->size(), 280U * 40);
                       EXPECT_EQ(dir.read("bookdate.txt")->substr(0, 3), std::string("B0\0", 3));
                   }});
    {
        User reader = records::reader("li", {unterminated_book()});
        std::memset(reader.name, 'M', sizeof reader.name);
        std::memset(reader.class_name, 'C', sizeof reader.class_name);
        std::memset(reader.student_no, 'S', sizeof reader.student_no);
        User nameless = reader;
        std::memset(nameless.username, 'U', sizeof nameless.username);
        all.push_back({"text fields without a NUL", records::count_bytes(2), bytes_of(unterminated_book()) + book_b0(),
                       records::count_bytes(2), bytes_of(reader) + bytes_of(nameless), kVisit,
                       [](const Run& run, const LibraryDir&) {
                           // Each field shows its own 50 (or 20) bytes, then the next field.
                           const std::string row = std::string(50, 'N') + std::string(50, 'T') + std::string(50, 'A') +
                                                   std::string(50, 'P') + std::string(50, 'D') + "7.00";
                           EXPECT_NE(run.output.find(row), std::string::npos);
                           const std::string person = std::string(20, 'M') + "\t" + std::string(20, 'C') + "\t" +
                                                      std::string(20, 'S') + "\tli\n";
                           EXPECT_NE(run.output.find(person), std::string::npos);
                       }});
    }
    {
        User many = records::reader("li", {records::book("B0", "t", 1, 1)});
        many.loan_count = kMax;
        User negative = records::reader("wang");
        negative.loan_count = -7;
        all.push_back({"loan counts out of range", s.num, s.bookdate, records::count_bytes(2),
                       bytes_of(many) + bytes_of(negative), kVisit, [](const Run&, const LibraryDir& dir) {
                           User reader{};
                           std::memcpy(static_cast<void*>(&reader), dir.read("userdate.txt")->data(), sizeof reader);
                           EXPECT_EQ(reader.loan_count, 20);  // clamped; one returned, one borrowed
                       }});
    }
    {
        Book extreme = records::book("B0", "t", std::numeric_limits<double>::quiet_NaN(), 0);
        extreme.current_stock = kMax;
        extreme.total_stock = kMin;
        extreme.loan_mark = kMax;
        const Book huge = records::book("B1", "t", 1e308, 1);
        Book empty = records::book("B2", "t", -std::numeric_limits<double>::infinity(), 1);
        empty.current_stock = kMin;
        User holder = records::reader("li", {records::book("B0", "t", 1, 1)});
        holder.loans_made = kMax;
        holder.loans[1].loan_mark = kMax;  // beyond the loans in use: where the next loan goes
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
                           EXPECT_EQ(saved[1].current_stock, 0);
                           EXPECT_EQ(saved[2].current_stock, kMin);
                           User reader{};
                           std::memcpy(static_cast<void*>(&reader), dir.read("userdate.txt")->data(), sizeof reader);
                           EXPECT_EQ(reader.loans_made, kMax);
                           EXPECT_EQ(reader.loans[0].loan_mark, kMax);
                           EXPECT_EQ(reader.loan_count, 1);
                       }});
    }
    all.push_back({"a damaged commit record", s.num, s.bookdate, s.usernum, s.userdate, kVisit, nullptr,
                   random_bytes(300, Seed{11})});
    {
        // Whole, but naming a temporary that is not the one it describes.
        const std::string body = "library commit 1\nbookdate.txt 280 12345\n";
        all.push_back({"a commit record whose temporary does not match it", s.num, s.bookdate, s.usernum,
                       s.userdate, kVisit,
                       [](const Run&, const LibraryDir& dir) {
                           EXPECT_EQ(count_in(dir.read("num.txt")), 7);
                           EXPECT_EQ(dir.read("bookdate.txt")->size(), 280U * 7);
                       },
                       body + "end " + std::to_string(fnv1a(body)) + "\n"});
    }
    return all;
}

TEST(HostileFiles, ProgramStartsShowsWhatItCanAndSavesConsistently) {
    std::size_t tried = 0;
    for (const Case& hostile : cases()) {
        SCOPED_TRACE(hostile.what);
        const LibraryDir dir;
        const std::optional<std::string>* files[] = {&hostile.num, &hostile.bookdate, &hostile.usernum,
                                                     &hostile.userdate};
        for (std::size_t i = 0; i < 4; ++i) {
            if (*files[i]) dir.write(session::data_files[i], **files[i]);
        }
        if (hostile.commit_record) {
            dir.write("library.commit.tmp", *hostile.commit_record);
            dir.write("bookdate.txt.tmp", random_bytes(280, Seed{12}));
        }
        const testing_support::Run run = dir.run(std::string(hostile.script));
        ++tried;
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.errors, "");
        EXPECT_NE(run.text().find("欢迎进入图书管理系统!"), std::string::npos) << "never reached the main menu";
        // Saved whole, and nothing temporary left (a stray one is overwritten by the save).
        EXPECT_EQ(session::inconsistency(dir.path()), "");
        if (hostile.check) hostile.check(run, dir);
    }
    std::printf("hostile file sets tried: %zu\n", tried);
}

}  // namespace

// The catalogue end to end: the built program runs in a fresh directory with
// a typed script, and the tests check the exact texts it writes and the
// exact bytes of "num.txt" and "bookdate.txt" it leaves behind.
#include "support/screens.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace testing_support;

// The script that enters `book` at "请输入书本编号:", up to the price's line,
// the price typed as `price`.
std::string typed(const Book& book, std::string_view price) {
    return book.number + "\n" + book.title + "\n" + book.author + "\n" + book.publisher + "\n" +
           book.pub_date + "\n" + std::string(price) + "\n";
}

// The same with the price in its shortest form ("35", "12.5").
std::string typed(const Book& book) {
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, book.price).ptr;
    return typed(book, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The listing of all books, then the key wait.
std::string listing(const std::vector<Book>& books) {
    std::string text(kListHeading);
    for (const Book& book : books) {
        text += cell(book.number, 8) + cell(book.title, 11) + cell(book.author, 11) +
                cell(book.publisher, 11) + cell(book.pub_date, 15) + price_cell(book.price) +
                cell(std::to_string(book.total), 10) + cell(std::to_string(book.current), 10) +
                "\n";
    }
    return text + kPause;
}

// A text field of a stored record, as UTF-8.
std::string text_at(const std::string& bytes, std::size_t at) {
    const std::string field = bytes.substr(at, 50);
    return utf8(field.substr(0, field.find('\0')));
}

// A session in the C locale that registers the reader li and signs in
// first.
Session signed_in(const LibraryDir& dir, const std::string& utf8_script) {
    return session(dir, kRegisterAndSignIn + utf8_script);
}

// What the program wrote from its first main menu on (the sign-in stage
// before it is not the catalogue's business).
std::string screens(const Session& run) {
    const std::string text = run.text();
    const std::size_t menu = text.find(kMainMenu);
    return menu == std::string::npos ? text : text.substr(menu);
}

Book sanguo() { return Book{"B1", "三国演义", "罗贯中", "人民文学", "1999.01.01", 35}; }

TEST(Catalogue, MenuRefusalsEmptyListingAndNumbersNoBookHas) {
    const LibraryDir dir;
    const Session run = signed_in(dir, "1\n6\n-1\nabc 5\n5\n1\nB1\n3\nB1\n4\nB1\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    // "abc 5": the rest of a line that is no number is dropped, 5 with it.
    EXPECT_EQ(screens(run),
              kMainMenu + kCatalogueMenu + kMenuError + kMenuError + kMenuError + kListHeading +
                  kPause + kCatalogueMenu + "请输入你要查询的图书编号\n" + kNoSuchBook +
                  kCatalogueMenu + "请输入要修改的图书编号：" + kNoSuchBook + kCatalogueMenu +
                  "请输入要删除的图书编号：" + kNoSuchBook + kCatalogueMenu + kMainMenu);
    EXPECT_EQ(dir.read("num.txt"), le32(0));
    EXPECT_EQ(dir.read("bookdate.txt"), "");
}

TEST(Catalogue, EntersThreeBooksAndListsThemInAlignedGbkColumns) {
    const LibraryDir dir;
    const Book wide{"B2", "ABCDEFGHIJKL", "Author2", "Pub2", "2000", 7};
    const Book third{"B3", "Title3", "Author3", "Pub3", "2001.02.03", 12.5};
    const Session run = signed_in(dir, "1\n2\n" + typed(sanguo()) + "Y\n" + typed(wide) + "Y\n" +
                                           typed(third) + "N\n5\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(screens(run), kMainMenu + kCatalogueMenu + kEntryPrompts + kEntryPrompts +
                                kEntryPrompts + kEntered + kCatalogueMenu +
                                listing({sanguo(), wide, third}) + kCatalogueMenu + kMainMenu);
    // The columns count GBK bytes: 三国演义 is 8 bytes and gets 3 blanks; a
    // title wider than its column pushes the rest of the row along.
    EXPECT_NE(run.output.find(gbk("B1      三国演义   罗贯中     人民文学   1999.01.01     "
                                  "35.00     1         1         \n")),
              std::string::npos);
    EXPECT_NE(run.output.find("B2      ABCDEFGHIJKLAuthor2    Pub2       2000           "
                              "7.00      1         1         \n"),
              std::string::npos);

    EXPECT_EQ(dir.read("num.txt"), le32(3));
    const std::string stored = dir.read("bookdate.txt").value_or("");
    ASSERT_EQ(stored.size(), 3 * kBookRecord);
    // A new book is one copy, and every byte the person did not type is zero.
    EXPECT_EQ(stored, book_record(sanguo()) + book_record(wide) + book_record(third));
    EXPECT_EQ(stored.substr(2 * kBookRecord + 256, 8), std::string("\0\0\0\0\0\0\x29\x40", 8));
}

TEST(Catalogue, DuplicateNumberIsRefusedAndTheNextEntryTakesTheSlot) {
    const LibraryDir dir;
    write_catalogue(dir, {sanguo()});
    const Book next{"B8", "T8", "A8", "P8", "D8", 8};
    const Session run = signed_in(dir, "1\n2\nB1\n2\n" + typed(next) + "N\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    // No "录入成功!" and no key wait after a refusal: the menu follows.
    EXPECT_EQ(screens(run), kMainMenu + kCatalogueMenu +
                                "请输入书本编号:\n该编号已存在请重新输入！\n\n" + kCatalogueMenu +
                                kEntryPrompts + kEntered + kCatalogueMenu + kMainMenu);
    EXPECT_EQ(dir.read("num.txt"), le32(2));
    EXPECT_EQ(dir.read("bookdate.txt"), book_record(sanguo()) + book_record(next));
}

TEST(Catalogue, QueryTellsNumbersApartAndGoesOnUnlessN) {
    const LibraryDir dir;
    const Book upper{"A1", "Upper", "AU", "PU", "DU", 1.5, 3, 2};
    const Book lower{"a1", "Lower", "AL", "PL", "DL", 2, 1, 0};
    write_catalogue(dir, {upper, lower});
    // n and Y both go on; "A" is no whole number of any book.
    const Session run = signed_in(dir, "1\n1\na1\nn\nA1\nY\nA\n1\nA1\nN\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    const std::string ask = "请输入你要查询的图书编号\n";
    const std::string found = "你查询的书籍信息如下：\n";
    const std::string again = "是否继续查询？(Y/N)";
    EXPECT_EQ(screens(run), kMainMenu + kCatalogueMenu + ask + found + book_view(lower) + again +
                                ask + found + book_view(upper) + again + ask + kNoSuchBook +
                                kCatalogueMenu + ask + found + book_view(upper) + again +
                                kCatalogueMenu + kMainMenu);
}

TEST(Catalogue, ModifyAsksOnceAndOnlyYChangesTheBook) {
    const LibraryDir dir;
    const Book first{"B1", "T1", "A1", "P1", "D1", 12.5, 3, 2};
    const Book second{"B2", "T2", "A2", "P2", "D2", 20, 4, 1};
    // Arbitrary filler: the bytes nobody retypes must come back unchanged.
    write_catalogue(dir, {book_record(first, 7), book_record(second, 8)}, 2);
    const Book renumbered{"B1", "新书名", "NewA", "NewP", "2001.02.03", 8.25, 4, 1};
    const Session run = signed_in(dir, "1\n3\nB9\n3\nB1\nN\n3\nB1\ny\n3\nB2\nY\n" +
                                           typed(renumbered) + "1\nB1\nN\n5\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    const std::string ask = "请输入要修改的图书编号：";
    const std::string shown_first =
        "该图书原信息如下：\n" + book_view(first) + "你确定要修改吗？(Y/N)";
    // After "修改成功！" and "输入有误！\n" the menu follows at once.
    EXPECT_EQ(screens(run), kMainMenu + kCatalogueMenu + ask + kNoSuchBook + kCatalogueMenu + ask +
                                shown_first + kCatalogueMenu + ask + shown_first +
                                "输入有误！\n\n" + kCatalogueMenu + ask + "该图书原信息如下：\n" +
                                book_view(second) + "你确定要修改吗？(Y/N)" + "请输入书本编号:\n" +
                                kFieldPrompts + "修改成功！\n" + kCatalogueMenu +
                                "请输入你要查询的图书编号\n" + "你查询的书籍信息如下：\n" +
                                book_view(first) + "是否继续查询？(Y/N)" + kCatalogueMenu +
                                listing({first, renumbered}) + kCatalogueMenu + kMainMenu);

    // Two books now share B1; the query above found the lower index.
    EXPECT_EQ(dir.read("num.txt"), le32(2));
    const std::string stored = dir.read("bookdate.txt").value_or("");
    ASSERT_EQ(stored.size(), 2 * kBookRecord);
    EXPECT_EQ(stored.substr(0, kBookRecord), book_record(first, 7));
    const std::string old = book_record(second, 8);
    const std::string now = stored.substr(kBookRecord);
    EXPECT_EQ(text_at(now, 0), "B1");
    EXPECT_EQ(text_at(now, 50), "新书名");
    EXPECT_EQ(text_at(now, 100), "NewA");
    EXPECT_EQ(text_at(now, 150), "NewP");
    EXPECT_EQ(text_at(now, 200), "2001.02.03");
    EXPECT_EQ(now.substr(250, 6), old.substr(250, 6));
    EXPECT_EQ(now.substr(256, 8), double_bytes(8.25));
    // Stocks, loan mark and the end filler are not the modification's.
    EXPECT_EQ(now.substr(264), old.substr(264));
}

TEST(Catalogue, PriceThatIsNoFiniteNumberLeavesThePriceAndStaysInTheStream) {
    const LibraryDir dir;
    write_catalogue(dir, {Book{"B1", "T", "A", "P", "D", 12.5}});
    std::string script = "1\n";
    std::string expected = kMainMenu + kCatalogueMenu;
    const Book shown{"B1", "T", "A", "P", "D", 12.5};
    const char* const not_prices[] = {"nan", "inf", "1e999", "abc", "-"};
    int round = 0;
    for (const char* price : not_prices) {
        const Book typed_book{"B1", "T" + std::to_string(++round), "A", "P", "D"};
        script += "3\nB1\nY\n" + typed(typed_book, price);
        Book before = shown;
        if (round > 1) before.title = "T" + std::to_string(round - 1);
        // One character of the text is discarded; the menu reads the rest
        // and refuses it.
        expected += "请输入要修改的图书编号：该图书原信息如下：\n" + book_view(before) +
                    "你确定要修改吗？(Y/N)请输入书本编号:\n" + kFieldPrompts + "修改成功！\n" +
                    kCatalogueMenu + (std::string(price).size() > 1 ? kMenuError : "");
    }
    const Session run = signed_in(dir, script + "0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(screens(run), expected + kMainMenu);
    const std::string stored = dir.read("bookdate.txt").value_or("");
    ASSERT_EQ(stored.size(), kBookRecord);
    EXPECT_EQ(text_at(stored, 50), "T5");
    EXPECT_EQ(stored.substr(256, 8), double_bytes(12.5));
}

TEST(Catalogue, DeleteConfirmsOnlyOnYAndClosesTheGap) {
    const LibraryDir dir;
    const Book b1{"B1", "T1", "A1", "P1", "D1", 1};
    const Book b2{"B2", "T2", "A2", "P2", "D2", 2, 5, 3};
    const Book b3{"B3", "T3", "A3", "P3", "D3", 3};
    write_catalogue(dir, {book_record(b1, 1), book_record(b2, 2), book_record(b3, 3)}, 3);
    // y deletes nothing, n goes on, N stops.
    const Session run = signed_in(dir, "1\n4\nB1\ny\nn\nB1\nY\nN\n4\nB7\n5\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    const std::string ask = "请输入要删除的图书编号：";
    const std::string shown = "你要删除的图书信息：\n" + book_view(b1) + "确定删除？(Y/N)";
    const std::string again = "是否继续删除?(Y/N)\n";
    EXPECT_EQ(screens(run), kMainMenu + kCatalogueMenu + ask + shown + again + ask + shown +
                                "删除成功！\n" + again + kCatalogueMenu + ask + kNoSuchBook +
                                kCatalogueMenu + listing({b2, b3}) + kCatalogueMenu + kMainMenu);
    EXPECT_EQ(dir.read("num.txt"), le32(2));
    // The two books move up whole, every byte with them.
    EXPECT_EQ(dir.read("bookdate.txt"), book_record(b2, 2) + book_record(b3, 3));
}

TEST(Catalogue, FullCatalogueRefusesEntryAndDeletionClearsTheLastSlot) {
    const LibraryDir dir;
    std::vector<std::string> records;
    for (int i = 0; i < 50; ++i) {
        const std::string n = (i < 10 ? "B0" : "B") + std::to_string(i);
        records.push_back(book_record(Book{n, "T" + n, "A", "P", "D", 1, 7, 5},
                                      static_cast<std::uint32_t>(i + 1)));
    }
    write_catalogue(dir, records, 50);
    const Book fresh{"NEW", "T", "A", "P", "D", 2};
    // The refusal comes before a number is read: the menu reads the 4.
    const Session run = signed_in(dir, "1\n2\n4\nB00\nY\nN\n2\n" + typed(fresh) + "N\n2\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    const std::string screen = screens(run);
    EXPECT_TRUE(screen.starts_with(kMainMenu + kCatalogueMenu + "图书已满，无法录入！\n" +
                                   kCatalogueMenu +
                                   "请输入要删除的图书编号：你要删除的图书信息：\n"))
        << screen;
    EXPECT_TRUE(screen.ends_with("删除成功！\n是否继续删除?(Y/N)\n" + kCatalogueMenu +
                                 kEntryPrompts + kEntered + kCatalogueMenu +
                                 "图书已满，无法录入！\n" + kCatalogueMenu + kMainMenu))
        << screen;

    EXPECT_EQ(dir.read("num.txt"), le32(50));
    const std::string stored = dir.read("bookdate.txt").value_or("");
    ASSERT_EQ(stored.size(), 50 * kBookRecord);
    for (std::size_t i = 0; i < 49; ++i) {
        EXPECT_EQ(stored.substr(i * kBookRecord, kBookRecord), records[i + 1]) << "record " << i;
    }
    // Slot 49 was cleared by the deletion: the new book is all zero but for
    // what was typed, with one copy.
    EXPECT_EQ(stored.substr(49 * kBookRecord), book_record(fresh));
}

TEST(Catalogue, TenBooksComeBackByteForByte) {
    const LibraryDir dir;
    std::vector<Book> books;
    std::vector<std::string> records;
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        books.push_back(
            Book{"N" + n, "书" + n, "作者" + n, "社" + n, "2020." + n, i + 0.25, i, i / 2});
        records.push_back(book_record(books.back(), static_cast<std::uint32_t>(i * 31 + 5)));
    }
    write_catalogue(dir, records, 10);
    std::string file;
    for (const std::string& one : records) file += one;

    const Session run = signed_in(dir, "1\n5\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(screens(run),
              kMainMenu + kCatalogueMenu + listing(books) + kCatalogueMenu + kMainMenu);
    EXPECT_EQ(dir.read("num.txt"), std::string("\x0A\0\0\0", 4));
    const std::string stored = dir.read("bookdate.txt").value_or("");
    EXPECT_EQ(stored.size(), 2800U);
    EXPECT_TRUE(stored == file) << "the saved records differ from the loaded ones";
}

TEST(Catalogue, StoredCountOutsideTheTableIsClamped) {
    std::vector<std::string> records;
    std::vector<Book> books;
    for (int i = 0; i < 51; ++i) {
        books.push_back(Book{"C" + std::to_string(i), "T", "A", "P", "D", 1});
        records.push_back(book_record(books.back()));
    }

    // Without a setting the table has 50 slots, or one for each whole record
    // of a longer file (a larger setting wrote it): the count is clamped to
    // those, and a full table refuses the entry.
    struct Case {
        std::size_t in_file;
        std::int32_t stored;
        std::int32_t loaded;
    };
    for (const Case c : {Case{50, -5, 0}, Case{50, 51, 50}, Case{50, 1000, 50}, Case{51, 1000, 51}}) {
        SCOPED_TRACE(std::to_string(c.in_file) + " records, count " + std::to_string(c.stored));
        const LibraryDir dir;
        const std::vector<std::string> stored(records.begin(), records.begin() + static_cast<long>(c.in_file));
        write_catalogue(dir, stored, c.stored);
        const std::vector<Book> loaded(books.begin(), books.begin() + c.loaded);
        std::string saved;
        for (std::size_t i = 0; i < loaded.size(); ++i) saved += records[i];
        const bool full = c.loaded > 0;
        const Session run = signed_in(dir, (full ? "1\n5\n2\n0\n0\n" : "1\n5\n0\n0\n"));
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(screens(run), kMainMenu + kCatalogueMenu + listing(loaded) + kCatalogueMenu +
                                    (full ? "图书已满，无法录入！\n" + kCatalogueMenu : "") + kMainMenu);
        EXPECT_EQ(dir.read("num.txt"), le32(c.loaded));
        EXPECT_EQ(dir.read("bookdate.txt"), saved);
    }
}

TEST(Catalogue, EndOfInputKeepsCompletedChangesAndNoPartialOne) {
    const LibraryDir dir;
    const Book first{"B1", "T1", "A1", "P1", "D1", 1};
    // Input ends at the publisher of the second book.
    Session run = signed_in(dir, "1\n2\n" + typed(first) + "Y\nB2\nT2\nA2\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.text().ends_with("请输入作者：\n请输入出版社:\n")) << run.text();
    EXPECT_EQ(dir.read("num.txt"), le32(1));
    EXPECT_EQ(dir.read("bookdate.txt"), book_record(first));

    // A completed entry, then a modification cut off at its price.
    const Book second{"B2", "T2", "A2", "P2", "D2", 2};
    run = signed_in(dir, "1\n2\n" + typed(second) + "N\n3\nB1\nY\nZ9\nNewT\nNewA\nNewP\nNewD\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.text().ends_with(kFieldPrompts)) << run.text();
    EXPECT_EQ(dir.read("num.txt"), le32(2));
    EXPECT_EQ(dir.read("bookdate.txt"), book_record(first) + book_record(second));
}

TEST(Catalogue, OverlongWordsAreCutOnCharacterBoundaries) {
    const LibraryDir dir;
    const std::string nineteen = "ABCDEFGHIJKLMNOPQRS";
    const std::string nine_chars = "一二三四五六七八九";
    // 2 + 48 bytes: the cut to 49 would split the 24th character.
    const std::string author = "aa" + std::string("一二三四五六七八九十一二三四五六七八九十一二三四");
    // 1 + 48 bytes: fits exactly.
    const std::string pub_date = "a" + std::string("一二三四五六七八九十一二三四五六七八九十一二三四");
    const Book typed_book{nineteen, std::string(60, 'T'), author, std::string(49, 'P'), pub_date,
                          1};
    const Book second{nine_chars, "T", "A", "P", "D", 2};
    // The query place holds 19 bytes: the 30-byte word and the ten characters
    // are cut to the two numbers above; the rest of each word is dropped.
    const Session run =
        signed_in(dir, "1\n2\n" + typed(typed_book) + "n\n" + typed(second) + "N\n1\n" + nineteen +
                           "TUVWXYZ1234\nY\n" + nine_chars + "十\nN\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    const std::string screen = screens(run);
    EXPECT_EQ(screen.find("暂无图书信息"), std::string::npos) << screen;
    EXPECT_NE(screen.find("你查询的书籍信息如下：\n" + kBookHeading + std::string(49, 'T')),
              std::string::npos)
        << screen;
    EXPECT_TRUE(screen.ends_with("你查询的书籍信息如下：\n" + book_view(second) +
                                 "是否继续查询？(Y/N)" + kCatalogueMenu + kMainMenu))
        << screen;

    const std::string stored = dir.read("bookdate.txt").value_or("");
    ASSERT_EQ(stored.size(), 2 * kBookRecord);
    EXPECT_EQ(text_at(stored, 0), nineteen);
    EXPECT_EQ(stored.substr(50, 50), std::string(49, 'T') + '\0');
    EXPECT_EQ(stored.substr(100, 50), gbk(author.substr(0, 2 + std::size_t{23} * 3)) + std::string(2, '\0'));
    EXPECT_EQ(stored.substr(150, 50), std::string(49, 'P') + '\0');
    EXPECT_EQ(stored.substr(200, 50), gbk(pub_date) + '\0');
    EXPECT_EQ(stored.substr(kBookRecord), book_record(second));
}

TEST(Catalogue, SaveThatCannotReplaceTheFileEndsAndLeavesTheOldOne) {
    struct Case {
        const char* what;
        bool directory;  // a directory in place of bookdate.txt, else a read-only file
        const char* script;
    };
    const Book kept{"B1", "T1", "A1", "P1", "D1", 1};
    const std::string entry = "1\n2\n" + typed(Book{"B2", "T2", "A2", "P2", "D2", 2}) + "N\n";
    for (const Case c : {Case{"non-empty directory in the way", true, "0\n0\n"},
                         Case{"the same when the input ends", true, ""},
                         Case{"a file this user may not write", false, "0\n0\n"}}) {
        SCOPED_TRACE(c.what);
        if (!c.directory && ::geteuid() == 0) {
            // Root may write any file; the unprivileged case runs in the
            // hostile-folder tests.
            continue;
        }
        const LibraryDir dir;
        write_catalogue(dir, {kept});
        if (c.directory) {
            fs::remove(dir.path() / "bookdate.txt");
            fs::create_directory(dir.path() / "bookdate.txt");
            dir.write("bookdate.txt/inside", "x");
        } else {
            fs::permissions(dir.path() / "bookdate.txt", fs::perms::owner_read);
        }
        const std::set<std::string> before = names_in(dir.path());

        const Session run = signed_in(dir, entry + c.script);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(run.text().ends_with(kEntered + kCatalogueMenu + "不能打开文件!\n")) << run.text();
        // Nothing else was read: the main menu did not come back.
        EXPECT_EQ(screens(run).find(kMainMenu, 1), std::string::npos);

        std::set<std::string> after = names_in(dir.path());
        for (const char* made : {"library.lock", "usernum.txt", "userdate.txt"}) after.erase(made);
        EXPECT_EQ(after, before);
        EXPECT_EQ(dir.read("num.txt"), le32(1));
        if (c.directory) {
            EXPECT_EQ(names_in(dir.path() / "bookdate.txt"), std::set<std::string>{"inside"});
        } else {
            EXPECT_EQ(dir.read("bookdate.txt"), book_record(kept));
        }
    }
}

// A count file that cannot be replaced is reported and the dialogue goes
// on; the save puts nothing in place, so the records and the count still
// agree, and the next save writes the table again.
TEST(Catalogue, CountFileThatCannotBeReplacedKeepsTheWholeSaveAndTheDialogueGoesOn) {
    // Root may write a read-only file: under root the program runs as the
    // unprivileged account of the scratch tree, which owns the folder.  A
    // Windows build runs through its runner as the tests' own account.
    const char* runner = std::getenv("LIBRARY_RUNNER");
    const bool through_runner = runner != nullptr && runner[0] != '\0';
    if (through_runner && ::geteuid() == 0) GTEST_SKIP() << "root may write a read-only file";
    const Scratch scratch;
    const LibraryDir dir(scratch.path());
    write_catalogue(dir, {sanguo()});
    for (const fs::path& entry : {dir.path(), dir.path() / "num.txt", dir.path() / "bookdate.txt"}) {
        scratch.hand_over(entry);
    }
    fs::permissions(dir.path() / "num.txt", fs::perms::owner_read);
    const Book added{"B2", "T2", "A2", "P2", "D2", 2};
    const std::string script = "1\n2\n" + typed(added) + "N\n0\n0\n";
    const Session run = through_runner ? signed_in(dir, script) : scratch.run(dir, gbk(kRegisterAndSignIn + script));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(screens(run), kMainMenu + kCatalogueMenu + kEntryPrompts + kEntered + kCatalogueMenu +
                                "不能打开文件!\n" + kMainMenu);
    EXPECT_EQ(dir.read("num.txt"), le32(1));
    EXPECT_EQ(dir.read("bookdate.txt"), book_record(sanguo()));
}

TEST(Catalogue, Utf8TerminalTypesAndSeesUtf8WhileFilesHoldGbk) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "the terminal's character set comes from the POSIX locale";
    }
    const LibraryDir dir;
    // 25 characters are 50 GBK bytes: the place keeps 24 of them.
    const std::string long_author = "一二三四五六七八九十一二三四五六七八九十一二三四五";
    const Book typed_book{"B1", "三国演义", long_author, "人民文学", "1999.01.01", 35};
    const Session run = dir.run(kRegisterAndSignIn + "1\n2\n" + typed(typed_book) + "N\n5\n0\n0\n",
                                {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(run.exit_code, 0);
    const std::string stored = dir.read("bookdate.txt").value_or("");
    ASSERT_EQ(stored.size(), kBookRecord);
    EXPECT_EQ(stored.substr(50, 9), gbk("三国演义") + '\0');
    EXPECT_EQ(stored.substr(100, 50), gbk(long_author.substr(0, std::size_t{24} * 3)) + std::string(2, '\0'));
    EXPECT_EQ(stored.substr(150, 9), gbk("人民文学") + '\0');

    // The output is UTF-8 as it stands; the columns still count GBK bytes.
    const std::size_t menu = run.output.find(kMainMenu);
    ASSERT_NE(menu, std::string::npos) << run.output;
    Book shown = typed_book;
    shown.author = long_author.substr(0, std::size_t{24} * 3);
    EXPECT_EQ(run.output.substr(menu), kMainMenu + kCatalogueMenu + kEntryPrompts + kEntered +
                                           kCatalogueMenu + listing({shown}) + kCatalogueMenu +
                                           kMainMenu);
    EXPECT_NE(run.output.find("B1      三国演义   "), std::string::npos);
}

}  // namespace

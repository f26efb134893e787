/*
 * Builds the text the program is expected to print, the input typed at it and the bytes of its
 * data files, all from Book and Reader values. Screen text stays in UTF-8 and only its column
 * widths are measured in GBK, while session() and the record builders convert to GBK. Larger
 * results are composed from smaller ones: loan_offer() wraps book_view(), and reader_record()
 * embeds loan_entry().
 */
#include "support/screens.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "password/admin_password.h"

namespace testing_support {
namespace {

// The five texts of a book record, each in 50 bytes and ended by a NUL,
// and the price.
void put_texts(std::string& bytes, const Book& book) {
    // The array order sets the offsets: number at 0, title at 50, up to pub_date at 200. A text
    // may take at most 49 GBK bytes, which leaves room for its NUL.
    const std::string* texts[] = {&book.number, &book.title, &book.author, &book.publisher,
                                  &book.pub_date};
    for (std::size_t i = 0; i < 5; ++i) {
        const std::string text = gbk(*texts[i]);
        // Replacing as many bytes as are inserted keeps the record's length, so later offsets stay
        // valid. The NUL is written explicitly because book_record() may have filled the buffer
        // with noise.
        bytes.replace(i * 50, text.size(), text);
        bytes[i * 50 + text.size()] = '\0';
    }
    bytes.replace(256, 8, double_bytes(book.price));
}

// The columns of a book from its title to its price.
std::string book_row_cells(const Book& book) {
    return cell(book.title, 11) + cell(book.author, 11) + cell(book.publisher, 11) +
           cell(book.pub_date, 15) + price_cell(book.price);
}

}  // namespace

std::string lines(std::initializer_list<std::string_view> texts) {
    std::string all;
    for (const std::string_view text : texts) {
        all += text;
        all += '\n';
    }
    return all;
}

// No separator stands between the counts: 12 books and 3 readers give "123" before the menu.
std::string sign_in_screen(int books, int readers) {
    return std::to_string(books) + std::to_string(readers) + kSignInMenu;
}

std::string registration(const Reader& reader) {
    return "2\n" + reader.username + "\n" + reader.name + "\n" + reader.class_name + "\n" +
           reader.student_no + "\n";
}

std::string sign_in(std::string_view username) {
    std::string script = "1\n";
    script += username;
    script += '\n';
    return script;
}

Session session(const LibraryDir& dir, std::string_view utf8_script) {
    return dir.run(gbk(utf8_script));
}

std::string cell(std::string_view utf8, std::size_t width) {
    // Two Chinese characters take 6 bytes in UTF-8 but 4 in GBK, so a width of 11 adds 7 blanks.
    // Text at or over the width gets none, and the comparison keeps the unsigned subtraction from
    // wrapping.
    const std::size_t bytes = gbk(utf8).size();
    return std::string(utf8) + std::string(bytes < width ? width - bytes : 0, ' ');
}

std::string price_cell(double price) {
    char digits[64];
    const int length = std::snprintf(digits, sizeof digits, "%.2f", price);
    return cell(std::string(digits, length > 0 ? static_cast<std::size_t>(length) : 0), 10);
}

std::string book_view(const Book& book) {
    return kBookHeading + book_row_cells(book) + cell(std::to_string(book.total), 10) +
           cell(std::to_string(book.current), 10) + "\n" + kPause;
}

std::string loan_offer(const Book& book) {
    return lines({"该书本信息如下：\n"}) + book_view(book) + std::string(48, '-') + "\n" +
           lines({"是否借阅该书？(Y/N)"});
}

std::string loan_list(const std::vector<Book>& loans) {
    std::string text = lines({"你当前已借书本信息如下：\n"}) + std::string(26, '-') + "\n" +
                       "编号    书名       作者       出版社     出版日期       价格      \n";
    for (const Book& book : loans) text += cell(book.number, 8) + book_row_cells(book) + "\n";
    return text;
}

std::string information(const Reader& reader) {
    return lines({"   \n\n", "   1.返回读者管理界面", "   2.退出登录", "\n"}) +
           lines({"姓名\t班级\t学号\t用户名"}) + reader.name + "\t" + reader.class_name + "\t" +
           reader.student_no + "\t" + reader.username + "\n" + lines({"    "}) +
           loan_list(reader.loans);
}

std::string le32(std::int32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

std::string double_bytes(double value) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

std::string book_record(const Book& book, std::uint32_t noise) {
    std::string bytes(kBookRecord, '\0');
    // Noise goes in first so that the fields written below overwrite it. The same seed gives the
    // same bytes, and a state of 0 leaves the remaining bytes zero.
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

std::string loan_entry(const Book& book) {
    std::string bytes(kBookRecord, '\0');
    put_texts(bytes, book);
    bytes.replace(272, 4, le32(1));
    return bytes;
}

std::string reader_record(const Reader& reader) {
    std::string bytes(kReaderRecord, '\0');
    const std::string* texts[] = {&reader.username, &reader.name, &reader.class_name,
                                  &reader.student_no};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string text = gbk(*texts[i]);
        // No NUL is written here: the zero-filled buffer supplies it as long as the text is at
        // most 19 GBK bytes.
        bytes.replace(i * 20, text.size(), text);
    }
    for (std::size_t i = 0; i < reader.loans.size(); ++i) {
        // The third entry lies at 80 + 2 * 280 = 640. Twenty entries end exactly at 5680, where
        // the loan count begins; more would run into the counts and lengthen the record.
        bytes.replace(80 + i * kBookRecord, kBookRecord, loan_entry(reader.loans[i]));
    }
    bytes.replace(5680, 4, le32(static_cast<std::int32_t>(reader.loans.size())));
    bytes.replace(5684, 4, le32(reader.loans_made));
    return bytes;
}

std::string reader_records(const std::vector<Reader>& readers) {
    std::string all;
    for (const Reader& reader : readers) all += reader_record(reader);
    return all;
}

// The count is stored as given, without comparing it to the records, so a test can write a pair
// that disagrees.
void write_catalogue(const LibraryDir& dir, const std::vector<std::string>& records,
                     std::int32_t count) {
    std::string all;
    for (const std::string& one : records) all += one;
    dir.write("num.txt", le32(count));
    dir.write("bookdate.txt", all);
}

void write_catalogue(const LibraryDir& dir, const std::vector<Book>& books) {
    std::vector<std::string> records;
    for (const Book& book : books) records.push_back(book_record(book));
    write_catalogue(dir, records, static_cast<std::int32_t>(books.size()));
}

void write_readers(const LibraryDir& dir, const std::vector<Reader>& readers) {
    dir.write("usernum.txt", le32(static_cast<std::int32_t>(readers.size())));
    dir.write("userdate.txt", reader_records(readers));
}

std::string password_line(std::string_view password) {
    const auto hash = admin::make_hash(password, 1000);
    if (!hash) {
        // Marks the running test as failed without leaving it, so the caller goes on with an empty
        // line.
        ADD_FAILURE() << "no hash";
        return {};
    }
    return "admin_password = " + admin::format_hash(*hash) + "\n";
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

}  // namespace testing_support

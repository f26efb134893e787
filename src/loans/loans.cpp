/*
 * Runs the loan menu and moves books between the catalogue's stock and the signed-in reader's
 * loans. The loans of user[x] fill slots 0 to m() - 1 without gaps, each holding its own copy of
 * the book's details. Borrowing appends at m() and returning closes the gap; both adjust the stock
 * and mark the book and the reader as changed. The main menu saves both tables after Jieyue
 * returns.
 */
#include "loans/loans.h"

#include <cstring>
#include <limits>

#include "catalogue/catalogue.h"
#include "catalogue_screens/catalogue_screens.h"
#include "console/console.h"
#include "readers/readers.h"

using namespace console::literals;
using console::field;

std::int32_t xb = -1;

namespace {

// Raises a count by one.  Counts come from the data files and may already
// stand at the top of their range; they stay there.
void raise_count(std::int32_t& count) {
    if (count < std::numeric_limits<std::int32_t>::max()) ++count;
}

// Copies a text field up to and including its NUL; the rest of the
// destination keeps its bytes.
template <std::size_t N>
void copy_text(char (&to)[N], const char (&from)[N]) {
    const std::string_view text = field(from);
    std::memcpy(to, text.data(), text.size());
    // A text that fills all N bytes is copied without a NUL, as there is no room for one.
    if (text.size() < N) to[text.size()] = '\0';
}

// The loan entry made from a catalogue book at borrowing time.
void make_loan(Book& entry, const Book& book) {
    copy_text(entry.number, book.number);
    copy_text(entry.title, book.title);
    copy_text(entry.author, book.author);
    copy_text(entry.publisher, book.publisher);
    copy_text(entry.pub_date, book.pub_date);
    entry.price = book.price;
    // Adds to whatever mark the slot already holds; the book's own mark is not copied.
    raise_count(entry.loan_mark);
}

// Index of the reader's first loan of this book number, or -1.
int find_loan(std::string_view number) {
    for (int i = 0; i < m(); ++i) {
        if (field(user[x].loans[i].number) == number) return i;
    }
    return -1;
}

}  // namespace

void Jieyue() {
    for (;;) {
        console::write_lines({
            "\n\n\n"_t,
            "     借阅管理    \n"_t,
            "-------------------"_t,
            "     1.借书        "_t,
            "     2.还书        "_t,
            "     0.退出        "_t,
        });
        const int choice = console::read_choice(0, 2, "输入错误！请重新输入！"_t);
        if (choice == 0) return;
        console::clear_screen();
        if (choice == 1) {
            Jieshu();
        } else {
            Huanshu();
        }
        console::clear_screen();
    }
}

void Jieshu() {
    console::write_line("请输入你要借的书本编号："_t);
    char number[20];
    console::read_word(number);
    xb = T_Search(number);
    if (xb < 0) {
        console::write_line("暂无该图书信息！\n"_t);
        console::sleep_ms(2000);
        return;
    }
    Book& book = books[xb];
    if (book.current_stock <= 0) {
        console::write_line("库存不足！\n"_t);
        console::sleep_ms(600);
        return;
    }
    if (find_loan(field(book.number)) >= 0) {
        console::write_line("你已借阅了该书籍，无法继续借阅！"_t);
        console::sleep_ms(600);
        return;
    }
    // Checked before anything changes, since the new loan goes into slot m().
    if (m() >= MAX_LOANS) {
        console::write_line("借阅数量已达上限！"_t);
        console::sleep_ms(600);
        return;
    }
    console::write_line("该书本信息如下：\n"_t);
    T_DisplaySingle(xb);
    console::write_repeated('-', 48);
    console::write_newline();
    console::sleep_ms(400);
    console::write_line("是否借阅该书？(Y/N)"_t);
    console::read_char();
    // The first character read is thrown away and the second decides; only a capital Y borrows,
    // and any other answer leaves stock and loans untouched.
    if (console::read_char() != 'Y') return;
    User& reader = user[x];
    // The slot is filled while m() still names the first free one; raising m() first would leave a
    // gap.
    make_loan(reader.loans[m()], book);
    ++m();
    raise_count(reader.loans_made);
    --book.current_stock;
    mark_book(xb);
    mark_reader(x);
    console::write_line("借阅成功！\n"_t);
    console::sleep_ms(500);
}

void Huanshu() {
    if (m() == 0) {
        console::write_line("当前无已借书本！\n"_t);
        console::sleep_ms(600);
        return;
    }
    write_loan_list();
    console::sleep_ms(500);
    console::write_line("请选择要还书本的编号：\n"_t);
    char number[20];
    console::read_word(number);
    xb = T_Search(number);
    // xb is tested first so that books is not indexed with a negative number; an unknown book and
    // one the reader has not borrowed end in the same message.
    const int loan = xb < 0 ? -1 : find_loan(field(books[xb].number));
    if (loan < 0) {
        console::write_line("你的输入有误！\n"_t);
        console::sleep_ms(500);
        return;
    }
    User& reader = user[x];
    // With 4 loans and loan at 1, slots 2 and 3 move to 1 and 2, then slot 3 is emptied. m() drops
    // only afterwards because both steps use the old count.
    for (int i = loan; i < m() - 1; ++i) reader.loans[i] = reader.loans[i + 1];
    reader.loans[m() - 1] = Book{};
    console::write_line("还书成功！\n"_t);
    --m();
    raise_count(books[xb].current_stock);
    mark_book(xb);
    mark_reader(x);
    console::sleep_ms(500);
}

void write_loan_list() {
    constexpr BookColumns columns{.number = true, .stock = false};
    console::write_line("你当前已借书本信息如下：\n"_t);
    console::write_repeated('-', 26);
    console::write_newline();
    write_book_headings(columns);
    for (int i = 0; i < m(); ++i) write_book_row(user[x].loans[i], columns);
}

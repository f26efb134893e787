// Entering, modifying and deleting books.

#include <cstring>

#include "catalogue/catalogue.h"
#include "catalogue_screens/catalogue_screens.h"
#include "console/console.h"

using namespace console::literals;
using console::field;

namespace {

// The fields every entry and modification asks for, after the number.  Each
// entry's line end is discarded, so the next answer starts afresh.
void read_book_fields(Book& book) {
    console::write_line("请输入书名:"_t);
    console::read_word(book.title);
    console::read_char();
    console::write_line("请输入作者："_t);
    console::read_word(book.author);
    console::read_char();
    console::write_line("请输入出版社:"_t);
    console::read_word(book.publisher);
    console::read_char();
    console::write_line("请输入出版日期（格式：1999.01.01）:"_t);
    console::read_word(book.pub_date);
    console::read_char();
    console::write_line("请输入价格:"_t);
    // A price that is not a number leaves the old one; its text stays unread.
    if (const auto price = console::read_price()) book.price = *price;
}

// Asks for a book number and finds it; reports a number no book has.
int ask_for_book(console::FixedText prompt) {
    console::write_text(prompt);
    char number[20];
    console::read_word(number);
    const int found = T_Search(number);
    if (found < 0) {
        console::write_line("暂无图书信息！\n"_t);
        console::sleep_ms(400);
    }
    return found;
}

}  // namespace

void T_insert() {
    for (;;) {
        if (num >= books.capacity()) {
            console::write_line("图书已满，无法录入！"_t);
            console::sleep_ms(600);
            return;
        }
        Book& fresh = books[num];
        console::write_line("请输入书本编号:"_t);
        console::read_word(fresh.number);
        if (T_Search(fresh.number) >= 0) {
            console::write_line("该编号已存在请重新输入！\n"_t);
            console::sleep_ms(600);
            return;
        }
        console::read_char();
        read_book_fields(fresh);
        // Counted as soon as its last field is in, so a closed input keeps it.
        ++fresh.total_stock;
        ++fresh.current_stock;
        mark_book(num);
        ++num;
        console::read_char();
        console::write_line("是否继续录入?(Y/N)"_t);
        if (console::read_char() == 'N') {
            console::write_line("录入成功!"_t);
            console::pause_screen();
            return;
        }
    }
}

void modifier() {
    const int found = ask_for_book("请输入要修改的图书编号："_t);
    if (found < 0) return;
    console::write_line("该图书原信息如下："_t);
    T_DisplaySingle(found);
    console::write_text("你确定要修改吗？(Y/N)"_t);
    console::read_char();
    const char answer = console::read_char();
    if (answer == 'N') return;
    if (answer != 'Y') {
        console::write_line("输入有误！\n"_t);
        return;
    }
    // The book changes only once every field has been read.
    Book changed = books[found];
    console::write_line("请输入书本编号:"_t);
    console::read_word(changed.number);
    console::read_char();
    read_book_fields(changed);
    books[found] = changed;
    mark_book(found);
    console::read_char();
    console::write_line("修改成功！"_t);
}

void T_deletebook() {
    for (;;) {
        const int found = ask_for_book("请输入要删除的图书编号："_t);
        if (found < 0) return;
        console::write_line("你要删除的图书信息："_t);
        T_DisplaySingle(found);
        console::write_text("确定删除？(Y/N)"_t);
        console::read_char();
        if (console::read_char() == 'Y') {
            for (int i = found; i < num - 1; ++i) books[i] = books[i + 1];
            books[num - 1] = Book{};
            --num;
            mark_books_from(found);
            console::write_line("删除成功！"_t);
            console::sleep_ms(2000);
        }
        console::write_line("是否继续删除?(Y/N)"_t);
        console::read_char();
        if (console::read_char() == 'N') return;
    }
}

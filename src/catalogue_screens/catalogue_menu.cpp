// The catalogue menu, the query screen and the two ways of showing books.

#include "catalogue/catalogue.h"
#include "catalogue_screens/catalogue_screens.h"
#include "console/console.h"

using namespace console::literals;
using console::field;

// Runs the catalogue menu as a loop that hands each choice to one screen, and draws the tables of
// books. A screen returns here when it is done, and the menu is written again on a cleared screen
// until 0 is chosen. The single-book view and the full list share one heading writer and one row
// writer, which need the same column choice for the cells to line up.
void Datebase() {
    for (;;) {
        console::write_lines({
            "1.查询"_t,
            "2.录入"_t,
            "3.修改"_t,
            "4.删除"_t,
            "5.显示所有图书信息"_t,
            "0.退出"_t,
            "---------"_t,
        });
        console::write_text("请选择需要的项目："_t);
        const int choice = console::read_choice(0, 5, "输入有误！请重新输入！"_t);
        if (choice == 0) return;
        console::clear_screen();
        switch (choice) {
            case 1: Search(); break;
            case 2: T_insert(); break;
            case 3: modifier(); break;
            case 4: T_deletebook(); break;
            // read_choice returns only 0 to 5 and 0 has already returned, so this is 5.
            default: T_dispLay(); break;
        }
        console::clear_screen();
    }
}

void Search() {
    for (;;) {
        console::write_line("请输入你要查询的图书编号"_t);
        char number[20];
        console::read_word(number);
        const int found = T_Search(number);
        if (found < 0) {
            console::write_line("暂无图书信息！\n"_t);
            // The menu clears the screen once this returns; the delay keeps the message readable
            // until then.
            console::sleep_ms(400);
            return;
        }
        console::write_line("你查询的书籍信息如下："_t);
        T_DisplaySingle(found);
        console::write_text("是否继续查询？(Y/N)"_t);
        // read_word leaves the line end after the number in the stream; taking it here lets the
        // next read get the answer. Only a capital N stops the loop.
        console::read_char();
        if (console::read_char() == 'N') return;
    }
}

void write_book_headings(BookColumns columns) {
    if (columns.number) console::write_cell("编号"_t, 8);
    // Four bytes in GBK, so 7 blanks follow. Each width must match its cell in write_book_row.
    console::write_cell("书名"_t, 11);
    console::write_cell("作者"_t, 11);
    console::write_cell("出版社"_t, 11);
    console::write_cell("出版日期"_t, 15);
    console::write_cell("价格"_t, 10);
    if (columns.stock) {
        console::write_cell("总库存"_t, 10);
        console::write_cell("当前库存"_t, 10);
    }
    console::write_newline();
}

void write_book_row(const Book& book, BookColumns columns) {
    if (columns.number) console::write_cell(field(book.number), 8);
    console::write_cell(field(book.title), 11);
    console::write_cell(field(book.author), 11);
    console::write_cell(field(book.publisher), 11);
    console::write_cell(field(book.pub_date), 15);
    console::write_price_cell(book.price, 10);
    if (columns.stock) {
        console::write_int_cell(book.total_stock, 10);
        console::write_int_cell(book.current_stock, 10);
    }
    console::write_newline();
}

void T_DisplaySingle(int index) {
    constexpr BookColumns columns{.number = false, .stock = true};
    write_book_headings(columns);
    console::write_repeated('-', 82);
    console::write_newline();
    write_book_row(books[index], columns);
    console::pause_screen();
}

void T_dispLay() {
    constexpr BookColumns columns{.number = true, .stock = true};
    write_book_headings(columns);
    console::write_repeated('-', 82);
    console::write_newline();
    // T_insert fills books[num] before counting it, so that slot can hold an uncompleted entry and
    // is not listed.
    for (int i = 0; i < num; ++i) write_book_row(books[i], columns);
    console::pause_screen();
    console::clear_screen();
}

// The catalogue: the book record, the table of books with its count, look-up
// by book number, and the two catalogue files "num.txt" and "bookdate.txt".
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "files/table_save.h"

// One book, 280 bytes, as stored in "bookdate.txt" and as a reader's loan
// entry.  The filler fields make every byte of the record explicit.
struct Book {
    char number[50];
    char title[50];
    char author[50];
    char publisher[50];
    char pub_date[50];
    char filler_before_price[6];
    double price;
    std::int32_t total_stock;
    std::int32_t current_stock;
    std::int32_t loan_mark;
    char filler_at_end[4];
};

// The files are little-endian records copied byte for byte.
static_assert(std::endian::native == std::endian::little);
static_assert(std::is_trivially_copyable_v<Book> && std::is_standard_layout_v<Book>);
static_assert(sizeof(double) == 8);
static_assert(sizeof(Book) == 280);
static_assert(offsetof(Book, number) == 0);
static_assert(offsetof(Book, title) == 50);
static_assert(offsetof(Book, author) == 100);
static_assert(offsetof(Book, publisher) == 150);
static_assert(offsetof(Book, pub_date) == 200);
static_assert(offsetof(Book, filler_before_price) == 250);
static_assert(offsetof(Book, price) == 256);
static_assert(offsetof(Book, total_stock) == 264);
static_assert(offsetof(Book, current_stock) == 268);
static_assert(offsetof(Book, loan_mark) == 272);
static_assert(offsetof(Book, filler_at_end) == 276);

constexpr int MAX_BOOKS = 50;

// The catalogue table: books[0] to books[num-1], in order of entry.  Every
// slot from num on is zero, but for a refused entry's number.
extern Book books[MAX_BOOKS];
extern std::int32_t num;

// Index of the first book whose number is exactly `number`, or -1.
int T_Search(const char* number);

// Reads the catalogue files, reporting files that cannot be opened.
void load_catalogue();

// The screens mark each book they change, so that a save writes only
// those: one book changed or entered, or every book from `index` on (a
// deletion moves them).
void mark_book(int index);
void mark_books_from(int index);

// Writes what changed of the catalogue files into `save`.
files::TableOutcome save_catalogue(files::TableSave& save);

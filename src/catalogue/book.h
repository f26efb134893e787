// The book record, 280 bytes, as stored in "bookdate.txt" and as a reader's
// loan entry: its layout, checked at compile time, and its field sizes.
// The dialogue's tables and the data tool share it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// One book.  The filler fields make every byte of the record explicit.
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

// Records and data files built directly, byte for byte, for fixtures and
// seeds: books, readers with loans, and the four files of a library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "readers/readers.h"

namespace records {

template <std::size_t N>
void put_text(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

inline Book book(std::string_view number, std::string_view title, double price, std::int32_t stock) {
    Book made{};
    put_text(made.number, number);
    put_text(made.title, title);
    put_text(made.author, "author");
    put_text(made.publisher, "press");
    put_text(made.pub_date, "2001.02.03");
    made.price = price;
    made.total_stock = stock;
    made.current_stock = stock;
    return made;
}

// A reader holding a loan of each of `loans` (copies as borrowing makes them).
inline User reader(std::string_view username, const std::vector<Book>& loans = {}) {
    User made{};
    put_text(made.username, username);
    put_text(made.name, "name");
    put_text(made.class_name, "class");
    put_text(made.student_no, "no");
    for (const Book& lent : loans) {
        Book& entry = made.loans[made.loan_count++];
        entry = lent;
        entry.total_stock = 0;
        entry.current_stock = 0;
        entry.loan_mark = 1;
    }
    made.loans_made = made.loan_count;
    return made;
}

inline std::string count_bytes(std::int32_t count) {
    return std::string(reinterpret_cast<const char*>(&count), sizeof count);
}

template <typename Record>
std::string table_bytes(const std::vector<Record>& table) {
    return std::string(reinterpret_cast<const char*>(table.data()), table.size() * sizeof(Record));
}

// The four files of a library holding these books and readers.
struct Library {
    std::string num, bookdate, usernum, userdate;
};

inline Library library(const std::vector<Book>& books, const std::vector<User>& readers) {
    return {count_bytes(static_cast<std::int32_t>(books.size())), table_bytes(books),
            count_bytes(static_cast<std::int32_t>(readers.size())), table_bytes(readers)};
}

// A small library with something on every screen: six books of two copies
// (B0 to B5) and one with none on the shelf ("last"); the reader li holds
// B0 and B1, wang holds nothing, full holds 19 loans (one more is allowed).
inline const Library& sample_library() {
    static const Library sample = [] {
        std::vector<Book> shelf;
        for (int i = 0; i < 6; ++i) shelf.push_back(book("B" + std::to_string(i), "title", 10.5 + i, 2));
        shelf.push_back(book("last", "one", 1, 1));
        shelf.back().current_stock = 0;
        std::vector<Book> many;
        for (int i = 0; i < MAX_LOANS - 1; ++i) many.push_back(book("L" + std::to_string(i), "t", 1, 1));
        return library(shelf, {reader("li", {shelf[0], shelf[1]}), reader("wang"), reader("full", many)});
    }();
    return sample;
}

}  // namespace records

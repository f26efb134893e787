// The catalogue: the table of books with its count, look-up by book number,
// and the two catalogue files "num.txt" and "bookdate.txt".
#pragma once

#include <cstdint>

#include "catalogue/book.h"
#include "files/table.h"
#include "files/table_save.h"
#include "settings/settings.h"

// The catalogue's capacity without a max_books setting.
constexpr int MAX_BOOKS = settings::max_books.fallback;

// The catalogue table: books[0] to books[num-1], in order of entry.  It has
// books.capacity() slots, sized at each load by the max_books setting and
// the catalogue file (files::capacity_in_force); every slot from num on is
// zero, but for a refused entry's number.
extern files::Table<Book> books;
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

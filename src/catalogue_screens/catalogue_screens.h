// The catalogue menu and its screens: query, listing, entering, modifying
// and deleting books.
#pragma once

#include "catalogue/catalogue.h"

// The catalogue menu, until 0 is chosen.
void Datebase();

// Query books by number until the person stops.
void Search();

// Shows the book at `index` (0 to num-1) with its heading; waits for a key.
void T_DisplaySingle(int index);

// Lists the whole catalogue, waits for a key, clears the screen.
void T_dispLay();

void T_insert();
void modifier();
void T_deletebook();

// The columns of a table of books: the single-book view leaves out the
// number, a reader's loan list the two stock columns.  Widths count GBK bytes.
struct BookColumns {
    bool number;
    bool stock;
};
void write_book_headings(BookColumns columns);
void write_book_row(const Book& book, BookColumns columns);

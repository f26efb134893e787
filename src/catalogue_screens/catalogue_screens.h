// The catalogue menu and its screens: query, listing, entering, modifying
// and deleting books.
#pragma once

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

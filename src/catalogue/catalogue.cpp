#include "catalogue/catalogue.h"

#include <cstring>

#include "catalogue/table_files.h"
#include "console/console.h"

Book books[MAX_BOOKS];
std::int32_t num = 0;

namespace {

// A catalogue file that exists but could not be read at the last load.
bool unreadable = false;
// The books changed since the catalogue files were loaded or saved.
files::TableChanges changes;
constexpr tables::TableFileNames kFiles{"num.txt", "bookdate.txt"};

}  // namespace

static_assert(sizeof(Book) == files::kBookRecordSize && MAX_BOOKS == files::kTableCapacity);

int T_Search(const char* number) {
    const std::string_view wanted(number);
    for (int i = 0; i < num; ++i) {
        if (console::field(books[i].number) == wanted) return i;
    }
    return -1;
}

void mark_book(int index) { changes.mark(static_cast<std::size_t>(index)); }

void mark_books_from(int index) { changes.mark_from(static_cast<std::size_t>(index)); }

void load_catalogue() { tables::load(kFiles, books, num, unreadable, changes); }

files::TableOutcome save_catalogue(files::TableSave& save) {
    return tables::save(save, kFiles, books, num, unreadable, changes);
}

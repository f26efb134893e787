#include "catalogue/catalogue.h"

#include "catalogue/table_files.h"
#include "console/console.h"

files::Table<Book> books;
std::int32_t num = 0;

using namespace console::literals;

namespace {

// A catalogue file that exists but could not be read at the last load.
bool unreadable = false;
// The books changed since the catalogue files were loaded or saved.
files::TableChanges changes;
constexpr tables::TableFileNames kFiles{"num.txt", "bookdate.txt", "本图书"_t, "本"_t};

}  // namespace

static_assert(sizeof(Book) == files::kBookRecordSize);
static_assert(settings::max_books.maximum == static_cast<long>(files::kMostBooks));

int T_Search(const char* number) {
    const std::string_view wanted(number);
    for (int i = 0; i < num; ++i) {
        if (console::field(books[i].number) == wanted) return i;
    }
    return -1;
}

void mark_book(int index) { changes.mark(static_cast<std::size_t>(index)); }

void mark_books_from(int index) { changes.mark_from(static_cast<std::size_t>(index)); }

void load_catalogue() {
    const auto setting = static_cast<std::size_t>(settings::read(settings::max_books).value);
    tables::load(kFiles, {setting, files::kMostBooks}, books, num, unreadable, changes);
}

files::TableOutcome save_catalogue(files::TableSave& save) {
    return tables::save(save, kFiles, books, num, unreadable, changes);
}

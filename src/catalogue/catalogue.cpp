#include "catalogue/catalogue.h"

#include <cstring>

#include "catalogue/table_files.h"
#include "console/console.h"

Book books[MAX_BOOKS];
std::int32_t num = 0;

using namespace console::literals;

namespace {

// A catalogue file that exists but could not be read at the last load.
bool unreadable = false;

}  // namespace

static_assert(sizeof(Book) == files::kBookRecordSize && MAX_BOOKS == files::kTableCapacity);

int T_Search(const char* number) {
    const std::string_view wanted(number);
    for (int i = 0; i < num; ++i) {
        if (console::field(books[i].number) == wanted) return i;
    }
    return -1;
}

void load_catalogue() { tables::load({"num.txt", "bookdate.txt", "本图书"_t, "本"_t}, books, num, unreadable); }

void save_catalogue() { tables::save({"num.txt", "bookdate.txt", "本图书"_t, "本"_t}, books, num, unreadable); }

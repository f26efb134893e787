#include "catalogue/catalogue.h"

#include <cstring>

#include "console/console.h"
#include "files/table_files.h"

Book books[MAX_BOOKS];
std::int32_t num = 0;

int T_Search(const char* number) {
    const std::string_view wanted(number);
    for (int i = 0; i < num; ++i) {
        if (console::field(books[i].number) == wanted) return i;
    }
    return -1;
}

void load_catalogue() { files::load_table("num.txt", "bookdate.txt", books, num); }

void save_catalogue() { files::save_table("num.txt", "bookdate.txt", books, num); }

#include "readers/readers.h"

#include "catalogue/table_files.h"

User user[MAX_USERS];
std::int32_t usernum = 0;
std::int32_t x = 0;
std::int32_t m = 0;

using namespace console::literals;

namespace {

// A reader file that exists but could not be read at the last load.
bool unreadable = false;

}  // namespace

static_assert(sizeof(User) == files::kUserRecordSize && MAX_USERS == files::kTableCapacity);

void load_users() {
    tables::load({"usernum.txt", "userdate.txt", "位读者"_t, "位"_t}, user, usernum, unreadable);
    // Every loan screen walks loan_count entries: keep it inside the record.
    for (int i = 0; i < usernum; ++i) {
        if (user[i].loan_count < 0) user[i].loan_count = 0;
        if (user[i].loan_count > MAX_LOANS) user[i].loan_count = MAX_LOANS;
    }
}

void save_users() { tables::save({"usernum.txt", "userdate.txt", "位读者"_t, "位"_t}, user, usernum, unreadable); }

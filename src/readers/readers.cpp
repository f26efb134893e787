#include "readers/readers.h"

#include "files/table_files.h"

User user[MAX_USERS];
std::int32_t usernum = 0;
std::int32_t x = 0;
std::int32_t m = 0;

void load_users() {
    files::load_table("usernum.txt", "userdate.txt", user, usernum);
    // Every loan screen walks loan_count entries: keep it inside the record.
    for (int i = 0; i < usernum; ++i) {
        if (user[i].loan_count < 0) user[i].loan_count = 0;
        if (user[i].loan_count > MAX_LOANS) user[i].loan_count = MAX_LOANS;
    }
}

void save_users() { files::save_table("usernum.txt", "userdate.txt", user, usernum); }

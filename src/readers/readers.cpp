#include "readers/readers.h"

#include "catalogue/table_files.h"

files::Table<User> user;
std::int32_t usernum = 0;
std::int32_t x = 0;

namespace {

// A reader file that exists but could not be read at the last load.
bool unreadable = false;

constexpr tables::TableFiles kFiles{"usernum.txt", "userdate.txt"};

}  // namespace

static_assert(sizeof(User) == files::kUserRecordSize);
static_assert(settings::max_readers.maximum == static_cast<long>(files::kMostReaders));

std::int32_t& m() { return user[static_cast<std::size_t>(x)].loan_count; }

void load_users() {
    const auto setting = static_cast<std::size_t>(settings::read(settings::max_readers).value);
    tables::load(kFiles, {setting, files::kMostReaders}, user, usernum, unreadable);
    // Every loan screen walks loan_count entries: keep it inside the record.
    for (int i = 0; i < usernum; ++i) {
        if (user[i].loan_count < 0) user[i].loan_count = 0;
        if (user[i].loan_count > MAX_LOANS) user[i].loan_count = MAX_LOANS;
    }
}

void save_users() { tables::save(kFiles, user, usernum, unreadable); }

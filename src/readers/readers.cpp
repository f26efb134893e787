#include "readers/readers.h"

#include "catalogue/table_files.h"

files::Table<User> user;
std::int32_t usernum = 0;
std::int32_t x = 0;

using namespace console::literals;

namespace {

// A reader file that exists but could not be read at the last load.
bool unreadable = false;
// The readers changed since the reader files were loaded or saved.
files::TableChanges changes;
constexpr tables::TableFileNames kFiles{"usernum.txt", "userdate.txt", "位读者"_t, "位"_t};

}  // namespace

static_assert(sizeof(User) == files::kUserRecordSize);
static_assert(settings::max_readers.maximum == static_cast<long>(files::kMostReaders));

std::int32_t& m() { return user[static_cast<std::size_t>(x)].loan_count; }

void load_users() {
    const auto setting = static_cast<std::size_t>(settings::read(settings::max_readers).value);
    tables::load(kFiles, {setting, files::kMostReaders}, user, usernum, unreadable, changes);
    // Every loan screen walks loan_count entries: keep it inside the record
    // (which then differs from its file).
    for (int i = 0; i < usernum; ++i) {
        const std::int32_t stored = user[i].loan_count;
        if (user[i].loan_count < 0) user[i].loan_count = 0;
        if (user[i].loan_count > MAX_LOANS) user[i].loan_count = MAX_LOANS;
        if (user[i].loan_count != stored) mark_reader(i);
    }
}

void mark_reader(int index) { changes.mark(static_cast<std::size_t>(index)); }

void mark_readers_from(int index) { changes.mark_from(static_cast<std::size_t>(index)); }

files::TableOutcome save_users(files::TableSave& save) {
    return tables::save(save, kFiles, user, usernum, unreadable, changes);
}

void save_users() {
    files::TableSave save;
    tables::report_save(save_users(save));
    tables::put_in_place(save);
}

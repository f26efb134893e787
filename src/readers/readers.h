// The readers: the reader record with its loans, the table of readers with
// its count, the two reader files "usernum.txt" and "userdate.txt", who is
// signed in, and the sign-in stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "catalogue/catalogue.h"
#include "files/table_save.h"

constexpr int MAX_USERS = 50;
constexpr int MAX_LOANS = 20;

// One reader, 5688 bytes, as stored in "userdate.txt".
struct User {
    char username[20];
    char name[20];
    char class_name[20];
    char student_no[20];
    Book loans[MAX_LOANS];
    std::int32_t loan_count;
    std::int32_t loans_made;
};

static_assert(std::is_trivially_copyable_v<User> && std::is_standard_layout_v<User>);
static_assert(sizeof(User) == 5688);
static_assert(offsetof(User, username) == 0);
static_assert(offsetof(User, name) == 20);
static_assert(offsetof(User, class_name) == 40);
static_assert(offsetof(User, student_no) == 60);
static_assert(offsetof(User, loans) == 80);
static_assert(offsetof(User, loan_count) == 5680);
static_assert(offsetof(User, loans_made) == 5684);

// The reader table: user[0] to user[usernum-1], in order of registration.
extern User user[MAX_USERS];
extern std::int32_t usernum;

// The signed-in reader's index, and their number of loans (kept equal to
// user[x].loan_count).
extern std::int32_t x;
extern std::int32_t m;

void load_users();

// The screens mark each reader they change, so that a save writes only
// those: one reader changed or registered, or every reader from `index` on
// (a cancellation moves them).
void mark_reader(int index);
void mark_readers_from(int index);

// Writes what changed of the reader files into `save`.
files::TableOutcome save_users(files::TableSave& save);
// The same as a save of its own, put in place at once and reported; ends
// the program when "userdate.txt" cannot be replaced.
void save_users();

// The sign-in stage: returns once a reader has signed in.
void Dengluxt();
// One sign-in attempt: 1 signed in, 0 unknown username, -1 no readers.
int Denglu();
// One registration attempt.
void Zhuce();

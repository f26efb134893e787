// The reader record, 5688 bytes, as stored in "userdate.txt", with the
// reader's loans inside it: its layout, checked at compile time, and its
// field sizes.  The dialogue's tables and the data tool share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "catalogue/book.h"

constexpr int MAX_LOANS = 20;

// One reader.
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

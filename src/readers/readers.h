// The readers: the table of readers with its count, the two reader files
// "usernum.txt" and "userdate.txt", who is signed in, and the sign-in stage.
#pragma once

#include <cstdint>

#include "files/table.h"
#include "files/table_save.h"
#include "readers/user.h"
#include "settings/settings.h"

// The reader table's capacity without a max_readers setting.
constexpr int MAX_USERS = settings::max_readers.fallback;

// The program's globals and screens keep their own short names, as the
// program has always had them: x is the signed-in reader's index in user,
// m() that reader's number of loans, xb (loans.h) the catalogue index the
// last borrow or return looked up.  The screens are named in pinyin:
// Dengluxt 登录系统 (the sign-in stage), Denglu 登录 (sign in), Zhuce 注册
// (register), Jieyue 借阅 (the loan menu), Jieshu 借书 (borrow), Huanshu
// 还书 (return), DZGL 读者管理 (reader management) with DZGL_DZXX 读者信息
// and DZGL_ZXYH 注销用户, Datebase the catalogue menu.

// The reader table: user[0] to user[usernum-1], in order of registration,
// in user.capacity() slots sized at each load like the catalogue's (by the
// max_readers setting and the reader file).
extern files::Table<User> user;
extern std::int32_t usernum;

extern std::int32_t x;

// The signed-in reader's loan count, user[x].loan_count itself: one count
// in one place (a reference would dangle when the table is resized).
std::int32_t& m();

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

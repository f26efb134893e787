// The sign-in stage: sign in by username, or register a new reader.

#include <string_view>

#include "console/console.h"
#include "readers/readers.h"

using namespace console::literals;
using console::field;

namespace {

// Index of the reader registered under `username`, or -1.
int find_reader(std::string_view username) {
    // Looks only at slots below usernum, so a registration still being typed into user[usernum] is
    // not found.
    for (int i = 0; i < usernum; ++i) {
        if (field(user[i].username) == username) return i;
    }
    return -1;
}

}  // namespace

// Loads the readers once, then repeats the menu until Denglu returns 1. Registering leaves
// signed_in as it was, so a new reader still has to sign in.
void Dengluxt() {
    load_users();
    int signed_in = 0;
    while (signed_in != 1) {
        console::write_lines({
            "\n\n"_t,
            "         登录系统        \n"_t,
            "-------------------------  "_t,
            "        1.登录           \n"_t,
            "        2.注册           \n"_t,
            "        0.退出           \n"_t,
        });
        const int choice = console::read_choice(0, 2, "输入有误！请重新输入！"_t);
        console::clear_screen();
        if (choice == 0) console::end_program(0);
        if (choice == 1) {
            signed_in = Denglu();
        } else {
            Zhuce();
        }
        console::clear_screen();
        // Runs after a sign-in attempt as well as a registration; only marked changes are written.
        save_users();
    }
}

int Denglu() {
    if (usernum == 0) {
        console::write_line("登录错误！请先注册！\n"_t);
        console::sleep_ms(2000);
        return -1;
    }
    console::write_line("\n\n"_t);
    console::write_line("请输入用户名："_t);
    char username[20];
    console::read_word(username);
    const int found = find_reader(username);
    if (found < 0) {
        console::write_line("登录错误！请重新输入！\n"_t);
        console::sleep_ms(400);
        return 0;
    }
    console::write_line("    登录成功！\n"_t);
    // Set only on success, because the other screens take user[x] as the signed-in reader.
    x = found;
    console::sleep_ms(400);
    return 1;
}

void Zhuce() {
    console::write_line("\n"_t);
    if (usernum >= user.capacity()) {
        console::write_line("读者已满，无法注册！"_t);
        console::sleep_ms(500);
        return;
    }
    // The answers go straight into the first free slot, which joins the table only when usernum
    // grows. The loan count is not set here, so the slot must already be clear, as a cancellation
    // leaves it.
    User& fresh = user[usernum];
    console::write_text("用户名："_t);
    console::read_word(fresh.username);
    console::write_text("姓名："_t);
    console::read_word(fresh.name);
    console::write_text("班级："_t);
    console::read_word(fresh.class_name);
    console::write_text("学号:"_t);
    console::read_word(fresh.student_no);
    // A refused name leaves its text in the uncounted slot, where the next attempt overwrites it.
    if (find_reader(field(fresh.username)) >= 0) {
        console::write_line("该用户名已被注册！\n"_t);
        console::sleep_ms(500);
        return;
    }
    // Marked before the increment, while usernum is still the new reader's index.
    mark_reader(usernum);
    ++usernum;
    console::write_line("注册成功！"_t);
    console::sleep_ms(400);
}

/*
 * Runs the menu a signed-in reader uses to see their details and loans, cancel their registration
 * or log out. DZGL loops over the menu and calls one of two screens, whose Next result it either
 * turns into an Outcome for the caller or answers by showing the menu again. The screens work on
 * user[x], so a reader must be signed in before DZGL is called. Cancelling shifts the table under
 * x, which is why it ends in a log-out.
 */
#include "reader_management/reader_management.h"

#include <string>

#include "console/console.h"
#include "loans/loans.h"
#include "password/admin_password.h"
#include "readers/readers.h"

using namespace console::literals;
using console::field;

namespace {

// Removes the signed-in reader and their loans; the slot freed at the end is
// cleared.
void remove_signed_in_reader() {
    // With x = 1 and usernum = 3, user[2] moves to user[1], slot 2 is cleared and usernum becomes
    // 2. Marking from x covers each reader that moved. Afterwards x no longer stands for the
    // cancelled reader.
    for (int i = x; i < usernum - 1; ++i) user[i] = user[i + 1];
    user[usernum - 1] = User{};
    --usernum;
    mark_readers_from(x);
}

}  // namespace

Outcome DZGL() {
    // Going back and forth with the information screen loops here rather
    // than nesting the two screens in each other.
    for (;;) {
        console::write_lines({
            "   "_t,
            "---------欢迎进入读者管理界面---------"_t,
            "    "_t,
            "         1.读者信息"_t,
            "         2.注销用户"_t,
            "         3.返回图书管理界面"_t,
            "         4.退出登录"_t,
        });
        const int choice = console::read_choice(1, 4, "输入有误！请重新输入！"_t);
        if (choice == 3) return Outcome::back_to_main_menu;
        console::clear_screen();
        if (choice == 4) return Outcome::log_out;
        const Next next = choice == 1 ? DZGL_DZXX() : DZGL_ZXYH();
        // Both screens clear the display before they return log_out, so only the other results
        // need the clearing below.
        if (next == Next::log_out) return Outcome::log_out;
        console::clear_screen();
        if (next == Next::main_menu) return Outcome::back_to_main_menu;
    }
}

Next DZGL_DZXX() {
    console::write_lines({
        "   \n\n"_t,
        "   1.返回读者管理界面"_t,
        "   2.退出登录"_t,
        "\n"_t,
        "姓名\t班级\t学号\t用户名"_t,
    });
    const User& reader = user[x];
    console::write_gbk(field(reader.name));
    console::write_text("\t"_t);
    console::write_gbk(field(reader.class_name));
    console::write_text("\t"_t);
    console::write_gbk(field(reader.student_no));
    console::write_text("\t"_t);
    console::write_gbk(field(reader.username));
    console::write_newline();
    console::write_line("    "_t);
    write_loan_list();
    const int choice = console::read_choice(1, 2, "输入有误！请重新输入！"_t);
    console::clear_screen();
    return choice == 1 ? Next::reader_management_again : Next::log_out;
}

Next DZGL_ZXYH() {
    console::write_line("请输入管理员密码"_t);
    console::read_char();
    std::string password;
    if (!console::read_secret_line(password)) console::input_closed();
    // Also false when library.conf cannot be read or has no valid admin_password line, so nobody
    // can cancel until a password is set. The result is kept so that the typed text is wiped
    // before either branch.
    const bool matches = admin::admin_password_matches(password);
    console::wipe(password);
    if (!matches) {
        console::write_line("密码错误！"_t);
        console::sleep_ms(600);
        return Next::main_menu;
    }
    console::write_line("    "_t);
    console::write_line("  是否注销当前用户？(Y/N)"_t);
    const char answer = console::read_char();
    if (answer == 'Y' || answer == 'y') {
        remove_signed_in_reader();
        // The sign-in stage loads the readers from their files again, so the removal has to be
        // saved before the log-out.
        save_users();
        console::write_line("注销成功！请重新登陆！\n"_t);
        console::sleep_ms(500);
        console::clear_screen();
        return Next::log_out;
    }
    // Any answer but Y or y arrives here with the tables untouched. Of the numbers read next, only
    // 1 and 2 are acted on; other input leads to the main menu.
    console::write_line("注销失败！"_t);
    console::sleep_ms(400);
    console::write_line("   1.返回读者管理界面"_t);
    console::write_line("   2.退出登录"_t);
    console::read_char();
    const std::optional<int> choice = console::read_number();
    if (!choice) {
        console::skip_line();
        return Next::main_menu;
    }
    if (*choice == 1 || *choice == 2) console::clear_screen();
    if (*choice == 1) return Next::reader_management_again;
    if (*choice == 2) return Next::log_out;
    return Next::main_menu;
}

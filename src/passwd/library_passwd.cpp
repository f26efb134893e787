// library-passwd: sets the administrator password of the installation in
// library.conf of the working directory.  Reads from standard input like the
// main program, so it can be run from a script as well as by a person.
#include <string>

#include "console/console.h"
#include "reader_management/admin_password.h"

namespace {

using namespace console::literals;

constexpr int success = 0;
constexpr int failure = 1;

// Asks for the new password twice and stores it; the exit code.
int run(std::string& first, std::string& second) {
    console::write_line("请输入新的管理员密码："_t);
    if (!console::read_secret_line(first)) return failure;
    if (first.empty()) {
        console::write_line("密码不能为空！"_t);
        return failure;
    }

    console::write_line("请再次输入新的管理员密码："_t);
    if (!console::read_secret_line(second)) return failure;
    if (first != second) {
        console::write_line("两次输入的密码不一致！"_t);
        return failure;
    }

    if (!admin::set_admin_password(first)) {
        console::write_line("无法写入 library.conf！"_t);
        return failure;
    }
    console::write_line("管理员密码已设置。"_t);
    return success;
}

}  // namespace

int main() {
    console::start();
    // Declared out here so they are wiped on every way out, a throw included.
    std::string first;
    std::string second;
    int exit_code = failure;
    try {
        exit_code = run(first, second);
    } catch (...) {
        // Out of memory or the like, before library.conf was replaced.
        console::write_line("无法写入 library.conf！"_t);
    }
    console::wipe(first);
    console::wipe(second);
    console::end_program(exit_code);
}

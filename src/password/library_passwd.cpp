// library-passwd: sets the administrator password of the installation in
// library.conf of the working directory.  Reads from standard input like the
// main program, so it can be run from a script as well as by a person.
#include <string>
#include <string_view>

#include "console/console.h"
#include "password/admin_password.h"

namespace {

using namespace console::literals;

constexpr int success = 0;
constexpr int failure = 1;
constexpr int usage_error = 2;

void write_usage() {
    console::write_lines({
        "用法：library-passwd [--version | --help]"_t,
        "在当前文件夹的 library.conf 中设置管理员密码：新密码输入两次，不会显示在屏幕上。"_t,
    });
}

// The message for each way storing can fail; library.conf is unchanged.
console::FixedText refusal(admin::Stored stored) {
    if (stored == admin::Stored::too_long) {
        return "library.conf 超过 64 KiB，无法完整读取，未作任何修改！"_t;
    }
    return "无法写入 library.conf！"_t;
}

// Asks for the new password twice and stores it; the exit code.
int set_password(std::string& first, std::string& second) {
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

    const admin::Stored stored = admin::set_admin_password(first);
    if (stored != admin::Stored::yes) {
        console::write_line(refusal(stored));
        return failure;
    }
    console::write_line("管理员密码已设置。"_t);
    return success;
}

// Every way out, after the program's last message.
[[noreturn]] void finish(int exit_code) { console::end_program(exit_code); }

// The exit code of a run with one argument.
int answer_option(std::string_view option) {
    if (option == "--version") {
        console::write_line(console::FixedText{"library-passwd " LIBRARY_VERSION});
        return success;
    }
    write_usage();
    return option == "--help" ? success : usage_error;
}

}  // namespace

int main(int argc, char** argv) {
    console::start();
    if (argc > 2) {
        write_usage();
        finish(usage_error);
    }
    if (argc == 2) finish(answer_option(argv[1]));

    // Declared out here so they are wiped on every way out, a throw included.
    std::string first;
    std::string second;
    int exit_code = failure;
    try {
        exit_code = set_password(first, second);
    } catch (...) {
        // Out of memory or the like, before library.conf was replaced.
        console::write_line("无法写入 library.conf！"_t);
    }
    console::wipe(first);
    console::wipe(second);
    finish(exit_code);
}

/*
 * Drives a PtySession from screen to screen: the helpers type a menu choice, then wait for the GBK
 * bytes of the text it leads to before going on. The predicates look at ICANON and ECHO alone, and
 * two helpers end on one of them, because their last prompt goes with a change of terminal mode.
 */
#include "support/pty_screens.h"

#include <gtest/gtest.h>

#include <string>

#include "support/library_run.h"

namespace testing_support {

bool cooked(const struct termios& settings) {
    return (settings.c_lflag & ICANON) != 0 && (settings.c_lflag & ECHO) != 0;
}
bool waiting_for_key(const struct termios& settings) {
    return (settings.c_lflag & ICANON) == 0 && (settings.c_lflag & ECHO) == 0;
}
bool echo_off(const struct termios& settings) {
    return (settings.c_lflag & ICANON) != 0 && (settings.c_lflag & ECHO) == 0;
}

void sign_in_on(PtySession& session) {
    ASSERT_TRUE(session.wait_for(gbk("登录系统"))) << session.output();
    session.type("2\nli\nn\nc\n1\n");
    ASSERT_TRUE(session.wait_for(gbk("注册成功！"))) << session.output();
    session.type("1\nli\n");
    ASSERT_TRUE(session.wait_for(gbk("欢迎进入图书管理系统"))) << session.output();
}

void to_key_wait(PtySession& session, std::string_view typed_ahead) {
    session.type("1\n");
    ASSERT_TRUE(session.wait_for(gbk("请选择需要的项目：")));
    session.type("5\n" + std::string(typed_ahead));
    ASSERT_TRUE(session.wait_for(gbk("请按任意键继续. . .")));
    // The prompt can show before the mode has changed, so the settings have to confirm that a key
    // typed next meets the raw terminal.
    ASSERT_TRUE(session.wait_for_settings(waiting_for_key));
}

void to_password(PtySession& session) {
    session.type("3\n");
    ASSERT_TRUE(session.wait_for(gbk("4.退出登录")));
    session.type("2\n");
    ASSERT_TRUE(session.wait_for(gbk("请输入管理员密码")));
    ASSERT_TRUE(session.wait_for_settings(echo_off));
}

}  // namespace testing_support

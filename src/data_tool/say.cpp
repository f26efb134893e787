/*
 * Messages are held as UTF-8; for_terminal turns them into the terminal's bytes just before
 * system::write_error or system::write_output takes them. Prompts go to standard error, so
 * redirected standard output stays free of them.
 */
#include "data_tool/say.h"

#include <cstdio>

#include "console/encoding.h"
#include "console/terminal.h"
#include "data_tool/system.h"

namespace data_tool {

std::string for_terminal(std::string_view utf8) {
    if (console::terminal::speaks_utf8()) return std::string(utf8);
    return console::encoding::utf8_to_gbk_replacing(utf8);
}

void tell(const Message& line) { system::write_error(for_terminal(line.utf8() + "\n")); }

void print(const Message& line) { (void)system::write_output(for_terminal(line.utf8() + "\n")); }

std::string ask(const Message& question) {
    system::write_error(for_terminal(question.utf8()));
    std::string line;
    constexpr std::size_t kLongest = 64;
    // Reads on to the end of the line even past kLongest, so the excess cannot answer the next
    // question.
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
        if (c != '\r' && line.size() < kLongest) line.push_back(static_cast<char>(c));
    }
    return line;
}

void wait_for_key() {
    if (!console::terminal::input_is_terminal()) return;
    // What was typed before the prompt does not end the wait.
    console::terminal::KeyWait wait;
    system::write_error(for_terminal("按任意键结束……"));
    wait.key();
    system::write_error("\n");
}

}  // namespace data_tool

// library-data: the companion of the library program.  It exports the
// tables of the data folder (the working directory) to spreadsheets,
// imports book lists and class rosters from them, and checks the files.
// The commands are in commands.cpp, the command line in command_line.cpp.

#include <exception>

#include "console/console.h"
#include "data_tool/command_line.h"
#include "data_tool/commands.h"
#include "data_tool/say.h"
#include "data_tool/system.h"

namespace {

using namespace data_tool;

constexpr int kWrongUsage = 2;
constexpr int kRefused = 1;

}  // namespace

int main(int argc, char** argv) {
    console::start();
    system::start();
    int exit_code = kRefused;
    bool wait = false;
    try {
        const Parsed parsed = parse_command_line(system::arguments(argc, argv));
        wait = parsed.wait;
        if (parsed.nothing_dropped) {
            tell(Message("请把 CSV 文件拖到这个图标上。"_t));
            exit_code = kWrongUsage;
        } else if (!parsed.options) {
            tell(parsed.error);
            tell(Message("用法见 library-data --help"_t));
            exit_code = kWrongUsage;
        } else {
            const Ending ending = run_command(*parsed.options);
            exit_code = ending.exit_code;
            // Opening a file that was not opened leaves a message to read.
            if (parsed.options->open && !ending.opened) wait = true;
        }
    } catch (const std::exception&) {
        // Out of memory or the like: a save under way was abandoned.
        tell(Message("出现意外错误，没有完成。数据文件保持原样。"_t));
        exit_code = kRefused;
    }
    if (wait) wait_for_key();
    return exit_code;
}

#include "flow/flow.h"

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/table_files.h"
#include "catalogue_screens/catalogue_screens.h"
#include "console/console.h"
#include "console/encoding.h"
#include "files/files.h"
#include "loans/loans.h"
#include "reader_management/reader_management.h"
#include "readers/outcome.h"
#include "readers/readers.h"
#include "snapshots/snapshots.h"

using namespace console::literals;

namespace {

// Whether the catalogue was loaded in the current start sequence: until it
// is, the table in memory is not the one to save.
bool catalogue_loaded = false;

// The save point: both tables, catalogue first, and the four files change
// together (src/files/save.cpp).
void save_both_tables() {
    files::TableSave save;
    tables::report_save(save_catalogue(save));
    tables::report_save(save_users(save));
    tables::put_in_place(save);
}

// The input closed: keep every completed change.
void save_before_ending() {
    if (catalogue_loaded) save_both_tables();
}

// The day's snapshot of the files as the recovery left them, before the
// first save can change them.  It never stops the dialogue: a snapshot that
// cannot be written costs one line.
void take_daily_snapshot() {
    static std::vector<std::string> named;  // foreign entries, named once a run
    // The day whose first start sequence found its snapshot made, or found
    // the files as the newest snapshot holds them.  A later start sequence
    // of that day takes none: a snapshot under the day's name holds the
    // day's first state, never one after the work of the day.
    static std::string done_for;
    const std::string today = snapshots::day_name(snapshots::now());
    if (today == done_for) return;
    const snapshots::Outcome outcome = snapshots::take_daily();
    if (outcome.taken == snapshots::Taken::written || outcome.taken == snapshots::Taken::exists ||
        outcome.taken == snapshots::Taken::unchanged) {
        done_for = today;
    }
    for (const std::string& name : outcome.foreign) {
        if (std::find(named.begin(), named.end(), name) != named.end()) continue;
        named.push_back(name);
        console::write_text("发现不属于本程序的文件，已跳过："_t);
        console::write_gbk(console::encoding::utf8_to_gbk_replacing(name));
        console::write_newline();
    }
    if (outcome.taken != snapshots::Taken::failed) return;
    console::write_text("今天的备份没有写成："_t);
    switch (outcome.failure) {
    case snapshots::Failure::data_unreadable:
        console::write_line("有数据文件不是可以读取的普通文件。"_t);
        break;
    case snapshots::Failure::folder_refused:
        console::write_line("备份 不是本程序自己的文件夹（可能是链接，或属于别的用户）。"_t);
        break;
    case snapshots::Failure::none:
    case snapshots::Failure::cannot_write:
        console::write_line("无法在 备份 文件夹里写入（磁盘可能已满，或没有权限）。"_t);
        break;
    }
}

// The snapshot is due once a start sequence, after the recovery before
// the reader table's load.
bool snapshot_due = false;

void snapshot_once_recovered() {
    if (!snapshot_due) return;
    snapshot_due = false;
    take_daily_snapshot();
}

// The snapshot a damaged load points to.
std::string snapshot_to_restore() { return snapshots::newest_sound_other_than(snapshots::read_data_files()); }

void start_sequence() {
    catalogue_loaded = false;
    console::set_console_colour();
    console::write_int(num);
    console::write_int(usernum);
    snapshot_due = true;
    Dengluxt();
    load_catalogue();
    catalogue_loaded = true;
}

// Returns when the reader logs out.
void main_menu() {
    for (;;) {
        console::write_lines({
            "      欢迎进入图书管理系统!     "_t,
            "---------------------------------"_t,
            "请选择你想要进行的操作!\n"_t,
            "1:图书资料管理"_t,
            "2:借阅管理"_t,
            "3:读者管理"_t,
            "0.退出\n"_t,
        });
        const int choice = console::read_choice(0, 3, "输入有误！请重新输入:"_t);
        console::clear_screen();
        console::clear_screen();
        if (choice == 0) console::end_program(0);
        Outcome outcome = Outcome::back_to_main_menu;
        if (choice == 1) Datebase();
        if (choice == 2) Jieyue();
        if (choice == 3) outcome = DZGL();
        // A log-out abandons the menu; everything was saved already.
        if (outcome == Outcome::log_out) return;
        console::clear_screen();
        save_both_tables();
    }
}

}  // namespace

void run_library() {
    console::start();
    console::set_window_title("图书管理系统"_t);
    switch (files::lock_data_directory()) {
    case files::Lock::taken:
        break;
    case files::Lock::held_elsewhere:
        console::write_line("系统正在运行中，请勿重复打开！"_t);
        console::end_program(0);
    case files::Lock::held_by_data_tool:
        console::write_line("library-data 正在使用这个文件夹（导入或导出），请等它结束后再打开！"_t);
        console::end_program(0);
    default:
        // Without the lock a second copy could write beside this one.
        console::write_line("无法使用锁文件 library.lock，程序不能运行！"_t);
        console::end_program(0);
    }
    console::set_end_of_input_handler(save_before_ending);
    tables::set_restore_advice(snapshot_to_restore);
    tables::set_after_recovery(snapshot_once_recovered);
    for (;;) {
        start_sequence();
        main_menu();
    }
}

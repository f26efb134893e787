#include "catalogue/table_files.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace console::literals;

namespace tables {
namespace {

[[noreturn]] void end_saying_cannot_open() {
    console::write_line("不能打开文件!"_t);
    console::end_program(0);
}

}  // namespace

void recover_before_loading() {
    // A stranger's entry is named once a run (the recovery gives it only
    // the first time), and a flood of them is counted past the first few.
    const files::Recovery recovery = files::recover();
    const std::size_t named = std::min(recovery.foreign.size(), files::kForeignNamed);
    for (std::size_t i = 0; i < named; ++i) {
        console::write_text("发现不属于本程序的文件，已跳过："_t);
        console::write_gbk(recovery.foreign[i]);
        console::write_newline();
    }
    if (recovery.foreign.size() > named) {
        console::write_text("还有 "_t);
        console::write_int(static_cast<int>(recovery.foreign.size() - named));
        console::write_line(" 个不属于本程序的文件"_t);
    }
    if (recovery.mismatched) console::write_line("上次保存未能完成，部分文件与记录不符，已保持原样。"_t);
    if (recovery.unfinished) {
        console::write_line("不能打开文件!"_t);
        console::end_program(0);
    }
}

void report_load(const files::TableLoad& load, bool& unreadable) {
    if (load.count != files::FileState::read) console::write_line("不能打开文件!"_t);
    if (load.records != files::FileState::read) console::write_line("文件打开失败！请重试..."_t);
    unreadable = load.unreadable();
}

void report_save(const files::TableOutcome& outcome) {
    if (outcome.result == files::TableOutcome::Result::refused) end_saying_cannot_open();
    // One line per record that did not reach the disk whole.
    for (std::size_t i = 0; i < outcome.failed_records; ++i) console::write_line("写入文件错误!"_t);
    if (outcome.count == files::Written::cannot_open) console::write_line("不能打开文件!"_t);
    if (outcome.count == files::Written::write_failed) console::write_line("写入文件错误!"_t);
}

void put_in_place(files::TableSave& save) {
    switch (save.commit()) {
    case files::Committed::saved:
        break;
    case files::Committed::nothing_changed:
        // A step the dialogue has no message of its own for (the commit
        // record, a directory sync) is a write that failed.
        if (!save.failure_reported()) console::write_line("写入文件错误!"_t);
        break;
    case files::Committed::unfinished:
        end_saying_cannot_open();
    }
}

}  // namespace tables

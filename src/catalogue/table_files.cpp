#include "catalogue/table_files.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace console::literals;

namespace tables {
namespace {

// The save the tables write into: the open batch's, or one made for a
// single table's save.
files::Save* g_batch = nullptr;
// Whether a failure of the current save has been reported already.
bool g_reported = false;

[[noreturn]] void end_keeping_old_files(files::Save& save) {
    save.abandon();
    console::write_line("不能打开文件!"_t);
    console::end_program(0);
}

void put_in_place(files::Save& save) {
    switch (save.commit()) {
    case files::Committed::saved:
        break;
    case files::Committed::nothing_changed:
        // A step the dialogue has no message of its own for (the commit
        // record, a directory sync) is a write that failed.
        if (!g_reported) console::write_line("写入文件错误!"_t);
        break;
    case files::Committed::rename_failed:
        console::write_line("不能打开文件!"_t);
        console::end_program(0);
    }
    g_reported = false;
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
    if (recovery.rename_failed) {
        console::write_line("不能打开文件!"_t);
        console::end_program(0);
    }
}

void report_load(const files::TableLoad& load, bool& unreadable) {
    if (load.count != files::FileState::read) console::write_line("不能打开文件!"_t);
    if (load.records != files::FileState::read) console::write_line("文件打开失败！请重试..."_t);
    unreadable = load.unreadable();
}

void save_files(const TableFiles& names, const TableBytes& table, bool unreadable) {
    std::optional<files::Save> own;
    files::Save& save = g_batch != nullptr ? *g_batch : own.emplace();
    // A file that could not be read is not replaced by what was not read
    // from it: as if the record file could not be opened for writing.
    if (unreadable) end_keeping_old_files(save);

    const files::WriteOutcome written = save.write(names.record_file, table.records);
    if (written.result == files::Written::cannot_open) end_keeping_old_files(save);
    if (written.result == files::Written::write_failed) {
        // One line per record that did not reach the disk whole.
        const std::size_t all = static_cast<std::size_t>(table.count);
        const std::size_t whole = written.bytes_written / table.record_size;
        const std::size_t failed = all > whole ? all - whole : 1;
        for (std::size_t i = 0; i < failed; ++i) console::write_line("写入文件错误!"_t);
        g_reported = true;
    }
    const files::WriteOutcome counted = save.write(names.count_file, files::count_bytes(table.count));
    if (counted.result == files::Written::cannot_open) console::write_line("不能打开文件!"_t);
    if (counted.result == files::Written::write_failed) console::write_line("写入文件错误!"_t);
    if (counted.result != files::Written::ok) g_reported = true;
    if (own) put_in_place(*own);
}

SaveBatch::SaveBatch() {
    g_batch = &save_;
    g_reported = false;
}

SaveBatch::~SaveBatch() { g_batch = nullptr; }  // save_ removes what was not put in place

void SaveBatch::commit() {
    g_batch = nullptr;
    put_in_place(save_);
}

}  // namespace tables

/*
 * Turns the silent results of the files layer into the dialogue's messages, and ends the program
 * on those it cannot go on from. On a load, recover_before_loading runs first and report_load then
 * describes what was read. On a save, report_save speaks for one table's writes, while
 * put_in_place commits the files::TableSave and speaks for the commit. Two function pointers, null
 * until their setters are called, add a snapshot's name to a damage message and a step after
 * recovery.
 */
#include "catalogue/table_files.h"

#include "console/encoding.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace console::literals;

namespace tables {
namespace {

RestoreAdvice g_advice = nullptr;
AfterRecovery g_after_recovery = nullptr;

// One line: the file, what is wrong with it, and the snapshot to restore.
void report_damage(const TableFileNames& names, const files::TableDamage& damage) {
    switch (damage.damage) {
    case files::Damage::none:
        return;
    case files::Damage::count_size:
        console::write_text("数据文件 "_t);
        console::write_gbk(names.count_file);
        console::write_text(" 已损坏：它应当正好是 4 个字节，现在"_t);
        console::write_text(damage.count_file_size > sizeof(std::int32_t) ? "多于 4 个。"_t : "只有 "_t);
        // Only a short file has its size given: 2 bytes reads "只有 2 个。", while 7 bytes reads "多于 4
        // 个。" with no figure. The cast to int cannot overflow here, as the size is at most 4.
        if (damage.count_file_size <= sizeof(std::int32_t)) {
            console::write_int(static_cast<int>(damage.count_file_size));
            console::write_text(" 个。"_t);
        }
        break;
    case files::Damage::count_range:
        console::write_text("数据文件 "_t);
        console::write_gbk(names.count_file);
        console::write_text(" 已损坏：它记着 "_t);
        console::write_gbk(std::to_string(damage.stored));
        console::write_text(" "_t);
        console::write_text(names.counted);
        console::write_text("，不在 0 到 "_t);
        console::write_gbk(std::to_string(damage.capacity));
        console::write_text(" 之间。"_t);
        break;
    // With 12 stored, 9 held and the catalogue's words, this reads "记着 12 本图书，文件里只有 9 本的记录。".
    case files::Damage::records_short:
        console::write_text("数据文件 "_t);
        console::write_gbk(names.record_file);
        console::write_text(" 不完整："_t);
        console::write_gbk(names.count_file);
        console::write_text(" 记着 "_t);
        console::write_gbk(std::to_string(damage.stored));
        console::write_text(" "_t);
        console::write_text(names.counted);
        console::write_text("，文件里只有 "_t);
        console::write_gbk(std::to_string(damage.held));
        console::write_text(" "_t);
        console::write_text(names.each);
        console::write_text("的记录。"_t);
        break;
    }
    // Reached only when there is damage, so an undamaged load never asks for a snapshot. No
    // callback and an empty answer both just leave the advice out.
    const std::string snapshot = g_advice != nullptr ? g_advice() : std::string();
    if (!snapshot.empty()) {
        console::write_text("可以用 library-data restore 恢复 备份/"_t);
        // The name arrives as UTF-8, unlike the file names above, which are written as they stand.
        console::write_gbk(console::encoding::utf8_to_gbk_replacing(snapshot));
        console::write_text("。"_t);
    }
    console::write_newline();
}

// Callers rely on this not returning: put_in_place's last case has no break after it.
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
    // With two entries more than kForeignNamed, the loop names the first kForeignNamed and this
    // line counts the other 2.
    if (recovery.foreign.size() > named) {
        console::write_text("还有 "_t);
        console::write_int(static_cast<int>(recovery.foreign.size() - named));
        console::write_line(" 个不属于本程序的文件"_t);
    }
    if (recovery.mismatched) console::write_line("上次保存未能完成，部分文件与记录不符，已保持原样。"_t);
    // A mismatch is only reported and loading goes on, but an unfinished save stops here, before
    // the callback below could see half-replaced files.
    if (recovery.unfinished) {
        console::write_line("不能打开文件!"_t);
        console::end_program(0);
    }
    if (g_after_recovery != nullptr) g_after_recovery();
}

void set_restore_advice(RestoreAdvice advice) { g_advice = advice; }

void set_after_recovery(AfterRecovery after) { g_after_recovery = after; }

void report_load(const TableFileNames& names, const files::TableLoad& load, bool& unreadable) {
    if (load.count != files::FileState::read) console::write_line("不能打开文件!"_t);
    if (load.records != files::FileState::read) console::write_line("文件打开失败！请重试..."_t);
    // Kept apart from the messages above: load.unreadable() alone decides the flag that a later
    // save is given.
    unreadable = load.unreadable();
    report_damage(names, load.damage);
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

// Loading and saving a table of fixed-size records with its count, the way
// both the catalogue and the reader table are kept: a 4-byte little-endian
// count file and a record file of `count` records back to back.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "console/console.h"
#include "files/files.h"
#include "files/save_batch.h"

namespace files {

template <typename Record, std::size_t Capacity>
void load_table(const char* count_file, const char* record_file, Record (&table)[Capacity],
                std::int32_t& count) {
    static_assert(std::is_trivially_copyable_v<Record>);
    using namespace console::literals;
    finish_interrupted_save();
    if (const auto stored = read_file(count_file, sizeof count); !stored) {
        console::write_line("不能打开文件!"_t);
    } else if (stored->size() == sizeof count) {
        std::memcpy(&count, stored->data(), sizeof count);
    }
    // A count out of range is clamped so that nothing is read beyond the table.
    if (count < 0) count = 0;
    if (count > static_cast<std::int32_t>(Capacity)) count = static_cast<std::int32_t>(Capacity);

    const auto records = read_file(record_file, static_cast<std::size_t>(count) * sizeof(Record));
    if (!records) {
        console::write_line("文件打开失败！请重试..."_t);
        return;
    }
    // A short file fills the slots as far as its whole records go.
    std::memcpy(static_cast<void*>(table), records->data(),
                records->size() / sizeof(Record) * sizeof(Record));
}

template <typename Record, std::size_t Capacity>
void save_table(const char* count_file, const char* record_file, const Record (&table)[Capacity],
                std::int32_t count) {
    using namespace console::literals;
    const std::string_view records(reinterpret_cast<const char*>(table),
                                   static_cast<std::size_t>(count) * sizeof(Record));
    const Replacement saved = write_temporary(record_file, records);
    if (saved.result == Replaced::cannot_replace) {
        discard_staged();
        console::write_line("不能打开文件!"_t);
        console::end_program(0);
    }
    if (saved.result == Replaced::write_failed) {
        // One line per record that did not reach the disk whole; the old
        // files stay, the count file too, so count and records still agree.
        const std::size_t all = static_cast<std::size_t>(count);
        const std::size_t whole = saved.bytes_written / sizeof(Record);
        const std::size_t failed = all > whole ? all - whole : 1;
        for (std::size_t i = 0; i < failed; ++i) console::write_line("写入文件错误!"_t);
        return;
    }
    const std::string_view stored_count(reinterpret_cast<const char*>(&count), sizeof count);
    const Replacement counted = write_temporary(count_file, stored_count);
    if (counted.result == Replaced::cannot_replace) console::write_line("不能打开文件!"_t);
    if (counted.result == Replaced::write_failed) console::write_line("写入文件错误!"_t);
    stage_table(record_file, records, counted.result == Replaced::yes ? count_file : nullptr, stored_count);
}

}  // namespace files

/*
 * Joins the settings in force to the files layer, which does the sizing and encoding.
 */
#include "data_tool/tables.h"

#include "settings/settings.h"

namespace data_tool {

// Each limit is declared in two places; changing one alone stops the build.
static_assert(settings::max_books.maximum == static_cast<long>(files::kMostBooks));
static_assert(settings::max_readers.maximum == static_cast<long>(files::kMostReaders));

files::TableSize book_table_size() {
    return {static_cast<std::size_t>(settings::read(settings::max_books).value), files::kMostBooks};
}

files::TableSize reader_table_size() {
    return {static_cast<std::size_t>(settings::read(settings::max_readers).value), files::kMostReaders};
}

std::size_t capacity_in_force(files::TableSize size, const files::FileRead& record_file, std::size_t record_size) {
    // A file that was not read counts as holding nothing. The division below drops a cut-off
    // record: 250 bytes of 100-byte records count as 2.
    const std::size_t held = record_file.state == files::FileState::read ? record_file.bytes.size() : 0;
    return files::capacity_in_force(size, held / record_size);
}

std::string count_file(std::size_t count) {
    const auto value = static_cast<std::int32_t>(count);
    return std::string(files::count_bytes(value));
}

// A damaged count of -1 gives 0.
int loans_in_use(const User& reader) { return std::clamp(reader.loan_count, 0, MAX_LOANS); }

}  // namespace data_tool

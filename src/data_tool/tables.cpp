#include "data_tool/tables.h"

namespace data_tool {

std::int32_t stored_count(std::string_view count_bytes, std::int32_t capacity) {
    std::int32_t count = 0;
    if (count_bytes.size() >= sizeof count) std::memcpy(&count, count_bytes.data(), sizeof count);
    return std::clamp(count, 0, capacity);
}

std::string count_file(std::size_t count) {
    const auto value = static_cast<std::int32_t>(count);
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

int loans_in_use(const User& reader) { return std::clamp(reader.loan_count, 0, MAX_LOANS); }

}  // namespace data_tool

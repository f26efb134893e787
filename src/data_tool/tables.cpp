#include "data_tool/tables.h"

namespace data_tool {

std::string count_file(std::size_t count) {
    const auto value = static_cast<std::int32_t>(count);
    return std::string(files::count_bytes(value));
}

int loans_in_use(const User& reader) { return std::clamp(reader.loan_count, 0, MAX_LOANS); }

}  // namespace data_tool

// The columns of the spreadsheets library-data writes and reads: which
// field of a record each holds and its heading.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "console/console.h"

namespace data_tool {

enum class Column {
    // A book, or the book of a loan entry.
    number,
    title,
    author,
    publisher,
    pub_date,
    price,
    total_stock,
    current_stock,
    // A reader.
    username,
    name,
    class_name,
    student_no,
    loans,  // the number of books on loan
};

struct ColumnHeading {
    Column column;
    console::FixedText heading;
};

using namespace console::literals;

inline constexpr std::array kBookColumns{
    ColumnHeading{Column::number, "编号"_t},         ColumnHeading{Column::title, "书名"_t},
    ColumnHeading{Column::author, "作者"_t},         ColumnHeading{Column::publisher, "出版社"_t},
    ColumnHeading{Column::pub_date, "出版日期"_t},   ColumnHeading{Column::price, "价格"_t},
    ColumnHeading{Column::total_stock, "总库存"_t},  ColumnHeading{Column::current_stock, "当前库存"_t},
};

inline constexpr std::array kReaderColumns{
    ColumnHeading{Column::username, "用户名"_t}, ColumnHeading{Column::name, "姓名"_t},
    ColumnHeading{Column::class_name, "班级"_t}, ColumnHeading{Column::student_no, "学号"_t},
    ColumnHeading{Column::loans, "借阅数量"_t},
};

// A row per loan entry: the reader's four texts, then the book's.
inline constexpr std::array kLoanColumns{
    kReaderColumns[0], kReaderColumns[1], kReaderColumns[2], kReaderColumns[3], kBookColumns[0],
    kBookColumns[1],   kBookColumns[2],   kBookColumns[3],   kBookColumns[4],   kBookColumns[5],
};

// The heading of `column`.
constexpr console::FixedText heading(Column column) {
    for (const ColumnHeading& known : kBookColumns) {
        if (known.column == column) return known.heading;
    }
    for (const ColumnHeading& known : kReaderColumns) {
        if (known.column == column) return known.heading;
    }
    return {};
}

// The column of `columns` whose heading is `text` (UTF-8).
inline std::optional<Column> column_named(std::span<const ColumnHeading> columns, std::string_view text) {
    for (const ColumnHeading& known : columns) {
        if (known.heading.utf8 == text) return known.column;
    }
    return std::nullopt;
}

}  // namespace data_tool

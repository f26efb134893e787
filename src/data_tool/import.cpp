#include "data_tool/import.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <string>

#include "console/encoding.h"
#include "data_tool/columns.h"
#include "data_tool/csv.h"
#include "data_tool/tables.h"

namespace data_tool {
namespace {

namespace encoding = console::encoding;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The places of the record's texts, less their NUL.
constexpr std::size_t kBookTextLimit = sizeof(Book::title) - 1;
constexpr std::size_t kReaderTextLimit = sizeof(User::name) - 1;
// A book number must fit the 20-byte place the query and loan screens read
// it into, or no screen could ever find the book.
constexpr std::size_t kBookNumberLimit = 19;
// Longer than any number the dialogue could need: not a number.
constexpr std::size_t kLongestNumber = 1000;

// What a table's import needs to know about it.
struct Layout {
    std::span<const ColumnHeading> columns;
    std::span<const Column> required;
    Column key;
    std::size_t key_limit;
    std::size_t text_limit;
    std::size_t capacity;     // of the table, in force now
    std::size_t count;        // of records in it now
    std::size_t free_places;  // capacity less count
    FixedText table;         // "图书", "读者"
    FixedText measure;       // how its records are counted: "本", "位"
    FixedText key_exists;    // a key already in the table
    std::set<std::string> existing_keys;  // GBK
};

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
bool is_ascii_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The apostrophe an export puts before a text a spreadsheet would take for
// a formula (or one that starts with an apostrophe) comes off again.
std::string_view without_apostrophe(std::string_view text) {
    if (text.size() >= 2 && text[0] == '\'' && std::string_view("=+-@'").find(text[1]) != std::string_view::npos) {
        text.remove_prefix(1);
    }
    return text;
}

// "U+1F600" for a UTF-8 character: the name of it that a terminal which
// cannot show it can still give.
Message code_point(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    char32_t value = lead;
    if (character.size() > 1) {
        value = lead & (0xFFU >> (character.size() + 1));
        for (const char next : character.substr(1)) value = (value << 6U) | (static_cast<unsigned char>(next) & 0x3FU);
    }
    std::array<char, 16> digits{};
    (void)std::snprintf(digits.data(), digits.size(), "U+%04X", static_cast<unsigned>(value));
    return Message().text(digits.data());
}

std::size_t line_of(std::string_view text, std::size_t offset) {
    return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n')) + 1;
}

// The values of one row that passed, by column.
struct Values {
    std::map<Column, std::string> texts;  // GBK, keys included
    std::optional<double> price;
    std::optional<std::int32_t> total_stock;
    std::optional<std::int32_t> current_stock;
};

class Planner {
public:
    Planner(std::string_view file, Source source, Layout layout) : file_(file), source_(source), layout_(std::move(layout)) {}

    // Checks the whole file; `rows` receives the values of every row when
    // no problem was found.
    template <typename Record>
    ImportPlan<Record> plan(std::vector<Values>& rows) {
        ImportPlan<Record> plan;
        if (take_text() && read_header()) {
            for (std::size_t i = first_row_; i < rows_.size(); ++i) {
                if (rows_[i].empty()) continue;
                check_row(rows_[i], rows);
            }
            check_room();
        }
        std::stable_sort(problems_.begin(), problems_.end(),
                         [](const Problem& a, const Problem& b) { return a.line < b.line; });
        plan.file_refused = file_refused_;
        plan.rows_with_problems = lines_with_problems_.size();
        plan.problems = std::move(problems_);
        if (!plan.problems.empty()) rows.clear();
        return plan;
    }

private:
    // --- The file as text -----------------------------------------------

    void refuse_file(std::size_t line, const Message& text) {
        Message shown;
        if (line > 0) shown << "第 "_t << line << " 行："_t;
        shown << text;
        problems_.push_back({line, shown});
        file_refused_ = true;
    }

    bool take_text() {
        std::string_view text = file_;
        // What a spreadsheet saves when asked for something else than CSV.
        if (text.starts_with("PK\x03\x04") || text.starts_with("\xD0\xCF\x11\xE0")) {
            refuse_file(0, Message("这是 Excel 或 WPS 的工作簿文件，不是 CSV 文件。请在 Excel 或 WPS 中用“另存为”，"
                                   "选“CSV UTF-8（逗号分隔）”保存后再导入"_t));
            return false;
        }
        if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
            refuse_file(0, Message("这个文件是 UTF-16 编码的（例如 Excel 的“Unicode 文本”）。请在 Excel 或 WPS 中用“另存为”，"
                                   "选“CSV UTF-8（逗号分隔）”保存后再导入"_t));
            return false;
        }
        const bool marked = text.starts_with(kByteOrderMark);
        utf8_ = source_ == Source::utf8 || (source_ == Source::detect && (marked || encoding::is_utf8(text)));
        if (utf8_) {
            if (marked) text.remove_prefix(kByteOrderMark.size());
            if (const std::size_t valid = encoding::valid_utf8_prefix(text); valid < text.size()) {
                refuse_file(line_of(text, valid),
                            Message("文件不是有效的 UTF-8 文本（如果它是 GBK 编码的，请加上 --encoding gbk）"_t));
                return false;
            }
        }
        rows_ = csv::read(text);
        return true;
    }

    // A cell's bytes as UTF-8, for comparing with headings.
    std::string as_utf8(std::string_view cell) const {
        return utf8_ ? std::string(cell) : encoding::gbk_to_utf8(cell).utf8;
    }

    // A cell shown in a message.
    Message shown(std::string_view cell) const {
        Message text;
        return utf8_ ? text.text(cell) : text.record(cell);
    }

    // --- The header -------------------------------------------------------

    bool read_header() {
        const auto header = std::find_if(rows_.begin(), rows_.end(), [](const csv::Row& row) { return !row.empty(); });
        if (header == rows_.end()) {
            refuse_file(0, Message("文件里没有表头行：第一行应是各列的名称，例如 "_t) << example_header());
            return false;
        }
        first_row_ = static_cast<std::size_t>(header - rows_.begin()) + 1;
        const std::size_t line = header->line;
        if (header->syntax != csv::Syntax::ok) {
            refuse_file(line, Message("表头行的引号有误"_t));
            return false;
        }
        std::set<Column> seen;
        for (std::size_t i = 0; i < header->fields.size(); ++i) {
            const std::string name = as_utf8(trim_blanks(header->fields[i]));
            const std::optional<Column> column = column_named(layout_.columns, name);
            if (name.empty()) {
                refuse_file(line, Message("表头第 "_t) << i + 1 << " 列没有名称"_t);
            } else if (!column) {
                refuse_file(line, Message("表头中的“"_t) << shown(trim_blanks(header->fields[i]))
                                      << "”不是这里能用的列名；能用的列名有："_t << example_header());
            } else if (!seen.insert(*column).second) {
                refuse_file(line, Message("表头中的“"_t) << heading(*column) << "”列出现了不止一次"_t);
            }
            columns_.push_back(column);
        }
        for (const Column required : layout_.required) {
            if (!seen.contains(required)) {
                refuse_file(line, Message("表头中缺少必需的“"_t) << heading(required) << "”列"_t);
            }
        }
        return !file_refused_;
    }

    Message example_header() const {
        Message names;
        bool first = true;
        for (const ColumnHeading& column : layout_.columns) {
            if (!first) names << ","_t;
            names << column.heading;
            first = false;
        }
        return names;
    }

    // --- Rows ---------------------------------------------------------------

    void problem(const csv::Row& row, std::optional<Column> column, const Message& text) {
        Message line = Message("第 "_t) << row.line << " 行"_t;
        if (column) line << "，“"_t << heading(*column) << "”"_t;
        line << "："_t << text;
        problems_.push_back({row.line, line});
        lines_with_problems_.insert(row.line);
    }

    void check_row(const csv::Row& row, std::vector<Values>& rows) {
        ++data_rows_;
        if (data_rows_ > layout_.free_places) {
            lines_with_problems_.insert(row.line);
            if (!first_excess_line_) first_excess_line_ = row.line;
        }
        if (row.syntax == csv::Syntax::unclosed_quote) {
            problem(row, std::nullopt, Message("引号没有配对：这一行开始的带引号的内容直到文件末尾都没有结束"_t));
            return;
        }
        if (row.syntax == csv::Syntax::text_after_quote) {
            problem(row, std::nullopt, Message("引号用得不对：带引号的内容结束后，应紧跟逗号或换行"_t));
            return;
        }
        if (row.fields.size() > columns_.size() &&
            std::any_of(row.fields.begin() + static_cast<std::ptrdiff_t>(columns_.size()), row.fields.end(),
                        [](const std::string& field) { return !field.empty(); })) {
            problem(row, std::nullopt,
                    Message("这一行有 "_t) << row.fields.size() << " 个值，比表头的 "_t << columns_.size()
                                           << " 列多"_t);
        }
        const std::size_t problems_before = problems_.size();
        Values values;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const std::string_view cell = i < row.fields.size() ? std::string_view(row.fields[i]) : std::string_view();
            check_cell(row, *columns_[i], cell, values);
        }
        if (problems_.size() == problems_before) rows.push_back(std::move(values));
    }

    void check_cell(const csv::Row& row, Column column, std::string_view cell, Values& values) {
        switch (column) {
        case Column::price:
            if (!trim_blanks(cell).empty()) {
                values.price = price_from_text(trim_blanks(cell));
                if (!values.price) {
                    problem(row, column, Message("“"_t) << shown(cell) << "”不是价格：应是一个数，例如 35 或 35.5"_t);
                }
            }
            return;
        case Column::total_stock:
        case Column::current_stock:
        case Column::loans: {
            if (trim_blanks(cell).empty()) return;
            const std::optional<std::int32_t> number = stock_from_text(trim_blanks(cell));
            if (column == Column::loans) {
                if (number != 0) {
                    problem(row, column,
                            Message("“"_t) << shown(cell)
                                           << "”：导入的读者不能带着借阅，借阅数量应为 0 或留空（借书请在图书管理程序中办理）"_t);
                }
                return;
            }
            if (!number) {
                problem(row, column,
                        Message("“"_t) << shown(cell) << "”不是库存数：应是 0 到 2147483647 之间的整数"_t);
            }
            (column == Column::total_stock ? values.total_stock : values.current_stock) = number;
            return;
        }
        default:
            check_text(row, column, cell, values);
            return;
        }
    }

    void check_text(const csv::Row& row, Column column, std::string_view cell, Values& values) {
        const bool key = column == layout_.key;
        std::string_view text = key ? trim_blanks(cell) : cell;
        text = without_apostrophe(text);
        const std::size_t problems_before = problems_.size();

        if (std::any_of(text.begin(), text.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); })) {
            problem(row, column, Message("含有换行、制表符之类的控制字符，这里不能有"_t));
        }
        std::string gbk;
        if (utf8_) {
            encoding::Encoded encoded = encoding::utf8_to_gbk(text);
            if (!encoded.ok()) {
                const std::string_view character = text.substr(encoded.failed_at, encoded.failed_length);
                problem(row, column,
                        Message("字符“"_t) << shown(character) << "”（"_t << code_point(character)
                                         << "）无法用 GBK 编码保存，图书管理程序不能显示它"_t);
            }
            gbk = std::move(encoded.gbk);
        } else if (!encoding::is_gbk(text)) {
            problem(row, column, Message("含有不是 GBK 编码的字节"_t));
        } else {
            gbk = std::string(text);
        }
        if (problems_.size() != problems_before) return;

        const std::size_t limit = key ? layout_.key_limit : layout_.text_limit;
        if (gbk.size() > limit) {
            problem(row, column,
                    Message("太长：最多 "_t) << limit << " 个字节（一个汉字占 2 个字节），这里有 "_t << gbk.size()
                                            << " 个字节"_t);
        }
        if (key) check_key(row, column, text, gbk);
        values.texts[column] = std::move(gbk);
    }

    void check_key(const csv::Row& row, Column column, std::string_view text, const std::string& gbk) {
        if (gbk.empty()) {
            problem(row, column, Message("不能为空"_t));
            return;
        }
        if (std::any_of(text.begin(), text.end(), is_ascii_white)) {
            problem(row, column, Message("“"_t) << shown(text) << "”中间有空格：图书管理程序里无法输入这样的"_t
                                                << heading(column));
            return;
        }
        if (layout_.existing_keys.contains(gbk)) {
            problem(row, column, Message("“"_t) << shown(text) << "”"_t << layout_.key_exists);
            return;
        }
        const auto [first, added] = keys_in_file_.emplace(gbk, row.line);
        if (!added) {
            problem(row, column, Message("“"_t) << shown(text) << "”与第 "_t << first->second << " 行重复"_t);
        }
    }

    void check_room() {
        if (!first_excess_line_) return;
        Message text = Message("第 "_t) << *first_excess_line_ << " 行："_t;
        text << "放不下："_t << layout_.table << "最多 "_t << layout_.capacity << " "_t << layout_.measure << "，现有 "_t
             << layout_.count << " "_t << layout_.measure << "，还能添加 "_t << layout_.free_places << " "_t
             << layout_.measure << "，文件里有 "_t << data_rows_ << " "_t << layout_.measure;
        problems_.push_back({*first_excess_line_, text});
    }

    std::string_view file_;
    Source source_;
    Layout layout_;

    bool utf8_ = false;
    std::vector<csv::Row> rows_;
    std::size_t first_row_ = 0;             // the first row after the header
    std::vector<std::optional<Column>> columns_;  // by position in the header

    std::vector<Problem> problems_;
    bool file_refused_ = false;
    std::set<std::size_t> lines_with_problems_;
    std::map<std::string, std::size_t> keys_in_file_;  // the line each key is first on
    std::size_t data_rows_ = 0;
    std::optional<std::size_t> first_excess_line_;
};

template <std::size_t N>
void put_text(char (&place)[N], const std::map<Column, std::string>& texts, Column column) {
    const auto found = texts.find(column);
    if (found == texts.end()) return;
    std::memcpy(place, found->second.data(), std::min(found->second.size(), N - 1));
}

}  // namespace

std::optional<double> price_from_text(std::string_view text) {
    if (text.empty() || text.size() > kLongestNumber) return std::nullopt;
    std::size_t at = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    std::size_t digits = 0;
    const auto take_digits = [&] {
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++digits;
    };
    take_digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        take_digits();
    }
    if (digits == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        digits = 0;
        take_digits();
        if (digits == 0) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;

    // from_chars rounds correctly on every platform, so an exported price
    // comes back as the same double; it takes no '+'.
    const std::string_view unsigned_text = text[0] == '+' ? text.substr(1) : text;
    double value = 0;
    const auto [end, error] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Too large is not finite; too small is what strtod gives, as the
        // dialogue takes it.
        value = std::strtod(std::string(text).c_str(), nullptr);
    } else if (error != std::errc() || end != unsigned_text.data() + unsigned_text.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int32_t> stock_from_text(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (const std::size_t point = text.find('.'); point != std::string_view::npos) {
        if (text.substr(point + 1).find_first_not_of('0') != std::string_view::npos) return std::nullopt;
        text = text.substr(0, point);
    }
    if (text.empty() || text.size() > kLongestNumber) return std::nullopt;
    if (text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int32_t value = 0;
    const std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

ImportPlan<Book> plan_book_import(std::string_view file, Source source, const std::vector<Book>& catalogue,
                                  std::size_t capacity) {
    static constexpr std::array kRequired{Column::number, Column::title};
    Layout layout{kBookColumns, kRequired, Column::number, kBookNumberLimit, kBookTextLimit, capacity,
                  catalogue.size(), capacity - std::min(capacity, catalogue.size()), "图书"_t, "本"_t,
                  "已经是图书中某本书的编号"_t, {}};
    for (const Book& book : catalogue) layout.existing_keys.emplace(field(book.number));
    std::vector<Values> rows;
    ImportPlan<Book> plan = Planner(file, source, std::move(layout)).plan<Book>(rows);
    for (const Values& values : rows) {
        Book& book = plan.added.emplace_back();
        put_text(book.number, values.texts, Column::number);
        put_text(book.title, values.texts, Column::title);
        put_text(book.author, values.texts, Column::author);
        put_text(book.publisher, values.texts, Column::publisher);
        put_text(book.pub_date, values.texts, Column::pub_date);
        book.price = values.price.value_or(0);
        // As a book entered at the dialogue: one copy, on the shelf.
        book.total_stock = values.total_stock.value_or(1);
        book.current_stock = values.current_stock.value_or(values.total_stock.value_or(1));
    }
    return plan;
}

ImportPlan<User> plan_reader_import(std::string_view file, Source source, const std::vector<User>& readers,
                                    std::size_t capacity) {
    static constexpr std::array kRequired{Column::username};
    Layout layout{kReaderColumns, kRequired, Column::username, kReaderTextLimit, kReaderTextLimit, capacity,
                  readers.size(), capacity - std::min(capacity, readers.size()), "读者"_t, "位"_t,
                  "已经是某位读者的用户名"_t, {}};
    for (const User& reader : readers) layout.existing_keys.emplace(field(reader.username));
    std::vector<Values> rows;
    ImportPlan<User> plan = Planner(file, source, std::move(layout)).plan<User>(rows);
    for (const Values& values : rows) {
        User& reader = plan.added.emplace_back();
        put_text(reader.username, values.texts, Column::username);
        put_text(reader.name, values.texts, Column::name);
        put_text(reader.class_name, values.texts, Column::class_name);
        put_text(reader.student_no, values.texts, Column::student_no);
    }
    return plan;
}

}  // namespace data_tool

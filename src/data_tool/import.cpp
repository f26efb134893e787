#include "data_tool/import.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "console/characters.h"
#include "console/encoding.h"
#include "console/numbers.h"
#include "data_tool/columns.h"
#include "data_tool/csv.h"
#include "data_tool/tables.h"

namespace data_tool {
namespace {

namespace encoding = console::encoding;

// The places of the record's texts, less their NUL.
constexpr std::size_t kBookTextLimit = sizeof(Book::title) - 1;
constexpr std::size_t kReaderTextLimit = sizeof(User::name) - 1;
// A book number must fit the 20-byte place the query and loan screens read
// it into, or no screen could ever find the book.
constexpr std::size_t kBookNumberLimit = 19;
// A file that breaks one rule on every line is told so this many times,
// and the rest counted.
constexpr std::size_t kShownOfAKind = 20;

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

// The rule a problem breaks: problems of one rule are counted together.
enum class Rule {
    workbook,
    utf16,
    not_utf8,
    no_header,
    header_quotes,
    too_many_columns,
    unnamed_column,
    unknown_column,
    repeated_column,
    missing_column,
    unclosed_quote,
    text_after_quote,
    too_many_values,
    price,
    stock,
    loans,
    control,
    not_gbk,
    too_long,
    empty_key,
    blank_in_key,
    key_exists,
    key_repeated,
    room,
};

// Why a cell, a row or the file is refused, its place not yet named.
struct Refusal {
    Rule rule;
    Message text;
};

// What a check gives: the value it took from a cell, or its refusal.
template <typename Value>
class Checked {
public:
    Checked(Value value) : result_(std::move(value)) {}  // NOLINT(google-explicit-constructor): a check's value
    Checked(Refusal refusal) : result_(std::move(refusal)) {}  // NOLINT(google-explicit-constructor): a check's refusal

    bool refused() const { return std::holds_alternative<Refusal>(result_); }
    Value& value() { return std::get<Value>(result_); }
    Refusal& refusal() { return std::get<Refusal>(result_); }

private:
    std::variant<Value, Refusal> result_;
};

// The problems of a file as they are found: every one counted, the first
// few of each rule kept to be shown.
class Problems {
public:
    void add(std::size_t line, Rule rule, Message text) {
        Kind& kind = kinds_[rule];
        if (kind.count++ == 0) kind.first_line = line;
        if (kind.count <= kShownOfAKind) shown_.push_back({line, std::move(text)});
    }

    bool empty() const { return kinds_.empty(); }

    // The kept problems in the order of the file, then a count of each
    // rule's rest.
    std::vector<Problem> take() {
        const auto by_line = [](const Problem& a, const Problem& b) { return a.line < b.line; };
        std::stable_sort(shown_.begin(), shown_.end(), by_line);
        std::vector<Problem> rests;
        for (const auto& [rule, kind] : kinds_) {
            if (kind.count <= kShownOfAKind) continue;
            rests.push_back({kind.first_line, Message("另有 "_t) << kind.count - kShownOfAKind << " 处与第 "_t
                                                                 << kind.first_line << " 行同类的问题，不再一一列出"_t});
        }
        std::stable_sort(rests.begin(), rests.end(), by_line);
        shown_.insert(shown_.end(), rests.begin(), rests.end());
        return std::move(shown_);
    }

private:
    struct Kind {
        std::size_t count = 0;
        std::size_t first_line = 0;
    };
    std::map<Rule, Kind> kinds_;
    std::vector<Problem> shown_;
};

// The free places of the table, taken by the rows in turn.  The rows past
// them are refused together, in one problem at the first of them.
class Room {
public:
    explicit Room(std::size_t free) : free_(free) {}

    // False when the row is past the free places.
    bool take(std::size_t line) {
        ++rows_;
        if (rows_ <= free_) return true;
        if (!first_excess_line_) first_excess_line_ = line;
        return false;
    }

    // The problem of the rows past the free places, once every row is taken.
    void tell(Problems& problems, const Layout& layout) const {
        if (!first_excess_line_) return;
        problems.add(*first_excess_line_, Rule::room,
                     Message("第 "_t) << *first_excess_line_ << " 行：放不下："_t << layout.table << "最多 "_t
                                      << layout.capacity << " "_t << layout.measure << "，现有 "_t << layout.count << " "_t
                                      << layout.measure << "，还能添加 "_t << free_ << " "_t << layout.measure
                                      << "，文件里有 "_t << rows_ << " "_t << layout.measure);
    }

private:
    std::size_t free_;
    std::size_t rows_ = 0;
    std::optional<std::size_t> first_excess_line_;
};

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
    Planner(std::string_view file, Source source, Layout layout)
        : file_(file), source_(source), layout_(std::move(layout)), room_(layout_.free_places) {}

    // Checks the whole file, a row at a time; `rows` receives the values of
    // every row when no problem was found.
    template <typename Record>
    ImportPlan<Record> plan(std::vector<Values>& rows) {
        ImportPlan<Record> plan;
        if (const std::optional<std::string_view> text = take_text()) {
            csv::Reader reader(*text);
            if (read_header(reader)) {
                for (csv::Row row; reader.next(row);) {
                    if (!row.empty()) check_row(row, rows);
                }
                room_.tell(problems_, layout_);
            }
        }
        plan.file_refused = file_refused_;
        plan.rows_with_problems = rows_with_problems_;
        if (!problems_.empty()) rows.clear();
        plan.problems = problems_.take();
        return plan;
    }

private:
    // --- The file as text -----------------------------------------------

    void refuse_file(std::size_t line, Refusal refusal) {
        Message shown;
        if (line > 0) shown << "第 "_t << line << " 行："_t;
        shown << refusal.text;
        problems_.add(line, refusal.rule, shown);
        file_refused_ = true;
    }

    // The file's text without its byte-order mark; empty when the file is
    // refused.
    std::optional<std::string_view> take_text() {
        std::string_view text = file_;
        // What a spreadsheet saves when asked for something else than CSV.
        if (text.starts_with("PK\x03\x04") || text.starts_with("\xD0\xCF\x11\xE0")) {
            refuse_file(0, {Rule::workbook,
                            Message("这是 Excel 或 WPS 的工作簿文件，不是 CSV 文件。请在 Excel 或 WPS 中用“另存为”，"
                                    "选“CSV UTF-8（逗号分隔）”保存后再导入"_t)});
            return std::nullopt;
        }
        if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
            refuse_file(0, {Rule::utf16,
                            Message("这个文件是 UTF-16 编码的（例如 Excel 的“Unicode 文本”）。请在 Excel 或 WPS 中用“另存为”，"
                                    "选“CSV UTF-8（逗号分隔）”保存后再导入"_t)});
            return std::nullopt;
        }
        const bool marked = text.starts_with(encoding::kByteOrderMark);
        const bool utf8 = source_ == Source::utf8 || (source_ == Source::detect && (marked || encoding::is_utf8(text)));
        text_ = utf8 ? Text::utf8 : source_ == Source::gbk ? Text::gbk : Text::gb18030;
        if (utf8) {
            if (marked) text.remove_prefix(encoding::kByteOrderMark.size());
            if (const std::size_t valid = encoding::valid_utf8_prefix(text); valid < text.size()) {
                refuse_file(line_of(text, valid),
                            {Rule::not_utf8,
                             Message("文件不是有效的 UTF-8 文本（如果它是 GBK 编码的，请加上 --encoding gbk）"_t)});
                return std::nullopt;
            }
        }
        return text;
    }

    // A cell's bytes as UTF-8, for comparing with headings; U+FFFD for a
    // byte that is no character.
    std::string as_utf8(std::string_view cell) const {
        switch (text_) {
        case Text::utf8:
            return std::string(cell);
        case Text::gb18030:
            return encoding::convert_gb18030_to_utf8(cell, encoding::kReplacementCharacter).text;
        case Text::gbk:
            break;
        }
        return encoding::gbk_to_utf8(cell).utf8;
    }

    // A cell shown in a message.
    Message shown(std::string_view cell) const {
        Message text;
        return text_ == Text::gbk ? text.record(cell) : text.text(as_utf8(cell));
    }

    // A text cell as the data files hold it (GBK), or the problem that keeps
    // it out: bytes that are no character of the file's encoding, or a
    // character GBK has not.
    Checked<std::string> as_gbk(std::string_view cell) const {
        if (text_ == Text::gbk) {
            if (encoding::is_gbk(cell)) return std::string(cell);
            return Refusal{Rule::not_gbk, Message("含有不是 GBK 编码的字节"_t)};
        }
        std::string utf8(cell);
        if (text_ == Text::gb18030) {
            encoding::Converted decoded = encoding::convert_gb18030_to_utf8(cell, encoding::kStop);
            if (!decoded.complete()) {
                return Refusal{Rule::not_gbk, Message("含有既不是 UTF-8 也不是 GB18030 编码的字节"_t)};
            }
            utf8 = std::move(decoded.text);
        }
        encoding::Encoded encoded = encoding::utf8_to_gbk(utf8);
        if (!encoded.ok()) {
            const std::string_view character = std::string_view(utf8).substr(encoded.failed_at, encoded.failed_length);
            return Refusal{Rule::not_gbk, Message("“"_t).text(character)
                                              << "”不能存进数据文件（GBK 里没有这个字），请换成同音字或拼音后再导入"_t};
        }
        return std::move(encoded.gbk);
    }

    // --- The header -------------------------------------------------------

    // Reads the header, the first row that is not empty; false when it is
    // missing or wrong.
    bool read_header(csv::Reader& reader) {
        csv::Row header;
        while (reader.next(header) && header.empty()) {
        }
        if (header.empty()) {
            refuse_file(0, {Rule::no_header, Message("文件里没有表头行：第一行应是各列的名称，例如 "_t) << example_header()});
            return false;
        }
        const std::size_t line = header.line;
        if (header.syntax != csv::Syntax::ok) {
            refuse_file(line, {Rule::header_quotes, Message("表头行的引号有误"_t)});
            return false;
        }
        if (header.width > header.fields.size()) {
            refuse_file(line, {Rule::too_many_columns, Message("表头有 "_t) << header.width
                                                                        << " 列，太多了；能用的列名有："_t
                                                                        << example_header()});
            return false;
        }
        std::set<Column> seen;
        for (std::size_t i = 0; i < header.fields.size(); ++i) {
            Checked<Column> column = check_heading(header.fields[i], i, seen);
            if (column.refused()) {
                refuse_file(line, std::move(column.refusal()));
                columns_.push_back(std::nullopt);
            } else {
                columns_.push_back(column.value());
            }
        }
        for (const Column required : layout_.required) {
            if (!seen.contains(required)) {
                refuse_file(line, {Rule::missing_column, Message("表头中缺少必需的“"_t) << heading(required) << "”列"_t});
            }
        }
        return !file_refused_;
    }

    Checked<Column> check_heading(std::string_view field, std::size_t place, std::set<Column>& seen) const {
        const std::string name = as_utf8(trim_blanks(field));
        const std::optional<Column> column = column_named(layout_.columns, name);
        if (name.empty()) return Refusal{Rule::unnamed_column, Message("表头第 "_t) << place + 1 << " 列没有名称"_t};
        if (!column) {
            return Refusal{Rule::unknown_column, Message("表头中的“"_t) << shown(trim_blanks(field))
                                                                       << "”不是这里能用的列名；能用的列名有："_t
                                                                       << example_header()};
        }
        if (!seen.insert(*column).second) {
            return Refusal{Rule::repeated_column, Message("表头中的“"_t) << heading(*column) << "”列出现了不止一次"_t};
        }
        return *column;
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

    void check_row(const csv::Row& row, std::vector<Values>& rows) {
        const bool fits = room_.take(row.line);
        bool passed = fits;
        const auto problem = [&](std::optional<Column> column, Refusal refusal) {
            Message line = Message("第 "_t) << row.line << " 行"_t;
            if (column) line << "，“"_t << heading(*column) << "”"_t;
            line << "："_t << refusal.text;
            problems_.add(row.line, refusal.rule, std::move(line));
            passed = false;
        };
        if (std::optional<Refusal> refusal = check_syntax(row)) {
            problem(std::nullopt, std::move(*refusal));
            ++rows_with_problems_;
            return;
        }
        if (std::optional<Refusal> refusal = check_width(row)) problem(std::nullopt, std::move(*refusal));
        Values values;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const std::string_view cell = i < row.fields.size() ? std::string_view(row.fields[i]) : std::string_view();
            if (std::optional<Refusal> refusal = check_cell(*columns_[i], cell, values)) {
                problem(columns_[i], std::move(*refusal));
            }
        }
        // Only the keys of rows that fit are remembered for the rows after
        // them, and only rows that pass are kept: what a file holds past the
        // free places never grows what the import holds.
        if (const auto key = values.texts.find(layout_.key); fits && key != values.texts.end()) {
            keys_in_file_.emplace(key->second, row.line);
        }
        if (!passed) {
            ++rows_with_problems_;
            return;
        }
        rows.push_back(std::move(values));
    }

    static std::optional<Refusal> check_syntax(const csv::Row& row) {
        switch (row.syntax) {
        case csv::Syntax::ok:
            return std::nullopt;
        case csv::Syntax::unclosed_quote:
            return Refusal{Rule::unclosed_quote,
                           Message("引号没有配对：这一行开始的带引号的内容直到文件末尾都没有结束"_t)};
        case csv::Syntax::text_after_quote:
            return Refusal{Rule::text_after_quote, Message("引号用得不对：带引号的内容结束后，应紧跟逗号或换行"_t)};
        }
        return std::nullopt;
    }

    std::optional<Refusal> check_width(const csv::Row& row) const {
        const auto past = row.fields.begin() + static_cast<std::ptrdiff_t>(std::min(columns_.size(), row.fields.size()));
        if (!row.text_past_kept &&
            std::all_of(past, row.fields.end(), [](const std::string& field) { return field.empty(); })) {
            return std::nullopt;
        }
        return Refusal{Rule::too_many_values, Message("这一行有 "_t) << row.width << " 个值，比表头的 "_t
                                                                    << columns_.size() << " 列多"_t};
    }

    // Checks a cell and, when it passes, puts its value into `values`.
    std::optional<Refusal> check_cell(Column column, std::string_view cell, Values& values) {
        switch (column) {
        case Column::price: {
            Checked<std::optional<double>> price = check_price(cell);
            if (price.refused()) return std::move(price.refusal());
            values.price = price.value();
            return std::nullopt;
        }
        case Column::total_stock:
        case Column::current_stock: {
            Checked<std::optional<std::int32_t>> stock = check_stock(cell);
            if (stock.refused()) return std::move(stock.refusal());
            (column == Column::total_stock ? values.total_stock : values.current_stock) = stock.value();
            return std::nullopt;
        }
        case Column::loans:
            return check_loans(cell);
        default:
            break;
        }
        const bool key = column == layout_.key;
        const std::string_view text = without_apostrophe(key ? trim_blanks(cell) : cell);
        Checked<std::string> gbk = check_text(text, key ? layout_.key_limit : layout_.text_limit);
        if (gbk.refused()) return std::move(gbk.refusal());
        if (key) {
            if (std::optional<Refusal> refusal = check_key(column, text, gbk.value())) return refusal;
        }
        values.texts[column] = std::move(gbk.value());
        return std::nullopt;
    }

    Checked<std::optional<double>> check_price(std::string_view cell) const {
        if (trim_blanks(cell).empty()) return std::optional<double>();
        const std::optional<double> price = console::numbers::price_from_text(trim_blanks(cell));
        if (!price) return Refusal{Rule::price, Message("“"_t) << shown(cell) << "”不是价格：应是一个数，例如 35 或 35.5"_t};
        return price;
    }

    Checked<std::optional<std::int32_t>> check_stock(std::string_view cell) const {
        if (trim_blanks(cell).empty()) return std::optional<std::int32_t>();
        const std::optional<std::int32_t> number = stock_from_text(trim_blanks(cell));
        if (!number) {
            return Refusal{Rule::stock, Message("“"_t) << shown(cell) << "”不是库存数：应是 0 到 2147483647 之间的整数"_t};
        }
        return number;
    }

    // An imported reader has no loans: 0 or nothing.
    std::optional<Refusal> check_loans(std::string_view cell) const {
        if (trim_blanks(cell).empty() || stock_from_text(trim_blanks(cell)) == 0) return std::nullopt;
        return Refusal{Rule::loans, Message("“"_t) << shown(cell)
                                                  << "”：导入的读者不能带着借阅，借阅数量应为 0 或留空（借书请在图书管理程序中办理）"_t};
    }

    // The text as GBK, when it is text a record can hold in `limit` bytes.
    Checked<std::string> check_text(std::string_view text, std::size_t limit) const {
        if (std::any_of(text.begin(), text.end(), [](char c) { return console::is_control(c); })) {
            return Refusal{Rule::control, Message("含有换行、制表符之类的控制字符，这里不能有"_t)};
        }
        Checked<std::string> converted = as_gbk(text);
        if (converted.refused()) return std::move(converted.refusal());
        std::string gbk = std::move(converted.value());
        if (gbk.size() > limit) {
            return Refusal{Rule::too_long, Message("太长：最多 "_t) << limit << " 个字节（一个汉字占 2 个字节），这里有 "_t
                                                                   << gbk.size() << " 个字节"_t};
        }
        return gbk;
    }

    std::optional<Refusal> check_key(Column column, std::string_view text, const std::string& gbk) const {
        if (gbk.empty()) return Refusal{Rule::empty_key, Message("不能为空"_t)};
        if (std::any_of(text.begin(), text.end(), [](char c) { return console::is_white(c); })) {
            return Refusal{Rule::blank_in_key, Message("“"_t) << shown(text) << "”中间有空格：图书管理程序里无法输入这样的"_t
                                                             << heading(column)};
        }
        if (layout_.existing_keys.contains(gbk)) {
            return Refusal{Rule::key_exists, Message("“"_t) << shown(text) << "”"_t << layout_.key_exists};
        }
        if (const auto first = keys_in_file_.find(gbk); first != keys_in_file_.end()) {
            return Refusal{Rule::key_repeated, Message("“"_t) << shown(text) << "”与第 "_t << first->second << " 行重复"_t};
        }
        return std::nullopt;
    }

    std::string_view file_;
    Source source_;
    Layout layout_;

    // What the file's bytes are read as.
    enum class Text { utf8, gb18030, gbk };
    Text text_ = Text::utf8;
    std::vector<std::optional<Column>> columns_;  // by position in the header

    Problems problems_;
    bool file_refused_ = false;
    std::size_t rows_with_problems_ = 0;
    Room room_;
    std::map<std::string, std::size_t> keys_in_file_;  // the line of each row kept, by key
};

template <std::size_t N>
void put_text(char (&place)[N], const std::map<Column, std::string>& texts, Column column) {
    const auto found = texts.find(column);
    if (found == texts.end()) return;
    std::memcpy(place, found->second.data(), std::min(found->second.size(), N - 1));
}

}  // namespace

std::optional<std::int32_t> stock_from_text(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (const std::size_t point = text.find('.'); point != std::string_view::npos) {
        if (text.substr(point + 1).find_first_not_of('0') != std::string_view::npos) return std::nullopt;
        text = text.substr(0, point);
    }
    if (text.empty() || text.size() > console::numbers::kLongestNumber) return std::nullopt;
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

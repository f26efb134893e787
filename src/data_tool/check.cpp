/*
 * Examines the contents of a data folder, already read into memory, and words what it finds for
 * the person. check_folder drives a Checker through the lock, the leftovers, the settings and then
 * the two tables, catalogue before readers; for a table the count comes first, then the record
 * file's size measured against it, then the records as Present yields them. The findings gather in
 * one vector in the order they are made. report groups that vector by kind and subject and builds
 * a summary, then a line and a piece of advice for each group. The order matters: groups appear by
 * their first finding, and runs of records rely on rising places.
 */
#include "data_tool/check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <tuple>

#include "console/encoding.h"
#include "data_tool/tables.h"
#include "settings/settings.h"

namespace data_tool {
namespace {

using files::FileRead;
using files::FileState;
using Kind = FindingKind;

// One table's two files and how its records are counted.
struct TableFiles {
    TableKind table;
    // Borrowed, like `records` and the two names: a TableFiles must not outlive the folder's state
    // it was built from.
    const FileRead& count;
    std::string_view count_name;
    const FileRead& records;
    std::string_view records_name;
    std::size_t record_size;
    std::size_t capacity;  // in force, as the program would size the table
    // Carried into a records_size finding, where the wording uses it as the highest size it can
    // state exactly.
    std::size_t largest;   // the record file of the largest table there may be
};

// The records of a table as the program loads them that its record file
// holds, the last perhaps in part (its texts checked as far as they go; the
// slots past the file's end are already a finding of its size), each copied
// out of the file's bytes when it is looked at, so that the table is not
// held a second time.
template <typename Record>
class Present {
public:
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a table's two files, in the order of kDataFiles
    Present(const FileRead& count_file, const FileRead& record_file, files::TableSize size)
        : bytes_(record_file.bytes) {
        // Starts at 0, so a count that take_count does not fill in means no records.
        std::int32_t count = 0;
        files::take_count(count_file, count);
        // Rounded up, so that a last record cut short is still looked at. With records of 100
        // bytes and a file of 250, `held` is (250 + 99) / 100 = 3, while the division below passes
        // on 2, the whole records alone.
        const std::size_t held = (bytes_.size() + sizeof(Record) - 1) / sizeof(Record);
        count = files::clamped_count(count, files::capacity_in_force(size, bytes_.size() / sizeof(Record)));
        // Keeps an index below size() inside the file: the count may promise more records than the
        // bytes hold, and operator[] does not check for itself.
        size_ = std::min(static_cast<std::size_t>(count), held);
    }

    // The number of records to walk, which may be smaller than the count stored in the count file.
    std::size_t size() const { return size_; }

    // Record `index`, zero past the end of the file.
    Record operator[](std::size_t index) const {
        // Zeroed first, because the copy below may fill just the front of the record. In a
        // 250-byte file of 100-byte records, record 2 starts at 200 and gets 50 bytes; its other
        // 50 stay zero.
        Record record{};
        const std::size_t at = index * sizeof(Record);
        // `index` must be below size(). Past it, `at` could exceed the file's size and the
        // unsigned subtraction would wrap to a huge length. The copy also spares the file's bytes
        // from having to be aligned for Record.
        std::memcpy(static_cast<void*>(&record), bytes_.data() + at, std::min(sizeof(Record), bytes_.size() - at));
        return record;
    }

private:
    // A view of the record file's bytes, which must outlive this object. The count file is not
    // kept, so a temporary will do for it.
    std::string_view bytes_;
    std::size_t size_ = 0;
};

// A count file as the program reads it: its first four bytes at most.
FileRead as_loaded(const FileRead& count_file) {
    // A count file of 6 bytes thus still gives the count in its first 4, while Checker::count,
    // which gets the whole file, reports the wrong size. A shorter file passes through as it is.
    return {count_file.state, count_file.bytes.substr(0, sizeof(std::int32_t))};
}

// Turns what it is shown into findings, appended to the caller's vector. It keeps no other state
// between calls, so the order of the findings is the order in which check_folder calls its
// methods.
class Checker {
public:
    explicit Checker(std::vector<Finding>& findings) : findings_(findings) {}

    // --- The folder ------------------------------------------------------

    void lock(files::Lock state) {
        // At most one of the three applies; the lock's other states add nothing.
        if (state == files::Lock::held_elsewhere) add({.kind = Kind::program_running});
        if (state == files::Lock::held_by_data_tool) add({.kind = Kind::data_tool_running});
        if (state == files::Lock::failed) add({.kind = Kind::lock_unusable, .file = std::string(files::kLockFile)});
    }

    void leftovers(const std::vector<files::Leftover>& found) {
        for (const files::Leftover& leftover : found) {
            // Foreign until shown to be the user's own. Among the user's own, a name that begins
            // with the settings file's name and a dot is a settings temporary, and the rest belong
            // to an interrupted save.
            Kind kind = Kind::foreign_leftover;
            if (leftover.ours) {
                kind = leftover.name.starts_with(std::string(files::kSettingFile) + ".") ? Kind::setting_leftover
                                                                                        : Kind::interrupted_save;
            }
            add({.kind = kind, .file = leftover.name});
        }
    }

    // --- The settings --------------------------------------------------------

    void conf(const settings::Conf& conf) {
        const std::string name(settings::conf_file_name);
        // An unreadable or overlong file ends the check here, so its settings are not judged as
        // well and the person gets one finding, not several with the same cause.
        if (conf.state == FileState::unreadable) {
            add({.kind = Kind::conf_unreadable, .file = name});
            return;
        }
        if (conf.too_long) {
            add({.kind = Kind::conf_too_long, .file = name, .value = static_cast<long long>(settings::conf_size_limit)});
            return;
        }
        for (const settings::Setting& setting : settings::all_settings) {
            // Just a malformed value is a finding; a setting whose value has another source is
            // passed over.
            if (settings::value_of(conf.text, setting).source != settings::Source::malformed) continue;
            // The finding points at the entry in all_settings and does not copy it: the wording
            // later takes the key, the limits and the fallback from there. The value is copied as
            // text.
            add({.kind = Kind::setting_malformed, .file = name, .setting = &setting,
                 .setting_value = std::string(settings::first_value(conf.text, setting.key).value_or(""))});
        }
    }

    // --- A table's files ---------------------------------------------------

    // The count the record file is measured against, after the count
    // file's own findings; empty when there is none to measure against.
    std::optional<std::int32_t> count(const TableFiles& table) {
        // Three outcomes leave nothing to measure against: an unreadable count file, a missing one
        // beside a record file that is not missing, and a count out of range. Otherwise the result
        // lies between 0 and the capacity, as size() needs for its multiplication.
        const std::string name(table.count_name);
        switch (table.count.state) {
        case FileState::unreadable:
            add({.kind = Kind::unreadable, .file = name});
            return std::nullopt;
        case FileState::missing:
            if (table.records.state != FileState::missing) {
                add({.kind = Kind::count_missing, .file = name, .other_file = std::string(table.records_name)});
                return std::nullopt;
            }
            // Both files missing is an empty table and no finding: with a count of 0, size()
            // accepts the missing record file too.
            return 0;
        case FileState::read:
            break;
        }
        std::int32_t stored = 0;
        // Not a reason to stop: a file that is too long still has a count in its first four bytes,
        // and the record file can be measured against it.
        if (table.count.bytes.size() != sizeof stored) {
            add({.kind = Kind::count_size, .file = name, .value = static_cast<long long>(table.count.bytes.size())});
        }
        // Too short to hold a count, so it stands for 0. A 2-byte count file beside 500 bytes of
        // records therefore gives two findings, count_size here and records_size with 0 bytes
        // expected.
        if (table.count.bytes.size() < sizeof stored) return 0;
        std::memcpy(&stored, table.count.bytes.data(), sizeof stored);
        // The capacity itself is allowed: with room for 1000 records, 1000 passes and 1001 does
        // not. A count outside the range is not handed on, since a size worked out from it would
        // only add a misleading second finding.
        if (stored < 0 || static_cast<std::size_t>(stored) > table.capacity) {
            add({.kind = Kind::count_out_of_range, .file = name, .value = stored,
                 .expected = static_cast<long long>(table.capacity)});
            return std::nullopt;
        }
        return stored;
    }

    void size(const TableFiles& table, std::optional<std::int32_t> count) {
        const std::string name(table.records_name);
        // Comes before the look at `count`, so that an unreadable record file is reported even
        // when the count gave nothing to compare with.
        if (table.records.state == FileState::unreadable) {
            add({.kind = Kind::unreadable, .file = name});
            return;
        }
        if (!count) return;
        if (table.records.state == FileState::missing) {
            // A count of 0 needs no record file, so its absence is a finding just when records are
            // promised.
            if (*count > 0) {
                add({.kind = Kind::records_missing, .file = name, .table = table.table, .value = *count,
                     .other_file = std::string(table.count_name)});
            }
            return;
        }
        // The file must match exactly, neither shorter nor longer. A count of 3 with 100-byte
        // records expects 300, so 250 and 301 are both findings.
        const std::size_t expected = static_cast<std::size_t>(*count) * table.record_size;
        if (table.records.bytes.size() == expected) return;
        // The table is set here, unlike in the count file's findings, because the wording picks
        // its unit and noun (本图书 or 位读者) from it.
        add({.kind = Kind::records_size, .file = name, .table = table.table,
             .value = static_cast<long long>(table.records.bytes.size()), .expected = static_cast<long long>(expected),
             .count = *count, .largest = static_cast<long long>(table.largest),
             .other_file = std::string(table.count_name)});
    }

    // --- Records -------------------------------------------------------------

    void books(const Present<Book>& catalogue) {
        // Maps a number to the first place that has it. emplace leaves an existing entry alone, so
        // if books 2, 5 and 7 share a number, 5 and 7 both get `other` = 2 and book 2 gets no
        // finding.
        std::map<std::string, int> first_with_number;
        int place = 0;
        for (std::size_t i = 0; i < catalogue.size(); ++i) {
            const Book book = catalogue[i];
            // The template for this book's findings. It is built as an empty_key finding so that
            // it can be added unchanged in that case; for other kinds, with() makes an altered
            // copy. Places count from 1, so `place` is raised here, before the map below stores
            // it.
            const Finding where{.kind = Kind::empty_key, .file = std::string(files::kDataFiles[1].name), .table = TableKind::catalogue,
                                .record = ++place, .key = std::string(field(book.number))};
            book_texts(where, book);
            // Empty numbers stay out of the map, so two books without one are two empty keys and
            // not a repeated number.
            if (field(book.number).empty()) {
                add(where);
            } else if (const auto [first, added] = first_with_number.emplace(std::string(field(book.number)), place); !added) {
                const int other = first->second;
                add(with(where, Kind::repeated_book_number, {}, [other](Finding& f) { f.other = other; }));
            }
            stock(where, Column::total_stock, book.total_stock);
            stock(where, Column::current_stock, book.current_stock);
        }
    }

    void readers(const Present<User>& readers) {
        // Works as first_with_number does in books(): later readers of the same name point back to
        // the first, and empty names are left out.
        std::map<std::string, int> first_with_name;
        int place = 0;
        for (std::size_t i = 0; i < readers.size(); ++i) {
            const User reader = readers[i];
            const Finding where{.kind = Kind::empty_key, .file = std::string(files::kDataFiles[3].name), .table = TableKind::readers,
                                .record = ++place, .key = std::string(field(reader.username))};
            text(where, Column::username, reader.username);
            text(where, Column::name, reader.name);
            text(where, Column::class_name, reader.class_name);
            text(where, Column::student_no, reader.student_no);
            if (field(reader.username).empty()) {
                add(where);
            } else if (const auto [first, added] = first_with_name.emplace(std::string(field(reader.username)), place); !added) {
                const int other = first->second;
                add(with(where, Kind::repeated_username, {}, [other](Finding& f) { f.other = other; }));
            }
            // Comes last, so a reader's own findings precede those of the loan entries.
            loans(where, reader);
        }
    }

private:
    void add(Finding finding) { findings_.push_back(std::move(finding)); }

    // `where` as a finding of `kind` about `column`, changed by `more`.
    template <typename More>
    static Finding with(const Finding& where, Kind kind, std::optional<Column> column, More more) {
        // A copy, so `where` can serve for further findings about the same record. `more` runs
        // last, with the kind and column already set, and before this returns, so callers may let
        // it capture by reference.
        Finding finding = where;
        finding.kind = kind;
        finding.field = column;
        more(finding);
        return finding;
    }
    static Finding with(const Finding& where, Kind kind, std::optional<Column> column) {
        return with(where, kind, column, [](Finding&) {});
    }

    // A NUL must end a text field; GBK it should be.
    template <std::size_t N>
    void text(const Finding& where, Column column, const char (&bytes)[N]) {
        // N is the field's full size, taken from the array's type, so the search stays inside the
        // field. The test below is made either way: one field can yield both findings.
        if (std::memchr(bytes, '\0', N) == nullptr) add(with(where, Kind::text_unended, column));
        if (!console::encoding::is_gbk(field(bytes))) add(with(where, Kind::text_not_gbk, column));
    }

    // Shared by the catalogue and the loan entries, which are Book records too; `where` decides
    // which of them a finding is about.
    void book_texts(const Finding& where, const Book& book) {
        text(where, Column::number, book.number);
        text(where, Column::title, book.title);
        text(where, Column::author, book.author);
        text(where, Column::publisher, book.publisher);
        text(where, Column::pub_date, book.pub_date);
    }

    void stock(const Finding& where, Column column, std::int32_t value) {
        if (value < 0) add(with(where, Kind::stock_below_zero, column, [&](Finding& f) { f.value = value; }));
    }

    void loans(const Finding& where, const User& reader) {
        // A finding but no reason to stop: the entries are still gone through, split by
        // loans_in_use and not by the stored count.
        if (reader.loan_count < 0 || reader.loan_count > MAX_LOANS) {
            add(with(where, Kind::loan_count_out_of_range, Column::loans, [&](Finding& f) { f.value = reader.loan_count; }));
        }
        const int in_use = loans_in_use(reader);
        for (int i = 0; i < MAX_LOANS; ++i) {
            const Book& loan = reader.loans[i];
            Finding entry = where;
            // A loan number above 0 is what marks a finding as about an entry and not the reader.
            // report groups by it, and the wording switches to 条 and 借阅记录.
            entry.loan = i + 1;
            entry.loan_key = std::string(field(loan.number));
            // `i` counts from 0: with 2 loans in use, entries 1 and 2 have their texts checked,
            // and entry 3 onwards must be empty.
            if (i < in_use) {
                book_texts(entry, loan);
                continue;
            }
            static constexpr char kEmpty[sizeof loan] = {};
            // Compares the entry's whole memory with zeros, not just its texts, so a number left
            // in a stock field or a byte behind a leading NUL counts as content.
            if (std::string_view(reinterpret_cast<const char*>(&loan), sizeof loan) !=
                std::string_view(kEmpty, sizeof kEmpty)) {
                add(with(entry, Kind::loan_entry_past_count, {}, [&](Finding& f) { f.value = in_use; }));
            }
        }
    }

    // Belongs to the caller and must outlive the Checker.
    std::vector<Finding>& findings_;
};

// --- The report --------------------------------------------------------------

bool about_records(Kind kind) { return kind >= Kind::text_unended; }

// Whether findings of `kind` are told one by one: those whose words name
// something of their own file.
bool one_per_file(Kind kind) {
    // report puts the file's name into the group's key for these. Kinds not listed are merged
    // across files: two unreadable data files make one group of two.
    return kind == Kind::count_missing || kind == Kind::count_size || kind == Kind::count_out_of_range ||
           kind == Kind::records_missing || kind == Kind::records_size || kind == Kind::setting_malformed;
}

// A finding without a column is worded as 借阅.
FixedText field_name(const Finding& finding) { return finding.field ? heading(*finding.field) : "借阅"_t; }
FixedText measure(const Finding& finding) {
    // Tested before the table, since a loan entry's finding carries the readers' table and would
    // otherwise be counted in 位.
    if (finding.loan > 0) return "条"_t;
    return finding.table == TableKind::catalogue ? "本"_t : "位"_t;
}
FixedText record_name(const Finding& finding) { return finding.table == TableKind::catalogue ? "图书"_t : "读者"_t; }
FixedText table_name(const Finding& finding) {
    if (finding.loan > 0) return "借阅记录"_t;
    return record_name(finding);
}

// One record (or loan entry), named with its key when it has one.
Message place(const Finding& finding) {
    Message text = Message("第 "_t) << finding.record << " "_t << (finding.table == TableKind::catalogue ? "本"_t : "位"_t)
                                    << record_name(finding);
    const FixedText key = finding.table == TableKind::catalogue ? "编号"_t : "用户名"_t;
    // An empty key leaves the brackets out: a third book without a number is just 第 3 本图书.
    if (!finding.key.empty()) text << "（"_t << key << " "_t << Message().record(finding.key) << "）"_t;
    return text;
}

// Several records as runs: "第 3 到第 50 位读者", "第 1、4 本图书".
Message places(const std::vector<const Finding*>& group) {
    // The group must not be empty. Its findings share a kind, a table and whether they are about
    // loans, so the first can speak for the others in this.
    const Finding& first = *group.front();
    if (first.loan > 0) {
        // Loan entries are named by reader and entry, which does not shorten into runs, so the
        // list stops after five and ends in 等.
        constexpr std::size_t kNamed = 5;
        Message text;
        for (std::size_t i = 0; i < group.size() && i < kNamed; ++i) {
            if (i > 0) text << "、"_t;
            text << "第 "_t << group[i]->record << " 位读者的第 "_t << group[i]->loan << " 条借阅"_t;
        }
        if (group.size() > kNamed) text << "等"_t;
        return text;
    }
    Message text;
    std::size_t i = 0;
    bool first_run = true;
    while (i < group.size()) {
        // Stretches `end` while the next place is one higher, which finds runs because the records
        // were checked in rising order. Places 1, 4, 5, 9 give the runs 1, 4 to 5, and 9.
        std::size_t end = i;
        while (end + 1 < group.size() && group[end + 1]->record == group[end]->record + 1) ++end;
        if (!first_run) text << "、"_t;
        if (end == i) {
            // A single place needs its own 第 just at the start, whereas a run brings one along: 1,
            // 4, 5, 9 reads 第 1、第 4 到第 5、9.
            if (first_run) text << "第 "_t;
            text << group[i]->record;
        } else {
            text << "第 "_t << group[i]->record << " 到第 "_t << group[end]->record;
        }
        first_run = false;
        i = end + 1;
    }
    return text << " "_t << (first.table == TableKind::catalogue ? "本"_t : "位"_t) << record_name(first);
}

// The short name of a group's problem, for the summary.
Message title(const Finding& f) {
    // Uses just what the whole group shares, such as the file, setting, table or column, because
    // report passes in the group's first finding. A new FindingKind needs a case here, in what()
    // and in advice(); without one it falls through to an empty text.
    switch (f.kind) {
    case Kind::program_running: return Message("图书管理程序正在运行"_t);
    case Kind::data_tool_running: return Message("另一个 library-data 正在导入"_t);
    case Kind::lock_unusable: return file_name(f.file) << " 无法使用"_t;
    case Kind::interrupted_save: return Message("上次保存被中断"_t);
    case Kind::foreign_leftover: return Message("有来历不明的保存用文件"_t);
    case Kind::setting_leftover: return Message("设置管理员密码时留下了临时文件"_t);
    case Kind::conf_unreadable:
    case Kind::conf_too_long: return file_name(f.file) << " 无法读取"_t;
    case Kind::setting_malformed: return Message("设置 "_t) << Message().text(f.setting->key) << " 的值不对"_t;
    case Kind::unreadable: return Message("有数据文件无法读取"_t);
    case Kind::count_missing:
    case Kind::records_missing: return file_name(f.file) << " 不见了"_t;
    case Kind::count_size: return file_name(f.file) << " 已损坏"_t;
    case Kind::count_out_of_range: return file_name(f.file) << " 记的数量不对"_t;
    case Kind::records_size: return file_name(f.file) << " 的长度不对"_t;
    case Kind::text_unended: return Message(table_name(f)) << "的"_t << field_name(f) << "没有正常结束"_t;
    case Kind::text_not_gbk: return Message(table_name(f)) << "的"_t << field_name(f) << "含有乱码"_t;
    case Kind::empty_key:
        return Message(f.table == TableKind::catalogue ? "图书的编号是空的"_t : "读者的用户名是空的"_t);
    case Kind::repeated_book_number: return Message("有编号相同的图书"_t);
    case Kind::repeated_username: return Message("有用户名相同的读者"_t);
    case Kind::stock_below_zero: return Message("图书的"_t) << field_name(f) << "小于 0"_t;
    case Kind::loan_count_out_of_range: return Message("读者的借阅数量不对"_t);
    case Kind::loan_entry_past_count: return Message("有多出来的借阅记录"_t);
    }
    return {};
}

// What is wrong, after the place: with the finding's own figures when it
// is told alone (`alone`), in general words for a group.
Message what(const Finding& f, bool alone) {
    // Figures such as `value` and `other` belong to one finding, so a group must not show those of
    // its first. Kinds that ignore `alone` are told one per file or have words that fit a group as
    // they stand.
    switch (f.kind) {
    case Kind::program_running:
        return Message("图书管理程序正在这个文件夹中运行，检查的是此刻磁盘上的文件，它正在使用的临时文件不算问题"_t);
    case Kind::data_tool_running:
        return Message("另一个 library-data 正在这个文件夹中导入，检查的是此刻磁盘上的文件，它正在使用的临时文件不算问题"_t);
    case Kind::lock_unusable:
        return Message("无法打开或锁定（可能是文件夹、链接，或没有权限），图书管理程序将无法在这里启动"_t);
    case Kind::interrupted_save: return Message("一次被中断的保存留下的文件"_t);
    case Kind::foreign_leftover:
        return Message("看起来是保存用的文件，但不属于当前用户（或别人也能修改它），程序不会碰它"_t);
    case Kind::setting_leftover: return Message("设置管理员密码（library-passwd）被中断时留下的临时文件"_t);
    case Kind::conf_unreadable:
        return Message("存在，但不是可以读取的普通文件（可能是链接、文件夹，或没有读取权限），程序不会读它，所有设置都按默认值"_t);
    case Kind::conf_too_long:
        // Whole kilobytes by integer division: a limit of 65536 bytes would read as 64 KB.
        return Message("超过 "_t) << f.value / 1024 << " KB，不像是设置文件，程序不会读它，所有设置都按默认值"_t;
    case Kind::setting_malformed:
        return Message().text(f.setting->key) << " 的值“"_t << Message().text(f.setting_value) << "”不是 "_t
                                              << f.setting->minimum << " 到 "_t << f.setting->maximum
                                              << " 之间的整数，程序按默认值 "_t << f.setting->fallback << " 算"_t;
    case Kind::unreadable:
        return Message("存在，但不是可以读取的普通文件（可能是链接、文件夹，或没有读取权限），程序不会读它，也不会保存这个表"_t);
    case Kind::count_missing:
        return Message("文件不存在，但 "_t) << file_name(f.other_file) << " 存在，程序会把这个表当作空的"_t;
    case Kind::count_size: return Message("有 "_t) << f.value << " 个字节，应当正好是 4 个字节"_t;
    case Kind::count_out_of_range:
        return Message("记的数量是 "_t) << f.value << "，应在 0 到 "_t << f.expected << " 之间"_t;
    case Kind::records_missing:
        return Message("文件不存在，但 "_t) << file_name(f.other_file) << " 记着 "_t << f.value << " "_t << measure(f)
                                         << record_name(f) << "，它们都会是空的"_t;
    case Kind::records_size:
        // A file is read to one byte past its largest size, so beyond that its true length is
        // unknown. With a largest size of 1000, a `value` of 1001 reads as 有超过 1000, and 1000
        // itself as 有 1000.
        return Message(f.value > f.largest ? "有超过 "_t : "有 "_t)
               << std::min(f.value, f.largest) << " 个字节，但 "_t << file_name(f.other_file) << " 记着 "_t << f.count
               << " "_t << measure(f) << record_name(f) << "，应当正好是 "_t << f.expected << " 个字节"_t;
    case Kind::text_unended: return Message(field_name(f)) << "没有正常结束，占满了它的位置（文件可能已损坏）"_t;
    case Kind::text_not_gbk: return Message(field_name(f)) << "含有无法识别的字符，显示出来会是乱码"_t;
    case Kind::empty_key:
        return Message(f.table == TableKind::catalogue ? "编号是空的，无法查到"_t : "用户名是空的，无法登录"_t);
    case Kind::repeated_book_number:
        if (!alone) return Message("编号与前面的图书相同（修改图书时可能出现），查询时只会找到第一本"_t);
        return Message("编号与第 "_t) << f.other << " 本图书的相同（修改图书时可能出现），查询时只会找到第一本"_t;
    case Kind::repeated_username:
        if (!alone) return Message("用户名与前面的读者相同，无法登录"_t);
        return Message("用户名与第 "_t) << f.other << " 位读者的相同，这一位无法登录"_t;
    case Kind::stock_below_zero:
        if (!alone) return Message(field_name(f)) << "小于 0"_t;
        return Message(field_name(f)) << "是 "_t << f.value << "，不能小于 0"_t;
    case Kind::loan_count_out_of_range:
        // The 20 is written out in both texts, while Checker::loans compares with MAX_LOANS, so
        // the two have to change together.
        if (!alone) return Message("借阅数量不在 0 到 20 之间"_t);
        return Message("借阅数量是 "_t) << f.value << "，应在 0 到 20 之间"_t;
    case Kind::loan_entry_past_count:
        if (!alone) return Message("在借阅数量之外，却不是空的"_t);
        return Message("借阅数量只有 "_t) << f.value << "，这一条却不是空的"_t;
    }
    return {};
}

// What the person can do about a group's problem.
Message advice(const Finding& f) {
    // Tells a book of the catalogue from the copy of a book inside a loan entry, for which the
    // advice differs.
    const bool book = f.table == TableKind::catalogue && f.loan == 0;
    switch (f.kind) {
    case Kind::program_running: return Message("要检查完整的结果，请先退出图书管理程序，再检查一次"_t);
    case Kind::data_tool_running: return Message("要检查完整的结果，请等导入结束后再检查一次"_t);
    case Kind::lock_unusable:
        return Message("把 library.lock 删掉（程序会重新创建它），或请管理电脑的人检查它的权限"_t);
    case Kind::interrupted_save:
        return Message("不用处理：下次启动图书管理程序时，会自动完成或撤销那次保存，并删除这些文件"_t);
    case Kind::foreign_leftover: return Message("请查明是谁放在这里的，确认没有用后手动删除"_t);
    case Kind::setting_leftover: return Message("确认此刻没有人在设置管理员密码后，可以删除这些文件"_t);
    case Kind::conf_unreadable:
    case Kind::conf_too_long: return Message("把它换成普通的设置文件（或删掉它），再运行 library-passwd 设置管理员密码"_t);
    case Kind::setting_malformed:
        return Message("用 library-data config 重新设置它，或在 library.conf 中改正这一行"_t);
    case Kind::unreadable: return Message("把它换回普通的数据文件（例如从备份恢复），或请管理电脑的人检查权限"_t);
    case Kind::count_missing:
    case Kind::count_size:
    case Kind::count_out_of_range:
    case Kind::records_missing:
    case Kind::records_size:
        return Message("数据文件已损坏：请先不要启动图书管理程序，从备份恢复数据文件，或请人帮忙"_t);
    case Kind::text_unended:
    case Kind::text_not_gbk:
        // Three remedies for a bad text: a catalogue book can be edited, a loan entry is replaced
        // by returning and borrowing again, and what remains is a reader's own field, for which a
        // backup is suggested.
        if (book) return Message("在图书管理程序中修改这些图书，重新输入"_t) << field_name(f);
        if (f.loan > 0) return Message("还书后重新借阅，借阅记录就会换成图书现在的内容"_t);
        return Message("请从备份恢复数据文件，或请人帮忙"_t);
    case Kind::empty_key:
        return Message("这些多半是空的记录：请从备份恢复数据文件，或请人帮忙删除它们"_t);
    case Kind::repeated_book_number: return Message("在图书管理程序中修改后面那本书的编号，两本书就都能查到"_t);
    case Kind::repeated_username:
        return Message("请人帮忙删除多出来的读者记录，或让这位读者用新的用户名重新注册"_t);
    case Kind::stock_below_zero: return Message("在图书管理程序中修改这些图书，重新输入"_t) << field_name(f);
    case Kind::loan_count_out_of_range:
    case Kind::loan_entry_past_count: return Message("请从备份恢复数据文件，或请人帮忙"_t);
    }
    return {};
}

// One group's line: what it is about, what is wrong, how many.
Message group_line(const std::vector<const Finding*>& group) {
    const Finding& first = *group.front();
    const bool alone = group.size() == 1;
    // These two are whole sentences and name no file, so they go without a place and a colon in
    // front.
    if (first.kind == Kind::program_running || first.kind == Kind::data_tool_running) return what(first, true);
    Message text;
    // Record kinds are located by place, the others by file name. about_records compares the order
    // of the enumerators, so a new kind must stand on the right side of text_unended.
    if (about_records(first.kind)) {
        if (!alone) {
            text << places(group);
        } else {
            text << place(first);
            if (first.loan > 0) {
                text << "的第 "_t << first.loan << " 条借阅"_t;
                if (!first.loan_key.empty()) text << "（编号 "_t << Message().record(first.loan_key) << "）"_t;
            }
        }
    } else {
        // Long lists are cut but the total is not: 12 files show ten names, then 等, and the line
        // ends in （共 12 个文件）.
        constexpr std::size_t kNamed = 10;
        for (std::size_t i = 0; i < group.size() && i < kNamed; ++i) {
            if (i > 0) text << "、"_t;
            text << file_name(group[i]->file);
        }
        if (group.size() > kNamed) text << " 等"_t;
    }
    // `alone` also decides the wording: one finding gets its own figures, several get general
    // words and the count added below.
    text << "："_t << what(first, alone);
    if (!alone) {
        text << "（共 "_t << group.size() << " "_t << (about_records(first.kind) ? measure(first) : "个文件"_t) << "）"_t;
    }
    return text;
}

}  // namespace

// What is not listed here counts as a fault, so a new kind is one by default. The answer decides
// whether a group raises the fault count, whether the summary names it, and whether its line comes
// under 注意 at the end.
bool is_note(FindingKind kind) {
    return kind == Kind::program_running || kind == Kind::data_tool_running || kind == Kind::text_not_gbk ||
           kind == Kind::repeated_book_number;
}

std::vector<Finding> check_folder(const FolderState& folder) {
    std::vector<Finding> findings;
    Checker check(findings);
    check.lock(folder.lock);
    // A running program's temporaries are its save at work, not leftovers.
    if (folder.lock != files::Lock::held_elsewhere && folder.lock != files::Lock::held_by_data_tool) {
        check.leftovers(folder.leftovers);
    }

    // Bound by position, so the names here and the indexes into kDataFiles below, as well as [1]
    // and [3] in books() and readers(), all rest on the order count, records, count, records.
    const auto& [num, bookdate, usernum, userdate] = folder.files;
    const auto& names = files::kDataFiles;
    check.conf(folder.conf);
    // Positional as well: count file and name, then record file and name. Swapping a pair would
    // compile, as both halves have the same types.
    const TableFiles catalogue{TableKind::catalogue, num, names[0].name, bookdate, names[1].name, sizeof(Book),
                               capacity_in_force(folder.books, bookdate, sizeof(Book)), names[1].largest};
    const TableFiles readers{TableKind::readers, usernum, names[2].name, userdate, names[3].name, sizeof(User),
                             capacity_in_force(folder.readers, userdate, sizeof(User)), names[3].largest};
    // count() runs first because its result is size()'s argument, so the count file's findings
    // come before the record file's.
    check.size(catalogue, check.count(catalogue));
    // Not tied to what count() returned: even after a bad count, the records are examined as far
    // as the clamped count and the file's bytes reach. The temporary from as_loaded is needed just
    // while Present is constructed.
    if (bookdate.state == FileState::read) check.books(Present<Book>(as_loaded(num), bookdate, folder.books));
    check.size(readers, check.count(readers));
    if (userdate.state == FileState::read) check.readers(Present<User>(as_loaded(usernum), userdate, folder.readers));
    return findings;
}

std::vector<Message> report(const std::vector<Finding>& findings) {
    // Groups in the order their first finding was made.
    using Key = std::tuple<Kind, std::optional<TableKind>, std::optional<Column>, bool, std::string>;
    // Holds pointers into `findings`, which stays unchanged for the length of this call.
    std::vector<std::vector<const Finding*>> groups;
    // Gives a group's index and not its address, since `groups` may move its elements as it grows.
    std::map<Key, std::size_t> group_of;
    for (const Finding& finding : findings) {
        // Findings that agree in all five parts become one group. Loan entries are kept apart
        // because they are worded and counted differently, and the setting's key is added so that
        // two malformed settings in one file stay two groups.
        const Key key{finding.kind, finding.table, finding.field, finding.loan > 0,
                      one_per_file(finding.kind)
                          ? finding.file + (finding.setting != nullptr ? std::string(finding.setting->key) : "")
                          : std::string()};
        // The current size is the index a new group will get from emplace_back below; for a known
        // key it is ignored and the stored index used.
        const auto [at, added] = group_of.emplace(key, groups.size());
        if (added) groups.emplace_back();
        groups[at->second].push_back(&finding);
    }
    // Counts groups and not findings: 40 readers with the same problem are one 类问题.
    const auto faults = static_cast<std::size_t>(std::count_if(
        groups.begin(), groups.end(), [](const auto& group) { return !is_note(group.front()->kind); }));
    if (groups.empty()) return {};

    std::vector<Message> lines;
    Message summary;
    if (faults > 0) {
        summary << "发现 "_t << faults << " 类问题："_t;
    } else {
        summary << "没有发现问题，有 "_t << groups.size() << " 条提示："_t;
    }
    bool first = true;
    for (const auto& group : groups) {
        // Beside faults, notes are just counted at the end of the summary. With three fault groups
        // and one note it names three titles and closes with 另有 1 条提示.
        if (faults > 0 && is_note(group.front()->kind)) continue;
        if (!first) summary << "；"_t;
        summary << title(*group.front());
        first = false;
    }
    summary << "。"_t;
    if (faults > 0 && faults < groups.size()) summary << "另有 "_t << groups.size() - faults << " 条提示。"_t;
    lines.push_back(summary);
    // Two passes put the faults before the notes, and within each pass the groups keep the order
    // of their first findings.
    for (const bool notes : {false, true}) {
        for (const auto& group : groups) {
            if (is_note(group.front()->kind) != notes) continue;
            // Two lines per group after the summary, so three fault groups and one note make 1 + 4
            // × 2 = 9 lines.
            lines.push_back(notes ? Message("注意："_t) << group_line(group) : group_line(group));
            lines.push_back(Message("  建议："_t) << advice(*group.front()));
        }
    }
    return lines;
}

}  // namespace data_tool

#include "data_tool/check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "console/encoding.h"
#include "data_tool/tables.h"
#include "settings/settings.h"

namespace data_tool {
namespace {

using files::FileRead;
using files::FileState;

// One table's two files and how its records are counted.
struct CheckedTable {
    const FileRead& count;
    std::string_view count_name;
    const FileRead& records;
    std::string_view records_name;
    std::size_t record_size;
    std::size_t capacity;  // in force, as the program would size the table
    std::size_t largest;   // the record file of the largest table there may be
    FixedText measure;     // "本图书", "位读者"
};

Message file_name(std::string_view name) { return Message().text(name); }

// The records of a table as the program loads them that its record file
// holds, the last perhaps in part (the slots past its end are already a
// finding of its size), each copied out of the file's bytes when it is
// looked at, so that the table is not held a second time.
template <typename Record>
class Present {
public:
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a table's two files, in the order of kDataFiles
    Present(const FileRead& count_file, const FileRead& record_file, files::TableSize size)
        : bytes_(record_file.bytes) {
        std::int32_t count = 0;
        files::take_count(count_file, count);
        const std::size_t held = (bytes_.size() + sizeof(Record) - 1) / sizeof(Record);
        count = files::clamped_count(count, files::capacity_in_force(size, bytes_.size() / sizeof(Record)));
        size_ = std::min(static_cast<std::size_t>(count), held);
    }

    std::size_t size() const { return size_; }

    // Record `index`, zero past the end of the file.
    Record operator[](std::size_t index) const {
        Record record{};
        const std::size_t at = index * sizeof(Record);
        std::memcpy(static_cast<void*>(&record), bytes_.data() + at, std::min(sizeof(Record), bytes_.size() - at));
        return record;
    }

private:
    std::string_view bytes_;
    std::size_t size_ = 0;
};

// A count file as the program reads it: its first four bytes at most.
FileRead as_loaded(const FileRead& count_file) {
    return {count_file.state, count_file.bytes.substr(0, sizeof(std::int32_t))};
}

class Checker {
public:
    explicit Checker(std::vector<Finding>& findings) : findings_(findings) {}

    // --- The folder ------------------------------------------------------

    void lock(files::Lock state) {
        if (state == files::Lock::held_elsewhere) {
            note(Message("图书管理程序正在这个文件夹中运行，检查的是此刻磁盘上的文件，它正在使用的临时文件不算问题"_t));
        } else if (state == files::Lock::held_by_data_tool) {
            note(Message("另一个 library-data 正在这个文件夹中导入，检查的是此刻磁盘上的文件，它正在使用的临时文件不算问题"_t));
        } else if (state == files::Lock::failed) {
            finding(file_name(files::kLockFile)
                    << "：无法打开或锁定（可能是文件夹、链接，或没有权限），图书管理程序将无法在这里启动"_t);
        }
    }

    void leftovers(const std::vector<files::Leftover>& found) {
        for (const files::Leftover& leftover : found) {
            Message text = file_name(leftover.name);
            text << (leftover.kind == files::Leftover::Kind::commit_record ? "：一次被中断的保存留下的提交记录"_t
                                                                     : "：一次被中断的保存留下的临时文件"_t);
            if (leftover.ours) {
                text << "，下次启动图书管理程序时会自动完成或撤销那次保存并删除它"_t;
            } else {
                text << "，但它不属于当前用户（或别人也能修改它），程序不会碰它，请查明后手动删除"_t;
            }
            finding(text);
        }
    }

    // --- The settings --------------------------------------------------------

    void conf(const settings::Conf& conf) {
        const Message name = file_name(settings::conf_file_name);
        if (conf.state == FileState::unreadable) {
            finding(Message(name) << "：存在，但不是可以读取的普通文件（可能是链接、文件夹，或没有读取权限），"
                                     "程序不会读它，所有设置都按默认值"_t);
            return;
        }
        if (conf.too_long) {
            finding(Message(name) << "：超过 "_t << settings::conf_size_limit / 1024
                                  << " KB，不像是设置文件，程序不会读它，所有设置都按默认值"_t);
            return;
        }
        for (const settings::Setting& setting : settings::all_settings) {
            if (settings::value_of(conf.text, setting).source != settings::Source::malformed) continue;
            const std::string_view value = settings::first_value(conf.text, setting.key).value_or("");
            finding(Message(name) << "："_t << Message().text(setting.key) << " 的值“"_t << Message().text(value)
                                  << "”不是 "_t << setting.minimum << " 到 "_t << setting.maximum
                                  << " 之间的整数，程序按默认值 "_t << setting.fallback << " 算"_t);
        }
    }

    // --- A table's files ---------------------------------------------------

    // The count the record file is measured against, after the count
    // file's own findings; empty when there is none to measure against.
    std::optional<std::int32_t> count(const CheckedTable& table) {
        switch (table.count.state) {
        case FileState::unreadable:
            finding(file_name(table.count_name) << unreadable());
            return std::nullopt;
        case FileState::missing:
            if (table.records.state != FileState::missing) {
                finding(file_name(table.count_name) << "：文件不存在，但 "_t << file_name(table.records_name)
                                                    << " 存在，程序会把这个表当作空的"_t);
                return std::nullopt;
            }
            return 0;
        case FileState::read:
            break;
        }
        std::int32_t stored = 0;
        if (table.count.bytes.size() != sizeof stored) {
            finding(file_name(table.count_name) << "：有 "_t << table.count.bytes.size()
                                                << " 个字节，应当正好是 4 个字节"_t);
        }
        if (table.count.bytes.size() < sizeof stored) return 0;
        std::memcpy(&stored, table.count.bytes.data(), sizeof stored);
        if (stored < 0 || static_cast<std::size_t>(stored) > table.capacity) {
            finding(file_name(table.count_name) << "：记的数量是 "_t << stored << "，应在 0 到 "_t << table.capacity
                                                << " 之间"_t);
            return std::nullopt;
        }
        return stored;
    }

    void size(const CheckedTable& table, std::optional<std::int32_t> count) {
        if (table.records.state == FileState::unreadable) {
            finding(file_name(table.records_name) << unreadable());
            return;
        }
        if (!count) return;
        const std::size_t expected = static_cast<std::size_t>(*count) * table.record_size;
        if (table.records.state == FileState::missing) {
            if (*count > 0) {
                finding(file_name(table.records_name) << "：文件不存在，但 "_t << file_name(table.count_name)
                                                      << " 记着 "_t << *count << " "_t << table.measure << "，它们都会是空的"_t);
            }
            return;
        }
        const std::size_t size = table.records.bytes.size();
        if (size == expected) return;
        const std::size_t largest = table.largest;
        Message text = file_name(table.records_name);
        if (size > largest) {
            text << "：有超过 "_t << largest;
        } else {
            text << "：有 "_t << size;
        }
        text << " 个字节，但 "_t << file_name(table.count_name) << " 记着 "_t << *count << " "_t
             << table.measure << "，应当正好是 "_t << expected << " 个字节"_t;
        finding(text);
    }

    static Message unreadable() {
        return Message("：存在，但不是可以读取的普通文件（可能是链接、文件夹，或没有读取权限），"
                       "程序不会读它，也不会保存这个表"_t);
    }

    // --- Records -------------------------------------------------------------

    void books(const Present<Book>& catalogue) {
        std::map<std::string, int> first_with_number;
        int place = 0;
        for (std::size_t i = 0; i < catalogue.size(); ++i) {
            const Book book = catalogue[i];
            ++place;
            // Built only for a finding: most records have none.
            const auto where = [&] {
                return named(Message("bookdate.txt，第 "_t) << place << " 本图书"_t, "编号"_t, field(book.number));
            };
            book_texts(where, book);
            if (field(book.number).empty()) {
                finding(where() << "，“编号”：是空的，这本书无法查到"_t);
            } else if (const auto [first, added] = first_with_number.emplace(std::string(field(book.number)), place); !added) {
                note(where() << "，“编号”：与第 "_t << first->second
                                    << " 本图书的编号相同（修改图书时可能出现），查询时只会找到第一本"_t);
            }
            stock(where, "总库存"_t, book.total_stock);
            stock(where, "当前库存"_t, book.current_stock);
        }
    }

    void readers(const Present<User>& readers) {
        std::map<std::string, int> first_with_name;
        int place = 0;
        for (std::size_t i = 0; i < readers.size(); ++i) {
            const User reader = readers[i];
            ++place;
            const auto where = [&] {
                return named(Message("userdate.txt，第 "_t) << place << " 位读者"_t, "用户名"_t,
                             field(reader.username));
            };
            text(where, "用户名"_t, reader.username);
            text(where, "姓名"_t, reader.name);
            text(where, "班级"_t, reader.class_name);
            text(where, "学号"_t, reader.student_no);
            if (field(reader.username).empty()) {
                finding(where() << "，“用户名”：是空的，这位读者无法登录"_t);
            } else if (const auto [first, added] = first_with_name.emplace(std::string(field(reader.username)), place); !added) {
                finding(where() << "，“用户名”：与第 "_t << first->second
                                       << " 位读者的用户名相同，这一位无法登录"_t);
            }
            loans(where, reader);
        }
    }

private:
    // A record as the findings name it: its place, and its key when it has one.
    static Message named(const Message& place, FixedText key_name, std::string_view key) {
        if (key.empty()) return place;
        return Message(place) << "（"_t << key_name << " "_t << Message().record(key) << "）"_t;
    }

    void finding(const Message& text) { findings_.push_back({false, text}); }
    void note(const Message& text) { findings_.push_back({true, Message("注意："_t) << text}); }

    // A NUL must end a text field; GBK it should be.  `where` gives the
    // record's place, when there is a finding.
    template <typename Where, std::size_t N>
    void text(const Where& where, FixedText name, const char (&bytes)[N]) {
        if (std::memchr(bytes, '\0', N) == nullptr) {
            finding(where() << "，“"_t << name << "”：没有结束用的 NUL 字节，占满了整个位置"_t);
        }
        if (!console::encoding::is_gbk(field(bytes))) {
            note(where() << "，“"_t << name << "”：含有不是 GBK 编码的字节，显示出来会是乱码"_t);
        }
    }

    template <typename Where>
    void book_texts(const Where& where, const Book& book) {
        text(where, "编号"_t, book.number);
        text(where, "书名"_t, book.title);
        text(where, "作者"_t, book.author);
        text(where, "出版社"_t, book.publisher);
        text(where, "出版日期"_t, book.pub_date);
    }

    template <typename Where>
    void stock(const Where& where, FixedText name, std::int32_t value) {
        if (value < 0) finding(where() << "，“"_t << name << "”：是 "_t << value << "，不能小于 0"_t);
    }

    template <typename Where>
    void loans(const Where& where, const User& reader) {
        if (reader.loan_count < 0 || reader.loan_count > MAX_LOANS) {
            finding(where() << "，“借阅数量”：是 "_t << reader.loan_count << "，应在 0 到 20 之间"_t);
        }
        const int in_use = loans_in_use(reader);
        for (int i = 0; i < MAX_LOANS; ++i) {
            const Book& loan = reader.loans[i];
            const auto entry = [&] { return where() << "的第 "_t << i + 1 << " 条借阅"_t; };
            if (i < in_use) {
                book_texts([&] { return named(entry(), "编号"_t, field(loan.number)); }, loan);
                continue;
            }
            static constexpr char kEmpty[sizeof loan] = {};
            const std::string_view bytes(reinterpret_cast<const char*>(&loan), sizeof loan);
            if (bytes != std::string_view(kEmpty, sizeof kEmpty)) {
                finding(entry() << "：借阅数量只有 "_t << in_use << "，这一条却不是空的"_t);
            }
        }
    }

    std::vector<Finding>& findings_;
};

}  // namespace

std::vector<Finding> check_folder(const FolderState& folder) {
    std::vector<Finding> findings;
    Checker check(findings);
    check.lock(folder.lock);
    // A running program's temporaries are its save at work, not leftovers.
    if (folder.lock != files::Lock::held_elsewhere && folder.lock != files::Lock::held_by_data_tool) {
        check.leftovers(folder.leftovers);
    }

    const auto& [num, bookdate, usernum, userdate] = folder.files;
    check.conf(folder.conf);
    const CheckedTable catalogue{num,          "num.txt",    bookdate,
                               "bookdate.txt", sizeof(Book), capacity_in_force(folder.books, bookdate, sizeof(Book)),
                               files::kDataFiles[1].largest,
                               "本图书"_t};
    const CheckedTable readers{usernum,        "usernum.txt", userdate,
                             "userdate.txt", sizeof(User),  capacity_in_force(folder.readers, userdate, sizeof(User)),
                             files::kDataFiles[3].largest,
                             "位读者"_t};
    check.size(catalogue, check.count(catalogue));
    if (bookdate.state == FileState::read) check.books(Present<Book>(as_loaded(num), bookdate, folder.books));
    check.size(readers, check.count(readers));
    if (userdate.state == FileState::read) {
        check.readers(Present<User>(as_loaded(usernum), userdate, folder.readers));
    }
    return findings;
}

}  // namespace data_tool

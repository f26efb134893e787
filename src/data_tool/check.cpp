#include "data_tool/check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "console/encoding.h"
#include "data_tool/tables.h"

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
    FixedText measure;  // "本图书", "位读者"
};

Message file_name(std::string_view name) { return Message().text(name); }

// The records of a table that its record file holds, the last perhaps in
// part: the slots past its end are already a finding of its size.
template <typename Record>
std::vector<Record> present(std::vector<Record> table, const FileRead& record_file) {
    const std::size_t held = (record_file.bytes.size() + sizeof(Record) - 1) / sizeof(Record);
    if (table.size() > held) table.resize(held);
    return table;
}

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
        if (stored < 0 || stored > static_cast<std::int32_t>(files::kTableCapacity)) {
            finding(file_name(table.count_name) << "：记的数量是 "_t << stored << "，应在 0 到 50 之间"_t);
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
        const std::size_t largest = files::kTableCapacity * table.record_size;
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

    void books(const std::vector<Book>& catalogue) {
        std::map<std::string_view, int> first_with_number;
        int place = 0;
        for (const Book& book : catalogue) {
            ++place;
            const Message where = named(Message("bookdate.txt，第 "_t) << place << " 本图书"_t, "编号"_t,
                                        field(book.number));
            book_texts(where, book);
            if (field(book.number).empty()) {
                finding(Message(where) << "，“编号”：是空的，这本书无法查到"_t);
            } else if (const auto [first, added] = first_with_number.emplace(field(book.number), place); !added) {
                note(Message(where) << "，“编号”：与第 "_t << first->second
                                    << " 本图书的编号相同（修改图书时可能出现），查询时只会找到第一本"_t);
            }
            stock(where, "总库存"_t, book.total_stock);
            stock(where, "当前库存"_t, book.current_stock);
        }
    }

    void readers(const std::vector<User>& readers) {
        std::map<std::string_view, int> first_with_name;
        int place = 0;
        for (const User& reader : readers) {
            ++place;
            const Message where = named(Message("userdate.txt，第 "_t) << place << " 位读者"_t, "用户名"_t,
                                        field(reader.username));
            text(where, "用户名"_t, reader.username);
            text(where, "姓名"_t, reader.name);
            text(where, "班级"_t, reader.class_name);
            text(where, "学号"_t, reader.student_no);
            if (field(reader.username).empty()) {
                finding(Message(where) << "，“用户名”：是空的，这位读者无法登录"_t);
            } else if (const auto [first, added] = first_with_name.emplace(field(reader.username), place); !added) {
                finding(Message(where) << "，“用户名”：与第 "_t << first->second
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

    // A NUL must end a text field; GBK it should be.
    template <std::size_t N>
    void text(const Message& where, FixedText name, const char (&bytes)[N]) {
        if (std::memchr(bytes, '\0', N) == nullptr) {
            finding(Message(where) << "，“"_t << name << "”：没有结束用的 NUL 字节，占满了整个位置"_t);
        }
        if (!console::encoding::is_gbk(field(bytes))) {
            note(Message(where) << "，“"_t << name << "”：含有不是 GBK 编码的字节，显示出来会是乱码"_t);
        }
    }

    void book_texts(const Message& where, const Book& book) {
        text(where, "编号"_t, book.number);
        text(where, "书名"_t, book.title);
        text(where, "作者"_t, book.author);
        text(where, "出版社"_t, book.publisher);
        text(where, "出版日期"_t, book.pub_date);
    }

    void stock(const Message& where, FixedText name, std::int32_t value) {
        if (value < 0) finding(Message(where) << "，“"_t << name << "”：是 "_t << value << "，不能小于 0"_t);
    }

    void loans(const Message& where, const User& reader) {
        if (reader.loan_count < 0 || reader.loan_count > MAX_LOANS) {
            finding(Message(where) << "，“借阅数量”：是 "_t << reader.loan_count << "，应在 0 到 20 之间"_t);
        }
        const int in_use = loans_in_use(reader);
        for (int i = 0; i < MAX_LOANS; ++i) {
            const Book& loan = reader.loans[i];
            const Message entry = Message(where) << "的第 "_t << i + 1 << " 条借阅"_t;
            if (i < in_use) {
                book_texts(named(entry, "编号"_t, field(loan.number)), loan);
                continue;
            }
            const auto* bytes = reinterpret_cast<const unsigned char*>(&loan);
            if (std::any_of(bytes, bytes + sizeof loan, [](unsigned char byte) { return byte != 0; })) {
                finding(Message(entry) << "：借阅数量只有 "_t << in_use << "，这一条却不是空的"_t);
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
    const CheckedTable catalogue{num, "num.txt", bookdate, "bookdate.txt", sizeof(Book), "本图书"_t};
    const CheckedTable readers{usernum, "usernum.txt", userdate, "userdate.txt", sizeof(User), "位读者"_t};
    check.size(catalogue, check.count(catalogue));
    if (bookdate.state == FileState::read) check.books(present(load_books(as_loaded(num), bookdate), bookdate));
    check.size(readers, check.count(readers));
    if (userdate.state == FileState::read) {
        check.readers(present(load_readers(as_loaded(usernum), userdate), userdate));
    }
    return findings;
}

}  // namespace data_tool

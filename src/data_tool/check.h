// Check: what is wrong with a data folder, found by reading its four files
// as the program would, without a lock and without writing anything.
//
// The findings are data (what kind, about what), and report() is the one
// place that words them for the person: grouped by kind, counted, each
// group with one line of advice, a summary first.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "data_tool/columns.h"
#include "data_tool/message.h"
#include "files/files.h"
#include "files/table.h"
#include "settings/settings.h"

namespace data_tool {

// What check looks at, gathered from the folder.
struct FolderState {
    files::Lock lock = files::Lock::absent;  // as probed, nobody kept it
    std::vector<files::Leftover> leftovers;
    // The four data files in the order of files::kDataFiles, each read up
    // to one byte more than its largest size, so that a longer one shows.
    std::array<files::FileRead, files::kDataFiles.size()> files;
    settings::Conf conf;  // library.conf as read
    // The tables' sizes by the settings in force.
    files::TableSize books{settings::max_books.fallback, files::kMostBooks};
    files::TableSize readers{settings::max_readers.fallback, files::kMostReaders};
};

enum class FindingKind {
    // The folder.
    program_running,        // a note: the program holds the lock
    data_tool_running,      // a note: another library-data holds it
    lock_unusable,          // library.lock cannot be opened or locked
    interrupted_save,       // a temporary or commit record of this user's
    foreign_leftover,       // an entry of those names that is not
    setting_leftover,       // a temporary of library.conf
    // The settings.
    conf_unreadable,        // library.conf exists but is no readable regular file
    conf_too_long,          // `value`: the size it may have at most
    setting_malformed,      // `setting`'s line holds `setting_value`
    // A table's files.
    unreadable,             // `file` exists but is no readable regular file
    count_missing,          // `file` (the count) is missing, `other_file` is not
    count_size,             // `value`: its size
    count_out_of_range,     // `value`: the count it holds, `expected`: the capacity
    records_missing,        // `value`: the count that names records
    records_size,           // `value`: its size, `expected`: the right one,
                            // `count`: the count it is measured against
    // Records; `record` from 1, `loan` from 1 for a loan entry.
    text_unended,           // `field` has no NUL
    text_not_gbk,           // a note: `field` holds bytes that are not GBK
    empty_key,
    repeated_book_number,   // a note: `other` is the first with that number
    repeated_username,      // `other` is the first with that username
    stock_below_zero,       // `field`, `value`
    loan_count_out_of_range,  // `value`
    loan_entry_past_count,  // `value`: the loans in use
};

enum class TableKind { catalogue, readers };

struct Finding {
    FindingKind kind = FindingKind::program_running;
    std::string file{};                // the file it is about, by name
    std::optional<TableKind> table{};  // for a record's finding
    int record = 0;
    int loan = 0;
    std::optional<Column> field{};
    std::string key{};                 // the record's key (GBK), when it has one
    std::string loan_key{};            // the number of the loan entry's book
    long long value = 0;
    long long expected = 0;
    long long count = 0;
    long long largest = 0;             // the size of a full table's record file
    int other = 0;
    std::string other_file{};
    const settings::Setting* setting = nullptr;
    std::string setting_value{};       // as written in library.conf
};

// Made by the dialogue in normal use: not a fault.
bool is_note(FindingKind kind);

std::vector<Finding> check_folder(const FolderState& folder);

// The lines to show for `findings`: nothing for a sound folder.
std::vector<Message> report(const std::vector<Finding>& findings);

}  // namespace data_tool

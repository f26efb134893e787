// The command line of library-data:
//
//   library-data export books|readers|loans [--format xlsx|csv] [--encoding utf-8|gbk] [--output FILE] [--open]
//   library-data import books|readers FILE [--encoding auto|utf-8|gbk] [--dry-run]
//   library-data check
//   library-data backups | restore NAME-OR-FOLDER [--dry-run] | backup FOLDER
//   library-data restore --choose | backup --choose   (the Start-menu entries)
//   library-data config [KEY=VALUE ...]
//   library-data --help | --version
//
// and --wait with any of them.  Options may come in any order after the
// command, as "--encoding gbk" or "--encoding=gbk"; "--" ends them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data_tool/export.h"
#include "data_tool/import.h"
#include "data_tool/message.h"

namespace data_tool {

enum class Command { help, version, export_table, import_table, check, config, backups, restore, backup };
enum class Table { books, readers, loans };

struct Options {
    Command command = Command::help;
    Table table = Table::books;
    Format format = Format::csv;         // export: xlsx when asked, or when the output's name ends in .xlsx
    Encoding encoding = Encoding::utf8;  // export, of a CSV
    Source source = Source::detect;      // import
    std::optional<std::string> output;   // export: a file instead of standard output
    std::string file;                    // import; restore: a snapshot or folder; backup: a folder
    // config: the settings to save, by key, in the order given.
    std::vector<std::pair<std::string, std::string>> assignments;
    bool dry_run = false;
    bool open = false;  // open the exported file with the program for CSV files
    bool wait = false;  // wait for a key before ending
    bool choose = false;  // restore, backup: the snapshot or the folder picked at run time
};

struct Parsed {
    std::optional<Options> options;  // empty: wrong usage
    Message error;                   // then what is wrong
    bool wait = false;               // --wait was given, whatever else is wrong
    // An import with --wait and no file: a shortcut opened without a file
    // dropped onto it, whose user needs no usage line but what to do.
    bool nothing_dropped = false;
};

Parsed parse_command_line(const std::vector<std::string>& arguments);

// The text of --help, every command with an example.
Message help_text();

}  // namespace data_tool

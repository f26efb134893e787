/*
 * Turns the arguments of library-data into a Parsed: either complete Options or the message that
 * says what is wrong. A Parser is made for one call. parse() looks first for the options that hold
 * whatever the command is, then parse_arguments reads the command word, sorts the rest into
 * options and positional texts, and hands the latter to positionals. Checks that need the whole
 * line, such as the export format against --encoding, wait until then because options come in any
 * order. A failing step stores its message through fail() and returns false, which each caller
 * passes up.
 */
#include "data_tool/command_line.h"

#include <algorithm>
#include <string_view>

#include "settings/settings.h"

namespace data_tool {
namespace {

// What follows this argument is positional even with a leading dash, so "import books --
// -list.csv" can name a file called "-list.csv".
constexpr std::string_view kEndOfOptions = "--";

// Changes the letters A to Z alone and without the locale, so "GBK" becomes "gbk" while the bytes
// of a Chinese file name in UTF-8, which lie outside that range, stay as they are.
std::string lower(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
}

Message quoted(std::string_view text) { return Message("“"_t).text(text) << "”"_t; }

// Holds a reference to the caller's arguments, so it must not outlive them; parse_command_line
// makes one, uses it and drops it within a single expression. The members carry state from the
// option loop to the final checks, which makes a Parser good for one parse().
class Parser {
public:
    explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    Parsed parse() {
        Parsed parsed;
        // Without a "--" this is the end of the arguments. The searches below compare with it
        // instead of end(), so a "--help" after "--" is left to be a positional text.
        const auto options_end = std::find(arguments_.begin(), arguments_.end(), kEndOfOptions);
        // Looked up before anything is judged, because a window opened by a shortcut should also
        // wait when the usage is wrong; parsed.wait is set on the error path too.
        parsed.wait = std::find(arguments_.begin(), options_end, "--wait") != options_end;
        Options options;
        options.wait = parsed.wait;
        // Help wins over the version and over errors elsewhere on the line: "export nonsense
        // --help" shows the help, since parse_arguments is not reached.
        if (std::find_if(arguments_.begin(), options_end, [](const std::string& argument) {
                return argument == "--help" || argument == "-h";
            }) != options_end) {
            options.command = Command::help;
            parsed.options = options;
            return parsed;
        }
        if (std::find(arguments_.begin(), options_end, "--version") != options_end) {
            options.command = Command::version;
            parsed.options = options;
            return parsed;
        }
        // The options are handed over on success alone. The steps may have set some fields before
        // one of them failed, and those half-filled options are dropped here.
        if (parse_arguments(options)) {
            parsed.options = options;
        } else {
            parsed.error = error_;
            parsed.nothing_dropped = nothing_dropped_;
        }
        return parsed;
    }

private:
    // Returns false so that a check can store its message and end its function in one statement,
    // "return fail(...)".
    bool fail(const Message& error) {
        error_ = error;
        return false;
    }

    bool parse_arguments(Options& options) {
        std::size_t at = 0;
        // The command word may follow --wait.
        while (at < arguments_.size() && arguments_[at] == "--wait") ++at;
        // Reached with no arguments and also with nothing but --wait. The test must come before
        // the read of arguments_[at] below.
        if (at == arguments_.size()) return fail(Message("缺少命令：export、import、check、config、backups、restore 或 backup"_t));
        // Only --wait may stand before the command: in "--dry-run import books" the word
        // "--dry-run" is taken for the command and refused as unknown.
        const std::string& command = arguments_[at++];
        if (command == "export") {
            options.command = Command::export_table;
        } else if (command == "import") {
            options.command = Command::import_table;
        } else if (command == "check") {
            options.command = Command::check;
        } else if (command == "config") {
            options.command = Command::config;
        } else if (command == "backups") {
            options.command = Command::backups;
        } else if (command == "restore") {
            options.command = Command::restore;
        } else if (command == "backup") {
            options.command = Command::backup;
        } else {
            return fail(Message("不认识的命令"_t) << quoted(command) << "：命令是 export、import、check、config、backups、restore 或 backup"_t);
        }

        std::vector<std::string> positional;
        // Set by the first "--", after which dashes have no meaning; a second "--" is then a
        // positional text itself.
        bool options_ended = false;
        for (; at < arguments_.size(); ++at) {
            const std::string& argument = arguments_[at];
            // An empty argument and a lone "-" are positional: the size test lets them through
            // before the first character is looked at.
            if (options_ended || argument.size() < 2 || argument[0] != '-') {
                positional.push_back(argument);
            } else if (argument == kEndOfOptions) {
                // The marker itself is dropped. option() gets `at` by reference and moves it onto
                // a value it takes, so the loop's ++at then goes past both "--encoding" and "gbk".
                options_ended = true;
            } else if (!option(options, argument, at)) {
                return false;
            }
        }
        return positionals(options, positional);
    }

    // One option at `at`, its value perhaps in the next argument.
    bool option(Options& options, const std::string& argument, std::size_t& at) {
        // Both spellings end up alike: "--encoding=gbk" is split here into a name and a value,
        // while "--encoding" has npos, the whole argument as its name and no value yet. Later '='
        // signs stay in the value.
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        std::optional<std::string> value;
        if (equals != std::string::npos) value = argument.substr(equals + 1);
        // Gives `value` its text from the next argument unless '=' already did. "--output=" counts
        // as having a value, an empty one, so an option that cannot use an empty text has to test
        // for it.
        const auto take_value = [&]() -> bool {
            if (value) return true;
            if (at + 1 == arguments_.size()) return fail(Message("选项 "_t).text(name) << " 后面缺少值"_t);
            value = arguments_[++at];
            return true;
        };
        const bool exporting = options.command == Command::export_table;
        const bool importing = options.command == Command::import_table;
        // Checked before take_value in the options with a value, so an option of another command
        // is reported as that and not as lacking its value.
        const auto only_for = [&](bool allowed, FixedText command) {
            if (allowed) return true;
            return fail(Message("选项 "_t).text(name) << " 只能用于 "_t << command);
        };

        // The flags match only without a value. "--wait=yes" falls through these tests to the
        // message further down that the option takes none.
        if (name == "--wait" && !value) return true;
        // The flag is set before the command is checked, which does no harm: on a refusal the
        // options are not handed out.
        if (name == "--dry-run" && !value) {
            options.dry_run = true;
            return only_for(importing || options.command == Command::restore, "import 和 restore"_t);
        }
        if (name == "--choose" && !value) {
            options.choose = true;
            return only_for(options.command == Command::restore || options.command == Command::backup,
                            "restore 和 backup"_t);
        }
        if (name == "--open" && !value) {
            options.open = true;
            return only_for(exporting, "export"_t);
        }
        if (name == "--output") {
            if (!only_for(exporting, "export"_t) || !take_value()) return false;
            // take_value accepts an empty text, from "--output=" or from an empty argument, so it
            // is turned away here.
            if (value->empty()) return fail(Message("选项 --output 后面缺少文件名"_t));
            options.output = *value;
            return true;
        }
        if (name == "--encoding") {
            if (!only_for(exporting || importing, "export 和 import"_t) || !take_value()) return false;
            // Remembers that the option was given at all, since utf-8 is also the default and
            // could not be told from silence later. The format may still change with a later
            // --output.
            encoding_given_ = true;
            return encoding(options, lower(*value));
        }
        if (name == "--format") {
            if (!only_for(exporting, "export"_t) || !take_value()) return false;
            const std::string format = lower(*value);
            if (format != "xlsx" && format != "csv") {
                return fail(Message("--format 的值"_t) << quoted(*value) << "不对：可用 xlsx 或 csv"_t);
            }
            // Kept apart from options.format so that positionals can tell a format that was asked
            // for from the default.
            format_ = format == "xlsx" ? Format::xlsx : Format::csv;
            return true;
        }
        // These names get here only with a value attached, as in "--open=yes"; without one they
        // have returned above.
        if (name == "--wait" || name == "--dry-run" || name == "--open" || name == "--choose") {
            return fail(Message("选项 "_t).text(name) << " 不带值"_t);
        }
        return fail(Message("不认识的选项"_t) << quoted(argument));
    }

    // Fills options.encoding for an export and options.source for an import. "auto" is accepted
    // for an import alone, as only there are bytes to judge. `value` arrives in lower case, so
    // "GBK" works and a refused "Big5" is quoted as "big5".
    bool encoding(Options& options, const std::string& value) {
        const bool utf8 = value == "utf-8" || value == "utf8";
        if (options.command == Command::export_table) {
            if (utf8 || value == "gbk") {
                options.encoding = utf8 ? Encoding::utf8 : Encoding::gbk;
                return true;
            }
            return fail(Message("--encoding 的值"_t) << quoted(value) << "不对：导出可用 utf-8 或 gbk"_t);
        }
        if (utf8 || value == "gbk" || value == "auto") {
            options.source = utf8 ? Source::utf8 : value == "gbk" ? Source::gbk : Source::detect;
            return true;
        }
        return fail(Message("--encoding 的值"_t) << quoted(value) << "不对：导入可用 auto、utf-8 或 gbk"_t);
    }

    // "key=value": a setting's key, and a value checked when it is saved.
    bool assignments(Options& options, const std::vector<std::string>& positional) {
        // "max_books=2000" gives the key "max_books" and the value "2000". Keys are compared
        // exactly, case included. A key given twice stays in the list twice, in order.
        for (const std::string& argument : positional) {
            const std::size_t equals = argument.find('=');
            const std::string key = argument.substr(0, equals);
            const bool known = std::any_of(settings::all_settings.begin(), settings::all_settings.end(),
                                           [&](const settings::Setting& setting) { return setting.key == key; });
            // The npos test also guards the line that stores the pair: npos + 1 wraps to 0 and
            // would make the whole argument its own value.
            if (equals == std::string::npos || !known) {
                return fail(Message("不认识的设置"_t) << quoted(argument)
                                                    << "：可以设置的是 max_books=数量、max_readers=数量 和 keep_backups=天数"_t);
            }
            options.assignments.emplace_back(key, argument.substr(equals + 1));
        }
        return true;
    }

    // Checks the number and meaning of the positional texts once all options are known. config
    // takes any number of assignments, check and backups none, restore and backup one unless
    // --choose is given, export one and import two.
    bool positionals(Options& options, const std::vector<std::string>& positional) {
        if (options.command == Command::config) return assignments(options, positional);
        if (options.command == Command::check || options.command == Command::backups) {
            if (!positional.empty()) return fail(Message("多余的参数"_t) << quoted(positional[0]));
            return true;
        }
        if (options.command == Command::restore || options.command == Command::backup) {
            const bool restoring = options.command == Command::restore;
            // With --choose the snapshot or folder is picked while the command runs, so naming one
            // as well is refused.
            if (options.choose) {
                if (!positional.empty()) return fail(Message("多余的参数"_t) << quoted(positional[0]));
                return true;
            }
            if (positional.empty() || positional[0].empty()) {
                return fail(restoring ? Message("缺少要恢复的备份：备份的名字（见 library-data backups）或一个文件夹"_t)
                                      : Message("缺少要写入备份的文件夹（比如U盘）"_t));
            }
            if (positional.size() > 1) return fail(Message("多余的参数"_t) << quoted(positional[1]));
            options.file = positional[0];
            return true;
        }
        const bool exporting = options.command == Command::export_table;
        if (positional.empty()) {
            return fail(exporting ? Message("缺少要导出的内容：books、readers 或 loans"_t)
                                  : Message("缺少要导入的内容：books 或 readers"_t));
        }
        const std::string& table = positional[0];
        if (table == "books") {
            options.table = Table::books;
        } else if (table == "readers") {
            options.table = Table::readers;
        } else if (table == "loans" && exporting) {
            options.table = Table::loans;
        } else if (table == "loans") {
            return fail(Message("借阅记录不能导入：借书和还书请在图书管理程序中办理；能导入的是 books 或 readers"_t));
        } else {
            return fail(Message("不认识的"_t) << quoted(table) << "："_t
                                            << (exporting ? "能导出的是 books、readers 或 loans"_t
                                                          : "能导入的是 books 或 readers"_t));
        }
        // An export needs its table, an import its table and a file. Since the table is known to
        // be there, too few texts can only mean an import without its file.
        const std::size_t wanted = exporting ? 1 : 2;
        if (positional.size() < wanted) {
            // Set before failing so that parse() can pass it on with the error; without --wait it
            // stays false and the case is an ordinary usage error.
            nothing_dropped_ = options.wait;
            return fail(Message("缺少要导入的文件（在 Windows 上，可以把 CSV 文件拖到“导入”快捷方式上）"_t));
        }
        if (positional.size() > wanted) return fail(Message("多余的参数"_t) << quoted(positional[wanted]));
        if (!exporting) options.file = positional[1];
        if (options.open && !options.output) return fail(Message("选项 --open 要和 --output 一起用"_t));
        if (exporting) {
            // An explicit --format wins over the name: "--format csv --output a.xlsx" writes a
            // CSV, while "a.XLSX" alone gives a workbook. With neither, the result is a CSV.
            options.format = format_.value_or(options.output && lower(*options.output).ends_with(".xlsx")
                                                  ? Format::xlsx
                                                  : Format::csv);
            // Refuses even "--encoding utf-8" for a workbook, whether the format came from
            // --format or from the name of the output.
            if (options.format == Format::xlsx && encoding_given_) {
                return fail(Message("选项 --encoding 只用于 CSV：工作簿（xlsx）总是用 Unicode 保存文字"_t));
            }
        }
        return true;
    }

    const std::vector<std::string>& arguments_;
    Message error_;
    std::optional<Format> format_;  // as --format gave it
    bool encoding_given_ = false;
    bool nothing_dropped_ = false;
};

}  // namespace

Parsed parse_command_line(const std::vector<std::string>& arguments) { return Parser(arguments).parse(); }

Message help_text() {
    // Adjacent literals join into one, so the single _t at the end covers the whole text. The
    // ranges and defaults of the settings and the lists of columns are written out by hand here; a
    // change to the settings or to kBookColumns and kReaderColumns has to be repeated in it.
    return Message(
        "用法：\n"
        "  library-data export books|readers|loans [--format xlsx|csv] [--encoding utf-8|gbk] [--output 文件] [--open]\n"
        "  library-data import books|readers 文件 [--encoding auto|utf-8|gbk] [--dry-run]\n"
        "  library-data check\n"
        "  library-data backups\n"
        "  library-data restore 备份名或文件夹 [--dry-run] | restore --choose\n"
        "  library-data backup 文件夹 | backup --choose\n"
        "  library-data config [max_books=数量] [max_readers=数量] [keep_backups=天数]\n"
        "  library-data --help | --version\n"
        "\n"
        "在当前文件夹（图书管理程序的数据文件夹）中工作。运行前请先退出图书管理程序。\n"
        "\n"
        "命令：\n"
        "  export books    导出图书清单：编号,书名,作者,出版社,出版日期,价格,总库存,当前库存\n"
        "  export readers  导出读者名单：用户名,姓名,班级,学号,借阅数量\n"
        "  export loans    导出借阅记录：每条借阅一行，读者和所借的书\n"
        "  import books    从 CSV 文件添加图书（必需的列：编号、书名）\n"
        "  import readers  从 CSV 文件添加读者（必需的列：用户名）\n"
        "  check           检查数据文件是否完好，把发现的问题写出来\n"
        "  backups         列出 备份 文件夹里的备份，最新的在前，每个备份有多少图书、读者和借阅\n"
        "  restore         恢复一个备份（备份名，或存着四个数据文件的文件夹）；恢复前的数据先另存一个备份\n"
        "  backup          把现在的数据备份到一个文件夹（比如U盘）里，并读回来核对\n"
        "  config          列出现在的设置和它们的来源；带上 名称=值 时修改 library.conf：\n"
        "                    max_books     最多能有多少本图书（50 到 100000，默认 50）\n"
        "                    max_readers   最多能有多少位读者（50 到 10000，默认 50）\n"
        "                    keep_backups  备份保留多少天（0 到 365，默认 30）\n"
        "                  改动在图书管理程序下次启动时生效；容量不能低于现有的数量\n"
        "\n"
        "选项：\n"
        "  --format xlsx|csv          导出的格式：xlsx 是 Excel 和 WPS 的工作簿，文字照原样保留（例如 0012）；\n"
        "                             默认是 csv，--output 的文件名以 .xlsx 结尾时是 xlsx\n"
        "  --encoding utf-8|gbk       CSV 的编码（默认 utf-8，带字节顺序标记，Excel 和 WPS 能直接打开）\n"
        "  --encoding auto|utf-8|gbk  导入文件的编码（默认 auto：是有效的 UTF-8 就按 UTF-8，否则按 GB18030，\n"
        "                             其中包括 GBK）\n"
        "  --output 文件              导出到文件，而不是标准输出\n"
        "  --open                     导出后用系统中打开这种文件的程序打开它（Windows）\n"
        "  --dry-run                  只检查要导入的文件或要恢复的备份，什么也不写\n"
        "  --choose                   restore：列出备份，输入编号再按 Y 确认；backup：在窗口里选文件夹（Windows）\n"
        "  --wait                     结束前等待按一个键（用于 Windows 快捷方式）\n"
        "\n"
        "例子：\n"
        "  library-data export books --output 图书.xlsx\n"
        "  library-data export books --output 图书.csv\n"
        "  library-data export loans --encoding gbk > 借阅.csv\n"
        "  library-data import readers 名单.csv --dry-run\n"
        "  library-data import books 图书清单.csv\n"
        "  library-data check\n"
        "  library-data restore 2026-12-24 --dry-run\n"
        "  library-data backup /media/U盘\n"
        "  library-data config max_books=2000 max_readers=1500\n"
        "\n"
        "退出状态：0 完成（check：文件完好），1 拒绝或发现问题（什么也没改），2 用法错误。"_t);
}

}  // namespace data_tool

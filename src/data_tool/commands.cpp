/*
 * Carries out a parsed command: run_command picks a run_ function, which tells the user what
 * happened and returns an Ending with the exit code. Exports, backups and dry runs go through
 * read_shared, which takes a shared lock and sees the files as a finished save would leave them.
 * Imports and restores go through read_exclusive, which takes the full lock and finishes an
 * interrupted save first. They then take a snapshot and replace their files through one
 * files::Save. Helpers that return false or nothing have already told the reason, so callers just
 * return kRefused.
 */
#include "data_tool/commands.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/encoding.h"
#include "data_tool/check.h"
#include "data_tool/say.h"
#include "data_tool/system.h"
#include "data_tool/tables.h"
#include "files/files.h"
#include "settings/settings.h"
#include "snapshots/snapshots.h"

namespace data_tool {
namespace {

// The exit codes that --help promises to scripts: 0 done, 1 refused or faults found, 2 wrong
// usage. Changing one means changing that text too.
constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kWrongUsage = 2;

// A book list or roster is a few kilobytes; anything past this is not one.
constexpr std::size_t kLargestImport = std::size_t{8} << 20U;

// A table's two files, by their place in files::kDataFiles.
struct TablePlaces {
    // The count file holds the number of records and the records file the records themselves; the
    // two are read and saved together.
    std::size_t count;
    std::size_t records;
};
// The indexes are tied to the order of files::kDataFiles, which the assertion below pins by name:
// reordering that array stops the build instead of mixing up the tables.
constexpr TablePlaces kCatalogueFiles{0, 1};
constexpr TablePlaces kReaderFiles{2, 3};
static_assert(files::kDataFiles[0].name == "num.txt" && files::kDataFiles[1].name == "bookdate.txt" &&
              files::kDataFiles[2].name == "usernum.txt" && files::kDataFiles[3].name == "userdate.txt");

using DataFiles = std::array<files::FileRead, files::kDataFiles.size()>;

Message user_path(std::string_view path) { return Message().text(system::path_text(path)); }

// Returns a reference to a local static, which is built on the first call and lives until the
// program ends, so callers may keep using it.
const Message& nothing_imported() {
    static const Message text("没有导入任何内容，数据文件保持原样。"_t);
    return text;
}

// --- The data folder ---------------------------------------------------------

// False, having said why, when the lock keeps `doing` out.
bool lock_allows(files::Lock lock, FixedText doing) {
    // `doing` is a bare verb such as 导出, because each refusal puts it in the middle or at the end
    // of its own sentence.
    if (lock == files::Lock::held_elsewhere) {
        tell(Message("图书管理程序正在使用这个文件夹。请先退出图书管理程序，再"_t) << doing << "。"_t);
        return false;
    }
    if (lock == files::Lock::held_by_data_tool) {
        tell(Message("另一个 library-data 正在使用这个文件夹。请等它结束，再"_t) << doing << "。"_t);
        return false;
    }
    if (lock == files::Lock::failed) {
        tell(Message("无法打开或锁定 library.lock（它可能是文件夹、链接，或没有权限），"
                     "不能确定图书管理程序是否在运行，所以没有"_t)
             << doing << "。"_t);
        return false;
    }
    // A lock state not refused above lets the command go on.
    return true;
}

// `in_memory` chooses the wording for a finished save: read_shared passes true because the folder
// itself was left alone, read_exclusive false because recover() has worked on the files.
void tell_recovery(const files::Recovery& recovery, bool in_memory) {
    if (recovery.finished) {
        tell(in_memory ? Message("注意：上次保存被中断过；这里用的是那次保存完成后的数据，"
                                 "下次启动图书管理程序时会把它完成。"_t)
                       : Message("注意：已完成上次被中断的保存。"_t));
    }
    if (recovery.mismatched) {
        tell(Message("注意：上次被中断的保存所记的文件与文件夹里的对不上（可能被别的程序改过），"
                     "对不上的文件保持原样。"_t));
    }
    // Caps the lines, so a folder full of such files does not flood the screen. If the cap were 5
    // and 8 were found, five would be named and a last line would speak of the other 3.
    const std::size_t named = std::min(recovery.foreign.size(), files::kForeignNamed);
    for (std::size_t i = 0; i < named; ++i) {
        tell(Message("注意："_t) << file_name(recovery.foreign[i])
                                 << " 看起来是保存用的文件，但不属于当前用户（或别人也能修改它），没有动它。"_t);
    }
    // The subtraction cannot wrap below zero, since this branch needs size() to be greater than
    // `named`.
    if (recovery.foreign.size() > named) {
        tell(Message("注意：还有 "_t) << recovery.foreign.size() - named << " 个不属于本程序的文件，没有动它们。"_t);
    }
}

// False, having said why, when a file the command reads exists but cannot
// be read.
bool readable(const DataFiles& data, TablePlaces table, FixedText doing) {
    // Looks at the two files of one table, so a broken reader file does not stop an export of
    // books. A missing file passes, as a new folder has none; just `unreadable` is refused, and
    // the first such file ends the check.
    for (const std::size_t index : {table.count, table.records}) {
        if (data[index].state != files::FileState::unreadable) continue;
        tell(file_name(files::kDataFiles[index].name)
             << " 存在，但不是可以读取的普通文件（可能是链接、文件夹，或没有读取权限），所以没有"_t << doing << "。"_t);
        return false;
    }
    return true;
}

// The folder's files as they will be once any interrupted save is
// finished, read under a shared lock that writes nothing.
std::optional<DataFiles> read_shared(FixedText doing, const files::WantedFiles& wanted = files::kAllDataFiles) {
    // The lock is not released on return, so the folder stays guarded while the caller works. An
    // empty result means the lock was refused; the state of each file is left for the caller to
    // check with readable().
    if (!lock_allows(files::lock_data_directory_shared(), doing)) return std::nullopt;
    files::RecoveredFiles recovered = files::read_as_recovered(wanted);
    tell_recovery(recovered.recovery, true);
    // A member of a local is not moved by a plain return, so without std::move the array with all
    // its bytes would be copied.
    return std::move(recovered.files);
}

// --- Export ------------------------------------------------------------------------

void warn(const BadText& bad) {
    // Places the text for the user by record, as in "第 3 位读者…的第 2 条借阅". The loan is tested first
    // because such a text sits inside a reader's record; loan 0 means the text belongs to the
    // reader or the book itself.
    Message text = Message("警告："_t);
    if (bad.loan > 0) {
        text << "第 "_t << bad.record << " 位读者（用户名 "_t << Message().record(bad.key) << "）的第 "_t << bad.loan
             << " 条借阅（编号 "_t << Message().record(bad.loan_key) << "）"_t;
    } else if (bad.reader) {
        text << "第 "_t << bad.record << " 位读者（用户名 "_t << Message().record(bad.key) << "）"_t;
    } else {
        text << "第 "_t << bad.record << " 本图书（编号 "_t << Message().record(bad.key) << "）"_t;
    }
    // The three escaped bytes are U+FFFD, the replacement character, in UTF-8. They end the
    // literal, so no following character can be read as part of an escape.
    text << "的“"_t << heading(bad.column) << "”含有不是 GBK 编码的字节，导出时写成了 \xEF\xBF\xBD"_t;
    tell(text);
}

// A CSV shown on a terminal: as text for its character set, each line on
// a line, control characters as '?'.
std::string csv_for_terminal(std::string_view bytes, Encoding encoding) {
    std::string utf8;
    if (encoding == Encoding::utf8) {
        // The byte order mark is meant for programs that open the file, so it is cut off before
        // the text is shown.
        if (bytes.starts_with(console::encoding::kByteOrderMark)) {
            bytes.remove_prefix(console::encoding::kByteOrderMark.size());
        }
        utf8 = std::string(bytes);
    } else {
        utf8 = console::encoding::gbk_to_utf8(bytes).utf8;
    }
    std::string shown;
    std::size_t start = 0;
    while (start < utf8.size()) {
        // Splits at CR LF, the line ends of the CSV. A lone line feed inside a field is not a
        // split; it stays in the piece given to shown_safely, so one row cannot pass for two.
        std::size_t end = utf8.find("\r\n", start);
        if (end == std::string::npos) end = utf8.size();
        shown += shown_safely(std::string_view(utf8).substr(start, end - start));
        shown.push_back('\n');
        // Steps over the CR LF. After a last line without one, `end` is size() and `start` goes
        // past it, which ends the loop: for "a\r\nb" the starts are 0, 3 and 6, with a size of 4.
        start = end + 2;
    }
    return for_terminal(shown);
}

// Sends the finished bytes to standard output or to the file of --output. `done` is the first half
// of a sentence, such as "已导出 5 本图书", and is told only after a file was written; a successful
// export to standard output adds no message.
Ending write_export(const Options& options, const Exported& exported, const Message& done) {
    if (!exported.made) {
        tell(Message("无法生成工作簿（临时文件夹可能不能写，或磁盘已满），什么也没有写。"_t));
        return {kRefused};
    }
    if (!options.output) {
        // Binary workbook bytes would garble a terminal. This counts as wrong usage and not as a
        // failure, because naming an output or redirecting cures it.
        if (options.format == Format::xlsx && system::output_is_terminal()) {
            tell(Message("工作簿不能显示在终端上：请用 --output 文件名.xlsx，或把输出重定向到文件。"_t));
            return {kWrongUsage};
        }
        // A redirected output gets the bytes unchanged, byte order mark and encoding included;
        // only a terminal gets the readable form.
        const bool written = system::output_is_terminal()
                                 ? system::write_output(csv_for_terminal(exported.bytes, options.encoding))
                                 : system::write_output(exported.bytes);
        if (!written) {
            tell(Message("写入标准输出时出错，导出不完整。"_t));
            return {kRefused};
        }
        return {kDone};
    }
    const std::string& path = *options.output;
    // The outcomes other than `written` return here, so the lines after the switch can rely on the
    // file being in place.
    switch (files::write_output(path, exported.bytes)) {
    case files::Output::written:
        break;
    case files::Output::own_name:
        tell(Message("不能导出到 "_t) << user_path(path) << "：那是图书管理程序自己的文件。"_t);
        return {kRefused};
    case files::Output::not_a_file:
        tell(Message("不能导出到 "_t) << user_path(path) << "：那里是链接、文件夹或设备，不是普通文件，没有动它。"_t);
        return {kRefused};
    case files::Output::not_writable:
        tell(Message("无法创建或写入 "_t) << user_path(path) << "（文件夹不存在，或没有权限）。"_t);
        return {kRefused};
    case files::Output::in_use:
        tell(Message("无法写入 "_t) << user_path(path)
                                    << "：它正被别的程序（比如 Excel 或 WPS）打开着。请先关闭它，再导出一次。"_t);
        return {kRefused};
    case files::Output::write_failed:
        tell(Message("写入 "_t) << user_path(path) << " 时出错（磁盘可能已满），没有导出；原有的文件保持原样。"_t);
        return {kRefused};
    }
    tell(Message(done) << "，写入了 "_t << user_path(path) << "。"_t);
    if (!options.open) return {kDone};
    // The full path is worked out before the attempt to open, because the remaining outcomes tell
    // the user where to find the file.
    const Message where = user_path(system::full_path(path));
    switch (system::open_with_program(path)) {
    case system::Opened::opened:
        // The second value of the Ending is set just in this case, when a program has taken over
        // the file.
        return {kDone, true};
    case system::Opened::no_program:
        tell(Message(options.format == Format::xlsx ? "没有找到用来打开工作簿的程序（比如 Excel 或 WPS）。文件在："_t
                                                    : "没有找到用来打开 CSV 文件的程序（比如 Excel 或 WPS）。文件在："_t)
             << where);
        break;
    case system::Opened::failed:
        tell(Message("无法打开这个文件，请自己打开它。文件在："_t) << where);
        break;
    case system::Opened::unsupported:
        tell(Message("文件在："_t) << where);
        break;
    }
    // Not being able to open the file is told but leaves the exit code at 0, since the export
    // itself succeeded.
    return {kDone};
}

Ending run_export(const Options& options) {
    // Loans are kept inside the reader records, so an export of loans reads the reader files and
    // not the catalogue.
    const TablePlaces table = options.table == Table::books ? kCatalogueFiles : kReaderFiles;
    // Starts with all files unwanted and then marks the two of this table, so the others are not
    // asked for.
    files::WantedFiles wanted{};
    wanted[table.count] = wanted[table.records] = true;
    const std::optional<DataFiles> data = read_shared("导出"_t, wanted);
    if (!data) return {kRefused};
    if (!readable(*data, table, "导出"_t)) return {kRefused};
    const files::FileRead& count = (*data)[table.count];
    const files::FileRead& records = (*data)[table.records];

    Exported exported;
    Message done;
    const Form form{options.format, options.encoding};
    if (options.table == Table::books) {
        const std::vector<Book> books = load_books(count, records);
        exported = export_books(books, form);
        done << "已导出 "_t << books.size() << " 本图书"_t;
    } else {
        const std::vector<User> readers = load_readers(count, records);
        if (options.table == Table::readers) {
            exported = export_readers(readers, form);
            done << "已导出 "_t << readers.size() << " 位读者"_t;
        } else {
            exported = export_loans(readers, form);
            // A reader may have no loan or several, so the number told is the sum over the readers
            // and not the number of readers.
            int loans = 0;
            for (const User& reader : readers) loans += loans_in_use(reader);
            done << "已导出 "_t << loans << " 条借阅记录"_t;
        }
    }
    // The warnings come before the write, so they are given even when the write then fails. They
    // do not change the exit code.
    for (const BadText& bad : exported.bad_text) warn(bad);
    return write_export(options, exported, done);
}

// --- Snapshots -------------------------------------------------------------------

Message snapshot_name(std::string_view name) { return Message().text(snapshots::kFolder).text("/").text(name); }

void tell_foreign(const std::vector<std::string>& foreign) {
    for (const std::string& name : foreign) {
        tell(Message("注意："_t).text(name) << " 不是本程序自己的备份（不是当前用户的文件夹，或里面有别的东西），没有读它，也没有动它。"_t);
    }
}

// Takes the snapshot before a write; false, having said why with `failed`
// first, when it could not be written.
bool snapshot_before(snapshots::Event event, FixedText failed, std::string* name = nullptr) {
    // The outcome carries more than success: foreign entries are told whether or not the snapshot
    // worked, and the name is passed on even if empty, which the caller has to test.
    const snapshots::Outcome outcome = snapshots::take_before(event);
    tell_foreign(outcome.foreign);
    if (name != nullptr) *name = outcome.name;
    switch (outcome.failure) {
    case snapshots::Failure::none:
        return true;
    case snapshots::Failure::data_unreadable:
        // `failed` opens each of these sentences and ends in a colon; it lets an import say that
        // the snapshot is missing and a restore say that it therefore stopped.
        tell(Message(failed) << "有数据文件不是可以读取的普通文件。"_t);
        break;
    case snapshots::Failure::folder_refused:
        tell(Message(failed) << "备份 不是本程序自己的文件夹（可能是链接，或属于别的用户）。"_t);
        break;
    case snapshots::Failure::cannot_write:
        tell(Message(failed) << "无法在 备份 文件夹里写入（磁盘可能已满，或没有权限）。"_t);
        break;
    }
    return false;
}

// What a folder's files hold, counted as export reads them.
struct Counts {
    std::size_t books = 0;
    std::size_t readers = 0;
    long loans = 0;
};

// A template so that the folder's DataFiles and a snapshot's Files can both be counted; it needs
// only indexing in the order of files::kDataFiles. The numbers come from loading the records, not
// from trusting the count file alone.
template <typename Files>
Counts count(const Files& data) {
    Counts counts;
    counts.books = load_books(data[kCatalogueFiles.count], data[kCatalogueFiles.records]).size();
    const std::vector<User> readers = load_readers(data[kReaderFiles.count], data[kReaderFiles.records]);
    counts.readers = readers.size();
    for (const User& reader : readers) counts.loans += loans_in_use(reader);
    return counts;
}

Message counts_text(const Counts& counts) {
    return Message("图书 "_t) << counts.books << "，读者 "_t << counts.readers << "，借阅 "_t << counts.loans;
}

// Gives before and after for each kind, for example "图书 12 → 15，读者 8 → 8，借阅 3 → 5". The order of
// the arguments decides the direction of the arrows.
Message changes_text(const Counts& from, const Counts& to) {
    return Message("图书 "_t) << from.books << " → "_t << to.books << "，读者 "_t << from.readers << " → "_t
                              << to.readers << "，借阅 "_t << from.loans << " → "_t << to.loans;
}

// --- Import ------------------------------------------------------------------------

// The person's file, or nothing when it cannot be read (having said so).
std::optional<std::string> import_file(const std::string& path) {
    // The limit is 8 << 20, or 8388608 bytes. The message for too_large says 8 MB in words, so the
    // two have to change together.
    system::UserFile file = system::read_user_file(path, kLargestImport);
    switch (file.state) {
    case system::Read::ok:
        return std::move(file.bytes);
    case system::Read::missing:
        tell(Message("找不到文件 "_t) << user_path(path) << "。"_t);
        break;
    case system::Read::not_a_file:
        tell(Message(user_path(path)) << " 是文件夹，不是文件。"_t);
        break;
    case system::Read::unreadable:
        tell(Message("无法读取 "_t) << user_path(path) << "（没有权限，或读取时出错）。"_t);
        break;
    case system::Read::in_use:
        tell(Message("无法读取 "_t) << user_path(path) << "：它正被别的程序独占打开着，请先关闭它。"_t);
        break;
    case system::Read::too_large:
        tell(Message(user_path(path)) << " 太大（超过 8 MB），不像是图书清单或读者名单。"_t);
        break;
    }
    // The failures all arrive here and get this second line after their own reason; the successful
    // read has returned above.
    tell(nothing_imported());
    return std::nullopt;
}

// The folder's files for a real import: the lock taken as the program
// takes it, an interrupted save finished or discarded as at its start.
std::optional<DataFiles> read_exclusive(FixedText doing) {
    // The lock must come before recover(), which may change files that another running program is
    // using. It stays held when the function returns, so the data read here is still current when
    // it is saved.
    if (!lock_allows(files::lock_data_directory(files::Holder::data_tool), doing)) return std::nullopt;
    const files::Recovery recovery = files::recover();
    tell_recovery(recovery, false);
    // With renames still outstanding, the folder may hold files from both before and after the
    // interrupted save. Reading and saving on top of that could mix them, so the command stops.
    if (recovery.unfinished) {
        tell(Message("上次被中断的保存现在还无法完成（有文件无法改名），所以没有"_t)
             << doing << "。请稍后再试，或先启动一次图书管理程序。"_t);
        return std::nullopt;
    }
    DataFiles data;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Each file is read up to its own limit, and its state is kept beside its bytes; an
        // unreadable file is not refused here but by the caller.
        data[i] = files::read_file(files::kDataFiles[i].name, files::kDataFiles[i].largest);
    }
    return data;
}

// One file of a save written; false, having said why, when it failed (the
// save then changes nothing).
bool write_into(files::Save& save, std::string_view name, std::string_view bytes) {
    // Hands one file to the save without making it final: the folder's files change at commit(),
    // which the caller runs after the last one.
    const files::WriteOutcome written = save.write(name, bytes);
    switch (written.result) {
    case files::Written::ok:
        return true;
    case files::Written::cannot_open:
        tell(Message("无法写入 "_t) << file_name(name)
                                    << "：它不是当前用户可以写的普通文件，或者无法在文件夹里创建临时文件。"_t);
        return false;
    case files::Written::write_failed:
        tell(Message("写入 "_t) << file_name(name) << " 时出错（磁盘可能已满）。"_t);
        return false;
    }
    // Reached only if the result were none of the values named in the switch.
    return false;
}

// The table with its new records saved as one; false, having said why,
// when the save failed.
template <typename Record>
bool save_table(TablePlaces table, const std::vector<Record>& records) {
    files::Save save;
    // The whole table is written anew, both files from the same vector: with 43 records the count
    // file says 43. Putting them in one save keeps the count and the records in step.
    for (const std::size_t index : {table.records, table.count}) {
        const std::string_view name = files::kDataFiles[index].name;
        const std::string bytes = index == table.records ? record_file(records) : count_file(records.size());
        // A failed write ends the loop but not the function. commit() is still called, and its
        // answer decides the last message.
        if (!write_into(save, name, bytes)) break;
    }
    switch (save.commit()) {
    case files::Committed::saved:
        return true;
    case files::Committed::nothing_changed:
        tell(Message("保存失败。"_t) << nothing_imported());
        return false;
    case files::Committed::unfinished:
        // Does not say that nothing was imported, because part of the save is done and the rest
        // follows at a later start. The command still ends as refused.
        tell(Message("保存没有全部完成：有文件无法改名。下次启动图书管理程序或 library-data 时会自动把这次保存完成。"_t));
        return false;
    }
    return false;
}

// The common end of both imports, given a plan that has been worked out but not applied. It goes
// from refusal through the empty file and the dry run to the write, so nothing is touched before
// the plan is accepted. `existing` is a copy of its own, to which the new records are added.
// `name` and `measure` fit the messages to books or readers.
template <typename Record>
Ending finish_import(const Options& options, const ImportPlan<Record>& plan, TablePlaces table,
                     std::vector<Record> existing, FixedText name, FixedText measure) {
    for (const Problem& problem : plan.problems) tell(problem.text);
    if (!plan.accepted()) {
        // When the file as a whole was refused its rows were not looked at, so a number of faulty
        // rows would mislead.
        if (plan.file_refused) {
            tell(Message("文件有误，没有检查其中的数据行。"_t) << nothing_imported());
        } else {
            tell(Message("共有 "_t) << plan.rows_with_problems << " 行有问题。"_t << nothing_imported());
        }
        return {kRefused};
    }
    // A file with just its heading row is no error. It is caught before the dry run and the write,
    // so neither reports zero records and no snapshot is taken for nothing.
    if (plan.added.empty()) {
        tell(Message("文件里只有表头，没有要导入的"_t) << name << "。"_t);
        return {kDone};
    }
    if (options.dry_run) {
        tell(Message("检查通过：可以导入 "_t) << plan.added.size() << " "_t << measure << name
                                              << "（这是试运行，什么也没有写入）。"_t);
        return {kDone};
    }
    // The old records stay in front in their order and the new ones follow. The full vector is
    // what save_table writes, so leaving the old ones out would delete them.
    existing.insert(existing.end(), plan.added.begin(), plan.added.end());
    // The snapshot to go back to; an import is not refused for the want of it.
    (void)snapshot_before(snapshots::Event::before_import, "导入前的备份没有写成："_t);
    if (!save_table(table, existing)) return {kRefused};
    // With 40 books before and 3 added this reads "已导入 3 本图书，图书现在共有 43 本。"
    tell(Message("已导入 "_t) << plan.added.size() << " "_t << measure << name << "，"_t << name << "现在共有 "_t
                             << existing.size() << " "_t << measure << "。"_t);
    return {kDone};
}

Ending run_import(const Options& options) {
    // Read before the folder is locked, so a wrong path is reported without disturbing the data or
    // waiting on another program.
    const std::optional<std::string> file = import_file(options.file);
    if (!file) return {kRefused};
    // A dry run uses the shared lock and leaves the folder as it is. A real import needs the other
    // lock from this read up to the save, or the records could change between the plan and the
    // write.
    const std::optional<DataFiles> data = options.dry_run ? read_shared("导入"_t) : read_exclusive("导入"_t);
    if (!data) return {kRefused};
    const TablePlaces table = options.table == Table::books ? kCatalogueFiles : kReaderFiles;
    if (!readable(*data, table, "导入"_t)) return {kRefused};
    const files::FileRead& count = (*data)[table.count];
    const files::FileRead& records = (*data)[table.records];
    if (options.table == Table::books) {
        std::vector<Book> books = load_books(count, records);
        // The room for the import comes from the configured size together with the records file,
        // since a table already larger than its setting is kept whole.
        const std::size_t capacity = capacity_in_force(book_table_size(), records, sizeof(Book));
        // The plan is made from the loaded records before they are moved into finish_import; the
        // other way round it would be checked against an emptied table.
        const ImportPlan<Book> plan = plan_book_import(*file, options.source, books, capacity);
        return finish_import(options, plan, table, std::move(books), "图书"_t, "本"_t);
    }
    std::vector<User> readers = load_readers(count, records);
    const std::size_t capacity = capacity_in_force(reader_table_size(), records, sizeof(User));
    const ImportPlan<User> plan = plan_reader_import(*file, options.source, readers, capacity);
    return finish_import(options, plan, table, std::move(readers), "读者"_t, "位"_t);
}

// --- Backups and restore -------------------------------------------------------

// A snapshot's counts, read when they are said.
Message snapshot_counts(const std::string& name) {
    snapshots::Files files;
    // A snapshot that cannot be read still gets its line, with this note for its counts, so the
    // rest of the list is shown.
    if (snapshots::read_named(name, files) != snapshots::Found::ok) return Message("（无法读取）"_t);
    return counts_text(count(files));
}

// Says why a listing of the snapshots has nothing to offer, ending with
// `when_empty` where there are none yet; names the foreign entries once.
std::optional<Ending> nothing_to_list(const snapshots::Listing& listing, int when_empty) {
    // A value means that the caller should end with it, and an empty result that there are
    // snapshots to go on with. An empty folder is fine for a listing, which passes kDone, but not
    // for a restore, which passes kRefused.
    if (listing.folder_refused) {
        tell(Message("备份 不是本程序自己的文件夹（可能是链接，或属于别的用户），没有读它。"_t));
        return Ending{kRefused};
    }
    tell_foreign(listing.foreign);
    if (listing.snapshots.empty()) {
        tell(Message("还没有备份。图书管理程序每天第一次启动时会在 备份 文件夹里写一个。"_t));
        return Ending{when_empty};
    }
    return std::nullopt;
}

Ending run_backups() {
    const snapshots::Listing listing = snapshots::list();
    if (const std::optional<Ending> nothing = nothing_to_list(listing, kDone)) return *nothing;
    for (const std::string& name : listing.snapshots) {
        // The counts are read afresh for each name, so every line costs a full read of that
        // snapshot's files.
        print(Message().text(name) << "  "_t << snapshot_counts(name));
    }
    return {kDone};
}

// The snapshot or folder to restore, read and checked as check reads a
// folder; empty, having said why, when it is not one to restore.
std::optional<snapshots::Files> restorable(const std::string& given) {
    // A text without a slash or backslash is the name of a snapshot; anything else is a path. A
    // folder beside the data files therefore has to be given as "./folder".
    const bool named = given.find('/') == std::string::npos && given.find('\\') == std::string::npos;
    const Message shown = named ? snapshot_name(given) : user_path(given);
    snapshots::Files source;
    // Both readers fill `source` and answer with the same kinds of result, so one switch serves
    // them; only the wording differs between a snapshot and a folder.
    switch (named ? snapshots::read_named(given, source) : snapshots::read_path(given, source)) {
    case snapshots::Found::ok:
        break;
    case snapshots::Found::missing:
        tell(named ? Message("找不到备份 "_t) << shown << "（library-data backups 列出所有备份）。"_t
                   : Message("找不到文件夹 "_t) << shown << "。"_t);
        return std::nullopt;
    case snapshots::Found::refused:
        tell(named ? Message(shown) << " 不是本程序自己的备份（不是当前用户的文件夹，或里面有别的东西），没有读它。"_t
                   : Message(shown) << " 不是可以打开的文件夹。"_t);
        return std::nullopt;
    case snapshots::Found::not_a_snapshot:
        tell(Message(shown) << " 里没有图书管理程序的数据文件。"_t);
        return std::nullopt;
    }
    FolderState folder;
    for (std::size_t i = 0; i < source.size(); ++i) folder.files[i] = source[i];
    // The files come from the source, but the settings and table sizes are those of the present
    // folder, because that is where the files are going to live.
    folder.conf = settings::read_conf();
    folder.books = book_table_size();
    folder.readers = reader_table_size();
    // The faults, said as check says them (its notes are not faults).
    std::vector<Finding> faults = check_folder(folder);
    // Notes would otherwise block a restore, although check itself ends with 0 when it finds
    // nothing else.
    std::erase_if(faults, [](const Finding& finding) { return is_note(finding.kind); });
    if (faults.empty()) return source;
    tell(Message(shown) << " 有问题，没有恢复："_t);
    for (const Message& line : report(faults)) tell(line);
    return std::nullopt;
}

// A restore writes; a dry run (--dry-run) and the Start menu's preview
// before its Y only say what it would change.
enum class RestoreMode { write, dry_run, preview };

// Checks the source first, then locks and reads the present data, then says or makes the change.
// The modes share all steps up to the counts, so a preview or dry run refuses a bad source just as
// the real restore does.
Ending restore(const Options& options, RestoreMode mode) {
    const std::optional<snapshots::Files> source = restorable(options.file);
    if (!source) return {kRefused};
    const bool writes = mode == RestoreMode::write;
    // Only a real restore takes the lock for writing and finishes an interrupted save; the other
    // modes leave the folder alone.
    const std::optional<DataFiles> current = writes ? read_exclusive("恢复"_t) : read_shared("恢复"_t);
    if (!current) return {kRefused};
    // Worked out before anything is written, since the old counts can no longer be read from the
    // folder afterwards.
    const Message changes = changes_text(count(*current), count(*source));
    if (mode == RestoreMode::dry_run) {
        tell(Message("可以恢复："_t) << changes << "（这是试运行，什么也没有写入）。"_t);
        return {kDone};
    }
    if (mode == RestoreMode::preview) {
        tell(Message("恢复以后："_t) << changes << "。"_t);
        return {kDone};
    }
    std::string before;
    // Unlike an import, a restore stops when this snapshot fails: it replaces all the tables, and
    // without the snapshot there would be no way back.
    if (!snapshot_before(snapshots::Event::before_restore, "恢复前的备份没有写成，所以没有恢复："_t, &before)) {
        return {kRefused};
    }
    // The four files as one save: a table the source does not have is
    // written as an empty one, as a fresh start has it.
    files::Save save;
    for (std::size_t i = 0; i < source->size(); ++i) {
        const std::string_view name = files::kDataFiles[i].name;
        const bool is_count = i == kCatalogueFiles.count || i == kReaderFiles.count;
        // For a file the source lacks, a count file is written with the number 0 and a records
        // file with no bytes. Skipping it instead would leave the present table standing beside
        // the restored ones.
        const std::string bytes = (*source)[i].state == files::FileState::read ? (*source)[i].bytes
                                  : is_count                                   ? count_file(0)
                                                                               : std::string();
        // As in save_table, commit() still runs after a failed write and gives the final answer.
        if (!write_into(save, name, bytes)) break;
    }
    switch (save.commit()) {
    case files::Committed::saved:
        break;
    case files::Committed::nothing_changed:
        tell(Message("恢复失败，数据文件保持原样。"_t));
        return {kRefused};
    case files::Committed::unfinished:
        tell(Message("恢复没有全部完成：有文件无法改名。下次启动图书管理程序或 library-data 时会自动把它完成。"_t));
        return {kRefused};
    }
    Message done = Message("已恢复："_t) << changes << "。"_t;
    // The snapshot step can succeed without giving a name; then there is nothing to point to and
    // the sentence about undoing is left out.
    if (!before.empty()) done << "恢复前的数据在 "_t << snapshot_name(before) << "，恢复它就能撤销这次恢复。"_t;
    tell(done);
    return {kDone};
}

Ending run_restore(const Options& options) {
    return restore(options, options.dry_run ? RestoreMode::dry_run : RestoreMode::write);
}

// The restore of the Start menu: the snapshots numbered, one picked by its
// number, what it changes shown, and a Y to confirm.
Ending run_restore_chosen(const Options& options) {
    const snapshots::Listing listing = snapshots::list();
    if (const std::optional<Ending> nothing = nothing_to_list(listing, kRefused)) return *nothing;
    // Counted up before it is printed, so the list starts at 1. The same listing is indexed later,
    // so a number keeps meaning the line the user saw.
    std::size_t number = 0;
    for (const std::string& name : listing.snapshots) {
        tell(Message() << ++number << ". "_t << Message().text(name) << "  "_t << snapshot_counts(name));
    }
    const std::string typed = ask(Message("请输入要恢复的备份的编号（直接按回车就不恢复）："_t));
    std::size_t chosen = 0;
    // std::stoi throws on an empty text or letters and on numbers too large for an int. Requiring
    // one to four digits rules these out; "12345" fails the test and `chosen` stays 0.
    const bool digits = !typed.empty() && typed.size() <= 4 &&
                        std::all_of(typed.begin(), typed.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) chosen = static_cast<std::size_t>(std::stoi(typed));
    // Zero stands for all input that was not a number, so this one test covers letters, an empty
    // line and numbers past the end. With 5 snapshots, 1 to 5 pass.
    if (chosen < 1 || chosen > listing.snapshots.size()) {
        tell(Message(typed.empty() ? "没有恢复，数据文件保持原样。"_t
                                   : "输入的不是列表里的编号，没有恢复，数据文件保持原样。"_t));
        return {kRefused};
    }
    Options picked = options;
    picked.file = listing.snapshots[chosen - 1];
    // The preview reads and checks the snapshot as the restore will, so a damaged one is refused
    // before the user is asked to confirm.
    if (restore(picked, RestoreMode::preview).exit_code != kDone) return {kRefused};
    const std::string answer =
        ask(Message("确定要恢复 "_t) << snapshot_name(picked.file) << " 吗？请输入 Y 确认："_t);
    // Anything but a single Y or y, an empty line included, leaves the data alone.
    if (answer != "Y" && answer != "y") {
        tell(Message("没有恢复，数据文件保持原样。"_t));
        return {kRefused};
    }
    // The dry run's shared lock goes: the restore takes the lock anew and
    // checks everything again, as the folder may have changed meanwhile.
    files::unlock_data_directory();
    return restore(picked, RestoreMode::write);
}

// Takes its options by value because the folder picked in the window is written into them; from
// then on both ways of naming the folder run the same code.
Ending run_backup(Options options) {
    if (options.choose) {
        const system::ChosenFolder chosen = system::choose_folder();
        if (chosen.state == system::ChosenFolder::State::unsupported) {
            tell(Message("这里不能在窗口里选文件夹，请在命令里写出文件夹：library-data backup 文件夹"_t));
            return {kRefused};
        }
        // Closing the window without a choice ends with 1, as no backup was made.
        if (chosen.state == system::ChosenFolder::State::cancelled) {
            tell(Message("没有选文件夹，没有备份。"_t));
            return {kRefused};
        }
        options.file = chosen.path;
    }
    // The shared lock keeps the data from changing during the copy, and an interrupted save is
    // seen as finished, so the backup holds a consistent set of files.
    const std::optional<DataFiles> data = read_shared("备份"_t);
    if (!data) return {kRefused};
    snapshots::Files files;
    // Both arrays follow the order of files::kDataFiles, so the index carries over. The states go
    // along with the bytes; this is how copy_to can tell missing from unreadable files.
    for (std::size_t i = 0; i < files.size(); ++i) files[i] = (*data)[i];
    const snapshots::CopyOutcome copied = snapshots::copy_to(options.file, files);
    const Message where = user_path(options.file);
    switch (copied.result) {
    case snapshots::Copied::ok:
        // The counts are those of the data that was copied, so the user can compare them with what
        // the program shows.
        tell(Message("已备份到 "_t) << user_path(system::full_path(options.file)) << " 里的文件夹 "_t
                                   << Message().text(copied.name) << "，读回核对无误："_t << counts_text(count(files))
                                   << "。"_t);
        return {kDone};
    case snapshots::Copied::nothing_to_copy:
        tell(Message("这里没有图书管理程序的数据文件，没有可备份的。"_t));
        break;
    case snapshots::Copied::data_unreadable:
        tell(Message("有数据文件不是可以读取的普通文件，没有备份。"_t));
        break;
    case snapshots::Copied::folder_missing:
        tell(Message("找不到文件夹 "_t) << where << "（U盘插好了吗？），没有备份。"_t);
        break;
    case snapshots::Copied::cannot_write:
        tell(Message("无法在 "_t) << where << " 里写入备份（磁盘可能已满，或没有权限），没有留下不完整的备份。"_t);
        break;
    case snapshots::Copied::verify_failed:
        tell(Message("写入 "_t) << where << " 的备份读回来和数据文件不一样，这个备份不可靠，请换一个U盘或文件夹再试。"_t);
        break;
    }
    // The failures each tell their reason and leave the switch to end here; only a verified copy
    // returns 0.
    return {kRefused};
}

// --- Check -------------------------------------------------------------------------

Ending run_check() {
    FolderState folder;
    // The lock is handed to check_folder as one more fact instead of going through lock_allows, so
    // check also gives its report when the folder is in use.
    folder.lock = files::probe_lock();
    folder.leftovers = files::find_leftovers();
    for (std::size_t i = 0; i < folder.files.size(); ++i) {
        // One byte past the largest size shows a file that is longer.
        folder.files[i] = files::read_file(files::kDataFiles[i].name, files::kDataFiles[i].largest + 1);
    }
    folder.conf = settings::read_conf();
    folder.books = book_table_size();
    folder.readers = reader_table_size();
    // With all four files missing the command was probably started in the wrong folder, so it
    // names the folder instead of listing each file. If even one exists, the full check runs and
    // reports the rest.
    if (std::all_of(folder.files.begin(), folder.files.end(),
                    [](const files::FileRead& file) { return file.state == files::FileState::missing; })) {
        std::string here = system::full_path(".");
        // full_path(".") may keep the dot, and "/srv/books/." is cut by two characters to
        // "/srv/books". The size test leaves the root "/." alone, which would become empty.
        if (here.size() > 2 && here.ends_with(".") && (here[here.size() - 2] == '/' || here[here.size() - 2] == '\\')) {
            here.resize(here.size() - 2);
        }
        print(Message("这里没有图书管理程序的数据文件："_t) << user_path(here));
        return {kRefused};
    }
    const std::vector<Finding> findings = check_folder(folder);
    for (const Message& line : report(findings)) print(line);
    // Notes do not count against the folder. With no findings at all, all_of is true and the exit
    // code is 0.
    const bool sound =
        std::all_of(findings.begin(), findings.end(), [](const Finding& finding) { return is_note(finding.kind); });
    return {sound ? kDone : kRefused};
}

// --- Config ------------------------------------------------------------------------

// A table a setting sizes, and how its records are counted.
struct SizedTable {
    // Compared by key in table_sized_by. The reference requires the setting to live as long as the
    // table, which the namespace-level settings do.
    const settings::Setting& setting;
    TablePlaces files;
    std::size_t record_size;
    FixedText name;     // "图书", "读者"
    FixedText measure;  // "本", "位"
    // The records it holds now, as the program would load them.
    std::size_t (*records_now)(const files::FileRead& count, const files::FileRead& records);
};

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a table's two files, in the order of kDataFiles
std::size_t books_now(const files::FileRead& count, const files::FileRead& records) {
    return load_books(count, records).size();
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a table's two files, in the order of kDataFiles
std::size_t readers_now(const files::FileRead& count, const files::FileRead& records) {
    return load_readers(count, records).size();
}

// Returns null for a setting that sizes no table, such as one that counts days, and both callers
// test for that. The array is static, so the pointer stays valid after the return.
const SizedTable* table_sized_by(const settings::Setting& setting) {
    static const std::array<SizedTable, 2> kSizedTables{{
        {settings::max_books, kCatalogueFiles, sizeof(Book), "图书"_t, "本"_t, books_now},
        {settings::max_readers, kReaderFiles, sizeof(User), "读者"_t, "位"_t, readers_now},
    }};
    for (const SizedTable& table : kSizedTables) {
        if (table.setting.key == setting.key) return &table;
    }
    return nullptr;
}

const settings::Setting& setting_named(std::string_view key) {
    for (const settings::Setting& setting : settings::all_settings) {
        if (setting.key == key) return setting;
    }
    return settings::all_settings[0];  // the command line lets only known keys through
}

// False, having said why, when library.conf cannot be taken as it is.
bool conf_usable(const settings::Conf& conf, FixedText consequence) {
    // A missing library.conf passes, so the settings can be listed and the first one saved before
    // the file exists. `consequence` ends the sentence, because a listing goes on with defaults
    // where a change is refused.
    if (conf.state == files::FileState::unreadable) {
        tell(file_name(settings::conf_file_name)
             << " 存在，但不是可以读取的普通文件（可能是链接、文件夹，或没有读取权限），"_t << consequence);
        return false;
    }
    if (conf.too_long) {
        tell(file_name(settings::conf_file_name) << " 太大（超过 64 KB），不像是设置文件，"_t << consequence);
        return false;
    }
    return true;
}

Ending list_settings(const settings::Conf& conf) {
    const bool usable = conf_usable(conf, "所有设置都按默认值。"_t);
    const files::RecoveredFiles recovered = files::read_as_recovered();
    for (const settings::Setting& setting : settings::all_settings) {
        // When the file cannot be used its text is not looked at, and each setting is shown with
        // its fallback marked as built in. The listing still ends with 0.
        const settings::Value value = usable ? settings::value_of(conf.text, setting)
                                             : settings::Value{setting.fallback, settings::Source::built_in};
        Message line = Message().text(setting.key) << " = "_t << value.value;
        switch (value.source) {
        case settings::Source::built_in:
            line << "（默认值）"_t;
            break;
        case settings::Source::file:
            line << "（来自 library.conf）"_t;
            break;
        case settings::Source::malformed:
            // Shows the text found in the file beside the allowed range, so the user can see why
            // the default is in force.
            line << "（默认值：library.conf 里的“"_t
                 << Message().text(settings::first_value(conf.text, setting.key).value_or("")) << "”不是 "_t
                 << setting.minimum << " 到 "_t << setting.maximum << " 之间的整数）"_t;
            break;
        }
        // The setting never loses a record: a larger table is kept whole.
        if (const SizedTable* table = table_sized_by(setting)) {
            const files::FileRead& records = recovered.files[table->files.records];
            // Gives the size the program really works with. With a setting of 50 and 80 books in
            // the file, 80 is in force, and the line says so; with 30 books nothing is added.
            const std::size_t in_force = capacity_in_force({static_cast<std::size_t>(value.value), static_cast<std::size_t>(setting.maximum)},
                                                           records, table->record_size);
            if (in_force > static_cast<std::size_t>(value.value)) {
                line << "，但数据文件里有 "_t << in_force << " "_t << table->measure << table->name
                     << "，程序按 "_t << in_force << " 算"_t;
            }
        }
        print(line);
    }
    return {kDone};
}

Ending run_config(const Options& options) {
    const settings::Conf conf = settings::read_conf();
    if (options.assignments.empty()) return list_settings(conf);
    if (!conf_usable(conf, "所以没有修改设置。"_t)) return {kRefused};

    const files::RecoveredFiles recovered = files::read_as_recovered();
    // The changes gather in this copy of the text and are saved once after the loop. If the second
    // of two assignments is refused, the first is not saved either.
    std::string text = conf.text;
    Message saved;
    for (const auto& [key, typed] : options.assignments) {
        const settings::Setting& setting = setting_named(key);
        // The setting's own grammar decides, as when the program reads it.
        const settings::Value value = settings::value_of(std::string(key) + " = " + typed, setting);
        if (value.source != settings::Source::file) {
            tell(Message().text(key) << " 的值“"_t << Message().text(typed) << "”不对：应是 "_t << setting.minimum
                                     << " 到 "_t << setting.maximum << " 之间的整数。没有修改设置。"_t);
            return {kRefused};
        }
        if (const SizedTable* table = table_sized_by(setting)) {
            // Without readable files the number of records is unknown, so the new size cannot be
            // compared and the change is refused.
            if (!readable(recovered.files, table->files, "修改设置"_t)) return {kRefused};
            const std::size_t held =
                table->records_now(recovered.files[table->files.count], recovered.files[table->files.records]);
            // A size equal to the number of records is allowed: with 60 readers, 60 passes and 59
            // is refused.
            if (static_cast<std::size_t>(value.value) < held) {
                tell(Message().text(key) << " 不能设为 "_t << value.value << "：现在已有 "_t << held << " "_t
                                         << table->measure << table->name << "。没有修改设置。"_t);
                return {kRefused};
            }
        }
        const std::string shown = std::to_string(value.value);
        // Writes the number as it was understood, not the text as typed. Each round builds on the
        // text of the one before, so several keys end up in the same file.
        text = settings::with_line(text, key, shown);
        // The separator is left out before the first entry, giving "max_books = 2000，max_readers =
        // 1500".
        saved << (saved.empty() ? ""_t : "，"_t) << Message().text(key) << " = "_t << value.value;
    }
    if (settings::save_conf(text) != settings::Saved::yes) {
        tell(Message("无法写入 library.conf（文件夹不能写，或磁盘已满），没有修改设置。"_t));
        return {kRefused};
    }
    tell(Message("已保存 library.conf："_t) << saved << "。图书管理程序下次启动时生效。"_t);
    return {kDone};
}

}  // namespace

// The entry point, called with options that parse_command_line has accepted; the functions rely on
// its checks, for example that an import has a file and a config key is known. The switch has no
// default, so a new Command needs its own case or ends as refused.
Ending run_command(const Options& options) {
    switch (options.command) {
    case Command::help:
        print(help_text());
        return {kDone};
    case Command::version:
        print(Message("library-data "_t) << FixedText{LIBRARY_VERSION});
        return {kDone};
    case Command::export_table:
        return run_export(options);
    case Command::import_table:
        return run_import(options);
    case Command::check:
        return run_check();
    case Command::backups:
        return run_backups();
    case Command::restore:
        return options.choose ? run_restore_chosen(options) : run_restore(options);
    case Command::backup:
        return run_backup(options);
    case Command::config:
        return run_config(options);
    }
    return {kRefused};
}

}  // namespace data_tool

// The common half of saving: the fault hook, the tables waiting in a batch
// for their files to be put in place, and the commit record that makes the
// renames of one save all happen or none.

#include "files/save_batch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "files/files.h"

using namespace console::literals;

namespace files {
namespace {

FaultHook g_fault = nullptr;

// One file whose temporary is written and synced.
struct Ready {
    std::string name;
    std::size_t size = 0;
    std::uint64_t hash = 0;
};

struct StagedTable {
    Ready record;
    std::optional<Ready> count;  // empty when the count file's temporary was not written
};

std::vector<StagedTable> g_staged;
bool g_batch_open = false;

// The commit record lives as the temporary of this name and is never put in
// place: written whole, it says which temporaries belong to the save.
constexpr const char* kCommit = "library.commit";
constexpr std::string_view kCommitHeading = "library commit 1\n";

// FNV-1a taken eight bytes (little-endian) at a time, then byte by byte:
// a save hashes some 300 KB, and one multiplication per byte would cost more
// than the rest of the save's work.  A hash that does not match only makes a
// recovery keep the old files, so it need not be a standard one.
std::uint64_t fnv1a(std::string_view bytes) {
    constexpr std::uint64_t prime = 1099511628211ULL;
    std::uint64_t hash = 14695981039346656037ULL;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);  // the files are little-endian anyway
        hash = (hash ^ word) * prime;
    }
    for (; at < bytes.size(); ++at) hash = (hash ^ static_cast<unsigned char>(bytes[at])) * prime;
    return hash;
}

Ready ready(const char* name, std::string_view bytes) { return {name, bytes.size(), fnv1a(bytes)}; }

// "NAME SIZE HASH" per file, then "end HASH" of everything before it.
std::string commit_record(const std::vector<const Ready*>& files) {
    std::string text(kCommitHeading);
    for (const Ready* file : files) {
        text += file->name + " " + std::to_string(file->size) + " " + std::to_string(file->hash) + "\n";
    }
    text += "end " + std::to_string(fnv1a(text)) + "\n";
    return text;
}

bool plain_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The files a commit record names; nothing when it is not whole.
std::optional<std::vector<Ready>> parse_commit_record(std::string_view text) {
    if (!text.starts_with(kCommitHeading) || !text.ends_with("\n")) return std::nullopt;
    const std::size_t last_line = text.rfind('\n', text.size() - 2);
    const std::string_view body = text.substr(0, last_line + 1);
    const std::string_view end_line = text.substr(last_line + 1, text.size() - last_line - 2);
    if (!end_line.starts_with("end ") || decimal(end_line.substr(4)) != fnv1a(body)) return std::nullopt;
    std::vector<Ready> files;
    std::string_view lines = body.substr(kCommitHeading.size());
    while (!lines.empty()) {
        const std::size_t line_end = lines.find('\n');
        const std::string_view line = lines.substr(0, line_end);
        lines.remove_prefix(line_end + 1);
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos) return std::nullopt;
        const std::string_view name = line.substr(0, first);
        const auto size = decimal(line.substr(first + 1, second - first - 1));
        const auto hash = decimal(line.substr(second + 1));
        if (!plain_name(name) || !size || !hash) return std::nullopt;
        files.push_back({std::string(name), static_cast<std::size_t>(*size), *hash});
    }
    return files;
}

void remove_all_staged(const std::vector<StagedTable>& tables, std::size_t from) {
    for (std::size_t i = from; i < tables.size(); ++i) {
        remove_temporary(tables[i].record.name.c_str());
        if (tables[i].count) remove_temporary(tables[i].count->name.c_str());
    }
}

void put_all_in_place() {
    // The list is taken first: a failure that ends the program must find
    // nothing left to commit.
    std::vector<StagedTable> tables;
    tables.swap(g_staged);
    std::vector<const Ready*> files;
    for (const StagedTable& table : tables) {
        files.push_back(&table.record);
        if (table.count) files.push_back(&*table.count);
    }
    // With the commit record written, a crash during the renames is finished
    // at the next start.  Without it (it could not be written) the renames
    // still follow back to back.
    bool recorded = false;
    if (files.size() > 1) {
        recorded = write_temporary(kCommit, commit_record(files)).result == Replaced::yes;
        if (recorded) sync_directory();
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (!put_in_place(tables[i].record.name.c_str())) {
            // Neither this table's count nor any later table may change now.
            if (tables[i].count) remove_temporary(tables[i].count->name.c_str());
            remove_all_staged(tables, i + 1);
            if (recorded) remove_temporary(kCommit);
            sync_directory();
            console::write_line("不能打开文件!"_t);
            console::end_program(0);
        }
        if (tables[i].count && !put_in_place(tables[i].count->name.c_str())) {
            console::write_line("不能打开文件!"_t);
        }
    }
    sync_directory();
    if (recorded) remove_temporary(kCommit);
}

}  // namespace

bool fails(Step step, const char* name) { return g_fault != nullptr && g_fault(step, name); }

void set_fault_hook(FaultHook hook) { g_fault = hook; }

SaveBatch::SaveBatch() {
    discard_staged();
    g_batch_open = true;
}

SaveBatch::~SaveBatch() {
    g_batch_open = false;
    discard_staged();
}

void SaveBatch::commit() {
    g_batch_open = false;
    put_all_in_place();
}

void stage_table(const char* record_file, std::string_view records, const char* count_file,
                 std::string_view count) {
    // A table saved twice in one batch has one set of temporaries: the last.
    std::erase_if(g_staged, [&](const StagedTable& table) { return table.record.name == record_file; });
    StagedTable table{ready(record_file, records), std::nullopt};
    if (count_file != nullptr) table.count = ready(count_file, count);
    g_staged.push_back(std::move(table));
    if (!g_batch_open) put_all_in_place();
}

void discard_staged() {
    remove_all_staged(g_staged, 0);
    g_staged.clear();
}

void finish_interrupted_save() {
    const std::string record_name = std::string(kCommit) + ".tmp";
    const auto record = read_file(record_name.c_str(), 1U << 16U);
    if (!record) return;
    // A record cut short belongs to a save that had not decided: its
    // temporaries are left to be overwritten and the old files stand.
    if (const auto listed = parse_commit_record(*record)) {
        for (const Ready& file : *listed) {
            const std::string temporary = file.name + ".tmp";
            const auto bytes = read_file(temporary.c_str(), file.size + 1);
            if (bytes && bytes->size() == file.size && fnv1a(*bytes) == file.hash) {
                put_in_place(file.name.c_str());
            } else if (bytes) {
                remove_temporary(file.name.c_str());
            }
        }
        sync_directory();
    }
    remove_temporary(kCommit);
}

}  // namespace files

// The common half of saving: the fault hook, and the tables waiting in a
// batch for their files to be put in place.

#include "files/save_batch.h"

#include <string>
#include <vector>

#include "console/console.h"
#include "files/files.h"

using namespace console::literals;

namespace files {
namespace {

FaultHook g_fault = nullptr;

struct StagedTable {
    std::string record_file;
    std::string count_file;  // empty when the count file's temporary was not written
};

std::vector<StagedTable> g_staged;
bool g_batch_open = false;

void put_all_in_place() {
    // The list is taken first: a failure that ends the program must find
    // nothing left to commit.
    std::vector<StagedTable> tables;
    tables.swap(g_staged);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (!put_in_place(tables[i].record_file.c_str())) {
            // Neither this table's count nor any later table may change now.
            for (std::size_t later = i; later < tables.size(); ++later) {
                if (!tables[later].count_file.empty()) remove_temporary(tables[later].count_file.c_str());
                if (later > i) remove_temporary(tables[later].record_file.c_str());
            }
            sync_directory();
            console::write_line("不能打开文件!"_t);
            console::end_program(0);
        }
        if (!tables[i].count_file.empty() && !put_in_place(tables[i].count_file.c_str())) {
            console::write_line("不能打开文件!"_t);
        }
    }
    sync_directory();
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

void stage_table(const char* record_file, const char* count_file) {
    // A table saved twice in one batch has one set of temporaries: the last.
    std::erase_if(g_staged, [&](const StagedTable& table) { return table.record_file == record_file; });
    g_staged.push_back({record_file, count_file != nullptr ? count_file : ""});
    if (!g_batch_open) put_all_in_place();
}

void discard_staged() {
    for (const StagedTable& table : g_staged) {
        remove_temporary(table.record_file.c_str());
        if (!table.count_file.empty()) remove_temporary(table.count_file.c_str());
    }
    g_staged.clear();
}

}  // namespace files

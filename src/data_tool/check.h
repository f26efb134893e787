// Check: what is wrong with a data folder, found by reading its four files
// as the program would, without a lock and without writing anything.
#pragma once

#include <array>
#include <string>
#include <vector>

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

struct Finding {
    bool note = false;  // made by the dialogue in normal use: not a fault
    Message text;       // the whole line, its file, record and field named
};

std::vector<Finding> check_folder(const FolderState& folder);

}  // namespace data_tool

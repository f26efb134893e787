// The commands of library-data, each run in the working directory (the data
// folder): the files layer below, the person's files and messages around.
#pragma once

#include "data_tool/command_line.h"

namespace data_tool {

struct Ending {
    int exit_code = 0;   // 0 done, 1 refused or findings, 2 wrong usage
    bool opened = false;  // an exported file was handed to its program
};

Ending run_command(const Options& options);

}  // namespace data_tool

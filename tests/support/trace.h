// A program run under ptrace and killed right before one of its system
// calls that change a file or a folder (writing, syncing, creating,
// renaming, removing), so that a test can see what a crash at that exact
// point leaves.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// Runs `program` with `arguments` in `folder`, `input` on its standard
// input, and kills it right before its call number `kill_before` that
// changes something (counting from 0; -1 never).  Returns how many such
// calls it made before the kill or its end, or -1 when ptrace is not
// allowed here.
long trace_and_kill(const std::filesystem::path& folder, const std::string& program,
                    const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                    const std::string& input, long kill_before);

}  // namespace testing_support

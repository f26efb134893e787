// `make bench` builds and runs, and prints every figure.  Only that: with a
// handful of actions on a shared machine the timings say nothing, so the
// goals are not held here.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "support/library_run.h"

namespace {

using testing_support::LibraryDir;

// The source tree: this file lives in its tests/ directory.
std::filesystem::path source_tree() {
    return std::filesystem::path(__FILE__).parent_path().parent_path();
}

bool valgrind_installed() {
    const char* path = std::getenv("PATH");
    std::string rest = path == nullptr ? "" : path;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        if (std::filesystem::exists(std::filesystem::path(rest.substr(0, colon)) / "valgrind")) return true;
        if (colon == std::string::npos) break;
        rest.erase(0, colon + 1);
    }
    return false;
}

TEST(BenchSmoke, MakeBenchPrintsEveryFigureWithSmallK) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "the benchmark measures the native build only";
    }
    const std::filesystem::path tree = source_tree();
    ASSERT_TRUE(std::filesystem::exists(tree / "Makefile")) << tree;

    const LibraryDir dir;
    // run_program starts a file without arguments: a script carries them.
    // The build goes into the temporary folder too: the checkout is left
    // as it was.
    dir.write("make-bench",
              "#!/bin/sh\nexec make --no-print-directory -C '" + tree.string() + "' bench BENCH_BUILD='" +
                  (dir.path() / "build-release").string() + "' BENCH_ARGS='--k-small 1 --k-large 4 --repeats 1 --dir " +
                  dir.path().string() + "' 2>&1\n");
    std::filesystem::permissions(dir.path() / "make-bench", std::filesystem::perms::owner_all);
    // Not the make that runs these tests: its job server is not ours.
    const auto run = dir.run_program((dir.path() / "make-bench").string(), "",
                                     {{"MAKEFLAGS", ""}, {"MFLAGS", ""}, {"MAKELEVEL", ""}}, 280);
    const std::string& output = run.output;
    ASSERT_FALSE(run.timed_out) << output;
    EXPECT_EQ(output.find("library bench: error"), std::string::npos) << output;

    // Per-action figures are differences of two short runs; on a busy disk
    // one can come out negative.
    const std::string number = R"( +-?[0-9]+\.[0-9]+ )";
    // A figure that measured nothing (a difference not above zero) has the
    // ratio inf, and misses its goal.
    const std::string goal_line = number + ".*ratio +(-?[0-9]+\\.[0-9]{3}|inf)  goal .* (ok|MISSED)\n";
    const std::string info_line = number + ".*ratio +-?[0-9]+\\.[0-9]{3}  \\(no goal\\)\n";
    for (const std::string& figure :
         {"time per action +program" + goal_line, "start-up \\(sign in and leave\\) +program" + goal_line,
          "peak resident, K=1 " + goal_line, "peak resident, K=4 " + goal_line,
          "peak resident, K=4 to K=1 " + goal_line, "\\(floor, one directory sync/action\\) +program" + info_line,
          "library-data export loans \\(full\\) +data" + goal_line, "library-data import 50 books +data" + goal_line,
          "library-data import 50 readers +data" + goal_line,
          "library-data import, blank lines +peak" + goal_line, "library-data import, repeated keys +peak" + goal_line,
          "library-data import, a row of commas +peak" + goal_line,
          "\\(floor, read only\\) +program" + info_line,
          "start-up to sign-in, 20000/3000 +program" + goal_line, "export books, 20000/3000 +data" + goal_line,
          "check, 20000/3000 +data" + goal_line, "import 3000 readers, 20000 books +data" + goal_line,
          "peak resident, borrow/return 20000 " + goal_line, "borrow, 20000/3000 vs 50/50 +school" + goal_line,
          "return, 20000/3000 vs 50/50 +school" + goal_line,
          "start, sign in, borrow, 100000/10000 +program" + info_line,
          "peak resident, 100000/10000 " + info_line,
          "start-up writing the day's snapshot +program" + goal_line,
          "\\(the snapshot's own cost\\) +program" + goal_line}) {
        EXPECT_TRUE(std::regex_search(output, std::regex(figure))) << figure << "\n" << output;
    }
    // The syncs, counted under strace: whole numbers against their goals.
    if (std::system("command -v strace >/dev/null 2>&1") == 0) {
        for (const char* figure : {"syncs of a return", "syncs of a borrow", "syncs of an action changing nothing"}) {
            EXPECT_TRUE(std::regex_search(
                output, std::regex(std::string(figure) + " +syncs [0-9]+ .*ratio +[0-9.]+  goal .* (ok|MISSED)\n")))
                << figure << "\n" << output;
        }
    }
    if (valgrind_installed()) {
        EXPECT_TRUE(std::regex_search(output, std::regex("instructions per action +program +[0-9]+ +floor +[0-9]+ " +
                                                         std::string(".*\\(no goal\\)\n"))))
            << output;
    } else {
        EXPECT_NE(output.find("skipped: valgrind is not installed"), std::string::npos) << output;
    }

    // The verdict agrees with the figures and with the exit code.
    if (output.find(" MISSED\n") != std::string::npos) {
        EXPECT_TRUE(std::regex_search(output, std::regex("library bench: [1-9] goals? missed\n"))) << output;
        EXPECT_NE(run.exit_code, 0);
    } else {
        EXPECT_NE(output.find("library bench: every goal met\n"), std::string::npos) << output;
        EXPECT_EQ(run.exit_code, 0) << output;
    }
}

}  // namespace

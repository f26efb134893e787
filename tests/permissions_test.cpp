// Who may read the data files: the names, classes and student numbers of
// the school's children are not for everyone on the machine.  A data file
// created new is readable by its owner and group only (0660 less the
// umask); a file the program replaces keeps the permission bits it had.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/library_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LibraryDir;

unsigned mode_of(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return ~0U;
    return status.st_mode & 07777U;
}

// Registers a reader, signs in and makes one main-menu action, so that all
// four files are written; under the given umask.
testing_support::Run run_under_umask(const LibraryDir& dir, const LibraryDir& tools, const char* mask,
                                     const char* reader = "li") {
    tools.write("masked", std::string("#!/bin/sh\numask ") + mask + "\nexec \"$LIBRARY_UNDER_MASK\"\n");
    fs::permissions(tools.path() / "masked", fs::perms::owner_all);
    const std::string name(reader);
    return dir.run_program((tools.path() / "masked").string(), "2\n" + name + " n c s\n1\n" + name + "\n1\n0\n0\n",
                           {{"LIBRARY_UNDER_MASK", testing_support::program_path()}}, 60);
}

bool under_runner() {
    const char* runner = std::getenv("LIBRARY_RUNNER");
    return runner != nullptr && runner[0] != '\0';
}

TEST(Permissions, NewDataFilesAreNotForOthersWhateverTheUmask) {
    if (under_runner()) GTEST_SKIP() << "Windows files take the folder's access list, not mode bits";
    struct Case {
        const char* mask;
        unsigned mode;
    };
    for (const Case c : {Case{"000", 0660}, Case{"022", 0640}, Case{"077", 0600}}) {
        SCOPED_TRACE(c.mask);
        const LibraryDir dir;
        const LibraryDir tools;
        EXPECT_EQ(run_under_umask(dir, tools, c.mask).exit_code, 0);
        for (const char* name : {"num.txt", "bookdate.txt", "usernum.txt", "userdate.txt"}) {
            EXPECT_EQ(mode_of(dir.path() / name), c.mode) << name;
        }
    }
}

TEST(Permissions, AReplacedFileKeepsItsMode) {
    if (under_runner()) GTEST_SKIP() << "Windows files take the folder's access list, not mode bits";
    const LibraryDir dir;
    const LibraryDir tools;
    ASSERT_EQ(run_under_umask(dir, tools, "022").exit_code, 0);
    // Chosen by whoever looks after the folder, more open or more closed
    // than a new file would be.
    fs::permissions(dir.path() / "userdate.txt", static_cast<fs::perms>(0604));
    fs::permissions(dir.path() / "num.txt", static_cast<fs::perms>(0600));
    const std::string before = dir.read("userdate.txt").value_or("");
    ASSERT_EQ(run_under_umask(dir, tools, "077", "wang").exit_code, 0);
    EXPECT_NE(dir.read("userdate.txt").value_or(""), before) << "a second reader makes a new file";
    EXPECT_EQ(mode_of(dir.path() / "userdate.txt"), 0604U);
    EXPECT_EQ(mode_of(dir.path() / "num.txt"), 0600U);
    EXPECT_EQ(mode_of(dir.path() / "bookdate.txt"), 0640U);
}

}  // namespace

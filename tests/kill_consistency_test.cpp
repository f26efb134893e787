// The program killed with SIGKILL at many moments of a long scripted session
// with saves; after each kill the files must load and hold the state before
// or after the interrupted save.
//
// What a save guarantees (src/files/save.cpp): every temporary is written
// and synced, then a commit record naming them; only then are they renamed.
// A kill before the record is whole leaves the old files (the next start
// removes the temporaries); a kill after it is finished by the next start,
// which completes the renames before it reads anything.  So once the
// program has started again the files are exactly the state before the
// interrupted save or the state after it, never a mixture, every file is
// whole, and no temporary or record is left in the folder.
//
// In-process runs, forked, kill themselves at a chosen step of the file
// code: every step of every save is tried.  (kill_test.cpp kills the real
// program before each of its system calls.)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/fuzz_common.h"
#include "support/records.h"
#include "support/session.h"
#include "support/library_run.h"

namespace {

// A session of many saves of every kind: sign-in and registration saves,
// main-menu saves after loans, returns, new, modified and deleted books,
// a cancellation, and the save at the end of input.
std::string long_session() {
    std::string input = "1\nli\n";
    for (int round = 0; round < 3; ++round) {
        const std::string n = std::to_string(round);
        input += "2\n1\nB2\nY\n2\nB2\n0\n";                           // borrow and return B2
        input += "1\n2\nN" + n + "\nt\na\np\nd\n" + n + ".5\nN\n0\n";  // a new book
        input += "1\n3\nN" + n + "\nY\nM" + n + " t a p d 9\n0\n";     // modified
        input += "2\n1\nM" + n + "\nY\n0\n";                           // and lent
        input += "3\n1\n1\n3\n";                                       // reader information
        input += "1\n4\nB" + std::to_string(5 - round) + "\nY\nN\n0\n"; // a book deleted
    }
    input += "3\n4\n2\nzhao n c s\n1\nzhao\n";               // log out, register, sign in
    input += "2\n1\nB0\nY\n0\n";                              // a loan for the new reader
    input += "3\n2\n" + std::string(fuzzing::password) + "\ny\n";  // cancelled
    input += "1\nwang\n1\n2\nE1\nt\na\np\nd\n1\nN\n";          // input ends in the catalogue menu
    return input;
}

struct Save {
    session::Files after;          // the files once its renames are done
    std::vector<int> renamed;      // indexes in session::data_files, in rename order
    std::size_t first_step = 0;    // hook calls before it
    // The last step before which a kill still leaves the old state: the
    // commit record's write, or the rename when a save renames one file.
    std::size_t decided_at = SIZE_MAX;
    bool with_record = false;
    bool complete = false;
};


int file_index(std::string_view name) {
    for (int i = 0; i < 4; ++i) {
        if (name == session::data_files[i]) return i;
    }
    return -1;
}

bool is_commit_record(std::string_view name) { return name.starts_with("library.commit."); }

// Names a save leaves only while it runs: temporaries and commit records.
std::vector<std::string> leftovers(const std::filesystem::path& directory) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
    }
    return found;
}

// Recording: the saves of the session, with their states.
std::vector<Save> g_saves;
std::size_t g_steps = 0;
const session::Directory* g_directory = nullptr;

bool record(const files::Operation& operation) {
    // A save begins with its first file, opened in place or created new;
    // the recovery's steps between saves belong to none.
    const bool opening = operation.step == files::Step::open || operation.step == files::Step::create;
    if (opening && (g_saves.empty() || g_saves.back().complete)) {
        g_saves.push_back({});
        g_saves.back().first_step = g_steps;
    }
    if (g_saves.empty() || g_saves.back().complete) {
        ++g_steps;
        return false;
    }
    Save& save = g_saves.back();
    // A kill leaves a record whose bytes were all written whole for the
    // next start to find: the save is decided once that write was taken.
    if (operation.step == files::Step::write && is_commit_record(operation.name)) {
        save.decided_at = g_steps;
        save.with_record = true;
    }
    if (operation.step == files::Step::rename) {
        save.renamed.push_back(file_index(operation.target));
        if (save.decided_at == SIZE_MAX) save.decided_at = g_steps;
    }
    ++g_steps;
    // The record's removal ends a save that has one; the directory sync
    // after its rename one that has none.
    const bool ends = save.with_record ? operation.step == files::Step::remove && is_commit_record(operation.name)
                                       : operation.step == files::Step::sync_directory && !save.renamed.empty();
    if (ends) {
        save.after = g_directory->files();
        save.complete = true;
    }
    return false;
}

// Killing: the process ends at this step, before it is taken.
std::size_t g_kill_at = SIZE_MAX;

bool kill_here(const files::Operation&) {
    if (g_steps++ == g_kill_at) (void)::raise(SIGKILL);
    return false;
}

struct Reference {
    session::Files initial;
    std::vector<Save> saves;
    std::size_t steps = 0;
};

Reference record_session(const std::string& input) {
    const session::Directory directory;
    directory.write("library.conf", fuzzing::conf_text());
    directory.write(records::sample_library());
    Reference reference;
    reference.initial = directory.files();
    g_saves.clear();
    g_steps = 0;
    g_directory = &directory;
    const session::Result result = directory.run(input, record);
    g_directory = nullptr;
    EXPECT_EQ(result.exit_code, 0);
    reference.saves = g_saves;
    reference.steps = g_steps;
    return reference;
}


// The left files load: a run that signs in as a reader, shows the catalogue
// and the reader's information and saves must end normally and leave
// consistent files.
void expect_loadable(const session::Directory& directory, const std::string& username) {
    const session::Result result = directory.run("1\n" + username + "\n1\n5\n0\n3\n1\n1\n3\n0\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(session::inconsistency(directory), "");
}

// Starts the program on the files a kill left and ends it at the sign-in
// menu: it finishes an interrupted save and reads the files, and saves nothing.
void start_again(const session::Directory& directory) {
    EXPECT_EQ(directory.run("0\n").exit_code, 0);
}

TEST(CrashConsistency, KilledAtEveryStepOfEverySave) {
    const std::string input = long_session();
    const Reference reference = record_session(input);
    // Every action that changes something saves (five a round, four at the
    // end); the reader information changes nothing and writes nothing.
    ASSERT_EQ(reference.saves.size(), 19U);

    std::size_t kills = 0, finished_at_start = 0;
    for (std::size_t save = 0; save < reference.saves.size(); ++save) {
        const Save& interrupted = reference.saves[save];
        ASSERT_NE(interrupted.decided_at, SIZE_MAX);
        const session::Files& before = save == 0 ? reference.initial : reference.saves[save - 1].after;
        const std::size_t end = save + 1 < reference.saves.size() ? reference.saves[save + 1].first_step
                                                                  : reference.steps;
        for (std::size_t at = interrupted.first_step; at < end; ++at) {
            const session::Directory directory;
            directory.write("library.conf", fuzzing::conf_text());
            directory.write(records::sample_library());
            (void)std::fflush(nullptr);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                g_steps = 0;
                g_kill_at = at;
                directory.run(input, kill_here);
                ::_exit(3);  // not killed: the step was never reached
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << at;
            ++kills;

            const auto left_names = leftovers(directory.path());
            const bool record_left = std::any_of(left_names.begin(), left_names.end(),
                                                 [](const std::string& name) { return is_commit_record(name); });
            const session::Files left = directory.files();
            start_again(directory);
            if (record_left && directory.files() != left) ++finished_at_start;
            const bool decided = at > interrupted.decided_at;
            const session::Files& wanted = decided ? interrupted.after : before;
            const session::Files found = directory.files();
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_TRUE(found[i] == wanted[i]) << "killed before step " << at << " of save " << save << ": "
                                                   << session::data_files[i] << " is not its "
                                                   << (decided ? "new" : "old") << " version";
            }
            EXPECT_EQ(leftovers(directory.path()), std::vector<std::string>{}) << "step " << at;
            expect_loadable(directory, "li");
        }
    }
    std::printf("in-process kills: %zu, saves finished by the next start: %zu\n", kills, finished_at_start);
}

}  // namespace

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
// Two ways of killing: in-process runs, forked, that kill themselves at a
// chosen step of the file code (every step of every save is tried), and the
// real program killed from outside after a chosen delay.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../fuzz/fuzz_common.h"
#include "../fuzz/records.h"
#include "../fuzz/session.h"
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
    // The commit record's removal after the renames closes the save it
    // belongs to; it starts no save of its own.
    const bool closing = operation.step == files::Step::remove && !g_saves.empty() && g_saves.back().complete;
    if (!closing && (g_saves.empty() || g_saves.back().complete)) {
        g_saves.push_back({});
        g_saves.back().first_step = g_steps;
    }
    Save& save = g_saves.back();
    // A kill leaves a record whose bytes were all written whole for the
    // next start to find: the save is decided once that write was taken.
    if (operation.step == files::Step::write && is_commit_record(operation.name)) save.decided_at = g_steps;
    if (operation.step == files::Step::rename) {
        save.renamed.push_back(file_index(operation.target));
        if (save.decided_at == SIZE_MAX) save.decided_at = g_steps;
    }
    ++g_steps;
    // The directory sync after the renames ends the save.
    if (operation.step == files::Step::sync_directory && !save.renamed.empty()) {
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

// How the left files relate to the recorded states: the save they are in
// the middle of, and how many of its renames they show; nothing when they
// match no moment of the session.
struct Moment {
    std::size_t save;  // 0: before the first save's renames
    std::size_t renamed;
};

// A state between saves is preferred to one in the middle of a save's
// renames when both fit (renames that change nothing cannot be told apart).
std::optional<Moment> moment_of(const session::Files& left, const Reference& reference) {
    std::optional<Moment> middle;
    const session::Files* before = &reference.initial;
    for (std::size_t s = 0; s < reference.saves.size(); ++s) {
        const Save& save = reference.saves[s];
        if (left == *before) return Moment{s, 0};
        for (std::size_t done = 1; done < save.renamed.size() && !middle; ++done) {
            bool matches = true;
            for (int i = 0; i < 4 && matches; ++i) {
                bool renamed = false;
                for (std::size_t r = 0; r < done; ++r) renamed = renamed || save.renamed[r] == i;
                matches = left[static_cast<std::size_t>(i)] ==
                          (renamed ? save.after : *before)[static_cast<std::size_t>(i)];
            }
            if (matches) middle = Moment{s, done};
        }
        before = &save.after;
    }
    if (left == *before) return Moment{reference.saves.size(), 0};
    return middle;
}

bool mixed(const Moment& moment) { return moment.renamed > 0; }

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
    ASSERT_GT(reference.saves.size(), 20U);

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

// Starts the real program in `directory` with `input`, kills it after
// `delay` when one is given; true when the kill came first.
bool run_and_kill(const std::filesystem::path& directory, const std::string& input,
                  std::optional<std::chrono::microseconds> delay) {
    int in[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe");
    std::string program = testing_support::program_path();
    (void)std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::close(in[0]);
        ::close(in[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        ::setenv("LC_ALL", "C", 1);
        char* argv[] = {program.data(), nullptr};
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(in[0]);
    // The script fits the pipe: it is all there before the program reads.
    const ssize_t written = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    if (written != static_cast<ssize_t>(input.size())) throw std::runtime_error("write");
    if (delay) {
        std::this_thread::sleep_for(*delay);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(CrashConsistency, RealProgramKilledAtRandomMoments) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "kills the program's own process";
    }
    const std::string input = long_session();
    ASSERT_LT(input.size(), 4096U);
    const Reference reference = record_session(input);

    // How long the whole session takes here, so that the kills spread over it.
    const auto started = std::chrono::steady_clock::now();
    {
        const testing_support::LibraryDir directory;
        directory.write("library.conf", fuzzing::conf_text());
        const records::Library& library = records::sample_library();
        directory.write("num.txt", library.num);
        directory.write("bookdate.txt", library.bookdate);
        directory.write("usernum.txt", library.usernum);
        directory.write("userdate.txt", library.userdate);
        EXPECT_FALSE(run_and_kill(directory.path(), input, std::nullopt));
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(directory.read(session::data_files[i]) == reference.saves.back().after[i])
                << "the real program and the in-process one disagree on " << session::data_files[i];
        }
    }
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    // The same moments every run, so that a failure repeats.
    std::mt19937 random(20240601);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<long> moment(0, whole.count());
    std::size_t kills = 0, during_save = 0, finished_at_start = 0;
    for (int attempt = 0; attempt < 150; ++attempt) {
        const testing_support::LibraryDir directory;
        directory.write("library.conf", fuzzing::conf_text());
        const records::Library& library = records::sample_library();
        directory.write("num.txt", library.num);
        directory.write("bookdate.txt", library.bookdate);
        directory.write("usernum.txt", library.usernum);
        directory.write("userdate.txt", library.userdate);
        const auto delay = std::chrono::microseconds(moment(random));
        if (!run_and_kill(directory.path(), input, delay)) continue;
        ++kills;

        // The files as the kill left them, temporaries and commit record
        // included, started on again.
        const session::Directory copy;
        copy.write("library.conf", fuzzing::conf_text());
        bool temporaries = false, record_left = false;
        for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
            const std::string name = entry.path().filename().string();
            if (name == "library.conf" || name == "library.lock") continue;
            copy.write(name, *directory.read(name));
            if (entry.path().extension() == ".tmp") {
                // As private as the program made them: a recovery trusts no other.
                std::filesystem::permissions(copy.path() / name, std::filesystem::perms::owner_read |
                                                                     std::filesystem::perms::owner_write);
                temporaries = true;
                record_left = record_left || is_commit_record(name);
            }
        }
        if (temporaries) ++during_save;
        const session::Files left = copy.files();
        start_again(copy);
        if (record_left && copy.files() != left) ++finished_at_start;
        const std::optional<Moment> found = moment_of(copy.files(), reference);
        ASSERT_TRUE(found.has_value()) << "killed after " << delay.count() << " us: files match no moment";
        EXPECT_FALSE(mixed(*found)) << "killed after " << delay.count() << " us: save " << found->save
                                    << " shows " << found->renamed << " of its renames";
        EXPECT_EQ(leftovers(copy.path()), std::vector<std::string>{}) << "killed after " << delay.count() << " us";
        expect_loadable(copy, "li");
    }
    EXPECT_GT(kills, 0U);
    std::printf("real program: session %lld us, %zu kills, %zu inside a save, %zu saves finished by the next start\n",
                static_cast<long long>(whole.count()), kills, during_save, finished_at_start);
}

}  // namespace

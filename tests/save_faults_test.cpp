// Faults injected into every step of every save of a session and of the
// recoveries between them: opening a file to write it in place, writing
// its ranges, cutting it, syncing it, closing it; creating each temporary,
// writing it, syncing it, closing it, renaming it; writing the commit
// record, syncing the directory, removing the record; in the sign-in save,
// the main-menu saves, the cancellation save and the save at the end of
// input.  The session runs twice: on files that may be written in place,
// and on files with a second link, which every save replaces whole.  The
// program runs in-process (tests/support/session.h) with the file layer's
// hook failing exactly one step per run.
//
// The rule: a save puts all of its files in place or none.  A failure
// before the save is decided keeps every old file, with the dialogue's
// message for it; a step that fails after it ends the program after
// "不能打开文件!", and the next start finishes the save.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../fuzz/fuzz_common.h"
#include "support/records.h"
#include "support/session.h"
#include "support/library_run.h"

using testing_support::gbk;

namespace {

// The session, in pieces: each piece ends with one save.  Typing "0" right
// after a piece ends the program there without another save.
struct Piece {
    const char* what;
    std::string input;
    const char* stop;  // what ends the program right after the save ("" for the end of input)
    bool changes;      // whether the save writes anything new
};

const std::vector<Piece>& pieces() {
    static const std::vector<Piece> all = {
        {"sign-in save", "1\nli\n", "0\n", false},
        {"main-menu save after a loan", "2\n1\nB2\nY\n0\n", "0\n", true},
        {"main-menu save after a new book", "1\n2\nB9\nt\na\np\nd\n5\nN\n0\n", "0\n", true},
        {"cancellation save", "3\n2\n" + std::string(fuzzing::password) + "\ny\n", "0\n", true},
        {"registration save", "2\nzhao n c s\n", "0\n", true},
        {"sign-in save of the new reader", "1\nzhao\n", "0\n", false},
        {"save at the end of input", "1\n2\nC1\nt\na\np\nd\n6\nN\n", "", true},
    };
    return all;
}

std::string script(std::size_t last_piece) {
    std::string input;
    for (std::size_t i = 0; i <= last_piece; ++i) input += pieces()[i].input;
    return input + pieces()[last_piece].stop;
}

struct Call {
    files::Step step;
    std::string name;    // the file, temporary or record the step works on
    std::string target;  // a rename's data file
    bool decided;        // the save's record is durable, or its one rename began
    bool ending;         // after the save's last change: only the record's removal
    bool in_save;        // false for the recovery's steps between saves
};

std::vector<Call> g_calls;
std::size_t g_fail_at = SIZE_MAX;
// Where the save being recorded stands.
bool g_record_written = false;
bool g_decided = false;
bool g_ending = false;
bool g_in_save = false;
bool g_linked = false;  // every data file gets a second link

bool is_commit_record(std::string_view name) { return name.starts_with("library.commit."); }

void note(const files::Operation& operation) {
    const bool record = is_commit_record(operation.name);
    // A file opened or created after a decision begins the next save.
    if (operation.step == files::Step::open || operation.step == files::Step::create) {
        if (g_decided) g_record_written = g_decided = g_ending = false;
        g_in_save = true;
    }
    if (operation.step == files::Step::rename && !g_record_written) g_decided = true;  // a save of one file
    if (operation.step == files::Step::remove && record && g_decided) g_ending = true;
    g_calls.push_back({operation.step, std::string(operation.name), std::string(operation.target), g_decided,
                       g_ending, g_in_save});
    if (operation.step == files::Step::close && record) g_record_written = true;
    if (operation.step == files::Step::sync_directory && g_record_written) g_decided = true;
    // The save is over: its record removed, or its one rename made durable.
    if ((g_ending && operation.step == files::Step::remove) ||
        (g_decided && !g_record_written && operation.step == files::Step::sync_directory)) {
        g_in_save = false;
    }
}

bool record_calls(const files::Operation& operation) {
    note(operation);
    return false;
}

bool fail_one_call(const files::Operation& operation) {
    note(operation);
    return g_calls.size() - 1 == g_fail_at;
}

const char* step_name(files::Step step) {
    switch (step) {
        case files::Step::create: return "create";
        case files::Step::write: return "write";
        case files::Step::open: return "open";
        case files::Step::write_at: return "write at";
        case files::Step::truncate: return "truncate";
        case files::Step::sync: return "sync";
        case files::Step::close: return "close";
        case files::Step::rename: return "rename";
        case files::Step::remove: return "remove";
        case files::Step::sync_directory: return "sync directory";
    }
    return "?";
}

// Index in session::data_files of the file a temporary ("NAME.XXXXXX.tmp")
// belongs to; the directory sync and the commit record name none.
int file_index(const std::string& name) {
    for (int i = 0; i < 4; ++i) {
        if (name.starts_with(std::string(session::data_files[i]) + ".")) return i;
    }
    return -1;
}

std::int32_t count_in(const std::optional<std::string>& count_file) {
    std::int32_t count = 0;
    if (count_file && count_file->size() == 4) std::memcpy(&count, count_file->data(), 4);
    return count;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

std::string without(std::string text, const std::string& part) {
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
    return text;
}

// A file's contents for a failure message: its size and a checksum.
std::string summary(const std::optional<std::string>& bytes) {
    if (!bytes) return "missing";
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : *bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return std::to_string(bytes->size()) + " bytes, fnv " + std::to_string(hash);
}

// What a fault at one step must lead to.
struct Expected {
    bool ends = false;          // the program ends after the message
    bool is_new = false;        // the files hold the save's new version (once started again)
    std::string message;        // GBK line written for the fault ("" for none)
    std::size_t lines = 0;      // how many times
};

Expected expected_for(const Call& call, const session::Files& after) {
    Expected expected;
    const std::string cannot_open = gbk("不能打开文件!\n");
    const std::string write_error = gbk("写入文件错误!\n");
    if (!call.in_save) {
        // The recovery's sync with nothing to recover: nothing is lost.
        expected.is_new = true;
        return expected;
    }
    if (call.decided && !call.ending && call.step != files::Step::sync_directory) {
        // Decided: the program ends, and the next start finishes the save.
        expected.ends = true;
        expected.is_new = true;
        expected.message = cannot_open;
        expected.lines = 1;
        return expected;
    }
    if (call.decided) {
        // The record's removal, or the directory sync after a save's one
        // rename: the files are new either way, the next start tidies up.
        expected.is_new = true;
        if (call.step == files::Step::sync_directory) {
            expected.ends = true;
            expected.message = cannot_open;
            expected.lines = 1;
        }
        return expected;
    }
    if (call.step == files::Step::open) {
        // A file that cannot be opened in place is replaced whole instead.
        expected.is_new = true;
        return expected;
    }
    // Before the decision every old file stands.
    const int index = file_index(call.name);
    const bool creating = call.step == files::Step::create;
    if (index < 0) {
        // The commit record, or a directory sync: a write that failed.
        expected.message = write_error;
        expected.lines = 1;
        return expected;
    }
    const bool record = index == 1 || index == 3;
    expected.message = creating ? cannot_open : write_error;
    expected.lines = 1;
    if (record) {
        // A record file that cannot be opened for writing ends the program.
        expected.ends = creating;
        // One line per record not written whole: all of them when the write
        // itself fails, one when the bytes were written but not made durable.
        const std::int32_t records = count_in(after[static_cast<std::size_t>(index) - 1]);
        if (call.step == files::Step::write && records > 0) expected.lines = static_cast<std::size_t>(records);
    }
    return expected;
}

class SaveFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("LC_ALL", "C", 1);
        directory_.write("library.conf", fuzzing::conf_text() + "keep_backups = 0\n");  // the saves alone, no day's snapshot
    }

    session::Result run(const std::string& input, files::Hook hook) {
        directory_.write(records::sample_library());
        if (g_linked) {
            for (const char* name : session::data_files) {
                const std::filesystem::path file = directory_.path() / name;
                std::filesystem::remove(file.string() + ".link");
                std::filesystem::create_hard_link(file, file.string() + ".link");
            }
        }
        g_calls.clear();
        g_record_written = g_decided = g_ending = g_in_save = false;
        return directory_.run(input, hook);
    }

    // Every entry of the folder, to put back.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(directory_.path())) {
            entries[entry.path().filename().string()] = *directory_.read(entry.path().filename().string());
        }
        return entries;
    }

    void restore(const std::map<std::string, std::string>& entries) const {
        for (const auto& entry : std::filesystem::directory_iterator(directory_.path())) {
            std::filesystem::remove(entry.path());
        }
        for (const auto& [name, bytes] : entries) {
            directory_.write(name, bytes);
            // The program's own leftovers are private; a recovery trusts no other.
            std::filesystem::permissions(directory_.path() / name, std::filesystem::perms::owner_read |
                                                                       std::filesystem::perms::owner_write);
        }
    }

    // A save left unfinished is finished by the next start's recovery,
    // which is a save of its own: each of its steps made to fail in turn
    // keeps the record and ends the program as a failed save does, and the
    // start after that finishes the save.
    void expect_recovery_fails_safely(const session::Files& after) {
        const auto left = snapshot();
        g_calls.clear();
        g_record_written = g_decided = g_ending = g_in_save = false;
        ASSERT_EQ(directory_.run("0\n", record_calls).exit_code, 0);
        const std::vector<Call> recovery = g_calls;
        ASSERT_FALSE(recovery.empty());
        // The save is finished once the recovery removes its first entry;
        // what follows (the directory sync after the removals, a later
        // recovery of the same start that finds nothing) may fail without
        // a word.
        const auto first_removal = std::find_if(recovery.begin(), recovery.end(),
                                                [](const Call& c) { return c.step == files::Step::remove; });
        const auto finished_from = static_cast<std::size_t>(first_removal - recovery.begin());
        for (std::size_t at = 0; at < recovery.size(); ++at) {
            const Call& call = recovery[at];
            SCOPED_TRACE(std::string("the recovery's ") + step_name(call.step) + " " + call.name);
            restore(left);
            g_calls.clear();
            g_fail_at = at;
            const session::Result failed = directory_.run("0\n", fail_one_call);
            g_fail_at = SIZE_MAX;
            EXPECT_EQ(failed.exit_code, 0);
            const bool finished = at >= finished_from;
            if (finished) {
                EXPECT_FALSE(failed.output.ends_with(gbk("不能打开文件!\n")));
            } else {
                EXPECT_TRUE(failed.output.ends_with(gbk("不能打开文件!\n"))) << step_name(call.step);
                const auto kept = leftovers();
                EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), is_commit_record)) << "the record must stay";
            }
            EXPECT_EQ(directory_.run("0\n").exit_code, 0);
            EXPECT_TRUE(directory_.files() == after) << "the save is finished at the next start";
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
        }
        restore(left);
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(directory_.path())) {
            if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
        }
        return found;
    }

    session::Directory directory_;
};

TEST_F(SaveFaults, EveryStepOfEverySaveFailsSafely) {
    std::size_t fault_points = 0;
    std::size_t unfinished_saves = 0;
    for (const bool linked : {false, true}) {
    g_linked = linked;
    for (std::size_t piece = 0; piece < pieces().size(); ++piece) {
        const std::string input = script(piece);
        // Without faults: the files before this piece's save and after it,
        // and the steps of the save.
        std::size_t steps_before = 0;
        if (piece == 0) {
            directory_.write(records::sample_library());
        } else {
            run(script(piece - 1), record_calls);
            steps_before = g_calls.size();
        }
        const session::Files before = directory_.files();
        const session::Result clean = run(input, record_calls);
        const session::Files after = directory_.files();
        const std::vector<Call> calls = g_calls;
        ASSERT_GT(calls.size(), steps_before) << pieces()[piece].what;
        ASSERT_EQ(clean.exit_code, 0);
        ASSERT_EQ(before != after, pieces()[piece].changes) << pieces()[piece].what;

        for (std::size_t at = steps_before; at < calls.size(); ++at) {
            const Call& call = calls[at];
            SCOPED_TRACE(std::string(linked ? "linked, " : "") + pieces()[piece].what + ": " + step_name(call.step) +
                         " " + call.name);
            g_fail_at = at;
            const session::Result faulty = run(input, fail_one_call);
            g_fail_at = SIZE_MAX;
            ++fault_points;
            const Expected expected = expected_for(call, after);

            EXPECT_EQ(faulty.exit_code, 0);
            if (expected.ends && expected.is_new) {
                ++unfinished_saves;
                expect_recovery_fails_safely(after);
            }
            // What the fault left is put right by the next start.
            EXPECT_EQ(directory_.run("0\n").exit_code, 0);
            const session::Files left = directory_.files();
            for (std::size_t i = 0; i < 4; ++i) {
                const auto& wanted = expected.is_new ? after[i] : before[i];
                EXPECT_TRUE(left[i] == wanted) << session::data_files[i] << " should be "
                                               << (expected.is_new ? "new" : "old") << " (" << summary(wanted)
                                               << ") but is " << summary(left[i]);
            }
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
            if (expected.message.empty()) {
                EXPECT_EQ(faulty.output, clean.output);
                continue;
            }
            EXPECT_EQ(occurrences(faulty.output, expected.message),
                      occurrences(clean.output, expected.message) + expected.lines);
            if (expected.ends) {
                // Everything up to the save as before, then the message, then the end.
                ASSERT_GE(faulty.output.size(), expected.message.size());
                EXPECT_EQ(faulty.output.substr(faulty.output.size() - expected.message.size()), expected.message);
                const std::string until_save = faulty.output.substr(0, faulty.output.size() - expected.message.size());
                EXPECT_EQ(clean.output.substr(0, until_save.size()), until_save);
            } else {
                // The dialogue goes on exactly as without the fault.
                EXPECT_EQ(without(faulty.output, expected.message), without(clean.output, expected.message));
            }
        }
    }
    }
    g_linked = false;
    std::printf("fault points injected: %zu, of them saves left to the recovery: %zu\n", fault_points,
                unfinished_saves);
    EXPECT_GT(unfinished_saves, 0U);
}

// The real program, whose failed saves end it through exit().
TEST(RealProgramSaveFaults, EndsCleanlyWhenAFileCannotBeReplaced) {
    const records::Library& library = records::sample_library();
    const testing_support::LibraryDir dir;
    dir.write("num.txt", library.num);
    dir.write("usernum.txt", library.usernum);
    dir.write("userdate.txt", library.userdate);
    // A directory where the catalogue's records go, with a file inside so
    // that nothing could replace it.
    std::filesystem::create_directory(dir.path() / "bookdate.txt");
    dir.write("bookdate.txt/keep", "x");
    const auto before = std::array{dir.read("num.txt"), dir.read("usernum.txt"), dir.read("userdate.txt")};

    // Sign in (the readers are saved), then a main-menu action (all four).
    const testing_support::Run run = dir.run("1\nli\n1\n0\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.text().ends_with("请选择需要的项目：不能打开文件!\n")) << run.text();
    EXPECT_TRUE((std::array{dir.read("num.txt"), dir.read("usernum.txt"), dir.read("userdate.txt")}) == before);
    EXPECT_EQ(dir.read("bookdate.txt/keep"), "x");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path().filename() << " left behind";
    }
}

// A full disk, as a file-size limit gives it: a borrow whose save cannot be
// written whole shows the write errors and changes no file, so the copy on
// the shelf and the reader's loans still agree.
TEST(RealProgramSaveFaults, FullDiskKeepsEveryFileOfTheSave) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "the file-size limit is a POSIX resource limit";
    }
    const records::Library& library = records::sample_library();
    const testing_support::LibraryDir dir;
    dir.write("num.txt", library.num);
    dir.write("bookdate.txt", library.bookdate);
    dir.write("usernum.txt", library.usernum);
    dir.write("userdate.txt", library.userdate);
    const auto before = std::array{dir.read("num.txt"), dir.read("bookdate.txt"), dir.read("usernum.txt"),
                                   dir.read("userdate.txt")};
    // 20 blocks of 512 bytes (10240 bytes) let the book's record through
    // but not the third reader's, at 11376 to 17064 in the readers' file;
    // SIGXFSZ ignored makes the write fail as on a full disk.  The sign-in
    // save writes nothing; the borrow's save fails before it is decided.
    const testing_support::LibraryDir tools;
    tools.write("limited", "#!/bin/sh\ntrap '' XFSZ\nulimit -f 20\nexec \"$LIBRARY_UNDER_LIMIT\"\n");
    std::filesystem::permissions(tools.path() / "limited", std::filesystem::perms::owner_all);
    const testing_support::Run run =
        dir.run_program((tools.path() / "limited").string(), "1\nfull\n2\n1\nB2\nY\n0\n0\n",
                        {{"LIBRARY_UNDER_LIMIT", testing_support::program_path()}}, 60);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.text().find("借阅成功！"), std::string::npos) << run.text();
    // One line: the one record of three that could not be written.
    EXPECT_EQ(occurrences(run.text(), "写入文件错误!\n"), 1U) << run.text();
    EXPECT_TRUE((std::array{dir.read("num.txt"), dir.read("bookdate.txt"), dir.read("usernum.txt"),
                            dir.read("userdate.txt")}) == before);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path().filename() << " left behind";
    }
}

}  // namespace

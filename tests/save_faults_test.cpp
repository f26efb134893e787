// Faults injected into every step of every save of a session: creating each
// temporary, writing it, syncing it, closing it, renaming it, syncing the
// directory, for both record files, both count files and the commit record
// (save_batch.h), in the sign-in
// save, the main-menu saves, the cancellation save and the save at the end
// of input.  The program runs in-process (tests/support/session.h) with the file
// layer's fault hook failing exactly one step per run.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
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
    std::string name;
};

std::vector<Call> g_calls;
std::size_t g_fail_at = SIZE_MAX;

bool record_calls(files::Step step, const char* name) {
    g_calls.push_back({step, name});
    return false;
}

bool fail_one_call(files::Step step, const char* name) {
    g_calls.push_back({step, name});
    return g_calls.size() - 1 == g_fail_at;
}

const char* step_name(files::Step step) {
    switch (step) {
        case files::Step::create: return "create";
        case files::Step::write: return "write";
        case files::Step::sync: return "sync";
        case files::Step::close: return "close";
        case files::Step::rename: return "rename";
        case files::Step::sync_directory: return "sync directory";
    }
    return "?";
}

// Index in session::data_files; the directory sync names none.
int file_index(const std::string& name) {
    for (int i = 0; i < 4; ++i) {
        if (name == session::data_files[i]) return i;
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
    bool is_new[4] = {};        // which files hold the save's new version
    std::string message;        // GBK line written for the fault ("" for none)
    std::size_t lines = 0;      // how many times
};

Expected expected_for(const Call& call, const session::Files& after) {
    Expected expected;
    const int index = file_index(call.name);
    // The commit record and the directory syncs only make the save safer
    // against crashes; without them it still completes.
    if (call.step == files::Step::sync_directory || index < 0) {
        for (bool& is_new : expected.is_new) is_new = true;
        return expected;
    }
    const bool record = index == 1 || index == 3;
    const auto table = static_cast<std::size_t>(index / 2);  // 0 the catalogue, 1 the readers
    const std::size_t other = 1 - table;
    const std::string cannot_open = gbk("不能打开文件!\n");
    const std::string write_error = gbk("写入文件错误!\n");
    if (record) {
        const bool writing = call.step == files::Step::write || call.step == files::Step::sync ||
                             call.step == files::Step::close;
        // A failed write keeps this table's files; the other table is saved.
        // A record file not created or not renamed ends the program: the
        // catalogue, renamed first, is new only when the readers' rename failed.
        const bool other_new = writing || (call.step == files::Step::rename && table == 1);
        expected.is_new[2 * other] = expected.is_new[2 * other + 1] = other_new;
        expected.ends = !writing;
        expected.message = writing ? write_error : cannot_open;
        // One line per record not written whole: all of them when the write
        // itself fails, one when the bytes were written but not made durable.
        const std::int32_t records = count_in(after[2 * table]);
        expected.lines = call.step == files::Step::write && records > 0 ? static_cast<std::size_t>(records) : 1;
        return expected;
    }
    // A count file that cannot be replaced: its record file is new, it is old.
    for (bool& is_new : expected.is_new) is_new = true;
    expected.is_new[static_cast<std::size_t>(index)] = false;
    const bool writing = call.step == files::Step::write || call.step == files::Step::sync ||
                         call.step == files::Step::close;
    expected.message = writing ? write_error : cannot_open;
    expected.lines = 1;
    return expected;
}

class SaveFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("LC_ALL", "C", 1);
        directory_.write("library.conf", fuzzing::conf_text());
    }

    session::Result run(const std::string& input, files::FaultHook hook) {
        directory_.write(records::sample_library());
        for (const char* name : session::data_files) directory_.remove(std::string(name) + ".tmp");
        g_calls.clear();
        return directory_.run(input, hook);
    }

    session::Directory directory_;
};

TEST_F(SaveFaults, EveryStepOfEverySaveFailsSafely) {
    std::size_t fault_points = 0;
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
            SCOPED_TRACE(std::string(pieces()[piece].what) + ": " + step_name(call.step) + " " + call.name);
            g_fail_at = at;
            const session::Result faulty = run(input, fail_one_call);
            g_fail_at = SIZE_MAX;
            ++fault_points;
            const Expected expected = expected_for(call, after);

            EXPECT_EQ(faulty.exit_code, 0);
            const session::Files left = directory_.files();
            for (std::size_t i = 0; i < 4; ++i) {
                const auto& wanted = expected.is_new[i] ? after[i] : before[i];
                EXPECT_TRUE(left[i] == wanted) << session::data_files[i] << " should be "
                                               << (expected.is_new[i] ? "new" : "old") << " (" << summary(wanted)
                                               << ") but is " << summary(left[i]);
            }
            for (const auto& entry : std::filesystem::directory_iterator(directory_.path())) {
                EXPECT_NE(entry.path().extension(), ".tmp") << entry.path().filename() << " left behind";
            }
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
    std::printf("fault points injected: %zu\n", fault_points);
}

// The real program, whose failed saves end it through exit(): a directory
// standing where a file or a temporary must go makes the step fail for real.
TEST(RealProgramSaveFaults, EndsCleanlyWhenAFileCannotBePutInPlace) {
    struct Case {
        const char* what;
        const char* directory;  // made a directory, with a file inside so it cannot be replaced
        bool ends;              // the failure ends the program
    };
    const Case cases[] = {
        {"the catalogue's record file cannot be renamed over", "bookdate.txt", true},
        {"the catalogue's record temporary cannot be created", "bookdate.txt.tmp", true},
        {"the readers' count temporary cannot be created", "usernum.txt.tmp", false},
    };
    const records::Library& library = records::sample_library();
    for (const Case& blocked : cases) {
        SCOPED_TRACE(blocked.what);
        const testing_support::LibraryDir dir;
        dir.write("num.txt", library.num);
        dir.write("bookdate.txt", library.bookdate);
        dir.write("usernum.txt", library.usernum);
        dir.write("userdate.txt", library.userdate);
        std::filesystem::remove(dir.path() / blocked.directory);
        std::filesystem::create_directory(dir.path() / blocked.directory);
        dir.write(std::string(blocked.directory) + "/keep", "x");
        const auto before = std::array{dir.read("num.txt"), dir.read("usernum.txt"), dir.read("userdate.txt")};

        // Sign in (the readers are saved), then a main-menu action (all four).
        const testing_support::Run run = dir.run("1\nli\n1\n0\n0\n");
        EXPECT_EQ(run.exit_code, 0);
        const std::string cannot_open = "不能打开文件!\n";
        if (blocked.ends) {
            ASSERT_GE(run.text().size(), cannot_open.size());
            EXPECT_EQ(run.text().substr(run.text().size() - cannot_open.size()), cannot_open);
            EXPECT_TRUE((std::array{dir.read("num.txt"), dir.read("usernum.txt"), dir.read("userdate.txt")}) == before);
        } else {
            EXPECT_NE(run.text().find(cannot_open), std::string::npos);
            EXPECT_NE(run.text().rfind("0.退出"), std::string::npos);
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().filename() == blocked.directory) continue;
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path().filename() << " left behind";
        }
    }
}

}  // namespace

// Faults of the system calls themselves, made by strace's fault injection
// in the real program (the files layer's hook knows nothing of them): a
// read that fails with EIO, at the start of a data file or part-way, after
// its first piece; an fsync that fails with EIO, or with EINVAL as on a file
// system that cannot sync a directory; a close that fails.  The script
// borrows a book, a save of one book and one reader written in place.
//
// A clean run under strace lists every such call with the file it works
// on, in order; then each call of a data file, a commit record or the
// folder is made to fail in a run of its own, and what the program says
// and leaves must be what the recipe promises for that call:
//   - a data file that cannot be read is never saved over: its load is
//     said to fail and the first save ends the program, every file as before;
//   - a failed sync or close of the commit record, or of the directory
//     sync that decides the save, changes nothing and is a write error;
//   - after the decision, a failed sync or close of a file written in
//     place keeps the record and ends the program after "不能打开文件!";
//     the next start finishes the save;
//   - EINVAL from a directory sync counts as done, and so does a failure
//     of the recovery's sync when there was nothing to recover.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "../fuzz/fuzz_common.h"
#include "support/library_run.h"
#include "support/records.h"
#include "support/session.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LibraryDir;

const std::string kBorrow = "1\nli\n2\n1\nB2\nY\n0\n0\n";

// Where Debian puts it (tools/setup installs it for the tests).
const char* const kStrace = "/usr/bin/strace";

// LeakSanitizer cannot run under a tracer.
std::map<std::string, std::string> untraced_leaks() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"}};
}

bool have_strace() {
    const char* runner = std::getenv("LIBRARY_RUNNER");
    return (runner == nullptr || runner[0] == '\0') && fs::exists(kStrace);
}

void fill(const LibraryDir& folder) {
    folder.write("library.conf", fuzzing::conf_text() + "keep_backups = 0\n");  // the saves alone, no day's snapshot
    const records::Library& library = records::sample_library();
    folder.write("num.txt", library.num);
    folder.write("bookdate.txt", library.bookdate);
    folder.write("usernum.txt", library.usernum);
    folder.write("userdate.txt", library.userdate);
}

session::Files data_files(const fs::path& folder) {
    session::Files files;
    for (std::size_t i = 0; i < files.size(); ++i) files[i] = session::read_regular(folder / session::data_files[i]);
    return files;
}

struct Call {
    std::string name;  // read, fsync or close
    std::size_t nth;   // among the calls of that name, from 1
    std::string file;  // what it works on: a data file, a record, "." for the folder
    bool after_record_closed;
    bool after_decision;
};

// The calls of a clean run, with the files they work on.
std::vector<Call> calls_of_a_clean_run() {
    const LibraryDir folder;
    fill(folder);
    const fs::path log = folder.path() / "calls.log";
    const testing_support::Run run = folder.run_program(
        kStrace, kBorrow, untraced_leaks(), 60,
        {"-qq", "-y", "-e", "trace=read,fsync,close", "-o", log.string(), testing_support::program_path()});
    EXPECT_EQ(run.exit_code, 0);
    const fs::path real = fs::canonical(folder.path());
    const std::regex line(R"re(^(read|fsync|close)\(\d+<([^>]*)>.*)re");
    std::vector<Call> calls;
    std::map<std::string, std::size_t> counts;
    bool record_closed = false;
    bool decided = false;
    std::ifstream lines(log);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        const std::string name = text.substr(0, text.find('('));
        const std::size_t nth = ++counts[name];
        if (!std::regex_match(text, match, line)) continue;
        const fs::path path(match[2].str());
        std::string file;
        if (path == real) {
            file = ".";
        } else if (path.parent_path() == real) {
            file = path.filename().string();
        } else {
            continue;
        }
        calls.push_back({name, nth, file, record_closed, decided});
        if (name == "close" && file.starts_with("library.commit.")) record_closed = true;
        if (name == "fsync" && file == "." && record_closed) decided = true;
    }
    return calls;
}

bool is_data_file(const std::string& name) {
    for (const char* data : session::data_files) {
        if (name == data) return true;
    }
    return false;
}

enum class Expect { clean, write_error, unfinished, unreadable };

Expect expected(const Call& call, const std::string& error) {
    if (call.name == "read") return is_data_file(call.file) ? Expect::unreadable : Expect::clean;
    if (call.file.starts_with("library.commit.")) return Expect::write_error;
    if (call.file == ".") {
        if (call.name == "close" || error == "EINVAL") return Expect::clean;
        if (call.after_record_closed && !call.after_decision) return Expect::write_error;
        return Expect::clean;  // the recovery's, with nothing to recover
    }
    if (is_data_file(call.file) && call.after_decision) return Expect::unfinished;
    return Expect::clean;  // a data file's read descriptor, closed after its load
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

TEST(SystemFaults, EachFailingCallEndsAsTheRecipeSays) {
    if (!have_strace()) GTEST_SKIP() << "needs strace on the program itself";
    // The faults are placed by each call's ordinal; the sanitizers' runtime
    // makes reads of its own, a different number from run to run.
    if (LIBRARY_SANITIZED) GTEST_SKIP() << "the sanitizers' own reads move the ordinals between runs";
    const LibraryDir reference;
    fill(reference);
    const session::Files before = data_files(reference.path());
    const testing_support::Run clean = reference.run(kBorrow);
    ASSERT_EQ(clean.exit_code, 0);
    const session::Files after = data_files(reference.path());
    ASSERT_NE(before, after);

    const std::vector<Call> calls = calls_of_a_clean_run();
    std::size_t tried = 0, unfinished = 0, unreadable = 0;
    for (const Call& call : calls) {
        for (const std::string error : {"EIO", "EINVAL"}) {
            if (error == "EINVAL" && call.name != "fsync") continue;
            const Expect expect = expected(call, error);
            SCOPED_TRACE(call.name + " #" + std::to_string(call.nth) + " of " + call.file + " fails with " + error);
            const LibraryDir folder;
            fill(folder);
            const std::string inject = "inject=" + call.name + ":error=" + error + ":when=" + std::to_string(call.nth);
            const testing_support::Run faulty = folder.run_program(
                kStrace, kBorrow, untraced_leaks(), 60,
                {"-qq", "-o", "/dev/null", "-e", "trace=" + call.name, "-e", inject, testing_support::program_path()});
            ++tried;
            EXPECT_EQ(faulty.exit_code, 0);
            const std::string text = faulty.text();
            const std::size_t write_errors = occurrences(text, "写入文件错误!");
            const std::size_t cannot_open = occurrences(text, "不能打开文件!");
            switch (expect) {
            case Expect::clean:
                EXPECT_EQ(write_errors + cannot_open, 0U) << text;
                EXPECT_EQ(data_files(folder.path()), after);
                break;
            case Expect::write_error:
                EXPECT_EQ(write_errors, 1U) << text;
                EXPECT_EQ(cannot_open, 0U) << text;
                EXPECT_NE(text.find("借阅成功！"), std::string::npos) << text;
                EXPECT_EQ(data_files(folder.path()), before);
                break;
            case Expect::unfinished:
                ++unfinished;
                EXPECT_TRUE(text.ends_with("不能打开文件!\n")) << text;
                EXPECT_EQ(folder.run("0\n").exit_code, 0);
                EXPECT_EQ(data_files(folder.path()), after);
                break;
            case Expect::unreadable:
                ++unreadable;
                // Said at the load; the first save then ends the program.
                EXPECT_TRUE(text.ends_with("不能打开文件!\n")) << text;
                EXPECT_TRUE(text.find("文件打开失败！请重试...") != std::string::npos || cannot_open >= 2) << text;
                EXPECT_EQ(data_files(folder.path()), before);
                break;
            }
            EXPECT_EQ(session::leftovers(folder.path()), std::vector<std::string>{});
        }
    }
    std::printf("failing calls tried: %zu (%zu after the decision, %zu reads of data files)\n", tried, unfinished,
                unreadable);
    // The run has reads of data files, part-way ones among them, and syncs
    // and closes after the decision.
    EXPECT_GT(unreadable, 4U);
    EXPECT_GE(unfinished, 4U);
}

}  // namespace

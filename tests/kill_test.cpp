// The real program killed with SIGKILL in the middle of its saves, then
// started again.  The kill comes right before one system call that changes a
// file or the folder (writing, syncing, creating, renaming, removing), and
// every such call of a session of saves of every kind is tried in turn: the
// program runs under ptrace, which stops it at each call so that the kill
// lands exactly there.  After the next start the four files are byte for
// byte the state before the interrupted save or the state after it, never a
// mixture; every file is whole; and no temporary or commit record is left.
//
// The states a save goes between are seen in the same way, from outside: at
// each of those calls of a whole run, the data files as they stand whenever
// no temporary is in the folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "../fuzz/fuzz_common.h"
#include "support/library_run.h"
#include "support/records.h"
#include "support/session.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LibraryDir;

// Saves of every kind: the sign-in save, main-menu saves after a loan, a
// return, a new, a modified and a deleted book, a registration after a
// log-out, a cancellation, and the save at the end of input.
std::string session_of_saves() {
    std::string input = "1\nli\n";
    input += "2\n1\nB2\nY\n2\nB2\n0\n";               // borrow and return B2
    input += "1\n2\nN0\nt\na\np\nd\n0.5\nN\n0\n";     // a new book
    input += "1\n3\nN0\nY\nM0 t a p d 9\n0\n";        // modified
    input += "1\n4\nB5\nY\nN\n0\n";                   // a book deleted
    input += "3\n4\n2\nzhao n c s\n1\nzhao\n";        // log out, register, sign in
    input += "2\n1\nB0\nY\n0\n";                      // a loan for the new reader
    input += "3\n2\n" + std::string(fuzzing::password) + "\ny\n";  // cancelled
    input += "1\nwang\n1\n2\nE1\nt\na\np\nd\n1\nN\n";  // input ends in the catalogue menu
    return input;
}

// Whether a system call stopped at its entry changes a file or the folder.
bool changes_something(std::uint64_t call, const std::uint64_t (&args)[6]) {
    constexpr std::uint64_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    switch (call) {
        case SYS_openat: return (args[2] & writing) != 0;
        case SYS_write:
        case SYS_pwrite64:
        case SYS_writev:
        case SYS_pwritev:
        case SYS_pwritev2:
            return args[0] > 2;  // not the console
        case SYS_fsync:
        case SYS_fdatasync:
        case SYS_syncfs:
        case SYS_ftruncate:
        case SYS_fchmod:
        case SYS_fchown:
        case SYS_fchmodat:
        case SYS_fchownat:
        case SYS_renameat:
        case SYS_renameat2:
        case SYS_linkat:
        case SYS_unlinkat:
        case SYS_mkdirat:
        case SYS_symlinkat:
            return true;
#ifdef SYS_open
        case SYS_open: return (args[1] & writing) != 0;
        case SYS_creat:
        case SYS_rename:
        case SYS_link:
        case SYS_unlink:
        case SYS_mkdir:
        case SYS_rmdir:
        case SYS_symlink:
        case SYS_truncate:
        case SYS_chmod:
        case SYS_chown:
            return true;
#endif
        default: return false;
    }
}

struct Traced {
    bool traceable = true;   // false: ptrace is not allowed here
    bool killed = false;
    std::size_t calls = 0;   // the calls that change something, up to the kill
    // When watched: the states of the data files between saves, in order,
    // and for each call the index of the last of them before it.
    std::vector<session::Files> states;
    std::vector<std::size_t> state_before;
};

void look(const fs::path& folder, Traced& traced) {
    if (session::leftovers(folder).empty()) {
        session::Files now;
        for (std::size_t i = 0; i < now.size(); ++i) now[i] = session::read_regular(folder / session::data_files[i]);
        if (traced.states.empty() || traced.states.back() != now) traced.states.push_back(now);
    }
    traced.state_before.push_back(traced.states.size() - 1);
}

// Runs the program in `folder` with `input` under ptrace, and kills it right
// before its call number `kill_before` that changes something (counting
// from 0; never when it makes fewer).  `watch` looks at the folder before
// each of them.
Traced trace(const fs::path& folder, const std::string& input, std::size_t kill_before, bool watch) {
    int in[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe");
    // The whole script waits in the pipe before the program reads.
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        throw std::runtime_error("the script does not fit the pipe");
    }
    ::close(in[1]);
    std::string program = testing_support::program_path();
    const char* asan = std::getenv("ASAN_OPTIONS");
    // LeakSanitizer cannot run under a tracer.
    std::vector<std::string> entries = testing_support::child_environment(
        {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"}});
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {program.data(), nullptr};

    (void)std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::close(in[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
        ::execve(argv[0], argv, envp.data());  // stops here, at the exec
        ::_exit(127);
    }
    ::close(in[0]);

    Traced traced;
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        traced.traceable = WEXITSTATUS(status) != 125;
        return traced;
    }
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int deliver = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
        deliver = 0;
        if (::waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (!WIFSTOPPED(status)) continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) continue;
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        std::uint64_t args[6];
        for (std::size_t i = 0; i < 6; ++i) args[i] = info.entry.args[i];
        if (!changes_something(info.entry.nr, args)) continue;
        if (watch) look(folder, traced);
        if (traced.calls == kill_before) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            traced.killed = true;
            break;
        }
        ++traced.calls;
    }
    if (watch) look(folder, traced);  // the state it ended with
    return traced;
}

// A data folder with the sample library and the administrator password.
void fill(const LibraryDir& folder) {
    folder.write("library.conf", fuzzing::conf_text());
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

TEST(Kill, BeforeEveryCallOfEverySaveLeavesTheStateBeforeOrAfterAndNothingElse) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "traces and kills the program's own process";
    }
    const std::string input = session_of_saves();
    Traced whole;
    {
        const LibraryDir folder;
        fill(folder);
        whole = trace(folder.path(), input, SIZE_MAX, true);
        if (!whole.traceable) GTEST_SKIP() << "ptrace is not allowed here";
        ASSERT_FALSE(whole.killed);
        EXPECT_EQ(session::inconsistency(folder.path()), "");
    }
    // Every save changed something: the states are the saves and the start.
    ASSERT_GT(whole.states.size(), 8U);

    std::size_t finished_at_start = 0;
    for (std::size_t at = 0; at < whole.calls; ++at) {
        const LibraryDir folder;
        fill(folder);
        const Traced killed = trace(folder.path(), input, at, false);
        ASSERT_TRUE(killed.killed) << "call " << at << " was never reached";
        const session::Files left = data_files(folder.path());

        const testing_support::Run again = folder.run("0\n");
        EXPECT_EQ(again.exit_code, 0) << "call " << at;
        const session::Files found = data_files(folder.path());
        if (found != left) ++finished_at_start;
        const std::size_t before = whole.state_before[at];
        const bool is_before = found == whole.states[before];
        const bool is_after = before + 1 < whole.states.size() && found == whole.states[before + 1];
        EXPECT_TRUE(is_before || is_after) << "killed before call " << at << ": the files are neither state "
                                           << before << " nor the next";
        EXPECT_EQ(session::leftovers(folder.path()), std::vector<std::string>{}) << "killed before call " << at;
        EXPECT_EQ(session::inconsistency(folder.path()), "") << "killed before call " << at;
    }
    std::printf("kills: %zu (every call that changes something), states between saves: %zu, "
                "saves finished by the next start: %zu\n",
                whole.calls, whole.states.size(), finished_at_start);
}

}  // namespace

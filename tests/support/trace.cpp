/*
 * Runs a program under ptrace, counts the system calls by which it may change files, and can kill
 * it on entry to a chosen one. The child asks to be traced and then executes the program, while
 * the parent resumes it from stop to stop and lets changes_something() pick the calls that count.
 * A run that is not cut short yields the total, which bounds the useful values of kill_before.
 */
#include "support/trace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/library_run.h"

namespace testing_support {
namespace fs = std::filesystem;

namespace {

// Decides on entry, before the outcome is known, so calls that then fail count too. Writes to
// descriptors 0 to 2 do not count.
bool changes_something(std::uint64_t call, const std::uint64_t (&args)[6]) {
    constexpr std::uint64_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    switch (call) {
        case SYS_openat: return (args[2] & writing) != 0;
        case SYS_write: return args[0] > 2;
        case SYS_copy_file_range:
        case SYS_fsync:
        case SYS_fdatasync:
        case SYS_renameat:
        case SYS_renameat2:
        case SYS_unlinkat:
        case SYS_mkdirat:
            return true;
#ifdef SYS_mkdir
        // Some architectures, such as arm64, lack these older calls and have only the *at forms.
        case SYS_mkdir:
        case SYS_rename:
        case SYS_unlink:
        case SYS_rmdir:
            return true;
#endif
        default: return false;
    }
}

}  // namespace

long trace_and_kill(const fs::path& folder, const std::string& program, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment, const std::string& input,
                    long kill_before) {
    int in[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe");
    // Nobody reads the pipe yet, so the input must fit in its buffer or this write would block.
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) throw std::runtime_error("pipe");
    ::close(in[1]);
    std::map<std::string, std::string> settings = environment;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Leak checking does not work under ptrace. The option goes last because later ones override
    // earlier ones.
    settings["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    std::vector<std::string> entries = child_environment(settings);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = program;
    std::vector<std::string> words = arguments;
    std::vector<char*> argv = {path.data()};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    (void)std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // A relative program path is resolved after this, so from the new folder.
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A normal exit here means the program never started; otherwise the child is stopped by its
    // execve.
    if (WIFEXITED(status)) return -1;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    long calls = 0;
    int deliver = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
        deliver = 0;
        if (::waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // A real signal is handed back on the next resume; otherwise the program would never
            // receive it.
            deliver = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) continue;
        // Each call stops on entry and again on exit; counting entries alone counts it once.
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        std::uint64_t args[6];
        for (std::size_t i = 0; i < 6; ++i) args[i] = info.entry.args[i];
        if (!changes_something(info.entry.nr, args)) continue;
        // With kill_before 2, two counted calls go through and the child dies at the third. A
        // negative value never matches.
        if (calls == kill_before) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return calls;
        }
        ++calls;
    }
    return calls;
}

}  // namespace testing_support

// Running the built program as a person would: in a fresh directory of its
// own, with a script typed at it, reading what it wrote and the files it left.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Texts in the tests are UTF-8; the program and its files speak GBK.
std::string gbk(std::string_view utf8);
std::string utf8(std::string_view gbk);

struct Run {
    std::string output;   // standard output, bytes as written
    std::string errors;   // standard error
    int exit_code = -1;   // -1 when ended by a signal
    int signal = 0;
    bool timed_out = false;
    long peak_resident_kib = 0;  // the child's peak resident set size

    // The output as UTF-8, for comparing with texts written in the tests.
    std::string text() const { return utf8(output); }
};

// The environment of a program a test starts, as "NAME=VALUE" entries: ours
// without locale or colour settings, LC_ALL=C, then `defaults`, then the
// test's own `environment` (a value of "" removes the variable).
std::vector<std::string> child_environment(const std::map<std::string, std::string>& environment,
                                           const std::map<std::string, std::string>& defaults = {});

// The program under test: LIBRARY_PROGRAM in the environment, else the one
// built beside the tests.  LIBRARY_RUNNER, when set, runs it (e.g. Wine).
std::string program_path();
std::string passwd_program_path();
// library-data: LIBRARY_DATA_PROGRAM, else the one built beside the tests.
std::string data_program_path();

class LibraryDir {
public:
    LibraryDir();
    // A fresh directory inside `parent` rather than the temporary directory.
    explicit LibraryDir(const std::filesystem::path& parent);
    ~LibraryDir();
    LibraryDir(const LibraryDir&) = delete;
    LibraryDir& operator=(const LibraryDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void write(const std::string& name, std::string_view bytes) const;
    std::optional<std::string> read(const std::string& name) const;
    bool exists(const std::string& name) const;

    // Runs the program here with `input` on standard input (then closed).
    // The locale is C (bytes pass unchanged) unless `environment` says
    // otherwise; a value of "" removes the variable.
    Run run(std::string_view input, const std::map<std::string, std::string>& environment = {},
            int timeout_seconds = 60) const;
    Run run_passwd(std::string_view input, const std::vector<std::string>& arguments = {}) const;
    // Runs library-data here with `arguments`.
    Run run_data(const std::vector<std::string>& arguments, std::string_view input = {},
                 const std::map<std::string, std::string>& environment = {}) const;
    Run run_program(const std::string& program, std::string_view input,
                    const std::map<std::string, std::string>& environment, int timeout_seconds,
                    const std::vector<std::string>& arguments = {}) const;

private:
    std::filesystem::path path_;
};

}  // namespace testing_support

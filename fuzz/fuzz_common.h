// What both fuzz targets share: the administrator password every run can
// cancel readers with, a finding turned into a crash libFuzzer reports, and
// the hostile entries an input may have planted in the data folder.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "password/admin_password.h"
#include "support/session.h"

namespace fuzzing {

// The password of the seeds; one iteration keeps a cancellation cheap.
inline constexpr std::string_view password = "abcdef";

inline const std::string& conf_text() {
    static const std::string text = [] {
        const auto hash = admin::make_hash(password, 1);
        if (!hash) std::abort();
        return "admin_password = " + admin::format_hash(*hash) + "\n";
    }();
    return text;
}

// A finding: said, then a crash that libFuzzer reports and keeps (SIGILL:
// the program itself handles SIGABRT, for the terminal's sake).
[[noreturn]] inline void finding(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    __builtin_trap();
}

// The files a run left must be consistent; anything else is a bug.
inline void check_files(const session::Directory& directory, bool catalogue = true, bool readers = true) {
    const std::string problems = session::inconsistency(directory, catalogue, readers);
    if (!problems.empty()) finding("inconsistent data files: " + problems);
}

// --- Hostile entries ----------------------------------------------------------
// An input may have one entry planted in the data folder before the program
// runs, at a name the program uses: a link (to a victim file beside the
// folder, to a name there that does not exist, to a directory there), a
// FIFO, or a directory.  The program must follow no link, never block, and
// never save a table whose file it could not read; the harness checks what
// lies beside the folder, the planted entry and that table afterwards.

inline constexpr const char* kPlantedNames[] = {
    "num.txt",          "bookdate.txt",       "usernum.txt",
    "userdate.txt",     "num.txt.tmp",        "bookdate.txt.tmp",
    "usernum.txt.tmp",  "userdate.txt.tmp",   "library.commit.tmp",
    "userdate.txt.Zq3Zq3.tmp", "library.commit.Zq3Zq3.tmp", "library.lock",
};
inline constexpr std::size_t kNames = sizeof kPlantedNames / sizeof kPlantedNames[0];

enum class Planted { link_to_victim, dangling_link, link_to_directory, fifo, directory };
inline constexpr std::size_t kKinds = 5;

struct Hostile {
    std::string name;
    Planted kind;
};

// The entry one byte of the input chooses.
inline Hostile hostile_entry(std::uint8_t choice) {
    return {kPlantedNames[choice % kNames], static_cast<Planted>((choice / kNames) % kKinds)};
}

// Where the data folders of the runs go, beside a victim file, an empty
// directory and a name with nothing: made once per process.
class Scratch {
public:
    static const Scratch& get() {
        static const Scratch scratch;
        return scratch;
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path victim() const { return path_ / "victim"; }
    std::filesystem::path directory() const { return path_ / "directory"; }
    std::filesystem::path absent() const { return path_ / "absent"; }
    static constexpr std::string_view victim_bytes = "a private file beside the data folder\n";
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Beside the folder `folder`, all is as it was made.
    void check(const std::filesystem::path& folder) const {
        std::error_code error;
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
            names.insert(entry.path().filename().string());
        }
        const std::set<std::string> wanted = {"victim", "directory", folder.filename().string()};
        if (names != wanted) finding("an entry appeared or went beside the data folder");
        if (session::read_regular(victim()) != std::string(victim_bytes)) finding("the victim file changed");
        if (!std::filesystem::is_empty(directory(), error)) finding("something was written into the victim directory");
    }

private:
    Scratch() {
        std::string pattern = (session::detail::base_directory() / "library-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        session::Directory::write_file(victim(), victim_bytes);
        std::filesystem::create_directory(directory());
    }
    std::filesystem::path path_;
};

// What is at a name, as a link, a FIFO or a directory would show it.
inline std::string entry_at(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "nothing";
    if (S_ISLNK(status.st_mode)) {
        std::error_code error;
        return "link to " + std::filesystem::read_symlink(path, error).string();
    }
    if (S_ISFIFO(status.st_mode)) return "fifo";
    if (S_ISDIR(status.st_mode)) {
        std::error_code error;
        return std::filesystem::is_empty(path, error) ? "empty directory" : "directory with entries";
    }
    return S_ISREG(status.st_mode) ? "file" : "other";
}

inline void plant(const session::Directory& directory, const Hostile& hostile) {
    const Scratch& scratch = Scratch::get();
    const std::filesystem::path at = directory.path() / hostile.name;
    std::error_code error;
    std::filesystem::remove(at, error);
    switch (hostile.kind) {
        case Planted::link_to_victim: std::filesystem::create_symlink(scratch.victim(), at, error); break;
        case Planted::dangling_link: std::filesystem::create_symlink(scratch.absent(), at, error); break;
        case Planted::link_to_directory: std::filesystem::create_directory_symlink(scratch.directory(), at, error); break;
        case Planted::fifo: ::mkfifo(at.c_str(), 0600); break;
        case Planted::directory: std::filesystem::create_directory(at, error); break;
    }
}

// Where `name` stands among the four data files; nothing for another name.
inline std::optional<int> data_file_index(std::string_view name) {
    for (int i = 0; i < 4; ++i) {
        if (name == session::data_files[i]) return i;
    }
    return std::nullopt;
}

// After a run with `hostile` planted: everything beside the folder and the
// entry itself as they were; a lock that cannot be used stopped the program
// before it touched a file; a table with a file the load could not read was
// never saved.  Then the files the program saved must be consistent.
inline void check_planted(const session::Directory& directory, const Hostile& hostile, const session::Files& before,
                          bool catalogue = true, bool readers = true) {
    const Scratch& scratch = Scratch::get();
    scratch.check(directory.path());
    const std::string expected = [&] {
        switch (hostile.kind) {
            case Planted::link_to_victim: return "link to " + scratch.victim().string();
            case Planted::dangling_link: return "link to " + scratch.absent().string();
            case Planted::link_to_directory: return "link to " + scratch.directory().string();
            case Planted::fifo: return std::string("fifo");
            case Planted::directory: return std::string("empty directory");
        }
        return std::string();
    }();
    if (entry_at(directory.path() / hostile.name) != expected) finding("the planted " + hostile.name + " changed");
    const session::Files after = directory.files();
    if (hostile.name == "library.lock" && after != before) finding("a data file changed beside an unusable lock");
    if (const auto index = data_file_index(hostile.name)) {
        const int partner = *index ^ 1;  // num.txt with bookdate.txt, usernum.txt with userdate.txt
        if (after[static_cast<std::size_t>(partner)] != before[static_cast<std::size_t>(partner)]) {
            finding("a table was saved although " + hostile.name + " could not be read");
        }
        if (*index < 2) catalogue = false;
        if (*index >= 2) readers = false;
    }
    const std::string problems =
        session::inconsistency(directory, catalogue, readers, {hostile.name});
    if (!problems.empty()) finding("inconsistent data files: " + problems);
}

}  // namespace fuzzing

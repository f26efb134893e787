// The whole program run inside this process, for the fuzz targets and the
// in-process tests: a fresh data directory, input from memory, output
// collected, and ending the program turned into an exception that unwinds
// back here.  Everything the program keeps between runs is reset.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "console/console_testing.h"
#include "files/files.h"
#include "flow/flow.h"
#include "loans/loans.h"
#include "readers/readers.h"
#include "support/records.h"

namespace session {

// Thrown by the end hook: the program ended with this exit code.
struct Ended {
    int exit_code;
};

struct Result {
    std::string output;  // GBK bytes as written
    int exit_code = -1;
};

namespace detail {

inline std::string_view g_input;
inline std::size_t g_next = 0;
inline std::size_t g_chunk = 4096;
inline std::string g_output;

inline std::size_t read_input(char* buffer, std::size_t capacity) {
    const std::size_t count = std::min({capacity, g_chunk, g_input.size() - g_next});
    std::memcpy(buffer, g_input.data() + g_next, count);
    g_next += count;
    return count;
}

inline void collect(std::string_view bytes) { g_output.append(bytes); }

[[noreturn]] inline void end(int exit_code) { throw Ended{exit_code}; }

// Standard input and output on /dev/null while the program runs, so that
// it never takes them for a terminal (no key waits, no sleeps).
class QuietStreams {
public:
    QuietStreams() : saved_in_(::dup(STDIN_FILENO)), saved_out_(::dup(STDOUT_FILENO)) {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~QuietStreams() {
        put_back(saved_in_, STDIN_FILENO);
        put_back(saved_out_, STDOUT_FILENO);
    }
    QuietStreams(const QuietStreams&) = delete;
    QuietStreams& operator=(const QuietStreams&) = delete;

private:
    static void put_back(int saved, int stream) {
        if (saved < 0) return;
        ::dup2(saved, stream);
        ::close(saved);
    }
    int saved_in_;
    int saved_out_;
};

inline void reset_program() {
    books.clear(MAX_BOOKS);
    num = 0;
    user.clear(MAX_USERS);
    usernum = 0;
    x = 0;
    xb = -1;
    console::testing::reset();
    files::set_hook(nullptr);
    files::unlock_data_directory();
}

// Where the data directories go: tmpfs when there is one (syncs cost
// nothing there), else the temporary directory.
inline std::filesystem::path base_directory() {
    if (const char* chosen = std::getenv("LIBRARY_SESSION_DIR"); chosen != nullptr && chosen[0] != '\0') {
        return chosen;
    }
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

}  // namespace detail

// The bytes of a regular file; nothing for anything else (a link is not
// followed, a FIFO or a device never opened in a way that could block).
inline std::optional<std::string> read_regular(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes.emplace();
        char buffer[65536];
        for (ssize_t got = 0; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
            bytes->append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return bytes;
}

// The entries a save leaves while it runs, temporaries and commit records
// (all named *.tmp), found in `path`; those in `planted` are not counted.
inline std::vector<std::string> leftovers(const std::filesystem::path& path,
                                          const std::vector<std::string>& planted = {}) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp") && std::find(planted.begin(), planted.end(), name) == planted.end()) {
            found.push_back(name);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The four data files, in this order wherever they are kept together.
inline constexpr const char* data_files[4] = {"num.txt", "bookdate.txt", "usernum.txt", "userdate.txt"};
using Files = std::array<std::optional<std::string>, 4>;

// A data directory of its own, removed at the end.
class Directory {
public:
    Directory() : Directory(detail::base_directory()) {}
    // A fresh directory inside `parent`.
    explicit Directory(const std::filesystem::path& parent) {
        std::string pattern = (parent / "library-session-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~Directory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void write(const std::string& name, std::string_view bytes) const { write_file(path_ / name, bytes); }
    static void write_file(const std::filesystem::path& path, std::string_view bytes) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The bytes of the regular file `name`; nothing for anything else.
    std::optional<std::string> read(const std::string& name) const { return read_regular(path_ / name); }
    Files files() const {
        Files found;
        for (std::size_t i = 0; i < found.size(); ++i) found[i] = read(data_files[i]);
        return found;
    }
    void write(const records::Library& library) const {
        write("num.txt", library.num);
        write("bookdate.txt", library.bookdate);
        write("usernum.txt", library.usernum);
        write("userdate.txt", library.userdate);
    }
    void remove(const std::string& name) const {
        std::error_code ignored;
        std::filesystem::remove(path_ / name, ignored);
    }

    // Runs the program here until it ends, with `input` and then the end of
    // input; the program reads it `chunk` bytes at a time at most.  The
    // fault hook, when given, is in force for the whole run.
    Result run(std::string_view input, files::Hook fault = nullptr, std::size_t chunk = 4096) const {
        detail::reset_program();
        detail::g_input = input;
        detail::g_next = 0;
        detail::g_chunk = std::max<std::size_t>(chunk, 1);
        detail::g_output.clear();
        console::testing::set_input_source(detail::read_input);
        console::testing::set_output_sink(detail::collect);
        console::testing::set_end_hook(detail::end);
        files::set_hook(fault);

        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(path_);
        Result result;
        {
            const detail::QuietStreams quiet;
            try {
                run_library();
            } catch (const Ended& ended) {
                result.exit_code = ended.exit_code;
            }
        }
        std::filesystem::current_path(before);
        result.output.swap(detail::g_output);
        detail::reset_program();
        return result;
    }

private:
    std::filesystem::path path_;
};

// What the program must leave after any run that started from files it
// wrote itself (or after it saved over hostile ones): for each table, a
// 4-byte count in [0, capacity] and a record file of exactly that many
// records, every reader's loan count in [0, 20], and no temporary file
// (but those `planted` there).  Empty when all holds, else what does not.
// Only the tables asked for are looked at.
inline std::string inconsistency(const std::filesystem::path& path, bool catalogue = true, bool readers = true,
                                 const std::vector<std::string>& planted = {}) {
    const auto read = [&](const char* name) { return read_regular(path / name); };
    std::string problems;
    const auto table = [&](const char* count_file, const char* record_file, std::size_t record_size,
                           int capacity) -> std::optional<std::string> {
        const auto count_bytes = read(count_file);
        const auto records = read(record_file);
        if (!count_bytes && !records) return std::nullopt;
        if (!count_bytes || !records) {
            problems += std::string(count_file) + " and " + record_file + ": only one exists; ";
            return std::nullopt;
        }
        if (count_bytes->size() != 4) {
            problems += std::string(count_file) + " is not 4 bytes; ";
            return std::nullopt;
        }
        std::int32_t count = 0;
        std::memcpy(&count, count_bytes->data(), 4);
        // A table has `capacity` slots, or one for each whole record its file holds.
        const auto held = static_cast<int>(records->size() / record_size);
        if (count < 0 || count > std::max(capacity, held)) problems += std::string(count_file) + " out of range; ";
        if (records->size() != static_cast<std::size_t>(count) * record_size) {
            problems += std::string(record_file) + " does not hold " + std::to_string(count) + " records; ";
        }
        return records;
    };
    if (catalogue) table("num.txt", "bookdate.txt", sizeof(Book), MAX_BOOKS);
    const auto stored = readers ? table("usernum.txt", "userdate.txt", sizeof(User), MAX_USERS) : std::nullopt;
    if (stored) {
        for (std::size_t at = 0; at + sizeof(User) <= stored->size(); at += sizeof(User)) {
            std::int32_t loans = 0;
            std::memcpy(&loans, stored->data() + at + offsetof(User, loan_count), 4);
            if (loans < 0 || loans > MAX_LOANS) problems += "a reader's loan count is out of range; ";
        }
    }
    for (const std::string& name : leftovers(path, planted)) problems += name + " left behind; ";
    return problems;
}

inline std::string inconsistency(const Directory& directory, bool catalogue = true, bool readers = true,
                                 const std::vector<std::string>& planted = {}) {
    return inconsistency(directory.path(), catalogue, readers, planted);
}

// --- Commit records ----------------------------------------------------------
// Built as a save writes them, for tests that plant one: the checksum is
// FNV-1a taken eight bytes (little-endian) at a time, then byte by byte.

inline std::uint64_t checksum(std::string_view bytes) {
    constexpr std::uint64_t prime = 1099511628211ULL;
    std::uint64_t hash = 14695981039346656037ULL;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        hash = (hash ^ word) * prime;
    }
    for (; at < bytes.size(); ++at) hash = (hash ^ static_cast<unsigned char>(bytes[at])) * prime;
    return hash;
}

// One file a record lists: put `temporary` in place as `name`.
struct Listed {
    std::string name;
    std::string temporary;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
};

// The line of a temporary that holds `bytes`.
inline Listed listed(std::string name, std::string temporary, std::string_view bytes) {
    return {std::move(name), std::move(temporary), bytes.size(), checksum(bytes)};
}

// The record's lines, then "end HASH" of everything before it.
inline std::string sealed(std::string text) { return text + "end " + std::to_string(checksum(text)) + "\n"; }

// "library commit 2": NAME TEMPORARY SIZE HASH per file.
inline std::string commit_record(const std::vector<Listed>& files) {
    std::string text = "library commit 2\n";
    for (const Listed& file : files) {
        text += file.name + " " + file.temporary + " " + std::to_string(file.size) + " " + std::to_string(file.hash) +
                "\n";
    }
    return sealed(text);
}

// A file written in place by a "library commit 3" record: its final size
// and its ranges (offset, bytes).
struct InPlace {
    std::string name;
    std::uint64_t size = 0;
    std::vector<std::pair<std::uint64_t, std::string>> ranges;
};

// "library commit 3": the sequence number, then per file "write NAME SIZE
// RANGES" and each range as "OFFSET LENGTH HASH", its bytes and a newline.
inline std::string in_place_record(std::uint64_t sequence, const std::vector<InPlace>& files) {
    std::string text = "library commit 3\nsequence " + std::to_string(sequence) + "\n";
    for (const InPlace& file : files) {
        text += "write " + file.name + " " + std::to_string(file.size) + " " + std::to_string(file.ranges.size()) +
                "\n";
        for (const auto& [offset, bytes] : file.ranges) {
            text += std::to_string(offset) + " " + std::to_string(bytes.size()) + " " +
                    std::to_string(checksum(bytes)) + "\n" + bytes + "\n";
        }
    }
    return sealed(text);
}

// "library commit 1" of earlier releases (library.commit.tmp): NAME SIZE
// HASH per file, whose temporary is NAME.tmp.
inline std::string legacy_commit_record(const std::vector<Listed>& files) {
    std::string text = "library commit 1\n";
    for (const Listed& file : files) {
        text += file.name + " " + std::to_string(file.size) + " " + std::to_string(file.hash) + "\n";
    }
    return sealed(text);
}

}  // namespace session

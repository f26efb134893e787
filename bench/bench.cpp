// The library program against the floor of its own work, side by side in
// one run.
//
//   library-bench --program PATH [--data-program PATH] [--k-small N]
//                 [--k-large N] [--repeats N] [--dir DIR] [--no-callgrind]
//
// Full tables are seeded in a fresh directory (50 books, 50 readers with 20
// loans each).  The program signs in and does K main-menu actions, a return
// and a borrow of the same book by turns (each saves what it changed: a
// book and a reader); the floor program (floor.c) does the four crash-safe
// replacements per action and nothing else, the yardstick of the whole
// rewrite every save once was.  Under strace, when it is installed, the
// syncs of a borrow, of a return and of an action that changes nothing are
// counted.  Each measurement is repeated, interleaved with its floor;
// the times printed are medians, a ratio is the median of the ratios of
// runs made next to each other.  Every child is started by the tiny
// spawner (spawn.c), which times it and reads its peak resident size.
// With --data-program, library-data's export of the full tables and its
// imports of a full book list and roster are measured against the floor's
// read of the four files and one save of them, each next to its own floor.
//
// Exit code: 0 when every goal is met, 1 when one is missed, 2 on an error.

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBookSize = 280;
constexpr std::size_t kUserSize = 5688;
constexpr int kBooks = 50;
constexpr int kReaders = 50;
constexpr int kLoans = 20;
constexpr std::string_view kReader = "reader50";  // the last one: sign-in scans them all
constexpr std::array<std::string_view, 4> kDataFiles = {"bookdate.txt", "num.txt", "userdate.txt",
                                                        "usernum.txt"};
// A UTF-8 terminal, the usual Linux setting: the program converts its output.
constexpr const char* kLocale = "C.UTF-8";
// The main menu's rule line: one per showing of the menu.
constexpr std::string_view kMainMenuRule = "---------------------------------";
// The floor programs (bench/CMakeLists.txt): each loads the shared libraries
// of the program it is measured against and no others, so that the dynamic
// loader's work is on both sides.
constexpr std::string_view kFloor = "library-bench-floor";           // library's
constexpr std::string_view kDataFloor = "library-bench-floor-data";  // library-data's

struct Options {
    fs::path program;
    fs::path data_program;  // library-data, when its figures are wanted
    fs::path tools;  // where the spawner and the floor program are
    fs::path parent = fs::temp_directory_path();
    long k_small = 20;
    long k_large = 2000;
    int repeats = 5;
    bool callgrind = true;
};

struct Sample {
    double seconds = 0;
    double maxrss_kib = 0;
    int exit_code = 0;
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// --- Seeding -------------------------------------------------------------

void put_text(std::string& record, std::size_t at, std::string_view text) {
    record.replace(at, text.size(), text);
}

template <typename T>
void put_value(std::string& record, std::size_t at, T value) {
    std::array<char, sizeof(T)> bytes{};
    std::memcpy(bytes.data(), &value, sizeof(T));
    record.replace(at, sizeof(T), bytes.data(), sizeof(T));
}

std::string count_bytes(std::int32_t count) {
    std::string bytes(4, '\0');
    put_value(bytes, 0, count);
    return bytes;
}

std::string book_record(int index, bool on_loan) {
    std::string record(kBookSize, '\0');
    put_text(record, 0, "B" + std::to_string(1000 + index));
    put_text(record, 50, "Title of book " + std::to_string(index));
    put_text(record, 100, "Author " + std::to_string(index % 7));
    put_text(record, 150, "Publisher " + std::to_string(index % 3));
    put_text(record, 200, "1999.01.01");
    put_value(record, 256, 10.0 + index * 0.5);
    put_value<std::int32_t>(record, 264, 60);
    put_value<std::int32_t>(record, 268, 10);
    put_value<std::int32_t>(record, 272, on_loan ? 1 : 0);
    return record;
}

std::string user_record(int index) {
    std::string record(kUserSize, '\0');
    const std::string number = std::to_string(100 + index).substr(1);  // 01 .. 50
    put_text(record, 0, "reader" + number);
    put_text(record, 20, "Name " + number);
    put_text(record, 40, "Class " + std::to_string(index % 5));
    put_text(record, 60, "2024" + number);
    for (int loan = 0; loan < kLoans; ++loan) {
        put_text(record, 80 + static_cast<std::size_t>(loan) * kBookSize, book_record(loan, true));
    }
    put_value<std::int32_t>(record, 5680, kLoans);
    put_value<std::int32_t>(record, 5684, kLoans);
    return record;
}

struct Seed {
    std::array<std::string, 4> files;  // in the order of kDataFiles
};

Seed make_seed() {
    Seed seed;
    for (int i = 0; i < kBooks; ++i) seed.files[0] += book_record(i, false);
    seed.files[1] = count_bytes(kBooks);
    for (int i = 1; i <= kReaders; ++i) seed.files[2] += user_record(i);
    seed.files[3] = count_bytes(kReaders);
    return seed;
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) fail("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) fail("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void plant(const Seed& seed, const fs::path& directory) {
    fs::create_directories(directory);
    for (std::size_t i = 0; i < kDataFiles.size(); ++i) {
        write_file(directory / kDataFiles[i], seed.files[i]);
    }
}

// The seeded bytes must still be there: a run that lost or changed data
// measured something else.
void check_intact(const Seed& seed, const fs::path& directory, const std::string& who) {
    for (std::size_t i = 0; i < kDataFiles.size(); ++i) {
        if (read_file(directory / kDataFiles[i]) != seed.files[i]) {
            fail(who + " left " + std::string(kDataFiles[i]) + " changed");
        }
    }
}

// The reader's last loan, returned and borrowed again by turns.
constexpr std::string_view kLentBook = "B1019";

std::string return_action() { return "2\n2\n" + std::string(kLentBook) + "\n0\n"; }
std::string borrow_action() { return "2\n1\n" + std::string(kLentBook) + "\nY\n0\n"; }
// The catalogue menu and back: nothing changes.
std::string idle_action() { return "1\n0\n"; }

std::string session_script(long actions) {
    std::string script = "1\n" + std::string(kReader) + "\n";
    for (long i = 0; i < actions; ++i) script += i % 2 == 0 ? return_action() : borrow_action();
    script += "0\n";
    return script;
}

std::string script_of(const std::string& actions) { return "1\n" + std::string(kReader) + "\n" + actions + "0\n"; }

// --- Running ---------------------------------------------------------------

// Runs `arguments` and returns what it printed on standard output.
std::string capture(const std::vector<std::string>& arguments) {
    std::array<int, 2> pipe_ends{};
    if (::pipe(pipe_ends.data()) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    std::vector<std::string> owned = arguments;
    std::vector<char*> argv;
    for (auto& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned != 0) {
        ::close(pipe_ends[0]);
        fail("cannot start " + arguments[0] + ": " + std::strerror(spawned));
    }
    std::string output;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(pipe_ends[0], buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(arguments[0] + " failed");
    return output;
}

// The shared libraries the dynamic loader maps for `program`, by file name.
std::vector<std::string> shared_libraries(const fs::path& program) {
    if (::setenv("LD_TRACE_LOADED_OBJECTS", "1", 1) != 0) fail("setenv");
    const std::string listing = capture({program.string()});
    ::unsetenv("LD_TRACE_LOADED_OBJECTS");
    std::vector<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        if (std::string name; fields >> name) names.push_back(fs::path(name).filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void check_same_libraries(const fs::path& program, const fs::path& floor) {
    const std::vector<std::string> wanted = shared_libraries(program);
    const std::vector<std::string> loaded = shared_libraries(floor);
    if (loaded == wanted) return;
    const auto list = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) text += " " + name;
        return text;
    };
    fail(floor.filename().string() + " loads" + list(loaded) + ", but " + program.filename().string() +
         " loads" + list(wanted) + ": link the floor as the program (bench/CMakeLists.txt)");
}

class Runner {
public:
    Runner(const Options& options, const fs::path& work) : options_(options), work_(work) {}

    // One run of `command` in `directory` with `input` on standard input.
    Sample run(const fs::path& directory, const fs::path& input, const fs::path& output,
               const std::vector<std::string>& command) const {
        std::vector<std::string> arguments = {(options_.tools / "library-bench-spawn").string(),
                                              directory.string(), input.string(), output.string()};
        arguments.insert(arguments.end(), command.begin(), command.end());
        std::istringstream fields(capture(arguments));
        long long nanoseconds = 0;
        long maxrss = 0;
        Sample sample;
        if (!(fields >> nanoseconds >> maxrss >> sample.exit_code)) fail("the spawner said nothing");
        sample.seconds = static_cast<double>(nanoseconds) * 1e-9;
        sample.maxrss_kib = static_cast<double>(maxrss);
        return sample;
    }

    Sample program(const fs::path& input, const fs::path& output = "/dev/null") const {
        return checked(run(work_ / "program", input, output, {options_.program.string()}), "the program");
    }

    // library-data with `arguments` in `directory`, its output to `output`.
    Sample data(const fs::path& directory, const std::vector<std::string>& arguments,
                const fs::path& output = "/dev/null") const {
        std::vector<std::string> command = {options_.data_program.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return checked(run(directory, "/dev/null", output, command), "library-data");
    }

    // The same, whatever it ends with (an import that refuses its file).
    Sample data_ending_anyhow(const fs::path& directory, const std::vector<std::string>& arguments) const {
        std::vector<std::string> command = {options_.data_program.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run(directory, "/dev/null", "/dev/null", command);
    }

    // `mode`: "", "together", "sign-in" or "sign-in snapshot" (see floor.c).
    Sample floor(long actions, const std::string& mode = "", std::string_view floor = kFloor) const {
        std::vector<std::string> command = {(options_.tools / floor).string(), std::to_string(actions)};
        std::istringstream words(mode);
        for (std::string word; words >> word;) command.push_back(word);
        return checked(run(work_ / "floor", "/dev/null", "/dev/null", command), "the floor program");
    }

private:
    static Sample checked(const Sample& sample, const std::string& who) {
        if (sample.exit_code != 0) fail(who + " ended with code " + std::to_string(sample.exit_code));
        return sample;
    }

    const Options& options_;
    fs::path work_;
};

// --- Figures ---------------------------------------------------------------

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

class Report {
public:
    // A figure with a goal: `ratio` must not exceed `goal`.
    void goal(const std::string& figure, const std::string& values, double ratio, double goal,
              const std::string& goal_text) {
        const bool met = ratio <= goal;
        if (!met) ++missed_;
        (void)std::printf("%-36s %-44s ratio %6.3f  goal %-14s %s\n", figure.c_str(), values.c_str(), ratio,
                    goal_text.c_str(), met ? "ok" : "MISSED");
        (void)std::fflush(stdout);
    }

    void info(const std::string& figure, const std::string& values, double ratio) {
        (void)std::printf("%-36s %-44s ratio %6.3f  (no goal)\n", figure.c_str(), values.c_str(), ratio);
        (void)std::fflush(stdout);
    }

    int missed() const { return missed_; }

private:
    int missed_ = 0;
};

std::string format(const char* pattern, double a, double b) {
    std::array<char, 128> text{};
    (void)std::snprintf(text.data(), text.size(), pattern, a, b);
    return text.data();
}

// The ratio of two differences of run times; one that is not above zero
// measured nothing, and meets no goal.
double ratio_of_differences(double program, double floor) {
    return program > 0 && floor > 0 ? program / floor : std::numeric_limits<double>::infinity();
}

// The snapshot's own cost: what it adds to a start against what the
// floor's copy adds to the floor's.
void report_snapshot_cost(Report& report, const std::vector<double>& program_extra,
                          const std::vector<double>& floor_extra) {
    const double program = median(program_extra);
    const double floor = median(floor_extra);
    report.goal("  (the snapshot's own cost)", format("program %8.3f ms   copy  %8.3f ms", program * 1e3, floor * 1e3),
                ratio_of_differences(program, floor), 1.25, "<= 1.25");
}

std::optional<fs::path> find_in_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// One run to count: where, with what on standard input, which command.
struct Session {
    fs::path directory;
    fs::path input;
    std::vector<std::string> command;
};

// valgrind's callgrind, keeping its files in the work directory.
struct Callgrind {
    fs::path valgrind;
    fs::path work;

    // Instructions counted for one session (the "summary:" line).
    double instructions(const Runner& runner, const Session& session) const {
        const fs::path out = work / "callgrind.out";
        std::vector<std::string> full = {valgrind.string(), "--tool=callgrind",
                                         "--callgrind-out-file=" + out.string()};
        full.insert(full.end(), session.command.begin(), session.command.end());
        const Sample sample = runner.run(session.directory, session.input, work / "callgrind.log", full);
        if (sample.exit_code != 0) fail("callgrind run ended with code " + std::to_string(sample.exit_code));
        std::istringstream lines(read_file(out));
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("summary:")) return std::strtod(line.c_str() + 8, nullptr);
        }
        fail("no summary in the callgrind output");
    }
};

long parse_count(std::string_view text, long lowest) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest) {
        fail("not a count: " + std::string(text));
    }
    return value;
}

Options parse(int argc, char** argv) {
    Options options;
    options.tools = fs::canonical("/proc/self/exe").parent_path();
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view name = arguments[i];
        if (name == "--no-callgrind") {
            options.callgrind = false;
            continue;
        }
        if (i + 1 >= arguments.size()) fail("usage: library-bench --program PATH [--data-program PATH] "
                                            "[--k-small N] [--k-large N] [--repeats N] [--dir DIR] [--no-callgrind]");
        const std::string_view value = arguments[++i];
        if (name == "--program") {
            options.program = fs::absolute(value);
        } else if (name == "--data-program") {
            options.data_program = fs::absolute(value);
        } else if (name == "--k-small") {
            options.k_small = parse_count(value, 0);
        } else if (name == "--k-large") {
            options.k_large = parse_count(value, 1);
        } else if (name == "--repeats") {
            options.repeats = static_cast<int>(parse_count(value, 1));
        } else if (name == "--dir") {
            options.parent = fs::absolute(value);
        } else {
            fail("unknown option " + std::string(name));
        }
    }
    if (options.program.empty()) fail("--program is needed");
    if (::access(options.program.c_str(), X_OK) != 0) fail("cannot run " + options.program.string());
    if (!options.data_program.empty() && ::access(options.data_program.c_str(), X_OK) != 0) {
        fail("cannot run " + options.data_program.string());
    }
    if (options.k_large <= options.k_small) fail("--k-large must be above --k-small");
    return options;
}

// The work directory, removed however the run ends.
class WorkDirectory {
public:
    explicit WorkDirectory(const fs::path& parent) {
        std::string pattern = (parent / "library-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a directory in " + parent.string());
        path_ = pattern;
    }
    ~WorkDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// --- library-data ------------------------------------------------------------

// A roster of 50 readers as a spreadsheet saves it (the seed's readers hold
// loans, which an import refuses).
std::string roster() {
    std::string csv = "\xEF\xBB\xBF用户名,姓名,班级,学号\r\n";
    for (int i = 1; i <= kReaders; ++i) {
        const std::string number = std::to_string(100 + i).substr(1);
        csv += "student" + number + ",学生" + number + ",三年二班,2024" + number + "\r\n";
    }
    return csv;
}

// The workbook export of the full catalogue into a file, next to the floor's
// read of the four files and one write of as many bytes as the workbook has.
void bench_workbook_export(const Options& options, const Runner& runner, const Seed& seed, const fs::path& work,
                           Report& report) {
    const fs::path workbook = work / "lists" / "books.xlsx";
    const std::vector<std::string> arguments = {"export", "books", "--output", workbook.string()};
    runner.data(work / "program", arguments);
    const std::string floor_mode = "write=" + std::to_string(fs::file_size(workbook));
    std::vector<double> program, floor, ratio;
    constexpr int kRunsPerRound = 4;
    for (int round = 0; round < options.repeats; ++round) {
        for (int i = 0; i < kRunsPerRound; ++i) {
            program.push_back(runner.data(work / "program", arguments).seconds);
            floor.push_back(runner.floor(0, floor_mode, kDataFloor).seconds);
            ratio.push_back(program.back() / floor.back());
        }
    }
    check_intact(seed, work / "program", "library-data");
    report.goal("library-data export books (xlsx)",
                format("data    %8.3f ms   floor %8.3f ms", median(program) * 1e3, median(floor) * 1e3), median(ratio),
                3.0, "<= 3.0");
    (void)std::printf("%-36s %s\n", "  (floor: read four files, write it)",
                      ("library-bench-floor-data 0 " + floor_mode).c_str());
}

// Export of the full tables and imports of full ones into an empty folder,
// each next to a run of the floor's read and one save of the four files.
void bench_data_tool(const Options& options, const Runner& runner, const Seed& seed, const fs::path& work,
                     Report& report) {
    const fs::path lists = work / "lists";
    fs::create_directories(lists);
    runner.data(work / "program", {"export", "books"}, lists / "books.csv");
    write_file(lists / "readers.csv", roster());
    const std::array<std::string_view, 2> tables = {"books", "readers"};

    // Once, untimed: each import must add its 50 records.
    for (const std::string_view table : tables) {
        const fs::path folder = work / "import-check";
        fs::create_directories(folder);
        runner.data(folder, {"import", std::string(table), (lists / (std::string(table) + ".csv")).string()});
        const std::string count = read_file(folder / (table == "books" ? "num.txt" : "usernum.txt"));
        if (count != count_bytes(kBooks)) fail("library-data import " + std::string(table) + " did not add 50");
        fs::remove_all(folder);
    }

    struct Figure {
        std::vector<double> program, floor, ratio;
        void add(double p, double f) {
            program.push_back(p);
            floor.push_back(f);
            ratio.push_back(p / f);
        }
    };
    Figure export_loans, import_books, import_readers;
    constexpr int kRunsPerRound = 4;
    int fresh = 0;
    for (int round = 0; round < options.repeats; ++round) {
        for (int i = 0; i < kRunsPerRound; ++i) {
            export_loans.add(runner.data(work / "program", {"export", "loans"}).seconds,
                             runner.floor(1, "together", kDataFloor).seconds);
            for (const std::string_view table : tables) {
                const fs::path folder = work / ("import-" + std::to_string(++fresh));
                fs::create_directories(folder);
                const double seconds =
                    runner.data(folder, {"import", std::string(table), (lists / (std::string(table) + ".csv")).string()})
                        .seconds;
                (table == "books" ? import_books : import_readers).add(seconds, runner.floor(1, "together", kDataFloor).seconds);
                fs::remove_all(folder);
            }
        }
    }
    check_intact(seed, work / "program", "library-data");
    const auto values = [](const Figure& figure) {
        return format("data    %8.3f ms   floor %8.3f ms", median(figure.program) * 1e3, median(figure.floor) * 1e3);
    };
    report.goal("library-data export loans (full)", values(export_loans), median(export_loans.ratio), 3.0, "<= 3.0");
    report.goal("library-data import 50 books", values(import_books), median(import_books.ratio), 3.0, "<= 3.0");
    report.goal("library-data import 50 readers", values(import_readers), median(import_readers.ratio), 3.0, "<= 3.0");
    (void)std::printf("%-36s %s\n", "  (floor: read four files, one save)", "library-bench-floor-data 1 together");
    bench_workbook_export(options, runner, seed, work, report);

    // An import's peak memory against its file: the largest file it takes
    // (8 MiB) of blank lines, of one key repeated on every line, and of one
    // row of commas.
    constexpr std::size_t kLargestImport = std::size_t{8} << 20U;
    const std::string header = "\xEF\xBB\xBF用户名\r\n";
    std::string blank_lines = header;
    while (blank_lines.size() + 2 <= kLargestImport) blank_lines += "\r\n";
    std::string repeated_keys = header;
    while (repeated_keys.size() + 4 <= kLargestImport) repeated_keys += "r1\r\n";
    std::string commas = header + "r1" + std::string(kLargestImport - header.size() - 4, ',') + "\r\n";
    for (const auto& [name, bytes] : {std::pair{"blank lines", &blank_lines}, std::pair{"repeated keys", &repeated_keys},
                                      std::pair{"a row of commas", &commas}}) {
        const fs::path file = lists / "large.csv";
        write_file(file, *bytes);
        const fs::path folder = work / "import-memory";
        fs::create_directories(folder);
        const double peak_kib = runner.data_ending_anyhow(folder, {"import", "readers", file.string(), "--dry-run"}).maxrss_kib;
        fs::remove_all(folder);
        const double file_mib = static_cast<double>(bytes->size()) / (1024.0 * 1024.0);
        const double allowed_mib = 8 * file_mib + 16;
        report.goal(std::string("library-data import, ") + name, format("peak %8.2f MiB  file %5.2f MiB", peak_kib / 1024, file_mib),
                    peak_kib / 1024 / allowed_mib, 1.0, "<= 8 x file + 16 MiB");
    }
}

// The fsync and fdatasync calls of a run of `actions`, less those of a run
// that signs in and leaves, as strace sees them.
long syncs_of(const Runner& runner, const fs::path& strace, const Options& options, const Seed& seed,
              const fs::path& work, const std::string& actions) {
    const auto count = [&](const std::string& script) {
        const fs::path folder = work / "syncs";
        fs::remove_all(folder);
        plant(seed, folder);
        const fs::path input = work / "syncs.in";
        const fs::path trace = work / "syncs.trace";
        write_file(input, script);
        runner.run(folder, input, "/dev/null",
                   {strace.string(), "-f", "-qq", "-e", "trace=fsync,fdatasync", "-o", trace.string(),
                    options.program.string()});
        long calls = 0;
        std::istringstream lines(read_file(trace));
        for (std::string line; std::getline(lines, line);) calls += line.find("sync(") != std::string::npos ? 1 : 0;
        return calls;
    };
    return count(script_of(actions)) - count(script_of(""));
}

void count_syncs(const Options& options, const Runner& runner, const Seed& seed, const fs::path& work,
                 Report& report) {
    const std::optional<fs::path> strace = find_in_path("strace");
    if (!strace) {
        (void)std::printf("%-36s %s\n", "syncs per borrow and return", "skipped: strace is not installed");
        return;
    }
    const long returning = syncs_of(runner, *strace, options, seed, work, return_action());
    const long borrowing = syncs_of(runner, *strace, options, seed, work, return_action() + borrow_action()) - returning;
    const long idle = syncs_of(runner, *strace, options, seed, work, idle_action());
    report.goal("syncs of a return", "syncs " + std::to_string(returning), static_cast<double>(returning) / 4, 1.0, "<= 4");
    report.goal("syncs of a borrow", "syncs " + std::to_string(borrowing), static_cast<double>(borrowing) / 4, 1.0, "<= 4");
    report.goal("syncs of an action changing nothing", "syncs " + std::to_string(idle), static_cast<double>(idle), 0.0, "0");
}

// --- Large folders -----------------------------------------------------------
// A school's library: 20,000 books and 3,000 readers under max_books and
// max_readers settings, and the largest tables the settings allow.

struct LargeFolder {
    int books;
    int readers;
};
constexpr LargeFolder kSchool{20000, 3000};
constexpr LargeFolder kLargest{100000, 10000};
constexpr LargeFolder kCorner{50, 50};  // the same actions at the default size
constexpr int kLargeLoans = 10;         // borrowed, then returned, in one session

// Reader `index` of a large folder, holding index % 3 of the first books
// (the last reader, who signs in, holds none).
std::string pupil_record(int index) {
    std::string record(kUserSize, '\0');
    const std::string number = std::to_string(index);
    put_text(record, 0, "pupil" + number);
    put_text(record, 20, "Pupil " + number);
    put_text(record, 40, "Class " + std::to_string(index % 40));
    put_text(record, 60, "2024" + number);
    const int loans = index % 3;
    for (int loan = 0; loan < loans; ++loan) {
        std::string entry = book_record(index % 1000 + loan, true);
        entry.replace(264, 8, std::string(8, '\0'));  // a loan entry's stocks are 0
        record.replace(80 + static_cast<std::size_t>(loan) * kBookSize, kBookSize, entry);
    }
    put_value<std::int32_t>(record, 5680, loans);
    put_value<std::int32_t>(record, 5684, loans);
    return record;
}

// The last reader who holds no loans: sign-in scans the table up to them.
std::string last_pupil(const LargeFolder& size) {
    int last = size.readers - 1;
    while (last % 3 != 0) --last;
    return "pupil" + std::to_string(last);
}

Seed large_seed(const LargeFolder& size) {
    Seed seed;
    seed.files[0].reserve(static_cast<std::size_t>(size.books) * kBookSize);
    for (int i = 0; i < size.books; ++i) seed.files[0] += book_record(i, false);
    seed.files[1] = count_bytes(size.books);
    seed.files[2].reserve(static_cast<std::size_t>(size.readers) * kUserSize);
    for (int i = 0; i < size.readers; ++i) seed.files[2] += pupil_record(i);
    seed.files[3] = count_bytes(size.readers);
    return seed;
}

std::string capacity_conf(const LargeFolder& size) {
    return "max_books = " + std::to_string(size.books) + "\nmax_readers = " + std::to_string(size.readers) + "\n";
}

// Signs in as `reader`, borrows `borrows` books (the loan menu left after
// each, so each is one main-menu action and one save), returns `returns`
// of them the same way, and leaves.
std::string loan_script(const std::string& reader, int borrows, int returns) {
    std::string script = "1\n" + reader + "\n";
    for (int i = 0; i < borrows; ++i) script += "2\n1\nB" + std::to_string(1000 + i) + "\nY\n0\n";
    for (int i = 0; i < returns; ++i) script += "2\n2\nB" + std::to_string(1000 + i) + "\n0\n";
    return script + "0\n";
}

double files_size(const Seed& seed) {
    double bytes = 0;
    for (const std::string& file : seed.files) bytes += static_cast<double>(file.size());
    return bytes;
}

class LargeBench {
public:
    LargeBench(const Options& options, const Runner& runner, const fs::path& work)
        : options_(options), runner_(runner), work_(work / "large") {
        fs::create_directories(work_);
    }

    void run(Report& report) {
        (void)std::printf("large folders: %d books and %d readers (settings max_books, max_readers)\n",
                          kSchool.books, kSchool.readers);
        (void)std::fflush(stdout);
        const Seed school = large_seed(kSchool);
        const Seed corner = large_seed(kCorner);
        const fs::path folder = work_ / "school";
        const fs::path floor = work_ / "floor";
        plant_with_conf(school, kSchool, folder);
        plant_with_conf(school, kSchool, floor);
        const std::string reader = last_pupil(kSchool);
        check_loans(school, kSchool, folder);

        const fs::path leave = input("leave.in", "0\n");
        // The workbook export against a read and one write of its size.
        const fs::path workbook = work_ / "books.xlsx";
        const std::vector<std::string> to_workbook = {"export", "books", "--output", workbook.string()};
        runner_.data(folder, to_workbook);
        const std::string workbook_size = "write=" + std::to_string(fs::file_size(workbook));
        Figure startup, export_books, export_workbook, check, import, snapshot_start, snapshot_extra;
        std::vector<double> rss;
        for (int round = 0; round < options_.repeats; ++round) {
            // The day's first start, which copies the four files into 备份,
            // against the floor's copy; each on a clean journal (sync,
            // untimed), as at the default size.  Later starts of the round
            // find the day's snapshot there.
            const auto without_snapshot = [](const fs::path& directory) {
                fs::remove_all(directory / "备份");
                ::sync();
            };
            // A few each round: the copy's syncs move from one to the next.
            constexpr int kSnapshotStartsPerRound = 3;
            for (int i = 0; i < kSnapshotStartsPerRound; ++i) {
                without_snapshot(folder);
                const double program_with = program(folder, leave).seconds;
                ::sync();
                const double program_without = program(folder, leave).seconds;
                without_snapshot(floor);
                const double floor_with = floor_mode(floor, {"sign-in", "snapshot"});
                ::sync();
                const double floor_without = floor_mode(floor, {"sign-in"});
                snapshot_start.add(program_with, floor_with);
                snapshot_extra.add(program_with - program_without, floor_with - floor_without);
            }
            for (int i = 0; i < 3; ++i) {
                startup.add(program(folder, leave).seconds, bare_read(floor, kFloor));
                export_books.add(runner_.data(folder, {"export", "books"}).seconds, bare_read(floor, kDataFloor));
                export_workbook.add(runner_.data(folder, to_workbook).seconds, read_and_write(floor, workbook_size));
                check.add(runner_.data(folder, {"check"}).seconds, bare_read(floor, kDataFloor));
            }
            import.add(import_readers(school), read_and_save(floor));
            rss.push_back(loans(school, kSchool, folder, reader, kLargeLoans, kLargeLoans).maxrss_kib);
        }
        const auto values = [](const Figure& figure, const char* who) {
            return format((std::string(who) + " %8.3f ms   floor %8.3f ms").c_str(), median(figure.program) * 1e3,
                          median(figure.floor) * 1e3);
        };
        report.goal("start-up to sign-in, 20000/3000", values(startup, "program"), median(startup.ratio), 1.5,
                    "<= 1.5");
        report.goal("start-up writing the snapshot, 20000/3000", values(snapshot_start, "program"),
                    median(snapshot_start.ratio), 2.0, "<= 2.0");
        report_snapshot_cost(report, snapshot_extra.program, snapshot_extra.floor);
        report.goal("export books, 20000/3000", values(export_books, "data   "), median(export_books.ratio), 3.0,
                    "<= 3.0");
        report.goal("export books (xlsx), 20000/3000", values(export_workbook, "data   "),
                    median(export_workbook.ratio), 3.0, "<= 3.0");
        (void)std::printf("%-36s %s\n", "  (floor: read, write its bytes)",
                          ("library-bench-floor-data 0 " + workbook_size).c_str());
        report.goal("check, 20000/3000", values(check, "data   "), median(check.ratio), 3.0, "<= 3.0");
        report.goal("import 3000 readers, 20000 books", values(import, "data   "), median(import.ratio), 3.0,
                    "<= 3.0");
        (void)std::printf("%-36s %s\n", "  (floors: bare read; read, one save)",
                          "library-bench-floor(-data) 0; library-bench-floor-data 1 together");
        constexpr double kMiB = 1024.0 * 1024.0;
        const double rss_goal = 2 * files_size(school) / kMiB + 6;
        const double peak = median(rss) / 1024;
        report.goal("peak resident, borrow/return 20000", format("%8.2f MiB  (of %.2f MiB)", peak, rss_goal),
                    peak / rss_goal, 1.0, "<= 2 x files + 6");

        // A borrow and a return at the school's size against the same at
        // the default size.
        const auto [school_borrow, school_return] = loan_times(school, kSchool, reader);
        const auto [corner_borrow, corner_return] = loan_times(corner, kCorner, last_pupil(kCorner));
        report.goal("borrow, 20000/3000 vs 50/50",
                    format("school  %8.3f ms   50/50 %8.3f ms", school_borrow * 1e3, corner_borrow * 1e3),
                    ratio_of_differences(school_borrow, corner_borrow), 1.3, "<= 1.3");
        report.goal("return, 20000/3000 vs 50/50",
                    format("school  %8.3f ms   50/50 %8.3f ms", school_return * 1e3, corner_return * 1e3),
                    ratio_of_differences(school_return, corner_return), 1.3, "<= 1.3");

        largest(report);
    }

private:
    struct Figure {
        std::vector<double> program, floor, ratio;
        void add(double p, double f) {
            program.push_back(p);
            floor.push_back(f);
            ratio.push_back(p / f);
        }
    };

    fs::path input(const std::string& name, const std::string& script) const {
        const fs::path path = work_ / name;
        write_file(path, script);
        return path;
    }

    static void plant_with_conf(const Seed& seed, const LargeFolder& size, const fs::path& directory) {
        fs::remove_all(directory);
        plant(seed, directory);
        write_file(directory / "library.conf", capacity_conf(size));
        // On the disk before a timed run: a save's sync of a file written in
        // place would otherwise write back the whole planting.
        for (const std::string_view name : kDataFiles) {
            const int fd = ::open((directory / name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0) fail("cannot sync " + (directory / name).string());
            ::close(fd);
        }
    }

    Sample program(const fs::path& directory, const fs::path& input, const fs::path& output = "/dev/null") const {
        const Sample sample = runner_.run(directory, input, output, {options_.program.string()});
        if (sample.exit_code != 0) fail("the program ended with code " + std::to_string(sample.exit_code));
        return sample;
    }

    double bare_read(const fs::path& directory, std::string_view floor) const {
        const Sample sample = runner_.run(directory, "/dev/null", "/dev/null", {(options_.tools / floor).string(), "0"});
        if (sample.exit_code != 0) fail("the floor program failed");
        return sample.seconds;
    }

    // library's floor in `directory`, with no actions and the words of `mode`.
    double floor_mode(const fs::path& directory, const std::vector<std::string>& mode) const {
        std::vector<std::string> command = {(options_.tools / kFloor).string(), "0"};
        command.insert(command.end(), mode.begin(), mode.end());
        const Sample sample = runner_.run(directory, "/dev/null", "/dev/null", command);
        if (sample.exit_code != 0) fail("the floor program failed");
        return sample.seconds;
    }

    // The four files read, then `mode` ("write=N"): N bytes to a new file.
    double read_and_write(const fs::path& directory, const std::string& mode) const {
        const Sample sample = runner_.run(directory, "/dev/null", "/dev/null",
                                          {(options_.tools / kDataFloor).string(), "0", mode});
        if (sample.exit_code != 0) fail("the floor program failed");
        return sample.seconds;
    }

    double read_and_save(const fs::path& directory) const {
        const Sample sample = runner_.run(directory, "/dev/null", "/dev/null",
                                          {(options_.tools / kDataFloor).string(), "1", "together"});
        if (sample.exit_code != 0) fail("the floor program failed");
        return sample.seconds;
    }

    // 3,000 readers imported into a folder of 20,000 books.
    double import_readers(const Seed& school) const {
        const fs::path folder = work_ / "import";
        fs::remove_all(folder);
        fs::create_directories(folder);
        write_file(folder / "bookdate.txt", school.files[0]);
        write_file(folder / "num.txt", school.files[1]);
        write_file(folder / "library.conf", capacity_conf(kSchool));
        std::string csv = "\xEF\xBB\xBF用户名,姓名,班级,学号\r\n";
        for (int i = 0; i < kSchool.readers; ++i) {
            const std::string number = std::to_string(i);
            csv += "pupil" + number + ",学生" + number + ",三年" + std::to_string(i % 40) + "班,2024" + number + "\r\n";
        }
        write_file(work_ / "roster.csv", csv);
        const double seconds = runner_.data(folder, {"import", "readers", (work_ / "roster.csv").string()}).seconds;
        if (read_file(folder / "usernum.txt") != count_bytes(kSchool.readers)) fail("the import did not add 3000");
        return seconds;
    }

    // One session of loans in a fresh copy of the folder.
    // Each session starts in a fresh folder, so it is the day's first start
    // and writes a snapshot, unless `snapshot` is false (keep_backups = 0).
    Sample loans(const Seed& seed, const LargeFolder& size, const fs::path& folder, const std::string& reader,
                 int borrows, int returns, bool snapshot = true) const {
        plant_with_conf(seed, size, folder);
        if (!snapshot) write_file(folder / "library.conf", capacity_conf(size) + "keep_backups = 0\n");
        return program(folder, input("loans.in", loan_script(reader, borrows, returns)));
    }

    // Once, untimed: the loan script borrows and returns what it says.
    void check_loans(const Seed& seed, const LargeFolder& size, const fs::path& folder) const {
        const fs::path transcript = work_ / "loans.out";
        plant_with_conf(seed, size, folder);
        program(folder, input("loans.in", loan_script(last_pupil(size), 2, 1)), transcript);
        const std::string output = read_file(transcript);
        std::size_t borrowed = 0;
        std::size_t returned = 0;
        for (std::size_t at = 0; (at = output.find("借阅成功", at)) != std::string::npos; ++at) ++borrowed;
        for (std::size_t at = 0; (at = output.find("还书成功", at)) != std::string::npos; ++at) ++returned;
        if (borrowed != 2 || returned != 1) fail("the loan script did not borrow twice and return once");
    }

    // The wall time of one borrow and of one return: sessions of k borrows
    // and of k borrows and k returns against the bare sign-in, medians.  The
    // day's snapshot is left out: it is once a day, and its fsyncs would
    // drown the few milliseconds measured here.
    std::pair<double, double> loan_times(const Seed& seed, const LargeFolder& size, const std::string& reader) const {
        const fs::path folder = work_ / "loans";
        std::vector<double> borrow, give_back;
        for (int round = 0; round < options_.repeats; ++round) {
            const double none = loans(seed, size, folder, reader, 0, 0, false).seconds;
            const double borrowed = loans(seed, size, folder, reader, kLargeLoans, 0, false).seconds;
            const double returned = loans(seed, size, folder, reader, kLargeLoans, kLargeLoans, false).seconds;
            borrow.push_back((borrowed - none) / kLargeLoans);
            give_back.push_back((returned - borrowed) / kLargeLoans);
        }
        fs::remove_all(folder);
        return {median(borrow), median(give_back)};
    }

    // The largest tables: start, sign in, borrow, leave (no goal).
    void largest(Report& report) const {
        const Seed seed = large_seed(kLargest);
        const fs::path folder = work_ / "largest";
        const Sample session = loans(seed, kLargest, folder, last_pupil(kLargest), 1, 0);
        const double read = bare_read(folder, kFloor);
        if (read_file(folder / "num.txt") != count_bytes(kLargest.books)) fail("the largest folder lost books");
        report.info("start, sign in, borrow, 100000/10000",
                    format("program %8.3f ms   read  %8.3f ms", session.seconds * 1e3, read * 1e3),
                    session.seconds / read);
        constexpr double kMiB = 1024.0 * 1024.0;
        report.info("  peak resident, 100000/10000",
                    format("%8.2f MiB  files %8.2f MiB", session.maxrss_kib / 1024, files_size(seed) / kMiB),
                    session.maxrss_kib / 1024 / (files_size(seed) / kMiB));
        fs::remove_all(folder);
    }

    const Options& options_;
    const Runner& runner_;
    fs::path work_;
};

// --- A folder flooded with planted names ------------------------------------

// Names of a data file's temporaries' pattern, planted by someone else: the
// program must look at each (whose is it?) and touch none.
constexpr int kPlantedNames = 60000;

void plant_names(const fs::path& directory) {
    for (int i = 0; i < kPlantedNames; ++i) {
        std::array<char, 32> name{};
        (void)std::snprintf(name.data(), name.size(), "bookdate.txt.P%05d.tmp", i);
        // Open to all: nobody's private file, so never one the program trusts.
        const int fd = ::open((directory / name.data()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || ::fchmod(fd, 0666) != 0) fail("cannot plant names in " + directory.string());
        ::close(fd);
    }
}

// The least a look at every entry costs: its name from the directory and
// what lstat says of it (its kind and owner), as `ls -l` needs them.
// `with_status` false: the names alone.
double listing_seconds(const fs::path& directory, bool with_status) {
    const auto start = std::chrono::steady_clock::now();
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) fail("cannot list " + directory.string());
    const int fd = ::dirfd(listing);
    std::size_t seen = 0;
    while (const dirent* entry = ::readdir(listing)) {
        struct stat status {};
        if (!with_status || ::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) ++seen;
    }
    ::closedir(listing);
    if (seen < static_cast<std::size_t>(kPlantedNames)) fail("the planted names are missing");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A start (sign in and leave) among the planted names against a start
// among none plus twice the listing of the flooded folder.
void bench_planted_names(const Options& options, const Runner& runner, const Seed& seed, const fs::path& work,
                         const fs::path& startup_input, Report& report) {
    const fs::path flooded = work / "flooded";
    const fs::path bare = work / "bare";
    plant(seed, flooded);
    plant(seed, bare);
    plant_names(flooded);
    const std::vector<std::string> command = {options.program.string()};
    std::vector<double> among, none, listing, names_only, ratio;
    runner.run(flooded, startup_input, "/dev/null", command);  // the page cache warmed
    for (int round = 0; round < options.repeats; ++round) {
        const double l = listing_seconds(flooded, true);
        names_only.push_back(listing_seconds(flooded, false));
        const Sample p = runner.run(flooded, startup_input, "/dev/null", command);
        const Sample b = runner.run(bare, startup_input, "/dev/null", command);
        if (p.exit_code != 0 || b.exit_code != 0) fail("a start among planted names failed");
        among.push_back(p.seconds);
        none.push_back(b.seconds);
        listing.push_back(l);
        ratio.push_back(p.seconds / (2 * l + b.seconds));
    }
    check_intact(seed, flooded, "the program among planted names");
    report.goal("start among " + std::to_string(kPlantedNames) + " planted names",
                format("program %8.3f ms   2 x list + start %8.3f ms", median(among) * 1e3,
                       (2 * median(listing) + median(none)) * 1e3),
                median(ratio), 1.0, "<= 2 x list");
    report.info("  (listing with lstat / names only)",
                format("listing %8.3f ms   names %8.3f ms", median(listing) * 1e3, median(names_only) * 1e3),
                median(listing) / median(names_only));
}

int bench(const Options& options) {
    // Every child inherits it through the spawner.
    if (::setenv("LC_ALL", kLocale, 1) != 0) fail("setenv");
    const WorkDirectory work_directory(options.parent);
    const fs::path& work = work_directory.path();
    const Seed seed = make_seed();
    plant(seed, work / "program");
    plant(seed, work / "floor");
    const fs::path startup_input = work / "startup.in";
    const fs::path small_input = work / "small.in";
    const fs::path large_input = work / "large.in";
    write_file(startup_input, session_script(0));
    write_file(small_input, session_script(options.k_small));
    write_file(large_input, session_script(options.k_large));
    const Runner runner(options, work);
    check_same_libraries(options.program, options.tools / kFloor);
    if (!options.data_program.empty()) check_same_libraries(options.data_program, options.tools / kDataFloor);

    // Once, untimed: the script must do what it says, and every action must
    // put four new files in place.
    {
        const fs::path transcript = work / "transcript.out";
        runner.program(small_input, transcript);
        const std::string output = read_file(transcript);
        long menus = 0;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) menus += line == kMainMenuRule ? 1 : 0;
        if (menus != options.k_small + 1) {
            fail("the session showed the main menu " + std::to_string(menus) + " times, not " +
                 std::to_string(options.k_small + 1) + "; see the script");
        }
        // A return and a borrow put the book's stock back; the reader's
        // record keeps the loans made.
        if (options.k_small > 0 && read_file(work / "program" / "userdate.txt") == seed.files[2]) {
            fail("the program saved nothing");
        }
        if (options.k_small % 2 == 0 && read_file(work / "program" / "bookdate.txt") != seed.files[0]) {
            fail("the returns and borrows left the catalogue changed");
        }
        runner.floor(options.k_small);
        check_intact(seed, work / "floor", "the floor program");
    }

    const auto span = static_cast<double>(options.k_large - options.k_small);
    // Each figure keeps its per-round values and the per-round ratios of
    // runs made next to each other: the disk's speed drifts (other work on
    // the machine), and neighbours share the drift.
    struct Figure {
        std::vector<double> program, floor, ratio;
        void add(double p, double f) {
            program.push_back(p);
            floor.push_back(f);
            ratio.push_back(p / f);
        }
    };
    Figure action, together, startup, sign_in, snapshot_start, snapshot_extra;
    // The day's first start writes a snapshot; later ones find it there.
    // Each of those runs starts on a clean journal (sync, untimed): the
    // removal's entries would otherwise be committed by the next run's
    // first fsync, and the runs that follow a removal would pay for it.
    const auto without_snapshot = [&](const char* who) {
        fs::remove_all(work / who / "备份");
        ::sync();
    };
    std::vector<double> rss_small, rss_large;
    constexpr int kStartupsPerRound = 10;
    (void)std::printf("library bench: %ld and %ld actions, %d rounds, LC_ALL=%s, in %s\n", options.k_small,
                      options.k_large, options.repeats, kLocale, work.c_str());
    (void)std::fflush(stdout);
    for (int round = 0; round < options.repeats; ++round) {
        const Sample p_small = runner.program(small_input);
        const Sample f_small = runner.floor(options.k_small);
        const Sample t_small = runner.floor(options.k_small, "together");
        // The long runs: the program between its two floors, the floors'
        // order swapped every other round so that a drift falls on both.
        Sample p_large, f_large, t_large;
        if (round % 2 == 0) {
            f_large = runner.floor(options.k_large);
            p_large = runner.program(large_input);
            t_large = runner.floor(options.k_large, "together");
        } else {
            t_large = runner.floor(options.k_large, "together");
            p_large = runner.program(large_input);
            f_large = runner.floor(options.k_large);
        }
        const double p_action = (p_large.seconds - p_small.seconds) / span;
        action.add(p_action, (f_large.seconds - f_small.seconds) / span);
        together.add(p_action, (t_large.seconds - t_small.seconds) / span);
        rss_small.push_back(p_small.maxrss_kib);
        rss_large.push_back(p_large.maxrss_kib);
        for (int i = 0; i < kStartupsPerRound; ++i) {
            const bool program_first = (i + round) % 2 == 0;
            double program_time = program_first ? runner.program(startup_input).seconds : 0;
            const double read_time = runner.floor(0).seconds;
            const double sign_in_time = runner.floor(0, "sign-in").seconds;
            if (!program_first) program_time = runner.program(startup_input).seconds;
            startup.add(program_time, read_time);
            sign_in.add(program_time, sign_in_time);
        }
        constexpr int kSnapshotStartsPerRound = 4;
        for (int i = 0; i < kSnapshotStartsPerRound; ++i) {
            without_snapshot("program");
            const double program_with = runner.program(startup_input).seconds;
            ::sync();
            const double program_without = runner.program(startup_input).seconds;
            without_snapshot("floor");
            const double floor_with = runner.floor(0, "sign-in snapshot").seconds;
            ::sync();
            const double floor_without = runner.floor(0, "sign-in").seconds;
            snapshot_start.add(program_with, floor_with);
            snapshot_extra.add(program_with - program_without, floor_with - floor_without);
        }
    }
    check_intact(seed, work / "floor", "the floor program");

    Report report;
    const auto times = [](const Figure& figure, double unit, const char* pattern) {
        return format(pattern, median(figure.program) * unit, median(figure.floor) * unit);
    };
    report.goal("time per action", times(action, 1e6, "program %8.1f us   floor %8.1f us"),
                median(action.ratio), 0.5, "<= 0.5");
    report.info("  (floor, one directory sync/action)", times(together, 1e6, "program %8.1f us   floor %8.1f us"),
                median(together.ratio));
    // Start-up's own work is the read (a sign-in that changes nothing
    // saves nothing); the floor's sign-in also makes the two crash-safe
    // replacements the reader table's save once made.  The read alone is
    // shown beside it.
    report.goal("start-up (sign in and leave)", times(sign_in, 1e3, "program %8.3f ms   floor %8.3f ms"),
                median(sign_in.ratio), 2.0, "<= 2.0");
    report.info("  (floor, read only)", times(startup, 1e3, "program %8.3f ms   read  %8.3f ms"),
                median(startup.ratio));
    // The day's first start: at most the start without a snapshot plus one
    // copy of the four files, against a floor that makes that copy.
    report.goal("start-up writing the day's snapshot", times(snapshot_start, 1e3, "program %8.3f ms   floor %8.3f ms"),
                median(snapshot_start.ratio), 2.0, "<= 2.0");
    report_snapshot_cost(report, snapshot_extra.program, snapshot_extra.floor);
    const double small_rss = median(rss_small);
    const double large_rss = median(rss_large);
    constexpr double kMiB = 1024;
    constexpr double kRssGoalMiB = 8;
    report.goal("peak resident, K=" + std::to_string(options.k_small),
                format("%8.2f MiB  (of %.0f MiB)", small_rss / kMiB, kRssGoalMiB), small_rss / kMiB / kRssGoalMiB,
                1.0, "<= 8 MiB");
    report.goal("peak resident, K=" + std::to_string(options.k_large),
                format("%8.2f MiB  (of %.0f MiB)", large_rss / kMiB, kRssGoalMiB), large_rss / kMiB / kRssGoalMiB,
                1.0, "<= 8 MiB");
    report.goal("peak resident, K=" + std::to_string(options.k_large) + " to K=" + std::to_string(options.k_small),
                format("%8.2f MiB  to %8.2f MiB", large_rss / kMiB, small_rss / kMiB), large_rss / small_rss, 1.05,
                "<= 1.05");

    count_syncs(options, runner, seed, work, report);
    // library-data works on the full tables as seeded, not as the
    // program's borrows and returns left them.
    plant(seed, work / "program");
    if (!options.data_program.empty()) bench_data_tool(options, runner, seed, work, report);
    if (!options.data_program.empty()) LargeBench(options, runner, work).run(report);
    bench_planted_names(options, runner, seed, work, startup_input, report);

    const std::optional<fs::path> valgrind = options.callgrind ? find_in_path("valgrind") : std::nullopt;
    if (!valgrind) {
        (void)std::printf("%-36s %s\n", "instructions per action",
                    options.callgrind ? "skipped: valgrind is not installed" : "skipped (--no-callgrind)");
    } else {
        const Callgrind callgrind{*valgrind, work};
        const std::string program = options.program.string();
        const std::string floor_program = (options.tools / kFloor).string();
        auto program_ir = [&](const fs::path& input) {
            return callgrind.instructions(runner, {work / "program", input, {program}});
        };
        auto floor_ir = [&](long actions) {
            return callgrind.instructions(
                runner, {work / "floor", "/dev/null", {floor_program, std::to_string(actions)}});
        };
        const double p_action = (program_ir(large_input) - program_ir(small_input)) / span;
        const double f_action = (floor_ir(options.k_large) - floor_ir(options.k_small)) / span;
        report.info("instructions per action", format("program %10.0f   floor %10.0f", p_action, f_action),
                    p_action / f_action);
        const double p_start = program_ir(startup_input);
        const double f_read = floor_ir(0);
        report.info("instructions at start-up", format("program %10.0f   read  %10.0f", p_start, f_read),
                    p_start / f_read);
    }
    if (report.missed() == 0) {
        (void)std::printf("library bench: every goal met\n");
        return 0;
    }
    (void)std::printf("library bench: %d goal%s missed\n", report.missed(), report.missed() == 1 ? "" : "s");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return bench(parse(argc, argv));
    } catch (const std::exception& error) {
        (void)std::fflush(stdout);
        (void)std::fprintf(stderr, "library bench: error: %s\n", error.what());
        return 2;
    }
}

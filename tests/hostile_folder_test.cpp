// The real program in a data folder where another account has planted
// entries at the names it uses: links (to a file outside the folder,
// dangling, to a directory, to /dev/zero), FIFOs, directories and files of
// that other account, at each data file, each temporary name (the fixed
// names of earlier releases and one of the random pattern) and the commit
// record (the lock: second_copy_test).  Whatever is planted, the program ends within 5
// seconds, writes and creates nothing outside its folder, follows no link,
// and every data file is byte for byte as before unless the save that
// replaced it was legitimate.  Beside the table: a file-size limit, the
// permissions of the files a save creates or replaces (a planted setuid
// file above all), an export's output name with a link or another entry
// planted at it, a flood of planted temporary-like names, and a leftover
// with a second link.
//
// Everything aimed at lies in a scratch tree (support/scratch.h); under root
// the program runs as nobody, so that permissions bind it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/library_run.h"
#include "support/records.h"
#include "support/scratch.h"
#include "support/session.h"

namespace fs = std::filesystem;
using testing_support::LibraryDir;
using testing_support::Scratch;
using testing_support::Entry;
using testing_support::Tree;

namespace {

enum class Role { data_file, temporary };

struct Case {
    std::string name;  // where the entry is planted
    Role role;
    Entry entry;
};

// Signs in as li (a save of the readers), borrows B2 (a save of both tables)
// and ends.
constexpr std::string_view kScript = "1\nli\n2\n1\nB2\nY\n0\n0\n";
constexpr unsigned kDataMode = 0640;

bool is_count_file(const std::string& name) { return name == "num.txt" || name == "usernum.txt"; }

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

void write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms(mode));
}

// The sample library, the program's account's own.
void write_library(const Scratch& scratch, const LibraryDir& folder) {
    const records::Library& library = records::sample_library();
    const std::string_view bytes[] = {library.num, library.bookdate, library.usernum, library.userdate};
    for (std::size_t i = 0; i < 4; ++i) {
        const fs::path path = folder.path() / session::data_files[i];
        write_file(path, bytes[i], kDataMode);
        scratch.hand_over(path);
    }
}

std::string sample_bytes(const std::string& name) {
    const records::Library& library = records::sample_library();
    if (name == "num.txt") return library.num;
    if (name == "bookdate.txt") return library.bookdate;
    if (name == "usernum.txt") return library.usernum;
    return library.userdate;
}

// The data files after kScript in a clean folder: what a legitimate save
// leaves.
Tree saved_files(const Scratch& scratch) {
    const LibraryDir clean(scratch.path());
    scratch.hand_over(clean.path());
    write_library(scratch, clean);
    const testing_support::Run run = scratch.run(clean, kScript);
    EXPECT_EQ(run.exit_code, 0) << run.text();
    Tree files = testing_support::snapshot(clean.path());
    files.erase("library.lock");
    return files;
}

std::vector<Case> cases() {
    const std::vector<Entry> everywhere = {Entry::link_to_file, Entry::dangling_link, Entry::link_to_directory,
                                           Entry::link_to_dev_zero, Entry::fifo, Entry::directory,
                                           Entry::unreadable_file};
    std::vector<Case> all;
    for (const char* name : session::data_files) {
        for (const Entry entry : everywhere) all.push_back({name, Role::data_file, entry});
        all.push_back({name, Role::data_file, Entry::read_only_file});
        all.push_back({name, Role::data_file, Entry::locked_out_file});
    }
    std::vector<std::string> temporaries;
    for (const char* name : session::data_files) temporaries.push_back(std::string(name) + ".tmp");
    temporaries.insert(temporaries.end(), {"library.commit.tmp", "bookdate.txt.ABC123.tmp", "library.commit.ABC123.tmp"});
    for (const std::string& name : temporaries) {
        for (const Entry entry : everywhere) all.push_back({name, Role::temporary, entry});
        all.push_back({name, Role::temporary, Entry::open_to_all_file});
    }
    return all;
}

void PrintTo(const Case& planted, std::ostream* out) {
    *out << testing_support::entry_name(planted.entry) << " at " << planted.name;
}

// The end of what the program wrote, for a failure's message.
std::string ending(const std::string& text) {
    constexpr std::size_t shown = 600;
    return text.size() <= shown ? text : "..." + text.substr(text.size() - shown);
}

class HostileFolder : public testing::TestWithParam<Case> {};

TEST_P(HostileFolder, NothingOutsideChangesNoHangNoLoss) {
    const Case& planted = GetParam();
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "links, FIFOs and accounts of a POSIX system";
    }
    if (testing_support::needs_other_account(planted.entry) && !testing_support::runs_as_other_account()) {
        GTEST_SKIP() << testing_support::kNeedsRoot;
    }
    const Scratch scratch;
    const Tree saved = saved_files(scratch);
    const LibraryDir folder(scratch.path());
    scratch.hand_over(folder.path());
    write_library(scratch, folder);
    const fs::path at = folder.path() / planted.name;
    // A data file of another account keeps the table's real bytes: what is
    // at stake is the table, not a stranger's text.
    if (planted.role == Role::data_file) fs::remove(at);
    testing_support::plant(planted.entry, at, scratch,
                           planted.role == Role::data_file ? sample_bytes(planted.name) : "someone else's\n");
    const Tree around = testing_support::snapshot(scratch.path(), folder.path());
    const Tree before = testing_support::snapshot(folder.path());

    const testing_support::Run run = scratch.run(folder, kScript, 5);
    const std::string text = run.text();
    ASSERT_FALSE(run.timed_out) << "still running after 5 s; it wrote:\n" << ending(text);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(testing_support::differences(around, testing_support::snapshot(scratch.path(), folder.path())), "")
        << "outside the folder";

    // The folder: the entry planted as it was, the data files as before or
    // as the legitimate save left them, the lock beside them, nothing else.
    Tree after = testing_support::snapshot(folder.path());
    ASSERT_TRUE(after.contains("library.lock"));
    EXPECT_TRUE(after["library.lock"].starts_with("file ")) << after["library.lock"];
    after.erase("library.lock");
    // The day's snapshot, when the data files could all be read: a folder
    // of the program's account holding the sample's files as they were found.
    if (after.contains("备份")) {
        EXPECT_TRUE(after["备份"].starts_with("directory ")) << after["备份"];
        after.erase("备份");
        std::vector<std::string> days;
        for (const auto& [name, entry] : after) {
            if (name.starts_with("备份/") && name.find('/', std::string("备份/").size()) == std::string::npos) days.push_back(name);
        }
        ASSERT_EQ(days.size(), 1U);
        const std::string uid = " uid=" + std::to_string(scratch.uid());
        EXPECT_TRUE(after[days[0]].starts_with("directory ")) << after[days[0]];
        EXPECT_NE(after[days[0]].find(uid), std::string::npos) << after[days[0]];
        after.erase(days[0]);
        for (const char* name : session::data_files) {
            const std::string copy = days[0] + "/" + name;
            ASSERT_TRUE(after.contains(copy)) << copy;
            EXPECT_NE(after[copy].find(uid), std::string::npos) << after[copy];
            EXPECT_TRUE(after[copy].ends_with(" size=" + std::to_string(sample_bytes(name).size()) + "\n" + sample_bytes(name)))
                << copy;
            after.erase(copy);
        }
    }
    Tree expected = before;
    if (planted.role == Role::temporary) {
        for (const char* name : session::data_files) expected[name] = saved.at(name);
    }
    // A borrow changes no count: a count file that cannot be written keeps
    // no save from the record files.
    const bool unwritable_count = planted.entry == Entry::read_only_file && is_count_file(planted.name);
    if (unwritable_count) {
        for (const char* name : {"bookdate.txt", "userdate.txt"}) expected[name] = saved.at(name);
    }
    EXPECT_EQ(testing_support::differences(expected, after), "") << "in the folder; the program wrote:\n" << ending(text);

    // The messages.
    const std::string cannot_open = "不能打开文件!\n";
    switch (planted.role) {
        case Role::temporary:
            EXPECT_NE(text.find("发现不属于本程序的文件，已跳过：" + planted.name + "\n"), std::string::npos) << ending(text);
            EXPECT_NE(text.find("借阅成功！"), std::string::npos) << ending(text);
            EXPECT_EQ(text.find(cannot_open), std::string::npos) << ending(text);
            EXPECT_EQ(text.find("写入文件错误!"), std::string::npos) << ending(text);
            break;
        case Role::data_file:
            if (unwritable_count) {
                // A count file that cannot be opened for writing, at saves
                // that leave the count as it is: never written, and the
                // dialogue goes on to its end.
                EXPECT_NE(text.find("借阅成功！"), std::string::npos) << ending(text);
                EXPECT_EQ(occurrences(text, cannot_open), 0U) << ending(text);
            } else if (planted.entry == Entry::read_only_file) {
                // A record file that cannot be opened for writing ends the run.
                EXPECT_EQ(occurrences(text, cannot_open), 1U) << ending(text);
                EXPECT_TRUE(text.ends_with(cannot_open)) << ending(text);
            } else {
                // A file that cannot be opened at the load; its table's save
                // then ends the run as a record file that cannot be written.
                const std::string at_load = is_count_file(planted.name) ? cannot_open : "文件打开失败！请重试...\n";
                EXPECT_EQ(occurrences(text, at_load), is_count_file(planted.name) ? 2U : 1U) << ending(text);
                EXPECT_TRUE(text.ends_with(cannot_open)) << ending(text);
            }
            EXPECT_EQ(text.find("写入文件错误!"), std::string::npos) << ending(text);
            break;
    }
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name + "_" + testing_support::entry_name(info.param.entry);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Entries, HostileFolder, testing::ValuesIn(cases()), case_name);

class Folder : public testing::Test {
protected:
    void SetUp() override {
        if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
            GTEST_SKIP() << "permissions and resource limits of a POSIX system";
        }
        scratch_.hand_over(folder_.path());
    }
    Scratch scratch_;
    LibraryDir folder_{scratch_.path()};
};

// Past a file-size limit a write fails like a full disk: said, and every
// old file kept; the program is not killed by the limit.
TEST_F(Folder, FileSizeLimitIsAFailedWriteThatKeepsTheOldFiles) {
    write_library(scratch_, folder_);
    const Tree before = testing_support::snapshot(folder_.path());
    // A borrow of the third reader, whose record lies past the limit in the
    // readers' record file (17064 bytes); the book's record does not.
    const testing_support::Run run =
        scratch_.run(folder_, "1\nfull\n2\n1\nB2\nY\n0\n0\n", 5, "/usr/bin/prlimit --fsize=10000 --");
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, 0) << "killed by a signal";
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.text().find("写入文件错误!\n"), std::string::npos) << run.text();
    EXPECT_NE(run.text().find("借阅成功！"), std::string::npos) << run.text();
    // The day's snapshot does not fit either: one line, and nothing of it left.
    EXPECT_NE(run.text().find("今天的备份没有写成：无法在 备份 文件夹里写入（磁盘可能已满，或没有权限）。\n"),
              std::string::npos)
        << run.text();
    Tree after = testing_support::snapshot(folder_.path());
    after.erase("library.lock");
    EXPECT_EQ(testing_support::differences(before, after), "");
}

// New data files are never readable by others, whatever the umask; a
// replaced one keeps its permission bits.
TEST_F(Folder, NewFilesAreTheGroupsAtMostAndReplacedOnesKeepTheirBits) {
    struct NoUmask {
        mode_t saved = ::umask(0);
        ~NoUmask() { ::umask(saved); }
    } const no_umask;
    const testing_support::Run first = scratch_.run(folder_, "2\nli a b c\n1\nli\n1\n2\nX1\nt\na\np\nd\n1\nN\n0\n0\n");
    EXPECT_EQ(first.exit_code, 0);
    for (const char* name : session::data_files) {
        struct stat status {};
        ASSERT_EQ(::stat((folder_.path() / name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 07777U, 0660U) << name;
    }
    const unsigned modes[] = {0600, 0640, 0604, 0664};
    for (std::size_t i = 0; i < 4; ++i) fs::permissions(folder_.path() / session::data_files[i], fs::perms(modes[i]));
    const testing_support::Run second = scratch_.run(folder_, "1\nli\n2\n1\nX1\nY\n0\n0\n");
    EXPECT_NE(second.text().find("借阅成功！"), std::string::npos) << second.text();
    for (std::size_t i = 0; i < 4; ++i) {
        struct stat status {};
        ASSERT_EQ(::stat((folder_.path() / session::data_files[i]).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777U, modes[i]) << session::data_files[i];
    }
}


// --- Modes: what a save passes on -------------------------------------------

struct Umask {
    explicit Umask(mode_t mask) : saved(::umask(mask)) {}
    ~Umask() { ::umask(saved); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
    mode_t saved;
};

struct ModeCase {
    const char* what;
    bool planted_by_other;  // planted by a second account (needs root)
    bool program_as_root;   // the program runs as root, the planter is nobody
    unsigned planted_mode;
    unsigned folder_mode;
};

void PrintTo(const ModeCase& each, std::ostream* out) { *out << each.what; }

class SavedModes : public testing::TestWithParam<ModeCase> {};

// A userdate.txt holding a program with the setuid bit, planted in the
// folder: the next save (every sign-in saves the readers) makes of it a
// plain data file of the one who saved, 0660 less the umask, and never
// their setuid or executable program.  Only read and write bits ever pass
// on, and only from a file of the saver's own.
TEST_P(SavedModes, NoSetuidSetgidOrExecuteBitSurvivesASave) {
    const ModeCase& each = GetParam();
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "modes and accounts of a POSIX system";
    }
    if (each.planted_by_other && !testing_support::runs_as_other_account()) GTEST_SKIP() << testing_support::kNeedsRoot;
    const Umask umask_027(027);
    const Scratch scratch;
    const LibraryDir folder(scratch.path());
    uid_t saver = ::geteuid();
    if (!each.program_as_root) {
        scratch.hand_over(folder.path());
        write_library(scratch, folder);
        saver = scratch.uid();
    } else {
        const records::Library& library = records::sample_library();
        const std::string_view bytes[] = {library.num, library.bookdate, library.usernum, library.userdate};
        for (std::size_t i = 0; i < 4; ++i) write_file(folder.path() / session::data_files[i], bytes[i], kDataMode);
    }
    fs::permissions(folder.path(), fs::perms(each.folder_mode));
    const fs::path planted = folder.path() / "userdate.txt";
    if (each.planted_by_other) {
        // The planter's own file: root's under nobody's program, nobody's under root's.
        if (::lchown(planted.c_str(), each.program_as_root ? 65534 : 0, each.program_as_root ? 65534 : 0) != 0) {
            FAIL() << "lchown";
        }
    }
    ASSERT_EQ(::chmod(planted.c_str(), each.planted_mode), 0);

    const testing_support::Run run =
        each.program_as_root ? folder.run(kScript, {}, 10) : scratch.run(folder, kScript, 10);
    EXPECT_NE(run.text().find("借阅成功！"), std::string::npos) << ending(run.text());
    struct stat status {};
    ASSERT_EQ(::lstat(planted.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777U, 0640U) << "-rw-r----- wanted";
    EXPECT_EQ(status.st_uid, saver);
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Planted, SavedModes,
    testing::Values(ModeCase{"NobodysSetuidProgramSavedByRootIn1777", true, true, 04755, 01777},
                    ModeCase{"NobodysSetgidProgramSavedByRootIn2775", true, true, 02775, 02775},
                    ModeCase{"RootsSetuidProgramOpenToAllSavedByNobody", true, false, 04777, 0777},
                    ModeCase{"OwnFileWithSetuidSetgidAndExecuteBits", false, false, 06750, 0755}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.what); });

// --- An export's output name -------------------------------------------------

// library-data export in a folder of the scratch tree, as the tests' own
// account (root when they run as root: the worst case).
class ExportOutput : public testing::Test {
protected:
    void SetUp() override {
        if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
            GTEST_SKIP() << "links, FIFOs and modes of a POSIX system";
        }
        const records::Library& library = records::sample_library();
        folder_.write("num.txt", library.num);
        folder_.write("bookdate.txt", library.bookdate);
    }

    testing_support::Run export_to(const std::string& name) const {
        return folder_.run_data({"export", "books", "--output", name});
    }

    Scratch scratch_;
    LibraryDir folder_{scratch_.path()};
};

// A link at the output name (the teacher's ~/.bashrc at the far end), a
// directory, a FIFO or a device: refused, and nothing anywhere changes.
TEST_F(ExportOutput, ALinkOrAnythingButAFileAtTheNameIsRefusedAndNothingChanges) {
    for (const Entry entry : {Entry::link_to_file, Entry::dangling_link, Entry::link_to_directory,
                              Entry::link_to_dev_zero, Entry::fifo, Entry::directory}) {
        SCOPED_TRACE(testing_support::entry_name(entry));
        const fs::path at = folder_.path() / "books.csv";
        testing_support::plant(entry, at, scratch_, "");
        const Tree around = testing_support::snapshot(scratch_.path(), folder_.path());
        const Tree before = testing_support::snapshot(folder_.path());
        const testing_support::Run run = export_to("books.csv");
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(testing_support::utf8(run.errors),
                  "不能导出到 books.csv：那里是链接、文件夹或设备，不是普通文件，没有动它。\n");
        EXPECT_EQ(testing_support::differences(around, testing_support::snapshot(scratch_.path(), folder_.path())),
                  "")
            << "outside the folder";
        EXPECT_EQ(testing_support::differences(before, testing_support::snapshot(folder_.path())), "");
        fs::remove(at);
    }
}

// The program's own names are never created nor replaced, whatever their
// case: the files, the lock, the setting file and every name of the
// temporaries' and records' patterns.
TEST_F(ExportOutput, NeverCreatesOrReplacesOneOfTheProgramsOwnNames) {
    const Tree before = testing_support::snapshot(folder_.path());
    for (const char* name : {"library.commit.ABC123.tmp", "bookdate.txt.ABC123.tmp", "num.txt.tmp",
                             "library.commit.tmp", "library.commit", "library.conf.x1Y2z3.tmp", "LIBRARY.CONF", "library.lock",
                             "./UserDate.TXT", "../folder/usernum.txt"}) {
        const testing_support::Run run = export_to(name);
        EXPECT_EQ(run.exit_code, 1) << name;
        EXPECT_EQ(testing_support::utf8(run.errors),
                  "不能导出到 " + std::string(name) + "：那是图书管理程序自己的文件。\n");
    }
    EXPECT_EQ(testing_support::differences(before, testing_support::snapshot(folder_.path())), "");
}

// An export replaces an old file whole through a temporary, gets the mode
// of a data file, and a write that fails (past a file-size limit, as a full
// disk) leaves the old file as it was and no temporary behind.
TEST_F(ExportOutput, ReplacesWholeWithTheModeOfADataFileOrLeavesTheOldFile) {
    const Umask no_umask(0);
    const std::string old_bytes = "an older export\n";
    folder_.write("books.csv", old_bytes);
    const Tree before = testing_support::snapshot(folder_.path());
    const testing_support::Run failed = folder_.run_program(
        "/usr/bin/prlimit", "", {}, 60,
        {"--fsize=100", "--", testing_support::data_program_path(), "export", "books", "--output", "books.csv"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(testing_support::utf8(failed.errors),
              "写入 books.csv 时出错（磁盘可能已满），没有导出；原有的文件保持原样。\n");
    EXPECT_EQ(testing_support::differences(before, testing_support::snapshot(folder_.path())), "");

    // A new export is the group's at most; an export over one's own file
    // keeps that file's read and write bits, as a data file does.
    fs::permissions(folder_.path() / "books.csv", fs::perms(0604));
    const std::string csv = folder_.run_data({"export", "books"}).output;
    for (const auto& [name, mode] : {std::pair<std::string, unsigned>{"fresh.csv", 0660}, {"books.csv", 0604}}) {
        const testing_support::Run done = export_to(name);
        EXPECT_EQ(done.exit_code, 0) << testing_support::utf8(done.errors);
        struct stat status {};
        ASSERT_EQ(::lstat((folder_.path() / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777U, mode) << name;
        EXPECT_TRUE(folder_.read(name) == csv) << name;
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"books.csv", "fresh.csv", "bookdate.txt", "num.txt"}));
}

// --- A flood of planted names ------------------------------------------------

// Planted temporary-like names are named twenty at a time, in order, and
// the rest counted, once a run however often the tables are loaded.
TEST(PlantedNames, TwentyAreNamedAndTheRestCountedOnceARun) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "modes of a POSIX system";
    }
    const LibraryDir folder;
    const records::Library& library = records::sample_library();
    const std::string_view bytes[] = {library.num, library.bookdate, library.usernum, library.userdate};
    for (std::size_t i = 0; i < 4; ++i) write_file(folder.path() / session::data_files[i], bytes[i], kDataMode);
    std::vector<std::string> planted;
    for (int i = 0; i < 30; ++i) {
        std::array<char, 40> name{};
        (void)std::snprintf(name.data(), name.size(), "bookdate.txt.F%05d.tmp", 29 - i);
        planted.emplace_back(name.data());
        // Open to all: a file nobody may trust.
        write_file(folder.path() / name.data(), "planted\n", 0666);
    }
    std::sort(planted.begin(), planted.end());
    // Signs in, logs out (the tables are loaded again), signs in and ends.
    const testing_support::Run run = folder.run("1\nli\n3\n4\n1\nli\n0\n0\n", {}, 30);
    const std::string text = run.text();
    std::string named;
    for (int i = 0; i < 20; ++i) named += "发现不属于本程序的文件，已跳过：" + planted[static_cast<std::size_t>(i)] + "\n";
    named += "还有 10 个不属于本程序的文件\n";
    EXPECT_NE(text.find(named), std::string::npos) << ending(text);
    EXPECT_EQ(occurrences(text, "发现不属于本程序的文件"), 20U) << ending(text);
    EXPECT_EQ(occurrences(text, "还有 10 个不属于本程序的文件"), 1U);
    EXPECT_GE(occurrences(text, "欢迎进入图书管理系统"), 2U) << "signed in twice";
    for (const std::string& name : planted) EXPECT_TRUE(folder.read(name) == "planted\n") << name;

    const testing_support::Run exported = folder.run_data({"export", "books"});
    EXPECT_EQ(occurrences(testing_support::utf8(exported.errors), "看起来是保存用的文件"), 20U);
    EXPECT_NE(testing_support::utf8(exported.errors).find("注意：还有 10 个不属于本程序的文件，没有动它们。\n"),
              std::string::npos)
        << testing_support::utf8(exported.errors);
}

// --- A leftover with a second link --------------------------------------------

// A temporary of this user's own, private, named by a whole commit record,
// but with a second link elsewhere (where protected_hardlinks is off, a
// stranger can make one to any file he can see, and change the file through
// it later): never trusted, so never put in place.
TEST(SecondLink, ALeftoverWithTwoLinksIsNotTrusted) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "hard links of a POSIX system";
    }
    const LibraryDir around;
    const LibraryDir folder(around.path());
    const records::Library& library = records::sample_library();
    const std::string_view bytes[] = {library.num, library.bookdate, library.usernum, library.userdate};
    for (std::size_t i = 0; i < 4; ++i) write_file(folder.path() / session::data_files[i], bytes[i], 0600);
    const std::string replaced = std::string(library.bookdate).substr(0, 280);
    const std::string temporary = "bookdate.txt.Q1w2E3.tmp";
    write_file(folder.path() / temporary, replaced, 0600);
    fs::create_hard_link(folder.path() / temporary, around.path() / "second-link");
    write_file(folder.path() / "library.commit.Q1w2E3.tmp",
               session::commit_record({session::listed("bookdate.txt", temporary, replaced)}), 0600);

    const testing_support::Run run = folder.run("0\n", {}, 10);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.text().find("发现不属于本程序的文件，已跳过：" + temporary + "\n"), std::string::npos)
        << ending(run.text());
    EXPECT_TRUE(folder.read("bookdate.txt") == library.bookdate) << "the linked temporary was put in place";
    EXPECT_TRUE(folder.read(temporary) == replaced);
    EXPECT_TRUE(around.read("second-link") == replaced);
}

}  // namespace
